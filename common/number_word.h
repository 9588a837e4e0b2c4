// The numbers of the command line: one reading for every program.
//
// A whole number is an optional sign ('+' or '-') and one or more decimal
// digits; a number may also have a decimal point and a decimal exponent
// ("0.25", ".5", "2e-3"). The word holds the number and nothing else: an
// empty word, a blank before or after it, any other byte after it, a
// hexadecimal form, "nan" and "inf" are no numbers. Both option readers of
// the suite (the argument cursor of the structure-based programs and the
// command-line parser of ryx_readalign) read their number words here, so a
// value one program takes every program takes, and a word one refuses
// every one refuses.
#pragma once

#include <cstdint>

extern "C" {

// What a number word holds, with respect to a range.
enum number_word_status_t : int32_t {
  kNumberWordOk = 0,
  kNumberWordMissing = 1,    // no word at all (a null pointer)
  kNumberWordMalformed = 2,  // a word that is no number
  kNumberWordBelow = 3,      // a number below the range
  kNumberWordAbove = 4,      // a number above the range
};

// Reads word as a whole number from low to high, both included. On
// kNumberWordOk *value is set; otherwise it is left alone. A number too
// long for 64 bits is still a number, below or above the range by its sign.
number_word_status_t number_word_parse_int(const char *word, int64_t low, int64_t high, int64_t *value);

// Reads word as a number from low to high; both ends are included, or both
// excluded when open is non-zero. A number beyond the floating-point range
// is below or above by its sign; one too small to represent reads as 0 (or
// the nearest value). On kNumberWordOk *value is set.
number_word_status_t number_word_parse_double(const char *word, double low, double high, int open, double *value);

}  // extern "C"
