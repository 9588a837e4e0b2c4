// The command that ryx_runstat runs: one child process, started without a
// search of PATH and polled until it ends.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

class RunstatInterrupts;

class SystemCommand {
 public:
  // The call that creates the child process: fork, or in tests a stand-in
  // that fails as fork fails when the system has no room for a process.
  using ForkFunction = pid_t (*)();

  explicit SystemCommand(ForkFunction fork_function = fork) : fork_(fork_function) {}
  SystemCommand(const SystemCommand &) = delete;
  SystemCommand &operator=(const SystemCommand &) = delete;

  // Interrupts to pass on to the child while wait polls it (set before
  // start, blocked already; not owned): the child starts with the mask they
  // were blocked from, and wait takes them between its polls.
  void set_interrupts(RunstatInterrupts *interrupts) { interrupts_ = interrupts; }
  RunstatInterrupts *interrupts() const { return interrupts_; }

  // Starts argv[0] (a path, used as it is) with argv[0..argc) as its
  // arguments. True in the parent once the child exists; false, with errno
  // set, when the child cannot be created ("Could not start the command: "
  // and the system's reason are printed on standard error). A child whose
  // program cannot be run prints the system's error for the path and ends
  // with status 42; it never returns.
  bool start(int argc, char **argv);

  // The child's process id once started, else 0.
  int get_pid() const { return started_ ? pid_ : 0; }

  // Polls the child without blocking until it ends, sleeping interval x 50
  // microseconds after every poll that finds it still running (taking and
  // passing on the interrupts meanwhile, when set) and calling
  // callback(pid) on every twentieth such poll. Returns the exit code: the
  // child's own status, 1 when a signal ended it, 42 when it was never
  // started. When the child cannot be waited for (any failure but an
  // interrupted call) it prints a message and ends the process with
  // status 1.
  int wait(unsigned long long interval, std::function<void(int)> callback);

  bool is_started() const { return started_; }
  // The value wait returned (0 before).
  int get_exit_code() const { return exit_code_; }
  // The signal that ended the child, 0 when it exited by itself.
  int get_signal() const { return signal_; }

 private:
  ForkFunction fork_;
  RunstatInterrupts *interrupts_ = nullptr;
  bool started_ = false;
  int32_t pid_ = 0;
  int32_t exit_code_ = 0;
  int32_t signal_ = 0;
  // SIGCHLD as it was before start reset it to the default: the child gets
  // it back before its program runs, and the parent after the wait.
  struct sigaction saved_sigchld_ {};
  bool sigchld_saved_ = false;
};
