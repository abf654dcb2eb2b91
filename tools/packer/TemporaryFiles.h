// Files that exist only while a build runs: removed when the build fails, and
// also when SIGINT, SIGTERM or SIGHUP end the tool half way.
#pragma once

#include <string>

// Installs the signal handlers; called once at start.
void removeTemporaryFilesOnSignals();

// Creates a file from a mkstemp template (completed in place) and registers
// it for removal by the signal handlers, until forgotten; -1 and errno when
// it cannot be created.
int createTemporaryFile(std::string& pathTemplate);
void forgetTemporaryFile(const std::string& path);
