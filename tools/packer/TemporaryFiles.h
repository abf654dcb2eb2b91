// Files that exist only while a build runs: removed when the build fails, and
// also when SIGINT, SIGTERM or SIGHUP end the tool half way.
#pragma once

#include <string>

// Installs the signal handlers; called once at start.
void removeTemporaryFilesOnSignals();

// Registers a file for removal by the signal handlers, until forgotten.
void watchTemporaryFile(const std::string& path);
void forgetTemporaryFile(const std::string& path);
