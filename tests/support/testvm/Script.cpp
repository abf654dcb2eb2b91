// The installer's Java side. The launcher class's main looks through the
// class path and the module path for an archive whose first line is
// "#!testvm" (an installer carries it as it would carry its runtime jar)
// and runs it, one command a line:
//
//   print TEXT                 TEXT on standard output
//   args                       "arg N: VALUE" for each argument of main
//   property NAME              "NAME=VALUE", or "NAME is not set"
//   properties                 every system property, sorted, as "NAME=VALUE"
//   throw CLASS [MESSAGE]      main ends with that exception (a dotted name;
//                              an unknown class becomes a RuntimeException)
//   exit CODE                  System.exit
//   sleep MS
//   window TITLE               a visible top-level window on a thread of its own,
//                              which keeps the VM alive until the window closes
//   await-hidden MS            waits until no other visible window of the process
//                              is left; "progress window hidden" or "... still visible"
//   marker VALUE               the start-up marker of this process, as the
//                              installer's user interface writes it
//   open-file r|rw PATH        opens PATH for reading (or reading and writing)
//                              and keeps it open: "opened handle N"
//   native CLASS NAME DESCRIPTOR ARG...
//                              calls a registered native ("result: ..."); CLASS
//                              without "/" is a platform class. Arguments by
//                              type: numbers, true/false, "null", text for
//                              strings, a,b,c for arrays of strings, ints and
//                              booleans, utf16z:TEXT / ansiz:TEXT / hex:0A0B
//                              for byte arrays, int:N for an Integer object,
//                              hwnd:TITLE for a long that is a window's handle,
//                              a class name for java/lang/Class
//
// Lines starting with "#" and empty lines are skipped; every output line is
// also traced as "out".
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "TestVm.h"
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

jvalue reference(Object* object) {
    jvalue v{};
    v.l = reinterpret_cast<jobject>(object);
    return v;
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

void openWindow(const std::string& title) {
    WindowStart start{wide(title), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, windowThread, &start, 0, nullptr);
    WaitForSingleObject(start.ready, INFINITE);
    CloseHandle(start.ready);
    addNonDaemonThread(thread);
    scriptWindows.push_back(start.window);
    writeOutput(start.window ? "window opened: " + title : "window failed: " + title);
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

template <typename T>
Object* primitiveArray(char type, const std::vector<T>& values) {
    Object* array = newArray(findClass(std::string("[") + type), values.size());
    memcpy(array->primitives.data(), values.data(), values.size() * sizeof(T));
    return array;
}

Object* byteArray(const std::string& token) {
    std::vector<jbyte> bytes;
    if (token.compare(0, 7, "utf16z:") == 0) {
        std::wstring text = wide(token.substr(7)) + L'\0';
        for (wchar_t c : text) {
            bytes.push_back(static_cast<jbyte>(c & 0xFF));
            bytes.push_back(static_cast<jbyte>(c >> 8));
        }
    } else if (token.compare(0, 6, "ansiz:") == 0) {
        std::wstring text = wide(token.substr(6));
        int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(n, '\0');
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &ansi[0], n, nullptr, nullptr);
        bytes.assign(ansi.begin(), ansi.end());
    } else if (token.compare(0, 4, "hex:") == 0) {
        for (size_t i = 4; i + 1 < token.size(); i += 2)
            bytes.push_back(static_cast<jbyte>(strtol(token.substr(i, 2).c_str(), nullptr, 16)));
    }
    return primitiveArray('B', bytes);
}

// One argument of a native call from its script token, by descriptor type.
jvalue argument(const std::string& type, const std::string& token) {
    jvalue v{};
    switch (type[0]) {
    case 'Z': v.z = token == "true"; return v;
    case 'B': case 'C': case 'S': case 'I': v.i = static_cast<jint>(strtol(token.c_str(), nullptr, 0)); return v;
    case 'J':
        // hwnd:TITLE, the handle of the top-level window with that title (0 when none)
        v.j = token.compare(0, 5, "hwnd:") == 0
                  ? static_cast<jlong>(reinterpret_cast<uintptr_t>(FindWindowW(nullptr, wide(token.substr(5)).c_str())))
                  : strtoll(token.c_str(), nullptr, 0);
        return v;
    default: break;
    }
    if (token == "null") return v;
    if (type == "Ljava/lang/Class;") {
        std::string name = token;
        std::replace(name.begin(), name.end(), '.', '/');
        Class* cls = findClass(name);
        return reference(cls ? cls->mirror : nullptr);
    }
    if (type == "[B") return reference(byteArray(token));
    if (type == "[I") {
        std::vector<jint> values;
        for (const std::string& part : splitAt(token, ',')) values.push_back(static_cast<jint>(strtol(part.c_str(), nullptr, 0)));
        return reference(primitiveArray('I', values));
    }
    if (type == "[Z") {
        std::vector<jboolean> values;
        for (const std::string& part : splitAt(token, ',')) values.push_back(part == "true");
        return reference(primitiveArray('Z', values));
    }
    if (type == "[Ljava/lang/String;") {
        std::vector<std::string> parts = splitAt(token, ',');
        Object* array = newArray(findClass(type), parts.size());
        for (size_t i = 0; i < parts.size(); ++i) array->elements[i] = newString(parts[i]);
        return reference(array);
    }
    if (token.compare(0, 4, "int:") == 0) {
        Object* box = newObject(findClass("java/lang/Integer"));
        jvalue n{};
        n.i = atoi(token.c_str() + 4);
        box->constructorArgs = {n};
        return reference(box);
    }
    return reference(newString(token));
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

std::string describeResult(char type, const jvalue& v) {
    switch (type) {
    case 'V': return "void";
    case 'Z': return v.z ? "true" : "false";
    case 'B': case 'C': case 'S': case 'I': return std::to_string(v.i);
    case 'J': return std::to_string(v.j);
    default: return describe(reinterpret_cast<Object*>(v.l));
    }
}

void callNativeCommand(const std::vector<std::string>& words) {
    if (words.size() < 4) {
        writeOutput("native: expected CLASS NAME DESCRIPTOR");
        return;
    }
    std::string className = words[1].find('/') == std::string::npos ? platformPackage + words[1] : words[1];
    Class* cls = findClass(className);
    Method* method = nullptr;
    if (cls)
        for (Method& m : cls->methods)
            if (m.isNative && m.name == words[2] && m.descriptor == words[3]) method = &m;
    if (!method || !method->native) {
        writeOutput("native not registered: " + className + "." + words[2] + words[3]);
        return;
    }
    std::vector<std::string> types = parameterTexts(method->descriptor);
    std::vector<jvalue> args;
    for (size_t i = 0; i < types.size(); ++i) args.push_back(argument(types[i], i + 4 < words.size() ? words[i + 4] : "null"));
    jvalue result = invoke(method, nullptr, args);
    if (Object* e = pendingException()) {
        clearPending();
        writeOutput("exception: " + describe(e));
        return;
    }
    writeOutput("result: " + describeResult(returnType(method->descriptor), result));
}

// False when main is to end (an exception was thrown).
bool runCommand(const std::string& line, Object* argsArray) {
    std::vector<std::string> words = quotedTokens(line, " ");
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
        openWindow(rest);
    } else if (command == "await-hidden") {
        awaitHidden(atoi(rest.c_str()));
    } else if (command == "marker") {
        writeMarker(static_cast<DWORD>(atoi(rest.c_str())));
    } else if (command == "open-file" && words.size() > 2) {
        std::string path = rest.substr(rest.find(' ') + 1);
        DWORD access = words[1] == "rw" ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        HANDLE file = CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        writeOutput(file == INVALID_HANDLE_VALUE ? "open failed: " + path
                                                 : "opened handle " + std::to_string(reinterpret_cast<uintptr_t>(file)));
    } else if (command == "native") {
        callNativeCommand(words);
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
