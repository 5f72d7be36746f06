// What the fuzz targets share: a property check that aborts with the input shown, and
// reference readings of UTF-8 and white space written apart from the code they check.
#pragma once

#include "utf8.h"

#include <wx/string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The input of the current run, kept so that a failed property can show it.
inline std::string_view current_input;

[[noreturn]] inline void property_failed(const char* property, const std::string& detail)
{
    std::fprintf(stderr, "property failed: %s\n", property);
    if (!detail.empty())
        std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fprintf(stderr, "  input (%zu bytes):", current_input.size());
    const std::size_t shown = std::min<std::size_t>(current_input.size(), 256);
    for (std::size_t i = 0; i < shown; ++i)
        std::fprintf(stderr, " %02x", static_cast<unsigned char>(current_input[i]));
    std::fprintf(stderr, "%s\n", shown < current_input.size() ? " ..." : "");
    std::abort();  // libFuzzer saves the input; the replay test fails
}

inline void check(bool holds, const char* property, const std::string& detail = {})
{
    if (!holds)
        property_failed(property, detail);
}

// Unicode 15 PropList.txt White_Space, listed code point by code point.
inline bool unicode_white_space(char32_t c)
{
    static constexpr char32_t listed[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
                                          0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                          0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                          0x2029, 0x202F, 0x205F, 0x3000};
    return std::find(std::begin(listed), std::end(listed), c) != std::end(listed);
}

inline bool is_scalar_value(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The code points of well-formed UTF-8 (shortest form, no surrogates, at most U+10FFFF).
inline std::optional<std::u32string> decode_utf8(std::string_view bytes)
{
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + length > bytes.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || !is_scalar_value(c))
            return std::nullopt;
        out += c;
        i += length;
    }
    return out;
}

using summaries::utf8::append;  // to build a title from code points

// Text as a user could type it: every well-formed UTF-8 sequence is its code point and every
// other byte stands for itself as Latin-1, so any input is some text and no byte is lost.
inline std::u32string typed_text(std::string_view bytes)
{
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = 1;
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        std::optional<std::u32string> one;
        if (i + length <= bytes.size())
            one = decode_utf8(bytes.substr(i, length));
        if (one && one->size() == 1) {
            out += one->front();
            i += length;
        } else {
            out += static_cast<char32_t>(lead);
            ++i;
        }
    }
    return out;
}

inline wxString to_wx(const std::u32string& text)
{
    wxString out;
    for (char32_t c : text)
        out += wxUniChar(static_cast<wxUint32>(c));
    return out;
}

inline std::u32string code_points(const wxString& text)
{
    std::u32string out;
    for (wxUniChar c : text)
        out += static_cast<char32_t>(c.GetValue());
    return out;
}

inline std::string printable(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%X}", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    return out;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
