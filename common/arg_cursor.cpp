/*
 * A cursor over argv hands out its words in order and turns value words into numbers through
 * number_word_parse_int and number_word_parse_double. A failed number does not end the process: it
 * sets the cursor's error flag and yields 0, so a caller can read every option and check the flag
 * once. The value functions also write a message into a caller's buffer of kArgProblemSize bytes.
 * Option reading stops at the first word that is not an option, leaving the rest as file names.
 */
#include "common/arg_cursor.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "common/memory.h"

namespace {

// The longest part of a value word a problem shows: enough for any number,
// and a pasted paragraph does not crowd out the rest of the message.
constexpr int kShownWord = 200;

// Appends to the text of length n in problem, within kArgProblemSize.
__attribute__((format(printf, 3, 4))) void append(char *problem, int n, const char *format, ...) {
  // snprintf gives a negative n on an encoding error, and n at or past the size when the text was
  // cut short; appending then would start outside the buffer, so nothing is added.
  if (n < 0 || static_cast<size_t>(n) >= kArgProblemSize) return;
  va_list args;
  va_start(args, format);
  vsnprintf(problem + n, kArgProblemSize - static_cast<size_t>(n), format, args);
  va_end(args);
}

void missing_value(char *problem, const char *option) {
  snprintf(problem, kArgProblemSize, "No value set after %s option", option);
}

}  // namespace

arg_cursor_t *arg_cursor_new(int argc, char **argv) {
  auto *cursor = static_cast<arg_cursor_t *>(ryx_malloc(sizeof(arg_cursor_t)));
  cursor->argc = argc;
  cursor->argv = argv;
  // Starting at 1 skips argv[0], the program's own name.
  cursor->next = 1;
  cursor->error = 0;
  return cursor;
}

// Returning null lets a caller write cursor = arg_cursor_free(cursor) and drop the pointer in the
// same step.
arg_cursor_t *arg_cursor_free(arg_cursor_t *cursor) {
  ryx_free(cursor);
  return nullptr;
}

char *arg_cursor_next(arg_cursor_t *cursor) {
  if (cursor->next >= cursor->argc) return nullptr;
  return cursor->argv[cursor->next++];
}

char *arg_cursor_next_option(arg_cursor_t *cursor) {
  // A lone "-" is a file name (standard input or output), not an option.
  const char *word = cursor->next < cursor->argc ? cursor->argv[cursor->next] : nullptr;
  if (word == nullptr || word[0] != '-' || word[1] == '\0') return nullptr;
  return cursor->argv[cursor->next++];
}

char *arg_cursor_take(arg_cursor_t *cursor, int options_only) {
  return options_only != 0 ? arg_cursor_next_option(cursor) : arg_cursor_next(cursor);
}

int32_t arg_cursor_next_int(arg_cursor_t *cursor) {
  // Parsing within the int32 range means the narrowing cast cannot change the value.
  return static_cast<int32_t>(arg_cursor_next_int_in(cursor, INT32_MIN, INT32_MAX));
}

int64_t arg_cursor_next_int_in(arg_cursor_t *cursor, int64_t low, int64_t high) {
  int64_t value = 0;
  // A failure returns 0, which a valid word can also give, so only the error flag tells the two
  // apart.
  if (number_word_parse_int(arg_cursor_next(cursor), low, high, &value) != kNumberWordOk) {
    cursor->error = 1;
    return 0;
  }
  return value;
}

double arg_cursor_next_double(arg_cursor_t *cursor) {
  double value = 0;
  if (number_word_parse_double(arg_cursor_next(cursor), -HUGE_VAL, HUGE_VAL, 0, &value) != kNumberWordOk) {
    cursor->error = 1;
    return 0;
  }
  return value;
}

number_word_status_t arg_cursor_value_int(arg_cursor_t *cursor, const char *option, int64_t low, int64_t high,
                                          int64_t *value, char *problem) {
  const char *word = arg_cursor_next(cursor);
  const number_word_status_t status = number_word_parse_int(word, low, high, value);
  if (status == kNumberWordOk) return status;
  cursor->error = 1;
  // A missing word gets its own message, since there is no word to quote.
  if (status == kNumberWordMissing)
    missing_value(problem, option);
  else
    arg_value_problem_int(problem, "The value", word, option, low, high);
  return status;
}

number_word_status_t arg_cursor_value_double(arg_cursor_t *cursor, const char *option, double low, double high,
                                             int open, double *value, char *problem) {
  const char *word = arg_cursor_next(cursor);
  const number_word_status_t status = number_word_parse_double(word, low, high, open, value);
  if (status == kNumberWordOk) return status;
  cursor->error = 1;
  if (status == kNumberWordMissing)
    missing_value(problem, option);
  else
    arg_value_problem_double(problem, "The value", word, option, low, high, open);
  return status;
}

void arg_value_problem_int(char *problem, const char *subject, const char *word, const char *option, int64_t low,
                           int64_t high) {
  // The %.*s precision shows at most kShownWord characters: a 1000-character word appears as its
  // first 200.
  const int n = snprintf(problem, kArgProblemSize, "%s '%.*s' of %s is not a whole number", subject, kShownWord, word,
                         option);
  // The full int64 range says nothing to the user, so the range is shown only for narrower bounds,
  // e.g. low 1 and high 8 add " from 1 to 8".
  if (low == INT64_MIN && high == INT64_MAX) return;
  append(problem, n, " from %lld to %lld", static_cast<long long>(low), static_cast<long long>(high));
}

void arg_value_problem_double(char *problem, const char *subject, const char *word, const char *option, double low,
                              double high, int open) {
  const int n =
      snprintf(problem, kArgProblemSize, "%s '%.*s' of %s is not a number", subject, kShownWord, word, option);
  // Nonzero open means the bounds themselves are excluded, which the wording "above ... below"
  // says.
  append(problem, n, open != 0 ? " above %g and below %g" : " from %g to %g", low, high);
}
