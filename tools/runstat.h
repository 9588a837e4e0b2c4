// ryx_runstat: runs one command as a child process and writes a log of its
// exit status, the machine, the run time, processor time and the memory
// available while it ran. This module holds the command line, the
// gathering of the log's values and the log file itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class SystemCommand;
class UtilisationReporter;
struct output_file_t;

// The words of a ryx_runstat command line: -l LOG -c PROGRAM [ARGUMENTS...].
class RunstatCommandLine {
 public:
  // Keeps the words (argv must outlive the object; argv[argc] is null).
  RunstatCommandLine(int argc, char **argv);

  // True when there are more than four words (the program's own name
  // included), the first argument begins with "-l" and the third with
  // "-c" (only those two characters are compared), and neither the log
  // path nor the program is empty.
  bool valid() const;

  // What is wrong with the words, one line without its line end, or empty
  // when they are valid: a missing -l or -c, -l given twice, an unknown
  // option, a missing or empty value. Empty also for "-h" alone, which
  // asks for the usage text (valid() is false then).
  std::string problem() const;

  // True for the single word "-h": the usage text without a problem.
  bool asks_for_help() const;

  // The log path (the second argument); valid() must hold.
  const char *log_path() const { return argv_[2]; }
  // The command: its first word is the path of the program to run, and the
  // whole vector is the program's own argument vector, ending in null.
  int command_count() const { return argc_ - 4; }
  char **command() const { return argv_ + 4; }

  // The usage text with the words that were given, for standard output.
  std::string usage() const;

 private:
  int argc_;
  char **argv_;
};

// The version shown in the usage text.
std::string runstat_version();

// The temporary directory: the first of TMPDIR, TMP and TEMP that is set
// and not empty, else "/var/tmp/".
std::string runstat_temp_directory();

// Every value of the run log. Times are in microseconds, sizes in MiB.
struct RunstatRecord {
  int exit_code = 0;
  int signal = 0;
  bool has_avx2 = false;
  int hardware_threads = 0;
  uint64_t system_memory_mb = 0;
  std::string platform;
  uint64_t time_passed_us = 0;
  uint64_t free_tmp_space_mb = 0;
  uint64_t user_time_us = 0;
  uint64_t system_time_us = 0;
  uint64_t memory_high_mb = 0;
  uint64_t memory_low_mb = 0;
  uint64_t memory_last_mb = 0;
};

// The values for the log of a finished, waited-for command whose reporter
// has completed; the run time is read here, once, and the machine is
// queried (a value the system cannot give stays 0).
RunstatRecord runstat_record(const SystemCommand &command, const UtilisationReporter &reporter);

// The log text: one "key = value" line per value, in a fixed order.
std::string runstat_log_text(const RunstatRecord &record);

// The log file, opened before the command starts so that a path that
// cannot be written is found before the run rather than after it. A
// regular file is written under a temporary name beside it and appears
// under its own name only once whole (common/output_file.h): until then
// an earlier file of that name stays as it was, and a failure or an exit
// through ryx_exit removes the temporary file. The name "-" (standard
// output), a pipe or a device is written in place, after the command has
// ended.
class RunstatLog {
 public:
  RunstatLog() = default;
  // Gives up a log not yet written (its temporary file is removed).
  ~RunstatLog();
  RunstatLog(const RunstatLog &) = delete;
  RunstatLog &operator=(const RunstatLog &) = delete;

  // Opens the log; false (errno set) when it cannot be created. The file
  // is not handed on to the command.
  bool open(const char *path);

  // Writes the text and moves the log to its name; false (errno set) when
  // a write, the close or the rename fails, in which case the temporary
  // file is removed and the name keeps what it held.
  bool write(const std::string &text);

  // Gives up the log without writing it: the name keeps what it held.
  void abandon();

 private:
  output_file_t *output_ = nullptr;
};

// Runs the command of a valid command line and writes its log: opens the
// log, starts the command with command and waits for it, polling every
// interval x 50 microseconds and sampling memory on every twentieth poll,
// then writes the log whole. The signals that would end the process are
// blocked by the caller and set on command (main does so first thing):
// they are then passed on to the command (tools/runstat_interrupt.h).
// Returns the command's exit code (1 when a signal ended it, 42 when its
// program could not be run). Ends the process through ryx_exit, leaving no
// log and an earlier file of the name as it was, with status 73 when the
// log cannot be created ("Unable to open log file <path>: <reason>"), 42
// when the command cannot be started ("Could not start the command:
// <reason>") and 74 when the log cannot be written ("Unable to write log
// file <path>: <reason>"); a log written in place to a pipe without a
// reader ends it by SIGPIPE, without a message, while SIGPIPE is blocked.
int runstat_run(const RunstatCommandLine &line, SystemCommand &command, unsigned long long interval);
