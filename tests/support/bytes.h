// Bytes as a failure report shows them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace testing_support {

// "41 C3 A3 ": each byte in hex.
inline std::string hex(std::string_view bytes)
{
    std::string out;
    for (unsigned char byte : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", byte);
        out += text;
    }
    return out;
}

}  // namespace testing_support
