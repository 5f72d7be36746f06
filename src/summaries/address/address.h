// The title's address: a title as typed becomes the slug the site's WordPress makes of its post
// (slugs.cpp), and each page's address is made of it (page_address.cpp). The page limit typed
// beside it is read in page_limit.cpp (read_page_limit, summary_pages.h).
#pragma once

#include "summary_pages.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace summaries {

// What the site adds to a title to make the title of its summary post, and so its address:
// "Alfa" is at "alfa-resumo-dos-proximos-episodios".
inline constexpr std::string_view post_title_suffix = " – resumo dos próximos episódios";

// The slug the site's WordPress makes of a post title for its address (docs/design.md),
// with letters in the case they were typed in: only ASCII letters, digits, "_", "-" and
// lower-case %xx escapes, no hyphen at either end, possibly empty.
std::string site_slug(std::string_view utf8_title);

// base_url, the slug of the post of `search_query` (the title as typed), and "/" and the page
// number past page 1.
std::string page_address(std::string_view base_url, const wxString& search_query,
                         std::int64_t page_number);

}  // namespace summaries
