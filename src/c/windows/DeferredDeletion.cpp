// Placeholder until the deletion and reboot modes land (being written now).
#include "DeferredDeletion.h"

int runDeletionMode(const std::wstring&) { return 0; }
void runRebootMode() {}
bool restartWindows() { return false; }
