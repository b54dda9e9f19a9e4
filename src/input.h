// Standard input, shared with whoever reads it next. Every kind of input
// that allows it is only looked at when the buffer is filled, and what the
// reads used is taken from it when the input is settled, before each write
// and each wait, so that whoever reads it next starts just past the last
// character the reads used, whenever the run ends.

#ifndef EQUALITY_CHECK_INPUT_H
#define EQUALITY_CHECK_INPUT_H

#include <sys/types.h>

#include <cstddef>
#include <string_view>

// The size of the buffer standard input is read into: a flood comes in few
// system calls, and a terminal, where one read returns a typed line, is
// not waited on for more. A record longer than it is read into memory of
// its own.
constexpr std::size_t input_buffer_size = 1 << 17;

// The blocks a file is read in. A file opened with O_DIRECT can be read only
// in whole blocks of its device's, into memory aligned to them, so every
// file is read so, which costs the others nothing: in blocks of 4 KiB, which
// nearly every device takes, or where a read is refused, in the next larger
// block, up to the largest a device may have.
constexpr std::size_t smallest_file_block = 4096;
constexpr std::size_t largest_file_block = 1 << 16;

class Input {
public:
    // Chooses, once, how standard input is to be read.
    Input();

    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // What the buffer holds that the reads have not used.
    std::string_view unread() const
    {
        return {buffer_ + next_, end_ - next_};
    }

    // The reads have used the first `count` characters of what is unread.
    void use(std::size_t count)
    {
        next_ += count;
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

private:
    enum class Reading {
        // A file: read with pread(2) at an offset of the program's own,
        // which the file's own offset follows only as far as the reads used.
        seekable,
        // A pipe, which cannot be set back: tee(2) copies what it holds into
        // a private pipe, the buffer is filled from the copy, and only what
        // the reads used is then taken out of the pipe itself, with splice(2),
        // or with read(2) where splice is refused.
        look_ahead,
        // A stream socket: recv(2) with MSG_PEEK copies what it holds into
        // the buffer, and only what the reads used is then taken out of it.
        peek,
        // A socket of records, where a read of part of a record throws the
        // rest away: each record is looked at to learn its length, then read
        // whole.
        records,
        // A terminal, or anything else that can be neither set back nor
        // looked at: what is read ahead of the reads is gone, as from any
        // buffered reader.
        as_it_comes,
    };

    // Choosing how to read.
    Reading reading_without_a_pipe();
    void stop_looking_ahead();

    // Filling the buffer, a way for each kind of input, and the reads they
    // are made of; the source of each kind says what each does.
    std::size_t read_next();
    ssize_t look_at_pipe();
    std::size_t peek_at_socket(int flags);
    ssize_t look_from_the_head(int flags);
    std::size_t read_record();
    void make_room_for(std::size_t length);
    std::size_t read_file();
    std::size_t readable_from(off_t start) const;
    std::size_t read_into(int fd, std::size_t at, std::size_t size);
    void read_back(std::size_t at, std::size_t count);

    // Taking what the reads used, and following where that leaves the
    // input's own offsets.
    void take_used();
    std::size_t take_from_pipe(std::size_t count);
    ssize_t splice_out(std::size_t count);
    int sink_for(std::size_t count);
    std::size_t look_again(std::size_t count, bool &packets);
    void read_packets_from_now_on();
    std::size_t take_from_socket(std::size_t count);
    void follow_peek_offset(std::size_t taken);
    void move_file_offset();

    char *buffer_;  // the program's buffer, or the memory of a record longer than it
    std::size_t capacity_ = input_buffer_size;
    std::size_t taken_ = 0;   // a pipe or a socket: the first character that it still holds
    std::size_t next_ = 0;    // the first character not yet used
    std::size_t end_ = 0;     // one past the last character
    off_t offset_ = 0;        // a file: where the buffer's first character stands in it
    off_t file_offset_ = 0;   // a file: where its own offset stands, as the program last set it
    std::size_t file_block_;  // a file: the block it is read in, grown where a read is refused
    int peek_offset_ = -1;    // a socket's peek offset, where it is on: what the run is to
                              // leave it at
    bool ended_ = false;      // the end has been met
    Reading reading_ = Reading::as_it_comes;
    int copies_[2] = {-1, -1};     // the private pipe, while the reading looks ahead
    int sink_ = -1;                // /dev/null, once a large take from a pipe has opened it
    bool splice_refused_ = false;  // a pipe: what the reads used is read out of it instead
};

#endif
