// What a search learns of where the site keeps a title's pages, from its permanent redirects.
#pragma once

#include "page_request.h"
#include "page_urls.h"

#include <cstdint>
#include <optional>
#include <string>

namespace summaries {

// Whether an answer to a page asked for at its learned form may stand for the answer the address
// as built would get: only a 200 page that still names the page may. Anything else is what the
// site says of a form the address may never have been redirected to.
bool answered_page(const page_request& request, std::int64_t page_number);

// What the session has learned of how the site addresses its pages. It may only save requests:
// a page is asked for at its learned form, where the site was seen to keep the title's pages,
// with only the redirects that the address as built would still have left once it got there, and
// when that form gets anything but the page (a time limit included), the page is asked for again
// as built and the search goes on as a sequential one would. A single miss may be one page that
// is a file among folders; after two the site follows no one rule, and the rest of the search
// asks for every page as built. So a search costs at most two requests (with their redirects)
// more than a sequential one, each making its page's call one request later (a stalled one, a
// time limit later), and nothing at all on a site where every page redirects or none does.
class learned_addresses
{
public:
    // The form to ask for the page at `address`, or nothing while none is trusted.
    std::optional<std::string> form_of(const std::string& address, std::int64_t page_number) const;

    // What a learned form may take: the address as built took some of the redirects to get there.
    long redirects_left() const { return max_redirects - redirects_saved; }

    // Learns from an answer to a request for an address as built: permanent redirects that end at
    // a 200 page of the same site, kept at a base + "/" + the page number, maybe with a final
    // slash. The title's other pages are kept there too: the site's address for the title may
    // differ from the one built in letter case or spelling, or only by the slash.
    void learn_from(const page_request& request, std::int64_t page_number);

    void missed() { ++misses; }

private:
    static constexpr int misses_allowed = 2;
    bool given_up() const { return misses >= misses_allowed; }

    static long redirects(const page_request& request);

    std::optional<page_base> base;
    long redirects_saved = 0;
    int misses = 0;
};

}  // namespace summaries
