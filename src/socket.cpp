// What the two kinds of socket share; socket.h says what each part does.

#include "socket.h"

#include "streams.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Sets the socket's peek offset; false, with errno set, where it cannot.
bool set_peek_offset(int offset)
{
    return setsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0;
}

}  // namespace

PeekOffset::PeekOffset(int offset) : offset_(offset) {}

PeekOffset PeekOffset::of_input()
{
    int offset = -1;
    socklen_t size = sizeof offset;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) != 0)
        return PeekOffset(-1);  // a socket that has none
    return PeekOffset(offset);
}

// Where the peek offset is on, the program waits outside the look, so that
// the offset stands as it should while it waits.
std::size_t PeekOffset::look(const Buffer &buffer, int flags) const
{
    if (offset_ >= 0)
        return read_or_fail(STDIN_FILENO, [&] { return look_from_the_head(buffer, flags); });
    return read_or_fail(STDIN_FILENO, [&] {
        return recv(STDIN_FILENO, buffer.at(0), buffer.capacity(), MSG_PEEK | flags);
    });
}

// Looks at what the socket holds, from its head, without waiting: its peek
// offset is set to 0 for the look and set back at once. Every signal a run
// can catch is held meanwhile, so that a run it ends is ended with the
// offset back where it should stand; since the look does not wait, no
// signal is ever held over a wait. Returns what recv returns, with errno
// set: where the offset cannot be set, the look could start anywhere, and
// is not made.
ssize_t PeekOffset::look_from_the_head(const Buffer &buffer, int flags) const
{
    sigset_t catchable;
    std::memset(&catchable, 0xff, sizeof catchable);  // the system leaves out what cannot be held
    sigset_t before;
    sigprocmask(SIG_BLOCK, &catchable, &before);
    ssize_t seen = -1;
    if (set_peek_offset(0)) {
        seen = recv(STDIN_FILENO, buffer.at(0), buffer.capacity(), MSG_PEEK | MSG_DONTWAIT | flags);
        const int error = errno;
        if (!set_peek_offset(offset_))
            seen = -1;
        else
            errno = error;
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return seen;
}

void PeekOffset::follow(std::size_t taken)
{
    if (offset_ > 0)
        offset_ -= static_cast<int>(std::min(taken, static_cast<std::size_t>(offset_)));
}
