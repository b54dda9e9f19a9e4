// Standard input as a socket of records; input_records.h says what each
// part does.

#include "input_records.h"

#include "streams.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

RecordReader::RecordReader(std::optional<PeekOffset> peek_offset) : peek_offset_(peek_offset) {}

// An empty record reads as the end, as for any reader, and is taken, so
// that the next run reads on past it: a read of a byte takes exactly that
// record, and at the end nothing. Where a peek offset cannot be set for a
// look, the record is read as where the offset cannot be told: the read
// moves the offset back as any reader's does, and the program's count of
// it follows.
void RecordReader::fill(Buffer &buffer)
{
    std::optional<std::size_t> length;
    if (peek_offset_)
        length = length_seen(buffer);
    if (!length)
        length = length_held();
    buffer.make_room_for(*length);
    const std::size_t taken = buffer.read_into(STDIN_FILENO, 0, std::max<std::size_t>(*length, 1));
    if (peek_offset_)
        peek_offset_->follow(taken);
    buffer.refilled(0, taken);
}

// MSG_TRUNC makes a look tell the length of the record at the socket's
// head; none where the peek offset cannot be set for the look.
std::optional<std::size_t> RecordReader::length_seen(Buffer &buffer) const
{
    return peek_offset_->look(buffer, MSG_TRUNC);
}

// Without a look, what the socket holds bounds the length of the record at
// its head, once it holds one: FIONREAD tells that record's length on a
// socket of datagrams, and the length of all it holds on one of sequenced
// packets, so that a read of as much takes exactly that record. A socket
// that will not tell ends the run, the record untouched.
std::size_t RecordReader::length_held()
{
    wait_or_fail(STDIN_FILENO, POLLIN);
    int held = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &held) != 0)
        fail(read_error, errno);
    return static_cast<std::size_t>(held);
}
