// The calls the program makes on its streams: retried where trying again
// can help, waited on asleep where a stream is not ready, writes made
// whole, and the one way to fail.

#ifndef EQUALITY_CHECK_STREAMS_H
#define EQUALITY_CHECK_STREAMS_H

#include <sys/types.h>
#include <sys/uio.h>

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

// Says on standard error that `what` failed, for the reason `error`, and
// ends the run with status 1.
[[noreturn]] void fail(std::string_view what, int error);

#endif
