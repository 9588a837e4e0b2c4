// Outputs that appear under their name only once committed, alone or as
// the set of outputs of one run.
#include "common/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/ryx_exit.h"
#include "common/signal_cleanup.h"
#include "common/temp_file.h"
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

// --- Sets of outputs committed together ---

// Three outputs of a run in a scratch directory: a.txt and c.txt replace
// earlier files, b.txt is new.
struct SetNames {
  explicit SetNames(const ScratchDir &dir) : a(dir.file("a.txt")), b(dir.file("b.txt")), c(dir.file("c.txt")) {
    write_file(a, "earlier a");
    write_file(c, "earlier c");
  }
  std::string a, b, c;
  std::vector<std::string> all() const { return {a, b, c}; }
};

// Opens path as an output and writes "new " and its last name into it;
// exits with status 3 (in a child) or fails the test when it cannot.
output_file_t *open_with_new_text(const std::string &path) {
  output_file_t *out = output_file_open(path.c_str());
  if (out == nullptr) {
    ADD_FAILURE() << path << ": " << strerror(errno);
    _exit(3);
  }
  fprintf(out->file, "new %s", path.substr(path.rfind('/') + 1).c_str());
  return out;
}

std::string new_text(const std::string &path) { return "new " + path.substr(path.rfind('/') + 1); }

// Every name keeps what it held before the run and no hidden file is left.
void expect_all_earlier(const ScratchDir &dir, const std::vector<std::string> &extra = {}) {
  std::vector<std::string> names = {"a.txt", "c.txt"};
  names.insert(names.end(), extra.begin(), extra.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dir_names(dir.path()), names);
  EXPECT_EQ(read_file(dir.file("a.txt")), "earlier a");
  EXPECT_EQ(read_file(dir.file("c.txt")), "earlier c");
}

void expect_all_new(const ScratchDir &dir, const SetNames &names) {
  EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  for (const std::string &path : names.all()) EXPECT_EQ(read_file(path), new_text(path));
}

// Open outputs, one whose owner closed its stream and one written in place
// (a device) appear together; a replaced file's permission bits stay, and
// another link to it keeps the earlier bytes, as a rename would leave it.
TEST(OutputSet, AllOutputsAppearTogether) {
  ScratchDir dir, elsewhere;
  const SetNames names(dir);
  ASSERT_EQ(chmod(names.a.c_str(), 0640), 0);
  ASSERT_EQ(link(names.c.c_str(), elsewhere.file("c.link").c_str()), 0);
  output_set_t *set = output_set_new();
  output_set_add(set, open_with_new_text(names.a));
  output_file_t *closed = open_with_new_text(names.b);
  ASSERT_EQ(fclose(closed->file), 0);
  output_set_add_closed(set, closed);
  output_file_t *device = output_file_open("/dev/null");
  ASSERT_NE(device, nullptr);
  fputs("gone", device->file);
  output_set_add(set, device);
  output_set_add(set, open_with_new_text(names.c));
  // Nothing new shows before the commit.
  EXPECT_EQ(read_file(names.a), "earlier a");
  EXPECT_FALSE(file_exists(names.b));
  size_t failed = 99;
  ASSERT_EQ(output_set_commit(set, &failed), 0) << strerror(errno);
  EXPECT_EQ(failed, 99u);
  expect_all_new(dir, names);
  EXPECT_EQ(mode_of(names.a), 0640u);
  EXPECT_EQ(read_file(elsewhere.file("c.link")), "earlier c");
  // An empty set commits as nothing.
  EXPECT_EQ(output_set_commit(output_set_new(), &failed), 0);
}

TEST(OutputSet, AbandonedSetLeavesTheEarlierFiles) {
  ScratchDir dir;
  const SetNames names(dir);
  output_set_t *set = output_set_new();
  for (const std::string &path : names.all()) output_set_add(set, open_with_new_text(path));
  EXPECT_EQ(output_set_abandon(set), nullptr);
  EXPECT_EQ(output_set_abandon(nullptr), nullptr);
  expect_all_earlier(dir);
}

// What a child reports of a commit: its result, the failing output's place
// and the system's reason, on standard error.
void report_commit(output_set_t *set) {
  size_t failed = 99;
  errno = 0;
  const int result = output_set_commit(set, &failed);
  fprintf(stderr, "%d %zu %s\n", result, failed, strerror(errno));
}

// A failure that an output of a set meets while it is finished.
struct FinishFailure {
  const char *what;
  size_t position;  // of the output that fails, among a, b and c
  bool size_limit;  // a file-size limit, else a device that is always full
  const char *reason;
};

// In a child: the three outputs and the failing one at its place, then the
// commit's report; ends with status 0.
[[noreturn]] void commit_with_a_failing_output(const ScratchDir &dir, const SetNames &names, const FinishFailure &k) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = 4096;
  if (k.size_limit && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
  std::vector<output_file_t *> outputs;
  for (const std::string &path : names.all()) outputs.push_back(open_with_new_text(path));
  output_file_t *failing = output_file_open(k.size_limit ? dir.file("big.txt").c_str() : "/dev/full");
  if (failing == nullptr) _exit(5);
  const std::string text(k.size_limit ? 20000 : 100, 'x');
  fwrite(text.data(), 1, text.size(), failing->file);
  outputs.insert(outputs.begin() + static_cast<long>(k.position), failing);
  output_set_t *set = output_set_new();
  for (output_file_t *out : outputs) output_set_add(set, out);
  report_commit(set);
  _exit(0);
}

// An output that cannot take all its bytes, wherever it stands in the set,
// gives up every output before any is moved: the commit names it with the
// system's reason. A device that is always full fails at the flush; a
// file-size limit (its signal ignored, as the programs do) leaves the
// stream's error flag, whose reason the commit finds. Run in a child, which
// may lower its limit.
TEST(OutputSetDeath, FailureWhileFinishingGivesUpEveryOutput) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no device that is always full";
  const FinishFailure cases[] = {
      {"full device first", 0, false, "No space left on device"},
      {"full device in the middle", 1, false, "No space left on device"},
      {"full device last", 3, false, "No space left on device"},
      {"file too large first", 0, true, "File too large"},
      {"file too large last", 3, true, "File too large"},
  };
  for (const FinishFailure &k : cases) {
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    const SetNames names(dir);
    const std::string expected = "^-1 " + std::to_string(k.position) + " " + k.reason + "\n$";
    EXPECT_EXIT(commit_with_a_failing_output(dir, names, k), testing::ExitedWithCode(0), expected);
    expect_all_earlier(dir);
  }
}

// A move that fails (here a directory made under one output's name while
// the run went on) puts back the earlier files of the outputs already
// moved and removes the new ones, wherever the failing output stands; the
// directory is left alone.
TEST(OutputSet, FailedMovePutsTheEarlierFilesBack) {
  for (const char *blocked : {"a.txt", "b.txt", "c.txt"}) {
    SCOPED_TRACE(blocked);
    ScratchDir dir;
    const SetNames names(dir);
    output_set_t *set = output_set_new();
    for (const std::string &path : names.all()) output_set_add(set, open_with_new_text(path));
    const std::string directory = dir.file(blocked);
    unlink(directory.c_str());
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    size_t failed = 99;
    errno = 0;
    EXPECT_EQ(output_set_commit(set, &failed), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(failed, static_cast<size_t>(blocked[0] - 'a'));
    const std::vector<std::string> left = std::string(blocked) == "b.txt"
                                              ? std::vector<std::string>{"a.txt", "b.txt", "c.txt"}
                                              : std::vector<std::string>{"a.txt", "c.txt"};
    EXPECT_EQ(dir_names(dir.path()), left);
    for (const char *name : {"a.txt", "c.txt"}) {
      if (std::string(name) != blocked) {
        EXPECT_EQ(read_file(dir.file(name)), std::string("earlier ") + name[0]);
      }
    }
    struct stat st;
    ASSERT_EQ(stat(directory.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    rmdir(directory.c_str());
  }
}

// What ends the process in the tests of the moves, and when.
struct MoveEnd {
  int signal_number;  // sent to the process itself; 0: another thread's failed exit with status 5
  size_t after;       // the number of outputs moved when it comes
};
MoveEnd move_end;

void sleep_milliseconds(long milliseconds) {
  struct timespec pause_for = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&pause_for, &pause_for) != 0) {
  }
}

// The move hook: sends the end once the given number of outputs is moved,
// then leaves it time to act; a commit that did not hold it off would be
// ended here, between two moves.
void end_between_moves(size_t moved) {
  if (moved != move_end.after) return;
  if (move_end.signal_number != 0) {
    kill(getpid(), move_end.signal_number);
  } else {
    std::thread([] { ryx_exit(5); }).detach();
  }
  sleep_milliseconds(200);
}

// A signal that ends a run (or a failure of another thread) that comes
// between two moves of a commit, or after the last, ends the process only
// once every output is in place, all new, by that signal (with that
// status); the commit never returns to a program that would go on.
TEST(OutputSetDeath, EndBetweenTheMovesComesOnceEveryOutputIsInPlace) {
  const std::vector<MoveEnd> cases = {{SIGTERM, 1}, {SIGTERM, 2}, {SIGINT, 1}, {SIGHUP, 3},
                                      {SIGUSR1, 1}, {SIGALRM, 2}, {0, 1},      {0, 3}};
  for (const MoveEnd &k : cases) {
    SCOPED_TRACE(testing::Message() << (k.signal_number != 0 ? strsignal(k.signal_number) : "failed exit")
                                    << " after move " << k.after);
    ScratchDir dir;
    const SetNames names(dir);
    auto child = [&] {
      if (k.signal_number != 0) signal(k.signal_number, SIG_DFL);
      signal_cleanup_install();
      output_set_t *set = output_set_new();
      for (const std::string &path : names.all()) output_set_add(set, open_with_new_text(path));
      move_end = k;
      output_set_set_move_hook(end_between_moves);
      size_t failed;
      output_set_commit(set, &failed);
      // Reached only when the end was not held: it may still come.
      sleep_milliseconds(10000);
      _exit(9);
    };
    if (k.signal_number != 0) {
      EXPECT_EXIT(child(), testing::KilledBySignal(k.signal_number), "");
    } else {
      EXPECT_EXIT(child(), testing::ExitedWithCode(5), "");
    }
    expect_all_new(dir, names);
  }
}

// A commit that comes after the process began to end (its unfinished
// outputs already removed) moves nothing and waits for that end: every
// name keeps its earlier file.
TEST(OutputSetDeath, CommitAfterTheEndBeganMovesNothing) {
  ScratchDir dir;
  const SetNames names(dir);
  EXPECT_EXIT(
      {
        output_set_t *set = output_set_new();
        for (const std::string &path : names.all()) output_set_add(set, open_with_new_text(path));
        temp_file_remove_all_at_end();
        std::thread([] {
          sleep_milliseconds(200);
          _exit(6);
        }).detach();
        size_t failed;
        output_set_commit(set, &failed);
        _exit(9);
      },
      testing::ExitedWithCode(6), "");
  expect_all_earlier(dir);
}

}  // namespace
