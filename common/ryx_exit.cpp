#include "common/ryx_exit.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "common/temp_file.h"

namespace {
// Written by the thread that exits, read by the leak checker during exit.
volatile unsigned char leak_report_disabled = 0;
// The line a failed exit adds; any thread may exit while the main thread
// changes it.
std::atomic<const char *> exit_context{nullptr};
// Set by the first thread that ends the process.
std::atomic<bool> exit_started{false};
std::atomic<pthread_t> exiting_thread{};
// Set on the thread that claimed the end with ryx_exit_claim and has not
// yet called ryx_exit.
thread_local bool claimed_here = false;

// Makes the calling thread the one that ends the process and returns true;
// returns false on the thread that already ends it (an exit handler that
// fails in turn). Any other thread waits, so that one message, one status
// and one cleanup decide.
bool claim_or_wait(void) {
  if (exit_started.exchange(true)) {
    if (pthread_equal(exiting_thread.load(), pthread_self())) return false;
    for (;;) pause();
  }
  exiting_thread.store(pthread_self());
  return true;
}
}  // namespace

extern "C" void ryx_exit_claim(void) {
  if (!claimed_here && claim_or_wait()) claimed_here = true;
}

extern "C" void ryx_exit(int status) {
  // A normal end writes out what the standard streams still hold before it
  // claims the end: a reader of standard output that has gone then ends the
  // run by SIGPIPE through the signal watcher, as it would at any other
  // write, rather than after the exit handlers have begun.
  if (status == 0 && !claimed_here && !exit_started.load()) fflush(nullptr);
  if (claimed_here) {
    claimed_here = false;
  } else if (!claim_or_wait()) {
    // An exit handler of the ending thread ends again: at once.
    _exit(status);
  }
  if (status == 0) std::exit(0);

  leak_report_disabled = 1;
  if (const char *context = exit_context.load()) fputs(context, stderr);
  // A failure may be met on any thread while the others still run: exit
  // handlers and static destructors would race them (and freed objects
  // under running workers corrupt the heap). So a failed exit removes the
  // temporary files and unfinished outputs itself, flushes the standard
  // streams and ends at once.
  temp_file_remove_all_at_end();
  fflush(nullptr);
  _exit(status);
}

extern "C" int ryx_exit_claim_for_signal(void) {
  if (exit_started.exchange(true)) return 0;
  exiting_thread.store(pthread_self());
  return 1;
}

extern "C" int ryx_exit_under_way(void) { return exit_started.load() ? 1 : 0; }

extern "C" void ryx_fail(const char *message) {
  ryx_exit_claim();
  fputs(message, stderr);
  ryx_exit(1);
}

extern "C" void ryx_fail_check(const char *message) {
  ryx_exit_claim();
  fflush(stdout);
  fputs(message, stderr);
  const size_t n = strlen(message);
  if (n == 0 || message[n - 1] != '\n') fputc('\n', stderr);
  ryx_exit(1);
}

extern "C" void ryx_fail_file(const char *what, const char *path, int error, int status) {
  ryx_exit_claim();
  if (error != 0)
    fprintf(stderr, "%s %s: %s\n", what, path, strerror(error));
  else
    fprintf(stderr, "%s %s\n", what, path);
  ryx_exit(status);
}

extern "C" void ryx_exit_set_context(const char *text) { exit_context.store(text); }

extern "C" int __lsan_is_turned_off(void) { return leak_report_disabled; }
