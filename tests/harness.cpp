// The harness the tests share; harness.h says what each part does.

#include "harness.h"

#include "release.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/loop.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>

namespace harness {

namespace {

// Milliseconds from now until `deadline`, for poll; 0 once it has passed.
int milliseconds_until(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The state of process `pid` as /proc tells it: 'S' asleep, 'R' running or
// waiting for a CPU, and so on; '?' where there is no such process.
char state_of(pid_t pid)
{
    // The state follows the command name, which is in parentheses and may
    // hold any character.
    const std::string stat = proc_file(pid, "stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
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

// The descriptor in the first pollfd that process `pid`, blocked in
// `poll`, polls, read from its memory; -1 where that cannot be read.
int first_polled(pid_t pid, Call poll)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/mem";
    pollfd polled{-1, 0, 0};
    const int memory = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n =
        memory < 0 ? -1 : pread(memory, &polled, sizeof polled, static_cast<off_t>(poll.first));
    if (memory >= 0)
        close(memory);
    return n == sizeof polled ? polled.fd : -1;
}

// The harness's watchman: a process that outlives the test only to end what
// the test started. The test tells it each group it starts, a group's
// number, and each it has reaped, the number negated; once the test has
// gone, however it ended, its end of the pipe closes, and the watchman kills
// every group it was not told was reaped, with all that runs in it, as the
// program that strace runs, which outlives strace. It leads a group of its
// own, so that nothing sent to the test's group ends it first.
class Watchman {
public:
    static Watchman &the_one()
    {
        static Watchman watchman;
        return watchman;
    }

    void watch(pid_t group)
    {
        tell(group);
    }

    void forget(pid_t group)
    {
        tell(-group);
    }

private:
    Watchman()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[1]);
            keep_watch(ends[0]);
        }
        close(ends[0]);
        if (pid > 0)
            to_watchman_ = ends[1];
        else
            close(ends[1]);
    }

    // Runs in the watchman, forked from a test that may have other threads,
    // so it calls nothing but the system.
    [[noreturn]] static void keep_watch(int from_test)
    {
        setpgid(0, 0);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            static_cast<void>(signal(sig, SIG_IGN));
        // It holds no stream of the test's, which whoever runs the test may
        // wait on to close.
        if (from_test > 0)
            close_range(0, static_cast<unsigned>(from_test) - 1, 0);
        close_range(static_cast<unsigned>(from_test) + 1, ~0U, 0);
        pid_t groups[4096];
        std::size_t count = 0;
        pid_t message = 0;
        while (read(from_test, &message, sizeof message) == sizeof message) {
            if (message > 0 && count < std::size(groups)) {
                groups[count++] = message;
                continue;
            }
            for (std::size_t i = 0; i < count; ++i)
                if (groups[i] == -message)
                    groups[i--] = groups[--count];
        }
        for (std::size_t i = 0; i < count; ++i)
            kill(-groups[i], SIGKILL);
        _exit(0);
    }

    // A watchman that has gone is told no more.
    void tell(pid_t message)
    {
        if (to_watchman_ >= 0 && write(to_watchman_, &message, sizeof message) < 0)
            to_watchman_ = -1;
    }

    int to_watchman_ = -1;
};

}  // namespace

bool has_ended(pid_t pid)
{
    const char state = state_of(pid);
    return state == 'Z' || state == 'X' || state == '?';
}

std::string proc_file(pid_t pid, const std::string &name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return "";
    std::string text = contents_of(file);
    close(file);
    return text;
}

std::size_t anonymous_memory_of(pid_t pid)
{
    // "START-END PERMISSIONS OFFSET DEVICE INODE NAME" a line, the inode 0
    // and the name left out for anonymous memory
    std::istringstream lines(proc_file(pid, "maps"));
    std::size_t size = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, name;
        fields >> range >> permissions >> offset >> device >> inode;
        if (inode != "0" || fields >> name)
            continue;
        const std::size_t dash = range.find('-');
        size += std::stoul(range.substr(dash + 1), nullptr, 16) - std::stoul(range, nullptr, 16);
    }
    return size;
}

void make_non_blocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool comes_true(const std::function<bool()> &condition, Clock::time_point deadline)
{
    for (; Clock::now() < deadline; std::this_thread::sleep_for(1ms))
        if (condition())
            return true;
    return false;
}

// A signal of the process's own, such as a fuzzer's timer, interrupts a
// wait, which then goes on.
bool ready(int fd, short events, Clock::time_point deadline)
{
    pollfd stream{fd, events, 0};
    int n = 0;
    while ((n = poll(&stream, 1, milliseconds_until(deadline))) < 0 && errno == EINTR) {
    }
    return n > 0;
}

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

bool polls(Call call)
{
#ifdef SYS_poll
    if (call.number == SYS_poll)
        return true;
#endif
    return call.number == SYS_ppoll;
}

bool reads_input(Call call)
{
    const bool reads = call.number == SYS_read || call.number == SYS_pread64 ||
                       call.number == SYS_tee || call.number == SYS_splice ||
                       call.number == SYS_recvfrom || call.number == SYS_recvmsg;
    return reads && call.first == STDIN_FILENO;
}

bool waits_for_input(Call call)
{
    // Where the program's memory cannot be read, as where ptrace is barred,
    // any poll counts.
    return reads_input(call) || (polls(call) && (call.polled == STDIN_FILENO || call.polled == -1));
}

bool waits_to_write(Call call)
{
    return call.number == SYS_write && call.first == STDOUT_FILENO;
}

bool wait_until_blocked(pid_t pid, bool (*wanted)(Call), Clock::time_point deadline)
{
    while (Clock::now() < deadline && !has_ended(pid)) {
        // "NUMBER FIRST ..." in a call, "running" or "-1 ..." outside one
        const std::string text = proc_file(pid, "syscall");
        char *after_number = nullptr;
        const long number = std::strtol(text.c_str(), &after_number, 10);
        if (after_number != text.c_str() && number >= 0) {
            Call call{number, std::strtoul(after_number, nullptr, 16)};
            if (polls(call))
                call.polled = first_polled(pid, call);
            if (wanted(call))
                return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

const std::vector<int> &descriptors_of_the_environment()
{
    static const std::vector<int> held = [] {
        std::vector<int> numbers;
        Child cat(Child::Streams::pipes, nullptr, {"cat"});
        EXPECT_TRUE(cat.waits_in(waits_for_input)) << "cat did not wait for input";
        for (const std::string &fd : descriptors_of(cat.pid()))
            if (const int number = std::stoi(fd); number > STDERR_FILENO)
                numbers.push_back(number);
        return numbers;
    }();
    return held;
}

bool environment_takes_a_closed_stream()
{
    static const bool taken = [] {
        const Command probe{"sh", "-c", "[ -e /proc/self/fd/0 ]"};
        return run(
                   {}, [] { close(STDIN_FILENO); }, probe)
                   .status == 0;
    }();
    return taken;
}

void expect_descriptors(pid_t pid, bool private_pipe, bool dev_null)
{
    const std::vector<std::string> held = descriptors_of(pid);
    SCOPED_TRACE(testing::PrintToString(held));
    const std::vector<int> &environment = descriptors_of_the_environment();
    std::vector<std::string> own;  // beyond the standard streams, what the program opened
    for (const std::string &fd : held) {
        const int number = std::stoi(fd);
        if (number > STDERR_FILENO &&
            std::find(environment.begin(), environment.end(), number) == environment.end())
            own.push_back(fd.substr(fd.find(' ') + 1));
    }
    ASSERT_GE(held.size(), 3u);
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(held[static_cast<std::size_t>(fd)].substr(0, 2), std::to_string(fd) + " ");
    if (dev_null) {
        const auto null = std::find(own.begin(), own.end(), "/dev/null");
        ASSERT_NE(null, own.end()) << "/dev/null";
        own.erase(null);
    }
    ASSERT_EQ(own.size(), private_pipe ? 2u : 0u);
    if (private_pipe) {
        EXPECT_EQ(own[0].rfind("pipe:[", 0), 0u);
        EXPECT_EQ(own[1], own[0]) << "both ends of one pipe";
        EXPECT_NE(held[0].substr(2), own[0]) << "not standard input's";
    }
}

Child::Child(Streams streams, const Redirect &redirect, const Command &command)
    : deadline_(Clock::now() + run_time_limit)
{
    // A program that stops reading must not kill the test.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    Watchman::the_one();  // before the first child, which it must not hold
    if (streams == Streams::pipes)
        start_on_pipes(redirect, command);
    else
        start_on_terminal(redirect, command);
}

Child::~Child()
{
    if (pid_ > 0)
        kill_and_reap(nullptr, nullptr);
    close_input();
    for (int fd : {out_, err_})
        if (fd >= 0)
            close(fd);
}

bool Child::send(std::string_view text)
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

void Child::close_input()
{
    if (in_ >= 0 && in_ != out_)
        close(in_);
    in_ = -1;
}

std::string Child::read_until(std::string_view expected)
{
    const std::size_t start = out_text_.size();
    while (out_text_.find(expected, start) == std::string::npos &&
           read_some(out_, out_text_, deadline_)) {
    }
    return out_text_.substr(start);
}

bool Child::waits()
{
    return waits_in(waits_for_input) && !read_some(out_, out_text_, Clock::now());
}

bool Child::waits_in(bool (*wanted)(Call))
{
    return wait_until_blocked(pid_, wanted, deadline_);
}

Outcome Child::finish()
{
    if (pid_ <= 0) {
        ADD_FAILURE() << "no program was started";
        return {};
    }
    read_to_the_end();
    Outcome outcome;
    int wait_status = 0;
    rusage usage{};
    for (;;) {
        siginfo_t exited{};
        waitid(P_PID, static_cast<id_t>(pid_), &exited, WEXITED | WNOHANG | WNOWAIT);
        if (exited.si_pid == pid_) {
            kill_and_reap(&wait_status, &usage);  // and what it left in its group
            break;
        }
        if (Clock::now() >= deadline_) {
            ADD_FAILURE() << "the program did not finish in time and was killed";
            kill_and_reap(&wait_status, &usage);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    outcome.out = out_text_;
    outcome.err = err_text_;
    outcome.status =
        WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    outcome.peak_kib = usage.ru_maxrss;
    return outcome;
}

pid_t Child::pid() const
{
    return pid_;
}

int Child::exec_error() const
{
    return exec_error_;
}

namespace {

// The arguments of `command` as exec takes them, made before the fork: a
// child of a test with threads may not allocate, as another thread may
// hold the allocator's lock, which no thread of the child would let go.
std::vector<char *> arguments_of(const Command &command)
{
    std::vector<char *> argv;
    for (const std::string &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

[[noreturn]] void Child::exec_program(const Redirect &redirect, char *const argv[], int report)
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
    execvp(argv[0], argv);
    const int error = errno;
    [[maybe_unused]] const ssize_t reported = write(report, &error, sizeof error);
    _exit(127);
}

void Child::await_exec(int report[2])
{
    close(report[1]);
    if (pid_ > 0) {
        Watchman::the_one().watch(pid_);
        if (ready(report[0], POLLIN, deadline_) &&
            read(report[0], &exec_error_, sizeof exec_error_) != sizeof exec_error_)
            exec_error_ = 0;
    }
    close(report[0]);
}

void Child::start_on_pipes(const Redirect &redirect, const Command &command)
{
    int in[2], out[2], err[2], report[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(report, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    const std::vector<char *> argv = arguments_of(command);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        exec_program(redirect, argv.data(), report[1]);
    }
    if (pid_ < 0)
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    await_exec(report);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    make_non_blocking(in_);  // so that no write of the test's can hang
    out_ = out[0];
    err_ = err[0];
}

void Child::start_on_terminal(const Redirect &redirect, const Command &command)
{
    int terminal = -1;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    const std::vector<char *> argv = arguments_of(command);
    pid_ = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid_ == 0)
        exec_program(redirect, argv.data(), report[1]);
    if (pid_ < 0)
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    await_exec(report);
    in_ = out_ = terminal;
    make_non_blocking(terminal);
}

bool Child::read_some(int fd, std::string &text, Clock::time_point until)
{
    if (fd < 0 || !ready(fd, POLLIN, until))
        return false;
    return append_ready(fd, text);
}

bool Child::append_ready(int fd, std::string &text)
{
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n <= 0)  // a closed terminal gives EIO
        return false;
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

void Child::read_to_the_end()
{
    pollfd streams[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string *const texts[] = {&out_text_, &err_text_};
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        const int n = poll(streams, std::size(streams), milliseconds_until(deadline_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (std::size_t i = 0; i < std::size(streams); ++i)
            if (streams[i].revents != 0 && !append_ready(streams[i].fd, *texts[i]))
                streams[i].fd = -1;  // poll passes it over from now on
    }
}

// Kills the child's whole group, the child too where it still runs, and
// reaps the child. Its number stays its own until it is reaped, so the group
// it names is still the child's when it is killed.
void Child::kill_and_reap(int *wait_status, rusage *usage)
{
    kill(-pid_, SIGKILL);
    Watchman::the_one().forget(pid_);
    wait4(pid_, wait_status, 0, usage);  // at once: SIGKILL cannot be caught
    pid_ = -1;
}

Outcome run(const std::vector<std::string_view> &input, const Redirect &redirect,
            const Command &command)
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

PlainReading read_plainly(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    constexpr std::int64_t beyond = std::int64_t{1} << 31;
    std::size_t at = 0;
    std::int64_t values[3] = {};
    for (std::int64_t &value : values) {
        while (at < text.size() && blank(text[at]))
            ++at;
        const bool negative = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        std::int64_t magnitude = 0;
        for (; at < text.size() && digit(text[at]); ++at)
            magnitude = std::min(magnitude * 10 + (text[at] - '0'), beyond);
        value = negative ? -magnitude : std::min(magnitude, beyond - 1);
    }
    const auto [a, b, c] = values;
    if (a == b && b == c)
        return {all_equal, at};
    if (a == b || a == c || b == c)
        return {two_equal, at};
    return {all_different, at};
}

// The environment of a program run in a sandbox. In a build with
// AddressSanitizer, its leak check stops the world at exit with calls that a
// sandbox may refuse, sigprocmask among them, so it is left out, as under
// strace: the program allocates nothing for it to find. Made in the test,
// since a child of a test with threads may not allocate.
class SandboxEnvironment {
public:
    SandboxEnvironment()
    {
        const char *const asan_options = std::getenv("ASAN_OPTIONS");
        for (char **setting = environ; *setting != nullptr; ++setting)
            if (std::string_view(*setting).rfind("ASAN_OPTIONS=", 0) != 0)
                settings_.emplace_back(*setting);
        settings_.push_back("ASAN_OPTIONS=" + std::string(asan_options ? asan_options : "") +
                            ":detect_leaks=0");
        for (std::string &setting : settings_)
            pointers_.push_back(setting.data());
        pointers_.push_back(nullptr);
    }

    // The settings, as environ holds them.
    char **values()
    {
        return pointers_.data();
    }

private:
    std::vector<std::string> settings_;
    std::vector<char *> pointers_;
};

// The filter is made here, in the test: a child of a test with threads may
// not allocate. The parameters stand in the order the call's own arguments
// and its refusal do.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Redirect refusing(long call, int fd, int error, long option)
{
    static SandboxEnvironment environment;
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 0),
    };
    if (fd != any_descriptor) {
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 0));
    }
    if (option >= 0) {
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(option), 0, 0));
    }
    // Each test that fails jumps past the refusal, to the last statement.
    const auto tests = filter.size() / 2;
    for (std::size_t i = 1; i < filter.size(); i += 2)
        filter[i].jf = static_cast<unsigned char>(2 * tests - i);
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return [filter]() mutable {
        environ = environment.values();
        const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(125);  // shows as that status, not as the program's
    };
}

Redirect together(const std::vector<Redirect> &redirects)
{
    return [redirects] {
        for (const Redirect &redirect : redirects)
            redirect();
    };
}

Redirect limit_descriptors(rlim_t spare)
{
    const rlim_t most = 3 + descriptors_of_the_environment().size() + spare;
    return [most] {
        close_range(3, ~0U, 0);
        const rlimit limit{most, most};
        setrlimit(RLIMIT_NOFILE, &limit);
    };
}

LoopDevice::LoopDevice(const std::string &text, std::size_t block) : why_not_(made(text, block)) {}

std::string LoopDevice::made(const std::string &text, std::size_t block)
{
    const auto cannot = [block](const std::string &what) {
        return "no loop device of " + std::to_string(block) +
               "-byte blocks can be made here: " + what + ": " + std::strerror(errno);
    };
    const std::size_t size = (text.size() + block - 1) / block * block;
    const int backing = memfd_create("loop", MFD_CLOEXEC);
    if (backing < 0 || ftruncate(backing, static_cast<off_t>(size)) != 0 ||
        pwrite(backing, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        std::string why = cannot("its memory");
        if (backing >= 0)
            close(backing);
        return why;
    }
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    std::string why = control < 0 ? cannot("/dev/loop-control") : "";
    // Another process may take the free device first.
    for (int attempt = 0; control >= 0 && attempt < 20; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            why = cannot("LOOP_CTL_GET_FREE");
            break;
        }
        path_ = "/dev/loop" + std::to_string(number);
        const int device = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (device < 0) {
            why = cannot(path_);
            break;
        }
        loop_config config{};
        config.fd = static_cast<unsigned>(backing);
        config.block_size = static_cast<unsigned>(block);
        config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
        if (ioctl(device, LOOP_CONFIGURE, &config) == 0) {
            device_ = device;
            why.clear();
            break;
        }
        why = cannot("LOOP_CONFIGURE");
        const int error = errno;
        close(device);
        if (error != EBUSY)
            break;
    }
    if (control >= 0)
        close(control);
    close(backing);  // the device holds it
    return why;
}

LoopDevice::~LoopDevice()
{
    if (device_ >= 0)
        close(device_);  // the last close takes the device down
}

const std::string &LoopDevice::why_not() const
{
    return why_not_;
}

int LoopDevice::open_direct() const
{
    return device_ < 0 ? -1 : open(path_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
}

namespace {

// Every test runs the program. Where it cannot be started, every test fails
// at once, saying why, rather than each waiting out its deadlines. It ends
// the run there: a failure here would have gtest mark each test skipped.
class ProgramStarts : public testing::Environment {
public:
    void SetUp() override
    {
        Child child;
        child.close_input();
        const int error = child.exec_error();
        child.finish();
        if (error == 0)
            return;
        static_cast<void>(std::fprintf(stderr, "every test runs %s, which cannot be started: %s\n",
                                       PROGRAM_PATH, std::strerror(error)));
        std::exit(1);
    }
};

testing::Environment *const program_starts =
    testing::AddGlobalTestEnvironment(new ProgramStarts);  // which gtest owns

}  // namespace

std::string test_name(const std::string &words)
{
    std::string name;
    bool word_begins = true;
    for (const char c : words) {
        const bool letter_or_digit = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
        if (letter_or_digit)
            name +=
                word_begins ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        word_begins = !letter_or_digit;
    }
    return name;
}

std::string input_name(std::string_view text)
{
    if (text.empty())
        return "Empty";
    static const std::map<char, std::string> names = {
        {' ', "_"},   {'-', "Minus"}, {'+', "Plus"}, {'.', "Dot"}, {'\t', "Tab"},
        {'\n', "Nl"}, {'\v', "Vt"},   {'\f', "Ff"},  {'\r', "Cr"}, {'\0', "Nul"}};
    const auto name_of = [](char c) {
        const auto named = names.find(c);
        if (named != names.end())
            return named->second;
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            return std::string(1, c);
        constexpr std::string_view hex = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        return std::string("X") + hex[byte >> 4] + hex[byte & 15];
    };
    // A character many times over is named once, with how many times.
    constexpr std::size_t many = 4;
    std::string name;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t count = 1;
        while (i + count < text.size() && text[i + count] == text[i])
            ++count;
        if (count >= many) {
            name += std::to_string(count) + "Times" + name_of(text[i]);
        } else {
            for (std::size_t j = 0; j < count; ++j)
                name += name_of(text[i]);
        }
        i += count;
    }
    return name;
}

std::vector<Signalled> each_signalled(const std::vector<Feed> &feeds,
                                      const std::vector<int> &signals)
{
    std::vector<Signalled> each;
    for (const Feed &feed : feeds)
        for (const int signal : signals)
            each.push_back({{feed.name() + ", " + sigabbrev_np(signal)}, feed, signal});
    return each;
}

std::ostream &operator<<(std::ostream &stream, const Row &row)
{
    return stream << row.name;
}

Feed::Feed(std::string name, Source source, bool in_turn)
    : name_(std::move(name)), source_(source), writes_in_turn_(in_turn)
{
}

Feed Feed::file()
{
    return Feed("file", Source::file, false);
}

Feed Feed::pipe()
{
    return Feed("pipe", Source::pipe);
}

Feed Feed::packets()
{
    return Feed("packets", Source::packets, false);
}

Feed Feed::spliced()
{
    return Feed("TCP spliced into a pipe", Source::spliced);
}

Feed Feed::socket()
{
    return Feed("socket", Source::socket);
}

Feed Feed::tcp()
{
    return Feed("TCP", Source::tcp);
}

Feed Feed::records()
{
    return Feed("records", Source::records);
}

Feed Feed::datagrams()
{
    return Feed("datagrams", Source::datagrams);
}

Feed Feed::netlink()
{
    return Feed("netlink", Source::netlink);
}

Feed Feed::in_turn() const
{
    Feed feed = *this;
    feed.writes_in_turn_ = true;
    feed.name_ += " in turn";
    return feed;
}

Feed Feed::all_at_once() const
{
    Feed feed = *this;
    feed.writes_in_turn_ = false;
    feed.name_ += " all at once";
    return feed;
}

Feed Feed::kept_open() const
{
    Feed feed = *this;
    feed.stays_open_ = true;
    feed.name_ += " kept open";
    return feed;
}

Feed Feed::non_blocking() const
{
    Feed feed = *this;
    feed.non_blocking_ = true;
    feed.name_ = "non-blocking " + feed.name_;
    return feed;
}

Feed Feed::with_peek_offset(int offset) const
{
    Feed feed = *this;
    feed.peek_offset_ = offset;
    feed.name_ += " with a peek offset of " + std::to_string(offset);
    return feed;
}

int peek_offset_after(int offset, std::size_t taken)
{
    return taken >= static_cast<std::size_t>(offset) ? 0 : offset - static_cast<int>(taken);
}

bool connect_on_loopback(int ends[2])
{
    ends[0] = ends[1] = -1;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto *const generic = reinterpret_cast<sockaddr *>(&address);
    if (bind(listener, generic, size) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, generic, &size) == 0)
        ends[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ends[1] >= 0 && connect(ends[1], generic, size) == 0)
        ends[0] = accept4(listener, generic, &size, SOCK_CLOEXEC);
    const int error = errno;  // of the call that failed, which the closes keep
    if (ends[0] < 0 && ends[1] >= 0)
        close(ends[1]);
    close(listener);
    errno = error;
    return ends[0] >= 0;
}

namespace {

// Why no pair of ends can be made with `make` here, `what` saying what
// cannot be had; empty where one can.
std::string why_not_made(bool (*make)(int ends[2]), const std::string &what)
{
    int ends[2];
    if (!make(ends))
        return what + ": " + std::strerror(errno);
    close(ends[0]);
    close(ends[1]);
    return "";
}

}  // namespace

const std::string &why_no_loopback()
{
    static const std::string why =
        why_not_made(connect_on_loopback, "no TCP connection on the loopback can be made here");
    return why;
}

namespace {

// Two netlink sockets of the protocol that carries messages between
// programs, the second connected to the first, which the system names.
bool netlink_pair(int ends[2])
{
    ends[0] = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    ends[1] = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    socklen_t size = sizeof address;
    auto *const generic = reinterpret_cast<sockaddr *>(&address);
    if (ends[0] >= 0 && ends[1] >= 0 && bind(ends[0], generic, size) == 0 &&
        getsockname(ends[0], generic, &size) == 0 && connect(ends[1], generic, size) == 0)
        return true;
    const int error = errno;  // of the call that failed, which the closes keep
    for (const int end : {ends[0], ends[1]})
        if (end >= 0)
            close(end);
    errno = error;
    return false;
}

// Why no pair of netlink sockets can be made here; empty where one can.
const std::string &why_no_netlink()
{
    static const std::string why = why_not_made(netlink_pair, "no netlink socket can be made here");
    return why;
}

}  // namespace

bool tcp_has_a_peek_offset_here()
{
    static const bool has = [] {
        int ends[2];
        if (!connect_on_loopback(ends))
            return false;
        int offset = -1;
        socklen_t size = sizeof offset;
        const bool told = getsockopt(ends[0], SOL_SOCKET, SO_PEEK_OFF, &offset, &size) == 0;
        close(ends[0]);
        close(ends[1]);
        return told;
    }();
    return has;
}

bool kernel_tells_a_release_with_tcp_peek_offsets()
{
    utsname system{};
    return uname(&system) == 0 && release::at_least(system.release, 6, 10);
}

bool available(const Feed &feed)
{
    std::string why;
    if (feed.source() == Source::tcp || feed.source() == Source::spliced)
        why = why_no_loopback();
    else if (feed.source() == Source::netlink)
        why = why_no_netlink();
    if (why.empty())
        return true;
    std::printf("the cases of %s are left out: %s\n", feed.name().c_str(), why.c_str());
    return false;
}

namespace {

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
    case Source::netlink:
        return netlink_pair(ends);
    case Source::file:
    case Source::spliced:
        break;
    }
    return false;
}

// Splices what comes on the connection `from` into the pipe `to` until the
// connection ends, then closes both. Spliced from a socket, a pipe's
// buffers may each hold far more than a page.
void splice_connection(int from, int to)
{
    const auto deadline = Clock::now() + run_time_limit;
    while (ready(to, POLLOUT, deadline) && ready(from, POLLIN, deadline)) {
        const ssize_t n = splice(from, nullptr, to, nullptr, 1 << 20, SPLICE_F_NONBLOCK);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            break;
    }
    close(from);
    close(to);
}

}  // namespace

SharedInput::SharedInput(const Feed &feed, std::vector<std::string> pieces) : feed_(feed)
{
    if (feed.source() == Source::file) {
        ends_[0] = memfd_create("input", MFD_CLOEXEC);
        made_ = ends_[0] >= 0;
        EXPECT_TRUE(made_) << "memfd_create: " << std::strerror(errno);
        for (const std::string &piece : pieces)
            EXPECT_EQ(write(ends_[0], piece.data(), piece.size()),
                      static_cast<ssize_t>(piece.size()));
        lseek(ends_[0], 0, SEEK_SET);
        return;
    }
    if (feed.source() == Source::spliced) {
        int connection[2];
        made_ = connect_on_loopback(connection) && pipe2(ends_, O_CLOEXEC) == 0 &&
                fcntl(ends_[1], F_SETPIPE_SZ, 1 << 20) == 1 << 20;
        if (made_) {
            make_non_blocking(connection[0]);
            relay_ = std::thread(splice_connection, connection[0], ends_[1]);
            ends_[1] = connection[1];
        }
    } else {
        made_ = make_ends(feed.source(), ends_);
    }
    if (!made_) {
        ADD_FAILURE() << feed.name() << " cannot be made: " << std::strerror(errno);
        return;
    }
    if (feed.is_non_blocking())
        make_non_blocking(ends_[0]);
    if (const int offset = feed.peek_offset(); offset >= 0) {
        EXPECT_EQ(setsockopt(ends_[0], SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset), 0)
            << std::strerror(errno);
    }
    make_non_blocking(ends_[1]);  // so that no write of the test's can hang
    writer_ = std::thread([this, pieces = std::move(pieces)] { write_pieces(pieces); });
}

SharedInput::~SharedInput()
{
    release_writer();
    read_by(-1);
    if (writer_.joinable())
        writer_.join();
    if (relay_.joinable())
        relay_.join();
    if (ends_[0] >= 0)
        close(ends_[0]);
}

Redirect SharedInput::as_standard_input() const
{
    const int fd = ends_[0];
    return [fd] { dup2(fd, STDIN_FILENO); };
}

void SharedInput::read_by(pid_t pid)
{
    if (!reader_set_) {
        reader_.set_value(pid);
        reader_set_ = true;
    }
}

bool SharedInput::made() const
{
    return made_;
}

bool SharedInput::non_blocking() const
{
    return (fcntl(ends_[0], F_GETFL) & O_NONBLOCK) != 0;
}

bool SharedInput::holds(std::size_t size) const
{
    return holds_bytes(ends_[0], size);
}

int SharedInput::peek_offset() const
{
    int offset = -1;
    socklen_t size = sizeof offset;
    EXPECT_EQ(getsockopt(ends_[0], SOL_SOCKET, SO_PEEK_OFF, &offset, &size), 0)
        << std::strerror(errno);
    return offset;
}

std::string SharedInput::rest()
{
    if (!made_)
        return "";
    release_writer();
    read_by(-1);
    // Datagrams and netlink messages never come to an end: what is left is
    // what the socket holds once the writer is done.
    const bool endless = feed_.source() == Source::datagrams || feed_.source() == Source::netlink;
    if (endless && writer_.joinable())
        writer_.join();
    std::string text;
    const auto deadline = Clock::now() + run_time_limit;
    std::vector<char> buffer(1 << 20);  // room for a whole record
    for (;;) {
        if (!ready(ends_[0], POLLIN, endless ? Clock::now() : deadline)) {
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

void SharedInput::write_pieces(const std::vector<std::string> &pieces)
{
    const auto deadline = Clock::now() + run_time_limit;
    const std::shared_future<pid_t> reader = reader_.get_future().share();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // A reader that has ended leaves the rest of the pieces unread.
        if (i > 0 && feed_.writes_in_turn() &&
            reader.wait_until(deadline) == std::future_status::ready && reader.get() > 0 &&
            !wait_until_blocked(reader.get(), waits_for_input, deadline) &&
            !has_ended(reader.get()))
            ADD_FAILURE() << "the reader never waited for piece " << i;
        if (!write_whole(pieces[i], deadline))
            return close_writer();  // nobody reads: the test fails on the rest
    }
    if (feed_.stays_open())
        released_.get_future().wait_until(deadline);
    close_writer();
}

// Writes `text` in one write where the source keeps records, or in as
// many as the reader lets through. An empty piece is written too: where the
// source keeps records, it is an empty record.
bool SharedInput::write_whole(std::string_view text, Clock::time_point deadline)
{
    for (;;) {
        if (!ready(ends_[1], POLLOUT, deadline))
            return false;
        const ssize_t n = write(ends_[1], text.data(), text.size());
        if (n < 0 && errno != EAGAIN) {
            ADD_FAILURE() << feed_.name() << ": a piece of " << text.size()
                          << " bytes cannot be written: " << std::strerror(errno);
            return false;
        }
        if (n < 0) {  // a socket of records whose reader has no room for the record yet
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        if (text.empty())
            return true;
    }
}

void SharedInput::close_writer()
{
    close(ends_[1]);
}

void SharedInput::release_writer()
{
    if (feed_.stays_open() && !released_set_) {
        released_.set_value();
        released_set_ = true;
    }
}

namespace {

std::size_t size_of(const std::vector<std::string> &pieces)
{
    std::size_t size = 0;
    for (const std::string &piece : pieces)
        size += piece.size();
    return size;
}

// Whether `feed` is a socket with a peek offset of the kind every local and
// TCP socket has, which the test can tell; a netlink socket has none.
bool has_peek_offset(const Feed &feed)
{
    return feed.source() == Source::socket || feed.source() == Source::tcp ||
           feed.source() == Source::records || feed.source() == Source::datagrams;
}

}  // namespace

void expect_left_just_past_the_reads(const Feed &feed, const InputCase &c, const Redirect &also)
{
    SharedInput input(feed, c.pieces);
    expect_answer(c.verdict, run_on(input, also));
    EXPECT_EQ(input.non_blocking(), feed.is_non_blocking());
    const int peek_offset = has_peek_offset(feed) ? input.peek_offset() : -1;
    const std::string rest = input.rest();
    EXPECT_EQ(rest.size(), c.rest.size());
    EXPECT_TRUE(rest == c.rest) << "left: " << testing::PrintToString(rest.substr(0, 80));
    if (feed.peek_offset() >= 0) {
        EXPECT_EQ(peek_offset,
                  peek_offset_after(feed.peek_offset(), size_of(c.pieces) - rest.size()));
    } else if (has_peek_offset(feed)) {
        EXPECT_EQ(peek_offset, -1) << "a peek offset that was off";
    }
}

Outcome run_on(SharedInput &input, const Redirect &also, const Command &command)
{
    if (!input.made())
        return {};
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

Redirect output_to_a_file_limited_to(int file, rlim_t size, bool signalled)
{
    return [file, size, signalled] {
        dup2(file, STDOUT_FILENO);
        if (!signalled)
            static_cast<void>(signal(SIGXFSZ, SIG_IGN));
        const rlimit limit{size, size};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
}

int file_holding(const std::string &text, off_t origin)
{
    const int file = memfd_create("input", MFD_CLOEXEC);
    if (file >= 0 &&
        pwrite(file, text.data(), text.size(), origin) == static_cast<ssize_t>(text.size()))
        return file;
    ADD_FAILURE() << "a file of " << text.size() << " bytes at " << origin << ": "
                  << std::strerror(errno);
    if (file >= 0)
        close(file);
    return -1;
}

std::string contents_of(int file)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = pread(file, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

bool holds_bytes(int fd, std::size_t size)
{
    int held = 0;
    return ioctl(fd, FIONREAD, &held) == 0 && static_cast<std::size_t>(held) == size;
}

void make_input_non_blocking()
{
    make_non_blocking(STDIN_FILENO);
}

}  // namespace harness
