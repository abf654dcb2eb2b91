#include "JavaVMLauncher.h"

namespace {
std::string jvmHome;
}

void setJvmHome(const std::string& home) { jvmHome = home; }
const std::string& getJvmHome() { return jvmHome; }
