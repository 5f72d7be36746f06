// Where a page names its character encoding: the Content-Type header, and a <meta> among its
// first bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace summaries::charset {

// How many of a page's first bytes the <meta> prescan reads.
inline constexpr std::size_t prescan_length = 1024;

// The charset of a Content-Type header as the Fetch standard extracts its MIME type: the last
// parsable value counts, and a charset carries over to a later value of the same type.
std::optional<std::string_view> encoding_from_content_type(std::string_view content_type);

// The HTML standard's prescan of a page's first prescan_length bytes (all of a shorter page) for
// a <meta> that names the encoding.
std::optional<std::string_view> prescan_for_meta(std::string_view first_bytes);

}  // namespace summaries::charset
