// ASCII character tests as HTML's tokenizer, HTTP and the encoding labels use them: locale-free,
// unlike <cctype>.
#pragma once

#include <algorithm>
#include <string_view>

namespace summaries::ascii {

inline bool is_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Tab, line feed, carriage return and space: what HTTP trims from header values.
inline bool is_http_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The text without the white space that `is_space` tells at its end, or at both ends.
template <typename space_test>
std::string_view trimmed_end(std::string_view text, space_test is_space)
{
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

template <typename space_test>
std::string_view trimmed(std::string_view text, space_test is_space)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    return trimmed_end(text, is_space);
}

inline std::string_view trim_http_white_space(std::string_view text)
{
    return trimmed(text, is_http_white_space);
}

inline bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace summaries::ascii
