// ryx_runstat -l LOG -c PROGRAM [ARGUMENTS...]
// Runs PROGRAM with its arguments, writes the resource log and ends with
// the program's exit status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "common/output_paths.h"
#include "common/ryx_exit.h"
#include "common/std_streams.h"
#include "common/stdio_name.h"
#include "tools/runstat.h"
#include "tools/runstat_command.h"
#include "tools/runstat_interrupt.h"

namespace {

// Poll interval in units of 50 microseconds: the child is polled every
// 50 ms and memory sampled on every twentieth poll, about once a second.
constexpr unsigned long long kPollInterval = 1000;

// A usage problem: the message (none for -h), then the usage text, on
// standard output; status 1. A reader of standard output that has gone
// ends the process by SIGPIPE, held back here, as it would end any other.
[[noreturn]] void usage_problem(const RunstatCommandLine &line, const std::string &message,
                                const RunstatInterrupts &interrupts) {
  if (!message.empty()) printf("%s\n", message.c_str());
  fputs(line.usage().c_str(), stdout);
  if (fflush(stdout) != 0 && errno == EPIPE && interrupts.held_from_its_action(SIGPIPE))
    runstat_interrupt_end_by_signal(SIGPIPE);
  ryx_exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  // Before anything is created: from here on no signal can end us with the
  // log half-written or the command left running (tools/runstat_interrupt.h).
  RunstatInterrupts interrupts;
  const bool interrupts_blocked = interrupts.block();
  // A closed standard stream gets /dev/null before the log or anything else
  // is opened.
  std_streams_secure();
  RunstatCommandLine line(argc, argv);
  if (!line.valid()) usage_problem(line, line.problem(), interrupts);
  // The log may be "-", standard output, unless that was closed at the
  // start, or another name of descriptor 1, written there in place, as it
  // is written in place to another descriptor given for writing on a
  // regular file (/dev/stderr after "2>> run.log"). A name of such a file
  // that the log would be renamed over (its own path, a link to it) would
  // replace what the command wrote there. The command is a program file,
  // and "-" (standard input) is none.
  const char *refusal = stdio_name_refusal(line.log_path(), argv[1], kStdioNameOutputStream);
  if (refusal == nullptr)
    refusal = output_paths_descriptor_refusal(line.log_path(), argv[1], kStdioNameOutputStream);
  if (refusal == nullptr) refusal = stdio_name_refusal(line.command()[0], argv[3], kStdioNameInputFile);
  if (refusal != nullptr) usage_problem(line, refusal, interrupts);

  SystemCommand command;
  if (interrupts_blocked) command.set_interrupts(&interrupts);
  return runstat_run(line, command, kPollInterval);
}
