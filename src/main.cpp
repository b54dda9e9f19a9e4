// equality-check: asks for three integers, A, B and C, and says in one line
// whether all three are equal, exactly two are equal, or all three differ.

#include "input.h"
#include "number.h"
#include "streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace {

constexpr std::string_view prompt_a = "Int A: ";
constexpr std::string_view prompt_b = "Int B: ";
constexpr std::string_view prompt_c = "Int C: ";

constexpr std::string_view all_equal = "All three values are equal.";
constexpr std::string_view two_equal = "Two values are equal.";
constexpr std::string_view all_different = "All three values are different.";
constexpr std::string_view line_end = "\n";

// Each text goes straight to standard output, unbuffered: a prompt must be
// on the screen before the program waits for its answer. The input is
// settled first, so that a run that ends at the write, by an error or by
// SIGPIPE, leaves it exact.
template <typename... Texts>
void write_out(Input &input, Texts... texts)
{
    input.settle();
    if (!write_whole(STDOUT_FILENO, texts...))
        fail(write_error, errno);
}

std::int32_t ask(Input &input, std::string_view prompt)
{
    write_out(input, prompt);
    return read_int(input);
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
    Input input;
    const std::int32_t a = ask(input, prompt_a);
    const std::int32_t b = ask(input, prompt_b);
    const std::int32_t c = ask(input, prompt_c);
    write_out(input, verdict(a, b, c), line_end);
    close_output();
    return 0;
}
