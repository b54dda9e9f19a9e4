// equality-check: asks for three integers, A, B and C, and says in one line
// whether all three are equal, exactly two are equal, or all three differ.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr const char *program_name = "equality-check";
constexpr const char *read_error = "read error";
constexpr const char *write_error = "write error";

constexpr std::string_view prompt_a = "Int A: ";
constexpr std::string_view prompt_b = "Int B: ";
constexpr std::string_view prompt_c = "Int C: ";

constexpr std::string_view all_equal = "All three values are equal.";
constexpr std::string_view two_equal = "Two values are equal.";
constexpr std::string_view all_different = "All three values are different.";
constexpr std::string_view line_end = "\n";

// After a read or a write error no answer can be trusted or delivered, so
// the program says what failed and stops there.
[[noreturn]] void fail(const char *what, int error)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_name, what, std::strerror(error));
    std::exit(1);
}

// A standard stream that another program left non-blocking is waited on,
// as if it were blocking.
void wait_until_ready(int fd, short events, const char *what)
{
    pollfd stream{fd, events, 0};
    while (poll(&stream, 1, -1) < 0)
        if (errno != EINTR)
            fail(what, errno);
}

// After a read or write of `fd` that failed: waits where the stream would
// have blocked, lets an interrupted call be retried, and stops on any other
// error.
void recover(int fd, short events, const char *what)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        wait_until_ready(fd, events, what);
    else if (errno != EINTR)
        fail(what, errno);
}

// Each text goes straight to standard output, unbuffered: a prompt must be
// on the screen before the program waits for its answer.
void write_out(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n >= 0)
            text.remove_prefix(static_cast<std::size_t>(n));
        else
            recover(STDOUT_FILENO, POLLOUT, write_error);
    }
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
        else
            recover(STDIN_FILENO, POLLIN, read_error);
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

}  // namespace

int main()
{
    const std::int32_t a = ask(prompt_a);
    const std::int32_t b = ask(prompt_b);
    const std::int32_t c = ask(prompt_c);
    write_out(verdict(a, b, c));
    write_out(line_end);
    return 0;
}
