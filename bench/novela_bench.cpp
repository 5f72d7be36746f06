// novela-bench BASE_URL CA_FILE TITLE LIMIT: the window's search run without the window.
// The results box's text goes to stdout; diagnostics and one timing line per page to stderr.
#include "summary_pages.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw std::runtime_error(std::string("não foi possível escrever o resultado: ") +
                                     std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

long connections_opened(CURL* handle)
{
    long count = 0;
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &count);
    return count;
}

int run(int argc, char** argv, int results_fd)
{
    if (argc != 5) {
        std::cerr << "uso: novela-bench BASE_URL CA_FILE TITLE LIMIT\n";
        return 2;
    }
    summaries::site_settings site = summaries::builtin_site();
    site.base_url = argv[1];
    site.ca_file = argv[2];
    const wxString search_query = summaries::query_from_title(wxString::FromUTF8(argv[3]));
    const std::int64_t limit = summaries::read_page_limit(wxString::FromUTF8(argv[4]));

    const auto started = std::chrono::steady_clock::now();
    summaries::connection connection = summaries::open_connection();
    const wxString final_result = summaries::collect_pages(limit, [&](std::int64_t page_number) {
        summaries::page_timing timing;
        wxString text =
            summaries::get_results(connection.get(), site, search_query, page_number, &timing);
        std::fprintf(stderr,
                     "page %lld: request_sent %.4f first_byte %.4f body_done %.4f "
                     "parse_done %.4f new_connections %ld\n",
                     static_cast<long long>(page_number), timing.request_sent, timing.first_byte,
                     timing.body_done, timing.parse_done, connections_opened(connection.get()));
        return text;
    });
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "search: %.4f s\n", total);
    write_all(results_fd, final_result.utf8_string());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The shared fetch writes its diagnostic lines to stdout; stdout is kept for the results.
    const int results_fd = ::dup(STDOUT_FILENO);
    if (results_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("novela-bench: dup");
        return 1;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::cerr << "erro: não foi possível iniciar a libcurl\n";
        return 1;
    }
    int status = 1;
    try {
        status = run(argc, argv, results_fd);
    } catch (const std::exception& failure) {
        std::cout << std::flush;
        std::cerr << "erro: " << failure.what() << '\n';
    }
    curl_global_cleanup();
    return status;
}
