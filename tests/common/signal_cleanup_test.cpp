// Signals that end a run: the registered temporary files and unfinished
// outputs are removed, an earlier output stays, and the process ends by the
// signal.
#include "common/signal_cleanup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/output_file.h"
#include "common/ryx_exit.h"
#include "common/temp_file.h"
#include "tests/support/test_support.h"

namespace {

using ryx_test::dir_names;
using ryx_test::read_file;
using ryx_test::ScratchDir;
using ryx_test::write_file;

// In the child of a death test: the signal as a freshly started program
// has it (a test may have ignored it, SIGPIPE for one), no core file for
// the signals that dump core, and the watcher.
void start_like_a_program(int signal_number) {
  signal(signal_number, SIG_DFL);
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal_cleanup_install();
}

// A temporary file and an unfinished output over an existing file in dir,
// both written to.
void make_unfinished_files(const std::string &dir) {
  char *temp_path = nullptr;
  FILE *temp = temp_file_create(dir.c_str(), &temp_path);
  fputs("intermediate data", temp);
  fflush(temp);
  output_file_t *output = output_file_open((dir + "/result.txt").c_str());
  fputs("half a result", output->file);
  fflush(output->file);
}

// Who sends the signal to the process.
enum class Sender { kItself, kAnotherProcess };

// In the child of a death test: unfinished files, then the signal; never
// returns.
[[noreturn]] void interrupted_child(const std::string &dir, int signal_number, Sender sender) {
  start_like_a_program(signal_number);
  make_unfinished_files(dir);
  if (sender == Sender::kItself) {
    kill(getpid(), signal_number);
  } else if (fork() == 0) {
    kill(getppid(), signal_number);
    _exit(0);
  }
  for (;;) pause();
}

// Every signal whose default action ends the process, faults aside, as
// kill, timeout -s, a batch scheduler or a CPU-time limit sends it.
std::vector<int> ending_signals() {
  return {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGALRM,   SIGUSR1,  SIGUSR2,      SIGVTALRM, SIGPROF,
          SIGXCPU, SIGPIPE, SIGIO,  SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
}

void expect_only_the_earlier_result(const ScratchDir &scratch) {
  EXPECT_EQ(dir_names(scratch.path()), std::vector<std::string>{"result.txt"});
  EXPECT_EQ(read_file(scratch.file("result.txt")), "earlier result");
}

TEST(SignalCleanup, InterruptRemovesTemporaryFilesAndEndsBySignal) {
  for (int signal_number : ending_signals()) {
    for (Sender sender : {Sender::kItself, Sender::kAnotherProcess}) {
      SCOPED_TRACE(testing::Message() << strsignal(signal_number) << (sender == Sender::kItself ? "" : ", sent"));
      ScratchDir scratch;
      write_file(scratch.file("result.txt"), "earlier result");
      EXPECT_EXIT(interrupted_child(scratch.path(), signal_number, sender), testing::KilledBySignal(signal_number),
                  "");
      expect_only_the_earlier_result(scratch);
    }
  }
}

// A write to a pipe whose reader has gone: the process ends by SIGPIPE with
// its files removed, and the write never returns with EPIPE (the child
// would then end with status 5), whichever thread made it.
TEST(SignalCleanup, WriteToAPipeWithoutReaderEndsBySigpipe) {
  for (bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "worker thread" : "main thread");
    ScratchDir scratch;
    write_file(scratch.file("result.txt"), "earlier result");
    const std::string dir = scratch.path();
    EXPECT_EXIT(
        {
          start_like_a_program(SIGPIPE);
          make_unfinished_files(dir);
          int ends[2];
          if (pipe(ends) != 0) _exit(4);
          close(ends[0]);
          auto write_once = [&] {
            if (write(ends[1], "x", 1) < 0) fprintf(stderr, "write failed: %s\n", strerror(errno));
            _exit(5);
          };
          if (on_worker) {
            std::thread worker(write_once);
            worker.join();
          }
          write_once();
        },
        testing::KilledBySignal(SIGPIPE), "");
    expect_only_the_earlier_result(scratch);
  }
}

// A signal ignored by the parent (as nohup does for SIGHUP) stays ignored;
// the watcher still takes the other signals. With SIGPIPE ignored a write
// to a closed pipe fails with EPIPE, as any failed write.
TEST(SignalCleanup, InheritedIgnoredSignalStaysIgnored) {
  ScratchDir scratch;
  const std::string dir = scratch.path();
  for (int signal_number : {SIGHUP, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal_number));
    EXPECT_EXIT(
        {
          signal(signal_number, SIG_IGN);
          signal_cleanup_install();
          char *temp_path = nullptr;
          temp_file_create(dir.c_str(), &temp_path);
          kill(getpid(), signal_number);
          usleep(100000);
          // Still running: the exit handlers remove the file.
          exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_TRUE(dir_names(dir).empty());
  }
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        signal_cleanup_install();
        int ends[2];
        if (pipe(ends) != 0) exit(4);
        close(ends[0]);
        exit(write(ends[1], "x", 1) < 0 && errno == EPIPE ? 3 : 4);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        signal_cleanup_install();
        kill(getpid(), SIGTERM);
        for (;;) pause();
      },
      testing::KilledBySignal(SIGTERM), "");
}

// The ids of this process's threads, as /proc/self/task lists them.
std::vector<std::string> thread_ids() {
  std::vector<std::string> ids;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (const dirent *entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ids.push_back(entry->d_name);
    }
    closedir(tasks);
  }
  return ids;
}

// The state letter of thread id ('R' running, 'S' sleeping ...), '?' when
// it cannot be read. The command name in parentheses may hold blanks, so
// the letter is the first word after the last ')'.
char thread_state(const std::string &id) {
  const std::string stat = read_file("/proc/self/task/" + id + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Polls ready() every millisecond for up to a minute; false when it never
// held.
template <typename Ready>
bool wait_until(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(1000);
  }
  return true;
}

// What the exit handler of signalled_during_exit_handlers needs: death test
// children run one at a time, so plain statics do.
std::string exit_handler_output;
int exit_handler_signal = 0;
std::string watcher_id;

constexpr size_t kExitHandlerOutputSize = size_t{1} << 20;

// The exit handler: sends the process its signal, waits until the watcher
// has taken it and sleeps again, then writes its output whole. Any step
// that fails ends the child with its own status.
void interrupted_exit_handler() {
  kill(getpid(), exit_handler_signal);
  sigset_t pending;
  if (!wait_until([&] { return sigpending(&pending) == 0 && sigismember(&pending, exit_handler_signal) == 0; })) {
    _exit(5);
  }
  if (!wait_until([] { return thread_state(watcher_id) == 'S'; })) _exit(6);
  FILE *output = fopen(exit_handler_output.c_str(), "w");
  if (output == nullptr) _exit(7);
  const std::string block(4096, 'x');
  for (size_t written = 0; written < kExitHandlerOutputSize; written += block.size()) {
    fwrite(block.data(), 1, block.size(), output);
  }
  if (fclose(output) != 0) _exit(8);
}

// In the child of a death test: a run that ends normally while a signal
// comes during its exit handlers. The named temporary file is removed by
// the exit handler of common/temp_file.h, which runs after the one here.
[[noreturn]] void signalled_during_exit_handlers(const std::string &dir, int signal_number) {
  signal(signal_number, SIG_DFL);
  const std::vector<std::string> before = thread_ids();
  signal_cleanup_install();
  for (const std::string &id : thread_ids()) {
    if (std::find(before.begin(), before.end(), id) == before.end()) watcher_id = id;
  }
  if (watcher_id.empty()) _exit(4);
  char *temp_path = nullptr;
  FILE *temp = temp_file_create(dir.c_str(), &temp_path);
  fputs("intermediate data", temp);
  fflush(temp);
  exit_handler_output = dir + "/result.txt";
  exit_handler_signal = signal_number;
  atexit(interrupted_exit_handler);
  ryx_exit(0);
}

// One thread ends a run: a signal that comes while a normal exit runs its
// exit handlers waits for them, and the run ends with status 0, its output
// whole, its temporary file removed and nothing on standard error (under
// the sanitizers the leak checker runs among those handlers too).
TEST(SignalCleanup, SignalDuringTheExitHandlersWaitsForThem) {
  for (int signal_number : {SIGTERM, SIGINT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDir scratch;
    EXPECT_EXIT(signalled_during_exit_handlers(scratch.path(), signal_number), testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(dir_names(scratch.path()), std::vector<std::string>{"result.txt"});
    EXPECT_EQ(read_file(scratch.file("result.txt")).size(), kExitHandlerOutputSize);
  }
}

// A write to standard output, a pipe whose reader has gone, at the end of a
// run: a normal end still ends by SIGPIPE, as at any other write (what
// standard output holds is written before the end is claimed); a failure,
// whose end was decided before its flush met the pipe, ends with its own
// status and message instead of waiting for a signal end that cannot come.
TEST(SignalCleanup, BrokenPipeAtTheEndOfARun) {
  auto pending_text_on_closed_pipe = [] {
    start_like_a_program(SIGPIPE);
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(4);
    close(ends[0]);
    close(ends[1]);
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    fputs("progress", stdout);
  };
  EXPECT_EXIT(
      {
        pending_text_on_closed_pipe();
        ryx_exit(0);
      },
      testing::KilledBySignal(SIGPIPE), "");
  EXPECT_EXIT(
      {
        pending_text_on_closed_pipe();
        ryx_fail("Problem at the end\n");
      },
      testing::ExitedWithCode(1), "^Problem at the end\n$");
}

// In the child of a death test: the count of faults whose action or
// blocking the installation changed, as seen by the installing thread and
// by one started afterwards.
int faults_changed_by_install() {
  const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
  struct sigaction before[std::size(faults)];
  for (size_t i = 0; i < std::size(faults); i++) sigaction(faults[i], nullptr, &before[i]);
  signal_cleanup_install();
  int changed = 0;
  auto check = [&] {
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    for (size_t i = 0; i < std::size(faults); i++) {
      struct sigaction now;
      sigaction(faults[i], nullptr, &now);
      if (sigismember(&blocked, faults[i]) || now.sa_handler != before[i].sa_handler) changed++;
    }
  };
  check();
  std::thread(check).join();
  return changed;
}

// The faults of the program keep the action they had (the default, or a
// sanitizer's handler): the watcher's installation neither blocks them nor
// gives them another handler.
TEST(SignalCleanup, FaultsKeepTheirAction) {
  EXPECT_EXIT(exit(faults_changed_by_install()), testing::ExitedWithCode(0), "");
}

}  // namespace
