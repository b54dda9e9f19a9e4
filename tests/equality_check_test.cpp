// Runs the built program as a child process, as a user or a script would,
// and checks what it writes, byte for byte, and how it exits.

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
#include <vector>

namespace {

const std::string prompts = "Int A: Int B: Int C: ";
const std::string all_equal = "All three values are equal.";
const std::string two_equal = "Two values are equal.";
const std::string all_different = "All three values are different.";

// What a run left behind.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;    // exit status; -1 when a signal ended the run
    long peak_kib = 0;  // peak resident size
};

enum class Output { captured, full_device, closed };

// Turns a freshly forked child into the program.
[[noreturn]] void exec_program(const std::vector<std::string> &args)
{
    // The test ignores SIGPIPE; the program must meet the default.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char *> argv{const_cast<char *>(PROGRAM_PATH)};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(PROGRAM_PATH, argv.data());
    _exit(127);
}

int exit_status(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// Runs the program with the pieces of `input`, one after another, on its
// standard input. Input the program leaves unread is dropped.
Outcome run(const std::vector<std::string_view> &input, Output output = Output::captured,
            const std::vector<std::string> &args = {})
{
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        if (output == Output::captured)
            dup2(out[1], STDOUT_FILENO);
        else if (output == Output::full_device)
            dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
        else
            close(STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        exec_program(args);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    Outcome outcome;
    auto piece = input.begin();
    std::size_t sent = 0;  // of the current piece
    std::vector<pollfd> fds{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    auto close_input = [&] { close(in[1]); fds[2].fd = -1; };
    if (piece == input.end())
        close_input();
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        poll(fds.data(), fds.size(), -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? outcome.out : outcome.err).append(buffer, n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(in[1], piece->data() + sent, piece->size() - sent);
            if (n < 0 && errno != EAGAIN) {  // the program has stopped reading
                close_input();
                continue;
            }
            sent += std::max<ssize_t>(n, 0);
            if (sent == piece->size()) {
                sent = 0;
                if (++piece == input.end())
                    close_input();
            }
        }
    }
    if (fds[2].fd >= 0)
        close_input();

    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    outcome.status = exit_status(status);
    outcome.peak_kib = usage.ru_maxrss;
    return outcome;
}

Outcome run(std::string_view input, Output output = Output::captured)
{
    return run(std::vector<std::string_view>{input}, output);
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
        // every kind of white space, and every layout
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
        expect_answer(c.verdict, run(c.input));
    }
}

TEST(Dialogue, IgnoresItsArguments)
{
    const std::vector<std::string> args{"--help", "-v", "1", "2", "3"};
    expect_answer(two_equal, run({"4 7 4"}, Output::captured, args));
}

TEST(WriteFailure, FullDeviceIsReportedOnce)
{
    const Outcome outcome = run("1 2 3", Output::full_device);
    EXPECT_EQ(outcome.err, "equality-check: write error: No space left on device\n");
    EXPECT_EQ(outcome.status, 1);
}

TEST(WriteFailure, ClosedOutputIsReported)
{
    const Outcome outcome = run("1 2 3", Output::closed);
    EXPECT_EQ(outcome.err, "equality-check: write error: Bad file descriptor\n");
    EXPECT_EQ(outcome.status, 1);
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
    const long baseline_kib = run("1 2 3").peak_kib;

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

// A program on the other side of a pseudo-terminal, typed at as a user would.
class Terminal : public testing::Test {
protected:
    void SetUp() override
    {
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        ASSERT_GE(pid_, 0) << std::strerror(errno);
        if (pid_ == 0)
            exec_program({});
    }

    void TearDown() override
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0)
            close(terminal_);
    }

    void type(std::string_view keys)
    {
        ASSERT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // What the screen shows next: everything up to and including `expected`,
    // or what came before the program went quiet for `wait`.
    std::string screen_until(std::string_view expected,
                             std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        std::string seen;
        while (seen.find(expected) == std::string::npos) {
            pollfd fd{terminal_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0)
                break;
            char buffer[256];
            const ssize_t n = read(terminal_, buffer, sizeof buffer);
            if (n <= 0)  // the program has gone and closed the terminal
                break;
            seen.append(buffer, n);
        }
        return seen;
    }

    // True when nothing more shows for a while: the program waits.
    bool waits()
    {
        return screen_until("\n", std::chrono::milliseconds(300)).empty();
    }

    int exit_status_of_program()
    {
        int status = 0;
        exited_ = waitpid(pid_, &status, 0) == pid_;
        return exit_status(status);
    }

    int terminal_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
};

TEST_F(Terminal, EachPromptIsShownBeforeTheProgramWaits)
{
    EXPECT_EQ(screen_until("Int A: "), "Int A: ");
    EXPECT_TRUE(waits());
    type("4\n");
    EXPECT_EQ(screen_until("Int B: "), "4\r\nInt B: ");
    EXPECT_TRUE(waits());
    type("7\n");
    EXPECT_EQ(screen_until("Int C: "), "7\r\nInt C: ");
    EXPECT_TRUE(waits());
    type("4\n");
    EXPECT_EQ(screen_until(two_equal + "\r\n"), "4\r\n" + two_equal + "\r\n");
    EXPECT_EQ(exit_status_of_program(), 0);
}

TEST_F(Terminal, ThreeNumbersOnOneLineAnswerAtOnce)
{
    EXPECT_EQ(screen_until("Int A: "), "Int A: ");
    type("4 7 4\n");
    EXPECT_EQ(screen_until(two_equal + "\r\n"), "4 7 4\r\nInt B: Int C: " + two_equal + "\r\n");
    EXPECT_EQ(exit_status_of_program(), 0);
}

TEST_F(Terminal, EndOfInputAtAPromptFinishesTheDialogue)
{
    EXPECT_EQ(screen_until("Int A: "), "Int A: ");
    type("5\n");
    EXPECT_EQ(screen_until("Int B: "), "5\r\nInt B: ");
    type("\x04");  // Ctrl-D: no later read may wait for more
    EXPECT_EQ(screen_until(two_equal + "\r\n"), "Int C: " + two_equal + "\r\n");
    EXPECT_EQ(exit_status_of_program(), 0);
}

}  // namespace
