// A body decoded piece by piece against the same body decoded whole (body_as_utf8, itself checked
// against the Encoding standard's data): cut anywhere, fed a byte at a time or in random pieces,
// the pieces give the whole's text, save where the UTF-8 guess is known to fail.
#include "body_decoding.h"
#include "charset.h"
#include "summary_pages_internals.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using std::string_literals::operator""s;

// What one run of the decoder gave. Once guess_failed is set, agrees() leaves text uncompared,
// since part of it was already handed out under a reading that turned out wrong.
struct streamed
{
    // feed() and finish() append to this one string, so it ends as the joined output of the
    // pieces.
    std::string text;
    bool guess_failed = false;
};

// The body fed in pieces that end at each of `cuts`, an empty piece among them.
streamed stream(const std::string& body, const std::string& content_type,
                const std::vector<std::size_t>& cuts)
{
    summaries::body_decoder decoder(content_type);
    streamed result;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // The cuts must be in rising order and no greater than the body's size: a cut below `from`
        // would wrap the unsigned length, and a `from` past the end makes substr throw. Two equal
        // cuts are allowed and feed an empty piece.
        decoder.feed(std::string_view(body).substr(from, cut - from), result.text);
        from = cut;
    }
    // An empty piece must change nothing, neither ending the input nor dropping held bytes. With
    // no cuts at all it comes before the first byte.
    decoder.feed("", result.text);
    decoder.feed(std::string_view(body).substr(from), result.text);
    // Bytes of a sequence still open at the end become text, or an error, here. The flag is
    // therefore read after this call: in the row "utf-8 then a cut sequence at the end" the lone
    // \xC3 is an error only once no more can follow.
    decoder.finish(result.text);
    result.guess_failed = decoder.guess_failed();
    return result;
}

bool is_ascii(std::string_view bytes)
{
    // The cast matters where char is signed: \xE3 would be negative there and pass as less than
    // 0x80. An empty view counts as ASCII, which guess_must_fail relies on for a body that is
    // wrong from its first byte.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where reading as UTF-8 before the whole body is known must fail: nothing names the encoding,
// the body is long enough to be read before its end, and it is UTF-8 with characters outside
// ASCII up to an error.
bool guess_must_fail(const std::string& body, const std::string& content_type)
{
    // The comparison is strict, so a body of exactly prescan_length goes on to the UTF-8 check
    // below, while one a byte shorter reaches its end before any guess has to be made.
    if (body.size() < summaries::charset::prescan_length || body.starts_with("\xEF\xBB\xBF") ||
        body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE") ||
        summaries::charset::encoding_from_content_type(content_type) ||
        summaries::charset::prescan_for_meta(body))
        return false;
    // check.valid is used as the length of the valid part at the front. For \xC3\xA3, 1024 letters
    // and \xE3 it is 1026 of 1027 bytes and holds a character outside ASCII, so the guess must
    // fail. For 1024 letters, "b" and \xE3o it is 1025 bytes of plain ASCII, which read the same
    // in windows-1252, so nothing handed out so far is wrong.
    const summaries::encodings::utf8_check check = summaries::encodings::check_utf8(body);
    return check.valid < body.size() && !is_ascii(std::string_view(body).substr(0, check.valid));
}

using testing_support::hex;

// What the whole body reads as, and whether the guess must fail on the way.
struct reference
{
    // Worked out once for a body and shared by its many cuts, as decoding the whole again for each
    // would be wasted work.
    reference(const std::string& body, const std::string& content_type)
        : text(summaries::body_as_utf8(body, content_type)),
          guess_fails(guess_must_fail(body, content_type))
    {
    }
    std::string text;
    bool guess_fails;
};

// Checks one way of cutting the body; false after a mismatch, to keep reports short.
bool agrees(const std::string& body, const std::string& content_type, const reference& whole,
            const std::vector<std::size_t>& cuts, const std::string& name)
{
    const streamed pieces = stream(body, content_type, cuts);
    std::string where;
    for (std::size_t cut : cuts)
        where += std::to_string(cut) + " ";
    // An EXPECT and not an ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. The caller learns the outcome from the result below.
    EXPECT_EQ(pieces.guess_failed, whole.guess_fails) << name << ", cut at " << where;
    if (!pieces.guess_failed && pieces.text != whole.text)
        ADD_FAILURE() << name << ", cut at " << where << "\n  pieces: " << hex(pieces.text)
                      << "\n  whole:  " << hex(whole.text);
    // The same two conditions as the checks above. They have to change together, or a caller would
    // stop with no failure reported or go on after one.
    return pieces.guess_failed == whole.guess_fails &&
           (pieces.guess_failed || pieces.text == whole.text);
}

// Goes from the simplest cutting to the hardest and stops at the first mismatch, so the report
// shows the plainest way to reproduce it: no cut, one cut, single bytes, then two cuts.
void expect_every_cut_agrees(const std::string& body, const std::string& content_type,
                             const std::string& name)
{
    const reference whole(body, content_type);
    if (!agrees(body, content_type, whole, {}, name))
        return;
    // Both ends are included: cut 0 puts an empty piece first, and a cut at the size leaves
    // nothing for the last feed.
    for (std::size_t cut = 0; cut <= body.size(); ++cut)
        if (!agrees(body, content_type, whole, {cut}, name))
            return;
    // The cuts are 0, 1, up to size - 1. The first piece is thus empty, and the last byte goes in
    // through the feed after stream()'s loop. An empty body gives no cuts.
    std::vector<std::size_t> every_byte(body.size());
    for (std::size_t k = 0; k < body.size(); ++k)
        every_byte[k] = k;
    if (!agrees(body, content_type, whole, every_byte, name + " (a byte at a time)"))
        return;
    // Pairs of cuts grow with the square of the size: 40 bytes make 41 * 42 / 2 = 861 runs,
    // whereas a body of 1027 bytes would make over half a million.
    if (body.size() > 40)
        return;
    // Starting `second` at `first` adds the pairs with an empty piece in the middle of the body.
    for (std::size_t first = 0; first <= body.size(); ++first)
        for (std::size_t second = first; second <= body.size(); ++second)
            if (!agrees(body, content_type, whole, {first, second}, name))
                return;
}

std::string declared(const char* label)
{
    return "text/html; charset="s + label;
}

// The rows carry no expected text, as body_as_utf8 supplies it. A body with a zero byte needs the
// s suffix, or the string would end at that byte. Literals are split where a letter such as "b"
// follows a \x escape, which would otherwise take it as another hex digit.
TEST(body_decoding, every_cut_of_a_hostile_body_reads_as_the_whole)
{
    const std::string ascii_1024(1024, 'a');
    // 21 bytes long. After 1003 spaces it ends exactly on byte 1024; after 1014 spaces just "<meta
    // char" falls within the first 1024 bytes, so it must not count.
    const std::string meta = "<meta charset=koi8-r>";
    const struct
    {
        std::string name;
        std::string content_type;
        std::string body;
    } cases[] = {
        {"empty, declared", declared("gb18030"), ""},
        {"empty, undeclared", "", ""},
        {"empty, iso-2022-jp", declared("iso-2022-jp"), ""},
        {"utf-8 sequences and errors", declared("utf-8"),
         "a\xC3\xA3\xE2\x82\xAC\xF0\x9F\x98\x80\xE0\x80\xED\xA0\x80\xF4\x90\x80\x80\xC2"
         "b\xF0\x90\x80"},
        {"utf-8 cut at the end", declared("utf-8"), "ab\xF0\x9F\x98"},
        {"utf-8 byte-order mark", "", "\xEF\xBB\xBF\xC3\xA3\xE2\x82"},
        {"utf-8 byte-order mark over a declaration", declared("iso-8859-1"),
         "\xEF\xBB\xBF\xC3\xA3"},
        {"byte-order mark alone", declared("iso-8859-2"), "\xEF\xBB\xBF"},
        {"the start of a byte-order mark, declared", declared("iso-8859-2"), "\xEF\xBB"},
        {"the start of a byte-order mark, undeclared", "", "\xEF\xBB"},
        {"the start of a utf-16 mark", declared("windows-1250"), "\xFE"},
        {"a utf-16 mark gone wrong", "", "\xFF\xFF\xFE"},
        {"utf-16le mark, a pair and lone surrogates", "",
         "\xFF\xFE"
         "a\0=\xD8\0\xDE\0\xDC\0\xD8"
         "b\0\0\xD8"s},
        {"utf-16be mark, a lead and an odd byte at the end", declared("utf-8"),
         "\xFE\xFF\0a\xD8\0x"s},
        {"utf-16 declared, odd length", declared("utf-16"), "<\0p\0\xE3"s},
        {"utf-16be declared, a pair", declared("utf-16be"), "\xD8\x3D\xDE\x00\xD8\x3D"s},
        {"gb18030 pairs, four bytes and errors", declared("gb18030"),
         "\x80\x81"
         "a\x81\x7F\x81\x30\x81\x30\x84\x31\xA4\x39\x81\x30 \x81\x30\x81 \xE3\x32\x9A\x36\xFF"
         "\x90\x30\x81\x30\x84\x31\xA5\x30\x81\x30\x81"},
        {"gb18030 cut in four", declared("gb18030"), "a\x81\x35\xF4"},
        {"gbk", declared("gbk"), "\xB0\xA1\x81\x30\x81\x30\x81"},
        {"big5 pairs that make two code points", declared("big5"),
         "\x88\x62\x88\x64\x87\x45\xA1\x7F\x81\x40\xA3\xE1\xA1\xA0\x80\xA4"},
        {"euc-jp three bytes", declared("euc-jp"),
         "\x8F\xA2\xAF\x8E\xA1\x8E"
         "a\x8F\xA1"
         "a\xA1\xA1\x8F\xA1\xA1\xA1 \x8F\xA2"},
        {"shift_jis", declared("shift_jis"), "\x81\x40\x80\xA1\xF0\x40\x81\x7F\xFD\xE0"},
        {"euc-kr", declared("euc-kr"), "\xB0\xA1\x81\x40\xA2\xE6\x81\xFF\xB0"},
        {"iso-2022-jp escapes", declared("iso-2022-jp"),
         "a\x1B$B\x30\x21\x1B(Bb\x1B(J\\~\x1B(I\x21\x5F\x60\x1B$@\x30\x21\x30\x1B(B\x1B(B"
         "c\x1B$B\x1B$A\x30\x21\x1B(\x1B(Bd\x1B\x1B\x1B$B\x0E\x1B"},
        {"iso-2022-jp escape at the end", declared("iso-2022-jp"), "\x1B$B\x30\x21\x1B$"},
        {"iso-2022-jp lead at the end", declared("iso-2022-jp"), "\x1B$B\x30\x21\x30"},
        {"iso-2022-jp escape after a lead", declared("csiso2022jp"), "\x1B$B\x30\x1B(Ba\x1B"},
        {"replacement", declared("iso-2022-kr"), "<p>\x1B$)Ca</p>"},
        {"x-user-defined", declared("x-user-defined"), "a\x7F\x80\xFF"},
        {"windows-1252", declared("latin1"), "\x80\x81\xE3\xFF"},
        {"koi8-r", declared("koi8-r"), "\xC1\xFF a"},
        {"short and not utf-8", "", "S\xE3o \xC3\xA3"},
        {"short and utf-8", "", "S\xC3\xA3o"},
        {"short, cut utf-8 at the end", "", "S\xC3\xA3o\xC3"},
        {"meta cut by the end of the prescan", "",
         std::string(1024 - 10, ' ') + "<meta charset=koi8-r>\xC1"},
        {"meta just inside the prescan", "",
         std::string(1024 - meta.size(), ' ') + meta + "\xC1\xC3\xA3"},
        {"meta after the prescan", "", ascii_1024 + meta + "\xC1\xC3\xA3"},
        {"meta early, then more", "", meta + std::string(1100, 'x') + "\xC1"},
        {"exactly the prescan, utf-8", "", std::string(1022, 'a') + "\xC3\xA3"},
        {"one short of the prescan, not utf-8", "", std::string(1022, 'a') + "\xC3"},
        {"ascii up to an error after the prescan", "", ascii_1024 + "b\xE3o \xC3\xA3"},
        {"ascii up to a cut sequence at the end", "", ascii_1024 + "\xF0\x9F\x98"},
        {"an error inside the prescan", "", "\xE3" + ascii_1024 + "\xC3\xA3"},
        {"utf-8 then an error after the prescan", "", "\xC3\xA3" + ascii_1024 + "\xE3"},
        {"utf-8 then a cut sequence at the end", "", "\xC3\xA3" + ascii_1024 + "\xC3"},
        {"utf-8 with a sequence across the prescan's end", "",
         std::string(1023, 'a') + "\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        expect_every_cut_agrees(c.body, c.content_type, c.name);
}

TEST(body_decoding, text_comes_out_as_soon_as_the_encoding_is_known)
{
    std::string text;
    summaries::body_decoder declared_latin1("text/html; charset=iso-8859-1");
    // "S" can't begin a byte-order mark, so nothing has to be held back although a mark would
    // overrule the declaration.
    declared_latin1.feed("S\xE3", text);
    EXPECT_EQ(text, "S\xC3\xA3");

    text.clear();
    summaries::body_decoder with_mark("text/html; charset=iso-8859-1");
    // These two bytes may be the start of a mark that outranks the declared charset, so they can't
    // yet go out as iso-8859-1 text.
    with_mark.feed("\xEF\xBB", text);
    EXPECT_EQ(text, "");
    // \xBF completes the mark, which switches the reading to UTF-8 and is itself left out of the
    // text.
    with_mark.feed("\xBF\xC3", text);
    EXPECT_EQ(text, "");  // the sequence goes out whole
    with_mark.feed("\xA3", text);
    EXPECT_EQ(text, "\xC3\xA3");

    text.clear();
    summaries::body_decoder undeclared("text/html");
    // One byte short of the 1024 at which the guess is made. A <meta> could still turn up, so even
    // plain ASCII is held back.
    undeclared.feed(std::string(1023, 'a'), text);
    EXPECT_EQ(text, "");
    undeclared.feed("a\xC3\xA3", text);
    EXPECT_EQ(text, std::string(1024, 'a') + "\xC3\xA3");
    undeclared.feed("\xE3", text);
    EXPECT_FALSE(undeclared.guess_failed());  // it could still be the start of a sequence
    // "o" can't continue the sequence \xE3 began, so the body isn't UTF-8, but \xC3\xA3 has
    // already been given out as one character.
    undeclared.feed("o", text);
    EXPECT_TRUE(undeclared.guess_failed());

    text.clear();
    summaries::body_decoder latin1_guessed("text/html");
    // All ASCII so far, so the text goes out while the choice stays open. The \xE3o that follows
    // settles it as windows-1252, where \xE3 becomes \xC3\xA3, with nothing to take back.
    latin1_guessed.feed(std::string(1024, 'a'), text);
    latin1_guessed.feed("\xE3o", text);
    EXPECT_EQ(text, std::string(1024, 'a') + "\xC3\xA3o");
    EXPECT_FALSE(latin1_guessed.guess_failed());
}

// Random bodies made mostly of the bytes that start, continue, end and break the encodings'
// sequences, in every encoding, declared or sniffed, fed in random pieces.
TEST(body_decoding, random_bodies_in_random_pieces_read_as_the_whole)
{
    // The first two name no charset, so those bodies are sniffed unless they start with a mark.
    const char* const content_types[] = {
        "",
        "text/html",
        "text/html; charset=utf-8",
        "text/html; charset=gb18030",
        "text/html; charset=gbk",
        "text/html; charset=big5",
        "text/html; charset=euc-jp",
        "text/html; charset=iso-2022-jp",
        "text/html; charset=shift_jis",
        "text/html; charset=euc-kr",
        "text/html; charset=utf-16le",
        "text/html; charset=utf-16be",
        "text/html; charset=x-user-defined",
        "text/html; charset=windows-1252",
        "text/html; charset=iso-8859-8",
        "text/html; charset=iso-2022-kr",
    };
    const std::string starts[] = {"",         "\xEF\xBB\xBF",          "\xFE\xFF",
                                  "\xFF\xFE", "<meta charset=euc-jp>", "<meta charset=shift_jis>"};
    // The s suffix keeps the zero byte and the four bytes after it.
    const std::string telling =
        "\x1B$(BJI@\x0E\x0F\\~!_`"
        "0189\x80\x81\x8E\x8F\xA0\xA1\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFE"
        "\xFF\xD8\xDB\xDC\xDF\x00\x7F\xBF\x9F\x90"s;
    // A fixed seed makes runs repeatable with one toolchain. Standard libraries may map the
    // engine's numbers to ranges differently, so a failure prints the whole body in hex instead of
    // relying on the round number.
    std::mt19937_64 random(20261215);
    // Gives 0 to n - 1. n must not be zero, as n - 1 would wrap to the largest value.
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int round = 0; round < 3000; ++round) {
        std::string body = starts[below(std::size(starts))];
        // Most bodies short, some past the prescan.
        const std::size_t length = below(4) == 0 ? 1000 + below(200) : below(60);
        // A start longer than the chosen length is kept whole, and a length of 0 with the empty
        // start gives an empty body.
        while (body.size() < length) {
            const std::size_t kind = below(4);
            // Kinds 2 and 3 both fall through to `telling`, so about half of the added bytes come
            // from it.
            body += kind == 0   ? static_cast<char>(below(256))
                    : kind == 1 ? static_cast<char>('a' + below(26))
                                : telling[below(telling.size())];
        }
        // Two bytes replace two, so the length stays the same, and the position, at most 1019,
        // keeps them within the first 1024 bytes.
        if (below(3) == 0 && body.size() > 1030)  // valid UTF-8 before an error, or not
            body.replace(below(1020), 2, below(2) ? "\xC3\xA3" : "ab");
        const std::string content_type = content_types[below(std::size(content_types))];
        std::vector<std::size_t> cuts;
        // The + 1 makes the cuts strictly rising and the loop finite. Steps are 1 to 8 bytes or 1
        // to 300, mixing pieces that split sequences with ones that cross much of the prescan.
        for (std::size_t at = below(8); at < body.size(); at += below(below(2) ? 8 : 300) + 1)
            cuts.push_back(at);
        if (!agrees(body, content_type, reference(body, content_type), cuts,
                    "random body " + std::to_string(round) + " as '" + content_type +
                        "': " + hex(body)))
            break;
    }
}

}  // namespace
