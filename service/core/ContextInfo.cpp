/*
 * Holds the process-wide context; main fills in its directory before run reads it.
 */
#include "core/ContextInfo.h"

Startup::ContextInfo g_context;
