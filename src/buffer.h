// The buffer standard input is read into, beneath every way of reading it:
// its memory, what it holds, and how much of that the reads have used.
// Everything that writes the memory or moves what it holds is not const;
// what a reader has taken out of its input is the reader's own.

#ifndef EQUALITY_CHECK_BUFFER_H
#define EQUALITY_CHECK_BUFFER_H

#include <algorithm>
#include <cstddef>
#include <string_view>

// The size of the buffer: a flood comes in few system calls, and a
// terminal, where one read returns a typed line, is not waited on for more.
constexpr std::size_t input_buffer_size = 1 << 17;

// The buffer starts at an address aligned to this, the largest block a
// device may ask its reads to be aligned to.
constexpr std::size_t input_buffer_alignment = 1 << 16;
static_assert(input_buffer_size % input_buffer_alignment == 0, "whole blocks fill the buffer");

class Buffer {
public:
    // The one buffer of standard input: there is no other, as there is one
    // standard input.
    static Buffer &of_input()
    {
        return one_;
    }

    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    // What the buffer holds that the reads have not used.
    std::string_view unread() const
    {
        return {data_ + next_, end_ - next_};
    }

    // The reads have used the first `count` characters of what is unread.
    void use(std::size_t count)
    {
        next_ += count;
    }

    bool all_used() const
    {
        return next_ == end_;
    }

    // The place `place` characters into the buffer, to be written.
    char *at(std::size_t place)
    {
        return data_ + place;
    }

    std::size_t capacity() const
    {
        return capacity_;
    }

    // The first character not yet used, and one past the last one held.
    std::size_t next() const
    {
        return next_;
    }

    std::size_t end() const
    {
        return end_;
    }

    // The buffer holds new input up to `end`, the reads going on from `next`.
    void refilled(std::size_t next, std::size_t end)
    {
        next_ = next;
        end_ = end;
    }

    // A take brought the input up to `end` into the buffer, which may be
    // past what it held: the rest of a packet that a look cut short, as
    // only packets longer than 4 KiB, on a system of larger pages, can be.
    void extend_to(std::size_t end)
    {
        end_ = std::max(end_, end);
    }

    // Reads up to `size` bytes of `fd` into the buffer at `at`, clamped to
    // the buffer, so that every read fits; returns how many came, 0 at the
    // end. A read error ends the run.
    std::size_t read_into(int fd, std::size_t at, std::size_t size);

    // Makes the buffer hold at least `length` bytes, for a record that long,
    // in memory of its own where the program's is too small: memory grows
    // with the longest record, which the socket's buffer bounds. What the
    // buffer held is not kept.
    void make_room_for(std::size_t length);

private:
    explicit Buffer(char *memory);

    static Buffer one_;

    char *data_;
    std::size_t capacity_ = input_buffer_size;
    bool mapped_ = false;  // the memory is a mapping of its own, for a long record
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

// What a reader that only looks at its input has taken out of it: the
// buffer's characters up to `place()`, which the input no longer holds.
class Taken {
public:
    std::size_t place() const
    {
        return place_;
    }

    // The buffer was filled anew, from `place` on; nothing of it is taken.
    void refilled(std::size_t place)
    {
        place_ = place;
    }

    // Takes what the reads used, up to `used`, that the input still holds,
    // `take(count)` taking up to `count` characters and saying how many it
    // took. An input that ends before it is all taken has had it taken by
    // another reader, which is not supported: there is nothing to wait for,
    // and the program goes on.
    template <typename Take>
    void up_to(std::size_t used, Take take)
    {
        while (place_ < used) {
            const std::size_t taken = take(used - place_);
            if (taken == 0)
                break;
            place_ += taken;
        }
    }

private:
    std::size_t place_ = 0;
};

#endif
