// The rules Windows applies to file names beyond the forbidden characters:
// device names, trailing dots and blanks, component length, and case.
#pragma once

#include <string>

// Why Windows could not create a file or directory of this name (one path
// component, Windows-1252 bytes); empty when it can.
std::string windowsComponentProblem(const std::string& component);

// The name as Windows compares names: the letters of Windows-1252 in lower case.
std::string foldCase(std::string name);
