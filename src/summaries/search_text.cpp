// Turning what the user typed into addresses and numbers, and joining the pages' texts.
#include "summary_pages.h"

#include <charconv>
#include <iostream>
#include <stdexcept>

namespace summaries {

namespace {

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

wxString query_from_title(const wxString& title)
{
    wxString query = title;
    query.Replace(" ", "-");
    return query;
}

std::string page_address(std::string_view base_url, const wxString& search_query,
                         std::int64_t page_number)
{
    std::string address(base_url);
    address += escape_path_segment(search_query.utf8_string());
    address += address_suffix;
    if (page_number > 1) {
        address += '/';
        address += std::to_string(page_number);
    }
    return address;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

wxString trim_white_space(const wxString& text)
{
    auto begin = text.begin();
    auto end = text.end();
    while (begin != end && is_white_space(static_cast<char32_t>((*begin).GetValue())))
        ++begin;
    while (end != begin && is_white_space(static_cast<char32_t>((*std::prev(end)).GetValue())))
        --end;
    return wxString(begin, end);
}

std::int64_t read_page_limit(const wxString& text)
{
    const std::string digits = trim_white_space(text).utf8_string();
    std::string_view rest = digits;
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-'))
        rest.remove_prefix(1);

    // Parsed as unsigned first so that the most negative number is still readable.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
    const bool whole = !rest.empty() && error == std::errc() && end == rest.data() + rest.size();
    const std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (!whole || magnitude > largest)
        throw std::runtime_error("limite de páginas inválido: \"" + text.utf8_string() +
                                 "\" não é um número inteiro entre " + std::to_string(INT64_MIN) +
                                 " e " + std::to_string(INT64_MAX));
    if (negative)
        return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
    return static_cast<std::int64_t>(magnitude);
}

wxString collect_pages(std::int64_t limit,
                       const std::function<wxString(std::int64_t page_number)>& get_page)
{
    wxString final_result;
    for (std::int64_t page_number = limit; page_number >= 1; --page_number) {
        const wxString result = get_page(page_number);
        if (result.empty())
            return wxString::FromUTF8(no_results_message.data(), no_results_message.size());
        final_result += result;
        final_result += "\n\n";
    }
    return final_result;
}

void write_diagnostic(std::string_view label, std::string_view value)
{
    std::cout << label << ' ' << value << '\n' << std::flush;
}

}  // namespace summaries
