/*
 * Checks the data appended to the executable against its stored checksum. verifyIntegrity reads
 * the magic, the check flag, the expected checksum and the length through one reader, whose file
 * position then stands at the bytes to check. Unreadable fields, data that ends too early and a
 * wrong checksum give different results, so the caller can tell them apart.
 */
#include "startup/Integrity.h"

#include <commctrl.h>

#include <cstdint>

#include "resource.h"
#include "AppendedFormat.h"
#include "Crc32.h"
#include "base/ConfigStore.h"
#include "startup/AppendedData.h"
#include "ConfigKeys.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "base/LauncherState.h"
#include "base/WinHandles.h"

namespace {
// The bytes are read in large pieces (each read is a system call under
// Wine) and checked in 12,000-byte steps, after each of which the progress
// bar may move: the steps it shows do not depend on the read size.
constexpr DWORD stepBytes = 12000;
// 240,000 bytes, a whole multiple of the step, so a full buffer splits into 20 equal steps.
constexpr DWORD readBufferBytes = 20 * stepBytes;
}

IntegrityOutcome verifyIntegrity(HWND window) {
    IntegrityOutcome outcome;
    DataReader file;
    openOwnFile(file);
    seekToAppendedData(file);
    auto readFailure = [&file, &outcome] {
        outcome.result = IntegrityResult::dataFailure;
        outcome.failure = file.failure;
        return outcome;
    };
    if (file.failed()) return readFailure();
    LARGE_INTEGER zero{}, start{};
    SetFilePointerEx(file.file.get(), zero, &start, FILE_CURRENT);
    logInfo(L"starting at %d", static_cast<int>(start.QuadPart));
    // They start out unequal, so data without the magic ends as damaged. With the magic, expected
    // becomes 0 and equals computed, which lets an unchecked run pass.
    uint32_t expected = 1, computed = 0;
    uint32_t magic = static_cast<uint32_t>(readInt32(file));
    if (file.failed()) return readFailure();
    if (magic == AppendedFormat::magic) {
        expected = 0;
        // With the check switched off the flag is not even read; that does no harm, as nothing
        // after it is read either.
        bool checked = launcher.integrityCheckEnabled && readInt32(file) != 0;
        if (file.failed()) return readFailure();
        if (checked) {
            expected = static_cast<uint32_t>(readInt32(file));
            int64_t length = readInt64(file);
            if (file.failed()) return readFailure();
            logInfo(L"verifying integrity length %I64d", length);
            uint32_t crc;
            Crc32::crcInit(crc);
            int64_t position = 0;
            int64_t lastPercent = 0;
            // Static because it is large for a thread's stack; two threads must therefore not run
            // this function at once.
            static char buffer[readBufferBytes];
            while (position < length) {
                int64_t left = length - position;
                DWORD want = left < readBufferBytes ? static_cast<DWORD>(left) : readBufferBytes;
                DWORD got = 0;
                // Zero bytes means the file ends before the stated length; without this test the
                // loop would not finish.
                if (!ReadFile(file.file.get(), buffer, want, &got, nullptr) || got == 0) {
                    logError(L"check ReadFile failed %d %d %I64d", got, GetLastError(), position);
                    outcome.result = IntegrityResult::readFailed;
                    return outcome;
                }
                for (DWORD at = 0; at < got; at += stepBytes) {
                    // The last step of a read may be short: 30,000 bytes give 12,000, 12,000 and
                    // 6,000.
                    DWORD step = got - at < stepBytes ? got - at : stepBytes;
                    Crc32::crcUpdate(crc, buffer + at, step);
                    position += step;
                    if (window) {
                        // Multiplying first keeps the integer division useful: 12,000 of 1,000,000
                        // bytes give 1. length is above zero inside this loop.
                        int64_t percent = position * 100 / length;
                        if (percent > lastPercent) {
                            lastPercent = percent;
                            setProgressPosition(window, static_cast<int>(percent));
                        }
                    }
                }
            }
            computed = Crc32::crcFinal(crc);
            logInfo(L"checksums: %u %u %d %d", computed, expected, computed, expected);
        } else if (window) {
            // Without a check the bar's scale starts at 100, so it looks empty at the point where
            // the check would have ended.
            SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 100, 400);
            setProgressPosition(window, 101);
        }
    }
    if (computed != expected) outcome.result = IntegrityResult::damaged;
    return outcome;
}
