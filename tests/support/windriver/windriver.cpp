// windriver: starts a program, reports the top-level windows of it and its
// descendants as JSON Lines, presses buttons on request and exits with the
// program's exit code. Black-box GUI tests run it under Wine.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "JsonString.h"

namespace {

constexpr int kExitOwnError = 120;
constexpr int kExitTimeout = 121;

const wchar_t kUsage[] =
    L"usage: windriver [options] -- PROGRAM [ARGS...]\n"
    L"       windriver [options] --cmdline-file FILE\n"
    L"  --report FILE       write events as JSON Lines to FILE\n"
    L"  --press SPEC        BUTTON or CAPTION=BUTTON; BUTTON is a text, #ID or !close (repeatable)\n"
    L"  --tick BUTTON       before the last --press fires, click BUTTON (text or #ID; repeatable)\n"
    L"  --press-all         let each press rule fire more than once\n"
    L"  --press-in-order    consider only the first rule that has not fired yet\n"
    L"  --text SPEC         CAPTION=#ID=TEXT: set the control's text before a press in that window\n"
    L"  --press-delay MS    wait before pressing (default 300)\n"
    L"  --timeout MS        overall limit, then kill the program (default 60000)\n"
    L"  --poll MS           window poll interval (default 50)\n"
    L"  --cwd DIR           working directory of the program\n"
    L"  --env NAME=VALUE    set a variable for the program (NAME= removes it; repeatable)\n"
    L"       windriver --expose HWND\n"
    L"  moves the window, topmost, into the screen's bottom-right corner, where no\n"
    L"  window of a parallel test goes, paints it and returns once its pixels are\n"
    L"  on the display; prints its rectangle (left top right bottom)";

struct UsageError {
    std::wstring message;
};

struct HandleCloser {
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct PressRule {
    std::wstring caption;  // substring of the window caption; empty matches all
    std::wstring button;   // button text, "#ID", or "!close"
    std::vector<std::wstring> ticks;  // buttons clicked just before the press
    bool fired = false;
};

struct TextRule {
    std::wstring caption;  // substring of the window caption
    int id;
    std::wstring text;
};

struct Options {
    std::wstring report;
    std::wstring cwd;
    std::vector<std::wstring> env;  // NAME=VALUE
    std::wstring cmdline;
    std::vector<PressRule> rules;
    std::vector<TextRule> texts;
    bool pressAll = false;
    bool pressInOrder = false;
    DWORD pressDelay = 300;
    DWORD timeout = 60000;
    DWORD poll = 50;
};

std::string toUtf8(const std::wstring& s)
{
    if (s.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring fromUtf8(const std::string& s)
{
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n);
    return out;
}

void writeAll(HANDLE h, const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

// One WriteFile, so the line does not interleave with the child's output.
void printError(const std::wstring& text)
{
    writeAll(GetStdHandle(STD_ERROR_HANDLE), toUtf8(L"windriver: " + text + L"\n"));
}

std::wstring systemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", n);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text + L" (error " + std::to_wstring(code) + L")";
}

std::vector<std::wstring> splitArgs(const std::wstring& line)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> args(argv, argv + (argv ? argc : 0));
    LocalFree(argv);
    return args;
}

// The child's line is our raw line after the " -- " that ends our options; a
// " -- " inside a quoted option value does not count.
std::wstring childCommandLine(const std::wstring& raw, const std::vector<std::wstring>& ownArgs)
{
    const std::wstring separator = L" -- ";
    for (size_t pos = raw.find(separator); pos != std::wstring::npos; pos = raw.find(separator, pos + 1))
        if (splitArgs(raw.substr(0, pos)) == ownArgs)
            return raw.substr(pos + separator.size());
    return {};
}

std::wstring readCommandLineFile(const std::wstring& path)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        throw UsageError{L"cannot read " + path + L": " + systemMessage(GetLastError())};
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.pop_back();
    return fromUtf8(bytes);
}

DWORD parseMs(const std::wstring& option, const std::wstring& value)
{
    wchar_t* end = nullptr;
    unsigned long ms = wcstoul(value.c_str(), &end, 10);
    if (value.empty() || *end != L'\0')
        throw UsageError{option + L" needs a number of milliseconds, not '" + value + L"'"};
    return DWORD(ms);
}

PressRule parsePressRule(const std::wstring& text)
{
    PressRule rule;
    size_t eq = text.rfind(L'=');
    rule.button = eq == std::wstring::npos ? text : text.substr(eq + 1);
    if (eq != std::wstring::npos)
        rule.caption = text.substr(0, eq);
    if (rule.button.empty())
        throw UsageError{L"--press needs a button in '" + text + L"'"};
    return rule;
}

TextRule parseTextRule(const std::wstring& text)
{
    size_t mark = text.find(L"=#");
    size_t eq = mark == std::wstring::npos ? mark : text.find(L'=', mark + 2);
    if (eq == std::wstring::npos)
        throw UsageError{L"--text needs CAPTION=#ID=TEXT, not '" + text + L"'"};
    return {text.substr(0, mark), int(wcstol(text.c_str() + mark + 2, nullptr, 10)), text.substr(eq + 1)};
}

Options parseOptions()
{
    const std::wstring raw = GetCommandLineW();
    const std::vector<std::wstring> args = splitArgs(raw);
    Options o;
    bool haveFile = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (a == L"--") {
            if (haveFile)
                throw UsageError{L"use either -- or --cmdline-file"};
            o.cmdline = childCommandLine(raw, std::vector<std::wstring>(args.begin(), args.begin() + i));
            if (o.cmdline.find_first_not_of(L" \t") == std::wstring::npos)
                throw UsageError{L"no program after --"};
            return o;
        }
        if (a == L"--press-all") {
            o.pressAll = true;
            continue;
        }
        if (a == L"--press-in-order") {
            o.pressInOrder = true;
            continue;
        }
        if (i + 1 >= args.size())
            throw UsageError{L"unknown option or missing value: " + a};
        const std::wstring& v = args[++i];
        if (a == L"--report")
            o.report = v;
        else if (a == L"--cwd")
            o.cwd = v;
        else if (a == L"--env") {
            if (v.find(L'=') == std::wstring::npos || v[0] == L'=')
                throw UsageError{L"--env needs NAME=VALUE, not '" + v + L"'"};
            o.env.push_back(v);
        }
        else if (a == L"--press")
            o.rules.push_back(parsePressRule(v));
        else if (a == L"--text")
            o.texts.push_back(parseTextRule(v));
        else if (a == L"--tick") {
            if (o.rules.empty())
                throw UsageError{L"--tick belongs to a --press before it"};
            o.rules.back().ticks.push_back(v);
        }
        else if (a == L"--press-delay")
            o.pressDelay = parseMs(a, v);
        else if (a == L"--timeout")
            o.timeout = parseMs(a, v);
        else if (a == L"--poll")
            o.poll = parseMs(a, v);
        else if (a == L"--cmdline-file") {
            o.cmdline = readCommandLineFile(v);
            haveFile = true;
        } else
            throw UsageError{L"unknown option: " + a};
    }
    if (!haveFile)
        throw UsageError{L"missing -- PROGRAM or --cmdline-file FILE"};
    if (o.cmdline.empty())
        throw UsageError{L"the command line file is empty"};
    return o;
}

// ---- report ----

std::string jsonString(const std::wstring& s)
{
    return ::jsonString(toUtf8(s));
}

std::string jsonHwnd(HWND h)
{
    char text[24];
    std::snprintf(text, sizeof text, "\"0x%lx\"", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(h)));
    return text;
}

// Each event is one line in one WriteFile, flushed, so tests can follow the run.
void emit(HANDLE report, const std::string& json)
{
    if (report == INVALID_HANDLE_VALUE)
        return;
    writeAll(report, json + "\n");
    FlushFileBuffers(report);
}

// ---- processes ----

// Adds every process whose parent is already in the set; repeated so that
// grandchildren are found in the same snapshot.
void addDescendants(std::set<DWORD>& pids)
{
    UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snap.get() == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::pair<DWORD, DWORD>> processes;  // pid, parent pid
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry))
        processes.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    for (size_t before = 0; before != pids.size();) {
        before = pids.size();
        for (const auto& p : processes)
            if (pids.count(p.second))
                pids.insert(p.first);
    }
}

// Kills the whole tree, so nothing of the run is left behind in the prefix.
void killProcesses(const std::set<DWORD>& pids)
{
    std::vector<UniqueHandle> killed;
    for (DWORD pid : pids) {
        UniqueHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (h && TerminateProcess(h.get(), kExitTimeout))
            killed.push_back(std::move(h));
    }
    for (const UniqueHandle& h : killed)
        WaitForSingleObject(h.get(), 5000);
}

// ---- windows ----

struct Control {
    HWND hwnd;
    std::wstring cls;
    int id;
    std::wstring text;
    bool visible;
};

struct Window {
    DWORD pid;
    std::wstring cls;
    std::wstring caption;
    RECT rect;
    std::vector<Control> controls;
    std::string controlsJson;
    bool enabled = true;  // false while a modal window it owns is up
    bool complete = true;  // the window and every control answered their queries
};

// GetWindowTextW reads the stored text of other processes' windows without
// sending messages, so a hung program cannot block us.
std::wstring windowText(HWND h)
{
    std::wstring text(256, L'\0');
    for (;;) {
        int n = GetWindowTextW(h, &text[0], int(text.size()));
        if (n < int(text.size()) - 1) {
            text.resize(n);
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// Common controls 6 may register versioned names ("6.0...!Button").
std::wstring className(HWND h)
{
    wchar_t name[256] = L"";
    GetClassNameW(h, name, 256);
    std::wstring cls = name;
    size_t bang = cls.rfind(L'!');
    return bang == std::wstring::npos ? cls : cls.substr(bang + 1);
}

bool equalsIgnoreCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// A query that times out (a busy program on a loaded machine) clears `answered`,
// so the window is described again at the next poll instead of with a wrong value.
LRESULT queryControl(HWND h, UINT msg, WPARAM wp, bool& answered)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(h, msg, wp, 0, SMTO_ABORTIFHUNG, 2000, &result))
        answered = false;
    return LRESULT(result);
}

std::string controlJson(const Control& c, bool& answered)
{
    std::string json = "{\"class\":" + jsonString(c.cls) + ",\"id\":" + std::to_string(c.id);
    if (equalsIgnoreCase(c.cls, PROGRESS_CLASSW)) {
        json += ",\"pos\":" + std::to_string(queryControl(c.hwnd, PBM_GETPOS, 0, answered));
        json += ",\"range\":[" + std::to_string(queryControl(c.hwnd, PBM_GETRANGE, TRUE, answered)) + "," +
                std::to_string(queryControl(c.hwnd, PBM_GETRANGE, FALSE, answered)) + "]";
    } else {
        json += ",\"text\":" + jsonString(c.text);
    }
    LONG type = GetWindowLongW(c.hwnd, GWL_STYLE) & BS_TYPEMASK;
    bool checkBox = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
    if (equalsIgnoreCase(c.cls, L"Button") && checkBox)
        json += ",\"checked\":" + std::to_string(queryControl(c.hwnd, BM_GETCHECK, 0, answered));
    if (equalsIgnoreCase(c.cls, L"ComboBox"))
        json += ",\"selected\":" + std::to_string(queryControl(c.hwnd, CB_GETCURSEL, 0, answered));
    return json + ",\"visible\":" + (c.visible ? "true" : "false") + "}";
}

BOOL CALLBACK collectChild(HWND child, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

Window describe(HWND h, DWORD pid)
{
    Window w{pid, className(h), windowText(h), {}, {}, {}};
    w.enabled = IsWindowEnabled(h) != FALSE;
    // A window destroyed since it was listed has no rectangle: no report.
    if (!GetWindowRect(h, &w.rect)) w.complete = false;
    std::vector<HWND> children;
    EnumChildWindows(h, collectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        // The control's own flag: IsWindowVisible would also depend on the parent.
        bool visible = (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) != 0;
        w.controls.push_back({child, className(child), GetDlgCtrlID(child), windowText(child), visible});
        w.controlsJson += (w.controlsJson.empty() ? "" : ",") + controlJson(w.controls.back(), w.complete);
    }
    return w;
}

// What counts as a change of a window: its caption and its controls, not its position.
std::string content(const Window& w)
{
    return jsonString(w.caption) + (w.enabled ? "" : "disabled") + w.controlsJson;
}

std::string windowEventJson(HWND h, const Window& w)
{
    const RECT& r = w.rect;
    return "{\"event\":\"window\",\"pid\":" + std::to_string(w.pid) + ",\"hwnd\":" + jsonHwnd(h) +
           ",\"class\":" + jsonString(w.cls) + ",\"caption\":" + jsonString(w.caption) +
           ",\"visible\":true,\"enabled\":" + (w.enabled ? "true" : "false") + ",\"rect\":[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "],\"controls\":[" + w.controlsJson + "]}";
}

struct WindowSearch {
    const std::set<DWORD>& pids;
    std::vector<std::pair<HWND, DWORD>> found;
};

BOOL CALLBACK collectTopLevel(HWND h, LPARAM param)
{
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (search->pids.count(pid))
        search->found.emplace_back(h, pid);
    return TRUE;
}

std::vector<std::pair<HWND, DWORD>> topLevelWindows(const std::set<DWORD>& pids)
{
    WindowSearch search{pids, {}};
    EnumWindows(collectTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// ---- pressing ----

struct Press {
    HWND window;
    HWND button;  // null when a #ID names no control: then only WM_COMMAND
    int id;
    std::wstring name;
    ULONGLONG due;
    std::vector<std::pair<HWND, std::wstring>> texts;  // set before the press
    std::vector<Press> ticks;                           // then clicked
    bool close = false;  // WM_CLOSE, as the caption's close button sends
};

std::wstring withoutAmpersands(std::wstring s)
{
    s.erase(std::remove(s.begin(), s.end(), L'&'), s.end());
    return s;
}

// BUTTON of a rule: "#ID" is the control with that id (or, with none, only
// the id for WM_COMMAND); otherwise a Button's text, ignoring '&' and case.
bool findButton(const Window& w, const std::wstring& button, Press& press)
{
    if (button == L"!close") {
        press.name = button;
        press.close = true;
        return true;
    }
    if (button[0] == L'#') {
        press.id = int(wcstol(button.c_str() + 1, nullptr, 10));
        press.name = button;
        press.button = nullptr;
        for (const Control& c : w.controls)
            if (c.id == press.id) {
                press.button = c.hwnd;
                press.name = withoutAmpersands(c.text);
                break;
            }
        return true;
    }
    for (const Control& c : w.controls)
        if (equalsIgnoreCase(c.cls, L"Button") && equalsIgnoreCase(withoutAmpersands(c.text), withoutAmpersands(button))) {
            press.button = c.hwnd;
            press.id = c.id;
            press.name = withoutAmpersands(c.text);
            return true;
        }
    return false;
}

// The buttons a rule ticks, all of which must be there.
bool findTicks(const Window& w, const PressRule& rule, Press& press)
{
    for (const std::wstring& tick : rule.ticks) {
        Press click{};
        if (!findButton(w, tick, click) || !click.button)
            return false;
        press.ticks.push_back(click);
    }
    return true;
}

// The first rule still available whose caption, button and ticks fit the window
// (in order: only the first rule that has not fired).
bool schedulePress(HWND h, const Window& w, Options& o, std::vector<Press>& pending)
{
    for (PressRule& rule : o.rules) {
        Press press{};
        if (rule.fired && !o.pressAll)
            continue;
        if (w.caption.find(rule.caption) == std::wstring::npos || !findButton(w, rule.button, press) ||
            !findTicks(w, rule, press)) {
            if (o.pressInOrder)
                return false;
            continue;
        }
        rule.fired = true;
        press.window = h;
        for (const TextRule& text : o.texts)
            for (const Control& c : w.controls)
                if (c.id == text.id && w.caption.find(text.caption) != std::wstring::npos)
                    press.texts.emplace_back(c.hwnd, text.text);
        press.due = GetTickCount64() + o.pressDelay;
        pending.push_back(press);
        return true;
    }
    return false;
}

void firePresses(std::vector<Press>& pending, HANDLE report)
{
    ULONGLONG now = GetTickCount64();
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        if (IsWindow(it->window)) {
            for (const auto& [control, text] : it->texts) {
                DWORD_PTR ignored = 0;
                SendMessageTimeoutW(control, WM_SETTEXT, 0, LPARAM(text.c_str()), SMTO_ABORTIFHUNG, 2000, &ignored);
            }
            for (const Press& tick : it->ticks) {
                PostMessageW(tick.button, BM_CLICK, 0, 0);
                emit(report, "{\"event\":\"ticked\",\"hwnd\":" + jsonHwnd(it->window) +
                                 ",\"button\":" + jsonString(tick.name) + ",\"id\":" + std::to_string(tick.id) + "}");
            }
            if (it->close)
                PostMessageW(it->window, WM_CLOSE, 0, 0);
            else if (!it->button || !PostMessageW(it->button, BM_CLICK, 0, 0))
                PostMessageW(it->window, WM_COMMAND, MAKEWPARAM(it->id, BN_CLICKED), LPARAM(it->button));
            emit(report, "{\"event\":\"pressed\",\"hwnd\":" + jsonHwnd(it->window) +
                             ",\"button\":" + jsonString(it->name) + ",\"id\":" + std::to_string(it->id) + "}");
        }
        it = pending.erase(it);
    }
}

// ---- the run ----

struct Seen {
    std::string content;
    bool visible = false;
    bool pressed = false;  // a press was scheduled while this showing lasts
    bool enabled = true;
};

struct Run {
    Options& options;
    HANDLE report;
    std::set<DWORD> pids;
    std::map<HWND, Seen> seen;
    std::vector<Press> pending;
};

void scan(Run& run)
{
    addDescendants(run.pids);
    std::set<HWND> present;
    for (const auto& [h, pid] : topLevelWindows(run.pids)) {
        present.insert(h);
        auto it = run.seen.find(h);
        if (!IsWindowVisible(h)) {
            if (it != run.seen.end() && it->second.visible) {
                emit(run.report, "{\"event\":\"hidden\",\"hwnd\":" + jsonHwnd(h) + "}");
                it->second.visible = false;
                it->second.pressed = false;
            }
            continue;
        }
        Window w = describe(h, pid);
        if (!w.complete || (it != run.seen.end() && it->second.visible && it->second.content == content(w)))
            continue;
        emit(run.report, windowEventJson(h, w));
        Seen& s = run.seen[h];
        s.content = content(w);
        s.visible = true;
        // Enabled again after a modal window it owned: a new showing. A disabled
        // window cannot be clicked.
        if (w.enabled && !s.enabled)
            s.pressed = false;
        s.enabled = w.enabled;
        if (!s.pressed && w.enabled)
            s.pressed = schedulePress(h, w, run.options, run.pending);
    }
    for (auto it = run.seen.begin(); it != run.seen.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        emit(run.report, "{\"event\":\"destroyed\",\"hwnd\":" + jsonHwnd(it->first) + "}");
        it = run.seen.erase(it);
    }
}

// Our standard handles go to the child so the caller sees its own output.
STARTUPINFOW inheritedStdHandles()
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* targets[] = {&si.hStdInput, &si.hStdOutput, &si.hStdError};
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        *targets[i] = GetStdHandle(ids[i]);
        if (*targets[i] && *targets[i] != INVALID_HANDLE_VALUE)
            SetHandleInformation(*targets[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return si;
}

int runChild(Options& o)
{
    UniqueHandle report;
    if (!o.report.empty()) {
        report.reset(CreateFileW(o.report.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (report.get() == INVALID_HANDLE_VALUE) {
            printError(L"cannot write " + o.report + L": " + systemMessage(GetLastError()));
            return kExitOwnError;
        }
    }
    HANDLE reportHandle = report ? report.get() : INVALID_HANDLE_VALUE;

    // Wine sets TMP/TEMP from its registry, so tests set them here for the child.
    for (const std::wstring& pair : o.env) {
        size_t eq = pair.find(L'=');
        std::wstring value = pair.substr(eq + 1);
        SetEnvironmentVariableW(pair.substr(0, eq).c_str(), value.empty() ? nullptr : value.c_str());
    }
    STARTUPINFOW si = inheritedStdHandles();
    PROCESS_INFORMATION pi{};
    std::wstring line = o.cmdline;  // CreateProcessW may write into it
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                        o.cwd.empty() ? nullptr : o.cwd.c_str(), &si, &pi)) {
        std::vector<std::wstring> tokens = splitArgs(o.cmdline);
        printError(L"cannot start " + (tokens.empty() ? o.cmdline : tokens[0]) + L": " +
                   systemMessage(GetLastError()));
        return kExitOwnError;
    }
    UniqueHandle process(pi.hProcess);
    CloseHandle(pi.hThread);
    emit(reportHandle, "{\"event\":\"start\",\"pid\":" + std::to_string(pi.dwProcessId) + "}");

    Run run{o, reportHandle, {pi.dwProcessId}, {}, {}};
    const ULONGLONG deadline = GetTickCount64() + o.timeout;
    bool timedOut = false;
    for (;;) {
        scan(run);
        firePresses(run.pending, reportHandle);
        if (WaitForSingleObject(pi.hProcess, o.poll) == WAIT_OBJECT_0)
            break;
        if (GetTickCount64() >= deadline) {
            timedOut = true;
            emit(reportHandle, "{\"event\":\"timeout\"}");
            addDescendants(run.pids);
            killProcesses(run.pids);
            break;
        }
    }
    scan(run);  // windows gone with the process become "destroyed"

    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    emit(reportHandle, "{\"event\":\"exit\",\"code\":" + std::to_string(code) + (timedOut ? ",\"killed\":true}" : "}"));
    return timedOut ? kExitTimeout : int(code);
}

}  // namespace

// For a screenshot of one window while other tests' windows come and go on the
// same display (centred dialogs and boxes all take the same place). A window
// shown is not yet painted, and under Wine painted pixels reach the display
// when its thread next waits for messages: the paints are sent to the window's
// thread and waited for, and the message after them is handled once that
// thread has waited (and flushed) again.
int expose(const std::wstring& text)
{
    HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::wcstoull(text.c_str(), nullptr, 16)));
    RECT r{};
    DWORD_PTR result = 0;
    bool done = IsWindow(window) && GetWindowRect(window, &r) &&
                SetWindowPos(window, HWND_TOPMOST, GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left),
                             GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top), 0, 0, SWP_NOSIZE | SWP_NOACTIVATE) &&
                RedrawWindow(window, nullptr, nullptr,
                             RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN) &&
                SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) && GetWindowRect(window, &r);
    if (!done) {
        printError(L"cannot expose window " + text + L": " + systemMessage(GetLastError()));
        return kExitOwnError;
    }
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    return 0;
}

int wmain()
{
    const std::vector<std::wstring> args = splitArgs(GetCommandLineW());
    if (args.size() == 3 && args[1] == L"--expose")
        return expose(args[2]);
    try {
        Options o = parseOptions();
        return runChild(o);
    } catch (const UsageError& e) {
        printError(e.message + L"\n" + kUsage);
        return kExitOwnError;
    }
}
