// The calls the program makes on its streams; streams.h says what each does.

#include "streams.h"

#include "system_calls.h"

#include <poll.h>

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

ssize_t write_some(int fd, std::string_view text)
{
    const ssize_t written = write(fd, text.data(), text.size());
    if (written >= 0 || errno == EINTR || errno == EAGAIN)
        return written;
    const int error = errno;
    iovec whole{const_cast<char *>(text.data()), text.size()};
    const ssize_t gathered = sys::writev(fd, &whole, 1);
    if (gathered < 0)
        errno = error;
    return gathered;
}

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
bool wait_or_fail(int fd, short events)
{
    if (!wait_for(fd, events))
        fail(wait_error, errno);
    return true;
}

// After a read or a write error no answer can be trusted or delivered, so
// the program says what failed and stops there. Where standard error is
// closed too the line is lost, but the status still tells; where its reader
// has gone, SIGPIPE ends the run. A full standard error is waited on as
// standard output is, but where that wait fails the line is lost too.
void fail(std::string_view what, int error)
{
    fail(what, description_of(error));
}

void fail(std::string_view what, std::string_view reason)
{
    write_whole<wait_for>(STDERR_FILENO, program_name, separator, what, separator, reason,
                          line_end);
    std::exit(1);
}
