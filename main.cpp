// equality-check: asks for three integers, A, B and C, and says in one line
// whether all three are equal, exactly two are equal, or all three differ.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr const char *program_name = "equality-check";

constexpr const char *prompt_a = "Int A: ";
constexpr const char *prompt_b = "Int B: ";
constexpr const char *prompt_c = "Int C: ";

constexpr const char *all_equal = "All three values are equal.";
constexpr const char *two_equal = "Two values are equal.";
constexpr const char *all_different = "All three values are different.";

// The first error met writing standard output, or 0 while there is none.
// Kept so that the message at the end names the cause, whatever later
// calls do to errno.
int output_error = 0;

// Each write is flushed at once: a prompt must be on the screen before the
// program waits for its answer, and a failure is caught where it happens.
void flush_output()
{
    if (std::fflush(stdout) == EOF && output_error == 0)
        output_error = errno;
}

void write_prompt(const char *text)
{
    std::fputs(text, stdout);
    flush_output();
}

void write_line(const char *text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    flush_output();
}

// A large buffer lets a flood of input be taken in few reads. It does not
// make the program wait on a terminal: each fill is one read of what is
// there, a typed line at a time.
void buffer_input()
{
    static char buffer[1 << 16];
    std::setvbuf(stdin, buffer, _IOFBF, sizeof buffer);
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

// Reads one decimal integer: white space skipped, an optional sign, then a
// run of digits, always in base ten. The character that ends the number
// stays unread for the next read; a sign with no digit after it is used up.
// Where there is no number, the result is 0. A number beyond the 32-bit
// range saturates to the nearer end. Only one character is held at a time,
// so no run of digits or blanks, however long, costs memory. The unlocked
// getc is safe in this one-threaded program and several times faster.
std::int32_t read_int()
{
    int c;
    do
        c = getc_unlocked(stdin);
    while (is_space(c));

    const bool negative = c == '-';
    if (c == '-' || c == '+')
        c = getc_unlocked(stdin);

    // One past the largest value, so that the smallest can be negated.
    constexpr std::int64_t cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; is_digit(c); c = getc_unlocked(stdin))
        magnitude = std::min(magnitude * 10 + (c - '0'), cap);
    std::ungetc(c, stdin);  // does nothing at the end of input

    if (negative)
        return static_cast<std::int32_t>(-magnitude);
    return static_cast<std::int32_t>(std::min(magnitude, cap - 1));
}

std::int32_t ask(const char *prompt)
{
    write_prompt(prompt);
    return read_int();
}

// Counts the equal pairs; once A equals both B and C there is no need to
// compare B with C, and otherwise at most one pair can be equal.
const char *verdict(std::int32_t a, std::int32_t b, std::int32_t c)
{
    int equal_pairs = (a == b) + (a == c);
    if (equal_pairs == 2)
        return all_equal;
    equal_pairs += (b == c);
    return equal_pairs == 0 ? all_different : two_equal;
}

// 0, or 1 with a message when standard output could not be written: a lost
// answer is never reported as success.
int exit_status()
{
    if (output_error == 0 && !std::ferror(stdout))
        return 0;
    std::fprintf(stderr, "%s: write error: %s\n", program_name,
                 std::strerror(output_error != 0 ? output_error : EIO));
    return 1;
}

}  // namespace

int main()
{
    buffer_input();
    const std::int32_t a = ask(prompt_a);
    const std::int32_t b = ask(prompt_b);
    const std::int32_t c = ask(prompt_c);
    write_line(verdict(a, b, c));
    return exit_status();
}
