// Injected faults: each of the program's system calls made to fail, cut
// short or held up under strace, or held by a seccomp filter, where nothing
// else can make it happen.

#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace harness;

// The tests that run the program under strace, to make its system calls
// fail where nothing else can. Where strace is missing, or may not trace
// (ptrace is barred in some containers), they are skipped, saying why; where
// EQUALITY_CHECK_REQUIRE_STRACE is set, as CI sets it, they fail instead.
class UnderStrace : public testing::Test {
protected:
    void SetUp() override
    {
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
        if (std::getenv("EQUALITY_CHECK_REQUIRE_STRACE") != nullptr)
            FAIL() << why_not;
        GTEST_SKIP() << why_not;
    }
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

std::string name_of_call(const Fault &fault)
{
    return fault.call.substr(0, fault.call.find('('));
}

// The program run under strace with `options`, which writes its log to `log`.
// In a build with AddressSanitizer, its leak check, which cannot work under
// ptrace, is left out. A library that the environment preloads stays the
// program's but is kept from strace, whose timers, which hold a call up, go
// wrong where the library fakes the clock, as libfaketime does.
Command strace_running_program(const std::string &log, const std::vector<std::string> &options)
{
    const char *const asan_options = std::getenv("ASAN_OPTIONS");
    const char *const preloaded = std::getenv("LD_PRELOAD");
    Command command{"strace", "-o", log, "-E",
                    "ASAN_OPTIONS=" + std::string(asan_options ? asan_options : "") +
                        ":detect_leaks=0"};
    if (preloaded != nullptr) {
        command.insert(command.begin(), {"env", "-u", "LD_PRELOAD"});
        command.insert(command.end(), {"-E", "LD_PRELOAD=" + std::string(preloaded)});
    }
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(PROGRAM_PATH);
    return command;
}

// A run of the program under strace with `options`, on `input` through
// `feed`: what the program did, strace's log of it, line by line, what it
// left of its input, and the socket's peek offset, where that is on.
struct Traced {
    Outcome outcome;
    std::vector<std::string> log;
    std::string rest;
    int peek_offset = -1;
};

Traced run_traced(const std::vector<std::string> &options, Feed feed, const std::string &input,
                  const Redirect &also = nullptr)
{
    // A log of its own: tests may run side by side.
    std::string log = testing::TempDir() + "equality-check-strace-XXXXXX";
    const int file = mkstemp(log.data());
    EXPECT_GE(file, 0) << std::strerror(errno);
    SharedInput shared(feed, {input});
    Traced traced{run_on(shared, also, strace_running_program(log, options)), {}, {}};
    if (feed.peek_offset >= 0)
        traced.peek_offset = shared.peek_offset();  // before the rest is read, which moves it
    traced.rest = shared.rest();
    const std::string text = contents_of(file);
    close(file);
    unlink(log.c_str());
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        traced.log.push_back(text.substr(start, end - start));
    return traced;
}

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
        if (line.rfind(made_pipe, 0) == 0 && call.find("(P,") != std::string::npos) {
            const std::size_t read_end = made_pipe.size();
            call.replace(call.find("(P,"), 3,
                         "(" + line.substr(read_end, line.find(',') - read_end) + ",");
        }
        if (line.rfind(name + "(", 0) != 0)
            continue;
        ++position;
        if (line.rfind(call, 0) == 0 && ++found == fault.occurrence)
            return position;
    }
    return 0;
}

// strace's options that make each of the faults happen. strace counts the
// calls of a name from the start of the process, the dynamic loader's
// included, and their number differs from one build to another (a
// sanitizer's run-time makes its own), so each fault is found first in the
// log of a run with the faults before it, on the same input.
std::vector<std::string> options_injecting(const std::vector<Fault> &faults, Feed feed,
                                           const std::string &input)
{
    std::vector<std::string> injections;
    std::string traced = "trace=pipe2";
    for (const Fault &fault : faults) {
        traced += "," + name_of_call(fault);
        std::vector<std::string> trial{"-e", traced};
        trial.insert(trial.end(), injections.begin(), injections.end());
        const int position = position_in_log(fault, run_traced(trial, feed, input).log);
        EXPECT_GT(position, 0) << "no call " << fault.call << " to make fail";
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

std::string describe(Feed feed, const std::vector<Fault> &faults)
{
    std::string text = feed.name;
    for (const Fault &fault : faults)
        text += ", " + fault.call + " #" + std::to_string(fault.occurrence) + " " + fault.result;
    return text;
}

// Runs the program on `input` through `feed`, with the faults made to
// happen, and checks that strace made every one.
Traced run_with_faults(const std::vector<Fault> &faults, Feed feed, const std::string &input)
{
    Traced traced = run_traced(options_injecting(faults, feed, input), feed, input);
    int made = 0;
    bool at_least = false;
    for (const Fault &fault : faults) {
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

TEST_F(UnderStrace, EachFailingCallGivesTheAnswerOrAnHonestError)
{
    const std::string input = "4 7 4\n";
    // What a run gives: its output, its error line, its status, what it
    // leaves of its input, and where it leaves a socket's peek offset, where
    // that is checked.
    struct Expected {
        std::string out;
        std::string err;
        int status;
        std::string rest;
        int peek_offset = -1;
    };
    auto with_peek_offset = [](Expected expected, int offset) {
        expected.peek_offset = offset;
        return expected;
    };
    // The answer, the input left just past what the reads used or, read as
    // it comes, taken whole.
    const Expected exact{prompts + two_equal + "\n", "", 0, "\n"};
    const Expected all_taken{prompts + two_equal + "\n", "", 0, ""};
    // An error after `out`, with the input left as `rest`.
    auto read_failed = [](const std::string &out, const char *reason, const std::string &rest) {
        return Expected{out, "equality-check: read error: " + std::string(reason) + "\n", 1, rest};
    };
    auto write_failed = [](const std::string &out, const char *reason, const std::string &rest) {
        return Expected{out, "equality-check: write error: " + std::string(reason) + "\n", 1, rest};
    };
    auto wait_failed = [](const std::string &out, const char *reason, const std::string &rest) {
        return Expected{out, "equality-check: wait error: " + std::string(reason) + "\n", 1, rest};
    };
    auto peek_offset_failed = [](const char *reason, const std::string &rest) {
        return Expected{
            "Int A: ", "equality-check: peek offset error: " + std::string(reason) + "\n", 1, rest};
    };
    const char *const eio = "Input/output error";
    const char *const enomem = "Cannot allocate memory";
    const char *const enospc = "No space left on device";
    const char *const ebadf = "Bad file descriptor";
    // Numbers that run past a buffer of input, or a record longer than it,
    // or an input whose first take is a whole buffer; and one whose third
    // number ends where the first buffer does.
    const std::string blanks(program_buffer_size, ' ');
    const std::string long_record = std::string(program_buffer_size + 4464, ' ') + input;
    const std::string &long_input = long_record;
    const std::string up_to_a_buffer = "4 7" + std::string(program_buffer_size - 4, ' ') + "4\n";
    const std::string long_record_mapped = "mmap(NULL, " + std::to_string(long_record.size()) + ",";
    // A peek offset further on than the input: where it is left shows
    // whether the run set it back after each look, and what it took.
    const Feed peeked = Feed::socket().with_peek_offset(100);
    struct Case {
        Feed feed;
        std::vector<Fault> faults;
        Expected expected;
        std::string input{};  // where not the one above
    };
    const Case cases[] = {
        // interrupted or would-block: tried again, or waited on, and answered
        {Feed::pipe(), {{"tee(0,", 1, "error=EINTR"}}, exact},
        {Feed::pipe(), {{"tee(0,", 1, "error=EAGAIN"}}, exact},
        {Feed::pipe(), {{"read(P,", 1, "error=EINTR"}}, exact},
        {Feed::pipe(), {{"splice(0,", 1, "error=EINTR"}}, exact},
        {Feed::pipe(), {{"splice(0,", 1, "error=EAGAIN"}}, exact},
        {Feed::file(), {{"pread64(0,", 1, "error=EINTR"}}, exact},
        {Feed::file(), {{"pread64(0,", 1, "error=EAGAIN"}}, exact},
        {Feed::socket(), {{"recvfrom(0,", 1, "error=EINTR"}}, exact},
        {Feed::socket(), {{"recvfrom(0,", 1, "error=EAGAIN"}}, exact},
        {Feed::socket(), {{"recvfrom(0,", 2, "error=EINTR"}}, exact},
        {Feed::socket(), {{"recvfrom(0,", 2, "error=EAGAIN"}}, exact},
        {Feed::tcp(), {{"recvfrom(0,", 2, "error=EINTR"}}, exact},
        {Feed::file(), {{"write(1,", 1, "error=EINTR"}}, exact},
        {Feed::file(), {{"write(1,", 2, "error=EAGAIN"}}, exact},
        {Feed::file(), {{"write(1,", 4, "error=EINTR"}}, exact},
        {Feed::file(), {{"write(1,", 4, "error=EAGAIN"}}, exact},
        {Feed::pipe(), {{"tee(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=EINTR"}}, exact},
        {Feed::file(),
         {{"write(1,", 1, "error=EAGAIN"}, {"poll([{fd=1,", 1, "error=EINTR"}},
         exact},
        // the look-ahead cannot be set up or tee cannot copy: read a byte at
        // a time, which takes the line end that ends the third number, and
        // answered
        {Feed::pipe(), {{"pipe2(", 1, "error=EMFILE"}}, all_taken},
        {Feed::pipe(), {{"pipe2(", 1, "error=ENFILE"}}, all_taken},
        {Feed::pipe(), {{"tee(0,", 1, "error=EINVAL"}}, all_taken},
        {Feed::pipe(), {{"tee(0,", 1, "error=ENOMEM"}}, all_taken},
        {Feed::pipe(), {{"tee(0,", 1, "error=EIO"}}, all_taken},
        // a wait that fails is no read that fails, and nothing is taken
        {Feed::pipe(),
         {{"tee(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=ENOMEM"}},
         wait_failed("Int A: ", enomem, input)},
        // a large take from a pipe where /dev/null cannot be opened is read
        // back, and answered
        {Feed::pipe(), {{"openat(AT_FDCWD, \"/dev/null\"", 1, "error=ENOENT"}}, exact, long_input},
        {Feed::pipe(), {{"openat(AT_FDCWD, \"/dev/null\"", 1, "error=EMFILE"}}, exact, long_input},
        // a socket needs no private pipe to be peeked at; one that cannot
        // tell its type is looked at to learn it, one that says it has no
        // peek offset has none; all are answered
        {Feed::socket(), {{"pipe2(", 1, "error=EMFILE"}}, exact},
        {Feed::socket(), {{"getsockopt(0,", 1, "error=ENOBUFS"}}, exact},
        {Feed::socket().with_peek_offset(0), {{"getsockopt(0,", 2, "error=ENOPROTOOPT"}}, exact},
        // with a peek offset, a look that finds nothing is waited on by
        // poll, which may be interrupted, with the offset set back
        {peeked,
         {{"recvfrom(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=EINTR"}},
         with_peek_offset(exact, 95)},
        // a file whose offset lseek cannot tell is read at the offset /proc
        // tells; one that cannot be read at an offset is read as it comes;
        // one whose offset cannot be moved on, at the first write or a
        // later one, is moved at the next, and at the last stays behind;
        // and all are answered
        {Feed::file(), {{"lseek(0, 0,", 1, "error=EIO"}}, exact},
        {Feed::file(), {{"pread64(0,", 1, "error=ESPIPE"}}, all_taken},
        {Feed::file(), {{"lseek(0, ", 2, "error=EIO"}}, exact},
        {Feed::file(), {{"lseek(0, ", 3, "error=EIO"}}, exact},
        {Feed::file(), {{"lseek(0, ", 4, "error=EIO"}}, {exact.out, "", 0, " 4\n"}},
        // where the numbers run past a buffer, a read after the offset could
        // not be moved still starts where the last one ended
        {Feed::file(), {{"lseek(0, ", 2, "error=EIO"}}, exact, "4 7" + blanks + "4\n"},
        // an offset that could not be moved before the next buffer is read
        // is moved at the next settling, though the reads use nothing of it
        {Feed::file(), {{"lseek(0, ", 4, "error=EIO"}}, exact, up_to_a_buffer},
        // errors of the input: no answer, and the input left as far as the
        // reads had used it
        {Feed::pipe(), {{"read(P,", 1, "error=EIO"}}, read_failed("Int A: ", eio, input)},
        // a take that splice fails, whatever the error, is read instead;
        // where the read fails too, that is the error
        {Feed::pipe(), {{"splice(0,", 1, "error=EIO"}}, exact},
        {Feed::pipe(), {{"splice(0,", 1, "error=EIO"}}, exact, long_input},
        {Feed::pipe(),
         {{"splice(0,", 1, "error=EIO"}, {"read(0,", 1, "error=EIO"}},
         read_failed("Int A: ", eio, input)},
        // a pipe in packet mode whose first take was spliced, and the takes
        // after it refused, is read on from where the first one left it
        {Feed::packets(),
         {{"splice(0,", 2, "error=ENOSYS", from_then_on}},
         {prompts + two_equal + "\n", "", 0, ""},
         "1 1-1"},
        // a file whose offset neither lseek nor /proc can tell is read a
        // byte at a time
        {Feed::file(),
         {{"lseek(0, 0,", 1, "error=EPERM"},
          {"openat(AT_FDCWD, \"/proc/self/fdinfo/0\"", 1, "error=ENOENT"}},
         all_taken},
        {Feed::pipe(), {{"read(P,", 2, "error=EIO"}}, read_failed("Int A: ", eio, " 7 4\n")},
        {Feed::file(), {{"pread64(0,", 1, "error=EIO"}}, read_failed("Int A: ", eio, input)},
        // a read refused in blocks of 4 KiB is tried again in larger ones,
        // up to 64 KiB, where a refusal is an error
        {Feed::file(), {{"pread64(0,", 1, "error=EINVAL"}}, exact},
        {Feed::file(),
         {{"pread64(0,", 1, "error=EINVAL", 5}},
         read_failed("Int A: ", "Invalid argument", input)},
        {Feed::file(), {{"pread64(0,", 1, "error=EBADF"}}, read_failed("Int A: ", ebadf, input)},
        {Feed::file(),
         {{"pread64(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=ENOMEM"}},
         wait_failed("Int A: ", enomem, input)},
        {Feed::socket(),
         {{"recvfrom(0,", 1, "error=ECONNRESET"}},
         read_failed("Int A: ", "Connection reset by peer", input)},
        {Feed::socket(), {{"recvfrom(0,", 2, "error=EIO"}}, read_failed("Int A: ", eio, input)},
        {Feed::tcp(), {{"recvfrom(0,", 2, "error=EIO"}}, read_failed("Int A: ", eio, input)},
        // a peek offset that cannot be set for the look, which is then not
        // made, and the socket read a byte at a time, which moves the offset
        // back as any reader does; one that cannot be set back after it,
        // which leaves it past what the look saw; a look that fails, after
        // which it is set back all the same; a wait that fails; and a long
        // record that finds no memory
        {peeked, {{"setsockopt(0,", 1, "error=ENOMEM"}}, with_peek_offset(all_taken, 94)},
        {peeked,
         {{"setsockopt(0,", 2, "error=ENOMEM"}},
         with_peek_offset(peek_offset_failed(enomem, input), static_cast<int>(input.size()))},
        {peeked,
         {{"recvfrom(0,", 1, "error=ECONNRESET"}},
         with_peek_offset(read_failed("Int A: ", "Connection reset by peer", input), 100)},
        {peeked,
         {{"recvfrom(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=ENOMEM"}},
         with_peek_offset(wait_failed("Int A: ", enomem, input), 100)},
        {Feed::records(),
         {{long_record_mapped, 1, "error=ENOMEM"}},
         read_failed("Int A: ", enomem, long_record),
         long_record},
        // errors of the output: what came before, then no more, and the
        // input left just past what the reads used
        {Feed::file(), {{"write(1,", 1, "error=EIO"}}, write_failed("", eio, input)},
        {Feed::file(),
         {{"write(1,", 2, "error=ENOSPC"}},
         write_failed("Int A: ", enospc, " 7 4\n")},
        {Feed::pipe(),
         {{"write(1,", 2, "error=ENOSPC"}},
         write_failed("Int A: ", enospc, " 7 4\n")},
        {Feed::socket(),
         {{"write(1,", 2, "error=ENOSPC"}},
         write_failed("Int A: ", enospc, " 7 4\n")},
        {Feed::file(),
         {{"write(1,", 3, "error=EBADF"}},
         write_failed("Int A: Int B: ", ebadf, " 4\n")},
        {Feed::pipe(),
         {{"write(1,", 3, "error=EBADF"}},
         write_failed("Int A: Int B: ", ebadf, " 4\n")},
        {Feed::socket(),
         {{"write(1,", 3, "error=EBADF"}},
         write_failed("Int A: Int B: ", ebadf, " 4\n")},
        {Feed::file(),
         {{"write(1,", 4, "error=EPIPE"}},
         write_failed(prompts, "Broken pipe", "\n")},
        {Feed::file(),
         {{"write(1,", 1, "error=EAGAIN"}, {"poll([{fd=1,", 1, "error=ENOMEM"}},
         wait_failed("", enomem, input)},
        {Feed::file(), {{"close(1)", 1, "error=EIO"}}, write_failed(exact.out, eio, "\n")},
        // the line names the call that ended the run, not one that failed
        // before it and was got over; the offset that could not be moved
        // on leaves the input as it was
        {Feed::file(),
         {{"lseek(0, ", 2, "error=EIO"}, {"write(1,", 2, "error=ENOSPC"}},
         write_failed("Int A: ", enospc, input)},
        // and the error line itself, interrupted, still leaves whole
        {Feed::file(),
         {{"pread64(0,", 1, "error=EIO"}, {"write(2,", 1, "error=EINTR"}},
         read_failed("Int A: ", eio, input)},
    };
    for (const Case &c : cases) {
        if (!available(c.feed))
            continue;
        SCOPED_TRACE(describe(c.feed, c.faults));
        const Traced traced = run_with_faults(c.faults, c.feed, c.input.empty() ? input : c.input);
        EXPECT_EQ(traced.outcome.out, c.expected.out);
        EXPECT_EQ(traced.outcome.err, c.expected.err);
        EXPECT_EQ(traced.outcome.status, c.expected.status);
        EXPECT_EQ(traced.rest, c.expected.rest);
        if (c.expected.peek_offset >= 0) {
            EXPECT_EQ(traced.peek_offset, c.expected.peek_offset);
        }
    }
}

TEST_F(UnderStrace, AShortWriteIsFollowedByTheRest)
{
    // strace answers the call with a count and writes nothing, so what the
    // program writes next shows where it took up again.
    struct Case {
        Fault fault;
        std::string out;
    };
    const Case cases[] = {
        {{"write(1,", 2, "retval=0"}, prompts + two_equal + "\n"},
        {{"write(1,", 2, "retval=3"}, "Int A:  B: Int C: " + two_equal + "\n"},
        {{"write(1,", 4, "retval=5"}, prompts + "alues are equal.\n"},
        {{"write(1,", 4, "retval=21"}, prompts + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(Feed::file(), {c.fault}));
        const Outcome outcome = run_with_faults({c.fault}, Feed::file(), "4 7 4\n").outcome;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
    }
}

// The first child of process `pid`; -1 where it has none.
pid_t first_child_of(pid_t pid)
{
    const std::string children = proc_file(pid, "task/" + std::to_string(pid) + "/children");
    return children.empty() ? -1 : std::stoi(children);
}

TEST_F(UnderStrace, ARunKilledAsItsFirstReadReturnsLeavesTheInputUntouched)
{
    // strace holds the program just as its first read of the input returns,
    // as a slow disk or network file system holds it in the read itself,
    // and the run is killed there: nothing the reads used has been taken.
    const std::string input = "1 2 3\n4 4 5\n";
    struct Case {
        Feed feed;
        Fault fault;
    };
    const Case cases[] = {
        {Feed::file(), {"pread64(0,", 1, "delay_exit=60000000"}},
        {Feed::pipe(), {"tee(0,", 1, "delay_exit=60000000"}},
        {Feed::socket(), {"recvfrom(0,", 1, "delay_exit=60000000"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.feed, {c.fault}));
        const std::vector<std::string> options = options_injecting({c.fault}, c.feed, input);
        SharedInput shared(c.feed, {input});
        Child child(Child::Streams::pipes, shared.as_standard_input(),
                    strace_running_program("/dev/null", options));
        shared.read_by(-1);
        child.close_input();
        // strace may start children of its own first, which soon end.
        const auto deadline = Clock::now() + run_time_limit;
        bool held = false;
        while (!held && Clock::now() < deadline && !has_ended(child.pid())) {
            const pid_t program = first_child_of(child.pid());
            held = program > 0 && wait_until_blocked(program, reads_input, deadline);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(held) << "the program was not seen held in its read";
        kill(-child.pid(), SIGKILL);  // strace and the program, a group of their own
        EXPECT_EQ(child.finish().status, 128 + SIGKILL);
        EXPECT_EQ(shared.rest(), input);
    }
}

// A message of one byte with room beside it for one descriptor, as
// SCM_RIGHTS passes them between processes.
class DescriptorMessage {
public:
    DescriptorMessage()
    {
        header_.msg_iov = &data_;
        header_.msg_iovlen = 1;
        header_.msg_control = room_;
        header_.msg_controllen = sizeof room_;
    }

    DescriptorMessage(const DescriptorMessage &) = delete;
    DescriptorMessage &operator=(const DescriptorMessage &) = delete;

    msghdr *header()
    {
        return &header_;
    }

private:
    alignas(cmsghdr) char room_[CMSG_SPACE(sizeof(int))] = {};
    char byte_ = 0;
    iovec data_{&byte_, 1};
    msghdr header_{};
};

// Holds each of the program's calls of one kind on its standard input, such
// as its splices, until the test lets it go, so that the test can act at an
// exact point of the run, whatever the load on the machine: the program
// starts under a seccomp filter that hands those calls to a listener of the
// test's.
class CallHolder {
public:
    // Holds the calls numbered `call`, as <sys/syscall.h> names them.
    explicit CallHolder(int call) : call_number_(call)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel_), 0);
    }

    CallHolder(const CallHolder &) = delete;
    CallHolder &operator=(const CallHolder &) = delete;

    ~CallHolder()
    {
        for (const int fd : {channel_[0], channel_[1], listener_})
            if (fd >= 0)
                close(fd);
    }

    // In the child, before it becomes the program: installs the filter and
    // sends its listener to the test.
    void install() const
    {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call_number_), 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDIN_FILENO, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            _exit(125);
        const auto listener = static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                       SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        DescriptorMessage message;
        cmsghdr *const rights = CMSG_FIRSTHDR(message.header());
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof listener);
        std::memcpy(CMSG_DATA(rights), &listener, sizeof listener);
        if (listener < 0 || sendmsg(channel_[1], message.header(), 0) != 1)
            _exit(125);
        close(listener);
    }

    // In the test, once the child has started: takes the listener.
    bool take_listener()
    {
        close(channel_[1]);
        channel_[1] = -1;
        DescriptorMessage message;
        if (!ready(channel_[0], POLLIN, deadline_) ||
            recvmsg(channel_[0], message.header(), 0) != 1)
            return false;
        const cmsghdr *const rights = CMSG_FIRSTHDR(message.header());
        if (rights == nullptr || rights->cmsg_type != SCM_RIGHTS)
            return false;
        std::memcpy(&listener_, CMSG_DATA(rights), sizeof listener_);
        return true;
    }

    // Waits until the program makes its next such call, which is held until
    // let_go(); false where none comes in time.
    bool wait_for_next()
    {
        call_ = {};
        return ready(listener_, POLLIN, deadline_) &&
               ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call_) == 0;
    }

    // Lets the held call go on, as it would have without the filter.
    void let_go()
    {
        seccomp_notif_resp answer{call_.id, 0, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE};
        EXPECT_EQ(ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer), 0) << std::strerror(errno);
    }

private:
    int call_number_;
    int channel_[2] = {-1, -1};
    int listener_ = -1;
    seccomp_notif call_{};
    Clock::time_point deadline_ = Clock::now() + run_time_limit;
};

// The read end of a pipe, made with `flags`, that holds each of `writes`
// and whose write end is closed; -1 where it cannot be made.
int pipe_holding(const std::vector<std::string_view> &writes, int flags = 0)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | flags) != 0)
        return -1;
    for (const std::string_view text : writes)
        EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    return ends[0];
}

// Gives the program `input` as its standard input, and `also` where it is
// set, then puts it under the filter of `held`.
Redirect held_on(int input, const CallHolder &held, const Redirect &also = nullptr)
{
    return [input, &held, also] {
        dup2(input, STDIN_FILENO);
        if (also != nullptr)
            also();
        held.install();
    };
}

TEST(HeldCalls, APipeEmptiedByAnotherReaderIsNotWaitedOn)
{
    // The program is held just before it takes the last input it used out
    // of the pipe, and the test, as another reader would, takes it first.
    const int input = pipe_holding({"4 7 4\n"});
    ASSERT_GE(input, 0) << std::strerror(errno);
    CallHolder held(__NR_splice);
    Child child(Child::Streams::pipes, held_on(input, held));
    ASSERT_TRUE(held.take_listener()) << "the program could not start under a seccomp filter";
    // The 4 before "Int B: ", then " 7" before "Int C: ".
    for (int splice = 1; splice <= 2; ++splice) {
        ASSERT_TRUE(held.wait_for_next()) << "no splice " << splice;
        held.let_go();
    }
    ASSERT_TRUE(held.wait_for_next()) << "no splice before the answer";
    char taken[16];
    EXPECT_EQ(read(input, taken, sizeof taken), 3) << "the last number and the line end";
    close(input);
    held.let_go();
    expect_answer(two_equal, child.finish());
}

TEST(HeldCalls, APipeThatRefusesSpliceEmptiedByAnotherReaderIsNotWaitedOn)
{
    // Splice refused, each take looks again at what it is to take. The
    // program is held just before its first such look, and the test, as
    // another reader would, takes all the pipe holds first: the look finds
    // the end, as do the looks of the takes after it, and the run answers
    // with what it had read.
    const std::string_view text = "4 7 4\n";
    const int input = pipe_holding({text});
    ASSERT_GE(input, 0) << std::strerror(errno);
    CallHolder held(__NR_tee);
    Child child(Child::Streams::pipes,
                held_on(input, held, refusing(__NR_splice, STDIN_FILENO, ENOSYS)));
    ASSERT_TRUE(held.take_listener()) << "the program could not start under a seccomp filter";
    ASSERT_TRUE(held.wait_for_next()) << "no first look";
    held.let_go();
    ASSERT_TRUE(held.wait_for_next()) << "no look again before the first take";
    char taken[16];
    EXPECT_EQ(read(input, taken, sizeof taken), static_cast<ssize_t>(text.size()));
    close(input);
    held.let_go();
    // before the third prompt, and before the answer
    for (int take = 2; take <= 3; ++take) {
        ASSERT_TRUE(held.wait_for_next()) << "no look again before take " << take;
        held.let_go();
    }
    expect_answer(two_equal, child.finish());
}

TEST(HeldCalls, APipeInPacketModeThatRefusesSpliceEmptiedByAnotherReaderIsNotWaitedOn)
{
    // Splice refused, the program takes what its reads used a packet at a
    // time with read. It is held just before its first such read, and the
    // test, as another reader would, takes every packet first: the read
    // finds the end, and the run answers with what it had looked at.
    const int input = pipe_holding({"4", " 7", " 4\n"}, O_DIRECT);
    ASSERT_GE(input, 0) << std::strerror(errno);
    CallHolder held(__NR_read);
    Child child(Child::Streams::pipes,
                held_on(input, held, refusing(__NR_splice, STDIN_FILENO, ENOSYS)));
    ASSERT_TRUE(held.take_listener()) << "the program could not start under a seccomp filter";
    ASSERT_TRUE(held.wait_for_next()) << "no read of the packet the first number is in";
    char taken[16];
    for (const ssize_t packet : {1, 2, 3})
        EXPECT_EQ(read(input, taken, sizeof taken), packet);
    close(input);
    held.let_go();
    // The takes after it find the pipe empty, and read nothing more: a read
    // of the input now would be held, and the run would never answer.
    expect_answer(two_equal, child.finish());  // 4, then 7 and 4, already looked at
}

// The signals sent to process `pid` that wait there to be taken, a bit
// each, signal 1 the lowest, as /proc/PID/status tells them.
std::uint64_t pending_signals(pid_t pid)
{
    const std::string status = proc_file(pid, "status");
    constexpr std::string_view field = "\nShdPnd:";
    const std::size_t at = status.find(field);
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + field.size()), nullptr, 16);
}

TEST(HeldCalls, ASignalAsASocketIsLookedAtEndsTheRunOnlyOnceItsPeekOffsetIsSetBack)
{
    // The program is held as it sets the peek offset back after its first
    // look, which moved the offset on past what it saw. A signal sent then
    // must wait until the offset stands where it did, as nothing has been
    // taken; only then does it end the run.
    const std::string input = "1 2 3\n4 4 5\n";
    const Feed feeds[] = {
        Feed::socket().with_peek_offset(0),
        Feed::socket().all_at_once().with_peek_offset(3),
        Feed::tcp().all_at_once().with_peek_offset(0),
        Feed::tcp().with_peek_offset(3),
        Feed::records().with_peek_offset(0),
        Feed::records().all_at_once().with_peek_offset(3),
    };
    for (const Feed &feed : feeds) {
        if (!available(feed))
            continue;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(feed.name) + ", " + strsignal(signal));
            SharedInput shared(feed, {input});
            CallHolder held(__NR_setsockopt);
            Child child(Child::Streams::pipes, [&] {
                shared.as_standard_input()();
                held.install();
            });
            ASSERT_TRUE(held.take_listener())
                << "the program could not start under a seccomp filter";
            ASSERT_TRUE(held.wait_for_next()) << "the offset was not set for the look";
            held.let_go();
            ASSERT_TRUE(held.wait_for_next()) << "the offset was not set back after the look";
            kill(child.pid(), signal);
            const std::uint64_t sent = std::uint64_t{1} << (signal - 1);
            const auto held_or_ended = [&] {
                return (pending_signals(child.pid()) & sent) != 0 || has_ended(child.pid());
            };
            comes_true(held_or_ended, Clock::now() + run_time_limit);
            EXPECT_NE(pending_signals(child.pid()) & sent, 0u) << "the signal was not held";
            held.let_go();
            EXPECT_EQ(child.finish().status, 128 + signal);
            EXPECT_EQ(shared.peek_offset(), feed.peek_offset);
            EXPECT_EQ(shared.rest(), input);
        }
    }
}

TEST_F(UnderStrace, AFileOrADeviceOfBlocksUpTo4KiBIsReadWithoutARefusedRead)
{
    // Nearly every device takes reads in blocks of 4 KiB, as every file
    // does: those cost no read that is refused, wherever in a block the
    // offset stands. A device of larger blocks refuses one read for each
    // size the program tries before its own, here every one from 4 KiB
    // up: the offset is 1000 bytes into a block of 4 KiB, and no block of
    // fewer than 64 KiB that holds it starts where one of 64 KiB does.
    constexpr off_t offset = 65536 + 32768 + 16384 + 8192 + 4096 + 1000;
    std::string text(static_cast<std::size_t>(offset) + 100, ' ');
    text.replace(static_cast<std::size_t>(offset), 6, "1 2 3\n");
    struct Case {
        std::size_t block;  // of a device; 0 for a file
        int refused;
    };
    const Case cases[] = {{0, 0}, {512, 0}, {4096, 0}, {8192, 1}, {65536, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block == 0 ? "a file" : "blocks of " + std::to_string(c.block));
        int file = -1;
        std::unique_ptr<LoopDevice> device;
        if (c.block == 0) {
            file = file_holding(text);
        } else {
            device = std::make_unique<LoopDevice>(text, c.block);
            if (!device->why_not().empty()) {
                std::printf("the cases of a device of %zu-byte blocks are left out: %s\n", c.block,
                            device->why_not().c_str());
                continue;
            }
            file = device->open_direct();
        }
        ASSERT_GE(file, 0) << std::strerror(errno);
        ASSERT_EQ(lseek(file, offset, SEEK_SET), offset);
        std::string log = testing::TempDir() + "equality-check-strace-XXXXXX";
        const int log_file = mkstemp(log.data());
        ASSERT_GE(log_file, 0) << std::strerror(errno);
        const Outcome outcome = run(
            {}, [file] { dup2(file, STDIN_FILENO); },
            strace_running_program(log, {"-e", "trace=pread64"}));
        expect_answer(all_different, outcome);
        EXPECT_EQ(lseek(file, 0, SEEK_CUR), offset + 5);
        const std::string calls = contents_of(log_file);
        int refused = 0;
        for (std::size_t at = 0; (at = calls.find(" = -1 EINVAL", at)) != std::string::npos; ++at)
            ++refused;
        EXPECT_EQ(refused, c.refused) << calls;
        close(log_file);
        unlink(log.c_str());
        close(file);
    }
}

TEST_F(UnderStrace, AnOrdinaryRunMakesNoCallItNeedNot)
{
    // Every call costs a run its time: from the first look at standard input
    // to the close of standard output, an ordinary run makes these and no
    // others, for each kind of input.
    struct Case {
        Feed feed;
        std::string input;
        std::vector<std::string> calls;
        Redirect sandbox = nullptr;
    };
    const Case cases[] = {
        {Feed::file(),
         "4 7 4\n",
         {"lseek", "write", "pread64", "lseek", "write", "lseek", "write", "lseek", "write",
          "close"}},
        // lseek refused: /proc tells the offset, and a read of what the
        // reads used moves it
        {Feed::file(),
         "4 7 4\n",
         {"lseek", "pread64", "openat", "read", "close", "write", "pread64", "read", "write",
          "read", "write", "read", "write", "close"},
         refusing(__NR_lseek, STDIN_FILENO, EPERM)},
        {Feed::pipe(),
         "4 7 4\n",
         {"lseek", "pipe2", "write", "tee", "read", "splice", "read", "write", "splice", "read",
          "write", "splice", "read", "write", "close"}},
        // the end met in the third number: one more take, and a look that
        // finds the end
        {Feed::pipe(),
         "4 7 4",
         {"lseek", "pipe2", "write", "tee", "read", "splice", "read", "write", "splice", "read",
          "write", "splice", "read", "tee", "write", "close"}},
        {Feed::socket(),
         "4 7 4\n",
         {"lseek", "pipe2", "write", "tee", "close", "close", "getsockopt", "getsockopt",
          "recvfrom", "recvfrom", "write", "recvfrom", "write", "recvfrom", "write", "close"}},
        // splice refused, once: each take looks again, with a mark between
        // the private pipe's going non-blocking and back, and reads
        {Feed::pipe(),
         "4 7 4\n",
         {"lseek", "pipe2", "write", "tee",   "read",  "splice", "tee",   "ioctl", "write", "ioctl",
          "read",  "read",  "write", "tee",   "ioctl", "write",  "ioctl", "read",  "read",  "write",
          "tee",   "ioctl", "write", "ioctl", "read",  "read",   "write", "close"},
         refusing(__NR_splice, any_descriptor, EPERM)},
        // no look: a byte a read, after asking whether it is a socket or a
        // terminal
        {Feed::pipe(),
         "4 7 4\n",
         {"lseek", "pipe2", "write", "tee", "close", "close", "getsockopt", "ioctl", "read", "read",
          "write", "read", "read", "write", "read", "read", "write", "close"},
         refusing(__NR_tee, any_descriptor, EPERM)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.feed.name) + ": " + testing::PrintToString(c.input) + ", " +
                     testing::PrintToString(c.calls.size()) + " calls");
        const Traced traced = run_traced({}, c.feed, c.input, c.sandbox);
        EXPECT_EQ(traced.outcome.status, 0) << traced.outcome.err;
        std::vector<std::string> calls;
        bool begun = false;
        for (const std::string &line : traced.log) {
            begun = begun || line.rfind("lseek(0, 0, SEEK_CUR)", 0) == 0;
            if (begun)
                calls.push_back(line.substr(0, line.find('(')));
            if (line.rfind("close(1)", 0) == 0)
                break;
        }
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(UnderStrace, TheAnswerLineLeavesInOneCall)
{
    const Traced traced = run_traced({"-e", "trace=write,writev"}, Feed::pipe(), "4 7 4\n");
    expect_answer(two_equal, traced.outcome);
    // strace shows each call's text, escaped, and what it returned.
    std::vector<std::string> calls;
    for (const std::string &line : traced.log)
        if (line.find(two_equal) != std::string::npos)
            calls.push_back(line);
    ASSERT_EQ(calls.size(), 1u) << "the answer in one call";
    EXPECT_NE(calls[0].find("\\n\""), std::string::npos) << "and its newline with it: " << calls[0];
    EXPECT_EQ(calls[0].substr(calls[0].rfind(" = ")), " = 22") << "all of it: " << calls[0];
}

}  // namespace
