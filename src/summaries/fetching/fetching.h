// A search's pages: each one asked for over one HTTPS connection (page_request, page_session), at
// the address the site was seen to keep it at (learned_addresses, reading the answer's addresses
// in page_urls), its compressed body undone as it arrives (content_decoding), every read counted
// against the search's CPU time (search_budget) and the texts joined for the results box
// (search_results, box_shape). page_session and search_results are the window's, in
// summary_pages.h.
#pragma once

#include "summary_pages.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace summaries {

// What the results box shows when a page of the search gave nothing.
wxString no_results_message();

// A search reads its pages from the limit down to 1, one after another; page_session counts on
// this order to send the request for the page after page n while page n is being read.
constexpr std::int64_t next_page(std::int64_t page_number)
{
    return page_number - 1;
}

// The CPU time of one search's pages together, counted on this thread's clock over each page's
// call, from its request to its text. A read gets its page's time limit or what the search has
// left, whichever is less; a read stopped by what the search had left, or a page whose read finds
// nothing left, ends the search with the search's report rather than the page's.
class search_budget
{
public:
    explicit search_budget(std::chrono::milliseconds total) : total(total) {}

    // Counts this thread's CPU time as the search's while it lives: one page's call.
    class counted_call
    {
    public:
        explicit counted_call(search_budget& budget);
        ~counted_call();
        counted_call(const counted_call&) = delete;
        counted_call& operator=(const counted_call&) = delete;

    private:
        search_budget& budget;
    };

    // The page's limits with the time cut to what the search has left; no time when none is.
    read_limits limits_for(const read_limits& page) const;

    // The page's text from `read`, given the page's limits with the time cut to what is left.
    wxString read(const read_limits& page,
                  const std::function<wxString(const read_limits& limits)>& read) const;

private:
    std::chrono::nanoseconds used() const;
    [[noreturn]] void throw_spent() const;

    std::chrono::milliseconds total;
    std::chrono::nanoseconds used_by_calls_before{0};
    std::chrono::nanoseconds call_started{0};
    bool in_call = false;
};

struct page_session_access
{
    // The libcurl handle that fetched the page of the session's last call, for reading what
    // libcurl measured (its times count from when that request was sent); valid until the next
    // call.
    static CURL* last_transfer(const page_session& session);
};

}  // namespace summaries
