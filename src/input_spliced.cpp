// Standard input read a byte at a time through a private pipe;
// input_spliced.h says what each part does.

#include "input_spliced.h"

#include "streams.h"
#include "system_calls.h"

#include <fcntl.h>
#include <unistd.h>

SplicedByteReader::SplicedByteReader(int read_end, int write_end) : copies_{read_end, write_end} {}

std::optional<SplicedByteReader> SplicedByteReader::of_input()
{
    int copies[2];
    if (sys::pipe(copies) != 0)
        return std::nullopt;
    return SplicedByteReader(copies[0], copies[1]);
}

bool SplicedByteReader::fill(Buffer &buffer)
{
    const ssize_t moved =
        retried(STDIN_FILENO, POLLIN, [this] { return sys::splice(STDIN_FILENO, copies_[1], 1); });
    if (moved < 0) {
        close(copies_[0]);
        close(copies_[1]);
        return false;
    }
    buffer.refilled(0, moved == 0 ? 0 : buffer.read_into(copies_[0], 0, 1));
    return true;
}
