#include "tools/runstat_interrupt.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "common/signal_cleanup.h"

namespace {

constexpr long long kMicrosecondsPerSecond = 1000000;

// The signals a terminal sends to its whole foreground process group.
bool sent_by_a_terminal(int signal) { return signal == SIGINT || signal == SIGQUIT || signal == SIGHUP; }

}  // namespace

bool RunstatInterrupts::block() {
  sigset_t candidates;
  signal_cleanup_ending_signals(&candidates);
  // The other programs ignore SIGXFSZ so that a write past the file-size
  // limit fails with EFBIG; blocked, it does the same here, and one sent
  // from outside reaches the command like the rest.
  sigaddset(&candidates, SIGXFSZ);
  sigemptyset(&interrupts_);
  for (int signal = 1; signal <= SIGRTMAX; signal++) {
    if (sigismember(&candidates, signal) != 1) continue;
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0) return false;
    if (action.sa_handler != SIG_IGN) sigaddset(&interrupts_, signal);
  }
  if (sigprocmask(SIG_BLOCK, &interrupts_, &original_mask_) != 0) return false;
  blocked_ = true;
  return true;
}

int RunstatInterrupts::pause(pid_t pid, long long timeout_us) {
  struct timespec timeout;
  timeout.tv_sec = static_cast<time_t>(timeout_us / kMicrosecondsPerSecond);
  timeout.tv_nsec = static_cast<long>(timeout_us % kMicrosecondsPerSecond * 1000);
  if (!blocked_) {
    while (nanosleep(&timeout, &timeout) != 0 && errno == EINTR) {
    }
    return 0;
  }
  siginfo_t info;
  const int signal = sigtimedwait(&interrupts_, &info, &timeout);
  if (signal <= 0) return 0;
  last_signal_ = signal;
  // The child is not yet waited for (its pid cannot belong to another
  // process); once it has ended, the signal reaches nobody.
  const bool same_group = getpgid(pid) == getpgrp();
  const bool leader = getsid(0) == getpid();
  if (!runstat_interrupt_reached_command(signal, info.si_code, same_group, leader)) kill(pid, signal);
  return signal;
}

bool runstat_interrupt_reached_command(int signal, int code, bool command_in_our_group, bool session_leader) {
  if (!sent_by_a_terminal(signal) || code != SI_KERNEL || !command_in_our_group) return false;
  return !(signal == SIGHUP && session_leader);
}

void runstat_interrupt_end_by_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Pending at once if it was not already; unblocked, it takes its action
  // before sigprocmask returns.
  raise(signal_number);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  // Not reached for a signal whose default action ends the process; the
  // status a shell gives such an end.
  _exit(128 + signal_number);
}
