// The least a program can do with a flood: read standard input to its end,
// a buffer at a time, as equality-check does, and look at none of it.
#include "buffer.h"

#include <unistd.h>

int main()
{
    static char buffer[input_buffer_size];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
