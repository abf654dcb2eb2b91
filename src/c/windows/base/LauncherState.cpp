/*
 * Defines the one process-wide launcher state object, which starts with its defaults.
 */
#include "base/LauncherState.h"

LauncherState launcher;
