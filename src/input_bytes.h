// Standard input read a byte at a time: input that can be neither set back
// nor looked at, but that others may read on, such as a pipe where no
// private pipe can be made. Each read takes one byte, so the run takes
// nothing past the character that ended its last number, as the shell's
// read takes nothing past its line, at the cost of a call a byte.

#ifndef EQUALITY_CHECK_INPUT_BYTES_H
#define EQUALITY_CHECK_INPUT_BYTES_H

#include "buffer.h"

#include <string_view>

// Why a run that read part of a packet ends: a read of a byte from a pipe in
// packet mode throws the rest of the packet away.
constexpr std::string_view packet_lost = "the rest of a packet was lost";

class ByteReader {
public:
    // Fills the buffer with the next byte, waiting for it. Where the input
    // held more than the byte and holds less than the rest after the read,
    // the read threw the rest of a packet away, and the run ends saying so;
    // where the input will not say what it holds, as a pipe where a sandbox
    // refuses the ioctl, or a device that has no count, no read can be known
    // to keep the rest of a packet, and the run ends, taking nothing more.
    void fill(Buffer &buffer);

    // What was read is gone from the input, and used or about to be: nothing
    // is left to take.
    void settle(const Buffer & /*buffer*/) {}
};

// Why a run that read part of a record ends: a socket that will not tell
// whether it keeps records, read a byte at a time, gave a byte of a longer
// one, and threw the rest away.
constexpr std::string_view record_lost = "the rest of a record was lost";

// A socket read a byte at a time: a stream whose peek offset cannot be
// asked or set for a look, or a socket that will not tell whether it is a
// stream or keeps records, and that showed no record's length: a stream,
// or a socket of records whose next record is empty, or lies past its peek
// offset. Each read takes one byte, and tells where that byte was part of
// a longer record.
class SocketByteReader {
public:
    // Fills the buffer with the next byte, waiting for it. Where the byte
    // was part of a longer record, the run ends saying so.
    void fill(Buffer &buffer);

    // What was read is gone from the input: nothing is left to take.
    void settle(const Buffer & /*buffer*/) {}
};

#endif
