// What the kinds of socket share; socket.h says what each part does.

#include "socket.h"

#include "release.h"
#include "streams.h"
#include "system_calls.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Whether standard input is a local socket, every kind of which has a peek
// offset.
bool is_local_socket()
{
    int domain = 0;
    socklen_t size = sizeof domain;
    return getsockopt(STDIN_FILENO, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
           domain == AF_UNIX;
}

// Whether standard input is a stream socket of another family than the
// local one, such as a TCP connection.
bool is_stream_socket()
{
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

// Whether every TCP connection may have a peek offset, as one has since
// Linux 6.10; so may it where the kernel will not tell its release.
bool tcp_has_a_peek_offset()
{
    utsname system{};
    return sys::uname(&system) != 0 || release::at_least(system.release, 6, 10);
}

// Sets the socket's peek offset; false, with errno set, where it cannot.
bool set_peek_offset(int offset)
{
    return sys::setsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0;
}

}  // namespace

PeekOffset::PeekOffset(int offset) : offset_(offset) {}

std::optional<PeekOffset> PeekOffset::of_input()
{
    int offset = -1;
    socklen_t size = sizeof offset;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) == 0)
        return PeekOffset(offset);
    if (errno == ENOPROTOOPT)
        return off();
    if (errno == EOPNOTSUPP && !is_local_socket() &&
        !(is_stream_socket() && tcp_has_a_peek_offset()))
        return off();
    return std::nullopt;
}

PeekOffset PeekOffset::off()
{
    return PeekOffset(-1);
}

// Where the peek offset is on, the program waits outside the look, so that
// the offset stands as it should while it waits.
std::optional<std::size_t> PeekOffset::look(Buffer &buffer, int flags) const
{
    if (offset_ < 0)
        return read_or_fail(STDIN_FILENO, [&] {
            return recv(STDIN_FILENO, buffer.at(0), buffer.capacity(), MSG_PEEK | flags);
        });
    for (;;) {
        const std::optional<ssize_t> seen = look_from_the_head(buffer, flags);
        if (!seen || *seen >= 0)
            return seen;
        if (!may_retry(STDIN_FILENO, POLLIN))
            fail(read_error, errno);
    }
}

// Looks at what the socket holds, from its head, without waiting: its peek
// offset is set to 0 for the look and set back at once. Every signal a run
// can catch is held meanwhile, so that a run it ends is ended with the
// offset back where it should stand; since the look does not wait, no
// signal is ever held over a wait. Returns what recv returns, with errno
// set; none where the offset cannot be set for the look, which is then not
// made, as it could start anywhere. An offset that cannot be set back is
// left past what the look saw, and ends the run.
std::optional<ssize_t> PeekOffset::look_from_the_head(Buffer &buffer, int flags) const
{
    sigset_t catchable;
    std::memset(&catchable, 0xff, sizeof catchable);  // the system leaves out what cannot be held
    sigset_t before;
    sigprocmask(SIG_BLOCK, &catchable, &before);
    std::optional<ssize_t> seen;
    bool set_back = true;
    if (set_peek_offset(0)) {
        seen = recv(STDIN_FILENO, buffer.at(0), buffer.capacity(), MSG_PEEK | MSG_DONTWAIT | flags);
        const int error = errno;
        set_back = set_peek_offset(offset_);
        if (set_back)
            errno = error;
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!set_back)
        fail(peek_offset_error, error);
    errno = error;
    return seen;
}

void PeekOffset::follow(std::size_t taken)
{
    if (offset_ > 0)
        offset_ -= static_cast<int>(std::min(taken, static_cast<std::size_t>(offset_)));
}
