// Measures what one run of equality-check costs against yardsticks built
// beside it: a bare process, the same dialogue on scanf("%d"), and a shell
// script. Then it times floods of digits and of blanks against the scanf
// build. Usage: equality-check-benchmark [--quick]

#include <fcntl.h>
#include <spawn.h>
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
};

const Program bare{"bare process", {BARE_PROCESS_PATH}};
const Program ours{"equality-check", {PROGRAM_PATH}};
const Program with_scanf{"scanf dialogue", {SCANF_DIALOGUE_PATH}};
const Program shell{"shell script", {"/bin/sh", SHELL_DIALOGUE_PATH}};

constexpr std::string_view ordinary_input = "4\n7\n4\n";

// What the child gets on standard input: `chunk` `repeats` times, then `tail`.
struct Input {
    std::string_view chunk;
    std::size_t repeats;
    std::string_view tail;
};

struct Measure {
    double seconds = 0;
    long peak_kib = 0;
    std::string err;  // what the child wrote on standard error
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "equality-check-benchmark: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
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

// Runs argv to its end with `input` piped in and its output thrown away,
// timed from just before the start to just after the exit.
Measure run(const std::vector<std::string> &argv, const Input &input)
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        fail("pipe");
    const int err = memfd_create("stderr", MFD_CLOEXEC);
    if (err < 0)
        fail("memfd_create");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    errno = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    if (errno != 0)
        fail(args[0]);
    close(in[0]);
    for (std::size_t i = 0; i < input.repeats; ++i)
        write_all(in[1], input.chunk);
    write_all(in[1], input.tail);
    close(in[1]);
    int status;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);

    Measure measure;
    measure.seconds = std::chrono::duration<double>(end - start).count();
    measure.peak_kib = usage.ru_maxrss;
    char buffer[4096];
    ssize_t n;
    lseek(err, 0, SEEK_SET);
    while ((n = read(err, buffer, sizeof buffer)) > 0)
        measure.err.append(buffer, static_cast<std::size_t>(n));
    close(err);
    return measure;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool have_valgrind()
{
    return std::system("valgrind --version >/dev/null 2>&1") == 0;
}

// The instructions one ordinary run executes, counted by callgrind; 0 if
// valgrind's report cannot be read.
double instruction_count(const Program &program)
{
    std::vector<std::string> argv{"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    argv.insert(argv.end(), program.argv.begin(), program.argv.end());
    const std::string report = run(argv, {"", 0, ordinary_input}).err;
    constexpr std::string_view marker = "Collected : ";
    const std::size_t at = report.find(marker);
    return at == std::string::npos ? 0 : std::atof(report.c_str() + at + marker.size());
}

void report_ordinary_run(int runs)
{
    const Program *programs[] = {&bare, &ours, &with_scanf, &shell};  // bare first: the unit
    std::vector<double> seconds[std::size(programs)];
    long peak_kib[std::size(programs)] = {};
    for (int i = 0; i < runs; ++i)  // in turn, so that drifts in load hit all alike
        for (std::size_t p = 0; p < std::size(programs); ++p) {
            const Measure measure = run(programs[p]->argv, {"", 0, ordinary_input});
            seconds[p].push_back(measure.seconds);
            peak_kib[p] = std::max(peak_kib[p], measure.peak_kib);
        }

    const bool counted = have_valgrind();
    double counts[std::size(programs)] = {};
    for (std::size_t p = 0; counted && p < std::size(programs); ++p)
        counts[p] = instruction_count(*programs[p]);

    std::printf("One ordinary run (input 4 7 4); wall time is the median of %d runs each\n", runs);
    std::printf("%-16s %14s %7s %12s %7s %10s\n", "program", "instructions", "ratio",
                "wall time", "ratio", "peak RSS");
    const double bare_seconds = median(seconds[0]);
    for (std::size_t p = 0; p < std::size(programs); ++p) {
        const double wall = median(seconds[p]);
        std::printf("%-16s ", programs[p]->name);
        if (counts[p] > 0 && counts[0] > 0)
            std::printf("%14.0f %7.3f ", counts[p], counts[p] / counts[0]);
        else
            std::printf("%14s %7s ", "-", "-");
        std::printf("%9.0f us %7.2f %6.1f MiB\n", wall * 1e6, wall / bare_seconds,
                    peak_kib[p] / 1024.0);
    }
    if (!counted)
        std::printf("(valgrind is not installed: no instruction counts)\n");
}

// The fastest of `repeats` runs: the one least disturbed by the machine.
Measure best_of(int repeats, const Program &program, const Input &input)
{
    Measure best = run(program.argv, input);
    for (int i = 1; i < repeats; ++i) {
        const Measure next = run(program.argv, input);
        if (next.seconds < best.seconds)
            best = next;
    }
    return best;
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

    std::printf("\nFloods piped in, then \" 1 2\"; best of %d runs each\n", repeats);
    std::printf("%-7s %8s %16s %16s %7s %16s\n", "input", "size", "equality-check",
                "scanf dialogue", "speed", "peak RSS ours");
    std::printf("%-7s %8s %16s %16s %7s %16s\n", "", "", "", "", "ratio", "/ scanf's");
    for (const Flood &flood : floods)
        for (std::size_t mib : sizes_mib) {
            const Input input{flood.chunk, (mib << 20) / flood.chunk.size(), " 1 2"};
            const Measure a = best_of(repeats, ours, input);
            const Measure b = best_of(repeats, with_scanf, input);
            std::printf("%-7s %4zu MiB %13.0f ms %13.0f ms %7.2f %6.1f / %5.1f MiB\n",
                        flood.name, mib, a.seconds * 1e3, b.seconds * 1e3,
                        b.seconds / a.seconds, a.peak_kib / 1024.0, b.peak_kib / 1024.0);
        }
    std::printf("(speed ratio: scanf's time over ours; above 1, ours is faster)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    if (quick) {
        report_ordinary_run(20);
        report_floods({1, 8}, 1);
    } else {
        report_ordinary_run(500);
        report_floods({16, 128}, 3);
    }
    return 0;
}
