// Standard input as a socket of records; input_records.h says what each
// part does.

#include "input_records.h"

#include "streams.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>

RecordReader::RecordReader(PeekOffset peek_offset) : peek_offset_(peek_offset) {}

// MSG_TRUNC makes the look tell the record's length. An empty record reads
// as the end, as for any reader, and is taken, so that the next run reads
// on past it: a read of a byte takes exactly that record, and at the end
// nothing.
// A record's length can be had only by a look, so a peek offset that cannot
// be set for one ends the run.
void RecordReader::fill(Buffer &buffer)
{
    const std::optional<std::size_t> seen = peek_offset_.look(buffer, MSG_TRUNC);
    if (!seen)
        fail(peek_offset_error, errno);
    const std::size_t length = *seen;
    buffer.make_room_for(length);
    const std::size_t taken = buffer.read_into(STDIN_FILENO, 0, std::max<std::size_t>(length, 1));
    peek_offset_.follow(taken);
    buffer.refilled(0, taken);
}
