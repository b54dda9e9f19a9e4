// Injected faults: each of the program's system calls made to fail, cut
// short or held up under strace, or held by a seccomp filter, where nothing
// else can make it happen.

#include "harness.h"
#include "held.h"
#include "strace.h"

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

// Every call the program makes, failed in each way that matters, once or
// in a row: interrupted or would-block, tried again or waited on; or an
// error, that ends the run saying so, or that another call gets over.
std::vector<FaultCase> each_failing_call()
{
    const std::string &input = faulted_input;
    const Expected &exact = exact_answer;
    const char *const eio = "Input/output error";
    const char *const enomem = "Cannot allocate memory";
    const char *const enospc = "No space left on device";
    const char *const ebadf = "Bad file descriptor";
    // Numbers that run past a buffer of input, or a record longer than it,
    // or an input whose first take is a whole buffer; and one whose third
    // number ends where the first buffer does.
    const std::string blanks(program_buffer_size, ' ');
    const std::string long_record = std::string(program_buffer_size + past_the_buffer, ' ') + input;
    const std::string &long_input = long_record;
    const std::string up_to_a_buffer = "4 7" + std::string(program_buffer_size - 4, ' ') + "4\n";
    const std::string long_record_mapped = "mmap(NULL, " + std::to_string(long_record.size()) + ",";
    return {
        // interrupted or would-block: tried again, or waited on, and answered
        faulted(Feed::pipe(), {{"tee(0,", 1, "error=EINTR"}}, exact),
        faulted(Feed::pipe(), {{"tee(0,", 1, "error=EAGAIN"}}, exact),
        faulted(Feed::pipe(), {{"read(P,", 1, "error=EINTR"}}, exact),
        faulted(Feed::pipe(), {{"splice(0,", 1, "error=EINTR"}}, exact),
        faulted(Feed::pipe(), {{"splice(0,", 1, "error=EAGAIN"}}, exact),
        faulted(Feed::file(), {{"pread64(0,", 1, "error=EINTR"}}, exact),
        faulted(Feed::file(), {{"pread64(0,", 1, "error=EAGAIN"}}, exact),
        faulted(Feed::socket(), {{"recvfrom(0,", 1, "error=EINTR"}}, exact),
        faulted(Feed::socket(), {{"recvfrom(0,", 1, "error=EAGAIN"}}, exact),
        faulted(Feed::socket(), {{"recvfrom(0,", 2, "error=EINTR"}}, exact),
        faulted(Feed::socket(), {{"recvfrom(0,", 2, "error=EAGAIN"}}, exact),
        faulted(Feed::tcp(), {{"recvfrom(0,", 2, "error=EINTR"}}, exact),
        faulted(Feed::file(), {{"write(1,", 1, "error=EINTR"}}, exact),
        faulted(Feed::file(), {{"write(1,", 2, "error=EAGAIN"}}, exact),
        faulted(Feed::file(), {{"write(1,", 4, "error=EINTR"}}, exact),
        faulted(Feed::file(), {{"write(1,", 4, "error=EAGAIN"}}, exact),
        faulted(Feed::pipe(), {{"tee(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=EINTR"}},
                exact),
        faulted(Feed::file(), {{"write(1,", 1, "error=EAGAIN"}, {"poll([{fd=1,", 1, "error=EINTR"}},
                exact),
        // the look-ahead cannot be set up or tee cannot copy: read a byte at
        // a time, which takes the line end that ends the third number, and
        // answered
        faulted(Feed::pipe(), {{"pipe2(", 1, "error=EMFILE"}}, all_taken),
        faulted(Feed::pipe(), {{"pipe2(", 1, "error=ENFILE"}}, all_taken),
        faulted(Feed::pipe(), {{"tee(0,", 1, "error=EINVAL"}}, all_taken),
        faulted(Feed::pipe(), {{"tee(0,", 1, "error=ENOMEM"}}, all_taken),
        faulted(Feed::pipe(), {{"tee(0,", 1, "error=EIO"}}, all_taken),
        // a wait that fails is no read that fails, and nothing is taken
        faulted(Feed::pipe(), {{"tee(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=ENOMEM"}},
                wait_failed("Int A: ", enomem, input)),
        // a large take from a pipe where /dev/null cannot be opened is read
        // back, and answered
        faulted(Feed::pipe(), {{"openat(AT_FDCWD, \"/dev/null\"", 1, "error=ENOENT"}}, exact,
                long_input),
        faulted(Feed::pipe(), {{"openat(AT_FDCWD, \"/dev/null\"", 1, "error=EMFILE"}}, exact,
                long_input),
        // a socket needs no private pipe to be peeked at; a stream that
        // cannot tell its type is read a byte at a time; both are answered
        faulted(Feed::socket(), {{"pipe2(", 1, "error=EMFILE"}}, exact),
        faulted(Feed::socket(), {{"getsockopt(0,", 1, "error=ENOBUFS"}}, all_taken),
        // a file whose offset lseek cannot tell is read at the offset /proc
        // tells; one that cannot be read at an offset is read as it comes,
        // a buffer at a time, to the end of what the reads used; one whose
        // offset lseek cannot move on, at the first write, a later one or
        // the last, or at each of them from one on, is moved by reading what
        // the reads used, a read that is interrupted tried again, and where
        // that read fails too, at the next settling; and all are answered.
        // (strace tells no descriptor: where lseek fails from one on, it
        // fails for the program's lseeks alone, not for those with which a
        // coverage build writes its counts at exit.)
        faulted(Feed::file(), {{"lseek(0, 0,", 1, "error=EIO"}}, exact),
        faulted(Feed::file(), {{"pread64(0,", 1, "error=ESPIPE"}}, all_taken),
        faulted(Feed::file(), {{"pread64(0,", 1, "error=ESPIPE"}}, all_taken, input + "more"),
        faulted(Feed::file(), {{"pread64(0,", 1, "error=ESPIPE"}}, all_taken,
                std::string((100 << 10) - input.size(), ' ') + input + "more"),
        faulted(Feed::file(), {{"lseek(0, ", 2, "error=EIO"}}, exact),
        faulted(Feed::file(), {{"lseek(0, ", 3, "error=EIO"}}, exact),
        faulted(Feed::file(), {{"lseek(0, ", 4, "error=EIO"}}, exact),
        faulted(Feed::file(), {{"lseek(0, ", 2, "error=EPERM", 3}}, exact),
        faulted(Feed::file(), {{"lseek(0, ", 1, "error=EPERM"}, {"read(0,", 3, "error=EINTR"}},
                exact),
        faulted(Feed::file(), {{"lseek(0, ", 2, "error=EIO"}, {"read(0,", 1, "error=EIO"}}, exact),
        // where the numbers run past a buffer, a read after the offset could
        // not be moved still starts where the last one ended
        faulted(Feed::file(), {{"lseek(0, ", 2, "error=EIO"}}, exact, "4 7" + blanks + "4\n"),
        faulted(Feed::file(), {{"lseek(0, ", 2, "error=EPERM", 4}}, exact, "4 7" + blanks + "4\n"),
        // an offset that could not be moved before the next buffer is read
        // is moved at the next settling, though the reads use nothing of it
        faulted(Feed::file(), {{"lseek(0, ", 4, "error=EIO"}}, exact, up_to_a_buffer),
        // errors of the input: no answer, and the input left as far as the
        // reads had used it
        faulted(Feed::pipe(), {{"read(P,", 1, "error=EIO"}}, read_failed("Int A: ", eio, input)),
        // a take that splice fails, whatever the error, is read instead;
        // where the read fails too, that is the error
        faulted(Feed::pipe(), {{"splice(0,", 1, "error=EIO"}}, exact),
        faulted(Feed::pipe(), {{"splice(0,", 1, "error=EBADF"}}, exact),
        faulted(Feed::pipe(), {{"splice(0,", 1, "error=EIO"}}, exact, long_input),
        faulted(Feed::pipe(), {{"splice(0,", 1, "error=EIO"}, {"read(0,", 1, "error=EIO"}},
                read_failed("Int A: ", eio, input)),
        // a pipe read a byte at a time, without a private pipe, whose count of
        // what it holds is refused after the first byte: the run ends there
        faulted(Feed::pipe(),
                {{"pipe2(", 1, "error=EMFILE", 2}, {"ioctl(0, FIONREAD", 2, "error=EIO"}},
                read_failed("Int A: ", eio, " 7 4\n")),
        // calls refused from their second use on: a write, for which writev
        // stands in each time; a take from a socket, which ends the run
        // where the reads stopped; a copy of a pipe, for which a byte at a
        // time stands in from the next look on, past the half buffer a look
        // copies
        faulted(Feed::file(), {{"write(1,", 2, "error=EPERM", from_then_on}}, exact),
        faulted(Feed::socket(), {{"recvfrom(0,", 2, "error=EPERM", from_then_on}},
                read_failed("Int A: ", "Operation not permitted", input)),
        faulted(Feed::pipe(), {{"tee(0,", 2, "error=EPERM", from_then_on}}, all_taken,
                "4 7" + std::string(program_buffer_size / 2, ' ') + "4\n"),
        // a pipe in packet mode whose first take was spliced, and the takes
        // after it refused, is read on from where the first one left it
        faulted(Feed::packets(), {{"splice(0,", 2, "error=ENOSYS", from_then_on}},
                {prompts + two_equal + "\n", "", 0, ""}, "1 1-1"),
        // a file whose offset neither lseek nor /proc can tell is read a
        // byte at a time
        faulted(Feed::file(),
                {{"lseek(0, 0,", 1, "error=EPERM"},
                 {"openat(AT_FDCWD, \"/proc/self/fdinfo/0\"", 1, "error=ENOENT"}},
                all_taken),
        faulted(Feed::pipe(), {{"read(P,", 2, "error=EIO"}}, read_failed("Int A: ", eio, " 7 4\n")),
        faulted(Feed::file(), {{"pread64(0,", 1, "error=EIO"}}, read_failed("Int A: ", eio, input)),
        // a read refused in blocks of 4 KiB is tried again in larger ones,
        // up to 64 KiB, where a refusal is an error
        faulted(Feed::file(), {{"pread64(0,", 1, "error=EINVAL"}}, exact),
        faulted(Feed::file(), {{"pread64(0,", 1, "error=EINVAL", 5}},
                read_failed("Int A: ", "Invalid argument", input)),
        faulted(Feed::file(), {{"pread64(0,", 1, "error=EBADF"}},
                read_failed("Int A: ", ebadf, input)),
        faulted(Feed::file(),
                {{"pread64(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=ENOMEM"}},
                wait_failed("Int A: ", enomem, input)),
        faulted(Feed::socket(), {{"recvfrom(0,", 1, "error=ECONNRESET"}},
                read_failed("Int A: ", "Connection reset by peer", input)),
        faulted(Feed::socket(), {{"recvfrom(0,", 2, "error=EIO"}},
                read_failed("Int A: ", eio, input)),
        faulted(Feed::tcp(), {{"recvfrom(0,", 2, "error=EIO"}}, read_failed("Int A: ", eio, input)),
        // a long record that finds no memory
        faulted(Feed::records(), {{long_record_mapped, 1, "error=ENOMEM"}},
                read_failed("Int A: ", enomem, long_record), long_record),
        // errors of the output, which fail writev, standing in for write,
        // too: what came before, then no more, and the input left just past
        // what the reads used; the error named is write's
        faulted(Feed::file(), {{"write(1,", 1, "error=EIO"}, {"writev(1,", 1, "error=EIO"}},
                write_failed("", eio, input)),
        faulted(Feed::file(), {{"write(1,", 2, "error=ENOSPC"}, {"writev(1,", 1, "error=ENOSPC"}},
                write_failed("Int A: ", enospc, " 7 4\n")),
        faulted(Feed::pipe(), {{"write(1,", 2, "error=ENOSPC"}, {"writev(1,", 1, "error=ENOSPC"}},
                write_failed("Int A: ", enospc, " 7 4\n")),
        faulted(Feed::socket(), {{"write(1,", 2, "error=ENOSPC"}, {"writev(1,", 1, "error=ENOSPC"}},
                write_failed("Int A: ", enospc, " 7 4\n")),
        faulted(Feed::file(), {{"write(1,", 3, "error=EBADF"}, {"writev(1,", 1, "error=EBADF"}},
                write_failed("Int A: Int B: ", ebadf, " 4\n")),
        faulted(Feed::pipe(), {{"write(1,", 3, "error=EBADF"}, {"writev(1,", 1, "error=EBADF"}},
                write_failed("Int A: Int B: ", ebadf, " 4\n")),
        faulted(Feed::socket(), {{"write(1,", 3, "error=EBADF"}, {"writev(1,", 1, "error=EBADF"}},
                write_failed("Int A: Int B: ", ebadf, " 4\n")),
        faulted(Feed::file(), {{"write(1,", 4, "error=EPIPE"}, {"writev(1,", 1, "error=EPIPE"}},
                write_failed(prompts, "Broken pipe", "\n")),
        faulted(Feed::file(), {{"write(1,", 2, "error=ENOSPC"}, {"writev(1,", 1, "error=EIO"}},
                write_failed("Int A: ", enospc, " 7 4\n")),
        faulted(Feed::file(),
                {{"write(1,", 1, "error=EAGAIN"}, {"poll([{fd=1,", 1, "error=ENOMEM"}},
                wait_failed("", enomem, input)),
        faulted(Feed::file(), {{"close(1)", 1, "error=EIO"}}, write_failed(exact.out, eio, "\n")),
        // the line names the call that ended the run, not one that failed
        // before it and was got over, and a reason of any length
        faulted(Feed::file(),
                {{"lseek(0, ", 2, "error=EIO"},
                 {"write(1,", 2, "error=ENOSPC"},
                 {"writev(1,", 1, "error=ENOSPC"}},
                write_failed("Int A: ", enospc, " 7 4\n")),
        faulted(Feed::file(), {{"pread64(0,", 1, "error=EILSEQ"}},
                read_failed("Int A: ", "Invalid or incomplete multibyte or wide character", input)),
        // and the error line itself, interrupted, still leaves whole
        faulted(Feed::file(), {{"pread64(0,", 1, "error=EIO"}, {"write(2,", 1, "error=EINTR"}},
                read_failed("Int A: ", eio, input)),
    };
}

INSTANTIATE_TEST_SUITE_P(EachFailingCall, Faulted, testing::ValuesIn(each_failing_call()),
                         NamedForItsRow());

// strace answers a write with a count and writes nothing, so what the
// program writes next shows where it took up again.
std::vector<FaultCase> short_writes()
{
    const auto answered = [](const std::string &out) { return Expected{out, "", 0, "\n"}; };
    return {
        faulted(Feed::file(), {{"write(1,", 2, "retval=0"}}, answered(prompts + two_equal + "\n")),
        faulted(Feed::file(), {{"write(1,", 2, "retval=3"}},
                answered("Int A:  B: Int C: " + two_equal + "\n")),
        faulted(Feed::file(), {{"write(1,", 4, "retval=5"}},
                answered(prompts + "alues are equal.\n")),
        faulted(Feed::file(), {{"write(1,", 4, "retval=21"}}, answered(prompts + "\n")),
    };
}

INSTANTIATE_TEST_SUITE_P(AShortWriteIsFollowedByTheRest, Faulted, testing::ValuesIn(short_writes()),
                         NamedForItsRow());

// The first child of process `pid`; -1 where it has none.
pid_t first_child_of(pid_t pid)
{
    const std::string children = proc_file(pid, "task/" + std::to_string(pid) + "/children");
    return children.empty() ? -1 : std::stoi(children);
}

// strace holds the program just as its first read of the input returns, as
// a slow disk or network file system holds it in the read itself, and the
// run is killed there: nothing the reads used has been taken.
struct HeldInARead : Row {
    Feed feed;
    Fault fault;
};

class ARunKilledAsItsFirstReadReturns : public UnderStrace,
                                        public testing::WithParamInterface<HeldInARead> {};

TEST_P(ARunKilledAsItsFirstReadReturns, LeavesTheInputUntouched)
{
    const HeldInARead &c = GetParam();
    const std::string input = "1 2 3\n4 4 5\n";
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

INSTANTIATE_TEST_SUITE_P(
    UnderStrace, ARunKilledAsItsFirstReadReturns,
    testing::Values(HeldInARead{{"file"}, Feed::file(), {"pread64(0,", 1, "delay_exit=60000000"}},
                    HeldInARead{{"pipe"}, Feed::pipe(), {"tee(0,", 1, "delay_exit=60000000"}},
                    HeldInARead{
                        {"socket"}, Feed::socket(), {"recvfrom(0,", 1, "delay_exit=60000000"}}),
    NamedForItsRow());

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

// Nearly every device takes reads in blocks of 4 KiB, as every file does:
// those cost no read that is refused, wherever in a block the offset
// stands. A device of larger blocks refuses one read for each size the
// program tries before its own, here every one from 4 KiB up: the offset
// is 1000 bytes into a block of 4 KiB, and no block of fewer than 64 KiB
// that holds it starts where one of 64 KiB does.
struct Blocks : Row {
    std::size_t block;  // of a device; 0 for a file
    int refused;
};

class ReadsInBlocks : public UnderStrace, public testing::WithParamInterface<Blocks> {};

TEST_P(ReadsInBlocks, AreRefusedOnlyBelowTheDevicesOwn)
{
    const Blocks &c = GetParam();
    constexpr off_t offset = 65536 + 32768 + 16384 + 8192 + 4096 + 1000;
    std::string text(static_cast<std::size_t>(offset) + 100, ' ');
    text.replace(static_cast<std::size_t>(offset), 6, "1 2 3\n");
    int file = -1;
    std::unique_ptr<LoopDevice> device;
    if (c.block == 0) {
        file = file_holding(text);
    } else {
        device = std::make_unique<LoopDevice>(text, c.block);
        if (!device->why_not().empty())
            GTEST_SKIP() << device->why_not();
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

INSTANTIATE_TEST_SUITE_P(UnderStrace, ReadsInBlocks,
                         testing::Values(Blocks{{"a file"}, 0, 0},
                                         Blocks{{"blocks of 512 bytes"}, 512, 0},
                                         Blocks{{"blocks of 4 KiB"}, 4096, 0},
                                         Blocks{{"blocks of 8 KiB"}, 8192, 1},
                                         Blocks{{"blocks of 64 KiB"}, 65536, 4}),
                         NamedForItsRow());

// Every call costs a run its time: from the first look at standard input to
// the close of standard output, an ordinary run makes these and no others,
// for each kind of input.
struct Calls : Row {
    Feed feed;
    std::string input;
    std::vector<std::string> calls;
    Redirect sandbox = nullptr;
};

class AnOrdinaryRun : public UnderStrace, public testing::WithParamInterface<Calls> {};

TEST_P(AnOrdinaryRun, MakesNoCallItNeedNot)
{
    const Calls &c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(
    UnderStrace, AnOrdinaryRun,
    testing::Values(Calls{{"file"},
                          Feed::file(),
                          "4 7 4\n",
                          {"lseek", "write", "pread64", "lseek", "write", "lseek", "write", "lseek",
                           "write", "close"}},
                    // lseek refused: /proc tells the offset, and a read of what the
                    // reads used moves it
                    Calls{{"file, lseek refused"},
                          Feed::file(),
                          "4 7 4\n",
                          {"lseek", "pread64", "openat", "read", "close", "write", "pread64",
                           "read", "write", "read", "write", "read", "write", "close"},
                          refusing(__NR_lseek, STDIN_FILENO, EPERM)},
                    Calls{{"pipe"},
                          Feed::pipe(),
                          "4 7 4\n",
                          {"lseek", "pipe2", "write", "tee", "read", "splice", "read", "write",
                           "splice", "read", "write", "splice", "read", "write", "close"}},
                    // the end met in the third number: one more take, and a look that
                    // finds the end
                    Calls{{"pipe, the end met in the third number"},
                          Feed::pipe(),
                          "4 7 4",
                          {"lseek", "pipe2", "write", "tee", "read", "splice", "read", "write",
                           "splice", "read", "write", "splice", "read", "tee", "write", "close"}},
                    Calls{{"socket"},
                          Feed::socket(),
                          "4 7 4\n",
                          {"lseek", "pipe2", "write", "tee", "close", "close", "getsockopt",
                           "getsockopt", "recvfrom", "recvfrom", "write", "recvfrom", "write",
                           "recvfrom", "write", "close"}},
                    // splice refused, once: each take looks again, with a mark between
                    // the private pipe's going non-blocking and back, and reads
                    Calls{{"pipe, splice refused"},
                          Feed::pipe(),
                          "4 7 4\n",
                          {"lseek", "pipe2", "write", "tee",  "read", "splice", "tee",
                           "ioctl", "write", "ioctl", "read", "read", "write",  "tee",
                           "ioctl", "write", "ioctl", "read", "read", "write",  "tee",
                           "ioctl", "write", "ioctl", "read", "read", "write",  "close"},
                          refusing(__NR_splice, any_descriptor, EPERM)},
                    // no look: a byte a splice into a private pipe, and a read from it,
                    // after asking whether it is a socket or a terminal
                    Calls{{"pipe, tee refused"},
                          Feed::pipe(),
                          "4 7 4\n",
                          {"lseek",  "pipe2", "write",  "tee",  "close",  "close",  "getsockopt",
                           "ioctl",  "pipe2", "splice", "read", "splice", "read",   "write",
                           "splice", "read",  "splice", "read", "write",  "splice", "read",
                           "splice", "read",  "write",  "close"},
                          refusing(__NR_tee, any_descriptor, EPERM)}),
    NamedForItsRow());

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
