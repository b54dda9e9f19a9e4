// Sandboxes: one call of the program's refused for the whole run, as the
// seccomp filter of a container or a service refuses it, with an error of
// the filter's choosing, or too few descriptors. Where another call can do
// the work, the run answers and leaves what its reads did not use, as a
// plain reader does; where none can, it ends with status 1 and a line that
// names what failed, having taken nothing past what its reads used.

#include "harness.h"
#include "held.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace harness;

// A call refused, as seccomp tells it: its number and, where only some of
// its calls are refused, their descriptor and third argument.
struct Refused {
    const char *name;
    long call;
    int fd = any_descriptor;
    long option = -1;
};

// A refused call, how a run on each kind of input is kept, and the errors
// it is refused with.
struct CallRow {
    Refused refused;
    Kept file, pipe, socket, tcp;
    std::vector<int> errors = refusals;
};

// One run of the table of refused calls: a call refused with one error, on
// one feed, and how the run is to be kept.
struct RefusedCall : Row {
    Refused refused;
    int error;
    Feed feed;
    Kept kept;
};

// The rows of `rows`, each refused with each of its errors, on each of the
// feeds a file, a pipe, a local socket and TCP.
std::vector<RefusedCall> each_refused(const std::vector<CallRow> &rows)
{
    std::vector<RefusedCall> each;
    for (const CallRow &row : rows)
        for (const int error : row.errors)
            for (const Feed &feed : {Feed::file(), Feed::pipe(), Feed::socket(), Feed::tcp()}) {
                const Kept &kept = feed.source() == Source::file   ? row.file
                                   : feed.source() == Source::pipe ? row.pipe
                                   : feed.source() == Source::tcp  ? row.tcp
                                                                   : row.socket;
                each.push_back({{std::string(row.refused.name) + " refused with " +
                                 strerrorname_np(error) + ", " + feed.name()},
                                row.refused,
                                error,
                                feed,
                                kept});
            }
    return each;
}

// The program's every call, but for those that also start it: the dynamic
// loader reads, maps and closes the C library, so a sandbox that refused
// them would start no program at all. mmap, which a record longer than the
// buffer needs, fails under strace instead, among the faults.
std::vector<RefusedCall> every_call_refused()
{
    const Kept read_refused = unreadable("read error");
    const Kept closed_unwritable{Kept::failed_closing, "write error"};
    return each_refused({
        // a file's offset is learnt from /proc and moved by reading; what is
        // no file is told by what pread, tee and recv accept
        {{"lseek", __NR_lseek, STDIN_FILENO}, exact, exact, exact, exact},
        // a file is read at an offset or not at all
        {{"pread64", __NR_pread64, STDIN_FILENO}, read_refused, exact, exact, exact},
        {{"read", __NR_read, STDIN_FILENO}, exact, exact, exact, exact},
        // a pipe that cannot be looked at is read a byte at a time
        {{"pipe2", __NR_pipe2}, exact, a_byte_at_once, exact, exact},
        {{"tee", __NR_tee}, exact, a_byte_at_once, exact, exact},
        // what splice would take is read instead
        {{"splice", __NR_splice}, exact, exact, exact, exact},
        // a large take from a pipe goes into the private pipe instead
        {{"open of /dev/null", __NR_openat, AT_FDCWD, O_WRONLY | O_CLOEXEC},
         exact,
         exact,
         exact,
         exact},
        {{"ioctl", __NR_ioctl}, exact, exact, exact, exact},
        {{"poll", __NR_poll}, exact, exact, exact, exact},
        // a socket that will not tell its type, or its peek offset, shows
        // by a look of no bytes that it is no socket of records, and is
        // read a byte at a time
        {{"getsockopt", __NR_getsockopt, STDIN_FILENO},
         exact,
         exact,
         a_byte_at_once,
         a_byte_at_once},
        // a stream whose peek offset, which a look moves, cannot be asked is
        // read a byte at a time; TCP that says it has none has none, where
        // it has none before Linux 6.10
        {{"the asking of the peek offset", __NR_getsockopt, STDIN_FILENO, SO_PEEK_OFF},
         exact,
         exact,
         a_byte_at_once,
         a_byte_at_once,
         {EPERM, ENOSYS, EACCES, EINVAL}},
        {{"the asking of the peek offset", __NR_getsockopt, STDIN_FILENO, SO_PEEK_OFF},
         exact,
         exact,
         a_byte_at_once,
         kernel_tells_a_release_with_tcp_peek_offsets() ? a_byte_at_once : exact,
         {EOPNOTSUPP}},
        {{"setsockopt", __NR_setsockopt, STDIN_FILENO}, exact, exact, exact, exact},
        {{"sigprocmask", __NR_rt_sigprocmask}, exact, exact, exact, exact},
        // a socket is read with recv, or not at all
        {{"recvfrom", __NR_recvfrom, STDIN_FILENO}, exact, exact, read_refused, read_refused},
        // standard output is closed, or the run says it was not; write
        // refused, below; standard error need not be written
        {{"close of standard output", __NR_close, STDOUT_FILENO},
         closed_unwritable,
         closed_unwritable,
         closed_unwritable,
         closed_unwritable},
        {{"write to standard error", __NR_write, STDERR_FILENO}, exact, exact, exact, exact},
    });
}

class EachCallRefused : public testing::TestWithParam<RefusedCall> {};

TEST_P(EachCallRefused, IsDoneAnotherWayOrEndsTheRunSayingWhat)
{
    const RefusedCall &c = GetParam();
    if (!available(c.feed))
        GTEST_SKIP() << c.feed.name() << " cannot be had here";
    const Refused &r = c.refused;
    expect_kept(c.feed, refusing(r.call, r.fd, c.error, r.option), c.kept, c.error);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, EachCallRefused, testing::ValuesIn(every_call_refused()),
                         NamedForItsRow());

class CallsRefusedTogether : public testing::TestWithParam<int> {};

TEST_P(CallsRefusedTogether, AreEachDoneAnotherWay)
{
    // Without a private pipe a socket is told from the start; a stream that
    // will not tell its type either is read a byte at a time. A pipe that tee is
    // refused on, and that will not say it is no socket, is read a byte at a
    // time. (Each refused call is told by its descriptor where it has one:
    // the run-time of a coverage build reads and writes its counts at exit.)
    const std::vector<Feed> sockets = available_of({Feed::socket(), Feed::tcp()});
    const int error = GetParam();
    const Redirect nothing_told = together({refusing(__NR_pipe2, any_descriptor, error),
                                            refusing(__NR_getsockopt, STDIN_FILENO, error)});
    for (const Feed &feed : sockets)
        expect_kept(feed, nothing_told, a_byte_at_once, error);
    expect_kept(Feed::pipe(),
                together({refusing(__NR_tee, any_descriptor, error),
                          refusing(__NR_getsockopt, STDIN_FILENO, error)}),
                a_byte_at_once, error);
    // A pipe read a byte at a time that will not tell what it holds cannot
    // tell a packet cut short: no read of it can be trusted, and the run
    // says so, having taken nothing.
    expect_kept(Feed::pipe(),
                together({refusing(__NR_pipe2, any_descriptor, error),
                          refusing(__NR_ioctl, STDIN_FILENO, error)}),
                unreadable("read error"), error);
    // A socket that will tell neither its type nor what it holds cannot be
    // read as its kind, or as any: the run says so, having taken nothing.
    expect_kept(Feed::socket(),
                together({refusing(__NR_getsockopt, STDIN_FILENO, error),
                          refusing(__NR_recvfrom, STDIN_FILENO, error)}),
                unreadable("read error"), error);
    // A file whose offset lseek cannot move, and that cannot be read to
    // move it either, is answered and left where it was, as a failed
    // lseek leaves it.
    const std::string input = "4 7 4\n";
    SharedInput file(Feed::file(), {input});
    expect_answer(two_equal, run_on(file, together({refusing(__NR_lseek, STDIN_FILENO, error),
                                                    refusing(__NR_read, STDIN_FILENO, error)})));
    EXPECT_EQ(file.rest(), input);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, CallsRefusedTogether, testing::ValuesIn(refusals),
                         NamedForItsError());

// A socket that will not tell its type: a look tells a record by the
// length it gives, so records are still read whole, however long, a record
// of one byte as well, and the next one stays. A stream that holds nothing
// yet is waited on before it is looked at.
struct Untold {
    std::string name;
    Feed feed;
    std::vector<std::string> pieces;
    std::string rest;
    const std::string &verdict;
};

const std::vector<Untold> &untold_sockets()
{
    static const std::string record = std::string(200000, ' ') + "1 2 3 after";
    static const std::vector<Untold> cases = {
        {"records, a long record", Feed::records(), {record, "next"}, "next", all_different},
        {"datagrams, a long datagram", Feed::datagrams(), {record, "next"}, "next", all_different},
        {"records, a record of one byte",
         Feed::records(),
         {"4", " 7 4\n", "next"},
         "next",
         two_equal},
        {"datagrams, a datagram of one byte",
         Feed::datagrams(),
         {"4", " 7 4\n", "next"},
         "next",
         two_equal},
        {"a stream empty at first",
         Feed::socket().kept_open(),
         {"", "4 7 4 rest"},
         "rest",
         two_equal},
    };
    return cases;
}

class ASocketThatWillNotTellItsType : public testing::TestWithParam<Refusing<Untold>> {};

TEST_P(ASocketThatWillNotTellItsType, IsReadAsItsKind)
{
    const Untold &c = *GetParam().c;
    SharedInput input(c.feed, c.pieces);
    expect_answer(c.verdict,
                  run_on(input, refusing(__NR_getsockopt, STDIN_FILENO, GetParam().error)));
    EXPECT_EQ(input.rest(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, ASocketThatWillNotTellItsType,
                         testing::ValuesIn(each_refusing(untold_sockets())), NamedForItsRow());

// A socket that will not tell its type, and holds nothing yet, is waited on
// once the first prompt is out, as any input is, not before it: also where
// no private pipe can be made, so that its kind is asked before the first
// prompt.
class AnEmptySocketThatWillNotTellItsType : public testing::TestWithParam<int> {};

// Where poll is refused too, the look that tells its kind waits.
TEST_P(AnEmptySocketThatWillNotTellItsType, IsWaitedOnAfterTheFirstPrompt)
{
    const int error = GetParam();
    const Redirect untold = together({refusing(__NR_getsockopt, STDIN_FILENO, error),
                                      refusing(__NR_pipe2, any_descriptor, error)});
    for (const Redirect &sandbox :
         {untold, together({untold, refusing(__NR_poll, any_descriptor, error)})}) {
        SharedInput input(Feed::socket().kept_open(), {"", "4 7 4 rest"});
        Child child(Child::Streams::pipes, together({input.as_standard_input(), sandbox}));
        EXPECT_EQ(child.read_until("Int A: "), "Int A: ");
        EXPECT_TRUE(child.waits());
        input.read_by(child.pid());
        child.close_input();
        expect_answer(two_equal, child.finish());
        EXPECT_EQ(input.rest(), "rest");
    }
}

INSTANTIATE_TEST_SUITE_P(Sandbox, AnEmptySocketThatWillNotTellItsType, testing::ValuesIn(refusals),
                         NamedForItsError());

// A socket of records that will not tell its type, and holds nothing yet,
// is waited on before the look that tells its kind, so that its first
// record, once it comes, is read whole.
TEST(Sandbox, AnEmptySocketOfRecordsThatWillNotTellItsTypeIsWaitedOnBeforeItIsTold)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0)
        << std::strerror(errno);
    Child child(Child::Streams::pipes, together({[&ends] { dup2(ends[0], STDIN_FILENO); },
                                                 refusing(__NR_getsockopt, STDIN_FILENO, EPERM)}));
    EXPECT_EQ(child.read_until("Int A: "), "Int A: ");
    EXPECT_TRUE(child.waits());
    for (const std::string_view record : {"4 7 4\n", "next"})
        EXPECT_EQ(send(ends[1], record.data(), record.size(), 0),
                  static_cast<ssize_t>(record.size()));
    shutdown(ends[1], SHUT_WR);
    expect_answer(two_equal, child.finish());
    char rest[16];
    const ssize_t n = recv(ends[0], rest, sizeof rest, MSG_DONTWAIT);
    EXPECT_EQ(std::string(rest, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "next");
    close(ends[0]);
    close(ends[1]);
}

// An empty record, met first, is the end, and is taken by the run that
// meets it, so that the next reads on past it.
struct EmptyFirst {
    std::string name;
    Feed feed;
};

const std::vector<EmptyFirst> &empty_records_first()
{
    static const std::vector<EmptyFirst> cases = {{"records", Feed::records()},
                                                  {"datagrams", Feed::datagrams()}};
    return cases;
}

class AnEmptyRecordFirstOnASocketThatWillNotTellItsType
    : public testing::TestWithParam<Refusing<EmptyFirst>> {};

TEST_P(AnEmptyRecordFirstOnASocketThatWillNotTellItsType, IsTheEndOfTheRunThatMeetsIt)
{
    SharedInput input(GetParam().c->feed, {"", "7 7 8\n", "tail"});
    const Redirect untold = refusing(__NR_getsockopt, STDIN_FILENO, GetParam().error);
    expect_answer(all_equal, run_on(input, untold));
    expect_answer(two_equal, run_on(input, untold));
    EXPECT_EQ(input.rest(), "tail");
}

INSTANTIATE_TEST_SUITE_P(Sandbox, AnEmptyRecordFirstOnASocketThatWillNotTellItsType,
                         testing::ValuesIn(each_refusing(empty_records_first())), NamedForItsRow());

// The read end of a pipe that holds `packet`, a packet, and then `plain`,
// written as a plain write; its write end is closed.
int pipe_holding_a_packet_then(std::string_view packet, std::string_view plain)
{
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_DIRECT), 0) << std::strerror(errno);
    EXPECT_EQ(write(ends[1], packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
    EXPECT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
    EXPECT_EQ(write(ends[1], plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
    close(ends[1]);
    return ends[0];
}

// Splice refused, each take is read: a packet whole, what holds none
// exactly, so the plain writes after a packet stay as they came.
struct PacketThenPlain {
    const char *name;
    std::string_view packet;
    std::string_view plain;
    std::string rest;
    const std::string &verdict;
};

const std::vector<PacketThenPlain> &packets_then_plain_writes()
{
    static const std::vector<PacketThenPlain> cases = {
        {"the reads stop after the packet", "4", " 7 4 rest of it", " rest of it", two_equal},
        {"the reads stop in the packet", "4 7 4 5", " and more", " and more", two_equal},
        {"the reads stop at the packet's end", "4 7 4", "\nmore", "\nmore", two_equal},
    };
    return cases;
}

class APipeOfAPacketThenPlainWrites : public testing::TestWithParam<Refusing<PacketThenPlain>> {};

// The same where ioctl is refused too, so that fcntl makes the private
// pipe non-blocking for the mark, also where poll is refused, and where
// fcntl is refused as well, so that the mark is written where poll finds
// room. (fcntl is refused where it would set O_NONBLOCK: the run-time of a
// coverage build locks its files of counts with it at exit.)
TEST_P(APipeOfAPacketThenPlainWrites, LosesNoMoreThanTheRestOfThePacket)
{
    const PacketThenPlain &c = *GetParam().c;
    const int error = GetParam().error;
    const Redirect no_splice = refusing(__NR_splice, any_descriptor, error);
    const Redirect no_ioctl = together({no_splice, refusing(__NR_ioctl, any_descriptor, error)});
    for (const Redirect &sandbox :
         {no_splice, no_ioctl, together({no_ioctl, refusing(__NR_poll, any_descriptor, error)}),
          together({no_ioctl, refusing(__NR_fcntl, any_descriptor, error, O_NONBLOCK)})}) {
        const int input = pipe_holding_a_packet_then(c.packet, c.plain);
        const Outcome outcome =
            run({}, together({[input] { dup2(input, STDIN_FILENO); }, sandbox}));
        expect_answer(c.verdict, outcome);
        char rest[64];
        const ssize_t n = read(input, rest, sizeof rest);
        EXPECT_EQ(std::string(rest, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), c.rest);
        close(input);
    }
}

INSTANTIATE_TEST_SUITE_P(Sandbox, APipeOfAPacketThenPlainWrites,
                         testing::ValuesIn(each_refusing(packets_then_plain_writes())),
                         NamedForItsRow());

// Packets of a byte each, more than the private pipe has room for, where
// splice is refused and the private pipe cannot be made non-blocking: a
// second look fills the private pipe, so no mark is written, and every
// take is read a packet at a time.
TEST(Sandbox, ManyPacketsWhereTheMarkFindsNoRoomAreEachReadWhole)
{
    std::vector<std::string_view> packets(40, " ");
    for (const std::string_view piece : {"7", " ", "7", " ", "7", "\n", "rest"})
        packets.push_back(piece);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_DIRECT), 0) << std::strerror(errno);
    ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 20) << "room for every packet";
    for (const std::string_view packet : packets)
        ASSERT_EQ(write(ends[1], packet.data(), packet.size()),
                  static_cast<ssize_t>(packet.size()));
    close(ends[1]);
    const int input = ends[0];
    const Outcome outcome =
        run({}, together({[input] { dup2(input, STDIN_FILENO); },
                          refusing(__NR_splice, any_descriptor, EPERM),
                          refusing(__NR_ioctl, any_descriptor, EPERM),
                          refusing(__NR_fcntl, any_descriptor, EPERM, O_NONBLOCK)}));
    expect_answer(all_equal, outcome);
    char rest[64];
    const ssize_t n = read(input, rest, sizeof rest);
    EXPECT_EQ(std::string(rest, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "\n");
    close(input);
}

// A pipe in packet mode that cannot be looked at is read a byte at a time.
// Where a private pipe can be made, each byte is spliced into it, which
// leaves the rest of a packet in the pipe, and the run answers; where none
// can, or splice is refused, a read of a byte throws the rest of its packet
// away, and the run ends saying so, never answering on what it lost; where
// the pipe will not say what it holds either, it ends before it reads. A
// packet of a byte loses nothing.
struct PacketsWithoutALook : Row {
    std::vector<std::string> packets;
    Redirect sandbox;
    Outcome expected;
    std::string rest;
};

std::vector<PacketsWithoutALook> packets_without_a_look()
{
    const std::vector<std::string> packets = {"1 2 3\nmore", "next"};
    const std::vector<std::string> bytes = {"1", " ", "2", " ", "3", "\n", "m", "next"};
    const Outcome answered{prompts + all_different + "\n", "", 0};
    const Outcome lost{"Int A: ", "equality-check: read error: the rest of a packet was lost\n", 1};
    const Redirect no_tee = refusing(__NR_tee, any_descriptor, EPERM);
    const Redirect no_pipe = refusing(__NR_pipe2, any_descriptor, EPERM);
    const Redirect no_splice = refusing(__NR_splice, any_descriptor, EPERM);
    return {
        {{"tee refused"}, packets, no_tee, answered, "morenext"},
        {{"tee and splice refused"}, packets, together({no_tee, no_splice}), lost, "next"},
        {{"pipe2 refused"}, packets, no_pipe, lost, "next"},
        {{"four descriptors"}, packets, limit_descriptors(1), lost, "next"},
        {{"pipe2 and ioctl refused"},
         packets,
         together({no_pipe, refusing(__NR_ioctl, STDIN_FILENO, EPERM)}),
         {"Int A: ", "equality-check: read error: Operation not permitted\n", 1},
         "1 2 3\nmorenext"},
        {{"pipe2 refused, a byte a packet"}, bytes, no_pipe, answered, "mnext"},
        {{"pipe2 refused, a packet of two bytes"}, {"12"}, no_pipe, lost, ""},
        {{"tee refused, the input ends in the third number"},
         {"4 7 4"},
         no_tee,
         {prompts + two_equal + "\n", "", 0},
         ""},
    };
}

class APipeOfPacketsThatCannotBeLookedAt : public testing::TestWithParam<PacketsWithoutALook> {};

TEST_P(APipeOfPacketsThatCannotBeLookedAt, IsAnsweredOrEndsSayingWhatWasLost)
{
    const PacketsWithoutALook &c = GetParam();
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_DIRECT), 0) << std::strerror(errno);
    for (const std::string &packet : c.packets)
        ASSERT_EQ(write(ends[1], packet.data(), packet.size()),
                  static_cast<ssize_t>(packet.size()));
    close(ends[1]);
    const int input = ends[0];
    const Outcome outcome = run({}, together({[input] { dup2(input, STDIN_FILENO); }, c.sandbox}));
    EXPECT_EQ(outcome.out, c.expected.out);
    EXPECT_EQ(outcome.err, c.expected.err);
    EXPECT_EQ(outcome.status, c.expected.status);
    std::string rest;
    char piece[64];
    for (ssize_t n; (n = read(input, piece, sizeof piece)) > 0;)
        rest.append(piece, static_cast<std::size_t>(n));
    EXPECT_EQ(rest, c.rest);
    close(input);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, APipeOfPacketsThatCannotBeLookedAt,
                         testing::ValuesIn(packets_without_a_look()), NamedForItsRow());

// What a pipe holds is counted once it holds something: a packet that comes
// only once the run waits for it is told cut short as well.
TEST(Sandbox, APacketThatComesWhileTheRunWaitsIsToldCutShort)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_DIRECT), 0) << std::strerror(errno);
    const int input = ends[0];
    Child child(Child::Streams::pipes, together({[input] { dup2(input, STDIN_FILENO); },
                                                 refusing(__NR_pipe2, any_descriptor, EPERM)}));
    close(input);
    EXPECT_EQ(child.read_until("Int A: "), "Int A: ");
    EXPECT_TRUE(child.waits());
    const std::string packet = "1 2 3\nmore";
    EXPECT_EQ(write(ends[1], packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
    close(ends[1]);
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.out, "Int A: ");
    EXPECT_EQ(outcome.err, "equality-check: read error: the rest of a packet was lost\n");
    EXPECT_EQ(outcome.status, 1);
}

TEST(Sandbox, APacketTheReadsStopInIsReadWholeAndTheNextOneStays)
{
    // Splice refused, the take before the second prompt is of part of the
    // packet that holds the numbers: it reads the packet whole, and the
    // takes after it take nothing until the reads are past it, so the next
    // packet stays. The pipe of 1 MiB holds more packets than a look
    // copies.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_DIRECT), 0) << std::strerror(errno);
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 20) << std::strerror(errno);
    const std::string packet(1000, ' ');
    std::string numbers = packet;
    numbers.replace(900, 14, "4 7 4 the rest");
    std::vector<std::string> packets(program_buffer_size / 2 / packet.size(), packet);
    packets.push_back(numbers);
    packets.emplace_back("next");
    for (const std::string &each : packets)
        ASSERT_EQ(write(ends[1], each.data(), each.size()), static_cast<ssize_t>(each.size()));
    close(ends[1]);
    const int input = ends[0];
    const Outcome outcome = run({}, together({[input] { dup2(input, STDIN_FILENO); },
                                              refusing(__NR_splice, any_descriptor, ENOSYS)}));
    expect_answer(two_equal, outcome);
    char rest[64];
    const ssize_t n = read(input, rest, sizeof rest);
    EXPECT_EQ(std::string(rest, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "next");
    close(input);
}

// Room for the C library only, none for a private pipe: a pipe is read a
// byte at a time, a file and a socket as they always are.
struct FourDescriptors : Row {
    Feed feed;
};

class WithFourDescriptors : public testing::TestWithParam<FourDescriptors> {};

TEST_P(WithFourDescriptors, OnlyAPipeIsReadAByteAtATime)
{
    const Feed &feed = GetParam().feed;
    expect_kept(feed, limit_descriptors(1), feed.source() == Source::pipe ? a_byte_at_once : exact,
                EMFILE);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, WithFourDescriptors,
                         testing::Values(FourDescriptors{{"file"}, Feed::file()},
                                         FourDescriptors{{"pipe"}, Feed::pipe()},
                                         FourDescriptors{{"socket"}, Feed::socket()}),
                         NamedForItsRow());

class WhereSpliceAndPollAreBothRefused : public testing::TestWithParam<int> {};

TEST_P(WhereSpliceAndPollAreBothRefused, APipeIsWaitedOnInItsReads)
{
    // A second look makes the private pipe non-blocking for its mark alone:
    // the look that fills the buffer then waits in tee, as the run waits
    // here for the rest of its input, with no poll.
    const int error = GetParam();
    SharedInput input(Feed::pipe(), {"4 7", " 4 rest"});
    expect_answer(two_equal, run_on(input, together({refusing(__NR_splice, any_descriptor, error),
                                                     refusing(__NR_poll, any_descriptor, error)})));
    EXPECT_EQ(input.rest(), " rest");
}

INSTANTIATE_TEST_SUITE_P(Sandbox, WhereSpliceAndPollAreBothRefused, testing::ValuesIn(refusals),
                         NamedForItsError());

class WhereSpliceAndIoctlAreBothRefused : public testing::TestWithParam<int> {};

TEST_P(WhereSpliceAndIoctlAreBothRefused, APipeIsStillAnswered)
{
    // Without ioctl, fcntl makes the private pipe non-blocking for a second
    // look's mark, which is left out rather than waited on where the lead
    // of 100 KiB fills the private pipe at a take.
    const int error = GetParam();
    expect_kept(Feed::pipe(),
                together({refusing(__NR_splice, any_descriptor, error),
                          refusing(__NR_ioctl, any_descriptor, error)}),
                exact, error);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, WhereSpliceAndIoctlAreBothRefused, testing::ValuesIn(refusals),
                         NamedForItsError());

// A stream left non-blocking can be waited on only by poll: where it is
// refused, the run ends when it must wait, having taken what its reads
// used. A blocking stream waits in its read, and needs no poll.
struct NonBlocking {
    std::string name;
    Feed feed;
};

const std::vector<NonBlocking> &non_blocking_streams()
{
    static const std::vector<NonBlocking> cases = {
        {"pipe", Feed::pipe().all_at_once().kept_open().non_blocking()},
        {"socket", Feed::socket().all_at_once().kept_open().non_blocking()}};
    return cases;
}

class AWaitThatCannotBeMade : public testing::TestWithParam<Refusing<NonBlocking>> {};

TEST_P(AWaitThatCannotBeMade, EndsTheRunAsAWaitError)
{
    const int error = GetParam().error;
    // The input is there before the program first reads, so that it waits
    // only once its reads have used it all.
    SharedInput input(GetParam().c->feed, {"4 7 4"});
    ASSERT_TRUE(comes_true([&input] { return input.holds(5); }, Clock::now() + run_time_limit))
        << "the input was never written";
    const Outcome outcome = run_on(input, refusing(__NR_poll, any_descriptor, error));
    EXPECT_EQ(outcome.out, prompts);
    EXPECT_EQ(outcome.err,
              "equality-check: wait error: " + std::string(std::strerror(error)) + "\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(input.rest(), "");
}

INSTANTIATE_TEST_SUITE_P(Sandbox, AWaitThatCannotBeMade,
                         testing::ValuesIn(each_refusing(non_blocking_streams())),
                         NamedForItsRow());

class RunsInTurnOnAFileWhoseOffsetCannotBeSet : public testing::TestWithParam<int> {};

TEST_P(RunsInTurnOnAFileWhoseOffsetCannotBeSet, EachAnswerTheirTriple)
{
    // Each run learns where the file's offset stands from /proc, and moves
    // it on by reading what its reads used.
    const int error = GetParam();
    // The second and third runs start at offsets with every digit from
    // 4 to 9 in them.
    SharedInput input(Feed::file(), {std::string(98989, ' ') + "1 2 3\n4 4 5\n6 6 6\n7"});
    for (const std::string &verdict : {all_different, two_equal, all_equal})
        expect_answer(verdict, run_on(input, refusing(__NR_lseek, STDIN_FILENO, error)));
    EXPECT_EQ(input.rest(), "\n7");
}

INSTANTIATE_TEST_SUITE_P(Sandbox, RunsInTurnOnAFileWhoseOffsetCannotBeSet,
                         testing::ValuesIn(refusals), NamedForItsError());

class AnErrorLineThatCannotBeWritten : public testing::TestWithParam<int> {};

TEST_P(AnErrorLineThatCannotBeWritten, EndsTheRunAtOnce)
{
    // Standard error is a full pipe left non-blocking, which only poll can
    // wait on, and poll is refused: the line that says the input cannot be
    // read cannot be written either, and the run ends with status 1.
    const int error = GetParam();
    int full[2];
    ASSERT_EQ(pipe2(full, O_CLOEXEC | O_NONBLOCK), 0) << std::strerror(errno);
    const std::string filler(1 << 16, 'x');
    while (write(full[1], filler.data(), filler.size()) > 0) {
    }
    Child child(Child::Streams::pipes, together({
                                           [&full] {
                                               const int directory =
                                                   open("/", O_RDONLY | O_CLOEXEC);
                                               dup2(directory, STDIN_FILENO);
                                               dup2(full[1], STDERR_FILENO);
                                           },
                                           refusing(__NR_poll, any_descriptor, error),
                                       }));
    EXPECT_EQ(child.finish().status, 1);
    close(full[0]);
    close(full[1]);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, AnErrorLineThatCannotBeWritten, testing::ValuesIn(refusals),
                         NamedForItsError());

// Where write is refused on every descriptor, writev writes in its place:
// the answer, and the line that says the input cannot be read. Where that
// is refused too, nothing can be written, and nothing is taken. (Refused on
// standard output alone, write would be refused the run-time of a coverage
// build too, which writes its counts at exit to the number that the closed
// standard output leaves free, and says so on standard error.)
class WriteRefusedEverywhere : public testing::TestWithParam<int> {};

TEST_P(WriteRefusedEverywhere, LeavesWritevToWrite)
{
    const int error = GetParam();
    const Redirect no_write = together(
        {refusing(__NR_write, STDOUT_FILENO, error), refusing(__NR_write, STDERR_FILENO, error)});
    for (const Feed &feed : available_of({Feed::file(), Feed::pipe(), Feed::socket()}))
        expect_kept(feed, no_write, exact, error);
    const Outcome unreadable = run({}, together({
                                           [] {
                                               const int directory =
                                                   open("/", O_RDONLY | O_CLOEXEC);
                                               dup2(directory, STDIN_FILENO);
                                           },
                                           no_write,
                                       }));
    EXPECT_EQ(unreadable.err, "equality-check: read error: Is a directory\n");
    EXPECT_EQ(unreadable.status, 1);
    expect_kept(Feed::pipe(),
                together({refusing(__NR_write, STDOUT_FILENO, error),
                          refusing(__NR_writev, STDOUT_FILENO, error)}),
                unwritable, error);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, WriteRefusedEverywhere, testing::ValuesIn(refusals),
                         NamedForItsError());

}  // namespace
