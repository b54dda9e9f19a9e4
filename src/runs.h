// The runs a number is read in, and how long each one is: the white space
// a decimal conversion skips (blank, and tab to carriage return), the zeros
// that add nothing at the head of a number, and digits. Each scan is a pure
// function of the bytes from `start` up to `end`, which it never reads.

#ifndef EQUALITY_CHECK_RUNS_H
#define EQUALITY_CHECK_RUNS_H

#include <cstddef>

// How many of the bytes from `start`, and before `end`, belong to the run
// that starts there.
std::size_t length_of_blanks(const char *start, const char *end);
std::size_t length_of_zeros(const char *start, const char *end);
std::size_t length_of_digits(const char *start, const char *end);

#endif
