// The calls the program makes on its streams: retried where trying again
// can help, waited on asleep where a stream is not ready, writes made
// whole, and the one way to fail.

#ifndef EQUALITY_CHECK_STREAMS_H
#define EQUALITY_CHECK_STREAMS_H

#include <poll.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <string_view>

// What failed, as the line on standard error names it.
constexpr std::string_view read_error = "read error";
constexpr std::string_view write_error = "write error";

// Waits, asleep, until `fd` is ready for `events`; false, with errno set,
// on an error.
bool wait_for(int fd, short events);

// After a call on `fd` that failed: waits until it may be made again and
// returns true, or returns false where trying again cannot help.
bool wait_to_retry(int fd, short events);

// Makes `call`, a read or a write of `fd`, until it succeeds, and returns
// what it returned; -1, with errno set, where trying again cannot help.
template <typename Call>
ssize_t retried(int fd, short events, Call call)
{
    for (;;) {
        const ssize_t result = call();
        if (result >= 0 || !wait_to_retry(fd, events))
            return result;
    }
}

// Says on standard error that `what` failed, for the reason `error`, and
// ends the run with status 1.
[[noreturn]] void fail(std::string_view what, int error);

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

// Writes the pieces to `fd` whole; false, with errno set, on an error.
bool write_pieces(int fd, iovec *pieces, int count);

// Writes the texts to `fd` whole, in one system call wherever the stream
// takes them at once.
template <typename... Texts>
bool write_whole(int fd, Texts... texts)
{
    iovec pieces[] = {iovec{const_cast<char *>(texts.data()), texts.size()}...};
    return write_pieces(fd, pieces, static_cast<int>(std::size(pieces)));
}

#endif
