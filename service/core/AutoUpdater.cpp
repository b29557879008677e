/*
 * The check is an empty call that returns at once.
 */
#include "core/AutoUpdater.h"

void AutoUpdater::checkForNewVersion() {}
