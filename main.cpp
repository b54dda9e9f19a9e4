// equality-check: asks for three integers, A, B and C, and says in one line
// whether all three are equal, exactly two are equal, or all three differ.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

namespace {

constexpr std::string_view program_name = "equality-check";
constexpr std::string_view separator = ": ";
constexpr std::string_view read_error = "read error";
constexpr std::string_view write_error = "write error";

constexpr std::string_view prompt_a = "Int A: ";
constexpr std::string_view prompt_b = "Int B: ";
constexpr std::string_view prompt_c = "Int C: ";

constexpr std::string_view all_equal = "All three values are equal.";
constexpr std::string_view two_equal = "Two values are equal.";
constexpr std::string_view all_different = "All three values are different.";
constexpr std::string_view line_end = "\n";

// Waits, asleep, until `fd` is ready for `events`; false, with errno set,
// on an error.
bool wait_for(int fd, short events)
{
    pollfd stream{fd, events, 0};
    while (poll(&stream, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

// After a call on `fd` that failed: waits until it may be made again and
// returns true, or returns false where trying again cannot help. A stream
// that another program left non-blocking is waited on, asleep, as if it
// were blocking; its flags are the open file's, shared with that program,
// so they are left as they are.
bool wait_to_retry(int fd, short events)
{
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    return wait_for(fd, events);
}

// Makes `call`, a read or a write of `fd`, until it succeeds, and returns
// what it returned; -1, with errno set, where trying again cannot help.
template <typename Call>
ssize_t retried(int fd, short events, Call call)
{
    for (;;) {
        const ssize_t result = call();
        if (result >= 0 || !wait_to_retry(fd, events))
            return result;
    }
}

// Writes the pieces to `fd` whole. They go in one system call wherever the
// stream takes them at once, so that another writer to the same pipe or file
// never lands inside a line. False, with errno set, on an error.
bool write_pieces(int fd, iovec *pieces, int count)
{
    while (count > 0) {
        ssize_t written = retried(fd, POLLOUT, [=] { return writev(fd, pieces, count); });
        if (written < 0)
            return false;
        // Drops what went out: the pieces written whole, then part of the next.
        while (count > 0 && static_cast<std::size_t>(written) >= pieces->iov_len) {
            written -= static_cast<ssize_t>(pieces->iov_len);
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + written;
            pieces->iov_len -= static_cast<std::size_t>(written);
        }
    }
    return true;
}

template <typename... Texts>
bool write_whole(int fd, Texts... texts)
{
    iovec pieces[] = {iovec{const_cast<char *>(texts.data()), texts.size()}...};
    return write_pieces(fd, pieces, static_cast<int>(std::size(pieces)));
}

// After a read or a write error no answer can be trusted or delivered, so
// the program says what failed and stops there. Where standard error is
// closed too the line is lost, but the status still tells; where its reader
// has gone, SIGPIPE ends the run.
[[noreturn]] void fail(std::string_view what, int error)
{
    write_whole(STDERR_FILENO, program_name, separator, what, separator,
                std::string_view(std::strerror(error)), line_end);
    std::exit(1);
}

// Standard input, a buffer at a time. A large buffer takes a flood of input
// in few system calls; it does not make the program wait on a terminal,
// where one read returns what is there, a typed line at a time. Every kind
// of input that allows it is looked at, and only what the reads used is
// then taken, so that whoever reads it next starts just past the last
// character the reads used, whenever the run ends: before each write and
// each wait, the input is settled there.
enum class Reading {
    // A file: read with pread(2) at an offset of the program's own, which
    // the file's own offset follows only as far as the reads used.
    seekable,
    // A pipe, which cannot be set back: tee(2) copies what it holds into a
    // private pipe, the buffer is filled from the copy, and only what the
    // reads used is then taken out of the pipe itself, with splice(2).
    look_ahead,
    // A stream socket: recv(2) with MSG_PEEK copies what it holds into the
    // buffer, and only what the reads used is then taken out of it.
    peek,
    // A socket of records, where a read of part of a record throws the rest
    // away: each record is looked at to learn its length, then read whole.
    records,
    // A terminal, or anything else that can be neither set back nor looked
    // at: what is read ahead of the reads is gone, as from any buffered
    // reader.
    as_it_comes,
};

// The buffer standard input is read into. A file opened with O_DIRECT can
// be read only in whole blocks, into memory aligned to them, so every file
// is read so, which costs the others nothing. A record longer than the
// buffer is read into one of its own.
constexpr std::size_t file_block = 4096;
constexpr std::size_t buffer_size = 1 << 16;
alignas(file_block) char stream_buffer[buffer_size];

struct {
    char *buffer = stream_buffer;
    std::size_t capacity = buffer_size;
    std::size_t taken = 0;  // a pipe or a socket: the first character that it still holds
    std::size_t next = 0;   // the first character not yet used
    std::size_t end = 0;    // one past the last character
    off_t offset = 0;       // a file: where the buffer's first character stands in it
    off_t file_offset = 0;  // a file: where its own offset stands, as the program last set it
    int peek_offset = -1;   // a socket's peek offset, where it is on: what the run is to leave
                            // it at
    bool ended = false;     // once met, the end is never asked for again, so that Ctrl-D at
                            // any prompt ends the dialogue
    Reading reading = Reading::as_it_comes;
    int copies[2] = {-1, -1};  // the private pipe, while the reading looks ahead
    int sink = -1;             // /dev/null, once a large take from a pipe has opened it
} input;

// A socket's peek offset (SO_PEEK_OFF in socket(7)), where it is on, is
// where recv with MSG_PEEK starts, and moves on with what it copies. It
// belongs to the open socket, shared with whoever passed the socket on, so
// the program looks from the socket's head all the same, and leaves the
// offset as a reader that only read would: what it was, less what the run
// took, never below 0. A socket without one costs nothing more.
int peek_offset_of_input()
{
    int offset = -1;
    socklen_t size = sizeof offset;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) != 0)
        return -1;  // a socket that has none
    return offset;
}

// A stream socket can be peeked at; any other socket keeps records, which
// are read whole. What is no socket is read as it comes.
Reading reading_without_a_pipe()
{
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
        return Reading::as_it_comes;
    input.peek_offset = peek_offset_of_input();
    return type == SOCK_STREAM ? Reading::peek : Reading::records;
}

// Input with an offset is seekable. lseek refuses a pipe with ESPIPE, and a
// terminal or a socket too, which tee then refuses in turn. A closed
// standard input, say, is read as it comes, and a read reports the fault.
void choose_reading()
{
    if (const off_t offset = lseek(STDIN_FILENO, 0, SEEK_CUR); offset >= 0) {
        input.reading = Reading::seekable;
        input.offset = input.file_offset = offset;
    } else if (errno != ESPIPE) {
        input.reading = Reading::as_it_comes;
    } else if (pipe(input.copies) == 0) {
        input.reading = Reading::look_ahead;
    } else {  // no descriptor is left for the private pipe
        input.reading = reading_without_a_pipe();
    }
}

// Makes `call`, a read of `fd` into the buffer, until it succeeds, waiting
// for input if none is there yet, and returns how many bytes came, 0 at the
// end. A read error ends the run.
template <typename Call>
std::size_t read_or_fail(int fd, Call call)
{
    const ssize_t n = retried(fd, POLLIN, call);
    if (n < 0)
        fail(read_error, errno);
    return static_cast<std::size_t>(n);
}

// Reads up to `size` bytes of `fd` into the buffer at `at`. The size is
// clamped to the buffer, so that every read fits.
std::size_t read_into(int fd, std::size_t at, std::size_t size)
{
    return read_or_fail(
        fd, [=] { return read(fd, input.buffer + at, std::min(size, input.capacity - at)); });
}

// Reads `count` bytes of the private pipe, which holds them, into the buffer
// at `at`. A pipe in packet mode gives one packet a read, and the copy keeps
// its packets.
void read_back(std::size_t at, std::size_t count)
{
    for (std::size_t done = 0; done < count;)
        done += read_into(input.copies[0], at + done, count - done);
}

// Below this, a take from a pipe is read back, which costs less than
// opening /dev/null; so the ordinary run opens nothing more.
constexpr std::size_t large_take = 4096;

// Where a take of `count` characters from the pipe goes: /dev/null, which
// drops what is spliced into it without a copy, for a large take, where it
// can be opened; else the private pipe.
int sink_for(std::size_t count)
{
    if (count < large_take)
        return input.copies[1];
    if (input.sink < 0)
        input.sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return input.sink >= 0 ? input.sink : input.copies[1];
}

// Moves up to `count` characters, already looked at, out of the pipe, and
// returns how many: into /dev/null, or into the private pipe, to be read
// back over their own copy in the buffer. splice(2) of part of a packet
// leaves the rest of it in the pipe, where read(2) would throw it away.
std::size_t splice_out(std::size_t count)
{
    const int sink = sink_for(count);
    const std::size_t moved = read_or_fail(STDIN_FILENO, [count, sink] {
        return splice(STDIN_FILENO, nullptr, sink, nullptr, count, 0);
    });
    if (sink == input.copies[1])
        read_back(input.taken, moved);
    return moved;
}

// A socket whose peek offset is on moves it back with what is taken, as far
// as 0; so does the program's count of it.
void follow_peek_offset(std::size_t taken)
{
    if (input.peek_offset > 0)
        input.peek_offset -=
            static_cast<int>(std::min(taken, static_cast<std::size_t>(input.peek_offset)));
}

// Takes up to `count` characters, already looked at, out of the socket;
// returns how many. TCP drops them without a copy, as MSG_TRUNC asks; a
// local socket, which ignores it, reads them over their own copy.
std::size_t take_from_socket(std::size_t count)
{
    const std::size_t taken = read_or_fail(STDIN_FILENO, [count] {
        return recv(STDIN_FILENO, input.buffer + input.taken,
                    std::min(count, input.capacity - input.taken), MSG_TRUNC);
    });
    follow_peek_offset(taken);
    return taken;
}

// Takes what the reads used, already looked at, out of the pipe or the
// socket; the buffer keeps what they did not. An input that ends before it
// is all taken has had it taken by another reader, which is not supported:
// there is nothing to wait for, and the program goes on.
void take_used()
{
    while (input.taken < input.next) {
        const std::size_t count = input.next - input.taken;
        const std::size_t taken =
            input.reading == Reading::look_ahead ? splice_out(count) : take_from_socket(count);
        if (taken == 0)
            break;
        input.taken += taken;
    }
}

// Moves the file's own offset forward to just past what the reads used.
// Where lseek fails, the offset stays behind, which loses nothing, and the
// next settling moves it, whatever the reads used since; the run reads on
// at its own offset all the same.
void move_file_offset()
{
    const off_t used = input.offset + static_cast<off_t>(input.next);
    if (used != input.file_offset && lseek(STDIN_FILENO, used, SEEK_SET) >= 0)
        input.file_offset = used;
}

// Leaves standard input just past the last character the reads used.
// Called before every write and every wait, so that however the run ends
// there, by an error, a signal or a kill, whoever reads on starts there.
// A record is taken as it is read, and what is read as it comes is gone.
void settle_input()
{
    if (input.reading == Reading::seekable)
        move_file_offset();
    else if (input.reading == Reading::look_ahead || input.reading == Reading::peek)
        take_used();
}

// Closes the private pipe, for an input that tee refused: a socket, say,
// read in another way from now on.
void stop_looking_ahead()
{
    close(input.copies[0]);
    close(input.copies[1]);
    input.reading = reading_without_a_pipe();
}

// Fills the buffer with a copy of what the pipe holds next, up to a
// buffer, waiting for it if nothing is there yet; the pipe keeps it all.
// Returns how much, 0 at the end, and -1 where tee cannot copy: standard
// input is a terminal or a socket, or memory has run out.
ssize_t look_at_pipe()
{
    const ssize_t copied = retried(
        STDIN_FILENO, POLLIN, [] { return tee(STDIN_FILENO, input.copies[1], input.capacity, 0); });
    if (copied > 0)
        read_back(0, static_cast<std::size_t>(copied));
    return copied;
}

// Sets the socket's peek offset; false, with errno set, where it cannot.
bool set_peek_offset(int offset)
{
    return setsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0;
}

// Looks at what the socket holds, from its head, without waiting: its peek
// offset is set to 0 for the look and set back at once. Every signal a run
// can catch is held meanwhile, so that a run it ends is ended with the
// offset back where it should stand; since the look does not wait, no
// signal is ever held over a wait. Returns what recv returns, with errno
// set: where the offset cannot be set, the look could start anywhere, and
// is not made.
ssize_t look_from_the_head(int flags)
{
    sigset_t catchable;
    std::memset(&catchable, 0xff, sizeof catchable);  // the system leaves out what cannot be held
    sigset_t before;
    sigprocmask(SIG_BLOCK, &catchable, &before);
    ssize_t seen = -1;
    if (set_peek_offset(0)) {
        seen = recv(STDIN_FILENO, input.buffer, input.capacity, MSG_PEEK | MSG_DONTWAIT | flags);
        const int error = errno;
        if (!set_peek_offset(input.peek_offset))
            seen = -1;
        else
            errno = error;
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return seen;
}

// Fills the buffer with a copy of what the socket holds next, from its
// head, waiting for it if nothing is there yet; the socket keeps it all.
// Returns what recv returns with MSG_PEEK and `flags`: how much, 0 at the
// end. Where the peek offset is on, the program waits outside the look, so
// that the offset stands as it should while it waits.
std::size_t peek_at_socket(int flags)
{
    if (input.peek_offset >= 0)
        return read_or_fail(STDIN_FILENO, [flags] { return look_from_the_head(flags); });
    return read_or_fail(STDIN_FILENO, [flags] {
        return recv(STDIN_FILENO, input.buffer, input.capacity, MSG_PEEK | flags);
    });
}

// Makes the buffer hold `length` bytes, for a record that long. Memory
// grows with the longest record, which the socket's buffer bounds.
void make_room_for(std::size_t length)
{
    if (length <= input.capacity)
        return;
    void *const room =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED)
        fail(read_error, errno);
    if (input.buffer != stream_buffer)
        munmap(input.buffer, input.capacity);
    input.buffer = static_cast<char *>(room);
    input.capacity = length;
}

// Reads the next record whole, however long: MSG_TRUNC makes the look tell
// its length. Returns how much, 0 at the end. An empty record reads as the
// end, as for any reader, and is taken, so that the next run reads on past
// it: a read of a byte takes exactly that record, and at the end nothing.
std::size_t read_record()
{
    const std::size_t length = peek_at_socket(MSG_TRUNC);
    make_room_for(length);
    const std::size_t taken = read_into(STDIN_FILENO, 0, std::max<std::size_t>(length, 1));
    follow_peek_offset(taken);
    return taken;
}

// Reads what the file holds next at the run's own offset, which the file's
// own offset does not follow: a run that ends while the read waits, on a
// slow disk say, leaves the file where the reads stopped. The read starts
// at the block that holds the next character, and what comes before that
// character counts as used. What takes an offset and still refuses to be
// read at one is read as a stream, from where its offset stands: no earlier
// read has moved it.
std::size_t read_file()
{
    const auto head = static_cast<std::size_t>(input.offset % static_cast<off_t>(file_block));
    const off_t start = input.offset - static_cast<off_t>(head);
    const ssize_t n = retried(STDIN_FILENO, POLLIN, [start] {
        return pread(STDIN_FILENO, input.buffer, input.capacity, start);
    });
    if (n >= 0) {
        input.offset = start;
        input.next = std::min(head, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
    if (errno != ESPIPE)
        fail(read_error, errno);
    input.reading = Reading::as_it_comes;
    return read_into(STDIN_FILENO, 0, input.capacity);
}

// Puts what standard input has next in the buffer; returns how much, 0 at
// the end.
std::size_t read_next()
{
    if (input.reading == Reading::look_ahead) {
        if (const ssize_t seen = look_at_pipe(); seen >= 0)
            return static_cast<std::size_t>(seen);
        stop_looking_ahead();
    }
    switch (input.reading) {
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
    return read_into(STDIN_FILENO, 0, input.capacity);
}

// Fills the buffer, all used and settled, with what standard input has
// next; false at its end. A file's next buffer starts where the last ended.
bool fill_buffer()
{
    if (input.ended)
        return false;
    input.offset += static_cast<off_t>(input.end);
    input.taken = input.next = 0;
    input.end = read_next();
    input.ended = input.next == input.end;
    return !input.ended;
}

// The runs a number is read in: the white space a decimal conversion skips
// (blank, and tab to carriage return), the zeros that add nothing at the
// head of a number, and digits, each told of one byte by `holds`.
struct Blanks {
    static bool holds(unsigned char byte)
    {
        return byte == ' ' || static_cast<unsigned char>(byte - '\t') < 5;
    }
};

struct Zeros {
    static bool holds(unsigned char byte)
    {
        return byte == '0';
    }
};

struct Digits {
    static bool holds(unsigned char byte)
    {
        return static_cast<unsigned char>(byte - '0') < 10;
    }
};

#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__VX__) || defined(__ALTIVEC__)

// Sixteen bytes, as the vector unit holds them: SSE2 on x86-64, NEON on
// arm64, and their kin, through the compiler's own vector types.
using Bytes = unsigned char __attribute__((vector_size(16)));
using SignedBytes = signed char __attribute__((vector_size(16)));
using Words = std::uint64_t __attribute__((vector_size(16)));

// All ones in each byte of `bytes` from `low` to `low + count - 1`. Moved so
// that the range starts at the smallest signed byte, the bytes are told by
// one signed compare, which every vector unit has.
template <unsigned char low, signed char count>
auto in_range(Bytes bytes)
{
    const auto moved =
        reinterpret_cast<SignedBytes>(bytes + static_cast<unsigned char>(0x80 - low));
    return moved < static_cast<signed char>(-0x80 + count);
}

// All ones in each byte of `bytes` that belongs to the run.
auto in_run(Blanks /*run*/, Bytes bytes)
{
    return (bytes == ' ') | in_range<'\t', 5>(bytes);
}

auto in_run(Zeros /*run*/, Bytes bytes)
{
    return bytes == '0';
}

auto in_run(Digits /*run*/, Bytes bytes)
{
    return in_range<'0', 10>(bytes);
}

Bytes bytes_at(const char *at)
{
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

// The size of a step of the scan.
constexpr std::ptrdiff_t block_size = 4 * sizeof(Bytes);

// Whether all the block at `at` belongs to the run.
template <typename Run>
bool whole_block(const char *at)
{
    const auto all = in_run(Run{}, bytes_at(at)) & in_run(Run{}, bytes_at(at + 16)) &
                     in_run(Run{}, bytes_at(at + 32)) & in_run(Run{}, bytes_at(at + 48));
    Words words;
    std::memcpy(&words, &all, sizeof words);
    return (words[0] & words[1]) == ~std::uint64_t{0};
}

// Past the whole blocks of the run at `start` that end before `end`, told a
// block a step.
template <typename Run>
const char *past_whole_blocks(const char *start, const char *end)
{
    const char *at = start;
    while (end - at >= block_size && whole_block<Run>(at))
        at += block_size;
    return at;
}

#else

// Without a vector unit, the run is told a byte at a time.
template <typename Run>
const char *past_whole_blocks(const char *start, const char * /*end*/)
{
    return start;
}

#endif

// The length of the run that starts at `start` and ends at `end` at the
// latest. Whole blocks go by a step at a time, and the first block that is
// not all of the run, or that is cut short by `end`, a byte at a time. So a
// flood costs a fraction of an instruction a byte, and the bytes at `end`
// and past it are never read.
template <typename Run>
std::size_t length_of_run(const char *start, const char *end)
{
    const char *at = past_whole_blocks<Run>(start, end);
    while (at != end && Run::holds(static_cast<unsigned char>(*at)))
        ++at;
    return static_cast<std::size_t>(at - start);
}

// Takes the characters of the run that come next, handing each piece of it
// to `use`, and returns the first other character, left unread; EOF at the
// end of input.
template <typename Run, typename Use>
int take_run(Use use)
{
    for (;;) {
        const char *const start = input.buffer + input.next;
        const std::size_t length = length_of_run<Run>(start, input.buffer + input.end);
        use(std::string_view(start, length));
        input.next += length;
        if (input.next != input.end)
            return static_cast<unsigned char>(input.buffer[input.next]);
        settle_input();  // all the buffer held is used: then wait for more
        if (!fill_buffer())
            return EOF;
    }
}

template <typename Run>
int skip_run()
{
    return take_run<Run>([](std::string_view) {});
}

// The largest magnitude a number keeps: one past the largest value, so that
// the smallest can be negated.
constexpr std::int64_t magnitude_cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

// Reads one decimal integer: white space skipped, an optional sign, then a
// run of digits, always in base ten. The character that ends the number
// stays unread for the next read; a sign with no digit after it is used up.
// Where there is no number, the result is 0. A number beyond the 32-bit
// range saturates to the nearer end. No run of digits or blanks, however
// long, costs memory: past the cap, digits are only counted off.
std::int32_t read_int()
{
    const int first = skip_run<Blanks>();
    if (first == '-' || first == '+')
        ++input.next;  // takes the sign

    std::int64_t magnitude = 0;
    skip_run<Zeros>();
    take_run<Digits>([&magnitude](std::string_view run) {
        for (std::size_t i = 0; i < run.size() && magnitude < magnitude_cap; ++i)
            magnitude = magnitude * 10 + (run[i] - '0');
    });

    if (first == '-')
        return static_cast<std::int32_t>(-std::min(magnitude, magnitude_cap));
    return static_cast<std::int32_t>(std::min(magnitude, magnitude_cap - 1));
}

// Each text goes straight to standard output, unbuffered: a prompt must be
// on the screen before the program waits for its answer. The input is
// settled first, so that a run that ends at the write, by an error or by
// SIGPIPE, leaves it exact.
template <typename... Texts>
void write_out(Texts... texts)
{
    settle_input();
    if (!write_whole(STDOUT_FILENO, texts...))
        fail(write_error, errno);
}

std::int32_t ask(std::string_view prompt)
{
    write_out(prompt);
    return read_int();
}

// Counts the equal pairs; once A equals both B and C there is no need to
// compare B with C, and otherwise at most one pair can be equal.
std::string_view verdict(std::int32_t a, std::int32_t b, std::int32_t c)
{
    int equal_pairs = (a == b) + (a == c);
    if (equal_pairs == 2)
        return all_equal;
    equal_pairs += (b == c);
    return equal_pairs == 0 ? all_different : two_equal;
}

// Some file systems report a failed write only when the file is closed.
void close_output()
{
    if (close(STDOUT_FILENO) != 0)
        fail(write_error, errno);
}

}  // namespace

int main()
{
    choose_reading();
    const std::int32_t a = ask(prompt_a);
    const std::int32_t b = ask(prompt_b);
    const std::int32_t c = ask(prompt_c);
    write_out(verdict(a, b, c), line_end);
    close_output();
    return 0;
}
