// get_results against a real HTTPS server on loopback, trusted only through the test CA.
#include "summary_pages.h"
#include "support/test_site.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>

namespace {

using testing_support::article;
using testing_support::page_path;
using testing_support::test_site;

// The first test compares the header with this whole string, so a client that changes even one
// version digit fails until this constant is changed with it.
const std::string chrome_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/87.0.4280.66 Safari/537.36";

// Holds libcurl's global state up for the suite and gives the tests two ways to fetch. Both
// helpers are static and keep nothing, so tests share no connection.
struct fetch_test : ::testing::Test
{
    // Runs once before the first test of the suite, when no handle and no test_site of these tests
    // exists yet; the clean-up below is its pair.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    // A connection of its own, closed before the site stops: the server would otherwise wait for
    // the client's next request on the kept-alive connection.
    static wxString get(const test_site& site, const char* query, std::int64_t page)
    {
        // The connection is a local, so it closes when get returns, while the caller's site is
        // still running.
        const auto connection = summaries::open_connection();
        return summaries::get_results(connection.get(), site.settings(), query, page);
    }

    // The failure message of a fetch that must fail.
    static std::string failure_of(const summaries::site_settings& settings, std::int64_t page = 1)
    {
        // Opening the connection is inside the try as well, so a std::runtime_error from that step
        // also counts as the failure.
        try {
            const auto connection = summaries::open_connection();
            summaries::get_results(connection.get(), settings, "Alfa", page);
        } catch (const std::runtime_error& failure) {
            return failure.what();
        }
        // ADD_FAILURE marks the test as failed and goes on. The ASSERT macros cannot be used here,
        // as they return void from a function that returns a string.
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
    ::testing::internal::CaptureStdout();
    // The call sits between the capture's start and end, so out holds just what the fetch wrote.
    // Two paragraphs give two lines joined by one newline, with none at the end.
    const wxString text = get(site, "Alfa-Beta", 2);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(text, wxString::FromUTF8("Capítulo 1: Ação\nCapítulo 2"));
    EXPECT_EQ(out, "URL final: " + site.base_url() + "Alfa-Beta-resumo-dos-proximos-episodios/2\n");
    // An ASSERT, since the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.requests()[0].user_agent, chrome_user_agent);
}

TEST_F(fetch_test, an_error_status_gives_empty_text_and_a_diagnostic_line)
{
    // 204 is a success code, yet it belongs here: a reply without a page counts as an error too,
    // with its own diagnostic line.
    for (int status : {404, 500, 204, 403}) {
        test_site site([status](httplib::SSLServer& server) {
            server.Get(".*", [status](const auto&, auto& response) {
                response.status = status;
                // A 204 reply has no body. The other statuses send a readable article, which shows
                // that the text of an error page is dropped.
                if (status != 204)
                    response.set_content(article({"não", "deve", "aparecer"}), "text/html");
            });
        });
        ::testing::internal::CaptureStdout();
        const wxString text = get(site, "Alfa", 1);
        const std::string out = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(text, wxString()) << status;
        EXPECT_EQ(out, "URL final: " + site.base_url() + "Alfa-resumo-dos-proximos-episodios\n" +
                           "Erro durante a solicitação HTTP: " + std::to_string(status) + "\n");
    }
}

TEST_F(fetch_test, redirects_are_followed_to_the_final_page)
{
    // The real site adds a trailing slash with a 301; a second hop shows the chain is followed.
    test_site site([](httplib::SSLServer& server) {
        // The first route has no trailing slash and the last one has, so they are different paths
        // and the chain ends after two hops.
        server.Get(page_path("Alfa", 1),
                   [](const auto&, auto& response) { response.set_redirect("/hop", 301); });
        server.Get("/hop", [](const auto&, auto& response) {
            response.set_redirect("/Alfa-resumo-dos-proximos-episodios/", 302);
        });
        server.Get("/Alfa-resumo-dos-proximos-episodios/", [](const auto&, auto& response) {
            response.set_content(article({"depois do desvio"}), "text/html");
        });
    });
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(get(site, "Alfa", 1), "depois do desvio");
    ::testing::internal::GetCapturedStdout();
    // Each hop is a request of its own, so one fetch leaves three paths in this order.
    EXPECT_EQ(site.paths(), (std::vector<std::string>{page_path("Alfa", 1), "/hop",
                                                      "/Alfa-resumo-dos-proximos-episodios/"}));
}

TEST_F(fetch_test, transport_failures_carry_libcurls_words)
{
    // The page number picks the failure: 1 leads to plain http, 2 to a loop, 3 to a large body.
    test_site site([](httplib::SSLServer& server) {
        server.Get(page_path("Alfa", 1), [](const auto&, auto& response) {
            // libcurl refuses the scheme before it connects, so nothing has to listen on that
            // port.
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
    // Page 3 sends 4096 bytes, four times this limit.
    small_body.max_body_bytes = 1024;
    auto other_ca = site.settings();
    // The handshake fails before a request is sent, so page 1's redirect plays no part in this
    // row.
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
    ::testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        const std::string message = failure_of(c.settings, c.page);
        EXPECT_NE(message.find(c.words), std::string::npos) << c.name << ": " << message;
        // The message must also name the address that was asked for, not just libcurl's reason.
        EXPECT_NE(message.find(summaries::page_address(c.settings.base_url, "Alfa", c.page)),
                  std::string::npos)
            << c.name << ": " << message;
    }
    ::testing::internal::GetCapturedStdout();
}

TEST_F(fetch_test, a_server_that_never_answers_fails_within_the_time_limit)
{
    // The kernel completes the connection; nobody ever reads the TLS hello.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // There is no accept: connections wait in the backlog, established but unread.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    auto silent = testing_support::loopback_site(ntohs(address.sin_port));
    // libcurl counts the TLS handshake as part of connecting, so this limit ends the wait even
    // though TCP connected at once.
    silent.connect_limit = std::chrono::milliseconds(800);

    ::testing::internal::CaptureStdout();
    const auto started = std::chrono::steady_clock::now();
    const std::string message = failure_of(silent);
    const auto waited = std::chrono::steady_clock::now() - started;
    ::testing::internal::GetCapturedStdout();
    ::close(listener);

    EXPECT_NE(message.find("Timeout was reached"), std::string::npos) << message;
    // The bound is far above 800 ms, so a slow machine passes and a missing limit still shows.
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the limit was not applied at all";
}

TEST_F(fetch_test, one_connection_serves_every_page_of_a_search)
{
    test_site site([](httplib::SSLServer& server) {
        server.Get(".*", [](const auto&, auto& response) {
            response.set_content(article({"texto", "mais"}), "text/html");
        });
    });
    ::testing::internal::CaptureStdout();
    {
        // The block closes the connection before the site goes out of scope.
        const auto connection = summaries::open_connection();
        for (std::int64_t page : {3, 2, 1})
            EXPECT_EQ(summaries::get_results(connection.get(), site.settings(), "Alfa", page),
                      "texto\nmais");
    }
    ::testing::internal::GetCapturedStdout();

    // A client connection keeps one local port, so three requests over one connection leave a
    // single entry in the set.
    std::set<int> client_ports;
    for (const auto& request : site.requests())
        client_ports.insert(request.remote_port);
    EXPECT_EQ(site.requests().size(), 3u);
    EXPECT_EQ(client_ports.size(), 1u);
}

}  // namespace
