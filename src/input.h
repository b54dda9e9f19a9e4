// Standard input, shared with whoever reads it next. Every kind of input
// that allows it is only looked at when the buffer is filled, and what the
// reads used is taken from it when the input is settled, before each write
// and each wait, so that whoever reads it next starts just past the last
// character the reads used, whenever the run ends.
//
// Each kind of input has a reader of its own, with two calls:
// - `fill(Buffer &)` fills the buffer with what the input holds next,
//   waiting for it, and sets where the reads go on from. A reader that may
//   find its input not of its kind after all returns bool: false means the
//   input is not of its kind and the buffer is as it was, and the reader
//   that comes next is chosen in input.cpp. Any other reader returns void.
// - `settle(Buffer &)` takes what the reads used out of the input. It may
//   write over what the reads have used, and bring more of the input into
//   the buffer past what it held, but never changes what they have still
//   to use.

#ifndef EQUALITY_CHECK_INPUT_H
#define EQUALITY_CHECK_INPUT_H

#include "buffer.h"
#include "input_bytes.h"
#include "input_file.h"
#include "input_pipe.h"
#include "input_plain.h"
#include "input_records.h"
#include "input_socket.h"
#include "input_spliced.h"

#include <cstddef>
#include <string_view>
#include <variant>

class Input {
public:
    // Chooses how standard input is to be read.
    Input();

    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // What the buffer holds that the reads have not used.
    std::string_view unread() const
    {
        return buffer_.unread();
    }

    // The reads have used the first `count` characters of what is unread.
    void use(std::size_t count)
    {
        buffer_.use(count);
    }

    // Once the reads have used all the buffer holds: settles the input, and
    // fills the buffer with what comes next, waiting for it; false at the
    // end, which once met is never asked for again, so that Ctrl-D at any
    // prompt ends the dialogue. A read error ends the run.
    bool refill();

    // Leaves standard input just past the last character the reads used,
    // so that however the run ends at the write or the wait that follows,
    // by an error, a signal or a kill, whoever reads on starts there.
    void settle();

    // A socket that will not tell whether it is a stream or keeps records:
    // no reader yet, but the choice still to be made, once the socket holds
    // something or has ended, when a look tells.
    struct UntoldSocket {};

    // A way of reading standard input, one for each kind, or the choice
    // still to be made.
    using Reader =
        std::variant<FileReader, PipeReader, StreamSocketReader, RecordReader, PlainReader,
                     SplicedByteReader, ByteReader, SocketByteReader, UntoldSocket>;

private:
    void fill();

    Buffer &buffer_ = Buffer::of_input();
    Reader reader_;
    bool ended_ = false;  // the end has been met
};

#endif
