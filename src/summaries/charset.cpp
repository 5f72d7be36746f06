// Picking a page's character encoding as browsers do, and turning its bytes into UTF-8.
#include "summary_pages.h"

#include "ascii.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace summaries {

namespace {

constexpr std::string_view utf8_name = "UTF-8";
constexpr std::string_view windows_1252_name = "WINDOWS-1252";
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct encoding_labels
{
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
      "us-ascii", "windows-1252", "x-cp1252", "x-user-defined"}},
    {"UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE",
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
};

// windows-1252 bytes 0x80-0x9F; the rest of the table is the identity. The five bytes glibc
// rejects map to the C1 controls, as browsers do.
constexpr std::array<char16_t, 32> windows_1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::optional<std::string_view> encoding_for_label(std::string_view label)
{
    while (!label.empty() && ascii::is_white_space(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && ascii::is_white_space(label.back()))
        label.remove_suffix(1);
    for (const auto& encoding : known_encodings)
        for (std::string_view known : encoding.labels)
            if (known.size() == label.size() && ascii::starts_with_ignoring_case(label, known))
                return encoding.iconv_name;
    return std::nullopt;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    auto continuation = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            if (!continuation(i + 1))
                return false;
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (!continuation(i + 1) || !continuation(i + 2))
                return false;
            const unsigned char second = byte(i + 1);
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F))
                return false;  // overlong, or a surrogate
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3))
                return false;
            const unsigned char second = byte(i + 1);
            if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
                return false;  // overlong, or beyond U+10FFFF
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

std::string decode_windows_1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char b : bytes) {
        if (b >= 0x80 && b <= 0x9F)
            append_utf8(out, windows_1252_high[b - 0x80]);
        else
            append_utf8(out, b);
    }
    return out;
}

using iconv_handle = std::unique_ptr<void, decltype(&iconv_close)>;

// Any other encoding through iconv; a byte it cannot convert becomes U+FFFD and is skipped.
std::optional<std::string> decode_with_iconv(std::string_view bytes, std::string_view name)
{
    iconv_handle converter(iconv_open("UTF-8", std::string(name).c_str()), &iconv_close);
    if (converter.get() == reinterpret_cast<void*>(-1)) {
        converter.release();
        return std::nullopt;
    }
    std::string out;
    std::array<char, 16 * 1024> chunk;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* chunk_out = chunk.data();
        std::size_t out_left = chunk.size();
        const std::size_t converted = iconv(converter.get(), &in, &in_left, &chunk_out, &out_left);
        const int error = errno;
        out.append(chunk.data(), chunk_out);
        if (converted != static_cast<std::size_t>(-1))
            break;
        if (error == EILSEQ || error == EINVAL) {
            out += replacement_character;
            ++in;
            --in_left;
            iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

std::string decode(std::string_view bytes, std::string_view encoding)
{
    if (encoding == utf8_name)
        return std::string(bytes);  // gumbo turns malformed sequences into U+FFFD itself
    if (encoding == windows_1252_name)
        return decode_windows_1252(bytes);
    if (auto text = decode_with_iconv(bytes, encoding))
        return *std::move(text);
    return is_valid_utf8(bytes) ? std::string(bytes) : decode_windows_1252(bytes);
}

// The value of a "charset=" parameter as a MIME type or a meta content attribute carries it.
std::optional<std::string_view> charset_parameter(std::string_view text)
{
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

std::optional<std::string_view> encoding_from_content_type(std::string_view content_type)
{
    const std::size_t parameters = content_type.find(';');
    if (parameters == std::string_view::npos)
        return std::nullopt;
    if (auto label = charset_parameter(content_type.substr(parameters + 1)))
        return encoding_for_label(*label);
    return std::nullopt;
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
    if (pos >= bytes.size() || bytes[pos] == '>')
        return std::nullopt;
    attribute found;
    for (;; ++pos) {
        if (pos >= bytes.size())
            return std::nullopt;
        const char c = bytes[pos];
        if (c == '=' && !found.name.empty())
            break;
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
            encoding = encoding_for_label(attr->value);
            need_pragma = false;
        }
    }
    if (!need_pragma || (*need_pragma && !got_pragma) || !encoding)
        return std::nullopt;
    if (*encoding == "UTF-16LE" || *encoding == "UTF-16BE")
        return utf8_name;  // a page that could be read this far is not UTF-16
    return encoding;
}

// The HTML standard's prescan of a page's first bytes for a <meta> that names the encoding.
std::optional<std::string_view> prescan_for_meta(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::string_view rest = bytes.substr(pos);
        if (rest.starts_with("<!--")) {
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

}  // namespace

std::string body_as_utf8(std::string_view body, std::string_view content_type)
{
    if (body.starts_with("\xEF\xBB\xBF"))
        return std::string(body.substr(3));
    if (body.starts_with("\xFE\xFF"))
        return decode(body.substr(2), "UTF-16BE");
    if (body.starts_with("\xFF\xFE"))
        return decode(body.substr(2), "UTF-16LE");
    if (auto encoding = encoding_from_content_type(content_type))
        return decode(body, *encoding);
    if (auto encoding = prescan_for_meta(body.substr(0, 1024)))
        return decode(body, *encoding);
    return is_valid_utf8(body) ? std::string(body) : decode_windows_1252(body);
}

}  // namespace summaries
