// What the kinds of socket share: looking at what standard input holds with
// recv(2) and MSG_PEEK, from its head, its peek offset (SO_PEEK_OFF in
// socket(7)), where it is on, kept as a reader that only read would leave
// it.

#ifndef EQUALITY_CHECK_SOCKET_H
#define EQUALITY_CHECK_SOCKET_H

#include "buffer.h"

#include <sys/types.h>

#include <cstddef>
#include <optional>

// A socket's peek offset is where recv with MSG_PEEK starts, and moves on
// with what it copies. It belongs to the open socket, shared with whoever
// passed the socket on, so the program looks from the socket's head all the
// same, and leaves the offset as a reader that only read would: what it
// was, less what the run took, never below 0. A socket without one costs
// nothing more.
class PeekOffset {
public:
    // Standard input's peek offset: off where it is, or where the socket has
    // none, as one says by refusing it as not supported; none where the
    // socket will not tell it otherwise, as a sandbox may refuse to, or
    // where a socket that always has one says it has none: a local socket,
    // or a stream, such as TCP, on Linux 6.10 or later.
    static std::optional<PeekOffset> of_input();

    // A peek offset that is off.
    static PeekOffset off();

    // Fills the buffer from its start with a copy of what the socket holds
    // next, from its head, waiting for it if nothing is there yet; the
    // socket keeps it all. Returns what recv returns with MSG_PEEK and
    // `flags`; none, nothing looked at, where the peek offset is on and
    // cannot be set for the look. A read error, or an offset that cannot be
    // set back after the look, ends the run.
    std::optional<std::size_t> look(Buffer &buffer, int flags) const;

    // The run took `taken` bytes of the socket, which moves its peek
    // offset back, as far as 0; so does the program's count of it.
    void follow(std::size_t taken);

private:
    explicit PeekOffset(int offset);

    std::optional<ssize_t> look_from_the_head(Buffer &buffer, int flags) const;

    int offset_;  // where it is on, what the run is to leave it at; -1 where it is off
};

#endif
