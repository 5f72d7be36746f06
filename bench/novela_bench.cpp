// novela-bench BASE_URL CA_FILE TITLE LIMIT: the window's search run without the window.
// The results box's text goes to stdout; diagnostics and one timing line per page to stderr.
#include "summary_pages_internals.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_between(clock_type::time_point from, clock_type::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double seconds_of(CURL* handle, CURLINFO info)
{
    curl_off_t microseconds = 0;
    curl_easy_getinfo(handle, info, &microseconds);
    return static_cast<double>(microseconds) / 1e6;
}

long number_of(CURL* handle, CURLINFO info)
{
    long value = 0;
    curl_easy_getinfo(handle, info, &value);
    return value;
}

// What libcurl recorded for the handle's last transfer. With redirects followed, `total` and
// `redirect` run from the first request's start, while `pretransfer` and `first_byte` are sums
// over the hops (libcurl adds each hop's own delay). A page's request may have been sent during
// the call for the page before, and libcurl counts from then.
void print_timing(std::int64_t page_number, double call_start, double call_end, CURL* handle)
{
    std::fprintf(
        stderr,
        "page %lld: call_start %.4f call_end %.4f pretransfer %.4f first_byte %.4f "
        "total %.4f redirect %.4f redirects %ld new_connections %ld\n",
        static_cast<long long>(page_number), call_start, call_end,
        seconds_of(handle, CURLINFO_PRETRANSFER_TIME_T),
        seconds_of(handle, CURLINFO_STARTTRANSFER_TIME_T),
        seconds_of(handle, CURLINFO_TOTAL_TIME_T), seconds_of(handle, CURLINFO_REDIRECT_TIME_T),
        number_of(handle, CURLINFO_REDIRECT_COUNT), number_of(handle, CURLINFO_NUM_CONNECTS));
}

// Converted once into one buffer: the window shows the text as it is, so the conversion is the
// bench's own cost, and utf8_string() would add a second copy of the whole text in fresh memory.
void write_results(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    if (std::fwrite(bytes.data(), 1, bytes.length(), stdout) != bytes.length() ||
        std::fflush(stdout) != 0)
        throw std::runtime_error("não foi possível escrever o resultado");
}

// The shared fetch writes its diagnostic lines through std::cout; they join the timing lines on
// stderr so that stdout carries the results alone. The C stream stdout is left untouched.
class diagnostics_to_stderr
{
public:
    diagnostics_to_stderr() : saved_(std::cout.rdbuf(std::cerr.rdbuf())) {}
    ~diagnostics_to_stderr() { std::cout.rdbuf(saved_); }
    diagnostics_to_stderr(const diagnostics_to_stderr&) = delete;
    diagnostics_to_stderr& operator=(const diagnostics_to_stderr&) = delete;

private:
    std::streambuf* saved_;
};

int run(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "uso: novela-bench BASE_URL CA_FILE TITLE LIMIT\n";
        return 2;
    }
    summaries::site_settings site = summaries::builtin_site();
    site.base_url = argv[1];
    site.ca_file = argv[2];
    const wxString search_query = wxString::FromUTF8(argv[3]);
    const std::int64_t limit = summaries::read_page_limit(wxString::FromUTF8(argv[4]));

    const auto started = clock_type::now();
    summaries::page_session session(site);
    // The window's search run, timed page by page.
    const wxString final_result =
        summaries::search_results(limit, site.read.text_characters, [&](std::int64_t page_number) {
            const auto call_start = clock_type::now();
            wxString text = session.get_results(search_query, page_number);
            const auto call_end = clock_type::now();
            print_timing(page_number, seconds_between(started, call_start),
                         seconds_between(started, call_end),
                         summaries::page_session_access::last_transfer(session));
            return text;
        });
    std::fprintf(stderr, "search: %.4f s\n", seconds_between(started, clock_type::now()));
    write_results(final_result);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const diagnostics_to_stderr redirect;
    summaries::keep_freed_memory_for_next_pages();  // as the program's own start does
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::cerr << "erro: não foi possível iniciar a libcurl\n";
        return 1;
    }
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "erro: " << failure.what() << '\n';
    }
    curl_global_cleanup();
    return status;
}
