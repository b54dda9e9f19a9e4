// Standard input read as it comes: a terminal, which gives a typed line a
// read, or what takes an offset but cannot be read at one. What is read
// ahead of the reads is gone, as from any buffered reader.

#ifndef EQUALITY_CHECK_INPUT_PLAIN_H
#define EQUALITY_CHECK_INPUT_PLAIN_H

#include "buffer.h"

#include <unistd.h>

class PlainReader {
public:
    // Fills the buffer with what comes next, up to a buffer, waiting for it.
    void fill(Buffer &buffer)
    {
        buffer.refilled(0, buffer.read_into(STDIN_FILENO, 0, buffer.capacity()));
    }

    // What was read is gone from the input: nothing is left to take.
    void settle(const Buffer & /*buffer*/) {}
};

#endif
