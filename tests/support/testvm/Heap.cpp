// Objects, the references handed out for them, and the pending exception.
// Nothing is ever freed: a test VM lives for one short process.
#include <algorithm>
#include <cstdio>

#include "TestVm.h"
#include "Trace.h"

namespace testvm {

namespace {

// A jobject handle is the address of one of these, cast. Deleting a reference only clears live and
// leaves the struct in memory, so a stale handle can still be read and reported.
struct Ref {
    Object* object;
    bool global;
    bool live;
};

// frameDepth is how many local frames were open when the native started; endNativeCall compares
// against it to find frames the native left open.
struct NativeCallState {
    size_t capacity;
    size_t frameDepth;
};

struct ThreadRefs {
    std::vector<Ref*> locals;
    std::vector<size_t> frames;          // PushLocalFrame marks
    std::vector<NativeCallState> natives;  // one per running native
    Object* pending = nullptr;
};

constexpr size_t defaultLocalCapacity = 16;

// Made on the thread's first use and never freed. A pointer, not the object:
// mingw's emulated TLS frees a thread's thread_local storage before it runs
// their destructors, so a destructor here would free whatever has been
// allocated in that storage since (heap damage, and a hang at process exit,
// when threads end together).
thread_local ThreadRefs* currentThreadRefs = nullptr;

ThreadRefs& threadRefs() {
    if (!currentThreadRefs) currentThreadRefs = new ThreadRefs();
    return *currentThreadRefs;
}

// deref names this function in its reports. Only the pointer is kept, so the text given to
// setRunningFunction must outlive its use, as a string literal does.
thread_local const char* runningFunction = "call";

}  // namespace

Object* newObject(Class* cls) {
    auto* object = new Object();
    object->cls = cls;
    return object;
}

Object* newString(const std::u16string& text) {
    Object* s = newObject(findClass("java/lang/String"));
    s->chars = text;
    return s;
}

Object* newString(const std::string& utf8Text) {
    std::wstring w = wide(utf8Text);
    // wchar_t is 16 bits on Windows, so each unit copies across unchanged and surrogate pairs stay
    // intact.
    return newString(std::u16string(w.begin(), w.end()));
}

size_t elementSize(char type) {
    switch (type) {
    case 'Z': case 'B': return 1;
    case 'C': case 'S': return 2;
    case 'I': case 'F': return 4;
    // References would land here too, so callers test for 'L' and '[' first.
    default: return 8;  // J, D
    }
}

Object* newArray(Class* arrayClass, size_t length) {
    Object* array = newObject(arrayClass);
    // The character after the first '[' gives the element type: 'I' for "[I", '[' for "[[I".
    // References go into elements, everything else into primitives as zeroed bytes, so an int
    // array of length 3 takes 12 bytes.
    char type = arrayClass->name[1];
    if (type == 'L' || type == '[')
        array->elements.assign(length, nullptr);
    else
        array->primitives.assign(length * elementSize(type), 0);
    return array;
}

size_t arrayLength(Object* array) {
    char type = array->cls->name[1];
    // Primitive arrays store no length; it is worked out from the byte count, e.g. 12 bytes of 'I'
    // give 12 / 4 = 3.
    return type == 'L' || type == '[' ? array->elements.size() : array->primitives.size() / elementSize(type);
}

std::string dottedName(const std::string& internalName) {
    std::string name = internalName;
    for (char& c : name)
        if (c == '/') c = '.';
    return name;
}

jobject newLocalRef(Object* object) {
    if (!object) return nullptr;
    auto* ref = new Ref{object, false, true};
    threadRefs().locals.push_back(ref);
    return reinterpret_cast<jobject>(ref);
}

jobject newGlobalRef(Object* object) {
    return object ? reinterpret_cast<jobject>(new Ref{object, true, true}) : nullptr;
}

Object* deref(jobject handle) {
    if (!handle) return nullptr;
    auto* ref = reinterpret_cast<Ref*>(handle);
    // violation only reports and returns, so the object is still handed back after a deleted
    // reference is used.
    if (!ref->live) violation(runningFunction, "use of a deleted reference");
    return ref->object;
}

bool isLiveRef(jobject handle) { return handle && reinterpret_cast<Ref*>(handle)->live; }

jobjectRefType refType(jobject handle) {
    if (!isLiveRef(handle)) return JNIInvalidRefType;
    return reinterpret_cast<Ref*>(handle)->global ? JNIGlobalRefType : JNILocalRefType;
}

// Null is ignored. Both checks report and carry on, so the reference ends up dead even when it was
// of the wrong kind. A deleted local keeps its slot in locals, which keeps the marks taken by
// localFrameMark valid.
void deleteRef(jobject handle, bool global) {
    if (!handle) return;
    auto* ref = reinterpret_cast<Ref*>(handle);
    if (!ref->live) violation(global ? "DeleteGlobalRef" : "DeleteLocalRef", "reference deleted twice");
    if (ref->global != global) violation(global ? "DeleteGlobalRef" : "DeleteLocalRef", "wrong kind of reference");
    ref->live = false;
}

void setRunningFunction(const char* function) { runningFunction = function; }

size_t localFrameMark() { return threadRefs().locals.size(); }

// Kills every local made since the mark: with 5 locals and mark 2, entries 2, 3 and 4 die and the
// list shrinks to 2. The size test keeps resize from growing the list with null pointers when the
// mark lies past the end.
void popLocalRefs(size_t mark) {
    auto& locals = threadRefs().locals;
    for (size_t i = mark; i < locals.size(); ++i) locals[i]->live = false;
    if (mark < locals.size()) locals.resize(mark);
}

size_t liveLocalRefsSince(size_t mark) {
    size_t live = 0;
    // live counts as 0 or 1, so locals already deleted are left out.
    for (size_t i = mark; i < threadRefs().locals.size(); ++i) live += threadRefs().locals[i]->live;
    return live;
}

void pushLocalFrame(jint capacity) {
    threadRefs().frames.push_back(localFrameMark());
    // A frame's capacity is added to the running native's total: 16 and a frame of 10 give 26.
    // requestLocalCapacity instead raises the total to at least the amount asked for, so 10 leaves
    // 16 alone and 40 makes it 40.
    if (!threadRefs().natives.empty() && capacity > 0) threadRefs().natives.back().capacity += capacity;
}

bool popLocalFrame() {
    if (threadRefs().frames.empty()) return false;
    // The mark must be read before pop_back removes it.
    popLocalRefs(threadRefs().frames.back());
    threadRefs().frames.pop_back();
    return true;
}

void beginNativeCall() { threadRefs().natives.push_back({defaultLocalCapacity, threadRefs().frames.size()}); }

// Needs a matching beginNativeCall, since back() on an empty list is undefined. Reports the
// capacity reached and the frames left open: 3 open now against a frameDepth of 1 gives 2.
NativeCallEnd endNativeCall() {
    NativeCallState state = threadRefs().natives.back();
    threadRefs().natives.pop_back();
    size_t open = threadRefs().frames.size() - state.frameDepth;
    // Drops only the leftover marks; the references made in those frames stay live until
    // popLocalRefs reaches them.
    threadRefs().frames.resize(state.frameDepth);
    return {state.capacity, open};
}

void requestLocalCapacity(jint capacity) {
    auto& stack = threadRefs().natives;
    if (!stack.empty() && capacity > 0) stack.back().capacity = std::max(stack.back().capacity, static_cast<size_t>(capacity));
}

std::recursive_mutex& vmLock() {
    // Recursive, so a thread already holding the lock can take it again.
    static std::recursive_mutex lock;
    return lock;
}

void setPending(Object* throwable) { threadRefs().pending = throwable; }
Object* pendingException() { return threadRefs().pending; }
void clearPending() { threadRefs().pending = nullptr; }

void throwNew(const char* className, const std::string& message) {
    Class* cls = findClass(className);
    Object* throwable = newObject(cls);
    Field* detail = findField(cls, "detailMessage", "Ljava/lang/String;", false);
    jvalue text{};
    // Fields hold the Object pointer itself, cast to jobject, not a Ref. Passing such a value to
    // deref would misread the object as a Ref.
    text.l = reinterpret_cast<jobject>(newString(message));
    throwable->fields[detail] = text;
    setPending(throwable);
}

void violation(const char* function, const std::string& what) {
    TraceEvent("violation").add("function", function).add("what", what).write();
    std::string line = std::string("testvm: JNI violation in ") + function + ": " + what + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool checkNoPending(const char* function) {
    if (!threadRefs().pending) return true;
    // The exception stays pending; the caller decides from the result whether to go on.
    violation(function, "called with an exception pending");
    return false;
}

std::string describe(char type, const jvalue& v) {
    switch (type) {
    case 'Z': return v.z ? "true" : "false";
    case 'B': return std::to_string(v.b);
    case 'C': return std::to_string(v.c);
    case 'S': return std::to_string(v.s);
    case 'I': return std::to_string(v.i);
    case 'J': return std::to_string(v.j);
    case 'F': return std::to_string(v.f);
    case 'D': return std::to_string(v.d);
    // Reference values in a jvalue are bare Object pointers here, as throwNew stores them, so no
    // deref.
    default: return describe(reinterpret_cast<Object*>(v.l));
    }
}

// Strings give their text, arrays list their elements recursively, and other objects run their own
// toString method. An int array of 1 and 2 becomes "[1, 2]".
std::string describe(Object* object) {
    if (!object) return "null";
    const std::string& name = object->cls->name;
    if (name == "java/lang/String") return utf8(object->chars);
    if (name[0] == '[') {
        std::string out = "[";
        size_t n = arrayLength(object);
        for (size_t i = 0; i < n; ++i) {
            if (i) out += ", ";
            char type = name[1];
            if (type == 'L' || type == '[') {
                out += describe(object->elements[i]);
                continue;
            }
            long long value = 0;
            const unsigned char* p = object->primitives.data() + i * elementSize(type);
            switch (type) {
            // continue skips the numeric append below, since the text is already written.
            case 'Z': out += *p ? "true" : "false"; continue;
            case 'B': value = static_cast<signed char>(*p); break;
            case 'C': value = *reinterpret_cast<const unsigned short*>(p); break;
            case 'S': value = *reinterpret_cast<const short*>(p); break;
            case 'I': value = *reinterpret_cast<const int*>(p); break;
            case 'J': value = *reinterpret_cast<const long long*>(p); break;
            default: break;
            }
            out += std::to_string(value);
        }
        return out + "]";
    }
    Method* toString = findMethod(object->cls, "toString", "()Ljava/lang/String;", false);
    jvalue text = invoke(toString, object, {});
    // The result is described in turn, so a toString that returns null prints as "null".
    return describe(reinterpret_cast<Object*>(text.l));
}

}  // namespace testvm
