#include "common/output_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/inherited_fds.h"
#include "common/output_file.h"
#include "common/ryx_exit.h"
#include "common/std_streams.h"
#include "common/stdio_name.h"

namespace {

// The directory part of path ("." when it has none) and its last name.
void split_path(const char *path, std::string *directory, std::string *name) {
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    *directory = ".";
    *name = path;
  } else {
    *directory = slash == path ? std::string("/") : std::string(path, static_cast<size_t>(slash - path));
    *name = slash + 1;
  }
}

// 1 when path is a character device (a terminal, /dev/null): every output
// sent there is written in place, one after the other, and none replaces
// another.
bool is_character_device(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// 1 when path, a character device, is a terminal. The device is asked
// through a descriptor of its own, opened without becoming the controlling
// terminal and without waiting for a line; one that cannot be opened is
// taken for no terminal (its opening for the output then fails in its own
// words).
bool is_terminal_device(const char *path) {
  const int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = isatty(fd) != 0;
  close(fd);
  return terminal;
}

// What path is when it is a stream that cannot take a regular file's
// content ("a pipe", "a socket", "a terminal"), else null. stat follows
// links, so /dev/stdout is examined as what descriptor 1 is; a named pipe
// is only looked at, since opening it for writing would wait for a reader.
const char *stream_kind(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) && is_terminal_device(path)) return "a terminal";
  return nullptr;
}

// Ends the run with status 1 at the first of the outputs that refusal (a
// message without a line end, or null) refuses, its message on standard
// error.
template <typename Refusal>
void refuse_first(const output_path_t *outputs, size_t count, Refusal refusal) {
  for (size_t i = 0; i < count; i++) {
    if (const char *message = refusal(outputs[i])) {
      fprintf(stderr, "%s\n", message);
      ryx_exit(1);
    }
  }
}

}  // namespace

const output_path_t *output_paths_find_empty(const output_path_t *outputs, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (outputs[i].path != nullptr && outputs[i].path[0] == '\0') return &outputs[i];
  }
  return nullptr;
}

int output_paths_same(const char *a, const char *b) {
  struct stat sa, sb;
  const bool a_exists = stat(a, &sa) == 0;
  const bool b_exists = stat(b, &sb) == 0;
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
  if (a_exists != b_exists) return 0;
  // Neither exists yet: the same name in the same directory.
  std::string directory_a, name_a, directory_b, name_b;
  split_path(a, &directory_a, &name_a);
  split_path(b, &directory_b, &name_b);
  if (name_a != name_b || name_a.empty()) return 0;
  return output_file_same_file(directory_a.c_str(), directory_b.c_str());
}

int output_paths_report_clash(const output_path_t *output, const output_path_t *others, size_t other_count,
                              const char *const *inputs, size_t input_count) {
  const char *path = output->path;
  if (path == nullptr) return 0;
  for (size_t k = 0; k < input_count; k++) {
    if (inputs[k] != nullptr && stdio_name_output_is_input(path, inputs[k])) {
      fprintf(stderr, "The output file %s is also an input file.\n", path);
      return -1;
    }
  }
  // "-" is compared as what it stands for, standard output.
  const char *file = stdio_name_output_path(path);
  for (size_t j = 0; j < other_count; j++) {
    if (others[j].path != nullptr && output_paths_same(file, stdio_name_output_path(others[j].path)) &&
        !is_character_device(file)) {
      fprintf(stderr, "The outputs of %s and %s are the same file %s.\n", output->option, others[j].option, path);
      return -1;
    }
  }
  return 0;
}

void output_paths_refuse_clashes(const output_path_t *outputs, size_t count, const char *const *inputs,
                                 size_t input_count) {
  for (size_t i = 0; i < count; i++) {
    if (output_paths_report_clash(&outputs[i], outputs + i + 1, count - i - 1, inputs, input_count) != 0) {
      ryx_exit(1);
    }
  }
}

int input_path_is_stream(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? 0 : 1;
}

const char *output_paths_stream_refusal(const char *path, const char *option) {
  if (path == nullptr || stdio_name_is_dash(path)) return nullptr;
  const char *kind = stream_kind(path);
  if (kind == nullptr) return nullptr;
  thread_local std::string text;
  text = std::string("The output ") + path + " after " + option + " is " + kind + "; the file must be a regular file";
  return text.c_str();
}

void output_paths_refuse_streams(const output_path_t *outputs, size_t count) {
  refuse_first(outputs, count, [](const output_path_t &output) {
    return output_paths_stream_refusal(output.path, output.option);
  });
}

int output_paths_is_standard_output(const char *path) {
  if (path == nullptr) return 0;
  if (stdio_name_is_dash(path)) return 1;
  struct stat named, standard;
  if (stat(path, &named) != 0 || fstat(STDOUT_FILENO, &standard) != 0) return 0;
  return named.st_dev == standard.st_dev && named.st_ino == standard.st_ino ? 1 : 0;
}

int output_paths_replaced_descriptor(const char *path, stdio_name_use_t use) {
  if (path == nullptr || stdio_name_is_dash(path)) return -1;
  if (use == kStdioNameOutputStream && output_file_stream_descriptor(path) >= 0) return -1;
  struct stat named;
  if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return -1;
  // A name of a descriptor itself (/dev/stderr, /dev/fd/3) is reported as
  // that descriptor; the file's own names as the lowest one open on it.
  const int through = stdio_name_stream(path, use);
  if (through >= 0 && inherited_fds_writes_file(through) != 0) return through;
  return inherited_fds_find(named.st_dev, named.st_ino);
}

const char *output_paths_descriptor_refusal(const char *path, const char *option, stdio_name_use_t use) {
  const int fd = output_paths_replaced_descriptor(path, use);
  if (fd < 0) return nullptr;
  thread_local std::string text;
  const std::string descriptor = fd <= STDERR_FILENO ? std_stream_name(fd) : "descriptor " + std::to_string(fd);
  text = std::string("The output ") + path + " after " + option + " is " + descriptor +
         ", a regular file it would replace whole; the file must be a file of its own";
  return text.c_str();
}

void output_paths_refuse_descriptor_files(const output_path_t *outputs, size_t count, stdio_name_use_t use) {
  refuse_first(outputs, count, [use](const output_path_t &output) {
    return output_paths_descriptor_refusal(output.path, output.option, use);
  });
}
