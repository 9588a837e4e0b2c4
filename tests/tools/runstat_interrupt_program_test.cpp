// ryx_runstat interrupted while its command runs, end to end: the signal
// reaches the command once, ryx_runstat ends only after the command, and
// the log is written whole (an earlier log is replaced only by a whole one).
// So for every signal that would end it, also one sent in its first
// milliseconds, and for its own writes to a pipe without a reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char **environ;

namespace {

using ryx_test::file_exists;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::ScratchDir;

// The command: a shell script that writes "started" with its pid once its
// traps are set; each INT, TERM or HUP it takes appends the signal's name to
// "got". After the first it waits a little, so that a second copy of the
// signal would be seen and a ryx_runstat that did not wait for it would
// end first, and then ends by that signal with its default action.
const char kCommandScript[] =
    "d=$(dirname \"$0\")\n"
    "sig=\n"
    "on() { echo \"$1\" >> \"$d/got\"; sig=$1; }\n"
    "trap 'on INT' INT\n"
    "trap 'on TERM' TERM\n"
    "trap 'on HUP' HUP\n"
    "echo $$ > \"$d/started.tmp\" && mv \"$d/started.tmp\" \"$d/started\"\n"
    "while [ -z \"$sig\" ]; do sleep 0.05; done\n"
    "sleep 0.2\n"
    "trap - \"$sig\"\n"
    "kill -s \"$sig\" $$\n";

// How the signal reaches ryx_runstat, which runs as the leader of a
// session and process group of its own on a pseudo-terminal, its command
// in that group.
enum class Delivery {
  kTerminalKey,  // Ctrl-C typed on the terminal: the kernel signals the whole foreground group
  kGroup,        // kill to the process group (the command gets it too)
  kProcess,      // kill to ryx_runstat's pid alone
  kHangUp,       // the terminal closed: the kernel sends SIGHUP to the session leader
};

struct Outcome {
  int status = -1;           // ryx_runstat's exit status, 128 + signal when a signal ended it
  bool command_done = false;  // the command had written "got" and was gone when ryx_runstat ended
  std::string got;           // the signals the command took, one name a line
};

// Polls pid without blocking until it ends or the deadline passes.
bool reap_before(pid_t pid, std::chrono::steady_clock::time_point deadline, int *wstatus) {
  for (;;) {
    const pid_t done = waitpid(pid, wstatus, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Outcome run_interrupted(const ScratchDir &dir, const std::string &log, Delivery delivery, int signal_number) {
  const std::string script = dir.file("command.sh");
  ryx_test::write_file(script, kCommandScript);
  const std::string runstat = program_path("ryx_runstat");
  std::vector<std::string> words{runstat, "-l", log, "-c", "/bin/sh", script};
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  Outcome outcome;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
    return outcome;
  }
  // Only a hang runs into it: a busy machine may keep a correct run from
  // the processor for many seconds.
  const auto deadline = std::chrono::steady_clock::now() + ryx_test::kProgramDeadline;
  int wstatus = 0;
  bool ended = false;
  while (!file_exists(dir.file("started")) && !ended) {
    ended = waitpid(pid, &wstatus, WNOHANG) == pid;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!ended && file_exists(dir.file("started"))) {
    switch (delivery) {
      case Delivery::kTerminalKey: {
        const char interrupt_key = '\x03';
        EXPECT_EQ(write(master, &interrupt_key, 1), 1);
        break;
      }
      case Delivery::kGroup:
        kill(-pid, signal_number);
        break;
      case Delivery::kProcess:
        kill(pid, signal_number);
        break;
      case Delivery::kHangUp:
        close(master);
        master = -1;
        break;
    }
    ended = reap_before(pid, deadline, &wstatus);
  }
  if (!ended) {
    ADD_FAILURE() << "ryx_runstat did not end";
    kill(-pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  // Checked at once: a command still at work would write "got" later.
  const pid_t command_pid = static_cast<pid_t>(std::atol(read_file(dir.file("started")).c_str()));
  outcome.command_done =
      file_exists(dir.file("got")) && command_pid > 0 && kill(command_pid, 0) != 0 && errno == ESRCH;
  if (master >= 0) close(master);
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (file_exists(dir.file("got"))) outcome.got = read_file(dir.file("got"));
  return outcome;
}

TEST(RunstatInterruptProgram, CommandGetsTheSignalAndTheLogIsWrittenWholeAfterItEnds) {
  const struct {
    Delivery delivery;
    int signal;
    const char *name;
    bool earlier_log;
  } cases[] = {
      {Delivery::kTerminalKey, SIGINT, "INT", false},
      {Delivery::kTerminalKey, SIGINT, "INT", true},
      {Delivery::kGroup, SIGINT, "INT", true},
      {Delivery::kGroup, SIGTERM, "TERM", false},
      {Delivery::kGroup, SIGHUP, "HUP", true},
      {Delivery::kProcess, SIGTERM, "TERM", false},
      {Delivery::kProcess, SIGTERM, "TERM", true},
      {Delivery::kProcess, SIGINT, "INT", false},
      {Delivery::kProcess, SIGHUP, "HUP", true},
      {Delivery::kHangUp, SIGHUP, "HUP", false},
      {Delivery::kHangUp, SIGHUP, "HUP", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " delivered as case " + std::to_string(static_cast<int>(c.delivery)) +
                 (c.earlier_log ? ", earlier log" : ""));
    ScratchDir dir;
    const std::string log = dir.file("run.log");
    if (c.earlier_log) ryx_test::write_file(log, "earlier log\n");
    const Outcome outcome = run_interrupted(dir, log, c.delivery, c.signal);

    // The command ended by the signal before ryx_runstat did, which ends
    // with status 1 as for any command a signal ended.
    EXPECT_TRUE(outcome.command_done);
    EXPECT_EQ(outcome.status, 1);
    // A signal the command got already (from the terminal, or sent to the
    // group) is not always told apart; the command gets it at least once,
    // and exactly once where only one of them could get it first hand.
    const std::string one = std::string(c.name) + "\n";
    if (c.delivery == Delivery::kGroup) {
      EXPECT_EQ(outcome.got.substr(0, one.size()), one);
      EXPECT_TRUE(outcome.got == one || outcome.got == one + one) << outcome.got;
    } else {
      EXPECT_EQ(outcome.got, one);
    }
    // The log is whole and tells how the command ended; no temporary file
    // is left beside it.
    const std::string text = read_file(log);
    EXPECT_EQ(text.substr(0, text.find("hardware_has_avx2")),
              "exitcode = 1\nsignaled = " + std::to_string(c.signal) + "\n");
    EXPECT_NE(text.find("\navail_system_memory(last) = "), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(ryx_test::dir_names(dir.path()), (std::vector<std::string>{"command.sh", "got", "run.log", "started"}));
  }
}

// The command starts with the signal mask and the ignored signals that
// ryx_runstat was given: not with the signals it blocks for itself from
// its start (SIGXFSZ, the real-time signals and the rest).
TEST(RunstatInterruptProgram, CommandStartsWithTheMaskAndActionsGivenToUs) {
  ScratchDir dir;
  // run_program ignores SIGPIPE for its own writes, from its first call on;
  // both runs below start with that.
  signal(SIGPIPE, SIG_IGN);
  // The command reads its own mask and ignored signals (no shell between,
  // which would block signals of its own around its forks).
  const std::vector<std::string> show{"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  std::vector<std::string> words{program_path("ryx_runstat"), "-l", dir.file("run.log"), "-c"};
  words.insert(words.end(), show.begin(), show.end());
  const ryx_test::RunResult run = ryx_test::run_program(words);
  // The same command started directly, as the test program starts others.
  const ryx_test::RunResult plain = ryx_test::run_program(show);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(read_file(dir.file("run.log")).substr(0, 26), "exitcode = 0\nsignaled = 0\n");
}

}  // namespace

namespace {

// The words that run a program with a process limit of 1 (ulimit -u), so
// that it cannot create a process: root is exempt from the limit, so as
// root the program runs as the user nobody (65534). Empty when that cannot
// be arranged here.
std::vector<std::string> without_room_for_a_process(const std::vector<std::string> &argv) {
  std::vector<std::string> words;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) return {};
    words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  words.insert(words.end(), {"/bin/bash", "-c", "ulimit -u 1 && exec \"$@\"", "bash"});
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

}  // namespace

TEST(RunstatInterruptProgram, CommandThatCannotBeStartedLeavesNoLog) {
  for (bool earlier : {false, true}) {
    ScratchDir dir;
    // Writable for the user the limited run may take.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string log = dir.file("run.log");
    if (earlier) {
      ryx_test::write_file(log, "earlier log\n");
      ASSERT_EQ(chmod(log.c_str(), 0666), 0);
    }
    const std::string marker = dir.file("ran");
    // Started in dir, with names relative to it: that user reaches them even
    // when a folder above dir is closed to it.
    const std::vector<std::string> words =
        without_room_for_a_process({program_path("ryx_runstat"), "-l", "run.log", "-c", "/bin/sh", "-c", "touch ran"});
    if (words.empty()) GTEST_SKIP() << "no way to run without root's exemption from the process limit";
    // The build tree and the scratch folder (below a TMPDIR that may be
    // private to the user running the tests) must be reachable for that user.
    const ryx_test::RunResult reach = ryx_test::run_program(without_room_for_a_process(
        {"/bin/bash", "-c", "test -x \"$0\"", program_path("ryx_runstat")}));
    if (reach.status != 0) GTEST_SKIP() << "the build tree is closed to the limited user";
    const ryx_test::RunResult reach_dir =
        ryx_test::run_program(without_room_for_a_process({"/bin/bash", "-c", "test -w \"$0\"", dir.path()}));
    if (reach_dir.status != 0) GTEST_SKIP() << "the temporary folder is closed to the limited user";

    const ryx_test::RunResult r = ryx_test::run_program(ryx_test::in_directory(dir.path(), words));
    EXPECT_EQ(r.status, 42);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not start the command: Resource temporarily unavailable\n");
    EXPECT_FALSE(file_exists(marker));
    if (earlier) {
      EXPECT_EQ(read_file(log), "earlier log\n");
      EXPECT_EQ(ryx_test::dir_names(dir.path()), std::vector<std::string>{"run.log"});
    } else {
      EXPECT_EQ(ryx_test::dir_names(dir.path()), std::vector<std::string>{});
    }
  }
}

namespace {

// Every signal whose default action ends a process and that a process can
// catch, the faults of a program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP, SIGSYS, SIGABRT) aside: kill, timeout -s, a batch scheduler, a
// CPU-time or file-size limit may send any of them.
std::vector<int> ending_signals() {
  std::vector<int> signals{SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                           SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) signals.push_back(s);
  return signals;
}

// The keys of a whole log, in their order.
const std::vector<std::string> kLogKeys = {"exitcode",
                                           "signaled",
                                           "hardware_has_avx2",
                                           "hardware_threads",
                                           "hardware_system_memory",
                                           "platform",
                                           "execution_time",
                                           "free_tmp_space",
                                           "cpu_user",
                                           "cpu_system",
                                           "avail_system_memory(high)",
                                           "avail_system_memory(low)",
                                           "avail_system_memory(last)"};

// The keys of the "key = value" lines of text, in order; a line without
// " = " or text not ending in a line end gives the key "(cut)".
std::vector<std::string> log_keys(const std::string &text) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const size_t equals = text.find(" = ", start);
    if (end == std::string::npos || equals == std::string::npos || equals > end) {
      keys.push_back("(cut)");
      break;
    }
    keys.push_back(text.substr(start, equals - start));
    start = end + 1;
  }
  return keys;
}

// Expects the log at path written whole for a command that the signal
// ended.
void expect_whole_log_of_signal(const std::string &path, int signal_number) {
  ASSERT_TRUE(file_exists(path)) << "no log";
  const std::string text = read_file(path);
  EXPECT_EQ(text.substr(0, text.find("hardware_has_avx2")),
            "exitcode = 1\nsignaled = " + std::to_string(signal_number) + "\n");
  EXPECT_EQ(log_keys(text), kLogKeys) << text;
}

// Sets the soft core-file limit to 0 while it lives: the signals that dump
// core (SIGQUIT, SIGXCPU, SIGXFSZ) must not leave core files in the test's
// folders.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &saved_);
    const struct rlimit none = {0, saved_.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &saved_); }
  NoCoreFiles(const NoCoreFiles &) = delete;
  NoCoreFiles &operator=(const NoCoreFiles &) = delete;

 private:
  struct rlimit saved_ {};
};

// What a spawned ryx_runstat finds at start besides the default action of
// every signal and an empty signal mask.
enum class PipeAtStart { kDefault, kIgnored, kBlocked };

// ryx_runstat started (posix_spawn, which returns once the program is
// running) in a process group of its own, so that its command, which stays
// in that group, can be found whatever becomes of ryx_runstat. Standard
// input and output are /dev/null unless out is given; standard error goes
// to err. Whatever is left of the group when the object goes is killed.
class SpawnedRunstat {
 public:
  SpawnedRunstat(const std::vector<std::string> &arguments, const std::string &err, int out = -1,
                 PipeAtStart pipe = PipeAtStart::kDefault) {
    std::vector<std::string> words{program_path("ryx_runstat")};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
      posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : ending_signals()) sigaddset(&defaults, s);
    sigset_t mask;
    sigemptyset(&mask);
    if (pipe == PipeAtStart::kIgnored) {
      // Ignored here, and left so for the program.
      signal(SIGPIPE, SIG_IGN);
      sigdelset(&defaults, SIGPIPE);
    } else if (pipe == PipeAtStart::kBlocked) {
      sigaddset(&mask, SIGPIPE);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      ADD_FAILURE() << "cannot start ryx_runstat: " << strerror(error);
      pid_ = -1;
    }
    // Far beyond the tenth of a second a run takes here: only a hang runs
    // into it, whatever else keeps the machine busy.
    deadline_ = std::chrono::steady_clock::now() + ryx_test::kProgramDeadline;
  }

  ~SpawnedRunstat() {
    if (pid_ <= 0) return;
    // Once ryx_runstat is reaped, its group number lives on only while a
    // process of the group is left.
    if (!ended_ || !group_gone()) kill(-pid_, SIGKILL);
    if (!ended_) waitpid(pid_, nullptr, 0);
  }
  SpawnedRunstat(const SpawnedRunstat &) = delete;
  SpawnedRunstat &operator=(const SpawnedRunstat &) = delete;

  pid_t pid() const { return pid_; }

  // Polls until ready() holds; false when ryx_runstat ended first or the
  // deadline passed.
  bool wait_until(const std::function<bool()> &ready) {
    while (!ready()) {
      if (ended_ || (pid_ > 0 && waitpid(pid_, &wstatus_, WNOHANG) == pid_)) {
        ended_ = true;
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits for ryx_runstat to end and returns its status (128 + the signal
  // that ended it), -1 when it did not end by the deadline (the destructor
  // then kills it and its group).
  int finish() {
    if (pid_ <= 0) return -1;
    if (!ended_ && !reap_before(pid_, deadline_, &wstatus_)) {
      ADD_FAILURE() << "ryx_runstat did not end";
      return -1;
    }
    ended_ = true;
    return WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : 128 + WTERMSIG(wstatus_);
  }

  // True when nothing of ryx_runstat's process group is left: its command
  // neither runs on nor was left behind. Call after finish().
  bool group_gone() const { return pid_ > 0 && kill(-pid_, 0) != 0 && errno == ESRCH; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int wstatus_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

// The command for the signal tests: a shell that tells it has started (the
// file <dir>/started, made without a process of its own that the signal
// could orphan) and becomes a sleep that would outlast any test.
std::vector<std::string> sleeping_command(const std::string &dir) {
  return {"/bin/sh", "-c", "echo $$ > \"$0/started\" && exec /bin/sleep 60", dir};
}

}  // namespace

// Every signal that would end ryx_runstat, sent to it alone while its
// command runs, is passed on to the command; ryx_runstat waits for the
// command to end, writes the log whole, recording the signal, and ends
// with status 1, leaving no hidden file and nothing running.
TEST(RunstatInterruptProgram, EveryEndingSignalIsPassedOnAndTheLogWrittenWhole) {
  NoCoreFiles no_core;
  ScratchDir err_dir;
  const std::string err = err_dir.file("err.txt");
  const std::vector<int> signals = ending_signals();
  for (size_t i = 0; i < signals.size(); i++) {
    const int signal_number = signals[i];
    const bool earlier_log = i % 2 == 1;
    SCOPED_TRACE(testing::Message() << "signal " << signal_number << " (" << strsignal(signal_number) << ")"
                                    << (earlier_log ? ", earlier log" : ""));
    ScratchDir dir;
    const std::string log = dir.file("run.log");
    if (earlier_log) ryx_test::write_file(log, "earlier log\n");
    std::vector<std::string> words{"-l", log, "-c"};
    for (const std::string &w : sleeping_command(dir.path())) words.push_back(w);
    SpawnedRunstat run(words, err);
    ASSERT_TRUE(run.wait_until([&] { return file_exists(dir.file("started")); }));
    // While the command runs, an earlier log is as it was.
    if (earlier_log) {
      EXPECT_EQ(read_file(log), "earlier log\n");
    }
    ASSERT_EQ(kill(run.pid(), signal_number), 0);

    EXPECT_EQ(run.finish(), 1);
    EXPECT_TRUE(run.group_gone());
    expect_whole_log_of_signal(log, signal_number);
    EXPECT_EQ(ryx_test::dir_names(dir.path()), (std::vector<std::string>{"run.log", "started"}));
    EXPECT_EQ(read_file(err), "");
  }
}

// A signal sent in the first milliseconds of ryx_runstat, before or after
// it has made its log or started its command: either it ended ryx_runstat
// before anything was made (no log, an earlier one as it was, no command),
// or it reached the command and the log tells so; never a hidden file or
// a command left running. Sent as soon as the hidden log is there (the
// moment an unguarded signal left it behind), it must reach the command.
TEST(RunstatInterruptProgram, SignalInTheFirstMillisecondsLeavesNothingHalfDone) {
  NoCoreFiles no_core;
  ScratchDir err_dir;
  const std::string err = err_dir.file("err.txt");
  // Microseconds after the start; kOnceTheLogIsMade: as soon as the hidden
  // log file appears.
  constexpr int kOnceTheLogIsMade = -1;
  for (int delay_us : {0, 0, 100, 300, 1000, 2000, 4000, 8000, kOnceTheLogIsMade}) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGRTMIN + 2}) {
      const bool earlier_log = (delay_us / 100 + signal_number) % 2 == 1;
      SCOPED_TRACE(testing::Message() << "signal " << signal_number
                                      << (delay_us == kOnceTheLogIsMade ? " once the log is made" : " after ")
                                      << (delay_us == kOnceTheLogIsMade ? "" : std::to_string(delay_us) + " us")
                                      << (earlier_log ? ", earlier log" : ""));
      ScratchDir dir;
      const std::string log = dir.file("run.log");
      if (earlier_log) ryx_test::write_file(log, "earlier log\n");
      SpawnedRunstat run({"-l", log, "-c", "/bin/sleep", "60"}, err);
      if (delay_us == kOnceTheLogIsMade) {
        ASSERT_TRUE(run.wait_until([&] { return ryx_test::has_name_starting(dir.path(), ".run.log."); }));
      } else if (delay_us > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      }
      ASSERT_EQ(kill(run.pid(), signal_number), 0);

      const int status = run.finish();
      EXPECT_TRUE(run.group_gone());
      if (status == 128 + signal_number && delay_us != kOnceTheLogIsMade) {
        if (earlier_log) {
          EXPECT_EQ(read_file(log), "earlier log\n");
          EXPECT_EQ(ryx_test::dir_names(dir.path()), std::vector<std::string>{"run.log"});
        } else {
          EXPECT_EQ(ryx_test::dir_names(dir.path()), std::vector<std::string>{});
        }
      } else {
        EXPECT_EQ(status, 1);
        expect_whole_log_of_signal(log, signal_number);
        EXPECT_EQ(ryx_test::dir_names(dir.path()), std::vector<std::string>{"run.log"});
      }
      EXPECT_EQ(read_file(err), "");
    }
  }
}

// The state letter of a process in /proc/<pid>/stat ('T' stopped), or '?'
// when it cannot be read.
char process_state(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (!file_exists(path)) return '?';
  const std::string stat = read_file(path);
  const size_t name_end = stat.rfind(") ");
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

// The stop signals do not end a process, so ryx_runstat leaves them their
// actions: stopped and continued, it is not passed anything, and the
// command, never stopped, ends by itself with its own status in the log.
// The command goes on to its end only when the test lets it ("go"), while
// ryx_runstat is stopped, and says so ("went").
TEST(RunstatInterruptProgram, StopAndContinueAreNotPassedOn) {
  for (int stop_signal : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(strsignal(stop_signal));
    ScratchDir dir, err_dir;
    const std::string log = dir.file("run.log");
    SpawnedRunstat run({"-l", log, "-c", "/bin/sh", "-c",
                        "echo $$ > \"$0/started\"; while [ ! -e \"$0/go\" ]; do sleep 0.01; done; "
                        ": > \"$0/went\"; exit 3",
                        dir.path()},
                       err_dir.file("err.txt"));
    ASSERT_TRUE(run.wait_until([&] { return file_exists(dir.file("started")); }));
    const pid_t command_pid = static_cast<pid_t>(std::atol(read_file(dir.file("started")).c_str()));
    ASSERT_EQ(kill(run.pid(), stop_signal), 0);
    EXPECT_TRUE(run.wait_until([&] { return process_state(run.pid()) == 'T'; }));
    EXPECT_NE(process_state(command_pid), 'T');
    ryx_test::write_file(dir.file("go"), "");
    EXPECT_TRUE(run.wait_until([&] { return file_exists(dir.file("went")); }));
    EXPECT_EQ(process_state(run.pid()), 'T');
    ASSERT_EQ(kill(run.pid(), SIGCONT), 0);

    EXPECT_EQ(run.finish(), 3);
    EXPECT_TRUE(run.group_gone());
    ASSERT_TRUE(file_exists(log));
    const std::string text = read_file(log);
    EXPECT_EQ(text.substr(0, text.find("hardware_has_avx2")), "exitcode = 3\nsignaled = 0\n");
    EXPECT_EQ(log_keys(text), kLogKeys);
    EXPECT_EQ(read_file(err_dir.file("err.txt")), "");
  }
}

// ryx_runstat's own writes to a pipe whose reader has gone (its log as
// "-", its usage text): the run ends by SIGPIPE without a message, as any
// program's does, unless SIGPIPE was ignored or blocked at start, when the
// write fails as any failed write. Nothing is left running.
TEST(RunstatInterruptProgram, OwnWriteToAPipeWithoutReader) {
  const struct {
    std::vector<std::string> words;
    PipeAtStart pipe;
    int status;
    const char *err;
  } cases[] = {
      {{"-l", "-", "-c", "/bin/true"}, PipeAtStart::kDefault, 128 + SIGPIPE, ""},
      {{"-l", "-", "-c", "/bin/true"}, PipeAtStart::kIgnored, 74, "Unable to write log file -: Broken pipe\n"},
      {{"-l", "-", "-c", "/bin/true"}, PipeAtStart::kBlocked, 74, "Unable to write log file -: Broken pipe\n"},
      {{"-l", "/dev/stdout", "-c", "/bin/sh", "-c", "exit 3"}, PipeAtStart::kDefault, 128 + SIGPIPE, ""},
      {{"-h"}, PipeAtStart::kDefault, 128 + SIGPIPE, ""},
      {{"-l", "-", "-c"}, PipeAtStart::kDefault, 128 + SIGPIPE, ""},
      {{"-h"}, PipeAtStart::kIgnored, 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.words) << " SIGPIPE at start "
                                    << static_cast<int>(c.pipe));
    ScratchDir err_dir;
    const std::string err = err_dir.file("err.txt");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    int status = -1;
    {
      SpawnedRunstat run(c.words, err, ends[1], c.pipe);
      close(ends[1]);
      status = run.finish();
      EXPECT_TRUE(run.group_gone());
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read_file(err), c.err);
  }
}
