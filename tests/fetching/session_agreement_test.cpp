// Whatever page_session learns about a site or sends ahead, a search through it prints, shows and
// reports exactly what a search through the sequential client does, and no call of it returns
// later. Each row runs the same search through both against a fresh copy of one site and prints
// the times and the requests the site saw.
#include "helpers/text.h"
#include "support/agreement.h"
#include "support/cpu_time.h"
#include "support/raw_tls_server.h"
#include "support/test_site.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::agreement_row;
using testing_support::article;
using testing_support::ascii_lower_case;
using testing_support::expect_agreement;
using testing_support::page_body;
using testing_support::raw_tls_server;
using testing_support::response_head;
using testing_support::site_factory;
using testing_support::site_under_test;
using testing_support::test_site;
using testing_support::thread_cpu_seconds;
using testing_support::tls_peer;

struct session_agreement : ::testing::Test
{
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
};

// ---- HTTP/1.1 sites played by cpp-httplib ---------------------------------------------------

// How one page answers at its address as built and at that address plus "/".
enum class shape {
    file,               // served as built; the slash form gets `slash_status`
    folder,             // 301 to the slash form, which serves it
    folder_encoded,     // the same, the Location spelling the page number as %3N
    folder_misencoded,  // 301 to a folder literally named %3N, which serves it: another segment
    folder_lower_case,  // 301 to the slash form in lower case
    moved,              // 301 to the same page of the title "Beta", with a slash, which serves it
    chain,              // 302 to /hop/…, which answers 301 to the slash form
    loop,               // 301 to itself, either form
    gone,               // 301 to the first page, either form, as for a page the site lacks
    stalls_at_slash,    // served as built; the slash form never answers
    slash_only,         // 404 as built; the slash form serves it
    other_slash_page,   // served as built; the slash form serves another page's text
    moved_elsewhere,    // 301 to "Beta"'s page, whose text differs; the slash form serves it
};

struct page_shape
{
    shape kind = shape::file;
    int status = 200;  // other than 200: the answer at either form
    int slash_status = 404;
    // For a folder: permanent redirects the address as built takes before the one to the slash
    // form, and that the slash form takes before the page.
    int hops_before = 0;
    int hops_after = 0;
};

// The text a search shows for the given pages' bodies, in order.
std::string shown_text(const std::vector<int>& pages)
{
    std::string text;
    for (const int page : pages) {
        const std::string n = std::to_string(page);
        text += "Episódio " + n + ": ação\nFim " + n + "\n\n";
    }
    return text;
}

// Holds a request unanswered for longer than the stall limit, or until the site stops.
struct stall_gate
{
    std::chrono::milliseconds time{0};
    std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;

    void hold()
    {
        std::unique_lock lock(mutex);
        stopping.wait_for(lock, time, [this] { return stopped; });
    }
    void release()
    {
        const std::lock_guard lock(mutex);
        stopped = true;
        stopping.notify_all();
    }
};

// The title "Alfa" (any letter case) with pages 1 to shapes.size(); other pages are missing. The
// title "Beta" has the pages that Alfa's are moved to.
struct shaped_site : site_under_test
{
    explicit shaped_site(std::vector<page_shape> pages, bool close_each = false)
        : gate(std::make_shared<stall_gate>()),
          site([this, pages, close_each](httplib::SSLServer& server) {
              // Nagle's wait on the site's small writes would blur the times compared.
              server.set_tcp_nodelay(true);
              server.Get(".*", [gate = gate, pages, close_each](const httplib::Request& request,
                                                                httplib::Response& response) {
                  answer(pages, request.path, response, *gate);
                  if (close_each)
                      response.set_header("Connection", "close");
              });
          })
    {
        gate->time = settings().stall_limit + std::chrono::seconds(1);
    }

    ~shaped_site() override { gate->release(); }

    summaries::site_settings settings() const override
    {
        return testing_support::patient(site.settings());
    }
    int requests() const override { return static_cast<int>(site.requests().size()); }

    // "/<chain>/<count>" + path: a hop of a chain of permanent redirects.
    static bool hop(std::string_view chain, std::string& path, int& left)
    {
        const std::string prefix = "/" + std::string(chain) + "/";
        if (!path.starts_with(prefix))
            return false;
        const auto end = path.find('/', prefix.size());
        left = std::atoi(path.c_str() + prefix.size());
        path.erase(0, end);
        return true;
    }

    static void answer(const std::vector<page_shape>& pages, std::string path,
                       httplib::Response& response, stall_gate& gate)
    {
        if (path.starts_with("/hop/")) {
            response.set_redirect(path.substr(4) + "/", 301);
            return;
        }
        int left = 0;
        if (hop("before", path, left)) {
            response.set_redirect(
                left > 1 ? "/before/" + std::to_string(left - 1) + path : path + "/", 301);
            return;
        }
        if (hop("after", path, left)) {
            response.set_redirect(
                left > 1 ? "/after/" + std::to_string(left - 1) + path : "/final" + path, 301);
            return;
        }
        const bool at_final = path.starts_with("/final/");
        if (at_final)
            path.erase(0, 6);
        const std::string moved_slug = "/beta-resumo-dos-proximos-episodios";
        const bool at_moved = path.starts_with(moved_slug);
        const std::string slug = at_moved ? moved_slug : "/alfa-resumo-dos-proximos-episodios";
        if (!ascii_lower_case(path).starts_with(slug)) {
            response.status = 404;
            return;
        }
        const std::string base = path.substr(0, slug.size());
        std::string rest = path.substr(slug.size());
        const bool slash = rest.ends_with('/');
        if (slash)
            rest.pop_back();
        // httplib hands over the path decoded once: a segment still reading %3N was sent encoded
        // twice.
        const bool misencoded = rest.starts_with("/%3");
        const int page = rest.empty() ? 1
                         : misencoded ? std::atoi(rest.c_str() + 3)
                         : rest.find_first_not_of("/0123456789") == std::string::npos
                             ? std::atoi(rest.c_str() + 1)
                             : 0;
        if (page < 1 || page > static_cast<int>(pages.size())) {
            response.status = 404;
            response.set_content(article({"não existe", "fim"}), "text/html");
            return;
        }
        const page_shape& this_page = pages[page - 1];
        const auto serve = [&](int text_of = 0) {
            response.set_content(page_body(text_of ? text_of : page), "text/html");
        };
        if (at_final)
            return serve();
        if (at_moved) {
            if (this_page.kind == shape::moved && slash)
                serve();
            else if (this_page.kind == shape::moved_elsewhere && slash)
                serve(page + 200);
            else
                response.status = 404;
            return;
        }
        if (this_page.status != 200) {
            response.status = this_page.status;
            if (this_page.status == 206) {
                response.set_header("Content-Range", "bytes 0-99/1000");
                response.set_content(page_body(page).substr(0, 100), "text/html");
            } else if (this_page.status != 204 && this_page.status != 304) {
                response.set_content(article({"erro", "do", "servidor"}), "text/html");
            }
            return;
        }
        switch (this_page.kind) {
            case shape::file:
                if (slash)
                    response.status = this_page.slash_status;
                else
                    serve();
                return;
            case shape::stalls_at_slash:
                if (slash)
                    gate.hold();
                else
                    serve();
                return;
            case shape::slash_only:
                if (slash)
                    serve();
                else
                    response.status = 404;
                return;
            case shape::other_slash_page:
                serve(slash ? page + 100 : 0);
                return;
            case shape::moved_elsewhere:
                if (slash)
                    serve();
                else
                    response.set_redirect(moved_slug + rest + "/", 301);
                return;
            case shape::folder:
            case shape::folder_encoded:
            case shape::folder_misencoded:
            case shape::folder_lower_case:
                if (slash && this_page.kind == shape::folder_misencoded && !misencoded)
                    response.status = 404;
                else if (slash && this_page.hops_after > 0)
                    response.set_redirect(
                        this_page.hops_after > 1
                            ? "/after/" + std::to_string(this_page.hops_after - 1) + path
                            : "/final" + path,
                        301);
                else if (slash)
                    serve();
                else if (this_page.kind == shape::folder && this_page.hops_before > 0)
                    response.set_redirect("/before/" + std::to_string(this_page.hops_before) + path,
                                          301);
                else if (this_page.kind == shape::folder)
                    response.set_redirect(path + "/", 301);
                else if (this_page.kind == shape::folder_lower_case)
                    response.set_redirect(ascii_lower_case(path) + "/", 301);
                else {
                    std::string spelled = base + "/";
                    for (const char digit : std::to_string(page))
                        spelled += (this_page.kind == shape::folder_encoded ? "%3" : "%253") +
                                   std::string(1, digit);
                    response.set_redirect(spelled + "/", 301);
                }
                return;
            case shape::chain:
                if (slash)
                    return serve();
                response.set_redirect("/hop" + path, 302);
                return;
            case shape::moved:
                response.set_redirect(moved_slug + rest + "/", 301);
                return;
            case shape::loop:
                response.set_redirect(path, 301);
                return;
            case shape::gone:
                response.set_redirect(base + "/", 301);
                return;
        }
    }

    std::shared_ptr<stall_gate> gate;
    test_site site;
};

site_factory shaped(std::vector<page_shape> pages, bool close_each = false)
{
    return [pages, close_each] { return std::make_unique<shaped_site>(pages, close_each); };
}

const page_shape file{shape::file};
const page_shape folder{shape::folder};

page_shape with_status(int status)
{
    return {shape::folder, status};
}

TEST_F(session_agreement, sites_that_follow_one_rule_or_none)
{
    const agreement_row rows[] = {
        {"every page redirecting, as the real site", shaped({folder, folder, folder}), "Alfa", 3,
         4},
        {"every page redirecting, one page", shaped({folder}), "Alfa", 1, 2},
        {"direct", shaped({file, file, file}), "Alfa", 3, 3},
        {"a file among folders", shaped({folder, file, folder})},
        {"the learned form failing later, then again", shaped({file, file, folder, folder, folder}),
         "Alfa", 5},
        {"folders and files taking turns", shaped({folder, file, folder, file, folder, file}),
         "Alfa", 6},
        {"a file whose slash form is a server error",
         shaped({folder, {shape::file, 200, 500}, folder})},
        {"Connection: close after every answer", shaped({folder, file, folder}, true)},
        {"a page past the last goes to the first", shaped({folder, folder, folder, {shape::gone}}),
         "Alfa", 5},
        {"a redirect chain", shaped({{shape::chain}, {shape::chain}, {shape::chain}})},
        {"a redirect loop at page 2", shaped({folder, {shape::loop}, folder})},
        {"the page number percent-encoded",
         shaped({{shape::folder_encoded}, {shape::folder_encoded}, {shape::folder_encoded}})},
        {"the page number encoded twice", shaped({folder, {shape::folder_misencoded}, folder})},
        {"capitals redirected to the lower-case address with a slash",
         shaped(
             {{shape::folder_lower_case}, {shape::folder_lower_case}, {shape::folder_lower_case}}),
         "ALFA", 3, 4},
        {"accents and capitals, the site's address in lower case",
         shaped(
             {{shape::folder_lower_case}, {shape::folder_lower_case}, {shape::folder_lower_case}}),
         "Álfa", 3, 4},
        {"punctuation typed as written, the site's address in lower case",
         shaped(
             {{shape::folder_lower_case}, {shape::folder_lower_case}, {shape::folder_lower_case}}),
         "¡ÁLFA!", 3, 4},
        {"every page moved to another title's address",
         shaped({{shape::moved}, {shape::moved}, {shape::moved}}), "Alfa", 3, 4},
        {"one page moved to another title's address", shaped({folder, folder, {shape::moved}})},
        {"a learned address that later gives 404",
         shaped({file, {shape::folder_lower_case}, {shape::folder_lower_case}}), "ALFA", 3},
    };
    for (const auto& row : rows)
        expect_agreement(row);
}

TEST_F(session_agreement, learned_addresses_show_what_the_addresses_as_built_show)
{
    // The stall limit is 2 s, and libcurl looks at a transfer's speed once a second, so the
    // stall is noticed between 2 and 3 s after the request leaves: about 2.0 s late when idle, and
    // a whole second more when the check that falls just short of 2 s is followed by the next.
    const double stall = 3.0 * testing_support::memory_checker_slowdown();
    const page_shape stalls{shape::stalls_at_slash};
    agreement_row rows[] = {
        {"a learned address that stalls where the address as built answers",
         shaped({folder, stalls, folder})},
        {"five redirects, four of them after the learned address",
         shaped({folder, {shape::folder, 200, 404, 0, 4}, folder})},
        {"six redirects, five of them after the learned address",
         shaped({folder, {shape::folder, 200, 404, 0, 5}, folder})},
    };
    rows[0].may_wait_seconds = stall;
    for (const auto& row : rows)
        expect_agreement(row);
}

// The stated exceptions (docs/design.md): the learned address of a page serves it, but the address
// as built would not have led there. Each shows other text than the sequential client, and that
// text is the page's own at the learned address.
TEST_F(session_agreement, the_stated_exceptions_show_the_page_at_its_learned_address)
{
    const std::string all_three = shown_text({3, 2, 1});
    const std::string another_page_2 = shown_text({3, 102, 1});
    const agreement_row rows[] = {
        {"the address as built answers 404, its slash form serves the page",
         shaped({folder, {shape::slash_only}, folder}), "Alfa", 3, 4, 0, all_three.c_str()},
        {"the address as built is a page, its slash form another",
         shaped({folder, {shape::other_slash_page}, folder}), "Alfa", 3, 4, 0,
         another_page_2.c_str()},
        {"the address as built redirects to another title's page, its slash form serves its own",
         shaped({folder, {shape::moved_elsewhere}, folder}), "Alfa", 3, 4, 0, all_three.c_str()},
        {"the address as built takes more redirects to the learned address than page 3 took",
         shaped({folder, {shape::folder, 200, 404, 3, 2}, folder}), "Alfa", 3, -1, 0,
         all_three.c_str()},
    };
    for (const auto& row : rows)
        expect_agreement(row);
}

// ---- The CPU time of a whole search ----------------------------------------------------------

// Another site's pages, read under a search budget of the given time.
struct budgeted_site : site_under_test
{
    budgeted_site(std::unique_ptr<site_under_test> inner, std::chrono::milliseconds budget)
        : inner(std::move(inner)), budget(budget)
    {
    }
    summaries::site_settings settings() const override
    {
        auto settings = inner->settings();
        settings.search_cpu_time = budget;
        return settings;
    }
    int requests() const override { return inner->requests(); }

    std::unique_ptr<site_under_test> inner;
    std::chrono::milliseconds budget;
};

site_factory with_search_budget(site_factory site, std::chrono::milliseconds budget)
{
    return [site, budget] { return std::make_unique<budgeted_site>(site(), budget); };
}

constexpr char search_over_time[] = "de processamento para ler as suas páginas";
constexpr char page_over_time[] = "de processamento para ser lida";

TEST_F(session_agreement, a_search_whose_time_is_spent_ends_with_its_report)
{
    // Nothing left before the first read: the same report from both, whatever the machine.
    expect_agreement(
        {"a search budget of nothing", with_search_budget(shaped({folder, folder, folder}), 0ms)});

    // Pages that each cost a few milliseconds of parsing and give little text: the search's time
    // runs out long before the text limit or any page's own limit, on a machine many times
    // faster or slower than this one; a read cut to what the search had left reports the search.
    const auto page_of = [](std::size_t bytes) {
        std::string markup;
        while (markup.size() < bytes)
            markup += "<div class=\"bloco\"><span>texto fora dos parágrafos</span></div>\n";
        return "<!DOCTYPE html><p>Episódio</p><p>Fim</p>" + markup + "<p>páginas</p>";
    };
    const int slowdown = testing_support::memory_checker_slowdown();
    const struct
    {
        const char* name;
        std::string body;
        std::chrono::milliseconds search_time;
        std::chrono::milliseconds page_time;  // 0: the program's own
        const char* report;
    } rows[] = {
        {"500 pages of 1 MiB, a search budget of 100 ms", page_of(1 << 20), 100ms * slowdown, 0ms,
         search_over_time},
        // The page's own limit below what the search has left: the page's report.
        {"pages of 4 MiB, 1 ms for each page", page_of(4 << 20), 10s * slowdown, 1ms,
         page_over_time},
    };
    for (const auto& row : rows) {
        test_site site([&row](httplib::SSLServer& server) {
            server.Get(".*", [&row](const auto&, auto& response) {
                response.set_content(row.body, "text/html");
            });
        });
        auto settings = testing_support::patient(site.settings());
        settings.search_cpu_time = row.search_time;
        if (row.page_time.count() > 0)
            settings.read.cpu_time = row.page_time;
        double cpu_seconds[2] = {};
        const auto timed = [&cpu_seconds](int which, auto search) {
            const double started = thread_cpu_seconds();
            auto record = search();
            cpu_seconds[which] = thread_cpu_seconds() - started;
            return record;
        };
        const auto sequential = timed(0, [&] {
            return testing_support::run_search<testing_support::sequential_client>(settings, "Alfa",
                                                                                   500);
        });
        const auto session = timed(1, [&] {
            return testing_support::run_search<summaries::page_session>(settings, "Alfa", 500);
        });
        for (const auto* record : {&sequential, &session}) {
            std::cerr << "[ row      ] " << row.name << ": "
                      << std::count(record->out.begin(), record->out.end(), '\n')
                      << " pages asked for, " << cpu_seconds[record == &session] * 1000
                      << " ms of CPU in all; " << record->failure << '\n';
            // A slow machine may meet a page's own limit first.
            EXPECT_TRUE(record->failure.find(row.report) != std::string::npos ||
                        record->failure.find(page_over_time) != std::string::npos)
                << row.name << ": " << record->failure;
        }
    }
}

TEST_F(session_agreement, statuses_other_than_200)
{
    for (const int status : {204, 206, 304, 404, 500}) {
        const std::string code = std::to_string(status);
        expect_agreement({code + " at page 2 of a redirecting site",
                          shaped({folder, with_status(status), folder})});
        expect_agreement(
            {code + " at page 2 of a direct site", shaped({file, {shape::file, status}, file})});
    }
}

// ---- HTTP/1.1 sites played byte by byte, for faults of the connection ------------------------

// What page 2 gets, at the address it is served at.
enum class fault {
    none,
    reset,
    truncated,
    gzip_cut,  // a gzip stream cut at 60 %, its Content-Length matching the cut
};

struct raw_shape
{
    bool folders = false;  // every address answered with a 301 to it + "/", which serves
    fault at_page_2 = fault::none;
    bool close_each = false;         // Connection: close on every answer
    bool stall_after_first = false;  // no handshake for any later connection
    bool page_3_empty = false;
    bool encoded_slash_base = false;  // every page kept under a base that holds "%2F"
};

std::string gzip_cut_at_60_percent(const std::string& text)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string gzip(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(gzip.data());
    stream.avail_out = static_cast<uInt>(gzip.size());
    deflate(&stream, Z_FINISH);
    gzip.resize(stream.total_out * 6 / 10);
    deflateEnd(&stream);
    return gzip;
}

struct raw_site : site_under_test
{
    explicit raw_site(raw_shape shape)
        : server([shape](tls_peer& peer, const std::string& first) { answer(shape, peer, first); })
    {
    }

    summaries::site_settings settings() const override
    {
        auto settings = testing_support::patient(server.settings());
        // What a call that waited for a new connection would lose; a handshake under valgrind
        // takes seconds.
        settings.connect_limit = 3s * std::min(testing_support::memory_checker_slowdown(), 4);
        return settings;
    }
    int requests() const override { return server.requests(); }

    static void answer(const raw_shape& shape, tls_peer& peer, const std::string& first)
    {
        const std::string close = shape.close_each ? "Connection: close" : "X-Keep: yes";
        for (std::string head = first; !head.empty(); head = peer.read_request()) {
            const std::string path = tls_peer::path_of(head);
            const bool slash = path.ends_with('/');
            const std::string plain = slash ? path.substr(0, path.size() - 1) : path;
            const auto last_slash = plain.rfind('/');
            const int page = plain.ends_with("episodios") ? 1 : std::atoi(&plain[last_slash + 1]);
            const bool at_base = path.find("%2F") != std::string::npos;
            if (shape.encoded_slash_base && !at_base) {
                // The base spelled otherwise is another resource, "%2f" included.
                std::string location = path.find("%2f") == std::string::npos ? path : "";
                if (location.starts_with("/Alfa-"))
                    location.replace(0, 6, "/Alfa%2FBeta-");
                if (location.empty() || location.starts_with("/Alfa-"))
                    peer.write(response_head(404, {"Content-Length: 0", close}));
                else
                    peer.write(response_head(301, {"Location: " + location + (slash ? "" : "/"),
                                                   "Content-Length: 0", close}));
            } else if (shape.folders && !slash) {
                peer.write(
                    response_head(301, {"Location: " + path + "/", "Content-Length: 0", close}));
            } else if (page == 2 && shape.at_page_2 == fault::reset) {
                return peer.reset();
            } else if (page == 2 && shape.at_page_2 == fault::truncated) {
                const std::string body = page_body(page);
                peer.write(
                    response_head(200, {"Content-Type: text/html",
                                        "Content-Length: " + std::to_string(body.size() + 1000)}) +
                    body);
                return peer.close_cleanly();
            } else if (page == 2 && shape.at_page_2 == fault::gzip_cut) {
                const std::string body = gzip_cut_at_60_percent(page_body(page));
                peer.write(
                    response_head(200, {"Content-Type: text/html", "Content-Encoding: gzip",
                                        "Content-Length: " + std::to_string(body.size()), close}) +
                    body);
            } else if (page < 1 || page > 3 || slash != shape.folders) {
                peer.write(response_head(404, {"Content-Length: 0", close}));
            } else {
                const std::string body =
                    page == 3 && shape.page_3_empty ? article({}) : page_body(page);
                peer.write(
                    response_head(200, {"Content-Type: text/html",
                                        "Content-Length: " + std::to_string(body.size()), close}) +
                    body);
            }
            if (shape.close_each && shape.stall_after_first)
                return peer.hold_the_server();
            if (shape.close_each)
                return peer.close_cleanly();
        }
    }

    raw_tls_server server;
};

site_factory raw(raw_shape shape)
{
    return [shape] { return std::make_unique<raw_site>(shape); };
}

TEST_F(session_agreement, connections_that_close_stall_or_break)
{
    const agreement_row rows[] = {
        {"a stalled new connection after an empty page",
         raw({.close_each = true, .stall_after_first = true, .page_3_empty = true})},
        {"a stalled new connection after a page with text",
         raw({.close_each = true, .stall_after_first = true})},
        {"Connection: close after every answer, redirecting",
         raw({.folders = true, .close_each = true})},
        {"the early request reset", raw({.at_page_2 = fault::reset})},
        {"the early request reset, redirecting", raw({.folders = true, .at_page_2 = fault::reset})},
        {"the early request cut short", raw({.at_page_2 = fault::truncated})},
        {"the early request cut short, redirecting",
         raw({.folders = true, .at_page_2 = fault::truncated})},
        {"the early request's gzip stream cut short", raw({.at_page_2 = fault::gzip_cut})},
        {"a base that holds %2F, kept as the site spells it",
         raw({.folders = true, .encoded_slash_base = true}), "Alfa", 3, 4},
        {"the early request's gzip stream cut short, redirecting",
         raw({.folders = true, .at_page_2 = fault::gzip_cut})},
    };
    for (const auto& row : rows)
        expect_agreement(row);
    EXPECT_EQ(testing_support::without_measured_times("after 3001 milliseconds, 7 milliseconds"),
              "after # milliseconds, # milliseconds");
}

}  // namespace
