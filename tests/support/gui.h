// Driving the real window from inside its own event loop.
#pragma once

#include "main_window.h"
#include "ui_driving/event_loop.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include <functional>

// Every wxTEST_DIALOG checks its dialogs with this hook.
#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS testing_support::gtest_modal_hook

namespace testing_support {

// Any dialog that a test did not expect fails it instead of waiting for a user.
class gtest_modal_hook : public wxTestingModalHook
{
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    void ReportFailure(const wxString& message) override
    {
        ADD_FAILURE() << message.utf8_string();
        throw std::logic_error(message.utf8_string());
    }
};

// Answers the file-name prompt as a user would, checking it is the one the program shows;
// `meanwhile` runs while the prompt is up, as if something else changed the disk then.
struct answer_prompt : wxExpectModalBase<wxTextEntryDialog, answer_prompt>
{
    explicit answer_prompt(const wxString& answer, int button = wxID_OK,
                           std::function<void()> meanwhile = {})
        : answer(answer), button(button), meanwhile(std::move(meanwhile))
    {
    }
    int OnInvoked(wxTextEntryDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetTitle(), "Salvar texto");
        EXPECT_EQ(dialog->GetValue(), "");
        if (meanwhile)
            meanwhile();
        dialog->SetValue(answer);
        return button;
    }
    wxString answer;
    int button;
    std::function<void()> meanwhile;
};

// Dismisses the confirmation, checking its words and its icon.
struct expect_confirmation : wxExpectModalBase<wxMessageDialog, expect_confirmation>
{
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), "Texto salvo com sucesso!");
        EXPECT_EQ(dialog->GetTitle(), "Salvar texto");
        EXPECT_TRUE(dialog->GetMessageDialogStyle() & wxICON_INFORMATION);
        return wxID_OK;
    }
};

// Clicks a control with the real mouse, the pointer moved there first.
inline void click(wxWindow* control)
{
    wxUIActionSimulator ui;
    ui.MouseMove(control->GetScreenRect().GetPosition() + control->GetSize() / 2);
    settle();
    ui.MouseClick();
}

// Keys go where the pointer is when no window manager runs, so point at the target first.
inline void press(wxWindow* target, int key, int modifiers = wxMOD_NONE)
{
    wxUIActionSimulator ui;
    target->SetFocus();
    ui.MouseMove(target->GetScreenRect().GetPosition() + wxPoint(5, 5));
    settle();
    ui.Char(key, modifiers);
}

// A frame that lives for one test and is gone before the next.
struct window_under_test
{
    explicit window_under_test(const summaries::site_settings& site)
        : window(new NovelaReader(site))
    {
        wait_for([this] { return window->IsShownOnScreen(); });
        settle();
    }
    ~window_under_test()
    {
        window->Destroy();
        settle();
    }
    NovelaReader* operator->() const { return window; }
    NovelaReader* window;
};

}  // namespace testing_support
