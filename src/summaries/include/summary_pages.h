// Summary pages of the TV-guide site, as the window asks for them: the page limit typed, one
// search's pages fetched over HTTPS and their paragraphs' text joined for the results box. Knows
// nothing about windows; links wx base only for wxString. Behind it are the rooms address/,
// fetching/, reading/ and text/, each saying in its own header what it offers.
#pragma once

#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace summaries {

inline constexpr std::string_view site_base_url = "https://www.zapping-tv.com/";

// The read's limits: how much reading one page may cost, from its bytes to its text, before it is
// given up with a failure report; read_budget counts them. The time is this thread's CPU time,
// which waiting for a busy machine's other work does not count. docs/design.md says what realistic
// pages need.
struct read_limits
{
    std::chrono::milliseconds cpu_time{std::chrono::seconds(3)};
    std::size_t memory_bytes = std::size_t{512} << 20;  // what the parser holds at once
    // The most text one page may give, which the read holds in memory at once; the results box
    // takes less (box_limits). Without nested paragraphs a page's text has fewer characters than
    // its body has bytes, so no page within the body limit is refused for its text alone; nested
    // paragraphs repeat their text.
    std::size_t text_characters = std::size_t{16} << 20;
};

// What the program talks to, and how patiently.
struct site_settings
{
    std::string base_url{site_base_url};
    std::string ca_file;  // empty: the system's CA store
    std::chrono::milliseconds connect_limit{std::chrono::seconds(10)};
    std::chrono::seconds stall_limit{30};  // less than 1 byte/s for this long fails the request
    std::chrono::milliseconds total_limit{std::chrono::seconds(120)};
    std::size_t max_body_bytes = 16 * 1024 * 1024;  // counted after decompression
    // Each page's read; its text limit caps a whole search's text too, which the results box is
    // given at once.
    read_limits read;
    // What one search's pages may cost together, in this thread's CPU time: each page's read
    // gets its own time or what the search has left, whichever is less, so that a search of many
    // pages just under their own limit still ends.
    std::chrono::milliseconds search_cpu_time{std::chrono::seconds(10)};
};

// The built-in site with the default limits.
inline site_settings builtin_site()
{
    return site_settings{};
}

// A page limit as typed: decimal, optional sign, white space around it. Throws when unreadable.
std::int64_t read_page_limit(const wxString& text);

// What the results box may be given. GTK lays out each line of the box whole, and every line
// before the event loop is idle again; a line's layout costs more per character the longer it is,
// and more for CJK, tabs and combining marks than for Latin letters. Within these limits, whatever
// the text's shape, the loop is idle within a second of a search's end and a key that scrolls to
// the text's far end is answered within about a second, on a busy machine (docs/design.md).
// A page alone may give more (read_limits): the limits are the box's, not the page's.
struct box_limits
{
    std::size_t characters = std::size_t{256} << 10;
    std::size_t line_characters = std::size_t{4} << 10;
    std::size_t line_tabs = 256;
    std::size_t letter_marks = 32;  // code points joined to one, marks or zero-width joiners
};

// Throws the report for the first line, or letter, of `text` past the box's limits; the total is
// search_results' to count.
void check_box_shape(const wxString& text, const box_limits& limits = {});

// Trims Unicode White_Space, the no-break space included, from both ends.
wxString trim_white_space(const wxString& text);

// A whole search as the results box shows it: the text of each page from `limit` down to 1, each
// followed by two line feeds, or the no-results message alone once a page gives nothing.
// `text_of_page` gives one page's text. A text past `max_characters` ends the search with a report,
// as a transport failure does.
wxString search_results(std::int64_t limit, std::size_t max_characters,
                        const std::function<wxString(std::int64_t page_number)>& text_of_page);

// Has the C library keep up to 1 MiB of freed memory at its heap's top for the next page's read,
// rather than hand it back to the system at each free: every page frees and takes again blocks of
// that size, and memory taken back from the system is faulted in afresh, 4 KiB at a time, which
// cost a search about 350 page faults (docs/performance.md). Process-wide: called once, at start.
void keep_freed_memory_for_next_pages();

// The pages of one search, fetched over one HTTPS connection. It learns where the site keeps a
// title's pages from its permanent redirects and asks for each lower page while the one before it
// is being read: once page n's body has arrived with status 200, the request for page n - 1 is
// sent, without waiting for it to leave, before the rest of page n is parsed, and is cancelled if
// page n gives nothing or its read fails. Nothing of this shows outside but docs/design.md's stated
// exceptions (a learned form that serves a page its address as built would not have led to): a page
// whose learned form answers anything but that page is asked for again as built, every call writes
// and returns what a strictly sequential fetch would, never later but for such a second request,
// and a failure of a request sent early is thrown by the call for its own page. One thread; at most
// one request in flight.
class page_session
{
public:
    explicit page_session(site_settings site);
    ~page_session();  // cancels a request still in flight
    page_session(const page_session&) = delete;
    page_session& operator=(const page_session&) = delete;

    // Address, diagnostic line, fetch and extraction of one page of the title `search_query`, as
    // typed (the address holds the site's slug of it): its text, or empty when the page gave
    // nothing (a status other than 200, a page number the site redirects away from, or too few
    // paragraphs). Throws std::runtime_error with its report for a transport failure (in
    // libcurl's own words), a body past max_body_bytes or cut short in its compression, and a
    // read that passes the page's time, memory or text limit or what the search's CPU time has
    // left.
    wxString get_results(const wxString& search_query, std::int64_t page_number);

private:
    friend struct page_session_access;  // what the benchmark reads besides the pages
    struct state;
    std::unique_ptr<state> impl;
};

}  // namespace summaries
