// Readable names for the configuration keys, usable in manifests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

std::optional<int32_t> keyForAlias(const std::string& name);
// nullptr when the key has no alias.
const char* aliasForKey(int32_t key);
