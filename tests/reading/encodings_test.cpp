// Every decoder against the Encoding standard's own data files, read here as published: each
// label with its case and surrounding white space varied, every byte of each single-byte
// encoding, every byte pair (so every index pointer) of the multi-byte ones, every four-byte
// sequence of gb18030, and the error cases of each decoder's steps.
#include "encodings.h"
#include "helpers/text.h"
#include "support/bytes.h"
#include "support/files.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;
using summaries::encodings::decode;
using summaries::encodings::encoding_for_label;

// The directory comes in through the ENCODING_DATA_DIR macro and must hold encodings.json and the
// index text files, named index-, then the index's name, then .txt.
const fs::path data_dir = ENCODING_DATA_DIR;

// An entry fills up as the JSON is read: labels first, then name, and heading last, once the whole
// group is known.
struct standard_encoding
{
    // Spelled as the standard spells it. The tests pass this name to decode and expect it back
    // from encoding_for_label.
    std::string name;
    std::string heading;  // the group it is listed under
    std::vector<std::string> labels;
};

// encodings.json, read with just what its plain layout needs: objects whose keys come sorted,
// so each encoding's "labels" come before its "name", and a group's "encodings" before its
// "heading".
std::vector<standard_encoding> standard_encodings()
{
    const std::string json = testing_support::read_file(data_dir / "encodings.json");
    std::vector<standard_encoding> all;
    std::vector<standard_encoding> group;
    std::string key;
    // Each round takes one quoted string and leaves the position on its closing quote, so the next
    // search starts after it. Brackets, commas and anything else outside quotes are passed over. A
    // string with an escaped quote in it would be split in two.
    for (std::size_t at = json.find('"'); at != std::string::npos; at = json.find('"', at + 1)) {
        const std::size_t close = json.find('"', at + 1);
        const std::string text = json.substr(at + 1, close - at - 1);
        at = close;
        // A string followed by a colon is a key; any other is a value of the latest key. Only
        // spaces and newlines are skipped on the way to the colon.
        if (json[json.find_first_not_of(" \n", close + 1)] == ':') {
            key = text;
            // The labels key is the first of an encoding's keys, so it opens a new entry. The
            // label and name branches below rely on that when they write to the last entry of the
            // group.
            if (key == "labels")
                group.emplace_back();
        } else if (key == "labels") {
            group.back().labels.push_back(text);
        } else if (key == "name") {
            group.back().name = text;
        } else if (key == "heading") {
            // The heading arrives after its encodings, so it is copied into each waiting entry
            // before the group joins the result. Clearing the group keeps these entries from being
            // added again under the next heading.
            for (standard_encoding& encoding : group)
                encoding.heading = text;
            all.insert(all.end(), group.begin(), group.end());
            group.clear();
        }
    }
    return all;
}

// An index file as its code point at each pointer; 0 where it has none.
std::vector<char32_t> read_index(const std::string& name)
{
    std::istringstream lines(testing_support::read_file(data_dir / ("index-" + name + ".txt")));
    std::vector<char32_t> index;
    for (std::string line; std::getline(lines, line);) {
        // Blank lines and comment lines starting with # carry no pointer.
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first two fields count, the decimal pointer and the code point in hex; whatever
        // follows on the line is ignored.
        std::istringstream fields(line);
        std::size_t pointer = 0;
        std::string code_point;
        fields >> pointer >> code_point;
        // Growing the vector fills the pointers skipped over with 0, which is what marks them as
        // having no code point.
        if (index.size() <= pointer)
            index.resize(pointer + 1);
        // Base 16 lets stoul accept the 0x in front of the digits.
        index[pointer] = static_cast<char32_t>(std::stoul(code_point, nullptr, 16));
    }
    // An ASSERT cannot be used in a function that returns a value, so an empty index is recorded
    // as a failure and the caller goes on with it.
    EXPECT_FALSE(index.empty()) << "no index " << name;
    return index;
}

// A pointer past the end of the index gives 0 just like a gap inside it, so callers need only one
// test for both.
char32_t at_pointer(const std::vector<char32_t>& index, std::size_t pointer)
{
    return pointer < index.size() ? index[pointer] : 0;
}

// Expected texts are built through the program's own UTF-8 encoder, so a fault there can show up
// as a mismatch in these tests.
std::string utf8_of(std::initializer_list<char32_t> code_points)
{
    std::string out;
    for (char32_t c : code_points)
        summaries::utf8::append(out, c);
    return out;
}

using testing_support::ascii_lower_case;
using testing_support::hex;

// Changes ASCII letters only, whatever the locale, by the distance of 32 between the two cases: k
// (0x6B) becomes K (0x4B).
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return text;
}

TEST(encodings, every_label_of_the_standard_names_its_encoding)
{
    const std::vector<standard_encoding> all = standard_encodings();
    // Guards the small JSON reader above: if it found nothing, the loop below would pass without
    // checking anything.
    ASSERT_EQ(all.size(), 40u);
    std::size_t labels = 0;
    for (const standard_encoding& encoding : all) {
        for (const std::string& label : encoding.labels) {
            ++labels;
            std::string alternating = label;
            // Raises every second character, so utf-8 becomes UtF-8 and a lookup that knows only
            // all-lower and all-upper spellings fails.
            for (std::size_t i = 0; i < alternating.size(); i += 2)
                alternating[i] = upper(alternating.substr(i, 1))[0];
            // The white space tried is the ASCII set of the standard: tab, line feed, form feed,
            // carriage return and space, on either side and in runs.
            for (const std::string& written :
                 {label, upper(label), alternating, " " + label, "\t\n\f\r " + label + " \r\n\f\t"})
                EXPECT_EQ(encoding_for_label(written), encoding.name) << '"' << written << '"';
        }
        // The name must itself be usable as a label and lead back to the same encoding.
        EXPECT_EQ(encoding_for_label(encoding.name), encoding.name);
        EXPECT_NO_THROW(decode("a", encoding.name)) << encoding.name;
    }
    // A lower bound, so that label lists read as empty or cut short do not pass unnoticed.
    EXPECT_GT(labels, 200u);
    // None of these may match. Vertical tab and no-break space are not ASCII white space, so they
    // are not trimmed. The s suffix keeps the zero byte of "utf-8\0" in the string; a plain
    // literal would end before it and be a valid label.
    for (const std::string& not_a_label :
         {""s, " "s, "utf-8x"s, "x-utf-8"s, "utf 8"s, "latin-1"s, "\vutf-8"s, "utf-8\v"s,
          "\xC2\xA0utf-8"s, "utf-8\0"s, "\"utf-8\""s, "utf-8;"s, "iso-8859-1 x"s,
          std::string(4096, ' ') + "x"})
        EXPECT_EQ(encoding_for_label(not_a_label), std::nullopt) << '"' << not_a_label << '"';
}

TEST(encodings, every_byte_of_a_single_byte_encoding_is_its_index_code_point)
{
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte)
        every_byte += static_cast<char>(byte);
    int checked = 0;
    for (const standard_encoding& encoding : standard_encodings()) {
        if (encoding.heading != "Legacy single-byte encodings")
            continue;
        ++checked;
        // The standard gives ISO-8859-8-I the index of ISO-8859-8: they differ only in layout.
        const std::vector<char32_t> index = read_index(
            encoding.name == "ISO-8859-8-I" ? "iso-8859-8" : ascii_lower_case(encoding.name));
        const std::string decoded = decode(every_byte, encoding.name);
        std::size_t at = 0;
        for (int byte = 0; byte < 256; ++byte) {
            // A single-byte index covers only the upper half: byte 0x80 is pointer 0 and byte 0xFF
            // is pointer 127. Bytes below 0x80 stand for themselves, and a gap in the index is
            // expected as U+FFFD.
            const char32_t index_code_point = byte < 0x80 ? 0 : at_pointer(index, byte - 0x80);
            const char32_t expected = byte < 0x80        ? byte
                                      : index_code_point ? index_code_point
                                                         : 0xFFFD;
            const summaries::utf8::decoded found =
                summaries::utf8::decode_first(std::string_view(decoded).substr(at));
            // Moves on by at least one byte even if no length is reported, so the comparison does
            // not stay on one spot.
            at += std::max<std::size_t>(found.length, 1);
            EXPECT_EQ(found.code_point, expected) << encoding.name << " byte " << byte;
        }
        // Together with the checks above this proves that each byte gave exactly one code point
        // and that nothing follows the last.
        EXPECT_EQ(at, decoded.size()) << encoding.name;
    }
    // Fails if the heading text compared above no longer matches, which would otherwise skip
    // encodings silently.
    EXPECT_EQ(checked, 28);
}

// What the standard gives for a lead byte and the byte after it when they make a pointer: the
// index's code point there, or an error after which an ASCII byte is read again.
std::string from_pointer(const std::vector<char32_t>& index, std::optional<std::size_t> pointer,
                         unsigned trail)
{
    // No pointer, a gap in the index and a pointer past its end all give 0 here and fall through
    // to the error case.
    if (const char32_t code_point = pointer ? at_pointer(index, *pointer) : 0)
        return utf8_of({code_point});
    // An ASCII trail byte survives the error: Big5 0x81 0x40 gives U+FFFD and then @. A trail byte
    // of 0x80 or above is used up with the lead byte and gives a single U+FFFD.
    return trail < 0x80 ? utf8_of({0xFFFD, trail}) : utf8_of({0xFFFD});
}

// Both ends are included.
bool in(unsigned byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

// How a two-byte encoding reads a lead byte and the next byte, written from the standard's
// steps: nothing where the pair starts a longer sequence, tested on its own.
using pair_rule = std::function<std::optional<std::string>(unsigned lead, unsigned trail)>;

// Serves both gb18030 and GBK, which share one decoder in the standard. The returned rule holds
// its own copy of the index.
pair_rule gb18030_pairs()
{
    return [index = read_index("gb18030")](unsigned lead,
                                           unsigned trail) -> std::optional<std::string> {
        // A digit as second byte starts a four-byte sequence, which
        // every_four_byte_sequence_of_gb18030 covers.
        if (in(trail, 0x30, 0x39))
            return std::nullopt;
        std::optional<std::size_t> pointer;
        // Each lead byte has 190 trail bytes, with 0x7F left out. The two offsets close that gap:
        // 0x7E gives 62 and 0x80 gives 63. For example, 0x81 0x61 is pointer 0 * 190 + 0x61 - 0x40
        // = 33.
        if (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFE))
            pointer = (lead - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41);
        return from_pointer(index, pointer, trail);
    };
}

TEST(encodings, every_byte_pair_of_a_multi_byte_encoding_decodes_through_its_index)
{
    // The two JIS indexes are declared outside the table because its rules capture them by
    // reference, so they must live as long as the cases do.
    const std::vector<char32_t> jis0208 = read_index("jis0208");
    const std::vector<char32_t> jis0212 = read_index("jis0212");
    const struct
    {
        std::string encoding;
        std::string before;  // bytes before each pair
        // Ranges of lead bytes, both ends included. Bytes that start no pair are left to the error
        // table further down.
        std::vector<std::pair<unsigned, unsigned>> leads;
        pair_rule pair;
    } cases[] = {
        {"gb18030", "", {{0x81, 0xFE}}, gb18030_pairs()},
        {"GBK", "", {{0x81, 0xFE}}, gb18030_pairs()},
        {"Big5",
         "",
         {{0x81, 0xFE}},
         [index = read_index("big5")](unsigned lead, unsigned trail) -> std::optional<std::string> {
             // There are 157 trail bytes per lead byte, 63 in the low range and 94 in the high
             // one. Subtracting 0x62 makes 0xA1 follow on as 63.
             std::optional<std::size_t> pointer;
             if (in(trail, 0x40, 0x7E) || in(trail, 0xA1, 0xFE))
                 pointer = (lead - 0x81) * 157 + trail - (trail < 0x7F ? 0x40 : 0x62);
             // These four pointers stand for a letter plus a combining mark, which one index entry
             // cannot hold, so they are answered before the index is asked. 0x88 0x62 is 7 * 157 +
             // 34 = 1133.
             const std::pair<std::size_t, std::string> two_code_points[] = {
                 {1133, utf8_of({0x00CA, 0x0304})},
                 {1135, utf8_of({0x00CA, 0x030C})},
                 {1164, utf8_of({0x00EA, 0x0304})},
                 {1166, utf8_of({0x00EA, 0x030C})}};
             for (const auto& [special, text] : two_code_points)
                 if (pointer == special)
                     return text;
             return from_pointer(index, pointer, trail);
         }},
        {"EUC-JP",
         "",
         {{0x8E, 0x8F}, {0xA1, 0xFE}},
         [&](unsigned lead, unsigned trail) -> std::optional<std::string> {
             // 0x8E introduces half-width katakana, computed without an index: 0xA1 gives U+FF61
             // and 0xDF gives U+FF9F.
             if (lead == 0x8E && in(trail, 0xA1, 0xDF))
                 return utf8_of({0xFF61 - 0xA1 + trail});
             // 0x8F with such a byte begins a three-byte sequence, checked by the next entry,
             // which puts 0x8F before each pair.
             if (lead == 0x8F && in(trail, 0xA1, 0xFE))
                 return std::nullopt;
             std::optional<std::size_t> pointer;
             // Both bytes must be in range. That leaves 0x8E and 0x8F with any other trail byte
             // without a pointer, and so an error.
             if (in(lead, 0xA1, 0xFE) && in(trail, 0xA1, 0xFE))
                 pointer = (lead - 0xA1) * 94 + trail - 0xA1;
             return from_pointer(jis0208, pointer, trail);
         }},
        {"EUC-JP",
         "\x8F",
         {{0xA1, 0xFE}},
         [&](unsigned lead, unsigned trail) -> std::optional<std::string> {
             // Here the pair is the second and third byte after 0x8F. A wrong third byte gives one
             // U+FFFD for the whole sequence, followed by that byte if it is ASCII.
             std::optional<std::size_t> pointer;
             if (in(trail, 0xA1, 0xFE))
                 pointer = (lead - 0xA1) * 94 + trail - 0xA1;
             return from_pointer(jis0212, pointer, trail);
         }},
        {"Shift_JIS",
         "",
         {{0x81, 0x9F}, {0xE0, 0xFC}},
         [&](unsigned lead, unsigned trail) -> std::optional<std::string> {
             std::optional<std::size_t> pointer;
             // Each lead byte has 188 trail bytes, again without 0x7F. The lead bytes come in two
             // ranges that must number on without a break: 0x9F - 0x81 is 30 and 0xE0 - 0xC1 is
             // 31.
             if (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFC))
                 pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail -
                           (trail < 0x7F ? 0x40 : 0x41);
             // These pointers map straight onto the private use area and must be caught before the
             // index lookup. 0xF0 0x40 is 47 * 188 = 8836, giving U+E000, and 0xF9 0xFC is 10715,
             // giving U+E757.
             if (pointer && in(static_cast<unsigned>(*pointer), 8836, 10715))
                 return utf8_of({static_cast<char32_t>(0xE000 - 8836 + *pointer)});
             return from_pointer(jis0208, pointer, trail);
         }},
        {"EUC-KR",
         "",
         {{0x81, 0xFE}},
         [index = read_index("euc-kr")](unsigned lead,
                                        unsigned trail) -> std::optional<std::string> {
             // The 190 trail bytes run without a gap here, 0x7F included. Trail bytes that encode
             // nothing are simply missing from the index and come out as errors.
             std::optional<std::size_t> pointer;
             if (in(trail, 0x41, 0xFE))
                 pointer = (lead - 0x81) * 190 + trail - 0x41;
             return from_pointer(index, pointer, trail);
         }},
    };
    for (const auto& c : cases) {
        for (const auto& [low, high] : c.leads) {
            for (unsigned lead = low; lead <= high; ++lead) {
                // All the pairs of one lead byte in one body, each pair read alone on a mismatch.
                std::string body;
                std::string expected;
                std::vector<std::pair<std::string, std::string>> pairs;
                for (unsigned trail = 0; trail < 256; ++trail) {
                    const std::optional<std::string> text = c.pair(lead, trail);
                    // A skipped pair must stay out of the joined body too, since it would swallow
                    // bytes of the pair after it.
                    if (!text)
                        continue;
                    pairs.emplace_back(
                        c.before + static_cast<char>(lead) + static_cast<char>(trail), *text);
                    body += pairs.back().first;
                    expected += *text;
                }
                // Joining pairs is sound because each one, valid or not, leaves the decoder ready
                // for a new lead byte.
                if (decode(body, c.encoding) == expected)
                    continue;
                for (const auto& [bytes, text] : pairs)
                    EXPECT_EQ(decode(bytes, c.encoding), text) << c.encoding << ": " << hex(bytes);
            }
        }
    }
}

TEST(encodings, every_jis_x_0208_pointer_and_katakana_of_iso_2022_jp)
{
    const std::vector<char32_t> jis0208 = read_index("jis0208");
    for (unsigned lead = 0x21; lead <= 0x7E; ++lead) {
        // ESC $ B switches the decoder to two-byte JIS X 0208, where it stays for all 94 pairs of
        // this lead byte.
        std::string body = "\x1B$B";
        std::string expected;
        for (unsigned trail = 0x21; trail <= 0x7E; ++trail) {
            body += {static_cast<char>(lead), static_cast<char>(trail)};
            const char32_t code_point = at_pointer(jis0208, (lead - 0x21) * 94 + trail - 0x21);
            // Both bytes are in the valid range, so a pair without a code point is used up whole
            // and gives one U+FFFD.
            expected += utf8_of({code_point ? code_point : 0xFFFD});
        }
        // The closing ESC ( B returns to ASCII and adds nothing to the text.
        EXPECT_EQ(decode(body + "\x1B(B", "ISO-2022-JP"), expected) << "lead " << lead;
    }
    std::string katakana = "\x1B(I";
    std::string expected;
    for (unsigned byte = 0x21; byte <= 0x5F; ++byte) {
        katakana += static_cast<char>(byte);
        expected += utf8_of({0xFF61 - 0x21 + byte});
    }
    EXPECT_EQ(decode(katakana, "ISO-2022-JP"), expected);
}

// The standard's "index gb18030 ranges code point".
char32_t gb18030_ranges_code_point(const std::vector<std::pair<std::uint32_t, char32_t>>& ranges,
                                   std::uint32_t pointer)
{
    // The ranges stop at 39419, which is U+FFFF, and resume at 189000, which is U+10000. Pointer
    // 1237575 is U+10FFFF, the last code point there is. The result 0 means none.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
        return 0;
    // A single exception that the ranges do not express; the bytes 0x81 0x35 0xF4 0x37 lead to it.
    if (pointer == 7457)
        return 0xE7C7;
    // Finds the last range starting at or before the pointer: upper_bound gives the first one
    // starting after it, and the step back needs a range at pointer 0 to land on.
    const auto last = std::prev(
        std::upper_bound(ranges.begin(), ranges.end(), pointer,
                         [](std::uint32_t p, const std::pair<std::uint32_t, char32_t>& range) {
                             return p < range.first;
                         }));
    // Code points run on evenly within a range, so 1237575 in the range from 189000 gives 0x10000
    // + 1048575 = U+10FFFF.
    return last->second + pointer - last->first;
}

TEST(encodings, every_four_byte_sequence_of_gb18030)
{
    std::vector<std::pair<std::uint32_t, char32_t>> ranges;
    const std::vector<char32_t> by_pointer = read_index("gb18030-ranges");
    // The file lists only where ranges start, so the nonzero entries are the starts. Walking them
    // by pointer yields the sorted list that upper_bound needs, and pointer 0 is kept in any case.
    for (std::uint32_t pointer = 0; pointer < by_pointer.size(); ++pointer)
        if (by_pointer[pointer] || pointer == 0)
            ranges.emplace_back(pointer, by_pointer[pointer]);
    ASSERT_EQ(ranges.size(), 207u);
    int mismatched_leads = 0;
    // One body per first byte holds its 10 * 126 * 10 = 12600 sequences, so a mismatch is reported
    // by first byte only.
    for (unsigned first = 0x81; first <= 0xFE; ++first) {
        std::string body;
        std::string expected;
        for (unsigned second = 0x30; second <= 0x39; ++second) {
            for (unsigned third = 0x81; third <= 0xFE; ++third) {
                for (unsigned fourth = 0x30; fourth <= 0x39; ++fourth) {
                    body += {static_cast<char>(first), static_cast<char>(second),
                             static_cast<char>(third), static_cast<char>(fourth)};
                    // The weights are the number of sequences under each byte: 10 for the third,
                    // 126 * 10 = 1260 for the second and ten times that for the first.
                    const std::uint32_t pointer = (first - 0x81) * 12600 + (second - 0x30) * 1260 +
                                                  (third - 0x81) * 10 + fourth - 0x30;
                    const char32_t code_point = gb18030_ranges_code_point(ranges, pointer);
                    // All four bytes are in range, so a sequence without a code point is used up
                    // whole as one U+FFFD.
                    expected += utf8_of({code_point ? code_point : 0xFFFD});
                }
            }
        }
        // The count goes up only on a mismatch. After five messages the rest are just counted, and
        // the total is checked at the end.
        if (decode(body, "gb18030") != expected && ++mismatched_leads <= 5)
            ADD_FAILURE() << "four-byte sequences starting "
                          << hex(std::string(1, static_cast<char>(first)));
    }
    EXPECT_EQ(mismatched_leads, 0);
}

// The decoders' steps where they go wrong: bytes cut off at the end, wrong trail bytes and which of
// them are read again, and the bytes that start no sequence.
TEST(encodings, each_decoder_recovers_from_errors_as_the_standard_says)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const std::string r = replacement;
    const struct
    {
        const char* encoding;
        // Built from a plain literal, so a row cannot contain a zero byte. Literals are split
        // where a letter such as a would be read as another digit of the hex escape before it.
        std::string bytes;
        // The number of U+FFFD shows which bytes are read again. gb18030 0x81 0x30 0x81 and a
        // space fails at the fourth byte: the first gives U+FFFD, then 0 stands for itself, and
        // 0x81 with the space fails anew. In UTF-8, 0xE0 0x80 0x80 gives three, as 0x80 may not
        // follow 0xE0, while 0xE0 0xA0 cut off at the end gives one.
        std::string decoded;
    } cases[] = {
        {"gb18030", "\x80", "\xE2\x82\xAC"},
        {"gb18030",
         "\xFF"
         "a",
         r + "a"},
        {"gb18030", "\x81", r},
        {"gb18030", "\x81\x30", r},
        {"gb18030", "\x81\x30\x81", r},
        {"gb18030",
         "\x81"
         "a",
         "\xE4\xB9\xA4"},  // pointer 33
        {"gb18030", "\x81\x7F", r + "\x7F"},
        {"gb18030",
         "\x81\xFF"
         "a",
         r + "a"},
        {"gb18030", "\x81\x30 ", r + "0 "},
        {"gb18030", "\x81\x30\x81 ", r + "0" + r + " "},
        {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
        {"gb18030", "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
        {"gb18030", "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},
        {"gb18030",
         "\x84\x31\xA5\x30"
         "a",
         r + "a"},
        {"gb18030", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
        {"gb18030", "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},
        {"gb18030", "\xE3\x32\x9A\x36", r},
        {"GBK", "\x81\x30\x81\x30", "\xC2\x80"},
        {"Big5", "\x80", r},
        {"Big5", "\xFF", r},
        {"Big5", "\x81", r},
        {"Big5", "\x81\x40", r + "@"},
        {"Big5", "\xA1\x7F", r + "\x7F"},
        {"Big5", "\xA1\xA0", r},
        {"Big5", "\xA3\xE1", "\xE2\x82\xAC"},
        {"Big5", "\x88\x62\x88\x64", "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C"},
        {"Big5", "\x87\x45", "\xF0\xA7\x89\xA7"},
        {"EUC-JP", "\x8E", r},
        {"EUC-JP", "\x8E\xE0", r},
        {"EUC-JP",
         "\x8E"
         "a",
         r + "a"},
        {"EUC-JP", "\x8F", r},
        {"EUC-JP", "\x8F\xA1", r},
        {"EUC-JP",
         "\x8F\xA1"
         "a",
         r + "a"},
        {"EUC-JP", "\x8F\xA1\xA1", r},
        {"EUC-JP",
         "\x8F"
         "a",
         r + "a"},
        {"EUC-JP", "\x8F\xA2\xAF", "\xCB\x98"},
        {"EUC-JP", "\xA1\xA1", "\xE3\x80\x80"},
        {"EUC-JP", "\xA1 ", r + " "},
        {"EUC-JP", "\x80\xA0\xFF", r + r + r},
        {"Shift_JIS", "\x80", "\xC2\x80"},
        {"Shift_JIS", "\x5C\x7E", "\\~"},
        {"Shift_JIS", "\xA0\xFD\xFE\xFF", r + r + r + r},
        {"Shift_JIS", "\xA1\xDF", "\xEF\xBD\xA1\xEF\xBE\x9F"},
        {"Shift_JIS", "\x81", r},
        {"Shift_JIS", "\x81\x7F", r + "\x7F"},
        {"Shift_JIS", "\x81\xFD", r},
        {"Shift_JIS", "\xF0\x40", "\xEE\x80\x80"},
        {"Shift_JIS", "\xF9\xFC", "\xEE\x9D\x97"},
        {"EUC-KR", "\x80\xFF", r + r},
        {"EUC-KR", "\x81", r},
        {"EUC-KR", "\x81\x40", r + "@"},
        {"EUC-KR", "\x81\xFF", r},
        {"EUC-KR", "\xA2\xE6", "\xE2\x82\xAC"},
        {"UTF-8", "\x80\xBF\xC0\xC1\xF5\xFF", r + r + r + r + r + r},
        {"UTF-8", "\xC2", r},
        {"UTF-8",
         "\xC2"
         "a",
         r + "a"},
        {"UTF-8", "\xE0\x80\x80", r + r + r},
        {"UTF-8", "\xE0\xA0", r},
        {"UTF-8", "\xED\xA0\x80", r + r + r},
        {"UTF-8",
         "\xF0\x90\x80"
         "a",
         r + "a"},
        {"UTF-8", "\xF4\x90\x80\x80", r + r + r + r},
        {"UTF-8", "\xF4\x8F\xBF\xBF\xEF\xBB\xBF", "\xF4\x8F\xBF\xBF\xEF\xBB\xBF"},
        {"ISO-2022-JP", "a\x0E\x0F\x80", "a" + r + r + r},
        {"ISO-2022-JP", "\x1B$B\x30\x21\x1B(Ba",
         "\xE4\xBA\x9C"
         "a"},
        {"ISO-2022-JP", "\x1B$@\x30\x21", "\xE4\xBA\x9C"},
        {"ISO-2022-JP", "\x1B(B", ""},
        {"ISO-2022-JP", "\x1B(B\x1B(Ba", r + "a"},
        {"ISO-2022-JP", "a\x1B(B\x1B$Bb", "a" + r + r},
        {"ISO-2022-JP", "\x1B(J\\~a",
         "\xC2\xA5\xE2\x80\xBE"
         "a"},
        {"ISO-2022-JP", "\x1B(J\x0E", r},
        {"ISO-2022-JP", "\x1B(I\x21\x5F\x60", "\xEF\xBD\xA1\xEF\xBE\x9F" + r},
        {"ISO-2022-JP", "\x1B$B\x30", r},
        {"ISO-2022-JP", "\x1B$B\x30\x0A", r},
        {"ISO-2022-JP", "\x1B$B\x0A", r},
        {"ISO-2022-JP", "\x1B$B\x30\x1B(Ba", r + "a"},
        {"ISO-2022-JP", "\x1B$B\x22\x2F", r},
        {"ISO-2022-JP", "\x1B", r},
        {"ISO-2022-JP",
         "\x1B"
         "a",
         r + "a"},
        {"ISO-2022-JP", "\x1B$", r + "$"},
        {"ISO-2022-JP", "\x1B$A", r + "$A"},
        {"ISO-2022-JP", "\x1B(\x1B(Ba", r + "(a"},
        // The bytes after a wrong escape are read again in the state before it: "$A" as one
        // character.
        {"ISO-2022-JP", "\x1B$B\x1B$A\x30\x21", r + "\xE3\x81\xA1\xE4\xBA\x9C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.bytes, c.encoding), c.decoded) << c.encoding << ": " << hex(c.bytes);
}

}  // namespace
