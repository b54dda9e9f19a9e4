// The calls the program makes on its streams: retried where trying again
// can help, waited on asleep where a stream is not ready, writes made
// whole, and the one way to fail.

#ifndef EQUALITY_CHECK_STREAMS_H
#define EQUALITY_CHECK_STREAMS_H

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

// What failed, as the line on standard error names it.
constexpr std::string_view read_error = "read error";
constexpr std::string_view write_error = "write error";
constexpr std::string_view wait_error = "wait error";
constexpr std::string_view peek_offset_error = "peek offset error";

// Waits, asleep, until `fd` is ready for `events`; false, with errno set, on
// an error.
bool wait_for(int fd, short events);

// Waits as wait_for does; a wait that fails ends the run, saying so.
bool wait_or_fail(int fd, short events);

// After a call on `fd` that failed: true once it may be made again, having
// waited with `wait` where the stream was not ready; false, with errno set,
// where trying again cannot help, or the wait failed.
// EWOULDBLOCK is EAGAIN on Linux.
template <bool (*wait)(int, short) = wait_or_fail>
bool may_retry(int fd, short events)
{
    static_assert(EAGAIN == EWOULDBLOCK, "one error for a stream that is not ready");
    if (errno == EINTR)
        return true;
    return errno == EAGAIN && wait(fd, events);
}

// Makes `call`, a read or a write of `fd`, until it succeeds, and returns
// what it returned; -1, with errno set, where trying again cannot help.
template <bool (*wait)(int, short) = wait_or_fail, typename Call>
ssize_t retried(int fd, short events, Call call)
{
    for (;;) {
        const ssize_t result = call();
        if (result >= 0 || !may_retry<wait>(fd, events))
            return result;
    }
}

// Says on standard error that `what` failed, for the reason `error`, and
// ends the run with status 1.
[[noreturn]] void fail(std::string_view what, int error);

// The same, for a reason the program tells itself.
[[noreturn]] void fail(std::string_view what, std::string_view reason);

// Makes `call`, a read of `fd`, until it succeeds, waiting for input if none
// is there yet, and returns how many bytes came, 0 at the end. A read error
// ends the run.
template <typename Call>
std::size_t read_or_fail(int fd, Call call)
{
    const ssize_t n = retried(fd, POLLIN, call);
    if (n < 0)
        fail(read_error, errno);
    return static_cast<std::size_t>(n);
}

// A line put together from pieces, so that it leaves in one write, and
// another writer to the same pipe or file never lands inside it. Its room
// is far more than any line of the program's; past it, pieces are cut.
class Line {
public:
    // The copy is bounded by the room as well as by the piece, which keeps
    // the compiler from making it a call to memcpy, an import that every
    // run would pay for at start-up.
    void append(std::string_view piece)
    {
        for (std::size_t i = 0; i < piece.size() && length_ < sizeof text_; ++i)
            text_[length_++] = piece[i];
    }

    std::string_view text() const
    {
        return {text_, length_};
    }

private:
    char text_[256];
    std::size_t length_ = 0;
};

// Writes what it can of `text` to `fd`, and returns how much, as write(2)
// does. Where write fails for a reason that trying again cannot mend, as
// where a sandbox refuses it, writev(2) stands in; where that fails too,
// the error is write's.
ssize_t write_some(int fd, std::string_view text);

// Writes `text` to `fd` whole, in one system call wherever the stream takes
// it at once, waiting with `wait` where the stream is full; false, with
// errno set, on an error.
template <bool (*wait)(int, short) = wait_or_fail>
bool write_text(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written =
            retried<wait>(fd, POLLOUT, [fd, text] { return write_some(fd, text); });
        if (written < 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes the texts to `fd` whole, as one line.
template <bool (*wait)(int, short) = wait_or_fail, typename... Texts>
bool write_whole(int fd, Texts... texts)
{
    Line line;
    (line.append(texts), ...);
    return write_text<wait>(fd, line.text());
}

#endif
