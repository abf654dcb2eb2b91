/*
 * Makes uncaught exceptions fatal before launcherMain, whose result becomes the exit code.
 */
#include "base/Dialogs.h"
#include "startup/Entry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR argumentText, int) {
    endUncaughtExceptionsFatally();
    return launcherMain(instance, argumentText);
}
