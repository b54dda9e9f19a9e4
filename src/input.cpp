// The shared input: how it is chosen, read, looked at and taken, a way for
// each kind of input; input.h says what each kind is.

#include "input.h"

#include "streams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Makes `call`, a read of `fd` into the buffer, until it succeeds, waiting
// for input if none is there yet, and returns how many bytes came, 0 at the
// end. A read error ends the run.
template <typename Call>
std::size_t read_or_fail(int fd, Call call)
{
    const ssize_t n = retried(fd, POLLIN, call);
    if (n < 0)
        fail(read_error, errno);
    return static_cast<std::size_t>(n);
}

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

// Below this, a take from a pipe is read back, which costs less than
// opening /dev/null; so the ordinary run opens nothing more.
constexpr std::size_t large_take = 4096;

// The buffer of the one standard input. A file opened with O_DIRECT can be
// read only in whole blocks, into memory aligned to them, so every file is
// read so, which costs the others nothing.
constexpr std::size_t file_block = 4096;
alignas(file_block) char stream_buffer[input_buffer_size];

}  // namespace

// Input with an offset is seekable. lseek refuses a pipe with ESPIPE, and a
// terminal or a socket too, which tee then refuses in turn. A closed
// standard input, say, is read as it comes, and a read reports the fault.
Input::Input() : buffer_(stream_buffer)
{
    if (const off_t offset = lseek(STDIN_FILENO, 0, SEEK_CUR); offset >= 0) {
        reading_ = Reading::seekable;
        offset_ = file_offset_ = offset;
    } else if (errno != ESPIPE) {
        reading_ = Reading::as_it_comes;
    } else if (pipe(copies_) == 0) {
        reading_ = Reading::look_ahead;
    } else {  // no descriptor is left for the private pipe
        reading_ = reading_without_a_pipe();
    }
}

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

// Closes the private pipe, for an input that tee refused: a socket, say,
// read in another way from now on.
void Input::stop_looking_ahead()
{
    close(copies_[0]);
    close(copies_[1]);
    reading_ = reading_without_a_pipe();
}

bool Input::refill()
{
    if (ended_)
        return false;
    settle();
    offset_ += static_cast<off_t>(end_);  // a file's next buffer starts where the last ended
    taken_ = next_ = 0;
    end_ = read_next();
    ended_ = next_ == end_;
    return !ended_;
}

// Puts what standard input has next in the buffer.
std::size_t Input::read_next()
{
    if (reading_ == Reading::look_ahead) {
        if (const ssize_t seen = look_at_pipe(); seen >= 0)
            return static_cast<std::size_t>(seen);
        stop_looking_ahead();
    }
    switch (reading_) {
    case Reading::seekable:
        return read_file();
    case Reading::peek:
        return peek_at_socket(0);
    case Reading::records:
        return read_record();
    case Reading::look_ahead:
    case Reading::as_it_comes:
        break;
    }
    return read_into(STDIN_FILENO, 0, capacity_);
}

// Fills the buffer with a copy of what the pipe holds next, up to a
// buffer, waiting for it if nothing is there yet; the pipe keeps it all.
// Returns -1 where tee cannot copy: standard input is a terminal or a
// socket, or memory has run out.
ssize_t Input::look_at_pipe()
{
    const ssize_t copied = retried(STDIN_FILENO, POLLIN,
                                   [this] { return tee(STDIN_FILENO, copies_[1], capacity_, 0); });
    if (copied > 0)
        read_back(0, static_cast<std::size_t>(copied));
    return copied;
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
    if (buffer_ != stream_buffer)
        munmap(buffer_, capacity_);
    buffer_ = static_cast<char *>(room);
    capacity_ = length;
}

// Reads what the file holds next at the run's own offset, which the file's
// own offset does not follow: a run that ends while the read waits, on a
// slow disk say, leaves the file where the reads stopped. The read starts
// at the block that holds the next character, and what comes before that
// character counts as used. What takes an offset and still refuses to be
// read at one is read as a stream, from where its offset stands: no earlier
// read has moved it.
std::size_t Input::read_file()
{
    const auto head = static_cast<std::size_t>(offset_ % static_cast<off_t>(file_block));
    const off_t start = offset_ - static_cast<off_t>(head);
    const ssize_t n = retried(STDIN_FILENO, POLLIN, [this, start] {
        return pread(STDIN_FILENO, buffer_, capacity_, start);
    });
    if (n >= 0) {
        offset_ = start;
        next_ = std::min(head, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
    if (errno != ESPIPE)
        fail(read_error, errno);
    reading_ = Reading::as_it_comes;
    return read_into(STDIN_FILENO, 0, capacity_);
}

// Reads up to `size` bytes of `fd` into the buffer at `at`. The size is
// clamped to the buffer, so that every read fits.
std::size_t Input::read_into(int fd, std::size_t at, std::size_t size)
{
    return read_or_fail(fd, [=] { return read(fd, buffer_ + at, std::min(size, capacity_ - at)); });
}

// Reads `count` bytes of the private pipe, which holds them, into the buffer
// at `at`. A pipe in packet mode gives one packet a read, and the copy keeps
// its packets.
void Input::read_back(std::size_t at, std::size_t count)
{
    for (std::size_t done = 0; done < count;)
        done += read_into(copies_[0], at + done, count - done);
}

// A record is taken as it is read, and what is read as it comes is gone.
void Input::settle()
{
    if (reading_ == Reading::seekable)
        move_file_offset();
    else if (reading_ == Reading::look_ahead || reading_ == Reading::peek)
        take_used();
}

// Takes what the reads used, already looked at, out of the pipe or the
// socket; the buffer keeps what they did not. An input that ends before it
// is all taken has had it taken by another reader, which is not supported:
// there is nothing to wait for, and the program goes on.
void Input::take_used()
{
    while (taken_ < next_) {
        const std::size_t count = next_ - taken_;
        const std::size_t taken =
            reading_ == Reading::look_ahead ? splice_out(count) : take_from_socket(count);
        if (taken == 0)
            break;
        taken_ += taken;
    }
}

// Moves up to `count` characters, already looked at, out of the pipe, and
// returns how many: into /dev/null, or into the private pipe, to be read
// back over their own copy in the buffer. splice(2) of part of a packet
// leaves the rest of it in the pipe, where read(2) would throw it away.
std::size_t Input::splice_out(std::size_t count)
{
    const int sink = sink_for(count);
    const std::size_t moved = read_or_fail(STDIN_FILENO, [count, sink] {
        return splice(STDIN_FILENO, nullptr, sink, nullptr, count, 0);
    });
    if (sink == copies_[1])
        read_back(taken_, moved);
    return moved;
}

// Where a take of `count` characters from the pipe goes: /dev/null, which
// drops what is spliced into it without a copy, for a large take, where it
// can be opened; else the private pipe.
int Input::sink_for(std::size_t count)
{
    if (count < large_take)
        return copies_[1];
    if (sink_ < 0)
        sink_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return sink_ >= 0 ? sink_ : copies_[1];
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

// Moves the file's own offset forward to just past what the reads used.
// Where lseek fails, the offset stays behind, which loses nothing, and the
// next settling moves it, whatever the reads used since; the run reads on
// at its own offset all the same.
void Input::move_file_offset()
{
    const off_t used = offset_ + static_cast<off_t>(next_);
    if (used != file_offset_ && lseek(STDIN_FILENO, used, SEEK_SET) >= 0)
        file_offset_ = used;
}
