#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace standard_streams {

namespace {

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// The lowest free number is taken by open, so with the lower ones open it is `fd` itself.
void open_null_onto(int fd)
{
    const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
    if (opened < 0)
        throw std::system_error(errno, std::generic_category(), "não foi possível abrir /dev/null");
    if (opened != fd) {
        const int duplicated = ::dup2(opened, fd);
        ::close(opened);
        if (duplicated < 0)
            throw std::system_error(errno, std::generic_category(),
                                    "não foi possível abrir /dev/null");
    }
}

}  // namespace

void make_safe()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (!is_open(fd))
            open_null_onto(fd);
    // GTK ignores SIGPIPE too while it starts; saying so here keeps a diagnostic line written to
    // a closed pipe a failed write that the stream drops, however the toolkit changes.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace standard_streams
