// get_results against a real HTTPS server on loopback, trusted only through the test CA.
#include "helpers/text.h"
#include "page_request.h"
#include "summary_pages_internals.h"
#include "support/captured_stdout.h"
#include "support/loopback.h"
#include "support/raw_tls_server.h"
#include "support/sequential_client.h"
#include "support/test_site.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing_support::article;
using testing_support::ascii_lower_case;
using testing_support::page_body;
using testing_support::page_path;
using testing_support::raw_tls_server;
using testing_support::response_head;
using testing_support::test_site;
using testing_support::tls_peer;

const std::string chrome_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/87.0.4280.66 Safari/537.36";

// Sets libcurl up for the suite and wraps a page_session for tests that need one fetch. The
// session belongs to the helper call, so nothing it learned or sent early reaches the next test.
struct fetch_test : ::testing::Test
{
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    // A session of its own, closed before the site stops: the server would otherwise wait for
    // the client's next request on the kept-alive connection.
    static wxString get(const test_site& site, const char* query, std::int64_t page)
    {
        // The session takes the site's settings when it is made, so get_results needs just the
        // title and the page.
        summaries::page_session session(site.settings());
        return session.get_results(query, page);
    }

    // The failure message of a fetch that must fail.
    static std::string failure_of(const summaries::site_settings& settings, std::int64_t page = 1)
    {
        // The session is made inside the try, so a std::runtime_error from its constructor is
        // caught too. It is destroyed while the exception unwinds, before the handler reads the
        // message.
        try {
            summaries::page_session session(settings);
            session.get_results("Alfa", page);
        } catch (const std::runtime_error& failure) {
            return failure.what();
        }
        // Records the failure without leaving the function, which still has to return a string.
        ADD_FAILURE() << "the fetch did not fail";
        return "";
    }
};

TEST_F(fetch_test, a_page_gives_its_text_and_the_request_carries_the_user_agent)
{
    test_site site([](httplib::SSLServer& server) {
        server.Get(page_path("Alfa-Beta", 2), [](const auto&, auto& response) {
            response.set_content(article({"Capítulo 1: Ação", "Capítulo 2"}),
                                 "text/html; charset=UTF-8");
        });
    });
    // The capture starts before the fetch and take() ends it, so the expectations below print
    // normally.
    testing_support::captured_stdout captured;
    const wxString text = get(site, "Alfa-Beta", 2);
    const std::string out = captured.take();

    EXPECT_EQ(text, wxString::FromUTF8("Capítulo 1: Ação\nCapítulo 2"));
    EXPECT_EQ(out, "URL final: " + site.base_url() + "Alfa-Beta-resumo-dos-proximos-episodios/2\n");
    // The request for page 1, sent while page 2 was read, may have reached the site too.
    ASSERT_FALSE(site.requests().empty());
    // Page 2 is asked for first, so element 0 is fixed even when a request for page 1 has joined
    // the list.
    EXPECT_EQ(site.requests()[0].path, page_path("Alfa-Beta", 2));
    for (const auto& request : site.requests())
        EXPECT_EQ(request.user_agent, chrome_user_agent);
}

TEST_F(fetch_test, an_error_status_gives_empty_text_and_a_diagnostic_line)
{
    // A new site for each status, so the paths and the port belong to that row. 204 counts as an
    // error although it is a success code, because it brings no page.
    for (int status : {404, 500, 204, 403}) {
        test_site site([status](httplib::SSLServer& server) {
            server.Get(".*", [status](const auto&, auto& response) {
                response.status = status;
                // A 204 reply cannot carry a body; the others carry an article whose words must
                // not show up in the result.
                if (status != 204)
                    response.set_content(article({"não", "deve", "aparecer"}), "text/html");
            });
        });
        testing_support::captured_stdout captured;
        const wxString text = get(site, "Alfa", 1);
        const std::string out = captured.take();

        EXPECT_EQ(text, wxString()) << status;
        EXPECT_EQ(out, "URL final: " + site.base_url() + "Alfa-resumo-dos-proximos-episodios\n" +
                           "Erro durante a solicitação HTTP: " + std::to_string(status) + "\n");
    }
}

TEST_F(fetch_test, redirects_are_followed_to_the_final_page)
{
    // The real site adds a trailing slash with a 301; a second hop shows the chain is followed.
    test_site site([](httplib::SSLServer& server) {
        server.Get(page_path("Alfa", 1),
                   [](const auto&, auto& response) { response.set_redirect("/hop", 301); });
        server.Get("/hop", [](const auto&, auto& response) {
            response.set_redirect("/Alfa-resumo-dos-proximos-episodios/", 302);
        });
        server.Get("/Alfa-resumo-dos-proximos-episodios/", [](const auto&, auto& response) {
            response.set_content(article({"depois do desvio"}), "text/html");
        });
    });
    testing_support::captured_stdout captured;
    EXPECT_EQ(get(site, "Alfa", 1), "depois do desvio");
    captured.take();
    // The list is exact because page 1 is the end of a search: no lower page is left to ask for
    // early.
    EXPECT_EQ(site.paths(), (std::vector<std::string>{page_path("Alfa", 1), "/hop",
                                                      "/Alfa-resumo-dos-proximos-episodios/"}));
}

TEST_F(fetch_test, transport_failures_carry_libcurls_words)
{
    // Each page number stands for one failure, and the rows below choose it through their page
    // field.
    test_site site([](httplib::SSLServer& server) {
        server.Get(page_path("Alfa", 1), [](const auto&, auto& response) {
            // The scheme is refused before libcurl connects, so this port needs no listener.
            response.set_redirect("http://127.0.0.1:9/plain");
        });
        server.Get(page_path("Alfa", 2), [](const auto&, auto& response) {
            response.set_redirect(page_path("Alfa", 2));  // a loop
        });
        server.Get(page_path("Alfa", 3), [](const auto&, auto& response) {
            response.set_content(std::string(4096, 'x'), "application/octet-stream");
        });
    });
    auto small_body = site.settings();
    // Page 3's body is 4096 bytes, so it passes this limit well before its end.
    small_body.max_body_bytes = 1024;
    auto other_ca = site.settings();
    // With this CA the handshake already fails; the handler for page 1 does not run in that row.
    other_ca.ca_file = testing_support::cert_path("other-ca.pem");

    const struct
    {
        const char* name;
        summaries::site_settings settings;
        std::int64_t page;
        const char* words;
    } cases[] = {
        {"redirect to http", site.settings(), 1, "Protocol \"http\" not supported"},
        {"redirect loop", site.settings(), 2, "Maximum (5) redirects followed"},
        {"body over the limit", small_body, 3, "passa de 1024 bytes"},
        {"certificate from an untrusted CA", other_ca, 1, "SSL certificate problem"},
    };
    testing_support::captured_stdout captured;
    for (const auto& c : cases) {
        const std::string message = failure_of(c.settings, c.page);
        EXPECT_NE(message.find(c.words), std::string::npos) << c.name << ": " << message;
        // The address is built from the row's own settings and page, so a message that names
        // another page fails here.
        EXPECT_NE(message.find(summaries::page_address(c.settings.base_url, "Alfa", c.page)),
                  std::string::npos)
            << c.name << ": " << message;
    }
    captured.take();
}

TEST_F(fetch_test, a_server_that_never_answers_fails_within_the_time_limit)
{
    // The kernel completes the connection; nobody ever reads the TLS hello.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = testing_support::loopback_address();
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing calls accept, so the client's TLS hello stays in the kernel's buffer and the
    // handshake cannot proceed.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    auto silent = testing_support::loopback_site(ntohs(address.sin_port));
    // The limit covers the TLS handshake as well as the TCP connect, and the handshake is the part
    // that hangs here.
    silent.connect_limit = std::chrono::milliseconds(800);

    testing_support::captured_stdout captured;
    const auto started = std::chrono::steady_clock::now();
    const std::string message = failure_of(silent);
    const auto waited = std::chrono::steady_clock::now() - started;
    captured.take();
    ::close(listener);

    EXPECT_NE(message.find("Timeout was reached"), std::string::npos) << message;
    // 30 seconds against a limit of 0.8 leaves room for a loaded machine, while a wait without a
    // limit is still caught.
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the limit was not applied at all";
}

TEST_F(fetch_test, one_connection_serves_every_page_of_a_search)
{
    test_site site([](httplib::SSLServer& server) {
        server.Get(".*", [](const auto&, auto& response) {
            response.set_content(article({"texto", "mais"}), "text/html");
        });
    });
    testing_support::captured_stdout captured;
    {
        // The session must end before the site does, so it has a block of its own.
        summaries::page_session session(site.settings());
        for (std::int64_t page : {3, 2, 1})
            EXPECT_EQ(session.get_results("Alfa", page), "texto\nmais");
    }
    captured.take();

    std::set<int> client_ports;
    for (const auto& request : site.requests())
        client_ports.insert(request.remote_port);
    // Three and no more: a request sent early is the one the next call uses, not an extra one.
    EXPECT_EQ(site.requests().size(), 3u);
    EXPECT_EQ(client_ports.size(), 1u);
}

// The text that page n of the sites below gives.
std::string page_text_of(int page)
{
    const std::string n = std::to_string(page);
    // The number stands in both lines, so text from a wrong page, or a page cut short, does not
    // compare equal. Page 2 gives "Episódio 2: ação" and "Fim 2".
    return "Episódio " + n + ": ação\nFim " + n;
}

// How a site answers the address of a page, which never ends in a slash.
enum class site_kind {
    direct,          // serves the page there
    wordpress,       // 301 to the address + "/", as a path; only that serves the page
    relative,        // the same, with the Location relative to the address ("3/")
    absolute,        // the same, with an absolute Location
    temporary,       // the same, but a 302
    adds_a_query,    // 301 to the address + "/?amp=1"
    changes_a_case,  // as WordPress for an upper-case title: pages above 1 go to lower case
};

// A site where "Alfa" (in any letter case) has pages 1 to 3. As WordPress does, a page number it
// does not have, with or without the slash, is redirected to the first page.
test_site summary_site(site_kind kind)
{
    // kind is captured by value because the handlers run after summary_site has returned.
    return test_site([kind](httplib::SSLServer& server) {
        server.Get(".*", [kind](const httplib::Request& request, httplib::Response& response) {
            const std::string slug = "/alfa-resumo-dos-proximos-episodios";
            const std::string path = request.path;
            // The comparison ignores letter case, but path keeps its own, since the redirects
            // below must echo what the client sent. Lower-casing ASCII keeps the length, so
            // slug.size() also fits the original path.
            if (ascii_lower_case(path).rfind(slug, 0) != 0) {
                response.status = 404;
                return;
            }
            // What follows the title part: empty or "/" for page 1, "/3" or "/3/" for page 3. The
            // slash is noted and removed so that both forms give the same page number.
            std::string rest = path.substr(slug.size());
            const bool slash = !rest.empty() && rest.back() == '/';
            if (slash)
                rest.pop_back();
            // Empty gives 1, "/3" gives 3. Text that does not start with a slash gives 0, as does
            // a segment without a number, because atoi returns 0 for it; 0 counts as a page the
            // site lacks.
            const int page = rest.empty() ? 1 : rest[0] == '/' ? std::atoi(rest.c_str() + 1) : 0;
            if (kind == site_kind::direct) {
                // This site has one address per page, so the form with a slash is a 404 here.
                if (page >= 1 && page <= 3 && !slash)
                    response.set_content(page_body(page), "text/html; charset=utf-8");
                else
                    response.status = 404;
            } else if (page < 1 || page > 3) {
                // Tested before the slash, so "/5" and "/5/" both go to the first page. That
                // target ends in a slash and is therefore served without another hop.
                response.set_redirect(path.substr(0, slug.size()) + "/", 301);
            } else if (slash) {
                response.set_content(page_body(page), "text/html; charset=utf-8");
            } else if (kind == site_kind::relative) {
                // For ".../3" the segment is "3" and the Location "3/", which replaces the last
                // segment of the address. For page 1 the segment is the whole title part.
                const std::string last_segment = path.substr(path.rfind('/') + 1);
                response.set_redirect(last_segment + "/", 301);
            } else if (kind == site_kind::absolute) {
                // The Host header holds the port too, so the absolute address leads back to this
                // same server.
                response.set_redirect("https://" + request.get_header_value("Host") + path + "/",
                                      301);
            } else if (kind == site_kind::temporary) {
                response.set_redirect(path + "/", 302);
            } else if (kind == site_kind::adds_a_query) {
                // request.path leaves out the query, so the follow-up request reaches the slash
                // branch and gets the page.
                response.set_redirect(path + "/?amp=1", 301);
            } else if (kind == site_kind::changes_a_case && page > 1) {
                response.set_redirect(ascii_lower_case(path) + "/", 301);
            } else {
                // Reached by the wordpress kind, and by changes_a_case for page 1, whose letter
                // case stays as it was sent.
                response.set_redirect(path + "/", 301);
            }
        });
    });
}

// A whole search, as the window runs it: what it shows, and what it wrote to stdout.
struct search_outcome
{
    wxString text;
    std::string out;
};

// Runs search_results over one new session. The session ends before the capture is taken, so
// anything it writes while closing is in out as well.
search_outcome run_search(const summaries::site_settings& site, const wxString& title,
                          std::int64_t limit)
{
    testing_support::captured_stdout captured;
    search_outcome outcome;
    {
        summaries::page_session session(site);
        // The lambda fixes the title and leaves the choice of pages to search_results, which asks
        // from limit downwards.
        outcome.text = summaries::search_results(
            limit, site.read.text_characters,
            [&](std::int64_t page) { return session.get_results(title, page); });
    }
    outcome.out = captured.take();
    return outcome;
}

// Builds the expected lines from page_address, which gives the address without a final slash. The
// lines keep that form even when the request itself went to the learned address with a slash.
std::string url_lines(const std::string& base_url, const std::string& query,
                      const std::vector<int>& pages)
{
    std::string lines;
    for (const int page : pages)
        lines += "URL final: " + summaries::page_address(base_url, query, page) + "\n";
    return lines;
}

// The text a search should show for these pages, in the given order. Each page's text is followed
// by a blank line, the last one too; no pages at all means the message for no results.
wxString texts_of(const std::vector<int>& pages)
{
    if (pages.empty())
        return summaries::no_results_message();
    std::string text;
    for (const int page : pages)
        text += page_text_of(page) + "\n\n";
    return wxString::FromUTF8(text);
}

// Runs a whole search per row and compares the server's request list, stdout and the shown text. A
// permanent redirect that just adds a slash is paid for once; other redirects cost a second
// request for each page.
TEST_F(fetch_test, a_redirecting_site_costs_one_request_per_page_once_its_address_is_learned)
{
    const std::string alfa = "/Alfa-resumo-dos-proximos-episodios";
    const std::string upper = "/ALFA-resumo-dos-proximos-episodios";
    const std::string lower = "/alfa-resumo-dos-proximos-episodios";
    const struct
    {
        const char* name;
        site_kind kind;
        const char* title;
        int limit;
        // For three pages behind a 301 the list is "/3", "/3/", "/2/", "/": four requests, since
        // the first redirect teaches the session the form of the other addresses. With a 302 two
        // pages already take four.
        std::vector<std::string> requests;  // as the server saw them, in order
        // Shorter than limit when the search stops early: with limit 4 on a site of three pages,
        // page 4 is announced, fails, and ends the search.
        std::vector<int> announced;         // the pages of the "URL final:" lines
        const char* error_line;             // after them, or empty
        // May be empty although a page was announced, as when a number past the last lands on the
        // first page, whose text must not be shown as that of page 5.
        std::vector<int> shown;             // the pages whose text is shown; none: no results
    } rows[] = {
        {"direct site",
         site_kind::direct,
         "Alfa",
         3,
         {alfa + "/3", alfa + "/2", alfa},
         {3, 2, 1},
         "",
         {3, 2, 1}},
        {"direct site, a page it does not have",
         site_kind::direct,
         "Alfa",
         4,
         {alfa + "/4"},
         {4},
         "Erro durante a solicitação HTTP: 404\n",
         {}},
        {"redirect to a path",
         site_kind::wordpress,
         "Alfa",
         3,
         {alfa + "/3", alfa + "/3/", alfa + "/2/", alfa + "/"},
         {3, 2, 1},
         "",
         {3, 2, 1}},
        {"redirect relative to the address",
         site_kind::relative,
         "Alfa",
         3,
         {alfa + "/3", alfa + "/3/", alfa + "/2/", alfa + "/"},
         {3, 2, 1},
         "",
         {3, 2, 1}},
        {"redirect to an absolute address",
         site_kind::absolute,
         "Alfa",
         3,
         {alfa + "/3", alfa + "/3/", alfa + "/2/", alfa + "/"},
         {3, 2, 1},
         "",
         {3, 2, 1}},
        {"first page only", site_kind::wordpress, "Alfa", 1, {alfa, alfa + "/"}, {1}, "", {1}},
        {"a temporary redirect is followed every time",
         site_kind::temporary,
         "Alfa",
         2,
         {alfa + "/2", alfa + "/2/", alfa, alfa + "/"},
         {2, 1},
         "",
         {2, 1}},
        {"a redirect that adds more than a slash is followed every time",
         site_kind::adds_a_query,
         "Alfa",
         2,
         {alfa + "/2", alfa + "/2/", alfa, alfa + "/"},
         {2, 1},
         "",
         {2, 1}},
        {"letter case changed on the way: the site's own address is learned",
         site_kind::changes_a_case,
         "ALFA",
         2,
         {upper + "/2", lower + "/2/", lower + "/"},
         {2, 1},
         "",
         {2, 1}},
        {"a page number past the last goes to the first page: nothing",
         site_kind::wordpress,
         "Alfa",
         5,
         {alfa + "/5", alfa + "/"},
         {5},
         "",
         {}},
    };
    for (const auto& row : rows) {
        // A site per row also means a session and a port per row, so an address learned in one row
        // cannot shorten the next.
        const test_site site = summary_site(row.kind);
        const search_outcome outcome = run_search(site.settings(), row.title, row.limit);
        // Compares the whole list, so a needless request sent early fails a row just as a missing
        // one does.
        EXPECT_EQ(site.paths(), row.requests) << row.name;
        EXPECT_EQ(outcome.out,
                  url_lines(site.base_url(), row.title, row.announced) + row.error_line)
            << row.name;
        EXPECT_EQ(outcome.text, texts_of(row.shown)) << row.name;
    }
}

// What a raw site saw and did, in order, written from its own thread.
class event_log
{
public:
    // Called from the site's thread while the test reads, hence the lock around the append.
    void add(const std::string& event)
    {
        const std::lock_guard lock(mutex);
        events.push_back(event);
    }

    // Returns a copy made under the lock, so the caller can search or compare it while the site's
    // thread goes on adding.
    std::vector<std::string> all() const
    {
        const std::lock_guard lock(mutex);
        return events;
    }

    // Waits for the event to be written; only a fault waits the whole minute.
    bool eventually_has(const std::string& event) const
    {
        // 6000 tries of 10 ms make up the minute. The lock is held just while all() copies, not
        // during the sleep, so the writer is not kept waiting.
        for (int tries = 0; tries < 6000; ++tries) {
            const auto seen = all();
            if (std::find(seen.begin(), seen.end(), event) != seen.end())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    // Mutable, because the const readers have to lock it.
    mutable std::mutex mutex;
    std::vector<std::string> events;
};

// Writes the event in one form for the site and the expectations. It is made from the page number,
// so what is compared is the page, not the exact path received.
std::string request_of(int page)
{
    return "request " + page_path("Alfa", page);
}

// A path whose last slash is its first character has no page part and means page 1; otherwise the
// number follows the last slash, as in ".../3", which gives 3.
int page_of(const std::string& request_head)
{
    const std::string path = tls_peer::path_of(request_head);
    const auto slash = path.rfind('/');
    return slash == 0 ? 1 : std::atoi(path.c_str() + slash + 1);
}

// length is that of the whole body, even when it goes out in parts. The client finds the end of
// the page from it and can keep the connection for the next request.
std::string html_head(std::size_t length)
{
    return response_head(200, {"Content-Type: text/html; charset=UTF-8",
                               "Content-Length: " + std::to_string(length)});
}

// Checks both edges of the early request: the site's log shows that page 2 is not asked for before
// page 3 is whole, and the client's idle time shows that the request left inside the call for page
// 3.
TEST_F(fetch_test, the_next_page_is_asked_for_once_this_one_has_arrived_and_before_it_is_read)
{
    // Page 3 is large enough for its parse to take a while; each body goes out in two halves,
    // and the site watches for the client speaking in between.
    std::vector<std::string> paragraphs(8000, "Capítulo: a vilã descobre o segredo da família.");
    paragraphs.front() = "Episódio 3: ação";
    const std::string big_page = article(paragraphs);
    // Written by the site's thread and read by this one without a lock of its own. The write comes
    // before log.add and the read after the event was seen, so the log's mutex orders the two.
    std::chrono::steady_clock::time_point page_2_asked;
    event_log log;
    raw_tls_server server([&](tls_peer& peer, const std::string& first) {
        // The server has already read the first head. An empty head from read_request ends the
        // loop and with it this connection.
        for (std::string head = first; !head.empty(); head = peer.read_request()) {
            const int page = page_of(head);
            // The time is taken before the event is logged; the other way round, the test could
            // read it before it was set.
            if (page == 2)
                page_2_asked = std::chrono::steady_clock::now();
            log.add(request_of(page));
            const std::string body = page == 3 ? big_page : page_body(page);
            // Cuts by bytes, so the first half may end inside a tag or a character; the client has
            // to join the pieces correctly.
            const std::size_t half = body.size() / 2;
            peer.write(html_head(body.size()) + body.substr(0, half));
            // If the client does speak, an extra event enters the log and the exact comparison at
            // the end fails, naming the page.
            if (peer.client_sends_within(100ms))
                log.add("the client spoke before page " + std::to_string(page) + " was whole");
            peer.write(body.substr(half));
            log.add("sent page " + std::to_string(page));
        }
    });

    testing_support::captured_stdout captured;
    std::vector<wxString> texts;
    {
        summaries::page_session session(server.settings());
        texts.push_back(session.get_results("Alfa", 3));
        const auto page_3_read = std::chrono::steady_clock::now();
        // The client is idle from here on: the request must have left inside the call before.
        EXPECT_TRUE(log.eventually_has(request_of(2)));
        // Goes to stderr because stdout is being captured, and an added line there would break the
        // comparison of out.
        std::cerr << "[ overlap  ] page 2 was asked for "
                  << std::chrono::duration<double, std::milli>(page_3_read - page_2_asked).count()
                  << " ms before the call for page 3 (" << big_page.size() / 1024
                  << " KiB) had read it\n";
        // The request for this page is already on its way; the log must show it just once, so the
        // call has to take over that transfer.
        texts.push_back(session.get_results("Alfa", 2));
        EXPECT_TRUE(log.eventually_has(request_of(1)));
        texts.push_back(session.get_results("Alfa", 1));
    }
    const std::string out = captured.take();

    // The client may have read page 1 whole before the site's thread notes that it sent it.
    EXPECT_TRUE(log.eventually_has("sent page 1"));
    // Strict alternation: each request follows the end of the page before it, and nothing is asked
    // for after page 1.
    EXPECT_EQ(log.all(), (std::vector<std::string>{request_of(3), "sent page 3", request_of(2),
                                                   "sent page 2", request_of(1), "sent page 1"}));
    EXPECT_EQ(out, url_lines(server.base_url(), "Alfa", {3, 2, 1}));
    std::string big_text;
    // The page's text is its paragraphs joined by newlines; the loop adds one too many, which
    // pop_back removes.
    for (const auto& paragraph : paragraphs)
        big_text += paragraph + "\n";
    big_text.pop_back();
    // A plain bool, so a mismatch does not print both texts, which are around 400 000 bytes each.
    EXPECT_TRUE(texts[0].utf8_string() == big_text);
    EXPECT_EQ(texts[1], wxString::FromUTF8(page_text_of(2)));
    EXPECT_EQ(texts[2], wxString::FromUTF8(page_text_of(1)));
    // The early requests must reuse the open connection; a second one would cost another
    // handshake.
    EXPECT_EQ(server.connections(), 1);
}

// Covers the ways in which page 2 becomes useless after it may have been asked for. Each row picks
// what page 3 gives and what the test does next, and the site's log tells whether the client hung
// up.
TEST_F(fetch_test, a_request_sent_early_is_cancelled_when_it_is_not_needed)
{
    // The site answers nothing for page 2 and notes when the client hangs up on it.
    enum class page_3 { gives_text, gives_nothing, fails_to_parse };
    enum class then { nothing, end_the_session, ask_for_page_1 };
    const struct
    {
        const char* name;
        page_3 outcome;
        then next;
    } rows[] = {
        {"page 3 gives nothing", page_3::gives_nothing, then::ask_for_page_1},
        {"page 3's parse fails", page_3::fails_to_parse, then::nothing},
        {"the session ends", page_3::gives_text, then::end_the_session},
        {"the next call asks for another page", page_3::gives_text, then::ask_for_page_1},
    };
    for (const auto& row : rows) {
        event_log log;
        // Capturing row and log by reference is fine because the server ends within this turn of
        // the loop, before either of them.
        raw_tls_server server([&](tls_peer& peer, const std::string& first) {
            for (std::string head = first; !head.empty(); head = peer.read_request()) {
                const int page = page_of(head);
                log.add(request_of(page));
                // The connection is held open without an answer until the client closes it. The
                // return then ends this handler call, so a later request must arrive on a new
                // connection with a call of its own.
                if (page == 2) {
                    peer.wait_for_hang_up();
                    log.add("hang-up");
                    return;
                }
                // An article without paragraphs is a valid page with empty text, which ends a
                // search without an error.
                const std::string body = page == 3 && row.outcome == page_3::gives_nothing
                                             ? article({})
                                             : page_body(page);
                peer.write(html_head(body.size()) + body);
            }
        });
        auto settings = server.settings();
        // One byte of memory is too little for a parse, so reading fails on the first piece of the
        // page.
        if (row.outcome == page_3::fails_to_parse)
            settings.read.memory_bytes = 1;
        testing_support::captured_stdout captured;
        {
            // Held by pointer so that a row can end the session at a chosen point while the server
            // and the log are still there to record it.
            auto session = std::make_unique<summaries::page_session>(settings);
            // The failing row must throw; in the others the text is empty exactly when the row
            // says that page 3 gives nothing.
            if (row.outcome == page_3::fails_to_parse)
                EXPECT_THROW(session->get_results("Alfa", 3), std::runtime_error) << row.name;
            else
                EXPECT_EQ(session->get_results("Alfa", 3).empty(),
                          row.outcome == page_3::gives_nothing)
                    << row.name;
            // A read that fails on page 3's first piece is known before its body ends: page 2 is
            // never asked for, as the search stops there.
            if (row.outcome == page_3::fails_to_parse) {
                // The session ends before the log is read, so no request can still leave it
                // afterwards. The site logs page 3's request before it answers, so that event is
                // already there.
                session.reset();
                EXPECT_EQ(log.all(), std::vector<std::string>{request_of(3)}) << row.name;
                captured.take();
                continue;
            }
            // Waits until the site has the request. Without this the session could be closed
            // before page 2 was asked for as far as the site can tell, and there would be no
            // hang-up to see.
            EXPECT_TRUE(log.eventually_has(request_of(2))) << row.name;
            if (row.next == then::end_the_session)
                session.reset();
            if (row.outcome == page_3::gives_text && row.next == then::ask_for_page_1) {
                // Asked for before the hang-up was seen: the cancel is this call's doing.
                EXPECT_EQ(session->get_results("Alfa", 1), wxString::FromUTF8(page_text_of(1)))
                    << row.name;
            }
            // In the row where page 3 gives nothing, no further call has been made by now, so the
            // hang-up must come from the call that found the page empty.
            EXPECT_TRUE(log.eventually_has("hang-up")) << row.name;
            // A later request gets a connection of its own.
            if (row.outcome == page_3::gives_nothing && row.next == then::ask_for_page_1) {
                // The handler that held page 2 has returned, so the answer proves that the session
                // opened another connection after its cancel.
                EXPECT_EQ(session->get_results("Alfa", 1), wxString::FromUTF8(page_text_of(1)))
                    << row.name;
            }
        }
        captured.take();
    }
}

// Runs the same site twice, first with a client that sends nothing early and then with
// page_session. The first run supplies the expected message, the second must match it and also
// drop page 2.
TEST_F(fetch_test, a_read_that_fails_on_the_last_piece_cancels_the_request_sent_before_it)
{
    // Page 3 comes in two writes: a plain start, then 14 KiB that reopen 200 formatting elements
    // in each of 3 000 paragraphs, far past the memory limit. That last piece arrives whole, in
    // one TLS record, with the body's end: the request for page 2 leaves before it is read, and
    // the call whose read fails must hang up on it and report what a sequential client reports.
    std::string tail = "<p>";
    // The ids must differ: an HTML parser keeps at most three identical formatting elements to
    // reopen, so plain b tags would give 3 per paragraph, not 200.
    for (int element = 0; element < 200; ++element)
        tail += "<b id=" + std::to_string(element) + ">";
    // 200 elements in 3000 paragraphs make 600 000 in the tree from a short text: 12 000 bytes
    // here and 1893 before it, 13 893 in total.
    for (int paragraph = 0; paragraph < 3000; ++paragraph)
        tail += "<p>x";
    // A TLS record holds at most 16 384 bytes of data. A longer tail would be split, and the read
    // could fail on a piece before the last, with no request for page 2 sent.
    ASSERT_LT(tail.size(), 16u * 1024) << "one TLS record";
    const std::string start = "<!DOCTYPE html><html><body><article><p>Episódio 3</p>";
    // Builds the same behaviour for both runs, each with its own log. The handler keeps a
    // reference to that log, so the log is declared before the server and outlives it.
    const auto site_logging_to = [&](event_log& log) {
        return [&](tls_peer& peer, const std::string& first) {
            for (std::string head = first; !head.empty(); head = peer.read_request()) {
                const int page = page_of(head);
                log.add(request_of(page));
                // A page other than 3 gets no answer, so its connection ends when the client gives
                // up on it.
                if (page != 3) {
                    peer.wait_for_hang_up();
                    log.add("hang-up");
                    return;
                }
                // The announced length covers both writes, so the client knows that the page is
                // not complete after the first.
                peer.write(html_head(start.size() + tail.size()) + start);
                if (peer.client_sends_within(100ms))
                    log.add("the client spoke before page 3 was whole");
                peer.write(tail);
                log.add("sent page 3");
            }
        };
    };
    const auto read_limited = [](summaries::site_settings settings) {
        // 8 << 20 is 8 388 608 bytes, the 8 MiB that the message below names. The settings come by
        // value, so the site's own stay as they are.
        settings.read.memory_bytes = 8 << 20;
        return settings;
    };
    event_log sequential_log;
    std::string sequential;
    {
        raw_tls_server site(site_logging_to(sequential_log));
        testing_support::captured_stdout captured;
        testing_support::sequential_client client(read_limited(site.settings()));
        // The message is kept in a variable outside the block because it is compared after the
        // second run.
        try {
            client.get_results("Alfa", 3);
        } catch (const std::runtime_error& failure) {
            sequential = failure.what();
        }
        captured.take();
    }

    event_log log;
    std::string message;
    {
        raw_tls_server site(site_logging_to(log));
        testing_support::captured_stdout captured;
        {
            summaries::page_session session(read_limited(site.settings()));
            try {
                session.get_results("Alfa", 3);
            } catch (const std::runtime_error& failure) {
                message = failure.what();
            }
            // Still inside the session's block: after it, the destructor would close the
            // connection too and hide a missing cancel.
            EXPECT_TRUE(log.eventually_has("hang-up"));  // before the session ends
        }
        captured.take();
    }
    // Shows first that the reference run failed on memory; otherwise the equality below could hold
    // for two messages about something else.
    EXPECT_NE(sequential.find("8 MiB de memória"), std::string::npos) << sequential;
    EXPECT_EQ(message, sequential);
    // The reference run asks for nothing after page 3, which shows that page 2 in the other log
    // comes from the early request.
    EXPECT_EQ(sequential_log.all(), (std::vector<std::string>{request_of(3), "sent page 3"}));
    // Page 2 is asked for after page 3 was sent, so the failure was not yet known when that
    // request left.
    EXPECT_EQ(log.all(),
              (std::vector<std::string>{request_of(3), "sent page 3", request_of(2), "hang-up"}));
}

// For each kind of failure, page 1 is fetched alone first and then after page 2, when its request
// may already have failed in the background. The two messages must agree.
TEST_F(fetch_test, a_failure_of_a_request_sent_early_comes_from_the_call_for_its_page)
{
    // Page 2 is served; page 1 fails. The same failure from a session that asks for page 1
    // first is what the call for page 1 must throw.
    const struct
    {
        const char* name;
        // Takes the place of an answer for page 1; when it returns, the handler ends with it.
        std::function<void(tls_peer&)> fail;
    } rows[] = {
        {"closed without an answer", [](tls_peer& peer) { peer.close_cleanly(); }},
        {"redirected to http:",
         [](tls_peer& peer) {
             peer.write(
                 response_head(301, {"Location: http://127.0.0.1:9/x", "Content-Length: 0"}));
             // The connection stays open until the client closes it, so the failure comes from the
             // redirect and not from a lost connection.
             peer.wait_for_hang_up();
         }},
        {"never answered", [](tls_peer& peer) { peer.wait_for_hang_up(); }},
    };
    for (const auto& row : rows) {
        // row is captured by reference; the array outlives both servers that use this behaviour.
        const auto behaviour = [&row](tls_peer& peer, const std::string& first) {
            for (std::string head = first; !head.empty(); head = peer.read_request()) {
                if (page_of(head) != 2)
                    return row.fail(peer);
                peer.write(html_head(page_body(2).size()) + page_body(2));
            }
        };
        // A server of its own for the reference run, so the second run starts without any
        // connection from the first.
        raw_tls_server alone(behaviour);
        testing_support::captured_stdout captured_alone;
        const std::string sequential = failure_of(alone.settings(), 1);
        captured_alone.take();

        raw_tls_server server(behaviour);
        std::string message;
        testing_support::captured_stdout captured;
        {
            summaries::page_session session(server.settings());
            // Page 1's request may fail while page 2 is being read. This call must still return
            // its text and leave that failure to the next one.
            EXPECT_EQ(session.get_results("Alfa", 2), wxString::FromUTF8(page_text_of(2)))
                << row.name;
            // The clock starts after page 2 is done, so just the wait for page 1 is measured.
            const auto started = std::chrono::steady_clock::now();
            try {
                session.get_results("Alfa", 1);
                ADD_FAILURE() << row.name << ": page 1 did not fail";
            } catch (const std::runtime_error& failure) {
                message = failure.what();
            }
            // The row that gets no answer ends through stall_limit; the 30 seconds on top are
            // slack for a slow machine.
            const auto limit = server.settings().stall_limit + 30s;
            EXPECT_LT(std::chrono::steady_clock::now() - started, limit)
                << row.name << ": the limits were not applied";
        }
        const std::string out = captured.take();

        // Page 1 has its line although it failed, and the lines come in the order of the calls,
        // not of the requests.
        EXPECT_EQ(out, url_lines(server.base_url(), "Alfa", {2, 1})) << row.name;
        // The two servers have different base addresses. Where the message names this one, it is
        // replaced by the other's so that the texts can be compared; a message without an address
        // is left as it is.
        if (const auto at = message.find(server.base_url()); at != std::string::npos)
            message.replace(at, server.base_url().size(), alone.base_url());
        // Written to stderr, so the words libcurl chose can be read in the test's output even when
        // the row passes.
        std::cerr << "[ row      ] " << row.name << ": " << message << '\n';
        EXPECT_EQ(message, sequential) << row.name;
    }
}

}  // namespace
