#include "common/stdio_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/output_file.h"

namespace {

constexpr char kStandardInput[] = "/dev/stdin";
constexpr char kStandardOutput[] = "/dev/stdout";

}  // namespace

int stdio_name_is_dash(const char *name) { return name != nullptr && strcmp(name, "-") == 0 ? 1 : 0; }

const char *stdio_name_input_path(const char *name) { return stdio_name_is_dash(name) ? kStandardInput : name; }

int stdio_name_open_input(const char *name, int flags) {
  if (!stdio_name_is_dash(name)) return open(name, flags);
  struct stat info;
  if (fstat(STDIN_FILENO, &info) != 0) return -1;
  if (S_ISREG(info.st_mode)) return open(kStandardInput, flags);
  return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
}

const char *stdio_name_output_path(const char *name) { return stdio_name_is_dash(name) ? kStandardOutput : name; }

const char *stdio_name_refusal(const char *name, const char *option, stdio_name_use_t use) {
  if (!stdio_name_is_dash(name)) return nullptr;
  const bool input = use == kStdioNameInputFile;
  if (!input && use != kStdioNameOutputFile) return nullptr;
  thread_local char text[256];
  snprintf(text, sizeof text,
           "The file name - after %s means standard %s (%s), which cannot be %s here: the file must be a regular "
           "file",
           option, input ? "input" : "output", input ? kStandardInput : kStandardOutput, input ? "read" : "written");
  return text;
}

int stdio_name_output_is_input(const char *output, const char *input) {
  return output_file_same_file(stdio_name_output_path(output), stdio_name_input_path(input));
}
