// The ole32 functions of the natives: the launcher does not import ole32 (a
// COM library is loaded only by installers that use it), so they are looked
// up when first used.
#pragma once

#include <windows.h>

#include <ole2.h>

#include "base/SystemLibrary.h"

struct OleFunctions {
    decltype(&CoInitialize) initialize;
    decltype(&CoUninitialize) uninitialize;
    decltype(&CoCreateInstance) createInstance;
    decltype(&CoTaskMemFree) taskMemFree;
    decltype(&ReleaseStgMedium) releaseStgMedium;
    bool available() const { return initialize && uninitialize && createInstance && taskMemFree && releaseStgMedium; }
};

// Looked up once; all null when ole32 cannot be loaded.
inline const OleFunctions& oleFunctions() {
    static const OleFunctions functions = [] {
        HMODULE ole = systemLibrary(L"ole32.dll");
        return OleFunctions{moduleFunction<decltype(&CoInitialize)>(ole, "CoInitialize"),
                            moduleFunction<decltype(&CoUninitialize)>(ole, "CoUninitialize"),
                            moduleFunction<decltype(&CoCreateInstance)>(ole, "CoCreateInstance"),
                            moduleFunction<decltype(&CoTaskMemFree)>(ole, "CoTaskMemFree"),
                            moduleFunction<decltype(&ReleaseStgMedium)>(ole, "ReleaseStgMedium")};
    }();
    return functions;
}
