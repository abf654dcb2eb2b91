// The build command: launcher image plus appended data into one installer.
#pragma once

#include <string>

struct BuildOptions {
    std::string launcher;
    std::string manifest;
    std::string output;
    bool quiet = false;
};

// Throws InputError on bad input or a failed write; the output then stays untouched.
void buildInstaller(const BuildOptions& options);
