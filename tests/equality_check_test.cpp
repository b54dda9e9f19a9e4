// Runs the built program as a child process, as a user or a script would,
// and checks what it writes, byte for byte, and how it exits. No wait on the
// program is without a deadline: one that hangs is killed and fails.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using Clock = std::chrono::steady_clock;

const std::string prompts = "Int A: Int B: Int C: ";
const std::string all_equal = "All three values are equal.";
const std::string two_equal = "Two values are equal.";
const std::string all_different = "All three values are different.";

// How long one run may take before the program is killed and the test
// fails: far more than a working run needs, even under sanitizers.
constexpr auto run_time_limit = 10s;

// What a finished run left behind.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;    // as a shell shows it: the exit status, or 128 plus the signal
    long peak_kib = 0;  // peak resident size
};

// Gives the child other standard streams, just before it becomes the program.
using Redirect = std::function<void()>;

// What the child runs: the program, with its arguments, or a command that
// runs the program.
using Command = std::vector<std::string>;
const Command program{PROGRAM_PATH};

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

// The state of process `pid` as /proc tells it: 'S' asleep, 'R' running or
// waiting for a CPU, and so on; '?' where there is no such process.
char state_of(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    char text[512];
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = file < 0 ? -1 : read(file, text, sizeof text);
    if (file >= 0)
        close(file);
    if (n <= 0)
        return '?';
    // The state follows the command name, which is in parentheses and may
    // hold any character.
    const std::string_view stat(text, static_cast<std::size_t>(n));
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string_view::npos && name_end + 2 < stat.size() ? stat[name_end + 2]
                                                                            : '?';
}

// True when process `pid` is asleep every time it is looked at for half a
// second. A process that waits by trying again and again is running, or
// waiting for a CPU, however loaded the machine is.
bool sleeps_throughout(pid_t pid)
{
    for (int sample = 0; sample < 100; ++sample) {
        const char state = state_of(pid);
        if (state != 'S') {
            ADD_FAILURE() << "the program's state was " << state << " at sample " << sample;
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// True when process `pid` has ended, or is no more.
bool has_ended(pid_t pid)
{
    const char state = state_of(pid);
    return state == 'Z' || state == 'X' || state == '?';
}

// The system call a process is blocked in: its number, as <sys/syscall.h>
// names them, and its first argument.
struct Call {
    long number;
    long first;
};

// Whether a process blocked in `call` waits for its standard input: for more
// of it to come, or, where it is non-blocking, polling.
bool waits_for_input(Call call)
{
    const bool reads =
        call.number == SYS_read || call.number == SYS_tee || call.number == SYS_recvfrom;
#ifdef SYS_poll
    if (call.number == SYS_poll)
        return true;
#endif
    return (reads && call.first == STDIN_FILENO) || call.number == SYS_ppoll;
}

// Whether a process blocked in `call` waits to write to standard output.
bool waits_to_write(Call call)
{
    return call.number == SYS_writev && call.first == STDOUT_FILENO;
}

// Whether a process blocked in `call` polls, as it does on a stream left
// non-blocking.
bool polls(Call call)
{
#ifdef SYS_poll
    if (call.number == SYS_poll)
        return true;
#endif
    return call.number == SYS_ppoll;
}

// Waits until process `pid` is blocked in a system call that `wanted`
// accepts, as /proc/PID/syscall tells it, and returns true; false where the
// process ends first or `deadline` passes. So a test knows where the program
// stands, whatever the load on the machine.
bool wait_until_blocked(pid_t pid, bool (*wanted)(Call), Clock::time_point deadline)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    while (Clock::now() < deadline && !has_ended(pid)) {
        char text[256];
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = file < 0 ? -1 : read(file, text, sizeof text - 1);
        if (file >= 0)
            close(file);
        if (n > 0) {
            text[n] = '\0';
            // "NUMBER FIRST ..." in a call, "running" or "-1 ..." outside one
            char *after_number = nullptr;
            const long number = std::strtol(text, &after_number, 10);
            if (after_number != text && number >= 0 &&
                wanted({number, std::strtol(after_number, nullptr, 16)}))
                return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The descriptors process `pid` holds, each with what it is open on, such as
// "0 pipe:[1234]" or "3 /dev/pts/2", in the order of their numbers.
std::vector<std::string> descriptors_of(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
    std::vector<std::string> held;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[256];
        const std::string path = folder + std::to_string(fd);
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n > 0)
            held.push_back(std::to_string(fd) + " " +
                           std::string(target, static_cast<std::size_t>(n)));
    }
    return held;
}

// Checks that process `pid` holds its three standard streams and, where it
// looks ahead at a pipe, the two ends of a private pipe of its own, and
// nothing more.
void expect_descriptors(pid_t pid, bool private_pipe)
{
    const std::vector<std::string> held = descriptors_of(pid);
    SCOPED_TRACE(testing::PrintToString(held));
    ASSERT_EQ(held.size(), private_pipe ? 5u : 3u);
    for (std::size_t fd = 0; fd < held.size(); ++fd)
        EXPECT_EQ(held[fd].substr(0, held[fd].find(' ')), std::to_string(fd));
    if (private_pipe) {
        const std::string copies = held[3].substr(2);
        EXPECT_EQ(copies.rfind("pipe:[", 0), 0u);
        EXPECT_EQ(held[4].substr(2), copies) << "both ends of one pipe";
        EXPECT_NE(held[0].substr(2), copies) << "not standard input's";
    }
}

// The program, running, and the test's ends of its standard streams.
class Child {
public:
    enum class Streams { pipes, terminal };

    explicit Child(Streams streams = Streams::pipes, const Redirect &redirect = nullptr,
                   const Command &command = program)
        : deadline_(Clock::now() + run_time_limit)
    {
        // A program that stops reading must not kill the test.
        static_cast<void>(signal(SIGPIPE, SIG_IGN));
        if (streams == Streams::pipes)
            start_on_pipes(redirect, command);
        else
            start_on_terminal(redirect, command);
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

    // True when the program waits for more input, having written nothing
    // since the test last read its output.
    bool waits()
    {
        return waits_in(waits_for_input) && !read_some(out_, out_text_, Clock::now());
    }

    // True once the program is blocked in a system call that `wanted`
    // accepts; false where it ends first.
    bool waits_in(bool (*wanted)(Call))
    {
        return wait_until_blocked(pid_, wanted, deadline_);
    }

    // Reads the program's output to its end and waits for it to exit.
    Outcome finish()
    {
        if (pid_ <= 0) {
            ADD_FAILURE() << "no program was started";
            return {};
        }
        read_to_the_end();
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
        outcome.status =
            WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        outcome.peak_kib = usage.ru_maxrss;
        return outcome;
    }

    pid_t pid() const
    {
        return pid_;
    }

    // Kills the program where it stands, as a user or a script might.
    void kill_now()
    {
        kill_and_reap(nullptr, nullptr);
    }

private:
    [[noreturn]] static void exec_program(const Redirect &redirect, const Command &command)
    {
        // Should the test itself be killed, at ctest's timeout say, the
        // program goes with it rather than run on. A group of its own lets
        // the test kill what the child starts too, such as the program that
        // strace runs.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);  // a terminal's child leads a session, and a group, already
        // The program meets the default action of every signal a test
        // sends or makes happen, and none blocked, whatever the test's own
        // parent left it.
        for (const int sig : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP})
            static_cast<void>(signal(sig, SIG_DFL));
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (redirect != nullptr)
            redirect();
        // Nothing the test itself inherited goes on to the program.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        std::vector<char *> argv;
        for (const std::string &arg : command)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }

    void start_on_pipes(const Redirect &redirect, const Command &command)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            exec_program(redirect, command);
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
    void start_on_terminal(const Redirect &redirect, const Command &command)
    {
        int terminal = -1;
        pid_ = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid_ == 0)
            exec_program(redirect, command);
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
        return append_ready(fd, text);
    }

    // Appends what `fd`, ready, has to `text`; false when it has ended.
    static bool append_ready(int fd, std::string &text)
    {
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);  // a closed terminal gives EIO
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // Reads standard output and error to their ends, or to the deadline, both
    // at once: the program may be held up writing to either.
    void read_to_the_end()
    {
        pollfd streams[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string *const texts[] = {&out_text_, &err_text_};
        while ((streams[0].fd >= 0 || streams[1].fd >= 0) &&
               poll(streams, std::size(streams), milliseconds_until(deadline_)) > 0)
            for (std::size_t i = 0; i < std::size(streams); ++i)
                if (streams[i].revents != 0 && !append_ready(streams[i].fd, *texts[i]))
                    streams[i].fd = -1;  // poll passes it over from now on
    }

    void kill_and_reap(int *wait_status, rusage *usage)
    {
        kill(-pid_, SIGKILL);                // the child's whole group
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
Outcome run(const std::vector<std::string_view> &input, const Redirect &redirect = nullptr,
            const Command &command = program)
{
    Child child(Child::Streams::pipes, redirect, command);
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
        std::string_view input;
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
        {"2147483648 2147483646 0", all_different},
        {"2147483648 2147483647 0", two_equal},
        {"-2147483649 -2147483648 0", two_equal},
        {"-2147483649 -2147483647 0", all_different},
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
        // NUL, no-break space and next line are no white space: they stop reads
        {"5\0 5 5"sv, two_equal},
        {"5\xA0 5 5", two_equal},
        {"5\x85 5 5", two_equal},
        // a sign with no digit after it is used up, not what follows
        {"- 5 5", two_equal},
        {"+-5 1 1", all_different},
        {"-x 1 1", all_equal},
        // a zero before a sign is a number of its own
        {"0-5 1 1", all_different},
        // too few values, or none: the missing ones read as 0
        {"3", two_equal},
        {"3 3", two_equal},
        {"0 0", all_equal},
        {"9 8", all_different},
        {"", all_equal},
        {" \n\n\t", all_equal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("input: " + testing::PrintToString(std::string(c.input)));
        expect_answer(c.verdict, run({c.input}));
    }
}

TEST(Dialogue, IgnoresItsArguments)
{
    const Command with_arguments{PROGRAM_PATH, "--help", "-v", "1", "2", "3"};
    expect_answer(two_equal, run({"4 7 4"}, nullptr, with_arguments));
}

// What the test shares with the program as its input, as a shell's
// commands share theirs.
enum class Source {
    file,       // a seekable file, holding all the pieces
    pipe,       // a pipe
    packets,    // a pipe in packet mode, a piece a packet
    socket,     // a stream socket of a local pair
    tcp,        // a TCP connection on the loopback
    records,    // a local socket of records (SOCK_SEQPACKET), a piece a record
    datagrams,  // a local socket of datagrams (SOCK_DGRAM), a piece a datagram
};

// How the test writes the pieces to a pipe or a socket: each once the
// program waits for more, or all at once; then it closes its end, or keeps
// it until the program is done. Where the program's end is non-blocking, it
// is left so.
struct Feed {
    const char *name;
    Source source;
    bool in_turn;
    bool kept_open;
    bool non_blocking;

    static const Feed file, pipe, non_blocking_pipe, pipe_kept_open, packets, packets_in_turn,
        socket, non_blocking_socket, socket_kept_open, tcp, records, datagrams;
};

const Feed Feed::file{"file", Source::file, false, false, false};
const Feed Feed::pipe{"pipe", Source::pipe, true, false, false};
const Feed Feed::non_blocking_pipe{"non-blocking pipe", Source::pipe, true, false, true};
const Feed Feed::pipe_kept_open{"pipe kept open", Source::pipe, true, true, false};
const Feed Feed::packets{"packets", Source::packets, false, false, false};
const Feed Feed::packets_in_turn{"packets in turn", Source::packets, true, false, false};
const Feed Feed::socket{"socket", Source::socket, true, false, false};
const Feed Feed::non_blocking_socket{"non-blocking socket", Source::socket, true, false, true};
const Feed Feed::socket_kept_open{"socket kept open", Source::socket, true, true, false};
const Feed Feed::tcp{"TCP", Source::tcp, true, false, false};
const Feed Feed::records{"records", Source::records, true, false, false};
const Feed Feed::datagrams{"datagrams", Source::datagrams, true, false, false};

// The two ends of a TCP connection on the loopback, the accepted one first,
// made through a listening socket of its own on a port the system chooses.
bool connect_on_loopback(int ends[2])
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto *const generic = reinterpret_cast<sockaddr *>(&address);
    bool made = listener >= 0 && bind(listener, generic, size) == 0 && listen(listener, 1) == 0 &&
                getsockname(listener, generic, &size) == 0;
    ends[1] = made ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    made = ends[1] >= 0 && connect(ends[1], generic, size) == 0;
    ends[0] = made ? accept4(listener, generic, &size, SOCK_CLOEXEC) : -1;
    close(listener);
    return ends[0] >= 0;
}

// Makes `ends`, the program's end first, for one of the sources that are no
// file.
bool make_ends(Source source, int ends[2])
{
    switch (source) {
    case Source::pipe:
        return pipe2(ends, O_CLOEXEC) == 0;
    case Source::packets:
        return pipe2(ends, O_CLOEXEC | O_DIRECT) == 0;
    case Source::socket:
        return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
    case Source::tcp:
        return connect_on_loopback(ends);
    case Source::records:
        return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0;
    case Source::datagrams:
        return socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) == 0;
    case Source::file:
        break;
    }
    return false;
}

// An input the test shares with the programs it runs: it gives them their
// standard input, and afterwards reads what they left there.
class SharedInput {
public:
    SharedInput(const Feed &feed, std::vector<std::string> pieces) : feed_(feed)
    {
        if (feed.source == Source::file) {
            ends_[0] = memfd_create("input", MFD_CLOEXEC);
            for (const std::string &piece : pieces)
                EXPECT_EQ(write(ends_[0], piece.data(), piece.size()),
                          static_cast<ssize_t>(piece.size()));
            lseek(ends_[0], 0, SEEK_SET);
            return;
        }
        EXPECT_TRUE(make_ends(feed.source, ends_)) << feed.name << ": " << std::strerror(errno);
        if (feed.non_blocking)
            make_non_blocking(ends_[0]);
        make_non_blocking(ends_[1]);  // so that no write of the test's can hang
        writer_ = std::thread([this, pieces = std::move(pieces)] { write_pieces(pieces); });
    }

    SharedInput(const SharedInput &) = delete;
    SharedInput &operator=(const SharedInput &) = delete;

    ~SharedInput()
    {
        release_writer();
        read_by(-1);
        if (writer_.joinable())
            writer_.join();
        close(ends_[0]);
    }

    // Gives the program the input as its standard input.
    Redirect as_standard_input() const
    {
        const int fd = ends_[0];
        return [fd] { dup2(fd, STDIN_FILENO); };
    }

    // Tells the writer which process reads the input, so that it can write
    // each piece in turn once that process waits for more; -1 for none.
    void read_by(pid_t pid)
    {
        if (!reader_set_) {
            reader_.set_value(pid);
            reader_set_ = true;
        }
    }

    bool non_blocking() const
    {
        return (fcntl(ends_[0], F_GETFL) & O_NONBLOCK) != 0;
    }

    // What the programs left of the input, read to its end.
    std::string rest()
    {
        release_writer();
        read_by(-1);
        // Datagrams never come to an end: what is left is what the socket
        // holds once the writer is done.
        const bool endless = feed_.source == Source::datagrams;
        if (endless && writer_.joinable())
            writer_.join();
        std::string text;
        const auto deadline = Clock::now() + run_time_limit;
        std::vector<char> buffer(1 << 16);  // room for a whole record
        for (;;) {
            pollfd ready{ends_[0], POLLIN, 0};
            if (poll(&ready, 1, endless ? 0 : milliseconds_until(deadline)) <= 0) {
                if (endless)
                    break;
                ADD_FAILURE() << "the input did not come to its end in time";
                break;
            }
            const ssize_t n = read(ends_[0], buffer.data(), buffer.size());
            if (n <= 0 && !(n < 0 && errno == EAGAIN))
                break;
            text.append(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
        if (writer_.joinable())
            writer_.join();
        return text;
    }

private:
    // Writes the pieces, in turn where the feed says so: each after the
    // first once the reader waits for more, so that it meets each on its own.
    void write_pieces(const std::vector<std::string> &pieces)
    {
        const auto deadline = Clock::now() + run_time_limit;
        const std::shared_future<pid_t> reader = reader_.get_future().share();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0 && feed_.in_turn && reader.wait_until(deadline) == std::future_status::ready)
                wait_until_blocked(reader.get(), waits_for_input, deadline);
            if (!write_whole(pieces[i], deadline))
                return close_writer();  // nobody reads: the test fails on the rest
        }
        if (feed_.kept_open)
            released_.get_future().wait_until(deadline);
        close_writer();
    }

    // Writes `text` in one write where the source keeps records, or in as
    // many as the reader lets through.
    bool write_whole(std::string_view text, Clock::time_point deadline)
    {
        while (!text.empty()) {
            pollfd ready{ends_[1], POLLOUT, 0};
            if (poll(&ready, 1, milliseconds_until(deadline)) <= 0)
                return false;
            const ssize_t n = write(ends_[1], text.data(), text.size());
            text.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
        return true;
    }

    void close_writer()
    {
        close(ends_[1]);
    }

    void release_writer()
    {
        if (feed_.kept_open && !released_set_) {
            released_.set_value();
            released_set_ = true;
        }
    }

    Feed feed_;
    int ends_[2] = {-1, -1};
    std::thread writer_;
    std::promise<pid_t> reader_;
    bool reader_set_ = false;
    std::promise<void> released_;
    bool released_set_ = false;
};

Outcome run_on(SharedInput &input, const Redirect &also = nullptr, const Command &command = program)
{
    Child child(
        Child::Streams::pipes,
        [&input, &also] {
            input.as_standard_input()();
            if (also != nullptr)
                also();
        },
        command);
    input.read_by(child.pid());
    child.close_input();
    return child.finish();
}

// An input, in the pieces it comes in, what a run leaves of it, and the
// run's answer.
struct InputCase {
    const char *name;
    std::vector<std::string> pieces;
    std::string rest;
    const std::string &verdict;
};

// Every feed that a run leaves just past what its reads used.
const Feed every_feed[] = {Feed::file,
                           Feed::pipe,
                           Feed::non_blocking_pipe,
                           Feed::pipe_kept_open,
                           Feed::packets,
                           Feed::packets_in_turn,
                           Feed::socket,
                           Feed::non_blocking_socket,
                           Feed::socket_kept_open,
                           Feed::tcp};

TEST(SharedInput, IsLeftJustPastWhatTheReadsUsed)
{
    // Blanks that end two bytes short of one read buffer and of two, so
    // that what follows them straddles the end of a buffer; and more than a
    // pipe holds, so that a pipe's writer waits for the program to read on.
    const std::string blanks((1 << 16) - 2, ' ');
    const std::string more_blanks((2 << 16) - 2, ' ');
    const std::string flood(1 << 20, 'x');
    const InputCase cases[] = {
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
        // runs that stop only at the end: no input is kept open for them
        {"the input ends inside the third number", {"1 2 34"}, "", all_different},
        {"empty", {}, "", all_equal},
    };
    for (const Feed feed : every_feed)
        for (const InputCase &c : cases) {
            if (feed.kept_open && c.rest.empty())
                continue;
            SCOPED_TRACE(std::string(feed.name) + ": " + c.name);
            SharedInput input(feed, c.pieces);
            expect_answer(c.verdict, run_on(input));
            EXPECT_EQ(input.non_blocking(), feed.non_blocking);
            const std::string rest = input.rest();
            EXPECT_EQ(rest.size(), c.rest.size());
            EXPECT_TRUE(rest == c.rest) << "left: " << testing::PrintToString(rest.substr(0, 80));
        }
}

TEST(SharedInput, RunsInTurnAnswerEachTriple)
{
    for (const Feed feed : {Feed::file, Feed::pipe, Feed::socket}) {
        SCOPED_TRACE(feed.name);
        SharedInput input(feed, {"1 2 3\n4 4 5\n", "6 6 6\n7"});
        expect_answer(all_different, run_on(input));
        expect_answer(two_equal, run_on(input));
        expect_answer(all_equal, run_on(input));
        EXPECT_EQ(input.rest(), "\n7");
    }
}

TEST(SharedInput, AFileFarPastFourGibibytesIsLeftJustPastWhatTheReadsUsed)
{
    // Offsets this large need a 64-bit file offset even in a 32-bit build.
    constexpr off_t start = off_t{5} << 30;
    const std::string text = "1 2 3\n4 4 5\n";
    const int file = memfd_create("input", MFD_CLOEXEC);
    ASSERT_EQ(pwrite(file, text.data(), text.size(), start), static_cast<ssize_t>(text.size()));
    lseek(file, start, SEEK_SET);
    expect_answer(all_different, run({}, [file] { dup2(file, STDIN_FILENO); }));
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), start + 5);
    close(file);
}

// Output to `file`, which may grow to `size` bytes and no further: a write
// beyond is cut at the limit, and the next one fails with EFBIG. Unless
// SIGXFSZ is left ignored, that signal ends the program there.
Redirect output_to_a_file_limited_to(int file, rlim_t size, bool signalled = false)
{
    return [file, size, signalled] {
        dup2(file, STDOUT_FILENO);
        if (!signalled)
            static_cast<void>(signal(SIGXFSZ, SIG_IGN));
        const rlimit limit{size, size};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
}

// All that `file` holds, from its start.
std::string contents_of(int file)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = pread(file, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// The tests of FileSizeLimit run the program under a limit on the size of
// the files it writes. The limit holds for the counts that a coverage build
// writes at exit as well, so the build labels these tests file-size-limit,
// and a coverage run leaves them out.

TEST(FileSizeLimit, AWriteCutShortIsAnError)
{
    const std::string dialogue = prompts + all_different + "\n";
    for (const std::size_t limit : {std::size_t{10}, prompts.size() + 5}) {
        SCOPED_TRACE(limit);
        const int output = memfd_create("output", MFD_CLOEXEC);
        const Outcome outcome = run({"1 2 3\n"}, output_to_a_file_limited_to(output, limit));
        EXPECT_EQ(contents_of(output), dialogue.substr(0, limit));
        EXPECT_EQ(outcome.err, "equality-check: write error: File too large\n");
        EXPECT_EQ(outcome.status, 1);
        close(output);
    }
}

TEST(FileSizeLimit, LeavesTheInputWhereTheReadsStopped)
{
    struct Case {
        const char *name;
        bool signalled;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {"SIGXFSZ ignored", false, "equality-check: write error: File too large\n", 1},
        {"SIGXFSZ ends the run", true, "", 128 + SIGXFSZ},
    };
    for (const Feed feed : {Feed::file, Feed::pipe, Feed::socket})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(feed.name) + ", " + c.name);
            SharedInput input(feed, {"1 2 3\n"});
            // The second prompt fails, whatever the input.
            const int output = memfd_create("output", MFD_CLOEXEC);
            const Outcome outcome =
                run_on(input, output_to_a_file_limited_to(output, 7, c.signalled));
            EXPECT_EQ(outcome.err, c.err);
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(contents_of(output), "Int A: ");
            EXPECT_EQ(input.rest(), " 2 3\n");
            close(output);
        }
}

TEST(SharedInput, ARunEndedAtAWriteLeavesItJustPastWhatTheReadsUsed)
{
    // A first run answers the first triple. The second starts past it, far
    // enough into the input that setting a file back too far would show.
    // Its standard output is a pipe of one page with room for `written`
    // only, so it waits at the write after that; then the pipe's reader
    // goes, or the program is killed there.
    const std::string input = std::string(64, ' ') + "1 2 3\n4 4 5\n";
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    struct Case {
        std::string written;
        std::string rest;
    };
    const Case cases[] = {
        {"Int A: ", " 4 5\n"},
        {"Int A: Int B: ", " 5\n"},
        {prompts, "\n"},
    };
    // How the parent leaves SIGPIPE to the program, how the run ends, and
    // the signal that kills it where it is killed (0 where the reader goes).
    struct Ending {
        const char *name;
        void (*set_up)();
        std::string err;
        int status;
        int signal;
    };
    const std::string broken_pipe = "equality-check: write error: Broken pipe\n";
    const Ending endings[] = {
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
    for (const Feed feed : {Feed::file, Feed::pipe, Feed::packets, Feed::socket})
        for (const Ending &ending : endings)
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(feed.name) + ", " + ending.name + ", after " + c.written);
                SharedInput shared(feed, {input});
                expect_answer(all_different, run_on(shared));
                int output[2];
                ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
                ASSERT_EQ(fcntl(output[1], F_SETPIPE_SZ, page), static_cast<int>(page));
                const std::string filler(page - c.written.size(), 'x');
                ASSERT_EQ(write(output[1], filler.data(), filler.size()),
                          static_cast<ssize_t>(filler.size()));
                Child child(Child::Streams::pipes, [&] {
                    shared.as_standard_input()();
                    dup2(output[1], STDOUT_FILENO);
                    ending.set_up();
                });
                close(output[1]);
                EXPECT_TRUE(child.waits_in(waits_to_write));
                if (ending.signal == 0)
                    close(output[0]);
                else
                    kill(child.pid(), ending.signal);
                child.close_input();
                const Outcome outcome = child.finish();
                if (ending.signal != 0)
                    close(output[0]);
                EXPECT_EQ(outcome.err, ending.err);
                EXPECT_EQ(outcome.status, ending.status);
                EXPECT_EQ(shared.rest(), c.rest);
            }
}

TEST(SharedInput, ARunEndedWhileWaitingForANumberLeavesItJustPastWhatTheReadsUsed)
{
    // SIGPIPE and SIGXFSZ sent from outside end the run at once, as any
    // other signal does that the program does not catch.
    const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ};
    for (const Feed feed : {Feed::pipe_kept_open, Feed::socket_kept_open})
        for (const int signal : signals) {
            SCOPED_TRACE(std::string(feed.name) + ", " + strsignal(signal));
            // "1 2" is all that the reads used: the 2 may go on.
            SharedInput input(feed, {"1 2"});
            Child child(Child::Streams::pipes, input.as_standard_input());
            EXPECT_EQ(child.read_until("Int B: "), "Int A: Int B: ");
            EXPECT_TRUE(child.waits());
            kill(child.pid(), signal);
            EXPECT_EQ(child.finish().status, 128 + signal);
            EXPECT_EQ(input.rest(), "");
        }
}

TEST(SharedInput, APipeInPacketModeIsLeftJustPastWhatTheReadsUsed)
{
    // A piece is a packet. A read of part of a packet would throw the rest
    // of it away, so the program makes none.
    const std::string blanks(4096, ' ');
    const std::string nines(4096, '9');
    auto times = [](std::size_t count, const std::string &packet) {
        return std::vector<std::string>(count, packet);
    };
    auto then = [](std::vector<std::string> packets, const std::string &last) {
        packets.push_back(last);
        return packets;
    };
    const InputCase cases[] = {
        {"one packet", {"1 2 3\n4 4 5\n"}, "\n4 4 5\n", all_different},
        {"a byte a packet", {"1", " ", "2", " ", "3", "\n", "4"}, "\n4", all_different},
        {"sixteen packets, then the rest", then(times(16, "1"), " 2 3\n"), "\n", all_different},
        {"numbers across packets", {"12", "34 12", "34 5\n", "6"}, "\n6", two_equal},
        {"blanks past a buffer", then(times(20, blanks), "1 2 3\n7"), "\n7", all_different},
        {"digits past a buffer", then(times(20, nines), " 2147483647 5\n7"), "\n7", two_equal},
    };
    for (const Feed feed : {Feed::packets, Feed::packets_in_turn})
        for (const InputCase &c : cases) {
            SCOPED_TRACE(std::string(feed.name) + ": " + c.name);
            SharedInput input(feed, c.pieces);
            expect_answer(c.verdict, run_on(input));
            EXPECT_EQ(input.rest(), c.rest);
        }
}

TEST(SharedInput, ASocketOfRecordsLosesOnlyTheRestOfTheRecordTheReadsStoppedIn)
{
    // A read of part of a record throws the rest of it away, so records are
    // read as they come. A piece is a record.
    const InputCase cases[] = {
        {"the next record stays", {"1 2 3\n4 4 5\n", "6 6 6\n"}, "6 6 6\n", all_different},
        {"a number a record", {"1 ", "2 ", "3 ", "4"}, "4", all_different},
        {"numbers across records", {"12", "34 12", "34 5\n", "6"}, "6", two_equal},
    };
    for (const Feed feed : {Feed::records, Feed::datagrams})
        for (const InputCase &c : cases) {
            SCOPED_TRACE(std::string(feed.name) + ": " + c.name);
            SharedInput input(feed, c.pieces);
            expect_answer(c.verdict, run_on(input));
            EXPECT_EQ(input.rest(), c.rest);
        }
}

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

// Leaves the program, beside its standard streams, `spare` descriptors.
// One is enough for the loader to open the C library, too few for a pipe.
Redirect limit_descriptors(rlim_t spare)
{
    return [spare] {
        close_range(3, ~0U, 0);
        const rlimit limit{3 + spare, 3 + spare};
        setrlimit(RLIMIT_NOFILE, &limit);
    };
}

TEST(SharedInput, WithoutADescriptorToSpareIsStillAnswered)
{
    expect_answer(two_equal, run({"4 7", " 4\n9 9 9\n"}, limit_descriptors(1)));
}

TEST(SharedInput, WithRoomForOnePrivatePipeIsLeftJustPastWhatTheReadsUsed)
{
    // Input of several buffers needs the private pipe again and again.
    SharedInput input(Feed::pipe, {std::string(3 << 16, ' ') + "1 2 3\n4 4 5\n"});
    expect_answer(all_different, run_on(input, limit_descriptors(2)));
    EXPECT_EQ(input.rest(), "\n4 4 5\n");
}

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

// Makes closing standard output fail with EIO, as on a file system that
// reports a lost write only at close. A seccomp filter, kept across exec,
// answers the program's close(1) with the error instead of closing.
void make_closing_output_fail()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(125);  // shows as that status, not as the program's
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
    // The test's own input pipe stays open and, but where the program gets
    // to its answer, empty: a program that went on reading after an error
    // would hang.
    const Case cases[] = {
        {"input a directory", [] { reopen(STDIN_FILENO, "/", O_RDONLY); }, "",
         "Int A: ", "equality-check: read error: Is a directory\n", 1},
        {"input closed", [] { close(STDIN_FILENO); }, "",
         "Int A: ", "equality-check: read error: Bad file descriptor\n", 1},
        {"input open for writing only", [] { reopen(STDIN_FILENO, "/dev/null", O_WRONLY); }, "",
         "Int A: ", "equality-check: read error: Bad file descriptor\n", 1},
        {"output a full device", [] { reopen(STDOUT_FILENO, "/dev/full", O_WRONLY); }, "", "",
         "equality-check: write error: No space left on device\n", 1},
        {"output closed", [] { close(STDOUT_FILENO); }, "", "",
         "equality-check: write error: Bad file descriptor\n", 1},
        {"output a pipe nobody reads", [] { to_a_pipe_without_reader(STDOUT_FILENO); }, "", "", "",
         128 + SIGPIPE},
        {"output a pipe nobody reads, SIGPIPE ignored",
         [] {
             static_cast<void>(signal(SIGPIPE, SIG_IGN));
             to_a_pipe_without_reader(STDOUT_FILENO);
         },
         "", "", "equality-check: write error: Broken pipe\n", 1},
        {"output that fails to close", make_closing_output_fail, "1 2 3\n",
         prompts + all_different + "\n", "equality-check: write error: Input/output error\n", 1},
        {"error output closed as well",
         [] {
             reopen(STDIN_FILENO, "/", O_RDONLY);
             close(STDERR_FILENO);
         },
         "", "Int A: ", "", 1},
        {"error output a pipe nobody reads",
         [] {
             reopen(STDIN_FILENO, "/", O_RDONLY);
             to_a_pipe_without_reader(STDERR_FILENO);
         },
         "", "Int A: ", "", 128 + SIGPIPE},
        // a device that is not a terminal, written without error
        {"output /dev/null", [] { reopen(STDOUT_FILENO, "/dev/null", O_WRONLY); }, "1 2 3\n", "",
         "", 0},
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

TEST(Streams, WhileWaitingHoldsItsStandardStreamsAndNoMore)
{
    // Looking ahead at a pipe, the program holds a private pipe as well;
    // peeking at a stream socket, or reading as it comes, it holds none.
    struct Case {
        Feed feed;
        bool private_pipe;
    };
    const Case cases[] = {
        {Feed::pipe_kept_open, true},
        {{"packets kept open", Source::packets, true, true, false}, true},
        {Feed::socket_kept_open, false},
        {{"TCP kept open", Source::tcp, true, true, false}, false},
        {{"records kept open", Source::records, true, true, false}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.feed.name);
        SharedInput input(c.feed, {"4 7"});
        Child child(Child::Streams::pipes, input.as_standard_input());
        EXPECT_EQ(child.read_until("Int B: "), "Int A: Int B: ");
        EXPECT_TRUE(child.waits());  // the 7 may go on
        expect_descriptors(child.pid(), c.private_pipe);
    }
    {
        SCOPED_TRACE("a terminal");
        Child terminal(Child::Streams::terminal);
        EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
        EXPECT_TRUE(terminal.waits());
        expect_descriptors(terminal.pid(), false);
        terminal.send("4 7 4\n");
        EXPECT_EQ(terminal.read_until(two_equal + "\r\n"),
                  "4 7 4\r\nInt B: Int C: " + two_equal + "\r\n");
        EXPECT_EQ(terminal.finish().status, 0);
    }
}

TEST(Streams, APeerThatResetsTheConnectionIsAReadError)
{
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
// "writev(1,", gets `result` in strace's words: "error=EINTR" fails it, and
// "retval=3" answers it with 3 without making it, and "delay_enter=N" makes
// it wait N microseconds first. "P" in `call` stands for the read end of
// the program's private pipe, whatever its number.
struct Fault {
    std::string call;
    int occurrence;
    std::string result;
};

std::string name_of_call(const Fault &fault)
{
    return fault.call.substr(0, fault.call.find('('));
}

// The program run under strace with `options`, which writes its log to `log`.
// In a build with AddressSanitizer, its leak check, which cannot work under
// ptrace, is left out.
Command strace_running_program(const std::string &log, const std::vector<std::string> &options)
{
    const char *const asan_options = std::getenv("ASAN_OPTIONS");
    Command command{"strace", "-o", log, "-E",
                    "ASAN_OPTIONS=" + std::string(asan_options ? asan_options : "") +
                        ":detect_leaks=0"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(PROGRAM_PATH);
    return command;
}

// A run of the program under strace with `options`, on `input` through
// `feed`: what the program did, strace's log of it, line by line, and what
// it left of its input.
struct Traced {
    Outcome outcome;
    std::vector<std::string> log;
    std::string rest;
};

Traced run_traced(const std::vector<std::string> &options, Feed feed, const std::string &input)
{
    // A log of its own: tests may run side by side.
    std::string log = testing::TempDir() + "equality-check-strace-XXXXXX";
    const int file = mkstemp(log.data());
    EXPECT_GE(file, 0) << std::strerror(errno);
    SharedInput shared(feed, {input});
    Traced traced{run_on(shared, nullptr, strace_running_program(log, options)), {}, {}};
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
        injections.insert(injections.end(),
                          {"-e", "inject=" + name_of_call(fault) + ":" + fault.result +
                                     ":when=" + std::to_string(position)});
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
    EXPECT_EQ(std::count_if(traced.log.begin(), traced.log.end(),
                            [](const std::string &line) {
                                return line.find(" (INJECTED)") != std::string::npos;
                            }),
              static_cast<std::ptrdiff_t>(faults.size()));
    return traced;
}

TEST_F(UnderStrace, EachFailingCallGivesTheAnswerOrAnHonestError)
{
    const std::string input = "4 7 4\n";
    // What a run gives: its output, its error line, its status, and what it
    // leaves of its input.
    struct Expected {
        std::string out;
        std::string err;
        int status;
        std::string rest;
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
    const char *const eio = "Input/output error";
    const char *const enomem = "Cannot allocate memory";
    const char *const enospc = "No space left on device";
    const char *const ebadf = "Bad file descriptor";
    struct Case {
        Feed feed;
        std::vector<Fault> faults;
        Expected expected;
    };
    const Case cases[] = {
        // interrupted or would-block: tried again, or waited on, and answered
        {Feed::pipe, {{"tee(0,", 1, "error=EINTR"}}, exact},
        {Feed::pipe, {{"tee(0,", 1, "error=EAGAIN"}}, exact},
        {Feed::pipe, {{"read(P,", 1, "error=EINTR"}}, exact},
        {Feed::pipe, {{"splice(0,", 1, "error=EINTR"}}, exact},
        {Feed::pipe, {{"splice(0,", 1, "error=EAGAIN"}}, exact},
        {Feed::file, {{"read(0,", 1, "error=EINTR"}}, exact},
        {Feed::file, {{"read(0,", 1, "error=EAGAIN"}}, exact},
        {Feed::socket, {{"recvfrom(0,", 1, "error=EINTR"}}, exact},
        {Feed::socket, {{"recvfrom(0,", 1, "error=EAGAIN"}}, exact},
        {Feed::socket, {{"read(0,", 1, "error=EINTR"}}, exact},
        {Feed::socket, {{"read(0,", 1, "error=EAGAIN"}}, exact},
        {Feed::file, {{"writev(1,", 1, "error=EINTR"}}, exact},
        {Feed::file, {{"writev(1,", 2, "error=EAGAIN"}}, exact},
        {Feed::file, {{"writev(1,", 4, "error=EINTR"}}, exact},
        {Feed::file, {{"writev(1,", 4, "error=EAGAIN"}}, exact},
        {Feed::pipe, {{"tee(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=EINTR"}}, exact},
        {Feed::file, {{"writev(1,", 1, "error=EAGAIN"}, {"poll([{fd=1,", 1, "error=EINTR"}}, exact},
        // the look-ahead cannot be set up or tee cannot copy: read as it
        // comes, and answered
        {Feed::pipe, {{"pipe2(", 1, "error=EMFILE"}}, all_taken},
        {Feed::pipe, {{"pipe2(", 1, "error=ENFILE"}}, all_taken},
        {Feed::pipe, {{"tee(0,", 1, "error=EINVAL"}}, all_taken},
        {Feed::pipe, {{"tee(0,", 1, "error=ENOMEM"}}, all_taken},
        {Feed::pipe, {{"tee(0,", 1, "error=EIO"}}, all_taken},
        {Feed::pipe,
         {{"tee(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=ENOMEM"}},
         all_taken},
        // a socket needs no private pipe to be peeked at; one that cannot
        // tell its type is read as it comes; both are answered
        {Feed::socket, {{"pipe2(", 1, "error=EMFILE"}}, exact},
        {Feed::socket, {{"getsockopt(0,", 1, "error=ENOBUFS"}}, all_taken},
        // a file whose offset cannot be told is read as it comes; one that
        // cannot be set back, at the first write or a later one, is read on
        // as a stream would be; and all are answered
        {Feed::file, {{"lseek(0, 0,", 1, "error=EIO"}}, all_taken},
        {Feed::file, {{"lseek(0, -", 1, "error=EIO"}}, all_taken},
        {Feed::file, {{"lseek(0, -", 2, "error=EIO"}}, all_taken},
        // errors of the input: no answer, and the input left as far as the
        // reads had used it
        {Feed::pipe, {{"read(P,", 1, "error=EIO"}}, read_failed("Int A: ", eio, input)},
        {Feed::pipe, {{"splice(0,", 1, "error=EIO"}}, read_failed("Int A: ", eio, input)},
        {Feed::pipe, {{"read(P,", 2, "error=EIO"}}, read_failed("Int A: ", eio, " 7 4\n")},
        {Feed::file, {{"read(0,", 1, "error=EIO"}}, read_failed("Int A: ", eio, input)},
        {Feed::file, {{"read(0,", 1, "error=EBADF"}}, read_failed("Int A: ", ebadf, input)},
        {Feed::file,
         {{"read(0,", 1, "error=EAGAIN"}, {"poll([{fd=0,", 1, "error=ENOMEM"}},
         read_failed("Int A: ", enomem, input)},
        {Feed::socket,
         {{"recvfrom(0,", 1, "error=ECONNRESET"}},
         read_failed("Int A: ", "Connection reset by peer", input)},
        {Feed::socket, {{"read(0,", 1, "error=EIO"}}, read_failed("Int A: ", eio, input)},
        // errors of the output: what came before, then no more, and the
        // input left just past what the reads used
        {Feed::file, {{"writev(1,", 1, "error=EIO"}}, write_failed("", eio, input)},
        {Feed::file, {{"writev(1,", 2, "error=ENOSPC"}}, write_failed("Int A: ", enospc, " 7 4\n")},
        {Feed::pipe, {{"writev(1,", 2, "error=ENOSPC"}}, write_failed("Int A: ", enospc, " 7 4\n")},
        {Feed::socket,
         {{"writev(1,", 2, "error=ENOSPC"}},
         write_failed("Int A: ", enospc, " 7 4\n")},
        {Feed::file,
         {{"writev(1,", 3, "error=EBADF"}},
         write_failed("Int A: Int B: ", ebadf, " 4\n")},
        {Feed::pipe,
         {{"writev(1,", 3, "error=EBADF"}},
         write_failed("Int A: Int B: ", ebadf, " 4\n")},
        {Feed::socket,
         {{"writev(1,", 3, "error=EBADF"}},
         write_failed("Int A: Int B: ", ebadf, " 4\n")},
        {Feed::file, {{"writev(1,", 4, "error=EPIPE"}}, write_failed(prompts, "Broken pipe", "\n")},
        {Feed::file,
         {{"writev(1,", 1, "error=EAGAIN"}, {"poll([{fd=1,", 1, "error=ENOMEM"}},
         write_failed("", enomem, input)},
        {Feed::file, {{"close(1)", 1, "error=EIO"}}, write_failed(exact.out, eio, "\n")},
        // the line names the call that ended the run, not one that failed
        // before it and was got over
        {Feed::file,
         {{"lseek(0, -", 1, "error=EIO"}, {"writev(1,", 2, "error=ENOSPC"}},
         write_failed("Int A: ", enospc, "")},
        // and the error line itself, interrupted, still leaves whole
        {Feed::file,
         {{"read(0,", 1, "error=EIO"}, {"writev(2,", 1, "error=EINTR"}},
         read_failed("Int A: ", eio, input)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.feed, c.faults));
        const Traced traced = run_with_faults(c.faults, c.feed, input);
        EXPECT_EQ(traced.outcome.out, c.expected.out);
        EXPECT_EQ(traced.outcome.err, c.expected.err);
        EXPECT_EQ(traced.outcome.status, c.expected.status);
        EXPECT_EQ(traced.rest, c.expected.rest);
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
        {{"writev(1,", 2, "retval=0"}, prompts + two_equal + "\n"},
        {{"writev(1,", 2, "retval=3"}, "Int A:  B: Int C: " + two_equal + "\n"},
        {{"writev(1,", 4, "retval=5"}, prompts + "alues are equal.\n"},
        {{"writev(1,", 4, "retval=21"}, prompts + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(Feed::file, {c.fault}));
        const Outcome outcome = run_with_faults({c.fault}, Feed::file, "4 7 4\n").outcome;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
    }
}

TEST_F(UnderStrace, APipeEmptiedByAnotherReaderIsNotWaitedOn)
{
    // The program is held up just before it takes the last input it used
    // out of the pipe, and the test, as another reader would, takes it first.
    const std::string input = "4 7 4\n";
    const std::vector<std::string> options =
        options_injecting({{"splice(0,", 3, "delay_enter=500000"}}, Feed::pipe, input);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(ends[1]);
    const Redirect from_the_pipe = [&ends] { dup2(ends[0], STDIN_FILENO); };
    Child child(Child::Streams::pipes, from_the_pipe, strace_running_program("/dev/null", options));
    EXPECT_EQ(child.read_until(prompts), prompts);
    char taken[16];
    EXPECT_EQ(read(ends[0], taken, sizeof taken), 3) << "the last number and the line end";
    close(ends[0]);
    expect_answer(two_equal, child.finish());
}

TEST_F(UnderStrace, TheAnswerLineLeavesInOneCall)
{
    const Traced traced = run_traced({"-e", "trace=write,writev"}, Feed::pipe, "4 7 4\n");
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
    struct Case {
        std::string_view first;
        std::string_view rest;
        const std::string &verdict;
    };
    const Case cases[] = {
        {"12", "34 1234 5\n", two_equal},
        {"-", "5 -5 1", two_equal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        Child child(Child::Streams::pipes, make_input_non_blocking);
        EXPECT_EQ(child.read_until("Int A: "), "Int A: ");
        child.send(c.first);
        EXPECT_TRUE(child.waits());  // the number may go on
        child.send(c.rest);
        child.close_input();
        expect_answer(c.verdict, child.finish());
    }
}

TEST(NonBlockingInput, IsWaitedOnAsleepAndLeftNonBlocking)
{
    // The test keeps the program's end of the pipe, as a shell shares its
    // input with the commands it starts.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    make_non_blocking(ends[0]);
    Child child(Child::Streams::pipes, [&ends] { dup2(ends[0], STDIN_FILENO); });
    EXPECT_EQ(child.read_until("Int A: "), "Int A: ");
    EXPECT_TRUE(child.waits());
    EXPECT_TRUE(sleeps_throughout(child.pid()));
    EXPECT_EQ(write(ends[1], "4 7 4", 5), 5);
    close(ends[1]);
    expect_answer(two_equal, child.finish());
    EXPECT_NE(fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
    close(ends[0]);
}

// The stream `fd` as a non-blocking pipe that is already full, so that the
// program's first write to it would block; the test empties it as it reads.
void fill_and_make_non_blocking(int fd)
{
    make_non_blocking(fd);
    const std::string filler(4096, 'x');
    while (write(fd, filler.data(), filler.size()) > 0) {
    }
}

TEST(NonBlockingOutput, FullPipeIsWaitedOn)
{
    struct Case {
        const char *name;
        Redirect redirect;
        std::string Outcome::*stream;
        std::string text;  // what the program writes there
        int status;
    };
    const Case cases[] = {
        {"standard output", [] { fill_and_make_non_blocking(STDOUT_FILENO); }, &Outcome::out,
         prompts + two_equal + "\n", 0},
        {"standard error",
         [] {
             fill_and_make_non_blocking(STDERR_FILENO);
             reopen(STDIN_FILENO, "/", O_RDONLY);
         },
         &Outcome::err, "equality-check: read error: Is a directory\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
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
    struct Case {
        const char *name;
        std::vector<std::string_view> input;
        const std::string &verdict;
    };
    const Case cases[] = {
        {"digits", flood(digits, flood_mib, " 2147483647 5"), two_equal},
        {"blanks", flood(blanks, flood_mib, "4 4 4"), all_equal},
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
void expect_prompt_by_prompt_dialogue(const Redirect &redirect)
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
