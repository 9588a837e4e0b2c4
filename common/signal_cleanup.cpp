#include "common/signal_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/ryx_exit.h"
#include "common/temp_file.h"
#include "common/thread_group.h"

namespace {

// The signals whose default action ends the process and that the watcher
// takes, the real-time ones aside (their numbers are known at run time
// only). The faults of the program (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP, SIGSYS, SIGABRT) are left out: they keep their default action.
constexpr int kWatchedSignals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

pthread_once_t install_once = PTHREAD_ONCE_INIT;

// The signals the watcher waits for: those not inherited as ignored.
sigset_t watched;

// The watcher; set before the SIGPIPE handler is installed.
pthread_t watcher;

void *watch_signals(void *) {
  int signal_number = 0;
  while (sigwait(&watched, &signal_number) != 0) {
  }
  // From now on a failure met by another thread does not end the process
  // with a status of its own: the signal decides. When another thread has
  // already begun to end the process (a normal exit running its exit
  // handlers, or a failure removing the files), that end decides: the
  // signal is taken without effect, and this thread waits for the end
  // instead of ending the process beside the exit handlers.
  if (ryx_exit_claim_for_signal() == 0) {
    for (;;) pause();
  }
  temp_file_remove_all_at_end();

  // Ends the process by the same signal: with the default action back in
  // place and the signal unblocked in this thread, raising it here takes
  // that action at once.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
  // Not reached for these signals; the status a shell gives such an end.
  _exit(128 + signal_number);
}

// True when the system raised the SIGPIPE for the thread it interrupts,
// because a write of that thread met a pipe without a reader: the system
// sends it as a signal from the process itself (or from no one, when it
// could not record the sender). A SIGPIPE another process sent may
// interrupt any thread anywhere, also inside an allocation.
bool raised_for_this_thread(const siginfo_t *info) {
  if (info->si_code != SI_USER && info->si_code != SI_TKILL) return false;
  return info->si_pid == 0 || info->si_pid == getpid();
}

// The SIGPIPE handler: passes the signal on to the watcher. After a write
// of this thread failed, the thread waits here for the end, so that the
// write never returns its EPIPE; the wait holds no lock the watcher needs,
// since nothing writes to a pipe while holding the remove-at-exit list or
// inside an allocation. A SIGPIPE sent from outside lets the interrupted
// thread go on (it might hold such a lock) until the watcher ends the
// process. Only async-signal-safe calls.
void pass_broken_pipe_on(int, siginfo_t *info, void *) {
  const int saved_errno = errno;
  // Once the end is decided (a failure flushing its message, an exit
  // handler writing), the watcher would take the signal without effect,
  // and a thread waiting here would wait for an end that may be its own:
  // the write then fails with EPIPE, and the end under way goes on.
  if (ryx_exit_under_way() != 0) {
    errno = saved_errno;
    return;
  }
  pthread_kill(watcher, SIGPIPE);
  if (raised_for_this_thread(info)) {
    for (;;) pause();
  }
  errno = saved_errno;
}

// Gives SIGPIPE its handler and unblocks it in the calling thread again
// unless it was blocked there before.
void hand_broken_pipe_to_watcher(const sigset_t &previous_mask) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = pass_broken_pipe_on;
  // Interrupted calls of a thread that goes on are restarted.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  if (sigismember(&previous_mask, SIGPIPE)) return;
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
}

// Adds signal_number to the watched set unless it is inherited as ignored.
void watch_unless_ignored(int signal_number) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  sigaddset(&watched, signal_number);
}

void install(void) {
  // A write past the file-size limit (RLIMIT_FSIZE) would end the process
  // by SIGXFSZ without a word and leave its temporary files behind.
  // Ignored, the write fails with EFBIG ("File too large") instead, which
  // every writer reports as the failed write it is.
  signal(SIGXFSZ, SIG_IGN);
  sigset_t ending;
  signal_cleanup_ending_signals(&ending);
  sigemptyset(&watched);
  for (int signal_number = 1; signal_number <= SIGRTMAX; signal_number++)
    if (sigismember(&ending, signal_number) == 1) watch_unless_ignored(signal_number);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &watched, &previous_mask);

  // The watcher is started with the signals blocked, as sigwait requires;
  // it keeps SIGPIPE blocked too, so that one passed on waits for it.
  const int error = pthread_create(&watcher, nullptr, watch_signals, nullptr);
  // No room for the watcher's stack, or no thread left under the process's
  // limits: the same end as any thread of the run that cannot start.
  if (error == EAGAIN || error == ENOMEM) thread_group_start_failed(error);
  if (error != 0) {
    fprintf(stderr, "Could not start the signal watcher: %s\n", strerror(error));
    ryx_exit(1);
  }
  pthread_detach(watcher);
  if (sigismember(&watched, SIGPIPE)) hand_broken_pipe_to_watcher(previous_mask);
}

}  // namespace

void signal_cleanup_ending_signals(sigset_t *set) {
  sigemptyset(set);
  for (int signal_number : kWatchedSignals) sigaddset(set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++) sigaddset(set, signal_number);
}

void signal_cleanup_install(void) { pthread_once(&install_once, install); }
