// The comparison every agreement row makes: the same search through page_session and through the
// sequential client, each against a fresh copy of one site, must print, show and report the same,
// and no call of the session may return later.
#pragma once

#include "support/sequential_client.h"
#include "support/test_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>

namespace testing_support {

// A site as the table sees it: where it is and how many requests it has answered so far.
struct site_under_test
{
    virtual ~site_under_test() = default;
    virtual summaries::site_settings settings() const = 0;
    virtual int requests() const = 0;
};

using site_factory = std::function<std::unique_ptr<site_under_test>()>;

inline void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// How much later than the sequential client a call may return on a loaded machine. What the
// rows guard against costs a connect limit (3 s in the rows that stall a handshake) or more.
inline double lateness_allowed()
{
    return 1.0 * testing_support::memory_checker_slowdown();
}

// The site's time limits stretched by a memory checker's slowdown, so that neither client meets a
// limit only because everything runs slower.
inline summaries::site_settings patient(summaries::site_settings site)
{
    const int slowdown = memory_checker_slowdown();
    site.connect_limit *= slowdown;
    site.stall_limit *= slowdown;
    site.total_limit *= slowdown;
    return site;
}

struct agreement_row
{
    std::string name;
    site_factory site;
    std::string title = "Alfa";  // UTF-8
    std::int64_t limit = 3;
    int session_requests = -1;  // what the session must cost exactly, where it is known
    // How much later a call may return for a wait the session adds: a learned address that
    // stalls costs a time limit before the address as built is asked.
    double may_wait_seconds = 0;
    // One of the stated exceptions (docs/design.md), where the learned address shows other text:
    // what the session shows (UTF-8), which must differ from what the sequential client shows.
    const char* session_shows = nullptr;
};

// Runs the row through both clients, each against a site of its own, and compares.
inline void expect_agreement(const agreement_row& row)
{
    auto reference_site = row.site();
    const search_record reference = run_search<sequential_client>(
        reference_site->settings(), wxString::FromUTF8(row.title), row.limit);
    const int reference_requests = reference_site->requests();
    const std::string reference_base = reference_site->settings().base_url;
    reference_site.reset();

    auto session_site = row.site();
    const search_record session = run_search<summaries::page_session>(
        session_site->settings(), wxString::FromUTF8(row.title), row.limit);
    const int session_requests = session_site->requests();
    const std::string session_base = session_site->settings().base_url;
    session_site.reset();

    if (row.session_shows) {
        EXPECT_TRUE(session.shown == wxString::FromUTF8(row.session_shows))
            << row.name << "\nsession: " << session.shown.utf8_string();
        EXPECT_FALSE(session.shown == reference.shown) << row.name << ": no longer an exception";
        const auto one_line = [](const wxString& shown) {
            std::string text = shown.utf8_string();
            replace_all(text, "\n", " / ");
            return '"' + text + '"';
        };
        std::cerr << "[ row      ] " << row.name << ": a stated exception; sequential shows "
                  << one_line(reference.shown)
                  << (reference.failure.empty() ? "" : " (" + reference.failure + ")")
                  << ", session " << one_line(session.shown) << '\n';
        return;
    }

    std::string expected_out = reference.out;
    std::string expected_failure = reference.failure;
    replace_all(expected_out, reference_base, session_base);
    replace_all(expected_failure, reference_base, session_base);
    EXPECT_EQ(session.out, expected_out) << row.name;
    EXPECT_TRUE(session.shown == reference.shown)
        << row.name << "\nsession:   " << session.shown.utf8_string()
        << "\nreference: " << reference.shown.utf8_string();
    EXPECT_EQ(testing_support::without_measured_times(session.failure),
              testing_support::without_measured_times(expected_failure))
        << row.name;

    double latest = -1e9;
    ASSERT_EQ(session.call_ends.size(), reference.call_ends.size()) << row.name;
    for (std::size_t call = 0; call < session.call_ends.size(); ++call) {
        latest = std::max(latest, session.call_ends[call] - reference.call_ends[call]);
        EXPECT_LE(session.call_ends[call],
                  reference.call_ends[call] + lateness_allowed() + row.may_wait_seconds)
            << row.name << ": call " << call + 1 << " returned later than the sequential one";
    }
    // Each miss of a learned form costs its redirects and one request, and learning gives up
    // after two; a request sent early for a page that is never asked for may have reached the
    // site too.
    EXPECT_LE(session_requests, reference_requests + 2 * (5 + 1) + 1) << row.name;
    if (row.session_requests >= 0) {
        EXPECT_EQ(session_requests, row.session_requests) << row.name;
    }

    std::cerr << std::fixed << std::setprecision(3) << "[ row      ] " << row.name
              << ": sequential " << reference.seconds() << " s, " << reference_requests
              << " requests; session " << session.seconds() << " s, " << session_requests
              << " requests; latest call " << latest * 1000 << " ms after the sequential one"
              << (reference.failure.empty() ? "" : "; fails: " + reference.failure) << '\n';
}

}  // namespace testing_support
