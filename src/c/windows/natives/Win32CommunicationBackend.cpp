// Natives of Win32CommunicationBackend: two processes of the installer
// exchange data blocks over a named pipe. A block is its length (4 bytes,
// little-endian, signed, never negative) followed by that many bytes.
#include <windows.h>

#include <string>

#include "base/TextFormat.h"
#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"
#include "natives/NativeSupport.h"

namespace {

constexpr DWORD pipeBufferBytes = 65536;
constexpr int connectRetries = 600;
constexpr int openRetries = 200;

bool isInvalid(jlong handle) { return static_cast<LONG>(handle) == -1; }

bool isServerEnd(HANDLE pipe) {
    DWORD flags = 0;
    return GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr) && (flags & PIPE_SERVER_END);
}

}  // namespace

PLATFORM_NATIVE(jlong, Win32CommunicationBackend, getInvalidHandle0)(JNIEnv*, jclass) {
    return handleToJava(INVALID_HANDLE_VALUE);
}

PLATFORM_NATIVE(jlong, Win32CommunicationBackend, createListener0)(JNIEnv* env, jclass, jstring path) {
    return nativeBoundary<jlong>(-1, [&]() -> jlong {
        std::unique_ptr<wchar_t[]> name;
        if (!path || !wideArgument(env, path, name)) return -1;
        // Byte stream, blocking, one instance, no clients from other machines.
        HANDLE pipe = CreateNamedPipeW(name.get(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       pipeBufferBytes, pipeBufferBytes, 0, nullptr);
        return handleToJava(pipe);
    });
}

PLATFORM_NATIVE(jboolean, Win32CommunicationBackend, connectNamedPipe0)(JNIEnv*, jclass, jlong handle) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        if (isInvalid(handle)) return JNI_FALSE;
        HANDLE pipe = handleFromJava<HANDLE>(handle);
        for (int failures = 0;; ++failures) {
            // A client that connected before this call is connected too.
            if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) return JNI_TRUE;
            DWORD error = GetLastError();
            // Anything but the server end of a pipe fails the same way however long it is tried.
            if (failures == connectRetries || !isServerEnd(pipe)) {
                writeStandard(STD_OUTPUT_HANDLE,
                              formatText(L"could not connect named pipe %d\n", static_cast<int>(error)));
                return JNI_FALSE;
            }
            // A client connected and went away before this call: the pipe takes
            // the next one once that connection is ended.
            if (error == ERROR_NO_DATA)
                DisconnectNamedPipe(pipe);
            else
                Sleep(500);
        }
    });
}

PLATFORM_NATIVE(jlong, Win32CommunicationBackend, connectClient0)(JNIEnv* env, jclass, jstring path) {
    return nativeBoundary<jlong>(0, [&]() -> jlong {
        std::unique_ptr<wchar_t[]> name;
        // No pipe has that name: it would be tried for minutes.
        if (!path || !wideArgument(env, path, name)) return 0;
        WaitNamedPipeW(name.get(), 300000);
        for (int failures = 0;; ++failures) {
            // Whoever serves the pipe may identify this client but not act as it.
            HANDLE pipe = CreateFileW(name.get(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
            if (pipe != INVALID_HANDLE_VALUE) return handleToJava(pipe);
            if (failures == openRetries) {
                writeStandard(STD_OUTPUT_HANDLE,
                              formatText(L"could not open file %d %s\n", static_cast<int>(GetLastError()), name.get()));
                return 0;
            }
            Sleep(500);
            WaitNamedPipeW(name.get(), 1000);
        }
    });
}

PLATFORM_NATIVE(jbyteArray, Win32CommunicationBackend, readDataBlock0)(JNIEnv* env, jclass, jlong handle) {
    return nativeBoundary<jbyteArray>(nullptr, [&]() -> jbyteArray {
        if (isInvalid(handle)) return nullptr;
        HANDLE pipe = handleFromJava<HANDLE>(handle);
        jint length = 0;
        DWORD got = 0;
        if (!ReadFile(pipe, &length, sizeof length, &got, nullptr) || got < sizeof length) return nullptr;
        // The length comes from the other process: a negative one is a broken block.
        if (length < 0) return nullptr;
        LocalRef<jbyteArray> block(env, env->NewByteArray(length));
        if (!block) return nullptr;
        if (length == 0) return block.release();
        jbyte* bytes = env->GetByteArrayElements(block.get(), nullptr);
        if (!bytes) return nullptr;
        for (jint done = 0; done < length; done += static_cast<jint>(got)) {
            if (!ReadFile(pipe, bytes + done, static_cast<DWORD>(length - done), &got, nullptr) || got == 0) {
                env->ReleaseByteArrayElements(block.get(), bytes, JNI_ABORT);
                return nullptr;
            }
        }
        env->ReleaseByteArrayElements(block.get(), bytes, 0);
        return block.release();
    });
}

PLATFORM_NATIVE(jboolean, Win32CommunicationBackend, writeDataBlock0)(JNIEnv* env, jclass, jlong handle, jbyteArray block) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        if (isInvalid(handle) || !block) return JNI_FALSE;
        HANDLE pipe = handleFromJava<HANDLE>(handle);
        jint length = env->GetArrayLength(block);
        DWORD written = 0;
        if (!WriteFile(pipe, &length, sizeof length, &written, nullptr) || written < sizeof length) return JNI_FALSE;
        jbyte* bytes = env->GetByteArrayElements(block, nullptr);
        if (!bytes) return JNI_FALSE;
        for (jint done = 0; done < length; done += static_cast<jint>(written)) {
            if (!WriteFile(pipe, bytes + done, static_cast<DWORD>(length - done), &written, nullptr)) {
                env->ReleaseByteArrayElements(block, bytes, JNI_ABORT);
                return JNI_FALSE;
            }
        }
        // On a pipe this waits until the other side has read everything; it
        // fails when the other side went away first, so the block was not read.
        BOOL read = FlushFileBuffers(pipe);
        env->ReleaseByteArrayElements(block, bytes, JNI_ABORT);
        return read ? JNI_TRUE : JNI_FALSE;
    });
}

PLATFORM_NATIVE(void, Win32CommunicationBackend, disconnectNamedPipe0)(JNIEnv*, jclass, jlong handle) {
    if (!isInvalid(handle)) DisconnectNamedPipe(handleFromJava<HANDLE>(handle));
}

PLATFORM_NATIVE(void, Win32CommunicationBackend, closeHandle0)(JNIEnv*, jclass, jlong handle) {
    if (!isInvalid(handle)) CloseHandle(handleFromJava<HANDLE>(handle));
}

PLATFORM_NATIVE(jboolean, Win32CommunicationBackend, isProcessAlive0)(JNIEnv*, jclass, jint pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    // A process that exists but may not be examined counts as alive.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED ? JNI_TRUE : JNI_FALSE;
    DWORD code = 0;
    BOOL alive = GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
    return alive ? JNI_TRUE : JNI_FALSE;
}

PLATFORM_NATIVE(jint, Win32CommunicationBackend, getCurrentProcessId0)(JNIEnv*, jclass) {
    return static_cast<jint>(GetCurrentProcessId());
}
