/*
 * Holds the English default texts as a constant table of key and text pairs, together with its
 * length. Other code reaches both through the extern declarations in the header and finds a text
 * by its key, not by its position. The placeholders belong to the contract with the code that
 * fills them in: a reworded text has to keep the same conversions in the same order, and a literal
 * percent sign in a printf text is written %%, as in the download progress line.
 */
#include "DefaultMessages.h"

#include <cstddef>

#include "ConfigKeys.h"

// "{0}" is replaced by the launcher where a message takes an argument;
// "%S" and the "%f" family are the printf conversions of MessageFormats.h.
// 1017 and 1019 are the 32-bit launcher's wordings, 1018 and 1020 the 64-bit one's.
const DefaultMessage defaultMessages[] = {
    {Msg::errorCaption, "Setup Error"},
    {Msg::vmNotStarted, "The Java runtime could not be started."},
    {Msg::pathEntryMissing, "A file that the installer needs is missing: {0}"},
    {Msg::variableUndefined, "The environment variable {0}, which the installer needs, is not set."},
    {Msg::internalError, "An internal error occurred (code {0})."},
    {Msg::mainClassNotLoaded, "The installer's main class could not be loaded."},
    {Msg::mainMethodMissing, "The installer's main method was not found."},
    {Msg::noTempDirectory,
     "No usable temporary directory was found. Set the TEMP environment variable to a writable directory and try "
     "again."},
    {Msg::noVmFound, "No suitable {0}-bit Java runtime was found on this computer."},
    {Msg::variableNotWorkingRuntime, "The environment variable {0} does not point to a working 32-bit Java runtime."},
    {Msg::variableNotWorkingRuntime64, "The environment variable {0} does not point to a working 64-bit Java runtime."},
    {Msg::vmDamaged, "The Java runtime at {0} could not be loaded: it is damaged or is not a 32-bit runtime."},
    {Msg::vmDamaged64, "The Java runtime at {0} could not be loaded: it is damaged or is not a 64-bit runtime."},
    {Msg::downloadProgressText, "Downloading a Java runtime..."},
    {Msg::noInternetFunctions, "The internet functions of Windows are not available: no Java runtime can be downloaded."},
    {Msg::downloadFailed, "The Java runtime could not be downloaded."},
    {Msg::locateDialogTitle, "Locate java.exe"},
    {Msg::locateExplanationDownload,
     "This installer needs a %S-bit Java runtime, and none was found on this computer. Download one, or locate the "
     "java.exe of an installed runtime."},
    {Msg::locateExplanationNoDownload,
     "This installer needs a %S-bit Java runtime, and none was found on this computer. Locate the java.exe of an "
     "installed runtime."},
    {Msg::progressExplanation, "Preparing the installation. Please wait..."},
    {Msg::downloadProgressLine, "%.1f MB of %.1f MB (%.0f%%) at %.0f kB/s"},
    {Msg::connecting, "Connecting..."},
    {Msg::downloadButton, "Download"},
    {Msg::locateButton, "Locate..."},
    {Msg::cancelButton, "Cancel"},
    {Msg::installerTitle, "Setup"},
    {Msg::javaWindowTimeout, "The installer window did not appear in time."},
    {Msg::installerDamaged, "The installer file is damaged. Please download it again."},
    {Msg::diskFull, "There is not enough free disk space to extract the installer."},
    {Msg::minimumVersionLabel, "minimum version"},
    {Msg::maximumVersionLabel, "maximum version"},
};

// Computed here because only this file sees the array's full size; the header declares it without
// bounds, where sizeof would not compile. A row added above is counted without further change. The
// header must stay included: it declares both constants extern, and without that a const at
// namespace scope would be private to this file.
const size_t defaultMessageCount = sizeof defaultMessages / sizeof defaultMessages[0];
