// The real window searching a loopback site, for tools that read and drive it from outside as a
// screen-reader user would: tests/a11y/window_test.py and scripts/orca-speech.
// Usage: a11y-driver [--closed-site] [--delay MILLISECONDS]
//   --closed-site  the site's address has nothing listening, so every search fails to connect
//   --delay        the lowest page answers only after this long, as a slow site would
// SIGTERM closes the window as a user would, so the process ends normally.
#include "main_window.h"
#include "novela_app.h"
#include "support/test_site.h"

#include <wx/timer.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <string_view>
#include <thread>

namespace {

using testing_support::article;
using testing_support::page_path;

struct options
{
    bool closed_site = false;
    std::chrono::milliseconds delay{0};
};

options read_options(int argc, char** argv)
{
    options result;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--closed-site")
            result.closed_site = true;
        else if (argument == "--delay" && i + 1 < argc)
            result.delay = std::chrono::milliseconds(std::stoll(argv[++i]));
        else
            throw std::invalid_argument(
                "usage: a11y-driver [--closed-site] [--delay MILLISECONDS]");
    }
    return result;
}

// Two pages of "Alfa Beta"; the last paragraph of each is the page links, which the program drops.
testing_support::test_site::routes two_pages(std::chrono::milliseconds delay)
{
    return [delay](httplib::SSLServer& server) {
        server.Get(page_path("Alfa-Beta", 2), [](const auto&, auto& response) {
            response.set_content(article({"Capítulo 12: Helena encontra a carta.",
                                          "Capítulo 13: Caetano volta à fazenda.", "Páginas"}),
                                 "text/html; charset=utf-8");
        });
        server.Get(page_path("Alfa-Beta", 1), [delay](const auto&, auto& response) {
            std::this_thread::sleep_for(delay);
            response.set_content(article({"Capítulo 14: a festa na cidade.", "Páginas"}),
                                 "text/html; charset=utf-8");
        });
    };
}

std::atomic<bool> close_requested = false;

class driver_app : public NovelaReaderApp
{
public:
    explicit driver_app(summaries::site_settings site) : site(std::move(site)) {}

    bool OnInit() override
    {
        prepare_process();
        auto* window = new NovelaReader(site);
        // The signal only sets a flag; the close itself happens in the event loop, as a user's
        // would.
        std::signal(SIGTERM, [](int) { close_requested = true; });
        close_check.Bind(wxEVT_TIMER, [this, window](wxTimerEvent&) {
            if (close_requested) {
                close_check.Stop();
                window->Close();
            }
        });
        close_check.Start(100);
        return true;
    }

private:
    summaries::site_settings site;
    wxTimer close_check;
};

}  // namespace

int main(int argc, char** argv)
{
    const options chosen = read_options(argc, argv);
    std::optional<testing_support::test_site> site;
    summaries::site_settings settings;
    if (chosen.closed_site) {
        settings = testing_support::loopback_site(9);  // discard: nothing listens there
    } else {
        site.emplace(two_pages(chosen.delay));
        settings = site->settings();
        settings.total_limit = chosen.delay + std::chrono::seconds(10);
        settings.stall_limit =
            std::chrono::duration_cast<std::chrono::seconds>(settings.total_limit);
    }
    wxApp::SetInstance(new driver_app(settings));
    int wx_argc = 1;
    return wxEntry(wx_argc, argv);
}
