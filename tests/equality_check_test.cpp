// Runs the built program as a child process, as a user or a script would,
// and checks what it writes, byte for byte, and how it exits. No wait on the
// program is without a deadline: one that hangs is killed and fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string prompts = "Int A: Int B: Int C: ";
const std::string all_equal = "All three values are equal.";
const std::string two_equal = "Two values are equal.";
const std::string all_different = "All three values are different.";

// How long one run may take before the program is killed and the test
// fails: far more than a working run needs, even under sanitizers.
constexpr auto run_time_limit = 10s;

// How long the program must stay quiet to count as waiting for input.
constexpr auto quiet_time = 300ms;

// What a finished run left behind.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;    // as a shell shows it: the exit status, or 128 plus the signal
    long peak_kib = 0;  // peak resident size
};

// Gives the child other standard streams, just before it becomes the program.
using Redirect = void (*)();

// Milliseconds from now until `deadline`, for poll; 0 once it has passed.
int milliseconds_until(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void make_non_blocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The program, running, and the test's ends of its standard streams.
class Child {
public:
    enum class Streams { pipes, terminal };

    explicit Child(Streams streams = Streams::pipes, Redirect redirect = nullptr,
                   const std::vector<std::string> &args = {})
        : deadline_(Clock::now() + run_time_limit)
    {
        signal(SIGPIPE, SIG_IGN);  // a program that stops reading must not kill the test
        if (streams == Streams::pipes)
            start_on_pipes(redirect, args);
        else
            start_on_terminal(redirect, args);
    }

    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    ~Child()
    {
        if (pid_ > 0)
            kill_and_reap(nullptr, nullptr);
        close_input();
        for (int fd : {out_, err_})
            if (fd >= 0)
                close(fd);
    }

    // Writes `text` to the program's input; false once it has stopped reading.
    bool send(std::string_view text)
    {
        while (!text.empty()) {
            pollfd fd{in_, POLLOUT, 0};
            if (poll(&fd, 1, milliseconds_until(deadline_)) == 0) {
                ADD_FAILURE() << "the program stopped taking input";
                return false;
            }
            const ssize_t n = write(in_, text.data(), text.size());
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return false;
            text.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
        return true;
    }

    void close_input()
    {
        if (in_ >= 0 && in_ != out_)
            close(in_);
        in_ = -1;
    }

    // What the program writes next: everything up to and including
    // `expected`, or what came before it went quiet for `quiet`.
    std::string read_until(std::string_view expected, std::chrono::milliseconds quiet = 5s)
    {
        const std::size_t start = out_text_.size();
        while (out_text_.find(expected, start) == std::string::npos &&
               read_some(out_, out_text_, std::min(Clock::now() + quiet, deadline_))) {
        }
        return out_text_.substr(start);
    }

    // True when the program writes nothing for a while: it waits for input.
    bool waits()
    {
        return read_until("\n", quiet_time).empty();
    }

    // Reads the program's output to its end and waits for it to exit.
    Outcome finish()
    {
        if (pid_ <= 0) {
            ADD_FAILURE() << "no program was started";
            return {};
        }
        while (read_some(out_, out_text_, deadline_)) {
        }
        while (read_some(err_, err_text_, deadline_)) {
        }
        Outcome outcome;
        int wait_status = 0;
        rusage usage{};
        while (wait4(pid_, &wait_status, WNOHANG, &usage) == 0) {
            if (Clock::now() >= deadline_) {
                ADD_FAILURE() << "the program did not finish in time and was killed";
                kill_and_reap(&wait_status, &usage);
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        pid_ = -1;
        outcome.out = out_text_;
        outcome.err = err_text_;
        outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                                : 128 + WTERMSIG(wait_status);
        outcome.peak_kib = usage.ru_maxrss;
        return outcome;
    }

private:
    [[noreturn]] static void exec_program(Redirect redirect, const std::vector<std::string> &args)
    {
        signal(SIGPIPE, SIG_DFL);  // the program must meet the default
        if (redirect != nullptr)
            redirect();
        std::vector<char *> argv{const_cast<char *>(PROGRAM_PATH)};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(PROGRAM_PATH, argv.data());
        _exit(127);
    }

    void start_on_pipes(Redirect redirect, const std::vector<std::string> &args)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
            pipe2(err, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            exec_program(redirect, args);
        }
        if (pid_ < 0)
            ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        make_non_blocking(in_);  // so that no write of the test's can hang
        out_ = out[0];
        err_ = err[0];
    }

    // Standard input, output and error are all the terminal, as in a shell.
    void start_on_terminal(Redirect redirect, const std::vector<std::string> &args)
    {
        int terminal = -1;
        pid_ = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid_ == 0)
            exec_program(redirect, args);
        if (pid_ < 0)
            ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        in_ = out_ = terminal;
        make_non_blocking(terminal);
    }

    // Appends what `fd` has to `text`, waiting for it until `until` at the
    // latest; false when nothing came or the stream has ended.
    static bool read_some(int fd, std::string &text, Clock::time_point until)
    {
        pollfd ready{fd, POLLIN, 0};
        if (fd < 0 || poll(&ready, 1, milliseconds_until(until)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);  // a closed terminal gives EIO
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    void kill_and_reap(int *wait_status, rusage *usage)
    {
        kill(pid_, SIGKILL);
        wait4(pid_, wait_status, 0, usage);  // at once: SIGKILL cannot be caught
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_text_;
    std::string err_text_;
    Clock::time_point deadline_;
};

// Runs the program with the pieces of `input`, one after another, on its
// standard input, then closes it. Input the program leaves unread is dropped.
Outcome run(const std::vector<std::string_view> &input, Redirect redirect = nullptr,
            const std::vector<std::string> &args = {})
{
    Child child(Child::Streams::pipes, redirect, args);
    for (std::string_view piece : input)
        if (!child.send(piece))
            break;
    child.close_input();
    return child.finish();
}

void expect_answer(const std::string &verdict, const Outcome &outcome)
{
    EXPECT_EQ(outcome.out, prompts + verdict + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

TEST(Dialogue, AnswersEachInputWithOneVerdictLine)
{
    struct Case {
        const char *input;
        const std::string &verdict;
    };
    const Case cases[] = {
        // the verdicts, and the equal pair in each position
        {"5 5 5", all_equal},
        {"1\n1\n2\n", two_equal},
        {"1\n2\n1\n", two_equal},
        {"2\n1\n1\n", two_equal},
        {"1 2 3", all_different},
        // signs, zeros and leading zeros: always base ten
        {"-1 -1 1", two_equal},
        {"0 -0 +0", all_equal},
        {"10 010 +10", all_equal},
        {"0000000000000000000007 7 +007", all_equal},
        {"-08 -8 8", two_equal},
        // the ends of the 32-bit range, compared exactly
        {"2147483647 -2147483648 2147483647", two_equal},
        {"-2147483648 -2147483647 2147483646", all_different},
        // out of range: saturates to the nearer end, never wraps
        {"4294967296 0 1", all_different},
        {"2147483648 2147483647 0", two_equal},
        {"-2147483649 -2147483648 0", two_equal},
        {"99999999999999999999999999 2147483647 2147483647", all_equal},
        {"-99999999999999999999999999 -2147483648 -2147483648", all_equal},
        // every kind of white space between distinct values, and every layout
        {"1\t2\t3", all_different},
        {"1\v2\f3", all_different},
        {"1\r2\n3", all_different},
        {"7 7 8\n", two_equal},
        {"7 7 8", two_equal},
        {"\t7\n\n\n 7 \r\n\v\f 7\n", all_equal},
        {"  \n 1\n\n2\n\n\n3   \n", all_different},
        // stop characters stay unread, so every later read stops at them
        {"1.5", two_equal},
        {"0x10 5 16", all_equal},
        {"12abc 12 12", two_equal},
        {"abc", all_equal},
        {"7 x 7", two_equal},
        // a sign with no digit after it is used up, not what follows
        {"- 5 5", two_equal},
        {"+-5 1 1", all_different},
        {"-x 1 1", all_equal},
        // too few values, or none: the missing ones read as 0
        {"3", two_equal},
        {"3 3", two_equal},
        {"0 0", all_equal},
        {"9 8", all_different},
        {"", all_equal},
        {" \n\n\t", all_equal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "input: \"" << c.input << '"');
        expect_answer(c.verdict, run({c.input}));
    }
}

TEST(Dialogue, IgnoresItsArguments)
{
    const std::vector<std::string> args{"--help", "-v", "1", "2", "3"};
    expect_answer(two_equal, run({"4 7 4"}, nullptr, args));
}

// Gives the program `path`, opened with `flags`, as the standard stream `fd`.
void reopen(int fd, const char *path, int flags)
{
    dup2(open(path, flags | O_CLOEXEC), fd);
}

// Standard output as a pipe whose reader has already gone.
void output_to_a_pipe_without_reader()
{
    int ends[2];
    if (pipe(ends) == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
    }
}

TEST(Streams, ReadAndWriteErrorsStopTheProgramAtOnce)
{
    struct Case {
        const char *name;
        Redirect redirect;
        const char *input;
        std::string out;
        std::string err;
        int status;
    };
    // The test's own input pipe stays open and, but for the /dev/null case,
    // empty: a program that went on reading after an error would hang.
    const Case cases[] = {
        {"input a directory", [] { reopen(STDIN_FILENO, "/", O_RDONLY); }, "",
         "Int A: ", "equality-check: read error: Is a directory\n", 1},
        {"input closed", [] { close(STDIN_FILENO); }, "",
         "Int A: ", "equality-check: read error: Bad file descriptor\n", 1},
        {"input open for writing only", [] { reopen(STDIN_FILENO, "/dev/null", O_WRONLY); }, "",
         "Int A: ", "equality-check: read error: Bad file descriptor\n", 1},
        {"output a full device", [] { reopen(STDOUT_FILENO, "/dev/full", O_WRONLY); }, "",
         "", "equality-check: write error: No space left on device\n", 1},
        {"output closed", [] { close(STDOUT_FILENO); }, "",
         "", "equality-check: write error: Bad file descriptor\n", 1},
        {"output a pipe nobody reads", output_to_a_pipe_without_reader, "",
         "", "", 128 + SIGPIPE},
        // a device that is not a terminal, written without error
        {"output /dev/null", [] { reopen(STDOUT_FILENO, "/dev/null", O_WRONLY); }, "1 2 3\n",
         "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Child child(Child::Streams::pipes, c.redirect);
        child.send(c.input);
        const Outcome outcome = child.finish();
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.status, c.status);
    }
}

void make_input_non_blocking()
{
    make_non_blocking(STDIN_FILENO);
}

TEST(NonBlockingInput, IsWaitedOnUntilItComes)
{
    Child child(Child::Streams::pipes, make_input_non_blocking);
    EXPECT_EQ(child.read_until("Int A: "), "Int A: ");
    EXPECT_TRUE(child.waits());
    child.send("4 7 4");
    child.close_input();
    expect_answer(two_equal, child.finish());
}

TEST(NonBlockingInput, NumberInTwoPiecesIsOneNumber)
{
    Child child(Child::Streams::pipes, make_input_non_blocking);
    EXPECT_EQ(child.read_until("Int A: "), "Int A: ");
    child.send("12");
    EXPECT_TRUE(child.waits());  // the number may go on
    child.send("34 1234 5\n");
    expect_answer(two_equal, child.finish());
}

// Standard output as a non-blocking pipe that is already full, so that the
// program's first write would block; the test empties it as it reads.
void fill_output_and_make_it_non_blocking()
{
    make_non_blocking(STDOUT_FILENO);
    const std::string filler(4096, 'x');
    while (write(STDOUT_FILENO, filler.data(), filler.size()) > 0) {
    }
}

TEST(NonBlockingOutput, FullPipeIsWaitedOn)
{
    Child child(Child::Streams::pipes, fill_output_and_make_it_non_blocking);
    child.send("4 7 4");
    child.close_input();
    std::this_thread::sleep_for(quiet_time);  // the program meets the full pipe
    const Outcome outcome = child.finish();
    const std::string answer = prompts + two_equal + "\n";
    ASSERT_GE(outcome.out.size(), answer.size());
    const std::size_t filler = outcome.out.size() - answer.size();
    EXPECT_GT(filler, 0u);
    EXPECT_EQ(outcome.out.find_first_not_of('x'), filler);
    EXPECT_EQ(outcome.out.substr(filler), answer);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

// A long run of the chunk's character, then the tail, as input pieces.
std::vector<std::string_view> flood(const std::string &chunk, std::size_t mib,
                                    std::string_view tail)
{
    std::vector<std::string_view> pieces((mib << 20) / chunk.size(), chunk);
    pieces.push_back(tail);
    return pieces;
}

TEST(Flood, LongRunsCostNoMemory)
{
    // Far more than the bound below: a reader that kept the run would fail.
    constexpr std::size_t flood_mib = 64;
    constexpr long margin_kib = 8 << 10;
    const long baseline_kib = run({"1 2 3"}).peak_kib;

    const std::string digits(1 << 16, '9');
    const std::string blanks(1 << 16, ' ');
    const std::string signs(1 << 16, '+');
    struct Case {
        const char *name;
        std::vector<std::string_view> input;
        const std::string &verdict;
    };
    const Case cases[] = {
        {"digits", flood(digits, flood_mib, " 2147483647 5"), two_equal},
        {"blanks", flood(blanks, flood_mib, "4 4 4"), all_equal},
        {"signs", flood(signs, flood_mib, ""), all_equal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.input);
        expect_answer(c.verdict, outcome);
        EXPECT_LT(outcome.peak_kib, baseline_kib + margin_kib);
    }
}

// A user at a terminal answers each prompt in turn, and each prompt shows
// before the program waits for its answer.
void expect_prompt_by_prompt_dialogue(Redirect redirect)
{
    Child terminal(Child::Streams::terminal, redirect);
    EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
    EXPECT_TRUE(terminal.waits());
    terminal.send("4\n");
    EXPECT_EQ(terminal.read_until("Int B: "), "4\r\nInt B: ");
    EXPECT_TRUE(terminal.waits());
    terminal.send("7\n");
    EXPECT_EQ(terminal.read_until("Int C: "), "7\r\nInt C: ");
    EXPECT_TRUE(terminal.waits());
    terminal.send("4\n");
    EXPECT_EQ(terminal.read_until(two_equal + "\r\n"), "4\r\n" + two_equal + "\r\n");
    EXPECT_EQ(terminal.finish().status, 0);
}

TEST(Terminal, EachPromptIsShownBeforeTheProgramWaits)
{
    expect_prompt_by_prompt_dialogue(nullptr);
}

TEST(Terminal, NonBlockingTerminalIsWaitedOnAtEachPrompt)
{
    expect_prompt_by_prompt_dialogue(make_input_non_blocking);
}

TEST(Terminal, ThreeNumbersOnOneLineAnswerAtOnce)
{
    Child terminal(Child::Streams::terminal);
    EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
    terminal.send("4 7 4\n");
    EXPECT_EQ(terminal.read_until(two_equal + "\r\n"),
              "4 7 4\r\nInt B: Int C: " + two_equal + "\r\n");
    EXPECT_EQ(terminal.finish().status, 0);
}

TEST(Terminal, EndOfInputAtAPromptFinishesTheDialogue)
{
    Child terminal(Child::Streams::terminal);
    EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
    terminal.send("5\n");
    EXPECT_EQ(terminal.read_until("Int B: "), "5\r\nInt B: ");
    terminal.send("\x04");  // Ctrl-D: no later read may wait for more
    EXPECT_EQ(terminal.read_until(two_equal + "\r\n"), "Int C: " + two_equal + "\r\n");
    EXPECT_EQ(terminal.finish().status, 0);
}

}  // namespace
