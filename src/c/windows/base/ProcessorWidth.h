// The processor width this launcher is built for. A process loads Java
// runtimes of its own width only, so the texts that name a runtime's width
// differ between the two launchers: the "{0}-bit" argument and the wording
// of the two messages about a runtime that did not load.
#pragma once

#include "ConfigKeys.h"

#ifdef _WIN64
constexpr const wchar_t* processorWidth = L"64";
constexpr const char* processorWidthNarrow = "64";
constexpr int variableNotWorkingRuntimeMessage = Msg::variableNotWorkingRuntime64;
constexpr int vmDamagedMessage = Msg::vmDamaged64;
#else
constexpr const wchar_t* processorWidth = L"32";
constexpr const char* processorWidthNarrow = "32";
constexpr int variableNotWorkingRuntimeMessage = Msg::variableNotWorkingRuntime;
constexpr int vmDamagedMessage = Msg::vmDamaged;
#endif
