#include "WindowsNames.h"

#include <cstdint>

namespace {

constexpr size_t maxComponentChars = 255;

// Windows-1252 superscript one, two and three: "COM\xB9" is a device too.
bool isDeviceDigit(char c) {
    const auto b = static_cast<uint8_t>(c);
    return (c >= '1' && c <= '9') || b == 0xB9 || b == 0xB2 || b == 0xB3;
}

// A device name opens the device in every directory, with any extension
// ("aux.txt") and with blanks before the extension.
bool isDeviceName(const std::string& component) {
    std::string stem = foldCase(component.substr(0, component.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
           isDeviceDigit(stem[3]);
}

}  // namespace

std::string windowsComponentProblem(const std::string& component) {
    if (isDeviceName(component)) return "has the component \"" + component + "\", a device name on Windows";
    const char last = component.empty() ? '\0' : component.back();
    if (last == '.' || last == ' ')
        return "has the component \"" + component + "\" ending in " + (last == '.' ? "a dot" : "a blank") +
               ", which Windows drops";
    if (component.size() > maxComponentChars)
        return "has a component of " + std::to_string(component.size()) + " characters, more than the " +
               std::to_string(maxComponentChars) + " Windows allows";
    return {};
}

std::string foldCase(std::string name) {
    for (char& c : name) {
        const auto b = static_cast<uint8_t>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
            c = static_cast<char>(b + 0x20);
        else if (b == 0x8A || b == 0x8C || b == 0x8E)  // S, OE, Z with caron or ligature
            c = static_cast<char>(b + 0x10);
        else if (b == 0x9F)  // Y with diaeresis
            c = static_cast<char>(0xFF);
    }
    return name;
}
