// Standard input as a stream socket; input_socket.h says what each part does.

#include "input_socket.h"

#include "streams.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

StreamSocketReader::StreamSocketReader(PeekOffset peek_offset) : peek_offset_(peek_offset) {}

bool StreamSocketReader::fill(Buffer &buffer)
{
    buffer.refilled(0, peek_offset_.look(buffer, 0));
    return true;
}

void StreamSocketReader::settle(Buffer &buffer)
{
    buffer.take_used([this, &buffer](std::size_t count) { return take(buffer, count); });
}

// Takes up to `count` characters, already looked at, out of the socket;
// returns how many. TCP drops them without a copy, as MSG_TRUNC asks; a
// local socket, which ignores it, reads them over their own copy.
std::size_t StreamSocketReader::take(const Buffer &buffer, std::size_t count)
{
    char *const at = buffer.at(buffer.taken());
    const std::size_t size = std::min(count, buffer.capacity() - buffer.taken());
    const std::size_t taken =
        read_or_fail(STDIN_FILENO, [at, size] { return recv(STDIN_FILENO, at, size, MSG_TRUNC); });
    peek_offset_.follow(taken);
    return taken;
}
