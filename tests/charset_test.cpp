/*
 * Passes raw page bodies and Content-Type values to body_as_utf8 and compares the UTF-8 it returns
 * byte for byte. The first test keeps the body fixed and varies the header, so a changed result
 * can only come from how the header was parsed. The other two vary the body as well, to cover byte
 * order marks, damaged UTF-16, encodings with special decoders and charsets declared in a meta
 * tag. The rows are independent of each other.
 */
#include "summary_pages_internals.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::string_literals::operator""s;

// The same bytes read as UTF-8 and as windows-1252 differ, so each row shows which one won.
const std::string utf8_sao = "S\xC3\xA3o";
const std::string as_utf8 = "S\xC3\xA3o";
// C3 and A3 taken as two separate letters, U+00C3 and U+00A3, become C3 83 and C2 A3 in UTF-8.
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

// A surrogate without its partner gives one U+FFFD, and the unit after it is read afresh: D800
// D83D DE00 becomes U+FFFD and then U+1F600. A lead followed by a single odd byte at the end gives
// one U+FFFD for both, not two.
TEST(charset, decodes_utf16_one_code_unit_at_a_time)
{
    const struct
    {
        const char* name;
        // The s suffix keeps the zero bytes, at which a plain C string would end. The literals are
        // split because a hex escape swallows every hex digit after it, such as the "a" after
        // \xFE.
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

// A replacement charset turns a body of whatever length into a single U+FFFD, but an empty body
// stays empty. In x-user-defined, bytes from 80 up map to U+F780 onwards, so FF becomes U+F7FF.
// Declared in a meta tag, the same name yields windows-1252 instead, where 80 is the euro sign.
// The lone E3 after a UTF-16 meta tag comes back unchanged, which shows that UTF-8 was chosen;
// windows-1252 would have made it C3 A3.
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
         "<meta charset=utf-16le>\xE3"},
        {"meta utf-16be means utf-8", "<meta charset=UTF-16BE>\xE3", "",
         "<meta charset=UTF-16BE>\xE3"},
        {"meta replacement", "<meta charset=iso-2022-kr><p>a", "", "\xEF\xBF\xBD"},
        // The meta rule, unlike the MIME type parser, finds "charset" inside a longer name.
        {"meta content with a longer name",
         "<meta http-equiv=content-type content='text/html;xcharset=iso-8859-1'>\xE3", "",
         "<meta http-equiv=content-type content='text/html;xcharset=iso-8859-1'>\xC3\xA3"},
    };
    // Rows are reported by name, as several share a content type or leave it empty.
    for (const auto& c : cases)
        EXPECT_EQ(summaries::body_as_utf8(c.body, c.content_type), c.decoded) << c.name;
}

}  // namespace
