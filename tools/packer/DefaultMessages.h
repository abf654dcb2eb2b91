// The packer's English text for every message the launcher shows, written
// for each message the manifest does not give; docs/messages.md lists them.
#pragma once

#include <cstddef>
#include <cstdint>

struct DefaultMessage {
    int32_t key;
    const char* text;  // UTF-8
};

extern const DefaultMessage defaultMessages[];
extern const size_t defaultMessageCount;
