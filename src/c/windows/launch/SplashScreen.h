// The native splash image shown through the runtime's "splashscreen.dll"
// while the Java side starts: the resource variant (RCDATA 10000 + n for the
// scale 1 + 0.25 n) that fits the primary monitor's scale, rescaled with the
// imaging component when none is close enough.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "base/WinHandles.h"

// Nonzero shows the splash, once per process; zero closes it when it is shown.
void showSplash(int show);

// The monitor's horizontal and vertical DPI: the J2D_UISCALE override (a
// scale factor, times 96), else shcore's GetDpiForMonitor, else Direct2D's
// desktop DPI. Leaves both untouched when no source answers.
void queryMonitorDpi(HMONITOR monitor, float& dpiX, float& dpiY);

// A memory stream holding a PNG of the image scaled by the ratio; null when
// any step fails.
ComRef<IStream> scaleSplashImage(float ratio, const void* data, DWORD size);

// True when the executable carries at least one splash image.
bool hasSplashImage();
