// The Encoding standard's decoders over its own indexes. Each reads the bytes once, front to
// back; where the standard puts bytes back into the stream after an error, the decoder steps
// back over them, never more than three, so the time stays linear in the body. The bytes may come
// in pieces: a sequence that a piece cuts off is decoded again from its start with the next
// piece, so each step below either finishes a sequence from the bytes it has or, short of bytes
// before the last piece, uses none.
#include "encodings.h"

#include "encoding_tables.h"
#include "text.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

namespace summaries::encodings {

namespace {

namespace tables = encoding_tables;

constexpr std::string_view replacement = "replacement";
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Room for `more` bytes, growing geometrically so that pieces appended one after another stay
// linear.
void reserve_more(std::string& text, std::size_t more)
{
    if (text.capacity() - text.size() < more)
        text.reserve(std::max(text.size() + more, text.capacity() * 2));
}

// Where a decoder writes: code points as UTF-8, each error as U+FFFD.
class output
{
public:
    output(std::string& text, std::size_t expected_growth) : text_(text)
    {
        reserve_more(text_, expected_growth);
    }
    void code_point(char32_t c) { utf8::append(text_, c); }
    void error() { text_ += replacement_character; }

private:
    std::string& text_;
};

unsigned char byte_at(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

bool in_range(unsigned byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

// 0 where the index has no code point.
char32_t index_code_point(std::span<const char16_t> index, std::size_t pointer)
{
    return pointer < index.size() ? index[pointer] : 0;
}

char32_t big5_code_point(std::size_t pointer)
{
    const char32_t low = index_code_point(tables::index_big5, pointer);
    const std::size_t word = pointer / 32;
    const bool plane_2 =
        word < tables::big5_plane_2.size() && (tables::big5_plane_2[word] >> (pointer % 32) & 1);
    return plane_2 ? 0x20000 | low : low;
}

char32_t gb18030_ranges_code_point(std::uint32_t pointer)
{
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
        return 0;
    if (pointer == 7457)
        return 0xE7C7;
    const auto after = std::upper_bound(
        tables::gb18030_ranges.begin(), tables::gb18030_ranges.end(), pointer,
        [](std::uint32_t p, const tables::gb18030_range& range) { return p < range.pointer; });
    const tables::gb18030_range& range = *std::prev(after);  // the first range starts at 0
    return range.code_point + (pointer - range.pointer);
}

// How every legacy multi-byte decoder ends a two-byte sequence: with its code point, or with an
// error after which an ASCII trail byte is read again. Returns the bytes used.
std::size_t end_pair(output& out, char32_t code_point, unsigned char trail)
{
    if (code_point != 0) {
        out.code_point(code_point);
        return 2;
    }
    out.error();
    return trail < 0x80 ? 1 : 2;
}

std::size_t error_using(output& out, std::size_t bytes_used)
{
    out.error();
    return bytes_used;
}

// The sequence decoders below each start at a byte outside ASCII and return the bytes used, or 0
// when the bytes end before the sequence does and more are to come. At the end of the last piece,
// an unfinished sequence is one error.

std::size_t gb18030_sequence(output& out, std::string_view rest, bool last)
{
    const unsigned char first = byte_at(rest, 0);
    if (first == 0x80) {
        out.code_point(0x20AC);
        return 1;
    }
    if (first == 0xFF)
        return error_using(out, 1);
    if (rest.size() < 2)
        return last ? error_using(out, 1) : 0;
    const unsigned char second = byte_at(rest, 1);
    if (!in_range(second, 0x30, 0x39)) {
        char32_t code_point = 0;
        if (in_range(second, 0x40, 0x7E) || in_range(second, 0x80, 0xFE))
            code_point = index_code_point(tables::index_gb18030, (first - 0x81) * 190 + second -
                                                                     (second < 0x7F ? 0x40 : 0x41));
        return end_pair(out, code_point, second);
    }
    // A four-byte sequence: a wrong third or fourth byte is read again with those before it.
    if (rest.size() < 3)
        return last ? error_using(out, rest.size()) : 0;
    if (!in_range(byte_at(rest, 2), 0x81, 0xFE))
        return error_using(out, 1);
    if (rest.size() < 4)
        return last ? error_using(out, rest.size()) : 0;
    if (!in_range(byte_at(rest, 3), 0x30, 0x39))
        return error_using(out, 1);
    const std::uint32_t pointer = (first - 0x81) * 12600 + (second - 0x30) * 1260 +
                                  (byte_at(rest, 2) - 0x81) * 10 + byte_at(rest, 3) - 0x30;
    if (const char32_t code_point = gb18030_ranges_code_point(pointer))
        out.code_point(code_point);
    else
        out.error();
    return 4;
}

std::size_t big5_sequence(output& out, std::string_view rest, bool last)
{
    const unsigned char lead = byte_at(rest, 0);
    if (!in_range(lead, 0x81, 0xFE))
        return error_using(out, 1);
    if (rest.size() < 2)
        return last ? error_using(out, 1) : 0;
    const unsigned char trail = byte_at(rest, 1);
    char32_t code_point = 0;
    if (in_range(trail, 0x40, 0x7E) || in_range(trail, 0xA1, 0xFE)) {
        const std::size_t pointer = (lead - 0x81) * 157 + trail - (trail < 0x7F ? 0x40 : 0x62);
        // Letters with two diacritics, which have no single code point.
        const std::pair<char32_t, char32_t> pairs[] = {
            {0x00CA, 0x0304}, {0x00CA, 0x030C}, {0x00EA, 0x0304}, {0x00EA, 0x030C}};
        const std::size_t pair_pointers[] = {1133, 1135, 1164, 1166};
        for (std::size_t k = 0; k < std::size(pair_pointers); ++k) {
            if (pointer == pair_pointers[k]) {
                out.code_point(pairs[k].first);
                out.code_point(pairs[k].second);
                return 2;
            }
        }
        code_point = big5_code_point(pointer);
    }
    return end_pair(out, code_point, trail);
}

std::size_t euc_jp_pair(output& out, std::span<const char16_t> index, unsigned char lead,
                        unsigned char trail)
{
    char32_t code_point = 0;
    if (in_range(lead, 0xA1, 0xFE) && in_range(trail, 0xA1, 0xFE))
        code_point = index_code_point(index, (lead - 0xA1) * 94 + trail - 0xA1);
    return end_pair(out, code_point, trail);
}

std::size_t euc_jp_sequence(output& out, std::string_view rest, bool last)
{
    const unsigned char lead = byte_at(rest, 0);
    if (!(lead == 0x8E || lead == 0x8F || in_range(lead, 0xA1, 0xFE)))
        return error_using(out, 1);
    if (rest.size() < 2)
        return last ? error_using(out, 1) : 0;
    const unsigned char second = byte_at(rest, 1);
    if (lead == 0x8E && in_range(second, 0xA1, 0xDF)) {
        out.code_point(0xFF61 - 0xA1 + second);  // half-width katakana
        return 2;
    }
    if (lead == 0x8F && in_range(second, 0xA1, 0xFE)) {
        if (rest.size() < 3)
            return last ? error_using(out, 2) : 0;
        return 1 + euc_jp_pair(out, tables::index_jis0212, second, byte_at(rest, 2));
    }
    return euc_jp_pair(out, tables::index_jis0208, lead, second);
}

std::size_t shift_jis_sequence(output& out, std::string_view rest, bool last)
{
    const unsigned char lead = byte_at(rest, 0);
    if (lead == 0x80 || in_range(lead, 0xA1, 0xDF)) {
        out.code_point(lead == 0x80 ? 0x80 : 0xFF61 - 0xA1 + lead);
        return 1;
    }
    if (!(in_range(lead, 0x81, 0x9F) || in_range(lead, 0xE0, 0xFC)))
        return error_using(out, 1);
    if (rest.size() < 2)
        return last ? error_using(out, 1) : 0;
    const unsigned char trail = byte_at(rest, 1);
    char32_t code_point = 0;
    if (in_range(trail, 0x40, 0x7E) || in_range(trail, 0x80, 0xFC)) {
        const std::size_t pointer =
            (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
        code_point = pointer >= 8836 && pointer <= 10715
                         ? 0xE000 - 8836 + pointer  // private use, as Windows has it
                         : index_code_point(tables::index_jis0208, pointer);
    }
    return end_pair(out, code_point, trail);
}

std::size_t euc_kr_sequence(output& out, std::string_view rest, bool last)
{
    const unsigned char lead = byte_at(rest, 0);
    if (!in_range(lead, 0x81, 0xFE))
        return error_using(out, 1);
    if (rest.size() < 2)
        return last ? error_using(out, 1) : 0;
    const unsigned char trail = byte_at(rest, 1);
    char32_t code_point = 0;
    if (in_range(trail, 0x41, 0xFE))
        code_point = index_code_point(tables::index_euc_kr, (lead - 0x81) * 190 + trail - 0x41);
    return end_pair(out, code_point, trail);
}

// The encodings whose bytes below 0x80 are always ASCII and whose sequences start above it.
template <std::size_t (*sequence)(output&, std::string_view, bool)>
std::size_t multi_byte_steps(decoder_state&, std::string_view bytes, bool last, std::string& text)
{
    output out(text, bytes.size() + bytes.size() / 2);
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char byte = byte_at(bytes, at);
        if (byte < 0x80) {
            out.code_point(byte);
            ++at;
            continue;
        }
        const std::size_t used = sequence(out, bytes.substr(at), last);
        if (used == 0)
            return at;
        at += used;
    }
    return bytes.size();
}

// The one decoder whose state outlives a sequence: escape sequences switch between ASCII,
// JIS-Roman, half-width katakana and two-byte JIS X 0208, and an escape sequence that changes
// nothing is an error. An escape sequence is read only once its three bytes are all there, so
// that the bytes it puts back after an error are always at hand.
std::size_t iso_2022_jp_steps(decoder_state& s, std::string_view bytes, bool last,
                              std::string& text)
{
    using state = iso_2022_jp_mode;
    output out(text, bytes.size() + bytes.size() / 2);
    constexpr int end = -1;
    auto escape_cut_off = [&](std::size_t escape_at) {
        return !last && bytes.size() - escape_at < 3;
    };
    for (std::size_t at = 0;;) {
        if (at >= bytes.size() && !last)
            return bytes.size();  // only ever in a state that reads one byte at a time
        const int byte = at < bytes.size() ? byte_at(bytes, at) : end;
        ++at;
        switch (s.mode) {
            case state::ascii:
            case state::roman:
            case state::katakana:
            case state::lead_byte:
                if (byte == 0x1B) {
                    if (escape_cut_off(at - 1))
                        return at - 1;
                    s.mode = state::escape_start;
                    break;
                }
                if (byte == end)
                    return bytes.size();
                s.nothing_since_escape = false;
                if (s.mode == state::lead_byte && in_range(byte, 0x21, 0x7E)) {
                    s.lead = static_cast<unsigned char>(byte);
                    s.mode = state::trail_byte;
                } else if (s.mode == state::katakana && in_range(byte, 0x21, 0x5F)) {
                    out.code_point(0xFF61 - 0x21 + byte);
                } else if (s.mode == state::roman && (byte == 0x5C || byte == 0x7E)) {
                    out.code_point(byte == 0x5C ? 0x00A5 : 0x203E);
                } else if ((s.mode == state::ascii || s.mode == state::roman) && byte <= 0x7F &&
                           byte != 0x0E && byte != 0x0F) {
                    out.code_point(static_cast<char32_t>(byte));
                } else {
                    out.error();
                }
                break;
            case state::trail_byte:
                if (byte == 0x1B) {
                    if (escape_cut_off(at - 1))
                        return at - 1;
                    s.mode = state::escape_start;
                    out.error();
                    break;
                }
                s.mode = state::lead_byte;
                if (const char32_t code_point =
                        in_range(byte, 0x21, 0x7E)
                            ? index_code_point(tables::index_jis0208,
                                               (s.lead - 0x21) * 94 + byte - 0x21)
                            : 0)
                    out.code_point(code_point);
                else
                    out.error();
                break;
            case state::escape_start:
                if (byte == 0x24 || byte == 0x28) {
                    s.lead = static_cast<unsigned char>(byte);
                    s.mode = state::escape;
                    break;
                }
                if (byte != end)
                    --at;  // read again
                s.nothing_since_escape = false;
                s.mode = s.output_mode;
                out.error();
                break;
            case state::escape: {
                const unsigned char leading = std::exchange(s.lead, 0);
                std::optional<state> next;
                if (leading == 0x28 && byte == 0x42)
                    next = state::ascii;
                else if (leading == 0x28 && byte == 0x4A)
                    next = state::roman;
                else if (leading == 0x28 && byte == 0x49)
                    next = state::katakana;
                else if (leading == 0x24 && (byte == 0x40 || byte == 0x42))
                    next = state::lead_byte;
                if (next) {
                    s.mode = s.output_mode = *next;
                    if (std::exchange(s.nothing_since_escape, true))
                        out.error();
                    break;
                }
                at -= 2;  // the byte after the escape is read again, and this one unless at the end
                s.nothing_since_escape = false;
                s.mode = s.output_mode;
                out.error();
                break;
            }
        }
    }
}

std::size_t skip_ascii(std::string_view bytes, std::size_t at)
{
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    for (std::uint64_t word; at + sizeof word <= bytes.size(); at += sizeof word) {
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if (word & high_bits)
            break;
    }
    while (at < bytes.size() && byte_at(bytes, at) < 0x80)
        ++at;
    return at;
}

// ASCII is copied a run at a time.
std::size_t single_byte_steps(decoder_state& s, std::string_view bytes, bool, std::string& text)
{
    output out(text, bytes.size() + bytes.size() / 8);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const std::size_t run_end = skip_ascii(bytes, at);
        text.append(bytes.substr(at, run_end - at));
        if (run_end == bytes.size())
            break;
        at = run_end;
        out.code_point(s.single_byte_high[byte_at(bytes, at) - 0x80]);
    }
    return bytes.size();
}

std::size_t x_user_defined_steps(decoder_state&, std::string_view bytes, bool, std::string& text)
{
    output out(text, bytes.size() * 3);
    for (unsigned char byte : bytes)
        out.code_point(byte < 0x80 ? char32_t{byte} : char32_t{0xF780} + byte - 0x80);
    return bytes.size();
}

// Each unpaired surrogate is replaced alone, and decoding goes on after it.
template <bool big_endian>
std::size_t utf16_steps(decoder_state&, std::string_view bytes, bool last, std::string& text)
{
    output out(text, bytes.size() * 3 / 2);
    auto unit_at = [&](std::size_t i) -> char16_t {
        const unsigned char first = byte_at(bytes, i);
        const unsigned char second = byte_at(bytes, i + 1);
        return big_endian ? (first << 8 | second) : (second << 8 | first);
    };
    auto is_lead = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    auto is_trail = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        const char16_t unit = unit_at(at);
        if (is_trail(unit)) {
            out.error();
        } else if (!is_lead(unit)) {
            out.code_point(unit);
        } else if (at + 3 >= bytes.size()) {
            break;  // the unit after the lead is not all here
        } else if (const char16_t next = unit_at(at + 2); is_trail(next)) {
            out.code_point(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            at += 2;
        } else {
            out.error();  // and the next unit is read afresh
        }
    }
    if (at == bytes.size() || !last)
        return at;
    out.error();  // one for whatever is left unfinished at the end
    return bytes.size();
}

// The encodings browsers refuse to decode, because they can smuggle markup past filters: the
// whole body becomes one U+FFFD.
std::size_t replacement_steps(decoder_state& s, std::string_view bytes, bool, std::string& text)
{
    if (!bytes.empty() && !std::exchange(s.replacement_written, true))
        text += replacement_character;
    return bytes.size();
}

struct utf8_sequence
{
    std::size_t length = 0;  // of the sequence, or of the start of one that an error ends
    bool well_formed = false;
    bool cut = false;  // the bytes end before the sequence does
};

// The UTF-8 sequence at a byte from 0x80 on, as the standard's decoder reads it: an error uses the
// lead byte and the continuation bytes that fit it, and the first byte that does not fit starts
// afresh.
utf8_sequence utf8_sequence_at(std::string_view bytes, std::size_t at)
{
    const unsigned char lead = byte_at(bytes, at);
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the next byte
    if (in_range(lead, 0xC2, 0xDF)) {
        needed = 1;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        needed = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // overlong
        high = lead == 0xED ? 0x9F : 0xBF;  // surrogates
    } else if (in_range(lead, 0xF0, 0xF4)) {
        needed = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;   // overlong
        high = lead == 0xF4 ? 0x8F : 0xBF;  // beyond U+10FFFF
    } else {
        return {1, false, false};
    }
    std::size_t length = 1;
    for (; length <= needed; ++length, low = 0x80, high = 0xBF) {
        if (at + length >= bytes.size())
            return {length, false, true};
        if (!in_range(byte_at(bytes, at + length), low, high))
            return {length, false, false};
    }
    return {length, true, false};
}

// UTF-8 is copied a run of well-formed sequences at a time.
std::size_t utf8_steps(decoder_state&, std::string_view bytes, bool last, std::string& text)
{
    reserve_more(text, bytes.size());
    for (std::size_t at = 0;;) {
        const utf8_check check = check_utf8(bytes.substr(at));
        text.append(bytes.substr(at, check.valid));
        at += check.valid;
        if (at == bytes.size() || (check.cut && !last))
            return at;
        text += replacement_character;
        at += utf8_sequence_at(bytes, at).length;
    }
}

// Every encoding but the single-byte ones, which decode through their table.
const struct
{
    std::string_view name;
    decoder::steps steps;
} steps_by_encoding[] = {
    {utf8, utf8_steps},
    {"GBK", multi_byte_steps<gb18030_sequence>},
    {"gb18030", multi_byte_steps<gb18030_sequence>},
    {"Big5", multi_byte_steps<big5_sequence>},
    {"EUC-JP", multi_byte_steps<euc_jp_sequence>},
    {"ISO-2022-JP", iso_2022_jp_steps},
    {"Shift_JIS", multi_byte_steps<shift_jis_sequence>},
    {"EUC-KR", multi_byte_steps<euc_kr_sequence>},
    {replacement, replacement_steps},
    {utf16be, utf16_steps<true>},
    {utf16le, utf16_steps<false>},
    {x_user_defined, x_user_defined_steps},
};

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label)
{
    label = ascii::trimmed(label, ascii::is_white_space);
    constexpr std::size_t longer_than_any_label = 32;
    if (label.size() > longer_than_any_label)
        return std::nullopt;
    std::string lower(label);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii::lower);
    const auto found = std::lower_bound(
        tables::labels.begin(), tables::labels.end(), lower,
        [](const tables::label_entry& entry, const std::string& key) { return entry.label < key; });
    if (found == tables::labels.end() || found->label != lower)
        return std::nullopt;
    return found->encoding;
}

decoder::decoder(std::string_view encoding)
{
    for (const auto& by_encoding : steps_by_encoding) {
        if (by_encoding.name == encoding) {
            steps_ = by_encoding.steps;
            return;
        }
    }
    for (const auto& single_byte : tables::single_byte_encodings) {
        if (single_byte.name == encoding) {
            steps_ = single_byte_steps;
            state_.single_byte_high = single_byte.high;
            return;
        }
    }
    throw std::logic_error("no decoder for the encoding " + std::string(encoding));
}

void decoder::decode(std::string_view bytes, std::string& out, bool last_piece)
{
    std::string_view input = bytes;
    if (!unfinished_.empty()) {
        joined_.assign(unfinished_);
        joined_.append(bytes);
        input = joined_;
    }
    const std::size_t used = steps_(state_, input, last_piece, out);
    assert(used <= input.size() && input.size() - used <= 3 &&
           (used == input.size() || !last_piece));
    unfinished_.assign(input.substr(used));
}

std::string decode(std::string_view bytes, std::string_view encoding)
{
    std::string out;
    decoder(encoding).decode(bytes, out, true);
    return out;
}

utf8_check check_utf8(std::string_view bytes)
{
    for (std::size_t at = skip_ascii(bytes, 0); at < bytes.size(); at = skip_ascii(bytes, at)) {
        const utf8_sequence sequence = utf8_sequence_at(bytes, at);
        if (!sequence.well_formed)
            return {at, sequence.cut};
        at += sequence.length;
    }
    return {bytes.size(), false};
}

bool is_valid_utf8(std::string_view bytes)
{
    return check_utf8(bytes).valid == bytes.size();
}

}  // namespace summaries::encodings
