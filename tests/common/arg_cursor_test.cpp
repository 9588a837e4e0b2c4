// Command-line word cursor: options, words, number readers and the error
// flag.
#include "common/arg_cursor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Owns the words a cursor borrows.
class Words {
 public:
  // Copies each literal into a std::string so every argv entry points at a writable buffer owned
  // here; the trailing nullptr gives the conventional argv[argc] terminator, which argc() does not
  // count.
  Words(std::initializer_list<const char *> words) : store_(words.begin(), words.end()) {
    for (auto &w : store_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
  }
  // Counts the program name and every word but not the terminator: Words{"prog", "-k"} gives 2.
  int argc() const { return static_cast<int>(store_.size()); }
  char **argv() { return argv_.data(); }

 private:
  // Owns the text; store_ is never resized after the constructor, so the pointers in argv_ into
  // its strings stay valid for the object's life.
  std::vector<std::string> store_;
  std::vector<char *> argv_;
};

// Maps a null word to "(null)" so EXPECT_EQ compares and prints strings, never a null char
// pointer.
std::string str(const char *word) { return word == nullptr ? "(null)" : word; }

// Options and values come back in argv order; past the last word both readers give null and the
// error flag stays 0.
TEST(ArgCursor, OptionsAndValuesInOrder) {
  Words words{"prog", "-k", "31", "-x"};
  arg_cursor_t *cursor = arg_cursor_new(words.argc(), words.argv());
  EXPECT_EQ(str(arg_cursor_next_option(cursor)), "-k");
  // Reads the word after "-k" as its value, so the next option call sees "-x".
  EXPECT_EQ(arg_cursor_next_int(cursor), 31);
  EXPECT_EQ(str(arg_cursor_next_option(cursor)), "-x");
  EXPECT_EQ(arg_cursor_next_option(cursor), nullptr);
  EXPECT_EQ(arg_cursor_next(cursor), nullptr);
  EXPECT_EQ(cursor->error, 0);
  // Free returns null, so assigning its result clears the caller's pointer.
  cursor = arg_cursor_free(cursor);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(str(words.argv()[1]), "-k");  // the words are left alone
}

TEST(ArgCursor, NonOptionWordStaysForTheNextCall) {
  Words words{"prog", "foo", "-a", "bar"};
  arg_cursor_t *cursor = arg_cursor_new(words.argc(), words.argv());
  // "foo" has no leading '-', so it is neither an option nor consumed: the take with 1 refuses it
  // too, and the plain next call still returns it.
  EXPECT_EQ(arg_cursor_next_option(cursor), nullptr);
  EXPECT_EQ(arg_cursor_take(cursor, 1), nullptr);
  EXPECT_EQ(str(arg_cursor_next(cursor)), "foo");
  // As these calls show, take with 1 returns only an option word, while take with 0 returns
  // whatever word comes next.
  EXPECT_EQ(str(arg_cursor_take(cursor, 1)), "-a");
  EXPECT_EQ(str(arg_cursor_take(cursor, 0)), "bar");
  EXPECT_EQ(arg_cursor_take(cursor, 0), nullptr);
  arg_cursor_free(cursor);

  // A lone "-" is a file name (standard input or output), no option.
  Words dash{"prog", "-", "-o"};
  // A single "-" is not an option, so next_option returns null and leaves it for next; the "-o"
  // after it is then read as an option.
  cursor = arg_cursor_new(dash.argc(), dash.argv());
  EXPECT_EQ(arg_cursor_next_option(cursor), nullptr);
  EXPECT_EQ(str(arg_cursor_next(cursor)), "-");
  EXPECT_EQ(str(arg_cursor_next_option(cursor)), "-o");
  arg_cursor_free(cursor);

  // With only the program name there is nothing to read, and freeing a null cursor is allowed and
  // gives null.
  Words only_program{"prog"};
  cursor = arg_cursor_new(only_program.argc(), only_program.argv());
  EXPECT_EQ(arg_cursor_next(cursor), nullptr);
  EXPECT_EQ(arg_cursor_next_option(cursor), nullptr);
  arg_cursor_free(cursor);
  EXPECT_EQ(arg_cursor_free(nullptr), nullptr);
}

// Only a whole decimal word with an optional sign that fits 32 signed bits reads; anything else
// yields 0 with error 1, e.g. "2147483648" is one past INT32_MAX.
TEST(ArgCursor, IntegerWords) {
  struct Case {
    const char *word;
    int32_t value;
    int error;
  } cases[] = {
      {"31", 31, 0},
      {"-7", -7, 0},
      {"+5", 5, 0},
      {"0", 0, 0},
      {"2147483647", 2147483647, 0},
      {"-2147483648", INT32_MIN, 0},
      {"", 0, 1},  // an empty word is no number, nor are blanks around one
      {" 5", 0, 1},
      {"5 ", 0, 1},
      {"12abc", 0, 1},
      {"abc", 0, 1},
      {"3.5", 0, 1},
      {"99999999999", 0, 1},
      {"2147483648", 0, 1},
      {"-2147483649", 0, 1},
      {"99999999999999999999999", 0, 1},
  };
  // A fresh cursor per case, because the error flag never clears once set and would otherwise
  // carry into later cases.
  for (const Case &k : cases) {
    Words words{"prog", k.word};
    arg_cursor_t *cursor = arg_cursor_new(words.argc(), words.argv());
    // The quoted word in the failure message makes empty and blank-padded words visible.
    EXPECT_EQ(arg_cursor_next_int(cursor), k.value) << '"' << k.word << '"';
    EXPECT_EQ(cursor->error, k.error) << '"' << k.word << '"';
    // The word is consumed whether or not it was a number.
    EXPECT_EQ(arg_cursor_next(cursor), nullptr);
    arg_cursor_free(cursor);
  }
}

// A caller's own range: both ends included, one past either end refused.
TEST(ArgCursor, IntegerWordsInARange) {
  // value is 64-bit because the range INT32_MIN..UINT32_MAX exceeds int32_t: "2147483648" is
  // refused by next_int but accepted here, while "4294967296", one past UINT32_MAX, is refused.
  struct Case {
    const char *word;
    int64_t value;
    int error;
  } cases[] = {
      {"4294967295", 4294967295, 0}, {"4294967296", 0, 1}, {"-2147483648", INT32_MIN, 0},
      {"-2147483649", 0, 1},         {"2147483648", 2147483648, 0}, {"12x", 0, 1},
  };
  for (const Case &k : cases) {
    Words words{"prog", k.word};
    arg_cursor_t *cursor = arg_cursor_new(words.argc(), words.argv());
    EXPECT_EQ(arg_cursor_next_int_in(cursor, INT32_MIN, UINT32_MAX), k.value) << '"' << k.word << '"';
    EXPECT_EQ(cursor->error, k.error) << '"' << k.word << '"';
    arg_cursor_free(cursor);
  }
}

// Words whose value overflows to infinity, and the words "nan" and "inf", are refused like
// malformed ones.
TEST(ArgCursor, DoubleWords) {
  struct Case {
    const char *word;
    double value;
    int error;
  } cases[] = {
      {"2.5", 2.5, 0},  {"-0.25", -0.25, 0}, {"1e3", 1000.0, 0}, {"7", 7.0, 0},     {"", 0.0, 1},
      {"3.0x", 0.0, 1}, {"x", 0.0, 1},      {"1e999", 0.0, 1},  {"-1e999", 0.0, 1}, {"nan", 0.0, 1},
      {"inf", 0.0, 1},  {" 2", 0.0, 1},     {"2 ", 0.0, 1},
  };
  for (const Case &k : cases) {
    Words words{"prog", k.word};
    arg_cursor_t *cursor = arg_cursor_new(words.argc(), words.argv());
    // Exact comparison is sound here: every expected value is exactly representable as a double.
    EXPECT_EQ(arg_cursor_next_double(cursor), k.value) << '"' << k.word << '"';
    EXPECT_EQ(cursor->error, k.error) << '"' << k.word << '"';
    arg_cursor_free(cursor);
  }
}

// The one reading of numbers: the shape of the word first, then the range,
// with numbers beyond 64 bits or beyond the floating-point range counted as
// below or above by their sign.
TEST(NumberWord, WholeNumbersAndNumbers) {
  // Each row gives the inclusive range low..high; words beyond 64 bits are classed by sign, e.g.
  // "184467440737095516160" is Above even though the range is 0..1.
  const struct {
    const char *word;
    int64_t low, high;
    number_word_status_t status;
    int64_t value;
  } whole[] = {
      {"42", 0, 100, kNumberWordOk, 42},
      {"+42", 0, 100, kNumberWordOk, 42},
      {"-0", 0, 0, kNumberWordOk, 0},
      {"0042", 0, 100, kNumberWordOk, 42},
      {"9223372036854775807", INT64_MIN, INT64_MAX, kNumberWordOk, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, kNumberWordOk, INT64_MIN},
      {"9223372036854775808", INT64_MIN, INT64_MAX, kNumberWordAbove, 0},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, kNumberWordBelow, 0},
      {"184467440737095516160", 0, 1, kNumberWordAbove, 0},
      {"-99999999999999999999999", 0, 1, kNumberWordBelow, 0},
      {"101", 0, 100, kNumberWordAbove, 0},
      {"-1", 0, 100, kNumberWordBelow, 0},
      {"", 0, 100, kNumberWordMalformed, 0},
      {"+", 0, 100, kNumberWordMalformed, 0},
      {"-", 0, 100, kNumberWordMalformed, 0},
      {" 5", 0, 100, kNumberWordMalformed, 0},
      {"5 ", 0, 100, kNumberWordMalformed, 0},
      {"5\n", 0, 100, kNumberWordMalformed, 0},
      {"0x10", 0, 100, kNumberWordMalformed, 0},
      {"1e2", 0, 100, kNumberWordMalformed, 0},
      {"+-5", 0, 100, kNumberWordMalformed, 0},
      {nullptr, 0, 100, kNumberWordMissing, 0},
  };
  for (const auto &c : whole) {
    // -1 is a sentinel: the check below proves the parser writes value only on Ok.
    int64_t value = -1;
    // Tells a null word, shown as (none), apart from an empty one, shown as ''.
    const std::string shown = c.word == nullptr ? "(none)" : "'" + std::string(c.word) + "'";
    EXPECT_EQ(number_word_parse_int(c.word, c.low, c.high, &value), c.status) << shown;
    EXPECT_EQ(value, c.status == kNumberWordOk ? c.value : -1) << shown;  // untouched unless read
  }
  // With open set the ends themselves are refused: "0" is Below and "1" is Above, while "0.999"
  // reads; "1e-999" underflows to 0.0 and reads in the closed range.
  const struct {
    const char *word;
    int open;
    number_word_status_t status;
    double value;
  } numbers[] = {
      {"0.5", 0, kNumberWordOk, 0.5},      {".5", 0, kNumberWordOk, 0.5},       {"1.", 0, kNumberWordOk, 1.0},
      {"+1e-1", 0, kNumberWordOk, 0.1},    {"25E-2", 0, kNumberWordOk, 0.25},   {"0", 0, kNumberWordOk, 0.0},
      {"1", 0, kNumberWordOk, 1.0},        {"1e-999", 0, kNumberWordOk, 0.0},   {"0", 1, kNumberWordBelow, 0},
      {"1", 1, kNumberWordAbove, 0},       {"0.999", 1, kNumberWordOk, 0.999},  {"-0.1", 0, kNumberWordBelow, 0},
      {"1e999", 0, kNumberWordAbove, 0},   {"-1e999", 0, kNumberWordBelow, 0},  {"nan", 0, kNumberWordMalformed, 0},
      {"inf", 0, kNumberWordMalformed, 0}, {"-infinity", 0, kNumberWordMalformed, 0},
      {"0x0.8", 0, kNumberWordMalformed, 0}, {"", 0, kNumberWordMalformed, 0}, {".", 0, kNumberWordMalformed, 0},
      {" 0.5", 0, kNumberWordMalformed, 0}, {"0.5 ", 0, kNumberWordMalformed, 0}, {"1e", 0, kNumberWordMalformed, 0},
      {"1e+", 0, kNumberWordMalformed, 0}, {"0.5.5", 0, kNumberWordMalformed, 0}, {"e5", 0, kNumberWordMalformed, 0},
  };
  for (const auto &c : numbers) {
    double value = -1;
    EXPECT_EQ(number_word_parse_double(c.word, 0.0, 1.0, c.open, &value), c.status) << "'" << c.word << "'";
    EXPECT_EQ(value, c.status == kNumberWordOk ? c.value : -1) << "'" << c.word << "'";
  }
}

// The value readers give the problem of a bad value in the one wording of
// every program: the option, the value as given and what it must be.
TEST(ArgCursor, ValueReadersNameTheOptionAndTheValue) {
  const struct {
    std::vector<const char *> words;  // after the program name: the option word, then its value (if any)
    bool whole;                       // a whole number from 1 to 3, or a number (open range 0 to 1 when open)
    int open;
    std::string problem;              // "" when the value is read
  } cases[] = {
      {{"-x", "2"}, true, 0, ""},
      {{"-x", "4"}, true, 0, "The value '4' of -x is not a whole number from 1 to 3"},
      {{"-x", ""}, true, 0, "The value '' of -x is not a whole number from 1 to 3"},
      {{"-x", " 2"}, true, 0, "The value ' 2' of -x is not a whole number from 1 to 3"},
      {{"--cost", "2.0"}, true, 0, "The value '2.0' of --cost is not a whole number from 1 to 3"},
      {{"-x"}, true, 0, "No value set after -x option"},
      {{"-f", "0.5"}, false, 1, ""},
      {{"-f", "1"}, false, 1, "The value '1' of -f is not a number above 0 and below 1"},
      {{"-f", "1"}, false, 0, ""},
      {{"-f", "nan"}, false, 0, "The value 'nan' of -f is not a number from 0 to 1"},
      {{"-f"}, false, 0, "No value set after -f option"},
  };
  // Builds argv directly from the case's words; the const_cast only fits the literals to the char
  // ** the cursor takes.
  for (const auto &c : cases) {
    std::vector<char *> argv{const_cast<char *>("prog")};
    for (const char *w : c.words) argv.push_back(const_cast<char *>(w));
    arg_cursor_t *cursor = arg_cursor_new(static_cast<int>(argv.size()), argv.data());
    // Consumes the option word so the value reader can name it in the problem text and read the
    // word after it.
    const char *option = arg_cursor_next_option(cursor);
    // Pre-filled so a read that succeeds can be shown to leave the buffer as it was.
    char problem[kArgProblemSize] = "untouched";
    number_word_status_t status;
    if (c.whole) {
      int64_t value = 0;
      // The range is 1..3 and the only valid case value is "2", hence the fixed expectation below.
      status = arg_cursor_value_int(cursor, option, 1, 3, &value, problem);
      if (status == kNumberWordOk) {
        EXPECT_EQ(value, 2);
      }
    } else {
      double value = 0;
      status = arg_cursor_value_double(cursor, option, 0.0, 1.0, c.open, &value, problem);
      if (status == kNumberWordOk) {
        // Only Ok cases reach here, and each has a value word, so strtod of it is the expected
        // double.
        EXPECT_EQ(value, strtod(c.words[1], nullptr));
      }
    }
    EXPECT_EQ(status == kNumberWordOk, c.problem.empty()) << c.problem;
    // A bad value sets the cursor's error flag as well as returning a status and filling the
    // problem text.
    EXPECT_EQ(cursor->error, c.problem.empty() ? 0 : 1) << c.problem;
    EXPECT_EQ(std::string(problem), c.problem.empty() ? "untouched" : c.problem);
    // The value word is consumed whether it reads or not, so nothing follows.
    EXPECT_EQ(arg_cursor_next(cursor), nullptr);  // the value word is consumed, good or bad
    arg_cursor_free(cursor);
  }
  // A range that is all of 64 bits goes unsaid; a long word is cut short.
  char problem[kArgProblemSize];
  // With the full 64-bit range, the "from ... to ..." clause is left out of the message.
  arg_value_problem_int(problem, "The value", "two", "--cpus", INT64_MIN, INT64_MAX);
  EXPECT_EQ(std::string(problem), "The value 'two' of --cpus is not a whole number");
  // A 5000-character value is cut to its first 200 characters inside the quotes.
  const std::string pasted(5000, '7');
  arg_value_problem_int(problem, "the largest distance", pasted.c_str(), "-p", 0, 9);
  EXPECT_EQ(std::string(problem), "the largest distance '" + pasted.substr(0, 200) +
                                      "' of -p is not a whole number from 0 to 9");
}

TEST(ArgCursor, ReadingPastTheEndAndTheFlagStaysSet) {
  Words words{"prog", "-n", "bad", "4", "2.5"};
  arg_cursor_t *cursor = arg_cursor_new(words.argc(), words.argv());
  EXPECT_EQ(str(arg_cursor_next_option(cursor)), "-n");
  // "bad" yields 0, sets error and is consumed, so the next read gets "4".
  EXPECT_EQ(arg_cursor_next_int(cursor), 0);
  EXPECT_EQ(cursor->error, 1);
  // Later good reads return their values but never clear the flag.
  EXPECT_EQ(arg_cursor_next_int(cursor), 4);
  EXPECT_EQ(arg_cursor_next_double(cursor), 2.5);
  EXPECT_EQ(cursor->error, 1);
  arg_cursor_free(cursor);

  // Runs both readers on a cursor with no words: each returns 0 and sets error to 1.
  for (int as_double = 0; as_double < 2; as_double++) {
    Words none{"prog"};
    cursor = arg_cursor_new(none.argc(), none.argv());
    if (as_double) {
      EXPECT_EQ(arg_cursor_next_double(cursor), 0.0);
    } else {
      EXPECT_EQ(arg_cursor_next_int(cursor), 0);
    }
    EXPECT_EQ(cursor->error, 1);
    arg_cursor_free(cursor);
  }
}

}  // namespace
