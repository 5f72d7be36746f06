// What a search learns of where the site keeps a title's pages.
#include "learned_addresses.h"

namespace summaries {

bool answered_page(const page_request& request, std::int64_t page_number)
{
    return !request.failed() && request.status() == 200 &&
           (page_number == 1 || names_page(request.info_text(CURLINFO_EFFECTIVE_URL), page_number));
}

std::optional<std::string> learned_addresses::form_of(const std::string& address,
                                                      std::int64_t page_number) const
{
    if (!base || given_up())
        return std::nullopt;
    std::string form = base->address_of(page_number);
    // A form equal to the address as built would save nothing; returning none keeps the full
    // redirect allowance and stops a bad answer from counting as a miss.
    if (form == address)
        return std::nullopt;
    return form;
}

void learned_addresses::learn_from(const page_request& request, std::int64_t page_number)
{
    // An answer that took no redirect leaves an earlier base in place, and a single temporary
    // redirect on the way is enough to learn nothing.
    if (request.learned_form || given_up() || request.status() != 200 ||
        !request.only_permanent_redirects || redirects(request) == 0)
        return;
    if (auto found = page_base_of(request.requested, request.info_text(CURLINFO_EFFECTIVE_URL),
                                  page_number)) {
        base = std::move(found);
        // After 2 redirects here, a request at a learned form may take 5 - 2 = 3.
        redirects_saved = redirects(request);
    }
}

long learned_addresses::redirects(const page_request& request)
{
    long count = 0;
    curl_easy_getinfo(request.handle.get(), CURLINFO_REDIRECT_COUNT, &count);
    return count;
}

}  // namespace summaries
