#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/inherited_fds.h"
#include "common/memory.h"
#include "common/stdio_name.h"
#include "common/string_util.h"
#include "common/temp_file.h"

namespace {

// Permission bits of a new file under the process's umask. umask can only
// be read by setting it, so it is set back at once; outputs are opened
// before any worker thread starts.
mode_t new_file_mode() {
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// The directory part of target: "." when it has none.
std::string directory_of(const char *target) {
  const char *slash = strrchr(target, '/');
  if (slash == nullptr) return ".";
  return slash == target ? "/" : std::string(target, slash);
}

// The longest name the file system holding target's directory takes
// (NAME_MAX when it cannot tell).
size_t name_max_of(const char *target) {
  const long max = pathconf(directory_of(target).c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<size_t>(max) : NAME_MAX;
}

output_file_t *handle_new(FILE *file, char *path, char *temp_path, int directory_fd) {
  auto *output = static_cast<output_file_t *>(ryx_malloc(sizeof(output_file_t)));
  output->file = file;
  output->path = path;
  output->temp_path = temp_path;
  output->directory_fd = directory_fd;
  return output;
}

void handle_free(output_file_t *output) {
  if (output->directory_fd >= 0) close(output->directory_fd);
  ryx_free(output->path);
  ryx_free(output->temp_path);
  ryx_free(output);
}

// 1 when the file system can take target as a name: its last name holds at
// most name_max bytes and the whole path less than path_max.
bool name_fits(const char *target, size_t name_max, size_t path_max) {
  const char *slash = strrchr(target, '/');
  const char *base = slash != nullptr ? slash + 1 : target;
  return strlen(base) <= name_max && strlen(target) < path_max;
}

// The template of the temporary name for an output at target, a new
// string; *directory_fd receives -1, or a descriptor of target's directory
// for the caller to close. A tiny name at the end of a path of nearly
// PATH_MAX bytes leaves no room for a temporary name beside it: the
// temporary file is then reached through the descriptor's entry in
// /proc/self/fd, a short path to the same directory. Null with errno set
// when target is too long (ENAMETOOLONG), its directory cannot be opened,
// or that entry is missing (ENAMETOOLONG).
char *choose_temp_template(const char *target, int *directory_fd) {
  *directory_fd = -1;
  const size_t name_max = name_max_of(target);
  if (char *templ = output_file_temp_template(target, name_max, PATH_MAX)) return templ;
  if (!name_fits(target, name_max, PATH_MAX)) return nullptr;
  const int fd = open(directory_of(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  char through[64];
  snprintf(through, sizeof through, "/proc/self/fd/%d", fd);
  struct stat by_name, by_proc;
  if (stat(through, &by_proc) != 0 || fstat(fd, &by_name) != 0 || by_proc.st_dev != by_name.st_dev ||
      by_proc.st_ino != by_name.st_ino) {
    close(fd);
    errno = ENAMETOOLONG;
    return nullptr;
  }
  *directory_fd = fd;
  return string_append(string_duplicate(through), "/.ryx.XXXXXX");
}

// Removes a temporary file and takes it off the remove-at-exit list.
int make_temp(char *templ, void *) { return mkstemp(templ); }

void discard_temp(const char *temp_path) {
  if (temp_path == nullptr) return;
  unlink(temp_path);
  temp_file_unregister(temp_path);
}

// The system's reason for a write that failed earlier: the C library
// dropped the bytes it could not write and kept only the error flag, so
// flushing succeeds now and errno holds nothing. One more byte, written
// past what the output holds (which is given up anyway), meets what the
// file says now: a full device, a file-size limit (EFBIG). EIO when that
// write goes through.
int lost_write_reason(FILE *file) {
  errno = 0;
  const ssize_t wrote = write(fileno(file), "\n", 1);
  return wrote < 0 && errno != 0 ? errno : EIO;
}

}  // namespace

char *output_file_temp_template(const char *target, size_t name_max, size_t path_max) {
  const char *slash = strrchr(target, '/');
  const size_t directory_length = slash != nullptr ? static_cast<size_t>(slash - target) + 1 : 0;
  const char *base = target + directory_length;
  // A name the system refuses is refused before any work, not at the rename.
  if (!name_fits(target, name_max, path_max)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  // The hidden name after the output's own, else short hidden names; six
  // X's are what mkstemp replaces.
  const std::string names[] = {std::string(".") + base + ".XXXXXX", ".ryx.XXXXXX", ".XXXXXX"};
  for (const std::string &name : names) {
    if (name.size() > name_max || directory_length + name.size() >= path_max) continue;
    char *templ = static_cast<char *>(ryx_malloc(directory_length + name.size() + 1));
    memcpy(templ, target, directory_length);
    memcpy(templ + directory_length, name.c_str(), name.size() + 1);
    return templ;
  }
  errno = ENAMETOOLONG;
  return nullptr;
}

char *output_file_link_target(const char *path) {
  char *name = string_duplicate(path);
  // The system's own bound on links followed in one lookup.
  for (int hops = 0; hops <= 40; hops++) {
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    // st_size is the link's length, except on file systems that report 0.
    size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256;
    char *link = nullptr;
    ssize_t got;
    for (;;) {
      link = static_cast<char *>(ryx_realloc(link, size));
      got = readlink(name, link, size);
      if (got < 0 || static_cast<size_t>(got) < size) break;
      size *= 2;
    }
    if (got < 0) {
      const int error = errno;
      ryx_free(link);
      ryx_free(name);
      errno = error;
      return nullptr;
    }
    link[got] = '\0';
    const char *slash = strrchr(name, '/');
    if (link[0] == '/' || slash == nullptr) {
      ryx_free(name);
      name = link;
    } else {
      // A relative link is read from the directory that holds it.
      char *joined = string_substring(name, 0, static_cast<size_t>(slash - name) + 1);
      ryx_free(name);
      name = string_append(joined, link);
      ryx_free(link);
    }
  }
  ryx_free(name);
  errno = ELOOP;
  return nullptr;
}

namespace {

// A descriptor written as it is (standard output, or one an output that
// may be a stream writes in place): a stream of its own over a copy of the
// descriptor, so that closing the output leaves the descriptor alone. The
// output keeps the name it was given.
output_file_t *open_descriptor(int descriptor, const char *path) {
  const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  return handle_new(file, string_duplicate(path), nullptr, -1);
}

}  // namespace

output_file_t *output_file_open(const char *path) {
  if (stdio_name_is_dash(path)) return open_descriptor(STDOUT_FILENO, path);
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    FILE *file = fopen(path, "wb");
    return file != nullptr ? handle_new(file, string_duplicate(path), nullptr, -1) : nullptr;
  }

  // The rename must replace the file a symbolic link leads to, not the link.
  char *target = nullptr;
  mode_t mode;
  if (exists) {
    // Replacing a file by rename needs no write permission on it; the
    // output must not get round a protection that opening it would meet.
    if (access(path, W_OK) != 0) return nullptr;
    target = output_file_link_target(path);
    if (target == nullptr) return nullptr;
    mode = st.st_mode & 07777;
  } else {
    target = string_duplicate(path);
    mode = new_file_mode();
  }

  int directory_fd;
  char *temp_path = choose_temp_template(target, &directory_fd);
  const int fd = temp_path != nullptr ? temp_file_make(temp_path, make_temp, nullptr, 1) : -1;
  FILE *file = fd >= 0 && fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int error = errno;
    if (fd >= 0) {
      close(fd);
      discard_temp(temp_path);
    }
    if (directory_fd >= 0) close(directory_fd);
    ryx_free(temp_path);
    ryx_free(target);
    errno = error;
    return nullptr;
  }
  return handle_new(file, target, temp_path, directory_fd);
}

int output_file_stream_descriptor(const char *path) {
  const int fd = stdio_name_stream(path, kStdioNameOutputStream);
  if (fd == STDOUT_FILENO) return fd;
  return fd >= 0 && inherited_fds_writes_file(fd) != 0 ? fd : -1;
}

output_file_t *output_file_open_stream(const char *path) {
  const int fd = output_file_stream_descriptor(path);
  return fd >= 0 ? open_descriptor(fd, path) : output_file_open(path);
}

int output_file_flush_error(output_file_t *output) {
  errno = 0;
  if (fflush(output->file) != 0) return errno != 0 ? errno : EIO;
  return ferror(output->file) != 0 ? lost_write_reason(output->file) : 0;
}

int output_file_commit(output_file_t *output) {
  output_set_t *set = output_set_new();
  output_set_add(set, output);
  size_t failed;
  return output_set_commit(set, &failed);
}

int output_file_commit_closed(output_file_t *output) {
  output_set_t *set = output_set_new();
  output_set_add_closed(set, output);
  size_t failed;
  return output_set_commit(set, &failed);
}

output_file_t *output_file_abandon(output_file_t *output) {
  if (output == nullptr) return nullptr;
  fclose(output->file);
  discard_temp(output->temp_path);
  handle_free(output);
  return nullptr;
}

int output_file_same_file(const char *a, const char *b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

namespace {

// How a member of a set reached its name, which says how to undo it.
enum class move_t {
  kNone,      // not moved (yet), or written in place
  kSwapped,   // swapped with the earlier file, which the temporary name now holds
  kPlaced,    // put where no file was
  kReplaced,  // a plain rename over whatever was there: no way back
};

struct set_member_t {
  output_file_t *output;
  bool closed;  // the stream is closed
  move_t move;
};

std::atomic<output_set_move_hook_t> move_hook{nullptr};

bool cannot_swap(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Moves a finished member to its name, swapping it with an earlier regular
// file or placing it where none is. Leaves member->move at kNone, for a
// plain rename later, when the file system can do neither in one step or
// the name holds something other than a regular file. Returns 0, or -1
// with errno set when the move failed.
int move_undoable(set_member_t *member) {
  const output_file_t *output = member->output;
  struct stat st;
  if (lstat(output->path, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return 0;
    if (renameat2(AT_FDCWD, output->temp_path, AT_FDCWD, output->path, RENAME_EXCHANGE) == 0) {
      member->move = move_t::kSwapped;
      return 0;
    }
    if (cannot_swap(errno)) return 0;
    // The earlier file went away since it was looked at: the name is free.
    if (errno != ENOENT) return -1;
  } else if (errno != ENOENT) {
    return -1;
  }
  if (renameat2(AT_FDCWD, output->temp_path, AT_FDCWD, output->path, RENAME_NOREPLACE) == 0) {
    member->move = move_t::kPlaced;
    return 0;
  }
  // A file that appeared under the name meanwhile is replaced as a plain
  // rename would.
  return cannot_swap(errno) || errno == EEXIST ? 0 : -1;
}

// Puts the earlier state of a moved member back: the earlier file under
// its name, or no file where none was.
void undo_move(set_member_t *member) {
  const output_file_t *output = member->output;
  if (member->move == move_t::kSwapped) {
    renameat2(AT_FDCWD, output->temp_path, AT_FDCWD, output->path, RENAME_EXCHANGE);
  } else if (member->move == move_t::kPlaced) {
    unlink(output->path);
  }
  member->move = move_t::kNone;
}

void call_move_hook(size_t moved) {
  if (output_set_move_hook_t hook = move_hook.load(std::memory_order_relaxed)) hook(moved);
}

// Moves the finished members with a temporary file to their names, the
// end held: first those whose move can be undone, then the others. Returns
// 0; or -1, with errno set and the failing member's place in *failed,
// after undoing the moves that can be undone.
int move_all(std::vector<set_member_t> &members, size_t *failed) {
  size_t moved = 0;
  auto give_up = [&](size_t at) {
    const int error = errno;
    for (set_member_t &member : members) undo_move(&member);
    *failed = at;
    errno = error;
    return -1;
  };
  for (size_t at = 0; at < members.size(); at++) {
    set_member_t &member = members[at];
    if (member.output->temp_path == nullptr) continue;
    if (move_undoable(&member) != 0) return give_up(at);
    if (member.move != move_t::kNone) call_move_hook(++moved);
  }
  for (size_t at = 0; at < members.size(); at++) {
    set_member_t &member = members[at];
    if (member.output->temp_path == nullptr || member.move != move_t::kNone) continue;
    if (rename(member.output->temp_path, member.output->path) != 0) return give_up(at);
    member.move = move_t::kReplaced;
    call_move_hook(++moved);
  }
  return 0;
}

}  // namespace

struct output_set_t {
  std::vector<set_member_t> members;
};

output_set_t *output_set_new(void) { return new output_set_t(); }

void output_set_add(output_set_t *set, output_file_t *output) {
  set->members.push_back({output, false, move_t::kNone});
}

void output_set_add_closed(output_set_t *set, output_file_t *output) {
  set->members.push_back({output, true, move_t::kNone});
}

output_set_t *output_set_abandon(output_set_t *set) {
  if (set == nullptr) return nullptr;
  for (set_member_t &member : set->members) {
    if (!member.closed) fclose(member.output->file);
    discard_temp(member.output->temp_path);
    handle_free(member.output);
  }
  delete set;
  return nullptr;
}

int output_set_commit(output_set_t *set, size_t *failed) {
  std::vector<set_member_t> &members = set->members;
  // Every output takes all its bytes before any is moved.
  for (size_t i = 0; i < members.size(); i++) {
    set_member_t &member = members[i];
    if (member.closed) continue;
    int error = output_file_flush_error(member.output);
    member.closed = true;
    if (fclose(member.output->file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
      output_set_abandon(set);
      *failed = i;
      errno = error;
      return -1;
    }
  }

  // Nothing below allocates or ends the process: the end stays held only
  // for the moves.
  temp_file_hold_end();
  const int result = move_all(members, failed);
  const int error = errno;
  if (result == 0) {
    // A temporary name that is free again may come to belong to another
    // file, which the exit handler must leave alone.
    for (set_member_t &member : members) {
      const char *temp_path = member.output->temp_path;
      if (temp_path != nullptr && member.move != move_t::kSwapped) temp_file_unregister(temp_path);
    }
  }
  temp_file_release_end();
  if (result != 0) {
    output_set_abandon(set);
    errno = error;
    return -1;
  }
  // The earlier files swapped out go once the end is free again (removing a
  // large file takes a while); until then their names stay on the list, so
  // an end that comes meanwhile removes them too.
  for (set_member_t &member : members) {
    if (member.move == move_t::kSwapped) discard_temp(member.output->temp_path);
    handle_free(member.output);
  }
  delete set;
  return 0;
}

void output_set_set_move_hook(output_set_move_hook_t hook) { move_hook.store(hook); }
