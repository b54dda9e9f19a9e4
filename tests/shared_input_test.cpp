// Shared input: what a run leaves of its input, from every kind of input
// and however the run ends, so that the next reader starts just past what
// the reads used.

#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace harness;

// Every feed that a run leaves just past what its reads used.
const std::vector<Feed> every_feed = {Feed::file(),
                                      Feed::pipe(),
                                      Feed::pipe().non_blocking(),
                                      Feed::pipe().kept_open(),
                                      Feed::packets(),
                                      Feed::packets().in_turn(),
                                      Feed::spliced(),
                                      Feed::socket(),
                                      Feed::socket().non_blocking(),
                                      Feed::socket().kept_open(),
                                      Feed::socket().with_peek_offset(0),
                                      Feed::tcp(),
                                      Feed::tcp().with_peek_offset(3)};

// An input through a feed, the program's streams given `also` where it is
// set, and what the run is to leave of it.
struct Rest : Row {
    Feed feed;
    const InputCase *input;
    Redirect also;
};

// Each case through each feed, with `also` where it is set, which `how`
// names. A feed kept open needs something after the third number, or the
// run would wait for more of it.
std::vector<Rest> each_rest(const std::vector<Feed> &feeds, const std::vector<InputCase> &cases,
                            const Redirect &also = nullptr, const std::string &how = "")
{
    std::vector<Rest> each;
    for (const Feed &feed : feeds)
        for (const InputCase &c : cases)
            if (!feed.stays_open() || !c.rest.empty())
                each.push_back({{feed.name() + ", " + c.name + how}, feed, &c, also});
    return each;
}

class LeavesTheInput : public testing::TestWithParam<Rest> {};

TEST_P(LeavesTheInput, JustPastWhatTheReadsUsed)
{
    if (!available(GetParam().feed))
        GTEST_SKIP() << GetParam().feed.name() << " cannot be had here";
    expect_left_just_past_the_reads(GetParam().feed, *GetParam().input, GetParam().also);
}

// What runs leave of a stream, in every way it can come.
const std::vector<InputCase> &cases_of_a_stream()
{
    // Blanks that end two bytes short of one read buffer and of two, so
    // that what follows them straddles the end of a buffer; and more than a
    // pipe holds, so that a pipe's writer waits for the program to read on.
    // A lead of blanks far into the buffer before the numbers, so that
    // the program takes from the stream at a place far past its start.
    static const std::string blanks(program_buffer_size - 2, ' ');
    static const std::string more_blanks(2 * program_buffer_size - 2, ' ');
    static const std::string flood(1 << 20, 'x');
    static const std::string lead(100 << 10, ' ');
    static const std::vector<InputCase> cases = {
        {"the next line stays", {"1 2 3\n4 4 5\n"}, "\n4 4 5\n", all_different},
        {"one byte stays", {"1 2 3\n"}, "\n", all_different},
        {"the character that stopped the reads stays", {"1.5 2 3\n"}, ".5 2 3\n", two_equal},
        {"a lone sign is used up", {"1 2 - 3\n"}, " 3\n", all_different},
        {"a number in pieces is one number",
         {"1 2 1", "2\n4 ", "5 6\n"},
         "\n4 5 6\n",
         all_different},
        {"a sign and its digits in pieces", {"-", "5 -5 1", "\n"}, "\n", two_equal},
        {"more than a buffer follows", {"1 2 3\n", flood}, "\n" + flood, all_different},
        {"more than a buffer comes first", {more_blanks, "4 4 5\n6 6 6\n"}, "\n6 6 6\n", two_equal},
        {"a number across the end of a buffer", {blanks + "12345 12345 9\n7"}, "\n7", two_equal},
        {"a lead of 100 KiB", {lead + "1 2 3\n4 4 5\n"}, "\n4 4 5\n", all_different},
        // runs that stop only at the end: no input is kept open for them
        {"the input ends inside the third number", {"1 2 34"}, "", all_different},
        {"empty", {}, "", all_equal},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SharedInput, LeavesTheInput,
                         testing::ValuesIn(each_rest(every_feed, cases_of_a_stream())),
                         NamedForItsRow());

// As some sandboxes refuse splice, a seccomp filter does; the program then
// takes what its reads used with read, exactly so much.
std::vector<Rest> each_rest_without_splice()
{
    const std::vector<Feed> feeds = {Feed::pipe(), Feed::pipe().non_blocking(),
                                     Feed::pipe().kept_open(), Feed::spliced()};
    std::vector<Rest> each;
    for (const int error : {ENOSYS, EINVAL, EPERM}) {
        const std::vector<Rest> refused =
            each_rest(feeds, cases_of_a_stream(), refusing(__NR_splice, STDIN_FILENO, error),
                      std::string(", splice refused with ") + strerrorname_np(error));
        each.insert(each.end(), refused.begin(), refused.end());
    }
    return each;
}

INSTANTIATE_TEST_SUITE_P(APipeThatRefusesSplice, LeavesTheInput,
                         testing::ValuesIn(each_rest_without_splice()), NamedForItsRow());

// Runs in turn on one input answer each triple in turn. An empty record
// reads as the end, and is taken by the run that meets it, so that the next
// run reads on past it.
struct InTurn : Row {
    Feed feed;
    std::vector<std::string> pieces;
    std::vector<std::string> verdicts;
    std::string rest;
};

std::vector<InTurn> runs_in_turn()
{
    const std::vector<std::string> records = {"4 ", "", "7 7 8\n", "tail"};
    const std::vector<std::string> triples = {"1 2 3\n4 4 5\n", "6 6 6\n7"};
    const std::vector<std::string> three = {all_different, two_equal, all_equal};
    return {
        {{"file"}, Feed::file(), triples, three, "\n7"},
        {{"pipe"}, Feed::pipe(), triples, three, "\n7"},
        {{"socket"}, Feed::socket(), triples, three, "\n7"},
        {{"records"}, Feed::records(), records, {two_equal, two_equal}, "tail"},
        {{"datagrams"}, Feed::datagrams(), records, {two_equal, two_equal}, "tail"},
    };
}

class RunsInTurn : public testing::TestWithParam<InTurn> {};

TEST_P(RunsInTurn, AnswerEachTriple)
{
    SharedInput input(GetParam().feed, GetParam().pieces);
    for (const std::string &verdict : GetParam().verdicts)
        expect_answer(verdict, run_on(input));
    EXPECT_EQ(input.rest(), GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(SharedInput, RunsInTurn, testing::ValuesIn(runs_in_turn()),
                         NamedForItsRow());

// The tests of FileSizeLimit run the program under a limit on the size of
// the files it writes. The limit holds for the counts that a coverage build
// writes at exit as well, so the build labels these tests file-size-limit,
// and a coverage run leaves them out. The second prompt fails, whatever the
// input.
struct SizeLimited : Row {
    Feed feed;
    bool signalled;
    std::string err;
    int status;
};

std::vector<SizeLimited> size_limits()
{
    std::vector<SizeLimited> each;
    for (const Feed &feed : {Feed::file(), Feed::pipe(), Feed::socket()}) {
        each.push_back({{feed.name() + ", SIGXFSZ ignored"},
                        feed,
                        false,
                        "equality-check: write error: File too large\n",
                        1});
        each.push_back({{feed.name() + ", SIGXFSZ ends the run"}, feed, true, "", 128 + SIGXFSZ});
    }
    return each;
}

class FileSizeLimit : public testing::TestWithParam<SizeLimited> {};

TEST_P(FileSizeLimit, LeavesTheInputWhereTheReadsStopped)
{
    const SizeLimited &c = GetParam();
    SharedInput input(c.feed, {"1 2 3\n"});
    const int output = memfd_create("output", MFD_CLOEXEC);
    const Outcome outcome = run_on(input, output_to_a_file_limited_to(output, 7, c.signalled));
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(contents_of(output), "Int A: ");
    EXPECT_EQ(input.rest(), " 2 3\n");
    close(output);
}

INSTANTIATE_TEST_SUITE_P(SharedInput, FileSizeLimit, testing::ValuesIn(size_limits()),
                         NamedForItsRow());

// A first run answers the first triple. The second starts past it, far
// enough into the input that setting a file back too far would show. Its
// standard output is a pipe of one page with room for `written` only, so
// it waits at the write after that: once the pipe is full, the program is
// in that write, whatever else a write may wait on, such as a page of the
// program's own on a slow file system. Then the pipe's reader goes, or the
// program is killed there.
const std::string input_of_two_triples = std::string(64, ' ') + "1 2 3\n4 4 5\n";

// How the parent leaves SIGPIPE to the program, how the run ends, and the
// signal that kills it where it is killed (0 where the reader goes).
struct Ending {
    const char *name;
    void (*set_up)();
    std::string err;
    int status;
    int signal;
};

struct EndedAtAWrite : Row {
    Feed feed;
    const Ending *ending;
    std::string written;
    std::string rest;
};

std::vector<EndedAtAWrite> runs_ended_at_a_write()
{
    static const std::string broken_pipe = "equality-check: write error: Broken pipe\n";
    static const Ending endings[] = {
        {"SIGPIPE ends the run", [] {}, "", 128 + SIGPIPE, 0},
        {"SIGPIPE ignored", [] { static_cast<void>(signal(SIGPIPE, SIG_IGN)); }, broken_pipe, 1, 0},
        {"SIGPIPE blocked",
         [] {
             sigset_t blocked;
             sigemptyset(&blocked);
             sigaddset(&blocked, SIGPIPE);
             sigprocmask(SIG_BLOCK, &blocked, nullptr);
         },
         broken_pipe, 1, 0},
        {"killed by SIGTERM", [] {}, "", 128 + SIGTERM, SIGTERM},
        {"killed by SIGINT", [] {}, "", 128 + SIGINT, SIGINT},
        {"killed by SIGKILL", [] {}, "", 128 + SIGKILL, SIGKILL},
    };
    const std::pair<std::string, std::string> writes[] = {
        {"Int A: ", " 4 5\n"},
        {"Int A: Int B: ", " 5\n"},
        {prompts, "\n"},
    };
    std::vector<EndedAtAWrite> each;
    // A peek offset further on than the input leaves that much less of it.
    for (const Feed &feed : {Feed::file(), Feed::pipe(), Feed::packets(), Feed::socket(),
                             Feed::socket().all_at_once().with_peek_offset(100)})
        for (const Ending &ending : endings)
            for (const auto &[written, rest] : writes)
                each.push_back({{feed.name() + ", " + ending.name + ", after " + written},
                                feed,
                                &ending,
                                written,
                                rest});
    return each;
}

class ARunEndedAtAWrite : public testing::TestWithParam<EndedAtAWrite> {};

TEST_P(ARunEndedAtAWrite, LeavesItJustPastWhatTheReadsUsed)
{
    const EndedAtAWrite &c = GetParam();
    const Feed &feed = c.feed;
    const std::string &input = input_of_two_triples;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    SharedInput shared(feed, {input});
    expect_answer(all_different, run_on(shared));
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(output[1], F_SETPIPE_SZ, page), static_cast<int>(page));
    const std::string filler(page - c.written.size(), 'x');
    ASSERT_EQ(write(output[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    Child child(Child::Streams::pipes, [&] {
        shared.as_standard_input()();
        dup2(output[1], STDOUT_FILENO);
        c.ending->set_up();
    });
    close(output[1]);
    EXPECT_TRUE(
        comes_true([&] { return holds_bytes(output[0], page); }, Clock::now() + run_time_limit))
        << "the output pipe never filled";
    EXPECT_TRUE(child.waits_in(waits_to_write));
    if (c.ending->signal == 0)
        close(output[0]);
    else
        kill(child.pid(), c.ending->signal);
    child.close_input();
    const Outcome outcome = child.finish();
    if (c.ending->signal != 0)
        close(output[0]);
    EXPECT_EQ(outcome.err, c.ending->err);
    EXPECT_EQ(outcome.status, c.ending->status);
    if (feed.peek_offset() >= 0) {
        EXPECT_EQ(shared.peek_offset(),
                  peek_offset_after(feed.peek_offset(), input.size() - c.rest.size()));
    }
    EXPECT_EQ(shared.rest(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(SharedInput, ARunEndedAtAWrite, testing::ValuesIn(runs_ended_at_a_write()),
                         NamedForItsRow());

// SIGPIPE and SIGXFSZ sent from outside end the run at once, as any other
// signal does that the program does not catch. A peek offset further on
// than what the reads used stands as it should while the program waits.
std::vector<Signalled> runs_ended_while_waiting()
{
    return each_signalled({Feed::pipe().kept_open(), Feed::socket().kept_open(),
                           Feed::socket().kept_open().with_peek_offset(0),
                           Feed::socket().kept_open().with_peek_offset(10)},
                          {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ});
}

class ARunEndedWhileWaitingForANumber : public testing::TestWithParam<Signalled> {};

TEST_P(ARunEndedWhileWaitingForANumber, LeavesItJustPastWhatTheReadsUsed)
{
    const Feed &feed = GetParam().feed;
    // "1 2" is all that the reads used: the 2 may go on.
    SharedInput input(feed, {"1 2"});
    Child child(Child::Streams::pipes, input.as_standard_input());
    EXPECT_EQ(child.read_until("Int B: "), "Int A: Int B: ");
    EXPECT_TRUE(child.waits());
    kill(child.pid(), GetParam().signal);
    EXPECT_EQ(child.finish().status, 128 + GetParam().signal);
    if (feed.peek_offset() >= 0) {
        EXPECT_EQ(input.peek_offset(), peek_offset_after(feed.peek_offset(), 3));
    }
    EXPECT_EQ(input.rest(), "");
}

INSTANTIATE_TEST_SUITE_P(SharedInput, ARunEndedWhileWaitingForANumber,
                         testing::ValuesIn(runs_ended_while_waiting()), NamedForItsRow());

// A piece is a packet. A read of part of a packet would throw the rest of
// it away, so the program makes none; where splice is refused it must read,
// and reads each packet the reads used whole, so that only the rest of the
// packet the reads stopped in is lost, and one they stopped at, having used
// none of it, stays.
std::vector<Rest> each_rest_of_packets()
{
    static const std::string blanks(4096, ' ');
    static const std::string nines(4096, '9');
    auto times = [](std::size_t count, const std::string &packet) {
        return std::vector<std::string>(count, packet);
    };
    auto then = [](std::vector<std::string> packets, const std::string &last) {
        packets.push_back(last);
        return packets;
    };
    struct Case {
        const char *name;
        std::vector<std::string> packets;
        std::string rest;
        std::string rest_without_splice;
        const std::string &verdict;
    };
    const Case cases[] = {
        {"one packet", {"1 2 3\n4 4 5\n"}, "\n4 4 5\n", "", all_different},
        {"the next packet stays", {"1 2 3\n4", "5 6\n"}, "\n45 6\n", "5 6\n", all_different},
        {"a byte a packet", {"1", " ", "2", " ", "3", "\n", "4"}, "\n4", "\n4", all_different},
        {"sixteen packets, then the rest", then(times(16, "1"), " 2 3\n"), "\n", "", all_different},
        {"numbers across packets", {"12", "34 12", "34 5\n", "6"}, "\n6", "6", two_equal},
        {"blanks past a buffer", then(times(20, blanks), "1 2 3\n7"), "\n7", "", all_different},
        {"digits past a buffer", then(then(times(20, nines), " 2147483647 5\n"), "7"), "\n7", "7",
         two_equal},
    };
    static std::vector<InputCase> with_splice;
    static std::vector<InputCase> without_splice;
    for (const Case &c : cases) {
        with_splice.push_back({c.name, c.packets, c.rest, c.verdict});
        without_splice.push_back({c.name, c.packets, c.rest_without_splice, c.verdict});
    }
    const std::vector<Feed> feeds = {Feed::packets(), Feed::packets().in_turn()};
    std::vector<Rest> each = each_rest(feeds, with_splice);
    const std::vector<Rest> refused = each_rest(
        feeds, without_splice, refusing(__NR_splice, STDIN_FILENO, ENOSYS), ", splice refused");
    each.insert(each.end(), refused.begin(), refused.end());
    return each;
}

INSTANTIATE_TEST_SUITE_P(APipeInPacketMode, LeavesTheInput,
                         testing::ValuesIn(each_rest_of_packets()), NamedForItsRow());

// A read of part of a record throws the rest of it away, so records are
// read whole, however long. A piece is a record. A peek offset beyond the
// first record shows what each record taken moves it back by.
std::vector<Rest> each_rest_of_records()
{
    static const std::string page_of_blanks(5000, ' ');
    static const std::string buffer_of_blanks(program_buffer_size + past_the_buffer, ' ');
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    static const std::string pages_of_blanks(program_buffer_size + page - 2, ' ');
    static const std::vector<InputCase> cases = {
        {"the next record stays", {"1 2 3\n4 4 5\n", "6 6 6\n"}, "6 6 6\n", all_different},
        {"a number a record", {"1 ", "2 ", "3 ", "4"}, "4", all_different},
        {"numbers across records", {"12", "34 12", "34 5\n", "6"}, "6", two_equal},
        {"a record longer than a page",
         {page_of_blanks + "1 2 3\n", "6 6 6\n"},
         "6 6 6\n",
         all_different},
        {"a record longer than the buffer",
         {buffer_of_blanks + "1 2 3\n", "6 6 6\n"},
         "6 6 6\n",
         all_different},
        {"records of whole pages, and of a byte more, longer than the buffer",
         {pages_of_blanks + "1 ", pages_of_blanks + "2  ", "3\n", "6 6 6\n"},
         "6 6 6\n",
         all_different},
        {"records longer than the buffer, one after another",
         {"1" + buffer_of_blanks, buffer_of_blanks + "1", buffer_of_blanks + "2\n", "7"},
         "7",
         two_equal},
    };
    // A socket of records comes to an end; one of datagrams never does.
    static const std::vector<InputCase> ending = {
        {"the input ends in the second record", {"1 ", "2"}, "", all_different}};
    std::vector<Rest> each =
        each_rest({Feed::records(), Feed::datagrams(), Feed::records().with_peek_offset(0),
                   Feed::records().with_peek_offset(100), Feed::netlink()},
                  cases);
    const std::vector<Rest> ended =
        each_rest({Feed::records(), Feed::records().with_peek_offset(0)}, ending);
    each.insert(each.end(), ended.begin(), ended.end());
    return each;
}

INSTANTIATE_TEST_SUITE_P(ASocketOfRecordsLosesOnlyTheRestOfTheRecordTheReadsStoppedIn,
                         LeavesTheInput, testing::ValuesIn(each_rest_of_records()),
                         NamedForItsRow());

// While the run waits for its third number, the memory it mapped for
// records longer than its buffer is that of the longest, and no more: each
// record that needs more replaces the memory of the one before. It is
// measured against a run whose records are none longer than the buffer.
struct Records : Row {
    std::vector<std::size_t> lengths;  // of the records of blanks between the first number
                                       // and the second
    std::size_t longest;               // of them
};

// The memory a run has mapped with no file behind it while it waits for the
// third number, its records of blanks between the first number and the
// second of `lengths`.
std::size_t mapped_while_waiting(const std::vector<std::size_t> &lengths)
{
    std::vector<std::string> records{"1 "};
    for (const std::size_t length : lengths)
        records.emplace_back(length, ' ');
    records.emplace_back("2 ");
    SharedInput input(Feed::records().kept_open(), records);
    Child child(Child::Streams::pipes, input.as_standard_input());
    input.read_by(child.pid());
    EXPECT_EQ(child.read_until("Int C: "), "Int A: Int B: Int C: ");
    EXPECT_TRUE(child.waits());
    return anonymous_memory_of(child.pid());
}

std::vector<Records> records_longer_than_the_buffer()
{
    const std::size_t buffer = program_buffer_size;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // A local socket of records carries none much longer than 200 KiB.
    const std::size_t longest = buffer + 16 * page;
    return {
        {{"one of whole pages"}, {buffer + page}, buffer + page},
        {{"one a byte past whole pages"}, {buffer + page + 1}, buffer + page + 1},
        {{"ever longer"}, {buffer + page + 1, buffer + 3 * page, longest}, longest},
        {{"longer, then shorter"}, {buffer + page + 1, longest, buffer + page, 10}, longest},
    };
}

class ARunOnRecords : public testing::TestWithParam<Records> {};

TEST_P(ARunOnRecords, HoldsMemoryForTheLongestRecordAlone)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto whole_pages = [page](std::size_t size) { return (size + page - 1) / page * page; };
    const std::size_t baseline = mapped_while_waiting({program_buffer_size, 10});
    EXPECT_EQ(mapped_while_waiting(GetParam().lengths) - baseline, whole_pages(GetParam().longest));
}

INSTANTIATE_TEST_SUITE_P(SharedInput, ARunOnRecords,
                         testing::ValuesIn(records_longer_than_the_buffer()), NamedForItsRow());

TEST(SharedInput, ASocketThatIsStandardOutputTooIsShared)
{
    // As for a service started on a connection: its input and its output
    // are one socket, and the commands it runs take their turns at both.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const std::string input = "1 2 3\n4 4 5\nthe rest\n";
    ASSERT_EQ(write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    const Redirect on_the_socket = [&ends] {
        dup2(ends[0], STDIN_FILENO);
        dup2(ends[0], STDOUT_FILENO);
    };
    for (const std::string &verdict : {all_different, two_equal}) {
        const Outcome outcome = run({}, on_the_socket);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        char answer[256];
        const ssize_t n = read(ends[1], answer, sizeof answer);
        EXPECT_EQ(std::string(answer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
                  prompts + verdict + "\n");
    }
    shutdown(ends[1], SHUT_WR);
    char rest[256];
    const ssize_t n = read(ends[0], rest, sizeof rest);
    EXPECT_EQ(std::string(rest, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "\nthe rest\n");
    close(ends[0]);
    close(ends[1]);
}

TEST(SharedInput, WithoutADescriptorToSpareIsStillAnswered)
{
    expect_answer(two_equal, run({"4 7", " 4\n9 9 9\n"}, limit_descriptors(1)));
}

TEST(SharedInput, WithRoomForOnePrivatePipeIsLeftJustPastWhatTheReadsUsed)
{
    // Input of several buffers needs the private pipe again and again.
    SharedInput input(Feed::pipe(), {std::string(3 * program_buffer_size, ' ') + "1 2 3\n4 4 5\n"});
    expect_answer(all_different, run_on(input, limit_descriptors(2)));
    EXPECT_EQ(input.rest(), "\n4 4 5\n");
}

}  // namespace
