// Standard input as a socket of records (SOCK_SEQPACKET or SOCK_DGRAM),
// where a read of part of a record throws the rest away: each record is
// looked at to learn its length, then read whole, however long.

#ifndef EQUALITY_CHECK_INPUT_RECORDS_H
#define EQUALITY_CHECK_INPUT_RECORDS_H

#include "buffer.h"
#include "socket.h"

class RecordReader {
public:
    explicit RecordReader(PeekOffset peek_offset);

    // Fills the buffer with the next record, whole, waiting for it if none
    // is there yet.
    void fill(Buffer &buffer);

    // A record is taken as it is read: nothing is left to take.
    void settle(const Buffer & /*buffer*/) {}

private:
    PeekOffset peek_offset_;
};

#endif
