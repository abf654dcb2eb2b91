// Helpers shared by the JNI natives.
#pragma once

// Loads "davhlpr.dll" and "fwbase.dll" once, from the restricted search path,
// before any shell function could pull them in from an unsafe place.
void preloadSystemLibraries();
