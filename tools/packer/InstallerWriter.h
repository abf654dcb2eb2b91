// The build command: launcher image plus appended data into one installer.
#pragma once

#include <functional>
#include <string>

struct BuildOptions {
    std::string launcher;
    // Without a launcher: finds the one of the manifest's width (32 or 64),
    // or throws.
    std::function<std::string(int width)> defaultLauncher;
    std::string manifest;
    std::string output;
    bool quiet = false;
};

// Throws InputError on bad input or a failed write; the output then stays untouched.
void buildInstaller(const BuildOptions& options);
