// Runs the window tests inside the real application's event loop, with its failure boundary.
#include "novela_app.h"
#include "support/gui.h"

namespace {

class gui_test_app : public NovelaReaderApp
{
public:
    bool OnInit() override
    {
        prepare_process();
        // A failed wx assertion would otherwise open a dialog that nobody answers.
        wxSetAssertHandler([](const wxString& file, int line, const wxString& function,
                              const wxString& condition, const wxString& message) {
            ADD_FAILURE_AT(file.utf8_string().c_str(), line)
                << function << ": " << condition << " " << message;
        });
        SetExitOnFrameDelete(false);  // tests close their windows one after another
        CallAfter([this] {
            [[maybe_unused]] testing_support::gtest_modal_hook no_unexpected_dialogs;
            exit_code = RUN_ALL_TESTS();
            ExitMainLoop();
        });
        return true;
    }
    int OnRun() override
    {
        NovelaReaderApp::OnRun();
        return exit_code;
    }

private:
    int exit_code = 1;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(gui_test_app);

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();  // discovery needs no display
    return wxEntry(argc, argv);
}
