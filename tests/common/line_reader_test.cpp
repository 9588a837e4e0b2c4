// Line reader: line ends, the 0xFF end marker, the last line and growth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/line_reader.h"
#include "test_support.h"

namespace {

using ryx_test::ScratchDir;

// Every line the reader returns, checking that each length matches the text
// and that the end stays the end.
std::vector<std::string> all_lines(line_reader_t *reader) {
  std::vector<std::string> lines;
  for (int64_t n; (n = line_reader_next(reader)) >= 0;) {
    // Comparing with strlen shows the buffer is NUL-terminated right after the n bytes returned,
    // with the line's ending byte not kept.
    EXPECT_EQ(static_cast<size_t>(n), std::string(reader->buffer).size());
    lines.emplace_back(reader->buffer, static_cast<size_t>(n));
  }
  // The end repeats: calls after the last line keep returning -1.
  EXPECT_EQ(line_reader_next(reader), -1);
  EXPECT_EQ(line_reader_next(reader), -1);
  return lines;
}

// One table row: the file's raw bytes and the lines expected from them, in order.
struct LineCase {
  const char *name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineReader, LineEndsAndTheEndOfInput) {
  ScratchDir dir;
  const LineCase cases[] = {
      {"carriage return stays", "a\r\nb", {"a\r", "b"}},
      {"form feed ends a line", "a\fb\n", {"a", "b"}},
      {"0xFF ends the input", "ab\xFF" "cd\nef\n", {"ab"}},
      {"0xFF at the start", "\xFF" "abc\n", {}},
      {"last line without end byte", "one\ntwo", {"one", "two"}},
      {"empty lines", "\n\nx\n\n", {"", "", "x", ""}},
      {"empty input", "", {}},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the same file name, overwritten before it is opened.
    const std::string path = dir.file("lines");
    ryx_test::write_file(path, c.bytes);
    line_reader_t *reader = line_reader_open(path.c_str());
    EXPECT_EQ(all_lines(reader), c.lines);
    // Freeing returns nullptr, and freeing nullptr, checked below, is accepted too.
    EXPECT_EQ(line_reader_free(reader), nullptr);
  }
  EXPECT_EQ(line_reader_free(nullptr), nullptr);
}

TEST(LineReader, LongLinesGrowTheBufferByDoubling) {
  ScratchDir dir;
  const std::string path = dir.file("long");
  const std::string fits(1023, 'f');   // with its terminator exactly 1024 bytes
  const std::string over(1024, 'o');
  const std::string huge(5000, 'h');
  ryx_test::write_file(path, fits + "\n" + over + "\n" + huge + "\nshort\n");
  line_reader_t *reader = line_reader_new(fopen(path.c_str(), "rb"));
  // 1023 bytes plus the terminator fill the 1024-byte buffer exactly, so it does not grow.
  EXPECT_EQ(line_reader_next(reader), 1023);
  EXPECT_EQ(reader->size, 1024u);
  EXPECT_EQ(std::string(reader->buffer), fits);
  // 1024 bytes need 1025, so the buffer doubles once to 2048; the 5000-byte line then doubles it
  // twice more, to 4096 and then 8192.
  EXPECT_EQ(line_reader_next(reader), 1024);
  EXPECT_EQ(reader->size, 2048u);
  EXPECT_EQ(line_reader_next(reader), 5000);
  EXPECT_EQ(reader->size, 8192u);
  EXPECT_EQ(std::string(reader->buffer), huge);
  EXPECT_EQ(line_reader_next(reader), 5);
  EXPECT_STREQ(reader->buffer, "short");
  EXPECT_EQ(line_reader_next(reader), -1);
  // Reaching the end leaves size at 0.
  EXPECT_EQ(reader->size, 0u);
  line_reader_free(reader);
}

// A file that cannot be opened ends the process with status 1, after an ERROR line naming the path
// and the system's reason.
TEST(LineReaderDeath, OpenFailureGoesToStandardOutput) {
  ScratchDir dir;
  const std::string path = dir.file("missing.txt");
  // Standard output is sent to standard error so the message can be matched.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        line_reader_open(path.c_str());
      },
      testing::ExitedWithCode(1), "^ERROR: could not open file: " + path + ": No such file or directory\n$");
}

}  // namespace
