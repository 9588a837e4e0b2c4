// The test helpers that start programs and make scratch folders: the
// environment a program gets, the deadlines of every wait for it, the bound
// of an endless feed, and the folders a test process and its children leave.
#include "test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ryx_test::dir_names;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;

// The lines of env's output that set name.
std::vector<std::string> words_named(const std::string &env_output, const std::string &name) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < env_output.size()) {
    size_t end = env_output.find('\n', start);
    if (end == std::string::npos) end = env_output.size();
    const std::string line = env_output.substr(start, end - start);
    if (line.compare(0, name.size() + 1, name + "=") == 0) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// Sets an environment word of the test process for the life of the object.
class InheritedWord {
 public:
  InheritedWord(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old, had_ = true;
    setenv(name, value, 1);
  }
  ~InheritedWord() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// How a case starts the program: each way builds the environment the same.
enum class Start { kRunProgram, kRunAndAct };

// The environment a program started with extra words sees, as env lists it.
std::string environment_seen(Start start, const std::vector<std::string> &extra) {
  if (start == Start::kRunProgram) {
    const RunResult r = ryx_test::run_program({"/usr/bin/env"}, "", extra);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  ScratchDir dir;
  const int status = ryx_test::run_and_act(
      {"/bin/sh", "-c", "/usr/bin/env > \"$0\".part && mv \"$0\".part \"$0\"", dir.file("env")}, extra,
      [&] { return ryx_test::file_exists(dir.file("env")); }, [](int) {});
  EXPECT_EQ(status, 0);
  return read_file(dir.file("env"));
}

// An extra word replaces the inherited word of its name, and only that one:
// getenv takes the first word of a name, so one added after an inherited
// TMPDIR would be ignored.
TEST(SpawnEnvironment, ExtraWordsReplaceInheritedWordsOfTheSameName) {
  const InheritedWord tmpdir("TMPDIR", "/inherited/tmp");
  const InheritedWord tmp("TMP", "/inherited/tmp2");
  const InheritedWord other("RYX_TEST_OTHER_WORD", "kept=as it was");
  const struct {
    const char *name;
    std::vector<std::string> extra;
    // For each name, the words the program sees.
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;
  } cases[] = {
      {"none", {}, {{"TMPDIR", {"TMPDIR=/inherited/tmp"}}, {"TMP", {"TMP=/inherited/tmp2"}}}},
      {"TMPDIR replaced, TMP (a prefix of its name) kept",
       {"TMPDIR=/mine"},
       {{"TMPDIR", {"TMPDIR=/mine"}}, {"TMP", {"TMP=/inherited/tmp2"}}}},
      {"TMP replaced, TMPDIR kept", {"TMP=/mine"}, {{"TMPDIR", {"TMPDIR=/inherited/tmp"}}, {"TMP", {"TMP=/mine"}}}},
      {"replaced by an empty value", {"TMPDIR="}, {{"TMPDIR", {"TMPDIR="}}}},
      {"a value holding '='", {"TMPDIR=/a=b"}, {{"TMPDIR", {"TMPDIR=/a=b"}}}},
      {"a new word", {"RYX_TEST_NEW_WORD=1"}, {{"RYX_TEST_NEW_WORD", {"RYX_TEST_NEW_WORD=1"}}}},
      {"the other words stay", {"TMPDIR=/mine"}, {{"RYX_TEST_OTHER_WORD", {"RYX_TEST_OTHER_WORD=kept=as it was"}}}},
  };
  for (Start start : {Start::kRunProgram, Start::kRunAndAct}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (start == Start::kRunProgram ? ", run_program" : ", run_and_act"));
      const std::string seen = environment_seen(start, c.extra);
      for (const auto &[name, words] : c.expected) EXPECT_EQ(words_named(seen, name), words) << name;
    }
  }
}

// Whether a process is gone (reaped, so not even a zombie is left).
bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A program that overruns the deadline, in each way a test waits for one,
// is killed, and the wait fails at once instead of holding the test.
TEST(ProgramDeadline, OverdueProgramIsKilledAndTheWaitFails) {
  ScratchDir dir;
  const std::string pid_file = dir.file("pid");
  // Writes its process id, then does what the case asks and sleeps far
  // longer than any wait here.
  auto sleeper = [&](const std::string &before_sleep) -> std::vector<std::string> {
    return {"/bin/sh", "-c", "echo $$ > \"$0\"; " + before_sleep + " exec sleep 3600", pid_file};
  };
  using std::chrono::seconds;
  const struct {
    const char *name;
    std::function<void(seconds)> wait;
    const char *waited_for;
  } cases[] = {
      {"run_program, outputs open", [&](seconds d) { ryx_test::run_program(sleeper(""), "", {}, d); }, "its end"},
      // It closed its outputs itself but goes on.
      {"run_program, outputs closed",
       [&](seconds d) { ryx_test::run_program(sleeper("exec >&- 2>&-;"), "", {}, d); }, "its end"},
      {"run_program, input not taken",
       [&](seconds d) { ryx_test::run_program(sleeper(""), std::string(1 << 20, 'x'), {}, d); }, "its end"},
      {"run_and_act, no sign",
       [&](seconds d) {
         ryx_test::run_and_act(
             sleeper(""), {}, [] { return false; }, [](int) { ADD_FAILURE() << "acted without the sign"; },
             ryx_test::ActStreams(), d);
       },
       "the sign of its work"},
      {"run_and_act, no end after the act",
       [&](seconds d) {
         ryx_test::run_and_act(
             sleeper(""), {}, [&] { return ryx_test::file_exists(pid_file); }, [](int) {}, ryx_test::ActStreams(),
             d);
       },
       "its end"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A program the machine did not run before the deadline (it wrote no
    // process id yet, or gave its sign too late) shows nothing of the
    // deadline's work: it is run again with a longer one.
    for (const seconds deadline : {seconds(1), seconds(8), seconds(60)}) {
      unlink(pid_file.c_str());
      const std::string expected =
          "/bin/sh was killed: " + std::string(c.waited_for) + " took longer than " +
          std::to_string(deadline.count()) + " s";
      const auto started = std::chrono::steady_clock::now();
      std::string message;
      try {
        c.wait(deadline);
      } catch (const std::runtime_error &e) {
        message = e.what();
      }
      if ((!ryx_test::file_exists(pid_file) || message != expected) && deadline < seconds(60)) continue;
      // Killed at the deadline, not waited for to its end an hour later.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(4));
      EXPECT_EQ(message, expected);
      ASSERT_TRUE(ryx_test::file_exists(pid_file));
      const pid_t pid = static_cast<pid_t>(std::atol(read_file(pid_file).c_str()));
      ASSERT_GT(pid, 0);
      EXPECT_TRUE(gone(pid)) << pid;
      break;
    }
  }
}

// A program that ends in time is not touched by the deadline.
TEST(ProgramDeadline, ProgramThatEndsInTimeGivesItsStatus) {
  const RunResult r =
      ryx_test::run_program({"/bin/sh", "-c", "sleep 0.2; echo out; exit 3"}, "", {}, ryx_test::kProgramDeadline);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(ryx_test::run_and_act(
                {"/bin/sh", "-c", "sleep 0.2; exit 4"}, {}, [] { return false; }, [](int) {}, ryx_test::ActStreams(),
                ryx_test::kProgramDeadline),
            4);
}

// An endless feed stops after whole copies of its bytes reaching at most
// the bound, and the reader then sees the end: a program that copies
// everything it reads copies a bounded amount.
TEST(EndlessFeed, StopsAtTheBound) {
  ScratchDir dir;
  const std::string bytes(1000000, 'r');
  ryx_test::FedFifo feed(dir.file("endless"), bytes, true);
  const RunResult r = ryx_test::run_program({"/bin/sh", "-c", "wc -c < \"$0\"", dir.file("endless")});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t copies = ryx_test::kEndlessFeedLimit / bytes.size();
  EXPECT_EQ(std::strtoull(r.out.c_str(), nullptr, 10), copies * bytes.size());
}

TEST(InDirectory, ProgramStartsThereAndReachesFilesByRelativeNames) {
  ScratchDir dir;
  ryx_test::write_file(dir.file("here.txt"), "found");
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  const RunResult r =
      ryx_test::run_program(ryx_test::in_directory(dir.path(), {"/bin/sh", "-c", "pwd -P; cat here.txt"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(real) + "\nfound");
}

// The shell applies the redirections to the program: standard output,
// standard error or descriptor 3 appended to a file keeps what the file
// held, and only what is left on the test's pipes comes back. Every name of
// the file as that descriptor leads to it; those through the descriptor
// are marked.
TEST(Redirected, DescriptorAppendedToAFileUnderEachOfItsNames) {
  ScratchDir dir;
  const std::string sink = dir.file("sink");
  ryx_test::write_file(sink, "earlier\n");
  const std::vector<ryx_test::DescriptorName> names =
      ryx_test::descriptor_names({1, 2, 3}, sink, dir.file("link"), dir.file("hard"));
  std::string expected = "earlier\n";
  for (const ryx_test::DescriptorName &name : names) {
    SCOPED_TRACE(std::to_string(name.fd) + " " + name.path);
    const RunResult r = ryx_test::run_program_redirected(
        {"/bin/sh", "-c", "echo \"$0\" >> \"$0\"; echo out; echo err >&2", name.path},
        ryx_test::append_redirection(name.fd, sink));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, name.fd == 1 ? "" : "out\n");
    EXPECT_EQ(r.err, name.fd == 2 ? "" : "err\n");
    expected += name.path + "\n" + (name.fd == 1 ? "out\n" : "") + (name.fd == 2 ? "err\n" : "");
    EXPECT_EQ(read_file(sink), expected);
    EXPECT_EQ(name.of_descriptor, name.path.compare(0, 5, "/dev/") == 0 || name.path.compare(0, 6, "/proc/") == 0);
  }
  EXPECT_EQ(names.size(), 17u);
  EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"hard", "link", "sink"}));
}

// A watch sees the names made in its folder after it began, also those
// removed again, and no others.

TEST(CreationWatch, SeesNamesMadeInItsFolderEvenWhenGoneAgain) {
  ScratchDir dir;
  ryx_test::write_file(dir.file("before"), "");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  ryx_test::CreationWatch watch(dir.path());
  EXPECT_FALSE(watch.made_name_starting(""));
  ryx_test::write_file(dir.file("sub/below"), "");
  ryx_test::write_file(dir.file("before"), "again");
  EXPECT_FALSE(watch.made_name_starting(""));
  ryx_test::write_file(dir.file("ryx_copy"), "x");
  unlink(dir.file("ryx_copy").c_str());
  ryx_test::write_file(dir.file("sub/moved"), "");
  ASSERT_EQ(rename(dir.file("sub/moved").c_str(), dir.file("moved_in").c_str()), 0);
  EXPECT_TRUE(watch.made_name_starting("ryx_"));
  EXPECT_TRUE(watch.made_name_starting("moved_in"));
  EXPECT_FALSE(watch.made_name_starting("before"));
  EXPECT_FALSE(watch.made_name_starting("below"));
}

// A socket file is made at its path, also in a folder whose path is
// longer than a socket's address holds, as a scratch directory's may be.
TEST(BoundSocket, MadeInShortAndLongFolders) {
  ScratchDir dir;
  for (const std::string &folder :
       {dir.path(), ryx_test::make_nested_directories(dir.path(), dir.path().size() + 200)}) {
    SCOPED_TRACE(folder.size());
    const std::string path = folder + "/sock";
    {
      const ryx_test::BoundSocket bound(path);
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISSOCK(st.st_mode));
    }
    unlink(path.c_str());
  }
  EXPECT_FALSE(ryx_test::file_exists(dir.file("sock")));
}

// The folder of a path.
std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

// A child of a death test ends with _exit and removes nothing; the
// scratch folders it makes lie in the folder of the test process, in TMPDIR
// (or /tmp), beside the test's own. The folder is printed for
// TestProcessLeavesNothingInTmpdir. A child of the threadsafe style starts
// the test again, so nothing before the death test may depend on the parent.
void child_folders_lie_beside_the_tests(const char *style) {
  const char *root = getenv("RYX_TEST_SCRATCH_ROOT");
  ASSERT_NE(root, nullptr);
  const char *tmpdir = getenv("TMPDIR");
  const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  EXPECT_EQ(folder_of(root), base);
  EXPECT_EQ(std::string(root).substr(base.size(), 10), "/ryx_test_");
  printf("scratch root: %s\n", root);
  ScratchDir mine;
  EXPECT_EQ(folder_of(mine.path()), root);
  const std::string report = std::string(root) + "/child";
  GTEST_FLAG_SET(death_test_style, style);
  EXPECT_EXIT(
      {
        ScratchDir child;
        ryx_test::write_file(child.file("left"), "by the child");
        ryx_test::write_file(report, child.path());
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string child_path = read_file(report);
  unlink(report.c_str());
  EXPECT_EQ(folder_of(child_path), root);
  EXPECT_NE(child_path, mine.path());
  EXPECT_EQ(read_file(child_path + "/left"), "by the child");
}

TEST(ScratchRoot, DeathTestChildMakesItsFoldersBesideTheTestsFast) { child_folders_lie_beside_the_tests("fast"); }

TEST(ScratchRoot, DeathTestChildMakesItsFoldersBesideTheTestsThreadsafe) {
  child_folders_lie_beside_the_tests("threadsafe");
}

// The test program run with a TMPDIR of its own: it makes its folder
// there, and once it has ended, what its death-test children left is gone
// with its own folders.
TEST(ScratchRoot, TestProcessLeavesNothingInTmpdir) {
  ScratchDir temp;
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  // With RYX_TEST_SCRATCH_ROOT empty the program makes a folder of its own
  // rather than taking this process's.
  const RunResult r =
      ryx_test::run_program({self, "--gtest_filter=ScratchRoot.DeathTestChildMakesItsFoldersBesideTheTests*"}, "",
                            {"TMPDIR=" + temp.path(), "RYX_TEST_SCRATCH_ROOT="});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 2 tests."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("scratch root: " + temp.path() + "/ryx_test_"), std::string::npos) << r.out;
  EXPECT_EQ(dir_names(temp.path()), std::vector<std::string>{});
}

}  // namespace
