// The search run: switch to the results view, fetch pages from the limit down to 1, show them.
#include "main_window.h"

#include <wx/utils.h>

#include <algorithm>

void NovelaReader::show_results_view()
{
    for (wxWindow* input :
         {static_cast<wxWindow*>(search_label), static_cast<wxWindow*>(search_text),
          static_cast<wxWindow*>(limit_label), static_cast<wxWindow*>(limit_text)}) {
        input->Hide();
        input->Disable();
    }
    search_button->Disable();
    search_button->Hide();
    result_label->Show();
    result_text->Show();
    result_text->Enable();
    // The focused button has just been hidden; even a run that fails leaves the user here.
    result_text->SetFocus();
    // Laid out now as well, so that a run that fails still leaves a tidy results view.
    result_text->GetParent()->Layout();
}

void NovelaReader::on_search(wxCommandEvent&)
{
    show_results_view();
    // The title as typed, punctuation and all: each page's address is the site's slug of it.
    const wxString search_query = search_text->GetValue();
    const std::int64_t limit = summaries::read_page_limit(limit_text->GetValue());

    wxBusyCursor busy;  // the run holds the event loop until it ends
    // A text past what the box can show without freezing the window ends the search, as a
    // failure does.
    const summaries::box_limits box;
    const wxString final_result = summaries::search_results(
        limit, std::min(site.read.text_characters, box.characters), [&](std::int64_t page_number) {
            wxString text = get_results(search_query, page_number);
            summaries::check_box_shape(text, box);
            return text;
        });
    result_text->ChangeValue(final_result);
    result_text->SetFocus();
    result_text->GetParent()->Layout();
    CallAfter(&NovelaReader::announce_results);
}

// A run's accessibility events all leave when its handler returns. Among them, the caret moves made
// by filling the box take a screen reader (Orca) to the box without a word, and it drops the focus
// change as a repeat of the one GTK sends again once idle. A caret move of our own, after the
// handler, supersedes those moves, so the focus change is announced: the box and its first line.
void NovelaReader::announce_results()
{
    result_text->SetInsertionPointEnd();
    result_text->SetInsertionPoint(0);
}
