// equality-check: asks for three integers, A, B and C, and says in one line
// whether all three are equal, exactly two are equal, or all three differ.

#include <fcntl.h>
#include <poll.h>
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

// The white space a decimal conversion skips, the digits, and the zero that
// adds nothing at the head of a number.
constexpr const char *spaces = " \t\n\v\f\r";
constexpr const char *digits = "0123456789";
constexpr const char *zeros = "0";

// After a read or write of `fd` that failed: true when it may be tried
// again. A stream that another program left non-blocking is waited on, asleep,
// as if it were blocking; its flags are the open file's, shared with that
// program, so they are left as they are.
bool can_retry(int fd, short events)
{
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    pollfd stream{fd, events, 0};
    while (poll(&stream, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Writes the pieces to `fd` whole. They go in one system call wherever the
// stream takes them at once, so that another writer to the same pipe or file
// never lands inside a line. False, with errno set, on an error.
bool write_pieces(int fd, iovec *pieces, int count)
{
    while (count > 0) {
        ssize_t written = writev(fd, pieces, count);
        if (written < 0) {
            if (!can_retry(fd, POLLOUT))
                return false;
            continue;
        }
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
// closed too the line is lost, but the status still tells.
[[noreturn]] void fail(std::string_view what, int error)
{
    write_whole(STDERR_FILENO, program_name, separator, what, separator,
                std::string_view(std::strerror(error)), line_end);
    std::exit(1);
}

// Standard input, a buffer at a time. A large buffer takes a flood of input
// in few system calls; it does not make the program wait on a terminal,
// where one read returns what is there, a typed line at a time.
//
// A pipe is not read but looked at: tee(2) copies what it holds into a
// private pipe, from which the buffer is filled, and the original stays in
// place. Only the characters the reads used are then taken out of it, so
// the next program to read the pipe starts just where this one stopped.
// Other input is read; a seekable one is set back at the end instead.
struct {
    char buffer[(1 << 16) + 1];  // one more for the NUL that ends every scan
    std::size_t next = 0;        // the first character not yet taken
    std::size_t end = 0;         // one past the last character in the buffer
    bool ended = false;          // once met, the end is never asked for again,
                                 // so that Ctrl-D at any prompt ends the dialogue
    bool tried_look_ahead = false;
    int copies[2] = {-1, -1};    // the private pipe, while the look-ahead works
} input;

constexpr std::size_t buffer_size = sizeof input.buffer - 1;

// Reads up to `size` bytes of `fd` into the buffer, never more than it
// holds, waiting for them if none are there yet; returns how many came, 0 at
// the end.
std::size_t read_into_buffer(int fd, std::size_t size)
{
    for (;;) {
        const ssize_t n = read(fd, input.buffer, std::min(size, buffer_size));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (!can_retry(fd, POLLIN))
            fail(read_error, errno);
    }
}

// Leaves standard input just past the last character the reads used, and
// the buffer empty. Looked-at input is taken out of the pipe up to there;
// read input is set back to there where it can be (lseek fails on a
// terminal or socket, as expected: what was read ahead from it is gone, as
// from any buffered reader). The buffer is emptied first, so that a read
// error here, which ends the program, finds nothing left to give back. A
// pipe that ends before the used characters are all taken has had them
// taken by another reader, which is not supported: there is nothing to wait
// for, and the program goes on.
void settle_input()
{
    std::size_t used = input.next;
    const auto unread = static_cast<off_t>(input.end - input.next);
    input.next = input.end = 0;
    if (input.copies[0] < 0) {
        if (unread > 0)
            static_cast<void>(lseek(STDIN_FILENO, -unread, SEEK_CUR));
        return;
    }
    while (used > 0) {
        const std::size_t taken = read_into_buffer(STDIN_FILENO, used);
        if (taken == 0)
            break;
        used -= taken;
    }
}

// Closes the private pipe, for input that cannot be looked at. Where
// standard input was closed, the private pipe took its number, and tee
// refused to copy a pipe into itself: closing it closes standard input again.
void stop_looking_ahead()
{
    close(input.copies[0]);
    close(input.copies[1]);
    input.copies[0] = input.copies[1] = -1;
}

// Copies what standard input holds, up to a buffer, into the private pipe,
// waiting for it if nothing is there yet. Returns how much, 0 at the end,
// or -1 where standard input is no pipe or tee cannot copy it.
ssize_t copy_input()
{
    for (;;) {
        const ssize_t n = tee(STDIN_FILENO, input.copies[1], buffer_size, 0);
        if (n >= 0)
            return n;
        if (errno == EIO)
            fail(read_error, errno);
        if (!can_retry(STDIN_FILENO, POLLIN))
            return -1;
    }
}

// Fills the buffer with what standard input has next, from the private pipe
// while the look-ahead works; returns how much, 0 at the end. Where the
// private pipe cannot be made (no descriptor is left) or tee refuses, input
// is read as it comes instead, and so it is at the end, where a read finds
// the end too.
std::size_t fill_buffer()
{
    if (!input.tried_look_ahead) {
        input.tried_look_ahead = true;
        if (pipe(input.copies) != 0)
            input.copies[0] = input.copies[1] = -1;
    }
    if (input.copies[0] >= 0) {
        // A read of a pipe returns all that it holds, up to the size asked,
        // so this one empties the private pipe for the next copy.
        if (copy_input() > 0)
            return read_into_buffer(input.copies[0], buffer_size);
        stop_looking_ahead();
    }
    return read_into_buffer(STDIN_FILENO, buffer_size);
}

// Moves on to what standard input has next, once the buffer is used up;
// false at its end.
bool refill_input()
{
    settle_input();
    if (!input.ended)
        input.end = fill_buffer();
    input.buffer[input.end] = '\0';
    input.ended = input.end == 0;
    return !input.ended;
}

// Takes the characters of `set` that come next, handing each run of them
// to `use`, and returns the first other character, left unread; EOF at the
// end of input. The C library's vectorised strspn does the scanning, so a
// flood costs a fraction of an instruction a byte; the NUL after the
// buffer's contents stops it there, and a NUL in the input, which is in no
// set, stops it as any other character would.
template <typename Use>
int take_span(const char *set, Use use)
{
    do {
        const char *const start = input.buffer + input.next;
        const std::size_t length = std::strspn(start, set);
        use(std::string_view(start, length));
        input.next += length;
        if (input.next != input.end)
            return static_cast<unsigned char>(input.buffer[input.next]);
    } while (refill_input());
    return EOF;
}

int skip_span(const char *set)
{
    return take_span(set, [](std::string_view) {});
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
    const int sign = skip_span(spaces);
    if (sign == '-' || sign == '+')
        ++input.next;  // takes the sign

    std::int64_t magnitude = 0;
    skip_span(zeros);
    take_span(digits, [&magnitude](std::string_view run) {
        for (std::size_t i = 0; i < run.size() && magnitude < magnitude_cap; ++i)
            magnitude = magnitude * 10 + (run[i] - '0');
    });

    if (sign == '-')
        return static_cast<std::int32_t>(-std::min(magnitude, magnitude_cap));
    return static_cast<std::int32_t>(std::min(magnitude, magnitude_cap - 1));
}

// Each text goes straight to standard output, unbuffered: a prompt must be
// on the screen before the program waits for its answer. A program that
// cannot write still leaves its input where its reads stopped.
template <typename... Texts>
void write_out(Texts... texts)
{
    if (write_whole(STDOUT_FILENO, texts...))
        return;
    const int error = errno;
    settle_input();
    fail(write_error, error);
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
    const std::int32_t a = ask(prompt_a);
    const std::int32_t b = ask(prompt_b);
    const std::int32_t c = ask(prompt_c);
    settle_input();
    write_out(verdict(a, b, c), line_end);
    close_output();
    return 0;
}
