// Measures what one run of equality-check costs against yardsticks built
// beside it: a bare process, the same dialogue on scanf("%d"), and a shell
// script, in the usual environment and in an empty one. Then it measures
// floods of digits and of blanks, from a file, through a pipe and through a
// stream socket, against the scanf build and against two processes that
// only read their input to the end: one that looks at none of it, the
// least any reader can cost, and one that tells the class of every byte
// with the vector unit, the least a reader's scan can cost. Every run must
// exit with status 0 and give the right answer, or the benchmark fails: a
// program that crashed or answered wrongly never shows up as fast.
// Usage: equality-check-benchmark [--quick]

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace {

struct Program {
    const char *name;
    std::vector<std::string> argv;
    bool answers;  // false for the bare process, which writes nothing
};

const Program bare{"bare process", {BARE_PROCESS_PATH}, false};
const Program ours{"equality-check", {PROGRAM_PATH}, true};
const Program with_scanf{"scanf dialogue", {SCANF_DIALOGUE_PATH}, true};
const Program shell{"shell script", {"/bin/sh", SHELL_DIALOGUE_PATH}, true};
const Program reader{"read to end", {READ_TO_END_PATH}, false};
const Program scanner{"scan to end", {SCAN_TO_END_PATH}, false};

constexpr std::string_view prompts = "Int A: Int B: Int C: ";

// One ordinary run: a user's three numbers, and the answer they get.
constexpr std::string_view ordinary_input = "4\n7\n4\n";
constexpr std::string_view ordinary_answer = "Two values are equal.\n";

// The tail that follows a flood, and the answer to both kinds of flood: a
// run of digits reads as one number far out of range, a run of blanks as
// nothing; either way no two values are equal.
constexpr std::string_view flood_tail = " 1 2";
constexpr std::string_view flood_answer = "All three values are different.\n";

char *empty_environment[] = {nullptr};

// How a file reaches the child: as its standard input; through a pipe
// that cat fills from it, as a user's `cat FILE | program` does; or through
// a stream socket that cat fills, as a service started on a connection
// reads it.
enum class From { file, pipe, socket };

// What the child gets on standard input: `chunk` `repeats` times, then
// `tail`, piped in by the benchmark; or, where `file` is open, that file,
// which holds the same, from its start, in the way `from` says.
struct Input {
    std::string_view chunk;
    std::size_t repeats;
    std::string_view tail;
    int file = -1;
    From from = From::file;
};

const char *name_of(From from)
{
    switch (from) {
    case From::file:
        return "file";
    case From::pipe:
        return "cat |";
    case From::socket:
        return "socket";
    }
    return "?";
}

struct Measure {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system
    long peak_kib = 0;
    std::string out;  // what the child wrote on standard output
    std::string err;  // and on standard error
};

[[noreturn]] void fail(const std::string &what)
{
    static_cast<void>(std::fprintf(stderr, "equality-check-benchmark: %s\n", what.c_str()));
    std::exit(1);
}

[[noreturn]] void fail_system(const char *what)
{
    fail(std::string(what) + ": " + std::strerror(errno));
}

void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0)
            return;  // the child stopped reading: what is left is not needed
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes `input` to `fd`: the chunk as many times as it repeats, then the tail.
void write_input(int fd, const Input &input)
{
    for (std::size_t i = 0; i < input.repeats; ++i)
        write_all(fd, input.chunk);
    write_all(fd, input.tail);
}

std::string contents(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

double seconds_of(timeval time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Two CPUs of those the benchmark may run on, the last two, for the writer
// and the reader of a flood, so that the scheduler moving them about does
// not blur the figures; -1 for both where there are fewer than two.
struct Cpus {
    int writer = -1;
    int reader = -1;
};

Cpus two_cpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    Cpus cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return cpus;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.writer < 0; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            if (cpus.reader < 0)
                cpus.reader = cpu;
            else
                cpus.writer = cpu;
        }
    if (cpus.writer < 0)
        cpus.reader = -1;
    return cpus;
}

// In a child: runs it on `cpu` alone, unless that is -1.
void pin_to(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    static_cast<void>(sched_setaffinity(0, sizeof only, &only));
}

// Runs argv to its end with `input` piped in, timed from just before the
// start to just after the exit. The child is forked, not spawned in the
// benchmark's own memory, so that its peak resident size is its own: this
// process is far smaller than any program it measures.
Measure run(const std::vector<std::string> &argv, const Input &input, char **environment)
{
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    if (input.file >= 0)
        lseek(input.file, 0, SEEK_SET);
    const bool through_cat = input.file >= 0 && input.from != From::file;
    int in[2];
    if (input.from == From::socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0
                                   : pipe2(in, O_CLOEXEC) != 0)
        fail_system("pipe or socketpair");
    const int out = memfd_create("stdout", MFD_CLOEXEC);
    const int err = memfd_create("stderr", MFD_CLOEXEC);
    if (out < 0 || err < 0)
        fail_system("memfd_create");

    static const Cpus cpus = two_cpus();
    const auto start = std::chrono::steady_clock::now();
    const pid_t cat = through_cat ? fork() : 0;
    if (cat < 0)
        fail_system("fork");
    if (through_cat && cat == 0) {
        pin_to(cpus.writer);
        dup2(input.file, STDIN_FILENO);
        dup2(in[1], STDOUT_FILENO);
        execlp("cat", "cat", static_cast<char *>(nullptr));
        _exit(127);
    }
    const pid_t pid = fork();
    if (pid < 0)
        fail_system("fork");
    if (pid == 0) {
        pin_to(cpus.reader);
        dup2(input.file >= 0 && !through_cat ? input.file : in[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        static_cast<void>(std::signal(SIGPIPE, SIG_DFL));
        execvpe(args[0], args.data(), environment);
        _exit(127);
    }
    close(in[0]);
    if (input.file < 0)
        write_input(in[1], input);
    close(in[1]);
    int status;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (through_cat)
        waitpid(cat, nullptr, 0);
    const auto end = std::chrono::steady_clock::now();

    Measure measure;
    measure.seconds = std::chrono::duration<double>(end - start).count();
    measure.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    measure.peak_kib = usage.ru_maxrss;
    measure.out = contents(out);
    measure.err = contents(err);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(argv.back() +
             (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                : " was killed by signal " + std::to_string(WTERMSIG(status))) +
             "; it wrote on standard error: " + measure.err);
    return measure;
}

// Runs `program` and checks that it answered `answer`.
Measure run_checked(const Program &program, const std::vector<std::string> &argv,
                    const Input &input, char **environment, std::string_view answer)
{
    Measure measure = run(argv, input, environment);
    const std::string expected = program.answers ? std::string(prompts) + std::string(answer) : "";
    if (measure.out != expected)
        fail(std::string(program.name) + " answered \"" + measure.out + "\", not \"" + expected +
             "\"");
    return measure;
}

double mebibytes(long kib)
{
    return static_cast<double>(kib) / 1024.0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// True when valgrind runs here. Its output is not wanted, only its status.
bool have_valgrind()
{
    static const bool found = [] {
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("valgrind", "valgrind", "--version", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }();
    return found;
}

// The instructions one run executes, counted by callgrind.
double instruction_count(const Program &program, const Input &input, char **environment,
                         std::string_view answer)
{
    std::vector<std::string> argv{"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    argv.insert(argv.end(), program.argv.begin(), program.argv.end());
    const std::string report = run_checked(program, argv, input, environment, answer).err;
    constexpr std::string_view marker = "Collected : ";
    const std::size_t at = report.find(marker);
    if (at == std::string::npos)
        fail("no instruction count in valgrind's report: " + report);
    return std::strtod(report.c_str() + at + marker.size(), nullptr);
}

void report_ordinary_run(const char *environment_name, char **environment, int runs)
{
    const Program *programs[] = {&bare, &ours, &with_scanf, &shell};  // bare first: the unit
    std::vector<double> seconds[std::size(programs)];
    long peak_kib[std::size(programs)] = {};
    for (int i = 0; i < runs; ++i)  // in turn, so that drifts in load hit all alike
        for (std::size_t p = 0; p < std::size(programs); ++p) {
            const Program &program = *programs[p];
            const Measure measure = run_checked(program, program.argv, {"", 0, ordinary_input},
                                                environment, ordinary_answer);
            seconds[p].push_back(measure.seconds);
            peak_kib[p] = std::max(peak_kib[p], measure.peak_kib);
        }

    const bool counted = have_valgrind();
    double counts[std::size(programs)] = {};
    for (std::size_t p = 0; counted && p < std::size(programs); ++p)
        counts[p] =
            instruction_count(*programs[p], {"", 0, ordinary_input}, environment, ordinary_answer);

    std::printf("One ordinary run (input 4 7 4) in %s; wall time is the median of %d runs each\n",
                environment_name, runs);
    std::printf("%-16s %14s %7s %12s %7s %10s\n", "program", "instructions", "ratio", "wall time",
                "ratio", "peak RSS");
    const double bare_seconds = median(seconds[0]);
    for (std::size_t p = 0; p < std::size(programs); ++p) {
        const double wall = median(seconds[p]);
        std::printf("%-16s ", programs[p]->name);
        if (counted)
            std::printf("%14.0f %7.3f ", counts[p], counts[p] / counts[0]);
        else
            std::printf("%14s %7s ", "-", "-");
        std::printf("%9.0f us %7.2f %6.1f MiB\n", wall * 1e6, wall / bare_seconds,
                    mebibytes(peak_kib[p]));
    }
    if (!counted)
        std::printf("(valgrind is not installed: no instruction counts)\n");
    std::printf("\n");
}

// Instructions per byte of a flood made of `chunk`, counted on one of
// `mib` MiB: beyond the start-up, the cost of a flood grows with its length.
double instructions_per_byte(const Program &program, const std::string &chunk, std::size_t mib)
{
    const std::size_t repeats = (mib << 20) / chunk.size();
    const double floor = instruction_count(program, {chunk, 0, flood_tail}, environ, flood_answer);
    const double total =
        instruction_count(program, {chunk, repeats, flood_tail}, environ, flood_answer);
    return (total - floor) / static_cast<double>(repeats * chunk.size());
}

// A file holding `input`, for the runs that read it from a file.
int file_holding(const Input &input)
{
    const int file = memfd_create("flood", MFD_CLOEXEC);
    if (file < 0)
        fail_system("memfd_create");
    write_input(file, input);
    return file;
}

void report_floods(std::size_t mib, int runs)
{
    const std::string digits(1 << 16, '7');
    const std::string blanks(1 << 16, ' ');
    struct Flood {
        const char *name;
        const std::string &chunk;
    };
    const Flood floods[] = {{"digits", digits}, {"blanks", blanks}};
    const Program *programs[] = {&ours, &with_scanf, &reader, &scanner};
    constexpr std::size_t count = std::size(programs);
    constexpr std::size_t counted_mib = 1;
    const bool counted = have_valgrind();

    std::printf("Floods of %zu MiB, then \"%s\": CPU time (user and system) of the reader, the "
                "median of %d runs each (of scanf, %d), taken in turn;\n",
                mib, flood_tail.data(), runs, (runs + 2) / 3);
    std::printf("instructions a byte counted by callgrind on %zu MiB piped in; peak resident "
                "size\n",
                counted_mib);
    std::printf("%-6s %-6s %34s %18s %27s %13s\n", "", "", "CPU time, ms", "ours over",
                "instructions a byte", "peak RSS, MiB");
    std::printf("%-6s %-6s %8s %8s %8s %8s %6s %5s %5s %6s %6s %6s %6s %6s %6s\n", "input", "from",
                "ours", "scanf", "read", "scan", "scanf", "read", "scan", "ours", "scanf", "read",
                "scan", "ours", "scanf");
    for (const Flood &flood : floods) {
        double per_byte[count] = {};
        for (std::size_t p = 0; counted && p < count; ++p)
            per_byte[p] = instructions_per_byte(*programs[p], flood.chunk, counted_mib);
        Input input{flood.chunk, (mib << 20) / flood.chunk.size(), flood_tail};
        input.file = file_holding(input);
        for (const From from : {From::file, From::pipe, From::socket}) {
            input.from = from;
            std::vector<double> cpu[count];
            long peak_kib[count] = {};
            // In turn, so that drifts in load hit all alike; scanf, twenty
            // times slower and keeping the whole flood, a third as often,
            // so that it leaves the others' runs as they would be.
            for (int i = 0; i < runs; ++i)
                for (std::size_t p = 0; p < count; ++p) {
                    if (programs[p] == &with_scanf && i % 3 != 0)
                        continue;
                    const Program &program = *programs[p];
                    const Measure measure =
                        run_checked(program, program.argv, input, environ, flood_answer);
                    cpu[p].push_back(measure.cpu_seconds);
                    peak_kib[p] = std::max(peak_kib[p], measure.peak_kib);
                }
            double medians[count] = {};
            for (std::size_t p = 0; p < count; ++p)
                medians[p] = median(cpu[p]);
            std::printf("%-6s %-6s %8.1f %8.1f %8.1f %8.1f %6.2f %5.2f %5.2f ", flood.name,
                        name_of(from), medians[0] * 1e3, medians[1] * 1e3, medians[2] * 1e3,
                        medians[3] * 1e3, medians[0] / medians[1], medians[0] / medians[2],
                        medians[0] / medians[3]);
            if (counted)
                std::printf("%6.2f %6.2f %6.2f %6.2f ", per_byte[0], per_byte[1], per_byte[2],
                            per_byte[3]);
            else
                std::printf("%6s %6s %6s %6s ", "-", "-", "-", "-");
            std::printf("%6.1f %6.1f\n", mebibytes(peak_kib[0]), mebibytes(peak_kib[1]));
        }
        close(input.file);
    }
    std::printf("(read: a process that only reads its input to the end; scan: one that also "
                "tells the class of every\n byte with the vector unit; the CPU time is the "
                "reader's alone, not cat's; socket: cat writes to a\n stream socket of a local "
                "pair)\n");
    if (!counted)
        std::printf("(valgrind is not installed: no instruction counts)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    const int runs = quick ? 20 : 500;
    report_ordinary_run("the usual environment", environ, runs);
    report_ordinary_run("an empty environment (env -i)", empty_environment, runs);
    if (quick)
        report_floods(8, 3);
    else
        report_floods(480, 9);
    return 0;
}
