#include "startup/Entry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR argumentText, int) { return launcherMain(instance, argumentText); }
