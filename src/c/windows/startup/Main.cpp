#include "base/Dialogs.h"
#include "startup/Entry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR argumentText, int) {
    return guardedTop([&] { return launcherMain(instance, argumentText); });
}
