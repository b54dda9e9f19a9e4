// Standard input read a byte at a time through a private pipe: what can be
// neither set back nor looked at, such as a pipe that tee(2) is refused on,
// where a private pipe can be made. splice(2) moves each byte into the
// private pipe, and a read takes it from there: a splice of part of a
// packet leaves the rest of it in the pipe, where a read of it would throw
// the rest away.

#ifndef EQUALITY_CHECK_INPUT_SPLICED_H
#define EQUALITY_CHECK_INPUT_SPLICED_H

#include "buffer.h"

#include <optional>

class SplicedByteReader {
public:
    // A reader with a private pipe of its own; none where none can be made.
    static std::optional<SplicedByteReader> of_input();

    // Fills the buffer with the next byte, waiting for it. False, the
    // private pipe closed, where splice cannot move it, as where a sandbox
    // refuses splice.
    bool fill(Buffer &buffer);

    // What was moved is gone from the input, and used or about to be:
    // nothing is left to take.
    void settle(const Buffer & /*buffer*/) {}

private:
    SplicedByteReader(int read_end, int write_end);

    int copies_[2];  // the private pipe: its read end, then its write end
};

#endif
