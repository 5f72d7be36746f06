// Pages whose text the HTML standard decides in ways a parser easily gets wrong: the doctype's
// quirks mode, control characters and noncharacters, references past U+10FFFF.
#include "summary_pages_internals.h"
#include "support/test_site.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::string_literals::operator""s;
// Feeds small hand-built pages to summaries::paragraph_text and compares the text that comes back
// with what the HTML standard prescribes. Each page ends in <p>z</p>, and no expected text
// contains that z, so reading past the wanted paragraph makes a test fail. The doctype test sees a
// document_mode only through its effect: whether a table stays inside the paragraph before it. The
// other tests build pages from single code points or whole ranges with utf8_of and code_points,
// then expect the characters back unchanged, or changed exactly as their tables say. The tests
// share only constants and pure helpers, so they can run in any order.
enum class document_mode { no_quirks, limited_quirks, quirks };

// Gives the one to four UTF-8 bytes of a code point, so U+0085 becomes C2 85. The argument must
// not be a surrogate, which has no UTF-8 form; the ranges used here leave surrogates out.
std::string utf8_of(char32_t c)
{
    return wxString(wxUniChar(c)).utf8_string();
}

// A <table> start tag closes an open <p> unless the document is in quirks mode.
const std::string table_in_paragraph = "<p>a<table><tr><td>b</td></tr></table>c</p><p>z</p>";

TEST(quirks_mode, is_decided_by_the_standards_doctype_rules)
{
    constexpr auto quirks = document_mode::quirks;
    constexpr auto limited_quirks = document_mode::limited_quirks;
    constexpr auto no_quirks = document_mode::no_quirks;
    // Each mode as python3-html5lib sets it for the same doctype.
    const struct
    {
        // Everything put before the paragraph, which may be more than a doctype. Text such as "x"
        // settles quirks mode before a doctype is reached, while white space or a finished comment
        // does not. "<!-->" is already a finished comment, but "--!->" does not end one, so the
        // doctype after it is swallowed. The s suffix matters: without it a literal holding \0
        // would be cut at that byte.
        std::string doctype;
        // Small differences decide the mode. The HTML 4.01 Transitional public identifier alone
        // means quirks, but with a system identifier, even an empty one, it means limited quirks.
        // Some identifiers must match as a whole, so adding x after "Strict 3.0//EN//" gives
        // no_quirks. When there are two doctypes, the first one counts.
        document_mode mode;
    } cases[] = {
        {""s, quirks},
        {"<!DOCTYPE html>"s, no_quirks},
        {"<!doctype HTML>"s, no_quirks},
        {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">"s, no_quirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">"s, quirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">"s,
         limited_quirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"\">"s, limited_quirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">"s, quirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">"s,
         no_quirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"s, quirks},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">"s, quirks},
        {"<!doctype html public \"-//w3c//dtd html 3.2 final//en\">"s, quirks},
        {"<!DOCTYPE html PUBLIC \"HTML\">"s, quirks},
        {"<!DOCTYPE html PUBLIC \"html\">"s, quirks},
        {"<!DOCTYPE html PUBLIC \"HTMLX\">"s, no_quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML Strict 3.0//EN//\">"s, quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML Strict 3.0//EN//x\">"s, no_quirks},
        {"<!DOCTYPE html SYSTEM \"HTTP://WWW.IBM.COM/DATA/DTD/V11/IBMXHTML1-TRANSITIONAL.DTD\">"s,
         quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"s,
         limited_quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Frameset//EN\">"s, limited_quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"s,
         no_quirks},
        {"<!DOCTYPE html PUBLIC>"s, quirks},
        {"<!DOCTYPE html SYSTEM>"s, quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"x\" junk>"s, no_quirks},
        {"<!DOCTYPE html junk>"s, quirks},
        {"<!DOCTYPE>"s, quirks},
        {"<!DOCTYPEhtml>"s, no_quirks},
        {"<!DOCTYPE html PUBLIC\"-//W3C//DTD HTML 3.2 Final//EN\">"s, quirks},
        {"<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 3.2 Final//EN'>"s, quirks},
        {"<!DOCTYPE html SYSTEM \"about:legacy-compat>"s, quirks},
        {"<!DOCTYPE html PUBLIC \"\" \"\">"s, no_quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n\"http://www.w3.org/TR/html4/loose.dtd\">"s,
         limited_quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\"x\">"s, limited_quirks},
        {"<!DOCTYPE ht\0ml>"s, quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//\x01"
         "\">"s,
         quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//\0\">"s, quirks},
        {"<!DOCTYPE html><!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">"s, no_quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\"><!DOCTYPE html>"s, quirks},
        {"<!-- c --> \n<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"s, quirks},
        {"<!-- <!DOCTYPE html> -->"s, quirks},
        {"<!--><!DOCTYPE html>"s, no_quirks},
        {"<!---><!DOCTYPE html>"s, no_quirks},
        {"<!-- a --!><!DOCTYPE html>"s, no_quirks},
        {"<!-- a --!-><!DOCTYPE html> -->"s, quirks},
        {"<!-- a <!--><!DOCTYPE html>"s, no_quirks},
        {"<!----><!DOCTYPE html>"s, no_quirks},
        {"<?php x ?><!DOCTYPE html>"s, no_quirks},
        {"</><!DOCTYPE html>"s, no_quirks},
        {"</ x><!DOCTYPE html>"s, no_quirks},
        {"<!x><!DOCTYPE html>"s, no_quirks},
        {"<![CDATA[x]]><!DOCTYPE html>"s, no_quirks},
        {"x<!DOCTYPE html>"s, quirks},
        {"<html><!DOCTYPE html>"s, quirks},
        {"\0<!DOCTYPE html>"s, quirks},
        {" \t\r\n\f<!DOCTYPE html>"s, no_quirks},
        {"\x0B"
         "<!DOCTYPE html>"s,
         quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\" SYSTEM>"s, quirks},
        {"<!DOCTYPE html SYSTEM \"x\" \"y\">"s, no_quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" 'x'>"s, limited_quirks},
        {"<!DOCTYPE html SYSTEM ''>"s, no_quirks},
        {"<!DOCTYPE html public\t\"-//IETF//DTD HTML//EN\">"s, quirks},
        {"<!DOCTYPE html PUBLIX \"x\">"s, quirks},
        {"<!DOCTYPE  \n html \n >"s, no_quirks},
    };
    for (const auto& c : cases) {
        // In quirks mode the table nests in the paragraph, whose text is then a, b and c together.
        // Otherwise the <table> tag closes the paragraph after "a". Limited quirks closes it too,
        // so that mode shares its expected text with no_quirks.
        EXPECT_EQ(summaries::paragraph_text(c.doctype + table_in_paragraph),
                  c.mode == quirks ? "abc" : "a")
            << c.doctype;
    }
}

// The code points a parser is tempted to replace with U+FFFD, written out from the standard's
// definitions of controls and noncharacters rather than taken from the code under test.
std::vector<char32_t> controls_and_noncharacters()
{
    std::vector<char32_t> found;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Starts at 1 because NUL has its own rule: in the body it is dropped, as a later test
        // expects. The second range is DEL together with the C1 controls.
        const bool control = (c >= 0x01 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
        const bool white_space = c == '\t' || c == '\n' || c == '\f' || c == '\r';
        // Besides the block at U+FDD0, the last two code points of each of the 17 planes are
        // noncharacters. Masking off the plane finds them all: 0x1FFFE & 0xFFFF is 0xFFFE.
        const bool noncharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) >= 0xFFFE;
        if ((control && !white_space) || noncharacter)
            found.push_back(c);
    }
    return found;
}

TEST(kept_characters, reach_the_text_exactly_as_the_page_has_them)
{
    const std::vector<char32_t> kept = controls_and_noncharacters();
    // Checks the list before it is used, since a wrong range would quietly test fewer characters.
    // There are 31 + 33 controls less 4 white space, which is 60, and 32 + 34 noncharacters, which
    // is 66. ASSERT stops the test here if the sum is off.
    ASSERT_EQ(kept.size(), 126u);
    std::string all;
    wxString all_expected;
    for (char32_t c : kept) {
        // The letters keep the character away from the paragraph's edges, where a vertical tab
        // would be trimmed.
        const wxString expected = wxString("a") + wxUniChar(c) + "b";
        EXPECT_EQ(summaries::paragraph_text("<p>a" + utf8_of(c) + "b</p><p>z</p>"), expected)
            << std::hex << static_cast<unsigned long>(c);
        // Collects the characters for one more page that holds all of them at once, each both as
        // plain text and inside an element. This shows that they stay distinct and in order when
        // they occur together and are split across tags.
        all += utf8_of(c) + "<b>" + utf8_of(c) + "</b>";
        all_expected += wxString(wxUniChar(c)) + wxUniChar(c);
    }
    EXPECT_EQ(summaries::paragraph_text("<p>a" + all + "b</p><p>z</p>"), "a" + all_expected + "b");
}

// Joins a range of code points, both ends included, as UTF-8. The range must not cross the
// surrogates.
std::string code_points(char32_t first, char32_t last)
{
    std::string text;
    for (char32_t c = first; c <= last; ++c)
        if ((c & 0xFFFE) != 0xFFFE)
            text += utf8_of(c);
    return text;
}

// A character must reach the text wherever it falls: at any offset, after any other.
TEST(kept_characters, are_found_at_every_offset_of_the_page)
{
    const std::string filler = "ã€x\n";  // two, three, one byte, and white space
    // These cover each UTF-8 length: one byte up to 0x7F, two for 0x85, three for 0xFDD0 and
    // 0xFFFF, four for 0x10FFFF.
    for (const char32_t c : {char32_t{0x01}, char32_t{0x0B}, char32_t{0x7F}, char32_t{0x85},
                             char32_t{0xFDD0}, char32_t{0xFFFF}, char32_t{0x10FFFF}}) {
        // A lower bound for the bytes ahead of the character: the prefix grows by whole fillers of
        // seven bytes, so 10 gives 1 + 7 + 7 = 15.
        for (std::size_t before = 0; before < 40; ++before) {
            std::string text = "[";  // the ends are trimmed of white space, \v included
            while (text.size() < before)
                text += filler;
            // Puts U+E000, a private-use character, between two copies of the kept one. A reader
            // that used private-use characters as placeholders would have to tell the page's own
            // from its own.
            text += utf8_of(c) + filler + "\xEE\x80\x80" + filler + utf8_of(c) + "]";
            EXPECT_EQ(summaries::paragraph_text("<p>" + text + "</p><p>z</p>"),
                      wxString::FromUTF8(text))
                << std::hex << static_cast<unsigned long>(c) << " after " << std::dec << before;
        }
    }
}

TEST(kept_characters, never_collide_with_characters_the_page_has_of_its_own)
{
    const std::string bmp_private_use = code_points(0xE000, 0xF8FF);
    // With the supplementary ranges this is all the private use Unicode has, so no private-use
    // character is left that the page does not already contain.
    const std::string all_private_use =
        bmp_private_use + code_points(0xF0000, 0xFFFFD) + code_points(0x100000, 0x10FFFD);
    const struct
    {
        const char* name;
        // References count as the page's own characters too: &#57345; is U+E001, and &#Xe002
        // without a semicolon is ended by the control after it. Inside a script the same spelling
        // is plain text and must come back as written.
        std::string paragraph;
        std::string text;
    } cases[] = {
        {"every private-use character of the bmp", bmp_private_use + "\x01\x0B\x7F",
         bmp_private_use + "\x01\x0B\x7F"},
        {"every private-use character", "\x01" + all_private_use + "\xEF\xBF\xBF",
         "\x01" + all_private_use + "\xEF\xBF\xBF"},
        {"references to private-use characters", "&#xE000;&#57345;&#Xe002\x01\x02\x03",
         "\xEE\x80\x80\xEE\x80\x81\xEE\x80\x82\x01\x02\x03"},
        {"references inside a script are text", "<script>&#xE000;\x01</script>", "&#xE000;\x01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summaries::paragraph_text("<p>" + c.paragraph + "</p><p>z</p>"),
                  wxString::FromUTF8(c.text))
            << c.name;

    // Read into an int that wraps around, this reference would be U+E000; the standard says U+FFFD.
    EXPECT_EQ(summaries::paragraph_text("<p>&#x10000E000;\x01</p><p>z</p>"),
              wxString::FromUTF8("\uFFFD\x01"));
}

// A page that uses every private-use code point keeps its controls too.
TEST(kept_characters, stay_on_a_page_that_uses_every_private_use_character)
{
    const std::string text = code_points(0xE000, 0xF8FF) + code_points(0xF0000, 0xFFFFD) +
                             code_points(0x100000, 0x10FFFD) + code_points(0x40000, 0xEFFFD) +
                             "\x01";
    summaries::read_limits limits;
    // The page is over three megabytes, so the time allowed is stretched by the slowdown that a
    // memory checker brings.
    limits.cpu_time *= testing_support::memory_checker_slowdown();
    // Compares inside EXPECT_TRUE so that a failure does not print both huge strings, as EXPECT_EQ
    // would.
    EXPECT_TRUE(summaries::paragraph_text("<p>" + text + "</p><p>z</p>", limits) ==
                wxString::FromUTF8(text));
}

// The standard makes a numeric reference past U+10FFFF U+FFFD, whatever its digits: neither their
// last 32 bits nor a single byte.
TEST(huge_references, give_u_fffd_wherever_references_are_read)
{
    const struct
    {
        const char* name;
        // The numbers are chosen so that a careless conversion gives something plausible.
        // 4294967361 is 2^32 + 65, which wraps to "A". The low bytes of 0x800000EE, 0x80000080 and
        // 0x80000080 are EE 80 80, the UTF-8 form of U+E000. The 300 zeros before 41 show that the
        // value decides, not the number of digits.
        std::string paragraph;
        // Where the text is raw, as in script, an HTML style or CDATA, the reference stays as
        // typed. A style inside svg is an ordinary element, so its reference is read and becomes
        // U+FFFD.
        std::string text;
    } cases[] = {
        {"hex that wraps to a private-use character", "&#x10000E000;", "\uFFFD"},
        {"decimal that wraps to a letter", "&#4294967361;", "\uFFFD"},
        {"past the range of an int", "&#x80000041;&#xFFFFFF3C;", "\uFFFD\uFFFD"},
        {"single bytes that would join into a stand-in",
         "\x01[&#x800000EE;&#x80000080;&#x80000080;]", "\x01[\uFFFD\uFFFD\uFFFD]"},
        {"the first code point past Unicode", "&#x110000;&#1114112;", "\uFFFD\uFFFD"},
        {"the last code point of Unicode", "&#x10FFFF;&#1114111;", "\U0010FFFF\U0010FFFF"},
        {"without semicolons", "&#x100000041&#4294967361 x", "\uFFFD\uFFFD x"},
        {"run on into letters", "&#x100000041xyz&#4294967361abc&#X1000000410g",
         "\uFFFDxyz\uFFFDabc\uFFFDg"},
        {"hundreds of digits", "&#" + std::string(300, '9') + ";&#x" + std::string(300, 'F'),
         "\uFFFD\uFFFD"},
        {"leading zeros are no reason", "&#x" + std::string(300, '0') + "41;", "A"},
        {"in rcdata", "<textarea>&#x100000041;</textarea>", "\uFFFD"},
        {"raw text keeps them as written",
         "<script>&#x100000041;</script><style>&#4294967361</style>&#x100000041;",
         "&#x100000041;&#4294967361\uFFFD"},
        {"cdata keeps them as written", "<svg><![CDATA[&#x100000041;]]><style>&#x100000041;",
         "&#x100000041;\uFFFD"},
        {"in an attribute, nothing changes", "<b title='&#x100000041;'>&#x41;</b>", "A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summaries::paragraph_text("<p>" + c.paragraph + "</p><p>z</p>"),
                  wxString::FromUTF8(c.text))
            << c.name;
}

TEST(kept_characters, change_only_where_the_standard_changes_them)
{
    const struct
    {
        const char* name;
        // Only the page with a NUL needs the s suffix. Both 0x800000E9 and 2147483881 are 2^31 +
        // 233, so cutting either to its low byte would give é instead of U+FFFD. In "&not\x0Bin;"
        // the control ends the name, leaving ¬ followed by the rest, where "&notin;" would be a
        // single symbol.
        std::string page;
        // The UTF-8 text expected from the paragraph alone: the \x01 placed directly in a table is
        // moved out in front of it and so is absent. Literals are split before a "b" because it
        // would otherwise be read as another digit of the hex escape.
        const char* text;
    } cases[] = {
        {"nul dropped in the body", "<p>a\0\x01 b</p>"s, "a\x01 b"},
        {"line breaks normalised", "<p>\x01\r\n\x02\r\x03</p>", "\x01\n\x02\n\x03"},
        {"numeric references", "<p>a&#x0B;&#x1;&#x81;&#xFDD0;&#x0;&#x80;</p>",
         "a\x0B\x01\xC2\x81\xEF\xB7\x90\xEF\xBF\xBD\xE2\x82\xAC"},
        {"reference past the range of an int", "<p>a&#x800000E9;b&#2147483881;c</p>",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c"},
        {"reference ended by a control", "<p>&amp\x01&not\x0Bin;</p>", "&\x01\xC2\xAC\x0Bin;"},
        {"malformed utf-8 before a control",
         "<p>\xC2\x01\xEF\xB7\x0B"
         "b</p>",
         "\xEF\xBF\xBD\x01\xEF\xBF\xBD\x0B"
         "b"},
        {"controls in markup are not text",
         "<p>a<!--\x01--><b title='\x01'>b</b></p><p\x01>c</p\x01>", "ab"},
        {"vertical tab trimmed at a paragraph's edge", "<p>\x0Bpalavra\x0B</p>", "palavra"},
        {"raw text and rcdata", "<p><textarea>\x01</textarea><style>\x02</style></p>", "\x01\x02"},
        {"foster-parented text", "<table>\x01<tr><td><p>\x02</p></td></tr></table>", "\x02"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summaries::paragraph_text(c.page + "<p>z</p>"), wxString::FromUTF8(c.text))
            << c.name;
}

}  // namespace
