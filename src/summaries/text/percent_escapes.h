// Percent-escapes as URLs write them: "%" and a byte's two hexadecimal digits.
#pragma once

#include <string>

namespace summaries::percent {

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_value(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

constexpr bool is_hex_digit(char32_t c)
{
    return hex_value(c) >= 0;
}

enum class letters { lower_case, upper_case };

// Appends the byte's escape, its hexadecimal letters in the case given.
inline void append_escape(std::string& out, unsigned char byte, letters hex_case)
{
    const char* digits = hex_case == letters::lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

}  // namespace summaries::percent
