// Downloading a runtime, or letting the user locate one.
#pragma once

#include <windows.h>

void provideRuntimeByDownload(HWND window);
