// The agreement rows over HTTP/2, against Debian's nginx serving a static site: folders answer
// their address without a slash with nginx's own 301, a file asked for with a slash is nginx's own
// 404, and one of its two servers ends every connection after one answer with a GOAWAY.
#include "support/agreement.h"
#include "support/nginx_site.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using testing_support::agreement_row;
using testing_support::article;
using testing_support::nginx_site;
using testing_support::page_body;

// Each title's pages, from page 1 up: a folder holds its page as index.html, a file is the page.
enum class kind { folder, file };

std::map<std::string, std::string> site_files()
{
    const std::map<std::string, std::vector<kind>> titles = {
        {"Pastas", {kind::folder, kind::folder, kind::folder}},
        {"Misto", {kind::folder, kind::file, kind::folder}},
        {"Trocados", {kind::folder, kind::file, kind::file, kind::folder}},
        {"Arquivos", {kind::file, kind::file, kind::file}},
    };
    std::map<std::string, std::string> files;
    for (const auto& [title, pages] : titles) {
        const std::string folder = title + "-resumo-dos-proximos-episodios";
        for (std::size_t page = 1; page <= pages.size(); ++page) {
            const std::string path = page == 1 ? folder : folder + "/" + std::to_string(page);
            // A folder cannot be a file too: a direct site's first page lives elsewhere.
            const std::string file = pages[page - 1] == kind::folder ? path + "/index.html"
                                     : page == 1                     ? title + "-1.html"
                                                                     : path;
            files[file] = page_body(static_cast<int>(page));
        }
    }
    // Kept in lower case, as a WordPress site keeps its addresses; see capitals_to_lower_case.
    for (const std::string page : {"", "/2", "/3"})
        files["capitais-resumo-dos-proximos-episodios" + page + "/index.html"] =
            page_body(page.empty() ? 1 : page.back() - '0');
    files["Vazio-resumo-dos-proximos-episodios/3/index.html"] = article({});
    files["Vazio-resumo-dos-proximos-episodios/2/index.html"] = page_body(2);
    return files;
}

// Every address of the title "Capitais" without a final slash, in any letter case, is sent to
// its lower-case form with one, as WordPress does.
const std::string capitals_to_lower_case =
    "        location ~* \"^/capitais-resumo-dos-proximos-episodios(?<page>(/[0-9]+)?)$\" {\n"
    "            return 301 /capitais-resumo-dos-proximos-episodios$page/;\n"
    "        }\n";

struct nginx_agreement : ::testing::Test
{
    static void SetUpTestSuite()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        nginx = std::make_unique<nginx_site>(
            site_files(),
            "        location = /Arquivos-resumo-dos-proximos-episodios {\n"
            "            try_files /Arquivos-1.html =404;\n"
            "        }\n" +
                capitals_to_lower_case);
    }
    static void TearDownTestSuite()
    {
        nginx.reset();
        curl_global_cleanup();
    }
    static std::unique_ptr<nginx_site> nginx;
};

std::unique_ptr<nginx_site> nginx_agreement::nginx;

// A view of one of nginx's servers counting the requests answered since it was made.
struct nginx_server : testing_support::site_under_test
{
    nginx_server(const nginx_site& site, nginx_site::server which)
        : site(site), which(which), before(site.log(which).size())
    {
    }

    summaries::site_settings settings() const override
    {
        return testing_support::patient(site.settings(which));
    }
    // nginx logs a request once it is over, a request cancelled by the client a little later,
    // and later still on a busy machine: the log counts once it has stayed the same a while.
    int requests() const override
    {
        auto lines = site.log(which);
        for (int unchanged = 0, polls = 0; unchanged < 3 && polls < 100; ++polls) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto again = site.log(which);
            unchanged = again.size() == lines.size() ? unchanged + 1 : 0;
            lines = std::move(again);
        }
        for (std::size_t line = before; line < lines.size(); ++line)
            EXPECT_TRUE(lines[line].starts_with("HTTP/2.0 ")) << lines[line];
        return static_cast<int>(lines.size() - before);
    }

    const nginx_site& site;
    nginx_site::server which;
    std::size_t before;
};

TEST_F(nginx_agreement, static_sites_over_http2)
{
    for (const auto which :
         {nginx_site::server::plain, nginx_site::server::one_answer_per_connection}) {
        const std::string server =
            which == nginx_site::server::plain ? "HTTP/2: " : "HTTP/2, GOAWAY after every answer: ";
        const auto on_nginx = [which] { return std::make_unique<nginx_server>(*nginx, which); };
        const agreement_row rows[] = {
            {server + "every page a folder", on_nginx, "Pastas", 3, 4},
            {server + "a page past the last", on_nginx, "Pastas", 4},
            {server + "every page a file", on_nginx, "Arquivos", 3, 3},
            {server + "a file among folders", on_nginx, "Misto", 3},
            {server + "two files among folders", on_nginx, "Trocados", 4},
            {server + "a page that gives nothing", on_nginx, "Vazio", 3},
            {server + "accents and capitals, the site's address in lower case", on_nginx,
             "Capitáis", 3, 4},
            {server + "capitals, a page past the last", on_nginx, "CAPITAIS", 4},
            {server + "punctuation typed as written, the site's address in lower case", on_nginx,
             "«Capitáis?»", 3, 4},
        };
        for (const auto& row : rows)
            testing_support::expect_agreement(row);
    }
}

}  // namespace
