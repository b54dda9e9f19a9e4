// Standard input as a stream socket; input_socket.h says what each part does.

#include "input_socket.h"

#include "streams.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

StreamSocketReader::StreamSocketReader(PeekOffset peek_offset) : peek_offset_(peek_offset) {}

// A socket whose peek offset is on but cannot be set for a look is no
// stream to look at: nothing was looked at, and it gives way.
bool StreamSocketReader::fill(Buffer &buffer)
{
    const std::optional<std::size_t> seen = peek_offset_.look(buffer, 0);
    if (!seen)
        return false;
    buffer.refilled(0, *seen);
    taken_.refilled(0);
    return true;
}

void StreamSocketReader::settle(Buffer &buffer)
{
    taken_.up_to(buffer.next(), [this, &buffer](std::size_t count) { return take(buffer, count); });
}

// Takes up to `count` characters, already looked at, out of the socket;
// returns how many. TCP drops them without a copy, as MSG_TRUNC asks; a
// local socket, which ignores it, reads them over their own copy.
std::size_t StreamSocketReader::take(Buffer &buffer, std::size_t count)
{
    char *const at = buffer.at(taken_.place());
    const std::size_t size = std::min(count, buffer.capacity() - taken_.place());
    const std::size_t taken =
        read_or_fail(STDIN_FILENO, [at, size] { return recv(STDIN_FILENO, at, size, MSG_TRUNC); });
    peek_offset_.follow(taken);
    return taken;
}
