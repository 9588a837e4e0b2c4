#include "tools/runstat.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/output_file.h"
#include "common/platform.h"
#include "common/ryx_exit.h"
#include "common/string_builder.h"
#include "tools/runstat_command.h"
#include "tools/runstat_interrupt.h"
#include "tools/runstat_utilisation.h"

namespace {

constexpr int kVersionMajor = 24;
constexpr int kVersionMinor = 271259;

// Status when the command cannot be started (also the status the child
// ends with when its program cannot be run).
constexpr int kCannotStartStatus = 42;
// Status when the log file cannot be created or written.
constexpr int kCannotCreateOutput = 73;
constexpr int kWriteError = 74;

// Processor time as a percentage of the run time; 0 for a run too short to
// measure.
double percent_of(uint64_t part_us, uint64_t whole_us) {
  if (whole_us == 0) return 0.0;
  return static_cast<double>(part_us) * 100.0 / static_cast<double>(whole_us);
}

// True when word begins with the two characters of option ("-l", "-c");
// longer words so begun are taken as that option.
bool starts_with_option(const char *word, const char *option) { return strncmp(word, option, 2) == 0; }

// A word that looks like an option: "-" and one character at least ("-"
// alone is a file name).
bool is_option_word(const char *word) { return word[0] == '-' && word[1] != '\0'; }

}  // namespace

RunstatCommandLine::RunstatCommandLine(int argc, char **argv) : argc_(argc), argv_(argv) {}

bool RunstatCommandLine::valid() const { return !asks_for_help() && problem().empty(); }

bool RunstatCommandLine::asks_for_help() const { return argc_ == 2 && strcmp(argv_[1], "-h") == 0; }

std::string RunstatCommandLine::problem() const {
  if (asks_for_help()) return "";
  // The words stand in fixed places: -l LOG -c PROGRAM [ARGUMENTS...]. The
  // first word out of place is named.
  StringBuilder text;
  if (argc_ < 2 || !starts_with_option(argv_[1], "-l")) {
    if (argc_ >= 2 && is_option_word(argv_[1]) && !starts_with_option(argv_[1], "-c"))
      text.printf("Unknown option %s", argv_[1]);
    else
      text.printf("Missing -l option: the command line begins with -l LOG");
    return text.take();
  }
  if (argc_ < 3) {
    text.printf("No value set after %s option", argv_[1]);
  } else if (argv_[2][0] == '\0') {
    text.printf("Empty file name after %s option", argv_[1]);
  } else if (argc_ < 4 || (!is_option_word(argv_[3]))) {
    text.printf("Missing -c option: -c PROGRAM follows -l LOG");
  } else if (starts_with_option(argv_[3], "-l")) {
    text.printf("Option %s given twice", argv_[3]);
  } else if (!starts_with_option(argv_[3], "-c")) {
    text.printf("Unknown option %s", argv_[3]);
  } else if (argc_ < 5) {
    text.printf("No value set after %s option", argv_[3]);
  } else if (argv_[4][0] == '\0') {
    text.printf("Empty file name after %s option", argv_[3]);
  }
  return text.take();
}

std::string RunstatCommandLine::usage() const {
  StringBuilder text;
  text.printf("RYX Runstat - Version %s\n\n", runstat_version().c_str());
  text.printf("Usage information:\n");
  text.printf("  -l\t\tLog output file\n");
  text.printf("  -c\t\tCommand to run\n");
  text.printf("\nThere is an issue with the command you entered:\n\n");
  text.printf("  %s ", argc_ > 0 && argv_[0] != nullptr ? argv_[0] : "");
  for (int i = 1; i < argc_; i++) text.printf(i == 1 ? "%s" : " %s", argv_[i]);
  text.printf("\n\n");
  return text.take();
}

std::string runstat_version() {
  StringBuilder text;
  text.printf("%d.%d", kVersionMajor, kVersionMinor);
  return text.take();
}

std::string runstat_temp_directory() {
  for (const char *name : {"TMPDIR", "TMP", "TEMP"}) {
    const char *value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/var/tmp/";
}

RunstatRecord runstat_record(const SystemCommand &command, const UtilisationReporter &reporter) {
  RunstatRecord record;
  record.exit_code = command.get_exit_code();
  record.signal = command.get_signal();
  record.has_avx2 = has_cpu_features(kCpuFeatureAvx2);
  record.hardware_threads = platform_hardware_threads();
  record.system_memory_mb = platform_physical_memory_bytes() >> 20;
  record.platform = platform_name();
  record.time_passed_us = reporter.get_time_passed();
  uint64_t free_bytes = 0;
  if (platform_free_disk_bytes(runstat_temp_directory().c_str(), &free_bytes))
    record.free_tmp_space_mb = free_bytes >> 20;
  record.user_time_us = reporter.get_user_time_us();
  record.system_time_us = reporter.get_system_time_us();
  record.memory_high_mb = reporter.get_memory_high_mb();
  record.memory_low_mb = reporter.get_memory_low_mb();
  record.memory_last_mb = reporter.get_memory_last_mb();
  return record;
}

std::string runstat_log_text(const RunstatRecord &record) {
  // %g is the default floating-point form of a stream: six significant
  // digits, trailing zeros dropped.
  StringBuilder text;
  text.printf("exitcode = %d\n", record.exit_code);
  text.printf("signaled = %d\n", record.signal);
  text.printf("hardware_has_avx2 = %s\n", record.has_avx2 ? "yes" : "no");
  text.printf("hardware_threads = %d\n", record.hardware_threads);
  text.printf("hardware_system_memory = %llu MB\n",
              static_cast<unsigned long long>(record.system_memory_mb));
  text.printf("platform = %s\n", record.platform.c_str());
  text.printf("execution_time = %g s\n", static_cast<double>(record.time_passed_us) / 1e6);
  text.printf("free_tmp_space = %llu MB\n", static_cast<unsigned long long>(record.free_tmp_space_mb));
  text.printf("cpu_user = %g %%\n", percent_of(record.user_time_us, record.time_passed_us));
  text.printf("cpu_system = %g %%\n", percent_of(record.system_time_us, record.time_passed_us));
  text.printf("avail_system_memory(high) = %llu MB\n",
              static_cast<unsigned long long>(record.memory_high_mb));
  text.printf("avail_system_memory(low) = %llu MB\n",
              static_cast<unsigned long long>(record.memory_low_mb));
  text.printf("avail_system_memory(last) = %llu MB\n",
              static_cast<unsigned long long>(record.memory_last_mb));
  return text.take();
}

RunstatLog::~RunstatLog() { abandon(); }

void RunstatLog::abandon() { output_ = output_file_abandon(output_); }

bool RunstatLog::open(const char *path) {
  abandon();
  output_ = output_file_open_stream(path);
  if (output_ == nullptr) return false;
  // Close on exec: the command must not inherit (and keep open) our log.
  const int fd = fileno(output_->file);
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return true;
}

bool RunstatLog::write(const std::string &text) {
  if (output_ == nullptr) {
    errno = EBADF;
    return false;
  }
  output_file_t *output = output_;
  output_ = nullptr;
  // A short write leaves the stream's error flag set, which the commit
  // reports with the system's reason.
  fwrite(text.data(), 1, text.size(), output->file);
  return output_file_commit(output) == 0;
}

int runstat_run(const RunstatCommandLine &line, SystemCommand &command, unsigned long long interval) {
  RunstatLog log;
  if (!log.open(line.log_path())) {
    fprintf(stderr, "Unable to open log file %s: %s\n", line.log_path(), strerror(errno));
    ryx_exit(kCannotCreateOutput);
  }

  if (!command.start(line.command_count(), line.command()) || command.get_pid() == 0) {
    log.abandon();
    ryx_exit(kCannotStartStatus);
  }

  UtilisationReporter reporter(command.get_pid());
  const int exit_code = command.wait(interval, [&reporter](int) { reporter.update(); });
  reporter.complete();

  if (!log.write(runstat_log_text(runstat_record(command, reporter)))) {
    // A log written in place whose reader has gone: the end a reader that
    // quits early gives every program, unless SIGPIPE was ignored or
    // blocked at start.
    const RunstatInterrupts *interrupts = command.interrupts();
    if (errno == EPIPE && interrupts != nullptr && interrupts->held_from_its_action(SIGPIPE))
      runstat_interrupt_end_by_signal(SIGPIPE);
    fprintf(stderr, "Unable to write log file %s: %s\n", line.log_path(), strerror(errno));
    ryx_exit(kWriteError);
  }
  return exit_code;
}
