// The program's only window: two fields and a button, then the results box.
#pragma once

#include "summary_pages.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

namespace accessibility {
class dialog_roles;
}

class NovelaReader : public wxFrame
{
public:
    NovelaReader();                                        // the built-in site
    explicit NovelaReader(summaries::site_settings site);  // tests: a loopback site and its CA
    ~NovelaReader() override;

    void on_search(wxCommandEvent& event);
    void on_key_down(wxKeyEvent& event);
    wxString get_results(const wxString& search_query, std::int64_t page_number);

    wxStaticText* search_label;
    wxTextCtrl* search_text;
    wxStaticText* limit_label;
    wxTextCtrl* limit_text;
    wxButton* search_button;
    wxStaticText* result_label;
    wxTextCtrl* result_text;

private:
    void show_results_view();
    void announce_results();
    void save_results();

    summaries::site_settings site;
    std::unique_ptr<summaries::page_session> session;  // opened by the first fetch
    std::unique_ptr<accessibility::dialog_roles> dialog_roles_filter;
};
