/*
 * Expands launcher placeholders and then environment references in a text, for wide and narrow
 * strings through the same templates. Each public function supplies a lambda that turns a Value
 * into a string, and expandPlaceholders asks it only for table rows found in the text. The
 * environment pass runs second, so a "${NAME}" that arrives inside a launcher value is expanded as
 * well. Every replacement goes through replaceAll, which also logs it.
 */
#include "runtime/VariableExpansion.h"

#include <windows.h>

#include <cctype>

#include "ConfigKeys.h"
#include "base/ConfigStore.h"
#include "base/DiagnosticLog.h"
#include "base/Dialogs.h"
#include "base/SystemLibrary.h"
#include "runtime/RuntimeState.h"
#include "base/LauncherState.h"
#include "base/Paths.h"
#include "base/TextFormat.h"

namespace {

// Both forms take the same placeholders in this order; each names its value.
enum class Value { launcherDir, extractionDir, separator, jvmHome, tempDir };

// Ties one spelling to the value it stands for; several spellings may share a value.
struct Placeholder {
    const char* text;
    Value value;
};

// Rows are applied from top to bottom, so a placeholder inside an inserted value is still expanded
// if its row comes later, but not if its row has already passed. Reordering the rows can change
// results.
constexpr Placeholder placeholders[] = {
    {"%MOKRU_EXEDIR%", Value::launcherDir},
    {"%FERROVANE_EXEDIR%", Value::launcherDir},
    {"%MOKRU_TEMPDIR%", Value::extractionDir},
    {"%FERROVANE_TEMPDIR%", Value::extractionDir},
    {"%MOKRU_PATHLIST_SEPARATOR%", Value::separator},
    {"%FERROVANE_PATHLIST_SEPARATOR%", Value::separator},
    {"%MOKRU_JVM_HOME%", Value::jvmHome},
    {"%FERROVANE_JVM_HOME%", Value::jvmHome},
    {"${MOKRU_EXEDIR}", Value::launcherDir},
    {"${FERROVANE_EXEDIR}", Value::launcherDir},
    {"${MOKRU_TEMPDIR}", Value::extractionDir},
    {"${FERROVANE_TEMPDIR}", Value::extractionDir},
    {"${MOKRU_PATHLIST_SEPARATOR}", Value::separator},
    {"${FERROVANE_PATHLIST_SEPARATOR}", Value::separator},
    {"${MOKRU_JVM_HOME}", Value::jvmHome},
    {"${FERROVANE_JVM_HOME}", Value::jvmHome},
    {"${launcher:sys.launcherDirectory}", Value::launcherDir},
    {"${launcher:sys.launcherTempDirectory}", Value::extractionDir},
    {"${launcher:sys.pathlistSeparator}", Value::separator},
    {"${launcher:sys.jvmHome}", Value::jvmHome},
    {"${launcher:sys.tempDir}", Value::tempDir},
};

// Builds either string type from the ASCII literals, so that one table serves both. The cast
// through unsigned char keeps a negative char from being sign-extended into a wide character.
template <typename S>
S widenAscii(const char* text) {
    S out;
    for (const char* p = text; *p; ++p) out += static_cast<typename S::value_type>(static_cast<unsigned char>(*p));
    return out;
}

// The two overloads differ in the format: %s takes wide strings here, and %S takes the narrow
// ones.
void logStep(const std::wstring& placeholder, const std::wstring& value, const std::wstring& text) {
    logInfo(L"expanding2 %s to %s in %s.", placeholder.c_str(), value.c_str(), text.c_str());
}

void logStep(const std::string& placeholder, const std::string& value, const std::string& text) {
    logInfo(L"expanding2 %S to %S in %S.", placeholder.c_str(), value.c_str(), text.c_str());
}

// Replaces every occurrence, searching on behind each inserted value so a
// value holding its own placeholder is not expanded again.
template <typename S>
void replaceAll(S& text, const S& placeholder, const S& value) {
    // An empty placeholder would be found at every position, and the loop would never end.
    if (placeholder.empty()) return;
    size_t at = text.find(placeholder);
    while (at != S::npos) {
        text.replace(at, placeholder.size(), value);
        // The text is logged after the replacement, one line for each occurrence.
        logStep(placeholder, value, text);
        at = text.find(placeholder, at + value.size());
    }
}

template <typename S, typename C>
void expandEnvironment(S& text, const C* block) {
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // entry and its terminator.
    for (const C* entry = block; *entry; entry += S(entry).size() + 1) {
        S pair(entry);
        // Only the first equals sign separates name and value: A=b=c turns ${A} into b=c.
        size_t eq = pair.find(C('='));
        if (eq == S::npos) continue;
        S placeholder = widenAscii<S>("${") + pair.substr(0, eq) + widenAscii<S>("}");
        S value = pair.substr(eq + 1);
        replaceAll(text, placeholder, value);
        // Names are matched by exact case, first as stored and then in ASCII capitals. A variable
        // stored as Path answers to ${Path} and ${PATH}, but not to ${path}.
        for (auto& c : placeholder)
            if (c >= C('a') && c <= C('z')) c = static_cast<C>(c - C('a') + C('A'));
        replaceAll(text, placeholder, value);
    }
}

}  // namespace

// Values are taken only for placeholders present, so an unused temporary
// directory is never searched for.
template <typename S, typename ValueOf>
void expandPlaceholders(S& text, ValueOf valueOf) {
    // The value is fetched once per row, however often the placeholder occurs.
    for (const Placeholder& p : placeholders) {
        S placeholder = widenAscii<S>(p.text);
        if (text.find(placeholder) != S::npos) replaceAll(text, placeholder, valueOf(p.value));
    }
}

// The placeholder has no sensible value without a temporary directory, and
// whatever used it would fail later in a way that explains less.
std::string requiredTempDirectory() {
    // The long-name setting applies only to this narrow form; the wide one below does not pass it.
    std::string dir = tempDirectory(configInt(Key::tempDirLongNames) != 0);
    if (dir.empty()) fatalMessage(Msg::noTempDirectory);
    return dir;
}

std::wstring requiredTempDirectoryWide() {
    std::wstring dir = tempDirectoryWide();
    if (dir.empty()) fatalMessage(Msg::noTempDirectory);
    return dir;
}

// The flag chooses how the launcher and temporary directories are obtained: through the narrow
// functions and then widened, or wide from the start. The extraction directory and the runtime
// home are held narrow and are widened in both cases.
void expandLauncherVariables(std::wstring& text, bool ansiFormPaths) {
    expandPlaceholders(text, [ansiFormPaths](Value v) -> std::wstring {
        switch (v) {
        case Value::launcherDir: return ansiFormPaths ? executableDirectoryFromNarrow() : executableDirectoryWide();
        case Value::extractionDir: return narrowToWide(launcher.extractionDirectory);
        case Value::separator: return L";";
        case Value::jvmHome: return narrowToWide(getJvmHome());
        case Value::tempDir: return ansiFormPaths ? narrowToWide(requiredTempDirectory()) : requiredTempDirectoryWide();
        }
        return {};
    });
    // The block is fetched on each call, so changes made to the environment since the last
    // expansion count. Without a block, the references stay in the text as they are.
    wchar_t* block = GetEnvironmentStringsW();
    if (block) {
        expandEnvironment(text, block);
        FreeEnvironmentStringsW(block);
    }
}

// The ANSI entry's header name is taken by the Unicode macro.
const SystemFunction<char*(WINAPI*)()> ansiBlock{L"kernel32.dll", "GetEnvironmentStringsA"};

void expandLauncherVariablesNarrow(std::string& text) {
    expandPlaceholders(text, [](Value v) -> std::string {
        switch (v) {
        case Value::launcherDir: return executableDirectory();
        case Value::extractionDir: return launcher.extractionDirectory;
        case Value::separator: return ";";
        case Value::jvmHome: return getJvmHome();
        case Value::tempDir: return requiredTempDirectory();
        }
        return {};
    });
    // The function is looked up at run time, so it is tested before the call. If it is absent,
    // only the environment pass is skipped.
    char* block = ansiBlock ? ansiBlock() : nullptr;
    if (block) {
        expandEnvironment(text, block);
        FreeEnvironmentStringsA(block);
    }
}
