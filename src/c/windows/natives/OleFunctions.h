// The ole32 functions of the natives: the launcher does not import ole32 (a
// COM library is loaded only by installers that use it), so they are looked
// up when first used.
#pragma once

#include <windows.h>

#include <ole2.h>

#include "base/SystemLibrary.h"
#include "base/WinHandles.h"

namespace ole {
inline const SystemFunction<decltype(&CoInitialize)> initialize{L"ole32.dll", "CoInitialize"};
inline const SystemFunction<decltype(&CoUninitialize)> uninitialize{L"ole32.dll", "CoUninitialize"};
inline const SystemFunction<decltype(&CoCreateInstance)> createInstance{L"ole32.dll", "CoCreateInstance"};
inline const SystemFunction<decltype(&CoTaskMemFree)> taskMemFree{L"ole32.dll", "CoTaskMemFree"};
inline const SystemFunction<decltype(&ReleaseStgMedium)> releaseStgMedium{L"ole32.dll", "ReleaseStgMedium"};
inline bool available() { return initialize && uninitialize && createInstance && taskMemFree && releaseStgMedium; }

// Memory a COM call allocated for the caller.
template <typename Pointer>
struct TaskMemoryTraits {
    using Type = Pointer;
    static void close(Pointer p) {
        if (taskMemFree) taskMemFree(p);
    }
};
template <typename Pointer>
using TaskMemory = Owned<TaskMemoryTraits<Pointer>>;
}  // namespace ole
