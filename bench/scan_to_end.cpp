// The least a number reader's scan of a flood can cost: read standard input
// to its end, a buffer at a time, as equality-check does, and tell of every
// byte whether it is a digit, a blank or neither, with the vector unit
// (SSE2 on x86-64), 16 bytes a compare and 64 a step, with no early exit.
#include "buffer.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

using Bytes = unsigned char __attribute__((vector_size(16)));
using SignedBytes = signed char __attribute__((vector_size(16)));

Bytes bytes_at(const char *at)
{
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

// All ones in each byte of `bytes` from `low` to `low + count - 1`, told by
// one signed compare, as equality-check tells them.
template <unsigned char low, signed char count>
auto in_range(Bytes bytes)
{
    const auto moved =
        reinterpret_cast<SignedBytes>(bytes + static_cast<unsigned char>(0x80 - low));
    return moved < static_cast<signed char>(-0x80 + count);
}

// All ones in each lane whose byte is neither a digit nor a blank.
Bytes neither(Bytes bytes)
{
    const auto digit = in_range<'0', 10>(bytes);
    const auto blank = (bytes == ' ') | in_range<'\t', 5>(bytes);
    return reinterpret_cast<Bytes>(~(digit | blank));
}

}  // namespace

int main()
{
    static char buffer[input_buffer_size];
    Bytes seen{};
    for (ssize_t n; (n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
        std::size_t at = 0;
        for (; at + 4 * sizeof(Bytes) <= static_cast<std::size_t>(n); at += 4 * sizeof(Bytes)) {
            seen |= neither(bytes_at(buffer + at)) | neither(bytes_at(buffer + at + 16)) |
                    neither(bytes_at(buffer + at + 32)) | neither(bytes_at(buffer + at + 48));
        }
        for (; at < static_cast<std::size_t>(n); ++at) {
            Bytes byte{};
            byte[0] = static_cast<unsigned char>(buffer[at]);
            seen[0] |= neither(byte)[0];
        }
    }
    // What was seen goes somewhere the compiler cannot do without.
    static volatile unsigned char sink;
    for (std::size_t lane = 0; lane < sizeof(Bytes); ++lane)
        sink = sink | seen[lane];
    return 0;
}
