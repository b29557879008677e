/*
 * Defines the one global context, whose directory startup fills in.
 */
#include "service/startup/ContextInfo.h"

Startup::ContextInfo g_context;
