// The shared input: how it is chosen, filled and settled, whatever its
// kind; input.h says what each kind is, and input_file.cpp, input_pipe.cpp
// and input_socket.cpp how each is read and taken.

#include "input.h"

#include "streams.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// The memory of the buffer of the one standard input. A file is read in
// whole blocks into memory aligned to them, so the buffer starts at the
// first place in it aligned to the largest block; memory aligned to a page,
// as it is, costs the start-up nothing, where more would split the
// program's mapping. A byte past the buffer is where a second look at a
// pipe that refuses splice may land its mark (Input::look_again).
alignas(smallest_file_block) char stream_memory[largest_file_block - smallest_file_block +
                                                input_buffer_size + 1];
static_assert(input_buffer_size % largest_file_block == 0, "whole blocks fill the buffer");

char *stream_buffer()
{
    const auto address = reinterpret_cast<std::uintptr_t>(stream_memory);
    return stream_memory + (-address & (largest_file_block - 1));
}

}  // namespace

// Input with an offset is seekable. lseek refuses a pipe with ESPIPE, and a
// terminal or a socket too, which tee then refuses in turn. A closed
// standard input, say, is read as it comes, and a read reports the fault.
Input::Input() : buffer_(stream_buffer()), file_block_(smallest_file_block)
{
    if (const off_t offset = lseek(STDIN_FILENO, 0, SEEK_CUR); offset >= 0) {
        reading_ = Reading::seekable;
        offset_ = file_offset_ = offset;
    } else if (errno != ESPIPE) {
        reading_ = Reading::as_it_comes;
    } else if (pipe(copies_) == 0) {
        reading_ = Reading::look_ahead;
    } else {  // no descriptor is left for the private pipe
        reading_ = reading_without_a_pipe();
    }
}

bool Input::refill()
{
    if (ended_)
        return false;
    // Settling a pipe in packet mode that refuses splice may bring the rest
    // of a packet that the last look cut short, which is read first: only a
    // packet longer than 8 KiB can be, as on a system of larger pages.
    settle();
    if (next_ == end_) {
        offset_ += static_cast<off_t>(end_);  // a file's next buffer starts where the last ended
        taken_ = next_ = 0;
        end_ = read_next();
        ended_ = next_ == end_;
    }
    return !ended_;
}

// Puts what standard input has next in the buffer.
std::size_t Input::read_next()
{
    if (reading_ == Reading::look_ahead) {
        if (const ssize_t seen = look_at_pipe(); seen >= 0)
            return static_cast<std::size_t>(seen);
        stop_looking_ahead();
    }
    switch (reading_) {
    case Reading::seekable:
        return read_file();
    case Reading::peek:
        return peek_at_socket(0);
    case Reading::records:
        return read_record();
    case Reading::look_ahead:
    case Reading::as_it_comes:
        break;
    }
    return read_into(STDIN_FILENO, 0, capacity_);
}

// Reads up to `size` bytes of `fd` into the buffer at `at`. The size is
// clamped to the buffer, so that every read fits.
std::size_t Input::read_into(int fd, std::size_t at, std::size_t size)
{
    return read_or_fail(fd, [=] { return read(fd, buffer_ + at, std::min(size, capacity_ - at)); });
}

// A record is taken as it is read, and what is read as it comes is gone.
void Input::settle()
{
    if (reading_ == Reading::seekable)
        move_file_offset();
    else if (reading_ == Reading::look_ahead || reading_ == Reading::peek)
        take_used();
}

// Takes what the reads used, already looked at, out of the pipe or the
// socket; the buffer keeps what they did not. An input that ends before it
// is all taken has had it taken by another reader, which is not supported:
// there is nothing to wait for, and the program goes on.
void Input::take_used()
{
    while (taken_ < next_) {
        const std::size_t count = next_ - taken_;
        const std::size_t taken =
            reading_ == Reading::look_ahead ? take_from_pipe(count) : take_from_socket(count);
        if (taken == 0)
            break;
        taken_ += taken;
    }
}
