/*
 * Supplies the release key text compiled in, empty unless the build defines one.
 */
#include "service/update/ReleaseKey.h"

#ifndef TQR_UPDATE_PUBLIC_KEY
#define TQR_UPDATE_PUBLIC_KEY ""
#endif

const char* releasePublicKeyHex() { return TQR_UPDATE_PUBLIC_KEY; }
