// Owners of Windows handles: each closes what it holds when it goes out of scope.
#pragma once

#include <windows.h>

#include <utility>

template <typename Traits>
class Owned {
public:
    using T = typename Traits::Type;
    Owned() = default;
    explicit Owned(T value) : value_(value) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : value_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Owned() { reset(); }

    void reset(T value = T()) {
        if (valid(value_)) Traits::close(value_);
        value_ = value;
    }
    T get() const { return value_; }
    // Receives a handle from a function's out-parameter; closes the old one first.
    T* put() {
        reset();
        return &value_;
    }
    T release() { return std::exchange(value_, T()); }
    explicit operator bool() const { return valid(value_); }

private:
    // Null and INVALID_HANDLE_VALUE both mean "none".
    static bool valid(T v) { return v != T() && v != reinterpret_cast<T>(INVALID_HANDLE_VALUE); }
    T value_ = T();
};

struct HandleTraits {
    using Type = HANDLE;
    static void close(HANDLE h) { CloseHandle(h); }
};
struct FindTraits {
    using Type = HANDLE;
    static void close(HANDLE h) { FindClose(h); }
};
struct KeyTraits {
    using Type = HKEY;
    static void close(HKEY k) { RegCloseKey(k); }
};
struct ModuleTraits {
    using Type = HMODULE;
    static void close(HMODULE m) { FreeLibrary(m); }
};

// Memory the system allocated for the caller, with LocalAlloc (SIDs, ACLs,
// security descriptors, strings) or GlobalAlloc.
enum class Heap { local, global };
template <typename Pointer, Heap heap>
struct MemoryTraits {
    using Type = Pointer;
    static void close(Pointer p) { heap == Heap::local ? LocalFree(p) : GlobalFree(p); }
};
template <typename Pointer>
using LocalMemory = Owned<MemoryTraits<Pointer, Heap::local>>;
template <typename Pointer>
using GlobalMemory = Owned<MemoryTraits<Pointer, Heap::global>>;

using Handle = Owned<HandleTraits>;
using FindHandle = Owned<FindTraits>;
using RegKey = Owned<KeyTraits>;
using ModuleHandle = Owned<ModuleTraits>;

// Releases a COM interface at the end of its scope.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* owned) : p(owned) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : p(other.release()) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            if (p) p->Release();
            p = other.release();
        }
        return *this;
    }
    ~ComRef() {
        if (p) p->Release();
    }
    T* get() const { return p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    // Receives an interface from an out-parameter; releases the old one first.
    T** put() {
        if (p) p->Release();
        p = nullptr;
        return &p;
    }
    T* release() { return std::exchange(p, nullptr); }

private:
    T* p = nullptr;
};
