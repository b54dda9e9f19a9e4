// Standard input as a file: read with pread(2) at an offset of the
// program's own, in whole blocks, and its own offset moved on to just past
// what the reads used, with lseek(2), or where that is refused, by reading
// what they used.

#ifndef EQUALITY_CHECK_INPUT_FILE_H
#define EQUALITY_CHECK_INPUT_FILE_H

#include "buffer.h"

#include <sys/types.h>

#include <cstddef>
#include <variant>

// What standard input is where it is no file: closed, or open but not to
// be set at an offset.
struct ClosedInput {};
struct NoFile {};

// The blocks a file is read in. A file opened with O_DIRECT can be read only
// in whole blocks of its device's, into memory aligned to them, so every
// file is read so, which costs the others nothing: in blocks of 4 KiB, which
// nearly every device takes, or where a read is refused, in the next larger
// block, up to the largest a device may have.
constexpr std::size_t smallest_file_block = 4096;
constexpr std::size_t largest_file_block = 1 << 16;
static_assert(largest_file_block <= input_buffer_alignment, "the buffer is aligned to every block");

class FileReader {
public:
    // What standard input is found to be: a file, with a reader for it,
    // where lseek tells its offset, or where lseek is refused, where pread
    // reads it and /proc tells its offset; a closed input; or no file.
    static std::variant<FileReader, ClosedInput, NoFile> of_input();

    // Fills the buffer with what the file holds next; false where the file
    // cannot be read at an offset after all.
    bool fill(Buffer &buffer);

    // Moves the file's own offset on to just past what the reads used,
    // reading into the part of the buffer the reads have used where lseek
    // fails.
    void settle(Buffer &buffer);

private:
    FileReader(off_t offset, bool seeks);

    std::size_t readable_from(off_t start, std::size_t capacity) const;
    void read_on_to(Buffer &buffer, off_t used);

    off_t offset_;       // where the buffer's first character stands in the file
    off_t file_offset_;  // where the file's own offset stands, as the program last set it
    std::size_t block_ = smallest_file_block;  // grown where a read is refused
    bool seeks_;  // lseek may be asked: it was not refused from the start
};

#endif
