// How the site writes a title in its addresses. The site is a WordPress, which makes a post's
// address from its title: accents removed by its own table for the site's language (pt_BR here),
// markup dropped, punctuation dropped or made a hyphen, other characters percent-encoded. The
// title's letters keep the case they were typed in: the site answers any other case with a
// permanent redirect to its lower-case address, which a search learns once.
#include "address.h"
#include "text.h"

#include <unictype.h>
#include <uninorm.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

namespace summaries {

namespace {

struct spelling
{
    char32_t letter;
    std::string_view plain;
};

// WordPress's accent table for a pt_BR site, every entry of it. Letters it leaves out (ǹ, ḁ, ẞ,
// most of Latin Extended Additional) stay as typed and are percent-encoded like any other.
constexpr spelling accent_table[] = {
    {U'£', ""},   {U'ª', "a"},  {U'º', "o"},  {U'À', "A"},  {U'Á', "A"},  {U'Â', "A"},  {U'Ã', "A"},
    {U'Ä', "A"},  {U'Å', "A"},  {U'Æ', "AE"}, {U'Ç', "C"},  {U'È', "E"},  {U'É', "E"},  {U'Ê', "E"},
    {U'Ë', "E"},  {U'Ì', "I"},  {U'Í', "I"},  {U'Î', "I"},  {U'Ï', "I"},  {U'Ð', "D"},  {U'Ñ', "N"},
    {U'Ò', "O"},  {U'Ó', "O"},  {U'Ô', "O"},  {U'Õ', "O"},  {U'Ö', "O"},  {U'Ø', "O"},  {U'Ù', "U"},
    {U'Ú', "U"},  {U'Û', "U"},  {U'Ü', "U"},  {U'Ý', "Y"},  {U'Þ', "TH"}, {U'ß', "s"},  {U'à', "a"},
    {U'á', "a"},  {U'â', "a"},  {U'ã', "a"},  {U'ä', "a"},  {U'å', "a"},  {U'æ', "ae"}, {U'ç', "c"},
    {U'è', "e"},  {U'é', "e"},  {U'ê', "e"},  {U'ë', "e"},  {U'ì', "i"},  {U'í', "i"},  {U'î', "i"},
    {U'ï', "i"},  {U'ð', "d"},  {U'ñ', "n"},  {U'ò', "o"},  {U'ó', "o"},  {U'ô', "o"},  {U'õ', "o"},
    {U'ö', "o"},  {U'ø', "o"},  {U'ù', "u"},  {U'ú', "u"},  {U'û', "u"},  {U'ü', "u"},  {U'ý', "y"},
    {U'þ', "th"}, {U'ÿ', "y"},  {U'Ā', "A"},  {U'ā', "a"},  {U'Ă', "A"},  {U'ă', "a"},  {U'Ą', "A"},
    {U'ą', "a"},  {U'Ć', "C"},  {U'ć', "c"},  {U'Ĉ', "C"},  {U'ĉ', "c"},  {U'Ċ', "C"},  {U'ċ', "c"},
    {U'Č', "C"},  {U'č', "c"},  {U'Ď', "D"},  {U'ď', "d"},  {U'Đ', "D"},  {U'đ', "d"},  {U'Ē', "E"},
    {U'ē', "e"},  {U'Ĕ', "E"},  {U'ĕ', "e"},  {U'Ė', "E"},  {U'ė', "e"},  {U'Ę', "E"},  {U'ę', "e"},
    {U'Ě', "E"},  {U'ě', "e"},  {U'Ĝ', "G"},  {U'ĝ', "g"},  {U'Ğ', "G"},  {U'ğ', "g"},  {U'Ġ', "G"},
    {U'ġ', "g"},  {U'Ģ', "G"},  {U'ģ', "g"},  {U'Ĥ', "H"},  {U'ĥ', "h"},  {U'Ħ', "H"},  {U'ħ', "h"},
    {U'Ĩ', "I"},  {U'ĩ', "i"},  {U'Ī', "I"},  {U'ī', "i"},  {U'Ĭ', "I"},  {U'ĭ', "i"},  {U'Į', "I"},
    {U'į', "i"},  {U'İ', "I"},  {U'ı', "i"},  {U'Ĳ', "IJ"}, {U'ĳ', "ij"}, {U'Ĵ', "J"},  {U'ĵ', "j"},
    {U'Ķ', "K"},  {U'ķ', "k"},  {U'ĸ', "k"},  {U'Ĺ', "L"},  {U'ĺ', "l"},  {U'Ļ', "L"},  {U'ļ', "l"},
    {U'Ľ', "L"},  {U'ľ', "l"},  {U'Ŀ', "L"},  {U'ŀ', "l"},  {U'Ł', "L"},  {U'ł', "l"},  {U'Ń', "N"},
    {U'ń', "n"},  {U'Ņ', "N"},  {U'ņ', "n"},  {U'Ň', "N"},  {U'ň', "n"},  {U'ŉ', "n"},  {U'Ŋ', "N"},
    {U'ŋ', "n"},  {U'Ō', "O"},  {U'ō', "o"},  {U'Ŏ', "O"},  {U'ŏ', "o"},  {U'Ő', "O"},  {U'ő', "o"},
    {U'Œ', "OE"}, {U'œ', "oe"}, {U'Ŕ', "R"},  {U'ŕ', "r"},  {U'Ŗ', "R"},  {U'ŗ', "r"},  {U'Ř', "R"},
    {U'ř', "r"},  {U'Ś', "S"},  {U'ś', "s"},  {U'Ŝ', "S"},  {U'ŝ', "s"},  {U'Ş', "S"},  {U'ş', "s"},
    {U'Š', "S"},  {U'š', "s"},  {U'Ţ', "T"},  {U'ţ', "t"},  {U'Ť', "T"},  {U'ť', "t"},  {U'Ŧ', "T"},
    {U'ŧ', "t"},  {U'Ũ', "U"},  {U'ũ', "u"},  {U'Ū', "U"},  {U'ū', "u"},  {U'Ŭ', "U"},  {U'ŭ', "u"},
    {U'Ů', "U"},  {U'ů', "u"},  {U'Ű', "U"},  {U'ű', "u"},  {U'Ų', "U"},  {U'ų', "u"},  {U'Ŵ', "W"},
    {U'ŵ', "w"},  {U'Ŷ', "Y"},  {U'ŷ', "y"},  {U'Ÿ', "Y"},  {U'Ź', "Z"},  {U'ź', "z"},  {U'Ż', "Z"},
    {U'ż', "z"},  {U'Ž', "Z"},  {U'ž', "z"},  {U'ſ', "s"},  {U'Ơ', "O"},  {U'ơ', "o"},  {U'Ư', "U"},
    {U'ư', "u"},  {U'Ǎ', "A"},  {U'ǎ', "a"},  {U'Ǐ', "I"},  {U'ǐ', "i"},  {U'Ǒ', "O"},  {U'ǒ', "o"},
    {U'Ǔ', "U"},  {U'ǔ', "u"},  {U'Ǖ', "U"},  {U'ǖ', "u"},  {U'Ǘ', "U"},  {U'ǘ', "u"},  {U'Ǚ', "U"},
    {U'ǚ', "u"},  {U'Ǜ', "U"},  {U'ǜ', "u"},  {U'Ș', "S"},  {U'ș', "s"},  {U'Ț', "T"},  {U'ț', "t"},
    {U'ɑ', "a"},  {U'Ạ', "A"},  {U'ạ', "a"},  {U'Ả', "A"},  {U'ả', "a"},  {U'Ấ', "A"},  {U'ấ', "a"},
    {U'Ầ', "A"},  {U'ầ', "a"},  {U'Ẩ', "A"},  {U'ẩ', "a"},  {U'Ẫ', "A"},  {U'ẫ', "a"},  {U'Ậ', "A"},
    {U'ậ', "a"},  {U'Ắ', "A"},  {U'ắ', "a"},  {U'Ằ', "A"},  {U'ằ', "a"},  {U'Ẳ', "A"},  {U'ẳ', "a"},
    {U'Ẵ', "A"},  {U'ẵ', "a"},  {U'Ặ', "A"},  {U'ặ', "a"},  {U'Ẹ', "E"},  {U'ẹ', "e"},  {U'Ẻ', "E"},
    {U'ẻ', "e"},  {U'Ẽ', "E"},  {U'ẽ', "e"},  {U'Ế', "E"},  {U'ế', "e"},  {U'Ề', "E"},  {U'ề', "e"},
    {U'Ể', "E"},  {U'ể', "e"},  {U'Ễ', "E"},  {U'ễ', "e"},  {U'Ệ', "E"},  {U'ệ', "e"},  {U'Ỉ', "I"},
    {U'ỉ', "i"},  {U'Ị', "I"},  {U'ị', "i"},  {U'Ọ', "O"},  {U'ọ', "o"},  {U'Ỏ', "O"},  {U'ỏ', "o"},
    {U'Ố', "O"},  {U'ố', "o"},  {U'Ồ', "O"},  {U'ồ', "o"},  {U'Ổ', "O"},  {U'ổ', "o"},  {U'Ỗ', "O"},
    {U'ỗ', "o"},  {U'Ộ', "O"},  {U'ộ', "o"},  {U'Ớ', "O"},  {U'ớ', "o"},  {U'Ờ', "O"},  {U'ờ', "o"},
    {U'Ở', "O"},  {U'ở', "o"},  {U'Ỡ', "O"},  {U'ỡ', "o"},  {U'Ợ', "O"},  {U'ợ', "o"},  {U'Ụ', "U"},
    {U'ụ', "u"},  {U'Ủ', "U"},  {U'ủ', "u"},  {U'Ứ', "U"},  {U'ứ', "u"},  {U'Ừ', "U"},  {U'ừ', "u"},
    {U'Ử', "U"},  {U'ử', "u"},  {U'Ữ', "U"},  {U'ữ', "u"},  {U'Ự', "U"},  {U'ự', "u"},  {U'Ỳ', "Y"},
    {U'ỳ', "y"},  {U'Ỵ', "Y"},  {U'ỵ', "y"},  {U'Ỷ', "Y"},  {U'ỷ', "y"},  {U'Ỹ', "Y"},  {U'ỹ', "y"},
    {U'€', "E"},
};

// A percent-escape typed in the title ("%C3"), which WordPress keeps as it is: the escaped byte
// added to a value past every code point.
constexpr char32_t typed_escape = 0x110000;

using code_points = std::u32string;

code_points decoded(std::string_view utf8)
{
    code_points text;
    while (!utf8.empty()) {
        const utf8::decoded first = utf8::decode_first(utf8);
        text += first.length == 0 ? U'\uFFFD' : first.code_point;
        utf8.remove_prefix(first.length == 0 ? 1 : first.length);
    }
    return text;
}

bool is_mark(char32_t c)
{
    return uc_is_general_category(c, UC_CATEGORY_M);
}

code_points canonically_composed(const code_points& text)
{
    std::size_t length = 0;
    const auto* input = reinterpret_cast<const ucs4_t*>(text.data());
    ucs4_t* const composed = u32_normalize(UNINORM_NFC, input, text.size(), nullptr, &length);
    if (composed == nullptr)
        throw std::bad_alloc();
    const std::unique_ptr<ucs4_t, decltype(&std::free)> owned(composed, &std::free);
    return code_points(composed, composed + length);
}

// A letter typed with its accents as separate marks is composed first, as WordPress does where
// PHP has its Unicode normalizer, so that "a" and a combining tilde lose the tilde as "ã" does.
// Characters without marks stay as typed, even those that composition changes (the ohm sign), as
// the site's WordPress keeps them.
code_points with_marks_composed(const code_points& text)
{
    code_points out;
    out.reserve(text.size());
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start + 1;
        while (end < text.size() && is_mark(text[end]))
            ++end;
        if (end - start == 1)
            out += text[start];
        else
            out += canonically_composed(text.substr(start, end - start));
        start = end;
    }
    return out;
}

code_points without_accents(const code_points& text)
{
    code_points out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += c;
            continue;
        }
        const auto* entry =
            std::lower_bound(std::begin(accent_table), std::end(accent_table), c,
                             [](const spelling& s, char32_t letter) { return s.letter < letter; });
        if (entry != std::end(accent_table) && entry->letter == c)
            out.append(entry->plain.begin(), entry->plain.end());
        else
            out += c;
    }
    return out;
}

bool is_ascii_space(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What PHP's strip_tags() removes, as WordPress calls it: an element's tags with all they hold
// ("<" nested inside counted, ">" inside quotes ignored), "<!-- -->" comments, other "<!…>"
// declarations and "<?…?>" instructions, each up to its end or to the end of the title. A "<"
// before white space is text. The places and their quirks are PHP's, since the site's addresses
// follow them: a comment opened inside a quote never ends, "<?xml" after the first character
// opens a tag that "->" does not close, and a "<!…doctype" goes on as a tag.
class tag_stripper
{
public:
    explicit tag_stripper(const code_points& text) : text(text) {}

    code_points text_only()
    {
        for (at = 0; at < text.size(); ++at) {
            switch (where) {
                case place::text:
                    in_text();
                    break;
                case place::tag:
                    in_tag();
                    break;
                case place::instruction:
                    in_instruction();
                    break;
                case place::declaration:
                    in_declaration();
                    break;
                case place::comment:
                    in_comment();
                    break;
            }
        }
        return out;
    }

private:
    enum class place { text, tag, instruction, declaration, comment };

    char32_t back(std::size_t n) const { return at >= n ? text[at - n] : U'\0'; }
    char32_t next() const { return at + 1 < text.size() ? text[at + 1] : U'\0'; }
    static char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

    void leave()
    {
        where = place::text;
        quote = U'\0';
    }

    // Quotes open and close in pairs; the other kind inside is text.
    void toggle_quote(char32_t c)
    {
        if (quote == U'\0')
            quote = c;
        else if (quote == c)
            quote = U'\0';
    }

    void in_text()
    {
        const char32_t c = text[at];
        if (c == '<' && !is_ascii_space(next())) {
            where = place::tag;
            code_quote = U'\0';
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (c != U'\0') {
            out += c;
        }
    }

    void in_tag()
    {
        const char32_t c = text[at];
        if (c == '<' && quote == U'\0' && !is_ascii_space(next())) {
            ++depth;
        } else if (c == '>') {
            if (depth > 0) {
                --depth;
            } else if (quote == U'\0') {
                code_quote = U'\0';
                if (!(xml && back(1) == '-')) {
                    leave();
                    xml = false;
                }
            }
        } else if (c == '"' || c == '\'') {
            toggle_quote(c);
        } else if (c == '!' && back(1) == '<') {
            where = place::declaration;
            code_quote = U'\0';
        } else if (c == '?' && back(1) == '<') {
            where = place::instruction;
            parentheses = 0;
        }
    }

    // Ends at "?>" outside parentheses and quotes, a single quote open in the code aside.
    void in_instruction()
    {
        const char32_t c = text[at];
        if ((c == '(' || c == ')') && code_quote == U'\0') {
            parentheses += c == '(' ? 1 : -1;
        } else if (c == '>') {
            if (depth > 0)
                --depth;
            else if (quote == U'\0' && parentheses == 0 && code_quote != '"' && back(1) == '?')
                leave();
        } else if ((c == '"' || c == '\'') && back(1) != '\\') {
            code_quote = code_quote == c ? U'\0' : c;
            toggle_quote(c);
        } else if ((c == 'l' || c == 'L') && at > 4 && lower(back(1)) == 'm' &&
                   lower(back(2)) == 'x' && back(3) == '?' && back(4) == '<') {
            where = place::tag;
            xml = true;
        }
    }

    void in_declaration()
    {
        const char32_t c = text[at];
        if (c == '>') {
            if (depth > 0)
                --depth;
            else if (quote == U'\0')
                leave();
        } else if ((c == '"' || c == '\'') && back(1) != '\\') {
            toggle_quote(c);
        } else if (c == '-' && back(1) == '-' && back(2) == '!') {
            where = place::comment;
        } else if (lower(c) == 'e' && lower(back(1)) == 'p' && lower(back(2)) == 'y' &&
                   lower(back(3)) == 't' && lower(back(4)) == 'c' && lower(back(5)) == 'o' &&
                   lower(back(6)) == 'd') {
            where = place::tag;
        }
    }

    void in_comment()
    {
        if (text[at] == '>' && quote == U'\0' && back(1) == '-' && back(2) == '-')
            leave();
    }

    const code_points& text;
    code_points out;
    std::size_t at = 0;
    place where = place::text;
    int depth = 0;                // "<" nested in a tag, each waiting for its ">"
    char32_t quote = U'\0';       // the quote a tag or instruction is inside
    char32_t code_quote = U'\0';  // the last quote opened in an instruction's code
    int parentheses = 0;          // open in an instruction's code
    bool xml = false;             // a tag opened by "<?xml"
};

// A percent sign that starts an escape keeps it as typed; any other is dropped.
code_points with_typed_escapes(const code_points& text)
{
    code_points out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            out += text[i];
        else if (i + 2 < text.size() && percent::is_hex_digit(text[i + 1]) &&
                 percent::is_hex_digit(text[i + 2])) {
            out += typed_escape + static_cast<char32_t>(percent::hex_value(text[i + 1]) * 16 +
                                                        percent::hex_value(text[i + 2]));
            i += 2;
        }
    }
    return out;
}

std::size_t encoded_length(char32_t c)
{
    if (c < 0x80)
        return 1;
    if (c >= typed_escape)
        return 3;
    return 3 * (c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
}

// WordPress encodes at most 200 characters of a title (ASCII counting one, %xx three) and drops
// the rest, before it drops punctuation.
code_points within_encoded_length(code_points text)
{
    constexpr std::size_t most = 200;
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        length += encoded_length(text[i]);
        if (length > most) {
            text.resize(i);
            break;
        }
    }
    return text;
}

bool starts_with_ignoring_case(const code_points& text, std::size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char32_t c = text[at + i];
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

// The entities of the no-break space and the dashes separate words; other entities go whole.
code_points with_spacing_entities_as_hyphens(const code_points& text)
{
    static constexpr std::string_view spacing[] = {"&nbsp;",  "&#160;",  "&ndash;",
                                                   "&#8211;", "&mdash;", "&#8212;"};
    code_points out;
    for (std::size_t i = 0; i < text.size();) {
        const auto* entity =
            std::find_if(std::begin(spacing), std::end(spacing),
                         [&](std::string_view e) { return starts_with_ignoring_case(text, i, e); });
        if (entity != std::end(spacing)) {
            out += '-';
            i += entity->size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

enum class fate { kept, hyphen, dropped, letter_x };

// What WordPress makes of a character outside ASCII once accents are gone. Spaces of every width
// and the long dashes part words; quotes, marks of omission, invisible characters, ©, ® and ™ are
// dropped; × is the letter x. Everything else (other scripts, ·, ², emoji) is kept, encoded.
fate fate_of(char32_t c)
{
    static constexpr char32_t dropped[] = {
        0x00A1, 0x00A9, 0x00AB, 0x00AD, 0x00AE, 0x00B0, 0x00B4, 0x00BB, 0x00BF, 0x02CA,
        0x0300, 0x0301, 0x0304, 0x030C, 0x0341, 0x2018, 0x2019, 0x201A, 0x201B, 0x201C,
        0x201D, 0x201E, 0x201F, 0x2022, 0x2026, 0x2039, 0x203A, 0x2122, 0xFEFF, 0xFFFC};
    if (c == 0x00A0 || c == 0x2013 || c == 0x2014 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
        c == 0x2029 || c == 0x202F)
        return fate::hyphen;
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        std::find(std::begin(dropped), std::end(dropped), c) != std::end(dropped))
        return fate::dropped;
    return c == 0x00D7 ? fate::letter_x : fate::kept;
}

code_points with_characters_placed(const code_points& text)
{
    code_points out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        switch (c < 0x80 || c >= typed_escape ? fate::kept : fate_of(c)) {
            case fate::kept:
                out += c;
                break;
            case fate::hyphen:
                out += '-';
                break;
            case fate::dropped:
                break;
            case fate::letter_x:
                out += 'x';
                break;
        }
    }
    return out;
}

// "&" up to the nearest ";" past the next character, on one line, is an entity to WordPress
// whatever it holds, and goes whole.
code_points without_entities(const code_points& text)
{
    code_points out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const std::size_t end = text.find_first_of(U";\n", i + 2);
            if (i + 1 < text.size() && text[i + 1] != '\n' && end != code_points::npos &&
                text[end] == ';') {
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool is_slug_character(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Letters, digits and "_" as they are; white space, ".", "/" and "-" as one hyphen between words;
// other ASCII dropped; everything else percent-encoded, in lower case as the site writes it.
std::string written(const code_points& text)
{
    std::string slug;
    bool hyphen_due = false;
    const auto append = [&](auto&& add) {
        if (hyphen_due && !slug.empty())
            slug += '-';
        hyphen_due = false;
        add();
    };
    for (const char32_t c : text) {
        if (c == ' ' || c == '-' || c == '.' || c == '/') {
            hyphen_due = true;
        } else if (is_slug_character(c)) {
            append([&] { slug += static_cast<char>(c); });
        } else if (c >= typed_escape) {
            append([&] {
                percent::append_escape(slug, static_cast<unsigned char>(c - typed_escape),
                                       percent::letters::lower_case);
            });
        } else if (c >= 0x80) {
            append([&] {
                std::string bytes;
                utf8::append(bytes, c);
                for (const char byte : bytes)
                    percent::append_escape(slug, static_cast<unsigned char>(byte),
                                           percent::letters::lower_case);
            });
        }
    }
    return slug;
}

}  // namespace

std::string site_slug(std::string_view utf8_title)
{
    code_points text = without_accents(with_marks_composed(decoded(utf8_title)));
    text = within_encoded_length(with_typed_escapes(tag_stripper(text).text_only()));
    text = with_characters_placed(with_spacing_entities_as_hyphens(text));
    return written(without_entities(text));
}

}  // namespace summaries
