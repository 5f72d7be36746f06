// What the results box costs to show a text of each shape: the time from handing it the text
// until the event loop is idle again, and from a key that scrolls to the text's far end (Ctrl+End)
// until it is idle again. The box's limits (box_limits) are 256 Ki characters, lines of 4 Ki,
// 256 tabs in a line and 32 marks on a letter; the shapes go up to them and past them. Run under a
// display (xvfb-run -a box-cost); prints one line per shape and size.
//   box-cost [characters...]     sizes to try (default: 4096 16384 65536 262144 1048576)
//   BOX_SHAPE=words              only the shapes whose names hold the words
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct shape
{
    const char* name;
    std::function<wxString(std::size_t characters)> make;
    std::size_t most = 1 << 30;  // the cost grows with the square: larger sizes take hours
};

wxString repeated(const wxString& piece, std::size_t characters)
{
    wxString text;
    text.reserve(characters);
    while (text.length() + piece.length() <= characters)
        text += piece;
    return text;
}

wxString in_lines(const wxString& piece, std::size_t line_length, std::size_t characters)
{
    const wxString line = repeated(piece, line_length - 1) + "\n";
    return repeated(line, characters);
}

const wxString mark = wxString::FromUTF8("\u0301");

// Each shape alone on one line, then in lines as long as the box takes (16 Ki characters), then
// at the box's other limits: 256 tabs in a line, 32 marks on a letter; and ordinary lines.
const std::vector<shape> shapes = {
    {"one line, no white space", [](std::size_t n) { return repeated("x", n); }},
    {"one line of words", [](std::size_t n) { return repeated("palavra ", n); }},
    {"one line, right to left",
     [](std::size_t n) { return repeated(wxString::FromUTF8("שלום"), n); }},
    {"one line, CJK", [](std::size_t n) { return repeated(wxString::FromUTF8("中文字"), n); }},
    {"one line, emoji", [](std::size_t n) { return repeated(wxString::FromUTF8("😀"), n); }},
    {"one line, accented letters as marks", [](std::size_t n) { return repeated("e" + mark, n); }},
    {"one line, a letter and its marks", [](std::size_t n) { return "a" + repeated(mark, n - 1); },
     65536},
    {"one line, tabs", [](std::size_t n) { return repeated("x\t", n); }, 65536},
    {"16 Ki lines, no white space", [](std::size_t n) { return in_lines("x", 16384, n); }},
    {"16 Ki lines, right to left",
     [](std::size_t n) { return in_lines(wxString::FromUTF8("שלום"), 16384, n); }},
    {"16 Ki lines, CJK",
     [](std::size_t n) { return in_lines(wxString::FromUTF8("中文字"), 16384, n); }},
    {"16 Ki lines, emoji",
     [](std::size_t n) { return in_lines(wxString::FromUTF8("😀"), 16384, n); }},
    {"16 Ki lines, 256 tabs each",
     [](std::size_t n) { return in_lines(repeated("x", 63) + "\t", 16384, n); }},
    {"16 Ki lines, letters with 32 marks",
     [](std::size_t n) { return in_lines("a" + repeated(mark, 32), 16384, n); }},
    {"4 Ki lines, no white space", [](std::size_t n) { return in_lines("x", 4096, n); }},
    {"4 Ki lines, right to left",
     [](std::size_t n) { return in_lines(wxString::FromUTF8("שלום"), 4096, n); }},
    {"4 Ki lines, CJK",
     [](std::size_t n) { return in_lines(wxString::FromUTF8("中文字"), 4096, n); }},
    {"4 Ki lines, emoji", [](std::size_t n) { return in_lines(wxString::FromUTF8("😀"), 4096, n); }},
    {"4 Ki lines, 256 tabs each",
     [](std::size_t n) { return in_lines(repeated("x", 15) + "\t", 4096, n); }},
    {"4 Ki lines, letters with 32 marks",
     [](std::size_t n) { return in_lines("a" + repeated(mark, 32), 4096, n); }},
    {"4 Ki lines, letters with 16 marks",
     [](std::size_t n) { return in_lines("a" + repeated(mark, 16), 4096, n); }},
    {"4 Ki lines, 2048 tabs each", [](std::size_t n) { return in_lines("x\t", 4096, n); }, 262144},
    {"4 Ki lines, a letter and 4094 marks",
     [](std::size_t n) { return repeated("a" + repeated(mark, 4094) + "\n", n); }, 262144},
    {"90-character lines", [](std::size_t n) { return in_lines("x", 90, n); }},
    {"90-character lines, CJK",
     [](std::size_t n) { return in_lines(wxString::FromUTF8("中"), 90, n); }},
    {"90-character lines, emoji",
     [](std::size_t n) { return in_lines(wxString::FromUTF8("😀"), 90, n); }},
};

// Runs the loop until every source above the lowest priority is done.
double seconds_until_idle(clock_type::time_point since)
{
    bool idle = false;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &idle, nullptr);
    while (!idle)
        g_main_context_iteration(nullptr, TRUE);
    return std::chrono::duration<double>(clock_type::now() - since).count();
}

class box_cost_app : public wxApp
{
public:
    bool OnInit() override
    {
        for (int i = 1; i < argc; ++i)
            sizes.push_back(std::strtoull(argv[i].utf8_str(), nullptr, 10));
        if (sizes.empty())
            sizes = {4096, 16384, 65536, 262144, 1048576};
        CallAfter([this] {
            measure();
            ExitMainLoop();
        });
        return true;
    }

private:
    void measure()
    {
        std::printf("%-38s %10s %10s %10s %10s\n", "shape", "characters", "handler s", "idle s",
                    "scroll s");
        const char* only = std::getenv("BOX_SHAPE");
        for (const shape& s : shapes) {
            if (only != nullptr && std::string(s.name).find(only) == std::string::npos)
                continue;
            for (const std::size_t size : sizes) {
                if (size > s.most)
                    continue;
                // The box as the window builds it, in a fresh frame for each text.
                auto* frame =
                    new wxFrame(nullptr, wxID_ANY, "box", wxDefaultPosition, wxSize(600, 400));
                auto* panel = new wxPanel(frame);
                auto* box = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                           wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
                box->SetMinSize(wxSize(-1, 200));
                auto* column = new wxBoxSizer(wxVERTICAL);
                column->Add(box, wxSizerFlags().Expand().Border(wxALL, 5));
                panel->SetSizer(column);
                frame->Show();
                seconds_until_idle(clock_type::now());

                const wxString text = s.make(size);
                const auto started = clock_type::now();
                box->ChangeValue(text);
                box->SetFocus();
                panel->Layout();
                const double handler =
                    std::chrono::duration<double>(clock_type::now() - started).count();
                const double idle = seconds_until_idle(started);

                wxUIActionSimulator keys;
                const auto scrolled = clock_type::now();
                keys.Char(WXK_END, wxMOD_CONTROL);
                const double scroll = seconds_until_idle(scrolled);
                std::printf("%-38s %10zu %10.3f %10.3f %10.3f\n", s.name, text.length(), handler,
                            idle, scroll);
                std::fflush(stdout);
                frame->Destroy();
                seconds_until_idle(clock_type::now());
            }
        }
    }

    std::vector<std::size_t> sizes;
};

}  // namespace

wxIMPLEMENT_APP(box_cost_app);
