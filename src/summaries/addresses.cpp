// The site the program reads and the addresses of its summary pages.
#include "summary_pages_internals.h"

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

}  // namespace summaries
