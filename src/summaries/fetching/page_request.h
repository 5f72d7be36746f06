// One HTTPS request for one summary page with libcurl: the part a search is built from, whether
// it asks for one page at a time or sends ahead.
#pragma once

#include "content_decoding.h"
#include "reading.h"
#include "summary_pages.h"

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace summaries {

using easy_handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// The most redirects a page's address may take, as built, to its answer.
inline constexpr long max_redirects = 5;

struct page_request;

// The one arena a session's pages are parsed in, lent to one request's read at a time, so that
// two parses never share it: a body that arrives while another page's read holds it is read from
// its start at its first piece after the arena is free, or whole at the end.
struct read_memory
{
    std::function<read_limits()> limits;  // for a read that starts now
    parse_arena arena;
    page_request* holder = nullptr;
};

// One request and what came back, from the moment it is sent until its page has been read. Run it
// with curl_easy_perform, or in a multi handle and store the CURLMsg's result.
struct page_request
{
    page_request();

    easy_handle handle;
    std::string address;  // as built: names the page in messages
    std::string requested;
    bool learned_form = false;  // asked for at a form the site was seen to redirect to
    std::string body;
    std::size_t body_limit = 0;
    bool over_limit = false;
    content_decoder decoding;  // libcurl's own decoding is off: it misses a cut stream
    std::string body_fault;    // what was wrong with the body as it arrived, for the report
    std::array<char, CURL_ERROR_SIZE> error{};  // libcurl writes here until the next reset

    // Whether every redirect on the way was permanent (301 or 308), as the header callback saw
    // the status lines.
    bool only_permanent_redirects = true;

    read_memory* reading =
        nullptr;             // where the body is read as it arrives; none: whole, at the end
    long answer_status = 0;  // of the answer whose status line came last
    std::optional<streamed_read> read;
    std::size_t read_bytes = 0;       // of the body, fed to `read`
    std::exception_ptr read_failure;  // the read's report, which stopped the transfer

    bool in_multi = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::exception_ptr failure;  // a failure while sending, kept for the page's own call

    // Sets every option from a clean slate for `url`, which answers for the page at `address`
    // within `redirects` redirects. `share` may be null.
    void prepare(const site_settings& site, CURLSH* share, std::string page_address,
                 std::string url, bool learned = false, long redirects = max_redirects);

    // Takes one piece of the body as decoded: the one way the body grows.
    bool on_body_piece(std::string_view piece);
    // Feeds the body's bytes up to `up_to` that its read has not had yet, once the answer is known
    // to be a 200 page and the arena is free. Throws the read's report.
    void follow_body(std::size_t up_to = std::string::npos);
    // follow_body for libcurl's callbacks and the waits between them: false when the read stopped,
    // its report kept in `read_failure` for text() and the arena free again.
    bool catch_up_read(std::size_t up_to = std::string::npos) noexcept;
    // The page's text: the read that followed the body finished, or the whole body read now; or
    // the report of the read that stopped the transfer. The arena is free again when it returns
    // or throws.
    // `limits` are for a read of the whole body; one that followed it has its own.
    wxString text(const read_limits& limits);
    // Gives up the read that followed the body, and the arena with it.
    void drop_read() noexcept;

    // Throws the transfer's failure, naming the page's address as built; returns if there was none.
    // A transfer that libcurl saw end well fails too when its compressed body stopped short; one
    // that its read stopped has not failed, and text() gives the read's report.
    void throw_failure() const;
    // A transfer stopped by its read's report has not failed: the report is its page's answer.
    bool failed() const
    {
        return failure || over_limit || (result != CURLE_OK && !read_failure) ||
               !fault_of_body().empty();
    }

    long status() const;
    std::string info_text(CURLINFO info) const;

private:
    std::string fault_of_body() const;
};

}  // namespace summaries
