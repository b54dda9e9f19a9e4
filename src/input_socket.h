// Standard input as a stream socket, local or TCP: looked at with recv(2)
// and MSG_PEEK, and only what the reads used then taken out of it.

#ifndef EQUALITY_CHECK_INPUT_SOCKET_H
#define EQUALITY_CHECK_INPUT_SOCKET_H

#include "buffer.h"
#include "socket.h"

#include <cstddef>

class StreamSocketReader {
public:
    explicit StreamSocketReader(PeekOffset peek_offset);

    // Fills the buffer with a copy of what the socket holds next, waiting
    // for it if nothing is there yet; the socket keeps it all. False,
    // nothing taken, where its peek offset cannot be set for the look.
    bool fill(Buffer &buffer);

    // Takes what the reads used out of the socket.
    void settle(Buffer &buffer);

private:
    std::size_t take(Buffer &buffer, std::size_t count);

    PeekOffset peek_offset_;
    Taken taken_;  // what of the buffer the socket no longer holds
};

#endif
