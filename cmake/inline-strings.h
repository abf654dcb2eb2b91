// Forced into the launcher's units: the string members the launcher uses are
// compiled into it rather than taken from libstdc++'s two instantiation
// objects, which bring every member of std::string and std::wstring (68 KB).
// The value -1 switches off only basic_string's explicit instantiation
// declarations.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE -1
