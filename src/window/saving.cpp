// Ctrl+Enter in the results box saves its text under "txts", never harming an existing file.
#include "main_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace saving {

namespace {

std::system_error file_error(const std::string& what, const std::filesystem::path& path)
{
    return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Closes on every path; a failed close of a file being written is reported by close_checked.
struct file_descriptor
{
    int fd = -1;
    ~file_descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void close_checked(const std::filesystem::path& path)
    {
        const int closing = std::exchange(fd, -1);
        if (::close(closing) != 0)
            throw file_error("não foi possível fechar", path);
    }
};

// Removes the temporary file unless the rename has taken it over.
struct temporary_file
{
    std::filesystem::path path;
    ~temporary_file()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

std::filesystem::path temporary_name_beside(const std::filesystem::path& target)
{
    static std::mt19937_64 random{std::random_device{}()};
    // Short, so that a target with the longest name allowed still leaves room for it.
    return target.parent_path() /
           (".novela-reader-" + std::to_string(random() % 1000000000) + ".tmp");
}

void write_all(int fd, std::string_view content, const std::filesystem::path& path)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw file_error("não foi possível escrever em", path);
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Makes the rename itself survive a crash. The new file is already whole, so a folder that
// cannot be synced is no reason to report the save as failed.
void sync_directory_of(const std::filesystem::path& filename)
{
    const std::filesystem::path folder =
        filename.has_parent_path() ? filename.parent_path() : std::filesystem::path(".");
    file_descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0)
        ::fsync(directory.fd);
}

}  // namespace

void write_file_atomically(const std::filesystem::path& filename, std::string_view content)
{
    temporary_file temporary;
    file_descriptor file;
    for (int attempt = 0; file.fd < 0; ++attempt) {
        temporary.path = temporary_name_beside(filename);
        // Mode 0666 less the umask, as any newly created file gets.
        file.fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd < 0 && (errno != EEXIST || attempt == 100)) {
            temporary.path.clear();
            throw file_error("não foi possível criar o arquivo", filename);
        }
    }
    write_all(file.fd, content, filename);
    if (::fsync(file.fd) != 0)
        throw file_error("não foi possível gravar no disco", filename);
    file.close_checked(filename);
    if (::rename(temporary.path.c_str(), filename.c_str()) != 0)
        throw file_error("não foi possível substituir", filename);
    temporary.path.clear();
    sync_directory_of(filename);
}

}  // namespace saving

void NovelaReader::save_results()
{
    namespace fs = std::filesystem;
    if (!fs::exists(fs::symlink_status(saving::save_directory)))
        fs::create_directories(saving::save_directory);

    const wxString answer = summaries::trim_white_space(
        wxGetTextFromUser("Digite o nome do arquivo", "Salvar texto", "", nullptr));
    if (answer.empty())
        return;
    const fs::path filename = saving::save_directory / fs::path((answer + ".txt").utf8_string());

    saving::write_file_atomically(filename, result_text->GetValue().utf8_string());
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
