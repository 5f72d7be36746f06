// Ctrl+Enter in the results box saves its text under "txts", never harming an existing file.
#include "saving.h"

#include "main_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>

namespace saving {

namespace {

namespace fs = std::filesystem;

using file_status = struct stat;

const std::string creation_failure = "não foi possível criar o arquivo";

std::system_error file_error(const std::string& what, const fs::path& path)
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
    void close_checked(const fs::path& path)
    {
        const int closing = std::exchange(fd, -1);
        if (::close(closing) != 0)
            throw file_error("não foi possível fechar", path);
    }
};

// A file of our own beside the target, removed unless it was renamed over the target or must stay.
struct file_beside
{
    fs::path path;
    file_descriptor file;
    ~file_beside()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    void keep() { path.clear(); }
};

// Short, so that a target with the longest name allowed still leaves room for it.
fs::path name_beside(const fs::path& target, const char* suffix)
{
    static std::mt19937_64 random{std::random_device{}()};
    return target.parent_path() /
           (".novela-reader-" + std::to_string(random() % 1000000000) + suffix);
}

// `mode` before the umask; a name already taken is tried again with another. A failure is
// reported as `failure` and the file being saved.
void create_beside(file_beside& created, const fs::path& target, const char* suffix, mode_t mode,
                   const std::string& failure, const fs::path& filename)
{
    for (int attempt = 0; created.file.fd < 0; ++attempt) {
        created.path = name_beside(target, suffix);
        created.file.fd = ::open(created.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (created.file.fd < 0 && (errno != EEXIST || attempt == 100)) {
            created.path.clear();
            throw file_error(failure, filename);
        }
    }
}

void write_all(int fd, std::string_view content, const fs::path& path)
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

void sync_file(int fd, const fs::path& path)
{
    if (::fsync(fd) != 0)
        throw file_error("não foi possível gravar no disco", path);
}

// Makes a rename or a new name survive a crash. The file itself is already whole, so a folder
// that cannot be synced is no reason to report the save as failed.
void sync_directory_of(const fs::path& filename)
{
    const fs::path folder = filename.has_parent_path() ? filename.parent_path() : fs::path(".");
    file_descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0)
        ::fsync(directory.fd);
}

// Everything from `from`'s start replaces everything in `to`; false on any failure.
bool copy_whole(int from, int to)
{
    if (::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0 || ::ftruncate(to, 0) != 0)
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 && ::fsync(to) == 0;
        for (std::string_view rest(buffer, static_cast<std::size_t>(got)); !rest.empty();) {
            const ssize_t written = ::write(to, rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return false;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
}

// The file a save writes: `filename` itself unless it is a symbolic link, then the file its
// links lead to, so that the link stays a link. A link that leads nowhere is not followed into
// a new file: where it points may be a folder that is gone or a name mistyped.
fs::path file_to_write(const fs::path& filename)
{
    file_status link{};
    if (::lstat(filename.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return filename;
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(filename.c_str(), nullptr), &std::free);
    if (!resolved)
        throw file_error("não foi possível seguir o link simbólico", filename);
    return resolved.get();
}

void write_and_rename(file_beside& temporary, const fs::path& target, std::string_view content,
                      const fs::path& filename)
{
    write_all(temporary.file.fd, content, filename);
    sync_file(temporary.file.fd, filename);
    temporary.file.close_checked(filename);
    if (::rename(temporary.path.c_str(), target.c_str()) != 0)
        throw file_error("não foi possível substituir", filename);
    temporary.keep();
    sync_directory_of(target);
}

void create_new(const fs::path& target, std::string_view content, const fs::path& filename)
{
    file_beside temporary;
    // Mode 0666 less the umask, as any newly created file gets.
    create_beside(temporary, target, ".tmp", 0666, creation_failure, filename);
    write_and_rename(temporary, target, content, filename);
}

// False, with nothing changed, when the new file cannot get the old one's owner and group.
bool replace_by_rename(const fs::path& target, const file_status& old, std::string_view content,
                       const fs::path& filename)
{
    file_beside temporary;
    // Private until it has the old file's mode.
    create_beside(temporary, target, ".tmp", 0600, creation_failure, filename);
    file_status created{};
    if (::fstat(temporary.file.fd, &created) != 0)
        throw file_error(creation_failure, filename);
    if ((created.st_uid != old.st_uid || created.st_gid != old.st_gid) &&
        ::fchown(temporary.file.fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner: changing the owner clears the set-user-ID and set-group-ID bits.
    if (::fchmod(temporary.file.fd, old.st_mode & 07777) != 0)
        throw file_error("não foi possível dar as permissões de", filename);
    write_and_rename(temporary, target, content, filename);
    return true;
}

// Keeps the inode, and so every hard link, owner and mode. The old text waits in a flushed copy
// beside the file until the new text is on disk; a failed write puts it back, and if even that
// fails the copy stays and the report says where it is.
void rewrite_in_place(const fs::path& target, std::string_view content, const fs::path& filename)
{
    file_descriptor file{::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0)
        throw file_error("não foi possível abrir", filename);
    file_beside old_text;
    const std::string copy_failure = "não foi possível guardar uma cópia do texto antigo de";
    create_beside(old_text, target, ".bak", 0600, copy_failure, filename);
    if (!copy_whole(file.fd, old_text.file.fd))
        throw file_error(copy_failure, filename);
    sync_directory_of(target);
    try {
        if (::lseek(file.fd, 0, SEEK_SET) != 0 || ::ftruncate(file.fd, 0) != 0)
            throw file_error("não foi possível escrever em", filename);
        write_all(file.fd, content, filename);
        sync_file(file.fd, filename);
        file.close_checked(filename);
    } catch (const std::exception& failure) {
        if (copy_whole(old_text.file.fd, file.fd))
            throw;
        old_text.keep();
        throw std::runtime_error(std::string(failure.what()) + "; o texto antigo ficou em " +
                                 old_text.path.string());
    }
}

}  // namespace

void replace_file_contents(const fs::path& filename, std::string_view content)
{
    const fs::path target = file_to_write(filename);
    file_status old{};
    if (::stat(target.c_str(), &old) != 0) {
        create_new(target, content, filename);  // where nothing can be created, this says why
        return;
    }
    if (S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        throw file_error("não foi possível substituir", filename);
    }
    if (!S_ISREG(old.st_mode))
        throw std::runtime_error("não foi possível substituir " + filename.string() +
                                 ": não é um arquivo comum");
    if (old.st_nlink > 1 || !replace_by_rename(target, old, content, filename))
        rewrite_in_place(target, content, filename);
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
