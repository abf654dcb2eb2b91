/*
 * Checks that SystemFunction binds a library entry once and answers later uses, failed lookups
 * included, from what it kept. The tests count references to a library: many uses followed by a
 * single release mean a single load. Each counting test needs that library unloaded at its start
 * and leaves it so through releaseAll. The last test drops the counting and lets eight threads
 * race for the first use.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "base/SystemLibrary.h"

namespace {

// A system library nothing else in this process loads, so its reference
// count tells how often a holder loaded it.
constexpr wchar_t probeLibrary[] = L"msimg32.dll";

// Releases every reference to the library; how many there were.
int releaseAll(const wchar_t* library) {
    int references = 0;
    while (HMODULE module = GetModuleHandleW(library)) {
        // FreeLibrary drops one reference and GetModuleHandleW adds none, so the loop ends by
        // itself at the last one. The cap stops it at the 101st release for a module that never
        // unloads.
        if (!FreeLibrary(module) || ++references > 100) break;
    }
    return references;
}

using AlphaBlendFn = BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);

TEST(SystemFunction, BindsOnceFromTheSystemLibrary) {
    ASSERT_EQ(GetModuleHandleW(probeLibrary), nullptr) << "the probe library is loaded already";
    const SystemFunction<AlphaBlendFn> alphaBlend{probeLibrary, "AlphaBlend"};
    const AlphaBlendFn first = alphaBlend;
    ASSERT_NE(first, nullptr);
    HMODULE module = GetModuleHandleW(probeLibrary);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(first, functionOfType<AlphaBlendFn>(GetProcAddress(module, "AlphaBlend")));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(alphaBlend.get(), first);
    EXPECT_TRUE(alphaBlend);
    // Seven uses above, one load. first and module point into an unloaded library from here on.
    EXPECT_EQ(releaseAll(probeLibrary), 1);
}

TEST(SystemFunction, MissingEntryStaysNullAndIsLookedUpOnce) {
    ASSERT_EQ(GetModuleHandleW(probeLibrary), nullptr) << "the probe library is loaded already";
    const SystemFunction<void(WINAPI*)()> missing{probeLibrary, "NoSuchEntryAnywhere"};
    for (int i = 0; i < 5; ++i) {
        // Cleared so that the code read below must come from this pass; GetLastError has to follow
        // the check directly, as other calls may overwrite the value.
        SetLastError(0);
        EXPECT_FALSE(missing);
        // Each test reports what the lookup reported, as a lookup per call did.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        EXPECT_EQ(missing.get(), nullptr);
    }
    // A missing entry still costs one load of the library, which stays held.
    EXPECT_EQ(releaseAll(probeLibrary), 1);

    const SystemFunction<void(WINAPI*)()> noLibrary{L"no-such-library-here.dll", "Anything"};
    for (int i = 0; i < 2; ++i) {
        SetLastError(0);
        EXPECT_EQ(noLibrary.get(), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
}

TEST(SystemFunction, CommonControlsByTheirOwnRule) {
    using InitFn = void(WINAPI*)();
    const SystemFunction<InitFn> initControls{fromCommonControls, "InitCommonControls"};
    ASSERT_NE(initControls.get(), nullptr);
    EXPECT_EQ(initControls.get(), functionOfType<InitFn>(GetProcAddress(commonControlsLibrary(), "InitCommonControls")));
}

using TickCountFn = decltype(&GetTickCount);

struct Race {
    const SystemFunction<TickCountFn>* holder;
    HANDLE start;
    std::vector<TickCountFn> seen;
};

DWORD WINAPI raceThread(void* parameter) {
    auto* race = static_cast<Race*>(parameter);
    WaitForSingleObject(race->start, INFINITE);
    for (TickCountFn& slot : race->seen) slot = race->holder->get();
    return 0;
}

TEST(SystemFunction, FirstUseFromManyThreadsAtOnce) {
    const TickCountFn expected = functionOfType<TickCountFn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount"));
    ASSERT_NE(expected, nullptr);
    // Only the first use can race, so each round takes a fresh holder.
    for (int round = 0; round < 20; ++round) {
        const SystemFunction<TickCountFn> tickCount{L"kernel32.dll", "GetTickCount"};
        // Manual reset, so one SetEvent frees all eight threads; an auto-reset event would free
        // one and leave the wait below hanging.
        HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(start, nullptr);
        std::vector<Race> races(8, Race{&tickCount, start, std::vector<TickCountFn>(50)});
        std::vector<HANDLE> threads;
        for (Race& race : races) threads.push_back(CreateThread(nullptr, 0, raceThread, &race, 0, nullptr));
        SetEvent(start);
        // Waiting for all threads before the checks keeps seen from being read while it is
        // written, and keeps tickCount alive as long as a thread uses it.
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
        for (HANDLE thread : threads) CloseHandle(thread);
        CloseHandle(start);
        for (const Race& race : races)
            for (TickCountFn seen : race.seen) ASSERT_EQ(seen, expected) << "round " << round;
    }
}

}  // namespace
