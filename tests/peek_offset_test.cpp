// A socket's peek offset, which belongs to the open socket and so to
// whoever passed it on: every run leaves it where a reader that only read
// would, as far back as 0, whether the offset cannot be asked, set or set
// back, the socket says it has none, a call fails, or a signal comes as the
// program looks.

#include "harness.h"
#include "held.h"
#include "sandbox.h"
#include "strace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace harness;

// A socket in a sandbox that refuses one of the calls its peek offset needs,
// and how the run is to be kept there.
struct PeekSandbox : Row {
    Feed feed;
    Redirect sandbox;
    Kept kept;
    int error;
};

// Where the offset cannot be asked, or set for a look, a look would move it:
// a stream is read a byte at a time, which moves it back as a reader does.
// Signals that cannot be held over a look only leave it unguarded. (TCP
// that says it has no peek offset, as it had none before Linux 6.10, is
// taken at its word, below.)
std::vector<PeekSandbox> each_peek_sandbox()
{
    std::vector<PeekSandbox> each;
    const auto add = [&each](const Feed &feed, const char *refused, const Redirect &sandbox,
                             const Kept &kept, int error) {
        each.push_back({{feed.name() + ", " + refused + " refused with " + strerrorname_np(error)},
                        feed,
                        sandbox,
                        kept,
                        error});
    };
    for (const Feed &feed : {Feed::socket().with_peek_offset(0), Feed::socket().with_peek_offset(5),
                             Feed::tcp().with_peek_offset(3)})
        for (const int error : refusals) {
            if (error != EOPNOTSUPP || feed.source() != Source::tcp ||
                kernel_tells_a_release_with_tcp_peek_offsets()) {
                add(feed, "the asking of the peek offset",
                    refusing(__NR_getsockopt, STDIN_FILENO, error, SO_PEEK_OFF), a_byte_at_once,
                    error);
            }
            add(feed, "setsockopt", refusing(__NR_setsockopt, STDIN_FILENO, error), a_byte_at_once,
                error);
            add(feed, "sigprocmask", refusing(__NR_rt_sigprocmask, any_descriptor, error), exact,
                error);
        }
    // TCP that says it has none is taken at its word only where the kernel
    // is older than Linux 6.10, as one that tells an older release, and
    // not where it will not tell its release.
    if (tcp_has_a_peek_offset_here()) {
        const Redirect says_none = refusing(__NR_getsockopt, STDIN_FILENO, EOPNOTSUPP, SO_PEEK_OFF);
        add(Feed::tcp(), "the asking of the peek offset, on a kernel that tells an older release,",
            together({says_none, [] { personality(UNAME26); }}), exact, EOPNOTSUPP);
        add(Feed::tcp().with_peek_offset(3), "the asking of the peek offset, and uname,",
            together({says_none, refusing(__NR_uname, any_descriptor, EPERM)}), a_byte_at_once,
            EOPNOTSUPP);
    }
    // A stream that will tell neither its type nor its peek offset is read
    // a byte at a time as well, never looked at, with the writer open too.
    for (const Feed &feed :
         {Feed::socket().with_peek_offset(0), Feed::socket().with_peek_offset(7),
          Feed::socket().kept_open().with_peek_offset(100), Feed::tcp().with_peek_offset(0),
          Feed::tcp().with_peek_offset(7), Feed::tcp().kept_open().with_peek_offset(7)})
        add(feed, "getsockopt", refusing(__NR_getsockopt, STDIN_FILENO, EPERM), a_byte_at_once,
            EPERM);
    return each;
}

class PeekOffsetInASandbox : public testing::TestWithParam<PeekSandbox> {};

TEST_P(PeekOffsetInASandbox, IsLeftAsAReaderLeavesIt)
{
    const PeekSandbox &c = GetParam();
    if (!available(c.feed))
        GTEST_SKIP() << c.feed.name() << " cannot be had here";
    expect_kept(c.feed, c.sandbox, c.kept, c.error);
}

INSTANTIATE_TEST_SUITE_P(PeekOffset, PeekOffsetInASandbox, testing::ValuesIn(each_peek_sandbox()),
                         NamedForItsRow());

// A socket of records whose peek offset cannot be set for a look, or that
// will not tell it, local sockets saying they have none included, or that
// will tell neither its type nor its peek offset: each record is read
// whole without a look, its length bounded by what the socket holds, and
// the reads move the offset back as any reader's do. Where the socket will
// not tell its type, a look of no bytes, which moves no offset, tells a
// record by its length from the peek offset on; where the offset stands
// past all the socket holds, nothing tells a record, and the byte read
// from it shows it cut short: the run says so. Both records are there from
// the start, so that an offset past the first shows the second.
struct RecordsUnlooked : Row {
    Feed feed;
    Redirect sandbox;
    bool answered;
};

std::vector<RecordsUnlooked> each_record_socket_unlooked()
{
    const std::size_t held = std::string("4 7 4\n").size() + std::string("next").size();
    std::vector<RecordsUnlooked> each;
    for (const Feed &kind : {Feed::records().all_at_once(), Feed::datagrams().all_at_once()})
        for (const int offset : {-1, 0, 3, 6, 8, 10, 30}) {
            const Feed feed = offset < 0 ? kind : kind.with_peek_offset(offset);
            each.push_back({{feed.name() + ", setsockopt refused"},
                            feed,
                            refusing(__NR_setsockopt, STDIN_FILENO, EPERM),
                            true});
            each.push_back({{feed.name() + ", the peek offset refused as not supported"},
                            feed,
                            refusing(__NR_getsockopt, STDIN_FILENO, EOPNOTSUPP, SO_PEEK_OFF),
                            true});
            each.push_back({{feed.name() + ", getsockopt refused"},
                            feed,
                            refusing(__NR_getsockopt, STDIN_FILENO, EPERM),
                            offset < static_cast<int>(held)});
        }
    return each;
}

class ARecordSocketThatCannotBeLookedAt : public testing::TestWithParam<RecordsUnlooked> {};

TEST_P(ARecordSocketThatCannotBeLookedAt, IsReadARecordAtATime)
{
    const RecordsUnlooked &c = GetParam();
    const std::string record = "4 7 4\n";
    SharedInput input(c.feed, {record, "next"});
    const Outcome outcome = run_on(input, c.sandbox);
    if (c.answered) {
        expect_answer(two_equal, outcome);
    } else {
        EXPECT_EQ(outcome.out, "Int A: ");
        EXPECT_EQ(outcome.err, "equality-check: read error: the rest of a record was lost\n");
        EXPECT_EQ(outcome.status, 1);
    }
    if (c.feed.peek_offset() >= 0) {
        EXPECT_EQ(input.peek_offset(), peek_offset_after(c.feed.peek_offset(), record.size()));
    }
    EXPECT_EQ(input.rest(), "next");
}

INSTANTIATE_TEST_SUITE_P(PeekOffset, ARecordSocketThatCannotBeLookedAt,
                         testing::ValuesIn(each_record_socket_unlooked()), NamedForItsRow());

// A socket without a peek offset, as a netlink socket is, and TCP was
// before Linux 6.10, says so by refusing to tell it as not supported; the
// program then looks at it as at any other, and where the socket has one
// after all, leaves it off. A local socket always has one, and so has TCP
// since: one that says otherwise is read as a socket whose peek offset
// cannot be asked, a stream a byte at a time, records without a look.
struct SaysItHasNone : Row {
    Feed feed;
    const InputCase *input;
};

std::vector<SaysItHasNone> each_saying_it_has_none()
{
    static const std::vector<InputCase> looked_at = {
        {"the next line stays", {"1 2 3\n4 4 5\n"}, "\n4 4 5\n", all_different},
        {"a number in pieces", {"1 2 1", "2\n4"}, "\n4", all_different},
    };
    static const std::vector<InputCase> a_byte_at_a_time = {
        {"the next line stays", {"1 2 3\n4 4 5\n"}, "4 4 5\n", all_different},
        {"a number in pieces", {"1 2 1", "2\n4"}, "4", all_different},
    };
    const std::vector<InputCase> &streams =
        kernel_tells_a_release_with_tcp_peek_offsets() ? a_byte_at_a_time : looked_at;
    static const std::vector<InputCase> records = {
        {"the next record stays", {"1 2 3\n", "4 4 5\n"}, "4 4 5\n", all_different}};
    std::vector<SaysItHasNone> each;
    each.reserve(streams.size() + 2 * records.size());
    for (const InputCase &c : streams)
        each.push_back({{std::string("TCP, ") + c.name}, Feed::tcp(), &c});
    for (const Feed &feed : {Feed::records(), Feed::datagrams()})
        for (const InputCase &c : records)
            each.push_back({{feed.name() + ", " + c.name}, feed, &c});
    return each;
}

class ASocketThatSaysItHasNoPeekOffset : public testing::TestWithParam<SaysItHasNone> {};

TEST_P(ASocketThatSaysItHasNoPeekOffset, IsLeftAsIfItHadNone)
{
    if (!available(GetParam().feed))
        GTEST_SKIP() << GetParam().feed.name() << " cannot be had here";
    expect_left_just_past_the_reads(
        GetParam().feed, *GetParam().input,
        refusing(__NR_getsockopt, STDIN_FILENO, EOPNOTSUPP, SO_PEEK_OFF));
}

INSTANTIATE_TEST_SUITE_P(PeekOffset, ASocketThatSaysItHasNoPeekOffset,
                         testing::ValuesIn(each_saying_it_has_none()), NamedForItsRow());

// The calls of a look with the peek offset on failed under strace: one that
// says it has none has none; a look that finds nothing is waited on by
// poll, which may be interrupted, with the offset set back; an offset that
// cannot be set for the look, which is then not made, and the socket read
// a byte at a time, which moves the offset back as any reader does; one
// that cannot be set back after it, which leaves it past what the look
// saw; a look that fails, after which it is set back all the same; and a
// wait that fails. A peek offset further on than the input: where it is
// left shows whether the run set it back after each look, and what it took.
std::vector<FaultCase> each_failing_look()
{
    const std::string &input = faulted_input;
    const Expected &exact = exact_answer;
    const char *const enomem = "Cannot allocate memory";
    const Feed peeked = Feed::socket().with_peek_offset(100);
    return {
        faulted(Feed::socket().with_peek_offset(0), {{"getsockopt(0,", 2, "error=ENOPROTOOPT"}},
                exact),
        // with a peek offset, a look that finds nothing is waited on by
        // poll, which may be interrupted, with the offset set back
        faulted(peeked, {{"recvfrom(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=EINTR"}},
                with_peek_offset(exact, 95)),
        // a peek offset that cannot be set for the look, which is then not
        // made, and the socket read a byte at a time, which moves the offset
        // back as any reader does; one that cannot be set back after it,
        // which leaves it past what the look saw; a look that fails, after
        // which it is set back all the same; a wait that fails; and a long
        // record that finds no memory
        faulted(peeked, {{"setsockopt(0,", 1, "error=ENOMEM"}}, with_peek_offset(all_taken, 94)),
        faulted(
            peeked, {{"setsockopt(0,", 2, "error=ENOMEM"}},
            with_peek_offset(peek_offset_failed(enomem, input), static_cast<int>(input.size()))),
        faulted(peeked, {{"recvfrom(0,", 1, "error=ECONNRESET"}},
                with_peek_offset(read_failed("Int A: ", "Connection reset by peer", input), 100)),
        faulted(peeked, {{"recvfrom(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=ENOMEM"}},
                with_peek_offset(wait_failed("Int A: ", enomem, input), 100)),
    };
}

INSTANTIATE_TEST_SUITE_P(PeekOffset, Faulted, testing::ValuesIn(each_failing_look()),
                         NamedForItsRow());

// A signal as the program sets the peek offset back after its first look.
std::vector<Signalled> each_signal_at_a_look()
{
    return each_signalled(
        {Feed::socket().with_peek_offset(0), Feed::socket().all_at_once().with_peek_offset(3),
         Feed::tcp().all_at_once().with_peek_offset(0), Feed::tcp().with_peek_offset(3),
         Feed::records().with_peek_offset(0), Feed::records().all_at_once().with_peek_offset(3)},
        {SIGTERM, SIGINT, SIGHUP});
}

class ASignalAsTheSocketIsLookedAt : public testing::TestWithParam<Signalled> {};

// The program is held as it sets the peek offset back after its first look,
// which moved the offset on past what it saw. A signal sent then must wait
// until the offset stands where it did, as nothing has been taken; only then
// does it end the run.
TEST_P(ASignalAsTheSocketIsLookedAt, EndsTheRunOnlyOnceThePeekOffsetIsSetBack)
{
    const Feed &feed = GetParam().feed;
    const int signal = GetParam().signal;
    if (!available(feed))
        GTEST_SKIP() << feed.name() << " cannot be had here";
    const std::string input = "1 2 3\n4 4 5\n";
    SharedInput shared(feed, {input});
    CallHolder held(__NR_setsockopt);
    Child child(Child::Streams::pipes, [&] {
        shared.as_standard_input()();
        held.install();
    });
    ASSERT_TRUE(held.take_listener()) << "the program could not start under a seccomp filter";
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
    EXPECT_EQ(shared.peek_offset(), feed.peek_offset());
    EXPECT_EQ(shared.rest(), input);
}

INSTANTIATE_TEST_SUITE_P(PeekOffset, ASignalAsTheSocketIsLookedAt,
                         testing::ValuesIn(each_signal_at_a_look()), NamedForItsRow());

// A socket of records whose peek offset cannot be set for a look, and that
// will not say what it holds either, cannot be read a record at a time: the
// run says so, having taken nothing.
TEST(PeekOffset, RecordsThatCanNeitherBeLookedAtNorCountedAreLeftWhole)
{
    SharedInput input(Feed::records().all_at_once().with_peek_offset(0), {"4 7 4\n", "next"});
    const Outcome outcome = run_on(input, together({refusing(__NR_setsockopt, STDIN_FILENO, EPERM),
                                                    refusing(__NR_ioctl, STDIN_FILENO, EPERM)}));
    EXPECT_EQ(outcome.out, "Int A: ");
    EXPECT_EQ(outcome.err, "equality-check: read error: Operation not permitted\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(input.rest(), "4 7 4\nnext");
}

// Where the offset cannot be set back, the run ends saying so on standard
// error; held there by a full pipe, it is ended by a signal as at any
// wait, since signals are held only over the look itself.
TEST(PeekOffset, ThatCannotBeSetBackLeavesTheRunToSignalsAsItReportsIt)
{
    const std::string input = "1 2 3\n";
    SharedInput shared(Feed::socket().with_peek_offset(0), {input});
    int full[2];
    ASSERT_EQ(pipe2(full, O_CLOEXEC | O_NONBLOCK), 0) << std::strerror(errno);
    const std::string filler(1 << 16, 'x');
    while (write(full[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(fcntl(full[1], F_SETFL, 0), 0);
    CallHolder held(__NR_setsockopt);
    Child child(Child::Streams::pipes, [&] {
        shared.as_standard_input()();
        dup2(full[1], STDERR_FILENO);
        held.install();
    });
    ASSERT_TRUE(held.take_listener()) << "the program could not start under a seccomp filter";
    ASSERT_TRUE(held.wait_for_next()) << "the offset was not set for the look";
    held.let_go();
    ASSERT_TRUE(held.wait_for_next()) << "the offset was not set back after the look";
    held.fail_with(ENOMEM);
    EXPECT_TRUE(child.waits_in([](Call call) {
        return call.number == SYS_write && call.first == STDERR_FILENO;
    })) << "the run did not wait to report the fault";
    kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.finish().status, 128 + SIGTERM);
    close(full[0]);
    close(full[1]);
}

}  // namespace
