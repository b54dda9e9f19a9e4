// Standard input as a pipe, which cannot be set back: tee(2) copies what it
// holds into a private pipe, the buffer is filled from the copy, and only
// what the reads used is then taken out of the pipe itself, with splice(2),
// or with read(2) where splice is refused.

#ifndef EQUALITY_CHECK_INPUT_PIPE_H
#define EQUALITY_CHECK_INPUT_PIPE_H

#include "buffer.h"

#include <sys/types.h>

#include <cstddef>
#include <optional>

class PipeReader {
public:
    // A reader for standard input as a pipe, with a private pipe of its own;
    // none where none can be made, for want of a descriptor, say.
    static std::optional<PipeReader> of_input();

    // Fills the buffer with a copy of what the pipe holds next, waiting for
    // it if nothing is there yet; the pipe keeps it all. False, the private
    // pipe closed, where tee cannot copy: standard input is a terminal or a
    // socket, say, or a pipe that tee is refused on.
    bool fill(Buffer &buffer);

    // Takes what the reads used out of the pipe. Where splice is refused,
    // this may bring the rest of a packet that the last look cut short
    // into the buffer, past what it held.
    void settle(Buffer &buffer);

private:
    // What a second look at the pipe's head tells of the characters a take
    // is to take: how many it copied, and whether a packet ends among them.
    struct Look {
        std::size_t copied;
        bool packets;
    };

    PipeReader(int read_end, int write_end);

    std::size_t take(Buffer &buffer, std::size_t count);
    ssize_t splice_out(Buffer &buffer, std::size_t count);
    int sink_for(std::size_t count);
    std::size_t take_by_reading(Buffer &buffer, std::size_t count) const;
    Look look_again(Buffer &buffer, std::size_t count) const;
    bool write_mark() const;
    static bool make_non_blocking(int fd, bool on);
    static bool has_room(int fd);
    bool read_back(Buffer &buffer, std::size_t at, std::size_t count) const;

    int copies_[2];                // the private pipe: its read end, then its write end
    Taken taken_;                  // what of the buffer the pipe no longer holds
    int sink_ = -1;                // /dev/null, once a large take has opened it
    bool splice_refused_ = false;  // what the reads used is read out of the pipe instead
};

#endif
