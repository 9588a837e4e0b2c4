// Removal of a program's temporary files when a signal ends it.
//
// A signal whose default action ends the process would end it without
// running its exit handlers, leaving behind the temporary files and the
// hidden, half-written outputs on the remove-at-exit list of
// common/temp_file.h. signal_cleanup_install hands every such signal that
// can be caught, except the faults of the program itself, to one watcher
// thread that waits for them with sigwait:
//   - the requests to stop: SIGINT (Ctrl-C), SIGTERM (kill), SIGHUP (a
//     closed terminal), SIGQUIT (Ctrl-\);
//   - the timers and user signals that timeout -s and batch schedulers
//     send: SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, the real-time
//     signals; and SIGXCPU, a CPU-time limit (ulimit -t) that ran out;
//   - SIGIO, SIGPWR and SIGSTKFLT, which nothing here uses;
//   - SIGPIPE, a write to a pipe whose reader has gone (| head).
// On the first one the watcher removes every registered file, puts back the
// signal's default action and raises it again, so the process ends as the
// signal would have ended it (its parent sees the signal; SIGQUIT and
// SIGXCPU still dump core where the system keeps cores) and an earlier file
// under an output's name stays as it was. A signal that comes while the
// program moves a set of finished outputs to their names waits until all
// are in place (temp_file_hold_end), then ends the process the same way:
// the outputs are then all new, never some new beside earlier ones. The
// faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT) keep
// their default action.
//
// The process-directed signals are blocked in the calling thread, and so
// in every thread it starts afterwards. No handler runs for them: the
// removal happens on an ordinary thread, which may take the list's lock and
// wait for a thread that holds it. SIGPIPE cannot be treated so: the
// system raises it in the thread whose write failed, and blocked there it
// would stay pending on that thread while the write returns EPIPE, which
// the program would report as a failed write. So SIGPIPE stays unblocked
// and gets a handler that passes it on to the watcher; when the system
// raised it for the handler's own thread, the handler then waits there for
// the end, so that the write never returns, no "Broken pipe" is reported
// and the program does not run on: the run ends at the first write after
// the reader went away, as it would by the default action, only with its
// files removed. Once the watcher has taken a signal, a ryx_exit called
// by another thread waits for that end (common/ryx_exit.h). One thread
// ends a run: a signal that comes once another thread has begun to end it
// (a normal exit running its exit handlers, or a failure) is taken without
// effect, and the watcher waits for that end, so that the run ends with
// that end's status and nothing runs beside its exit handlers; a SIGPIPE
// raised then lets the write fail with EPIPE.
//
// Call it first thing in main, before any thread is started: a thread
// started earlier keeps the signals unblocked and would take the default
// action without cleaning up. A signal that the process inherited as
// ignored stays ignored (nohup ignores SIGHUP; with SIGPIPE ignored, a
// write to a closed pipe fails with EPIPE like any failed write); a
// SIGPIPE inherited as blocked stays blocked in the calling thread.
// Programs that start other commands must unblock the signals in the child
// before exec.
//
// It also ignores SIGXFSZ: a write past the file-size limit (ulimit -f)
// then fails with EFBIG, reported like any failed write (the file and
// "File too large"), and the failed exit removes the temporary files and
// unfinished outputs as it does for a full disk.
#pragma once

#include <signal.h>

// Fills set with every signal the watcher takes (those above, the
// real-time signals included), whatever the process's actions for them.
// ryx_runstat, which passes these signals on to its command instead of
// ending, takes the same list from here.
void signal_cleanup_ending_signals(sigset_t *set);

// Installs the watcher once per process; later calls do nothing. When the
// system has no room or no thread left for the watcher, ends the process
// as any thread start of the run does ("Could not start a thread: ...",
// status 69, common/thread_group.h); on any other failure, with status 1
// and a message.
void signal_cleanup_install(void);
