// Every configuration key and message id the launcher reads. The packer
// writes them; the launcher never does. A missing key reads as empty / 0.
#pragma once

namespace Key {
// Launcher kind, start-up and process environment.
constexpr int launcherType = 107;             // int: 1 windowed launcher, 5 installer; 1/5 keep errors in boxes
constexpr int noOwnDialog = 155;              // int
constexpr int productKind = 2001;             // text, first character: "e" mokru, "i" installer
constexpr int workingDirectory = 146;         // wide, relative to the executable's directory
constexpr int nativeLibraryDirectories = 10004;  // text, ";"-separated
constexpr int tempDirLongNames = 10009;       // int
constexpr int reducePath = 10010;             // int
constexpr int removeJavaOptionVariables = 10012;  // int
constexpr int singleInstance = 10005;         // int
constexpr int bringInstanceToFront = 10008;   // int
constexpr int globalInstanceName = 158;       // int

// Embedded files.
constexpr int fileCount = 2002;               // int
constexpr int fileNames = 2003;               // text, ";"-separated, each followed by ";"

// Java runtime search and provisioning.
constexpr int minJavaVersion = 126;
constexpr int maxJavaVersion = 127;
constexpr int vmSearchSequence = 128;
constexpr int allowEarlyAccess = 130;
constexpr int requireJdk = 131;
constexpr int vmSubDirectory = 152;
constexpr int applicationId = 160;
constexpr int locatedRuntimesOnly = 165;
constexpr int runtimeLocationBase = 10003;
constexpr int downloadUrl = 150;
constexpr int runtimeArchiveSize = 151;
constexpr int pack200Runtime = 153;
constexpr int downloadWithoutAsking = 157;
constexpr int noWatchdogTimeout = 159;
constexpr int preferInstalledRuntime = 161;

// VM options and the Java launch.
constexpr int classPath = 121;
constexpr int modulePath = 132;
constexpr int mainClass = 122;
constexpr int vmParameters = 123;
constexpr int applicationArguments = 124;
constexpr int javaOptionArguments = 125;
constexpr int modularLaunch = 133;
constexpr int readVmOptionsFile = 166;
constexpr int versionSpecificCount = 10200;
constexpr int versionSpecificConditionBase = 10201;  // + 2i
constexpr int versionSpecificLineBase = 10202;       // + 2i
constexpr int redirectStderr = 102;
constexpr int stderrFile = 103;
constexpr int redirectStdout = 104;
constexpr int stdoutFile = 105;
constexpr int fifthLauncherArgument = 106;
constexpr int splashTextSettings = 108;
constexpr int splashTextSecondFlag = 163;
constexpr int splashLine1Base = 10109;
constexpr int splashLine2Base = 10116;
}  // namespace Key

namespace Msg {
constexpr int errorCaption = 1000;
constexpr int vmNotStarted = 1005;
constexpr int pathEntryMissing = 1006;
constexpr int variableUndefined = 1008;
constexpr int internalError = 1009;
constexpr int mainClassNotLoaded = 1010;
constexpr int mainMethodMissing = 1011;
constexpr int noTempDirectory = 1015;
constexpr int noVmFound = 1016;
constexpr int variableNotWorkingRuntime = 1017;
constexpr int vmDamaged = 1019;
// The 64-bit launcher's wordings of 1017 and 1019.
constexpr int variableNotWorkingRuntime64 = 1018;
constexpr int vmDamaged64 = 1020;
constexpr int downloadProgressText = 20001;
constexpr int noInternetFunctions = 20002;
constexpr int downloadFailed = 20003;
constexpr int locateDialogTitle = 20004;
constexpr int locateExplanationDownload = 20005;
constexpr int locateExplanationNoDownload = 20006;
constexpr int progressExplanation = 20007;
constexpr int downloadProgressLine = 20008;
constexpr int connecting = 20009;
constexpr int downloadButton = 20010;
constexpr int locateButton = 20011;
constexpr int cancelButton = 20012;
constexpr int installerTitle = 20013;
constexpr int javaWindowTimeout = 20014;
constexpr int installerDamaged = 20016;
constexpr int diskFull = 20018;
constexpr int minimumVersionLabel = 20019;
constexpr int maximumVersionLabel = 20020;
}  // namespace Msg
