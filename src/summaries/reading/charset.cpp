// Where a page names its character encoding, read as browsers read it.
#include "charset.h"

#include "encodings.h"
#include "text.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace summaries::charset {

namespace {

using encodings::encoding_for_label;

// The value of a "charset=" parameter as a MIME type or a meta content attribute carries it.
std::optional<std::string_view> charset_parameter(std::string_view text)
{
    // A "charset" with no "=" after it is passed over and the search resumes one character further
    // on, so in "charset; charset=gbk" the second one supplies the value. The bound at + 7 is the
    // length of "charset" and keeps pos within the text.
    for (std::size_t at = 0; at + 7 <= text.size(); ++at) {
        if (!ascii::starts_with_ignoring_case(text.substr(at), "charset"))
            continue;
        std::size_t pos = at + 7;
        while (pos < text.size() && ascii::is_white_space(text[pos]))
            ++pos;
        if (pos >= text.size() || text[pos] != '=')
            continue;
        ++pos;
        while (pos < text.size() && ascii::is_white_space(text[pos]))
            ++pos;
        if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
            const std::size_t close = text.find(text[pos], pos + 1);
            // An opening quote with no partner ends the whole search; a later "charset=" is not
            // tried.
            if (close == std::string_view::npos)
                return std::nullopt;
            return text.substr(pos + 1, close - pos - 1);
        }
        std::size_t end = pos;
        while (end < text.size() && !ascii::is_white_space(text[end]) && text[end] != ';')
            ++end;
        if (end > pos)
            return text.substr(pos, end - pos);
        return std::nullopt;
    }
    return std::nullopt;
}

// Empty text passes, since all_of holds for no characters, so callers test for emptiness
// themselves.
bool is_http_token(std::string_view text)
{
    constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return ascii::is_letter(c) || (c >= '0' && c <= '9') ||
               symbols.find(c) != std::string_view::npos;
    });
}

bool is_http_quoted_string_text(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 on would be negative there and
        // fail the comparison, though they are allowed.
        return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    });
}

// Returns the text from pos up to the first character in `stops` and leaves pos on that character,
// not past it. With no stop ahead, find_first_of gives npos and min turns it into text.size(), so
// callers tell the two cases apart by comparing pos with the size.
std::string_view collect_until(std::string_view text, std::size_t& pos, std::string_view stops)
{
    const std::size_t start = pos;
    pos = std::min(text.find_first_of(stops, pos), text.size());
    return text.substr(start, pos - start);
}

// A quoted string at pos, which holds the opening quote: its value with the backslash escapes
// undone, or (raw) the text as written, quotes and all.
std::string collect_quoted_string(std::string_view text, std::size_t& pos, bool raw)
{
    // start stays on the opening quote while pos moves past it, so the raw slice at the end
    // includes the quote.
    const std::size_t start = pos++;
    std::string value;
    while (true) {
        value += collect_until(text, pos, "\"\\");
        if (pos >= text.size())
            break;
        const char quote_or_backslash = text[pos++];
        if (quote_or_backslash == '"')
            break;
        // A backslash that is the last character has nothing to escape and stands for itself.
        // Elsewhere it is dropped and the next character kept, even a quote, so a\"b inside the
        // quotes becomes a"b.
        if (pos >= text.size()) {
            value += '\\';
            break;
        }
        value += text[pos++];
    }
    return raw ? std::string(text.substr(start, pos - start)) : value;
}

struct mime_type
{
    std::string essence;  // type/subtype, lower case
    std::optional<std::string> charset;
};

// The WHATWG MIME type parser, keeping the one parameter the encoding needs.
std::optional<mime_type> parse_mime_type(std::string_view text)
{
    text = ascii::trim_http_white_space(text);
    std::size_t pos = 0;
    const std::string_view type = collect_until(text, pos, "/");
    // pos at the end means that no "/" was found, so there is no subtype to read.
    if (type.empty() || !is_http_token(type) || pos >= text.size())
        return std::nullopt;
    ++pos;
    std::string_view subtype = collect_until(text, pos, ";");
    subtype = ascii::trimmed_end(subtype, ascii::is_http_white_space);
    if (subtype.empty() || !is_http_token(subtype))
        return std::nullopt;
    mime_type parsed;
    // The type starts at offset 0 because the text was trimmed, so the essence is a prefix. For
    // "Text/HTML ;charset=gbk" it is 4 + 1 + 4 = 9 characters, lower-cased to "text/html", without
    // the space before ";".
    for (char c : text.substr(0, type.size() + 1 + subtype.size()))
        parsed.essence += ascii::lower(c);

    std::vector<std::string> names_seen;  // the first occurrence of a name wins
    while (pos < text.size()) {
        // Each pass starts with pos on a ";": the subtype, a name without "=" and a value all stop
        // there or at the end of the text.
        ++pos;  // past ';'
        while (pos < text.size() && ascii::is_http_white_space(text[pos]))
            ++pos;
        std::string name;
        for (char c : collect_until(text, pos, ";="))
            name += ascii::lower(c);
        if (pos < text.size()) {
            if (text[pos] == ';')
                continue;
            ++pos;  // past '='
        }
        // A name with nothing after it ends the list; this check also keeps text[pos] below in
        // range.
        if (pos >= text.size())
            break;
        std::string value;
        if (text[pos] == '"') {
            value = collect_quoted_string(text, pos, false);
            // Whatever stands between the closing quote and the next ";" is dropped, so
            // charset="gbk"x still gives gbk.
            collect_until(text, pos, ";");
        } else {
            value = std::string(collect_until(text, pos, ";"));
            value.resize(ascii::trimmed_end(value, ascii::is_http_white_space).size());
            // Only an unquoted value is dropped for being empty. A quoted empty one goes on and
            // claims its name.
            if (value.empty())
                continue;
        }
        // A rejected parameter is not recorded in names_seen, so a later well-formed one with the
        // same name can still count.
        if (name.empty() || !is_http_token(name) || !is_http_quoted_string_text(value) ||
            std::find(names_seen.begin(), names_seen.end(), name) != names_seen.end())
            continue;
        names_seen.push_back(name);
        if (name == "charset")
            parsed.charset = std::move(value);
    }
    return parsed;
}

// A header value split at commas outside quoted strings, as a list-valued header is read.
std::vector<std::string> split_header_values(std::string_view text)
{
    std::vector<std::string> values;
    std::string value;
    std::size_t pos = 0;
    while (true) {
        // value keeps growing across quoted strings and is stored only at a comma outside quotes
        // or at the end. Thus a;b="x,y", c gives two values: a;b="x,y" and c. The quotes are kept
        // raw because parse_mime_type has yet to read them.
        value += collect_until(text, pos, "\",");
        if (pos < text.size()) {
            if (text[pos] == '"') {
                value += collect_quoted_string(text, pos, true);
                if (pos < text.size())
                    continue;
            } else {
                ++pos;  // past ','
            }
        }
        const std::size_t first = value.find_first_not_of("\t ");
        const std::size_t last = value.find_last_not_of("\t ");
        values.push_back(first == std::string::npos ? std::string()
                                                    : value.substr(first, last - first + 1));
        value.clear();
        if (pos >= text.size())
            return values;
    }
}

}  // namespace

std::optional<std::string_view> encoding_from_content_type(std::string_view content_type)
{
    std::optional<std::string> carried;  // from the first value of the current type
    std::optional<std::string> charset;
    std::string essence;
    for (const std::string& value : split_header_values(content_type)) {
        const auto parsed = parse_mime_type(value);
        // A skipped value leaves essence, carried and charset as the values before it set them.
        if (!parsed || parsed->essence == "*/*")
            continue;
        // carried changes only when the type does. With charsets a and b on two text/html values
        // and none on a third, the third gets a, from the first, not b. A following text/plain
        // without a charset clears the result.
        if (parsed->essence != essence) {
            carried = parsed->charset;
            essence = parsed->essence;
        }
        charset = parsed->charset ? parsed->charset : carried;
    }
    return charset ? encoding_for_label(*charset) : std::nullopt;
}

namespace {

// Both strings arrive lower-cased from next_attribute, so meta_encoding can compare them directly.
struct attribute
{
    std::string name;
    std::string value;
};

// Reads one attribute of a tag, lower-cased, the way the HTML standard's prescan does; nothing
// at the tag's end or the end of the bytes.
std::optional<attribute> next_attribute(std::string_view bytes, std::size_t& pos)
{
    auto skip_white_space = [&] {
        while (pos < bytes.size() && ascii::is_white_space(bytes[pos]))
            ++pos;
    };
    while (pos < bytes.size() && (ascii::is_white_space(bytes[pos]) || bytes[pos] == '/'))
        ++pos;
    // pos stays on ">", which the prescan loop then steps over as an ordinary byte.
    if (pos >= bytes.size() || bytes[pos] == '>')
        return std::nullopt;
    attribute found;
    for (;; ++pos) {
        if (pos >= bytes.size())
            return std::nullopt;
        const char c = bytes[pos];
        // An "=" before any name character becomes part of the name, so "=a=b" reads as name "=a"
        // with value "b".
        if (c == '=' && !found.name.empty())
            break;
        if (ascii::is_white_space(c)) {
            skip_white_space();
            // White space may surround the "=". Without one, this attribute has an empty value and
            // pos already rests on the next attribute.
            if (pos >= bytes.size() || bytes[pos] != '=')
                return found;
            break;
        }
        if (c == '/' || c == '>')
            return found;
        found.name += ascii::lower(c);
    }
    ++pos;  // past '='
    skip_white_space();
    if (pos >= bytes.size())
        return std::nullopt;
    if (bytes[pos] == '"' || bytes[pos] == '\'') {
        const char quote = bytes[pos++];
        for (; pos < bytes.size(); ++pos) {
            if (bytes[pos] == quote) {
                ++pos;
                return found;
            }
            found.value += ascii::lower(bytes[pos]);
        }
        return std::nullopt;
    }
    for (; pos < bytes.size(); ++pos) {
        // A "/" does not end an unquoted value: charset=gbk/> yields "gbk/".
        if (ascii::is_white_space(bytes[pos]) || bytes[pos] == '>')
            return found;
        found.value += ascii::lower(bytes[pos]);
    }
    return std::nullopt;
}

// The encoding one <meta> tag declares, with pos just past "<meta".
std::optional<std::string_view> meta_encoding(std::string_view bytes, std::size_t& pos)
{
    bool got_pragma = false;
    // Unset until some attribute names a charset; then true if it came from content, which counts
    // only beside http-equiv="content-type", and false if it came from a charset attribute.
    std::optional<bool> need_pragma;
    std::optional<std::string_view> encoding;
    std::vector<std::string> seen;
    while (auto attr = next_attribute(bytes, pos)) {
        if (std::find(seen.begin(), seen.end(), attr->name) != seen.end())
            continue;
        seen.push_back(attr->name);
        if (attr->name == "http-equiv" && attr->value == "content-type") {
            got_pragma = true;
        } else if (attr->name == "content" && !encoding) {
            if (auto label = charset_parameter(attr->value)) {
                encoding = encoding_for_label(*label);
                need_pragma = true;
            }
        } else if (attr->name == "charset") {
            // Overrides an encoding found in content, while content is ignored once an encoding is
            // known, so the charset attribute wins in either order. An unknown label leaves
            // encoding empty.
            encoding = encoding_for_label(attr->value);
            need_pragma = false;
        }
    }
    // Decided only after the whole tag is read, since http-equiv may follow content.
    if (!need_pragma || (*need_pragma && !got_pragma) || !encoding)
        return std::nullopt;
    if (*encoding == encodings::utf16le || *encoding == encodings::utf16be)
        return encodings::utf8;  // a page that could be read this far is not UTF-16
    if (*encoding == encodings::x_user_defined)
        return encodings::windows_1252;
    return encoding;
}

}  // namespace

std::optional<std::string_view> prescan_for_meta(std::string_view bytes)
{
    // A tag that crosses this cut is read as if the page ended there: an attribute left incomplete
    // is lost, but those before it still count.
    bytes = bytes.substr(0, prescan_length);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::string_view rest = bytes.substr(pos);
        if (rest.starts_with("<!--")) {
            // Searching from pos + 2 lets the opening dashes also serve as the closing ones, so
            // "<!-->" is a complete comment.
            const std::size_t close = bytes.find("-->", pos + 2);
            if (close == std::string_view::npos)
                return std::nullopt;
            pos = close + 3;
        } else if (ascii::starts_with_ignoring_case(rest, "<meta") && rest.size() > 5 &&
                   (ascii::is_white_space(rest[5]) || rest[5] == '/')) {
            pos += 5;
            if (auto found = meta_encoding(bytes, pos))
                return found;
        } else if (rest.size() > 2 && rest[0] == '<' &&
                   (ascii::is_letter(rest[1]) || (rest[1] == '/' && ascii::is_letter(rest[2])))) {
            // Other tags, "<metadata" among them, have their attributes read and discarded, so
            // that a "<meta" or ">" inside a quoted value is not taken for markup.
            while (pos < bytes.size() && !ascii::is_white_space(bytes[pos]) && bytes[pos] != '>')
                ++pos;
            while (next_attribute(bytes, pos)) {
            }
        } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
            const std::size_t close = bytes.find('>', pos);
            if (close == std::string_view::npos)
                return std::nullopt;
            pos = close + 1;
        } else {
            ++pos;
        }
    }
    return std::nullopt;
}

}  // namespace summaries::charset
