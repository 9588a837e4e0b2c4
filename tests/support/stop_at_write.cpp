// A library that a test preloads (LD_PRELOAD) into a program it starts, to
// hold the program at a chosen point of its output: the first fwrite that
// takes a stream of a file whose path matches RYX_STOP_AT_WRITE past
// RYX_STOP_AT_WRITE_PAST bytes (its position, buffered bytes included)
// stops the whole process with SIGSTOP once it has returned. The test,
// waiting for the stop, changes what it wants while the program stands
// there and lets it go on with SIGCONT; no timing decides where the
// program is when the test acts.
//
// The pattern is matched as in fail_close.cpp: fnmatch without flags
// against the path of the stream's descriptor as /proc/self/fd shows it.
// Only the program's own calls of fwrite are seen (the C library's
// internal writes are not). The library is built without sanitizers, so
// that it can be preloaded into every build of the programs.
#include <dlfcn.h>
#include <fnmatch.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

using fwrite_fn = size_t (*)(const void *, size_t, size_t, FILE *);

std::atomic<bool> stopped{false};

// True when stream writes a file matching the pattern and stands past the
// given number of bytes. errno is left as it was.
bool stands_past_the_point(FILE *stream) {
  const char *pattern = getenv("RYX_STOP_AT_WRITE");
  const char *past = getenv("RYX_STOP_AT_WRITE_PAST");
  if (pattern == nullptr || *pattern == '\0' || past == nullptr || stream == nullptr) return false;
  const int saved = errno;
  bool at_point = false;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
  char path[PATH_MAX + 1];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    at_point = fnmatch(pattern, path, 0) == 0 && ftello(stream) > strtoll(past, nullptr, 10);
  }
  errno = saved;
  return at_point;
}

}  // namespace

extern "C" size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  static const auto next = reinterpret_cast<fwrite_fn>(dlsym(RTLD_NEXT, "fwrite"));
  const size_t written = next(data, size, count, stream);
  if (!stopped.load() && stands_past_the_point(stream) && !stopped.exchange(true)) {
    const int saved = errno;
    kill(getpid(), SIGSTOP);
    errno = saved;
  }
  return written;
}
