// The Encoding standard's labels and indexes, generated at build time from its data files in
// data/whatwg-encoding by scripts/generate-encoding-tables.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace summaries::encoding_tables {

struct label_entry
{
    std::string_view label;     // lower case
    std::string_view encoding;  // the encoding's name, as the standard writes it
};
// Every label of every encoding, sorted by label.
extern const std::span<const label_entry> labels;

struct single_byte_encoding
{
    std::string_view name;
    char16_t high[128];  // the code point of each byte from 0x80 on; U+FFFD where there is none
};
extern const std::span<const single_byte_encoding> single_byte_encodings;

// The code point at each pointer of a legacy multi-byte index; 0 where the index has none.
extern const std::span<const char16_t> index_jis0208;
extern const std::span<const char16_t> index_jis0212;
extern const std::span<const char16_t> index_euc_kr;
extern const std::span<const char16_t> index_gb18030;
// For the pointers whose bit is set in big5_plane_2, index_big5 holds the low 16 bits of a code
// point in plane 2.
extern const std::span<const char16_t> index_big5;
extern const std::span<const std::uint32_t> big5_plane_2;

// The start of each range of gb18030's four-byte sequences that map to consecutive code points.
struct gb18030_range
{
    std::uint32_t pointer;
    std::uint32_t code_point;
};
extern const std::span<const gb18030_range> gb18030_ranges;

}  // namespace summaries::encoding_tables
