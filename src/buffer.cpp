// The buffer of standard input; buffer.h says what each part does.

#include "buffer.h"

#include "streams.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// The memory of the one buffer. It starts at the first place in it aligned
// to `input_buffer_alignment`: memory aligned to a page, as it is, costs
// the start-up nothing, where more would split the program's mapping.
constexpr std::size_t page = 4096;
alignas(page) char memory[input_buffer_alignment - page + input_buffer_size];

char *aligned_memory()
{
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    return memory + (-address & (input_buffer_alignment - 1));
}

}  // namespace

Buffer::Buffer(char *memory) : data_(memory) {}

Buffer Buffer::one_(aligned_memory());

std::size_t Buffer::read_into(int fd, std::size_t at, std::size_t size)
{
    return read_or_fail(fd, [=] { return read(fd, data_ + at, std::min(size, capacity_ - at)); });
}

void Buffer::make_room_for(std::size_t length)
{
    if (length <= capacity_)
        return;
    void *const room =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED)
        fail(read_error, errno);
    if (mapped_)
        munmap(data_, capacity_);
    data_ = static_cast<char *>(room);
    capacity_ = length;
    mapped_ = true;
}
