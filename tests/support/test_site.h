// A real HTTPS site on loopback, signed by the test run's private CA, that records each request.
#pragma once

#include "summary_pages.h"

#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

inline std::string cert_path(const std::string& name)
{
    return std::string(TEST_CERT_DIR) + "/" + name;
}

// How many times slower than a plain build a memory checker makes the parser: AddressSanitizer
// about 3 times, valgrind's memcheck about 30.
inline int memory_checker_slowdown()
{
#if defined(__SANITIZE_ADDRESS__)
    return 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return 4;
#endif
#endif
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr ? 40 : 1;
}

// A site on this machine's loopback, trusted through the test CA, with limits short enough for a
// test to wait out; reading a page may take as long as in the program, times the slowdown of a
// memory checker.
inline summaries::site_settings loopback_site(
    int port, std::chrono::milliseconds total_limit = std::chrono::seconds(5))
{
    summaries::site_settings site;
    site.base_url = "https://127.0.0.1:" + std::to_string(port) + "/";
    site.ca_file = cert_path("ca.pem");
    site.connect_limit = std::chrono::seconds(2);
    site.stall_limit = std::chrono::seconds(2);
    site.total_limit = total_limit;
    site.read.cpu_time *= memory_checker_slowdown();
    site.search_cpu_time *= memory_checker_slowdown();
    return site;
}

struct request_record
{
    std::string path;
    std::string user_agent;
    int remote_port;
};

class test_site
{
public:
    using routes = std::function<void(httplib::SSLServer&)>;

    explicit test_site(const routes& add_routes)
        : server(cert_path("server.pem").c_str(), cert_path("server.key").c_str())
    {
        if (!server.is_valid())
            throw std::runtime_error("test site: cannot load the certificates in " TEST_CERT_DIR);
        add_routes(server);
        // Recorded before the response is sent: cpp-httplib calls a logger only once the body is
        // written, so the client could already be checking the record while it is still missing.
        server.set_post_routing_handler(
            [this](const httplib::Request& request, httplib::Response&) {
                const std::lock_guard lock(mutex);
                log.push_back(
                    {request.path, request.get_header_value("User-Agent"), request.remote_port});
            });
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0)
            throw std::runtime_error("test site: cannot listen on loopback");
        listener = std::thread([this] { server.listen_after_bind(); });
    }

    ~test_site()
    {
        server.stop();
        listener.join();
    }

    summaries::site_settings settings() const { return loopback_site(port); }
    std::string base_url() const { return settings().base_url; }

    std::vector<request_record> requests() const
    {
        const std::lock_guard lock(mutex);
        return log;
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> result;
        for (const auto& request : requests())
            result.push_back(request.path);
        return result;
    }

private:
    httplib::SSLServer server;
    int port = 0;
    std::thread listener;
    mutable std::mutex mutex;
    std::vector<request_record> log;
};

// The path a summary page of a query is asked for at.
inline std::string page_path(const std::string& query, std::int64_t page)
{
    std::string path = "/" + query + "-resumo-dos-proximos-episodios";
    if (page > 1)
        path += "/" + std::to_string(page);
    return path;
}

// A small article page whose last paragraph is the page links, as on the real site.
inline std::string article(const std::vector<std::string>& paragraphs)
{
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Resumo</title>"
        "</head><body><nav><a href=\"/\">Início</a></nav><article>";
    for (const auto& paragraph : paragraphs)
        html += "<p>" + paragraph + "</p>\n";
    html +=
        "</article><p class=\"pages\"><a href=\"?p=1\">1</a> <a href=\"?p=2\">2</a></p>"
        "</body></html>";
    return html;
}

// Page n of the tests' sites: two paragraphs of its own, then the page links.
inline std::string page_body(int page)
{
    const std::string n = std::to_string(page);
    return article({"Episódio " + n + ": ação", "Fim " + n});
}

}  // namespace testing_support
