// The shared input as a socket: a stream socket peeked at, its peek offset
// kept, and what the reads used taken; a socket of records read a whole
// record at a time.

#include "input.h"

#include "streams.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A socket's peek offset (SO_PEEK_OFF in socket(7)), where it is on, is
// where recv with MSG_PEEK starts, and moves on with what it copies. It
// belongs to the open socket, shared with whoever passed the socket on, so
// the program looks from the socket's head all the same, and leaves the
// offset as a reader that only read would: what it was, less what the run
// took, never below 0. A socket without one costs nothing more.
int peek_offset_of_input()
{
    int offset = -1;
    socklen_t size = sizeof offset;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) != 0)
        return -1;  // a socket that has none
    return offset;
}

// Sets the socket's peek offset; false, with errno set, where it cannot.
bool set_peek_offset(int offset)
{
    return setsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0;
}

}  // namespace

// A stream socket can be peeked at; any other socket keeps records, which
// are read whole. What is no socket is read as it comes.
Input::Reading Input::reading_without_a_pipe()
{
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
        return Reading::as_it_comes;
    peek_offset_ = peek_offset_of_input();
    return type == SOCK_STREAM ? Reading::peek : Reading::records;
}

// Fills the buffer with a copy of what the socket holds next, from its
// head, waiting for it if nothing is there yet; the socket keeps it all.
// Returns what recv returns with MSG_PEEK and `flags`. Where the peek
// offset is on, the program waits outside the look, so that the offset
// stands as it should while it waits.
std::size_t Input::peek_at_socket(int flags)
{
    if (peek_offset_ >= 0)
        return read_or_fail(STDIN_FILENO, [this, flags] { return look_from_the_head(flags); });
    return read_or_fail(STDIN_FILENO, [this, flags] {
        return recv(STDIN_FILENO, buffer_, capacity_, MSG_PEEK | flags);
    });
}

// Looks at what the socket holds, from its head, without waiting: its peek
// offset is set to 0 for the look and set back at once. Every signal a run
// can catch is held meanwhile, so that a run it ends is ended with the
// offset back where it should stand; since the look does not wait, no
// signal is ever held over a wait. Returns what recv returns, with errno
// set: where the offset cannot be set, the look could start anywhere, and
// is not made.
ssize_t Input::look_from_the_head(int flags)
{
    sigset_t catchable;
    std::memset(&catchable, 0xff, sizeof catchable);  // the system leaves out what cannot be held
    sigset_t before;
    sigprocmask(SIG_BLOCK, &catchable, &before);
    ssize_t seen = -1;
    if (set_peek_offset(0)) {
        seen = recv(STDIN_FILENO, buffer_, capacity_, MSG_PEEK | MSG_DONTWAIT | flags);
        const int error = errno;
        if (!set_peek_offset(peek_offset_))
            seen = -1;
        else
            errno = error;
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return seen;
}

// Reads the next record whole, however long: MSG_TRUNC makes the look tell
// its length. An empty record reads as the end, as for any reader, and is
// taken, so that the next run reads on past it: a read of a byte takes
// exactly that record, and at the end nothing.
std::size_t Input::read_record()
{
    const std::size_t length = peek_at_socket(MSG_TRUNC);
    make_room_for(length);
    const std::size_t taken = read_into(STDIN_FILENO, 0, std::max<std::size_t>(length, 1));
    follow_peek_offset(taken);
    return taken;
}

// Makes the buffer hold `length` bytes, for a record that long. Memory
// grows with the longest record, which the socket's buffer bounds.
void Input::make_room_for(std::size_t length)
{
    if (length <= capacity_)
        return;
    void *const room =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED)
        fail(read_error, errno);
    if (capacity_ != input_buffer_size)  // memory of its own, for an earlier record
        munmap(buffer_, capacity_);
    buffer_ = static_cast<char *>(room);
    capacity_ = length;
}

// Takes up to `count` characters, already looked at, out of the socket;
// returns how many. TCP drops them without a copy, as MSG_TRUNC asks; a
// local socket, which ignores it, reads them over their own copy.
std::size_t Input::take_from_socket(std::size_t count)
{
    const std::size_t taken = read_or_fail(STDIN_FILENO, [this, count] {
        return recv(STDIN_FILENO, buffer_ + taken_, std::min(count, capacity_ - taken_), MSG_TRUNC);
    });
    follow_peek_offset(taken);
    return taken;
}

// A socket whose peek offset is on moves it back with what is taken, as far
// as 0; so does the program's count of it.
void Input::follow_peek_offset(std::size_t taken)
{
    if (peek_offset_ > 0)
        peek_offset_ -= static_cast<int>(std::min(taken, static_cast<std::size_t>(peek_offset_)));
}
