// Floods: a long run of digits, zeros or blanks costs the program no more
// memory than a short one, and less than an instruction a byte, which
// callgrind counts exactly whatever the load on the machine.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace harness;

// A long run of the chunk's character, then the tail, as input pieces.
std::vector<std::string_view> flood(const std::string &chunk, std::size_t mib,
                                    std::string_view tail)
{
    std::vector<std::string_view> pieces((mib << 20) / chunk.size(), chunk);
    pieces.push_back(tail);
    return pieces;
}

// A flood of one byte, 64 MiB of it, far more than the bound on memory
// below: a reader that kept the run would fail.
struct Flooded : Row {
    char byte;
    std::string tail;
    const std::string *verdict;
};

class Flood : public testing::TestWithParam<Flooded> {};

TEST_P(Flood, OfALongRunCostsNoMemory)
{
    constexpr std::size_t flood_mib = 64;
    constexpr long margin_kib = 8 << 10;
    const long baseline_kib = run({"1 2 3"}).peak_kib;
    const std::string chunk(1 << 16, GetParam().byte);
    const Outcome outcome = run(flood(chunk, flood_mib, GetParam().tail));
    expect_answer(*GetParam().verdict, outcome);
    EXPECT_LT(outcome.peak_kib, baseline_kib + margin_kib);
}

INSTANTIATE_TEST_SUITE_P(Floods, Flood,
                         testing::Values(Flooded{{"digits"}, '9', " 2147483647 5", &two_equal},
                                         Flooded{{"blanks"}, ' ', "4 4 4", &all_equal}),
                         NamedForItsRow());

// Why a flood's instructions are not held to their bound in this build;
// empty where they are. The bound is for a build that is optimized, as a
// user's and a package's are, without a sanitizer, for a machine with a
// vector unit to scan the runs: every x86-64 machine has SSE2, and every
// arm64 one NEON.
std::string why_this_build_is_not_bound()
{
#if !defined(__x86_64__) && !defined(__aarch64__)
    return "the bound is held on x86-64 and arm64, whose every machine has a vector unit";
#elif !defined(__OPTIMIZE__)
    return "this build is not optimized";
#elif defined(__SANITIZE_ADDRESS__)
    return "this build has a sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "this build has a sanitizer";
#endif
#endif
    return "";
}

// The instructions the program makes on `input`, piped in, as callgrind
// counts them; it must answer `verdict`.
double instructions_on(const std::vector<std::string_view> &input, const std::string &verdict)
{
    const Outcome outcome =
        run(input, nullptr,
            {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", PROGRAM_PATH});
    EXPECT_EQ(outcome.out, prompts + verdict + "\n");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    constexpr std::string_view marker = "Collected : ";
    const std::size_t at = outcome.err.find(marker);
    EXPECT_NE(at, std::string::npos) << outcome.err;
    return at == std::string::npos ? 0
                                   : std::strtod(outcome.err.c_str() + at + marker.size(), nullptr);
}

// The runs are told many bytes a step by the vector unit, and only the last
// of each a byte at a time: a scan that went a byte at a time, or a few
// bytes a step, would cost several instructions a byte. Beyond what the run
// costs without the flood, each byte of one must cost less than one.
// callgrind, of valgrind, counts them. Where EQUALITY_CHECK_REQUIRE_VALGRIND
// is set, as CI sets it, a missing valgrind fails the test.
struct CountedFlood : Row {
    char byte;
};

class FloodOfOneByte : public testing::TestWithParam<CountedFlood> {};

TEST_P(FloodOfOneByte, CostsLessThanAnInstructionAByte)
{
    if (const std::string why = why_this_build_is_not_bound(); !why.empty())
        GTEST_SKIP() << why;
    if (run({}, nullptr, {"valgrind", "--version"}).status != 0) {
        if (std::getenv("EQUALITY_CHECK_REQUIRE_VALGRIND") != nullptr)
            FAIL() << "valgrind is not installed";
        GTEST_SKIP() << "valgrind is not installed";
    }
    constexpr std::size_t flood_mib = 1;
    constexpr std::string_view tail = " 1 2";  // after any flood, no two values are equal
    const double without = instructions_on({tail}, all_different);
    const std::string chunk(1 << 16, GetParam().byte);
    const double with = instructions_on(flood(chunk, flood_mib, tail), all_different);
    EXPECT_LT((with - without) / static_cast<double>(flood_mib << 20), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FloodOfOneByte,
    testing::Values(CountedFlood{{"sevens"}, '7'}, CountedFlood{{"zeros"}, '0'},
                    CountedFlood{{"blanks"}, ' '}, CountedFlood{{"tabs"}, '\t'},
                    CountedFlood{{"line feeds"}, '\n'}, CountedFlood{{"vertical tabs"}, '\v'},
                    CountedFlood{{"form feeds"}, '\f'}, CountedFlood{{"carriage returns"}, '\r'}),
    NamedForItsRow());

}  // namespace
