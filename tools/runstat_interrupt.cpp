#include "tools/runstat_interrupt.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

constexpr long long kMicrosecondsPerSecond = 1000000;

}  // namespace

bool RunstatInterrupts::block() {
  sigemptyset(&interrupts_);
  for (int signal : kInterrupts) {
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
  if (code != SI_KERNEL || !command_in_our_group) return false;
  return !(signal == SIGHUP && session_leader);
}
