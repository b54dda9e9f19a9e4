// The run scan: whole blocks of 64 bytes a step with the vector unit, where
// the machine has one, and the rest a byte at a time. So a flood costs a
// fraction of an instruction a byte, and a short run no more than a loop.

#include "runs.h"

#include <cstdint>
#include <cstring>

namespace {

// Each run, told of one byte by `holds`.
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

// Whole blocks go by a step at a time, and the first block that is not all
// of the run, or that `end` cuts short, a byte at a time.
template <typename Run>
std::size_t length_of_run(const char *start, const char *end)
{
    const char *at = past_whole_blocks<Run>(start, end);
    while (at != end && Run::holds(static_cast<unsigned char>(*at)))
        ++at;
    return static_cast<std::size_t>(at - start);
}

}  // namespace

std::size_t length_of_blanks(const char *start, const char *end)
{
    return length_of_run<Blanks>(start, end);
}

std::size_t length_of_zeros(const char *start, const char *end)
{
    return length_of_run<Zeros>(start, end);
}

std::size_t length_of_digits(const char *start, const char *end)
{
    return length_of_run<Digits>(start, end);
}
