// Standard input as a socket that will not tell whether it is a stream or
// keeps records, as where a sandbox refuses to ask it. Once it holds
// something, or has ended, a look tells, and the reader of its kind takes
// over. Its peek offset cannot be asked either, and is taken to be off, as
// a socket's is unless its owner has set it.

#ifndef EQUALITY_CHECK_INPUT_UNTOLD_H
#define EQUALITY_CHECK_INPUT_UNTOLD_H

#include "buffer.h"
#include "streams.h"

#include <sys/socket.h>
#include <unistd.h>

class UntoldSocketReader {
public:
    // Waits, without taking anything, until the socket holds something or
    // has ended; then false, to give way.
    bool fill(const Buffer &buffer)
    {
        read_or_fail(STDIN_FILENO, [&buffer] {
            return recv(STDIN_FILENO, buffer.at(0), 1, MSG_PEEK | MSG_TRUNC);
        });
        return false;
    }

    // Nothing is taken before the reader of its kind takes over.
    void settle(const Buffer & /*buffer*/) {}
};

#endif
