// ryx_runstat -l LOG -c PROGRAM [ARGUMENTS...]
// Runs PROGRAM with its arguments, writes the resource log and ends with
// the program's exit status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/ryx_exit.h"
#include "common/std_streams.h"
#include "common/stdio_name.h"
#include "tools/runstat.h"
#include "tools/runstat_command.h"
#include "tools/runstat_utilisation.h"

namespace {

// Status when the command cannot be started (also the status the child
// ends with when its program cannot be run).
constexpr int kCannotStartStatus = 42;
// Status when the log file cannot be created or written.
constexpr int kCannotCreateOutput = 73;
constexpr int kWriteError = 74;

// Poll interval in units of 50 microseconds: the child is polled every
// 50 ms and memory sampled on every twentieth poll, about once a second.
constexpr unsigned long long kPollInterval = 1000;

}  // namespace

int main(int argc, char **argv) {
  // A closed standard stream gets /dev/null before the log or anything else
  // is opened.
  std_streams_secure();
  RunstatCommandLine line(argc, argv);
  if (!line.valid()) {
    fputs(line.usage().c_str(), stdout);
    ryx_exit(1);
  }
  // The log may be "-", standard output, unless that was closed at the
  // start; the command is a program file, and "-" (standard input) is none.
  const char *refusal = stdio_name_refusal(line.log_path(), argv[1], kStdioNameOutputStream);
  if (refusal == nullptr) refusal = stdio_name_refusal(line.command()[0], argv[3], kStdioNameInputFile);
  if (refusal != nullptr) {
    printf("%s\n", refusal);
    fputs(line.usage().c_str(), stdout);
    ryx_exit(1);
  }

  RunstatLog log;
  if (!log.open(line.log_path())) {
    fprintf(stderr, "Unable to open log file %s: %s\n", line.log_path(), strerror(errno));
    ryx_exit(kCannotCreateOutput);
  }

  SystemCommand command;
  if (!command.start(line.command_count(), line.command()) || command.get_pid() == 0)
    ryx_exit(kCannotStartStatus);

  // The command runs with the file-size signal as it found it; from here
  // on a write of ours past a file-size limit fails with EFBIG and is
  // reported as a failed write, rather than ending us by SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);

  UtilisationReporter reporter(command.get_pid());
  int exit_code = command.wait(kPollInterval, [&reporter](int) { reporter.update(); });
  reporter.complete();

  if (!log.write(runstat_log_text(runstat_record(command, reporter)))) {
    fprintf(stderr, "Unable to write log file %s: %s\n", line.log_path(), strerror(errno));
    ryx_exit(kWriteError);
  }
  return exit_code;
}
