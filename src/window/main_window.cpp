/*
 * Builds the window's controls in one column on a panel and wires them to their handlers. The
 * results label and box start hidden, and on_search swaps them in for the fields. The button leads
 * to on_search, which calls get_results for its pages; these calls share one session, made when
 * first needed.
 */
#include "main_window.h"

#include "accessibility.h"
#include "window_icon.h"

#include <wx/artprov.h>
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>
#include <wx/panel.h>
#include <wx/sizer.h>

NovelaReader::NovelaReader() : NovelaReader(summaries::builtin_site()) {}

NovelaReader::NovelaReader(summaries::site_settings site_settings)
    : wxFrame(nullptr, wxID_ANY, "Tivarosa Por Brindaleu", wxDefaultPosition, wxSize(600, 400)),
      site(std::move(site_settings)),
      dialog_roles_filter(std::make_unique<accessibility::dialog_roles>())
{
    // Every control is a child of this panel and the panel of the frame, so wxWidgets deletes them
    // with the window; the raw pointers must not be deleted.
    auto* panel = new wxPanel(this);
    search_label = new wxStaticText(panel, wxID_ANY, "Digite o texto a pesquisar:");
    search_text =
        new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    limit_label = new wxStaticText(panel, wxID_ANY,
                                   wxString::FromUTF8("Digite o limite de páginas a pesquisar:"));
    limit_text =
        new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    search_button = new wxButton(panel, wxID_OK, "Pesquisar");
    result_label = new wxStaticText(panel, wxID_ANY, "Resultados:");
    // A hidden control takes no room in the sizer, so show_results_view must call Layout after
    // showing it.
    result_label->Hide();
    result_text = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    result_text->SetMinSize(wxSize(-1, 200));
    result_text->Hide();
    accessibility::name_control(search_text, search_label->GetLabel());
    accessibility::name_control(limit_text, limit_label->GetLabel());
    accessibility::name_control(result_text, result_label->GetLabel());

    search_button->Bind(wxEVT_BUTTON, &NovelaReader::on_search, this);
    // For that reason on_key_down has to Skip the keys it does not handle, or nothing could be
    // typed in the fields.
    Bind(wxEVT_CHAR_HOOK, &NovelaReader::on_key_down, this);  // sees keys before the controls

    const auto wide = wxSizerFlags().Expand().Border(wxALL, 5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(search_label, wide);
    column->Add(search_text, wide);
    column->Add(limit_label, wide);
    column->Add(limit_text, wide);
    column->Add(search_button, wxSizerFlags().Border(wxALL, 5).CenterHorizontal());
    column->Add(result_label, wide);
    column->Add(result_text, wide);
    panel->SetSizer(column);

    // The installed theme icon; the built-in copy when the program runs uninstalled.
    const auto builtin_icon = wxBitmapBundle::FromSVG(window_icon::builtin_svg, wxSize(256, 256));
    wxIconBundle icons;
    for (const wxSize size : {wxSize(16, 16), wxSize(32, 32), wxSize(48, 48), wxSize(256, 256)}) {
        const wxIcon theme_icon =
            wxArtProvider::GetIcon(window_icon::theme_name, wxART_FRAME_ICON, size);
        // Chosen size by size: a theme lacking only 256x256 keeps its smaller icons.
        icons.AddIcon(theme_icon.IsOk() ? theme_icon : builtin_icon.GetIcon(size));
    }
    SetIcons(icons);

    Show();
}

// Defined here because unique_ptr needs the complete dialog_roles to delete it, and the header
// only declares that class.
NovelaReader::~NovelaReader() = default;

wxString NovelaReader::get_results(const wxString& search_query, std::int64_t page_number)
{
    // With a limit of 3, page 3 creates the session and pages 2 and 1 reuse it. If creation
    // throws, the pointer stays null and the next call tries again.
    if (!session)
        session = std::make_unique<summaries::page_session>(site);
    return session->get_results(search_query, page_number);
}
