// One decimal integer, read a run at a time: blanks, a sign, zeros, digits.

#include "number.h"

#include "runs.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>

namespace {

// Uses the characters of the run that comes next in `input`, as
// `length_of` tells it, handing each piece of it to `use`, and returns the
// first other character, left unread; EOF at the end of input. A run may go
// on past the buffer, so it is taken a buffer at a time, and no run,
// however long, costs memory.
template <typename Use>
int take_run(Input &input, std::size_t (*length_of)(const char *, const char *), Use use)
{
    for (;;) {
        const std::string_view unread = input.unread();
        const std::size_t length = length_of(unread.data(), unread.data() + unread.size());
        use(unread.substr(0, length));
        input.use(length);
        if (length != unread.size())
            return static_cast<unsigned char>(unread[length]);
        if (!input.refill())
            return EOF;
    }
}

int skip_run(Input &input, std::size_t (*length_of)(const char *, const char *))
{
    return take_run(input, length_of, [](std::string_view) {});
}

// The largest magnitude a number keeps: one past the largest value, so that
// the smallest can be negated. Past it, digits are only counted off.
constexpr std::int64_t magnitude_cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

}  // namespace

std::int32_t read_int(Input &input)
{
    const int first = skip_run(input, length_of_blanks);
    if (first == '-' || first == '+')
        input.use(1);  // the sign

    std::int64_t magnitude = 0;
    skip_run(input, length_of_zeros);
    take_run(input, length_of_digits, [&magnitude](std::string_view run) {
        for (std::size_t i = 0; i < run.size() && magnitude < magnitude_cap; ++i)
            magnitude = magnitude * 10 + (run[i] - '0');
    });

    if (first == '-')
        return static_cast<std::int32_t>(-std::min(magnitude, magnitude_cap));
    return static_cast<std::int32_t>(std::min(magnitude, magnitude_cap - 1));
}
