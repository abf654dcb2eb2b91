// Runtimes the registry knows of: the keys Java installers write, and the
// records of runtimes a user once located by hand.
#pragma once

#include <string>

#include "runtime/JavaProbe.h"

// The best registered runtime that passes its check and is not known to be
// broken; each call after addNonWorkingJava yields the next best.
bool findRegisteredJvm(std::string& exe, std::string& version, const VersionComponents& min,
                       const VersionComponents& max);
// Remembers a runtime the user chose, per machine or else per user.
void recordLocatedJvm(const std::string& exePath);
