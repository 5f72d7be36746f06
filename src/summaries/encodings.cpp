// The Encoding standard's decoders over its own indexes. Each reads the bytes once, front to
// back; where the standard puts bytes back into the stream after an error, the decoder steps
// back over them, never more than three, so the time stays linear in the body.
#include "encodings.h"

#include "ascii.h"
#include "encoding_tables.h"
#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

namespace summaries::encodings {

namespace {

namespace tables = encoding_tables;

// Name of an encoding, not of a character: decode() matches it in the decoders table to reach
// decode_replacement.
constexpr std::string_view replacement = "replacement";
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Where a decoder writes: code points as UTF-8, each error as U+FFFD.
class output
{
public:
    // The size is only a starting capacity. If a decoder's estimate is too low the string grows,
    // so the factors below affect speed and not the result.
    explicit output(std::size_t expected_size) { text_.reserve(expected_size); }
    void code_point(char32_t c) { utf8::append(text_, c); }
    void error() { text_ += replacement_character; }
    // Moves the text out, so each decoder calls this once, as its last step.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// Plain char may be signed, and a byte such as 0x81 would then be negative in the range tests and
// pointer sums. There is no bounds check: callers compare the size first.
unsigned char byte_at(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

// Both ends are inclusive. The ISO-2022-JP decoder also passes its end marker, -1, which becomes
// the largest unsigned value and so falls outside the ranges it tests.
bool in_range(unsigned byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

// 0 where the index has no code point.
char32_t index_code_point(std::span<const char16_t> index, std::size_t pointer)
{
    // A pointer past the table counts as unmapped, so callers need no check of their own. Zero is
    // free to mean this because a real U+0000 comes from the ASCII path, not from an index.
    return pointer < index.size() ? index[pointer] : 0;
}

// The index holds 16-bit units, so a separate bit set marks the pointers whose code point lies in
// plane 2. Pointer 100, for example, is bit 4 of word 3; when that bit is set, 0x20000 is added to
// the low 16 bits.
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
    // Pointers in this gap and above the top belong to no range. Without the test, the search
    // below would extend the preceding range over them and invent code points.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
        return 0;
    // A single exception to the ranges, so it has to be tested before the search.
    if (pointer == 7457)
        return 0xE7C7;
    // Finds the first range that starts after the pointer; the one before it contains the pointer.
    // With starts 0, 36 and 38, pointer 37 finds 38, steps back to 36 and adds 1 to that range's
    // code point. The table must stay sorted by pointer.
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
    // In EUC-KR, 0xB0 followed by 0x3C gives U+FFFD and then "<": the broken lead byte does not
    // swallow the markup character after it. A trail byte of 0x80 or more is consumed with the
    // error.
    return trail < 0x80 ? 1 : 2;
}

std::size_t error_using(output& out, std::size_t bytes_used)
{
    out.error();
    return bytes_used;
}

// The sequence decoders below each start at a byte outside ASCII and return the bytes used. At
// the end of the bytes, an unfinished sequence is one error.

std::size_t gb18030_sequence(output& out, std::string_view rest)
{
    const unsigned char first = byte_at(rest, 0);
    if (first == 0x80) {
        out.code_point(0x20AC);
        return 1;
    }
    // 0xFF starts no sequence, and any other byte here needs a second one. Either way a single
    // byte is used, which at the end of the input is all there is.
    if (first == 0xFF || rest.size() < 2)
        return error_using(out, 1);
    const unsigned char second = byte_at(rest, 1);
    // A digit as second byte announces the four-byte form; anything else is handled as a pair.
    if (!in_range(second, 0x30, 0x39)) {
        char32_t code_point = 0;
        // Each lead byte covers 190 pointers. The trail bytes skip 0x7F, so the offset grows by
        // one after it: 0x7E gives 62 and 0x80 gives 63, leaving no hole in the index.
        if (in_range(second, 0x40, 0x7E) || in_range(second, 0x80, 0xFE))
            code_point = index_code_point(tables::index_gb18030, (first - 0x81) * 190 + second -
                                                                     (second < 0x7F ? 0x40 : 0x41));
        return end_pair(out, code_point, second);
    }
    // A four-byte sequence: a wrong third or fourth byte is read again with those before it.
    if (rest.size() < 3)
        return error_using(out, rest.size());
    // Only the first byte is used up, so 0x81 0x30 0x41 becomes U+FFFD, "0" and "A".
    if (!in_range(byte_at(rest, 2), 0x81, 0xFE))
        return error_using(out, 1);
    if (rest.size() < 4)
        return error_using(out, rest.size());
    if (!in_range(byte_at(rest, 3), 0x30, 0x39))
        return error_using(out, 1);
    // The bytes act as digits with 126, 10, 126 and 10 values, hence the weights 12600, 1260, 10
    // and 1. For example, 0x90 0x30 0x81 0x30 gives 15 * 12600 = 189000, the first pointer above
    // the gap in gb18030_ranges_code_point.
    const std::uint32_t pointer = (first - 0x81) * 12600 + (second - 0x30) * 1260 +
                                  (byte_at(rest, 2) - 0x81) * 10 + byte_at(rest, 3) - 0x30;
    // A well-formed sequence with no code point is one error for all four bytes; nothing is read
    // again.
    if (const char32_t code_point = gb18030_ranges_code_point(pointer))
        out.code_point(code_point);
    else
        out.error();
    return 4;
}

std::size_t big5_sequence(output& out, std::string_view rest)
{
    const unsigned char lead = byte_at(rest, 0);
    if (!in_range(lead, 0x81, 0xFE) || rest.size() < 2)
        return error_using(out, 1);
    const unsigned char trail = byte_at(rest, 1);
    char32_t code_point = 0;
    if (in_range(trail, 0x40, 0x7E) || in_range(trail, 0xA1, 0xFE)) {
        // A lead byte has 157 trail bytes in two runs: 0x40 to 0x7E give 0 to 62, and 0xA1 to 0xFE
        // go on from 63 to 156.
        const std::size_t pointer = (lead - 0x81) * 157 + trail - (trail < 0x7F ? 0x40 : 0x62);
        // Letters with two diacritics, which have no single code point.
        const std::pair<char32_t, char32_t> pairs[] = {
            {0x00CA, 0x0304}, {0x00CA, 0x030C}, {0x00EA, 0x0304}, {0x00EA, 0x030C}};
        // These match pairs by position. Bytes 0x88 0x62 give 7 * 157 + 34 = 1133, written as
        // U+00CA then U+0304. They return directly because end_pair takes a single code point.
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
    // The lead is tested again because euc_jp_sequence also passes 0x8E or 0x8F here when the
    // second byte does not suit it; those end as errors. Rows and cells both count from 0xA1, 94
    // to a row, so 0xB0 0xA1 is pointer 15 * 94 = 1410.
    if (in_range(lead, 0xA1, 0xFE) && in_range(trail, 0xA1, 0xFE))
        code_point = index_code_point(index, (lead - 0xA1) * 94 + trail - 0xA1);
    return end_pair(out, code_point, trail);
}

std::size_t euc_jp_sequence(output& out, std::string_view rest)
{
    const unsigned char lead = byte_at(rest, 0);
    if (!(lead == 0x8E || lead == 0x8F || in_range(lead, 0xA1, 0xFE)) || rest.size() < 2)
        return error_using(out, 1);
    const unsigned char second = byte_at(rest, 1);
    if (lead == 0x8E && in_range(second, 0xA1, 0xDF)) {
        out.code_point(0xFF61 - 0xA1 + second);  // half-width katakana
        return 2;
    }
    if (lead == 0x8F && in_range(second, 0xA1, 0xFE)) {
        if (rest.size() < 3)
            return error_using(out, 2);
        // The added 1 counts the 0x8F prefix. If the third byte is ASCII and the pair fails, the
        // total is 2 and that byte is read again.
        return 1 + euc_jp_pair(out, tables::index_jis0212, second, byte_at(rest, 2));
    }
    return euc_jp_pair(out, tables::index_jis0208, lead, second);
}

std::size_t shift_jis_sequence(output& out, std::string_view rest)
{
    const unsigned char lead = byte_at(rest, 0);
    // Bytes that stand alone: 0x80 maps to itself, and 0xA1 to 0xDF map to U+FF61 to U+FF9F.
    if (lead == 0x80 || in_range(lead, 0xA1, 0xDF)) {
        out.code_point(lead == 0x80 ? 0x80 : 0xFF61 - 0xA1 + lead);
        return 1;
    }
    if (!(in_range(lead, 0x81, 0x9F) || in_range(lead, 0xE0, 0xFC)) || rest.size() < 2)
        return error_using(out, 1);
    const unsigned char trail = byte_at(rest, 1);
    char32_t code_point = 0;
    if (in_range(trail, 0x40, 0x7E) || in_range(trail, 0x80, 0xFC)) {
        // The two lead ranges join without a gap: 0x9F gives row 30 and 0xE0 gives row 31. Each
        // row has 188 cells, with 0x7F skipped among the trail bytes.
        const std::size_t pointer =
            (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
        // This block is computed instead of looked up. Lead 0xF0 with trail 0x40 gives 47 * 188 =
        // 8836 and so U+E000; the last pointer, 10715, gives U+E757.
        code_point = pointer >= 8836 && pointer <= 10715
                         ? 0xE000 - 8836 + pointer  // private use, as Windows has it
                         : index_code_point(tables::index_jis0208, pointer);
    }
    return end_pair(out, code_point, trail);
}

std::size_t euc_kr_sequence(output& out, std::string_view rest)
{
    const unsigned char lead = byte_at(rest, 0);
    if (!in_range(lead, 0x81, 0xFE) || rest.size() < 2)
        return error_using(out, 1);
    const unsigned char trail = byte_at(rest, 1);
    char32_t code_point = 0;
    // Here the trail bytes run from 0x41 to 0xFE without a break, 190 to a lead byte. Combinations
    // that stand for nothing are left to the index, which yields 0.
    if (in_range(trail, 0x41, 0xFE))
        code_point = index_code_point(tables::index_euc_kr, (lead - 0x81) * 190 + trail - 0x41);
    return end_pair(out, code_point, trail);
}

// The encodings whose bytes below 0x80 are always ASCII and whose sequences start above it.
template <std::size_t (*sequence)(output&, std::string_view)>
std::string decode_multi_byte(std::string_view bytes)
{
    output out(bytes.size() + bytes.size() / 2);
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char byte = byte_at(bytes, at);
        if (byte < 0x80) {
            out.code_point(byte);
            ++at;
        } else {
            // Progress depends on the sequence function returning at least 1 and no more than the
            // bytes left, since substr throws if its start lies past the end.
            at += sequence(out, bytes.substr(at));
        }
    }
    return out.take();
}

// The one stateful decoder: escape sequences switch between ASCII, JIS-Roman, half-width
// katakana and two-byte JIS X 0208, and an escape sequence that changes nothing is an error.
std::string decode_iso_2022_jp(std::string_view bytes)
{
    enum class state { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };
    state current = state::ascii;
    // The character set last selected by a valid escape sequence, and the state to return to when
    // an escape fails. It never holds trail_byte or an escape state.
    state output_state = state::ascii;
    // Does two jobs: the first byte of a two-byte character, or the first byte after ESC while an
    // escape sequence is being read.
    unsigned char lead = 0;
    bool just_switched = false;  // nothing output since the last escape sequence
    output out(bytes.size() + bytes.size() / 2);
    constexpr int end = -1;
    // The only exit is the end marker seen in one of the four character-set states. The other
    // states first report their unfinished sequence and fall back to one of those, and the marker
    // is then read again because the position is still past the end.
    for (std::size_t at = 0;;) {
        const int byte = at < bytes.size() ? byte_at(bytes, at) : end;
        ++at;
        switch (current) {
            case state::ascii:
            case state::roman:
            case state::katakana:
            case state::lead_byte:
                if (byte == 0x1B) {
                    current = state::escape_start;
                    break;
                }
                if (byte == end)
                    return out.take();
                just_switched = false;
                // In the two-byte set, any other byte, even a line break, is an error and leaves
                // the set selected.
                if (current == state::lead_byte && in_range(byte, 0x21, 0x7E)) {
                    lead = static_cast<unsigned char>(byte);
                    current = state::trail_byte;
                } else if (current == state::katakana && in_range(byte, 0x21, 0x5F)) {
                    out.code_point(0xFF61 - 0x21 + byte);
                } else if (current == state::roman && (byte == 0x5C || byte == 0x7E)) {
                    out.code_point(byte == 0x5C ? 0x00A5 : 0x203E);
                } else if ((current == state::ascii || current == state::roman) && byte <= 0x7F &&
                           byte != 0x0E && byte != 0x0F) {
                    out.code_point(static_cast<char32_t>(byte));
                } else {
                    out.error();
                }
                break;
            case state::trail_byte:
                if (byte == 0x1B) {
                    current = state::escape_start;
                    // The lead byte waiting for its trail is lost, so it is reported now; the
                    // escape sequence itself is still processed.
                    out.error();
                    break;
                }
                current = state::lead_byte;
                // The same 94-cell rows as in EUC-JP, but counted from 0x21: 0x30 0x21 is again
                // pointer 1410. The end marker fails the range test and so counts as one error for
                // the unfinished pair.
                if (const char32_t code_point =
                        in_range(byte, 0x21, 0x7E)
                            ? index_code_point(tables::index_jis0208,
                                               (lead - 0x21) * 94 + byte - 0x21)
                            : 0)
                    out.code_point(code_point);
                else
                    out.error();
                break;
            case state::escape_start:
                if (byte == 0x24 || byte == 0x28) {
                    lead = static_cast<unsigned char>(byte);
                    current = state::escape;
                    break;
                }
                if (byte != end)
                    --at;  // read again
                just_switched = false;
                current = output_state;
                out.error();
                break;
            case state::escape: {
                const unsigned char leading = std::exchange(lead, 0);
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
                    current = output_state = *next;
                    // Two escape sequences with nothing between them are an error even if they
                    // select different sets: ESC ( J followed at once by ESC ( B gives one U+FFFD,
                    // and the second still takes effect.
                    if (std::exchange(just_switched, true))
                        out.error();
                    break;
                }
                // For ESC ( X with ESC at 0, the position is 3 here and goes back to 1, so "(" and
                // "X" are decoded in the previous set after the U+FFFD. If the input ended after
                // "(", the same step returns to "(" alone.
                at -= 2;  // the byte after the escape is read again, and this one unless at the end
                just_switched = false;
                current = output_state;
                out.error();
                break;
            }
        }
    }
}

std::string decode_single_byte(std::string_view bytes, const char16_t (&high)[128])
{
    output out(bytes.size() + bytes.size() / 8);
    // There is no call to error() here: a high byte yields whatever its table entry holds.
    for (unsigned char byte : bytes)
        out.code_point(byte < 0x80 ? char32_t{byte} : char32_t{high[byte - 0x80]});
    return out.take();
}

std::string decode_x_user_defined(std::string_view bytes)
{
    // Exact when every byte is high: 0x80 to 0xFF become U+F780 to U+F7FF, which take three bytes
    // each in UTF-8.
    output out(bytes.size() * 3);
    for (unsigned char byte : bytes)
        out.code_point(byte < 0x80 ? char32_t{byte} : char32_t{0xF780} + byte - 0x80);
    return out.take();
}

// Each unpaired surrogate is replaced alone, and decoding goes on after it.
std::string decode_utf16(std::string_view bytes, bool big_endian)
{
    output out(bytes.size() * 3 / 2);
    auto unit_at = [&](std::size_t i) -> char16_t {
        const unsigned char first = byte_at(bytes, i);
        const unsigned char second = byte_at(bytes, i + 1);
        return big_endian ? (first << 8 | second) : (second << 8 | first);
    };
    auto is_lead = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    auto is_trail = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    // A lead surrogate is held back until the next unit shows whether it is paired.
    std::optional<char16_t> lead;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = unit_at(i);
        if (lead) {
            // Taking the value also clears lead, so a second lead surrogate in a row can be stored
            // below as a new candidate.
            const char16_t first = *std::exchange(lead, std::nullopt);
            if (is_trail(unit)) {
                // Each surrogate carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                out.code_point(0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            out.error();  // and the unit is read afresh
        }
        if (is_lead(unit))
            lead = unit;
        else if (is_trail(unit))
            out.error();
        else
            out.code_point(unit);
    }
    // A held lead surrogate followed by a single odd byte is still one error, not two.
    if (lead || i < bytes.size())
        out.error();  // one for whatever is left unfinished at the end
    return out.take();
}

std::string decode_utf16le(std::string_view bytes)
{
    return decode_utf16(bytes, false);
}

std::string decode_utf16be(std::string_view bytes)
{
    return decode_utf16(bytes, true);
}

// The encodings browsers refuse to decode, because they can smuggle markup past filters: the
// whole body becomes one U+FFFD.
std::string decode_replacement(std::string_view bytes)
{
    return bytes.empty() ? std::string() : std::string(replacement_character);
}

// UTF-8 passes through: the HTML parser replaces malformed sequences as the standard does.
std::string keep_utf8(std::string_view bytes)
{
    return std::string(bytes);
}

// Every encoding but the single-byte ones, which decode through their table.
const struct
{
    // Compared exactly, including case, so callers should pass a name as encoding_for_label
    // returns it.
    std::string_view name;
    std::string (*decode)(std::string_view);
} decoders[] = {
    {utf8, keep_utf8},
    {"GBK", decode_multi_byte<gb18030_sequence>},
    {"gb18030", decode_multi_byte<gb18030_sequence>},
    {"Big5", decode_multi_byte<big5_sequence>},
    {"EUC-JP", decode_multi_byte<euc_jp_sequence>},
    {"ISO-2022-JP", decode_iso_2022_jp},
    {"Shift_JIS", decode_multi_byte<shift_jis_sequence>},
    {"EUC-KR", decode_multi_byte<euc_kr_sequence>},
    {replacement, decode_replacement},
    {utf16be, decode_utf16be},
    {utf16le, decode_utf16le},
    {x_user_defined, decode_x_user_defined},
};

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label)
{
    while (!label.empty() && ascii::is_white_space(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && ascii::is_white_space(label.back()))
        label.remove_suffix(1);
    constexpr std::size_t longer_than_any_label = 32;
    // Rejects overlong labels before the copy and the search. The limit must not fall below the
    // longest label in the table.
    if (label.size() > longer_than_any_label)
        return std::nullopt;
    std::string lower(label);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii::lower);
    // A binary search, so the table must be sorted by label, in lower case and in the byte order
    // that string comparison uses.
    const auto found = std::lower_bound(
        tables::labels.begin(), tables::labels.end(), lower,
        [](const tables::label_entry& entry, const std::string& key) { return entry.label < key; });
    if (found == tables::labels.end() || found->label != lower)
        return std::nullopt;
    // The name comes from the table entry, not from the label or its lower-case copy.
    return found->encoding;
}

std::string decode(std::string_view bytes, std::string_view encoding)
{
    for (const auto& decoder : decoders)
        if (decoder.name == encoding)
            return decoder.decode(bytes);
    for (const auto& single_byte : tables::single_byte_encodings)
        if (single_byte.name == encoding)
            return decode_single_byte(bytes, single_byte.high);
    // An unknown name is a caller's mistake, not bad page data, so it throws instead of returning
    // text with U+FFFD.
    throw std::logic_error("no decoder for the encoding " + std::string(encoding));
}

bool is_valid_utf8(std::string_view bytes)
{
    // The body sets length before the loop step uses it to move on. A length of 0 is taken as
    // malformed and ends the loop; empty input is valid.
    for (std::size_t length; !bytes.empty(); bytes.remove_prefix(length))
        if ((length = utf8::decode_first(bytes).length) == 0)
            return false;
    return true;
}

}  // namespace summaries::encodings
