// The shared input: which way standard input is read, chosen here and
// nowhere else, and the fills and settlings that each way makes.

#include "input.h"

#include <cerrno>
#include <optional>

namespace {

// A stream socket is looked at, unless its peek offset, which a look moves,
// cannot be asked: then it is read a byte at a time. A socket of records is
// read a record at a time, whatever it says of its peek offset, and one
// that will not tell which it is is looked at to learn. A terminal is read
// as it comes, a line a read; whatever else can be neither set back nor
// looked at, a byte at a time, so that whoever reads on starts where the
// run stopped.
Input::Reader reader_without_a_pipe()
{
    switch (socket_kind_of_input()) {
    case SocketKind::stream:
        if (const std::optional<PeekOffset> peek_offset = PeekOffset::of_input())
            return StreamSocketReader(*peek_offset);
        return ByteReader{};
    case SocketKind::records:
        return RecordReader(PeekOffset::of_input().value_or(PeekOffset::off()));
    case SocketKind::untold:
        return UntoldSocketReader{};
    case SocketKind::none:
        break;
    }
    if (input_is_a_terminal())
        return PlainReader{};
    return ByteReader{};
}

// Input with an offset is a file. A pipe is looked at through a private
// pipe; a terminal or a socket is no pipe, and tee then refuses it. A
// closed standard input is read as it comes, and a read reports the fault.
Input::Reader reader_for_input()
{
    if (const std::optional<FileReader> file = FileReader::of_input())
        return *file;
    if (errno == EBADF)
        return PlainReader{};
    if (const std::optional<PipeReader> pipe = PipeReader::of_input())
        return *pipe;
    return reader_without_a_pipe();  // no descriptor is left for the private pipe
}

// The reader that comes after `reader`, which found the input not of its
// kind after all: what takes an offset but cannot be read at one is read
// as it comes; a stream socket whose peek offset cannot be set for a look,
// a byte at a time; a socket that would not tell its kind, by its kind,
// now that a look tells it; and what tee cannot copy is no pipe.
Input::Reader reader_after(const Input::Reader &reader)
{
    if (std::holds_alternative<FileReader>(reader))
        return PlainReader{};
    if (std::holds_alternative<StreamSocketReader>(reader))
        return ByteReader{};
    if (std::holds_alternative<UntoldSocketReader>(reader)) {
        if (socket_keeps_records())
            return RecordReader(PeekOffset::off());
        return StreamSocketReader(PeekOffset::off());
    }
    return reader_without_a_pipe();
}

}  // namespace

Input::Input() : reader_(reader_for_input()) {}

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
    while (!std::visit([this](auto &reader) { return reader.fill(buffer_); }, reader_))
        reader_ = reader_after(reader_);
}

void Input::settle()
{
    std::visit([this](auto &reader) { reader.settle(buffer_); }, reader_);
}
