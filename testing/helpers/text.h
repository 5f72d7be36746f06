// Small text helpers that the tests and the fuzz targets share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

// ASCII letters in lower case, whatever the locale: how the site and the standards compare
// addresses, encoding names and slugs, which a Turkish "I" must not change.
inline std::string ascii_lower_case(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The piece, `times` times over: the long and deep pages the tests feed the read.
inline std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

}  // namespace testing_support
