// Runs the real window against a local site and stops at each view until told to go on, so that
// scripts/screenshots can take its picture. Usage: screenshot-driver BASE_URL CA_FILE TITLE LIMIT
#include "main_window.h"
#include "novela_app.h"
#include "ui_driving/event_loop.h"

#include <poll.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <chrono>
#include <iostream>
#include <string>

namespace {

using testing_support::settle;
using testing_support::wait_for;

// About half a second: long enough for the window to finish painting before its picture is taken.
constexpr int turns_to_paint = 100;

// Tells the script which view is on screen, then waits for its go-ahead line on stdin.
void announce_and_wait(const char* view)
{
    std::cout << view << std::endl;
    wait_for(
        [] {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            return ::poll(&input, 1, 0) > 0;
        },
        std::chrono::minutes(1));
    std::string line;
    std::getline(std::cin, line);
}

class screenshot_app : public NovelaReaderApp
{
public:
    screenshot_app(summaries::site_settings site, std::string title, std::string limit)
        : site(std::move(site)), title(std::move(title)), limit(std::move(limit))
    {
    }

    bool OnInit() override
    {
        prepare_process();
        window = new NovelaReader(site);
        CallAfter([this] { run(); });
        return true;
    }

private:
    void click(wxWindow* control)
    {
        simulator.MouseMove(control->GetScreenRect().GetPosition() + control->GetSize() / 2);
        settle(turns_to_paint);
        simulator.MouseClick();
        settle(turns_to_paint);
    }

    void type_into(wxTextCtrl* field, const std::string& text)
    {
        click(field);
        simulator.Text(text.c_str());
        wait_for([&] { return field->GetValue() == text; }, std::chrono::seconds(5));
    }

    void run()
    {
        wait_for([this] { return window->IsShownOnScreen(); }, std::chrono::seconds(10));
        settle(turns_to_paint);
        type_into(window->search_text, title);
        type_into(window->limit_text, limit);
        announce_and_wait("input-view");

        click(window->search_button);
        wait_for([this] { return !window->result_text->IsEmpty(); }, std::chrono::seconds(30));
        window->result_text->ShowPosition(0);
        settle(turns_to_paint);
        announce_and_wait("results-view");
        window->Close();
    }

    summaries::site_settings site;
    std::string title;
    std::string limit;
    NovelaReader* window = nullptr;
    wxUIActionSimulator simulator;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: screenshot-driver BASE_URL CA_FILE TITLE LIMIT\n";
        return 2;
    }
    summaries::site_settings site;
    site.base_url = argv[1];
    site.ca_file = argv[2];
    wxApp::SetInstance(new screenshot_app(site, argv[3], argv[4]));
    int wx_argc = 1;
    return wxEntry(wx_argc, argv);
}
