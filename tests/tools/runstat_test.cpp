// Command line, usage text, log text and log file of ryx_runstat.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform.h"
#include "test_support.h"
#include "tools/runstat.h"
#include "tools/runstat_command.h"
#include "tools/runstat_utilisation.h"

namespace {

// Owns the words of a command line and hands out a null-terminated argv.
class Words {
 public:
  explicit Words(std::vector<std::string> words) : words_(std::move(words)) {
    for (auto &w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char **argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char *> pointers_;
};

struct CommandLineCase {
  std::vector<std::string> args;  // after the program's own name
  std::string problem;            // empty when valid
  int command_count;
};

TEST(RunstatCommandLine, AcceptsLogAndCommandWordsOnlyAndNamesTheProblem) {
  const CommandLineCase cases[] = {
      {{"-l", "run.log", "-c", "/bin/true"}, "", 1},
      {{"-l", "run.log", "-c", "/bin/echo", "a", "-l", "b"}, "", 4},
      // Only the first two characters of the option words are compared.
      {{"-log", "run.log", "-cmd", "/bin/true"}, "", 1},
      // Any word is a log name, "-" (standard output) and option-like ones
      // included; the words of the command are its own.
      {{"-l", "-", "-c", "/bin/true", "-c", ""}, "", 3},
      {{"-l", "-c", "-c", "/bin/true"}, "", 1},
      {{"-l", "run.log", "-c"}, "No value set after -c option", 0},
      {{"-l", "run.log", "-cmd"}, "No value set after -cmd option", 0},
      {{}, "Missing -l option: the command line begins with -l LOG", 0},
      {{"-l"}, "No value set after -l option", 0},
      {{"-l", ""}, "Empty file name after -l option", 0},
      {{"-log", "", "-c", "/bin/true"}, "Empty file name after -log option", 0},
      {{"-l", "run.log"}, "Missing -c option: -c PROGRAM follows -l LOG", 0},
      {{"-l", "run.log", "-c", ""}, "Empty file name after -c option", 0},
      {{"-c", "run.log", "-l", "/bin/true"}, "Missing -l option: the command line begins with -l LOG", 0},
      {{"-x", "run.log", "-c", "/bin/true"}, "Unknown option -x", 0},
      {{"--log", "run.log", "-c", "/bin/true"}, "Unknown option --log", 0},
      {{"-", "run.log", "-c", "/bin/true"}, "Missing -l option: the command line begins with -l LOG", 0},
      {{"l", "run.log", "-c", "/bin/true"}, "Missing -l option: the command line begins with -l LOG", 0},
      {{"-l", "run.log", "c", "/bin/true"}, "Missing -c option: -c PROGRAM follows -l LOG", 0},
      {{"-l", "run.log", "-", "/bin/true"}, "Missing -c option: -c PROGRAM follows -l LOG", 0},
      {{"-l", "run.log", "/bin/true", "-c"}, "Missing -c option: -c PROGRAM follows -l LOG", 0},
      {{"-l", "run.log", "-l", "b", "-c", "/bin/true"}, "Option -l given twice", 0},
      {{"-l", "run.log", "-h", "/bin/true"}, "Unknown option -h", 0},
      {{"-h", "-l", "run.log", "-c", "/bin/true"}, "Unknown option -h", 0},
  };
  for (const CommandLineCase &c : cases) {
    std::vector<std::string> all{"ryx_runstat"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    Words words(all);
    RunstatCommandLine line(words.argc(), words.argv());
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_FALSE(line.asks_for_help());
    ASSERT_EQ(line.problem(), c.problem);
    ASSERT_EQ(line.valid(), c.problem.empty());
    if (!c.problem.empty()) continue;
    EXPECT_STREQ(line.log_path(), c.args[1].c_str());
    ASSERT_EQ(line.command_count(), c.command_count);
    for (int i = 0; i < c.command_count; i++) EXPECT_EQ(line.command()[i], c.args[3 + i]);
    EXPECT_EQ(line.command()[c.command_count], nullptr);
  }

  // "-h" alone asks for the usage text: not valid, and no problem to name.
  Words help({"ryx_runstat", "-h"});
  RunstatCommandLine line(help.argc(), help.argv());
  EXPECT_TRUE(line.asks_for_help());
  EXPECT_FALSE(line.valid());
  EXPECT_EQ(line.problem(), "");
}

const char kUsageHead[] =
    "RYX Runstat - Version 24.271259\n"
    "\n"
    "Usage information:\n"
    "  -l\t\tLog output file\n"
    "  -c\t\tCommand to run\n"
    "\n"
    "There is an issue with the command you entered:\n"
    "\n";

TEST(RunstatCommandLine, UsageRepeatsTheWordsGiven) {
  Words some({"./ryx_runstat", "-l", "x y", "-c"});
  EXPECT_EQ(RunstatCommandLine(some.argc(), some.argv()).usage(),
            std::string(kUsageHead) + "  ./ryx_runstat -l x y -c\n\n");
  Words none({"ryx_runstat"});
  EXPECT_EQ(RunstatCommandLine(none.argc(), none.argv()).usage(),
            std::string(kUsageHead) + "  ryx_runstat \n\n");
  EXPECT_EQ(runstat_version(), "24.271259");
}

TEST(RunstatLogText, KeysInOrderWithUnitsAndStreamNumberForm) {
  RunstatRecord r;
  r.exit_code = 7;
  r.has_avx2 = true;
  r.hardware_threads = 8;
  r.system_memory_mb = 24103;
  r.platform = "Test OS x86-64";
  r.time_passed_us = 2000000;
  r.free_tmp_space_mb = 81746;
  r.user_time_us = 1500000;
  r.system_time_us = 333;
  r.memory_high_mb = 23735;
  r.memory_low_mb = 23730;
  r.memory_last_mb = 23733;
  EXPECT_EQ(runstat_log_text(r),
            "exitcode = 7\n"
            "signaled = 0\n"
            "hardware_has_avx2 = yes\n"
            "hardware_threads = 8\n"
            "hardware_system_memory = 24103 MB\n"
            "platform = Test OS x86-64\n"
            "execution_time = 2 s\n"
            "free_tmp_space = 81746 MB\n"
            "cpu_user = 75 %\n"
            "cpu_system = 0.01665 %\n"
            "avail_system_memory(high) = 23735 MB\n"
            "avail_system_memory(low) = 23730 MB\n"
            "avail_system_memory(last) = 23733 MB\n");

  // A signalled child, no memory sample taken, six significant digits.
  RunstatRecord s;
  s.exit_code = 1;
  s.signal = 9;
  s.hardware_threads = 1;
  s.platform = "p";
  s.time_passed_us = 1234567890;
  s.user_time_us = 1234567890 / 3;
  s.memory_low_mb = UINT64_MAX;
  EXPECT_EQ(runstat_log_text(s),
            "exitcode = 1\n"
            "signaled = 9\n"
            "hardware_has_avx2 = no\n"
            "hardware_threads = 1\n"
            "hardware_system_memory = 0 MB\n"
            "platform = p\n"
            "execution_time = 1234.57 s\n"
            "free_tmp_space = 0 MB\n"
            "cpu_user = 33.3333 %\n"
            "cpu_system = 0 %\n"
            "avail_system_memory(high) = 0 MB\n"
            "avail_system_memory(low) = 18446744073709551615 MB\n"
            "avail_system_memory(last) = 0 MB\n");

  // A run too short to measure gives 0 %, not a division by zero.
  RunstatRecord z;
  z.user_time_us = 5;
  EXPECT_NE(runstat_log_text(z).find("\ncpu_user = 0 %\n"), std::string::npos);
}

// Sets the three temporary-directory variables and puts them back after.
class TempEnvironment {
 public:
  TempEnvironment() {
    for (const char *name : kNames) {
      const char *v = getenv(name);
      saved_.emplace_back(v != nullptr, v != nullptr ? v : "");
    }
  }
  ~TempEnvironment() {
    for (size_t i = 0; i < 3; i++) {
      if (saved_[i].first) setenv(kNames[i], saved_[i].second.c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  void set(const char *tmpdir, const char *tmp, const char *temp) {
    const char *values[] = {tmpdir, tmp, temp};
    for (size_t i = 0; i < 3; i++) {
      if (values[i] != nullptr) setenv(kNames[i], values[i], 1);
      else unsetenv(kNames[i]);
    }
  }

 private:
  static constexpr const char *kNames[3] = {"TMPDIR", "TMP", "TEMP"};
  std::vector<std::pair<bool, std::string>> saved_;
};

TEST(RunstatTempDirectory, FirstSetVariableElseVarTmp) {
  TempEnvironment env;
  struct {
    const char *tmpdir, *tmp, *temp, *expected;
  } cases[] = {
      {"/a", "/b", "/c", "/a"},
      {nullptr, "/b", "/c", "/b"},
      {nullptr, nullptr, "/c", "/c"},
      {"", "", "/c", "/c"},
      {nullptr, nullptr, nullptr, "/var/tmp/"},
  };
  for (const auto &c : cases) {
    env.set(c.tmpdir, c.tmp, c.temp);
    EXPECT_EQ(runstat_temp_directory(), c.expected);
  }
}

TEST(RunstatRecord, TakesTheRunFromTheCommandAndTheMachineFromThePlatform) {
  ryx_test::ScratchDir dir;
  TempEnvironment env;
  env.set(dir.path().c_str(), nullptr, nullptr);

  SystemCommand command;
  char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                  const_cast<char *>("kill -15 $$"), nullptr};
  const uint64_t begin_us = platform_steady_clock_ns() / 1000;
  ASSERT_TRUE(command.start(3, argv));
  UtilisationReporter reporter(command.get_pid());
  ASSERT_EQ(command.wait(20, nullptr), 1);
  reporter.complete();
  const uint64_t passed_us = platform_steady_clock_ns() / 1000 - begin_us;
  RunstatRecord r = runstat_record(command, reporter);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.signal, 15);
  EXPECT_EQ(r.has_avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(r.hardware_threads, platform_hardware_threads());
  EXPECT_EQ(r.system_memory_mb, platform_physical_memory_bytes() >> 20);
  EXPECT_EQ(r.platform, platform_name());
  // Timed by the steady clock within what this test saw pass.
  EXPECT_GT(r.time_passed_us, 0u);
  EXPECT_LE(r.time_passed_us, passed_us);
  // The scratch directory's file system, measured independently.
  uint64_t free_mb = std::filesystem::space(dir.path()).available >> 20;
  EXPECT_NEAR(static_cast<double>(r.free_tmp_space_mb), static_cast<double>(free_mb), 256.0);
  EXPECT_GT(r.free_tmp_space_mb, 0u);
  EXPECT_EQ(r.memory_high_mb, reporter.get_memory_high_mb());
  EXPECT_EQ(r.memory_low_mb, reporter.get_memory_low_mb());
  EXPECT_EQ(r.memory_last_mb, reporter.get_memory_last_mb());

  // A temporary directory that does not exist has no free space to show.
  env.set((dir.path() + "/missing").c_str(), nullptr, nullptr);
  EXPECT_EQ(runstat_record(command, reporter).free_tmp_space_mb, 0u);
}

TEST(RunstatLog, WritesTheTextAndReportsFailures) {
  ryx_test::ScratchDir dir;
  {
    RunstatLog log;
    ASSERT_TRUE(log.open(dir.file("run.log").c_str()));
    EXPECT_TRUE(log.write("exitcode = 0\n"));
  }
  EXPECT_EQ(ryx_test::read_file(dir.file("run.log")), "exitcode = 0\n");

  RunstatLog missing;
  EXPECT_FALSE(missing.open(dir.file("no/run.log").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(missing.write("x"));

  // A device that is always full: the open succeeds, the write cannot.
  RunstatLog full;
  ASSERT_TRUE(full.open("/dev/full"));
  EXPECT_FALSE(full.write(std::string(100000, 'x')));
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace

namespace {

// fork as it fails when the system has no room for another process (a
// process limit, ulimit -u).
pid_t fork_without_room() {
  errno = EAGAIN;
  return -1;
}

}  // namespace

TEST(RunstatRunDeath, CommandThatCannotBeStartedLeavesNoLogAndAnEarlierOneAsItWas) {
  for (bool earlier : {false, true}) {
    ryx_test::ScratchDir dir;
    const std::string log = dir.file("run.log");
    if (earlier) ryx_test::write_file(log, "earlier log\n");
    Words words({"ryx_runstat", "-l", log, "-c", "/bin/true"});
    EXPECT_EXIT(
        {
          RunstatCommandLine line(words.argc(), words.argv());
          SystemCommand command(fork_without_room);
          runstat_run(line, command, 20);
          ryx_exit(0);
        },
        testing::ExitedWithCode(42), "^Could not start the command: Resource temporarily unavailable\n$");
    if (earlier) {
      EXPECT_EQ(ryx_test::read_file(log), "earlier log\n");
      EXPECT_EQ(ryx_test::dir_names(dir.path()), std::vector<std::string>{"run.log"});
    } else {
      EXPECT_EQ(ryx_test::dir_names(dir.path()), std::vector<std::string>{});
    }
  }
}

// Puts back the signal mask and the action of SIGXFSZ as they were, should
// runstat_run change them for the rest of its process, so that the
// programs later tests start do not inherit them.
class SignalStateGuard {
 public:
  SignalStateGuard() {
    sigprocmask(SIG_SETMASK, nullptr, &mask_);
    sigaction(SIGXFSZ, nullptr, &file_size_action_);
  }
  ~SignalStateGuard() {
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
    sigaction(SIGXFSZ, &file_size_action_, nullptr);
  }
  SignalStateGuard(const SignalStateGuard &) = delete;
  SignalStateGuard &operator=(const SignalStateGuard &) = delete;

 private:
  sigset_t mask_;
  struct sigaction file_size_action_;
};

TEST(RunstatRun, WritesTheLogUnderItsNameOnlyOnceTheCommandHasEnded) {
  SignalStateGuard guard;
  ryx_test::ScratchDir dir;
  const std::string log = dir.file("run.log");
  ryx_test::write_file(log, "earlier log\n");
  // The command looks at the directory while it runs: the earlier log is
  // there as it was, beside the hidden temporary file of the new one (its
  // name is the output module's choice).
  const std::string look = "cat " + ryx_test::shell_word(log) + "; ls -A " + ryx_test::shell_word(dir.path()) +
                           " > " + ryx_test::shell_word(dir.file("seen"));
  Words words({"ryx_runstat", "-l", log, "-c", "/bin/sh", "-c", look});
  RunstatCommandLine line(words.argc(), words.argv());
  ASSERT_TRUE(line.valid());
  SystemCommand command;
  testing::internal::CaptureStdout();
  EXPECT_EQ(runstat_run(line, command, 20), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "earlier log\n");
  const std::string seen = ryx_test::read_file(dir.file("seen"));
  // ls -A sorts the hidden name first.
  ASSERT_EQ(seen[0], '.') << seen;
  EXPECT_EQ(seen.substr(seen.find('\n') + 1), "run.log\nseen\n");
  EXPECT_EQ(ryx_test::read_file(log).substr(0, 26), "exitcode = 0\nsignaled = 0\n");
  EXPECT_EQ(ryx_test::dir_names(dir.path()), (std::vector<std::string>{"run.log", "seen"}));
}
