// The version resource (RT_VERSION): the fixed file information and one
// string table (US English, Unicode) that Explorer's file properties show.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct VersionFields {
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    // String names ("CompanyName", ...) and their values, in this order.
    std::vector<std::pair<std::string, std::u32string>> strings;
};

// The language and code page of the string table: US English, Unicode.
constexpr uint16_t versionLanguage = 0x0409;
constexpr uint16_t versionCodePage = 1200;

std::string versionBlock(const VersionFields& fields);
