// Picking a page's character encoding as browsers do, and turning its bytes into UTF-8.
#include "summary_pages_internals.h"

#include "ascii.h"
#include "utf8.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace summaries {

namespace {

// Turns a page's raw bytes into UTF-8 in two steps: find an encoding name, then decode by it.
// body_as_utf8 asks the sources in order and stops at the first that answers: a byte order mark,
// the Content-Type header, a <meta> tag near the start, and last a test of the bytes themselves.
// Labels from the header or the tag pass through the table of known encodings, whose names decode
// then compares to choose a decoder. The parsers walk a string_view with a position passed by
// reference, which each leaves where the next step resumes.
constexpr std::string_view utf8_name = "UTF-8";
constexpr std::string_view windows_1252_name = "WINDOWS-1252";
constexpr std::string_view utf16le_name = "UTF-16LE";
constexpr std::string_view utf16be_name = "UTF-16BE";
// Two encodings that iconv does not have. "replacement" stands for encodings that browsers
// refuse to decode because they can smuggle markup past filters.
constexpr std::string_view replacement_name = "replacement";
constexpr std::string_view x_user_defined_name = "x-user-defined";
// U+FFFD spelt as its three UTF-8 bytes, so the decoders can append it directly.
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct encoding_labels
{
    // The name that decode compares and hands to iconv. It views a literal, so a result taken from
    // the table outlives the page and header text it was looked up from.
    std::string_view iconv_name;
    std::initializer_list<std::string_view> labels;
};

// The encodings a Portuguese page might plausibly declare, with the labels browsers accept for
// each. The Latin-1 family and ASCII all mean windows-1252, as they do in every browser.
const encoding_labels known_encodings[] = {
    {utf8_name,
     {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {windows_1252_name,
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
      "us-ascii", "windows-1252", "x-cp1252"}},
    {utf16be_name, {"unicodefffe", "utf-16be"}},
    {utf16le_name,
     {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"ISO-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
      "iso_8859-2:1987", "l2", "latin2"}},
    {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", {"iso-8859-16"}},
    {"WINDOWS-1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"WINDOWS-1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"WINDOWS-1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"WINDOWS-1254", {"cp1254", "windows-1254", "x-cp1254", "iso-8859-9", "latin5", "l5"}},
    {"WINDOWS-1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", {"koi8-u"}},
    {"GBK", {"chinese", "csgb2312", "gb2312", "gb_2312", "gb_2312-80", "gbk", "x-gbk"}},
    {"GB18030", {"gb18030"}},
    {"BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"CP932",
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
      "x-sjis"}},
    {"CP949", {"cseuckr", "euc-kr", "korean", "ks_c_5601-1987", "windows-949"}},
    {replacement_name,
     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {x_user_defined_name, {"x-user-defined"}},
};

// windows-1252 bytes 0x80-0x9F; the rest of the table is the identity. The five bytes glibc
// rejects map to the C1 controls, as browsers do.
constexpr std::array<char16_t, 32> windows_1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// An unknown label gives nothing, which callers treat like no declaration at all, so the search
// moves on to the next source.
std::optional<std::string_view> encoding_for_label(std::string_view label)
{
    while (!label.empty() && ascii::is_white_space(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && ascii::is_white_space(label.back()))
        label.remove_suffix(1);
    // Equal sizes turn the prefix test into a whole match: "utf-8" is found, while "utf-80" is not
    // taken for it.
    for (const auto& encoding : known_encodings)
        for (std::string_view known : encoding.labels)
            if (known.size() == label.size() && ascii::starts_with_ignoring_case(label, known))
                return encoding.iconv_name;
    return std::nullopt;
}

// Strict check from the first byte to the last; one malformed or cut-off sequence fails the whole
// text, and an empty text passes.
bool is_valid_utf8(std::string_view bytes)
{
    // The condition in the body sets length before the loop's step uses it, and a zero returns
    // first, so each step moves forward.
    for (std::size_t length; !bytes.empty(); bytes.remove_prefix(length))
        if ((length = utf8::decode_first(bytes).length) == 0)
            return false;
    return true;
}

// Cannot fail, since every byte has a character; that makes it the last resort when nothing else
// fits.
std::string decode_windows_1252(std::string_view bytes)
{
    std::string out;
    // Only a starting guess for mostly ASCII text. An accented letter grows to two bytes and a
    // curly quote to three, and the string grows if needed.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char b : bytes) {
        // Byte 0x93 reads entry 0x13 of the table, U+201C, while 0xE9 lies outside the range and
        // is U+00E9 as it stands.
        if (b >= 0x80 && b <= 0x9F)
            utf8::append(out, windows_1252_high[b - 0x80]);
        else
            utf8::append(out, b);
    }
    return out;
}

std::string decode_x_user_defined(std::string_view bytes)
{
    std::string out;
    // Room for the worst case: each high byte becomes a private-use character of three UTF-8
    // bytes.
    out.reserve(bytes.size() * 3);
    // ASCII stays itself and the upper half moves as a block: 0x80 becomes U+F780 and 0xFF becomes
    // U+F7FF.
    for (unsigned char b : bytes)
        utf8::append(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + b - 0x80);
    return out;
}

// iconv's UTF-16 decoders stop at an unpaired surrogate or lose their step after it; the
// Encoding standard replaces just that code unit and goes on.
std::string decode_utf16(std::string_view bytes, bool big_endian)
{
    std::string out;
    // A two-byte unit makes at most three bytes of UTF-8, and a surrogate pair's four bytes stay
    // four.
    out.reserve(bytes.size() * 3 / 2);
    // Reads bytes i and i + 1, so the caller must have checked both. The casts keep bytes from
    // 0x80 up from turning negative before the shift.
    auto unit_at = [&](std::size_t i) -> char16_t {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (first << 8 | second) : (second << 8 | first);
    };
    auto is_lead = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    auto is_trail = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    // A lead surrogate waiting for its trail; it carries over from one turn of the loop to the
    // next.
    std::optional<char16_t> lead;
    std::size_t i = 0;
    // With an odd number of bytes the loop ends with i on the last one, which is how the check
    // after it notices the leftover.
    for (; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = unit_at(i);
        if (lead) {
            // Empties lead before the unit is judged, so neither outcome leaves an old surrogate
            // behind.
            const char16_t first = *std::exchange(lead, std::nullopt);
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
            if (is_trail(unit)) {
                utf8::append(out, 0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            out += replacement_character;  // and the unit is read afresh
        }
        // Also reached after an unpaired lead, and the unit may be a lead itself: D800 D83D DE00
        // gives U+FFFD and then U+1F600.
        if (is_lead(unit))
            lead = unit;
        else if (is_trail(unit))
            out += replacement_character;
        else
            utf8::append(out, unit);
    }
    if (lead || i < bytes.size())
        out += replacement_character;  // one for whatever is left unfinished at the end
    return out;
}

using iconv_handle = std::unique_ptr<void, decltype(&iconv_close)>;

// Any other encoding through iconv; a byte it cannot convert becomes U+FFFD and is skipped.
std::optional<std::string> decode_with_iconv(std::string_view bytes, std::string_view name)
{
    // The name is copied into a string because iconv_open needs a terminating zero, which a
    // string_view does not promise.
    iconv_handle converter(iconv_open("UTF-8", std::string(name).c_str()), &iconv_close);
    // iconv_open reports failure as -1, not null, so the pointer must let go of that value or its
    // deleter would pass it to iconv_close.
    if (converter.get() == reinterpret_cast<void*>(-1)) {
        converter.release();
        return std::nullopt;
    }
    std::string out;
    std::array<char, 16 * 1024> chunk;
    // iconv's signature wants a non-const pointer, though it only reads the input.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    // iconv moves in and in_left past what it converted. When the chunk is full (E2BIG) the next
    // turn carries on from there with an empty chunk.
    while (in_left > 0) {
        char* chunk_out = chunk.data();
        std::size_t out_left = chunk.size();
        const std::size_t converted = iconv(converter.get(), &in, &in_left, &chunk_out, &out_left);
        // Saved at once, because the append below may allocate and change errno.
        const int error = errno;
        // Runs before the result is checked: even a failed call may have converted text up to the
        // point where it stopped.
        out.append(chunk.data(), chunk_out);
        if (converted != static_cast<std::size_t>(-1))
            break;
        // EINVAL means a sequence cut off by the end of the input. The whole page is already here,
        // so no more bytes can complete it and it is treated like an invalid one.
        if (error == EILSEQ || error == EINVAL) {
            out += replacement_character;
            ++in;
            --in_left;
            // With null buffers iconv returns to its initial state, so nothing from the broken
            // sequence affects the bytes that follow.
            iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

// Expects a name from the table, not a page's label. The names handled before iconv are compared
// exactly, case included.
std::string decode(std::string_view bytes, std::string_view encoding)
{
    if (encoding == utf8_name)
        return std::string(bytes);  // gumbo turns malformed sequences into U+FFFD itself
    if (encoding == windows_1252_name)
        return decode_windows_1252(bytes);
    if (encoding == utf16le_name || encoding == utf16be_name)
        return decode_utf16(bytes, encoding == utf16be_name);
    // The whole page shrinks to one U+FFFD, so none of its markup reaches the parser; an empty
    // page stays empty.
    if (encoding == replacement_name)
        return bytes.empty() ? std::string() : std::string(replacement_character);
    if (encoding == x_user_defined_name)
        return decode_x_user_defined(bytes);
    if (auto text = decode_with_iconv(bytes, encoding))
        return *std::move(text);
    // Reached when iconv has no converter for the name; the bytes are then judged as if the page
    // had declared nothing.
    return is_valid_utf8(bytes) ? std::string(bytes) : decode_windows_1252(bytes);
}

// The value of a "charset=" parameter as a MIME type or a meta content attribute carries it.
std::optional<std::string_view> charset_parameter(std::string_view text)
{
    // Looks for the word at every position, not just after a semicolon. One without an equals sign
    // is passed over, so "charset charset=utf-8" still gives "utf-8".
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
            // Only the same kind of quote closes the value; without it there is no answer, rather
            // than the rest of the text.
            const std::size_t close = text.find(text[pos], pos + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            return text.substr(pos + 1, close - pos - 1);
        }
        // An unquoted value runs to white space or a semicolon, so "charset=utf-8; x" gives
        // "utf-8".
        std::size_t end = pos;
        while (end < text.size() && !ascii::is_white_space(text[end]) && text[end] != ';')
            ++end;
        if (end > pos)
            return text.substr(pos, end - pos);
        return std::nullopt;
    }
    return std::nullopt;
}

// Form feed is not among these, so it is never trimmed from a MIME type and then fails the token
// test.
bool is_http_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// An empty text passes, so callers test for emptiness themselves.
bool is_http_token(std::string_view text)
{
    constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return ascii::is_letter(c) || (c >= '0' && c <= '9') ||
               symbols.find(c) != std::string_view::npos;
    });
}

// The cast matters where char is signed: bytes from 0x80 up are allowed, and only control
// characters other than tab are refused.
bool is_http_quoted_string_text(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    });
}

std::string_view trim_http_white_space(std::string_view text)
{
    while (!text.empty() && is_http_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_http_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Leaves pos on the stop character, not past it, or at the text's end if there is none. Callers
// must compare pos with the size before reading there.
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
    const std::size_t start = pos++;
    std::string value;
    // Each turn copies a plain run and then handles the quote or backslash that ended it. A string
    // that is never closed simply ends with the text.
    while (true) {
        value += collect_until(text, pos, "\"\\");
        if (pos >= text.size())
            break;
        const char quote_or_backslash = text[pos++];
        if (quote_or_backslash == '"')
            break;
        // A backslash with nothing after it stands for itself.
        if (pos >= text.size()) {
            value += '\\';
            break;
        }
        // Taken without a look at what it is, so an escaped quote does not end the string.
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
    text = trim_http_white_space(text);
    std::size_t pos = 0;
    const std::string_view type = collect_until(text, pos, "/");
    // pos at the end means that no slash was found.
    if (type.empty() || !is_http_token(type) || pos >= text.size())
        return std::nullopt;
    ++pos;
    std::string_view subtype = collect_until(text, pos, ";");
    while (!subtype.empty() && is_http_white_space(subtype.back()))
        subtype.remove_suffix(1);
    if (subtype.empty() || !is_http_token(subtype))
        return std::nullopt;
    mime_type parsed;
    // Type, slash and subtype are contiguous from the start: for "TEXT/HTML ; x=y" the first 4 + 1
    // + 4 characters give "text/html".
    for (char c : text.substr(0, type.size() + 1 + subtype.size()))
        parsed.essence += ascii::lower(c);

    std::vector<std::string> names_seen;  // the first occurrence of a name wins
    // Each turn starts with pos on a semicolon, so every path that continues must leave it there
    // or at the end.
    while (pos < text.size()) {
        ++pos;  // past ';'
        while (pos < text.size() && is_http_white_space(text[pos]))
            ++pos;
        std::string name;
        for (char c : collect_until(text, pos, ";="))
            name += ascii::lower(c);
        if (pos < text.size()) {
            if (text[pos] == ';')
                continue;
            ++pos;  // past '='
        }
        if (pos >= text.size())
            break;
        std::string value;
        if (text[pos] == '"') {
            value = collect_quoted_string(text, pos, false);
            // Drops whatever stands between the closing quote and the next semicolon.
            collect_until(text, pos, ";");
        } else {
            value = std::string(collect_until(text, pos, ";"));
            while (!value.empty() && is_http_white_space(value.back()))
                value.pop_back();
            // An empty unquoted value does not claim its name, so "charset=;charset=utf-8" gives
            // "utf-8". A quoted empty one does count.
            if (value.empty())
                continue;
        }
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
        value += collect_until(text, pos, "\",");
        if (pos < text.size()) {
            if (text[pos] == '"') {
                value += collect_quoted_string(text, pos, true);
                // More text after a quoted string belongs to the same value, so it keeps growing:
                // the comma in x="a,b" does not split it.
                if (pos < text.size())
                    continue;
            } else {
                ++pos;  // past ','
            }
        }
        const std::size_t first = value.find_first_not_of("\t ");
        const std::size_t last = value.find_last_not_of("\t ");
        // A blank stretch becomes an empty string, which parse_mime_type later rejects.
        values.push_back(first == std::string::npos ? std::string()
                                                    : value.substr(first, last - first + 1));
        value.clear();
        if (pos >= text.size())
            return values;
    }
}

// The charset of a Content-Type header as the Fetch standard extracts its MIME type: the last
// parsable value counts, and a charset carries over to a later value of the same type.
std::optional<std::string_view> encoding_from_content_type(std::string_view content_type)
{
    std::optional<std::string> carried;  // from the first value of the current type
    std::optional<std::string> charset;
    std::string essence;
    for (const std::string& value : split_header_values(content_type)) {
        const auto parsed = parse_mime_type(value);
        // A skipped value leaves the essence and both charsets as they were.
        if (!parsed || parsed->essence == "*/*")
            continue;
        // "text/html;charset=utf-8, text/html" keeps utf-8, but a second value of text/plain
        // starts anew with no charset.
        if (parsed->essence != essence) {
            carried = parsed->charset;
            essence = parsed->essence;
        }
        charset = parsed->charset ? parsed->charset : carried;
    }
    return charset ? encoding_for_label(*charset) : std::nullopt;
}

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
    // pos stays on the '>', so asking again after the tag's end gives nothing again.
    if (pos >= bytes.size() || bytes[pos] == '>')
        return std::nullopt;
    attribute found;
    for (;; ++pos) {
        // An attribute cut off by the end of the bytes is dropped, since its name or value may be
        // incomplete.
        if (pos >= bytes.size())
            return std::nullopt;
        const char c = bytes[pos];
        // An equals sign in first place belongs to the name, so "=a=b" is the attribute "=a" with
        // the value "b".
        if (c == '=' && !found.name.empty())
            break;
        // White space ends the name, but the value may still follow: "charset = x" is one
        // attribute. Without an equals sign pos already stands on whatever comes next.
        if (ascii::is_white_space(c)) {
            skip_white_space();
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
    // Inside quotes white space and '>' are part of the value.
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
    // A slash does not end an unquoted value: "charset=utf-8/>" reads as "utf-8/", a label the
    // table does not have.
    for (; pos < bytes.size(); ++pos) {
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
    // Unset until an attribute offers an encoding; true if it came from content, which counts only
    // beside http-equiv, and false if from charset.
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
            // Replaces what an earlier content attribute gave, even with nothing when the label is
            // unknown.
            encoding = encoding_for_label(attr->value);
            need_pragma = false;
        }
    }
    // Decided only after the last attribute, because http-equiv may come after content.
    if (!need_pragma || (*need_pragma && !got_pragma) || !encoding)
        return std::nullopt;
    if (*encoding == utf16le_name || *encoding == utf16be_name)
        return utf8_name;  // a page that could be read this far is not UTF-16
    // Applies to tags only; the same label in the Content-Type header reaches decode unchanged.
    if (*encoding == x_user_defined_name)
        return windows_1252_name;
    return encoding;
}

// The HTML standard's prescan of a page's first bytes for a <meta> that names the encoding.
std::optional<std::string_view> prescan_for_meta(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::string_view rest = bytes.substr(pos);
        // Tested before the general "<!" case, which would end the comment at its first '>'.
        if (rest.starts_with("<!--")) {
            // Starting two characters in lets the opening dashes also close the comment, so
            // "<!-->" is complete.
            const std::size_t close = bytes.find("-->", pos + 2);
            if (close == std::string_view::npos)
                return std::nullopt;
            pos = close + 3;
        } else if (ascii::starts_with_ignoring_case(rest, "<meta") && rest.size() > 5 &&
                   (ascii::is_white_space(rest[5]) || rest[5] == '/')) {
            // Stops on the white space or slash after the name. A longer name such as "<metadata"
            // fails the test above and is skipped as an ordinary tag.
            pos += 5;
            if (auto found = meta_encoding(bytes, pos))
                return found;
        } else if (rest.size() > 2 && rest[0] == '<' &&
                   (ascii::is_letter(rest[1]) || (rest[1] == '/' && ascii::is_letter(rest[2])))) {
            while (pos < bytes.size() && !ascii::is_white_space(bytes[pos]) && bytes[pos] != '>')
                ++pos;
            // The attributes are read only to get past them, so a "<meta" inside a quoted value is
            // not taken for a tag.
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

}  // namespace

// Any body gives some text: the last step accepts all bytes, so a missing or unknown declaration
// is no error.
std::string body_as_utf8(std::string_view body, std::string_view content_type)
{
    // The mark outranks every declaration and is removed, so it does not show up as a character in
    // the text.
    if (body.starts_with("\xEF\xBB\xBF"))
        return std::string(body.substr(3));
    if (body.starts_with("\xFE\xFF"))
        return decode_utf16(body.substr(2), true);
    if (body.starts_with("\xFF\xFE"))
        return decode_utf16(body.substr(2), false);
    if (auto encoding = encoding_from_content_type(content_type))
        return decode(body, *encoding);
    // Only the first 1024 bytes are searched, so a declaration that crosses that point is ignored.
    // A shorter body is searched whole.
    if (auto encoding = prescan_for_meta(body.substr(0, 1024)))
        return decode(body, *encoding);
    // Accented windows-1252 text is rarely valid UTF-8: "Maré" ends in a lone 0xE9, fails the test
    // and is decoded as windows-1252.
    return is_valid_utf8(body) ? std::string(body) : decode_windows_1252(body);
}

}  // namespace summaries
