// A Java VM of our own for the launcher's tests: the JNI invocation
// interface and function table over a small object model, the installer's
// classes as the launcher expects them, and the installer's Java side as a
// script. The launcher cannot tell it from a real VM at the JNI level; what
// it did is traced (Trace.h).
//
// Threads: JNI functions run on the thread that created the VM and on
// threads attached later (the script's "thread" command makes such threads).
// Each JNI function holds the VM lock while it touches the model; a call of
// a Java method or native runs without it, so natives may block.
#pragma once

#include <windows.h>

#include <jni.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testvm {

struct Class;
struct Object;

// Internal values: references hold Object* (not JNI handles) in .l.
struct Method;
using JavaBody = jvalue (*)(const Method& method, Object* self, const std::vector<jvalue>& args);

struct Method {
    Class* owner;
    std::string name, descriptor;
    bool isStatic;
    bool isNative;
    JavaBody body;             // Java methods the VM itself implements
    void* native = nullptr;    // bound by RegisterNatives, or from the exports (testvm.bindExports)
    const char* binding = "unbound";
    bool hidden = false;
};

struct Field {
    Class* owner;
    std::string name, descriptor;
    bool isStatic;
    jvalue staticValue{};
    bool hidden = false;
};

struct Class {
    std::string name;  // internal form, "java/lang/String"
    Class* super = nullptr;
    std::deque<Method> methods;
    std::deque<Field> fields;
    Object* mirror = nullptr;  // its java/lang/Class object
    bool hidden = false;
};

struct Object {
    Class* cls;
    std::u16string chars;                   // java/lang/String
    std::vector<Object*> elements;          // arrays of references
    std::vector<unsigned char> primitives;  // arrays of primitives
    std::map<const Field*, jvalue> fields;
    Class* mirrorOf = nullptr;              // java/lang/Class objects
    const Method* reflected = nullptr;      // java/lang/reflect/Method objects
};

// --- class model (Classes.cpp)
void defineClasses();
Class* findClass(const std::string& name);  // also makes array classes; null when unknown or hidden
Class* classNamed(const std::string& name);  // defined classes, hidden ones too
Method* findMethod(Class* cls, const std::string& name, const std::string& descriptor, bool isStatic);
Field* findField(Class* cls, const std::string& name, const std::string& descriptor, bool isStatic);
bool isSubclass(Class* cls, Class* base);
// The element class of an array of references; null for other classes.
Class* elementClass(const Class* arrayClass);
// Methods and fields hidden by a "-Dtestvm.hide=" option ("Class" or "Class.member").
void hide(const std::string& what);
// Every defined class with its members, for the check against the Java compiler.
std::string classModelJson();

// --- objects (Heap.cpp)
Object* newObject(Class* cls);
Object* newString(const std::u16string& text);
Object* newString(const std::string& utf8Text);
Object* newArray(Class* arrayClass, size_t length);
size_t elementSize(char type);
size_t arrayLength(Object* array);
std::string dottedName(const std::string& internalName);
// The text of toString() on the object, as Java would give it.
std::string describe(Object* object);
// The same for a value of a descriptor type ('L' or '[' for references).
std::string describe(char type, const jvalue& value);

// --- handles and exceptions of the calling thread (Heap.cpp)
jobject newLocalRef(Object* object);
jobject newGlobalRef(Object* object);
Object* deref(jobject ref);
// The JNI function a violation found in deref is reported for.
void setRunningFunction(const char* function);
void deleteRef(jobject ref, bool global);
bool isLiveRef(jobject ref);
jobjectRefType refType(jobject ref);
size_t localFrameMark();
// Invalidates the local references made since the mark.
void popLocalRefs(size_t mark);
size_t liveLocalRefsSince(size_t mark);
// The frames of PushLocalFrame/PopLocalFrame; false when none was pushed.
void pushLocalFrame(jint capacity);
bool popLocalFrame();
// A native call's bookkeeping: the local references it may leave alive
// when it returns (16, or what it asked for with EnsureLocalCapacity and
// PushLocalFrame), and the frames it pushed and did not pop (dropped).
struct NativeCallEnd {
    size_t capacity;
    size_t openFrames;
};
void beginNativeCall();
NativeCallEnd endNativeCall();
void requestLocalCapacity(jint capacity);
void throwNew(const char* className, const std::string& message);
void setPending(Object* throwable);
Object* pendingException();
void clearPending();
// A JNI call that JNI does not allow (pending exception, dead
// reference, wrong thread): traced and reported on standard error.
void violation(const char* function, const std::string& what);
bool checkNoPending(const char* function);
// Held while a JNI function or the script works on the model (recursive).
std::recursive_mutex& vmLock();

// --- calls (Calls.cpp)
std::vector<char> parameterTypes(const std::string& descriptor);
char returnType(const std::string& descriptor);
// Runs a method: a VM body, a registered native, or UnsatisfiedLinkError.
jvalue invoke(Method* method, Object* self, const std::vector<jvalue>& args);
// Binds a native from the export table (testvm.bindExports); false when
// the switch is off or nothing is exported under its name.
bool bindFromExports(Method& method);
// "_Java_<class>_<method>@<argument bytes>"
std::string decoratedExportName(const Method& method);

// --- the VM (Invocation.cpp)
JNIEnv* currentEnv();
JavaVM* javaVm();
const JNINativeInterface_* jniFunctions();
// Get...Chars and Get...Elements buffers not released yet.
size_t outstandingBuffers();
// System properties, UTF-8.
std::map<std::string, std::string>& properties();
const std::vector<std::string>& vmOptions();
// A JNI function a "-Dtestvm.fail=" option makes fail.
bool failing(const char* function);
// True for the methods -Dtestvm.throw names ("WinLauncher.initAwtSplashConfig").
bool throwing(const Method& method);
// Threads DestroyJavaVM waits for.
void addNonDaemonThread(HANDLE thread);
// Gives the calling thread its JNIEnv (AttachCurrentThread).
void attachThread();
void detachThread();
void flushAndExit(int code);

// --- the installer's Java side (Script.cpp)
jvalue runLauncherMain(const Method& method, Object* self, const std::vector<jvalue>& args);

}  // namespace testvm
