/*
 * Checks how the encoding of a page is chosen and how its bytes become UTF-8, with tables of
 * inputs and expected results written out as literal bytes. Three tests hand a body and a
 * Content-Type value to body_as_utf8 and compare the whole decoded string. The last goes through
 * page_text, so there the markup must also be found after decoding. The tests share constants but
 * no changing state, and their loops use EXPECT with the row's name, so one bad row doesn't hide
 * the others.
 */
#include "summary_pages_internals.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::string_literals::operator""s;

// The same bytes read as UTF-8 and as windows-1252 differ, so each row shows which one won.
const std::string utf8_sao = "S\xC3\xA3o";
// Equal to the input, because valid UTF-8 passes through unchanged.
const std::string as_utf8 = "S\xC3\xA3o";
// Each byte read as a character of its own: \xC3 becomes \xC3\x83 and \xA3 becomes \xC2\xA3.
const std::string as_latin1 = "S\xC3\x83\xC2\xA3o";

TEST(charset, takes_only_the_charset_parameter_of_a_parsable_content_type)
{
    const struct
    {
        const char* content_type;
        const std::string& decoded;
    } cases[] = {
        {"text/html; charset=iso-8859-1", as_latin1},
        {"text/html; xcharset=iso-8859-1", as_utf8},
        {"text/html; charset_x=iso-8859-1", as_utf8},
        {"TEXT/HTML;CHARSET=ISO-8859-1", as_latin1},
        {"text/html; charset=\"iso-8859-1\"", as_latin1},
        {"text/html; charset=\"iso\\-8859\\-1\" junk", as_latin1},
        {"text/html; charset=\"iso-8859-1", as_latin1},
        {"text/html; charset=utf-8; charset=iso-8859-1", as_utf8},
        {"text/html; charset=nonsense; charset=iso-8859-1", as_utf8},
        {"text/html;;; charset=iso-8859-1", as_latin1},
        {"text/html; charset= iso-8859-1 ", as_latin1},
        {"text/html; charset =iso-8859-1", as_utf8},
        {"text/html; charset", as_utf8},
        {"text/html; charset=", as_utf8},
        {"text/html; a=\"x;charset=iso-8859-1\"", as_utf8},
        {"text/html; a=\"x\\\";charset=iso-8859-1\"", as_utf8},
        {"charset=iso-8859-1", as_utf8},
        {"text/; charset=iso-8859-1", as_utf8},
        {"text html; charset=iso-8859-1", as_utf8},
        {"text/html; charset=iso-8859-1, text/html", as_latin1},
        {"text/html; charset=iso-8859-1, text/plain", as_utf8},
        {"text/html, text/plain; charset=iso-8859-1", as_latin1},
        {"text/html; charset=iso-8859-1, */*", as_latin1},
        {"text/html; charset=iso-8859-1, nonsense", as_latin1},
        {"text/html; a=\"1,2\"; charset=iso-8859-1", as_latin1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summaries::body_as_utf8(utf8_sao, c.content_type), c.decoded) << c.content_type;
}

// The pair rows hold the units D83D and DE00, in little-endian order 3D D8 00 DE, where 3D is
// written "=". They make 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, or \xF0\x9F\x98\x80. A lone
// surrogate gives one U+FFFD, and the unit after it is read afresh, so a good pair behind a lone
// lead survives. A lead followed by an odd byte at the end gives one U+FFFD, not two.
TEST(charset, decodes_utf16_one_code_unit_at_a_time)
{
    const struct
    {
        const char* name;
        // A std::string because these bodies contain zero bytes; a const char* would be cut at the
        // first of them.
        std::string body;
        const char* content_type;
        std::string decoded;
    } cases[] = {
        {"le bom",
         "\xFF\xFE"
         "a\0\xE3\0"s,
         "", "a\xC3\xA3"},
        {"be bom",
         "\xFE\xFF"
         "\0a\0\xE3"s,
         "", "a\xC3\xA3"},
        {"pair beyond the bmp",
         "\xFF\xFE"
         "=\xD8\0\xDE"s,
         "", "\xF0\x9F\x98\x80"},
        {"lone lead then text",
         "\xFF\xFE"
         "\0\xD8"
         "a\0b\0"s,
         "",
         "\xEF\xBF\xBD"
         "ab"},
        {"lone lead then a pair",
         "\xFF\xFE"
         "\0\xD8=\xD8\0\xDE"s,
         "", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"lone trail",
         "\xFE\xFF"
         "\xDC\0\0a"s,
         "",
         "\xEF\xBF\xBD"
         "a"},
        {"lead at the end",
         "\xFF\xFE"
         "a\0\0\xD8"s,
         "", "a\xEF\xBF\xBD"},
        {"lead and odd byte at the end",
         "\xFF\xFE"
         "a\0\0\xD8x"s,
         "", "a\xEF\xBF\xBD"},
        {"odd byte at the end",
         "\xFF\xFE"
         "a\0x"s,
         "", "a\xEF\xBF\xBD"},
        {"declared without a bom", "\0<\0p"s, "text/html; charset=utf-16be", "<p"},
        {"utf-16 means little-endian", "<\0p\0"s, "text/html; charset=utf-16", "<p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summaries::body_as_utf8(c.body, c.content_type), c.decoded) << c.name;
}

// A label of the replacement encoding turns any body that isn't empty into a single U+FFFD, and an
// empty one into nothing. x-user-defined maps \x80 to \xFF onto U+F780 to U+F7FF, so \x80 becomes
// \xEF\x9E\x80. A <meta> that was readable as ASCII can't truthfully name UTF-16, so UTF-8 is
// used, and the lone \xE3 at the end becomes U+FFFD.
TEST(charset, decodes_replacement_and_x_user_defined_as_the_encoding_standard_does)
{
    const struct
    {
        const char* name;
        std::string body;
        const char* content_type;
        std::string decoded;
    } cases[] = {
        {"iso-2022-kr", "<p>\x1B$)Ca</p>", "text/html; charset=iso-2022-kr", "\xEF\xBF\xBD"},
        {"hz-gb-2312", "~{<:Ky2;S{#,NpJ)l6HK!#~}", "text/html; charset=hz-gb-2312", "\xEF\xBF\xBD"},
        {"csiso2022kr", "abc", "text/html; charset=csiso2022kr", "\xEF\xBF\xBD"},
        {"iso-2022-cn", "abc", "text/html; charset=ISO-2022-CN", "\xEF\xBF\xBD"},
        {"iso-2022-cn-ext", "abc", "text/html; charset=iso-2022-cn-ext", "\xEF\xBF\xBD"},
        {"replacement", "abc", "text/html; charset=replacement", "\xEF\xBF\xBD"},
        {"replacement of nothing", "", "text/html; charset=iso-2022-kr", ""},
        {"x-user-defined", "a\x7F\x80\xFF", "text/html; charset=x-user-defined",
         "a\x7F\xEF\x9E\x80\xEF\x9F\xBF"},
        {"meta x-user-defined means windows-1252", "<meta charset=x-user-defined>\x80\xFF",
         "text/html", "<meta charset=x-user-defined>\xE2\x82\xAC\xC3\xBF"},
        {"meta utf-16 means utf-8", "<meta charset=utf-16le>\xE3", "",
         "<meta charset=utf-16le>\xEF\xBF\xBD"},
        {"meta utf-16be means utf-8", "<meta charset=UTF-16BE>\xE3", "",
         "<meta charset=UTF-16BE>\xEF\xBF\xBD"},
        {"meta replacement", "<meta charset=iso-2022-kr><p>a", "", "\xEF\xBF\xBD"},
        // The meta rule, unlike the MIME type parser, finds "charset" inside a longer name.
        {"meta content with a longer name",
         "<meta http-equiv=content-type content='text/html;xcharset=iso-8859-1'>\xE3", "",
         "<meta http-equiv=content-type content='text/html;xcharset=iso-8859-1'>\xC3\xA3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summaries::body_as_utf8(c.body, c.content_type), c.decoded) << c.name;
}

// A page in each of the standard's encodings, named by one of its labels in the Content-Type
// header and again in a <meta>.
TEST(charset, a_page_in_each_encoding_of_the_standard_reads_as_its_text)
{
    // Each body ends in a second paragraph, "fim", that no expected text contains. A decoder that
    // swallowed the "<" after the last character, or misread where a sequence ends, would
    // therefore change the result. The hz-gb-2312 row expects nothing because its body decodes to
    // one U+FFFD, with no paragraph left in it.
    const struct
    {
        // Often an alias and in mixed case, so the lookup of labels is tested too. Some labels
        // select a wider encoding than they name: "latin1" is read as windows-1252, which is why
        // \x96, \x93 and \x94 in its row become a dash and quotation marks and not control
        // characters.
        const char* label;
        // Some bytes that look like ASCII are parts of characters: "9" and "6" in the four-byte
        // gb18030 sequence, "{" in sjis, and all of "F|K\\8l" between the csiso2022jp escapes.
        // Tags can be told from text only once the body is decoded.
        std::string body;
        std::string text;
        // Kept last and with a default, so that a row writes it just where the <meta> pass has to
        // be left out.
        bool meta_can_name_it = true;  // a <meta> cannot name UTF-16, and x-user-defined there
                                       // means windows-1252
    } cases[] = {
        {"utf-8", "<p>Ol\xC3\xA1, cora\xC3\xA7\xC3\xA3o<p>fim"s,
         "Ol\xC3\xA1, cora\xC3\xA7\xC3\xA3o"},
        {"IBM866", "<p>\x8F\xE0\xA8\xA2\xA5\xE2<p>fim"s,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"iso-8859-2",
         "<p>\xA3\xF3"
         "d\xBC<p>fim"s,
         "\xC5\x81\xC3\xB3"
         "d\xC5\xBA"},
        {"ISO-8859-3",
         "<p>\xA1"
         "amrun \xF5obon<p>fim"s,
         "\xC4\xA6"
         "amrun \xC4\xA1obon"},
        {"latin4", "<p>R\xEFga \xF3<p>fim"s, "R\xC4\xABga \xC4\xB7"},
        {"cyrillic", "<p>\xBF\xE0\xD8\xD2\xD5\xE2<p>fim"s,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"arabic", "<p>\xE5\xD1\xCD\xC8\xC7<p>fim"s, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
        {"greek", "<p>\xC3\xE5\xE9\xDC \xF3\xEF\xF5<p>fim"s,
         "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC \xCF\x83\xCE\xBF\xCF\x85"},
        {"hebrew", "<p>\xF9\xEC\xE5\xED<p>fim"s, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"iso-8859-8-i", "<p>\xF9\xEC\xE5\xED<p>fim"s, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"latin6", "<p>\xAF\xBB \xF0<p>fim"s, "\xC5\x8A\xC5\xA7 \xC3\xB0"},
        {"iso-8859-13", "<p>\xC0\xFEuolas<p>fim"s, "\xC4\x84\xC5\xBEuolas"},
        {"iso-8859-14", "<p>\xD0\xFE \xB8<p>fim"s, "\xC5\xB4\xC5\xB7 \xE1\xBA\x81"},
        {"l9", "<p>\xA4 \xBCuvre<p>fim"s, "\xE2\x82\xAC \xC5\x92uvre"},
        {"iso-8859-16", "<p>Bucure\xBAti<p>fim"s, "Bucure\xC8\x99ti"},
        {"koi8-r", "<p>\xF0\xD2\xC9\xD7\xC5\xD4<p>fim"s,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"koi8-u", "<p>\xF0\xD2\xC9\xD7\xA6\xD4<p>fim"s,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD1\x96\xD1\x82"},
        {"mac", "<p>S\x8Bo Paulo<p>fim"s, "S\xC3\xA3o Paulo"},
        {"windows-874", "<p>\xCA\xC7\xD1\xCA\xB4\xD5<p>fim"s,
         "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5"},
        {"cp1250",
         "<p>\x8A\x9D"
         "astn\xFD<p>fim"s,
         "\xC5\xA0\xC5\xA5"
         "astn\xC3\xBD"},
        {"windows-1251", "<p>\xCF\xF0\xE8\xE2\xE5\xF2<p>fim"s,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"latin1",
         "<p>S\xE3o Paulo \x96 \x93"
         "a\xE7\xE3o\x94<p>fim"s,
         "S\xC3\xA3o Paulo \xE2\x80\x93 \xE2\x80\x9C"
         "a\xC3\xA7\xC3\xA3o\xE2\x80\x9D"},
        {"windows-1253", "<p>\xC3\xE5\xE9\xDC<p>fim"s, "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC"},
        {"iso-8859-9", "<p>\xDDstanbul \xF0<p>fim"s, "\xC4\xB0stanbul \xC4\x9F"},
        {"windows-1255", "<p>\xF9\xEC\xE5\xED<p>fim"s, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"windows-1256", "<p>\xE3\xD1\xCD\xC8\xC7<p>fim"s,
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
        {"windows-1257", "<p>R\xEEga \xFE<p>fim"s, "R\xC4\xABga \xC5\xBE"},
        {"windows-1258", "<p>\xD0\xE0<p>fim"s, "\xC4\x90\xC3\xA0"},
        {"x-mac-cyrillic", "<p>\x8F\xF0\xE8\xE2\xE5\xF2<p>fim"s,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"gb2312", "<p>\xD6\xD0\xCE\xC4<p>fim"s, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"gb18030",
         "<p>\xD6\xD0\xCE\xC4\x94"
         "9\xFC"
         "6<p>fim"s,
         "\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80"},
        {"big5", "<p>\xA4\xA4\xA4\xE5<p>fim"s, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"euc-jp", "<p>\xC6\xFC\xCB\xDC\xB8\xEC<p>fim"s, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"csiso2022jp", "<p>\x1B$BF|K\\8l\x1B(B<p>fim"s, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"sjis", "<p>\x93\xFA\x96{\x8C\xEA<p>fim"s, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"euc-kr", "<p>\xC7\xD1\xB1\xB9\xBE\xEE<p>fim"s, "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
        {"utf-16be",
         "\x00<\x00p\x00>\x00O\x00l\x00\xE1\x00<\x00p\x00>\x00"
         "f\x00i\x00m"s,
         "Ol\xC3\xA1", false},
        {"utf-16",
         "<\x00p\x00>\x00O\x00l\x00\xE1\x00<\x00p\x00>\x00"
         "f\x00i\x00m\x00"s,
         "Ol\xC3\xA1", false},
        {"hz-gb-2312", "<p>abc<p>fim"s, ""},
        {"x-user-defined", "<p>\x80\xFF<p>fim"s, "\xEF\x9E\x80\xEF\x9F\xBF", false},
    };
    for (const auto& c : cases) {
        // The header alone names the encoding here, as the bodies contain no <meta>.
        EXPECT_EQ(summaries::page_text(c.body, "text/html; charset="s + c.label).utf8_string(),
                  c.text)
            << c.label;
        // The same bytes again, now with a header that names no charset, so the label has to be
        // found by the prescan. The <meta> is put in front as ASCII and adds no text, so the
        // expected result stays the same. A UTF-16 body couldn't follow it, since the two parts
        // would be in different encodings.
        if (c.meta_can_name_it) {
            EXPECT_EQ(summaries::page_text("<meta charset="s + c.label + ">" + c.body, "text/html")
                          .utf8_string(),
                      c.text)
                << c.label << " in a <meta>";
        }
    }
}

}  // namespace
