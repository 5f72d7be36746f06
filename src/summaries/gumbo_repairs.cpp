// Two places where gumbo 0.10.1 reads a page otherwise than the HTML standard (and browsers):
// it recognises quirks mode only from a few exact doctypes, and it turns control characters and
// noncharacters into U+FFFD. Both are mended in a copy of the page that gumbo reads instead.
#include "gumbo_repairs.h"

#include "ascii.h"
#include "summary_pages_internals.h"
#include "utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>

namespace summaries {

namespace {

// ---- The doctype, read as the tokenizer reads it before anything else

constexpr int end_of_input = -1;

struct cursor
{
    std::string_view text;
    std::size_t pos = 0;

    int peek(std::size_t ahead = 0) const
    {
        return pos + ahead < text.size() ? static_cast<unsigned char>(text[pos + ahead])
                                         : end_of_input;
    }
    bool skip(std::string_view word)  // ASCII case-insensitive
    {
        if (!ascii::starts_with_ignoring_case(text.substr(pos), word))
            return false;
        pos += word.size();
        return true;
    }
    void skip_past(char c) { pos = std::min(text.find(c, pos), text.size() - 1) + 1; }
};

// Whether what the cursor peeked, a character or its end, is HTML white space. CR counts too: the
// input stream turns it into LF before the tokenizer sees it.
bool peeked_white_space(int c)
{
    return c != end_of_input && ascii::is_white_space(static_cast<char>(c));
}

// Past a comment whose "<!--" has been read. The standard's states after a '<' inside a comment
// only report errors: they end the comment exactly where these states do.
void skip_comment(cursor& in)
{
    enum { start, start_dash, data, end_dash, end, end_bang } state = start;
    while (true) {
        const int c = in.peek();
        if (c == end_of_input)
            return;
        switch (state) {
            case start:
            case start_dash:
                if (c == '>') {
                    ++in.pos;
                    return;
                }
                state = c == '-' ? (state == start ? start_dash : end) : data;
                in.pos += c == '-';
                break;
            case data:
                state = c == '-' ? end_dash : data;
                ++in.pos;
                break;
            case end_dash:
                state = c == '-' ? end : data;
                in.pos += c == '-';
                break;
            case end:
                if (c == '>') {
                    ++in.pos;
                    return;
                }
                state = c == '!' ? end_bang : c == '-' ? end : data;
                in.pos += c == '!' || c == '-';
                break;
            case end_bang:
                if (c == '>') {
                    ++in.pos;
                    return;
                }
                state = c == '-' ? end_dash : data;
                in.pos += c == '-';
                break;
        }
    }
}

struct doctype_token
{
    std::string name;
    std::optional<std::string> public_id;
    std::optional<std::string> system_id;
    bool force_quirks = false;
};

// The doctype token after "<!DOCTYPE", up to and with its '>', state by state as the standard's
// tokenizer reads it. What each state does with a parse error that changes nothing is left out.
doctype_token read_doctype_token(cursor& in)
{
    enum {
        before_name,
        name,
        after_name,
        before_identifier,  // after PUBLIC or SYSTEM, white space or not
        identifier,
        after_public_id,  // and between the two identifiers
        after_system_id,
        bogus,
    } state = before_name;
    doctype_token token;
    std::optional<std::string>* identifier_read = nullptr;
    int quote = 0;
    while (true) {
        const int c = in.peek();
        if (c == end_of_input) {
            token.force_quirks |= state != bogus;
            return token;
        }
        ++in.pos;
        if (peeked_white_space(c) && state != identifier) {
            if (state == name)
                state = after_name;
            continue;  // the DOCTYPE state's one white space, and every other one, is skipped
        }
        switch (state) {
            case before_name:
                if (c == '>') {
                    token.force_quirks = true;
                    return token;
                }
                token.name += ascii::lower(static_cast<char>(c));
                state = name;
                break;
            case name:
                if (c == '>')
                    return token;
                token.name += ascii::lower(static_cast<char>(c));
                break;
            case after_name:
                if (c == '>')
                    return token;
                --in.pos;
                if (in.skip("public")) {
                    identifier_read = &token.public_id;
                    state = before_identifier;
                } else if (in.skip("system")) {
                    identifier_read = &token.system_id;
                    state = before_identifier;
                } else {
                    token.force_quirks = true;
                    state = bogus;
                }
                break;
            case before_identifier:
            case after_public_id:
                if (c == '>') {
                    token.force_quirks |= state == before_identifier;
                    return token;
                }
                if (c == '"' || c == '\'') {
                    if (state == after_public_id)
                        identifier_read = &token.system_id;
                    identifier_read->emplace();
                    quote = c;
                    state = identifier;
                } else {
                    token.force_quirks = true;
                    state = bogus;
                }
                break;
            case identifier:
                if (c == quote) {
                    state = identifier_read == &token.public_id ? after_public_id : after_system_id;
                } else if (c == '>') {
                    token.force_quirks = true;
                    return token;
                } else {
                    **identifier_read += c == 0 ? "\uFFFD" : std::string(1, static_cast<char>(c));
                }
                break;
            case after_system_id:
                if (c == '>')
                    return token;
                state = bogus;  // without force-quirks
                break;
            case bogus:
                if (c == '>')
                    return token;
                break;
        }
    }
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) {
        return ascii::starts_with_ignoring_case(text, prefix);
    });
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> words)
{
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return word.size() == text.size() && ascii::starts_with_ignoring_case(text, word);
    });
}

// The HTML standard's lists, compared without regard to ASCII case. gumbo has the same lists but
// takes each prefix as a whole identifier and the exact ones with their case.
document_mode mode_of(const doctype_token& doctype)
{
    const std::string_view public_id =
        doctype.public_id ? std::string_view(*doctype.public_id) : "";
    const std::string_view system_id =
        doctype.system_id ? std::string_view(*doctype.system_id) : "";
    const bool has_system_id = doctype.system_id.has_value();
    const std::initializer_list<std::string_view> html_401 = {
        "-//W3C//DTD HTML 4.01 Frameset//", "-//W3C//DTD HTML 4.01 Transitional//"};
    if (doctype.force_quirks || doctype.name != "html" ||
        equals_any(public_id, {"-//W3O//DTD W3 HTML Strict 3.0//EN//",
                               "-/W3C/DTD HTML 4.0 Transitional/EN", "HTML"}) ||
        equals_any(system_id, {"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"}) ||
        starts_with_any(
            public_id,
            {"+//Silmaril//dtd html Pro v0r11 19970101//",
             "-//AS//DTD HTML 3.0 asWedit + extensions//",
             "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
             "-//IETF//DTD HTML 2.0 Level 1//",
             "-//IETF//DTD HTML 2.0 Level 2//",
             "-//IETF//DTD HTML 2.0 Strict Level 1//",
             "-//IETF//DTD HTML 2.0 Strict Level 2//",
             "-//IETF//DTD HTML 2.0 Strict//",
             "-//IETF//DTD HTML 2.0//",
             "-//IETF//DTD HTML 2.1E//",
             "-//IETF//DTD HTML 3.0//",
             "-//IETF//DTD HTML 3.2 Final//",
             "-//IETF//DTD HTML 3.2//",
             "-//IETF//DTD HTML 3//",
             "-//IETF//DTD HTML Level 0//",
             "-//IETF//DTD HTML Level 1//",
             "-//IETF//DTD HTML Level 2//",
             "-//IETF//DTD HTML Level 3//",
             "-//IETF//DTD HTML Strict Level 0//",
             "-//IETF//DTD HTML Strict Level 1//",
             "-//IETF//DTD HTML Strict Level 2//",
             "-//IETF//DTD HTML Strict Level 3//",
             "-//IETF//DTD HTML Strict//",
             "-//IETF//DTD HTML//",
             "-//Metrius//DTD Metrius Presentational//",
             "-//Microsoft//DTD Internet Explorer 2.0 HTML Strict//",
             "-//Microsoft//DTD Internet Explorer 2.0 HTML//",
             "-//Microsoft//DTD Internet Explorer 2.0 Tables//",
             "-//Microsoft//DTD Internet Explorer 3.0 HTML Strict//",
             "-//Microsoft//DTD Internet Explorer 3.0 HTML//",
             "-//Microsoft//DTD Internet Explorer 3.0 Tables//",
             "-//Netscape Comm. Corp.//DTD HTML//",
             "-//Netscape Comm. Corp.//DTD Strict HTML//",
             "-//O'Reilly and Associates//DTD HTML 2.0//",
             "-//O'Reilly and Associates//DTD HTML Extended 1.0//",
             "-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//",
             "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
             "-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::extensions to HTML 4.0//",
             "-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//",
             "-//Spyglass//DTD HTML 2.0 Extended//",
             "-//Sun Microsystems Corp.//DTD HotJava HTML//",
             "-//Sun Microsystems Corp.//DTD HotJava Strict HTML//",
             "-//W3C//DTD HTML 3 1995-03-24//",
             "-//W3C//DTD HTML 3.2 Draft//",
             "-//W3C//DTD HTML 3.2 Final//",
             "-//W3C//DTD HTML 3.2//",
             "-//W3C//DTD HTML 3.2S Draft//",
             "-//W3C//DTD HTML 4.0 Frameset//",
             "-//W3C//DTD HTML 4.0 Transitional//",
             "-//W3C//DTD HTML Experimental 19960712//",
             "-//W3C//DTD HTML Experimental 970421//",
             "-//W3C//DTD W3 HTML//",
             "-//W3O//DTD W3 HTML 3.0//",
             "-//WebTechs//DTD Mozilla HTML 2.0//",
             "-//WebTechs//DTD Mozilla HTML//"}) ||
        (!has_system_id && starts_with_any(public_id, html_401)))
        return document_mode::quirks;
    if (starts_with_any(public_id, {"-//W3C//DTD XHTML 1.0 Frameset//",
                                    "-//W3C//DTD XHTML 1.0 Transitional//"}) ||
        (has_system_id && starts_with_any(public_id, html_401)))
        return document_mode::limited_quirks;
    return document_mode::no_quirks;
}

// Doctypes that gumbo classifies as the standard does.
std::string_view doctype_for(document_mode mode)
{
    switch (mode) {
        case document_mode::no_quirks:
            return "<!DOCTYPE html>";
        case document_mode::limited_quirks:
            return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//\">";
        case document_mode::quirks:
            break;
    }
    return "<!DOCTYPE quirks>";
}

// ---- Control characters and noncharacters

constexpr std::size_t replaced_count = 126;

// Where a code point stands among the ones gumbo replaces, or replaced_count for any other.
std::size_t replaced_index(char32_t c)
{
    if (c >= 0x01 && c <= 0x08)
        return c - 0x01;
    if (c == 0x0B)
        return 8;
    if (c >= 0x0E && c <= 0x1F)
        return 9 + (c - 0x0E);
    if (c >= 0x7F && c <= 0x9F)
        return 27 + (c - 0x7F);
    if (c >= 0xFDD0 && c <= 0xFDEF)
        return 60 + (c - 0xFDD0);
    if ((c & 0xFFFE) == 0xFFFE)
        return 92 + 2 * (c >> 16) + (c & 1);
    return replaced_count;
}

// Code points that may stand in for a replaced one, in the order they are tried: the private-use
// areas, then planes that have nothing assigned. No named character reference produces any of
// them, and none is special to gumbo.
constexpr std::array<std::pair<char32_t, char32_t>, 4> stand_in_ranges = {
    {{0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}, {0x40000, 0xEFFFD}}};

constexpr bool is_noncharacter(char32_t c)
{
    return (c & 0xFFFE) == 0xFFFE;
}

// 858 342: every plane's last two code points are noncharacters.
constexpr std::size_t stand_in_count = [] {
    std::size_t count = 0;
    for (const auto& [first, last] : stand_in_ranges) {
        count += last - first + 1;
        for (char32_t plane = first >> 16; plane <= last >> 16; ++plane)
            for (char32_t c : {plane << 16 | 0xFFFE, plane << 16 | 0xFFFF})
                count -= c >= first && c <= last;
    }
    return count;
}();
static_assert(stand_in_count == 858'342);

// Which bytes a scan stops at.
using byte_set = std::array<bool, 256>;

// Calls visit(pos, code point, length) for each well-formed character whose first byte is in
// `wanted`, and only steps over the rest. gumbo's decoder starts a character at every byte that
// is not a continuation byte, and no wanted byte is one, so both meet the same characters.
// Most runs of 16 bytes hold no wanted byte; such a run is passed over whole, with no branch for
// each of its bytes.
template <typename visit_function>
void for_each_character(std::string_view text, const byte_set& wanted, visit_function&& visit)
{
    constexpr std::size_t run = 16;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text.size() - pos >= run) {
            bool any = false;
            for (std::size_t k = 0; k < run; ++k)
                any |= wanted[static_cast<unsigned char>(text[pos + k])];
            if (!any) {
                pos += run;
                continue;
            }
        }
        for (const std::size_t run_end = std::min(text.size(), pos + run); pos < run_end; ++pos) {
            const auto byte = static_cast<unsigned char>(text[pos]);
            if (!wanted[byte])
                continue;
            if (byte < 0x80) {
                visit(pos, char32_t{byte}, 1);
                continue;
            }
            const utf8::decoded character = utf8::decode_first(text.substr(pos));
            if (character.length != 0) {
                visit(pos, character.code_point, character.length);
                pos += character.length - 1;
            }
        }
    }
}

// The first bytes of the characters gumbo replaces: the controls but NUL and the white space
// (so that the common page's line feeds are stepped over like letters), DEL, the C1 controls and
// the noncharacters.
constexpr byte_set may_start_replaced = [] {
    byte_set table{};
    for (unsigned byte = 0x01; byte < 0x20; ++byte)
        table[byte] = byte != '\t' && byte != '\n' && byte != '\f' && byte != '\r';
    for (const unsigned byte : {0x7F, 0xC2, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4})
        table[byte] = true;
    return table;
}();

// The first bytes of the stand-ins.
constexpr byte_set may_start_stand_in = [] {
    byte_set table{};
    for (unsigned byte = 0xEE; byte <= 0xFF; ++byte)
        table[byte] = true;
    return table;
}();

// A numeric character reference as gumbo's tokenizer reads one: "&#", an optional x, and the
// longest run of digits of that base.
struct numeric_reference
{
    std::size_t begin = 0;  // the '&'
    std::size_t digits_begin = 0;
    std::size_t digits_end = 0;
    bool hex = false;
    char32_t value = 0;  // saturates at 0x110000: the standard makes anything past U+10FFFF U+FFFD
};

constexpr char32_t past_unicode = 0x110000;

template <typename visit_function>
void for_each_numeric_reference(std::string_view text, visit_function&& visit)
{
    for (std::size_t at = text.find("&#"); at != std::string_view::npos;
         at = text.find("&#", at + 1)) {
        numeric_reference reference;
        reference.begin = at;
        std::size_t pos = at + 2;
        reference.hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
        pos += reference.hex;
        reference.digits_begin = pos;
        for (; pos < text.size(); ++pos) {
            const char c = text[pos];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (reference.hex && ascii::lower(c) >= 'a' && ascii::lower(c) <= 'f')
                digit = ascii::lower(c) - 'a' + 10;
            if (digit < 0)
                break;
            reference.value =
                std::min<char32_t>(past_unicode, reference.value * (reference.hex ? 16 : 10) +
                                                     static_cast<char32_t>(digit));
        }
        reference.digits_end = pos;
        if (pos > reference.digits_begin)
            visit(reference);
    }
}

// Stand-ins for the replaced code points that the text holds, each one a code point that the
// page can never produce itself. A page that leaves none free is refused: gumbo would turn its
// characters into U+FFFD.
std::array<char32_t, replaced_count> choose_stand_ins(
    std::string_view text, const std::array<char32_t, replaced_count>& found)
{
    std::vector<bool> taken(0x110000);
    for_each_character(text, may_start_stand_in,
                       [&](std::size_t, char32_t c, std::size_t) { taken[c] = true; });
    // References past U+10FFFF are mended to give U+FFFD (mend_huge_references).
    for_each_numeric_reference(text, [&](const numeric_reference& reference) {
        if (reference.value < past_unicode)
            taken[reference.value] = true;
    });

    std::array<char32_t, replaced_count> stand_ins{};
    auto range = stand_in_ranges.begin();
    char32_t next = range->first;
    for (std::size_t index = 0; index < replaced_count; ++index) {
        if (!found[index])
            continue;
        while (range != stand_in_ranges.end() && (taken[next] || is_noncharacter(next))) {
            if (++next > range->second && ++range != stand_in_ranges.end())
                next = range->first;
        }
        if (range == stand_in_ranges.end())
            throw std::runtime_error(
                "a página usa quase todos os " + number_in_words(stand_in_count) +
                " caracteres de uso privado e de planos vazios, e não sobra nenhum para guardar "
                "os seus caracteres de controle");
        stand_ins[index] = next;
        taken[next] = true;
    }
    return stand_ins;
}

// gumbo reads a numeric character reference into an int; past 0x7FFFFFFF it turns negative and
// gumbo writes its low byte alone. References are mended before gumbo sees them, but one stray
// byte would leave the whole text unreadable as UTF-8, so any that gets through is U+FFFD.
std::string replace_stray_bytes(std::string text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = utf8::decode_first(std::string_view(text).substr(pos)).length;
        if (length == 0)
            break;
        pos += length;
    }
    if (pos == text.size())
        return text;
    std::string clean(text, 0, pos);
    while (pos < text.size()) {
        const std::size_t length = utf8::decode_first(std::string_view(text).substr(pos)).length;
        if (length == 0) {
            clean += "\uFFFD";
            ++pos;
        } else {
            clean.append(text, pos, length);
            pos += length;
        }
    }
    return clean;
}

bool is_raw_text_element(const GumboNode& node)
{
    if (node.type != GUMBO_NODE_ELEMENT || node.v.element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return false;
    switch (node.v.element.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_PLAINTEXT:
            return true;
        default:
            return false;
    }
}

// Where the text that gumbo took as written, references and all, lies in the html it parsed:
// the content of raw text elements and CDATA sections. Sorted; they never overlap.
std::vector<std::pair<std::size_t, std::size_t>> raw_text_ranges(const GumboNode* document,
                                                                 std::string_view html)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<const GumboNode*> stack{document};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        switch (node->type) {
            case GUMBO_NODE_DOCUMENT:
                for (unsigned i = 0; i < node->v.document.children.length; ++i)
                    stack.push_back(
                        static_cast<const GumboNode*>(node->v.document.children.data[i]));
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                for (unsigned i = 0; i < node->v.element.children.length; ++i)
                    stack.push_back(
                        static_cast<const GumboNode*>(node->v.element.children.data[i]));
                break;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA: {
                if (node->type == GUMBO_NODE_TEXT &&
                    (node->parent == nullptr || !is_raw_text_element(*node->parent)))
                    break;
                const GumboStringPiece source = node->v.text.original_text;
                if (source.data >= html.data() && source.data <= html.data() + html.size()) {
                    const auto begin = static_cast<std::size_t>(source.data - html.data());
                    ranges.emplace_back(begin, std::min(html.size(), begin + source.length));
                }
                break;
            }
            default:
                break;
        }
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

bool has_huge_reference(std::string_view html)
{
    bool found = false;
    for_each_numeric_reference(html, [&](const numeric_reference& reference) {
        found |= reference.value >= past_unicode;
    });
    return found;
}

}  // namespace

doctype_reading read_doctype(std::string_view utf8_html)
{
    cursor in{utf8_html};
    while (true) {
        while (peeked_white_space(in.peek()))
            ++in.pos;
        const std::size_t token_start = in.pos;
        if (in.skip("<!--")) {
            skip_comment(in);
        } else if (in.skip("<!doctype")) {
            const document_mode mode = mode_of(read_doctype_token(in));
            return {mode, true, in.pos};
        } else if (in.skip("<!") || in.skip("<?")) {
            in.skip_past('>');  // a bogus comment
        } else if (in.peek() == '<' && in.peek(1) == '/' && in.peek(2) == '>') {
            in.pos += 3;  // "</>" is dropped
        } else if (in.peek() == '<' && in.peek(1) == '/' && in.peek(2) != end_of_input &&
                   !ascii::is_letter(static_cast<char>(in.peek(2)))) {
            in.skip_past('>');  // a bogus comment
        } else {
            // Text, a tag or the end: the document has no doctype and is in quirks mode, as
            // gumbo finds too.
            return {document_mode::quirks, false, token_start};
        }
    }
}

gumbo_input repair_for_gumbo(std::string_view utf8_html)
{
    gumbo_input input;
    input.page = utf8_html;

    // Comments and the doctype leave no trace in the text, so gumbo gets just a doctype of the
    // same mode in their place: that spares it every way it might read them otherwise.
    const doctype_reading doctype = read_doctype(utf8_html);
    std::string_view prefix = utf8_html.substr(0, doctype.prefix_end);
    while (!prefix.empty() && ascii::is_white_space(prefix.front()))
        prefix.remove_prefix(1);
    const std::string_view doctype_text =
        doctype.has_doctype ? doctype_for(doctype.mode) : std::string_view();
    const bool new_prefix = !(prefix.size() == doctype_text.size() &&
                              ascii::starts_with_ignoring_case(prefix, doctype_text));

    const std::string_view rest = utf8_html.substr(doctype.prefix_end);
    std::array<char32_t, replaced_count> found{};  // 0: not in the page
    std::size_t found_count = 0;
    for_each_character(rest, may_start_replaced, [&](std::size_t, char32_t c, std::size_t) {
        const std::size_t index = replaced_index(c);
        if (index < replaced_count) {
            found[index] = c;
            ++found_count;
        }
    });
    const bool any_found = found_count > 0;
    input.huge_references = input.may_have_stray_bytes = has_huge_reference(rest);
    if (!new_prefix && !any_found)
        return input;

    input.is_rewritten = true;
    input.rewritten.reserve(utf8_html.size() + doctype_text.size() + 3 * found_count);
    input.rewritten += new_prefix ? doctype_text : utf8_html.substr(0, doctype.prefix_end);
    if (!any_found) {
        input.rewritten += rest;
        return input;
    }
    const std::array<char32_t, replaced_count> stand_ins = choose_stand_ins(rest, found);
    std::array<std::string, replaced_count> encoded;
    for (std::size_t index = 0; index < replaced_count; ++index) {
        if (stand_ins[index] == 0)
            continue;
        utf8::append(encoded[index], stand_ins[index]);
        input.stand_ins.emplace_back(stand_ins[index], found[index]);
    }
    std::size_t copied = 0;
    for_each_character(rest, may_start_replaced,
                       [&](std::size_t pos, char32_t c, std::size_t length) {
                           const std::size_t index = replaced_index(c);
                           if (index == replaced_count || stand_ins[index] == 0)
                               return;
                           input.rewritten.append(rest.data() + copied, pos - copied);
                           input.rewritten += encoded[index];
                           copied = pos + length;
                       });
    input.rewritten += rest.substr(copied);
    std::sort(input.stand_ins.begin(), input.stand_ins.end());
    return input;
}

void mend_huge_references(gumbo_input& input, const GumboNode* document)
{
    const std::string_view html = input.html();
    const auto raw_text = raw_text_ranges(document, html);
    auto raw = raw_text.begin();
    std::string mended;
    mended.reserve(html.size());
    std::size_t copied = 0;
    for_each_numeric_reference(html, [&](const numeric_reference& reference) {
        if (reference.value < past_unicode)
            return;
        while (raw != raw_text.end() && raw->second <= reference.begin)
            ++raw;
        if (raw != raw_text.end() && raw->first <= reference.begin)
            return;
        mended.append(html.substr(copied, reference.digits_begin - copied));
        mended += reference.hex ? "110000" : "1114112";  // the first code point past Unicode
        copied = reference.digits_end;
    });
    mended.append(html.substr(copied));
    input.rewritten = std::move(mended);
    input.is_rewritten = true;
    input.huge_references = false;
}

std::string restore_kept_characters(std::string text, const gumbo_input& input)
{
    if (input.may_have_stray_bytes)
        text = replace_stray_bytes(std::move(text));
    if (input.stand_ins.empty())
        return text;
    std::string restored;
    restored.reserve(text.size());
    std::size_t copied = 0;
    for_each_character(
        text, may_start_stand_in, [&](std::size_t pos, char32_t c, std::size_t length) {
            const auto found = std::lower_bound(input.stand_ins.begin(), input.stand_ins.end(),
                                                std::make_pair(c, char32_t{0}));
            if (found == input.stand_ins.end() || found->first != c)
                return;
            restored.append(text, copied, pos - copied);
            utf8::append(restored, found->second);
            copied = pos + length;
        });
    restored.append(text, copied);
    return restored;
}

}  // namespace summaries
