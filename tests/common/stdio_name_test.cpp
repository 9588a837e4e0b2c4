// The file name "-": standard input or output, or refused where a regular
// file is needed; every other name is itself. Names of descriptors lead
// only to those the run inherited.
#include "common/stdio_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/inherited_fds.h"
#include "common/output_file.h"
#include "test_support.h"

namespace stdio_name_test {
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

// A name, where it leads and how it is refused.
struct DescriptorCase {
  std::string name;
  int stream;           // what stdio_name_stream gives
  std::string refusal;  // the refusal of stdio_name_refusal after -x, or ""
};

std::string closed_refusal(const std::string &name, int fd) {
  return "The file name " + name + " after -x means descriptor " + std::to_string(fd) +
         ", which was closed when the program started";
}

// The descriptors of a run, set up in the child that checks them: 50
// inherited on a file, 51 closed at the start and then taken by a file the
// program opens itself, 52 never open, 53 inherited and then replaced by
// the program's own file. with_note says whether the note of inherited
// descriptors is taken between the two steps, as every program takes it;
// without it (a test of the library) an open descriptor counts. Each
// mismatch is written to standard error and makes the exit status 1.
void check_descriptor_names(const std::string &dir, bool with_note) {
  std::string wrong;
  const std::string inherited = dir + "/inherited.txt", own = dir + "/own.txt";
  for (int fd = 50; fd <= 53; fd++) close(fd);
  const int opened = open(inherited.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (opened < 0 || dup2(opened, 50) != 50 || dup2(opened, 53) != 53 || close(opened) != 0) _exit(2);
  if (with_note) inherited_fds_note();
  // Opened without close-on-exec, as an inherited descriptor would be.
  const int mine = open(own.c_str(), O_WRONLY | O_CREAT, 0644);
  if (mine < 0 || dup2(mine, 51) != 51 || dup2(mine, 53) != 53 || close(mine) != 0) _exit(3);
  // Links in the folder: to the names of 50 and 51, and a relative link to
  // the latter.
  if (symlink("/dev/fd/50", (dir + "/to50").c_str()) != 0 || symlink("/dev/fd/51", (dir + "/to51").c_str()) != 0 ||
      symlink("to51", (dir + "/via").c_str()) != 0)
    _exit(4);
  const std::string task = "/proc/self/task/" + std::to_string(getpid()) + "/fd/51";
  const int own_stream = with_note ? -1 : 51;
  const DescriptorCase cases[] = {
      {"/dev/fd/50", 50, ""},
      {"/proc/self/fd/50", 50, ""},
      {dir + "/to50", 50, ""},
      {"/dev/stdout", 1, ""},
      {"/dev/fd/51", own_stream, with_note ? closed_refusal("/dev/fd/51", 51) : ""},
      {task, own_stream, with_note ? closed_refusal(task, 51) : ""},
      {dir + "/to51", own_stream, with_note ? closed_refusal(dir + "/to51", 51) : ""},
      {dir + "/via", own_stream, with_note ? closed_refusal(dir + "/via", 51) : ""},
      {"/dev/fd/52", -1, closed_refusal("/dev/fd/52", 52)},
      {"/proc/self/fd/52", -1, closed_refusal("/proc/self/fd/52", 52)},
      {own, -1, ""},
  };
  for (const DescriptorCase &c : cases) {
    for (const stdio_name_use_t use : {kStdioNameInputStream, kStdioNameOutputFile}) {
      const int stream = stdio_name_stream(c.name.c_str(), use);
      if (stream != c.stream) wrong += c.name + ": leads to " + std::to_string(stream) + "\n";
      const char *refusal = stdio_name_refusal(c.name.c_str(), "-x", use);
      const std::string got = refusal != nullptr ? refusal : "";
      if (got != c.refusal) wrong += c.name + ": refused with '" + got + "'\n";
    }
  }
  // The output that may be a stream is never written to the program's own
  // file in place, and is on the inherited one.
  const int own_in_place = with_note ? -1 : 51;
  if (output_file_stream_descriptor("/dev/fd/51") != own_in_place) wrong += "own file written in place\n";
  if (output_file_stream_descriptor("/dev/fd/50") != 50) wrong += "inherited file not written in place\n";
  // 50 to 53 in turn: the program's own file on 51 and 53 counts only
  // where no note was taken.
  const int expected_holds[] = {1, with_note ? 0 : 1, 0, with_note ? 0 : 1};
  for (int fd = 50; fd <= 53; fd++) {
    if (inherited_fds_holds(fd) != expected_holds[fd - 50]) wrong += "holds " + std::to_string(fd) + " wrongly\n";
  }
  if (stdio_name_stream("/dev/fd/53", kStdioNameOutputStream) != (with_note ? -1 : 53)) wrong += "53 replaced\n";
  fputs(wrong.c_str(), stderr);
  _exit(wrong.empty() ? 0 : 1);
}

TEST(StdioName, NamesOfDescriptorsLeadOnlyToInheritedOnes) {
  for (const bool with_note : {true, false}) {
    SCOPED_TRACE(with_note ? "with the note" : "without a note");
    ryx_test::ScratchDir dir;
    EXPECT_EXIT(check_descriptor_names(dir.path(), with_note), testing::ExitedWithCode(0), "^$");
  }
}

}  // namespace
}  // namespace stdio_name_test
