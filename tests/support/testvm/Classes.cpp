// The classes of the Java runtime and of the installer that the launcher
// and the natives use, with the members they look up. Bodies are small C++
// stand-ins for the Java code.
#include <cstdio>

#include "TestVm.h"
#include "Trace.h"

namespace testvm {

namespace {

// Builds the test VM's class model from constant tables and resolves lookups against it.
// defineClasses turns the tables into Class records with their fields and methods, then gives them
// their java/lang/Class mirrors; it has to run before the lookups. findClass, findMethod and
// findField match slash-separated names and exact descriptors, and findClass adds array classes on
// demand. The small bodies run when invoke in Calls.cpp reaches a method that has one; natives
// have none and go to their bound code instead. Instance values live in the object's fields map,
// keyed by the address of the Field record, so those records must not move once objects exist.
enum : int { isStatic = 1, isNative = 2, isField = 4 };

// One row of a class table. The descriptor is a plain type for a field and a full signature for a
// method. The body stays null for fields and natives; a non-native method without one would end in
// invoke's UnsatisfiedLinkError.
struct MemberSpec {
    const char* name;
    const char* descriptor;
    int flags;
    JavaBody body;
};

// A null super marks the root, java/lang/Object. Any other super must name a class defined
// earlier, because define() looks it up at once.
struct ClassSpec {
    const char* name;
    const char* super;
    std::vector<MemberSpec> members;
};

// Holds array classes too, once findClass has made them. The Class records are not deleted here,
// so pointers to them stay valid after the map grows.
std::map<std::string, Class*> classes;
// The same classes in the order they were defined, which the name-sorted map loses. The mirror
// loop and the JSON output walk this list.
std::vector<Class*> definitionOrder;

// In a body, jvalue.l carries the Object pointer itself, not a JNI reference; callNative converts
// between the two for natives. The index is not checked, so it must fit the descriptor the body is
// registered under.
Object* objectArg(const std::vector<jvalue>& args, size_t i) { return reinterpret_cast<Object*>(args[i].l); }

// Wraps a raw Object pointer the way the bodies' callers expect it. Null is allowed and becomes
// Java's null.
jvalue reference(Object* object) {
    jvalue v{};
    v.l = reinterpret_cast<jobject>(object);
    return v;
}

jvalue noValue() { return jvalue{}; }

// Java methods of the installer that only tell the test what they were given.
jvalue traceCall(const Method& m, Object*, const std::vector<jvalue>& args) {
    // parameterTypes yields one letter per parameter, with 'L' for arrays as well, so types[i]
    // belongs to args[i] as long as the arguments match the descriptor.
    std::vector<char> types = parameterTypes(m.descriptor);
    std::vector<std::string> described;
    for (size_t i = 0; i < args.size(); ++i) described.push_back(describe(types[i], args[i]));
    TraceEvent("call").add("class", m.owner->name).add("method", m.name).add("descriptor", m.descriptor)
        .add("args", described).write();
    return noValue();
}

// The suffix is the low 32 bits of the object's address, the same number objectHashCode returns.
// At most '@', eight hex digits and the NUL are written, 10 of the 16 characters.
jvalue objectToString(const Method&, Object* self, const std::vector<jvalue>&) {
    char id[16];
    snprintf(id, sizeof id, "@%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(self)));
    return reference(newString(dottedName(self->cls->name) + id));
}

// Derived from the address, so it differs between runs and tests can't expect a fixed value.
jvalue objectHashCode(const Method&, Object* self, const std::vector<jvalue>&) {
    jvalue v{};
    v.i = static_cast<jint>(reinterpret_cast<uintptr_t>(self));
    return v;
}

// Identity, as in java.lang.Object. String and the box classes list no equals of their own, so
// they inherit this one and compare by object, not by content.
jvalue objectEquals(const Method&, Object* self, const std::vector<jvalue>& args) {
    jvalue v{};
    v.z = self == objectArg(args, 0);
    return v;
}

// Relies on giveMirror having run for the class.
jvalue objectGetClass(const Method&, Object* self, const std::vector<jvalue>&) { return reference(self->cls->mirror); }
jvalue stringToString(const Method&, Object* self, const std::vector<jvalue>&) { return reference(self); }

jvalue stringLength(const Method&, Object* self, const std::vector<jvalue>&) {
    jvalue v{};
    v.i = static_cast<jint>(self->chars.size());
    return v;
}

// Here self is a mirror; mirrorOf leads back to the class it stands for, while self->cls would be
// java/lang/Class.
jvalue classGetName(const Method&, Object* self, const std::vector<jvalue>&) {
    return reference(newString(dottedName(self->mirrorOf->name)));
}

// Searches upward from the concrete class, so an IllegalStateException finds the field declared by
// Throwable. The bodies below must share this lookup because the Field address is the key under
// which the message is stored.
Field* detailMessage(Object* throwable) { return findField(throwable->cls, "detailMessage", "Ljava/lang/String;", false); }

// Serves both Throwable constructors: without an argument it stores a null message, otherwise the
// first argument. The exception classes declare no constructors and reach this one through
// findMethod's walk up the superclasses.
jvalue throwableInit(const Method&, Object* self, const std::vector<jvalue>& args) {
    self->fields[detailMessage(self)] = args.empty() ? noValue() : args[0];
    return noValue();
}

jvalue throwableGetMessage(const Method&, Object* self, const std::vector<jvalue>&) {
    return self->fields[detailMessage(self)];
}

// With a message the result is "name: message"; with a null message it is the class name alone,
// without the colon.
jvalue throwableToString(const Method&, Object* self, const std::vector<jvalue>&) {
    auto* message = reinterpret_cast<Object*>(self->fields[detailMessage(self)].l);
    std::string name = dottedName(self->cls->name);
    return reference(newString(message ? name + ": " + utf8(message->chars) : name));
}

// Maps a null string to empty text, so a null property name or value is treated like "".
std::string textOf(Object* string) { return string ? utf8(string->chars) : std::string(); }

// Returns the previous value, or null if there was none. The map is the one bindFromExports reads,
// so setting "testvm.bindExports" from here affects natives that are still unbound.
jvalue systemSetProperty(const Method&, Object*, const std::vector<jvalue>& args) {
    std::string name = textOf(objectArg(args, 0));
    auto& props = properties();
    auto old = props.find(name);
    // Copied into a Java string before the assignment below, which overwrites the very text that
    // old->second refers to.
    Object* previous = old == props.end() ? nullptr : newString(old->second);
    props[name] = textOf(objectArg(args, 1));
    TraceEvent("setProperty").add("name", name).add("value", props[name]).write();
    return reference(previous);
}

// A missing property gives null, while one set to empty text gives an empty string; callers can
// tell the two apart.
jvalue systemGetProperty(const Method&, Object*, const std::vector<jvalue>& args) {
    auto& props = properties();
    auto it = props.find(textOf(objectArg(args, 0)));
    return reference(it == props.end() ? nullptr : newString(it->second));
}

jvalue systemExit(const Method&, Object*, const std::vector<jvalue>& args) {
    flushAndExit(args[0].i);
    return noValue();
}

// Boxes and records: the constructor stores its arguments in the class's
// own instance fields, in declaration order.
std::vector<const Field*> ownFields(const Class* cls) {
    // Pointers into cls->fields, not copies: their addresses are the keys of the object's values
    // and equal what findField returns. Inherited fields are left out.
    std::vector<const Field*> out;
    for (const Field& f : cls->fields)
        if (!f.isStatic) out.push_back(&f);
    return out;
}

// Pairs arguments and fields by position without comparing types, so a class table must list its
// fields in the order of the constructor's parameters. For WindowInfo's (JI...) the long goes to
// window, the int to style, and the two strings to className and title. Surplus arguments or
// fields are left alone.
jvalue recordInit(const Method&, Object* self, const std::vector<jvalue>& args) {
    std::vector<const Field*> fields = ownFields(self->cls);
    for (size_t i = 0; i < args.size() && i < fields.size(); ++i) self->fields[fields[i]] = args[i];
    return noValue();
}

// Reads the first instance field that the object's own class declares, and at(0) throws if it
// declares none. getHWnd uses it too, which works because hwnd is the sole field of
// WComponentPeer.
jvalue boxValue(const Method&, Object* self, const std::vector<jvalue>&) { return self->fields[ownFields(self->cls).at(0)]; }

// The first character of the descriptor is the type letter, such as 'J' or 'L'. A field of array
// type would pass '[' here, whereas traceCall passes 'L' for arrays.
std::string describeField(Object* self, const Field* f) { return describe(f->descriptor[0], self->fields[f]); }

jvalue boxToString(const Method&, Object* self, const std::vector<jvalue>&) {
    return reference(newString(describeField(self, ownFields(self->cls).at(0))));
}

// Prints the values in field order without their names, in parentheses after the simple class
// name.
jvalue recordToString(const Method&, Object* self, const std::vector<jvalue>&) {
    const std::string& name = self->cls->name;
    // Cuts after the last '/' or '$', so "…/ObjectPicker$Result" becomes "Result". Without either,
    // find_last_of gives npos, and npos + 1 wraps to 0 and keeps the whole name.
    std::string out = name.substr(name.find_last_of("/$") + 1) + "(";
    std::vector<const Field*> fields = ownFields(self->cls);
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? ", " : "") + describeField(self, fields[i]);
    return reference(newString(out + ")"));
}

// This and the next two bodies need self->reflected, which whoever creates the
// java/lang/reflect/Method object has to set.
jvalue reflectedMethodName(const Method&, Object* self, const std::vector<jvalue>&) {
    return reference(newString(self->reflected->name));
}

jvalue reflectedMethodClass(const Method&, Object* self, const std::vector<jvalue>&) {
    return reference(self->reflected->owner->mirror);
}

// Gives class, name and JNI descriptor run together, not the modifiers and Java type names a real
// Method.toString prints.
jvalue reflectedMethodToString(const Method&, Object* self, const std::vector<jvalue>&) {
    const Method* m = self->reflected;
    return reference(newString(dottedName(m->owner->name) + "." + m->name + m->descriptor));
}

// The class comes in as a template argument because a JavaBody has no other place to carry it.
// Each call makes a new box; unlike the JDK, which caches Integers from -128 to 127, two boxes of
// the same small value are different objects.
template <const char* ClassName>
jvalue boxValueOf(const Method& m, Object*, const std::vector<jvalue>& args) {
    // The box is filled by recordInit directly, without a lookup of "<init>", so hiding the
    // constructor does not affect valueOf.
    Object* box = newObject(findClass(ClassName));
    recordInit(m, box, args);
    return reference(box);
}

// Named arrays because a string literal can't be a template argument. The text must equal the
// class's name in javaClasses.
constexpr char integerClass[] = "java/lang/Integer";
constexpr char longClass[] = "java/lang/Long";
constexpr char booleanClass[] = "java/lang/Boolean";

// Order matters: a superclass stands before its subclasses, and Object comes first. Classes with
// an empty member list still matter, since lookups by name and isSubclass depend on them.
const std::vector<ClassSpec> javaClasses = {
    {"java/lang/Object", nullptr,
     {{"toString", "()Ljava/lang/String;", 0, objectToString},
      {"hashCode", "()I", 0, objectHashCode},
      {"equals", "(Ljava/lang/Object;)Z", 0, objectEquals},
      {"getClass", "()Ljava/lang/Class;", 0, objectGetClass}}},
    {"java/lang/Class", "java/lang/Object", {{"getName", "()Ljava/lang/String;", 0, classGetName}}},
    {"java/lang/String", "java/lang/Object",
     {{"toString", "()Ljava/lang/String;", 0, stringToString}, {"length", "()I", 0, stringLength}}},
    {"java/lang/System", "java/lang/Object",
     {{"setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", isStatic, systemSetProperty},
      {"getProperty", "(Ljava/lang/String;)Ljava/lang/String;", isStatic, systemGetProperty},
      {"exit", "(I)V", isStatic, systemExit}}},
    {"java/lang/Throwable", "java/lang/Object",
     {{"detailMessage", "Ljava/lang/String;", isField, nullptr},
      {"<init>", "()V", 0, throwableInit},
      {"<init>", "(Ljava/lang/String;)V", 0, throwableInit},
      {"getMessage", "()Ljava/lang/String;", 0, throwableGetMessage},
      {"toString", "()Ljava/lang/String;", 0, throwableToString}}},
    {"java/lang/Exception", "java/lang/Throwable", {}},
    {"java/lang/RuntimeException", "java/lang/Exception", {}},
    {"java/lang/IllegalArgumentException", "java/lang/RuntimeException", {}},
    {"java/lang/IllegalStateException", "java/lang/RuntimeException", {}},
    {"java/lang/NullPointerException", "java/lang/RuntimeException", {}},
    {"java/lang/ClassCastException", "java/lang/RuntimeException", {}},
    {"java/lang/ArrayStoreException", "java/lang/RuntimeException", {}},
    {"java/lang/ArrayIndexOutOfBoundsException", "java/lang/RuntimeException", {}},
    {"java/lang/NegativeArraySizeException", "java/lang/RuntimeException", {}},
    {"java/lang/StringIndexOutOfBoundsException", "java/lang/RuntimeException", {}},
    {"java/lang/Error", "java/lang/Throwable", {}},
    {"java/lang/OutOfMemoryError", "java/lang/Error", {}},
    {"java/lang/LinkageError", "java/lang/Error", {}},
    {"java/lang/NoClassDefFoundError", "java/lang/LinkageError", {}},
    {"java/lang/NoSuchMethodError", "java/lang/LinkageError", {}},
    {"java/lang/NoSuchFieldError", "java/lang/LinkageError", {}},
    {"java/lang/UnsatisfiedLinkError", "java/lang/LinkageError", {}},
    {"java/lang/Number", "java/lang/Object", {}},
    {"java/lang/Integer", "java/lang/Number",
     {{"value", "I", isField, nullptr},
      {"<init>", "(I)V", 0, recordInit},
      {"intValue", "()I", 0, boxValue},
      {"valueOf", "(I)Ljava/lang/Integer;", isStatic, boxValueOf<integerClass>},
      {"toString", "()Ljava/lang/String;", 0, boxToString}}},
    {"java/lang/Long", "java/lang/Number",
     {{"value", "J", isField, nullptr},
      {"<init>", "(J)V", 0, recordInit},
      {"longValue", "()J", 0, boxValue},
      {"valueOf", "(J)Ljava/lang/Long;", isStatic, boxValueOf<longClass>},
      {"toString", "()Ljava/lang/String;", 0, boxToString}}},
    {"java/lang/Boolean", "java/lang/Object",
     {{"value", "Z", isField, nullptr},
      {"<init>", "(Z)V", 0, recordInit},
      {"booleanValue", "()Z", 0, boxValue},
      {"valueOf", "(Z)Ljava/lang/Boolean;", isStatic, boxValueOf<booleanClass>},
      {"toString", "()Ljava/lang/String;", 0, boxToString}}},
    {"java/lang/reflect/Method", "java/lang/Object",
     {{"getName", "()Ljava/lang/String;", 0, reflectedMethodName},
      {"getDeclaringClass", "()Ljava/lang/Class;", 0, reflectedMethodClass},
      {"toString", "()Ljava/lang/String;", 0, reflectedMethodToString}}},
    // The peer chain of an AWT window as far as the natives reach the window handle.
    {"java/awt/Component", "java/lang/Object", {{"peer", "Ljava/awt/peer/ComponentPeer;", isField, nullptr}}},
    {"java/awt/Container", "java/awt/Component", {}},
    {"java/awt/Window", "java/awt/Container", {}},
    {"java/awt/peer/ComponentPeer", "java/lang/Object", {}},
    {"sun/awt/windows/WComponentPeer", "java/awt/peer/ComponentPeer",
     {{"hwnd", "J", isField, nullptr}, {"getHWnd", "()J", 0, boxValue}}},
};

// The installer runtime's classes that the launcher calls.
const std::vector<ClassSpec> launcherClasses = {
    {"com/ferrovane/runtime/launcher/WinLauncher", "java/lang/Object",
     {{"main", "([Ljava/lang/String;)V", isStatic, runLauncherMain}}},
    {"com/mokru/runtime/WinLauncher", "java/lang/Object",
     {{"main", "([Ljava/lang/String;)V", isStatic, runLauncherMain},
      {"initAwtSplashConfig",
       "(ZZLjava/lang/String;IILjava/lang/String;IILjava/lang/String;IILjava/lang/String;II)V", isStatic, traceCall}}},
    {"com/ferrovane/runtime/installer/platform/win32/Common", "java/lang/Object",
     {{"initFromLauncher", "(Z)V", isStatic, traceCall}}},
    {"com/mokru/runtime/util/WinDel", "java/lang/Object",
     {{"externalExecutable", "Ljava/lang/String;", isStatic | isField, nullptr}}},
    {"com/ferrovane/api/windows/WindowInfo", "java/lang/Object",
     {{"window", "J", isField, nullptr},
      {"style", "I", isField, nullptr},
      {"className", "Ljava/lang/String;", isField, nullptr},
      {"title", "Ljava/lang/String;", isField, nullptr},
      {"<init>", "(JILjava/lang/String;Ljava/lang/String;)V", 0, recordInit},
      {"toString", "()Ljava/lang/String;", 0, recordToString}}},
    {"com/ferrovane/api/windows/WinRegistry", "java/lang/Object", {}},
    {"com/ferrovane/api/windows/WinRegistry$ExpandString", "java/lang/Object",
     {{"value", "Ljava/lang/String;", isField, nullptr},
      {"<init>", "(Ljava/lang/String;)V", 0, recordInit},
      {"toString", "()Ljava/lang/String;", 0, recordToString}}},
    {"com/ferrovane/runtime/installer/platform/win32/ObjectPicker$Result", "java/lang/Object",
     {{"name", "Ljava/lang/String;", isField, nullptr},
      {"adsPath", "Ljava/lang/String;", isField, nullptr},
      {"objectClass", "Ljava/lang/String;", isField, nullptr},
      {"userPrincipalName", "Ljava/lang/String;", isField, nullptr},
      {"sid", "Ljava/lang/String;", isField, nullptr},
      {"<init>", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", 0,
       recordInit},
      {"toString", "()Ljava/lang/String;", 0, recordToString}}},
};

// Natives of testnatives.dll for the VM's own tests (bound from its exports).
const std::vector<ClassSpec> testClasses = {
    {"com/ferrovane/testvm/Probe", "java/lang/Object",
     {{"makeLocalRefs0", "(IZ)V", isStatic | isNative, nullptr},
      {"useDeletedRef0", "()I", isStatic | isNative, nullptr},
      {"echo0", "(Ljava/lang/Object;)Ljava/lang/Object;", isStatic | isNative, nullptr},
      {"invertBooleans0", "([Z)V", isStatic | isNative, nullptr},
      {"box0", "(I)Ljava/lang/Object;", isStatic | isNative, nullptr},
      {"unbox0", "(Ljava/lang/Object;)I", isStatic | isNative, nullptr},
      {"windowHandle0", "(Ljava/awt/Window;Ljava/lang/reflect/Method;)J", isStatic | isNative, nullptr},
      {"await0", "(Ljava/lang/String;I)Z", isStatic | isNative, nullptr},
      {"signal0", "(Ljava/lang/String;)V", isStatic | isNative, nullptr},
      {"misuse0", "(I)V", isStatic | isNative, nullptr},
      {"newBytes0", "(I)[B", isStatic | isNative, nullptr},
      {"churn0", "(I)I", isStatic | isNative, nullptr}}},
};

// Needs no flags and no body: defineClasses makes every entry a static native without a body.
struct NativeSpec {
    const char* name;
    const char* descriptor;
};

// The platform classes and their static natives (ShellLink.create0 is
// declared but never registered by the launcher).
const std::vector<std::pair<const char*, std::vector<NativeSpec>>> platformClasses = {
    {"FileVersion",
     {{"compare0", "(Ljava/lang/String;Ljava/lang/String;)I"}}},
    {"FolderInfo",
     {{"getSpecialFolder0", "(IZ)Ljava/lang/String;"},
      {"getPathFromRegistry0", "(Ljava/lang/String;)Ljava/lang/String;"},
      {"getWindowsDirectory0", "()Ljava/lang/String;"},
      {"getSystemDirectory0", "()Ljava/lang/String;"},
      {"getDriveType0", "(Ljava/lang/String;)I"},
      {"getShortPathName0", "(Ljava/lang/String;)Ljava/lang/String;"},
      {"getUniversalPathName0", "(Ljava/lang/String;)Ljava/lang/String;"}}},
    {"Misc",
     {{"reboot0", "()V"},
      {"getRunningModules0", "(Z)[Ljava/lang/String;"},
      {"getEnvVarPairs0", "()[Ljava/lang/String;"},
      {"broadcastSettingChange0", "()V"},
      {"getPhysicalMemory0", "()J"},
      {"getFreeDiskSpace0", "(Ljava/lang/String;)J"},
      {"moveWithDelayUntilReboot0", "(Ljava/lang/String;Ljava/lang/String;)Z"},
      {"toFront0", "()V"},
      {"terminateProcesses0", "([IZI)I"},
      {"getWindowTitle0", "(I)Ljava/lang/String;"},
      {"setForegroundWindow0", "(J)V"},
      {"getTopLevelWindows0", "(Ljava/lang/Class;I)[Lcom/ferrovane/api/windows/WindowInfo;"},
      {"getPidFromHandle0", "(J)I"}}},
    {"ObjectPicker",
     {{"show0", "(ZZZZZ)[Lcom/ferrovane/runtime/installer/platform/win32/ObjectPicker$Result;"}}},
    {"ShellLink",
     {{"create0", "(Ljava/lang/String;[B[B[B[BZ[B)Z"},
      {"createWide0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZLjava/lang/String;I)Z"},
      {"changeNotify0", "([B[B)Z"},
      {"initialize0", "()Z"},
      {"uninitialize", "()Z"}}},
    {"VistaFileChooser",
     {{"initialize0", "()V"},
      {"displayDialog0", "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZLjava/lang/String;[Ljava/lang/String;[Ljava/lang/String;I[Ljava/lang/String;[Z)[Ljava/lang/String;"}}},
    {"VistaTaskDialog",
     {{"show0", "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;[Ljava/lang/String;I)I"},
      {"init0", "()V"}}},
    {"Win32CommunicationBackend",
     {{"getInvalidHandle0", "()J"},
      {"createListener0", "(Ljava/lang/String;)J"},
      {"readDataBlock0", "(J)[B"},
      {"writeDataBlock0", "(J[B)Z"},
      {"connectClient0", "(Ljava/lang/String;)J"},
      {"connectNamedPipe0", "(J)Z"},
      {"disconnectNamedPipe0", "(J)V"},
      {"closeHandle0", "(J)V"},
      {"isProcessAlive0", "(I)Z"},
      {"getCurrentProcessId0", "()I"}}},
    {"Win32Proxy",
     {{"getIEConfig0", "([Ljava/lang/String;)I"},
      {"getDefaultConfig0", "([Ljava/lang/String;)I"},
      {"getAutoProxyConfig0", "([Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZ)J"},
      {"loadFunctions0", "()Z"}}},
    {"Win32UserInfo",
     {{"isMemberOfGroup0", "(I)Z"},
      {"executeElevated0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)Z"},
      {"getElevationType0", "()I"},
      {"addUser0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZZ)Ljava/lang/String;"},
      {"deleteUser0", "(Ljava/lang/String;Ljava/lang/String;)I"},
      {"deleteLocalGroup0", "(Ljava/lang/String;Ljava/lang/String;)I"},
      {"getAccountName0", "(Ljava/lang/String;Z)Ljava/lang/String;"},
      {"getUserProfileDirectory0", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"},
      {"getUserSid0", "()Ljava/lang/String;"},
      {"setLsaAccountRight0", "(Ljava/lang/String;Ljava/lang/String;Z)Z"}}},
    {"WinGuiHelper",
     {{"getPeer0", "(Ljava/awt/Window;Ljava/lang/Class;)Ljava/lang/Object;"},
      {"getHwnd0", "(Ljava/lang/Object;Ljava/lang/reflect/Method;)J"}}},
    {"ACLHandling",
     {{"addACE", "(Ljava/lang/String;ZZZZZILjava/lang/String;)Z"}}},
    {"Registry",
     {{"keyExists0", "(ILjava/lang/String;I)Z"},
      {"createKey0", "(ILjava/lang/String;I)Z"},
      {"getValue0", "(ILjava/lang/String;Ljava/lang/String;I)Ljava/lang/Object;"},
      {"setValue0", "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/Object;II)Z"},
      {"deleteValue0", "(ILjava/lang/String;Ljava/lang/String;I)V"},
      {"deleteKey0", "(ILjava/lang/String;ZI)V"},
      {"saveKey0", "(ILjava/lang/String;Ljava/lang/String;I)Z"},
      {"restoreKey0", "(ILjava/lang/String;Ljava/lang/String;I)Z"},
      {"enumSubKeys0", "(ILjava/lang/String;I)[Ljava/lang/String;"},
      {"enumValues0", "(ILjava/lang/String;I)[Ljava/lang/String;"},
      {"changeNotifyAssociations0", "()V"}}},
    {"Win32Exec",
     {{"launch0", "(Ljava/lang/String;Ljava/lang/String;)I"}}},
    {"Win32Handle",
     {{"list0", "()[Ljava/lang/Object;"},
      {"close0", "(I)Z"},
      {"getDeviceName0", "(Ljava/lang/String;)Ljava/lang/String;"}}},
    {"Win32Services",
     {{"installService0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"},
      {"changeServiceConfig0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"},
      {"setRestartServiceConfig0", "(Ljava/lang/String;ZIII)I"},
      {"setDelayedAutoStart0", "(Ljava/lang/String;Z)I"},
      {"stopService0", "(Ljava/lang/String;I)I"},
      {"startService0", "(Ljava/lang/String;[Ljava/lang/String;)I"},
      {"uninstallService0", "(Ljava/lang/String;)I"},
      {"queryStatus0", "(Ljava/lang/String;)I"},
      {"getStartType0", "(Ljava/lang/String;)I"},
      {"getServiceBinary0", "(Ljava/lang/String;)Ljava/lang/String;"}}},
};

// Does not check for an existing class of that name. A second call would replace the map entry and
// leave the first record in definitionOrder, so callers look first and the class tables must not
// repeat a name.
Class* define(const std::string& name, const char* super) {
    auto* cls = new Class();
    cls->name = name;
    // at() throws if the superclass is not defined yet, which exposes a wrong order in the tables
    // at start-up.
    cls->super = super ? classes.at(super) : nullptr;
    classes[name] = cls;
    definitionOrder.push_back(cls);
    return cls;
}

// Call it before anyone looks up a member of the class or creates an object of it. Appending may
// reallocate the vectors and move the records that Method and Field pointers refer to.
void defineMembers(Class* cls, const std::vector<MemberSpec>& members) {
    for (const MemberSpec& m : members) {
        // The field flag decides first; native flag and body are not looked at for a field.
        // Externally visible combinations are therefore isStatic | isField and isStatic |
        // isNative.
        if (m.flags & isField)
            cls->fields.push_back(Field{cls, m.name, m.descriptor, (m.flags & isStatic) != 0});
        else
            cls->methods.push_back(Method{cls, m.name, m.descriptor, (m.flags & isStatic) != 0, (m.flags & isNative) != 0, m.body});
    }
}

// Uses the map directly instead of findClass, so array classes still get a mirror after
// java/lang/Class has been hidden. The mirror of java/lang/Class is an instance of that same
// class.
void giveMirror(Class* cls) {
    cls->mirror = newObject(classes.at("java/lang/Class"));
    cls->mirror->mirrorOf = cls;
}

}  // namespace

// Repeated calls return at once, so an entry point can call it without knowing whether another
// has.
void defineClasses() {
    if (!classes.empty()) return;
    // javaClasses goes first because the other tables derive from its java/lang/Object.
    for (const auto* specs : {&javaClasses, &launcherClasses, &testClasses})
        for (const ClassSpec& spec : *specs) defineMembers(define(spec.name, spec.super), spec.members);
    const std::string package = "com/ferrovane/runtime/installer/platform/win32/";
    for (const auto& [name, natives] : platformClasses) {
        // A class already described in a table above keeps its members and gains the natives;
        // defining it again would split it into two records.
        Class* cls = classNamed(package + name);
        if (!cls) cls = define(package + name, "java/lang/Object");
        // The two true values are static and native, and the null body makes invoke look for a
        // bound function instead.
        for (const NativeSpec& n : natives) cls->methods.push_back(Method{cls, n.name, n.descriptor, true, true, nullptr});
    }
    // A separate last pass: java/lang/Class itself derives from Object, so no mirror could be made
    // while Object was being defined.
    for (Class* cls : definitionOrder) giveMirror(cls);
}

// Plain lookup: it returns hidden classes too and creates no arrays. hide() and defineClasses need
// exactly that; other lookups go through findClass.
Class* classNamed(const std::string& name) {
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second;
}

// Returns null for unknown and hidden classes. Asking for an array may add it, and its element
// arrays, to the model: "[[I" first defines "[I" through the recursive call.
Class* findClass(const std::string& name) {
    Class* cls = classNamed(name);
    if (!cls && name.size() > 1 && name[0] == '[') {
        // For "[Ljava/lang/String;" the element is "Ljava/lang/String;", 18 characters; dropping
        // the 'L' and the ';' leaves the 16 of "java/lang/String".
        std::string element = name.substr(1);
        // A single letter must be a primitive type; 'V' is missing since there is no array of
        // void. Longer elements must resolve themselves, so an array of an unknown or hidden class
        // is refused.
        bool valid = element.size() == 1 ? std::string("ZBCSIJFD").find(element) != std::string::npos
                                         : (element[0] == '[' && findClass(element)) ||
                                               (element[0] == 'L' && element.back() == ';' &&
                                                findClass(element.substr(1, element.size() - 2)));
        if (!valid) return nullptr;
        // Arrays have no members of their own and inherit those of Object, such as getClass.
        cls = define(name, "java/lang/Object");
        // Needed here because the mirror pass in defineClasses is already over.
        giveMirror(cls);
    }
    return cls && !cls->hidden ? cls : nullptr;
}

// The nearest class wins, which gives overriding. A hidden method is skipped and the search goes
// on, so hiding a class's toString uncovers the inherited one. Unlike in Java, "<init>" is
// inherited too; the exception classes without members depend on it.
Method* findMethod(Class* cls, const std::string& name, const std::string& descriptor, bool wantStatic) {
    for (Class* c = cls; c; c = c->super)
        for (Method& m : c->methods)
            if (!m.hidden && m.isStatic == wantStatic && m.name == name && m.descriptor == descriptor) return &m;
    return nullptr;
}

// Same walk as findMethod. For an inherited field the result is the superclass's record, so an
// object's values have one key per field whichever class the search starts from.
Field* findField(Class* cls, const std::string& name, const std::string& descriptor, bool wantStatic) {
    for (Class* c = cls; c; c = c->super)
        for (Field& f : c->fields)
            if (!f.hidden && f.isStatic == wantStatic && f.name == name && f.descriptor == descriptor) return &f;
    return nullptr;
}

// Returns null for anything but an array of references: "[I" has no element class here, while
// "[[I" has "[I". The argument must not be null.
Class* elementClass(const Class* arrayClass) {
    const std::string& name = arrayClass->name;
    if (name.size() < 2 || name[0] != '[' || (name[1] != 'L' && name[1] != '[')) return nullptr;
    // "[Ljava/lang/String;" has 19 characters; starting at 2 and taking 19 - 3 = 16 leaves out
    // "[L" and ";".
    return findClass(name[1] == 'L' ? name.substr(2, name.size() - 3) : name.substr(1));
}

// A class counts as its own subclass; a null on either side gives false.
bool isSubclass(Class* cls, Class* base) {
    if (!cls || !base) return false;
    // Arrays of references are covariant: a String[] is an Object[].
    Class *element = elementClass(cls), *baseElement = elementClass(base);
    // Both sides must be reference arrays. Otherwise the superclass walk decides, so "[I" is an
    // Object but not a "[J", and "[[I" is an Object[] because its element "[I" is an Object.
    if (element && baseElement) return isSubclass(element, baseElement);
    for (Class* c = cls; c; c = c->super)
        if (c == base) return true;
    return false;
}

// Takes "pkg/Class" or "pkg/Class.member"; the first dot can separate them because class names use
// slashes. Unknown names are ignored, so it has to run after defineClasses. Records are marked,
// not erased, which keeps pointers to them valid.
void hide(const std::string& what) {
    size_t dot = what.find('.');
    Class* cls = classNamed(what.substr(0, dot));
    if (!cls) return;
    if (dot == std::string::npos) {
        // Affects findClass alone: subclasses still inherit the members, as the member lookups
        // don't test this flag.
        cls->hidden = true;
        return;
    }
    std::string member = what.substr(dot + 1);
    // Matches by name, so all overloads declared in this class disappear together, for example
    // both Throwable constructors. The || keeps members hidden by earlier calls hidden.
    for (Method& m : cls->methods) m.hidden = m.hidden || m.name == member;
    for (Field& f : cls->fields) f.hidden = f.hidden || f.name == member;
}

// Lists classes in definition order, methods before fields. Hidden classes and members are
// included, so the result describes the full tables.
std::string classModelJson() {
    std::string out = "[";
    for (Class* cls : definitionOrder) {
        // Array classes exist only if something asked for them, and would make the output depend
        // on earlier lookups.
        if (cls->name[0] == '[') continue;
        // The opening bracket alone has length 1, so a longer text means a class came before and a
        // comma is due.
        out += std::string(out.size() > 1 ? "," : "") + "{\"name\":" + jsonString(cls->name) + ",\"members\":[";
        bool first = true;
        auto member = [&](const std::string& name, const std::string& descriptor, bool isStaticMember, const char* kind) {
            out += std::string(first ? "" : ",") + "{\"name\":" + jsonString(name) + ",\"descriptor\":" +
                   jsonString(descriptor) + ",\"static\":" + (isStaticMember ? "true" : "false") + ",\"kind\":\"" + kind + "\"}";
            first = false;
        };
        for (const Method& m : cls->methods) member(m.name, m.descriptor, m.isStatic, m.isNative ? "native" : "method");
        for (const Field& f : cls->fields) member(f.name, f.descriptor, f.isStatic, "field");
        out += "]}";
    }
    return out + "]";
}

}  // namespace testvm

// For the check of the model against the Java compiler (nativetable.exe).
extern "C" __declspec(dllexport) const char* testvmClassModel() {
    // The caller may load the module without starting a VM, so the tables have to be built here.
    testvm::defineClasses();
    // Built on the first call and kept, so the returned pointer stays valid while the module is
    // loaded; the caller must not free it.
    static const std::string json = testvm::classModelJson();
    return json.c_str();
}
