// Standard input as a pipe; input_pipe.h says what each part does.

#include "input_pipe.h"

#include "streams.h"
#include "system_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Below this, a take from a pipe is read back, which costs less than
// opening /dev/null; so the ordinary run opens nothing more.
constexpr std::size_t large_take = 4096;

// The longest packet a pipe in packet mode can hold: a page, on the
// systems of the largest pages.
constexpr std::size_t largest_packet = 1 << 16;
static_assert(largest_packet < input_buffer_size, "a look leaves room for a packet");

// The byte a second look at a pipe writes after its copy.
constexpr char mark = '#';

}  // namespace

PipeReader::PipeReader(int read_end, int write_end) : copies_{read_end, write_end} {}

std::optional<PipeReader> PipeReader::of_input()
{
    int copies[2];
    if (sys::pipe(copies) != 0)
        return std::nullopt;
    return PipeReader(copies[0], copies[1]);
}

// A look leaves room in the buffer for the longest packet after it: where
// splice is refused, a take reads a packet whole, which brings the rest of
// one that the look cut short there, and a second look lands its mark
// there, all inside the buffer.
bool PipeReader::fill(Buffer &buffer)
{
    const std::size_t most = buffer.capacity() - largest_packet;
    const ssize_t copied = retried(
        STDIN_FILENO, POLLIN, [this, most] { return sys::tee(STDIN_FILENO, copies_[1], most); });
    if (copied < 0) {
        close(copies_[0]);
        close(copies_[1]);
        return false;
    }
    read_back(buffer, 0, static_cast<std::size_t>(copied));
    buffer.refilled(0, static_cast<std::size_t>(copied));
    taken_.refilled(0);
    return true;
}

// Reads `count` bytes of the private pipe, which holds them, into the buffer
// at `at`. A pipe in packet mode gives one packet a read, and the copy keeps
// its packets: returns whether a read stopped short, at the end of one.
bool PipeReader::read_back(Buffer &buffer, std::size_t at, std::size_t count) const
{
    bool stopped_short = false;
    for (std::size_t done = 0; done < count;) {
        done += buffer.read_into(copies_[0], at + done, count - done);
        stopped_short = stopped_short || done < count;
    }
    return stopped_short;
}

void PipeReader::settle(Buffer &buffer)
{
    taken_.up_to(buffer.next(), [this, &buffer](std::size_t count) { return take(buffer, count); });
}

// Takes up to `count` characters, already looked at, out of the pipe, and
// returns how many; 0 where nothing more is to be taken. Where splice fails,
// as some sandboxes refuse it whatever error they give, read(2) takes them
// from then on, and reports what fails for good; /dev/null, of no more use,
// is closed, and never asked for again.
std::size_t PipeReader::take(Buffer &buffer, std::size_t count)
{
    if (!splice_refused_) {
        if (const ssize_t moved = splice_out(buffer, count); moved >= 0)
            return static_cast<std::size_t>(moved);
        splice_refused_ = true;
        if (sink_ >= 0)
            close(sink_);
    }
    return take_by_reading(buffer, count);
}

// Moves up to `count` characters, already looked at, out of the pipe, and
// returns how many: into /dev/null, or into the private pipe, to be read
// back over their own copy in the buffer. splice(2) of part of a packet
// leaves the rest of it in the pipe, where read(2) would throw it away.
// Returns -1 where splice fails.
ssize_t PipeReader::splice_out(Buffer &buffer, std::size_t count)
{
    const int sink = sink_for(count);
    const ssize_t moved = retried(STDIN_FILENO, POLLIN,
                                  [count, sink] { return sys::splice(STDIN_FILENO, sink, count); });
    if (moved > 0 && sink == copies_[1])
        read_back(buffer, taken_.place(), static_cast<std::size_t>(moved));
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

// Takes up to `count` characters, already looked at, out of the pipe with
// read(2), over their own copy in the buffer. A read takes exactly what it
// is asked for of what holds no packet, but stops at the end of a packet
// and throws away the rest of one it reads part of: so a second look tells
// whether a packet ends in what the take is to take, and where one does,
// the take reads up to the end of the first, with room for all of it, and
// where none does, all it is to take. A packet that goes on past what the
// reads used is read whole all the same: only its rest is lost to whoever
// reads on.
std::size_t PipeReader::take_by_reading(Buffer &buffer, std::size_t count) const
{
    const Look look = look_again(buffer, count);
    const std::size_t at = taken_.place();
    if (!look.packets)
        return look.copied == 0 ? 0 : buffer.read_into(STDIN_FILENO, at, look.copied);
    const std::size_t taken = buffer.read_into(STDIN_FILENO, at, buffer.capacity() - at);
    buffer.extend_to(at + taken);
    return taken;
}

// Copies up to `count` characters from the pipe's head, which the buffer
// holds from where it has taken up to, into the private pipe again, with a
// mark of the program's own after them, and reads them back over their
// copy. Which characters are packets only the pipe knows, and its copy
// keeps: reading them back stops at the end of each packet, short of the
// mark. Where the mark cannot be written, a packet that ends the copy goes
// untold. No look copies more than a fill does, so the mark lands inside
// the buffer, on a byte that is put back after.
PipeReader::Look PipeReader::look_again(Buffer &buffer, std::size_t count) const
{
    const std::size_t copied = read_or_fail(
        STDIN_FILENO, [this, count] { return sys::tee(STDIN_FILENO, copies_[1], count); });
    const bool marked = copied > 0 && write_mark();
    const std::size_t total = copied + (marked ? 1 : 0);
    const std::size_t at = taken_.place();
    char *const lands = buffer.at(at + copied);
    const char kept = *lands;
    const Look look{copied, read_back(buffer, at, total)};
    *lands = kept;
    return look;
}

// Writes the mark into the private pipe, never waiting for room there: its
// write end is made non-blocking for the mark alone, so that a look that
// fills the buffer waits for input as it should; where it cannot be made
// so, the mark is written only where poll finds room for it. False where
// the mark is not written: the private pipe is full, or neither way is
// left.
bool PipeReader::write_mark() const
{
    if (!make_non_blocking(copies_[1], true))
        return has_room(copies_[1]) && write(copies_[1], &mark, 1) == 1;
    const bool written = write(copies_[1], &mark, 1) == 1;
    make_non_blocking(copies_[1], false);
    return written;
}

// FIONBIO sets O_NONBLOCK as fcntl would, and is one call where fcntl takes
// two; fcntl stands in where a sandbox refuses the ioctl. The private pipe
// is the program's own, so no other flag of it needs keeping.
bool PipeReader::make_non_blocking(int fd, bool on)
{
    int value = static_cast<int>(on);
    return ioctl(fd, FIONBIO, &value) == 0 || sys::fcntl(fd, F_SETFL, on ? O_NONBLOCK : 0) == 0;
}

// Whether a write of a byte to the pipe `fd` would not wait: the program
// is the private pipe's only writer, and holds its read end, so the room
// poll finds stays, and is all poll can tell of it.
bool PipeReader::has_room(int fd)
{
    pollfd end{};
    end.fd = fd;
    end.events = POLLOUT;
    return poll(&end, 1, 0) == 1;
}
