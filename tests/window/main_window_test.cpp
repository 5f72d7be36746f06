// The window as the user sees it: the input view, and searches started with a real mouse click.
#include "helpers/text.h"
#include "support/gui.h"
#include "support/test_site.h"

#include <wx/panel.h>
#include <wx/sizer.h>

#include <cstdlib>
#include <map>

namespace {

using testing_support::article;
using testing_support::ascii_lower_case;
using testing_support::page_path;
using testing_support::press;
using testing_support::repeated;
using testing_support::settle;
using testing_support::test_site;
using testing_support::wait_for;
using testing_support::window_under_test;

// Both view checks walk this one list, so a control added to the input form has to be added here
// or neither check will notice it.
std::vector<wxWindow*> input_controls(NovelaReader* window)
{
    return {window->search_label, window->search_text, window->limit_label, window->limit_text,
            window->search_button};
}

// Demands that each input control is both shown and enabled and that both result controls are
// hidden. Whether the hidden result box is enabled is not looked at.
bool shows_input_view(NovelaReader* window)
{
    for (wxWindow* control : input_controls(window))
        if (!control->IsShown() || !control->IsEnabled())
            return false;
    return !window->result_label->IsShown() && !window->result_text->IsShown();
}

// Stricter than the opposite of shows_input_view(): a window caught half-way, say with one label
// hidden but still enabled, fails both checks.
bool shows_results_view(NovelaReader* window)
{
    // Being hidden is not enough. A control that is hidden but still enabled counts as left over
    // from the input view.
    for (wxWindow* control : input_controls(window))
        if (control->IsShown() || control->IsEnabled())
            return false;
    return window->result_label->IsShown() && window->result_text->IsShown() &&
           window->result_text->IsEnabled();
}

// Fills the fields and clicks "Pesquisar"; returns once the results view is up.
void search(NovelaReader* window, const char* title, const char* limit)
{
    // ChangeValue() sets the text without sending a text event, so the click below is what sets
    // the window to work. The title may hold accents and needs decoding from UTF-8, while the
    // limits used here are plain ASCII.
    window->search_text->ChangeValue(wxString::FromUTF8(title));
    window->limit_text->ChangeValue(limit);
    testing_support::click(window->search_button);
    // A failed ASSERT in a helper returns from the helper only. The calling test goes on, and so
    // still collects the output it began to capture before the call.
    ASSERT_TRUE(wait_for([&] { return window->result_label->IsShown(); }));
    settle();
}

// A site whose pages 1..3 of "Alfa-Beta" hold two paragraphs each, and the page links.
test_site three_page_site(int empty_page = 0, int missing_page = 0)
{
    // The parameters are captured by value because the handlers answer requests after this
    // function has returned. Pages count from 1, so the default 0 matches no page and leaves all
    // three with text.
    return test_site([=](httplib::SSLServer& server) {
        for (int page = 1; page <= 3; ++page) {
            server.Get(page_path("Alfa-Beta", page), [=](const auto&, auto& response) {
                const std::string n = std::to_string(page);
                // The missing page is tested first: if both parameters named the same page, it
                // would answer 404 and not an empty article.
                if (page == missing_page)
                    response.status = 404;
                else if (page == empty_page)
                    response.set_content(article({}), "text/html");
                else
                    response.set_content(article({"Episódio " + n + ": ação", "Fim " + n}),
                                         "text/html; charset=utf-8");
            });
        }
    });
}

TEST(main_window, starts_in_the_input_view_laid_out_as_a_column)
{
    window_under_test window(summaries::builtin_site());
    EXPECT_EQ(window->GetTitle(), "Tivarosa Por Brindaleu");
    EXPECT_EQ(window->GetSize(), wxSize(600, 400));
    EXPECT_TRUE(shows_input_view(window.window));
    EXPECT_EQ(window->search_label->GetLabel(), "Digite o texto a pesquisar:");
    EXPECT_EQ(window->limit_label->GetLabel(),
              wxString::FromUTF8("Digite o limite de páginas a pesquisar:"));
    EXPECT_EQ(window->search_button->GetLabel(), "Pesquisar");
    EXPECT_EQ(window->search_button->GetId(), wxID_OK);

    // Widths are measured inside the panel that holds the controls, since the window's own size
    // also includes its frame.
    auto* panel = window->search_text->GetParent();
    // The starting size, then a wider and a narrower one, so that the column is seen both to
    // stretch and to shrink.
    for (const wxSize size : {wxSize(600, 400), wxSize(900, 500), wxSize(420, 380)}) {
        window->SetSize(size);
        settle();
        const int width = panel->GetClientSize().x;
        for (wxWindow* item : {static_cast<wxWindow*>(window->search_label),
                               static_cast<wxWindow*>(window->search_text),
                               static_cast<wxWindow*>(window->limit_label),
                               static_cast<wxWindow*>(window->limit_text)}) {
            EXPECT_EQ(item->GetPosition().x, 5);
            // A border of 5 on each side: a panel 600 wide gives items 590 wide.
            EXPECT_EQ(item->GetSize().x, width - 10) << "at width " << width;
        }
        const wxRect button = window->search_button->GetRect();
        // Whole-number halves can put the centre one pixel off. In a panel 600 wide, a button 85
        // wide sits at x = 257, its centre comes out as 257 + 42 = 299, and the middle is 300.
        EXPECT_LE(std::abs(button.x + button.width / 2 - width / 2), 1) << "at width " << width;
        // GetBottom() is the last row inside the rectangle, so + 1 gives the first row below it
        // and + 10 is the gap. A field at y = 60 and 30 high has its bottom at 89, which puts the
        // button at 100.
        EXPECT_EQ(button.y, window->limit_text->GetRect().GetBottom() + 1 + 10);
        // The hidden results take no room: the column ends with the button's border.
        EXPECT_EQ(panel->GetSizer()->CalcMin().y, button.GetBottom() + 1 + 5);
    }
}

TEST(main_window, a_search_shows_every_page_highest_first_and_focuses_the_box)
{
    // Declared before the window, so it is destroyed after it: the server is still there for as
    // long as the window is.
    const auto site = three_page_site();
    window_under_test window(site.settings());
    ::testing::internal::CaptureStdout();
    search(window.window, "Alfa Beta", "3");
    const std::string out = ::testing::internal::GetCapturedStdout();

    // Compares the whole list, so a page fetched twice, left out or taken in another order fails
    // here.
    EXPECT_EQ(site.paths(),
              (std::vector<std::string>{page_path("Alfa-Beta", 3), page_path("Alfa-Beta", 2),
                                        page_path("Alfa-Beta", 1)}));
    // Each paragraph ends with a line feed and each page adds one more, which leaves a blank line
    // even after the last page.
    EXPECT_EQ(window->result_text->GetValue(),
              wxString::FromUTF8("Episódio 3: ação\nFim 3\n\nEpisódio 2: ação\nFim 2\n\n"
                                 "Episódio 1: ação\nFim 1\n\n"));
    EXPECT_TRUE(shows_results_view(window.window));
    EXPECT_EQ(wxWindow::FindFocus(), window->result_text);
    EXPECT_EQ(window->result_label->GetLabel(), "Resultados:");
    EXPECT_EQ(window->result_label->GetPosition(), wxPoint(5, 5));
    EXPECT_EQ(window->result_text->GetSize().y, 200);

    // Page 1 lives at the bare address. Only pages 2 and 3 carry their number after a slash.
    const std::string base = site.base_url() + "Alfa-Beta-resumo-dos-proximos-episodios";
    EXPECT_EQ(out,
              "URL final: " + base + "/3\nURL final: " + base + "/2\nURL final: " + base + "\n");
}

TEST(main_window, a_page_that_gives_nothing_replaces_everything_with_the_message)
{
    const struct
    {
        const char* name;
        int empty_page;
        int missing_page;
        // The pages asked for, in order. The last one listed is the page that gave nothing, since
        // the search stops there.
        std::vector<int> fetched;
    } cases[] = {
        {"highest page missing", 0, 3, {3}},
        {"lowest page without paragraphs", 1, 0, {3, 2, 1}},
        {"middle page missing", 0, 2, {3, 2}},
    };
    for (const auto& c : cases) {
        // A new site for each case, so that its record of paths holds this search alone.
        const auto site = three_page_site(c.empty_page, c.missing_page);
        window_under_test window(site.settings());
        ::testing::internal::CaptureStdout();
        search(window.window, "Alfa Beta", "3");
        ::testing::internal::GetCapturedStdout();

        std::vector<std::string> expected;
        for (int page : c.fetched)
            expected.push_back(page_path("Alfa-Beta", page));
        EXPECT_EQ(site.paths(), expected) << c.name;
        // Text already read is dropped as well: in the second case pages 3 and 2 both had
        // paragraphs, yet only the message is left.
        EXPECT_EQ(window->result_text->GetValue(), "Nenhum resultado encontrado.") << c.name;
        EXPECT_EQ(wxWindow::FindFocus(), window->result_text) << c.name;
    }
}

TEST(main_window, a_limit_below_one_fetches_nothing)
{
    for (const char* limit : {"0", "-3", " +0 "}) {
        const auto site = three_page_site();
        window_under_test window(site.settings());
        search(window.window, "Alfa Beta", limit);
        EXPECT_TRUE(site.requests().empty()) << limit;
        EXPECT_TRUE(shows_results_view(window.window)) << limit;
        // Empty, and not the "Nenhum resultado" message: that one is for a page that was fetched
        // and gave nothing.
        EXPECT_EQ(window->result_text->GetValue(), "") << limit;
        EXPECT_EQ(wxWindow::FindFocus(), window->result_text) << limit;
    }
}

TEST(main_window, a_failed_search_reports_on_stderr_and_leaves_an_empty_focused_box)
{
    // One site serves all the cases, and nothing here clears its record between them. The request
    // counts hold because the only case that reaches it comes last; a case added after that one
    // must allow for its three requests.
    const auto site = three_page_site();
    auto closed_port = site.settings();
    closed_port.base_url = "https://127.0.0.1:9/";  // discard: nothing listens there
    // Each page gives 22 characters and two line feeds: the third page passes 50.
    auto little_text = site.settings();
    // With the line feeds the total is 24 after one page and 48 after two, so the third is still
    // fetched. Accented letters count once each: in bytes a page would take 27, and the second
    // would already pass 50.
    little_text.read.text_characters = 50;

    const struct
    {
        const char* name;
        summaries::site_settings settings;
        const char* limit;
        const char* report;
        // Cases that leave this out expect the search to end without a single request reaching the
        // site.
        std::size_t requests = 0;
    } cases[] = {
        {"unreadable limit", site.settings(), "2.5", "erro: limite de páginas inválido: \"2.5\""},
        {"empty limit", site.settings(), "", "erro: limite de páginas inválido: \"\""},
        {"connection refused", closed_port, "2",
         "erro: falha ao obter https://127.0.0.1:9/Alfa-Beta-resumo-dos-proximos-episodios/2: "
         "Couldn't connect to server"},
        {"more text than the box is given", little_text, "3",
         "erro: o texto da pesquisa passa de 50 caracteres", 3},
    };
    for (const auto& c : cases) {
        window_under_test window(c.settings);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        search(window.window, "Alfa Beta", c.limit);
        ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();

        // rfind() from position 0 can only match at the start, so the report is a prefix and
        // whatever follows it is free to vary.
        EXPECT_EQ(err.rfind(c.report, 0), 0u) << c.name << ": " << err;
        // One line feed means one report: a failure told twice, or spread over two lines, is
        // caught here.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_EQ(site.requests().size(), c.requests) << c.name;
        EXPECT_TRUE(shows_results_view(window.window)) << c.name;
        EXPECT_EQ(window->result_text->GetValue(), "") << c.name;
        EXPECT_EQ(wxWindow::FindFocus(), window->result_text) << c.name;
        // The results view is still laid out, and the window keeps handling events.
        EXPECT_EQ(window->result_label->GetPosition(), wxPoint(5, 5)) << c.name;
        // A new size after the failure shows whether size events still arrive: the box has to
        // follow the new width.
        window->SetSize(wxSize(700, 450));
        settle();
        EXPECT_EQ(window->result_text->GetSize().x,
                  window->result_text->GetParent()->GetClientSize().x - 10)
            << c.name;
    }
}

// A site shaped as WordPress keeps its posts: pages 1..3 of each slug live only at their lower-case
// address with a final slash, and every other letter case, or no slash, is a 301 to it.
test_site wordpress_site(const std::vector<std::string>& slugs)
{
    // The list is copied into both lambdas, because the server uses it after the caller's vector
    // may be gone.
    return test_site([slugs](httplib::SSLServer& server) {
        // One handler takes every path, because the letter case may vary in ways that fixed routes
        // would not match.
        server.Get(".*", [slugs](const httplib::Request& request, httplib::Response& response) {
            std::string path = request.path;
            // The slash is remembered and then cut off, so that the comparisons below work on the
            // bare address with or without it.
            const bool slash = path.ends_with('/');
            if (slash)
                path.pop_back();
            for (const std::string& slug : slugs) {
                for (int page = 1; page <= 3; ++page) {
                    const std::string post = page_path(slug, page);
                    // Only the requested path is lowered, so the slugs passed in must be lower
                    // case already or they would match nothing.
                    if (ascii_lower_case(path) != post)
                        continue;
                    // Asking for /Quem-Mata-resumo-dos-proximos-episodios/3 fails this test and is
                    // sent to /quem-mata-resumo-dos-proximos-episodios/3/, which passes it. One
                    // redirect is therefore enough, and it cannot loop.
                    if (path == post && slash) {
                        const std::string n = std::to_string(page);
                        response.set_content(article({"Episódio " + n + " de " + slug, "Fim " + n}),
                                             "text/html; charset=utf-8");
                    } else {
                        response.set_redirect(post + "/", 301);
                    }
                    return;
                }
            }
            response.status = 404;
        });
    });
}

// Titles typed as they are written, punctuation and all, find the posts WordPress made for them.
TEST(main_window, a_title_typed_as_written_finds_the_post_at_the_site_s_slug)
{
    const struct
    {
        const char* title;
        const char* built;  // as the address carries it, the letters' case as typed
        const char* slug;  // WordPress's, for the post "<title> – resumo dos próximos episódios"
    } cases[] = {
        {"Quem Mata?", "Quem-Mata", "quem-mata"},
        {"Amor & Ódio", "Amor-Odio", "amor-odio"},
        {"Pantanal: O Regresso", "Pantanal-O-Regresso", "pantanal-o-regresso"},
        {"Sol d'Ouro", "Sol-dOuro", "sol-douro"},
        {"Sol d’Ouro", "Sol-dOuro", "sol-douro"},
        {"A 2ª Chance", "A-2a-Chance", "a-2a-chance"},
        {"O 7º Guardião", "O-7o-Guardiao", "o-7o-guardiao"},
        {"Straße", "Strase", "strase"},
        {"Mulheres de Areia (1993)", "Mulheres-de-Areia-1993", "mulheres-de-areia-1993"},
    };
    // Each site holds the posts of all the cases, so a title that led to another post would show
    // that post's slug and fail. "sol-douro" is in the list twice, which does no harm: the first
    // match answers.
    std::vector<std::string> slugs;
    for (const auto& c : cases)
        slugs.push_back(c.slug);
    for (const auto& c : cases) {
        const auto site = wordpress_site(slugs);
        window_under_test window(site.settings());
        ::testing::internal::CaptureStdout();
        search(window.window, c.title, "3");
        const std::string out = ::testing::internal::GetCapturedStdout();

        std::string shown;
        for (int page = 3; page >= 1; --page)
            shown += "Episódio " + std::to_string(page) + " de " + c.slug + "\nFim " +
                     std::to_string(page) + "\n\n";
        EXPECT_EQ(window->result_text->GetValue().utf8_string(), shown) << c.title;
        // The first page learns the site's form of the address; each other page costs one request.
        EXPECT_EQ(site.requests().size(), 4u) << c.title;
        const std::string built = site.base_url() + c.built + "-resumo-dos-proximos-episodios";
        // The printed addresses are the ones built from the title, not the lower-case ones with a
        // final slash that the redirect leads to.
        EXPECT_EQ(out, "URL final: " + built + "/3\nURL final: " + built +
                           "/2\nURL final: " + built + "\n")
            << c.title;
    }
}

// The box is given only text it can lay out at once: a line too long, too many tabs in a line, a
// letter under too many marks or too much text ends the search with a report and an empty box;
// text at each limit is shown whole. bench/box_cost.cpp measures what each shape costs.
TEST(main_window, the_box_is_given_only_text_it_can_show_without_freezing)
{
    // The rows take some sizes from these limits, but the reports and several counts are spelled
    // out. A changed limit needs both brought up to date.
    const summaries::box_limits box;
    const std::string mark = "\u0301";
    // Lines of 89 characters and a line feed: the box's limit holds 2912 and its two line feeds.
    const auto ordinary_lines = [](std::size_t count) {
        return std::vector<std::string>(count, std::string(89, 'a'));
    };
    // One character is set aside for the line feed that closes the page. With a limit of 262,144,
    // 2912 lines make 262,080 characters and fit; one line more makes 262,170 and does not.
    const std::size_t fitting_lines = (box.characters - 1) / 90;
    const struct
    {
        const char* name;
        // Line lengths are counted in code points: 4 Hebrew letters repeated 1024 times make 4096,
        // and so do 4096 emoji, although each emoji takes four bytes in UTF-8.
        std::vector<std::string> paragraphs;
        // Null means that the text must be shown whole and nothing reported.
        const char* report = nullptr;
    } rows[] = {
        {"a line at the limit", {repeated("x", box.line_characters)}},
        {"a line one past it",
         {repeated("x", box.line_characters + 1)},
         "erro: o texto da pesquisa tem uma linha de mais de 4.096 caracteres"},
        {"a line of a million characters without white space",
         {repeated("x", 1 << 20)},
         "erro: o texto da pesquisa tem uma linha de mais de 4.096 caracteres"},
        {"right-to-left, CJK and emoji lines at the limit",
         {repeated("שלום", 1024), repeated("中文字x", 1024), repeated("😀", 4096)}},
        {"256 tabs in a line", {repeated("x\t", 256) + "x"}},
        {"257 tabs in a line",
         {repeated("x\t", 257) + "x"},
         "erro: o texto da pesquisa tem uma linha com mais de 256 tabulações"},
        {"a letter under 32 marks", {"a" + repeated(mark, 32) + " b"}},
        {"a letter under 33 marks",
         {"a" + repeated(mark, 33) + " b"},
         "erro: o texto da pesquisa tem uma letra com mais de 32 marcas combinantes"},
        {"18 emoji joined into one",
         {repeated("😀\u200D", 17) + "😀"},
         "erro: o texto da pesquisa tem uma letra com mais de 32 marcas combinantes"},
        {"ordinary lines up to the limit", ordinary_lines(fitting_lines)},
        {"ordinary lines past it", ordinary_lines(fitting_lines + 1),
         "erro: o texto da pesquisa passa de 262.144 caracteres"},
    };
    for (const auto& row : rows) {
        // The handlers can hold a reference here, because the site ends with each turn of the loop
        // while the rows last until the test is over.
        const test_site site([&row](httplib::SSLServer& server) {
            server.Get(page_path("Alfa-Beta", 1), [&row](const auto&, auto& response) {
                response.set_content(article(row.paragraphs), "text/html; charset=utf-8");
            });
        });
        window_under_test window(site.settings());
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        search(window.window, "Alfa Beta", "1");
        ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();

        std::string shown;
        // For a row with a report the expected text stays empty, so the comparison below also
        // proves that no part of the text reached the box.
        if (row.report == nullptr) {
            for (const auto& paragraph : row.paragraphs)
                shown += paragraph + "\n";
            shown += "\n";
        }
        // For a row without a report the prefix is empty and matches anything. The next check is
        // the one that demands a silent stderr.
        EXPECT_EQ(err.rfind(row.report == nullptr ? "" : row.report, 0), 0u)
            << row.name << ": " << err.substr(0, 200);
        EXPECT_EQ(err.empty(), row.report == nullptr) << row.name << ": " << err.substr(0, 200);
        // Compared inside EXPECT_TRUE so that a failure does not print texts of up to 262,144
        // characters.
        EXPECT_TRUE(window->result_text->GetValue().utf8_string() == shown) << row.name;
        EXPECT_TRUE(shows_results_view(window.window)) << row.name;
        EXPECT_EQ(wxWindow::FindFocus(), window->result_text) << row.name;
    }
}

TEST(main_window, enter_in_either_field_starts_nothing)
{
    const auto site = three_page_site();
    window_under_test window(site.settings());
    // The fields hold a search that would fetch page 1, so one started by mistake would show up in
    // the site's requests.
    window->search_text->ChangeValue("Alfa Beta");
    window->limit_text->ChangeValue("1");
    // What each field received, so that keys lost on the way cannot pass for keys ignored.
    std::map<wxTextCtrl*, std::vector<int>> keys_in;
    std::map<wxTextCtrl*, int> enters_in;
    for (wxTextCtrl* field : {window->search_text, window->limit_text}) {
        // Skip() passes the key on to the field. Without it the key would stop here and could not
        // become an Enter event.
        field->Bind(wxEVT_KEY_DOWN, [&keys_in, field](wxKeyEvent& event) {
            keys_in[field].push_back(event.GetKeyCode());
            event.Skip();
        });
        // Skip() matters here too: without it this handler would end the event, hiding any handler
        // of the window's own that started a search.
        field->Bind(wxEVT_TEXT_ENTER, [&enters_in, field](wxCommandEvent& event) {
            ++enters_in[field];
            event.Skip();
        });
        press(field, WXK_RETURN);
        press(field, WXK_NUMPAD_ENTER);
    }
    // Lets the events of all four key presses be handled before anything is read.
    settle();
    for (wxTextCtrl* field : {window->search_text, window->limit_text}) {
        EXPECT_EQ(keys_in[field], (std::vector<int>{WXK_RETURN, WXK_NUMPAD_ENTER}));
        // Both Enter keys did raise their event in each field, so the checks below show that the
        // window ignores it, not that it never came.
        EXPECT_EQ(enters_in[field], 2);
    }
    EXPECT_TRUE(shows_input_view(window.window));
    EXPECT_TRUE(site.requests().empty());
}

}  // namespace
