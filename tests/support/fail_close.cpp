// A library that a test preloads (LD_PRELOAD) into a program it starts, to
// make the close of chosen files fail as a network file system can report
// it: the file is really closed, and the close then returns -1 (fclose EOF)
// with errno EIO.
//
// RYX_FAIL_CLOSE holds a pattern (fnmatch without flags, so '*' also spans
// '/') of the paths whose closes fail: the path of the descriptor's file as
// /proc/self/fd shows it, without the " (deleted)" that the path of a
// removed file (an unlinked or anonymous temporary file) ends in. With
// RYX_FAIL_CLOSE_NTH set to n, only the n-th close of a matching file in
// the process fails (counted from 0), so that a test can fail each of a
// program's closes of such files in turn; else every one fails. With
// RYX_FAIL_CLOSE_COUNT naming a file, the number of closes of matching
// files is written there (in decimal) when the program ends normally, so
// that a test learns how many there are to fail.
//
// Both close and fclose are replaced: zlib's gzclose calls close, but the C
// library's fclose closes its descriptor through a call of its own that no
// library can replace. The library is built without sanitizers, so that it
// can be preloaded into every build of the programs.
#include <dlfcn.h>
#include <fnmatch.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using close_fn = int (*)(int);
using fclose_fn = int (*)(FILE *);

std::atomic<long> matching_closes{0};

// The next definition of name after this library's (the C library's, or a
// sanitizer runtime's that wraps it).
template <typename Fn>
Fn next_definition(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// True when fd's file matches the pattern and this close of such a file is
// one to fail. errno is left as it was.
bool close_should_fail(int fd) {
  const char *pattern = getenv("RYX_FAIL_CLOSE");
  if (pattern == nullptr || *pattern == '\0' || fd < 0) return false;
  const int saved = errno;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX + 16];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  errno = saved;
  if (length <= 0) return false;
  path[length] = '\0';
  static constexpr char kDeleted[] = " (deleted)";
  constexpr size_t kDeletedLength = sizeof kDeleted - 1;
  const size_t n = static_cast<size_t>(length);
  if (n > kDeletedLength && strcmp(path + n - kDeletedLength, kDeleted) == 0) path[n - kDeletedLength] = '\0';
  if (fnmatch(pattern, path, 0) != 0) return false;
  const long index = matching_closes.fetch_add(1);
  const char *nth = getenv("RYX_FAIL_CLOSE_NTH");
  return nth == nullptr || *nth == '\0' || strtol(nth, nullptr, 10) == index;
}

// Runs when the program ends normally (not through _exit, as a failed run
// of the suite's programs ends).
__attribute__((destructor)) void write_count() {
  const char *path = getenv("RYX_FAIL_CLOSE_COUNT");
  if (path == nullptr || *path == '\0') return;
  FILE *file = fopen(path, "w");
  if (file == nullptr) return;
  fprintf(file, "%ld\n", matching_closes.load());
  fclose(file);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int close(int fd) {
  static std::atomic<close_fn> real{nullptr};
  close_fn next = real.load(std::memory_order_relaxed);
  if (next == nullptr) {
    next = next_definition<close_fn>("close");
    real.store(next, std::memory_order_relaxed);
  }
  const bool fail = close_should_fail(fd);
  const int result = next(fd);
  if (!fail || result != 0) return result;
  errno = EIO;
  return -1;
}

extern "C" __attribute__((visibility("default"))) int fclose(FILE *stream) {
  static std::atomic<fclose_fn> real{nullptr};
  fclose_fn next = real.load(std::memory_order_relaxed);
  if (next == nullptr) {
    next = next_definition<fclose_fn>("fclose");
    real.store(next, std::memory_order_relaxed);
  }
  // A stream over memory or a cookie has no descriptor (fileno gives -1
  // and sets errno, which the caller must not see).
  const int saved = errno;
  const int fd = fileno(stream);
  errno = saved;
  const bool fail = close_should_fail(fd);
  const int result = next(stream);
  if (!fail || result != 0) return result;
  errno = EIO;
  return EOF;
}
