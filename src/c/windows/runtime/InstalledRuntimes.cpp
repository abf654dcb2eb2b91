/*
 * Finds a Java executable through the registry and keeps the records of runtimes a user has
 * located. findRegisteredJvm runs two searches, one over the JavaSoft keys and one over the
 * located records, and hands back the newer of their results. Both pass their candidates through
 * checkJavaExe, so a hit has an existing executable, a version within the bounds and no entry on
 * the non-working list. recordLocatedJvm writes the keys that the located search reads in later
 * calls.
 */
#include "runtime/InstalledRuntimes.h"
#include "AppendedFormat.h"

#include <algorithm>
#include <vector>

#include "base/ConfigStore.h"
#include "ConfigKeys.h"
#include "base/DiagnosticLog.h"
#include "base/WinHandles.h"

namespace {

// Shared with the other launchers of the family.
constexpr const char* locatedKey = "SOFTWARE\\tarnwick\\mokru\\locatedjvms\\";
// Buffer size for readRegistryText, which keeps one byte for a NUL: stored data of more than 99
// bytes makes the read fail instead of being cut.
constexpr size_t currentVersionBytes = 100;
constexpr size_t homeBytes = AppendedFormat::valueBufferUnits;
constexpr DWORD keyNameUnits = AppendedFormat::valueBufferUnits;
// The located records an installer restricted to its own runtimes accepts.
constexpr const char* ownRuntimesMark = "fvn_jres";

// exe may name javaw.exe, since checkJavaExe can rewrite the path. locatedSearch takes an empty
// exe as nothing found.
struct Found {
    std::string exe;
    std::string version;
};

RegKey openForReading(HKEY root, const std::string& name) {
    RegKey key;
    if (RegOpenKeyExA(root, name.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return RegKey();
    return key;
}

bool readMachineText(const std::string& keyName, const char* valueName, size_t bytes, std::string& text) {
    RegKey key = openForReading(HKEY_LOCAL_MACHINE, keyName);
    return key && readRegistryText(key.get(), valueName, bytes, text);
}

// The index also moves past a name too long for the buffer, so that key is left out and the rest
// are still listed.
std::vector<std::string> subKeyNames(HKEY key) {
    std::vector<std::string> names;
    std::vector<char> name(keyNameUnits);
    for (DWORD index = 0;; ++index) {
        // The call overwrites length with the size of the name, so it is set back to the full
        // buffer for each key.
        DWORD length = keyNameUnits;
        LONG status = RegEnumKeyExA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        names.emplace_back(name.data(), length);
    }
    return names;
}

// Leaves found as it was unless the home passes, so a caller can go on to its next candidate with
// the same object.
bool checkHome(const std::string& home, const VersionComponents& min, const VersionComponents& max, Found& found) {
    std::string exe, version;
    if (!javaExeForHome(home, exe) || !checkJavaExe(exe, version, min, max, false, true)) return false;
    found = {exe, version};
    return true;
}

// An empty result stands for a missing key, a missing value or a version out of bounds. The prefix
// test lets a short value such as 1.8 through against a minimum of 1.8.0_100; checkHome tests the
// full version later.
std::string currentVersionInBounds(const char* keyName, const VersionComponents& min, const VersionComponents& max) {
    std::string value;
    if (!readMachineText(keyName, "CurrentVersion", currentVersionBytes, value) ||
        !versionPrefixInBounds(value, min, max))
        return {};
    return value;
}

// Just the newer of the two current versions gets its JavaHome checked; if that home fails, the
// other is not tried here. When a JDK is required the second key counts as empty.
bool currentVersionTest(const char* firstKey, const char* secondKey, const VersionComponents& min,
                        const VersionComponents& max, Found& found) {
    std::string first = currentVersionInBounds(firstKey, min, max);
    std::string second = configInt(Key::requireJdk) == 0 ? currentVersionInBounds(secondKey, min, max) : std::string();
    // Equal versions go to the second key.
    bool useFirst = isNewerVersion(first, second);
    const std::string& value = useFirst ? first : second;
    std::string home;
    if (value.empty() || !readMachineText(std::string(useFirst ? firstKey : secondKey) + "\\" + value, "JavaHome",
                                          homeBytes, home))
        return false;
    return checkHome(home, min, max, found);
}

bool enumerationTest(const char* keyName, const VersionComponents& min, const VersionComponents& max, Found& found) {
    RegKey key = openForReading(HKEY_LOCAL_MACHINE, keyName);
    if (!key) return false;
    std::vector<std::string> names;
    for (std::string& name : subKeyNames(key.get()))
        if (versionPrefixInBounds(name, min, max)) names.push_back(std::move(name));
    // Plain string order, not version order: 9 comes after 11.
    std::sort(names.begin(), names.end());
    // Walks from the back, so 1.8.0_202 is tried before its prefix 1.8, and the first home that
    // passes ends the search.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        RegKey versionKey = openForReading(key.get(), *it);
        std::string home;
        if (versionKey && readRegistryText(versionKey.get(), "JavaHome", homeBytes, home) &&
            checkHome(home, min, max, found))
            return true;
    }
    return false;
}

// The chain stops at its first hit, so the order of the keys ranks them: a newer runtime under a
// later key is not looked at.
bool javaSoftSearch(const VersionComponents& min, const VersionComponents& max, Found& found) {
    bool runtimesToo = configInt(Key::requireJdk) == 0;
    return currentVersionTest("SOFTWARE\\JavaSoft\\JDK", "SOFTWARE\\JavaSoft\\JRE", min, max, found) ||
           (runtimesToo && enumerationTest("SOFTWARE\\JavaSoft\\JRE", min, max, found)) ||
           enumerationTest("SOFTWARE\\JavaSoft\\JDK", min, max, found) ||
           currentVersionTest("SOFTWARE\\JavaSoft\\Java Development Kit",
                              "SOFTWARE\\JavaSoft\\Java Runtime Environment", min, max, found) ||
           (runtimesToo && enumerationTest("SOFTWARE\\JavaSoft\\Java Runtime Environment", min, max, found)) ||
           enumerationTest("SOFTWARE\\JavaSoft\\Java Development Kit", min, max, found);
}

bool locatedSearch(HKEY root, bool acceptAll, const VersionComponents& min, const VersionComponents& max,
                   Found& best) {
    RegKey key = openForReading(root, locatedKey);
    if (!key) return false;
    best = {};
    // A subkey name is a whole path with slashes, because a backslash separates registry keys. The
    // loop works on a copy that it turns back into a path.
    for (std::string exe : subKeyNames(key.get())) {
        std::replace(exe.begin(), exe.end(), '/', '\\');
        if (!acceptAll && exe.find(ownRuntimesMark) == std::string::npos) continue;
        std::string version;
        // Early-access versions are allowed here, unlike in checkHome. best.version starts empty,
        // and a version with at least one component is newer than that.
        if (checkJavaExe(exe, version, min, max, true, true) && isNewerVersion(version, best.version))
            best = {exe, version};
    }
    return !best.exe.empty();
}

bool locatedSearchBothRoots(bool acceptAll, const VersionComponents& min, const VersionComponents& max,
                            Found& found) {
    Found user, machine;
    bool hasUser = locatedSearch(HKEY_CURRENT_USER, acceptAll, min, max, user);
    bool hasMachine = locatedSearch(HKEY_LOCAL_MACHINE, acceptAll, min, max, machine);
    // On equal versions the machine record wins, because isNewerVersion is strict.
    if (hasUser && (!hasMachine || isNewerVersion(user.version, machine.version)))
        found = user;
    else if (hasMachine)
        found = machine;
    return hasUser || hasMachine;
}

}  // namespace

bool findRegisteredJvm(std::string& exe, std::string& version, const VersionComponents& min,
                       const VersionComponents& max) {
    bool ownRuntimesOnly = configInt(Key::locatedRuntimesOnly) != 0;
    Found javaSoft, located;
    bool hasJavaSoft = !ownRuntimesOnly && javaSoftSearch(min, max, javaSoft);
    if (hasJavaSoft) logInfo(L"found sun %S %S", javaSoft.exe.c_str(), javaSoft.version.c_str());
    bool hasLocated = locatedSearchBothRoots(!ownRuntimesOnly, min, max, located);
    if (hasLocated) logInfo(L"found located %S %S", located.exe.c_str(), located.version.c_str());
    if (!hasJavaSoft && !hasLocated) return false;
    // A tie goes to the located runtime: 17.0.2 from both searches picks it, while a JavaSoft
    // 17.0.9 beats a located 11.0.2.
    const Found& chosen =
        hasLocated && (!hasJavaSoft || !isNewerVersion(javaSoft.version, located.version)) ? located : javaSoft;
    exe = chosen.exe;
    version = chosen.version;
    return true;
}

// The key itself is the record: its name carries the path and no value is set. The user root is
// tried when the machine key cannot be created, as happens without sufficient rights; failure of
// both is ignored. Recording a path again just opens the existing key.
void recordLocatedJvm(const std::string& exePath) {
    std::string name = locatedKey + runtimeKeyName(exePath);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        RegKey key;
        if (RegCreateKeyExA(root, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(),
                            nullptr) == ERROR_SUCCESS)
            return;
    }
}
