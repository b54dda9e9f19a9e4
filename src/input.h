// Standard input, shared with whoever reads it next. Every kind of input
// that allows it is only looked at when the buffer is filled, and what the
// reads used is taken from it when the input is settled, before each write
// and each wait, so that whoever reads it next starts just past the last
// character the reads used, whenever the run ends.

#ifndef EQUALITY_CHECK_INPUT_H
#define EQUALITY_CHECK_INPUT_H

#include "buffer.h"
#include "input_bytes.h"
#include "input_file.h"
#include "input_pipe.h"
#include "input_plain.h"
#include "input_records.h"
#include "input_socket.h"
#include "input_untold.h"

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

    // A way of reading standard input, one for each kind.
    using Reader = std::variant<FileReader, PipeReader, StreamSocketReader, RecordReader,
                                UntoldSocketReader, PlainReader, ByteReader>;

private:
    void fill();

    Buffer buffer_;
    Reader reader_;
    bool ended_ = false;  // the end has been met
};

#endif
