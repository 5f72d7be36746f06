// Seeded pages of messy real-world markup: unclosed and misnested tags, tables inside
// paragraphs, formatting across blocks, templates, svg and math, comments, character
// references, control characters, every kind of doctype, and the Encoding standard's encodings
// declared in every way, with malformed bytes in each. The same seed always gives the same pages.
//
// Among them the families that gumbo, the parser before lexbor, read differently: <noscript> in
// the head and the body, <dialog>, <isindex>, elements of unknown names nested in one another,
// svg and math left open before </p>, </br> or the end of a container, paragraphs left open in
// MathML and SVG integration points that an </object>, </marquee> or </applet> can reach, and
// <main> across formatting elements.
//
// Left out, as the oracle reads them wrongly: <noframes> in the body (parse5 7.1.2 parses its
// content as markup where the standard keeps it as text); the end tag of a MathML or SVG element
// while an ordinary HTML element is open inside it (parse5 closes the foreign element, the
// standard ignores the tag); <![CDATA[ where the current node is a MathML or SVG integration point
// (parse5 reads a bogus comment, the standard a CDATA section); a template left open in a table
// cell that holds a row when </table> comes (parse5 finds the outer table's body through the
// template and closes the table); a <select> left open, or holding anything but options (the
// standard of 2025 parses a select's content as markup, parse5 as the standard did before); a
// <search> (parse5 7.1.2 predates the element and leaves it inside an open <p>, which the standard
// closes); text that is only white space and &#x0D; where a table holds it (the standard counts
// that carriage return as white space and keeps the text in the table, parse5 7.1.2 counts it as
// other text and moves the text before the table). html5lib-tests' tree-construction cases judge
// these in html5lib_test.cpp.
//
// The page's text is encoded with glibc's iconv, one character at a time, in every encoding of
// the Encoding standard; where iconv's table and the standard's differ, both readers still decode
// the same bytes.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A page as a server sends it, kept as the pieces it was made of so that a deviation can be cut
// down to the pieces that cause it.
struct generated_page
{
    // The declared type, chosen apart from the body: it may be empty, or end in a charset
    // parameter with no value.
    std::string content_type;
    // Bytes that body_of puts first without encoding them. They are no piece, so leaving pieces
    // out does not remove them.
    std::string byte_order_mark;
    std::string encoder;  // iconv's name for the body's encoding, or one of the two below
    std::vector<std::string> pieces;  // UTF-8 markup, or raw bytes when raw[i]
    // Runs parallel to pieces and must keep the same length; add and add_raw push to both.
    std::vector<bool> raw;
};

// Mapped by hand in encode_character, without iconv.
inline constexpr std::string_view x_user_defined = "x-user-defined";
// A page with this encoder keeps its markup as it is, since the pieces are UTF-8 already.
inline constexpr std::string_view utf8_unchanged = "UTF-8";

namespace detail {

// One character in the page's encoding, or a character reference when it has no byte there.
inline std::string encode_character(std::string_view character, const std::string& encoder)
{
    if (encoder == utf8_unchanged)
        return std::string(character);
    char32_t code_point = 0;
    const auto lead = static_cast<unsigned char>(character[0]);
    // The lead byte alone tells the length, so the character must be whole, well-formed UTF-8.
    // Nothing here checks the bytes that follow.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte. For é, bytes C3 A9, the length is 2 and the mask
    // 0x7F >> 2 is 0x1F, leaving 3; the loop then gives 3 << 6 | 0x29, which is 0xE9, or 233.
    code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i)
        code_point = code_point << 6 | (static_cast<unsigned char>(character[i]) & 0x3F);
    // Built up front because several exits need it: no byte in x-user-defined, no converter, or a
    // character that the encoding lacks. In WINDOWS-1252, for example, 日 becomes the reference
    // with the number 26085.
    const std::string reference =
        "&#" + std::to_string(static_cast<std::uint32_t>(code_point)) + ";";
    if (encoder == x_user_defined) {
        if (code_point < 0x80)
            return std::string(1, static_cast<char>(code_point));
        // This private-use range stands for the upper 128 bytes in order: U+F7A0 is 0x20 past the
        // start and so becomes byte 0xA0.
        if (code_point >= 0xF780 && code_point <= 0xF7FF)
            return std::string(1, static_cast<char>(code_point - 0xF780 + 0x80));
        return reference;
    }
    // A new converter for each character, so no shift state carries over from one to the next.
    // Pieces can therefore be left out of a page without changing how the remaining ones are
    // encoded.
    std::unique_ptr<void, decltype(&iconv_close)> converter(iconv_open(encoder.c_str(), "UTF-8"),
                                                            &iconv_close);
    // iconv_open reports failure as -1, not null, so the pointer has to be released or its deleter
    // would close a converter that does not exist. With an encoder name that iconv does not know,
    // each character ends up as a reference, the ASCII of the markup included.
    if (converter.get() == reinterpret_cast<void*>(-1)) {
        converter.release();
        return reference;
    }
    std::string in(character);
    // Has to hold one character with its shifts: in ISO-2022-JP, three bytes of escape, two of
    // character and three to return to ASCII make eight.
    char out[16];
    char* in_at = in.data();
    char* out_at = out;
    std::size_t in_left = in.size();
    std::size_t out_left = sizeof out;
    // The flush ends a stateful encoding's shift, as ISO-2022-JP's return to ASCII.
    if (iconv(converter.get(), &in_at, &in_left, &out_at, &out_left) ==
            static_cast<std::size_t>(-1) ||
        iconv(converter.get(), nullptr, nullptr, &out_at, &out_left) ==
            static_cast<std::size_t>(-1))
        return reference;
    // iconv has moved out_at past the last byte written, the flush included, so the two pointers
    // bound the result.
    return std::string(out, out_at);
}

// Uses the same thresholds as encode_character, and the two must stay in step, or body_of would
// cut a character in the wrong place. It expects a lead byte: a continuation byte would count as a
// character of two.
inline std::size_t utf8_length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace detail

// The bytes of a page, optionally without some of its pieces.
inline std::string body_of(const generated_page& page, const std::vector<bool>* keep = nullptr)
{
    std::string body = page.byte_order_mark;
    for (std::size_t i = 0; i < page.pieces.size(); ++i) {
        // keep needs one entry for each piece, in the same order; a null pointer keeps them all.
        if (keep && !(*keep)[i])
            continue;
        const std::string& piece = page.pieces[i];
        // Raw bytes bypass the encoder. They may be malformed on purpose, and reading them as
        // UTF-8 characters would go wrong.
        if (page.raw[i]) {
            body += piece;
            continue;
        }
        for (std::size_t at = 0; at < piece.size();) {
            // Steps from lead byte to lead byte, which works because a markup piece consists of
            // whole UTF-8 characters.
            const std::size_t length = detail::utf8_length(static_cast<unsigned char>(piece[at]));
            body +=
                detail::encode_character(std::string_view(piece).substr(at, length), page.encoder);
            at += length;
        }
    }
    return body;
}

// Builds a page by random draws: next_page picks the encoding, then the add_ methods append pieces
// to page_, calling one another for nested content. Each draw moves the one random engine on, so
// adding, removing or reordering a draw changes what follows for a given seed.
class markup_generator
{
public:
    // The engine is seeded once and runs on from page to page, so the third page of a seed can be
    // had only by generating the first two.
    explicit markup_generator(std::uint64_t seed) : random_(seed) {}

    // Clears what belongs to one page but leaves the random engine alone. The encoding has to be
    // chosen before the head is written, because add_head writes the label that choose_encoding
    // leaves in meta_label_.
    generated_page next_page()
    {
        page_ = generated_page{};
        open_.clear();
        foreign_left_open_ = false;
        meta_label_.clear();
        choose_encoding();
        add_doctype();
        add_head();
        // Top-level blocks start at depth 0. What one block leaves open stays open for the next,
        // so blocks affect each other.
        const int blocks = between(3, 14);
        for (int i = 0; i < blocks; ++i)
            add_block(0);
        if (chance(0.3))
            add("</body></html>");
        // Comes after the closing tags when those were written, so text after the end of the
        // document occurs too.
        if (chance(0.2))
            add_text();
        // Moving leaves page_ in an unspecified state, which the reset at the top of the next call
        // puts right.
        return std::move(page_);
    }

private:
    // The standard fixes this engine's numbers but not how the distributions map them, so a seed
    // names the same pages only with the same standard library.
    std::mt19937_64 random_;
    generated_page page_;
    // Names of inline and container elements that were written without an end tag, for
    // add_misnested to close later. Other methods may write an end tag of the same name without
    // removing it here, so an entry does not prove that the element is still open.
    std::vector<std::string> open_;
    // Once svg or math is left open, the page has no more of either and no </svg> or </math>:
    // their end tags would meet HTML elements open inside them, which parse5 reads wrongly.
    bool foreign_left_open_ = false;

    // Both ends are included, and low must not exceed high.
    int between(int low, int high)
    {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    // Returns a reference into options. With a braced list that vector dies at the end of the full
    // expression, so the result must be copied or used at once; binding a reference to it is sound
    // only for a static list, as in add_inline.
    template <typename T>
    const T& pick(const std::vector<T>& options)
    {
        // The list must not be empty, as the range would then run from 0 to -1. Repeating an entry
        // in a list makes it more likely.
        return options[static_cast<std::size_t>(between(0, static_cast<int>(options.size()) - 1))];
    }

    // Each call makes one piece, the smallest part that body_of can leave out. The markup is UTF-8
    // here and takes the page's encoding only in body_of.
    void add(std::string markup)
    {
        page_.pieces.push_back(std::move(markup));
        page_.raw.push_back(false);
    }
    // For bytes already in their final form, which body_of copies unchanged.
    void add_raw(std::string bytes)
    {
        page_.pieces.push_back(std::move(bytes));
        page_.raw.push_back(true);
    }

    struct encoding_choice
    {
        // The name handed to iconv_open, except for UTF-8 and x-user-defined, which
        // encode_character handles itself.
        std::string encoder;
        std::vector<std::string> labels;  // each one the program and the standard both know
    };

    // Makes two choices: which encoding the bytes are in, and where the page says so, whether in a
    // byte-order mark, the content type, a meta tag or nowhere. The label is one of several names
    // for the encoding, so label lookup is exercised as well.
    void choose_encoding()
    {
        // UTF-8 must stay in the first row, because the shortcut below takes encodings[0].
        static const std::vector<encoding_choice> encodings = {
            {"UTF-8", {"utf-8", "UTF8", "unicode-1-1-utf-8"}},
            {"WINDOWS-1252", {"windows-1252", "iso-8859-1", "Latin1", "us-ascii", "cp819"}},
            {"IBM866", {"ibm866", "866"}},
            {"ISO-8859-2", {"iso-8859-2", "latin2"}},
            {"ISO-8859-3", {"iso-8859-3", "l3"}},
            {"ISO-8859-4", {"iso-8859-4"}},
            {"ISO-8859-5", {"iso-8859-5", "cyrillic"}},
            {"ISO-8859-6", {"iso-8859-6", "arabic"}},
            {"ISO-8859-7", {"iso-8859-7", "greek", "sun_eu_greek"}},
            {"ISO-8859-8", {"iso-8859-8", "hebrew", "iso-8859-8-i", "logical"}},
            {"ISO-8859-10", {"iso-8859-10", "latin6"}},
            {"ISO-8859-13", {"iso-8859-13"}},
            {"ISO-8859-14", {"iso-8859-14"}},
            {"ISO-8859-15", {"iso-8859-15", "l9"}},
            {"ISO-8859-16", {"iso-8859-16"}},
            {"KOI8-U", {"koi8-u", "koi8-ru"}},
            {"WINDOWS-874", {"windows-874", "tis-620", "iso-8859-11"}},
            {"WINDOWS-1250", {"windows-1250"}},
            {"WINDOWS-1251", {"cp1251", "windows-1251"}},
            {"WINDOWS-1253", {"windows-1253"}},
            {"WINDOWS-1254", {"iso-8859-9", "windows-1254"}},
            {"WINDOWS-1255", {"windows-1255"}},
            {"WINDOWS-1256", {"windows-1256"}},
            {"WINDOWS-1257", {"windows-1257"}},
            {"WINDOWS-1258", {"windows-1258"}},
            {"KOI8-R", {"koi8-r"}},
            {"MACINTOSH", {"macintosh"}},
            {"MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
            {"GBK", {"gbk", "gb2312"}},
            {"GB18030", {"gb18030"}},
            {"BIG5", {"big5"}},
            {"EUC-JP", {"euc-jp"}},
            {"ISO-2022-JP", {"iso-2022-jp", "csiso2022jp"}},
            {"SHIFT_JIS", {"shift_jis", "sjis"}},
            {"EUC-KR", {"euc-kr"}},
            {"UTF-16LE", {"utf-16le", "utf-16"}},
            {"UTF-16BE", {"utf-16be"}},
            {std::string(x_user_defined), {"x-user-defined"}},
            {"REPLACEMENT", {"iso-2022-kr", "hz-gb-2312", "csiso2022kr"}},
        };
        // Settles 45 percent of the pages on UTF-8; the others pick from the whole list, where
        // UTF-8 can come up again.
        const bool plain_utf8 = chance(0.45);
        const encoding_choice& choice = plain_utf8 ? encodings[0] : pick(encodings);
        page_.encoder = choice.encoder == "UTF-8" ? std::string(utf8_unchanged) : choice.encoder;
        const std::string label = pick(choice.labels);
        const bool utf16 = choice.encoder.starts_with("UTF-16");

        // What the page carries unless declare_in_content_type replaces it: a bare type, a charset
        // parameter with an empty value, or nothing.
        page_.content_type = pick<std::string>({"text/html", "text/html; charset=", ""});
        // 0 is a byte-order mark, 1 the content type, 2 a meta charset, and 3 and 4 a meta
        // http-equiv; half of the 4s are then left undeclared.
        int how = between(0, 4);
        if (utf16 && how >= 2)
            how = chance(0.5) ? 0 : 1;  // a <meta> cannot name UTF-16: the page must say it outside
        switch (how) {
            case 0:  // byte-order mark
                // Only UTF-8 and the two UTF-16 forms get a mark here; any other encoding falls
                // back to the content type, so that its label is not lost.
                if (choice.encoder == "UTF-8")
                    page_.byte_order_mark = "\xEF\xBB\xBF";
                else if (choice.encoder == "UTF-16LE")
                    page_.byte_order_mark = "\xFF\xFE";
                else if (choice.encoder == "UTF-16BE")
                    page_.byte_order_mark = "\xFE\xFF";
                else
                    declare_in_content_type(label);
                break;
            case 1:
                declare_in_content_type(label);
                break;
            default:
                // Only noted here, as the head is not being written yet; add_head turns the label
                // and style into a tag.
                meta_label_ = label;
                meta_style_ = how;
                break;
        }
        // UTF-16 does not get here with 4, since its choice was already changed to 0 or 1, so a
        // UTF-16 page is not left undeclared.
        if (how == 4 && chance(0.5))
            meta_label_.clear();  // declared nowhere: the bytes decide
    }

    // Replaces the content type with one that names the label, in forms that vary the quoting, the
    // letter case, the spaces around the equals sign and the parameters before and after it.
    void declare_in_content_type(const std::string& label)
    {
        page_.content_type = pick<std::string>(
            {"text/html; charset=" + label, "text/html;charset=\"" + label + "\"",
             "TEXT/HTML ; Charset = " + label, "text/html; q=1; charset=" + label + "; x=y"});
    }

    // Empty when no meta tag is to declare the encoding; next_page clears it for each page.
    std::string meta_label_;
    // 2 asks for the short charset form, anything else for http-equiv. It is not reset between
    // pages, because it is read only when meta_label_ is set, and the two are set together.
    int meta_style_ = 0;

    // The doctype puts a parser in quirks, limited-quirks or no-quirks mode. In quirks mode a
    // table does not close the paragraph before it, so this choice reaches the paragraphs of the
    // whole page.
    void add_doctype()
    {
        static const std::vector<std::string> doctypes = {
            "<!DOCTYPE html>",
            "<!doctype HTML>",
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
            "\"http://www.w3.org/TR/html4/strict.dtd\">",
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
            "\"http://www.w3.org/TR/html4/loose.dtd\">",
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">",
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">",
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">",
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">",
            "<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML 3.0//EN//\">",
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML Experimental 19960712//EN\">",
            "<!DOCTYPE html SYSTEM \"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">",
            "<!DOCTYPE html PUBLIC \"-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::"
            "extensions to HTML 4.0//EN\">",
            "<!DOCTYPE html PUBLIC \"-/W3C/DTD HTML 4.0 Transitional/EN\">",
            "<!DOCTYPE svg>",
            "<!DOCTYPE>",
            "<!DOCTYPE html SYSTEM \"about:legacy-compat\">",
            "<!doctype html public \"-//w3c//dtd html 4.01 transitional//en\">",
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Frameset//EN\" \"x\">",
        };
        if (chance(0.15))
            add(pick<std::string>({" ", "\n", "<!-- a -->"}));
        // A fifth of the pages have no doctype at all, which also means quirks mode.
        if (chance(0.8))
            add(pick(doctypes));
    }

    // Each structural tag is left out at random, so the parser has to supply the html, head and
    // body elements itself.
    void add_head()
    {
        if (chance(0.6))
            add(pick<std::string>({"<html>", "<html lang=pt-BR>", "<HTML>"}));
        if (chance(0.6))
            add("<head>");
        // Comes before the title, style and script, so that the declaration stands near the start,
        // where a reader that scans the first bytes for it will look.
        if (!meta_label_.empty()) {
            if (meta_style_ == 2)
                add(pick<std::string>({"<meta charset=\"" + meta_label_ + "\">",
                                       "<meta charset=" + meta_label_ + ">",
                                       "<META CHARSET='" + meta_label_ + "' />"}));
            else
                add("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                    meta_label_ + "\">");
        }
        // A title holds text in which references are decoded but tags are not, so the p inside it
        // is no paragraph.
        if (chance(0.5))
            add("<title>Resumo &amp; <p>cap&iacute;tulos</title>");
        // Style and script content is raw text: the p tags inside must neither open nor close a
        // paragraph.
        if (chance(0.3))
            add("<style>p { color: red } </p><p></style>");
        if (chance(0.3))
            add("<script>var s = '<p>x</p>'; if (a < b) {}</script>");
        if (chance(0.2))
            add("<link rel=stylesheet href=a.css><base href=/>");
        // A parser that runs no scripts reads this content as markup. The first and third forms
        // may stand in a head; in the second and fourth, a paragraph or text ends the head early
        // and starts the body.
        if (chance(0.2))
            add(
                pick<std::string>({"<noscript><link rel=stylesheet href=b.css><style>p {}</style>"
                                   "</noscript>",
                                   "<noscript><p>sem script</p></noscript>",
                                   "<noscript><meta name=a content=b><!-- c --></noscript>",
                                   "<noscript>texto<p>no corpo"}));
        if (chance(0.5))
            add("</head>");
        if (chance(0.6))
            add(pick<std::string>({"<body>", "<body class=\"a\">", "<BODY>"}));
    }

    // A stretch of content; depth bounds the nesting of what opens inside it.
    void add_block(int depth)
    {
        // Drawn before the depth test, so a call that is too deep uses up a draw as well.
        const int kind = between(0, 19);
        // Ends the recursion: nested calls pass a greater depth, and from 5 on a block is nothing
        // but text.
        if (depth > 4)
            return add_text();
        // Of twenty equally likely kinds, four are paragraphs, since paragraphs are what the
        // readers are compared on; most other kinds get one each.
        switch (kind) {
            case 0:
            case 1:
            case 2:
            case 3:
                return add_paragraph(depth);
            case 4:
                return add_table(depth);
            case 5:
                return add_foreign();
            case 6:
                return add_template(depth);
            case 7:
                return add_list(depth);
            case 8:
                return add_comment();
            case 9:
                return add_raw_text_element();
            case 10:
                return add_select();
            case 11:
                return add_formatting_across_blocks(depth);
            case 12:
                return add_stray_end_tag();
            case 13:
                return add_container(depth);
            case 14:
                return add_heading_or_pre();
            case 15:
                return add_form_controls();
            case 16:
                return add_misnested(depth);
            case 17:
                return add_bytes();
            case 18:
                return add_unknown_elements(depth);
            default:
                return add_text();
        }
    }

    void add_paragraph(int depth)
    {
        add(pick<std::string>({"<p>", "<p>", "<P class=x>", "<p align=center>", "<p\n>"}));
        // One to four parts, each a stretch of text or something nested. A nested block may end
        // the paragraph early, so the end tag below can find none open.
        const int parts = between(1, 4);
        for (int i = 0; i < parts; ++i) {
            if (chance(0.6))
                add_text();
            else
                add_inline_or_block(depth + 1);
        }
        // Half of the paragraphs stay open, to be closed by whatever comes next or by the end of
        // the page.
        if (chance(0.5))
            add(pick<std::string>({"</p>", "</P>", "</p >"}));
    }

    // Depth matters to the block alone: inline content does not nest further.
    void add_inline_or_block(int depth)
    {
        if (chance(0.5))
            add_inline();
        else
            add_block(depth);
    }

    void add_inline()
    {
        // Mixes formatting elements such as b, a, font and nobr, which a parser opens again after
        // a block has cut them off, with ordinary ones such as span, q, sup and abbr, which it
        // does not.
        static const std::vector<std::string> tags = {"b",    "i",    "em", "strong", "a",
                                                      "span", "font", "u",  "s",      "small",
                                                      "code", "nobr", "q",  "sup",    "abbr"};
        const std::string& tag = pick(tags);
        // The link's address holds a reference, an ampersand with its reference spelt out and a
        // bare one, as attribute values have rules of their own for these.
        add("<" + tag + (tag == "a" ? " href=\"/x?a=1&amp;b=2&c\"" : "") + ">");
        add_text();
        // An end tag for br still makes a line break, and the greater-than sign in the quoted alt
        // text must not end the img tag.
        if (chance(0.3))
            add(pick<std::string>({"<br>", "</br>", "<img src=x alt=\"a>b\">", "<wbr>",
                                   "<input type=hidden>", "<hr>"}));
        // Three in ten stay open and are remembered, so that add_misnested can close them in a
        // later, unrelated place.
        if (chance(0.7))
            add("</" + tag + ">");
        else
            open_.push_back(tag);
    }

    // Joins one to eight fragments into a single piece. Characters that the page's encoding lacks
    // turn into references when body_of encodes them, so the same lists serve for each encoding.
    void add_text()
    {
        static const std::vector<std::string> words = {
            "Capítulo", "ação",   "coração", "Ângela", "descobre",  "que",  "não",   "é",
            "filha",    "de",     "João",    "—",      "“traição”", "…",    "€",     "№",
            "Ελλάδα",   "Москва", "日本語",  "中文",   "한국어",    "😀",    "naïve", "Œuvre",
            "ß",        "x",      "a  b",    "\t",     "\n",        "\r\n", "\r",    " ",
            "שלום",     "مرحبا",  "สวัสดี",    "Łódź",   "İstanbul",  "Đà",   "ｶﾀｶﾅ",  "¥‾"};
        // Named and numeric references, with and without the closing semicolon, unknown names, and
        // numbers that are no valid character.
        static const std::vector<std::string> references = {
            "&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;", "&eacute;", "&atilde;", "&ccedil;", "&amp",
            "&nbsp", "&notit;", "&notin;", "&not", "&copy", "&#233;", "&#xE9;", "&#x80;", "&#150;",
            "&#0;", "&#xD800;", "&#x110000;", "&#x0B;", "&#128;", "&#x1F600;", "&#12", "&#x;",
            "&bogus;", "&AMP;", "&lt", "&ltx", "&#65", "&NotEqualTilde;", "&#x0D;", "&#x9F;",
            "&#xFDD0;", "&#xFFFE;",
            // past U+10FFFF, where gumbo keeps only 32 bits
            "&#x10000E000;", "&#4294967361;", "&#x80000041", "&#xFFFFFF3C;",
            "&#x800000EE;&#x80000080;&#x80000080;", "&#x100000041abc", "&#99999999999x",
            "&#X1000000410g"};
        // Of these only the form feed counts as white space in HTML; the others look like space
        // but are ordinary text to a parser.
        static const std::vector<std::string> white_space = {
            "\u00A0", "\u2003", "\u3000", "\u2028", "\u0085", "\u200B", "\u000C", "\u000B"};
        // The first entry is built by length, because a string literal holding just a zero byte
        // would give an empty string.
        static const std::vector<std::string> controls = {std::string(1, '\0'),
                                                          "\x01",
                                                          "\x08",
                                                          "\x0B",
                                                          "\x0E",
                                                          "\x1F",
                                                          "\x7F",
                                                          "\u0080",
                                                          "\u0085",
                                                          "\u009F",
                                                          "\uFDD0",
                                                          "\uFDEF",
                                                          "\uFFFE",
                                                          "\uFFFF",
                                                          "\U0001FFFE",
                                                          "\U0010FFFF",
                                                          "\uFFFD"};
        std::string text;
        const int count = between(1, 8);
        for (int i = 0; i < count; ++i) {
            // Out of twenty: twelve for words, three for references, two for odd white space, one
            // for controls and two for a plain space.
            const int kind = between(0, 19);
            if (kind < 12)
                text += pick(words);
            else if (kind < 15)
                text += pick(references);
            else if (kind < 17)
                text += pick(white_space);
            else if (kind < 18)
                text += pick(controls);
            else
                text += " ";
            // Without the space, fragments run together, so a reference that lacks its semicolon
            // can meet the text of the next one.
            if (chance(0.7))
                text += ' ';
        }
        // Done for each text, wherever it goes, because this method does not know whether a table
        // is open around it. The added letter makes it ordinary text to both readers.
        if (is_white_space_but_carriage_returns(text))
            text += "x";
        add(text);
    }

    // True when the text holds at least one carriage return reference and otherwise nothing but
    // ASCII white space. Plain spaces alone give false, and so does a reference next to a no-break
    // space. The text is taken by value because the search erases from it.
    static bool is_white_space_but_carriage_returns(std::string text)
    {
        if (text.find("&#x0D;") == std::string::npos)
            return false;
        // Six is the length of the reference, from ampersand to semicolon. If nothing but
        // references was there, the text ends up empty and the result is true.
        for (std::size_t at; (at = text.find("&#x0D;")) != std::string::npos;)
            text.erase(at, 6);
        return text.find_first_not_of(" \t\n\r\f") == std::string::npos;
    }

    // Leaves out parts at random: the row group, the row tags, the cells' end tags and the table's
    // own. The parser must supply or close them, and content outside a cell moves in front of the
    // table.
    void add_table(int depth)
    {
        add(pick<std::string>({"<table>", "<table border=1>", "<TABLE>"}));
        // The caption gets no end tag here, so the next table part has to close it.
        if (chance(0.2))
            add("<caption>legenda");
        if (chance(0.3))
            add_text();  // foster-parented before the table
        if (chance(0.3))
            add(pick<std::string>({"<tbody>", "<thead>", "<colgroup><col>"}));
        const int rows = between(0, 3);
        for (int r = 0; r < rows; ++r) {
            // Without the row tag the cells come directly in the table, and the parser has to
            // create the row.
            if (chance(0.7))
                add("<tr>");
            const int cells = between(0, 3);
            for (int c = 0; c < cells; ++c) {
                add(pick<std::string>({"<td>", "<th>", "<td colspan=2>"}));
                if (chance(0.7))
                    add_text();
                if (chance(0.5))
                    add_inline_or_block(depth + 1);
                // Picked without regard to the start tag, so a td can be followed by the end tag
                // of a th, which does not close it.
                if (chance(0.5))
                    add(pick<std::string>({"</td>", "</th>"}));
            }
            // Stands between the cells and the end of the row. When no cell is open, it lies
            // directly in the row, where flow content is not allowed.
            if (chance(0.3))
                add(pick<std::string>({"<p>solto na linha", "<b>negrito", "</p>", "<form>"}));
            if (chance(0.5))
                add("</tr>");
        }
        // A quarter of the tables stay open, so what follows on the page is read as table content.
        if (chance(0.75))
            add("</table>");
    }

    // Writes an svg or a math element with one to four parts. Some parts hold HTML that belongs
    // inside, some hold tags that force the parser back out, and now and then the element is left
    // open. It takes no depth because it nests no blocks.
    void add_foreign()
    {
        if (foreign_left_open_)
            return add_text();
        if (chance(0.5)) {
            add(pick<std::string>({"<svg>", "<svg viewBox=\"0 0 1 1\">", "<SVG>"}));
            const int parts = between(1, 4);
            for (int i = 0; i < parts; ++i) {
                switch (between(0, 6)) {
                    case 0:
                        // A foreignObject takes HTML, so this p is a true paragraph inside the
                        // svg.
                        add("<foreignObject><p>dentro</p>");
                        add_text();
                        add("</foreignObject>");
                        break;
                    case 1:
                        add("<desc>");
                        add_text();
                        // Returns at once, leaving both desc and svg without their end tags.
                        if (chance(0.3))
                            return add_left_open_foreign();  // <p> left open in the desc
                        add("<p>descrição</p></desc>");
                        break;
                    case 2:
                        // Unlike the HTML title, an svg title holds markup, so the b here is an
                        // element.
                        add("<title><b>título</b></title>");
                        break;
                    case 3:
                        add("<text><tspan>");
                        add_text();
                        add("</tspan></text>");
                        break;
                    case 4:
                        // Directly in svg this is character data, and the p in it is no tag. After
                        // a part that has left the svg, the same bytes stand in HTML, where a
                        // parser takes them for a comment.
                        add("<![CDATA[ dados <p> ]]>");
                        break;
                    case 5:
                        // Each of these start tags makes the parser leave the svg; font does so
                        // only with a color, face or size attribute, hence its two forms. The svg
                        // end tag written later then has nothing to close.
                        add(pick<std::string>({"<p>sai do svg", "<b>fora", "<font color=red>",
                                               "<font size=2>", "<br>", "<table>", "<ul>"}));
                        break;
                    default:
                        add("<g><path d=\"M0\"/>");
                        add_text();
                        add("</g>");
                }
            }
            if (chance(0.2))
                return add_left_open_foreign();
            add("</svg>");
        } else {
            add("<math>");
            const int parts = between(1, 4);
            for (int i = 0; i < parts; ++i) {
                switch (between(0, 5)) {
                    case 0:
                        add("<mi><p>em mi");
                        // Leaves p, mi and math open together by skipping their end tags.
                        if (chance(0.3))
                            return add_left_open_foreign();
                        add("</p>");
                        add_text();
                        add("</mi>");
                        break;
                    case 1:
                        add("<mtext>");
                        add_text();
                        add(pick<std::string>({"<b>negrito</b>", "<p>parágrafo</p>", "<br>"}));
                        add("</mtext>");
                        break;
                    case 2:
                        // The encoding attribute decides. With text/html or application/xhtml+xml
                        // the element takes HTML content, and without it the p breaks out of the
                        // math.
                        add(pick<std::string>(
                            {"<annotation-xml encoding=\"text/html\"><p>anotação</p>"
                             "</annotation-xml>",
                             "<annotation-xml><p>anotação</p></annotation-xml>",
                             "<annotation-xml encoding=\"application/xhtml+xml\"><svg><p>a</p>"
                             "</svg></annotation-xml>"}));
                        break;
                    case 3:
                        add("<mo>+</mo><mn>2</mn>");
                        break;
                    case 4:
                        // p and div break out of the math, while mglyph and malignmark stay in it.
                        add(pick<std::string>(
                            {"<p>sai do math", "<div>", "<mglyph>", "<malignmark>"}));
                        break;
                    default:
                        add_text();
                }
            }
            if (chance(0.2))
                return add_left_open_foreign();
            add("</math>");
        }
    }

    // Svg or math still open meets the end tag of a container that may reach back through it,
    // then a tag that breaks out of foreign content (an svg <a> or <title> left current would
    // take the page's later end tags for its own, which parse5 reads wrongly).
    void add_left_open_foreign()
    {
        // From here to the end of the page, add_foreign gives plain text and add_stray_end_tag
        // gives nothing but the end tag of p; next_page clears the flag.
        foreign_left_open_ = true;
        if (chance(0.6))
            add(pick<std::string>(
                {"</object>", "</marquee>", "</applet>", "</div>", "</object><mi>"}));
        add(pick<std::string>({"</p>", "</br>", "<p>"}));
        add_text();
    }

    // Elements of names no standard knows, nested and closed out of order.
    void add_unknown_elements(int depth)
    {
        // x-path is in both lists, so an unknown element can also be nested in one of its own
        // name.
        const std::string outer = pick<std::string>({"x-g", "meu-cartao", "foo", "x-path"});
        const std::string inner = pick<std::string>({"x-h", "bar", "x-path", "meu-item"});
        add("<" + outer + ">");
        add("<" + inner + (chance(0.3) ? " class=a" : "") + ">");
        add_text();
        if (chance(0.5))
            add_inline_or_block(depth + 1);
        // Half of the time the outer element is closed first, while the inner one is still open.
        add(chance(0.5) ? "</" + outer + "></" + inner + ">" : "</" + inner + "></" + outer + ">");
    }

    // A template's content is kept apart from the document, so a paragraph in it is not one of the
    // page's own.
    void add_template(int depth)
    {
        add("<template>");
        if (chance(0.5))
            add("<p>só no modelo</p>");
        if (chance(0.5))
            add_inline_or_block(depth + 1);
        // A row needs no table around it here, as a template accepts table parts directly.
        if (chance(0.3))
            add("<tr><td>célula do modelo</td></tr>");
        add("</template>");
    }

    // Items get no end tags, so the next item or the end of the list has to close them, along with
    // any paragraph left open inside.
    void add_list(int depth)
    {
        const std::string tag = pick<std::string>({"ul", "ol", "dl"});
        add("<" + tag + ">");
        const int items = between(1, 3);
        for (int i = 0; i < items; ++i) {
            add(tag == "dl" ? pick<std::string>({"<dt>", "<dd>"}) : "<li>");
            add_text();
            // Goes straight to add_paragraph, past the depth test of add_block; the recursion
            // still ends, because whatever the paragraph nests passes through that test one level
            // deeper.
            if (chance(0.3))
                add_paragraph(depth + 1);
        }
        if (chance(0.6))
            add("</" + tag + ">");
    }

    void add_comment()
    {
        // Includes comments that end at once, markup a parser turns into comments, and a comment
        // inside a comment, which ends at the first closing mark and leaves the second behind as
        // text.
        add(pick<std::string>({"<!-- comentário <p> -->", "<!---->", "<!-->", "<!--->",
                               "<!-- a -- b -->", "<!-- a --!>", "<? processamento ?>",
                               "</ estranho>", "<!estranho>", "<!-- <!-- aninhado --> -->",
                               "<!--<p>x</p>-->"}));
    }

    void add_raw_text_element()
    {
        // Most of these hold tags that must stay text. References are decoded in textarea and
        // title but not in script or xmp, and pre, listing and textarea drop one line feed right
        // after the start tag.
        add(pick<std::string>({"<script>document.write('<p>'); // </p></script>",
                               "<script><!-- <script> </script> --></script>",
                               "<style>p::after { content: '</p>' }</style>",
                               "<textarea>\n<p>texto</p> &amp; </textarea>",
                               "<xmp><p>literal</p></xmp>", "<iframe><p>quadro</p></iframe>",
                               "<noembed><p>x</p></noembed>", "<title>t&iacute;tulo <b></title>",
                               "<pre>\n\nlinha</pre>", "<listing>\nlista</listing>",
                               "<script>s = '&#x100000041;'</script>", "<xmp>&#4294967361</xmp>",
                               "<textarea>&#x10000E000;</textarea>"}));
    }

    // Options get no end tags, but the select does each time, so later blocks are not swallowed by
    // it.
    void add_select()
    {
        add("<select>");
        const int options = between(0, 3);
        for (int i = 0; i < options; ++i) {
            add(pick<std::string>({"<option>", "<option selected>", "<optgroup label=g>", "<hr>"}));
            add_text();
        }
        if (chance(0.2))
            add(pick<std::string>({"<input>", "<textarea>t</textarea>", "<keygen>", "<select>"}));
        add("</select>");
    }

    // Opens a formatting element, then a block inside it, and closes the formatting element while
    // the block may still be open. The parser must then split the formatting between the inside
    // and the outside of the block.
    void add_formatting_across_blocks(int depth)
    {
        const std::string tag = pick<std::string>({"b", "i", "a", "font", "em", "nobr"});
        add("<" + tag + ">");
        add_text();
        add(pick<std::string>(
            {"<p>", "<div>", "<blockquote>", "<address>", "<center>", "<main>", "<dialog>"}));
        add_text();
        if (chance(0.5))
            add_block(depth + 1);
        add("</" + tag + ">");
        add_text();
        // Chosen without regard to the block opened above, so it may close that one, close an
        // outer one or match nothing.
        if (chance(0.5))
            add(pick<std::string>({"</p>", "</div>", "</blockquote>", "</main>", "</dialog>"}));
    }

    void add_stray_end_tag()
    {
        if (foreign_left_open_)
            return add("</p>");
        // Whether one of these closes something depends on what earlier blocks left open. The end
        // tags of p and br have an effect even when nothing matches: they create an empty
        // paragraph and a line break.
        add(pick<std::string>({"</p>",    "</div>",  "</td>",     "</tr>",       "</table>",
                               "</br>",   "</body>", "</html>",   "</li>",       "</span>",
                               "</b>",    "</a>",    "</select>", "</template>", "</svg>",
                               "</math>", "</head>", "</form>",   "</h1>",       "</caption>"}));
    }

    void add_container(int depth)
    {
        // Besides plain blocks, the list has elements with rules of their own: object, marquee and
        // applet shut off end tags from outside, and button and form do not nest in themselves.
        const std::string tag = pick<std::string>(
            {"div",      "section",    "article", "aside",   "nav",    "header",
             "footer",   "blockquote", "center",  "address", "figure", "details",
             "fieldset", "object",     "marquee", "applet",  "button", "form",
             "summary",  "menu",       "hgroup",  "main",    "dialog", "noscript"});
        add("<" + tag + ">");
        const int parts = between(1, 3);
        for (int i = 0; i < parts; ++i)
            add_inline_or_block(depth + 1);
        // Containers left open join the inline names in open_, so their end tags may arrive much
        // later.
        if (chance(0.7))
            add("</" + tag + ">");
        else
            open_.push_back(tag);
    }

    void add_heading_or_pre()
    {
        const std::string tag = pick<std::string>({"h1", "h2", "h3", "h6", "pre", "plaintext"});
        // After plaintext nothing is read as markup any more, not even its own end tag, so nine in
        // ten of these draws become ordinary text to keep most pages going.
        if (tag == "plaintext" && !chance(0.1))
            return add_text();
        add("<" + tag + ">");
        add_text();
        // The end tag of h3 closes an open heading of any level, so it can end an h1 here.
        if (chance(0.3))
            add(pick<std::string>({"<h2>", "<p>", "</h3>"}));
        add("</" + tag + ">");
    }

    void add_form_controls()
    {
        // Here a parser drops or rewrites tags: a form inside a form is ignored, a button or link
        // inside another one closes the first, and image is read as img.
        add(pick<std::string>({"<form><input name=a><button>Enviar<p>x</button></form>",
                               "<form><form>aninhado</form>", "<button><button>dois</button>",
                               "<label>rótulo <input type=checkbox></label>",
                               "<object><param name=a><embed src=x></object>", "<image src=x>",
                               "<frameset><frame>", "<ruby>漢<rt>kan</rt><rp>(</rp></ruby>",
                               "<a href=1>um<a href=2>dois</a>", "<isindex>",
                               "<p>a<isindex prompt=\"Busca: \" action=/b>b"}));
    }

    void add_misnested(int depth)
    {
        // Picks any remembered name, not just the latest, so its end tag can cross elements opened
        // after it.
        if (!open_.empty() && chance(0.6)) {
            const std::size_t at =
                static_cast<std::size_t>(between(0, static_cast<int>(open_.size()) - 1));
            add("</" + open_[at] + ">");
            // Forgotten once written, so each remembered opening gets at most one end tag from
            // here.
            open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at));
            return;
        }
        // The opening and closing tags are picked independently, so they may cross, match in part
        // or have nothing in common.
        add(pick<std::string>({"<b><i>", "<p><b>", "<a><p>", "<div><span>", "<b><p><i>"}));
        add_text();
        add(pick<std::string>({"</b></i>", "</p></b>", "</a></p>", "</div></span>", "</i></p>"}));
        // Stops one level short of add_block's own limit, so the block added here is still drawn
        // from all kinds.
        if (depth < 4 && chance(0.3))
            add_block(depth + 1);
    }

    // Bytes that the page's encoding may not accept: the decoders' repairs must agree too.
    void add_bytes()
    {
        // UTF-16 needs pieces of even length: a single odd byte would shift the code units of the
        // rest of the page. So the fault here is a high surrogate with no low one after it, not a
        // cut byte.
        if (page_.encoder.starts_with("UTF-16")) {
            const bool big_endian = page_.encoder == "UTF-16BE";
            const std::string unpaired = big_endian ? std::string("\xD8\x3D", 2) : "\x3D\xD8";
            // The length is given because one of the two bytes is zero, which would otherwise end
            // the string early.
            const std::string letter = big_endian ? std::string("\0A", 2) : std::string("A\0", 2);
            // The letter after the surrogate shows whether the decoder's repair swallows the next
            // character.
            add_raw(chance(0.5) ? unpaired + letter : letter);
            return;
        }
        // Lead bytes cut short or followed by a wrong byte (read again when it is ASCII), escape
        // sequences cut short or repeated, and the holes of the single-byte tables.
        static const std::vector<std::string> legacy = {"\x81",
                                                        "\x81\x30",
                                                        "\x81\x30\x81",
                                                        "\x81\x30\x81<",
                                                        "\x81\x30<",
                                                        "\x84\x31\xA5\x30",
                                                        "\xE3\x32\x9A\x36",
                                                        "\x81\x35\xF4\x37",
                                                        "\xA3\xE1",
                                                        "\x88\x62",
                                                        "\xA1<",
                                                        "\x8E",
                                                        "\x8E\xE0",
                                                        "\x8F\xA1",
                                                        "\x8F\xA2\xAF",
                                                        "\x8F<",
                                                        "\xF0\x40",
                                                        "\x81\x7F",
                                                        "\xA2\xE6",
                                                        "\x1B",
                                                        "\x1B$",
                                                        "\x1B$A",
                                                        "\x1B(B\x1B(B",
                                                        "\x1B$B\x30",
                                                        "\x1B$B\x30\x21\x1B(B",
                                                        "\x1B(J\\~\x1B(B",
                                                        "\x1B(I\x21\x1B(B",
                                                        "\x0E",
                                                        "\x90",
                                                        "\xA0",
                                                        "\xDB"};
        static const std::vector<std::string> utf8 = {
            "\x80",     "\xFF",     "\xC3",         "\xE2\x82",         "\xC3\xA3",
            "\xA4\xA2", "\x81\x40", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF"};
        // A UTF-8 page always draws from the utf8 list. Any other page takes either list with
        // equal chance, so legacy decoders also meet UTF-8 bytes and sequences meant for a
        // different encoding.
        add_raw(pick(page_.encoder == utf8_unchanged || chance(0.5) ? utf8 : legacy));
    }
};

}  // namespace testing_support
