// Replacing a file's text so that neither its old text nor the file itself is lost.
#include "replace_file.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace saving {

namespace {

namespace fs = std::filesystem;

using file_status = struct stat;

const std::string creation_failure = "não foi possível criar o arquivo";
const std::string write_failure = "não foi possível escrever em";

std::system_error file_error(const std::string& what, const fs::path& path)
{
    return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Closes on every path; a failed close of a file being written is reported by close_checked.
struct file_descriptor
{
    int fd = -1;
    file_descriptor() = default;
    explicit file_descriptor(int opened) : fd(opened) {}
    file_descriptor(file_descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    file_descriptor& operator=(file_descriptor&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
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
    file_beside() = default;
    file_beside(const file_beside&) = delete;
    file_beside& operator=(const file_beside&) = delete;
    ~file_beside() { discard(); }
    void keep() { path.clear(); }
    void discard()
    {
        if (!path.empty())
            ::unlink(path.c_str());
        path.clear();
        file = file_descriptor();
    }
};

// Short, so that a target with the longest name allowed still leaves room for it.
fs::path name_beside(const fs::path& target, const char* suffix)
{
    static std::mt19937_64 random{std::random_device{}()};
    return target.parent_path() /
           (".novela-reader-" + std::to_string(random() % 1000000000) + suffix);
}

// `mode` before the umask; a name already taken is tried again with another. False, with errno
// set and nothing created, when the folder takes no new file.
bool create_beside(file_beside& created, const fs::path& target, const char* suffix, mode_t mode)
{
    for (int attempt = 0; created.file.fd < 0; ++attempt) {
        created.path = name_beside(target, suffix);
        created.file.fd = ::open(created.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (created.file.fd < 0 && (errno != EEXIST || attempt == 100)) {
            created.path.clear();
            return false;
        }
    }
    return true;
}

// False, with errno set, when not all of `content` could be written.
bool write_whole(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// `content` replaces everything in the file, flushed to disk; false, with errno set, on failure.
bool rewrite_whole(int fd, std::string_view content)
{
    return ::lseek(fd, 0, SEEK_SET) == 0 && ::ftruncate(fd, 0) == 0 && write_whole(fd, content) &&
           ::fsync(fd) == 0;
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

// False, with errno set, when not all of `bytes` could be written at `offset`.
bool write_whole_at(int fd, std::string_view bytes, off_t offset)
{
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

// Calls `take(offset, bytes)` for the file's data in order, skipping its holes, so that a copy
// needs no more room than the file itself: a sparse file copied byte for byte could take more
// than the disk has, and then could not be put back where it was. False, with errno set, when
// reading fails or `take` returns false.
template <typename Take>
bool read_data(int fd, Take take)
{
    char buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const off_t data = ::lseek(fd, offset, SEEK_DATA);
        if (data < 0)
            return errno == ENXIO;  // only a hole, if anything, from here to the end
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            return false;
        for (offset = data; offset < hole;) {
            const auto wanted =
                static_cast<std::size_t>(std::min<off_t>(hole - offset, sizeof buffer));
            const ssize_t got = ::pread(fd, buffer, wanted, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;  // the file ended early
            if (!take(offset, std::string_view(buffer, static_cast<std::size_t>(got))))
                return false;
            offset += got;
        }
    }
}

// A file's text as its data and the size around them; the rest are holes.
struct sparse_text
{
    off_t size = 0;
    std::vector<std::pair<off_t, std::string>> data;
};

// Adds `bytes` at `offset`, joined to the last piece where they follow it.
void add_data(sparse_text& text, off_t offset, std::string_view bytes)
{
    auto& data = text.data;
    if (data.empty() || data.back().first + static_cast<off_t>(data.back().second.size()) != offset)
        data.emplace_back(offset, std::string());
    data.back().second.append(bytes);
}

sparse_text read_sparse(int fd, const fs::path& filename)
{
    sparse_text text;
    file_status status{};
    if (::fstat(fd, &status) != 0 || !read_data(fd, [&text](off_t offset, std::string_view bytes) {
            add_data(text, offset, bytes);
            return true;
        }))
        throw file_error("não foi possível ler", filename);
    text.size = status.st_size;
    return text;
}

// Empties `fd` and gives it `size` bytes of holes, ready to take data at their places.
bool empty_to_size(int fd, off_t size)
{
    return ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, size) == 0;
}

// `text` replaces everything in the file, holes kept, flushed; false, with errno set, on failure.
bool write_sparse(int fd, const sparse_text& text)
{
    if (!empty_to_size(fd, text.size))
        return false;
    for (const auto& [offset, bytes] : text.data)
        if (!write_whole_at(fd, bytes, offset))
            return false;
    return ::fsync(fd) == 0;
}

// Everything in `from` replaces everything in `to`, holes kept, flushed; false, with errno set,
// on failure.
bool copy_sparse(int from, int to)
{
    file_status status{};
    return ::fstat(from, &status) == 0 && empty_to_size(to, status.st_size) &&
           read_data(from,
                     [to](off_t offset, std::string_view bytes) {
                         return write_whole_at(to, bytes, offset);
                     }) &&
           ::fsync(to) == 0;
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

std::runtime_error file_changed(const fs::path& filename)
{
    return std::runtime_error("não foi possível substituir " + filename.string() +
                              ": o arquivo mudou durante o salvamento");
}

bool same_file(const file_status& one, const file_status& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The existing file a save overwrites, open for writing, and for reading where this user may.
struct existing_file
{
    file_descriptor file;
    file_status status{};
    bool readable = true;
};

// Opening for writing is where the system says whether this user may write the file, by its
// mode, its ACL and the mount, the same for either way of saving. The name is not followed and
// what was opened must be the file examined: had the name been swapped for another file in the
// meantime, the text would go there. Non-blocking, so a named pipe swapped in cannot hang us.
existing_file open_examined(const fs::path& target, const file_status& examined,
                            const fs::path& filename)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    existing_file existing;
    existing.file.fd = ::open(target.c_str(), O_RDWR | flags);
    // A file this user may write but not read is written as the shell would write it; only
    // its old text cannot be kept aside.
    if (existing.file.fd < 0 && errno == EACCES) {
        existing.file.fd = ::open(target.c_str(), O_WRONLY | flags);
        existing.readable = false;
    }
    if (existing.file.fd < 0)
        throw file_error("não foi possível abrir para escrever", filename);
    if (::fstat(existing.file.fd, &existing.status) != 0)
        throw file_error("não foi possível abrir para escrever", filename);
    if (!same_file(existing.status, examined))
        throw file_changed(filename);
    return existing;
}

// Every extended attribute by name, the ACL among them; none where the file system has none.
std::optional<std::map<std::string, std::string>> attributes_of(int fd)
{
    std::map<std::string, std::string> attributes;
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP ? std::optional(attributes) : std::nullopt;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t listed = ::flistxattr(fd, names.data(), names.size());
    if (listed < 0)
        return std::nullopt;
    names.resize(static_cast<std::size_t>(listed));
    for (std::size_t start = 0; start < names.size();) {
        const std::string name = names.c_str() + start;
        start += name.size() + 1;
        const ssize_t value_size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        std::string value(static_cast<std::size_t>(std::max<ssize_t>(value_size, 0)), '\0');
        if (value_size < 0 || ::fgetxattr(fd, name.c_str(), value.data(), value.size()) < 0)
            return std::nullopt;
        attributes.emplace(name, std::move(value));
    }
    return attributes;
}

// The inode flags chattr shows (no-dump, no-atime, ...); zero where the file system has none.
int inode_flags(int fd)
{
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

// Whether the new file differs from the old one in nothing but its text and inode.
bool same_properties(const existing_file& old, int created)
{
    file_status now{};
    if (::fstat(created, &now) != 0 || now.st_mode != old.status.st_mode ||
        now.st_uid != old.status.st_uid || now.st_gid != old.status.st_gid)
        return false;
    const auto old_attributes = attributes_of(old.file.fd);
    const auto new_attributes = attributes_of(created);
    return old_attributes && new_attributes && *old_attributes == *new_attributes &&
           inode_flags(old.file.fd) == inode_flags(created);
}

// Owner, group, mode, ACL and extended attributes, in the order that keeps each: a change of
// owner clears the set-ID bits and file capabilities, and an ACL sets the group bits.
bool copy_properties(const existing_file& old, int created, const fs::path& created_path,
                     const fs::path& target)
{
    file_status now{};
    if (::fstat(created, &now) != 0)
        return false;
    if ((now.st_uid != old.status.st_uid || now.st_gid != old.status.st_gid) &&
        ::fchown(created, old.status.st_uid, old.status.st_gid) != 0)
        return false;
    return perm_copy_fd(target.c_str(), old.file.fd, created_path.c_str(), created, nullptr) == 0 &&
           ::fchmod(created, old.status.st_mode & 07777) == 0 &&
           attr_copy_fd(target.c_str(), old.file.fd, created_path.c_str(), created, nullptr,
                        nullptr) == 0 &&
           same_properties(old, created);
}

// Flushes the new file and closes it, ready to take the target's name.
void sync_and_close(file_beside& temporary, const fs::path& filename)
{
    if (::fsync(temporary.file.fd) != 0)
        throw file_error("não foi possível gravar no disco", filename);
    temporary.file.close_checked(filename);
}

// Gives the new file the target's name, unless another program has put a file there in the
// meantime, which a plain rename would destroy.
void rename_to_new_name(file_beside& temporary, const fs::path& target, const fs::path& filename)
{
    sync_and_close(temporary, filename);
    int renamed =
        ::renameat2(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS))  // a file system without it
        renamed = ::rename(temporary.path.c_str(), target.c_str());
    if (renamed != 0)
        throw file_error(creation_failure, filename);
    temporary.keep();
    sync_directory_of(target);
}

bool exchange_names(const fs::path& one, const fs::path& other)
{
    return ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
}

// Puts the new file in the place of the old one, still under the target's name: had another
// program saved a file of its own there since the old one was opened, a rename would destroy
// it. Exchanging the two names instead shows what held the name, and can give it back.
void take_place_of(const existing_file& old, file_beside& temporary, const fs::path& target,
                   const fs::path& filename)
{
    sync_and_close(temporary, filename);
    if (exchange_names(temporary.path, target)) {
        file_status displaced{};
        if (::lstat(temporary.path.c_str(), &displaced) == 0 && same_file(displaced, old.status)) {
            temporary.discard();  // the old file, now under the temporary name
            sync_directory_of(target);
            return;
        }
        if (!exchange_names(temporary.path, target)) {
            const std::string kept = temporary.path.string();
            temporary.keep();
            throw std::runtime_error(file_changed(filename).what() +
                                     std::string("; o arquivo que estava lá ficou em ") + kept);
        }
        throw file_changed(filename);
    }
    if (errno == ENOENT)
        throw file_changed(filename);
    if (errno != EINVAL && errno != ENOSYS)
        throw file_error("não foi possível substituir", filename);
    // A file system that cannot exchange names: a last look leaves a swap only a moment to
    // go unseen.
    file_status current{};
    if (::lstat(target.c_str(), &current) != 0 || !same_file(current, old.status))
        throw file_changed(filename);
    if (::rename(temporary.path.c_str(), target.c_str()) != 0)
        throw file_error("não foi possível substituir", filename);
    temporary.keep();
    sync_directory_of(target);
}

void create_new(const fs::path& target, std::string_view content, const fs::path& filename)
{
    file_beside temporary;
    // Mode 0666 less the umask, as any newly created file gets.
    if (!create_beside(temporary, target, ".tmp", 0666))
        throw file_error(creation_failure, filename);
    if (!write_whole(temporary.file.fd, content))
        throw file_error(write_failure, filename);
    rename_to_new_name(temporary, target, filename);
}

// The new text in a new file that takes the old one's place, which survives a crash at any
// moment. False, with nothing changed and nothing left behind, when that new file cannot be made
// just like the old one or cannot take its place: a folder we may not write, a full disk, a
// name that is a mount point, an owner we may not give it, an attribute we may not set.
bool replace_by_rename(const existing_file& old, const fs::path& target, std::string_view content,
                       const fs::path& filename)
{
    file_beside temporary;
    // Private until it has the old file's mode and ACL, which come after the text because
    // writing clears the set-ID bits and file capabilities.
    if (!create_beside(temporary, target, ".tmp", 0600) ||
        !write_whole(temporary.file.fd, content) ||
        !copy_properties(old, temporary.file.fd, temporary.path, target))
        return false;
    try {
        take_place_of(old, temporary, target, filename);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// The old text of a file about to be rewritten in place, for putting back if the writing fails:
// in a flushed copy beside the file, which outlives a crash, or where no copy can be made there
// (the folder is full or not ours to write), in memory. Either keeps the file's holes, so that
// putting it back takes no more room than the old text had before the rewrite freed it. Text
// this user may not read cannot be kept, so such a file is never rewritten in place.
class old_text
{
public:
    old_text(const existing_file& file, const fs::path& target, const fs::path& filename)
    {
        if (!file.readable) {
            errno = EACCES;
            throw file_error("não foi possível guardar uma cópia do texto antigo de", filename);
        }
        // A file larger than this process may write could not be given its old text back.
        rlimit size_limit{};
        if (::getrlimit(RLIMIT_FSIZE, &size_limit) == 0 && size_limit.rlim_cur != RLIM_INFINITY &&
            static_cast<rlim_t>(file.status.st_size) > size_limit.rlim_cur) {
            errno = EFBIG;
            throw file_error("não foi possível guardar uma cópia do texto antigo de", filename);
        }
        if (create_beside(copy, target, ".bak", 0600) && copy_sparse(file.file.fd, copy.file.fd)) {
            sync_directory_of(target);
            return;
        }
        copy.discard();
        in_memory = read_sparse(file.file.fd, filename);
    }

    // False, with what is left of the old text named in `where`, when it cannot be put back.
    bool put_back(int file, std::string& where)
    {
        if (copy.file.fd >= 0 ? copy_sparse(copy.file.fd, file) : write_sparse(file, in_memory))
            return true;
        if (copy.file.fd < 0) {
            where = "o texto antigo se perdeu";
            return false;
        }
        where = "o texto antigo ficou em " + copy.path.string();
        copy.keep();
        return false;
    }

private:
    file_beside copy;
    sparse_text in_memory;
};

// A write by anyone but root clears the set-ID bits; the owner may set them again.
void restore_mode(const existing_file& file)
{
    file_status now{};
    if (::fstat(file.file.fd, &now) == 0 && now.st_mode != file.status.st_mode)
        ::fchmod(file.file.fd, file.status.st_mode & 07777);
}

// Keeps the inode, and so every hard link, owner, mode, ACL and attribute. The old text is kept
// aside until the new text is on disk, and put back if the writing fails.
void rewrite_in_place(existing_file& file, const fs::path& target, std::string_view content,
                      const fs::path& filename)
{
    old_text kept(file, target, filename);
    if (!rewrite_whole(file.file.fd, content)) {
        const std::system_error failure = file_error(write_failure, filename);
        std::string where;
        const bool put_back = kept.put_back(file.file.fd, where);
        restore_mode(file);
        if (put_back)
            throw failure;
        throw std::runtime_error(std::string(failure.what()) + "; " + where);
    }
    restore_mode(file);
    file.file.close_checked(filename);
}

}  // namespace

void replace_file_contents(const fs::path& filename, std::string_view content)
{
    const fs::path target = file_to_write(filename);
    file_status examined{};
    if (::lstat(target.c_str(), &examined) != 0) {
        create_new(target, content, filename);  // where nothing can be created, this says why
        return;
    }
    if (S_ISDIR(examined.st_mode)) {
        errno = EISDIR;
        throw file_error("não foi possível substituir", filename);
    }
    if (!S_ISREG(examined.st_mode))
        throw std::runtime_error("não foi possível substituir " + filename.string() +
                                 ": não é um arquivo comum");
    existing_file file = open_examined(target, examined, filename);
    // A new file in place of one with other hard links would leave them with the old text.
    if (file.status.st_nlink > 1 || !replace_by_rename(file, target, content, filename))
        rewrite_in_place(file, target, content, filename);
}

}  // namespace saving
