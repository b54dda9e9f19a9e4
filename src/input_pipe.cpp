// Standard input as a pipe; input_pipe.h says what each part does.

#include "input_pipe.h"

#include "streams.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Below this, a take from a pipe is read back, which costs less than
// opening /dev/null; so the ordinary run opens nothing more.
constexpr std::size_t large_take = 4096;

// splice(2) is refused so by some sandboxes and seccomp filters, though the
// pipe can be read.
bool refuses_splice(int error)
{
    return error == ENOSYS || error == EINVAL || error == EPERM;
}

// The byte a second look at a pipe writes after its copy.
constexpr char mark = '#';

}  // namespace

PipeReader::PipeReader(int read_end, int write_end) : copies_{read_end, write_end} {}

std::optional<PipeReader> PipeReader::of_input()
{
    int copies[2];
    if (pipe(copies) != 0)
        return std::nullopt;
    return PipeReader(copies[0], copies[1]);
}

bool PipeReader::fill(Buffer &buffer)
{
    if (packets_) {
        buffer.refilled(0, buffer.read_into(STDIN_FILENO, 0, buffer.capacity()));
        return true;
    }
    const ssize_t copied = retried(STDIN_FILENO, POLLIN, [this, &buffer] {
        return tee(STDIN_FILENO, copies_[1], buffer.capacity(), 0);
    });
    if (copied < 0) {  // no pipe, or memory has run out
        close(copies_[0]);
        close(copies_[1]);
        return false;
    }
    read_back(buffer, 0, static_cast<std::size_t>(copied));
    buffer.refilled(0, static_cast<std::size_t>(copied));
    return true;
}

// Reads `count` bytes of the private pipe, which holds them, into the buffer
// at `at`. A pipe in packet mode gives one packet a read, and the copy keeps
// its packets.
void PipeReader::read_back(Buffer &buffer, std::size_t at, std::size_t count) const
{
    for (std::size_t done = 0; done < count;)
        done += buffer.read_into(copies_[0], at + done, count - done);
}

// Settling a pipe read a packet at a time takes nothing more: what was read
// is gone from it.
void PipeReader::settle(Buffer &buffer)
{
    if (!packets_)
        buffer.take_used([this, &buffer](std::size_t count) { return take(buffer, count); });
}

// Takes up to `count` characters, already looked at, out of the pipe, and
// returns how many; 0 where nothing more is to be taken. Where splice is
// refused, read(2) takes them instead, over their own copy in the buffer,
// which takes exactly that much where they hold no packet; a pipe that
// holds one is read as it comes from then on.
std::size_t PipeReader::take(Buffer &buffer, std::size_t count)
{
    if (!splice_refused_) {
        if (const ssize_t moved = splice_out(buffer, count); moved >= 0)
            return static_cast<std::size_t>(moved);
        splice_refused_ = true;
        // A mark after a second look never waits for room in the private
        // pipe. FIONBIO sets O_NONBLOCK as fcntl would, at less cost to
        // every run's start-up.
        int on = 1;
        ioctl(copies_[1], FIONBIO, &on);
    }
    bool packets = false;
    const std::size_t looked = look_again(buffer, count, packets);
    if (packets) {
        read_packets_from_now_on(buffer);
        return 0;
    }
    return looked == 0 ? 0 : buffer.read_into(STDIN_FILENO, buffer.taken(), looked);
}

// Copies up to `count` characters from the pipe's head, which the buffer
// holds from where it has taken up to, into the private pipe again, with a
// mark of the program's own after them, and reads them back over their
// copy; returns how many it copied, and in `packets` whether they hold a
// packet. Which characters are packets only the pipe knows, and its copy
// keeps: a read stops at the end of a packet, so reading them back stops
// short of the mark. Where the private pipe has no room left for the mark,
// a packet that ends the copy goes untold: the pipe would hold packets of
// both kinds.
std::size_t PipeReader::look_again(Buffer &buffer, std::size_t count, bool &packets) const
{
    const std::size_t copied = read_or_fail(
        STDIN_FILENO, [this, count] { return tee(STDIN_FILENO, copies_[1], count, 0); });
    const iovec piece{const_cast<char *>(&mark), 1};
    const bool marked = copied > 0 && writev(copies_[1], &piece, 1) == 1;
    const std::size_t total = copied + (marked ? 1 : 0);
    char *const at = buffer.at(buffer.taken());
    const char kept = at[copied];  // where the mark lands
    packets = false;
    for (std::size_t done = 0; done < total;) {
        done += read_or_fail(copies_[0], [this, at, done, total] {
            return read(copies_[0], at + done, total - done);
        });
        packets = packets || done < total;
    }
    at[copied] = kept;
    return copied;
}

// Moves up to `count` characters, already looked at, out of the pipe, and
// returns how many: into /dev/null, or into the private pipe, to be read
// back over their own copy in the buffer. splice(2) of part of a packet
// leaves the rest of it in the pipe, where read(2) would throw it away.
// Returns -1 where splice is refused.
ssize_t PipeReader::splice_out(Buffer &buffer, std::size_t count)
{
    const int sink = sink_for(count);
    const ssize_t moved = retried(STDIN_FILENO, POLLIN, [count, sink] {
        return splice(STDIN_FILENO, nullptr, sink, nullptr, count, 0);
    });
    if (moved < 0 && !refuses_splice(errno))
        fail(read_error, errno);
    if (moved > 0 && sink == copies_[1])
        read_back(buffer, buffer.taken(), static_cast<std::size_t>(moved));
    return moved;
}

// Where a take of `count` characters from the pipe goes: /dev/null, which
// drops what is spliced into it without a copy, for a large take, where it
// can be opened; else the private pipe.
int PipeReader::sink_for(std::size_t count)
{
    if (count < large_take)
        return copies_[1];
    if (sink_ < 0)
        sink_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return sink_ >= 0 ? sink_ : copies_[1];
}

// A pipe in packet mode that refuses splice gives a packet a read, whole,
// and is read so from now on, as it comes: what the reads used is taken a
// packet at a time, and the packet they stopped in is kept in the buffer,
// its rest lost to whoever reads on, as from a socket of records.
void PipeReader::read_packets_from_now_on(Buffer &buffer)
{
    packets_ = true;
    std::size_t head = buffer.taken();  // where the pipe's head stands in the buffer
    std::size_t packet = 0;
    while (head < buffer.next()) {
        packet = buffer.read_into(STDIN_FILENO, 0, buffer.capacity());
        if (packet == 0)
            break;
        head += packet;
    }
    if (head > buffer.next())  // the packet last read holds what the reads have not used
        buffer.refilled(packet - (head - buffer.next()), packet);
    else
        buffer.refilled(0, 0);
}
