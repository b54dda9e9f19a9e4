// One decimal integer read from the shared input, as a decimal conversion
// reads it.

#ifndef EQUALITY_CHECK_NUMBER_H
#define EQUALITY_CHECK_NUMBER_H

#include "input.h"

#include <cstdint>

// Reads one decimal integer: white space skipped, an optional sign, then a
// run of digits, always in base ten. The character that ends the number
// stays unread for the next read; a sign with no digit after it is used up.
// Where there is no number, the result is 0. A number beyond the 32-bit
// range saturates to the nearer end.
std::int32_t read_int(Input &input);

#endif
