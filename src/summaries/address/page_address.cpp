// The address of a summary page.
#include "address.h"

namespace summaries {

std::string page_address(std::string_view base_url, const wxString& search_query,
                         std::int64_t page_number)
{
    std::string address(base_url);
    std::string post_title = search_query.utf8_string();
    // Joined before slugging, so " – " collapses into a single hyphen and the 200-character cap
    // covers title and suffix together.
    post_title += post_title_suffix;
    address += site_slug(post_title);
    // Page 1 or lower adds nothing; page 2 adds "/2".
    if (page_number > 1) {
        address += '/';
        address += std::to_string(page_number);
    }
    return address;
}

}  // namespace summaries
