// COM for the natives and the splash: an owner of one interface pointer, and
// the ole32 functions, which the launcher does not import.
#pragma once

#include <windows.h>

#include <ole2.h>

#include <utility>

#include "base/SystemLibrary.h"

template <typename Interface>
class ComPointer {
public:
    ComPointer() = default;
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ~ComPointer() {
        if (pointer_) pointer_->Release();
    }
    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For the out parameter of a creating call; the pointer must be empty.
    Interface** put() { return &pointer_; }
    void** putVoid() { return reinterpret_cast<void**>(&pointer_); }
    // Hands the reference on.
    Interface* release() { return std::exchange(pointer_, nullptr); }

private:
    Interface* pointer_ = nullptr;
};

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
