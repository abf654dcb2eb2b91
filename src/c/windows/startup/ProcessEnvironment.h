// Shapes the environment the VM will inherit: product kind, PATH, the Java
// option variables, the working directory and the native library directories.
#pragma once

#include <windows.h>

#include <string>

void setProductKind();
void reducePath();
void removeJavaOptionVariables();
void setWorkingDirectory();
void setNativeLibraryPath();

