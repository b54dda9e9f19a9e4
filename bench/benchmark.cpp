// Measures what one run of equality-check costs against yardsticks built
// beside it: a bare process, the same dialogue on scanf("%d"), and a shell
// script, in the usual environment and in an empty one. Then it times floods
// of digits and of blanks against the scanf build. Every run must exit with
// status 0 and give the right answer, or the benchmark fails: a program that
// crashed or answered wrongly never shows up as fast.
// Usage: equality-check-benchmark [--quick]

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// What the child gets on standard input: `chunk` `repeats` times, then `tail`.
struct Input {
    std::string_view chunk;
    std::size_t repeats;
    std::string_view tail;
};

struct Measure {
    double seconds = 0;
    long peak_kib = 0;
    std::string out;  // what the child wrote on standard output
    std::string err;  // and on standard error
};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "equality-check-benchmark: %s\n", what.c_str());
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

// Runs argv to its end with `input` piped in, timed from just before the
// start to just after the exit. The child is forked, not spawned in the
// benchmark's own memory, so that its peak resident size is its own: this
// process is far smaller than any program it measures.
Measure run(const std::vector<std::string> &argv, const Input &input, char **environment)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        fail_system("pipe");
    const int out = memfd_create("stdout", MFD_CLOEXEC);
    const int err = memfd_create("stderr", MFD_CLOEXEC);
    if (out < 0 || err < 0)
        fail_system("memfd_create");

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        fail_system("fork");
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::signal(SIGPIPE, SIG_DFL);
        execvpe(args[0], args.data(), environment);
        _exit(127);
    }
    close(in[0]);
    for (std::size_t i = 0; i < input.repeats; ++i)
        write_all(in[1], input.chunk);
    write_all(in[1], input.tail);
    close(in[1]);
    int status;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();

    Measure measure;
    measure.seconds = std::chrono::duration<double>(end - start).count();
    measure.peak_kib = usage.ru_maxrss;
    measure.out = contents(out);
    measure.err = contents(err);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(argv.back() + (WIFEXITED(status) ? " exited with status " +
                                                    std::to_string(WEXITSTATUS(status))
                                              : " was killed by signal " +
                                                    std::to_string(WTERMSIG(status))) +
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
        fail(std::string(program.name) + " answered \"" + measure.out + "\", not \"" +
             expected + "\"");
    return measure;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool have_valgrind()
{
    static const bool found = std::system("valgrind --version >/dev/null 2>&1") == 0;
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
    return std::atof(report.c_str() + at + marker.size());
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
        counts[p] = instruction_count(*programs[p], {"", 0, ordinary_input}, environment,
                                      ordinary_answer);

    std::printf("One ordinary run (input 4 7 4) in %s; wall time is the median of %d runs each\n",
                environment_name, runs);
    std::printf("%-16s %14s %7s %12s %7s %10s\n", "program", "instructions", "ratio",
                "wall time", "ratio", "peak RSS");
    const double bare_seconds = median(seconds[0]);
    for (std::size_t p = 0; p < std::size(programs); ++p) {
        const double wall = median(seconds[p]);
        std::printf("%-16s ", programs[p]->name);
        if (counted)
            std::printf("%14.0f %7.3f ", counts[p], counts[p] / counts[0]);
        else
            std::printf("%14s %7s ", "-", "-");
        std::printf("%9.0f us %7.2f %6.1f MiB\n", wall * 1e6, wall / bare_seconds,
                    peak_kib[p] / 1024.0);
    }
    if (!counted)
        std::printf("(valgrind is not installed: no instruction counts)\n");
    std::printf("\n");
}

// Repeated runs of one flood: the fastest, the one least disturbed by the
// machine, and how much slower the slowest was, as a share of the fastest.
struct Repeated {
    Measure fastest;
    double spread = 0;
};

Repeated repeat(int repeats, const Program &program, const Input &input)
{
    Repeated runs;
    double slowest = 0;
    for (int i = 0; i < repeats; ++i) {
        Measure next = run_checked(program, program.argv, input, environ, flood_answer);
        slowest = std::max(slowest, next.seconds);
        if (i == 0 || next.seconds < runs.fastest.seconds)
            runs.fastest = std::move(next);
    }
    runs.spread = slowest / runs.fastest.seconds - 1;
    return runs;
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

void report_floods(const std::vector<std::size_t> &sizes_mib, int repeats)
{
    const std::string digits(1 << 16, '7');
    const std::string blanks(1 << 16, ' ');
    struct Flood {
        const char *name;
        const std::string &chunk;
    };
    const Flood floods[] = {{"digits", digits}, {"blanks", blanks}};

    std::printf("Floods piped in, then \"%s\"; fastest of %d runs each, and how much slower "
                "the slowest was\n",
                flood_tail.data(), repeats);
    std::printf("%-7s %8s %18s %18s %7s %16s\n", "input", "size", "equality-check",
                "scanf dialogue", "time", "peak RSS ours");
    std::printf("%-7s %8s %18s %18s %7s %16s\n", "", "", "", "", "ratio", "/ scanf's");
    for (const Flood &flood : floods)
        for (std::size_t mib : sizes_mib) {
            const Input input{flood.chunk, (mib << 20) / flood.chunk.size(), flood_tail};
            const Repeated a = repeat(repeats, ours, input);
            const Repeated b = repeat(repeats, with_scanf, input);
            std::printf("%-7s %4zu MiB %6.0f ms (+%3.0f%%) %6.0f ms (+%3.0f%%) %7.2f %6.1f / %5.1f MiB\n",
                        flood.name, mib, a.fastest.seconds * 1e3, a.spread * 100,
                        b.fastest.seconds * 1e3, b.spread * 100,
                        a.fastest.seconds / b.fastest.seconds, a.fastest.peak_kib / 1024.0,
                        b.fastest.peak_kib / 1024.0);
        }
    std::printf("(time ratio: our fastest time over scanf's; below 1, ours is faster)\n");

    if (!have_valgrind())
        return;
    constexpr std::size_t counted_mib = 1;
    std::printf("\nInstructions per byte of flood, counted by callgrind on %zu MiB; these "
                "repeat exactly\n",
                counted_mib);
    std::printf("%-7s %16s %16s\n", "input", "equality-check", "scanf dialogue");
    for (const Flood &flood : floods)
        std::printf("%-7s %16.2f %16.2f\n", flood.name,
                    instructions_per_byte(ours, flood.chunk, counted_mib),
                    instructions_per_byte(with_scanf, flood.chunk, counted_mib));
}

}  // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    const int runs = quick ? 20 : 500;
    report_ordinary_run("the usual environment", environ, runs);
    report_ordinary_run("an empty environment (env -i)", empty_environment, runs);
    if (quick)
        report_floods({1, 8}, 3);
    else
        report_floods({16, 128}, 5);
    return 0;
}
