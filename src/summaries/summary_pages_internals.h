// The parts a search is made of, for tests, fuzz targets and the benchmark: how an address is
// built, how a body becomes text, and the libcurl handle behind a page. The program itself needs
// only summary_pages.h.
#pragma once

#include "summary_pages.h"

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace summaries {

class parse_arena;

// What the site adds to a title to make the title of its summary post, and so its address:
// "Alfa" is at "alfa-resumo-dos-proximos-episodios".
inline constexpr std::string_view post_title_suffix = " – resumo dos próximos episódios";

// The slug the site's WordPress makes of a post title for its address (README's design notes),
// with letters in the case they were typed in: only ASCII letters, digits, "_", "-" and
// lower-case %xx escapes, no hyphen at either end, possibly empty.
std::string site_slug(std::string_view utf8_title);

// base_url, the slug of the post of `search_query` (the title as typed), and "/" and the page
// number past page 1.
std::string page_address(std::string_view base_url, const wxString& search_query,
                         std::int64_t page_number);

// A count as a report writes it, in groups of three digits: "16.777.216".
std::string number_in_words(std::size_t number);

// Unicode White_Space, the set every trim in the program uses.
bool is_unicode_white_space(char32_t code_point);

// The body's bytes as UTF-8, decoded the way browsers pick a page's encoding: byte-order mark,
// then the Content-Type charset, then a <meta> declaration, then UTF-8 if valid, else
// windows-1252. Never fails; undecodable bytes become U+FFFD.
std::string body_as_utf8(std::string_view body, std::string_view content_type);

// The text content of every <p> but the last, each followed by a line feed, trimmed.
// Takes UTF-8 HTML; the result is empty when the page has fewer than two paragraphs.
// Throws std::runtime_error, naming the limit, for a page whose read goes past any of `limits`,
// and, naming the step, when the machine runs short of memory.
wxString paragraph_text(std::string_view utf8_html, const parse_limits& limits = {});

// paragraph_text of a raw body, after decoding it; the decoding counts against the limits too.
wxString page_text(std::string_view body, std::string_view content_type,
                   const parse_limits& limits = {});

// The same, parsed in the memory of an arena that a search keeps from page to page.
wxString paragraph_text(std::string_view utf8_html, const parse_limits& limits,
                        parse_arena& memory);
wxString page_text(std::string_view body, std::string_view content_type, const parse_limits& limits,
                   parse_arena& memory);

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
    parse_limits limits_for(const parse_limits& page) const;

    // The page's text from `read`, given the page's limits with the time cut to what is left.
    wxString read(const parse_limits& page,
                  const std::function<wxString(const parse_limits& limits)>& read) const;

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
