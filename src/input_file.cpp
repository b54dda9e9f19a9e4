// Standard input as a file; input_file.h says what each part does.

#include "input_file.h"

#include "streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace {

// Where standard input's offset stands, as /proc tells it; none where it
// cannot be told, as in a sandbox without /proc.
std::optional<off_t> offset_from_proc()
{
    char read_in[64];
    const int info = open("/proc/self/fdinfo/0", O_RDONLY | O_CLOEXEC);
    const ssize_t n = info < 0 ? -1 : read(info, read_in, sizeof read_in);
    if (info >= 0)
        close(info);
    std::string_view text(read_in, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    constexpr std::string_view field = "pos:\t";
    if (text.substr(0, field.size()) != field)
        return std::nullopt;
    off_t offset = 0;
    for (text.remove_prefix(field.size()); !text.empty() && text[0] >= '0' && text[0] <= '9';
         text.remove_prefix(1))
        offset = offset * 10 + (text[0] - '0');
    return offset;
}

}  // namespace

FileReader::FileReader(off_t offset, bool seeks)
    : offset_(offset), file_offset_(offset), seeks_(seeks)
{
}

// lseek refuses what cannot be set at an offset with ESPIPE, and a closed
// input with EBADF; where it fails otherwise, as a sandbox may refuse it, a
// read of no bytes at an offset tells a file from what is none, and a
// closed input the same way.
std::variant<FileReader, ClosedInput, NoFile> FileReader::of_input()
{
    if (const off_t offset = lseek(STDIN_FILENO, 0, SEEK_CUR); offset >= 0)
        return FileReader(offset, true);
    if (errno != ESPIPE && errno != EBADF) {
        char none = 0;
        if (pread(STDIN_FILENO, &none, 0, 0) == 0) {
            if (const std::optional<off_t> offset = offset_from_proc())
                return FileReader(*offset, false);
            return NoFile{};
        }
    }
    if (errno == EBADF)
        return ClosedInput{};
    return NoFile{};
}

// Reads what the file holds next at the run's own offset, which the file's
// own offset does not follow: a run that ends while the read waits, on a
// slow disk say, leaves the file where the reads stopped. The read starts
// at the block that holds the next character, and what comes before that
// character counts as used, even where the file now ends before it, having
// been cut short or never reaching it: no offset ever moves back. A read
// refused with EINVAL is tried again in a larger block. What takes an
// offset and still refuses to be read at one is no file: no earlier read
// has moved its offset.
bool FileReader::fill(Buffer &buffer)
{
    const off_t next = offset_ + static_cast<off_t>(buffer.end());
    for (;;) {
        const off_t start = next - next % static_cast<off_t>(block_);
        const std::size_t size = readable_from(start, buffer.capacity());
        char *const into = buffer.at(0);
        const ssize_t n = retried(STDIN_FILENO, POLLIN, [into, size, start] {
            return pread(STDIN_FILENO, into, size, start);
        });
        if (n >= 0) {
            const auto head = static_cast<std::size_t>(next - start);
            offset_ = start;
            buffer.refilled(head, std::max(head, static_cast<std::size_t>(n)));
            return true;
        }
        if (errno == EINVAL && block_ < largest_file_block)
            block_ *= 2;
        else if (errno == ESPIPE)
            return false;
        else
            fail(read_error, errno);
    }
}

// How much of the file to read from `start`: as much as the buffer holds,
// which is whole blocks, but where the largest offset there is comes
// sooner, only up to it, in whole blocks while a block is left before it.
std::size_t FileReader::readable_from(off_t start, std::size_t capacity) const
{
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(capacity, std::numeric_limits<off_t>::max() - start));
    return size >= block_ ? size - size % block_ : size;
}

// lseek sets the offset where it stands whatever another holder of the
// file did with it meanwhile. Where it fails, from the start or at any
// point of the run, as a sandbox may refuse it, reading moves the offset
// instead, and the run reads on at its own offset all the same.
void FileReader::settle(Buffer &buffer)
{
    const off_t used = offset_ + static_cast<off_t>(buffer.next());
    if (used == file_offset_)
        return;
    if (seeks_ && lseek(STDIN_FILENO, used, SEEK_SET) >= 0)
        file_offset_ = used;
    else
        read_on_to(buffer, used);
}

// Moves the file's offset on to `used` by reading what the reads used once
// more, into the part of the buffer they have used, which the reads never
// look at again: in pieces as large as that part, which a settling before
// a fill makes the whole buffer. A read that fails leaves the offset
// behind, to be moved at the next settling, and one that finds the end, of
// a file cut short, leaves it there.
void FileReader::read_on_to(Buffer &buffer, off_t used)
{
    char *const into = buffer.at(0);
    while (file_offset_ < used) {
        const auto count = static_cast<std::size_t>(
            std::min<off_t>(used - file_offset_, static_cast<off_t>(buffer.next())));
        const ssize_t n = retried(STDIN_FILENO, POLLIN,
                                  [into, count] { return read(STDIN_FILENO, into, count); });
        if (n <= 0)
            return;
        file_offset_ += n;
    }
}
