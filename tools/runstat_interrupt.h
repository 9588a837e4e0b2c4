// Interrupts of ryx_runstat while its command runs. SIGINT, SIGTERM and
// SIGHUP are blocked before the command starts, so that none of them can
// end ryx_runstat while the command still runs; they are taken one at a
// time between the polls of the command and passed on to it, and
// ryx_runstat goes on waiting until the command ends. The command itself
// starts with the signal mask that ryx_runstat found (the child sets
// original_mask() before its program runs). The signals stay blocked after
// the command has ended, so that the log is written whole; the process
// then ends with the command's status.
#pragma once

#include <signal.h>
#include <sys/types.h>

class RunstatInterrupts {
 public:
  RunstatInterrupts() = default;
  RunstatInterrupts(const RunstatInterrupts &) = delete;
  RunstatInterrupts &operator=(const RunstatInterrupts &) = delete;

  // Blocks those of SIGINT, SIGTERM and SIGHUP whose action is not
  // "ignore" (a signal ignored since start, as SIGHUP under nohup, stays
  // ignored and is never passed on) and keeps the mask as it was. False,
  // with errno set, when the mask cannot be read or set.
  bool block();

  // The signal mask as block() found it.
  const sigset_t &original_mask() const { return original_mask_; }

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

// True when an interrupt that reached ryx_runstat has reached its command
// too, so that sending it again would deliver it twice: the kernel sent
// it (code SI_KERNEL: a terminal's Ctrl-C or hang-up, which go to the
// whole foreground process group) and the command is in ryx_runstat's
// process group, except for a SIGHUP to a session leader, which a hang-up
// sends to the leader alone. A signal sent by a process (kill) may have
// been sent to ryx_runstat alone and is always passed on; when it was sent
// to the whole group the command gets it twice, which for a command that
// keeps the default action changes nothing.
bool runstat_interrupt_reached_command(int signal, int code, bool command_in_our_group, bool session_leader);
