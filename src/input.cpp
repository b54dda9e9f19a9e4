// The shared input: which way standard input is read, chosen here and
// nowhere else, and the fills and settlings that each way makes.

#include "input.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

// A stream socket can be peeked at; any other socket keeps records, which
// are read whole. What is no socket is read as it comes.
Input::Reader reader_without_a_pipe()
{
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
        return PlainReader{};
    const PeekOffset peek_offset = PeekOffset::of_input();
    if (type == SOCK_STREAM)
        return StreamSocketReader(peek_offset);
    return RecordReader(peek_offset);
}

// Input with an offset is a file. lseek refuses a pipe with ESPIPE, and a
// terminal or a socket too, which tee then refuses in turn. A closed
// standard input, say, is read as it comes, and a read reports the fault.
Input::Reader reader_for_input()
{
    if (const std::optional<FileReader> file = FileReader::of_input())
        return *file;
    if (errno != ESPIPE)
        return PlainReader{};
    if (const std::optional<PipeReader> pipe = PipeReader::of_input())
        return *pipe;
    return reader_without_a_pipe();  // no descriptor is left for the private pipe
}

}  // namespace

Input::Input() : reader_(reader_for_input()) {}

bool Input::refill()
{
    if (ended_)
        return false;
    // Settling a pipe in packet mode that refuses splice may bring the rest
    // of a packet that the last look cut short, which is read first: only a
    // packet longer than 8 KiB can be, as on a system of larger pages.
    settle();
    if (buffer_.all_used()) {
        fill();
        ended_ = buffer_.all_used();
    }
    return !ended_;
}

// A reader gives way where the input turns out not to be of its kind: what
// takes an offset but cannot be read at one is read as it comes, and what
// tee cannot copy is no pipe.
void Input::fill()
{
    while (!std::visit([this](auto &reader) { return reader.fill(buffer_); }, reader_)) {
        if (std::holds_alternative<FileReader>(reader_))
            reader_ = PlainReader{};
        else
            reader_ = reader_without_a_pipe();
    }
}

void Input::settle()
{
    std::visit([this](auto &reader) { reader.settle(buffer_); }, reader_);
}
