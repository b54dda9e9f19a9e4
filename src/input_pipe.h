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
    // none where no descriptor is left for one.
    static std::optional<PipeReader> of_input();

    // Fills the buffer with a copy of what the pipe holds next, waiting for
    // it if nothing is there yet; the pipe keeps it all. False, the private
    // pipe closed, where tee cannot copy: standard input is a terminal or a
    // socket, say.
    bool fill(Buffer &buffer);

    // Takes what the reads used out of the pipe.
    void settle(Buffer &buffer);

private:
    PipeReader(int read_end, int write_end);

    std::size_t take(Buffer &buffer, std::size_t count);
    ssize_t splice_out(Buffer &buffer, std::size_t count);
    int sink_for(std::size_t count);
    std::size_t look_again(Buffer &buffer, std::size_t count, bool &packets) const;
    void read_back(Buffer &buffer, std::size_t at, std::size_t count) const;
    void read_packets_from_now_on(Buffer &buffer);

    int copies_[2];                // the private pipe: its read end, then its write end
    int sink_ = -1;                // /dev/null, once a large take has opened it
    bool splice_refused_ = false;  // what the reads used is read out of the pipe instead
    bool packets_ = false;         // the pipe holds packets and refuses splice: it is read
                                   // a packet at a time, as it comes
};

#endif
