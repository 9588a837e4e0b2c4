// Signals that would end ryx_runstat while its command runs. Every signal
// whose default action ends a process and that can be caught, faults of
// the program itself aside, is blocked first thing in main, before the log
// or the command exists: the list the other programs hand to their signal
// watcher (common/signal_cleanup.h: SIGINT, SIGTERM, SIGHUP, SIGQUIT, the
// timers, the user and real-time signals, SIGXCPU, SIGIO, SIGPWR,
// SIGSTKFLT, SIGPIPE) and SIGXFSZ. None of them can then end ryx_runstat
// while the command still runs, or leave its half-written log behind:
// they are taken one at a time between the polls of the command and passed
// on to it, and ryx_runstat goes on waiting until the command ends. One
// that came before the command started waits until it has, and is then
// passed on. The command itself starts with the signal mask that
// ryx_runstat was given (the child sets original_mask() before its program
// runs) and, since no handler is installed, with the actions ryx_runstat
// was given. The signals stay blocked after the command has ended, so that
// the log is written whole; the process then ends with the command's
// status. The stop signals (SIGTSTP, SIGTTIN, SIGTTOU) and SIGCONT, which
// stop or continue a process rather than end it, keep their actions.
//
// Blocked, SIGPIPE and SIGXFSZ no longer end ryx_runstat at its own write
// to a closed pipe or past a file-size limit: the write fails with EPIPE
// or EFBIG instead. A failed write past the limit is reported as any
// failed write; one to a pipe without a reader ends the process by
// SIGPIPE (runstat_interrupt_end_by_signal), as the default action would
// have, so that a log read by `| head` ends the run as every program's
// output does. With SIGPIPE ignored or blocked at start, such a write is
// a failed write too.
#pragma once

#include <signal.h>
#include <sys/types.h>

class RunstatInterrupts {
 public:
  RunstatInterrupts() = default;
  RunstatInterrupts(const RunstatInterrupts &) = delete;
  RunstatInterrupts &operator=(const RunstatInterrupts &) = delete;

  // Blocks those of the signals above whose action is not "ignore" (a
  // signal ignored since start, as SIGHUP under nohup, stays ignored and
  // is never passed on) and keeps the mask as it was. False, with errno
  // set, when the mask cannot be read or set.
  bool block();

  // The signal mask as block() found it.
  const sigset_t &original_mask() const { return original_mask_; }

  // True when block() holds signal_number back.
  bool holds(int signal_number) const { return blocked_ && sigismember(&interrupts_, signal_number) == 1; }

  // True when signal_number is held back only by block(): raised at start,
  // when it was neither ignored nor blocked, it would have ended the
  // process by its default action.
  bool held_from_its_action(int signal_number) const {
    return holds(signal_number) && sigismember(&original_mask_, signal_number) != 1;
  }

  // Waits up to timeout_us microseconds for one of the blocked signals
  // and passes it on to the child pid unless it has reached the child
  // already (runstat_interrupt_reached_command). Returns the signal taken,
  // 0 when none came (or the wait was cut short by another signal).
  // Without block() it only sleeps.
  int pause(pid_t pid, long long timeout_us);

  // The last signal taken by pause, 0 while none was.
  int last_signal() const { return last_signal_; }

 private:
  bool blocked_ = false;
  sigset_t original_mask_{};
  sigset_t interrupts_{};
  int last_signal_ = 0;
};

// True when a signal that reached ryx_runstat has reached its command too,
// so that sending it again would deliver it twice: a key or a hang-up of
// the terminal (SIGINT, SIGQUIT, SIGHUP with code SI_KERNEL), which go to
// the whole foreground process group, while the command is in ryx_runstat's
// process group, except for a SIGHUP to a session leader, which a hang-up
// sends to the leader alone. Every other signal is passed on: one the
// kernel sends for a limit or timer of ryx_runstat's own (SIGXCPU, SIGALRM,
// SIGVTALRM, SIGPROF) goes to ryx_runstat alone, and one sent by a process
// (kill) may have been; when a kill went to the whole group the command
// gets it twice, which for a command that keeps the default action
// changes nothing.
bool runstat_interrupt_reached_command(int signal, int code, bool command_in_our_group, bool session_leader);

// Ends the process by signal_number as its default action would: the
// action is put back, the signal raised and unblocked. For a signal that
// was held back while it should have ended the process (SIGPIPE at a write
// to a pipe without a reader). Never returns.
[[noreturn]] void runstat_interrupt_end_by_signal(int signal_number);
