// Saving over real files of every kind people have: private modes, symbolic links, hard links,
// other owners, and writes that fail partway through.
#include "saving.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Serves as user and group number alike: the child passes it to setresgid and setresuid, and the
// given_away row makes it the file's owner and group.
const uid_t nobody = 65534;

using testing_support::file_size_limit;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::write_file;

using file_status = struct stat;

// stat follows symbolic links, so asking about txts/a.txt describes the file it leads to. A
// failure is recorded against the test but not thrown, and the caller gets the zeroed status.
file_status status_of(const fs::path& path)
{
    file_status status{};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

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
    given_away,          // owned by nobody, saved by root: the new file can be given to nobody
    not_ours_to_change,  // owned by root, saved by nobody, who can write it but not give it to root
};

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
        // The group goes first: once the user is no longer root, the process may not change its
        // group. Setting the real, effective and saved numbers together leaves no root number to
        // go back to.
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
            failure = "could not become nobody";
        else {
            // Nothing may be thrown out of this branch, or the child would go on running the
            // parent's tests as a second process.
            try {
                saving::replace_file_contents(filename, content);
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }
        // Success writes zero bytes, so the parent reaches the end of the pipe with nothing read
        // and returns an empty report.
        [[maybe_unused]] const auto written = ::write(report[1], failure.data(), failure.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string failure;
    char buffer[512];
    // Reads until end of file, which comes only once no process holds the write end; that is why
    // the parent closes its own copy first. waitpid comes after the loop, since a child blocked on
    // a full pipe would not exit.
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
        failure.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return failure;
}

std::string save(const fs::path& filename, const std::string& content, ownership who)
{
    // fork hands the child the lowered file size limit and the ignored SIGXFSZ, so a row whose
    // write should fail meets the same limit there.
    if (who == ownership::not_ours_to_change)
        return save_as_nobody(filename, content);
    try {
        saving::replace_file_contents(filename, content);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

struct replace_file_test : ::testing::Test
{
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "novela-replace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        // Fixes the mode a new file gets: 0666 without the bits of 027 is 0640, which is expected
        // below where there was no old file. Folders made by the test lose the same bits.
        previous_umask = ::umask(027);
    }
    void TearDown() override
    {
        ::umask(previous_umask);
        fs::remove_all(directory);
    }
    fs::path directory;
    mode_t previous_umask = 0;
};

TEST_F(replace_file_test, a_save_keeps_the_file_and_its_links_or_fails_keeping_the_old_text)
{
    const std::string small_old = "texto antigo, privado\n";
    // 128 KiB is above the 64 KiB limit, so not even a copy of this old text can be written under
    // it, while the few bytes of small_old fit.
    const std::string large_old(128 * 1024, 'o');
    const std::string new_text(256 * 1024, 'n');
    const rlim_t no_limit = RLIM_INFINITY;
    const rlim_t limit = 64 * 1024;  // between the small old text and the new text
    using enum link_kind;
    using enum ownership;
    const struct
    {
        // Also names the row's folder under directory, so the names must differ and hold no slash.
        const char* name;
        link_kind link;
        // Given to the old file, which must still have it afterwards, or to the named pipe. It is
        // 0 and unread in the rows that have neither.
        mode_t mode;
        ownership who;
        rlim_t size_limit;
        bool large_old_text;
        const char* failure;  // the start of the report; null when the save succeeds
    } cases[] = {
        {"new file", missing, 0, ours, no_limit, false, nullptr},
        {"new file, write fails", missing, 0, ours, limit, false,
         "não foi possível escrever em txts/a.txt: File too large"},
        {"private file", none, 0600, ours, no_limit, false, nullptr},
        {"read-only file", none, 0444, ours, no_limit, false, nullptr},
        {"set-user-ID program", none, 04750, ours, no_limit, false, nullptr},
        {"private file, write fails", none, 0600, ours, limit, false,
         "não foi possível escrever em txts/a.txt: File too large"},
        {"symlink", symlink, 0640, ours, no_limit, false, nullptr},
        {"relative symlink", relative_symlink, 0600, ours, no_limit, false, nullptr},
        {"symlink chain", symlink_chain, 0604, ours, no_limit, false, nullptr},
        {"symlink, write fails", relative_symlink, 0600, ours, limit, false,
         "não foi possível escrever em txts/a.txt: File too large"},
        {"hard link", hard_link, 0640, ours, no_limit, false, nullptr},
        {"hard link, write fails", hard_link, 0640, ours, limit, false,
         "não foi possível escrever em txts/a.txt: File too large"},
        {"hard link, old text too large to keep aside", hard_link, 0640, ours, limit, true,
         "não foi possível guardar uma cópia do texto antigo de txts/a.txt: File too large"},
        {"dangling symlink", dangling_symlink, 0, ours, no_limit, false,
         "não foi possível seguir o link simbólico txts/a.txt: No such file or directory"},
        {"symlink loop", symlink_loop, 0, ours, no_limit, false,
         "não foi possível seguir o link simbólico txts/a.txt: Too many levels of symbolic links"},
        {"symlink to a named pipe", symlink_to_fifo, 0644, ours, no_limit, false,
         "não foi possível substituir txts/a.txt: não é um arquivo comum"},
        {"another owner, kept", symlink, 0640, given_away, no_limit, false, nullptr},
        {"another owner that cannot be kept", none, 0666, not_ours_to_change, no_limit, false,
         nullptr},
        {"another owner that cannot be kept, write fails", none, 0666, not_ours_to_change, limit,
         false, "não foi possível escrever em txts/a.txt: File too large"},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.who != ours && !root) {
            std::cout << "skipped, needs root: " << c.name << '\n';
            continue;
        }
        const fs::path work = directory / c.name;
        fs::create_directories(work / "txts");
        fs::create_directories(work / "elsewhere");
        fs::current_path(work);
        const fs::path name = "txts/a.txt";
        const fs::path real =
            c.link == none || c.link == missing ? name : fs::path("elsewhere/real.txt");
        const std::string old_text = c.large_old_text ? large_old : small_old;

        // Opening a named pipe to write text would wait for a reader, so the pipe is left without
        // any.
        if (c.link == symlink_to_fifo) {
            ASSERT_EQ(::mkfifo(real.c_str(), c.mode), 0);
        } else if (c.link != missing && c.link != dangling_symlink && c.link != symlink_loop) {
            write_file(real, old_text);
        }
        switch (c.link) {
            case symlink:
                fs::create_symlink(work / real, name);
                break;
            case relative_symlink:
            case symlink_to_fifo:
                // A relative target is resolved from the link's own folder, txts, not from the
                // current folder, hence the leading dots.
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
        // False for the pipe as well as for missing, dangling and looping names, which keeps the
        // content checks below from opening the pipe and waiting on it.
        const bool old_file = fs::is_regular_file(real);
        if (old_file) {
            // Set after the text is written, as 0444 would bar an ordinary user from writing it,
            // and set explicitly because the umask trims the mode a file is created with.
            ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        }
        if (c.who != ours) {
            const uid_t owner = c.who == given_away ? nobody : 0;
            ASSERT_EQ(::chown(real.c_str(), owner, owner), 0);
            // mkdtemp's folder admits its owner alone; 0711 lets nobody pass through it. The next
            // two calls open the row's folder and txts fully, so that the file's owner is the
            // obstacle and not the folders.
            ASSERT_EQ(::chmod(directory.c_str(), 0711), 0);
            ASSERT_EQ(::chmod(".", 0777), 0);
            ASSERT_EQ(::chmod("txts", 0777), 0);
        }
        const file_status before = old_file ? status_of(real) : file_status{};
        const auto names_before = names_in("txts");
        const auto elsewhere_before = names_in("elsewhere");
        std::vector<std::pair<fs::path, fs::path>> links;
        // is_symlink looks at the name itself, so dangling and looping links are recorded too.
        for (const fs::path link : {"txts/a.txt", "txts/b.txt"})
            if (fs::is_symlink(link))
                links.emplace_back(link, fs::read_symlink(link));

        std::string failure;
        {
            // Lives for the save alone, so that the checks and the next row's files meet no
            // lowered limit.
            file_size_limit size_limit(c.size_limit);
            failure = save(name, new_text, c.who);
        }

        if (c.failure) {
            // rfind from position 0 matches at the start or not at all, so the report may go on
            // after the expected words.
            EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
        } else {
            EXPECT_EQ(failure, "");
        }
        const bool saved = c.failure == nullptr;
        if (old_file || saved) {
            EXPECT_EQ(read_file(name), saved ? new_text : old_text);
            const file_status after = status_of(real);
            EXPECT_EQ(after.st_mode & 07777, old_file ? c.mode : 0640) << std::oct << after.st_mode;
            if (old_file) {
                EXPECT_EQ(after.st_uid, before.st_uid);
                EXPECT_EQ(after.st_gid, before.st_gid);
            }
            // A fresh file moved over the name would have another inode: it would cut off the
            // other hard link, or belong to nobody instead of root. An unchanged inode shows that
            // the old file itself was written.
            if (c.link == hard_link || c.who == not_ours_to_change) {
                EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
            }
            if (c.link == hard_link) {
                EXPECT_EQ(after.st_nlink, 2u);
                EXPECT_EQ(status_of(name).st_ino, after.st_ino);
            }
        }
        for (const auto& [link, target] : links) {
            ASSERT_TRUE(fs::is_symlink(link)) << link << " is no longer a link";
            EXPECT_EQ(fs::read_symlink(link), target) << link;
        }
        auto expected_names = names_before;
        // The listing was empty in this row, so appending keeps the sorted order that names_in
        // gives.
        if (c.link == missing && saved)
            expected_names.push_back("a.txt");
        EXPECT_EQ(names_in("txts"), expected_names) << "only the saved file may be new";
        // A leftover working file could lie beside the link or beside the real file, so both
        // folders are compared, after failed saves too.
        EXPECT_EQ(names_in("elsewhere"), elsewhere_before) << "nothing may be left beside it";
        fs::current_path(directory);
    }
}

}  // namespace
