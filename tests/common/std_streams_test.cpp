// Standard streams a process was started without: each gets /dev/null, open
// for reading (0) or writing (1, 2), and is remembered as closed, so that a
// name leading to it is refused by name while /dev/null named as such is
// not. Each case runs in a child of its own, which closes the descriptors
// before the call, as a shell's "<&-" would.
#include "common/std_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/stdio_name.h"
#include "test_support.h"

namespace {

// Runs body in a forked child with the descriptors of closed closed, then
// std_streams_secure; body returns what it found wrong ("" when nothing),
// which comes back through a pipe. An empty result with status 0 passes.
std::string in_child(const std::vector<int> &closed, std::string (*body)(const std::vector<int> &)) {
  int report[2];
  if (pipe(report) != 0) return "pipe failed";
  // The report pipe must not take a standard descriptor itself.
  for (int &fd : report) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    fd = moved;
  }
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    // A body that hangs is ended by the alarm's signal, which the test
    // reports, instead of holding the test.
    alarm(120);
    close(report[0]);
    for (int fd : closed) close(fd);
    std_streams_secure();
    const std::string found = body(closed);
    if (write(report[1], found.data(), found.size()) < 0) _exit(3);
    _exit(0);
  }
  close(report[1]);
  std::string found;
  char buffer[512];
  ssize_t n;
  while ((n = read(report[0], buffer, sizeof buffer)) > 0) found.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) found += " (the child ended with " + std::to_string(status) + ")";
  return found;
}

bool listed(const std::vector<int> &closed, int fd) {
  for (int c : closed)
    if (c == fd) return true;
  return false;
}

// Every standard descriptor is open; a closed one holds /dev/null in the
// direction of its stream and is remembered, an open one is left alone.
std::string check_descriptors(const std::vector<int> &closed) {
  std::string wrong;
  struct stat null_info;
  if (stat("/dev/null", &null_info) != 0) return "no /dev/null";
  for (int fd = 0; fd <= 2; fd++) {
    const std::string name = std::to_string(fd);
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fstat(fd, &info) != 0) {
      wrong += " descriptor " + name + " is not open;";
      continue;
    }
    const bool was_closed = listed(closed, fd);
    if (std_stream_was_closed(fd) != (was_closed ? 1 : 0)) wrong += " descriptor " + name + " remembered wrongly;";
    if (!was_closed) continue;
    if (!S_ISCHR(info.st_mode) || info.st_rdev != null_info.st_rdev)
      wrong += " descriptor " + name + " is not /dev/null;";
    if ((flags & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)) wrong += " descriptor " + name + " has the wrong mode;";
  }
  if (std_stream_was_closed(3) != 0 || std_stream_was_closed(-1) != 0) wrong += " a non-standard descriptor counts;";
  // The next file opened takes a descriptor above the standard ones.
  const int next = open("/dev/null", O_RDONLY);
  if (next <= 2) wrong += " a new file took descriptor " + std::to_string(next) + ";";
  return wrong;
}

// "-" and the names that reach a closed stream are refused, naming the
// stream; /dev/null by its own name and an open stream's names are not.
std::string check_refusals(const std::vector<int> &closed) {
  std::string wrong;
  const auto expect = [&wrong](const char *name, stdio_name_use_t use, const char *refusal) {
    const char *got = stdio_name_refusal(name, "-x", use);
    const std::string text = got != nullptr ? got : "(none)";
    if (text != refusal) wrong += std::string(" ") + name + ": got '" + text + "';";
  };
  if (listed(closed, 0)) {
    expect("-", kStdioNameInputStream,
           "The file name - after -x means standard input, which was closed when the program started");
    expect("/dev/stdin", kStdioNameInputFile,
           "The file name /dev/stdin after -x means standard input, which was closed when the program started");
    expect("/dev/fd/0", kStdioNameOutputStream,
           "The file name /dev/fd/0 after -x means standard input, which was closed when the program started");
  }
  if (listed(closed, 1)) {
    expect("-", kStdioNameOutputStream,
           "The file name - after -x means standard output, which was closed when the program started");
    expect("/proc/self/fd/1", kStdioNameOutputFile,
           "The file name /proc/self/fd/1 after -x means standard output, which was closed when the program "
           "started");
  }
  if (listed(closed, 2)) {
    expect("/dev/stderr", kStdioNameOutputStream,
           "The file name /dev/stderr after -x means standard error, which was closed when the program started");
  }
  if (!listed(closed, 0)) expect("/dev/stdin", kStdioNameInputStream, "(none)");
  if (!listed(closed, 1)) expect("-", kStdioNameOutputStream, "(none)");
  expect("/dev/null", kStdioNameInputStream, "(none)");
  expect("/dev/null", kStdioNameOutputStream, "(none)");
  // Where a regular file is needed "-" keeps its own refusal.
  expect("-", kStdioNameInputFile,
         "The file name - after -x means standard input (/dev/stdin), which cannot be read here: the file must be a "
         "regular file");
  return wrong;
}

TEST(StdStreams, ClosedStreamsGetDevNullAndAreRemembered) {
  const std::vector<std::vector<int>> sets = {{}, {0}, {1}, {2}, {0, 1}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int> &closed : sets) {
    std::string label = "closed:";
    for (int fd : closed) label += " " + std::to_string(fd);
    SCOPED_TRACE(label);
    EXPECT_EQ(in_child(closed, check_descriptors), "");
    EXPECT_EQ(in_child(closed, check_refusals), "");
  }
}

TEST(StdStreams, NamesOfStandardStreams) {
  EXPECT_STREQ(std_stream_name(0), "standard input");
  EXPECT_STREQ(std_stream_name(1), "standard output");
  EXPECT_STREQ(std_stream_name(2), "standard error");
}

// Where a name leads, followed link by link: the standard streams and any
// other open descriptor through /dev and /proc and links to them, and
// nothing else (a descriptor that is not open, a number /proc would not
// write).
TEST(StdioNameStream, FollowsLinksToTheDescriptors) {
  ryx_test::ScratchDir dir;
  ASSERT_EQ(symlink("/dev/stdout", dir.file("out").c_str()), 0);
  ASSERT_EQ(symlink("out", dir.file("relative").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self", dir.file("me").c_str()), 0);
  ryx_test::write_file(dir.file("plain"), "x");
  const std::string out = dir.file("out"), relative = dir.file("relative"), loop = dir.file("loop"),
                    through_me = dir.file("me") + "/fd/2", plain = dir.file("plain");
  const std::string own_fd = "/proc/" + std::to_string(getpid()) + "/fd/0";
  // An open descriptor above the standard ones, and a number none uses.
  const int open_fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 40);
  ASSERT_GE(open_fd, 40);
  const int closed_fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, open_fd + 1);
  ASSERT_GT(closed_fd, open_fd);
  ASSERT_EQ(close(closed_fd), 0);
  const std::string open_dev = "/dev/fd/" + std::to_string(open_fd);
  const std::string open_proc = "/proc/self/fd/" + std::to_string(open_fd);
  const std::string open_zero = "/proc/self/fd/0" + std::to_string(open_fd);
  const std::string closed_dev = "/dev/fd/" + std::to_string(closed_fd);
  struct Case {
    const char *name;
    stdio_name_use_t use;
    int stream;
  } cases[] = {
      {"-", kStdioNameInputStream, 0},
      {"-", kStdioNameInputFile, 0},
      {"-", kStdioNameOutputStream, 1},
      {"-", kStdioNameOutputFile, 1},
      {"/dev/stdin", kStdioNameOutputStream, 0},
      {"/dev/stdout", kStdioNameInputStream, 1},
      {"/dev/stderr", kStdioNameOutputFile, 2},
      {"/dev/fd/1", kStdioNameOutputStream, 1},
      {"/dev/fd/../fd/2", kStdioNameOutputStream, 2},
      {"/proc/self/fd/0", kStdioNameInputStream, 0},
      {"/proc/thread-self/fd/1", kStdioNameOutputStream, 1},
      {own_fd.c_str(), kStdioNameInputStream, 0},
      {"//dev/./stdin", kStdioNameInputStream, 0},
      {out.c_str(), kStdioNameOutputStream, 1},
      {relative.c_str(), kStdioNameOutputStream, 1},
      {through_me.c_str(), kStdioNameOutputStream, 2},
      {open_dev.c_str(), kStdioNameOutputStream, open_fd},
      {open_proc.c_str(), kStdioNameInputStream, open_fd},
      {open_zero.c_str(), kStdioNameOutputStream, -1},
      {closed_dev.c_str(), kStdioNameOutputStream, -1},
      {"/proc/self/fd/0/x", kStdioNameInputStream, -1},
      {"/dev/null", kStdioNameInputStream, -1},
      {"/dev/nowhere", kStdioNameInputStream, -1},
      {loop.c_str(), kStdioNameInputStream, -1},
      {plain.c_str(), kStdioNameInputStream, -1},
      {"./-", kStdioNameInputStream, -1},
      {"", kStdioNameInputStream, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stdio_name_stream(c.name, c.use), c.stream);
  }
  // A relative name is followed from the working folder.
  char *cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(stdio_name_stream("relative", kStdioNameInputStream), 1);
  EXPECT_EQ(stdio_name_stream("plain", kStdioNameInputStream), -1);
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  close(open_fd);
}

}  // namespace
