// Text for the user on standard output (quiet runs).
#pragma once

#include <string>

// Narrow text to the attached console, else to the runtime's stdout; flushed.
void writeStdout(const std::string& text);
