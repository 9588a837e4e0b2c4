// Outputs that appear under their name only once committed.
#include "common/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ryx_exit.h"
#include "test_support.h"

namespace {

using ryx_test::dir_names;
using ryx_test::file_exists;
using ryx_test::read_file;
using ryx_test::ScratchDir;
using ryx_test::write_file;

mode_t mode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(OutputFile, NothingUnderTheNameUntilCommitted) {
  ScratchDir dir;
  const std::string path = dir.file("out.txt");
  output_file_t *out = output_file_open(path.c_str());
  ASSERT_NE(out, nullptr);
  fputs("complete", out->file);
  fflush(out->file);
  EXPECT_FALSE(file_exists(path));
  // The output is written beside its name, hidden.
  const std::vector<std::string> during = dir_names(dir.path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind(".out.txt.", 0), 0u) << during[0];
  ASSERT_EQ(output_file_commit(out), 0);
  EXPECT_EQ(read_file(path), "complete");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, AbandonedOutputLeavesTheEarlierFile) {
  ScratchDir dir;
  const std::string path = dir.file("out.txt");
  write_file(path, "earlier");
  output_file_t *out = output_file_open(path.c_str());
  ASSERT_NE(out, nullptr);
  fputs("half", out->file);
  EXPECT_EQ(output_file_abandon(out), nullptr);
  EXPECT_EQ(output_file_abandon(nullptr), nullptr);
  EXPECT_EQ(read_file(path), "earlier");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, FailedExitRemovesTheUnfinishedOutput) {
  ScratchDir dir;
  const std::string path = dir.file("out.txt");
  write_file(path, "earlier");
  EXPECT_EXIT(
      {
        output_file_t *out = output_file_open(path.c_str());
        fputs("half", out->file);
        fflush(out->file);
        ryx_exit(74);
      },
      testing::ExitedWithCode(74), "");
  EXPECT_EQ(read_file(path), "earlier");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, PermissionsOfTheReplacedFileOrOfANewOne) {
  ScratchDir dir;
  const std::string kept = dir.file("kept.txt");
  write_file(kept, "old");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  output_file_t *out = output_file_open(kept.c_str());
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(output_file_commit(out), 0);
  EXPECT_EQ(mode_of(kept), 0640u);

  const mode_t old_mask = umask(027);
  const std::string fresh = dir.file("fresh.txt");
  out = output_file_open(fresh.c_str());
  umask(old_mask);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(output_file_commit(out), 0);
  EXPECT_EQ(mode_of(fresh), 0640u);
}

TEST(OutputFile, ASymbolicLinkKeepsPointingAtTheNewContent) {
  ScratchDir dir;
  const std::string target = dir.file("target.txt");
  const std::string link = dir.file("link.txt");
  write_file(target, "old");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  output_file_t *out = output_file_open(link.c_str());
  ASSERT_NE(out, nullptr);
  fputs("new", out->file);
  ASSERT_EQ(output_file_commit(out), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(target), "new");
}

TEST(OutputFile, ADeviceIsWrittenInPlace) {
  output_file_t *out = output_file_open("/dev/null");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->temp_path, nullptr);
  fputs("gone", out->file);
  EXPECT_EQ(output_file_commit(out), 0);
}

TEST(OutputFile, OutputsThatCannotBeCreated) {
  ScratchDir dir;
  EXPECT_EQ(output_file_open(dir.file("missing/out.txt").c_str()), nullptr);
  EXPECT_EQ(output_file_open(dir.path().c_str()), nullptr);  // a directory
  // A file the user may not write stays protected even though a rename
  // could replace it (unless the tests run with every permission).
  const std::string locked = dir.file("locked.txt");
  write_file(locked, "keep");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  if (access(locked.c_str(), W_OK) != 0) {
    EXPECT_EQ(output_file_open(locked.c_str()), nullptr);
    EXPECT_EQ(read_file(locked), "keep");
  }
}

TEST(OutputFile, AFailedWriteFailsTheCommit) {
  // /dev/full takes no byte: the flush in the commit fails.
  output_file_t *out = output_file_open("/dev/full");
  ASSERT_NE(out, nullptr);
  fputs("lost", out->file);
  EXPECT_EQ(output_file_commit(out), -1);
}

// A write that failed earlier leaves only the stream's error flag; the
// commit still tells why (here a file-size limit, whose signal is ignored
// as the programs do), and removes the unfinished file.
TEST(OutputFileDeath, CommitGivesTheReasonOfALostWrite) {
  ScratchDir dir;
  const std::string path = dir.file("out.txt");
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        output_file_t *out = output_file_open(path.c_str());
        if (out == nullptr) _exit(4);
        const std::string text(20000, 'x');
        fwrite(text.data(), 1, text.size(), out->file);
        if (ferror(out->file) == 0) _exit(5);
        errno = 0;
        const int result = output_file_commit(out);
        fprintf(stderr, "%d %s\n", result, strerror(errno));
        _exit(0);
      },
      testing::ExitedWithCode(0), "^-1 File too large\n$");
  EXPECT_TRUE(dir_names(dir.path()).empty());
}

// "-" is standard output, written in place through a stream of its own:
// descriptor 1 stays open, and no file named "-" is made.
TEST(OutputFileDeath, DashIsStandardOutput) {
  ScratchDir dir;
  const std::string path = dir.file("stdout.txt");
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0) _exit(3);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(4);
        if (write(1, "before\n", 7) != 7) _exit(5);
        output_file_t *out = output_file_open("-");
        if (out == nullptr || out->temp_path != nullptr || strcmp(out->path, "-") != 0) _exit(6);
        fputs("output\n", out->file);
        if (output_file_commit(out) != 0) _exit(7);
        if (write(1, "after\n", 6) != 6) _exit(8);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(path), "before\noutput\nafter\n");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"stdout.txt"});
}

TEST(OutputFile, SameFileByDeviceAndInode) {
  ScratchDir dir;
  const std::string a = dir.file("a"), b = dir.file("b"), hard = dir.file("hard"), soft = dir.file("soft");
  write_file(a, "1");
  write_file(b, "1");
  ASSERT_EQ(link(a.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), soft.c_str()), 0);
  EXPECT_EQ(output_file_same_file(a.c_str(), a.c_str()), 1);
  EXPECT_EQ(output_file_same_file(a.c_str(), hard.c_str()), 1);
  EXPECT_EQ(output_file_same_file(soft.c_str(), a.c_str()), 1);
  EXPECT_EQ(output_file_same_file((dir.path() + "/./a").c_str(), a.c_str()), 1);
  EXPECT_EQ(output_file_same_file(a.c_str(), b.c_str()), 0);  // equal content is not the same file
  EXPECT_EQ(output_file_same_file(dir.file("none").c_str(), a.c_str()), 0);
  EXPECT_EQ(output_file_same_file(dir.file("none").c_str(), dir.file("none").c_str()), 0);
}

// The temporary name beside an output: after the output's own name while
// that fits the name and path limits, else a short hidden name in the same
// directory; nothing for a name the system itself would refuse.
TEST(OutputFileTempName, ChoiceByNameAndPathLength) {
  struct Case {
    const char *what;
    std::string target;
    size_t name_max;
    std::string expected;  // empty: no name fits
  };
  const std::string n247(247, 'a'), n248(248, 'a'), n255(255, 'a'), n256(256, 'a');
  // The directory part (slash included) of an absolute path of total
  // bytes whose last name has name bytes.
  auto dir = [](size_t total, size_t name) { return "/" + std::string(total - name - 2, 'd') + "/"; };
  auto x = [](size_t name) { return std::string(name, 'x'); };
  const std::vector<Case> cases = {
      {"short name", "out.txt", 255, ".out.txt.XXXXXX"},
      {"short name in a directory", "dir/sub/out.txt", 255, "dir/sub/.out.txt.XXXXXX"},
      {"name at the root", "/out", 255, "/.out.XXXXXX"},
      {"247 bytes: the last that keeps its own", "dir/" + n247, 255, "dir/." + n247 + ".XXXXXX"},
      {"248 bytes", "dir/" + n248, 255, "dir/.ryx.XXXXXX"},
      {"255 bytes", n255, 255, ".ryx.XXXXXX"},
      {"256 bytes is refused", "dir/" + n256, 255, ""},
      {"a file system of 14-byte names", "abcdef", 14, ".abcdef.XXXXXX"},
      {"a file system of 14-byte names, one more", "abcdefg", 14, ".ryx.XXXXXX"},
      {"path of 4087: its own name still fits", dir(4087, 10) + x(10), 255, dir(4087, 10) + "." + x(10) + ".XXXXXX"},
      {"path of 4088", dir(4088, 10) + x(10), 255, dir(4088, 10) + ".ryx.XXXXXX"},
      {"path of 4095, 11-byte name", dir(4095, 11) + x(11), 255, dir(4095, 11) + ".ryx.XXXXXX"},
      {"path of 4095, 10-byte name", dir(4095, 10) + x(10), 255, dir(4095, 10) + ".XXXXXX"},
      {"path of 4095, 7-byte name", dir(4095, 7) + x(7), 255, dir(4095, 7) + ".XXXXXX"},
      {"path of 4095, 6-byte name: no room", dir(4095, 6) + x(6), 255, ""},
      {"path of 4096 is refused", dir(4096, 20) + x(20), 255, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    char *templ = output_file_temp_template(c.target.c_str(), c.name_max, 4096);
    if (c.expected.empty()) {
      EXPECT_EQ(templ, nullptr);
      EXPECT_EQ(errno, ENAMETOOLONG);
    } else {
      ASSERT_NE(templ, nullptr);
      EXPECT_EQ(std::string(templ), c.expected);
      EXPECT_LT(strlen(templ), 4096u);
    }
    free(templ);
  }
}

// Writes an output under name and checks that only the finished file is
// left in its directory; while it is written, the one hidden name there
// starts with temp_prefix.
void write_and_commit(const std::string &directory, const std::string &name, const std::string &temp_prefix) {
  const std::string path = directory + "/" + name;
  output_file_t *out = output_file_open(path.c_str());
  ASSERT_NE(out, nullptr) << strerror(errno);
  fputs("complete", out->file);
  fflush(out->file);
  const std::vector<std::string> during = dir_names(directory);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind(temp_prefix, 0), 0u) << during[0];
  ASSERT_EQ(output_file_commit(out), 0) << strerror(errno);
  EXPECT_EQ(read_file(path), "complete");
  EXPECT_EQ(dir_names(directory), std::vector<std::string>{name});
}

TEST(OutputFileTempName, LongNamesAreWritten) {
  for (size_t length : {247u, 248u, 255u}) {
    SCOPED_TRACE(length);
    ScratchDir dir;
    const std::string name(length, 'n');
    write_and_commit(dir.path(), name, length == 247 ? "." + name + "." : ".ryx.");
  }
  // One byte more is the system's refusal, before any file is made.
  ScratchDir dir;
  errno = 0;
  EXPECT_EQ(output_file_open(dir.file(std::string(256, 'n')).c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(dir_names(dir.path()).empty());
}

// Paths of nearly PATH_MAX bytes. A name of a few bytes there leaves no
// room for any temporary name in the path: the file is reached through
// the directory's descriptor, and still ends up beside the output.
TEST(OutputFileTempName, PathsNearTheLimitAreWritten) {
  ScratchDir root;
  const std::string deep = ryx_test::make_nested_directories(root.path(), 4095 - 21);
  write_and_commit(deep, std::string(20, 'n'), ".ryx.");
  const std::string tiny_dir = ryx_test::make_nested_directories(root.path(), 4093);
  write_and_commit(tiny_dir, "a", ".ryx.");
  // The same output replaced, and given up: the earlier file stays.
  write_file(tiny_dir + "/a", "earlier");
  output_file_t *out = output_file_open((tiny_dir + "/a").c_str());
  ASSERT_NE(out, nullptr);
  fputs("half", out->file);
  output_file_abandon(out);
  EXPECT_EQ(read_file(tiny_dir + "/a"), "earlier");
  EXPECT_EQ(dir_names(tiny_dir), std::vector<std::string>{"a"});
  // A path of 4096 bytes is the system's refusal.
  errno = 0;
  EXPECT_EQ(output_file_open((tiny_dir + "/ab").c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(dir_names(tiny_dir), std::vector<std::string>{"a"});
}

// A failed run removes an unfinished output reached through its directory's
// descriptor too.
TEST(OutputFileTempName, FailedExitRemovesAnOutputAtTheEndOfALongPath) {
  ScratchDir root;
  const std::string tiny_dir = ryx_test::make_nested_directories(root.path(), 4093);
  EXPECT_EXIT(
      {
        output_file_t *out = output_file_open((tiny_dir + "/a").c_str());
        if (out == nullptr) _exit(3);
        fputs("half", out->file);
        fflush(out->file);
        ryx_exit(74);
      },
      testing::ExitedWithCode(74), "");
  EXPECT_TRUE(dir_names(tiny_dir).empty());
}

// A name given relative to a deep working directory may be accepted by the
// system while its absolute form is longer than PATH_MAX: an existing file
// there, and a symbolic link to one, are replaced all the same. 0 when all
// went as it should, else the step that failed.
int replace_below(const std::string &sub) {
  const std::string file = sub + "/out", link = sub + "/link";
  const std::vector<std::pair<std::string, std::string>> writes = {{file, "by name"}, {link, "by link"}};
  for (const auto &[name, text] : writes) {
    output_file_t *out = output_file_open(name.c_str());
    if (out == nullptr) return 4;
    fputs(text.c_str(), out->file);
    if (output_file_commit(out) != 0) return 5;
    if (read_file(file) != text) return 6;
  }
  struct stat st;
  if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 7;
  if (dir_names(sub) != std::vector<std::string>{"link", "out"}) return 8;
  return 0;
}

TEST(OutputFileTempName, ExistingOutputsBelowADeepWorkingDirectory) {
  ScratchDir root;
  const std::string deep = ryx_test::make_nested_directories(root.path(), 4000);
  EXPECT_EXIT(_exit(ryx_test::with_files_in_deep_directory(deep, replace_below)), testing::ExitedWithCode(0), "");
}

}  // namespace
