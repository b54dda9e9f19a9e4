// The calls the program makes on its streams; streams.h says what each does.

#include "streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::string_view program_name = "equality-check";
constexpr std::string_view separator = ": ";
constexpr std::string_view line_end = "\n";

// The system's description of `error`, a short sentence whose length is
// counted here: the bound, far beyond any description, keeps the compiler
// from making the loop a call to strlen, an import that every run would pay
// for at start-up.
std::string_view description_of(int error)
{
    constexpr std::size_t longest_description = 1024;
    const char *const text = std::strerror(error);
    std::size_t length = 0;
    while (length < longest_description && text[length] != '\0')
        ++length;
    return {text, length};
}

}  // namespace

bool wait_for(int fd, short events)
{
    pollfd stream{fd, events, 0};
    while (poll(&stream, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

// A stream that another program left non-blocking is waited on, asleep, as
// if it were blocking; its flags are the open file's, shared with that
// program, so they are left as they are.
bool wait_to_retry(int fd, short events)
{
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    return wait_for(fd, events);
}

// The pieces go in one system call wherever the stream takes them at once,
// so that another writer to the same pipe or file never lands inside a line.
bool write_pieces(int fd, iovec *pieces, int count)
{
    while (count > 0) {
        ssize_t written = retried(fd, POLLOUT, [=] { return writev(fd, pieces, count); });
        if (written < 0)
            return false;
        // Drops what went out: the pieces written whole, then part of the next.
        while (count > 0 && static_cast<std::size_t>(written) >= pieces->iov_len) {
            written -= static_cast<ssize_t>(pieces->iov_len);
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + written;
            pieces->iov_len -= static_cast<std::size_t>(written);
        }
    }
    return true;
}

// After a read or a write error no answer can be trusted or delivered, so
// the program says what failed and stops there. Where standard error is
// closed too the line is lost, but the status still tells; where its reader
// has gone, SIGPIPE ends the run.
void fail(std::string_view what, int error)
{
    write_whole(STDERR_FILENO, program_name, separator, what, separator, description_of(error),
                line_end);
    std::exit(1);
}
