#include "common/inherited_fds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

constexpr char kListing[] = "/proc/self/fd";

// The descriptor numbers asked in turn, where none can be listed, when the
// system names no limit.
constexpr long kDefaultLimit = 1024;

// A descriptor open when the note was taken, and the file it held then.
struct noted_fd_t {
  int fd;
  dev_t device;
  ino_t inode;
};

const char *listing = kListing;
bool noted = false;
std::vector<noted_fd_t> inherited;  // in increasing order of fd

// The descriptor a name of the listing stands for ("7"), else -1 ("." and
// "..").
int descriptor_number(const char *name) {
  if (name[0] < '0' || name[0] > '9') return -1;
  char *end = nullptr;
  errno = 0;
  const long value = strtol(name, &end, 10);
  if (errno != 0 || *end != '\0' || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

// The descriptors open now, in increasing order: those the listing shows,
// less the one that reads it; else each number below the descriptor limit
// that fcntl finds open.
std::vector<int> open_descriptors() {
  std::vector<int> found;
  if (DIR *folder = opendir(listing)) {
    const int own = dirfd(folder);
    while (const dirent *entry = readdir(folder)) {
      const int fd = descriptor_number(entry->d_name);
      if (fd >= 0 && fd != own) found.push_back(fd);
    }
    closedir(folder);
    std::sort(found.begin(), found.end());
    return found;
  }
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit <= 0) limit = kDefaultLimit;
  if (limit > INT_MAX) limit = INT_MAX;
  for (int fd = 0; fd < limit; fd++) {
    if (fcntl(fd, F_GETFD) != -1) found.push_back(fd);
  }
  return found;
}

// True when descriptor fd is open on a regular file that it may write
// (standard output in any mode), *info then holding the file.
bool writes_regular_file(int fd, struct stat *info) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) return false;
  const int access = flags & O_ACCMODE;
  return fd == STDOUT_FILENO || access == O_WRONLY || access == O_RDWR;
}

// True when descriptor fd, open now on the file of info, is an inherited
// one: noted on that same file, or without a note, free of close-on-exec.
bool inherited_now(int fd, const struct stat &info) {
  if (!noted) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) == 0;
  }
  for (const noted_fd_t &n : inherited) {
    if (n.fd == fd) return n.device == info.st_dev && n.inode == info.st_ino;
  }
  return false;
}

}  // namespace

void inherited_fds_note(void) {
  std::vector<noted_fd_t> found;
  for (const int fd : open_descriptors()) {
    struct stat info;
    if (fstat(fd, &info) == 0) found.push_back({fd, info.st_dev, info.st_ino});
  }
  inherited.swap(found);
  noted = true;
}

int inherited_fds_writes_file(int fd) {
  struct stat info;
  return fd >= 0 && writes_regular_file(fd, &info) && inherited_now(fd, info) ? 1 : 0;
}

int inherited_fds_holds(int fd) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return 0;
  if (!noted) return 1;
  for (const noted_fd_t &n : inherited) {
    if (n.fd == fd) return n.device == info.st_dev && n.inode == info.st_ino ? 1 : 0;
  }
  return 0;
}

int inherited_fds_find(dev_t device, ino_t inode) {
  std::vector<int> candidates;
  if (noted) {
    for (const noted_fd_t &n : inherited) candidates.push_back(n.fd);
  } else {
    candidates = open_descriptors();
  }
  for (const int fd : candidates) {
    struct stat info;
    if (writes_regular_file(fd, &info) && info.st_dev == device && info.st_ino == inode && inherited_now(fd, info)) {
      return fd;
    }
  }
  return -1;
}

void inherited_fds_set_listing(const char *folder) { listing = folder != nullptr ? folder : kListing; }
