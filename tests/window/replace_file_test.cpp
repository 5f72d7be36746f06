// Saving over real files of every kind people have: private modes, symbolic links, hard links,
// other owners, ACLs and extended attributes, bind mounts, full disks, locked folders, files
// swapped at the worst moment, and writes that fail partway through.
#include "replace_file.h"
#include "support/files.h"

#include <acl/libacl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <span>

namespace {

namespace fs = std::filesystem;

const uid_t nobody = 65534;

using testing_support::file_size_limit;
using testing_support::names_in;
using testing_support::new_temporary_folder;
using testing_support::read_file;
using testing_support::write_file;

using file_status = struct stat;

// When `swap_action` runs, once: at the saving code's next opening of `swap_name` that creates
// nothing, or at its next renaming onto that name.
enum class moment { opening, renaming };
moment swap_at = moment::opening;
std::string swap_name;
std::function<void()> swap_action;
bool exchange_refused = false;  // as by a file system without RENAME_EXCHANGE (NFS, CIFS)

void swap_if_due(moment now, const char* path)
{
    if (swap_action && swap_at == now && path == swap_name)
        std::exchange(swap_action, nullptr)();
}

}  // namespace

// Every open in this program passes here, the saving code's among them: the way to change a
// name at the exact moment between the saving code looking at it and opening it.
extern "C" int open(const char* path, int flags, ...)
{
    int mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, int);
        va_end(arguments);
    } else {
        swap_if_due(moment::opening, path);
    }
    using open_function = int (*)(const char*, int, ...);
    static const auto next_open = reinterpret_cast<open_function>(::dlsym(RTLD_NEXT, "open"));
    return next_open(path, flags, mode);
}

// And every renaming: the moment between the saving code opening the old file and putting the
// new one in its place.
extern "C" int rename(const char* old_path, const char* new_path) noexcept
{
    swap_if_due(moment::renaming, new_path);
    using rename_function = int (*)(const char*, const char*);
    static const auto next_rename = reinterpret_cast<rename_function>(::dlsym(RTLD_NEXT, "rename"));
    return next_rename(old_path, new_path);
}

// Also where a file system may refuse to exchange two names.
extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned int flags) noexcept
{
    swap_if_due(moment::renaming, new_path);
    if (exchange_refused && (flags & RENAME_EXCHANGE) != 0) {
        errno = EINVAL;
        return -1;
    }
    using rename_function = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto next_rename =
        reinterpret_cast<rename_function>(::dlsym(RTLD_NEXT, "renameat2"));
    return next_rename(old_folder, old_path, new_folder, new_path, flags);
}

namespace {

// What the saved name is, with the real file (if any) in "elsewhere".
enum class link_kind {
    missing,           // nothing there yet
    none,              // a plain file
    symlink,           // an absolute link to elsewhere/real.txt
    relative_symlink,  // ../elsewhere/real.txt
    symlink_chain,     // a.txt -> b.txt -> ../elsewhere/real.txt
    hard_link,         // a.txt and elsewhere/real.txt are one file
    dangling_symlink,  // ../elsewhere/gone.txt
    symlink_loop,      // a.txt -> b.txt -> a.txt
    symlink_to_fifo,   // ../elsewhere/real.txt is a named pipe
};

// Who owns the old file, and who saves.
enum class ownership {
    ours,                // the saving user owns it
    root_itself,         // root owns it and saves
    given_away,          // owned by nobody, saved by root: the new file can be given to nobody
    not_ours_to_change,  // owned by root, saved by nobody, who can write it but not give it to root
    nobodys_own,         // owned by nobody and saved by nobody
};

// What the old file carries besides its mode and owner.
enum class extra {
    nothing,
    acl_and_attribute,           // an ACL letting nobody write, and a user. attribute
    acl_refusing_nobody,         // 0666, but the ACL lets nobody only read
    attribute_only_root_writes,  // a security. attribute, which only root may set on a new file
    file_capability,             // setcap cap_net_bind_service+p
    no_dump_flag,                // chattr +d
    append_only_flag,            // chattr +a
};

// Where the old file is.
enum class place {
    ordinary,
    locked_folder,     // txts belongs to root and nobody may not write it
    bind_mounted,      // elsewhere/real.txt is bind-mounted onto txts/a.txt
    nearly_full_disk,  // 64 KiB free on a small file system of its own
    full_disk,         // nothing free on a small file system of its own
};

// What happens to txts/a.txt during the save.
enum class swap {
    none,
    by_hard_link,  // before the open, it becomes a hard link to elsewhere/other.txt
    by_symlink,    // before the open, it becomes a symbolic link to ../elsewhere/other.txt
    another_save,  // before the rename, another program renames a file of its own over it
};

struct save_case
{
    const char* name;
    link_kind link = link_kind::none;
    mode_t mode = 0640;
    ownership who = ownership::ours;
    extra extras = extra::nothing;
    place where = place::ordinary;
    swap swapped = swap::none;
    bool large_old_text = false;        // 128 KiB in place of a short line
    bool sparse_old_text = false;       // the short line, then holes up to 32 MiB
    std::size_t new_size = 256 * 1024;  // bytes of new text
    rlim_t size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE during the save
    bool exchange_refused = false;      // the file system cannot exchange two names
    bool in_place = false;              // the same inode must hold the text afterwards
    const char* failure = nullptr;      // the start of the report; null when it saves
};

// Everything about a file that a save must keep, read without following a last link.
struct properties
{
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    blkcnt_t blocks = 0;
    std::string acl;
    std::map<std::string, std::string> attributes;
    int flags = 0;
};

std::string acl_text(const fs::path& path)
{
    const acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr)
        return std::string("(") + std::strerror(errno) + ")";
    char* text = ::acl_to_any_text(acl, nullptr, ',', 0);
    std::string result = text ? text : "";
    ::acl_free(text);
    ::acl_free(acl);
    return result;
}

std::map<std::string, std::string> attributes_of(const fs::path& path)
{
    std::map<std::string, std::string> attributes;
    std::string names(64 * 1024, '\0');
    const ssize_t listed = ::llistxattr(path.c_str(), names.data(), names.size());
    for (std::size_t start = 0; listed > 0 && start < static_cast<std::size_t>(listed);) {
        const std::string name = names.c_str() + start;
        start += name.size() + 1;
        std::string value(64 * 1024, '\0');
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
        attributes[name] = value;
    }
    return attributes;
}

int inode_flags(const fs::path& path)
{
    int flags = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        ::close(fd);
    }
    return flags;
}

properties properties_of(const fs::path& path)
{
    file_status status{};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {status.st_mode & 07777, status.st_uid,       status.st_gid,
            status.st_ino,          status.st_nlink,     status.st_blocks,
            acl_text(path),         attributes_of(path), inode_flags(path)};
}

// Saves in a child process that has become `nobody`; gives the failure report, empty on success.
std::string save_as_nobody(const fs::path& filename, const std::string& content)
{
    int report[2];
    if (::pipe(report) != 0)
        return "pipe failed";
    std::fflush(nullptr);  // or the child would write what is buffered here again
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string failure;
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
            failure = "could not become nobody";
        else {
            try {
                saving::replace_file_contents(filename, content);
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }
        [[maybe_unused]] const auto written = ::write(report[1], failure.data(), failure.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string failure;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
        failure.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return failure;
}

std::string save(const fs::path& filename, const std::string& content, ownership who)
{
    if (who == ownership::not_ours_to_change || who == ownership::nobodys_own)
        return save_as_nobody(filename, content);
    try {
        saving::replace_file_contents(filename, content);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Compares texts of many megabytes without printing them whole.
::testing::AssertionResult holds(const fs::path& path, const std::string& expected)
{
    const std::string text = read_file(path);
    if (text == expected)
        return ::testing::AssertionSuccess();
    const auto first = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << path << " holds " << text.size() << " bytes, not the " << expected.size()
           << " expected, and differs from them at byte " << (first.first - text.begin());
}

bool running_as_root()
{
    return ::geteuid() == 0;
}

// Mounts made here vanish with this process, even when a test dies half-way.
bool private_mounts()
{
    static const bool made = running_as_root() && ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// Whether files in `folder` can carry an ACL naming another user and a user. attribute.
bool has_acls_and_attributes(const fs::path& folder)
{
    const fs::path probe = folder / "probe";
    write_file(probe, "");
    const acl_t acl = ::acl_from_text("u::rw-,u:nobody:rw-,g::---,m::rw-,o::---");
    const bool works = acl && ::acl_set_file(probe.c_str(), ACL_TYPE_ACCESS, acl) == 0 &&
                       ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    ::acl_free(acl);
    fs::remove(probe);
    return works;
}

struct replace_file_test : ::testing::Test
{
    void SetUp() override
    {
        directory = new_temporary_folder("replace");
        previous_umask = ::umask(027);
        // A file system of the test's own, with ACLs and user attributes, wherever it may mount;
        // else the temporary folder's own.
        if (private_mounts() && mount_tmpfs(directory, "size=64m,mode=0700") &&
            !has_acls_and_attributes(directory))
            unmount_all();
        acls_and_attributes = has_acls_and_attributes(directory);
    }
    void TearDown() override
    {
        fs::current_path(fs::temp_directory_path());
        unmount_all();
        ::umask(previous_umask);
        fs::remove_all(directory);
    }

    bool mount_tmpfs(const fs::path& at, const char* options)
    {
        return remember(::mount("tmpfs", at.c_str(), "tmpfs", 0, options), at);
    }
    bool bind_mount(const fs::path& source, const fs::path& at)
    {
        return remember(::mount(source.c_str(), at.c_str(), "none", MS_BIND, nullptr), at);
    }
    bool remember(int mounted, const fs::path& at)
    {
        if (mounted == 0)
            mounts.push_back(fs::absolute(at));
        return mounted == 0;
    }
    void unmount_all()
    {
        for (; !mounts.empty(); mounts.pop_back())
            ::umount2(mounts.back().c_str(), MNT_DETACH);
    }

    // Builds the files of one case in a folder of its own, saves and checks everything.
    void run(const save_case& c);
    void run(std::span<const save_case> cases)
    {
        for (const auto& c : cases)
            run(c);
    }

    fs::path directory;
    mode_t previous_umask = 0;
    bool acls_and_attributes = false;
    std::vector<fs::path> mounts;
};

void replace_file_test::run(const save_case& c)
{
    using enum link_kind;
    using enum ownership;
    SCOPED_TRACE(c.name);
    const bool root = running_as_root();
    if (c.who != ours && !root) {
        std::cout << "skipped, needs root: " << c.name << '\n';
        return;
    }
    const fs::path work = directory / c.name;
    fs::create_directories(work);
    const bool small_disk = c.where == place::nearly_full_disk || c.where == place::full_disk;
    if (small_disk) {
        ASSERT_TRUE(mount_tmpfs(work, "size=1m,mode=0755"));
    }
    fs::create_directories(work / "txts");
    fs::create_directories(work / "elsewhere");
    fs::current_path(work);
    const fs::path name = "txts/a.txt";
    const bool apart = (c.link != none && c.link != missing) || c.where == place::bind_mounted;
    const fs::path real = apart ? fs::path("elsewhere/real.txt") : name;
    const std::string short_old_text = "texto antigo, privado\n";
    const std::size_t sparse_size = 32 * 1024 * 1024;
    std::string old_text = c.large_old_text ? std::string(128 * 1024, 'o') : short_old_text;
    if (c.sparse_old_text)
        old_text.resize(sparse_size, '\0');
    const std::string new_text(c.new_size, 'n');

    if (c.link == symlink_to_fifo) {
        ASSERT_EQ(::mkfifo(real.c_str(), c.mode), 0);
    } else if (c.sparse_old_text) {
        write_file(real, short_old_text);
        fs::resize_file(real, sparse_size);
    } else if (c.link != missing && c.link != dangling_symlink && c.link != symlink_loop) {
        write_file(real, old_text);
    }
    switch (c.link) {
        case symlink:
            fs::create_symlink(work / real, name);
            break;
        case relative_symlink:
        case symlink_to_fifo:
            fs::create_symlink("../elsewhere/real.txt", name);
            break;
        case symlink_chain:
            fs::create_symlink("b.txt", name);
            fs::create_symlink("../elsewhere/real.txt", "txts/b.txt");
            break;
        case hard_link:
            fs::create_hard_link(real, name);
            break;
        case dangling_symlink:
            fs::create_symlink("../elsewhere/gone.txt", name);
            break;
        case symlink_loop:
            fs::create_symlink("b.txt", name);
            fs::create_symlink("a.txt", "txts/b.txt");
            break;
        case missing:
        case none:
            break;
    }
    if (c.where == place::bind_mounted) {
        write_file(name, "");
        ASSERT_TRUE(bind_mount(real, name));
    }
    const bool old_file = fs::is_regular_file(real);
    if (c.who != ours) {
        const uid_t owner = c.who == not_ours_to_change || c.who == root_itself ? 0 : nobody;
        ASSERT_EQ(::chown(real.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(directory.c_str(), 0711), 0);
        ASSERT_EQ(::chmod(".", 0777), 0);
        ASSERT_EQ(::chmod("txts", c.where == place::locked_folder ? 0755 : 0777), 0);
    }
    // After the owner, whose change clears the set-ID bits.
    if (old_file) {
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    }
    if (c.extras == extra::acl_and_attribute || c.extras == extra::acl_refusing_nobody) {
        const char* entries = c.extras == extra::acl_and_attribute
                                  ? "u::rw-,u:nobody:rw-,g::r--,m::rw-,o::---"
                                  : "u::rw-,u:nobody:r--,g::rw-,m::rw-,o::rw-";
        const acl_t acl = ::acl_from_text(entries);
        ASSERT_EQ(::acl_set_file(real.c_str(), ACL_TYPE_ACCESS, acl), 0);
        ::acl_free(acl);
    }
    if (c.extras == extra::acl_and_attribute) {
        ASSERT_EQ(::setxattr(real.c_str(), "user.novela.origem", "teste", 5, 0), 0);
    }
    // What only a privileged user (CAP_SYS_ADMIN, CAP_SETFCAP) or some file systems can set.
    bool marked = true;
    if (c.extras == extra::attribute_only_root_writes) {
        marked = ::setxattr(real.c_str(), "security.novela", "rótulo", 7, 0) == 0;
    }
    if (c.extras == extra::file_capability) {
        // struct vfs_cap_data, revision 2: CAP_NET_BIND_SERVICE permitted.
        const std::uint32_t capability[5] = {0x02000000, 1u << 10, 0, 0, 0};
        marked =
            ::setxattr(real.c_str(), "security.capability", capability, sizeof capability, 0) == 0;
    }
    if (c.extras == extra::no_dump_flag || c.extras == extra::append_only_flag) {
        const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        const int flag = c.extras == extra::no_dump_flag ? FS_NODUMP_FL : FS_APPEND_FL;
        marked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                 ::ioctl(fd, FS_IOC_SETFLAGS, &(flags |= flag)) == 0;
        ::close(fd);
    }
    if (!marked) {
        std::cout << "skipped, cannot be set up here (" << std::strerror(errno) << "): " << c.name
                  << '\n';
        fs::current_path(directory);
        return;
    }
    const std::string other_text = "outro arquivo, que a gravação não pode tocar\n";
    if (c.swapped != swap::none)
        write_file("elsewhere/other.txt", other_text);
    if (small_disk) {
        struct statvfs disk
        {
        };
        ASSERT_EQ(::statvfs(".", &disk), 0);
        const auto free_bytes = disk.f_bavail * disk.f_frsize;
        const std::size_t left_free = c.where == place::full_disk ? 0 : 64 * 1024;
        ASSERT_GT(free_bytes, left_free);
        write_file("filler", std::string(free_bytes - left_free, 'f'));
    }
    const properties before = old_file ? properties_of(real) : properties{};
    const auto names_before = names_in("txts");
    const auto elsewhere_before = names_in("elsewhere");
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const fs::path link : {"txts/a.txt", "txts/b.txt"})
        if (fs::is_symlink(link))
            links.emplace_back(link, fs::read_symlink(link));

    if (c.swapped != swap::none) {
        swap_name = name;
        swap_at = c.swapped == swap::another_save ? moment::renaming : moment::opening;
        swap_action = [&c, &other_text] {
            if (c.swapped == swap::by_hard_link)
                fs::create_hard_link("elsewhere/other.txt", "txts/swap");
            else if (c.swapped == swap::by_symlink)
                fs::create_symlink("../elsewhere/other.txt", "txts/swap");
            else
                write_file("txts/swap", other_text);
            fs::rename("txts/swap", "txts/a.txt");
        };
    }
    std::string failure;
    {
        file_size_limit size_limit(c.size_limit);
        exchange_refused = c.exchange_refused;
        failure = save(name, new_text, c.who);
        exchange_refused = false;
    }
    EXPECT_FALSE(swap_action) << "the swap never happened";
    swap_action = nullptr;

    if (c.failure) {
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
    } else {
        EXPECT_EQ(failure, "");
    }
    const bool saved = c.failure == nullptr;
    // Another program's save by rename takes the old file's only name.
    const bool old_file_named = c.swapped != swap::another_save;
    if ((old_file || saved) && old_file_named) {
        EXPECT_TRUE(holds(real, saved ? new_text : old_text));
        if (c.swapped == swap::none) {
            EXPECT_TRUE(holds(name, saved ? new_text : old_text));
        }
        const properties after = properties_of(real);
        EXPECT_EQ(after.mode, old_file ? before.mode : 0640) << std::oct << after.mode;
        if (old_file) {
            EXPECT_EQ(after.uid, before.uid);
            EXPECT_EQ(after.gid, before.gid);
            EXPECT_EQ(after.acl, before.acl);
            EXPECT_EQ(after.attributes, before.attributes);
            EXPECT_EQ(after.flags, before.flags);
            // A swap takes the name, and so one link, from the old file.
            EXPECT_EQ(after.links, before.links - (c.swapped == swap::none ? 0 : 1));
            if (c.in_place || !saved) {
                EXPECT_EQ(after.inode, before.inode) << "rewritten in place";
            } else {
                EXPECT_NE(after.inode, before.inode) << "replaced by a new file";
            }
        }
        if (c.sparse_old_text && !saved) {
            EXPECT_LE(after.blocks, before.blocks) << "its holes were filled";
        }
        if (c.link == hard_link && c.swapped == swap::none) {
            EXPECT_EQ(properties_of(name).inode, after.inode);
        }
    }
    if (c.swapped != swap::none) {
        EXPECT_EQ(read_file("elsewhere/other.txt"), other_text) << "written into another file";
        EXPECT_TRUE(holds(name, other_text)) << "the file swapped in has lost its name";
    }
    for (const auto& [link, target] : links) {
        ASSERT_TRUE(fs::is_symlink(link)) << link << " is no longer a link";
        EXPECT_EQ(fs::read_symlink(link), target) << link;
    }
    auto expected_names = names_before;
    if (c.link == missing && (saved || c.swapped != swap::none))
        expected_names.push_back("a.txt");
    EXPECT_EQ(names_in("txts"), expected_names) << "only the saved file may be new";
    EXPECT_EQ(names_in("elsewhere"), elsewhere_before) << "nothing may be left beside it";
    if (c.extras == extra::append_only_flag) {  // or it could not be removed
        const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        ::ioctl(fd, FS_IOC_SETFLAGS, &(flags &= ~FS_APPEND_FL));
        ::close(fd);
    }
    fs::current_path(directory);
}

using enum link_kind;
using enum ownership;

const char* const too_large = "não foi possível escrever em txts/a.txt: File too large";
const rlim_t limit = 64 * 1024;  // between the short old text and the new text

TEST_F(replace_file_test, a_save_keeps_the_file_and_its_links_or_fails_keeping_the_old_text)
{
    const save_case cases[] = {
        {.name = "new file", .link = missing},
        {.name = "new file, write fails",
         .link = missing,
         .size_limit = limit,
         .failure = too_large},
        {.name = "private file", .mode = 0600},
        {.name = "read-only file, saved by root", .mode = 0444, .who = root_itself},
        {.name = "read-only file, saved by its owner",
         .mode = 0444,
         .who = nobodys_own,
         .failure = "não foi possível abrir para escrever txts/a.txt: Permission denied"},
        {.name = "write-only file, saved by its owner", .mode = 0200, .who = nobodys_own},
        {.name = "write-only file with a hard link, saved by its owner",
         .link = hard_link,
         .mode = 0200,
         .who = nobodys_own,
         .failure = "não foi possível guardar uma cópia do texto antigo de txts/a.txt: Permission "
                    "denied"},
        {.name = "write-only file in a folder the user may not write",
         .mode = 0200,
         .who = nobodys_own,
         .where = place::locked_folder,
         .failure = "não foi possível guardar uma cópia do texto antigo de txts/a.txt: Permission "
                    "denied"},
        {.name = "set-user-ID program", .mode = 04750},
        {.name = "set-user-ID program, saved by its owner", .mode = 04750, .who = nobodys_own},
        {.name = "set-user-ID program with a hard link, saved by its owner",
         .link = hard_link,
         .mode = 04750,
         .who = nobodys_own,
         .in_place = true},
        {.name = "private file, write fails",
         .mode = 0600,
         .size_limit = limit,
         .failure = too_large},
        {.name = "symlink", .link = symlink},
        {.name = "relative symlink", .link = relative_symlink, .mode = 0600},
        {.name = "symlink chain", .link = symlink_chain, .mode = 0604},
        {.name = "symlink, write fails",
         .link = relative_symlink,
         .mode = 0600,
         .size_limit = limit,
         .failure = too_large},
        {.name = "hard link", .link = hard_link, .in_place = true},
        {.name = "hard link, write fails",
         .link = hard_link,
         .size_limit = limit,
         .failure = too_large},
        {.name = "hard link, old text larger than the system lets us write",
         .link = hard_link,
         .large_old_text = true,
         .size_limit = limit,
         .failure = "não foi possível guardar uma cópia do texto antigo de txts/a.txt: File too "
                    "large"},
        {.name = "dangling symlink",
         .link = dangling_symlink,
         .failure = "não foi possível seguir o link simbólico txts/a.txt: No such file or "
                    "directory"},
        {.name = "symlink loop",
         .link = symlink_loop,
         .failure = "não foi possível seguir o link simbólico txts/a.txt: Too many levels of "
                    "symbolic links"},
        {.name = "symlink to a named pipe",
         .link = symlink_to_fifo,
         .mode = 0644,
         .failure = "não foi possível substituir txts/a.txt: não é um arquivo comum"},
        {.name = "another owner, kept", .link = symlink, .who = given_away},
        {.name = "another owner that cannot be kept",
         .mode = 0666,
         .who = not_ours_to_change,
         .in_place = true},
        {.name = "another owner that cannot be kept, write fails",
         .mode = 0666,
         .who = not_ours_to_change,
         .size_limit = limit,
         .failure = too_large},
        {.name = "folder the user may not write",
         .mode = 0644,
         .who = nobodys_own,
         .where = place::locked_folder,
         .in_place = true},
        {.name = "folder the user may not write, write fails",
         .mode = 0644,
         .who = nobodys_own,
         .where = place::locked_folder,
         .size_limit = limit,
         .failure = too_large},
        {.name = "folder the user may not write, old text larger than the system lets us write",
         .mode = 0644,
         .who = nobodys_own,
         .where = place::locked_folder,
         .large_old_text = true,
         .size_limit = limit,
         .failure = "não foi possível guardar uma cópia do texto antigo de txts/a.txt: File too "
                    "large"},
        {.name = "hard link swapped for another file's just before the open",
         .link = hard_link,
         .swapped = swap::by_hard_link,
         .failure = "não foi possível substituir txts/a.txt: o arquivo mudou durante o "
                    "salvamento"},
        {.name = "hard link swapped for a symlink to another file just before the open",
         .link = hard_link,
         .swapped = swap::by_symlink,
         .failure = "não foi possível abrir para escrever txts/a.txt: Too many levels of "
                    "symbolic links"},
        {.name = "file another program saves over just before the rename",
         .swapped = swap::another_save,
         .failure = "não foi possível substituir txts/a.txt: o arquivo mudou durante o "
                    "salvamento"},
        {.name = "new file another program saves just before the rename",
         .link = missing,
         .swapped = swap::another_save,
         .failure = "não foi possível criar o arquivo txts/a.txt: File exists"},
        {.name = "file system that cannot exchange names", .exchange_refused = true},
        {.name = "file another program saves over just before the rename, on a file system that "
                 "cannot exchange names",
         .swapped = swap::another_save,
         .exchange_refused = true,
         .failure = "não foi possível substituir txts/a.txt: o arquivo mudou durante o "
                    "salvamento"},
    };
    run(cases);
}

TEST_F(replace_file_test, a_save_keeps_acls_and_extended_attributes)
{
    if (!acls_and_attributes)
        GTEST_SKIP() << "neither a tmpfs of our own nor " << fs::temp_directory_path()
                     << " takes ACLs and user. extended attributes";
    const save_case cases[] = {
        {.name = "ACL and attribute", .extras = extra::acl_and_attribute},
        {.name = "ACL and attribute, another owner kept",
         .who = given_away,
         .extras = extra::acl_and_attribute},
        {.name = "ACL letting another user write",
         .who = not_ours_to_change,
         .extras = extra::acl_and_attribute,
         .in_place = true},
        {.name = "ACL letting another user write, write fails",
         .who = not_ours_to_change,
         .extras = extra::acl_and_attribute,
         .size_limit = limit,
         .failure = too_large},
        {.name = "ACL refusing a user the mode would let write",
         .mode = 0666,
         .who = not_ours_to_change,
         .extras = extra::acl_refusing_nobody,
         .failure = "não foi possível abrir para escrever txts/a.txt: Permission denied"},
        {.name = "ACL and attribute with a hard link",
         .link = hard_link,
         .extras = extra::acl_and_attribute,
         .in_place = true},
        {.name = "attribute a new file could not be given",
         .who = nobodys_own,
         .extras = extra::attribute_only_root_writes,
         .in_place = true},
        {.name = "file capabilities, another owner kept",
         .who = given_away,
         .extras = extra::file_capability},
        {.name = "no-dump flag", .extras = extra::no_dump_flag, .in_place = true},
        {.name = "append-only file",
         .extras = extra::append_only_flag,
         .failure = "não foi possível abrir para escrever txts/a.txt: Operation not permitted"},
    };
    run(cases);
}

TEST_F(replace_file_test, a_save_writes_in_place_where_a_new_file_cannot_take_the_place)
{
    if (!private_mounts())
        GTEST_SKIP() << "needs root and a mount namespace of its own, to mount file systems";
    const save_case cases[] = {
        {.name = "bind-mounted file", .where = place::bind_mounted, .in_place = true},
        {.name = "nearly full disk",
         .where = place::nearly_full_disk,
         .large_old_text = true,
         .new_size = 96 * 1024,
         .in_place = true},
        {.name = "nearly full disk, hard link",
         .link = hard_link,
         .where = place::nearly_full_disk,
         .large_old_text = true,
         .new_size = 96 * 1024,
         .in_place = true},
        {.name = "nearly full disk, new text does not fit",
         .where = place::nearly_full_disk,
         .large_old_text = true,
         .failure = "não foi possível escrever em txts/a.txt: No space left on device"},
        {.name = "nearly full disk, sparse file with a hard link, new text does not fit",
         .link = hard_link,
         .where = place::nearly_full_disk,
         .sparse_old_text = true,
         .new_size = 12'000'000,
         .failure = "não foi possível escrever em txts/a.txt: No space left on device"},
        {.name = "full disk, sparse file with a hard link, new text does not fit",
         .link = hard_link,
         .where = place::full_disk,
         .sparse_old_text = true,
         .new_size = 12'000'000,
         .failure = "não foi possível escrever em txts/a.txt: No space left on device"},
    };
    run(cases);
}

}  // namespace
