// The installer's Java side. The launcher class's main looks through the
// class path and the module path for an archive whose first line is
// "#!testvm" (an installer carries it as it would carry its runtime jar)
// and runs it, one command a line:
//
//   print TEXT                 TEXT on standard output
//   args                       "arg N: VALUE" for each argument of main
//   property NAME              "NAME=VALUE", or "NAME is not set"
//   properties                 every system property, sorted, as "NAME=VALUE"
//   env NAME                   "NAME=VALUE" of the process environment (read wide),
//                              or "NAME is not set"
//   long-property NAME         "NAME=VALUE" with each ";"-separated entry of the
//                              property in its long form (as it is when it names
//                              nothing), so short (8.3) names compare as the real ones
//   throw CLASS [MESSAGE]      main ends with that exception (a dotted name;
//                              an unknown class becomes a RuntimeException)
//   exit CODE                  System.exit
//   sleep MS
//   window TITLE [-> VAR]      a visible top-level window on a thread of its own,
//                              which keeps the VM alive until the window closes;
//                              VAR gets its handle (a long)
//   await-hidden MS            waits until no other visible window of the process
//                              is left; "progress window hidden" or "... still visible"
//   marker VALUE               the start-up marker of this process, as the
//                              installer's user interface writes it
//   open-file r|rw PATH [-> VAR]
//                              opens PATH for reading (or reading and writing)
//                              and keeps it open: "opened handle N"; VAR gets
//                              the handle (an int)
//   native CLASS NAME DESCRIPTOR ARG... [-> VAR]
//                              calls a native ("result: VALUE" or "exception:
//                              TEXT"; traced as "native" with the binding, the
//                              arguments and the result as JSON); CLASS without
//                              "/" is a platform class; VAR keeps the result
//   thread NAME native ...     the same call on a Java thread of its own
//   join NAME                  waits for that thread, then its "result: ..." line
//   let VAR VALUE              VAR keeps a value made as an argument would be
//   show VAR                   "VAR: VALUE"; traced as "value" with the JSON form
//
// Arguments, by the parameter's type: numbers (0x for hex) and true/false
// for primitives; "null"; $VAR for a kept value ($pid: this process's id);
// text for a String; a JSON list (["a",null,"c"], [1,2], [true], []) or a
// plain a,b,c for an array; a class name for a Class; a window handle for a
// java.awt.Window; CLASS.NAME(DESCRIPTOR) for a java.lang.reflect.Method.
// A tag gives the type whatever the parameter says:
//   text:T  int:N  long:N  bool:B  expand:T (WinRegistry$ExpandString)
//   class:NAME  strings:LIST  ints:LIST  longs:LIST  booleans:LIST
//   bytes:LIST  hex:0A0B  utf16z:T / ansiz:T (text with its zero, as bytes)
//   method:CLASS.NAME(DESCRIPTOR)  awtwindow:HWND (a java.awt.Window whose
//   peer has that handle)  peer:HWND (the peer alone)
// Double quotes group words into one token and are dropped.
//
// Lines starting with "#" and empty lines are skipped; every output line is
// also traced as "out".
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "TestVm.h"
#include "ScriptValues.h"
#include "Trace.h"

namespace testvm {

namespace {

constexpr char platformPackage[] = "com/ferrovane/runtime/installer/platform/win32/";

std::string fileText(const std::string& path) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(file, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(file);
    return text;
}

std::string findScript() {
    std::vector<std::string> entries = splitAt(properties()["java.class.path"], ';');
    for (const std::string& option : vmOptions())
        if (option.compare(0, 14, "--module-path=") == 0)
            for (const std::string& entry : splitAt(option.substr(14), ';')) entries.push_back(entry);
    for (const std::string& entry : entries) {
        std::string text = fileText(entry);
        if (text.compare(0, 8, "#!testvm") != 0) continue;
        TraceEvent("script").add("path", entry).write();
        return text;
    }
    return {};
}

Class* classForThrow(const std::string& dotted) {
    std::string name = dotted;
    std::replace(name.begin(), name.end(), '.', '/');
    Class* cls = findClass(name);
    return cls && isSubclass(cls, findClass("java/lang/Throwable")) ? cls : findClass("java/lang/RuntimeException");
}

std::vector<HWND> scriptWindows;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

struct WindowStart {
    std::wstring title;
    HANDLE ready;
    HWND window = nullptr;
};

DWORD WINAPI windowThread(void* param) {
    auto* start = static_cast<WindowStart*>(param);
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TestVmWindow";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&wc);
    start->window = CreateWindowExW(0, L"TestVmWindow", start->title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 150,
                                    480, 320, nullptr, nullptr, wc.hInstance, nullptr);
    SetEvent(start->ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

HWND openWindow(const std::string& title) {
    WindowStart start{wide(title), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, windowThread, &start, 0, nullptr);
    WaitForSingleObject(start.ready, INFINITE);
    CloseHandle(start.ready);
    addNonDaemonThread(thread);
    scriptWindows.push_back(start.window);
    writeOutput(start.window ? "window opened: " + title : "window failed: " + title);
    return start.window;
}

BOOL CALLBACK countOtherWindow(HWND window, LPARAM count) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    bool ours = std::find(scriptWindows.begin(), scriptWindows.end(), window) != scriptWindows.end();
    if (pid == GetCurrentProcessId() && IsWindowVisible(window) && !ours) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

void awaitHidden(int milliseconds) {
    for (int waited = 0;; waited += 50) {
        int others = 0;
        EnumWindows(countOtherWindow, reinterpret_cast<LPARAM>(&others));
        if (others == 0) {
            writeOutput("progress window hidden");
            return;
        }
        if (waited >= milliseconds) {
            writeOutput("progress window still visible");
            return;
        }
        Sleep(50);
    }
}

void writeMarker(DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\tarnwick\\mokru\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    std::wstring name = L"InstallStarted_" + std::to_wstring(GetCurrentProcessId());
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    writeOutput("marker " + std::to_string(value));
}

// The descriptor's parameter types, as written ("Ljava/lang/String;", "[B", "I").
std::vector<std::string> parameterTexts(const std::string& descriptor) {
    std::vector<std::string> out;
    for (size_t i = 1; i < descriptor.size() && descriptor[i] != ')';) {
        size_t start = i;
        while (descriptor[i] == '[') ++i;
        if (descriptor[i] == 'L') i = descriptor.find(';', i);
        ++i;
        out.push_back(descriptor.substr(start, i - start));
    }
    return out;
}

// A native call of the script: its method, arguments and outcome.
struct NativeCall {
    std::string thread = "main";
    Method* method = nullptr;
    std::vector<ScriptValue> args;
    std::string saveAs;  // "-> NAME"
    std::string line;    // "result: ..." or "exception: ..."
    ScriptValue result;
    HANDLE handle = nullptr;
};

std::map<std::string, std::unique_ptr<NativeCall>> scriptThreads;

// Takes "-> NAME" off the end of the words.
std::string takeSaveAs(std::vector<std::string>& words) {
    if (words.size() < 2 || words[words.size() - 2] != "->") return {};
    std::string name = words.back();
    words.resize(words.size() - 2);
    return name;
}

// Finds the native and makes its arguments; false (with a line saying why)
// when the call cannot be made.
bool prepareNative(std::vector<std::string> words, NativeCall& call) {
    std::lock_guard<std::recursive_mutex> lock(vmLock());
    call.saveAs = takeSaveAs(words);
    if (words.size() < 4) {
        writeOutput("native: expected CLASS NAME DESCRIPTOR");
        return false;
    }
    std::string className = words[1].find('/') == std::string::npos ? platformPackage + words[1] : words[1];
    Class* cls = findClass(className);
    if (cls)
        for (Method& m : cls->methods)
            if (m.isNative && m.name == words[2] && m.descriptor == words[3]) call.method = &m;
    if (call.method && !call.method->native) bindFromExports(*call.method);
    if (!call.method || !call.method->native) {
        writeOutput((call.method ? "native not registered: " : "no such native in the test VM: ") + className + "." +
                    words[2] + words[3]);
        TraceEvent("native").add("class", className).add("method", words[2]).add("descriptor", words[3])
            .add("binding", call.method ? "unbound" : "unknown").write();
        return false;
    }
    std::vector<std::string> types = parameterTexts(call.method->descriptor);
    for (size_t i = 0; i < types.size(); ++i) call.args.push_back(scriptArgument(types[i], i + 4 < words.size() ? words[i + 4] : "null"));
    return true;
}

// Runs the call (without the VM lock, so another thread's native can run
// meanwhile) and records its outcome in the trace.
void runNative(NativeCall& call) {
    std::vector<jvalue> args;
    std::string list = "[";  // as passed: a native may change an array in place
    {
        std::lock_guard<std::recursive_mutex> lock(vmLock());
        for (const ScriptValue& a : call.args) {
            list += (args.empty() ? "" : ",") + jsonValue(a);
            args.push_back(a.value);
        }
    }
    jvalue result = invoke(call.method, nullptr, args);
    std::lock_guard<std::recursive_mutex> lock(vmLock());
    const Method& m = *call.method;
    TraceEvent event("native");
    event.add("class", m.owner->name).add("method", m.name).add("descriptor", m.descriptor).add("binding", m.binding)
        .add("thread", call.thread).addRaw("args", list + "]");
    if (Object* e = pendingException()) {
        clearPending();
        call.line = "exception: " + describe(e);
        event.add("exception", describe(e)).write();
        return;
    }
    call.result.type = returnType(m.descriptor);
    call.result.value = result;
    call.line = "result: " + describeValue(call.result);
    event.addRaw("result", jsonValue(call.result)).write();
}

void finishNative(const NativeCall& call) {
    writeOutput(call.line);
    std::lock_guard<std::recursive_mutex> lock(vmLock());
    if (!call.saveAs.empty() && call.line.compare(0, 7, "result:") == 0) setVariable(call.saveAs, call.result);
}

void callNativeCommand(const std::vector<std::string>& words) {
    NativeCall call;
    if (!prepareNative(words, call)) return;
    runNative(call);
    finishNative(call);
}

DWORD WINAPI nativeThread(void* param) {
    attachThread();
    runNative(*static_cast<NativeCall*>(param));
    detachThread();
    return 0;
}

// "thread NAME native ...": the call runs on a Java thread of its own; its
// line is written (and its result saved) by "join NAME".
void startThreadCommand(const std::vector<std::string>& words) {
    if (words.size() < 3 || words[2] != "native" || scriptThreads.count(words[1])) {
        writeOutput("thread: expected a new NAME and a native call");
        return;
    }
    auto call = std::make_unique<NativeCall>();
    call->thread = words[1];
    if (!prepareNative(std::vector<std::string>(words.begin() + 2, words.end()), *call)) return;
    call->handle = CreateThread(nullptr, 0, nativeThread, call.get(), 0, nullptr);
    scriptThreads[words[1]] = std::move(call);
}

void joinCommand(const std::string& name) {
    auto it = scriptThreads.find(name);
    if (it == scriptThreads.end()) {
        writeOutput("join: no thread " + name);
        return;
    }
    WaitForSingleObject(it->second->handle, INFINITE);
    CloseHandle(it->second->handle);
    finishNative(*it->second);
    scriptThreads.erase(it);
}

void letCommand(std::vector<std::string> words) {
    if (words.size() != 3) {
        writeOutput("let: expected NAME VALUE");
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(vmLock());
    setVariable(words[1], scriptArgument("", words[2]));
}

void showCommand(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(vmLock());
    ScriptValue value;
    if (!variable(name, value)) {
        writeOutput("variable " + name + " is not set");
        return;
    }
    writeOutput(name + ": " + describeValue(value));
    TraceEvent("value").add("name", name).addRaw("value", jsonValue(value)).write();
}

// False when main is to end (an exception was thrown).
bool runCommand(const std::string& line, Object* argsArray) {
    std::vector<std::string> words = quotedTokens(line, " ", true);
    const std::string& command = words[0];
    std::string rest = line.size() > command.size() ? line.substr(line.find_first_not_of(' ', command.size())) : "";
    if (command == "print") {
        writeOutput(rest);
    } else if (command == "args") {
        for (size_t i = 0; i < argsArray->elements.size(); ++i)
            writeOutput("arg " + std::to_string(i) + ": " + describe(argsArray->elements[i]));
    } else if (command == "property") {
        auto& props = properties();
        auto it = props.find(rest);
        writeOutput(it == props.end() ? rest + " is not set" : rest + "=" + it->second);
    } else if (command == "properties") {
        for (const auto& [name, value] : properties()) writeOutput(name + "=" + value);
    } else if (command == "long-property") {
        auto& props = properties();
        auto it = props.find(rest);
        if (it == props.end()) {
            writeOutput(rest + " is not set");
        } else {
            std::string out;
            std::stringstream entries(it->second);
            for (std::string entry; std::getline(entries, entry, ';');) {
                // A directory's trailing "\" is kept, but not handed to the conversion.
                std::wstring path = wide(entry), buffer(32768, L'\0');
                bool slash = path.size() > 3 && path.back() == L'\\';
                if (slash) path.pop_back();
                DWORD n = GetLongPathNameW(path.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
                std::string entryOut = n > 0 && n < buffer.size() ? utf8(buffer.substr(0, n)) + (slash ? "\\" : "") : entry;
                out += (out.empty() ? "" : ";") + entryOut;
            }
            writeOutput(rest + "=" + out);
        }
    } else if (command == "env") {
        std::wstring name = wide(rest);
        DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        std::wstring value(size, L'\0');
        DWORD n = size ? GetEnvironmentVariableW(name.c_str(), &value[0], size) : 0;
        writeOutput(size == 0 ? rest + " is not set" : rest + "=" + utf8(value.substr(0, n < size ? n : 0)));
    } else if (command == "throw") {
        Class* cls = classForThrow(words.size() > 1 ? words[1] : "java.lang.RuntimeException");
        size_t message = rest.find(' ');
        throwNew(cls->name.c_str(), message == std::string::npos ? "" : rest.substr(message + 1));
        return false;
    } else if (command == "exit") {
        flushAndExit(atoi(rest.c_str()));
    } else if (command == "sleep") {
        Sleep(static_cast<DWORD>(atoi(rest.c_str())));
    } else if (command == "window") {
        std::string saveAs = takeSaveAs(words);
        HWND window = openWindow(saveAs.empty() ? rest : rest.substr(0, rest.rfind(" -> ")));
        ScriptValue handle;
        handle.type = 'J';
        handle.value.j = static_cast<jlong>(reinterpret_cast<intptr_t>(window));
        std::lock_guard<std::recursive_mutex> lock(vmLock());
        if (!saveAs.empty()) setVariable(saveAs, handle);
    } else if (command == "await-hidden") {
        awaitHidden(atoi(rest.c_str()));
    } else if (command == "marker") {
        writeMarker(static_cast<DWORD>(atoi(rest.c_str())));
    } else if (command == "open-file" && words.size() > 2) {
        std::string saveAs = takeSaveAs(words);
        std::string path = rest.substr(rest.find(' ') + 1);
        if (!saveAs.empty()) path = path.substr(0, path.rfind(" -> "));
        DWORD access = words[1] == "rw" ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        HANDLE file = CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ScriptValue handle;
        handle.type = 'I';
        handle.value.i = file == INVALID_HANDLE_VALUE ? 0 : static_cast<jint>(reinterpret_cast<intptr_t>(file));
        writeOutput(file == INVALID_HANDLE_VALUE ? "open failed: " + path : "opened handle " + std::to_string(handle.value.i));
        std::lock_guard<std::recursive_mutex> lock(vmLock());
        if (!saveAs.empty()) setVariable(saveAs, handle);
    } else if (command == "native") {
        callNativeCommand(words);
    } else if (command == "thread") {
        startThreadCommand(words);
    } else if (command == "join") {
        joinCommand(rest);
    } else if (command == "let") {
        letCommand(words);
    } else if (command == "show") {
        showCommand(rest);
    } else {
        writeOutput("unknown script command: " + command);
    }
    return true;
}

}  // namespace

jvalue runLauncherMain(const Method& method, Object*, const std::vector<jvalue>& args) {
    auto* argsArray = reinterpret_cast<Object*>(args[0].l);
    std::vector<std::string> described;
    for (Object* a : argsArray->elements) described.push_back(describe(a));
    TraceEvent("main").add("class", method.owner->name).add("args", described).write();
    std::stringstream script(findScript());
    for (std::string line; std::getline(script, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#') continue;
        if (!runCommand(line, argsArray)) break;
    }
    return jvalue{};
}

}  // namespace testvm
