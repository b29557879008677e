/*
 * Defines the one process-wide instance that the header declares extern.
 */
#include "service/base/ContextInfo.h"

Startup::ContextInfo g_context;
