// A Java VM of our own for the launcher's tests: the JNI invocation
// interface and function table over a small object model, the installer's
// classes as the launcher expects them, and the installer's Java side as a
// script. The launcher cannot tell it from a real VM at the JNI level; what
// it did is traced (Trace.h).
//
// Threads: JNI functions run on the thread that created the VM and on
// threads attached later; the model takes no locks, so only one of them may
// use JNI at a time (the script's window threads never do).
#pragma once

#include <windows.h>

#include <jni.h>

#include <deque>
#include <map>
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
    void* native = nullptr;    // bound by RegisterNatives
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
    std::vector<jvalue> constructorArgs;    // classes built by a plain record constructor
    Class* mirrorOf = nullptr;              // java/lang/Class objects
};

// --- class model (Classes.cpp)
void defineClasses();
Class* findClass(const std::string& name);  // also makes array classes; null when unknown or hidden
Class* classNamed(const std::string& name);  // defined classes, hidden ones too
Method* findMethod(Class* cls, const std::string& name, const std::string& descriptor, bool isStatic);
Field* findField(Class* cls, const std::string& name, const std::string& descriptor, bool isStatic);
bool isSubclass(Class* cls, Class* base);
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

// --- handles and exceptions of the calling thread (Heap.cpp)
jobject newLocalRef(Object* object);
jobject newGlobalRef(Object* object);
Object* deref(jobject ref);
void deleteRef(jobject ref, bool global);
bool isLiveRef(jobject ref);
size_t localFrameMark();
// Invalidates the local references made since the mark.
void popLocalRefs(size_t mark);
void throwNew(const char* className, const std::string& message);
void setPending(Object* throwable);
Object* pendingException();
void clearPending();
// A JNI call that JNI does not allow (pending exception, dead
// reference, wrong thread): traced and reported on standard error.
void violation(const char* function, const std::string& what);
bool checkNoPending(const char* function);

// --- calls (Calls.cpp)
std::vector<char> parameterTypes(const std::string& descriptor);
char returnType(const std::string& descriptor);
// Runs a method: a VM body, a registered native, or UnsatisfiedLinkError.
jvalue invoke(Method* method, Object* self, const std::vector<jvalue>& args);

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
// Threads DestroyJavaVM waits for.
void addNonDaemonThread(HANDLE thread);
void flushAndExit(int code);

// --- the installer's Java side (Script.cpp)
jvalue runLauncherMain(const Method& method, Object* self, const std::vector<jvalue>& args);

}  // namespace testvm
