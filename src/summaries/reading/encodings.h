// The encodings of the Encoding standard, all of them, decoded as it says: what a browser does
// with the same bytes.
#pragma once

#include <cstddef>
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

enum class iso_2022_jp_mode : unsigned char {
    ascii,
    roman,
    katakana,
    lead_byte,
    trail_byte,
    escape_start,
    escape
};

// What an encoding's steps remember from one piece of bytes to the next, besides the bytes of a
// sequence that a piece ends in the middle of.
struct decoder_state
{
    const char16_t* single_byte_high = nullptr;  // the single-byte encoding's table
    iso_2022_jp_mode mode = iso_2022_jp_mode::ascii;
    iso_2022_jp_mode output_mode = iso_2022_jp_mode::ascii;
    unsigned char lead = 0;
    bool nothing_since_escape = false;  // nothing written since the last escape sequence
    bool replacement_written = false;
};

// One encoding's decoder over bytes that arrive in pieces: whatever way the bytes are cut, the
// pieces decode to the same text as the whole, each error to U+FFFD. A sequence that a piece
// ends in the middle of (never more than three bytes) waits for the next piece. Linear in the
// bytes.
class decoder
{
public:
    // Any name encoding_for_label gives; std::logic_error for another.
    explicit decoder(std::string_view encoding);

    // Appends the UTF-8 of the bytes to out. After the last piece, a sequence left unfinished is
    // an error.
    void decode(std::string_view bytes, std::string& out, bool last_piece = false);
    void finish(std::string& out) { decode({}, out, true); }

    using steps = std::size_t (*)(decoder_state&, std::string_view bytes, bool last_piece,
                                  std::string& out);

private:
    steps steps_ = nullptr;
    decoder_state state_;
    std::string unfinished_;  // the start of a sequence that the last piece cut off
    std::string joined_;
};

// The bytes, without a byte-order mark, as UTF-8.
std::string decode(std::string_view bytes, std::string_view encoding);

// How far bytes are well-formed UTF-8 (as strict as the Encoding standard: no overlong forms, no
// surrogates, nothing past U+10FFFF): `valid` bytes of whole sequences, then nothing, an
// ill-formed sequence, or (`cut`) the start of a sequence that the bytes end too early to tell.
struct utf8_check
{
    std::size_t valid = 0;
    bool cut = false;
};
utf8_check check_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace summaries::encodings
