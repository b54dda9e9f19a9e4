// Streams and their errors: read and write errors, closed streams, the
// descriptors the program holds, and streams left non-blocking.

#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace harness;

// A limit on the size of the file standard output is, reached inside a
// prompt or inside the answer.
struct CutShort : Row {
    std::size_t limit;
};

class OutputFileSizeLimit : public testing::TestWithParam<CutShort> {};

TEST_P(OutputFileSizeLimit, AWriteCutShortIsAnError)
{
    const std::string dialogue = prompts + all_different + "\n";
    const std::size_t limit = GetParam().limit;
    const int output = memfd_create("output", MFD_CLOEXEC);
    const Outcome outcome = run({"1 2 3\n"}, output_to_a_file_limited_to(output, limit));
    EXPECT_EQ(contents_of(output), dialogue.substr(0, limit));
    EXPECT_EQ(outcome.err, "equality-check: write error: File too large\n");
    EXPECT_EQ(outcome.status, 1);
    close(output);
}

INSTANTIATE_TEST_SUITE_P(Streams, OutputFileSizeLimit,
                         testing::Values(CutShort{{"in a prompt"}, 10},
                                         CutShort{{"in the answer"}, prompts.size() + 5}),
                         NamedForItsRow());

// Gives the program `path`, opened with `flags`, as the standard stream `fd`.
// Where that fails, the child exits with a status of its own, so that the
// test never checks the program on the wrong stream.
void reopen(int fd, const char *path, int flags)
{
    const int opened = open(path, flags | O_CLOEXEC);
    if (opened < 0 || dup2(opened, fd) < 0)
        _exit(125);
}

// The stream `fd` as a pipe whose reader has already gone.
void to_a_pipe_without_reader(int fd)
{
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], fd) < 0)
        _exit(125);
    close(ends[0]);
    close(ends[1]);
}

// Standard streams as a case gives them to the program, its input, and
// what it writes and how it exits.
struct StreamCase : Row {
    Redirect redirect;
    const char *input;
    std::string out;
    std::string err;
    int status;
};

// Runs a case. The test's own input pipe stays open and, but where the
// program gets to its answer, empty: a program that went on reading after
// an error would hang.
void expect_stream_case(const StreamCase &c)
{
    Child child(Child::Streams::pipes, c.redirect);
    child.send(c.input);
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
}

class ReadAndWriteErrors : public testing::TestWithParam<StreamCase> {};

TEST_P(ReadAndWriteErrors, StopTheProgramAtOnce)
{
    expect_stream_case(GetParam());
}

std::vector<StreamCase> read_and_write_errors()
{
    return {
        {{"input a directory"},
         [] { reopen(STDIN_FILENO, "/", O_RDONLY); },
         "",
         "Int A: ",
         "equality-check: read error: Is a directory\n",
         1},
        {{"input open for writing only"},
         [] { reopen(STDIN_FILENO, "/dev/null", O_WRONLY); },
         "",
         "Int A: ",
         "equality-check: read error: Bad file descriptor\n",
         1},
        {{"output a full device"},
         [] { reopen(STDOUT_FILENO, "/dev/full", O_WRONLY); },
         "",
         "",
         "equality-check: write error: No space left on device\n",
         1},
        {{"output a pipe nobody reads"},
         [] { to_a_pipe_without_reader(STDOUT_FILENO); },
         "",
         "",
         "",
         128 + SIGPIPE},
        {{"output a pipe nobody reads, SIGPIPE ignored"},
         [] {
             static_cast<void>(signal(SIGPIPE, SIG_IGN));
             to_a_pipe_without_reader(STDOUT_FILENO);
         },
         "",
         "",
         "equality-check: write error: Broken pipe\n",
         1},
        // as on a file system that reports a lost write only at close
        {{"output that fails to close"},
         refusing(__NR_close, STDOUT_FILENO, EIO),
         "1 2 3\n",
         prompts + all_different + "\n",
         "equality-check: write error: Input/output error\n",
         1},
        {{"error output a pipe nobody reads"},
         [] {
             reopen(STDIN_FILENO, "/", O_RDONLY);
             to_a_pipe_without_reader(STDERR_FILENO);
         },
         "",
         "Int A: ",
         "",
         128 + SIGPIPE},
        // a device that is not a terminal, written without error
        {{"output /dev/null"},
         [] { reopen(STDOUT_FILENO, "/dev/null", O_WRONLY); },
         "1 2 3\n",
         "",
         "",
         0},
    };
}

INSTANTIATE_TEST_SUITE_P(Streams, ReadAndWriteErrors, testing::ValuesIn(read_and_write_errors()),
                         NamedForItsRow());

// A library preloaded into every process, one that opens a file as the
// process starts, takes the lowest number free: the stream a test closes
// would then be that file when the program starts.
class AClosedStream : public testing::TestWithParam<StreamCase> {};

TEST_P(AClosedStream, IsAnError)
{
    if (environment_takes_a_closed_stream())
        GTEST_SKIP() << "this environment opens a file in every process as it starts, and so "
                        "takes the number of a standard stream that the test closes";
    expect_stream_case(GetParam());
}

std::vector<StreamCase> closed_streams()
{
    return {
        {{"input closed"},
         [] { close(STDIN_FILENO); },
         "",
         "Int A: ",
         "equality-check: read error: Bad file descriptor\n",
         1},
        // where lseek is refused, a read of no bytes tells the closed input,
        // before any pipe the program makes could take its number
        {{"input closed, lseek refused"},
         [no_lseek = refusing(__NR_lseek, STDIN_FILENO, EPERM)] {
             close(STDIN_FILENO);
             no_lseek();
         },
         "",
         "Int A: ",
         "equality-check: read error: Bad file descriptor\n",
         1},
        {{"output closed"},
         [] { close(STDOUT_FILENO); },
         "",
         "",
         "equality-check: write error: Bad file descriptor\n",
         1},
        {{"error output closed as well"},
         [] {
             reopen(STDIN_FILENO, "/", O_RDONLY);
             close(STDERR_FILENO);
         },
         "",
         "Int A: ",
         "",
         1},
    };
}

INSTANTIATE_TEST_SUITE_P(Streams, AClosedStream, testing::ValuesIn(closed_streams()),
                         NamedForItsRow());

// Looking ahead at a pipe, the program holds a private pipe as well, and
// /dev/null once it has taken 4 KiB or more of the pipe at once, however
// often, unless splice is refused, which it then tries no more; reading a
// pipe that cannot be looked at a byte at a time, it holds a private pipe
// to splice each byte into; peeking at a stream socket, or reading one as
// it comes or a byte at a time, it holds none. The first take is of what
// comes before the 4.
struct Holding : Row {
    Feed feed;
    std::size_t first;  // blanks before the 4
    bool private_pipe;
    bool dev_null;
    Redirect sandbox = nullptr;
};

std::vector<Holding> what_is_held()
{
    const Redirect no_splice = refusing(__NR_splice, any_descriptor, EPERM);
    const Redirect no_tee = refusing(__NR_tee, any_descriptor, EPERM);
    const Feed pipe = Feed::pipe().kept_open();
    const std::size_t buffer = program_buffer_size;
    const auto case_of = [](const Feed &feed, std::size_t first, bool private_pipe, bool dev_null,
                            const Redirect &sandbox = nullptr, const std::string &how = "") {
        return Holding{{feed.name() + " after " + std::to_string(first) + " blanks" + how},
                       feed,
                       first,
                       private_pipe,
                       dev_null,
                       sandbox};
    };
    return {
        case_of(pipe, 0, true, false),
        case_of(pipe, 4094, true, false),
        case_of(pipe, 4095, true, true),
        case_of(pipe, buffer, true, true),
        case_of(pipe, 5 * buffer, true, true),
        case_of(pipe, 5 * buffer, true, false, no_splice, ", splice refused"),
        case_of(pipe, 4095, true, false, no_tee, ", tee refused"),
        case_of(pipe, 4095, false, false, together({no_tee, no_splice}),
                ", tee and splice refused"),
        case_of(Feed::packets().in_turn().kept_open(), 0, true, false),
        case_of(Feed::socket().kept_open(), buffer, false, false),
        case_of(Feed::tcp().kept_open(), 0, false, false),
        case_of(Feed::records().kept_open(), 0, false, false),
    };
}

class WhileWaiting : public testing::TestWithParam<Holding> {};

TEST_P(WhileWaiting, HoldsItsStandardStreamsAndNoMore)
{
    const Holding &c = GetParam();
    if (!available(c.feed))
        GTEST_SKIP() << c.feed.name() << " cannot be had here";
    SharedInput input(c.feed, {std::string(c.first, ' ') + "4 7"});
    Child child(Child::Streams::pipes,
                together({input.as_standard_input(), c.sandbox ? c.sandbox : [] {}}));
    EXPECT_EQ(child.read_until("Int B: "), "Int A: Int B: ");
    EXPECT_TRUE(child.waits());  // the 7 may go on
    expect_descriptors(child.pid(), c.private_pipe, c.dev_null);
}

INSTANTIATE_TEST_SUITE_P(Streams, WhileWaiting, testing::ValuesIn(what_is_held()),
                         NamedForItsRow());

TEST(Streams, WhileWaitingAtATerminalHoldsItsStandardStreamsAndNoMore)
{
    Child terminal(Child::Streams::terminal);
    EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
    EXPECT_TRUE(terminal.waits());
    expect_descriptors(terminal.pid(), false);
    terminal.send("4 7 4\n");
    EXPECT_EQ(terminal.read_until(two_equal + "\r\n"),
              "4 7 4\r\nInt B: Int C: " + two_equal + "\r\n");
    EXPECT_EQ(terminal.finish().status, 0);
}

TEST(Streams, APeerThatResetsTheConnectionIsAReadError)
{
    if (!why_no_loopback().empty())
        GTEST_SKIP() << why_no_loopback();
    int ends[2];
    ASSERT_TRUE(connect_on_loopback(ends));
    ASSERT_EQ(write(ends[1], "4 7", 3), 3);
    Child child(Child::Streams::pipes, [&ends] { dup2(ends[0], STDIN_FILENO); });
    close(ends[0]);
    EXPECT_EQ(child.read_until("Int B: "), "Int A: Int B: ");
    EXPECT_TRUE(child.waits());
    const linger reset{1, 0};  // closing then resets the connection
    ASSERT_EQ(setsockopt(ends[1], SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    close(ends[1]);
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.out, "Int A: Int B: ");
    EXPECT_EQ(outcome.err, "equality-check: read error: Connection reset by peer\n");
    EXPECT_EQ(outcome.status, 1);
}

// Nothing at first, then the rest; or a number in two pieces, which is one
// number.
struct InTwo : Row {
    std::string first;
    std::string rest;
    const std::string *verdict;
};

class NonBlockingInput : public testing::TestWithParam<InTwo> {};

TEST_P(NonBlockingInput, IsWaitedOnUntilItComes)
{
    Child child(Child::Streams::pipes, make_input_non_blocking);
    EXPECT_EQ(child.read_until("Int A: "), "Int A: ");
    child.send(GetParam().first);
    EXPECT_TRUE(child.waits());  // for input, or for more of the number
    child.send(GetParam().rest);
    child.close_input();
    expect_answer(*GetParam().verdict, child.finish());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, NonBlockingInput,
    testing::Values(InTwo{{"nothing at first"}, "", "4 7 4", &two_equal},
                    InTwo{{"digits in two pieces"}, "12", "34 1234 5\n", &two_equal},
                    InTwo{{"a sign, then its digits"}, "-", "5 -5 1", &two_equal}),
    NamedForItsRow());

// The test keeps the program's end of the stream, as a shell shares its
// input with the commands it starts. A socket whose peek offset is on is
// looked at without waiting, and waited on apart from the look.
struct Waited : Row {
    int type;  // of a local socket; 0 for a pipe
    bool non_blocking;
    int peek_offset;
};

class Asleep : public testing::TestWithParam<Waited> {};

TEST_P(Asleep, InputIsWaitedOnAndLeftAsItWas)
{
    const Waited &c = GetParam();
    int ends[2];
    ASSERT_EQ(c.type == 0 ? pipe2(ends, O_CLOEXEC)
                          : socketpair(AF_UNIX, c.type | SOCK_CLOEXEC, 0, ends),
              0);
    if (c.non_blocking)
        make_non_blocking(ends[0]);
    if (c.peek_offset >= 0) {
        ASSERT_EQ(
            setsockopt(ends[0], SOL_SOCKET, SO_PEEK_OFF, &c.peek_offset, sizeof c.peek_offset), 0);
    }
    Child child(Child::Streams::pipes, [&ends] { dup2(ends[0], STDIN_FILENO); });
    EXPECT_EQ(child.read_until("Int A: "), "Int A: ");
    EXPECT_TRUE(child.waits());
    EXPECT_TRUE(sleeps_throughout(child.pid()));
    EXPECT_EQ(write(ends[1], "4 7 4", 5), 5);
    close(ends[1]);
    expect_answer(two_equal, child.finish());
    EXPECT_EQ(fcntl(ends[0], F_GETFL) & O_NONBLOCK, c.non_blocking ? O_NONBLOCK : 0);
    close(ends[0]);
}

INSTANTIATE_TEST_SUITE_P(
    NonBlockingInput, Asleep,
    testing::Values(Waited{{"non-blocking pipe"}, 0, true, -1},
                    Waited{{"non-blocking socket"}, SOCK_STREAM, true, -1},
                    Waited{{"socket with a peek offset of 0"}, SOCK_STREAM, false, 0},
                    Waited{{"non-blocking socket with a peek offset of 1"}, SOCK_STREAM, true, 1},
                    Waited{{"records with a peek offset of 1"}, SOCK_SEQPACKET, false, 1}),
    NamedForItsRow());

// The stream `fd` as a non-blocking pipe that is already full, so that the
// program's first write to it would block; the test empties it as it reads.
void fill_and_make_non_blocking(int fd)
{
    make_non_blocking(fd);
    const std::string filler(4096, 'x');
    while (write(fd, filler.data(), filler.size()) > 0) {
    }
}

// A full pipe left non-blocking as standard output or standard error is
// waited on, asleep, until the program's text goes in whole.
struct FullPipe : Row {
    Redirect redirect;
    std::string Outcome::*stream;
    std::string text;  // what the program writes there
    int status;
};

class NonBlockingOutput : public testing::TestWithParam<FullPipe> {};

TEST_P(NonBlockingOutput, FullPipeIsWaitedOn)
{
    const FullPipe &c = GetParam();
    Child child(Child::Streams::pipes, c.redirect);
    child.send("4 7 4");
    child.close_input();
    EXPECT_TRUE(child.waits_in(polls));  // the program meets the full pipe
    EXPECT_TRUE(sleeps_throughout(child.pid()));
    const Outcome outcome = child.finish();
    const std::string &written = outcome.*c.stream;
    ASSERT_GE(written.size(), c.text.size());
    const std::size_t filler = written.size() - c.text.size();
    EXPECT_GT(filler, 0u);
    EXPECT_EQ(written.find_first_not_of('x'), filler);
    EXPECT_EQ(written.substr(filler), c.text);
    EXPECT_EQ(outcome.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Streams, NonBlockingOutput,
                         testing::Values(FullPipe{{"standard output"},
                                                  [] { fill_and_make_non_blocking(STDOUT_FILENO); },
                                                  &Outcome::out,
                                                  prompts + two_equal + "\n",
                                                  0},
                                         FullPipe{{"standard error"},
                                                  [] {
                                                      fill_and_make_non_blocking(STDERR_FILENO);
                                                      reopen(STDIN_FILENO, "/", O_RDONLY);
                                                  },
                                                  &Outcome::err,
                                                  "equality-check: read error: Is a directory\n",
                                                  1}),
                         NamedForItsRow());

}  // namespace
