// The start-up markers: registry values under HKCU that tell the Java side
// (and a later start) that an installer is starting.
#pragma once

#include <windows.h>

// perProcess: the value named with this process's id; plain: the shared one.
// Nothing happens in a language-restart run.
void setInstallMarkers(bool set, bool perProcess, bool plain);
// The marker's value, 0 when missing.
DWORD readInstallMarker(bool perProcess);
