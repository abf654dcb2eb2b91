// The ordered search for a usable Java runtime and the loading of its VM library.
#pragma once

enum class RuntimeLoad {
    loaded,          // a VM library is loaded and its JNI_CreateJavaVM entry is known
    notLoaded,
    unpack200Failed, // a candidate's packed jars needed an unpack200 that could not be started
};
RuntimeLoad LoadDLL(bool showErrors, const char* location, bool locationIsJavaExe);
