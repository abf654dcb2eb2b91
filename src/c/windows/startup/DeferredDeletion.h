// Modes the Java side starts the launcher in after it has ended: delete the
// files it lists once its process is gone, and reboot.
#pragma once

#include <string>

// Exit code of the deletion mode (always 0); the list file is deleted at the end.
int runDeletionMode(const std::wstring& listFile);
void runRebootMode();
// Enables the shutdown privilege and asks Windows to restart; true when accepted.
bool restartWindows();
