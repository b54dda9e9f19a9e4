// Standard input as a socket of records; input_records.h says what each
// part does.

#include "input_records.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

RecordReader::RecordReader(PeekOffset peek_offset) : peek_offset_(peek_offset) {}

// MSG_TRUNC makes the look tell the record's length. An empty record reads
// as the end, as for any reader, and is taken, so that the next run reads
// on past it: a read of a byte takes exactly that record, and at the end
// nothing.
bool RecordReader::fill(Buffer &buffer)
{
    const std::size_t length = peek_offset_.look(buffer, MSG_TRUNC);
    buffer.make_room_for(length);
    const std::size_t taken = buffer.read_into(STDIN_FILENO, 0, std::max<std::size_t>(length, 1));
    peek_offset_.follow(taken);
    buffer.refilled(0, taken);
    return true;
}
