// ryx_runstat interrupted while its command runs, end to end: the signal
// reaches the command once, ryx_runstat ends only after the command, and
// the log is written whole (an earlier log is replaced only by a whole one).
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
// ryx_runstat was given: not with the interrupts it blocks for itself, nor
// with the SIGXFSZ it ignores for its own writes.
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
    // The build tree must be reachable for that user.
    const ryx_test::RunResult reach = ryx_test::run_program(without_room_for_a_process(
        {"/bin/bash", "-c", "test -x \"$0\"", program_path("ryx_runstat")}));
    if (reach.status != 0) GTEST_SKIP() << "the build tree is closed to the limited user";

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
