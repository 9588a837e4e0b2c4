// The single exit path of every program.
#pragma once

extern "C" {

// Ends the process with the given status; never returns. Exactly one
// thread ends a run: the first to call ryx_exit (or ryx_exit_claim, or the
// signal watcher of common/signal_cleanup.h) decides, and any thread that
// comes later waits for that end. Status 0 is a normal exit: the standard
// streams are flushed first (a reader of standard output that has gone
// still ends the run by SIGPIPE), then the exit handlers run (the removal
// of named temporary files, the static destructors, a linked leak
// checker) with nothing else ending the process beside them: a signal
// that comes meanwhile waits for them, and the run ends with status 0. A
// non-zero status may come from any thread while others run: it marks the
// run as failed (a linked leak checker stays quiet about memory still
// held), removes the temporary files and unfinished outputs, flushes the
// standard streams and ends the process at once, without exit handlers or
// destructors; while another thread moves a set of finished outputs to
// their names, it first waits until all are in place. Every program's main
// ends through it, so that its normal end is claimed as well.
[[noreturn]] void ryx_exit(int status);

// For a thread that is about to end the process with a failure, before it
// prints its message: the first thread to fail goes on (and ends the process
// with ryx_exit), one that fails later, while the first still prints its
// message or removes the files, waits for the end without printing, so that
// a run that fails on several threads at once says one thing. A second
// call from the same thread does nothing.
void ryx_exit_claim(void);

// For the thread that ends the process by a signal (common/signal_cleanup.h),
// before it removes the files. Returns 1 when the signal decides the end:
// a ryx_exit called afterwards by another thread waits for it instead of
// ending the process with a status (and a cleanup) of its own. Returns 0
// when another thread has already begun to end the process, normally or
// by a failure: that end decides, and the caller must leave the files
// alone and wait for it (the signal is then taken without effect).
int ryx_exit_claim_for_signal(void);

// 1 once some thread has begun to end the process (ryx_exit,
// ryx_exit_claim or the signal watcher), else 0. Async-signal-safe, for a
// signal handler that must not pass on a signal to an end already decided.
int ryx_exit_under_way(void);

// Prints message as it is on standard error and ends the process with
// status 1 through ryx_exit.
[[noreturn]] void ryx_fail(const char *message);
// ryx_fail for the consistency checks of the assembler's graph code, which
// run between progress lines: standard output is flushed first, and the
// message, also on standard error, gets a line end when it has none.
[[noreturn]] void ryx_fail_check(const char *message);

// A failure of a file: prints "<what> <path>: <the system's reason for
// error>" on standard error (without the reason when error is 0) and ends
// the process with the status through ryx_exit.
[[noreturn]] void ryx_fail_file(const char *what, const char *path, int error, int status);

// Sets a line that a failed exit prints on standard error after the
// failure's own message: what the program was working on when a shared
// reader (which knows no file name) gave up, e.g. "Assembly file x is
// damaged.\n". The text is borrowed and must outlive its use; null clears
// it. Set and cleared by the main thread.
void ryx_exit_set_context(const char *text);

// Leak-checker hook: 1 after a failed exit, else 0. Nothing in the suite
// calls it; a leak checker linked into the process looks it up by name.
__attribute__((visibility("default"))) int __lsan_is_turned_off(void);

}  // extern "C"
