// The ordered search for a usable Java runtime and the loading of its VM library.
#pragma once

// True when a VM library is loaded and its JNI_CreateJavaVM entry is known.
bool LoadDLL(bool showErrors, const char* location, bool locationIsJavaExe);
