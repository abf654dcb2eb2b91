/*
 * Translates between the numeric configuration keys and the names a manifest may use for them.
 * Both directions scan one constant table from the front, so a row added there serves both lookups
 * and they cannot drift apart. There is no mutable state and no setup, so the order of calls does
 * not matter. The manifest reader resolves config names through keyForAlias and words its error
 * messages through aliasForKey.
 */
#include "KeyAliases.h"

#include "ConfigKeys.h"

namespace {

// One row of the table. Names must differ from each other, and so must keys, because a lookup
// stops at the first match and a later duplicate would be unreachable from that side. A key
// without a row, such as splashLine1Base + 3, can still be given by its number.
struct KeyAlias {
    int32_t key;
    const char* name;
};

// Keep in step with the alias table in docs/format.md (a test compares them).
constexpr KeyAlias aliases[] = {
    {Key::redirectStderr, "errorOutputEnabled"},
    {Key::stderrFile, "errorOutputFile"},
    {Key::redirectStdout, "standardOutputEnabled"},
    {Key::stdoutFile, "standardOutputFile"},
    {Key::fifthLauncherArgument, "fifthLauncherArgument"},
    {Key::launcherType, "launcherType"},
    {Key::splashTextSettings, "passSplashTexts"},
    {Key::classPath, "classPath"},
    {Key::mainClass, "mainClass"},
    {Key::vmParameters, "vmParameters"},
    {Key::applicationArguments, "applicationArguments"},
    {Key::javaOptionArguments, "jArgumentsAsVmOptions"},
    {Key::minJavaVersion, "minJavaVersion"},
    {Key::maxJavaVersion, "maxJavaVersion"},
    {Key::vmSearchSequence, "vmSearchSequence"},
    {Key::allowEarlyAccess, "allowEarlyAccess"},
    {Key::requireJdk, "requireJdk"},
    {Key::modulePath, "modulePath"},
    {Key::modularLaunch, "modularLaunch"},
    {Key::workingDirectory, "workingDirectory"},
    {Key::downloadUrl, "runtimeDownloadUrl"},
    {Key::runtimeArchiveSize, "runtimeArchiveSize"},
    {Key::vmSubDirectory, "preferredVmDirectory"},
    {Key::pack200Runtime, "pack200Runtime"},
    {Key::noOwnDialog, "noOwnDialog"},
    {Key::downloadWithoutAsking, "downloadWithoutAsking"},
    {Key::globalInstanceName, "globalInstanceName"},
    {Key::noWatchdogTimeout, "watchdogNeverExits"},
    {Key::applicationId, "applicationId"},
    {Key::preferInstalledRuntime, "preferInstalledRuntime"},
    {Key::splashTextSecondFlag, "splashTextSecondFlag"},
    {Key::locatedRuntimesOnly, "locatedRuntimesOnly"},
    {Key::readVmOptionsFile, "readVmOptionsFile"},
    {Key::productKind, "productKind"},
    {Key::fileCount, "extractCount"},
    {Key::fileNames, "fileNames"},
    {Key::runtimeLocationBase, "runtimeConfigDirectory"},
    {Key::nativeLibraryDirectories, "nativeLibraryDirectories"},
    {Key::singleInstance, "singleInstance"},
    {Key::bringInstanceToFront, "bringFirstInstanceForward"},
    {Key::tempDirLongNames, "longTempPaths"},
    {Key::reducePath, "windowsOnlyPath"},
    {Key::removeJavaOptionVariables, "clearJavaOptionVariables"},
    {Key::splashLine1Base, "splashText1X"},
    {Key::splashLine1Base + 1, "splashText1Y"},
    {Key::splashLine1Base + 2, "splashText1Text"},
    {Key::splashLine1Base + 4, "splashText1FontSize"},
    {Key::splashLine1Base + 5, "splashText1Color"},
    {Key::splashLine1Base + 6, "splashText1FontStyle"},
    {Key::splashLine2Base, "splashText2X"},
    {Key::splashLine2Base + 1, "splashText2Y"},
    {Key::splashLine2Base + 2, "splashText2Text"},
    {Key::splashLine2Base + 4, "splashText2FontSize"},
    {Key::splashLine2Base + 5, "splashText2Color"},
    {Key::splashLine2Base + 6, "splashText2FontStyle"},
    {Key::versionSpecificCount, "versionOptionCount"},
};

}  // namespace

// The comparison is exact, including case: "classPath" finds its key, while "classpath" and the
// empty string give nullopt.
std::optional<int32_t> keyForAlias(const std::string& name) {
    for (const KeyAlias& a : aliases)
        if (name == a.name) return a.key;
    return std::nullopt;
}

// The result points at a string literal, so callers may keep it without copying or freeing it.
const char* aliasForKey(int32_t key) {
    for (const KeyAlias& a : aliases)
        if (a.key == key) return a.name;
    return nullptr;
}
