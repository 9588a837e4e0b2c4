// Command-line word cursor of the structure-based programs.
//
// An option loop takes words with arg_cursor_next_option until it returns
// null and reads each option's values with the number readers: the value
// readers give the usage problem of a bad value in the one wording every
// program prints; the plain readers leave the message to the caller, which
// tests the error flag. The readers never end the process; a failed number
// read sets the flag, which stays set. Numbers are read by the rules of
// number_word.h (no empty word, no blanks, nothing after the number).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/number_word.h"

// Room for the text of a usage problem about a value (a longer word is cut
// short in it).
constexpr size_t kArgProblemSize = 512;

struct arg_cursor_t {
  int32_t argc;    // number of words
  char **argv;     // the words, borrowed from main
  int32_t next;    // index of the next word; starts at 1 past the program name
  int32_t error;   // 1 once a number read has failed; never cleared
};

// A cursor over argv[1] .. argv[argc - 1].
arg_cursor_t *arg_cursor_new(int argc, char **argv);
// Frees the cursor (null allowed), leaving argv alone; returns null.
arg_cursor_t *arg_cursor_free(arg_cursor_t *cursor);

// The next word, consumed; null when all words are used.
char *arg_cursor_next(arg_cursor_t *cursor);
// The next word if it begins with '-' and is not "-" alone (a file name:
// standard input or output), consumed; otherwise null and the word stays
// for the next call.
char *arg_cursor_next_option(arg_cursor_t *cursor);
// arg_cursor_next_option when options_only is non-zero, else arg_cursor_next.
char *arg_cursor_take(arg_cursor_t *cursor, int options_only);

// Consumes the next word as a whole number. No word, a word that is no
// whole number (also the empty one), or a value outside the 32-bit range
// set the error flag and give 0.
int32_t arg_cursor_next_int(arg_cursor_t *cursor);
// arg_cursor_next_int for the range low to high instead of the 32-bit one.
int64_t arg_cursor_next_int_in(arg_cursor_t *cursor, int64_t low, int64_t high);
// Consumes the next word as a number; failures as for arg_cursor_next_int
// (out of range meaning beyond the floating-point range).
double arg_cursor_next_double(arg_cursor_t *cursor);

// Consumes the next word as the value of option, a whole number from low to
// high. Returns kNumberWordOk with *value set; otherwise sets the error flag
// and writes the usage problem, without line end, to problem (at least
// kArgProblemSize bytes): "No value set after <option> option" when no word
// is left, else the text of arg_value_problem_int with "The value".
number_word_status_t arg_cursor_value_int(arg_cursor_t *cursor, const char *option, int64_t low, int64_t high,
                                          int64_t *value, char *problem);
// The same for a number from low to high, both ends excluded when open is
// non-zero (the text of arg_value_problem_double).
number_word_status_t arg_cursor_value_double(arg_cursor_t *cursor, const char *option, double low, double high,
                                             int open, double *value, char *problem);

// The usage problem of a value word that is no whole number from low to
// high, written to problem (at least kArgProblemSize bytes) without line
// end: "<subject> '<word>' of <option> is not a whole number from <low> to
// <high>", the range left out when it is the whole 64-bit one. subject
// names the value, e.g. "The value" or "the largest distance".
void arg_value_problem_int(char *problem, const char *subject, const char *word, const char *option, int64_t low,
                           int64_t high);
// The same for a number: "... is not a number from <low> to <high>", or
// "... is not a number above <low> and below <high>" when open is non-zero.
void arg_value_problem_double(char *problem, const char *subject, const char *word, const char *option, double low,
                              double high, int open);
