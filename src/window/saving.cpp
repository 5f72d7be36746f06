// Ctrl+Enter in the results box saves its text under "txts", never harming an existing file.
#include "main_window.h"
#include "replace_file.h"

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <filesystem>

namespace {

const std::filesystem::path save_directory = "txts";

}  // namespace

void NovelaReader::save_results()
{
    namespace fs = std::filesystem;
    if (!fs::exists(fs::symlink_status(save_directory)))
        fs::create_directories(save_directory);

    const wxString answer = summaries::trim_white_space(
        wxGetTextFromUser("Digite o nome do arquivo", "Salvar texto", "", nullptr));
    if (answer.empty())
        return;
    const fs::path filename = save_directory / fs::path((answer + ".txt").utf8_string());

    saving::replace_file_contents(filename, result_text->GetValue().utf8_string());
    wxMessageBox("Texto salvo com sucesso!", "Salvar texto", wxOK | wxICON_INFORMATION, nullptr);
}

void NovelaReader::on_key_down(wxKeyEvent& event)
{
    if (!event.ControlDown() || event.GetKeyCode() != WXK_RETURN) {
        event.Skip();
        return;
    }
    // Ctrl+Enter is ours wherever it is pressed; it saves only from the results box.
    if (wxWindow::FindFocus() == result_text)
        save_results();
}
