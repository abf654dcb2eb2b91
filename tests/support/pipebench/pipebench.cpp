// Round trips of equal blocks between two processes over a named pipe, for
// bench/pipes.py:
//   pipebench.exe plain|natives server|client PIPE COUNT SIZE [JVM_DLL]
// "plain" moves the bare bytes with ReadFile/WriteFile; "natives" calls the
// launcher's pipe natives (framing, flush and Java arrays included) with the
// JNI environment of the test VM named by JVM_DLL. The client sends a block,
// the server sends it back; the client prints one line with the figures.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "natives/NativeRegistration.h"
#include "PipeIo.h"

// Measures how long blocks take to go to another process and back, either over bare pipe calls or
// through the JNI natives declared here. wmain picks the path and the role; run the server and the
// client with the same kind, pipe and size. The server echoes until a read or write fails, so it
// ignores the count, and the client closing its end is what stops it. Both clients start the clock
// once connected and print the same columns, which makes their lines comparable.
PLATFORM_NATIVE(jlong, Win32CommunicationBackend, createListener0)(JNIEnv*, jclass, jstring);
PLATFORM_NATIVE(jboolean, Win32CommunicationBackend, connectNamedPipe0)(JNIEnv*, jclass, jlong);
PLATFORM_NATIVE(jlong, Win32CommunicationBackend, connectClient0)(JNIEnv*, jclass, jstring);
PLATFORM_NATIVE(jbyteArray, Win32CommunicationBackend, readDataBlock0)(JNIEnv*, jclass, jlong);
PLATFORM_NATIVE(jboolean, Win32CommunicationBackend, writeDataBlock0)(JNIEnv*, jclass, jlong, jbyteArray);
PLATFORM_NATIVE(void, Win32CommunicationBackend, closeHandle0)(JNIEnv*, jclass, jlong);

namespace {

double seconds() {
    // The counter frequency is fixed while the system runs, so it is queried once, on the first
    // call.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Returns the process exit code: 1 when the pipe can't be set up or a client round trip fails,
// else 0. Both ends must use the same size, as no length is sent along.
int runPlain(bool server, const wchar_t* path, int count, size_t size) {
    std::vector<char> block(size, 'x');
    HANDLE pipe;
    if (server) {
        pipe = CreateNamedPipeW(path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                0, nullptr);
        // A client can connect between the creation of the pipe and this call. ConnectNamedPipe
        // then returns FALSE with ERROR_PIPE_CONNECTED, which counts as connected.
        if (pipe == INVALID_HANDLE_VALUE || (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED))
            return 1;
        // A whole block is read before any of it is sent back. The client likewise writes fully
        // before it reads, so blocks larger than the 65536-byte buffers don't leave both sides
        // stuck writing.
        while (readAll(pipe, block.data(), size) && writeAll(pipe, block.data(), size)) {
        }
        CloseHandle(pipe);
        return 0;
    }
    // The server may not have made the pipe yet.
    pipe = INVALID_HANDLE_VALUE;
    // WaitNamedPipeW returns at once while no such pipe exists, so the Sleep sets the pace: 300
    // tries of 100 ms make about 30 s.
    for (int tries = 0; tries < 300 && pipe == INVALID_HANDLE_VALUE; ++tries) {
        WaitNamedPipeW(path, 100);
        pipe = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) Sleep(100);
    }
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    // Connecting is left out of the measured time.
    double start = seconds();
    for (int i = 0; i < count; ++i)
        if (!writeAll(pipe, block.data(), size) || !readAll(pipe, block.data(), size)) return 1;
    double elapsed = seconds() - start;
    CloseHandle(pipe);
    // The time is the total in seconds for all round trips: 1000 trips in 0.050000 mean 50
    // microseconds each.
    printf("plain %d %zu %.6f\n", count, size, elapsed);
    return 0;
}

// Creates a VM from the given DLL and returns the calling thread's environment, or null if
// loading, lookup or creation fails. The DLL stays loaded because the environment's functions are
// used afterwards.
JNIEnv* testVmEnvironment(const wchar_t* jvmPath) {
    using CreateFn = jint(JNICALL*)(JavaVM**, void**, void*);
    HMODULE jvm = LoadLibraryW(jvmPath);
    auto create = jvm ? reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(jvm, "JNI_CreateJavaVM"))) : nullptr;
    if (!create) return nullptr;
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_2;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    return create(&vm, reinterpret_cast<void**>(&env), &args) == JNI_OK ? env : nullptr;
}

int runNatives(bool server, const wchar_t* path, int count, size_t size, const wchar_t* jvmPath) {
    JNIEnv* env = testVmEnvironment(jvmPath);
    if (!env) return 1;
    LocalRef<jstring> name = newJavaString(env, path);
    const jclass backend = nullptr;  // static natives that do not look at their class
    jlong pipe;
    if (server) {
        pipe = _Java_com_ferrovane_runtime_installer_platform_win32_Win32CommunicationBackend_createListener0(env, backend, name.get());
        if (!_Java_com_ferrovane_runtime_installer_platform_win32_Win32CommunicationBackend_connectNamedPipe0(env, backend, pipe))
            return 1;
        // A null block or a failed write ends the echo loop; a client that has closed its end is
        // the normal way out.
        for (;;) {
            LocalRef<jbyteArray> block(env, _Java_com_ferrovane_runtime_installer_platform_win32_Win32CommunicationBackend_readDataBlock0(env, backend, pipe));
            if (!block ||
                !_Java_com_ferrovane_runtime_installer_platform_win32_Win32CommunicationBackend_writeDataBlock0(env, backend, pipe, block.get()))
                break;
        }
        _Java_com_ferrovane_runtime_installer_platform_win32_Win32CommunicationBackend_closeHandle0(env, backend, pipe);
        return 0;
    }
    pipe = _Java_com_ferrovane_runtime_installer_platform_win32_Win32CommunicationBackend_connectClient0(env, backend, name.get());
    if (pipe == 0) return 1;
    // The JVM zero-fills a new array. The content doesn't affect the run, as the reply is checked
    // for null but not compared.
    LocalRef<jbyteArray> block(env, env->NewByteArray(static_cast<jsize>(size)));
    double start = seconds();
    // The time includes what the natives do around the transfer, such as producing a new Java
    // array for every reply.
    for (int i = 0; i < count; ++i) {
        if (!_Java_com_ferrovane_runtime_installer_platform_win32_Win32CommunicationBackend_writeDataBlock0(env, backend, pipe, block.get()))
            return 1;
        LocalRef<jbyteArray> back(env, _Java_com_ferrovane_runtime_installer_platform_win32_Win32CommunicationBackend_readDataBlock0(env, backend, pipe));
        if (!back) return 1;
    }
    double elapsed = seconds() - start;
    _Java_com_ferrovane_runtime_installer_platform_win32_Win32CommunicationBackend_closeHandle0(env, backend, pipe);
    printf("natives %d %zu %.6f\n", count, size, elapsed);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The program name counts too, so 6 means that everything up to SIZE is there; JVM_DLL is
    // optional.
    if (argc < 6) {
        fprintf(stderr, "usage: pipebench plain|natives server|client PIPE COUNT SIZE [JVM_DLL]\n");
        return 2;
    }
    std::wstring kind = argv[1];
    // Any word other than "server" selects the client, and below any kind other than "plain"
    // selects the natives.
    bool server = std::wstring(argv[2]) == L"server";
    int count = _wtoi(argv[4]);
    size_t size = static_cast<size_t>(_wtoi(argv[5]));
    int code = kind == L"plain" ? runPlain(server, argv[3], count, size)
                                : runNatives(server, argv[3], count, size, argc > 6 ? argv[6] : L"jvm.dll");
    // Redirected output is buffered, so the figures are pushed out before the process shuts down.
    fflush(stdout);
    return code;
}
