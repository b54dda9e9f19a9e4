// Faults injected with strace; strace.h says what each part does.

#include "strace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

void UnderStrace::SetUp()
{
    // The probe runs once per process, when the first of these tests sets up; later tests reuse
    // its answer. An empty string means that strace managed to trace `true`.
    static const std::string why_not = [] {
        const Outcome traced = run({}, nullptr, {"strace", "-o", "/dev/null", "true"});
        if (traced.status == 0)
            return "";
        if (traced.status == 127)  // the child found no strace to run
            return "strace is not installed";
        return "strace cannot trace here: ptrace is not permitted";
    }();
    if (why_not.empty())
        return;
    // FAIL and GTEST_SKIP both return from SetUp, so where strace is required the skip below is
    // not reached. Either one keeps the test's body from running.
    if (std::getenv("EQUALITY_CHECK_REQUIRE_STRACE") != nullptr)
        FAIL() << why_not;
    GTEST_SKIP() << why_not;
}

namespace {

std::string name_of_call(const Fault &fault)
{
    // "read(0," gives "read". A call written without a parenthesis is returned whole, as find then
    // gives npos.
    return fault.call.substr(0, fault.call.find('('));
}

}  // namespace

Command strace_running_program(const std::string &log, const std::vector<std::string> &options)
{
    const char *const asan_options = std::getenv("ASAN_OPTIONS");
    const char *const preloaded = std::getenv("LD_PRELOAD");
    // strace's -E sets a variable for the traced program alone. The inherited options come first
    // and detect_leaks=0 last, so that it overrides an earlier setting of the same option.
    Command command{"strace", "-o", log, "-E",
                    "ASAN_OPTIONS=" + std::string(asan_options ? asan_options : "") +
                        ":detect_leaks=0"};
    if (preloaded != nullptr) {
        // env takes the library away before strace starts, and the -E below gives it back to the
        // program: "env -u LD_PRELOAD strace -o log ... -E LD_PRELOAD=...".
        command.insert(command.begin(), {"env", "-u", "LD_PRELOAD"});
        command.insert(command.end(), {"-E", "LD_PRELOAD=" + std::string(preloaded)});
    }
    // These must come before the program's path, since strace hands whatever follows the path to
    // the program as arguments.
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(PROGRAM_PATH);
    return command;
}

Traced run_traced(const std::vector<std::string> &options, const Feed &feed,
                  const std::string &input, const Redirect &also)
{
    // A log of its own: tests may run side by side.
    std::string log = testing::TempDir() + "equality-check-strace-XXXXXX";
    // mkstemp writes the name it chose over the six X's, so `log` must be modifiable and names the
    // real file from here on.
    const int file = mkstemp(log.data());
    EXPECT_GE(file, 0) << std::strerror(errno);
    SharedInput shared(feed, {input});
    Traced traced{run_on(shared, also, strace_running_program(log, options)), {}, {}};
    if (feed.peek_offset() >= 0)
        traced.peek_offset = shared.peek_offset();  // before the rest is read, which moves it
    traced.rest = shared.rest();
    const std::string text = contents_of(file);
    close(file);
    unlink(log.c_str());
    // Only text that ends in a newline becomes a line; an unfinished last line is dropped.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        traced.log.push_back(text.substr(start, end - start));
    return traced;
}

namespace {

// Where the fault's call comes in a log: its number among the calls of its
// name, from the start of the process, as strace's `when` counts them; 0
// where the log has no such call.
int position_in_log(const Fault &fault, const std::vector<std::string> &lines)
{
    const std::string name = name_of_call(fault);
    std::string call = fault.call;
    int position = 0;
    int found = 0;
    constexpr std::string_view made_pipe = "pipe2([";
    for (const std::string &line : lines) {
        // The first pipe2 line tells P's number: "pipe2([5, 6], ..." turns "read(P," into
        // "read(5,". No "(P," is left after that, so later pipes change nothing. This comes before
        // the test of the name, which would pass over a pipe2 line when the fault is in another
        // call.
        if (line.rfind(made_pipe, 0) == 0 && call.find("(P,") != std::string::npos) {
            const std::size_t read_end = made_pipe.size();
            call.replace(call.find("(P,"), 3,
                         "(" + line.substr(read_end, line.find(',') - read_end) + ",");
        }
        // The parenthesis keeps "read" from counting calls such as "readlink(".
        if (line.rfind(name + "(", 0) != 0)
            continue;
        // Calls of the name are all counted, but only those that begin with `call` count towards
        // the occurrence. For the 2nd "read(0," in a log of read(3, read(0, read(0, the answer is
        // 3.
        ++position;
        if (line.rfind(call, 0) == 0 && ++found == fault.occurrence)
            return position;
    }
    return 0;
}

}  // namespace

std::vector<std::string> options_injecting(const std::vector<Fault> &faults, const Feed &feed,
                                           const std::string &input)
{
    std::vector<std::string> injections;
    // pipe2 is traced whatever the faults are, because position_in_log needs its line to put a
    // number in place of P.
    std::string traced = "trace=pipe2";
    for (const Fault &fault : faults) {
        traced += "," + name_of_call(fault);
        // The trial has the earlier faults but not this one. An earlier fault can add or remove
        // calls, such as a retry after EINTR, so positions hold only for faults kept in this
        // order.
        std::vector<std::string> trial{"-e", traced};
        trial.insert(trial.end(), injections.begin(), injections.end());
        const int position = position_in_log(fault, run_traced(trial, feed, input).log);
        EXPECT_GT(position, 0) << "no call " << fault.call << " to make fail";
        // From position 3, one time gives "3..3", two times "3..4", and from_then_on "3+".
        const std::string when =
            fault.times == from_then_on
                ? std::to_string(position) + "+"
                : std::to_string(position) + ".." + std::to_string(position + fault.times - 1);
        injections.insert(injections.end(), {"-e", "inject=" + name_of_call(fault) + ":" +
                                                       fault.result + ":when=" + when});
    }
    std::vector<std::string> options{"-e", traced};
    options.insert(options.end(), injections.begin(), injections.end());
    return options;
}

std::string describe(const Feed &feed, const std::vector<Fault> &faults)
{
    std::string text = feed.name();
    for (const Fault &fault : faults) {
        // For example ", read(0, #1 error=EINTR 2 times"; a fault made once gets no count.
        text += ", " + fault.call + " #" + std::to_string(fault.occurrence) + " " + fault.result;
        if (fault.times == from_then_on)
            text += " from then on";
        else if (fault.times > 1)
            text += " " + std::to_string(fault.times) + " times";
    }
    return text;
}

Traced run_with_faults(const std::vector<Fault> &faults, const Feed &feed, const std::string &input)
{
    // Finding the positions takes one run for each fault, so this is one run more, each on a fresh
    // copy of the input.
    Traced traced = run_traced(options_injecting(faults, feed, input), feed, input);
    int made = 0;
    bool at_least = false;
    for (const Fault &fault : faults) {
        // from_then_on is 0 but must happen at least once, so it counts as 1. Faults of 2 times
        // and from_then_on make 3, which is then a lower bound and not an exact count.
        made += std::max(fault.times, 1);
        at_least = at_least || fault.times == from_then_on;
    }
    const auto injected =
        std::count_if(traced.log.begin(), traced.log.end(), [](const std::string &line) {
            return line.find(" (INJECTED)") != std::string::npos;
        });
    if (at_least)
        EXPECT_GE(injected, made);
    else
        EXPECT_EQ(injected, made);
    return traced;
}

const std::string faulted_input = "4 7 4\n";
const Expected exact_answer{prompts + two_equal + "\n", "", 0, "\n"};
const Expected all_taken{prompts + two_equal + "\n", "", 0, ""};

Expected with_peek_offset(Expected expected, int offset)
{
    // `expected` is a copy, so a shared constant such as exact_answer can be passed in and stays
    // as it is.
    expected.peek_offset = offset;
    return expected;
}

namespace {

// `what` failed for `reason` after `out`, the input left as `rest`.
Expected failed(const std::string &what, const std::string &out, const std::string &reason,
                const std::string &rest)
{
    // The peek offset keeps its default of -1, which the test takes as not to be checked;
    // with_peek_offset adds one.
    return {out, "equality-check: " + what + ": " + reason + "\n", 1, rest};
}

}  // namespace

Expected read_failed(const std::string &out, const std::string &reason, const std::string &rest)
{
    return failed("read error", out, reason, rest);
}

Expected write_failed(const std::string &out, const std::string &reason, const std::string &rest)
{
    return failed("write error", out, reason, rest);
}

Expected wait_failed(const std::string &out, const std::string &reason, const std::string &rest)
{
    return failed("wait error", out, reason, rest);
}

Expected peek_offset_failed(const std::string &reason, const std::string &rest)
{
    return failed("peek offset error", "Int A: ", reason, rest);
}

FaultCase faulted(const Feed &feed, std::vector<Fault> faults, Expected expected,
                  const std::string &input)
{
    std::string name = describe(feed, faults);
    // The length tells apart rows with the same feed and faults but another input; two such inputs
    // of equal length would get the same name.
    if (input != faulted_input)
        name += ", on " + std::to_string(input.size()) + " bytes";
    return {{name}, feed, std::move(faults), std::move(expected), input};
}

TEST_P(Faulted, GivesTheAnswerOrAnHonestError)
{
    const FaultCase &c = GetParam();
    if (!available(c.feed))
        GTEST_SKIP() << c.feed.name() << " cannot be had here";
    const Traced traced = run_with_faults(c.faults, c.feed, c.input);
    EXPECT_EQ(traced.outcome.out, c.expected.out);
    EXPECT_EQ(traced.outcome.err, c.expected.err);
    EXPECT_EQ(traced.outcome.status, c.expected.status);
    EXPECT_EQ(traced.rest, c.expected.rest);
    if (c.expected.peek_offset >= 0) {
        EXPECT_EQ(traced.peek_offset, c.expected.peek_offset);
    }
}

}  // namespace harness
