// The built program started the ways launchers, cron jobs and scripts start it: standard streams
// closed, full or a pipe nobody reads. It is driven from outside with xdotool as a user would,
// and closed as a window manager closes it.
#include "support/files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

// Last: its macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using testing_support::new_temporary_folder;
using testing_support::read_file;
using namespace std::chrono_literals;

const std::string main_title = "Tivarosa Por Brindaleu";
const std::string prompt_title = "Salvar texto";

// What a standard descriptor of the started program is.
enum class stream {
    kept,         // a file the test reads afterwards
    closed,       // not open at all, as with `>&-`
    full,         // /dev/full: every write fails with ENOSPC
    broken_pipe,  // a pipe whose read end is already closed: every write fails with EPIPE
};

// Runs a shell command (xdotool, bounded with timeout) and gives its output, or nothing when it
// failed.
std::optional<std::string> run(const std::string& command)
{
    std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[256];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, got);
    if (::pclose(pipe.release()) != 0)
        return std::nullopt;
    return output;
}

// The first visible window with exactly this title, waited for up to `limit`.
std::string window_titled(const std::string& title, int limit_seconds = 60)
{
    const auto found = run("timeout " + std::to_string(limit_seconds) +
                           " xdotool search --sync --onlyvisible --name '^" + title + "$'");
    return found ? found->substr(0, found->find('\n')) : std::string();
}

bool no_window_titled(const std::string& title)
{
    for (int i = 0; i < 300; ++i) {
        if (!run("xdotool search --onlyvisible --name '^" + title + "$'"))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void xdotool(const std::string& arguments)
{
    ASSERT_TRUE(run("timeout 10 xdotool " + arguments)) << "xdotool " << arguments;
}

// The message a window manager sends when the user clicks a window's close button.
void close_as_window_manager(const std::string& window)
{
    std::unique_ptr<Display, decltype(&::XCloseDisplay)> display(::XOpenDisplay(nullptr),
                                                                 &::XCloseDisplay);
    ASSERT_TRUE(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = ::XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(::XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    ::XSendEvent(display.get(), event.xclient.window, False, NoEventMask, &event);
    ::XFlush(display.get());
}

// The real program in its own working directory, its three standard descriptors set up as asked;
// killed if a test leaves it running.
class started_program
{
public:
    started_program(const fs::path& directory, const std::array<stream, 3>& streams)
    {
        std::array<int, 3> descriptors{};
        for (int fd = 0; fd < 3; ++fd)
            descriptors[fd] = open_as(streams[fd], directory / ("fd" + std::to_string(fd)));
        std::fflush(nullptr);  // or the child would write what is buffered here again
        pid = ::fork();
        if (pid == 0)
            become_program(directory, descriptors);
        for (const int descriptor : descriptors)
            if (descriptor >= 0)
                ::close(descriptor);
    }
    ~started_program()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // How the program ended, waited for up to half a minute; nothing if it is still running.
    std::optional<int> wait_status()
    {
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // Where the program's descriptor points, as the kernel names it.
    std::string descriptor_target(int fd) const
    {
        std::error_code error;
        const auto target =
            fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
        return error ? "(closed)" : target.string();
    }

private:
    static int open_as(stream kind, const fs::path& capture)
    {
        switch (kind) {
            case stream::kept:
                return ::open(capture.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            case stream::full:
                return ::open("/dev/full", O_RDWR | O_CLOEXEC);
            case stream::broken_pipe: {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0)
                    return -1;
                ::close(ends[0]);
                return ends[1];
            }
            case stream::closed:
                break;
        }
        return -1;
    }

    [[noreturn]] static void become_program(const fs::path& directory,
                                            const std::array<int, 3>& descriptors)
    {
        if (::chdir(directory.c_str()) != 0)
            ::_exit(126);
        for (int fd = 0; fd < 3; ++fd) {
            if (descriptors[fd] < 0)
                ::close(fd);
            else if (::dup2(descriptors[fd], fd) != fd)
                ::_exit(126);
        }
        // libcurl honours this: the built-in site is then refused at once on loopback, here and
        // on a machine with internet alike, after the "URL final:" line has been written.
        ::setenv("https_proxy", "http://127.0.0.1:9", 1);
        ::execl(NOVELA_READER, NOVELA_READER, nullptr);
        ::_exit(127);
    }

    pid_t pid = -1;
};

// Searches for one page of "alfa" with the keyboard, as the window opens with the title field
// focused; the built-in site fails, so the run prints its address and a failure report.
void search_from_the_keyboard(const std::string& window)
{
    xdotool("windowfocus --sync " + window);
    xdotool("type --delay 20 alfa");
    xdotool("key Tab");
    xdotool("type 1");
    xdotool("key Tab Return");
}

// Ctrl+Enter in the results box and a name; "txts" is a file here, so the save fails. The prompt
// only appears if the window still handles its events after the diagnostics.
void save_that_fails(const std::string& window)
{
    std::string prompt;
    for (int attempt = 0; attempt < 3 && prompt.empty(); ++attempt) {
        // A click that comes while the button is still starting the search misses the results box.
        xdotool("mousemove --window " + window + " 300 100 click 1");
        xdotool("key ctrl+Return");
        prompt = window_titled(prompt_title, 30);
    }
    ASSERT_FALSE(prompt.empty()) << "the window stopped answering: no prompt";
    xdotool("windowfocus --sync " + prompt);
    xdotool("type --delay 20 nome");
    xdotool("key Return");
    ASSERT_TRUE(no_window_titled(prompt_title)) << "the prompt did not close";
}

struct standard_streams_test : ::testing::Test
{
    void SetUp() override { directory = new_temporary_folder("streams"); }
    void TearDown() override { fs::remove_all(directory); }
    fs::path directory;
};

TEST_F(standard_streams_test, closed_or_failing_streams_leave_the_window_working)
{
    const std::string url_line =
        "URL final: https://www.zapping-tv.com/alfa-resumo-dos-proximos-episodios\n";
    const std::string search_report =
        "erro: falha ao obter https://www.zapping-tv.com/alfa-resumo-dos-proximos-episodios";
    const std::string save_report =
        "erro: não foi possível criar o arquivo txts/nome.txt: Not a directory\n";
    using enum stream;
    const struct
    {
        const char* name;
        std::array<stream, 3> streams;
    } cases[] = {
        {"stdout closed", {kept, closed, kept}},
        {"stderr closed", {kept, kept, closed}},
        {"all three closed", {closed, closed, closed}},
        {"stdout a pipe nobody reads", {kept, broken_pipe, kept}},
        {"stderr on a full device", {kept, kept, full}},
        {"stdout on a full device", {closed, full, kept}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = directory / c.name;
        fs::create_directory(work);
        std::ofstream(work / "txts") << "um arquivo, não uma pasta";

        started_program program(work, c.streams);
        const std::string window = window_titled(main_title);
        ASSERT_FALSE(window.empty()) << "no window appeared";
        for (int fd = 0; fd < 3; ++fd) {
            if (c.streams[fd] == closed) {
                EXPECT_EQ(program.descriptor_target(fd), "/dev/null") << "descriptor " << fd;
            }
        }

        ASSERT_NO_FATAL_FAILURE(search_from_the_keyboard(window));
        ASSERT_NO_FATAL_FAILURE(save_that_fails(window)) << read_file(work / "fd2");
        ASSERT_NO_FATAL_FAILURE(close_as_window_manager(window));
        const auto status = program.wait_status();
        ASSERT_TRUE(status) << "the program did not end after its window was closed";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

        const std::string out = read_file(work / "fd1");
        const std::string err = read_file(work / "fd2");
        if (c.streams[1] == kept) {
            EXPECT_EQ(out, url_line);
        }
        if (c.streams[2] == kept) {
            EXPECT_EQ(err.rfind(search_report, 0), 0u) << err;
            EXPECT_NE(err.find('\n' + save_report), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
        }
    }
}

}  // namespace
