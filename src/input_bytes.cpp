// Standard input read a byte at a time; input_bytes.h says what each part
// does.

#include "input_bytes.h"

#include "streams.h"
#include "system_calls.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <optional>

namespace {

// How many bytes standard input holds, as FIONREAD tells it of a pipe or a
// file; none where it will not tell.
std::optional<std::size_t> held()
{
    int count = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &count) != 0)
        return std::nullopt;
    return static_cast<std::size_t>(count);
}

}  // namespace

// What the input holds is counted once it holds something, so that what it
// holds before the read is what the read takes from; a write beside the
// read only adds to what it holds after. A read of one byte that leaves
// less than all but that byte threw the rest of a packet away.
void ByteReader::fill(Buffer &buffer)
{
    std::optional<std::size_t> before = held();
    if (before == std::size_t{0} && wait_for(STDIN_FILENO, POLLIN))
        before = held();
    if (!before)
        fail(read_error, errno);
    const std::size_t n = buffer.read_into(STDIN_FILENO, 0, 1);
    if (n == 1 && *before > 1) {
        const std::optional<std::size_t> after = held();
        if (!after)
            fail(read_error, errno);
        if (*after + 1 < *before)
            fail(read_error, packet_lost);
    }
    buffer.refilled(0, n);
}

// recvmsg(2) says, by MSG_TRUNC in the message's flags, that a record was
// longer than the byte it gave; a stream never does.
void SocketByteReader::fill(Buffer &buffer)
{
    iovec byte[] = {{buffer.at(0), 1}};
    msghdr message{};
    message.msg_iov = byte;
    message.msg_iovlen = std::size(byte);
    const std::size_t n =
        read_or_fail(STDIN_FILENO, [&message] { return sys::recvmsg(STDIN_FILENO, &message, 0); });
    if ((message.msg_flags & MSG_TRUNC) != 0)
        fail(read_error, record_lost);
    buffer.refilled(0, n);
}
