// The run scan, called in-process: the length of each run against a plain
// definition, a byte at a time, for every byte value filling a block,
// every byte outside a run at every place of its first blocks, and every
// length up to past three blocks at every alignment. The bytes end just
// before memory that cannot be read, or are followed by more of the run,
// so that a scan that reads past its end fails.

#include "runs.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// A scan, and the bytes its run is made of.
struct Scan {
    const char *name;
    std::size_t (*length_of)(const char *, const char *);
    std::string_view members;
};

const Scan scans[] = {
    {"blanks", length_of_blanks, " \t\n\v\f\r"},
    {"zeros", length_of_zeros, "0"},
    {"digits", length_of_digits, "0123456789"},
};

bool belongs(const Scan &run, char byte)
{
    return run.members.find(byte) != std::string_view::npos;
}

// The plain definition: how many bytes of `bytes`, from the first, belong.
std::size_t plain_length(const Scan &run, std::string_view bytes)
{
    std::size_t length = 0;
    while (length < bytes.size() && belongs(run, bytes[length]))
        ++length;
    return length;
}

// The bytes outside the run, every one of the 256 that is not a member.
std::string outsiders(const Scan &run)
{
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte)
        if (!belongs(run, static_cast<char>(byte)))
            bytes += static_cast<char>(byte);
    return bytes;
}

// `length` members of the run, all of them mixed through it.
std::string mixed(const Scan &run, std::size_t length)
{
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += run.members[(i * 7 + i / run.members.size()) % run.members.size()];
    return bytes;
}

// Pages of memory with one after them that cannot be read: whatever a scan
// reads past the last byte of the last page ends the test at once.
class Fenced {
public:
    Fenced()
    {
        memory_ = static_cast<char *>(
            mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(memory_, MAP_FAILED);
        EXPECT_EQ(mprotect(memory_ + size_, size_, PROT_NONE), 0);
    }

    Fenced(const Fenced &) = delete;
    Fenced &operator=(const Fenced &) = delete;

    ~Fenced()
    {
        munmap(memory_, 2 * size_);
    }

    // Copies `bytes` to end at the fence, and returns where they start.
    const char *ending_at_the_fence(std::string_view bytes)
    {
        char *const start = memory_ + size_ - bytes.size();
        std::memcpy(start, bytes.data(), bytes.size());
        return start;
    }

private:
    const std::size_t size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    char *memory_ = nullptr;
};

// The scan's length of the run at the start of `bytes`, which end at the
// fence, where the scan's bytes end `beyond` bytes sooner.
std::size_t scanned(Fenced &fenced, const Scan &run, std::string_view bytes, std::size_t beyond = 0)
{
    const char *const start = fenced.ending_at_the_fence(bytes);
    return run.length_of(start, start + bytes.size() - beyond);
}

TEST(RunScan, EveryByteFillingABlockWhereARunStartsIsToldRightly)
{
    Fenced fenced;
    for (const Scan &run : scans)
        for (int value = 0; value < 256; ++value)
            for (const std::size_t blocks : {1, 2, 3}) {
                const std::string block(64 * blocks, static_cast<char>(value));
                SCOPED_TRACE(std::string(run.name) + ": " + std::to_string(blocks) +
                             " blocks of byte " + std::to_string(value));
                // alone, then stopped, then with more of the same after the stop
                std::string bytes = block;
                for (const std::string &more : {std::string("!"), block}) {
                    EXPECT_EQ(scanned(fenced, run, bytes), plain_length(run, bytes));
                    bytes += more;
                }
                EXPECT_EQ(scanned(fenced, run, bytes), plain_length(run, bytes));
            }
}

TEST(RunScan, EndsAtEachByteOutsideItWhereverItStands)
{
    // Each member, then each byte outside the run at every place of the
    // first two blocks and past them, then the run again to fill the block.
    Fenced fenced;
    for (const Scan &run : scans)
        for (const char member : run.members)
            for (const char outsider : outsiders(run))
                for (std::size_t place = 0; place <= 2 * 64 + 2; ++place) {
                    const std::string bytes =
                        std::string(place, member) + outsider + std::string(64, member);
                    const std::size_t length = scanned(fenced, run, bytes);
                    if (length != place) {
                        ADD_FAILURE() << run.name << ": byte " << static_cast<int>(outsider)
                                      << " at " << place << " after byte "
                                      << static_cast<int>(member) << " gave " << length;
                        return;
                    }
                }
}

TEST(RunScan, RunsOfEveryLengthEndWhereTheirBytesEndAtEveryAlignment)
{
    // Runs mixed of all their members, of every length to past three
    // blocks: ended by a byte outside them, at every alignment of their
    // start; ended by the end of their bytes, at the fence, or where more of
    // the run follows in memory, also at every alignment.
    Fenced fenced;
    for (const Scan &run : scans) {
        const std::string outsider = outsiders(run).substr(0, 1);
        for (std::size_t length = 0; length <= 3 * 64 + 8; ++length) {
            const std::string members = mixed(run, length);
            SCOPED_TRACE(std::string(run.name) + ": " + std::to_string(length));
            EXPECT_EQ(scanned(fenced, run, members), length) << "ended at the fence";
            for (std::size_t after = 0; after < 64; ++after) {
                const std::string stopped = members + outsider + mixed(run, after);
                const std::string more = members + mixed(run, after);
                EXPECT_EQ(scanned(fenced, run, stopped), length) << after << " after the stop";
                EXPECT_EQ(scanned(fenced, run, more, after), length) << after << " more beyond";
            }
        }
    }
}

}  // namespace
