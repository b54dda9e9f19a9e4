// Standard input read a byte at a time: input that can be neither set back
// nor looked at, but that others may read on, such as a pipe where no
// private pipe can be made. Each read takes one byte, so the run takes
// nothing past the character that ended its last number, as the shell's
// read takes nothing past its line, at the cost of a call a byte.

#ifndef EQUALITY_CHECK_INPUT_BYTES_H
#define EQUALITY_CHECK_INPUT_BYTES_H

#include "buffer.h"

#include <unistd.h>

class ByteReader {
public:
    // Fills the buffer with the next byte, waiting for it.
    void fill(Buffer &buffer)
    {
        buffer.refilled(0, buffer.read_into(STDIN_FILENO, 0, 1));
    }

    // What was read is gone from the input, and used or about to be: nothing
    // is left to take.
    void settle(const Buffer & /*buffer*/) {}
};

#endif
