#include "common/stdio_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "common/inherited_fds.h"
#include "common/output_file.h"
#include "common/std_streams.h"

namespace {

constexpr char kStandardInput[] = "/dev/stdin";
constexpr char kStandardOutput[] = "/dev/stdout";

// More links than this on one name is a loop, as the system counts it.
constexpr int kMaxLinks = 40;

// Appends the components of path, in order, to parts.
void split_into(const std::string &path, std::deque<std::string> *parts) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts->push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

// The descriptor of this process that path, absolute and free of links,
// names in /proc ("/proc/<pid>/fd/N" or "/proc/<pid>/task/<tid>/fd/N", N
// written as /proc writes it: decimal, no leading zero), else -1. The name
// is judged by its form alone, open or not: a descriptor that is closed now
// has no entry there, but gets one as soon as the program opens a file on
// that number.
int proc_descriptor(const std::string &path) {
  const std::string own = "/proc/" + std::to_string(getpid()) + "/";
  if (path.compare(0, own.size(), own) != 0) return -1;
  std::string rest = path.substr(own.size());
  if (rest.compare(0, 5, "task/") == 0) {
    const size_t slash = rest.find('/', 5);
    if (slash == std::string::npos) return -1;
    rest.erase(0, slash + 1);
  }
  if (rest.compare(0, 3, "fd/") != 0) return -1;
  const std::string number = rest.substr(3);
  // Ten digits at most keep the value within a long of any width.
  if (number.empty() || number.size() > 10 || (number[0] == '0' && number.size() > 1)) return -1;
  long fd = 0;
  for (const char digit : number) {
    if (digit < '0' || digit > '9') return -1;
    fd = fd * 10 + (digit - '0');
  }
  return fd > INT_MAX ? -1 : static_cast<int>(fd);
}

// Follows name one component at a time, each link replaced by its target,
// and stops at a descriptor of this process in /proc before the link there
// is followed: that link leads to whatever the descriptor holds now
// (/dev/null for a stream closed at the start, a file of the program's own
// on the number of one closed at the start), not to the descriptor.
int linked_stream(const char *name) {
  std::deque<std::string> left;
  if (name[0] != '/') {
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return -1;
    split_into(cwd, &left);
    free(cwd);
  }
  split_into(name, &left);
  std::string done;  // the components followed so far: "" is the root
  int links = 0;
  while (!left.empty()) {
    const std::string part = left.front();
    left.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      done.erase(done.empty() ? 0 : done.rfind('/'));
      continue;
    }
    const std::string next = done + "/" + part;
    const int stream = proc_descriptor(next);
    if (stream >= 0) return left.empty() ? stream : -1;
    struct stat info;
    if (lstat(next.c_str(), &info) != 0) return -1;
    if (!S_ISLNK(info.st_mode)) {
      done = next;
      continue;
    }
    if (++links > kMaxLinks) return -1;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
    const ssize_t length = readlink(next.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return -1;
    target.resize(static_cast<size_t>(length));
    std::deque<std::string> parts;
    split_into(target, &parts);
    left.insert(left.begin(), parts.begin(), parts.end());
    // A relative target goes on from the link's folder, an absolute one
    // from the root.
    if (target[0] == '/') done.clear();
  }
  return -1;
}

// The descriptor name leads to by its form ("-", /dev/fd/N and the like),
// open or not, else -1.
int named_descriptor(const char *name, stdio_name_use_t use) {
  if (name == nullptr || name[0] == '\0') return -1;
  if (stdio_name_is_dash(name))
    return use == kStdioNameInputStream || use == kStdioNameInputFile ? STDIN_FILENO : STDOUT_FILENO;
  return linked_stream(name);
}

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

int stdio_name_stream(const char *name, stdio_name_use_t use) {
  const int fd = named_descriptor(name, use);
  return fd >= 0 && inherited_fds_holds(fd) != 0 ? fd : -1;
}

const char *stdio_name_refusal(const char *name, const char *option, stdio_name_use_t use) {
  thread_local std::string text;
  const std::string after = option != nullptr ? std::string(" after ") + option : std::string();
  const bool input = use == kStdioNameInputFile;
  if (stdio_name_is_dash(name) && (input || use == kStdioNameOutputFile)) {
    text = "The file name -" + after + " means standard " + (input ? "input (" : "output (") +
           (input ? kStandardInput : kStandardOutput) + "), which cannot be " + (input ? "read" : "written") +
           " here: the file must be a regular file";
    return text.c_str();
  }
  const int fd = named_descriptor(name, use);
  if (fd < 0) return nullptr;
  // A standard stream is open whatever the start was (common/std_streams.h):
  // it is refused when it was closed then. Another descriptor is refused
  // when the run did not inherit it, since the name would lead to what the
  // program opened on that number itself, or to nothing.
  std::string what;
  if (fd <= STDERR_FILENO) {
    if (!std_stream_was_closed(fd)) return nullptr;
    what = std_stream_name(fd);
  } else {
    if (inherited_fds_holds(fd) != 0) return nullptr;
    what = "descriptor " + std::to_string(fd);
  }
  text = std::string("The file name ") + name + after + " means " + what +
         ", which was closed when the program started";
  return text.c_str();
}

int stdio_name_output_is_input(const char *output, const char *input) {
  return output_file_same_file(stdio_name_output_path(output), stdio_name_input_path(input));
}
