// The shared input as a file: read at the run's own offset, in whole
// blocks, and its own offset moved on to just past what the reads used.

#include "input.h"

#include "streams.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

// Reads what the file holds next at the run's own offset, which the file's
// own offset does not follow: a run that ends while the read waits, on a
// slow disk say, leaves the file where the reads stopped. The read starts
// at the block that holds the next character, and what comes before that
// character counts as used, even where the file now ends before it, having
// been cut short or never reaching it: no offset ever moves back. A read
// refused with EINVAL is tried again in a larger block. What takes an
// offset and still refuses to be read at one is read as a stream, from
// where its offset stands: no earlier read has moved it.
std::size_t Input::read_file()
{
    for (;;) {
        const off_t start = offset_ - offset_ % static_cast<off_t>(file_block_);
        const auto head = static_cast<std::size_t>(offset_ - start);
        const std::size_t size = readable_from(start);
        const ssize_t n = retried(STDIN_FILENO, POLLIN, [this, start, size] {
            return pread(STDIN_FILENO, buffer_, size, start);
        });
        if (n >= 0) {
            offset_ = start;
            next_ = head;
            return std::max(head, static_cast<std::size_t>(n));
        }
        if (errno == EINVAL && file_block_ < largest_file_block)
            file_block_ *= 2;
        else if (errno == ESPIPE)
            break;
        else
            fail(read_error, errno);
    }
    reading_ = Reading::as_it_comes;
    return read_into(STDIN_FILENO, 0, capacity_);
}

// How much of the file to read from `start`: a buffer, but where the largest
// offset there is comes sooner, only up to it, in whole blocks while a
// block is left before it.
std::size_t Input::readable_from(off_t start) const
{
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - start);
    if (room >= capacity_)
        return capacity_;
    const auto size = static_cast<std::size_t>(room);
    return size >= file_block_ ? size - size % file_block_ : size;
}

// Moves the file's own offset forward to just past what the reads used.
// Where lseek fails, the offset stays behind, which loses nothing, and the
// next settling moves it, whatever the reads used since; the run reads on
// at its own offset all the same.
void Input::move_file_offset()
{
    const off_t used = offset_ + static_cast<off_t>(next_);
    if (used != file_offset_ && lseek(STDIN_FILENO, used, SEEK_SET) >= 0)
        file_offset_ = used;
}
