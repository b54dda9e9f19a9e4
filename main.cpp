// equality-check: asks for three integers, A, B and C, and says in one line
// whether all three are equal, exactly two are equal, or all three differ.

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

// Each text goes straight to standard output, unbuffered: a prompt must be
// on the screen before the program waits for its answer.
template <typename... Texts>
void write_out(Texts... texts)
{
    if (!write_whole(STDOUT_FILENO, texts...))
        fail(write_error, errno);
}

// Standard input, a buffer at a time. A large buffer takes a flood of input
// in few reads; it does not make the program wait on a terminal, where one
// read returns what is there, a typed line at a time.
struct {
    char buffer[1 << 16];
    std::size_t next = 0;  // the first character not yet taken
    std::size_t end = 0;   // one past the last character read in
    bool ended = false;    // once met, the end is never asked for again, so
                           // that Ctrl-D at any prompt ends the dialogue
} input;

// Reads more of standard input; false at its end.
bool refill_input()
{
    while (!input.ended) {
        const ssize_t n = read(STDIN_FILENO, input.buffer, sizeof input.buffer);
        if (n > 0) {
            input.next = 0;
            input.end = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0)
            input.ended = true;
        else if (!can_retry(STDIN_FILENO, POLLIN))
            fail(read_error, errno);
    }
    return false;
}

// Takes characters while `wanted` holds for them, and returns the first
// one for which it does not, left unread; EOF at the end of input. Runs
// through the buffer in one tight loop, for floods.
template <typename Predicate>
int take_while(Predicate wanted)
{
    do {
        const char *const end = input.buffer + input.end;
        const char *next = input.buffer + input.next;
        while (next != end && wanted(static_cast<unsigned char>(*next)))
            ++next;
        input.next = static_cast<std::size_t>(next - input.buffer);
        if (next != end)
            return static_cast<unsigned char>(*next);
    } while (refill_input());
    return EOF;
}

// The white space a decimal conversion skips: blank, tab, line feed,
// vertical tab, form feed and carriage return.
bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// The largest magnitude a number keeps: one past the largest value, so that
// the smallest can be negated.
constexpr std::int64_t magnitude_cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

// Reads one decimal integer: white space skipped, an optional sign, then a
// run of digits, always in base ten. The character that ends the number
// stays unread for the next read; a sign with no digit after it is used up.
// Where there is no number, the result is 0. A number beyond the 32-bit
// range saturates to the nearer end. Only one character is looked at a time,
// so no run of digits or blanks, however long, costs memory.
std::int32_t read_int()
{
    const int sign = take_while(is_space);
    if (sign == '-' || sign == '+')
        ++input.next;  // takes the sign

    std::int64_t magnitude = 0;
    take_while([&magnitude](int c) {
        if (!is_digit(c))
            return false;
        if (magnitude < magnitude_cap)  // beyond it, digits are only taken
            magnitude = magnitude * 10 + (c - '0');
        return true;
    });

    if (sign == '-')
        return static_cast<std::int32_t>(-std::min(magnitude, magnitude_cap));
    return static_cast<std::int32_t>(std::min(magnitude, magnitude_cap - 1));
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

// Several programs may read one seekable input in turn, so it is left just
// past the last character the reads used. A pipe or a terminal cannot be set
// back (lseek fails with ESPIPE, as expected): what was read ahead from it is
// gone, as from any buffered reader.
void give_back_unread_input()
{
    const auto unread = static_cast<off_t>(input.end - input.next);
    if (unread > 0)
        static_cast<void>(lseek(STDIN_FILENO, -unread, SEEK_CUR));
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
    give_back_unread_input();
    write_out(verdict(a, b, c), line_end);
    close_output();
    return 0;
}
