// Faults injected with strace: each of the program's system calls made to
// fail, cut short or held up where nothing else can make it happen, and
// what a run under them is to give.

#ifndef EQUALITY_CHECK_TESTS_STRACE_H
#define EQUALITY_CHECK_TESTS_STRACE_H

#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harness {

// The tests that run the program under strace, to make its system calls
// fail where nothing else can. Where strace is missing, or may not trace
// (ptrace is barred in some containers), they are skipped, saying why; where
// EQUALITY_CHECK_REQUIRE_STRACE is set, as CI sets it, they fail instead.
class UnderStrace : public testing::Test {
protected:
    void SetUp() override;
};

// One system call of the program's made to fail: the `occurrence`th call
// whose line in strace's log begins with `call`, such as "read(0," or
// "write(1,", gets `result` in strace's words: "error=EINTR" fails it, and
// "retval=3" answers it with 3 without making it, and "delay_enter=N" makes
// it wait N microseconds first; so do the `times` - 1 calls of its name
// that follow it, or where `times` is `from_then_on`, every one. "P" in
// `call` stands for the read end of the program's private pipe, whatever
// its number.
constexpr int from_then_on = 0;

struct Fault {
    std::string call;
    int occurrence;
    std::string result;
    int times = 1;
};

// A run of the program under strace with `options`, on `input` through
// `feed`: what the program did, strace's log of it, line by line, what it
// left of its input, and the socket's peek offset, where that is on.
struct Traced {
    Outcome outcome;
    std::vector<std::string> log;
    std::string rest;
    int peek_offset = -1;
};

// The program run under strace with `options`, which writes its log to `log`.
// In a build with AddressSanitizer, its leak check, which cannot work under
// ptrace, is left out. A library that the environment preloads stays the
// program's but is kept from strace, whose timers, which hold a call up, go
// wrong where the library fakes the clock, as libfaketime does.
Command strace_running_program(const std::string &log, const std::vector<std::string> &options);

Traced run_traced(const std::vector<std::string> &options, const Feed &feed,
                  const std::string &input, const Redirect &also = nullptr);

// strace's options that make each of the faults happen. strace counts the
// calls of a name from the start of the process, the dynamic loader's
// included, and their number differs from one build to another (a
// sanitizer's run-time makes its own), so each fault is found first in the
// log of a run with the faults before it, on the same input.
std::vector<std::string> options_injecting(const std::vector<Fault> &faults, const Feed &feed,
                                           const std::string &input);

// The feed and the faults, in words.
std::string describe(const Feed &feed, const std::vector<Fault> &faults);

// Runs the program on `input` through `feed`, with the faults made to
// happen, and checks that strace made every one.
Traced run_with_faults(const std::vector<Fault> &faults, const Feed &feed,
                       const std::string &input);

// What a run under faults gives: its output, its error line, its status,
// what it leaves of its input, and where it leaves a socket's peek offset,
// where that is checked.
struct Expected {
    std::string out;
    std::string err;
    int status;
    std::string rest;
    int peek_offset = -1;
};

// The input most faults are made on, and what a run on it gives: the
// answer, and the input left just past what the reads used or, read as it
// comes, taken whole.
extern const std::string faulted_input;
extern const Expected exact_answer;
extern const Expected all_taken;

Expected with_peek_offset(Expected expected, int offset);

// Reading, writing or waiting failed for `reason` after `out`, the input
// left as `rest`; or the peek offset could not be set, after the first
// prompt.
Expected read_failed(const std::string &out, const std::string &reason, const std::string &rest);
Expected write_failed(const std::string &out, const std::string &reason, const std::string &rest);
Expected wait_failed(const std::string &out, const std::string &reason, const std::string &rest);
Expected peek_offset_failed(const std::string &reason, const std::string &rest);

// A table of faults: each row a run with its faults and what it gives, on
// the input above where it names none.
struct FaultCase : Row {
    Feed feed;
    std::vector<Fault> faults;
    Expected expected;
    std::string input;
};

FaultCase faulted(const Feed &feed, std::vector<Fault> faults, Expected expected,
                  const std::string &input = faulted_input);

class Faulted : public UnderStrace, public testing::WithParamInterface<FaultCase> {};

}  // namespace harness

#endif
