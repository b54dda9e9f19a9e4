// The harness the tests share: it runs the program as a child process, as
// a user or a script would, gives it its standard streams, and reads what
// it writes and what it leaves of its input. No wait on the program is
// without a deadline: one that hangs is killed and fails.

#ifndef EQUALITY_CHECK_TESTS_HARNESS_H
#define EQUALITY_CHECK_TESTS_HARNESS_H

#include "buffer.h"
#include "input_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace harness {

using namespace std::chrono_literals;

// A test's name made of `words`, as GoogleTest takes it: each word begun
// with a capital, and run together, all but letters, digits and _ left out.
std::string test_name(const std::string &words);

// A name for a test of the input `text`, made of the text itself as
// GoogleTest takes it: letters and digits as they are, a blank as _, and
// every other character named, so that no two inputs share a name; a
// character many times over is named once, with the count before it.
std::string input_name(std::string_view text);

// A row of a parameterised table, which it is named for: a test's name,
// and what GoogleTest prints of the row, are made of it.
struct Row {
    std::string name;
};

std::ostream &operator<<(std::ostream &stream, const Row &row);

// Names each test of a parameterised table for its row's `name`, so that
// a failure, and ctest's list, say which row it is.
struct NamedForItsRow {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return test_name(info.param.name);
    }
};

using Clock = std::chrono::steady_clock;

inline const std::string prompts = "Int A: Int B: Int C: ";
inline const std::string all_equal = "All three values are equal.";
inline const std::string two_equal = "Two values are equal.";
inline const std::string all_different = "All three values are different.";

// The size of the buffer the program reads its input into, which some
// cases straddle: a record longer than it needs memory of its own.
constexpr std::size_t program_buffer_size = input_buffer_size;

// How much longer than the buffer a long record or input is made: more than
// a page and no whole number of pages, so that neither the buffer nor the
// buffer and a page hold it.
constexpr std::size_t past_the_buffer = 4464;

// How long one run may take before the program is killed and the test
// fails: far more than a working run needs, even under sanitizers or
// valgrind on a machine busy with other builds, and short enough that a
// test of a few runs that hang is failed by it, not by ctest's deadline.
constexpr auto run_time_limit = 30s;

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
inline const Command program{PROGRAM_PATH};

void make_non_blocking(int fd);

// Waits until `fd` is ready for `events`, or has ended or failed; false
// where `deadline` passes first.
bool ready(int fd, short events, Clock::time_point deadline);

// Tries `condition` each millisecond until it holds, and returns true;
// false where `deadline` passes first. For a state that only /proc or the
// kernel can tell, which nothing can be waited on for.
bool comes_true(const std::function<bool()> &condition, Clock::time_point deadline);

// True when process `pid` is asleep every time it is looked at for half a
// second. A process that waits by trying again and again is running, or
// waiting for a CPU, however loaded the machine is.
bool sleeps_throughout(pid_t pid);

// The system call a process is blocked in: its number, as <sys/syscall.h>
// names them, and its first argument; for poll, the first descriptor it
// polls, or -1 where the process's memory cannot be read.
struct Call {
    long number;
    unsigned long first;
    int polled = -1;
};

// Whether a process blocked in `call` reads its standard input.
bool reads_input(Call call);

// Whether a process blocked in `call` waits for its standard input: for more
// of it to come, or, where it is non-blocking, polling it.
bool waits_for_input(Call call);

// Whether a process blocked in `call` waits to write to standard output.
bool waits_to_write(Call call);

// Whether a process blocked in `call` polls, as it does on a stream left
// non-blocking.
bool polls(Call call);

// Waits until process `pid` is blocked in a system call that `wanted`
// accepts, as /proc/PID/syscall tells it, and returns true; false where the
// process ends first or `deadline` passes. So a test knows where the program
// stands, whatever the load on the machine. A process held by a tracer in
// a call counts as blocked in it.
bool wait_until_blocked(pid_t pid, bool (*wanted)(Call), Clock::time_point deadline);

// True when process `pid` has ended, or is no more.
bool has_ended(pid_t pid);

// What the file `name` of process `pid` in /proc holds, such as "status";
// empty where it cannot be read.
std::string proc_file(pid_t pid, const std::string &name);

// The size of the memory that process `pid` has mapped with no file behind
// it and no name, as a buffer of its own from mmap is.
std::size_t anonymous_memory_of(pid_t pid);

// The descriptors, beyond the three standard streams, that every process
// started here holds before it opens anything itself: a library that the
// build environment preloads may hold one, as libfaketime does under
// reprotest. Found once, from a `cat` that waits for input.
const std::vector<int> &descriptors_of_the_environment();

// Whether a process that starts with standard input closed finds it open
// all the same, because such a library took its number for a file of its own.
bool environment_takes_a_closed_stream();

// Checks that process `pid` holds its three standard streams and, where it
// looks ahead at a pipe, the two ends of a private pipe of its own, and
// /dev/null where it has taken a large part of the pipe, and nothing more
// than every process here holds.
void expect_descriptors(pid_t pid, bool private_pipe, bool dev_null = false);

// The program, running, and the test's ends of its standard streams. A
// child that cannot be started has ended at once, and says why. Each child
// leads a group of its own, which a process of the harness's kills,
// with all that the child started in it, should the test end before it has
// reaped the child, whether it failed, crashed or ran out of time.
class Child {
public:
    enum class Streams { pipes, terminal };

    explicit Child(Streams streams = Streams::pipes, const Redirect &redirect = nullptr,
                   const Command &command = program);

    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    ~Child();

    // Writes `text` to the program's input; false once it has stopped reading.
    bool send(std::string_view text);

    void close_input();

    // What the program writes next: everything up to and including
    // `expected`, or what came before the deadline.
    std::string read_until(std::string_view expected);

    // True when the program waits for more input, having written nothing
    // since the test last read its output.
    bool waits();

    // True once the program is blocked in a system call that `wanted`
    // accepts; false where it ends first.
    bool waits_in(bool (*wanted)(Call));

    // Reads the program's output to its end and waits for it to exit.
    Outcome finish();

    pid_t pid() const;

    // Why the command could not be started, as errno; 0 where it was.
    int exec_error() const;

private:
    // In the child: gives it its streams, and becomes the command; where
    // that fails, writes errno to `report` and exits with status 127.
    [[noreturn]] static void exec_program(const Redirect &redirect, char *const argv[], int report);

    // In the test, once the child is forked: learns whether it became the
    // command, from the report that its exec closes unwritten.
    void await_exec(int report[2]);

    void start_on_pipes(const Redirect &redirect, const Command &command);

    // Standard input, output and error are all the terminal, as in a shell.
    void start_on_terminal(const Redirect &redirect, const Command &command);

    // Appends what `fd` has to `text`, waiting for it until `until` at the
    // latest; false when nothing came or the stream has ended.
    static bool read_some(int fd, std::string &text, Clock::time_point until);

    // Appends what `fd`, ready, has to `text`; false when it has ended.
    static bool append_ready(int fd, std::string &text);

    // Reads standard output and error to their ends, or to the deadline, both
    // at once: the program may be held up writing to either.
    void read_to_the_end();

    void kill_and_reap(int *wait_status, rusage *usage);

    pid_t pid_ = -1;
    int exec_error_ = 0;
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
            const Command &command = program);

void expect_answer(const std::string &verdict, const Outcome &outcome);

// What a plain reader makes of `text`, reading it a byte at a time as the
// manual page says the program reads numbers: the answer, and how many
// bytes its three reads use.
struct PlainReading {
    const std::string &verdict;
    std::size_t used;
};

PlainReading read_plainly(std::string_view text);

// Stands for any descriptor where a call's first argument is asked for.
constexpr int any_descriptor = -1;

// Gives the program a seccomp filter, kept across exec, that fails its calls
// numbered `call`, as <sys/syscall.h> names them, on the descriptor `fd`
// with `error`; where `option` is given, only those whose third argument it
// is, as getsockopt's option is. Where the filter cannot be set, the child
// exits with status 125.
Redirect refusing(long call, int fd, int error, long option = -1);

// Gives the program each of `redirects`, in turn.
Redirect together(const std::vector<Redirect> &redirects);

// Leaves the program, beside its standard streams and what every process
// here holds, `spare` descriptors. One is enough for the loader to open the
// C library, too few for a pipe.
Redirect limit_descriptors(rlim_t spare);

// A loop device with logical blocks of `block` bytes over memory of the
// test's own, which holds `text` and zeros to the end of its last block; it
// goes once nothing holds it open any more. Making one needs root, and
// loop devices.
class LoopDevice {
public:
    LoopDevice(const std::string &text, std::size_t block);

    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    ~LoopDevice();

    // Why no such device could be made; empty where it was.
    const std::string &why_not() const;

    // The device, opened anew for reading with O_DIRECT; -1 where it cannot be.
    int open_direct() const;

private:
    // Makes the device, and returns why it could not; empty where it could.
    std::string made(const std::string &text, std::size_t block);

    std::string path_;
    int device_ = -1;
    std::string why_not_;  // made last, by made(), once the others are
};

// What the test shares with the program as its input, as a shell's
// commands share theirs.
enum class Source {
    file,       // a seekable file, holding all the pieces
    pipe,       // a pipe
    packets,    // a pipe in packet mode, a piece a packet
    spliced,    // a pipe of 1 MiB that a TCP connection on the loopback is
                // spliced into, in buffers larger than a page
    socket,     // a stream socket of a local pair
    tcp,        // a TCP connection on the loopback
    records,    // a local socket of records (SOCK_SEQPACKET), a piece a record
    datagrams,  // a local socket of datagrams (SOCK_DGRAM), a piece a datagram
    netlink,    // a netlink socket, which keeps records and has no peek offset, a piece a
                // message
};

// How the test writes the pieces to a pipe or a socket, built by name, as
// Feed::socket().kept_open().with_peek_offset(10): each piece once the
// program waits for more (in turn, the default but for a file and packets),
// or all at once; then it closes its end, or keeps it open until the
// program is done. Where the program's end is non-blocking, it is left so.
// A socket may come with its peek offset on, as one that its parent has
// peeked at does. Its name says all of this, so that a trace tells feeds
// apart.
class Feed {
public:
    static Feed file();
    static Feed pipe();
    static Feed packets();
    static Feed spliced();
    static Feed socket();
    static Feed tcp();
    static Feed records();
    static Feed datagrams();
    static Feed netlink();

    Feed in_turn() const;
    Feed all_at_once() const;
    Feed kept_open() const;
    Feed non_blocking() const;
    Feed with_peek_offset(int offset) const;

    const std::string &name() const
    {
        return name_;
    }

    Source source() const
    {
        return source_;
    }

    bool writes_in_turn() const
    {
        return writes_in_turn_;
    }

    bool stays_open() const
    {
        return stays_open_;
    }

    bool is_non_blocking() const
    {
        return non_blocking_;
    }

    // -1 where it is off.
    int peek_offset() const
    {
        return peek_offset_;
    }

private:
    Feed(std::string name, Source source, bool in_turn = true);

    std::string name_;
    Source source_;
    bool writes_in_turn_;
    bool stays_open_ = false;
    bool non_blocking_ = false;
    int peek_offset_ = -1;
};

// A feed, and a signal sent to the run on it.
struct Signalled : Row {
    Feed feed;
    int signal;
};

// Each of `feeds` with each of `signals`, named for both.
std::vector<Signalled> each_signalled(const std::vector<Feed> &feeds,
                                      const std::vector<int> &signals);

// The peek offset that a reader which only read would leave on a socket
// whose peek offset was `offset`, having taken `taken` bytes of it: as far
// back as 0.
int peek_offset_after(int offset, std::size_t taken);

// The two ends of a TCP connection on the loopback, the accepted one first,
// made through a listening socket of its own on a port the system chooses.
bool connect_on_loopback(int ends[2]);

// Why no TCP connection on the loopback can be made here, as in a build run
// without a network (`unshare -n`, where even the loopback is down); empty
// where one can.
const std::string &why_no_loopback();

// Whether a TCP connection has a peek offset here, as it has since Linux
// 6.10; false where none can be made.
bool tcp_has_a_peek_offset_here();

// Whether the kernel tells a release of Linux 6.10 or later, as the program
// reads it: under the UNAME26 personality, as a reproducible build may
// run, it tells an older one.
bool kernel_tells_a_release_with_tcp_peek_offsets();

// Whether `feed` can be had here. Where it cannot, as TCP without a
// loopback, or netlink where the system refuses it, a line says so, and
// the caller leaves out its cases.
bool available(const Feed &feed);

// An input the test shares with the programs it runs: it gives them their
// standard input, and afterwards reads what they left there.
class SharedInput {
public:
    SharedInput(const Feed &feed, std::vector<std::string> pieces);

    SharedInput(const SharedInput &) = delete;
    SharedInput &operator=(const SharedInput &) = delete;

    ~SharedInput();

    // Gives the program the input as its standard input.
    Redirect as_standard_input() const;

    // Tells the writer which process reads the input, so that it can write
    // each piece in turn once that process waits for more; -1 for none.
    void read_by(pid_t pid);

    // False where the input could not be made; the failure is reported, and
    // no program is run on it.
    bool made() const;

    bool non_blocking() const;

    // The socket's peek offset; -1 where it is off.
    int peek_offset() const;

    // Whether the pipe or the stream socket holds `size` bytes, waiting to
    // be read.
    bool holds(std::size_t size) const;

    // What the programs left of the input, read to its end.
    std::string rest();

private:
    // Writes the pieces, in turn where the feed says so: each after the
    // first once the reader waits for more, so that it meets each on its own.
    void write_pieces(const std::vector<std::string> &pieces);

    // Writes `text` in one write where the source keeps records, or in as
    // many as the reader lets through.
    bool write_whole(std::string_view text, Clock::time_point deadline);

    void close_writer();

    void release_writer();

    Feed feed_;
    int ends_[2] = {-1, -1};
    std::thread writer_;
    std::thread relay_;  // splicing the connection into the pipe, where the feed does
    std::promise<pid_t> reader_;
    bool reader_set_ = false;
    std::promise<void> released_;
    bool released_set_ = false;
    bool made_ = false;
};

Outcome run_on(SharedInput &input, const Redirect &also = nullptr,
               const Command &command = program);

// An input, in the pieces it comes in, what a run leaves of it, and the
// run's answer.
struct InputCase {
    const char *name;
    std::vector<std::string> pieces;
    std::string rest;
    const std::string &verdict;
};

// Runs the program on `c` through `feed`, its streams given `also` where
// it is set, and checks the answer, that the flags of the stream are as
// they were, what the run left of its input, and the peek offset it left:
// where it was on, a reader's that only read; where it was off, off.
void expect_left_just_past_the_reads(const Feed &feed, const InputCase &c,
                                     const Redirect &also = nullptr);

// Output to `file`, which may grow to `size` bytes and no further: a write
// beyond is cut at the limit, and the next one fails with EFBIG. Unless
// SIGXFSZ is left ignored, that signal ends the program there.
Redirect output_to_a_file_limited_to(int file, rlim_t size, bool signalled = false);

// A file, in memory of its own, that holds `text` from `origin` on and
// nothing else; -1, the failure reported, where it cannot be made.
int file_holding(const std::string &text, off_t origin = 0);

// All that `file` holds, from its start.
std::string contents_of(int file);

// Whether the pipe whose read end is `fd` holds `size` bytes.
bool holds_bytes(int fd, std::size_t size);

void make_input_non_blocking();

}  // namespace harness

#endif
