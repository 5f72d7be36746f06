// The encodings of the Encoding standard, all of them, decoded as it says: what a browser does
// with the same bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace summaries::encodings {

// The names encoding_for_label gives that the page's encoding sniffing treats specially.
inline constexpr std::string_view utf8 = "UTF-8";
inline constexpr std::string_view utf16le = "UTF-16LE";
inline constexpr std::string_view utf16be = "UTF-16BE";
inline constexpr std::string_view windows_1252 = "windows-1252";
inline constexpr std::string_view x_user_defined = "x-user-defined";

// The encoding a label names, by its name in the standard; nothing for an unknown label.
// Surrounding ASCII white space and letter case do not matter.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes, without a byte-order mark, as UTF-8; each error becomes U+FFFD. UTF-8 is returned
// as it is, since the HTML parser repairs malformed sequences in the same way.
std::string decode(std::string_view bytes, std::string_view encoding);

bool is_valid_utf8(std::string_view bytes);

}  // namespace summaries::encodings
