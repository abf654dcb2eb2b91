/*
 * Defines the one process-wide launcher state that other units share.
 */
#include "LauncherState.h"

LauncherState launcher;
