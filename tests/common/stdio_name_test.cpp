// The file name "-": standard input or output, or refused where a regular
// file is needed; every other name is itself.
#include "common/stdio_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text(const char *s) { return s == nullptr ? "(null)" : s; }

TEST(StdioName, DashStandsForStandardInputOrOutput) {
  struct Case {
    const char *name;
    stdio_name_use_t use;
    const char *refusal;  // null: the name may stand there
  } cases[] = {
      {"-", kStdioNameInputStream, nullptr},
      {"-", kStdioNameOutputStream, nullptr},
      {"-", kStdioNameInputFile,
       "The file name - after -q means standard input (/dev/stdin), which cannot be read here: the file must be a "
       "regular file"},
      {"-", kStdioNameOutputFile,
       "The file name - after -q means standard output (/dev/stdout), which cannot be written here: the file must "
       "be a regular file"},
      {"./-", kStdioNameInputFile, nullptr},
      {"--", kStdioNameOutputFile, nullptr},
      {"reads.fq", kStdioNameInputFile, nullptr},
      {"", kStdioNameOutputFile, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " as use " + std::to_string(c.use));
    EXPECT_EQ(text(stdio_name_refusal(c.name, "-q", c.use)), text(c.refusal));
  }
  EXPECT_EQ(stdio_name_is_dash("-"), 1);
  for (const char *other : {"./-", "--", "", "-o"}) {
    EXPECT_EQ(stdio_name_is_dash(other), 0) << other;
    EXPECT_STREQ(stdio_name_input_path(other), other);
    EXPECT_STREQ(stdio_name_output_path(other), other);
  }
  EXPECT_EQ(stdio_name_is_dash(nullptr), 0);
  EXPECT_STREQ(stdio_name_input_path("-"), "/dev/stdin");
  EXPECT_STREQ(stdio_name_output_path("-"), "/dev/stdout");
}

}  // namespace
