// Ctrl+Enter in the results box, pressed for real, with the prompt and the confirmation answered.
#include "support/files.h"
#include "support/gui.h"
#include "support/test_site.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testing_support::answer_prompt;
using testing_support::expect_confirmation;
using testing_support::new_temporary_folder;
using testing_support::press;
using testing_support::settle;
using testing_support::wait_for;
using testing_support::window_under_test;

using testing_support::file_size_limit;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::write_file;

// Each test saves inside a fresh working directory of its own, removed afterwards.
struct saving_test : ::testing::Test
{
    void SetUp() override
    {
        // The tests and the checks use relative names such as txts/a.txt, so the whole process
        // moves into the new folder. The old working directory is read before the move, because
        // TearDown has to return to it.
        directory = new_temporary_folder("save");
        previous = fs::current_path();
        fs::current_path(directory);
    }
    void TearDown() override
    {
        // The process steps out of the folder before deleting it. Otherwise its working directory
        // would no longer exist, and the next current_path() in SetUp would throw.
        fs::current_path(previous);
        fs::remove_all(directory);
    }

    // The results view holding the given text, as after a search.
    std::unique_ptr<window_under_test> results_holding(const wxString& text)
    {
        // Runs the search handler directly with a limit of 0, then puts the wanted text over
        // whatever the box holds. ChangeValue sets text without sending a text event.
        auto window = std::make_unique<window_under_test>(summaries::builtin_site());
        (*window)->limit_text->ChangeValue("0");
        wxCommandEvent click(wxEVT_BUTTON);
        (*window)->on_search(click);
        (*window)->result_text->ChangeValue(text);
        settle();
        return window;
    }

    // Ctrl+Enter in the results box, and the wait until the handler has run.
    static void press_ctrl_enter(NovelaReader* window, int modifiers = wxMOD_CONTROL)
    {
        bool handled = false;
        // The release is queued behind the press, so once it is seen the key-down handling and its
        // dialogs are over. Key events do not travel up to parent windows, so the watcher sits on
        // both the window and the box, whichever has the focus by then. Skip() keeps normal
        // handling going.
        auto watch = [&](wxKeyEvent& event) {
            event.Skip();
            if (event.GetKeyCode() == WXK_RETURN)
                handled = true;
        };
        window->Bind(wxEVT_KEY_UP, watch);
        window->result_text->Bind(wxEVT_KEY_UP, watch);
        press(window->result_text, WXK_RETURN, modifiers);
        // EXPECT rather than ASSERT, so that a timeout still reaches the Unbind calls below.
        EXPECT_TRUE(wait_for([&] { return handled; })) << "the key never reached the window";
        // The lambda refers to a local variable, so it must be gone before this function returns.
        // Unbind finds a functor by its address, which is why the lambda has a name and is passed
        // as the same object.
        window->Unbind(wxEVT_KEY_UP, watch);
        window->result_text->Unbind(wxEVT_KEY_UP, watch);
    }

    fs::path directory;
    fs::path previous;
};

TEST_F(saving_test, ctrl_enter_saves_the_shown_text_exactly_and_confirms)
{
    testing_support::test_site site([](httplib::SSLServer& server) {
        server.Get(".*", [](const httplib::Request& request, auto& response) {
            response.set_content(testing_support::article({"Ação em " + request.path, "Fim"}),
                                 "text/html; charset=utf-8");
        });
    });
    window_under_test window(site.settings());
    window->search_text->ChangeValue("Alfa");
    window->limit_text->ChangeValue("2");
    ::testing::internal::CaptureStdout();
    testing_support::click(window->search_button);
    ASSERT_TRUE(wait_for([&] { return !window->result_text->IsEmpty(); }));
    ::testing::internal::GetCapturedStdout();
    const std::string shown = window->result_text->GetValue().utf8_string();
    // The text ends in a blank line, so a save that trimmed or normalised trailing newlines would
    // fail the comparison below.
    ASSERT_EQ(shown.substr(shown.size() - 2), "\n\n");

    // The first answer has ordinary spaces in front and a space plus a no-break space behind;
    // these outer ones are dropped while the inner ones stay. The second shows that Shift may be
    // held too and that accented names survive.
    const struct
    {
        int modifiers;
        const char* answer;
        const char* file;
    } cases[] = {
        {wxMOD_CONTROL, "  resumo da semana \u00A0", "txts/resumo da semana.txt"},
        {wxMOD_CONTROL | wxMOD_SHIFT, "Capítulo", "txts/Capítulo.txt"},
    };
    for (const auto& c : cases) {
        // The dialogs must come in this order, the prompt first and then the confirmation.
        // wxTEST_DIALOG fails the test when one is missing or an unlisted one appears.
        wxTEST_DIALOG(press_ctrl_enter(window.window, c.modifiers),
                      answer_prompt(wxString::FromUTF8(c.answer)), expect_confirmation());
        EXPECT_EQ(read_file(c.file), shown) << c.file;
    }
    EXPECT_EQ(names_in("txts"), (std::vector<std::string>{"Capítulo.txt", "resumo da semana.txt"}));
}

TEST_F(saving_test, other_enter_keys_reach_the_box_and_save_nothing)
{
    const auto window = results_holding("texto");
    std::vector<int> keys_in_box;
    (*window)->result_text->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& event) {
        keys_in_box.push_back(event.GetKeyCode());
        event.Skip();
    });
    press((*window)->result_text, WXK_RETURN);
    press((*window)->result_text, WXK_NUMPAD_ENTER);
    press((*window)->result_text, WXK_NUMPAD_ENTER, wxMOD_CONTROL);
    settle();

    EXPECT_NE(std::count(keys_in_box.begin(), keys_in_box.end(), WXK_RETURN), 0);
    EXPECT_EQ(std::count(keys_in_box.begin(), keys_in_box.end(), WXK_NUMPAD_ENTER), 2);
    EXPECT_EQ((*window)->result_text->GetValue(), "texto");
    // Even a cancelled prompt leaves the txts folder behind, as a later test checks, so its
    // absence shows that no save was started.
    EXPECT_FALSE(fs::exists("txts"));
}

TEST_F(saving_test, ctrl_enter_in_the_input_view_is_swallowed)
{
    window_under_test window(summaries::builtin_site());
    std::vector<int> keys_in_field;
    window->search_text->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& event) {
        keys_in_field.push_back(event.GetKeyCode());
        event.Skip();
    });
    // The release still reaches the field: the proof that Ctrl+Enter was pressed there at all.
    int ctrl_enter_releases = 0;
    window->search_text->Bind(wxEVT_KEY_UP, [&](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_RETURN && event.ControlDown())
            ++ctrl_enter_releases;
        event.Skip();
    });
    // The plain letter is the control: it proves that the key-down recorder works, so a count of
    // zero for Enter means the key was held back. Key-down events carry the unshifted key code,
    // hence 'A' below for a typed 'a'.
    press(window->search_text, 'a');
    press(window->search_text, WXK_RETURN, wxMOD_CONTROL);
    settle();

    EXPECT_EQ(ctrl_enter_releases, 1);
    EXPECT_EQ(std::count(keys_in_field.begin(), keys_in_field.end(), 'A'), 1);
    EXPECT_EQ(std::count(keys_in_field.begin(), keys_in_field.end(), WXK_RETURN), 0);
    EXPECT_EQ(window->search_text->GetValue(), "a");
    EXPECT_FALSE(fs::exists("txts"));
}

TEST_F(saving_test, a_cancelled_or_blank_answer_writes_nothing_but_makes_the_folder)
{
    const auto window = results_holding("texto");
    // Only the prompt is listed here and in the next call, so a confirmation after a cancelled or
    // blank answer would fail the test.
    wxTEST_DIALOG(press_ctrl_enter(window->window), answer_prompt("ignorado", wxID_CANCEL));
    wxTEST_DIALOG(press_ctrl_enter(window->window),
                  answer_prompt(wxString::FromUTF8(" \t\u00A0 ")));
    ASSERT_TRUE(fs::is_directory("txts"));
    EXPECT_TRUE(fs::is_empty("txts"));
}

TEST_F(saving_test, names_follow_the_path_rules_and_saving_again_overwrites)
{
    const auto window = results_holding("primeiro");
    // An absolute answer must land outside txts, at the given path, with .txt still appended.
    const std::string absolute = (directory / "fora").string();
    const struct
    {
        const char* text;
        std::string answer;
        // Order matters: the second save reuses the name of the first. "segundo" is one byte
        // shorter than "primeiro", so writing over the old bytes without truncating would leave
        // "segundoo". The extension is added even to a name that has it, and an empty text still
        // produces a file.
        fs::path file;
    } cases[] = {
        {"primeiro", "a", "txts/a.txt"},
        {"segundo", "a", "txts/a.txt"},
        {"terceiro", "a.txt", "txts/a.txt.txt"},
        {"", "vazio", "txts/vazio.txt"},
        {"longe", absolute, directory / "fora.txt"},
    };
    for (const auto& c : cases) {
        (*window)->result_text->ChangeValue(c.text);
        wxTEST_DIALOG(press_ctrl_enter(window->window), answer_prompt(c.answer),
                      expect_confirmation());
        EXPECT_EQ(read_file(c.file), c.text) << c.file;
    }
    EXPECT_EQ(names_in("txts"), (std::vector<std::string>{"a.txt", "a.txt.txt", "vazio.txt"}));
}

TEST_F(saving_test, a_failed_save_reports_once_and_harms_nothing)
{
    const std::string old_text = "texto antigo que não pode se perder\n";
    // Four times the 64 KiB limit used below, so that write is cut off after it has begun.
    const std::string long_text(256 * 1024, 'x');
    fs::create_directory("txts");
    write_file("txts/grande.txt", old_text);
    const auto window = results_holding(long_text);

    const struct
    {
        const char* name;
        const char* answer;
        rlim_t size_limit;
        const char* report;
    } cases[] = {
        {"missing sub-folder", "falta/nome", RLIM_INFINITY,
         "erro: não foi possível criar o arquivo txts/falta/nome.txt: No such file or directory"},
        {"a directory in the way", "pasta", RLIM_INFINITY,
         "erro: não foi possível substituir txts/pasta.txt: Is a directory"},
        {"write that fails partway", "grande", 64 * 1024,
         "erro: não foi possível escrever em txts/grande.txt: File too large"},
    };
    // A directory holding the target name lets the new content be written but not put in place,
    // which gives the "substituir" message instead of the "criar" one.
    fs::create_directory("txts/pasta.txt");
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        {
            // The inner block keeps the limit alive for the save alone; it ends before the
            // captured output is fetched and the files are checked.
            file_size_limit limit(c.size_limit);
            wxTEST_DIALOG(press_ctrl_enter(window->window), answer_prompt(c.answer));
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so this is a prefix test. The newline
        // count after it makes sure that a single line was reported.
        EXPECT_EQ(err.rfind(c.report, 0), 0u) << c.name << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        // Checked after all three cases; in the last one it shows that the partial write did not
        // go into the existing file.
        EXPECT_EQ(read_file("txts/grande.txt"), old_text) << c.name;
        EXPECT_EQ(names_in("txts"), (std::vector<std::string>{"grande.txt", "pasta.txt"}))
            << c.name << ": a temporary file was left behind";
        EXPECT_EQ((*window)->result_text->GetValue(), long_text) << c.name;
    }
}

TEST_F(saving_test, a_folder_removed_while_the_prompt_is_up_fails_cleanly)
{
    const auto window = results_holding("texto");
    ::testing::internal::CaptureStderr();
    // The callback deletes the folder while the prompt is being answered, after the save has
    // already made it. The save must then report the error and not create the folder again, as the
    // empty listing below confirms.
    wxTEST_DIALOG(press_ctrl_enter(window->window),
                  answer_prompt("nome", wxID_OK, [] { fs::remove_all("txts"); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("erro: não foi possível criar o arquivo txts/nome.txt: No such file", 0),
              0u)
        << err;
    EXPECT_EQ(names_in("."), std::vector<std::string>{}) << "nothing may be left behind";
    EXPECT_EQ((*window)->result_text->GetValue(), "texto");
}

TEST_F(saving_test, saving_over_a_file_keeps_its_acl_and_extended_attributes)
{
    fs::create_directory("txts");
    write_file("txts/compartilhado.txt", "texto antigo\n");
    // Returns the access ACL as comma-separated text in the long form, so the "u:nobody:rw-" set
    // below reads back as "user:nobody:rw-". A failed read gives an empty string, which cannot
    // match the expected text.
    const auto acl_of = [](const char* path) {
        const acl_t acl = ::acl_get_file(path, ACL_TYPE_ACCESS);
        char* text = acl ? ::acl_to_any_text(acl, nullptr, ',', 0) : nullptr;
        const std::string result = text ? text : "";
        ::acl_free(text);
        ::acl_free(acl);
        return result;
    };
    // An entry for a named user cannot be expressed in plain permission bits, so copying only the
    // file mode to a replacement file would lose it.
    const acl_t acl = ::acl_from_text("u::rw-,u:nobody:rw-,g::r--,m::rw-,o::---");
    const bool supported = ::acl_set_file("txts/compartilhado.txt", ACL_TYPE_ACCESS, acl) == 0 &&
                           ::setxattr("txts/compartilhado.txt", "user.origem", "novela", 6, 0) == 0;
    ::acl_free(acl);
    if (!supported)
        GTEST_SKIP() << fs::current_path() << " takes no ACLs or user. extended attributes";
    const auto window = results_holding("texto novo");

    wxTEST_DIALOG(press_ctrl_enter(window->window), answer_prompt("compartilhado"),
                  expect_confirmation());
    EXPECT_EQ(read_file("txts/compartilhado.txt"), "texto novo");
    EXPECT_EQ(acl_of("txts/compartilhado.txt"),
              "user::rw-,user:nobody:rw-,group::r--,mask::rw-,other::---");
    // The attribute is stored as 6 bytes without a terminator. The zeroed buffer supplies one,
    // which the string comparison needs.
    char origin[16] = {};
    EXPECT_EQ(::getxattr("txts/compartilhado.txt", "user.origem", origin, sizeof origin), 6);
    EXPECT_STREQ(origin, "novela");
    EXPECT_EQ(names_in("txts"), std::vector<std::string>{"compartilhado.txt"});
}

TEST_F(saving_test, txts_being_a_file_fails_at_the_write)
{
    write_file("txts", "um arquivo, não uma pasta");
    const auto window = results_holding("texto");
    ::testing::internal::CaptureStderr();
    // The prompt still comes up although txts cannot serve as a folder; the error appears only
    // when the file is to be created.
    wxTEST_DIALOG(press_ctrl_enter(window->window), answer_prompt("nome"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("erro: não foi possível criar o arquivo txts/nome.txt: Not a directory", 0),
              0u)
        << err;
    EXPECT_EQ(read_file("txts"), "um arquivo, não uma pasta");
}

}  // namespace
