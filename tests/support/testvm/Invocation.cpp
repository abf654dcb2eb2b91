// The invocation interface: JNI_CreateJavaVM records what it was given,
// takes the system properties and the test switches from the options, and
// hands out the VM and the thread's JNIEnv.
//
// Test switches (ordinary -D options, so they arrive like any other):
//   -Dtestvm.hide=Class[.member],...   classes or members the VM lacks
//   -Dtestvm.fail=NewString,...        JNI functions that fail (OutOfMemoryError; the
//                                      list is in the README)
//   -Dtestvm.createResult=N            JNI_CreateJavaVM returns N and creates nothing
//   -Dtestvm.throw=Class.method,...    these methods throw IllegalStateException when called
//   -Dtestvm.bindExports=true          a native nobody registered is bound from the
//                                      executable's exports on its first call
//   -Dtestvm.exportModule=PATH         the library read instead of the executable
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "TestVm.h"
#include "Trace.h"

namespace testvm {

namespace {

struct VmState {
    bool created = false;
    std::vector<std::string> options;  // UTF-8
    std::map<std::string, std::string> properties;
    std::vector<std::string> failingFunctions;
    std::vector<std::string> throwingMethods;  // "Class.method", the class without its package
    std::vector<HANDLE> nonDaemonThreads;
    std::mutex threadsLock;
};

VmState state;

struct ThreadEnv {
    JNIEnv_ env{};
    bool attached = false;
};

thread_local ThreadEnv threadEnv;

std::string fromAnsi(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, &w[0], n);
    return utf8(w);
}

// The reserved size of the calling thread's stack; 0 when the system cannot tell.
long long stackReservation() {
    using LimitsFn = void(WINAPI*)(ULONG_PTR*, ULONG_PTR*);
    auto limits = reinterpret_cast<LimitsFn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits"));
    ULONG_PTR low = 0, high = 0;
    if (limits) limits(&low, &high);
    return static_cast<long long>(high - low);
}

void attach() {
    threadEnv.env.functions = jniFunctions();
    threadEnv.attached = true;
}

jint JNICALL DestroyJavaVM(JavaVM*) {
    TraceEvent("DestroyJavaVM").add("unreleasedBuffers", static_cast<long long>(outstandingBuffers())).write();
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> lock(state.threadsLock);
        threads = state.nonDaemonThreads;
    }
    for (HANDLE thread : threads) WaitForSingleObject(thread, INFINITE);
    return JNI_OK;
}

jint JNICALL AttachCurrentThread(JavaVM*, void** env, void*) {
    attach();
    *env = &threadEnv.env;
    return JNI_OK;
}

jint JNICALL DetachCurrentThread(JavaVM*) {
    threadEnv.attached = false;
    return JNI_OK;
}

jint JNICALL GetEnv(JavaVM*, void** env, jint) {
    *env = threadEnv.attached ? &threadEnv.env : nullptr;
    return threadEnv.attached ? JNI_OK : JNI_EDETACHED;
}

const JNIInvokeInterface_ invokeInterface = {nullptr, nullptr, nullptr, DestroyJavaVM, AttachCurrentThread,
                                             DetachCurrentThread, GetEnv, AttachCurrentThread};
JavaVM_ theVm{&invokeInterface};

void takeOption(const std::string& option) {
    state.options.push_back(option);
    if (option.compare(0, 2, "-D") != 0) return;
    size_t eq = option.find('=');
    std::string name = option.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
    state.properties[name] = value;
    if (name == "testvm.hide")
        for (const std::string& what : splitAt(value, ',')) hide(what);
    if (name == "testvm.fail") state.failingFunctions = splitAt(value, ',');
    if (name == "testvm.throw") state.throwingMethods = splitAt(value, ',');
}

}  // namespace

JNIEnv* currentEnv() { return &threadEnv.env; }
void attachThread() { attach(); }
void detachThread() { threadEnv.attached = false; }
JavaVM* javaVm() { return &theVm; }
std::map<std::string, std::string>& properties() { return state.properties; }
const std::vector<std::string>& vmOptions() { return state.options; }

bool failing(const char* function) {
    auto& f = state.failingFunctions;
    return std::find(f.begin(), f.end(), function) != f.end();
}

bool throwing(const Method& method) {
    const std::string& owner = method.owner->name;
    std::string name = owner.substr(owner.rfind('/') + 1) + "." + method.name;
    auto& t = state.throwingMethods;
    return std::find(t.begin(), t.end(), name) != t.end();
}

void addNonDaemonThread(HANDLE thread) {
    std::lock_guard<std::mutex> lock(state.threadsLock);
    state.nonDaemonThreads.push_back(thread);
}

void flushAndExit(int code) {
    TraceEvent("exit").add("code", static_cast<long long>(code)).add("unreleasedBuffers", static_cast<long long>(outstandingBuffers())).write();
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace testvm

using namespace testvm;

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* args) {
    if (state.created) return JNI_EEXIST;
    defineClasses();
    auto* init = static_cast<JavaVMInitArgs*>(args);
    state.properties["java.version"] = "17.0.99";
    state.properties["java.vm.name"] = "ferrovane test VM";
    for (jint i = 0; i < init->nOptions; ++i) takeOption(fromAnsi(init->options[i].optionString));
    auto result = state.properties.find("testvm.createResult");
    jint code = result == state.properties.end() ? JNI_OK : atoi(result->second.c_str());
    TraceEvent("JNI_CreateJavaVM")
        .add("version", static_cast<long long>(init->version))
        .add("options", state.options)
        .add("ignoreUnrecognized", init->ignoreUnrecognized != JNI_FALSE)
        .add("stackReserve", stackReservation())
        .add("result", static_cast<long long>(code))
        .write();
    if (code != JNI_OK) return code;
    state.created = true;
    attach();
    *vm = &theVm;
    *env = &threadEnv.env;
    return JNI_OK;
}

extern "C" JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
    static_cast<JavaVMInitArgs*>(args)->version = JNI_VERSION_1_2;
    return JNI_OK;
}

extern "C" JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM** vms, jsize size, jsize* count) {
    *count = state.created ? 1 : 0;
    if (state.created && size > 0) vms[0] = &theVm;
    return JNI_OK;
}
