#include "startup/Integrity.h"

#include <commctrl.h>

#include <cstdint>

#include "resource.h"
#include "AppendedFormat.h"
#include "Crc32.h"
#include "base/AppendedData.h"
#include "ConfigKeys.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "base/LauncherState.h"
#include "base/WinHandles.h"

namespace {
constexpr DWORD readBufferBytes = 12000;
}

void verifyIntegrity(HWND window) {
    Handle file(openOwnFile());
    seekToAppendedData(file.get());
    LARGE_INTEGER zero{}, start{};
    SetFilePointerEx(file.get(), zero, &start, FILE_CURRENT);
    logInfo(L"starting at %d", static_cast<int>(start.QuadPart));
    uint32_t expected = 1, computed = 0;
    if (static_cast<uint32_t>(readInt32(file.get())) == AppendedFormat::magic) {
        expected = 0;
        if (launcher.integrityCheckEnabled && readInt32(file.get()) != 0) {
            expected = static_cast<uint32_t>(readInt32(file.get()));
            int64_t length = readInt64(file.get());
            logInfo(L"verifying integrity length %I64d", length);
            uint32_t crc;
            Crc32::crcInit(crc);
            int64_t position = 0;
            int64_t lastPercent = 0;
            static char buffer[readBufferBytes];
            while (position < length) {
                int64_t left = length - position;
                DWORD want = left < readBufferBytes ? static_cast<DWORD>(left) : readBufferBytes;
                DWORD got = 0;
                if (!ReadFile(file.get(), buffer, want, &got, nullptr) || got == 0) {
                    logError(L"check ReadFile failed %d %d %I64d", got, GetLastError(), position);
                    fatalMessageArg(Msg::internalError, L"34");
                }
                Crc32::crcUpdate(crc, buffer, got);
                position += got;
                if (window) {
                    int64_t percent = position * 100 / length;
                    if (percent > lastPercent) {
                        lastPercent = percent;
                        setProgressPosition(window, static_cast<int>(percent));
                    }
                }
            }
            computed = Crc32::crcFinal(crc);
            logInfo(L"checksums: %u %u %d %d", computed, expected, computed, expected);
        } else if (window) {
            SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 100, 400);
            setProgressPosition(window, 101);
        }
    }
    file.reset();
    if (computed != expected) {
        showErrorBox(window, Msg::installerTitle, Msg::installerDamaged);
        exitProcess(1);
    }
}
