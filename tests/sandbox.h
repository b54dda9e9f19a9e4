// Sandboxes: calls of the program's refused, as the seccomp filter of a
// container or a service refuses them, and how a run is to be kept there,
// checked against what a plain reader makes of the same input.

#ifndef EQUALITY_CHECK_TESTS_SANDBOX_H
#define EQUALITY_CHECK_TESTS_SANDBOX_H

#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// The errors that sandboxes refuse calls with.
inline const std::vector<int> refusals = {EPERM, ENOSYS, EACCES, EINVAL, EOPNOTSUPP};

// How a run is kept where a call is refused.
struct Kept {
    enum Way {
        exact,           // answered, and left just past what the reads used
        a_byte_at_once,  // answered, read a byte at a time: left past the character that
                         // ended the third number too
        failed,          // not answered: `what` failed, after `out`, and nothing was taken
        failed_closing,  // answered, but `what` failed as standard output was closed
    };
    Way way;
    std::string_view what{};
    std::string out{};
};

inline const Kept exact{Kept::exact};
inline const Kept a_byte_at_once{Kept::a_byte_at_once};

// The input cannot be read at all: the run stops at the first prompt, and
// leaves the input untouched.
inline Kept unreadable(std::string_view what)
{
    return {Kept::failed, what, "Int A: "};
}

// Standard output cannot be written: nothing is written, nothing taken.
inline const Kept unwritable{Kept::failed, "write error", ""};

// Names each test of a table of errors for its error, as EPERM.
struct NamedForItsError {
    std::string operator()(const testing::TestParamInfo<int> &info) const
    {
        return strerrorname_np(info.param);
    }
};

// A case of a table, run with a call refused with `error`; it is named
// for both.
template <typename Case>
struct Refusing : Row {
    const Case *c;
    int error;
};

// Each of `cases`, which live as long as the tests, with each of the errors
// sandboxes refuse calls with.
template <typename Case>
std::vector<Refusing<Case>> each_refusing(const std::vector<Case> &cases)
{
    std::vector<Refusing<Case>> each;
    for (const Case &c : cases)
        for (const int error : refusals)
            each.push_back({{std::string(c.name) + ", " + strerrorname_np(error)}, &c, error});
    return each;
}

// The feeds of `feeds` that can be had here; a line says why of each that
// cannot.
std::vector<Feed> available_of(const std::vector<Feed> &feeds);

// Runs the program on inputs whose third number ends in the middle, on a
// line of its own, at an odd place and at an even one, and after a lead of
// 100 KiB, which the
// reads use a buffer or more of at once, each through `feed`, in
// `sandbox`, and checks each run against what a plain reader makes of the
// input; `error` is the one the sandbox refuses calls with.
void expect_kept(const Feed &feed, const Redirect &sandbox, const Kept &kept, int error);

}  // namespace harness

#endif
