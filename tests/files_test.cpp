// A file or a device on standard input: left where a plain reader of it
// would leave it, wherever its offset stands, read in whole blocks of the
// size its device needs, and never set back, though it is cut short while
// the run waits.

#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace harness;

// Numbers of every size and sign among blanks of every kind, and now and
// then a byte that stops every read after it, `size` bytes of them: from
// wherever a run starts, it reads other numbers and stops at another place.
std::string numbers_text(std::size_t size)
{
    const std::string_view pieces[] = {"12 ",    "-345 ",  "+6\n", "7\t",    "2147483648 ", "0 ",
                                       "-0012 ", "  \n\n", "89 ",  "7 7 7 ", "x",           "44 "};
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += pieces[i % std::size(pieces)];
    text.resize(size);
    return text;
}

// Runs the program on `file` with its offset set to `position`, and checks
// that it answers as a plain reader of the file from there would, and
// leaves the offset where that reader would leave it. The file holds `text`
// from `origin` on, and nothing else.
void expect_left_as_by_a_plain_reader(int file, const std::string &text, off_t origin,
                                      off_t position)
{
    const auto into = static_cast<std::size_t>(position - origin);
    const PlainReading plain =
        read_plainly(std::string_view(text).substr(std::min(into, text.size())));
    ASSERT_EQ(lseek(file, position, SEEK_SET), position);
    expect_answer(plain.verdict, run({}, [file] { dup2(file, STDIN_FILENO); }));
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), position + static_cast<off_t>(plain.used));
}

// A file opened with O_DIRECT, of `text`, in a folder whose file system
// reads such a file only in whole blocks, into memory aligned to them;
// where there is none, -1 and why in `why`.
int file_read_only_in_whole_blocks(const std::string &text, std::string &why)
{
    why = "no file system here refuses an O_DIRECT read of part of a block";
    for (const std::string &folder : {testing::TempDir(), std::string("./")}) {
        std::string path = folder + "equality-check-direct-XXXXXX";
        const int writer = mkstemp(path.data());
        if (writer < 0)
            continue;
        const bool written =
            write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const int file = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        unlink(path.c_str());
        close(writer);
        if (!written || file < 0)
            continue;
        alignas(4096) static char aligned[2 * 4096];
        if (pread(file, aligned + 1, 4096, 0) < 0 && errno == EINVAL)
            return file;  // a read from memory that is not aligned is refused
        close(file);
    }
    return -1;
}

TEST(Files, AFileReadOnlyInWholeBlocksIsLeftJustPastWhatTheReadsUsed)
{
    // Runs take their turns at the file from its start and from where the
    // last one left it, within a block; their numbers straddle the end of a
    // block and that of a buffer, which starts where a block does; the last
    // ends at the end of the file.
    constexpr std::size_t block = 4096;
    std::string text = "1 2 3\n";
    text.resize(block - 2, ' ');
    text += "1234 1234 7\n";  // the first number across the first block's end
    const std::size_t second_end = text.size() - 1;
    text.resize(block + program_buffer_size - 2, ' ');
    text += "555 555 6\n";  // read from the second block on, across the buffer's end
    const std::size_t third_end = text.size() - 1;
    text += "7 7";
    std::string why;
    const int file = file_read_only_in_whole_blocks(text, why);
    if (file < 0)
        GTEST_SKIP() << why;
    struct Run {
        const std::string &verdict;
        std::size_t left_at;
    };
    const Run runs[] = {{all_different, 5},
                        {two_equal, second_end},
                        {two_equal, third_end},
                        {two_equal, text.size()}};
    for (const Run &r : runs) {
        SCOPED_TRACE(r.left_at);
        expect_answer(r.verdict, run({}, [file] { dup2(file, STDIN_FILENO); }));
        EXPECT_EQ(lseek(file, 0, SEEK_CUR), static_cast<off_t>(r.left_at));
    }
    close(file);
}

TEST(Files, AFileFarPastFourGibibytesIsLeftJustPastWhatTheReadsUsed)
{
    // Offsets this large need a 64-bit file offset even in a 32-bit build.
    constexpr off_t start = off_t{5} << 30;
    const std::string text = "1 2 3\n4 4 5\n";
    const int file = file_holding(text, start);
    ASSERT_GE(file, 0);
    lseek(file, start, SEEK_SET);
    expect_answer(all_different, run({}, [file] { dup2(file, STDIN_FILENO); }));
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), start + 5);
    close(file);
}

// A file, or one opened with O_DIRECT, whose offset stands at `position`.
struct AtAnOffset : Row {
    bool direct;
    off_t position;
};

// At the start, inside the first block, at a block's edge and a byte to
// either side, one before the end, at the end, past it, and a block past
// it: where a file ends before its offset, nothing is read, and the offset
// never moves back.
const std::string &text_of_three_blocks()
{
    static const std::string text = numbers_text(3 * smallest_file_block + 100);
    return text;
}

std::vector<AtAnOffset> offsets_in_a_file()
{
    constexpr auto block = static_cast<off_t>(smallest_file_block);
    const auto size = static_cast<off_t>(text_of_three_blocks().size());
    const std::pair<const char *, off_t> positions[] = {{"the start", 0},
                                                        {"inside the first block", 1000},
                                                        {"before a block", block - 1},
                                                        {"at a block", block},
                                                        {"past a block", block + 1},
                                                        {"before the end", size - 1},
                                                        {"at the end", size},
                                                        {"past the end", size + 1},
                                                        {"a block past the end", size + block}};
    std::vector<AtAnOffset> each;
    for (const bool direct : {false, true})
        for (const auto &[where, position] : positions)
            each.push_back(
                {{std::string(direct ? "O_DIRECT, " : "plain, ") + where}, direct, position});
    return each;
}

class AFile : public testing::TestWithParam<AtAnOffset> {};

TEST_P(AFile, IsLeftWhereAPlainReaderLeavesIt)
{
    const std::string &text = text_of_three_blocks();
    std::string why;
    const int file =
        GetParam().direct ? file_read_only_in_whole_blocks(text, why) : file_holding(text);
    if (file < 0 && GetParam().direct)
        GTEST_SKIP() << why;
    ASSERT_GE(file, 0);
    expect_left_as_by_a_plain_reader(file, text, 0, GetParam().position);
    close(file);
}

INSTANTIATE_TEST_SUITE_P(Files, AFile, testing::ValuesIn(offsets_in_a_file()), NamedForItsRow());

// A file whose last bytes stand just below the largest offset there is,
// read from 100000 and from 5000 bytes below it, from the edge of the last
// block and a byte past, and from the largest offset itself. A read past
// the largest offset is refused, so none is made.
struct NearTheTop : Row {
    off_t below;  // the top of the offset range
};

class AFileAtTheTopOfTheOffsetRange : public testing::TestWithParam<NearTheTop> {};

TEST_P(AFileAtTheTopOfTheOffsetRange, IsReadUpToIt)
{
    constexpr off_t top = std::numeric_limits<off_t>::max();
    static const std::string text = numbers_text(100100);
    const off_t origin = top - static_cast<off_t>(text.size());
    const int file = file_holding(text, origin);
    ASSERT_GE(file, 0);
    expect_left_as_by_a_plain_reader(file, text, origin, top - GetParam().below);
    close(file);
}

constexpr off_t below_the_last_block =
    std::numeric_limits<off_t>::max() % static_cast<off_t>(smallest_file_block);

INSTANTIATE_TEST_SUITE_P(
    Files, AFileAtTheTopOfTheOffsetRange,
    testing::Values(NearTheTop{{"100000 below"}, 100000}, NearTheTop{{"5000 below"}, 5000},
                    NearTheTop{{"at the last block"}, below_the_last_block},
                    NearTheTop{{"past the last block"}, below_the_last_block - 1},
                    NearTheTop{{"one below"}, 1}, NearTheTop{{"at the top"}, 0}),
    NamedForItsRow());

// What the pipe whose read end is `fd` holds until its writer is done, or
// the time of a run is up.
std::string drained(int fd)
{
    std::string text;
    char buffer[4096];
    while (ready(fd, POLLIN, Clock::now() + run_time_limit)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// A descriptor open for writing on the file that `file` is open on.
int writer_of(int file)
{
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    return open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

// The run waits to write its second prompt to a full pipe, and another
// holder of the same open file moves its offset meanwhile, as a shell's
// next command might: the run sets the offset where its reads stopped,
// not relative to where it last set it.
TEST(Files, AnOffsetMovedByAnotherHolderWhileTheRunWaitsIsSetWhereTheReadsStopped)
{
    const std::string text = "1 2 3\n4 4 5\n";
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::string filler(page - std::string("Int A: ").size(), 'x');
    const int file = file_holding(text);
    ASSERT_GE(file, 0);
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(output[1], F_SETPIPE_SZ, page), static_cast<int>(page));
    ASSERT_EQ(write(output[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    Child child(Child::Streams::pipes, [&] {
        dup2(file, STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
    });
    close(output[1]);
    EXPECT_TRUE(
        comes_true([&] { return holds_bytes(output[0], page); }, Clock::now() + run_time_limit));
    EXPECT_TRUE(child.waits_in(waits_to_write));
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), 1) << "the first number used";
    ASSERT_EQ(lseek(file, 9, SEEK_SET), 9);
    const std::string out = drained(output[0]);
    close(output[0]);
    EXPECT_EQ(child.finish().status, 0);
    EXPECT_EQ(out, filler + prompts + all_different + "\n");
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), 5);
    close(file);
}

// The first read takes in the whole file: 1, 2 and blanks to 5000 bytes,
// into its second block. The run then waits to write its third prompt to a
// full pipe, and the file is cut short there. Past the blanks the reads
// find nothing more, and the file is left just past all they used, never
// moved back to where it now ends. Where lseek is refused, reading moves
// the offset, which cannot go past where the file now ends, and is left
// there, or where the reads before the wait left it.
struct CutWhileWaiting : Row {
    bool direct;
    bool lseek_refused;
    off_t cut;
};

std::vector<CutWhileWaiting> cuts_while_waiting()
{
    struct Way {
        const char *name;
        bool direct;
        bool lseek_refused;
    };
    const Way ways[] = {
        {"plain", false, false}, {"O_DIRECT", true, false}, {"plain, lseek refused", false, true}};
    std::vector<CutWhileWaiting> each;
    for (const off_t cut : {4500, 4096, 100, 0})
        for (const Way &way : ways)
            each.push_back({{std::string(way.name) + ", cut to " + std::to_string(cut)},
                            way.direct,
                            way.lseek_refused,
                            cut});
    return each;
}

class AFileCutShortWhileTheRunWaits : public testing::TestWithParam<CutWhileWaiting> {};

TEST_P(AFileCutShortWhileTheRunWaits, IsNotSetBack)
{
    const CutWhileWaiting &c = GetParam();
    std::string text = "1 2";
    text.resize(5000, ' ');
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::string written = "Int A: Int B: ";
    const std::string filler(page - written.size(), 'x');  // leaves room for `written` alone
    const std::string all_written = filler + prompts + all_different + "\n";
    constexpr off_t used_before_the_wait = 3;
    std::string why;
    const int file = c.direct ? file_read_only_in_whole_blocks(text, why) : file_holding(text);
    if (file < 0 && c.direct)
        GTEST_SKIP() << why;
    ASSERT_GE(file, 0);
    const int writer = writer_of(file);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(output[1], F_SETPIPE_SZ, page), static_cast<int>(page));
    ASSERT_EQ(write(output[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    const Redirect sandbox =
        c.lseek_refused ? refusing(__NR_lseek, STDIN_FILENO, EPERM) : Redirect([] {});
    Child child(Child::Streams::pipes, [&] {
        dup2(file, STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        sandbox();
    });
    close(output[1]);
    EXPECT_TRUE(
        comes_true([&] { return holds_bytes(output[0], page); }, Clock::now() + run_time_limit));
    EXPECT_TRUE(child.waits_in(waits_to_write));
    ASSERT_EQ(ftruncate(writer, c.cut), 0);
    const std::string out = drained(output[0]);
    close(output[0]);
    EXPECT_EQ(child.finish().status, 0);
    EXPECT_EQ(out, all_written);
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), c.lseek_refused ? std::max(used_before_the_wait, c.cut)
                                                        : static_cast<off_t>(text.size()));
    close(writer);
    close(file);
}

INSTANTIATE_TEST_SUITE_P(Files, AFileCutShortWhileTheRunWaits,
                         testing::ValuesIn(cuts_while_waiting()), NamedForItsRow());

// Devices of blocks from 512 bytes to 64 KiB, read from the start, from
// inside a block of 4 KiB, at the edge of the device's own block and to
// either side of it, far on, and near and at its end: a device that refuses
// blocks of 4 KiB is read in its own.
struct Device : Row {
    std::size_t block;
};

class ADeviceOpenedWithODirect : public testing::TestWithParam<Device> {};

TEST_P(ADeviceOpenedWithODirect, IsLeftWhereAPlainReaderLeavesIt)
{
    const std::size_t block = GetParam().block;
    const std::string text = numbers_text(4 * largest_file_block);
    const auto size = static_cast<off_t>(text.size());
    const LoopDevice device(text, block);
    if (!device.why_not().empty())
        GTEST_SKIP() << device.why_not();
    const int file = device.open_direct();
    ASSERT_GE(file, 0) << std::strerror(errno);
    const auto edge = static_cast<off_t>(block);
    for (const off_t position :
         {off_t{0}, off_t{4100}, edge - 1, edge, edge + 1, off_t{70000}, size - 3, size}) {
        SCOPED_TRACE("at " + std::to_string(position));
        expect_left_as_by_a_plain_reader(file, text, 0, position);
    }
    close(file);
}

INSTANTIATE_TEST_SUITE_P(Files, ADeviceOpenedWithODirect,
                         testing::Values(Device{{"blocks of 512 bytes"}, 512},
                                         Device{{"blocks of 4 KiB"}, 4096},
                                         Device{{"blocks of 8 KiB"}, 8192},
                                         Device{{"blocks of 16 KiB"}, 16384},
                                         Device{{"blocks of 64 KiB"}, 65536}),
                         NamedForItsRow());

}  // namespace
