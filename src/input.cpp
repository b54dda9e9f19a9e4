// The shared input: which way standard input is read, chosen here and
// nowhere else, with the probes that tell its kind, and the fills and
// settlings that each way makes.

#include "input.h"

#include "streams.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

// Whether standard input is a terminal: only a terminal answers for its
// settings.
bool input_is_a_terminal()
{
    termios settings{};
    return ioctl(STDIN_FILENO, TCGETS, &settings) == 0;
}

// What standard input is as a socket: none at all, a stream, a socket of
// records, or one that will not tell which, as where a sandbox refuses to
// ask it.
enum class SocketKind { none, stream, records, untold };

// What will not tell its type is still a socket where a look of no bytes
// is not refused as no socket. A closed standard input never comes here:
// lseek or pread has told it already.
SocketKind socket_kind_of_input()
{
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) == 0)
        return type == SOCK_STREAM ? SocketKind::stream : SocketKind::records;
    if (errno == ENOTSOCK)
        return SocketKind::none;
    char none = 0;
    if (recv(STDIN_FILENO, &none, 0, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == ENOTSOCK)
        return SocketKind::none;
    return SocketKind::untold;
}

// Whether a socket that will not tell its kind shows a record next: a look
// of no bytes with MSG_TRUNC, which moves no peek offset, gives the length
// of the record at the peek offset, where a stream gives 0, and either
// gives nothing where the offset is past what the socket holds. It is made
// once the socket holds something or has ended, where poll can wait for
// that, and never waits itself: a look from a peek offset past all the
// socket holds would wait for more, which a socket of records may never
// send, while what it holds is there to be read.
bool next_is_a_record()
{
    wait_for(STDIN_FILENO, POLLIN);
    char none = 0;
    for (;;) {
        const ssize_t length = recv(STDIN_FILENO, &none, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length >= 0)
            return length > 0;
        if (errno == EAGAIN)
            return false;
        if (errno != EINTR)
            fail(read_error, errno);
    }
}

// A stream socket is looked at, unless its peek offset, which a look moves,
// cannot be asked: then it is read a byte at a time. A socket of records is
// read a record at a time, and one that will not tell which it is waits to
// be told by a look of no bytes. A terminal is read as it comes, a line a
// read; whatever else can be neither set back nor looked at, a byte at a
// time, so that whoever reads on starts where the run stopped: through a
// private pipe, which keeps the rest of a packet, where one can be made.
Input::Reader reader_without_a_look()
{
    switch (socket_kind_of_input()) {
    case SocketKind::stream:
        if (const std::optional<PeekOffset> peek_offset = PeekOffset::of_input())
            return StreamSocketReader(*peek_offset);
        return SocketByteReader{};
    case SocketKind::records:
        return RecordReader(PeekOffset::of_input());
    case SocketKind::untold:
        return Input::UntoldSocket{};
    case SocketKind::none:
        break;
    }
    if (input_is_a_terminal())
        return PlainReader{};
    if (const std::optional<SplicedByteReader> spliced = SplicedByteReader::of_input())
        return *spliced;
    return ByteReader{};
}

// Input with an offset is a file. A pipe is looked at through a private
// pipe; a terminal or a socket is no pipe, and tee then refuses it. A
// closed standard input is read as it comes, and a read reports the fault.
struct ForWhatIsFound {
    Input::Reader operator()(const FileReader &file) const
    {
        return file;
    }

    Input::Reader operator()(ClosedInput /*closed*/) const
    {
        return PlainReader{};
    }

    Input::Reader operator()(NoFile /*no_file*/) const
    {
        if (const std::optional<PipeReader> pipe = PipeReader::of_input())
            return *pipe;
        return reader_without_a_look();  // no descriptor is left for the private pipe
    }
};

// Fills the buffer with a reader; where it finds the input not of its kind
// after all, the buffer as it was, returns the reader that comes next. Each
// kind has its own overload, so each says what follows it: what takes an
// offset but cannot be read at one is read as it comes; what tee cannot
// copy is no pipe; a stream socket whose peek offset cannot be set for a
// look is read a byte at a time; and so is what splice cannot move a byte
// of into a private pipe, without one.
class Fill {
public:
    explicit Fill(Buffer &buffer) : buffer_(buffer) {}

    std::optional<Input::Reader> operator()(FileReader &reader) const
    {
        if (reader.fill(buffer_))
            return std::nullopt;
        return PlainReader{};
    }

    std::optional<Input::Reader> operator()(PipeReader &reader) const
    {
        if (reader.fill(buffer_))
            return std::nullopt;
        return reader_without_a_look();
    }

    std::optional<Input::Reader> operator()(StreamSocketReader &reader) const
    {
        if (reader.fill(buffer_))
            return std::nullopt;
        return SocketByteReader{};
    }

    std::optional<Input::Reader> operator()(SplicedByteReader &reader) const
    {
        if (reader.fill(buffer_))
            return std::nullopt;
        return ByteReader{};
    }

    // A socket of records, a terminal and what is read a byte at a time are
    // of their kind whatever comes.
    std::optional<Input::Reader> operator()(RecordReader &reader) const
    {
        reader.fill(buffer_);
        return std::nullopt;
    }

    std::optional<Input::Reader> operator()(PlainReader &reader) const
    {
        reader.fill(buffer_);
        return std::nullopt;
    }

    std::optional<Input::Reader> operator()(ByteReader &reader) const
    {
        reader.fill(buffer_);
        return std::nullopt;
    }

    std::optional<Input::Reader> operator()(SocketByteReader &reader) const
    {
        reader.fill(buffer_);
        return std::nullopt;
    }

    // A socket that would not tell its kind may have a peek offset on, which
    // cannot be asked either: nothing is looked at, but what shows its
    // length is a record, read whole, and what shows none is read a byte at
    // a time.
    std::optional<Input::Reader> operator()(Input::UntoldSocket /*untold*/) const
    {
        if (next_is_a_record())
            return RecordReader(std::nullopt);
        return SocketByteReader{};
    }

private:
    Buffer &buffer_;
};

// A reader takes what the reads used; before a socket's kind is told,
// nothing was read.
class Settle {
public:
    explicit Settle(Buffer &buffer) : buffer_(buffer) {}

    template <typename Reader>
    void operator()(Reader &reader) const
    {
        reader.settle(buffer_);
    }

    void operator()(Input::UntoldSocket /*untold*/) const {}

private:
    Buffer &buffer_;
};

}  // namespace

Input::Input() : reader_(std::visit(ForWhatIsFound{}, FileReader::of_input())) {}

bool Input::refill()
{
    if (ended_)
        return false;
    // Settling a pipe that refuses splice may bring the rest of a packet
    // that the last look cut short, which is read first.
    settle();
    if (buffer_.all_used()) {
        fill();
        ended_ = buffer_.all_used();
    }
    return !ended_;
}

void Input::fill()
{
    while (const std::optional<Reader> next = std::visit(Fill{buffer_}, reader_))
        reader_ = *next;
}

void Input::settle()
{
    std::visit(Settle{buffer_}, reader_);
}
