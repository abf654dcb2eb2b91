// Runtime provisioning steps whose real units are not part of this build
// yet. Each answers "nothing available", so a run that needs a runtime takes
// the "no runtime" path. Delete a function here when its unit lands.
#include "base/DiagnosticLog.h"
#include "runtime/RuntimeState.h"
#include "runtime/RuntimeDownload.h"

void provideRuntimeByDownload(HWND) { logInfo(L"runtime download not available in this build"); }
