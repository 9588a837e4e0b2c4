// Starting and waiting for the child process of ryx_runstat.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/ryx_exit.h"
#include "test_support.h"
#include "tools/runstat_command.h"
#include "tools/runstat_interrupt.h"

namespace {

// Poll interval for the tests: 20 x 50 us = 1 ms between polls.
constexpr unsigned long long kFastInterval = 20;

// Starts the words as a command and waits for it.
int run(SystemCommand &command, std::vector<std::string> words,
        std::function<void(int)> callback = nullptr) {
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (!command.start(static_cast<int>(words.size()), argv.data())) return -1;
  return command.wait(kFastInterval, std::move(callback));
}

struct ExitCase {
  std::vector<std::string> words;
  int exit_code;
  int signal;
};

TEST(SystemCommand, ExitCodeAndSignalOfTheChild) {
  const ExitCase cases[] = {
      {{"/bin/true"}, 0, 0},
      {{"/bin/sh", "-c", "exit 7"}, 7, 0},
      {{"/bin/sh", "-c", "exit 255"}, 255, 0},
      // A signal gives exit code 1 and the signal number.
      {{"/bin/sh", "-c", "kill -9 $$"}, 1, 9},
      {{"/bin/sh", "-c", "kill -15 $$"}, 1, 15},
      // The first word is a path: no search of PATH.
      {{"sh", "-c", "exit 0"}, 42, 0},
      {{"/no/such/program"}, 42, 0},
  };
  for (const ExitCase &c : cases) {
    SystemCommand command;
    std::vector<std::string> words = c.words;
    int code = run(command, words);
    EXPECT_EQ(code, c.exit_code) << words[0] << " " << (words.size() > 2 ? words[2] : "");
    EXPECT_EQ(command.get_exit_code(), c.exit_code);
    EXPECT_EQ(command.get_signal(), c.signal);
    EXPECT_GT(command.get_pid(), 0);
  }
}

TEST(SystemCommand, NotStartedWaitsForNothing) {
  SystemCommand command;
  EXPECT_EQ(command.get_pid(), 0);
  EXPECT_FALSE(command.is_started());
  EXPECT_EQ(command.wait(kFastInterval, [](int) { FAIL() << "callback without a child"; }), 42);
  char *empty[] = {nullptr};
  EXPECT_FALSE(command.start(0, empty));
  EXPECT_EQ(command.get_pid(), 0);
}

TEST(SystemCommand, CallbackOnEveryTwentiethPollWithThePid) {
  // The command runs until the second callback has made its file (or for
  // a minute at least, should it never come).
  const ryx_test::ScratchDir dir;
  const std::string second = dir.file("second");
  SystemCommand command;
  std::vector<int> pids;
  auto begin = std::chrono::steady_clock::now();
  const std::vector<std::string> words = {
      "/bin/sh", "-c", "i=0; while [ ! -e \"$0\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done", second};
  ASSERT_EQ(run(command, words,
                [&](int pid) {
                  pids.push_back(pid);
                  if (pids.size() == 2) ryx_test::write_file(second, "");
                }),
            0);
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
  // Each poll sleeps at least 1 ms, so 20 polls take at least 20 ms.
  EXPECT_GE(pids.size(), 2u);
  EXPECT_LE(static_cast<long long>(pids.size()), elapsed_ms / 20 + 1);
  for (int pid : pids) EXPECT_EQ(pid, command.get_pid());

  // With 50 ms between polls a short command ends before the twentieth.
  SystemCommand quick;
  char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
  ASSERT_TRUE(quick.start(1, argv));
  int calls = 0;
  EXPECT_EQ(quick.wait(1000, [&calls](int) { calls++; }), 0);
  EXPECT_EQ(calls, 0);
}

// The exit handlers and the stdio buffers of the parent belong to the
// parent: a child whose program cannot be run must not run or flush them.
void say_handler() { fputs("handler\n", stderr); }

TEST(SystemCommandDeath, ChildThatCannotRunItsProgramEndsWith42Quietly) {
  EXPECT_EXIT(
      {
        atexit(say_handler);
        SystemCommand command;
        fprintf(stderr, "status %d\n", run(command, {"/no/such/program", "arg"}));
        ryx_exit(0);
      },
      testing::ExitedWithCode(0), "^/no/such/program: No such file or directory\nstatus 42\nhandler\n$");
}

// An inherited SIGCHLD disposition that would take the child's status away
// from us (ignored, or a handler that reaps) does not stop the wait; the
// disposition is put back afterwards.
void reap_all(int) {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST(SystemCommandDeath, InheritedSigchldDispositionDoesNotLoseTheStatus) {
  for (void (*handler)(int) : {SIG_IGN, reap_all}) {
    EXPECT_EXIT(
        {
          struct sigaction action {};
          action.sa_handler = handler;
          sigemptyset(&action.sa_mask);
          sigaction(SIGCHLD, &action, nullptr);
          SystemCommand command;
          int code = run(command, {"/bin/sh", "-c", "sleep 0.05; exit 7"});
          struct sigaction now {};
          sigaction(SIGCHLD, nullptr, &now);
          if (now.sa_handler != handler) ryx_exit(99);
          ryx_exit(code);
        },
        testing::ExitedWithCode(7), "");
  }
}

bool start_true(SystemCommand &command) {
  char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
  return command.start(1, argv);
}

TEST(SystemCommandDeath, WaitThatCannotSucceedEndsWithAMessage) {
  EXPECT_EXIT(
      {
        SystemCommand command;
        if (!start_true(command)) ryx_exit(98);
        // Someone else has taken the child's status: no child is left to wait for.
        int status;
        waitpid(command.get_pid(), &status, 0);
        command.wait(kFastInterval, nullptr);
        ryx_exit(0);
      },
      testing::ExitedWithCode(1),
      "^Unable to wait for the command \\(process [0-9]+\\): No child processes\n$");
}

}  // namespace

// Which signals ryx_runstat passes on: all but those a terminal sent to
// the whole foreground group the command is in.
TEST(RunstatInterrupt, PassedOnUnlessTheTerminalSentItToTheCommandsGroupToo) {
  const struct {
    int signal;
    int code;
    bool same_group;
    bool session_leader;
    bool reached;
  } cases[] = {
      // Ctrl-C, Ctrl-\ and a hang-up signal of the terminal: the whole
      // foreground group, the command included, got them.
      {SIGINT, SI_KERNEL, true, false, true},
      {SIGINT, SI_KERNEL, true, true, true},
      {SIGHUP, SI_KERNEL, true, false, true},
      {SIGQUIT, SI_KERNEL, true, false, true},
      {SIGQUIT, SI_KERNEL, true, true, true},
      // Limits and timers of ryx_runstat's own signal it alone, whatever
      // its group: the kernel sends them too.
      {SIGXCPU, SI_KERNEL, true, false, false},
      {SIGALRM, SI_KERNEL, true, false, false},
      {SIGVTALRM, SI_KERNEL, true, true, false},
      {SIGPROF, SI_KERNEL, true, false, false},
      // No terminal sends these to a group.
      {SIGTERM, SI_KERNEL, true, false, false},
      {SIGUSR1, SI_KERNEL, true, false, false},
      // A command in a group of its own does not get the terminal's signal.
      {SIGINT, SI_KERNEL, false, false, false},
      // A hang-up signals the session leader alone.
      {SIGHUP, SI_KERNEL, true, true, false},
      // kill, from a process: perhaps to us alone.
      {SIGTERM, SI_USER, true, false, false},
      {SIGINT, SI_USER, true, true, false},
      {SIGHUP, SI_QUEUE, true, false, false},
      {SIGTERM, SI_TKILL, true, false, false},
      {SIGQUIT, SI_USER, true, false, false},
      {SIGPIPE, SI_USER, true, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(runstat_interrupt_reached_command(c.signal, c.code, c.same_group, c.session_leader), c.reached)
        << c.signal << " " << c.code << " " << c.same_group << " " << c.session_leader;
  }
}

// A command whose program ignores the first TERM keeps the waiting going:
// the interrupt taken between polls is passed on, and the wait ends only
// when the command does.
// Runs a command that counts the TERMs it takes and ends with status 5 at
// the second, sending two TERMs to this process meanwhile; prints the
// wait's result and the last interrupt taken on standard error. The
// command tells in dir that its trap is set ("ready") and that it took
// each TERM ("took1"); the next TERM is sent only then, so that each comes
// on its own.
void wait_through_two_terms(const std::string &dir) {
  RunstatInterrupts interrupts;
  if (!interrupts.block()) ryx_exit(98);
  SystemCommand command;
  command.set_interrupts(&interrupts);
  std::vector<std::string> words{"/bin/sh", "-c",
                                 "n=0; trap 'n=$((n+1)); : > \"$0/took$n\"' TERM; echo ready >&2; : > \"$0/ready\"; "
                                 "i=0; while [ $n -lt 2 ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; "
                                 "[ $n -ge 2 ] && exit 5; exit 6",
                                 dir};
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (!command.start(4, argv.data())) ryx_exit(97);
  // Sent to the process (the thread inherits the blocked mask): both go
  // through the wait, none ends it.
  std::thread sender([&dir] {
    for (const char *sign : {"/ready", "/took1"}) {
      const std::string path = dir + sign;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      kill(getpid(), SIGTERM);
    }
  });
  const int code = command.wait(kFastInterval, nullptr);
  sender.join();
  fprintf(stderr, "code %d last %d\n", code, interrupts.last_signal());
}

// A command that does not end at the first TERM keeps the waiting going:
// the interrupt taken between polls is passed on, and the wait ends only
// when the command does.
TEST(SystemCommandDeath, InterruptTakenBetweenPollsIsPassedOnAndTheWaitGoesOn) {
  const ryx_test::ScratchDir dir;
  EXPECT_EXIT(
      {
        wait_through_two_terms(dir.path());
        ryx_exit(0);
      },
      testing::ExitedWithCode(0), "^ready\ncode 5 last 15\n$");
}
