// Standard input as a socket of records (SOCK_SEQPACKET or SOCK_DGRAM),
// where a read of part of a record throws the rest away: each record is
// read whole, however long, its length learnt from a look or, where its
// peek offset keeps the look from the head, from what the socket holds.

#ifndef EQUALITY_CHECK_INPUT_RECORDS_H
#define EQUALITY_CHECK_INPUT_RECORDS_H

#include "buffer.h"
#include "socket.h"

#include <cstddef>
#include <optional>

class RecordReader {
public:
    // A reader for a socket with the peek offset `peek_offset`; none where
    // the socket will not tell it.
    explicit RecordReader(std::optional<PeekOffset> peek_offset);

    // Fills the buffer with the next record, whole, waiting for it if none
    // is there yet.
    void fill(Buffer &buffer);

    // A record is taken as it is read: nothing is left to take.
    void settle(const Buffer & /*buffer*/) {}

private:
    std::optional<std::size_t> length_seen(Buffer &buffer) const;
    static std::size_t length_held();

    std::optional<PeekOffset> peek_offset_;
};

#endif
