// The site the program reads and the addresses of its summary pages.
#include "summary_pages_internals.h"
#include "utf8.h"

#include <unictype.h>
#include <uninorm.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

namespace summaries {

namespace {

bool is_mark(char32_t c)
{
    return uc_is_general_category(c, UC_CATEGORY_M);
}

bool is_latin(char32_t c)
{
    static const uc_script_t* const latin = uc_script_byname("Latin");
    return uc_script(c) == latin;
}

// Latin letters that have no canonical decomposition, spelt as the site spells them.
struct spelling
{
    char32_t letter;
    std::string_view base_letters;
};
constexpr spelling undecomposed_letters[] = {
    {U'ß', "ss"}, {U'ẞ', "SS"}, {U'æ', "ae"}, {U'Æ', "AE"}, {U'œ', "oe"}, {U'Œ', "OE"},
    {U'ø', "o"},  {U'Ø', "O"},  {U'đ', "d"},  {U'Đ', "D"},  {U'ł', "l"},  {U'Ł', "L"},
    {U'ı', "i"},  {U'þ', "th"}, {U'Þ', "TH"}, {U'ð', "d"},  {U'Ð', "D"},
};

void append_letter(std::string& out, char32_t letter)
{
    for (const spelling& s : undecomposed_letters) {
        if (s.letter == letter) {
            out += s.base_letters;
            return;
        }
    }
    utf8::append(out, letter);
}

// A Latin letter without its diacritics: its canonical decomposition with the marks dropped.
void append_base_letters(std::string& out, char32_t letter)
{
    // One code point decomposes to at most four, so the buffer always holds the result.
    ucs4_t buffer[UC_DECOMPOSITION_MAX_LENGTH];
    std::size_t length = std::size(buffer);
    const ucs4_t input = letter;
    ucs4_t* const decomposed = u32_normalize(UNINORM_NFD, &input, 1, buffer, &length);
    if (decomposed == nullptr)
        throw std::bad_alloc();
    const std::unique_ptr<ucs4_t, decltype(&std::free)> allocated(
        decomposed == buffer ? nullptr : decomposed, &std::free);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t c = decomposed[i];
        if (!is_mark(c))
            append_letter(out, c);
    }
}

// The site makes its addresses from titles written without diacritics, so "Maré" must become
// "Mare" to be found. Only Latin letters lose theirs: the letters of other scripts, and
// marks that follow them, stay as typed. Marks typed after a Latin letter (decomposed input)
// are its diacritics and go too. libunistring's tables are the same in every locale.
std::string without_latin_diacritics(std::string_view text)
{
    std::string folded;
    folded.reserve(text.size());
    bool after_latin = false;
    while (!text.empty()) {
        const utf8::decoded first = utf8::decode_first(text);
        const std::size_t length = first.length == 0 ? 1 : first.length;
        if (first.length != 0 && is_mark(first.code_point)) {
            if (!after_latin)
                folded += text.substr(0, length);
        } else if (first.length != 0 && is_latin(first.code_point)) {
            append_base_letters(folded, first.code_point);
            after_latin = true;
        } else {
            folded += text.substr(0, length);
            after_latin = false;
        }
        text.remove_prefix(length);
    }
    return folded;
}

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-encodes every UTF-8 byte outside the unreserved set, so no title can add a path
// segment, a query string or a fragment to the address.
std::string escape_path_segment(std::string_view utf8)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        if (is_unreserved(c)) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 0xF];
        }
    }
    return escaped;
}

}  // namespace

site_settings builtin_site()
{
    return site_settings{};
}

std::string page_address(std::string_view base_url, const wxString& search_query,
                         std::int64_t page_number)
{
    std::string address(base_url);
    address += escape_path_segment(without_latin_diacritics(search_query.utf8_string()));
    address += address_suffix;
    if (page_number > 1) {
        address += '/';
        address += std::to_string(page_number);
    }
    return address;
}

}  // namespace summaries
