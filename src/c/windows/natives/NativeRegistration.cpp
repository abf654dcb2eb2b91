#include "NativeRegistration.h"

#include <windows.h>

void preloadSystemLibraries() {
    static bool done = false;
    if (done) return;
    done = true;
    LoadLibraryW(L"davhlpr.dll");
    LoadLibraryW(L"fwbase.dll");
}
