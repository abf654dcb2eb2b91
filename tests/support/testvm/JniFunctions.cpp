// The JNI function table. Functions a caller may use with an exception
// pending skip that check; every other misuse is traced as a violation.
// Functions nobody here needs end the process with a violation.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <set>
#include <type_traits>
#include <utility>

#include "TestVm.h"
#include "Trace.h"

namespace testvm {

namespace {

// Arrays beyond this many elements do not fit the test VM's heap.
constexpr jsize maxArrayLength = 16 << 20;

// Buffers handed out by Get...Chars/Elements and not yet released.
std::set<const void*> outstanding;

// Each JNI function starts with one: checks the caller and holds the VM lock.
struct Entry {
    // The lock is a member initializer, so it is taken before the constructor body and the checks
    // below already run under it. The mutex is recursive because a thread can come back in while
    // it holds the lock, as when a constructor run by construct() calls a JNI function. It is a
    // unique_lock so that call() can release it for a while.
    std::unique_lock<std::recursive_mutex> lock{vmLock()};
    Entry(JNIEnv* env, const char* function, bool allowedWithPending = false) {
        // Execution goes on after a violation, so each function still has to handle the bad input
        // it has just reported.
        if (env != currentEnv()) violation(function, "JNIEnv of another thread");
        setRunningFunction(function);
        if (!allowedWithPending) checkNoPending(function);
    }
};

// A JNI function that a "-Dtestvm.fail=" option names fails as without
// memory: null, with an OutOfMemoryError pending.
bool failsByTest(const std::string& function) {
    // The option has to spell the name that the caller passes here. The templates build a concrete
    // one such as "NewIntArray", although their traces say "New...Array".
    if (!failing(function.c_str())) return false;
    throwNew("java/lang/OutOfMemoryError", function);
    return true;
}

// A jclass refers to a mirror object, and mirrorOf leads from there to the Class. The result can
// be null, so callers test it before use.
Class* classOf(jclass cls) {
    Object* mirror = deref(cls);
    return mirror ? mirror->mirrorOf : nullptr;
}

// Declared without a body, so using it with a type that has no specialization below does not
// compile. Pointers and void have none, which is why the templates sort them out with if constexpr
// before they name Prim.
template <typename T>
struct Prim;
// Ties a JNI type to its jvalue member. The code is the descriptor letter, compared with field and
// result types and used in array class names such as "[I". The name completes function names, so
// "Int" gives "NewIntArray".
#define FVN_PRIM(T, member, code, typeName)                      \
    template <>                                                  \
    struct Prim<T> {                                             \
        static T get(const jvalue& v) { return v.member; }       \
        static jvalue make(T x) {                                \
            jvalue v{};                                          \
            v.member = x;                                        \
            return v;                                            \
        }                                                        \
        static constexpr char type = code;                       \
        static constexpr const char* name = typeName;            \
    };
FVN_PRIM(jboolean, z, 'Z', "Boolean")
FVN_PRIM(jbyte, b, 'B', "Byte")
FVN_PRIM(jchar, c, 'C', "Char")
FVN_PRIM(jshort, s, 'S', "Short")
FVN_PRIM(jint, i, 'I', "Int")
FVN_PRIM(jlong, j, 'J', "Long")
FVN_PRIM(jfloat, f, 'F', "Float")
FVN_PRIM(jdouble, d, 'D', "Double")
#undef FVN_PRIM

// Internal value to what a JNI function returns.
template <typename T>
T toJni(const jvalue& v) {
    // Inside the VM the member l holds a plain Object pointer cast to jobject, not a reference. It
    // must not reach a caller like that, so it is wrapped in a new local reference here.
    if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(newLocalRef(reinterpret_cast<Object*>(v.l)));
    else
        return Prim<T>::get(v);
}

// The reverse of toJni: what the VM stores is the object behind the reference, so the stored value
// does not depend on how long the caller keeps its reference.
template <typename T>
jvalue fromJni(T value) {
    if constexpr (std::is_pointer_v<T>) {
        jvalue v{};
        v.l = reinterpret_cast<jobject>(deref(value));
        return v;
    } else {
        return Prim<T>::make(value);
    }
}

// A va_list carries neither types nor a count, so the method's descriptor alone decides what is
// read and in which order. The caller must have passed exactly those arguments.
std::vector<jvalue> argsFromVaList(const Method* m, va_list list) {
    std::vector<jvalue> args;
    // Without a method nothing can be read from the list. The null id is reported later, by call()
    // or construct().
    if (!m) return args;
    for (char type : parameterTypes(m->descriptor)) {
        jvalue v{};
        switch (type) {
        // Arguments passed through an ellipsis are promoted, and types narrower than int arrive as
        // int. Asking va_arg for jboolean, jbyte, jchar or jshort would be undefined behaviour, so
        // the value is read as int and narrowed.
        case 'Z': v.z = static_cast<jboolean>(va_arg(list, int)); break;
        case 'B': v.b = static_cast<jbyte>(va_arg(list, int)); break;
        case 'C': v.c = static_cast<jchar>(va_arg(list, int)); break;
        case 'S': v.s = static_cast<jshort>(va_arg(list, int)); break;
        case 'I': v.i = va_arg(list, jint); break;
        case 'J': v.j = va_arg(list, jlong); break;
        // The same promotion turns a float into a double, so it must be read as a double.
        case 'F': v.f = static_cast<jfloat>(va_arg(list, double)); break;
        case 'D': v.d = va_arg(list, double); break;
        // Whatever is not one of the letters above is taken as a reference and unwrapped to its
        // object, the form that invoke() receives.
        default: v.l = reinterpret_cast<jobject>(deref(va_arg(list, jobject))); break;
        }
        args.push_back(v);
    }
    return args;
}

// The counterpart for the A functions. The array needs one jvalue for each parameter in the
// descriptor; its length is not known here and cannot be checked.
std::vector<jvalue> argsFromArray(const Method* m, const jvalue* values) {
    std::vector<jvalue> args;
    if (!m) return args;
    std::vector<char> types = parameterTypes(m->descriptor);
    for (size_t i = 0; i < types.size(); ++i) {
        jvalue v = values[i];
        // Primitive values are copied as they are. Only references need to be unwrapped from the
        // caller's handle to the object.
        if (types[i] == 'L') v.l = reinterpret_cast<jobject>(deref(values[i].l));
        args.push_back(v);
    }
    return args;
}

// Gives the letter that call() compares with the method's result type and checkedField() with the
// field's type. All reference types share 'L', so the exact class is not compared. Void and
// pointers come first because Prim has no entry for them.
template <typename T>
constexpr char typeCode() {
    if constexpr (std::is_void_v<T>)
        return 'V';
    else if constexpr (std::is_pointer_v<T>)
        return 'L';
    else
        return Prim<T>::type;
}

// Virtual calls run the override of the object's class. The method runs
// without the VM lock, so it may be main or a native that blocks.
jvalue call(Entry& entry, const char* function, jobject target, jmethodID id, const std::vector<jvalue>& args,
            bool isStatic, char resultType) {
    // An id is the address of the Method itself, as getMemberId() hands it out, so a cast is
    // enough to get it back.
    auto* m = reinterpret_cast<Method*>(id);
    if (!m) {
        violation(function, "null method id");
        return jvalue{};
    }
    // A method of the wrong kind is not run at all, since it would get an object it does not
    // expect or lack the one it needs. The caller gets an empty value.
    if (m->isStatic != isStatic) {
        violation(function, (isStatic ? "instance method " : "static method ") + m->name);
        return jvalue{};
    }
    // A wrong result type is traced, but the method still runs.
    if (returnType(m->descriptor) != resultType) violation(function, "wrong result type for " + m->name + m->descriptor);
    Object* self = nullptr;
    if (!isStatic) {
        self = deref(target);
        if (!self) {
            // A null target is treated as Java treats it, with a pending exception instead of a
            // violation.
            throwNew("java/lang/NullPointerException", m->name);
            return jvalue{};
        }
        // The object's class must be the class that declares the method or derive from it.
        // Otherwise the lookup below could find an unrelated method of the same name.
        if (!isSubclass(self->cls, m->owner)) {
            violation(function, m->name + " is not a method of " + self->cls->name);
            return jvalue{};
        }
        // The search starts at the object's own class. With an id taken from a base class and an
        // object of a derived class that declares the same name and descriptor, the derived method
        // runs. If nothing is found, the method of the id is used.
        if (Method* override = findMethod(self->cls, m->name, m->descriptor, false)) m = override;
    }
    // From here to the relock other threads can enter JNI functions. The arguments were unwrapped
    // before, so nothing in between needs the caller's references.
    entry.lock.unlock();
    jvalue result = invoke(m, self, args);
    // The lock must be held again before returning, because the callers pass the result to
    // toJni(), which creates a local reference.
    entry.lock.lock();
    return result;
}

// One template for all result types, for instance and static calls. It unwraps the arguments under
// the lock, lets call() do the checks and the invocation, and then wraps the result. The id may
// still be null when the arguments are read, which argsFromVaList() allows for.
template <typename T, typename Target, bool IsStatic>
T JNICALL callV(JNIEnv* env, Target target, jmethodID id, va_list list) {
    Entry entry(env, "Call...MethodV");
    jvalue r = call(entry, "Call...MethodV", target, id, argsFromVaList(reinterpret_cast<Method*>(id), list), IsStatic,
                    typeCode<T>());
    if constexpr (!std::is_void_v<T>) return toJni<T>(r);
}

// Same path as callV, with the arguments taken from a jvalue array instead of a va_list.
template <typename T, typename Target, bool IsStatic>
T JNICALL callA(JNIEnv* env, Target target, jmethodID id, const jvalue* values) {
    Entry entry(env, "Call...MethodA");
    jvalue r = call(entry, "Call...MethodA", target, id, argsFromArray(reinterpret_cast<Method*>(id), values), IsStatic,
                    typeCode<T>());
    if constexpr (!std::is_void_v<T>) return toJni<T>(r);
}

// Makes no Entry of its own, as callV makes one. The two branches exist because a void result
// cannot be kept in a variable, and va_end has to run after callV in both cases.
template <typename T, typename Target, bool IsStatic>
T JNICALL callDots(JNIEnv* env, Target target, jmethodID id, ...) {
    va_list list;
    va_start(list, id);
    if constexpr (std::is_void_v<T>) {
        callV<T, Target, IsStatic>(env, target, id, list);
        va_end(list);
    } else {
        T r = callV<T, Target, IsStatic>(env, target, id, list);
        va_end(list);
        return r;
    }
}

// Shared by the three NewObject forms, which have already made the Entry and unwrapped the
// arguments. Unlike call(), it keeps the VM lock while the constructor runs and looks for no
// override.
jobject construct(JNIEnv* env, jclass cls, jmethodID id, const std::vector<jvalue>& args) {
    Class* c = classOf(cls);
    auto* m = reinterpret_cast<Method*>(id);
    if (!c || !m || m->name != "<init>") {
        violation("NewObject", "not a constructor of the class");
        return nullptr;
    }
    // Asked before the object exists, so a failure set by a test leaves no object behind and runs
    // no constructor.
    if (failsByTest("NewObject")) return nullptr;
    Object* object = newObject(c);
    invoke(m, object, args);
    // When the constructor leaves an exception pending, the caller gets null and no reference to
    // the half-built object.
    return pendingException() ? nullptr : newLocalRef(object);
}

jobject JNICALL NewObjectV(JNIEnv* env, jclass cls, jmethodID id, va_list list) {
    // The Entry has to come first, because reading the arguments already dereferences the caller's
    // references and needs the lock.
    Entry entry(env, "NewObjectV");
    return construct(env, cls, id, argsFromVaList(reinterpret_cast<Method*>(id), list));
}

jobject JNICALL NewObjectA(JNIEnv* env, jclass cls, jmethodID id, const jvalue* values) {
    Entry entry(env, "NewObjectA");
    return construct(env, cls, id, argsFromArray(reinterpret_cast<Method*>(id), values));
}

// Leaves both the Entry and the checks to NewObjectV and only manages the va_list around it.
jobject JNICALL NewObject(JNIEnv* env, jclass cls, jmethodID id, ...) {
    va_list list;
    va_start(list, id);
    jobject r = NewObjectV(env, cls, id, list);
    va_end(list);
    return r;
}

// Creates the object without running any constructor, which is how it differs from the NewObject
// functions.
jobject JNICALL AllocObject(JNIEnv* env, jclass cls) {
    Entry entry(env, "AllocObject");
    return newLocalRef(newObject(classOf(cls)));
}

jint JNICALL GetVersion(JNIEnv* env) {
    Entry entry(env, "GetVersion");
    // The upper 16 bits hold the major version and the lower 16 the minor one: 0x000a is 10, which
    // makes this JNI_VERSION_10.
    return 0x000a0000;
}

jclass JNICALL FindClass(JNIEnv* env, const char* name) {
    Entry entry(env, "FindClass");
    Class* cls = findClass(name ? name : "");
    // Written before the result is acted on, so a failed lookup appears in the trace as well, with
    // found set to false. A null name is looked up and traced as an empty one.
    TraceEvent("FindClass").add("name", name ? name : "").add("found", cls != nullptr).write();
    if (!cls) {
        throwNew("java/lang/NoClassDefFoundError", name ? name : "");
        return nullptr;
    }
    // The caller gets a reference to the mirror object, which classOf() turns back into the Class.
    return static_cast<jclass>(newLocalRef(cls->mirror));
}

jclass JNICALL GetSuperclass(JNIEnv* env, jclass cls) {
    Entry entry(env, "GetSuperclass");
    Class* c = classOf(cls);
    // Null both for a class without a superclass and for a reference that leads to no class.
    return c && c->super ? static_cast<jclass>(newLocalRef(c->super->mirror)) : nullptr;
}

jboolean JNICALL IsAssignableFrom(JNIEnv* env, jclass sub, jclass base) {
    Entry entry(env, "IsAssignableFrom");
    return isSubclass(classOf(sub), classOf(base));
}

jint JNICALL Throw(JNIEnv* env, jthrowable throwable) {
    // Throwing is allowed while another exception is pending, so a native can replace one
    // exception by another without clearing it first.
    Entry entry(env, "Throw", true);
    setPending(deref(throwable));
    return 0;
}

jint JNICALL ThrowNew(JNIEnv* env, jclass cls, const char* message) {
    Entry entry(env, "ThrowNew", true);
    Class* c = classOf(cls);
    // Without a class nothing is thrown, and the negative result is the only sign of it. A null
    // message becomes an empty one.
    if (!c) return -1;
    throwNew(c->name.c_str(), message ? message : "");
    return 0;
}

// The exception stays pending. A native that wants to go on must still call ExceptionClear.
jthrowable JNICALL ExceptionOccurred(JNIEnv* env) {
    Entry entry(env, "ExceptionOccurred", true);
    return static_cast<jthrowable>(newLocalRef(pendingException()));
}

// Prints the exception as a real VM does, and clears it.
void JNICALL ExceptionDescribe(JNIEnv* env) {
    Entry entry(env, "ExceptionDescribe", true);
    Object* e = pendingException();
    // With nothing pending there is neither output nor a trace event.
    if (!e) return;
    clearPending();
    std::string text = describe(e);
    TraceEvent("ExceptionDescribe").add("text", text).write();
    // The thread is given as "main" whichever thread calls, so the text stays the same for tests
    // that compare it.
    std::string out = "Exception in thread \"main\" " + text + "\r\n\tat (test VM script)\r\n";
    DWORD written = 0;
    // Goes straight to the standard error handle of the process, past any buffer of the C runtime.
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

void JNICALL ExceptionClear(JNIEnv* env) {
    Entry entry(env, "ExceptionClear", true);
    clearPending();
}

jboolean JNICALL ExceptionCheck(JNIEnv* env) {
    Entry entry(env, "ExceptionCheck", true);
    return pendingException() != nullptr;
}

void JNICALL FatalError(JNIEnv* env, const char* message) {
    Entry entry(env, "FatalError", true);
    // The event has to be written first, because the next call ends the process and nothing after
    // it would run.
    TraceEvent("FatalError").add("message", message ? message : "").write();
    flushAndExit(134);
}

jint JNICALL PushLocalFrame(JNIEnv* env, jint capacity) {
    Entry entry(env, "PushLocalFrame", true);
    // A negative capacity pushes no frame, so no PopLocalFrame is due after this error.
    if (capacity < 0) return JNI_ERR;
    pushLocalFrame(capacity);
    return 0;
}

jobject JNICALL PopLocalFrame(JNIEnv* env, jobject result) {
    Entry entry(env, "PopLocalFrame", true);
    // The result is usually a local reference of the frame about to go, so its object is looked up
    // while the reference still exists. Done after the pop, the lookup would use a dead reference.
    Object* kept = deref(result);
    if (!popLocalFrame()) {
        violation("PopLocalFrame", "no frame pushed");
        // No frame was removed, so the caller's reference is handed back unchanged.
        return result;
    }
    // Made after the pop, so the new reference belongs to the frame that is current now and
    // outlives the one just removed.
    return newLocalRef(kept);
}

jobject JNICALL NewGlobalRef(JNIEnv* env, jobject ref) {
    Entry entry(env, "NewGlobalRef", true);
    return newGlobalRef(deref(ref));
}

void JNICALL DeleteGlobalRef(JNIEnv* env, jobject ref) {
    Entry entry(env, "DeleteGlobalRef", true);
    // The flag tells deleteRef() which kind of reference this function is for; DeleteLocalRef
    // passes false.
    deleteRef(ref, true);
}

void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref) {
    Entry entry(env, "DeleteLocalRef", true);
    deleteRef(ref, false);
}

jboolean JNICALL IsSameObject(JNIEnv* env, jobject a, jobject b) {
    Entry entry(env, "IsSameObject", true);
    // Compares the objects, not the handles: a local and a global reference to one object differ
    // as pointers but are the same here.
    return deref(a) == deref(b);
}

jobject JNICALL NewLocalRef(JNIEnv* env, jobject ref) {
    Entry entry(env, "NewLocalRef");
    return newLocalRef(deref(ref));
}

jint JNICALL EnsureLocalCapacity(JNIEnv* env, jint capacity) {
    Entry entry(env, "EnsureLocalCapacity");
    // A negative capacity is refused without being recorded as a request.
    if (capacity < 0) return JNI_ERR;
    requestLocalCapacity(capacity);
    return 0;
}

jclass JNICALL GetObjectClass(JNIEnv* env, jobject object) {
    Entry entry(env, "GetObjectClass");
    Object* o = deref(object);
    return o ? static_cast<jclass>(newLocalRef(o->cls->mirror)) : nullptr;
}

jboolean JNICALL IsInstanceOf(JNIEnv* env, jobject object, jclass cls) {
    Entry entry(env, "IsInstanceOf");
    Object* o = deref(object);
    // A null reference counts as an instance of every class, as JNI defines it, because null can
    // be cast to any type.
    return !o || isSubclass(o->cls, classOf(cls));
}

jobjectRefType JNICALL GetObjectRefType(JNIEnv* env, jobject ref) {
    Entry entry(env, "GetObjectRefType", true);
    return refType(ref);
}

// Serves the four lookups for methods and fields, static or not. The id returned is the address of
// the Method or Field, and call() and checkedField() cast it back. Those objects must therefore
// not move in memory once an id has been handed out.
template <typename Id, bool IsStatic>
Id JNICALL getMemberId(JNIEnv* env, jclass cls, const char* name, const char* descriptor) {
    constexpr bool isMethod = std::is_same_v<Id, jmethodID>;
    Entry entry(env, isMethod ? "Get...MethodID" : "Get...FieldID");
    Class* c = classOf(cls);
    void* member = nullptr;
    if (c && isMethod) member = findMethod(c, name, descriptor, IsStatic);
    if (c && !isMethod) member = findField(c, name, descriptor, IsStatic);
    // Reached for an unknown member and also when the class reference leads to no class, since the
    // lookup is skipped then. The exception carries only the member's name.
    if (!member) throwNew(isMethod ? "java/lang/NoSuchMethodError" : "java/lang/NoSuchFieldError", name);
    return reinterpret_cast<Id>(member);
}

// The field of an id, when it fits the call: kind, type and the object's class.
template <typename T>
Field* checkedField(const char* function, jfieldID id, bool isStatic, Object* object) {
    // Like a method id, a field id is the address of the Field.
    auto* f = reinterpret_cast<Field*>(id);
    if (!f) {
        violation(function, "null field id");
        return nullptr;
    }
    // Arrays are references too, so "[I" is compared as 'L', while "I" stays 'I'.
    char type = f->descriptor[0] == '[' ? 'L' : f->descriptor[0];
    // These mismatches are traced one by one and the field is still returned, so a single wrong
    // call can leave several violations. Only a null id gives null.
    if (f->isStatic != isStatic) violation(function, (isStatic ? "instance field " : "static field ") + f->name);
    if (type != typeCode<T>()) violation(function, "wrong type for field " + f->name + " " + f->descriptor);
    // Callers for static fields pass no object, which skips this check.
    if (object && !isSubclass(object->cls, f->owner)) violation(function, f->name + " is not a field of " + object->cls->name);
    return f;
}

template <typename T>
T JNICALL getField(JNIEnv* env, jobject object, jfieldID id) {
    Entry entry(env, "Get...Field");
    Object* o = deref(object);
    const char* function = "Get...Field";
    Field* f = checkedField<T>(function, id, false, o);
    if (!o) violation(function, "null object");
    // With a null object or id the caller gets an empty value, so a misuse already traced does not
    // go on to touch an object that is not there.
    return toJni<T>(o && f ? o->fields[f] : jvalue{});
}

template <typename T>
void JNICALL setField(JNIEnv* env, jobject object, jfieldID id, T value) {
    Entry entry(env, "Set...Field");
    Object* o = deref(object);
    const char* function = "Set...Field";
    Field* f = checkedField<T>(function, id, false, o);
    if (!o) violation(function, "null object");
    // The field keeps the object itself, not the caller's reference, which may be deleted right
    // after this call.
    if (o && f) o->fields[f] = fromJni(value);
}

// The class argument is not used, because the value lives in the Field that the id points to.
template <typename T>
T JNICALL getStaticField(JNIEnv* env, jclass, jfieldID id) {
    Entry entry(env, "GetStatic...Field");
    Field* f = checkedField<T>("GetStatic...Field", id, true, nullptr);
    return toJni<T>(f ? f->staticValue : jvalue{});
}

// Unlike setField, each successful store is written to the trace, with the class that declares the
// field rather than the one the caller passed.
template <typename T>
void JNICALL setStaticField(JNIEnv* env, jclass, jfieldID id, T value) {
    Entry entry(env, "SetStatic...Field");
    Field* f = checkedField<T>("SetStatic...Field", id, true, nullptr);
    if (!f) return;
    f->staticValue = fromJni(value);
    std::string text = std::is_pointer_v<T> ? describe(reinterpret_cast<Object*>(f->staticValue.l)) : std::to_string(f->staticValue.j);
    TraceEvent("setStaticField").add("class", f->owner->name).add("field", f->name).add("value", text).write();
}

// Reports a null reference as well as an object of another class. Only the null reference yields
// null, so callers test for it before reading the characters.
Object* stringObject(const char* function, jstring s) {
    Object* o = deref(s);
    if (!o || o->cls->name != "java/lang/String") violation(function, "not a string");
    return o;
}

jstring JNICALL NewString(JNIEnv* env, const jchar* chars, jsize length) {
    Entry entry(env, "NewString");
    if (failsByTest("NewString")) return nullptr;
    // The length counts UTF-16 units and the input needs no terminator. Zero units inside it are
    // kept, because the string is built from pointer and length.
    return static_cast<jstring>(newLocalRef(newString(std::u16string(reinterpret_cast<const char16_t*>(chars), length))));
}

jsize JNICALL GetStringLength(JNIEnv* env, jstring s) {
    Entry entry(env, "GetStringLength");
    Object* o = stringObject("GetStringLength", s);
    return o ? static_cast<jsize>(o->chars.size()) : 0;
}

const jchar* JNICALL GetStringChars(JNIEnv* env, jstring s, jboolean* isCopy) {
    Entry entry(env, "GetStringChars");
    Object* o = stringObject("GetStringChars", s);
    if (!o || failsByTest("GetStringChars")) return nullptr;
    // One unit more than the string has, for the closing zero: "ab" takes three. The terminator is
    // a convenience, and callers should take the length from GetStringLength, since a string may
    // contain zero units itself.
    auto* copy = new jchar[o->chars.size() + 1];
    std::copy(o->chars.begin(), o->chars.end(), copy);
    copy[o->chars.size()] = 0;
    // Registered so that the release functions can recognise the address and outstandingBuffers()
    // can count it.
    outstanding.insert(copy);
    if (isCopy) *isCopy = JNI_TRUE;
    return copy;
}

void releaseBuffer(const char* function, const void* buffer) {
    // erase() returns how many entries it removed, so 0 means that the address is not on record.
    if (!outstanding.erase(buffer)) violation(function, "buffer not handed out or released twice");
}

void JNICALL ReleaseStringChars(JNIEnv* env, jstring, const jchar* chars) {
    Entry entry(env, "ReleaseStringChars", true);
    releaseBuffer("ReleaseStringChars", chars);
    delete[] chars;
}

// Modified UTF-8 as JNI defines it (NUL as two bytes, no four-byte forms).
bool decodeModifiedUtf8(const char* text, std::u16string& out) {
    // Works on unsigned bytes, since a signed char above 0x7F would turn negative and spoil the
    // comparisons. A zero byte always ends the text, as a NUL inside it is encoded as C0 80.
    for (auto p = reinterpret_cast<const unsigned char*>(text); *p;) {
        unsigned c = *p++;
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
        } else if ((c & 0xE0) == 0xC0 && (p[0] & 0xC0) == 0x80) {
            // Five bits from the first byte and six from the second: C3 A9 gives (3 << 6) | 0x29,
            // which is 0xE9.
            out += static_cast<char16_t>(((c & 0x1F) << 6) | (*p++ & 0x3F));
        } else if ((c & 0xF0) == 0xE0 && (p[0] & 0xC0) == 0x80 && (p[1] & 0xC0) == 0x80) {
            // Four, six and six bits: E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is 0x20AC. The
            // test above looks at p[1] only if p[0] is a continuation byte, so it never reads past
            // the closing zero.
            out += static_cast<char16_t>(((c & 0x0F) << 12) | ((p[0] & 0x3F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else {
            // Reached for a stray continuation byte, a sequence cut short and a four-byte lead
            // such as F0. The units decoded so far stay in out.
            return false;
        }
    }
    return true;
}

// Encodes each UTF-16 unit by itself, so a surrogate pair becomes two three-byte groups, six bytes
// in all. The result contains no zero byte, which lets callers treat it as a C string.
std::string encodeModifiedUtf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        // Zero is excluded here so that it falls into the two-byte branch and comes out as C0 80.
        if (c != 0 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For 0xE9 this gives C0 | 3, which is C3, followed by 80 | 29, which is A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* text) {
    Entry entry(env, "NewStringUTF");
    std::u16string chars;
    // A null text gives null without any exception, unlike a failure set by a test.
    if (!text || failsByTest("NewStringUTF")) return nullptr;
    // The violation is only reported; the string is still made from the units decoded before the
    // bad byte.
    if (!decodeModifiedUtf8(text, chars)) violation("NewStringUTF", std::string("not modified UTF-8: ") + text);
    return static_cast<jstring>(newLocalRef(newString(chars)));
}

jsize JNICALL GetStringUTFLength(JNIEnv* env, jstring s) {
    Entry entry(env, "GetStringUTFLength");
    Object* o = stringObject("GetStringUTFLength", s);
    // Counts encoded bytes without the closing zero, so a string holding only 0xE9 has length 2
    // here but 1 in GetStringLength.
    return o ? static_cast<jsize>(encodeModifiedUtf8(o->chars).size()) : 0;
}

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring s, jboolean* isCopy) {
    Entry entry(env, "GetStringUTFChars");
    Object* o = stringObject("GetStringUTFChars", s);
    if (!o || failsByTest("GetStringUTFChars")) return nullptr;
    std::string bytes = encodeModifiedUtf8(o->chars);
    auto* copy = new char[bytes.size() + 1];
    // The extra byte copies the terminator that c_str() provides, since callers get no length with
    // the pointer.
    memcpy(copy, bytes.c_str(), bytes.size() + 1);
    outstanding.insert(copy);
    if (isCopy) *isCopy = JNI_TRUE;
    return copy;
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring, const char* chars) {
    Entry entry(env, "ReleaseStringUTFChars", true);
    releaseBuffer("ReleaseStringUTFChars", chars);
    delete[] chars;
}

// Throws on failure, so the caller has to return without touching the data. An empty range at the
// very end, such as start 3 and count 0 for length 3, is allowed.
bool inBounds(size_t length, jsize start, jsize count) {
    // The signs are tested first, because a negative value would become huge as size_t. The sum is
    // formed in size_t, since in jsize a start of 2147483647 plus a count of 1 would overflow.
    if (start >= 0 && count >= 0 && static_cast<size_t>(start) + count <= length) return true;
    throwNew("java/lang/ArrayIndexOutOfBoundsException", std::to_string(start));
    return false;
}

void JNICALL GetStringRegion(JNIEnv* env, jstring s, jsize start, jsize length, jchar* buffer) {
    Entry entry(env, "GetStringRegion");
    Object* o = stringObject("GetStringRegion", s);
    // Copies plain units and adds no terminator, unlike GetStringUTFRegion.
    if (o && inBounds(o->chars.size(), start, length)) std::copy_n(o->chars.begin() + start, length, buffer);
}

// Start and length count UTF-16 units, but the buffer receives bytes. A unit takes up to three
// bytes and a terminator follows, so a length of 2 can need 7 bytes.
void JNICALL GetStringUTFRegion(JNIEnv* env, jstring s, jsize start, jsize length, char* buffer) {
    Entry entry(env, "GetStringUTFRegion");
    Object* o = stringObject("GetStringUTFRegion", s);
    if (!o || !inBounds(o->chars.size(), start, length)) return;
    std::string bytes = encodeModifiedUtf8(o->chars.substr(start, length));
    memcpy(buffer, bytes.c_str(), bytes.size() + 1);
}

// The critical form is the ordinary one under another name. It hands out a copy too, and a test
// makes it fail by naming GetStringChars.
const jchar* JNICALL GetStringCritical(JNIEnv* env, jstring s, jboolean* isCopy) { return GetStringChars(env, s, isCopy); }
void JNICALL ReleaseStringCritical(JNIEnv* env, jstring s, const jchar* chars) { ReleaseStringChars(env, s, chars); }

// Array classes are recognised by their name, which starts with '[' as in "[I". A null reference
// is a violation as well, and callers get null for both.
Object* arrayObject(const char* function, jarray a) {
    Object* o = deref(a);
    if (!o || o->cls->name[0] != '[') {
        violation(function, "not an array");
        return nullptr;
    }
    return o;
}

Object* referenceArray(const char* function, jobjectArray a) {
    Object* o = arrayObject(function, a);
    // Elements that are references have an element class; an array of primitives such as "[I" has
    // none and is refused, as its data lies in primitives and not in elements.
    if (o && !elementClass(o->cls)) {
        violation(function, "not an array of references: " + o->cls->name);
        return nullptr;
    }
    return o;
}

// An array of the element type the function is for.
template <typename T>
Object* primitiveArray(const char* function, jarray a) {
    Object* o = arrayObject(function, a);
    // For jint the expected name is "[I". The std::string is needed, because adding a char to a
    // literal would move the pointer instead of appending.
    if (o && o->cls->name != std::string("[") + Prim<T>::type) {
        violation(function, "array of another element type: " + o->cls->name);
        return nullptr;
    }
    return o;
}

jsize JNICALL GetArrayLength(JNIEnv* env, jarray a) {
    Entry entry(env, "GetArrayLength");
    Object* o = arrayObject("GetArrayLength", a);
    return o ? static_cast<jsize>(arrayLength(o)) : 0;
}

// Throws as Java does for a length no array can have (a test switch can
// make the function fail as well).
bool arrayLengthAllowed(const std::string& function, jsize length) {
    if (length < 0) {
        throwNew("java/lang/NegativeArraySizeException", std::to_string(length));
        return false;
    }
    // The limit itself is still allowed: 16 << 20 is 16777216 elements, and 16777217 is the first
    // length refused. The limit counts elements, whatever their size.
    if (length > maxArrayLength) {
        throwNew("java/lang/OutOfMemoryError", "Java heap space");
        return false;
    }
    // The test switch comes last, so a length that is wrong in itself keeps its own exception.
    return !failsByTest(function);
}

jobjectArray JNICALL NewObjectArray(JNIEnv* env, jsize length, jclass elementClass, jobject initial) {
    Entry entry(env, "NewObjectArray");
    Class* element = classOf(elementClass);
    if (!element) {
        violation("NewObjectArray", "no element class");
        return nullptr;
    }
    if (!arrayLengthAllowed("NewObjectArray", length)) return nullptr;
    // A class name gets wrapped and an array name only prefixed: "java/lang/String" becomes
    // "[Ljava/lang/String;", and "[I" becomes "[[I".
    std::string name = element->name[0] == '[' ? "[" + element->name : "[L" + element->name + ";";
    Object* array = newArray(findClass(name), length);
    // All elements start as the same object, not as copies of it.
    array->elements.assign(length, deref(initial));
    return static_cast<jobjectArray>(newLocalRef(array));
}

jobject JNICALL GetObjectArrayElement(JNIEnv* env, jobjectArray a, jsize index) {
    Entry entry(env, "GetObjectArrayElement");
    Object* o = referenceArray("GetObjectArrayElement", a);
    if (!o || !inBounds(o->elements.size(), index, 1)) return nullptr;
    // Each read creates another local reference, so a native that loops over a large array should
    // delete them as it goes or use a local frame.
    return newLocalRef(o->elements[index]);
}

void JNICALL SetObjectArrayElement(JNIEnv* env, jobjectArray a, jsize index, jobject value) {
    Entry entry(env, "SetObjectArrayElement");
    Object* o = referenceArray("SetObjectArrayElement", a);
    if (!o || !inBounds(o->elements.size(), index, 1)) return;
    Object* v = deref(value);
    // The check uses the element class of the actual array, whatever type the native believes it
    // has. Null fits any array of references and skips the check.
    if (v && !isSubclass(v->cls, elementClass(o->cls))) {
        throwNew("java/lang/ArrayStoreException", dottedName(v->cls->name));
        return;
    }
    o->elements[index] = v;
}

template <typename T, typename ArrayT>
ArrayT JNICALL newPrimitiveArray(JNIEnv* env, jsize length) {
    Entry entry(env, "New...Array");
    // Builds the concrete name, for example "NewIntArray", so that a test can make one element
    // type fail and leave the others alone.
    if (!arrayLengthAllowed(std::string("New") + Prim<T>::name + "Array", length)) return nullptr;
    return static_cast<ArrayT>(newLocalRef(newArray(findClass(std::string("[") + Prim<T>::type), length)));
}

template <typename T, typename ArrayT>
T* JNICALL getArrayElements(JNIEnv* env, ArrayT a, jboolean* isCopy) {
    Entry entry(env, "Get...ArrayElements");
    Object* o = primitiveArray<T>("Get...ArrayElements", a);
    if (!o || failsByTest(std::string("Get") + Prim<T>::name + "ArrayElements")) return nullptr;
    // A copy, so a native that forgets to release loses its writes.
    size_t n = o->primitives.size() / sizeof(T);
    // The array data is kept as bytes, so the element count is the size divided by that of T: 12
    // bytes are 3 jint. The one element more is not filled and belongs to no array element.
    T* copy = new T[n + 1];
    memcpy(copy, o->primitives.data(), o->primitives.size());
    outstanding.insert(copy);
    if (isCopy) *isCopy = JNI_TRUE;
    return copy;
}

// Writes a handed-out copy back into its array as the mode says; false
// (and nothing written) for a buffer the VM did not hand out.
bool copyBack(Object* array, const void* elements, jint mode, const char* function) {
    // Tested before any memory is read, since an unknown address might not be readable.
    if (!outstanding.count(elements)) {
        violation(function, "buffer not handed out or released twice");
        return false;
    }
    // Mode 0 writes back and releases, JNI_COMMIT writes back and keeps the buffer, JNI_ABORT
    // releases without writing. The array is null if the caller's check refused it; the buffer is
    // then released without being written anywhere.
    if (array && mode != JNI_ABORT) memcpy(array->primitives.data(), elements, array->primitives.size());
    // After JNI_COMMIT the native goes on using the buffer, so it stays on record and needs
    // another release.
    if (mode != JNI_COMMIT) outstanding.erase(elements);
    return true;
}

template <typename T, typename ArrayT>
void JNICALL releaseArrayElements(JNIEnv* env, ArrayT a, T* elements, jint mode) {
    Entry entry(env, "Release...ArrayElements", true);
    Object* o = primitiveArray<T>("Release...ArrayElements", a);
    // The order matters: copyBack() reads the buffer before it is freed. If it returns false,
    // nothing is deleted, so a second release of the same address does no harm to the heap.
    if (copyBack(o, elements, mode, "Release...ArrayElements") && mode != JNI_COMMIT) delete[] elements;
}

template <typename T, typename ArrayT>
void JNICALL getArrayRegion(JNIEnv* env, ArrayT a, jsize start, jsize length, T* buffer) {
    Entry entry(env, "Get...ArrayRegion");
    Object* o = primitiveArray<T>("Get...ArrayRegion", a);
    // Start and length count elements, so the size in bytes is divided first and the offsets are
    // multiplied again: start 2 in a jint array is byte 8. The buffer is the caller's own and is
    // not recorded.
    if (o && inBounds(o->primitives.size() / sizeof(T), start, length))
        memcpy(buffer, o->primitives.data() + start * sizeof(T), length * sizeof(T));
}

template <typename T, typename ArrayT>
void JNICALL setArrayRegion(JNIEnv* env, ArrayT a, jsize start, jsize length, const T* buffer) {
    Entry entry(env, "Set...ArrayRegion");
    Object* o = primitiveArray<T>("Set...ArrayRegion", a);
    // The range is checked as a whole before the copy, so a range that only partly fits changes
    // nothing in the array.
    if (o && inBounds(o->primitives.size() / sizeof(T), start, length))
        memcpy(o->primitives.data() + start * sizeof(T), buffer, length * sizeof(T));
}

// A jarray does not tell its element type, so this copies raw bytes for any primitive array. The
// array itself is never exposed, and other JNI calls remain possible until the release.
void* JNICALL GetPrimitiveArrayCritical(JNIEnv* env, jarray a, jboolean* isCopy) {
    Entry entry(env, "GetPrimitiveArrayCritical");
    Object* o = arrayObject("GetPrimitiveArrayCritical", a);
    if (!o || failsByTest("GetPrimitiveArrayCritical")) return nullptr;
    auto* copy = new unsigned char[o->primitives.size() + 1];
    memcpy(copy, o->primitives.data(), o->primitives.size());
    outstanding.insert(copy);
    if (isCopy) *isCopy = JNI_TRUE;
    return copy;
}

// Follows the same modes as releaseArrayElements. The buffer was allocated as unsigned char and
// has to be deleted as that type.
void JNICALL ReleasePrimitiveArrayCritical(JNIEnv* env, jarray a, void* elements, jint mode) {
    Entry entry(env, "ReleasePrimitiveArrayCritical", true);
    Object* o = arrayObject("ReleasePrimitiveArrayCritical", a);
    if (copyBack(o, elements, mode, "ReleasePrimitiveArrayCritical") && mode != JNI_COMMIT)
        delete[] static_cast<unsigned char*>(elements);
}

jmethodID JNICALL FromReflectedMethod(JNIEnv* env, jobject method) {
    Entry entry(env, "FromReflectedMethod");
    Object* o = deref(method);
    // Only an object that stands for a method has reflected set, so this also refuses ordinary
    // objects.
    if (!o || !o->reflected) {
        violation("FromReflectedMethod", "not a java/lang/reflect/Method");
        return nullptr;
    }
    return reinterpret_cast<jmethodID>(const_cast<Method*>(o->reflected));
}

// Neither the class nor the static flag is needed, because the Method behind the id knows both.
// FromReflectedMethod gets the same id back from the object.
jobject JNICALL ToReflectedMethod(JNIEnv* env, jclass, jmethodID id, jboolean) {
    Entry entry(env, "ToReflectedMethod");
    Object* o = newObject(findClass("java/lang/reflect/Method"));
    o->reflected = reinterpret_cast<Method*>(id);
    return newLocalRef(o);
}

// Binds the entries in order and stops at the first that fails. Entries before it stay bound, so
// after JNI_ERR the class may be partly registered.
jint JNICALL RegisterNatives(JNIEnv* env, jclass cls, const JNINativeMethod* methods, jint count) {
    Entry entry(env, "RegisterNatives");
    Class* c = classOf(cls);
    std::string list = "[";
    jint result = 0;
    for (jint i = 0; i < count && c; ++i) {
        const JNINativeMethod& n = methods[i];
        // Added before the lookup, so the trace also lists the entry that failed, as the last one.
        list += std::string(i ? "," : "") + "{\"name\":" + jsonString(n.name) + ",\"signature\":" + jsonString(n.signature) + "}";
        Method* target = nullptr;
        for (Method& m : c->methods)
            if (m.isNative && !m.hidden && m.name == n.name && m.descriptor == n.signature) target = &m;
        // A null function pointer counts as a failure just like an unknown name or signature.
        // Methods that are not native, or are marked hidden, do not match either.
        if (!target || !n.fnPtr) {
            throwNew("java/lang/NoSuchMethodError", dottedName(c->name) + "." + n.name + n.signature);
            result = JNI_ERR;
            break;
        }
        target->native = n.fnPtr;
        target->binding = "RegisterNatives";
    }
    // Written for success and failure alike. The list is already JSON, with names escaped by
    // jsonString(), so it goes in raw and not as a quoted string.
    TraceEvent("RegisterNatives").add("class", c ? c->name : "?").addRaw("methods", list + "]").add("result", static_cast<long long>(result)).write();
    return c ? result : JNI_ERR;
}

jint JNICALL UnregisterNatives(JNIEnv* env, jclass cls) {
    Entry entry(env, "UnregisterNatives");
    // A reference that leads to no class is ignored and still gives 0. Otherwise all methods of
    // the class lose their binding, including those that were not bound by RegisterNatives.
    if (Class* c = classOf(cls))
        for (Method& m : c->methods) {
            m.native = nullptr;
            m.binding = "unbound";
        }
    return 0;
}

// Only the usual entry checks are made. No monitor is kept, so natives get no mutual exclusion
// from this pair, and unbalanced calls are not noticed.
jint JNICALL MonitorEnter(JNIEnv* env, jobject) {
    Entry entry(env, "MonitorEnter");
    return 0;
}

jint JNICALL MonitorExit(JNIEnv* env, jobject) {
    // Allowed with an exception pending, so that a native can leave its monitor while it cleans
    // up.
    Entry entry(env, "MonitorExit", true);
    return 0;
}

jint JNICALL GetJavaVM(JNIEnv* env, JavaVM** vm) {
    Entry entry(env, "GetJavaVM");
    *vm = javaVm();
    return 0;
}

// One stub per table slot, so an unexpected call names its slot.
template <size_t Slot>
void JNICALL unimplemented() {
    // The stub knows neither the parameters nor the result type of its slot, so it has nothing
    // useful to return and ends the process after the trace.
    violation("unimplemented", "JNI function slot " + std::to_string(Slot));
    flushAndExit(99);
}

// Relies on the table struct holding nothing but pointers, reserved slots included.
constexpr size_t slotCount = sizeof(JNINativeInterface_) / sizeof(void*);

// Expands to one assignment per slot and replaces only null entries, so it must run after the real
// functions are set.
template <size_t... I>
void fillUnimplemented(void** slots, std::index_sequence<I...>) {
    ((slots[I] = slots[I] ? slots[I] : reinterpret_cast<void*>(&unimplemented<I>)), ...);
}

// Starts from an all-null table, since null is what marks a slot as not provided. Setting the
// functions through the named members lets the compiler check each signature against JNI's own,
// which writing to raw slots would not.
JNINativeInterface_ makeTable() {
    JNINativeInterface_ f{};
    f.GetVersion = GetVersion;
    f.FindClass = FindClass;
    f.GetSuperclass = GetSuperclass;
    f.IsAssignableFrom = IsAssignableFrom;
    f.Throw = Throw;
    f.ThrowNew = ThrowNew;
    f.ExceptionOccurred = ExceptionOccurred;
    f.ExceptionDescribe = ExceptionDescribe;
    f.ExceptionClear = ExceptionClear;
    f.ExceptionCheck = ExceptionCheck;
    f.FatalError = FatalError;
    f.PushLocalFrame = PushLocalFrame;
    f.PopLocalFrame = PopLocalFrame;
    f.NewGlobalRef = NewGlobalRef;
    f.DeleteGlobalRef = DeleteGlobalRef;
    // Weak global references are made and deleted as ordinary global ones here.
    f.NewWeakGlobalRef = NewGlobalRef;
    f.DeleteWeakGlobalRef = DeleteGlobalRef;
    f.DeleteLocalRef = DeleteLocalRef;
    f.IsSameObject = IsSameObject;
    f.NewLocalRef = NewLocalRef;
    f.EnsureLocalCapacity = EnsureLocalCapacity;
    f.AllocObject = AllocObject;
    f.NewObject = NewObject;
    f.NewObjectV = NewObjectV;
    f.NewObjectA = NewObjectA;
    f.GetObjectClass = GetObjectClass;
    f.IsInstanceOf = IsInstanceOf;
    f.GetObjectRefType = GetObjectRefType;
    f.GetMethodID = getMemberId<jmethodID, false>;
    f.GetStaticMethodID = getMemberId<jmethodID, true>;
    f.GetFieldID = getMemberId<jfieldID, false>;
    f.GetStaticFieldID = getMemberId<jfieldID, true>;
// Int, for example, sets CallIntMethod, CallIntMethodV and CallIntMethodA and their CallStatic
// forms. The CallNonvirtual functions are not set anywhere and end up as stubs.
#define FVN_CALLS(Name, T)                                                                                             \
    f.Call##Name##Method = callDots<T, jobject, false>;                                                                \
    f.Call##Name##MethodV = callV<T, jobject, false>;                                                                  \
    f.Call##Name##MethodA = callA<T, jobject, false>;                                                                  \
    f.CallStatic##Name##Method = callDots<T, jclass, true>;                                                            \
    f.CallStatic##Name##MethodV = callV<T, jclass, true>;                                                              \
    f.CallStatic##Name##MethodA = callA<T, jclass, true>;
    FVN_CALLS(Object, jobject)
    FVN_CALLS(Boolean, jboolean)
    FVN_CALLS(Byte, jbyte)
    FVN_CALLS(Char, jchar)
    FVN_CALLS(Short, jshort)
    FVN_CALLS(Int, jint)
    FVN_CALLS(Long, jlong)
    FVN_CALLS(Float, jfloat)
    FVN_CALLS(Double, jdouble)
    FVN_CALLS(Void, void)
#undef FVN_CALLS
#define FVN_FIELDS(Name, T)                                                                                            \
    f.Get##Name##Field = getField<T>;                                                                                  \
    f.Set##Name##Field = setField<T>;                                                                                  \
    f.GetStatic##Name##Field = getStaticField<T>;                                                                      \
    f.SetStatic##Name##Field = setStaticField<T>;
    FVN_FIELDS(Object, jobject)
    FVN_FIELDS(Boolean, jboolean)
    FVN_FIELDS(Byte, jbyte)
    FVN_FIELDS(Char, jchar)
    FVN_FIELDS(Short, jshort)
    FVN_FIELDS(Int, jint)
    FVN_FIELDS(Long, jlong)
    FVN_FIELDS(Float, jfloat)
    FVN_FIELDS(Double, jdouble)
#undef FVN_FIELDS
#define FVN_ARRAYS(Name, T, ArrayT)                                                                                    \
    f.New##Name##Array = newPrimitiveArray<T, ArrayT>;                                                                 \
    f.Get##Name##ArrayElements = getArrayElements<T, ArrayT>;                                                          \
    f.Release##Name##ArrayElements = releaseArrayElements<T, ArrayT>;                                                  \
    f.Get##Name##ArrayRegion = getArrayRegion<T, ArrayT>;                                                              \
    f.Set##Name##ArrayRegion = setArrayRegion<T, ArrayT>;
    FVN_ARRAYS(Boolean, jboolean, jbooleanArray)
    FVN_ARRAYS(Byte, jbyte, jbyteArray)
    FVN_ARRAYS(Char, jchar, jcharArray)
    FVN_ARRAYS(Short, jshort, jshortArray)
    FVN_ARRAYS(Int, jint, jintArray)
    FVN_ARRAYS(Long, jlong, jlongArray)
    FVN_ARRAYS(Float, jfloat, jfloatArray)
    FVN_ARRAYS(Double, jdouble, jdoubleArray)
#undef FVN_ARRAYS
    f.NewString = NewString;
    f.GetStringLength = GetStringLength;
    f.GetStringChars = GetStringChars;
    f.ReleaseStringChars = ReleaseStringChars;
    f.NewStringUTF = NewStringUTF;
    f.GetStringUTFLength = GetStringUTFLength;
    f.GetStringUTFChars = GetStringUTFChars;
    f.ReleaseStringUTFChars = ReleaseStringUTFChars;
    f.GetStringRegion = GetStringRegion;
    f.GetStringUTFRegion = GetStringUTFRegion;
    f.GetStringCritical = GetStringCritical;
    f.ReleaseStringCritical = ReleaseStringCritical;
    f.GetArrayLength = GetArrayLength;
    f.NewObjectArray = NewObjectArray;
    f.GetObjectArrayElement = GetObjectArrayElement;
    f.SetObjectArrayElement = SetObjectArrayElement;
    f.GetPrimitiveArrayCritical = GetPrimitiveArrayCritical;
    f.ReleasePrimitiveArrayCritical = ReleasePrimitiveArrayCritical;
    f.FromReflectedMethod = FromReflectedMethod;
    f.ToReflectedMethod = ToReflectedMethod;
    f.RegisterNatives = RegisterNatives;
    f.UnregisterNatives = UnregisterNatives;
    f.MonitorEnter = MonitorEnter;
    f.MonitorExit = MonitorExit;
    f.GetJavaVM = GetJavaVM;
    // The reserved slots stay null, as in a real VM.
    void** slots = reinterpret_cast<void**>(&f);
    // The filling below treats every null slot alike and would put stubs here too, so the first
    // four are saved before it and put back after it.
    void* reserved[4] = {slots[0], slots[1], slots[2], slots[3]};
    fillUnimplemented(slots, std::make_index_sequence<slotCount>());
    std::copy(reserved, reserved + 4, slots);
    return f;
}

}  // namespace

// The table is built on the first call, which C++ guarantees to happen once even with several
// threads, and it lives until the process ends. Callers can therefore keep the pointer and share
// it.
const JNINativeInterface_* jniFunctions() {
    static const JNINativeInterface_ table = makeTable();
    return &table;
}

// Counts strings, array elements and critical buffers together. A buffer released only with
// JNI_COMMIT still counts.
size_t outstandingBuffers() { return outstanding.size(); }

}  // namespace testvm
