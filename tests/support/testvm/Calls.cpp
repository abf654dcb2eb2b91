// Method calls: descriptors, and natives called with the JNI arguments laid
// out as the platform's convention wants them (32-bit: on the stack for a
// stdcall callee; x86-64: one word each, the first four in registers).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "TestVm.h"
#include "Trace.h"

namespace testvm {

namespace {

constexpr size_t maxWords = 32;

#ifdef _WIN64
using Word = uint64_t;

// The caller cleans up, so a native called with more words than it takes
// sees its own in place and ignores the rest. Natives here take no float or
// double (those would go to the vector registers).
template <size_t... I>
uint64_t callWithWords(void* function, const std::vector<Word>& words, std::index_sequence<I...>) {
    Word all[maxWords] = {};
    std::copy(words.begin(), words.end(), all);
    using Native = uint64_t (*)(decltype(I, Word{})...);
    return reinterpret_cast<Native>(function)(all[I]...);
}
#else
using Word = uint32_t;

// A struct of N words passed by value is pushed like N word arguments,
// and a stdcall callee pops them, whatever its real parameter list is.
template <size_t N>
struct Words {
    uint32_t w[N];
};

template <size_t N>
uint64_t callWithWordCount(void* function, const uint32_t* words) {
    Words<N> frame;
    memcpy(frame.w, words, sizeof frame.w);
    return reinterpret_cast<uint64_t(__stdcall*)(Words<N>)>(function)(frame);
}

template <size_t... I>
uint64_t callWithWords(void* function, const std::vector<uint32_t>& words, std::index_sequence<I...>) {
    using Caller = uint64_t (*)(void*, const uint32_t*);
    static constexpr Caller callers[] = {&callWithWordCount<I + 1>...};
    return callers[words.size() - 1](function, words.data());
}
#endif

Word word(jobject ref) { return static_cast<Word>(reinterpret_cast<uintptr_t>(ref)); }

jvalue callNative(const Method& method, Object* self, const std::vector<jvalue>& args) {
    size_t mark = localFrameMark();
    std::vector<Word> words{word(reinterpret_cast<jobject>(currentEnv())),
                                word(newLocalRef(method.isStatic ? method.owner->mirror : self))};
    std::vector<char> types = parameterTypes(method.descriptor);
    for (size_t i = 0; i < types.size(); ++i) {
        const jvalue& a = args[i];
        switch (types[i]) {
        case 'J': case 'D': {
            uint64_t bits;
            memcpy(&bits, &a.j, sizeof bits);
#ifdef _WIN64
            words.push_back(bits);
#else
            words.push_back(static_cast<uint32_t>(bits));
            words.push_back(static_cast<uint32_t>(bits >> 32));
#endif
            break;
        }
        case 'F': {
            uint32_t bits;
            memcpy(&bits, &a.f, sizeof bits);
            words.push_back(bits);
            break;
        }
        case 'L': words.push_back(word(newLocalRef(reinterpret_cast<Object*>(a.l)))); break;
        case 'Z': words.push_back(a.z); break;
        case 'B': words.push_back(static_cast<Word>(a.b)); break;
        case 'C': words.push_back(a.c); break;
        case 'S': words.push_back(static_cast<Word>(a.s)); break;
        default: words.push_back(static_cast<Word>(a.i)); break;
        }
    }
    jvalue result{};
    if (words.size() > maxWords) {
        violation("call", "native with too many arguments for the test VM: " + method.name);
        popLocalRefs(mark);
        return result;
    }
    size_t ownMark = localFrameMark();
    beginNativeCall();
    uint64_t raw = callWithWords(method.native, words, std::make_index_sequence<maxWords>());
    NativeCallEnd end = endNativeCall();
    // What -Xcheck:jni reports: references the native still holds beyond
    // its capacity, and frames it pushed without popping.
    size_t alive = liveLocalRefsSince(ownMark);
    if (alive > end.capacity)
        violation(method.name.c_str(), std::to_string(alive) + " local references alive at return, capacity " +
                                           std::to_string(end.capacity));
    if (end.openFrames)
        violation(method.name.c_str(), std::to_string(end.openFrames) + " local frames pushed and not popped");
    switch (returnType(method.descriptor)) {
    case 'V': break;
    case 'Z': result.z = static_cast<jboolean>(raw & 0xFF); break;
    case 'B': result.b = static_cast<jbyte>(raw & 0xFF); break;
    case 'C': result.c = static_cast<jchar>(raw & 0xFFFF); break;
    case 'S': result.s = static_cast<jshort>(raw & 0xFFFF); break;
    case 'J': result.j = static_cast<jlong>(raw); break;
    case 'L': {
        auto ref = reinterpret_cast<jobject>(static_cast<uintptr_t>(raw));
        if (ref && !isLiveRef(ref)) violation(method.name.c_str(), "returned a deleted reference");
        result.l = reinterpret_cast<jobject>(ref && isLiveRef(ref) ? deref(ref) : nullptr);
        break;
    }
    default: result.i = static_cast<jint>(static_cast<uint32_t>(raw)); break;  // I; F and D natives do not occur
    }
    // The native's local references die with its frame, as in a real VM.
    popLocalRefs(mark);
    return result;
}

}  // namespace

std::vector<char> parameterTypes(const std::string& descriptor) {
    std::vector<char> types;
    for (size_t i = 1; i < descriptor.size() && descriptor[i] != ')'; ++i) {
        char c = descriptor[i];
        if (c == '[' || c == 'L') {
            while (descriptor[i] == '[') ++i;
            if (descriptor[i] == 'L') i = descriptor.find(';', i);
            c = 'L';
        }
        types.push_back(c);
    }
    return types;
}

char returnType(const std::string& descriptor) {
    char c = descriptor[descriptor.find(')') + 1];
    return c == '[' ? 'L' : c;
}

std::string decoratedExportName(const Method& method) {
#ifdef _WIN64
    std::string name = "Java_";  // x86-64 decorates nothing
#else
    std::string name = "_Java_";
#endif
    auto mangle = [&](const std::string& part) {
        for (unsigned char c : part) {
            if (c == '/') {
                name += '_';
            } else if (c == '_') {
                name += "_1";
            } else if (isalnum(c)) {
                name += static_cast<char>(c);
            } else {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "_0%04x", c);
                name += escaped;
            }
        }
    };
    mangle(method.owner->name);
    name += '_';
    mangle(method.name);
#ifdef _WIN64
    return name;
#else
    size_t bytes = 8;
    for (char type : parameterTypes(method.descriptor)) bytes += type == 'J' || type == 'D' ? 8 : 4;
    return name + "@" + std::to_string(bytes);
#endif
}

bool bindFromExports(Method& method) {
    auto& props = properties();
    auto on = props.find("testvm.bindExports");
    if (on == props.end() || on->second != "true") return false;
    auto path = props.find("testvm.exportModule");
    HMODULE module = path == props.end() ? GetModuleHandleW(nullptr) : LoadLibraryW(wide(path->second).c_str());
    std::string name = decoratedExportName(method);
    void* entry = module ? reinterpret_cast<void*>(GetProcAddress(module, name.c_str())) : nullptr;
    TraceEvent("bindExports").add("class", method.owner->name).add("method", method.name).add("export", name)
        .add("found", entry != nullptr).write();
    if (!entry) return false;
    method.native = entry;
    method.binding = "exports";
    return true;
}

jvalue invoke(Method* method, Object* self, const std::vector<jvalue>& args) {
    if (throwing(*method)) {
        TraceEvent("thrown").add("method", dottedName(method->owner->name) + "." + method->name).write();
        throwNew("java/lang/IllegalStateException", "testvm.throw " + method->name);
        return jvalue{};
    }
    if (method->body) return method->body(*method, self, args);
    // As a VM links a native of a loaded library on its first call.
    if (method->isNative && !method->native) {
        std::lock_guard<std::recursive_mutex> lock(vmLock());
        bindFromExports(*method);
    }
    if (method->native) return callNative(*method, self, args);
    throwNew("java/lang/UnsatisfiedLinkError",
             dottedName(method->owner->name) + "." + method->name + method->descriptor);
    return jvalue{};
}

}  // namespace testvm
