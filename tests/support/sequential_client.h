// The plainest client a search could use, kept as the measure of what page_session must do: one
// page at a time, each asked for at the address as built, with the program's own request, address
// and page reading, and nothing learned or sent ahead. A search through page_session must print,
// show and fail exactly as a search through this one, and never end later.
#pragma once

#include "page_request.h"
#include "page_urls.h"
#include "summary_pages_internals.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class sequential_client
{
public:
    explicit sequential_client(summaries::site_settings site) : site(std::move(site)) {}

    wxString get_results(const wxString& search_query, std::int64_t page_number)
    {
        const summaries::search_budget::counted_call counted(budget);
        const std::string address =
            summaries::page_address(site.base_url, search_query, page_number);
        std::cout << "URL final: " << address << '\n' << std::flush;
        // One easy handle for the whole search keeps its connection, as a browser would.
        request.prepare(site, nullptr, address, address);
        request.result = curl_easy_perform(request.handle.get());
        request.throw_failure();
        if (const long status = request.status(); status != 200) {
            std::cout << "Erro durante a solicitação HTTP: " << status << '\n' << std::flush;
            return wxString();
        }
        if (page_number > 1 &&
            !summaries::names_page(request.info_text(CURLINFO_EFFECTIVE_URL), page_number))
            return wxString();
        return budget.read(site.read, [this](const summaries::read_limits& limits) {
            return summaries::page_text(request.body, request.info_text(CURLINFO_CONTENT_TYPE),
                                        limits);
        });
    }

private:
    summaries::site_settings site;
    summaries::page_request request;
    summaries::search_budget budget{site.search_cpu_time};
};

// One search as the window runs it, from the limit down to the first page that gives nothing or
// fails: what it printed, showed and reported, and when each call returned.
struct search_record
{
    std::string out;
    wxString shown;
    std::string failure;            // the report on stderr, or empty
    std::vector<double> call_ends;  // seconds from the start of the search
    double seconds() const { return call_ends.empty() ? 0 : call_ends.back(); }
};

template <typename Client>
search_record run_search(const summaries::site_settings& site, const wxString& title,
                         std::int64_t limit)
{
    search_record record;
    ::testing::internal::CaptureStdout();
    const auto started = std::chrono::steady_clock::now();
    const auto now = [&started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    {
        Client client(site);
        try {
            record.shown = summaries::search_results(
                limit, site.read.text_characters, [&](std::int64_t page) {
                    wxString text = client.get_results(title, page);
                    record.call_ends.push_back(now());
                    return text;
                });
        } catch (const std::runtime_error& failure) {
            record.call_ends.push_back(now());
            record.failure = failure.what();
            record.shown.clear();
        }
    }
    record.out = ::testing::internal::GetCapturedStdout();
    return record;
}

// A failure report with the times libcurl measured left out: two runs wait the same limit but
// never to the millisecond.
inline std::string without_measured_times(std::string report)
{
    const std::string unit = " milliseconds";
    for (auto at = report.find(unit); at != std::string::npos; at = report.find(unit, at)) {
        auto digits = at;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(report[digits - 1])))
            --digits;
        report.replace(digits, at - digits, "#");
        at = digits + 1 + unit.size();
    }
    return report;
}

}  // namespace testing_support
