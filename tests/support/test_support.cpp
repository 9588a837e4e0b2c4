#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace ryx_test {

namespace {

// The environment word through which the processes a test process starts
// (the children of death tests among them) find its scratch root.
constexpr const char *kScratchRootVariable = "RYX_TEST_SCRATCH_ROOT";

// A fresh directory made from a template ending in XXXXXX; empty when it
// cannot be made.
std::string make_temp_dir(const std::string &templ) {
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

// Gives the owner every right on dir and on each directory below it, so
// that a tree a test made unreadable or unwritable can still be removed.
void open_up(const std::filesystem::path &dir) {
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == std::filesystem::file_type::directory) open_up(it->path());
  }
}

void remove_tree(const std::string &path) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::directory) return;
  open_up(path);
  std::filesystem::remove_all(path, ec);
}

// The directory, in TMPDIR (or /tmp), that holds every scratch directory
// of a test process and of the processes it starts. It is made when the
// test process starts, before any fork, and named to its children through
// the environment, so that a child of a death test, which ends with _exit
// and runs no destructor, still makes its scratch directories inside it.
// The process that made it removes it, with whatever its children left
// there, when it exits.
class ScratchRoot {
 public:
  static ScratchRoot &get() {
    static ScratchRoot root;
    return root;
  }
  const std::string &path() const { return path_; }
  ~ScratchRoot() {
    if (owner_ == getpid()) remove_tree(path_);
  }

 private:
  ScratchRoot() {
    const char *inherited = getenv(kScratchRootVariable);
    struct stat st;
    if (inherited != nullptr && *inherited != '\0' && stat(inherited, &st) == 0 && S_ISDIR(st.st_mode)) {
      path_ = inherited;
      return;
    }
    const char *base = getenv("TMPDIR");
    path_ = make_temp_dir(std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ryx_test_XXXXXX");
    if (path_.empty()) return;
    owner_ = getpid();
    setenv(kScratchRootVariable, path_.c_str(), 1);
  }

  std::string path_;
  pid_t owner_ = -1;
};

[[maybe_unused]] const bool kScratchRootMade = !ScratchRoot::get().path().empty();

}  // namespace

ScratchDir::ScratchDir() {
  const std::string &root = ScratchRoot::get().path();
  if (!root.empty()) path_ = make_temp_dir(root + "/XXXXXX");
  if (path_.empty()) throw std::runtime_error("mkdtemp failed");
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

std::string ScratchDir::file(const std::string &name) const { return path_ + "/" + name; }

std::string hex_bytes(const std::string &hex) {
  std::string out;
  int high = -1;
  for (size_t i = 0; i < hex.size(); i++) {
    char c = hex[i];
    if (c == '#') {
      while (i < hex.size() && hex[i] != '\n') i++;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    else throw std::runtime_error(std::string("bad hex character: ") + c);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::runtime_error("odd number of hex digits");
  return out;
}

std::string hex_fixture(const std::string &relative) {
  return hex_bytes(read_file(std::string(RYX_TEST_DATA_DIR) + "/" + relative));
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_gzip_file(const std::string &path, const std::string &bytes) {
  gzFile gz = gzopen(path.c_str(), "wb");
  if (gz == nullptr) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty() && gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())) <= 0)
    throw std::runtime_error("gzwrite failed");
  if (gzclose(gz) != Z_OK) throw std::runtime_error("gzclose failed");
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> dir_names(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string make_nested_directories(const std::string &root, size_t length) {
  std::string path = root;
  while (path.size() < length) {
    // Each level adds "/" and a name of 1 to 255 bytes; a last step of a
    // single byte would leave no room for a name, so the one before it
    // is made shorter.
    const size_t remaining = length - path.size();
    if (remaining < 2) throw std::runtime_error("no room for a directory name");
    size_t step = std::min<size_t>(remaining, 256);
    if (remaining - step == 1) step--;
    path += "/" + std::string(step - 1, 'd');
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir failed: " + path);
  }
  return path;
}

int with_files_in_deep_directory(const std::string &deep, const std::function<int(const std::string &sub)> &body) {
  if (chdir(deep.c_str()) != 0) return 1;
  const std::string sub(255, 's');
  if (mkdir(sub.c_str(), 0700) != 0) return 2;
  const std::string file = sub + "/out", link = sub + "/link";
  write_file(file, "old");
  if (symlink("out", link.c_str()) != 0) return 3;
  const int result = body(sub);
  unlink(link.c_str());
  unlink(file.c_str());
  rmdir(sub.c_str());
  return result;
}

namespace {

// The name of an environment word: what comes before its first '='.
std::string env_name(const std::string &word) { return word.substr(0, word.find('=')); }

// The arguments and the environment (this process's, with extra_env in
// place of the inherited words of the same names) of a program to start,
// kept alive with the pointer arrays posix_spawn takes. An inherited word
// is left out rather than followed by the new one, as getenv returns the
// first word of a name: an inherited TMPDIR would win over the test's.
struct SpawnWords {
  std::vector<std::string> env_store;
  std::vector<char *> args;
  std::vector<char *> env;

  SpawnWords(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env) {
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> replaced;
    for (const auto &e : extra_env) replaced.push_back(env_name(e));
    for (char **e = environ; *e != nullptr; e++) {
      const std::string word(*e);
      if (std::find(replaced.begin(), replaced.end(), env_name(word)) == replaced.end()) env_store.push_back(word);
    }
    for (const auto &e : extra_env) env_store.push_back(e);
    for (auto &e : env_store) env.push_back(e.data());
    env.push_back(nullptr);
  }
};

int status_of(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

int wait_status(pid_t pid) {
  int wstatus;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return status_of(wstatus);
}

// Ends a program that overran its deadline: it is killed and reaped, and
// the test fails, saying what it waited for.
[[noreturn]] void kill_overdue(pid_t pid, const std::string &program, const std::string &waited_for,
                               std::chrono::seconds deadline) {
  kill(pid, SIGKILL);
  wait_status(pid);
  throw std::runtime_error(program + " was killed: " + waited_for + " took longer than " +
                           std::to_string(deadline.count()) + " s");
}

// The status of pid once it ends; past until it is killed.
int wait_status_until(pid_t pid, std::chrono::steady_clock::time_point until, const std::string &program,
                      std::chrono::seconds deadline) {
  for (;;) {
    int wstatus;
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) return status_of(wstatus);
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() >= until) kill_overdue(pid, program, "its end", deadline);
    usleep(1000);
  }
}

}  // namespace

RunResult run_program(const std::vector<std::string> &argv, const std::string &stdin_bytes,
                      const std::vector<std::string> &extra_env, std::chrono::seconds deadline) {
  return run_program_closing(argv, {}, stdin_bytes, extra_env, deadline);
}

RunResult run_program_closing(const std::vector<std::string> &argv, const std::vector<int> &closed,
                              const std::string &stdin_bytes, const std::vector<std::string> &extra_env,
                              std::chrono::seconds deadline) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  // In the child, after the pipes took their places: the program starts
  // without these streams, and the pipe's other end sees no writer.
  for (int fd : closed) {
    if (fd < 0 || fd > 2) throw std::runtime_error("only a standard stream can be closed");
    posix_spawn_file_actions_addclose(&actions, fd);
  }

  SpawnWords words(argv, extra_env);
  pid_t pid;
  int rc = posix_spawn(&pid, words.args[0], &actions, nullptr, words.args.data(), words.env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  }

  // Feed standard input and drain both outputs together so that no side
  // blocks on a full pipe.
  RunResult result;
  size_t written = 0;
  signal(SIGPIPE, SIG_IGN);
  if (stdin_bytes.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else if (fcntl(in_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
    throw std::runtime_error("fcntl failed");
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto close_pipes = [&] {
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]})
      if (fd >= 0) close(fd);
  };
  while (out_open || err_open || in_pipe[1] >= 0) {
    struct pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int ready = left.count() > 0 ? poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) : 0;
    if (ready == 0) {
      close_pipes();
      kill_overdue(pid, argv[0], "its end", deadline);
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      close_pipes();
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < n; i++) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_pipe[1]) {
        // Without waiting: a program that stops reading must not hold the
        // test in a write past its deadline.
        ssize_t w = write(in_pipe[1], stdin_bytes.data() + written, stdin_bytes.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (w < 0 || written == stdin_bytes.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        if (fds[i].fd == out_pipe[0]) out_open = false;
        else err_open = false;
        continue;
      }
      (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);

  // The outputs are closed, but the program may have closed them itself
  // and gone on: its end, too, is waited for only until the deadline.
  result.status = wait_status_until(pid, until, argv[0], deadline);
  return result;
}

RunResult run_program_redirected(const std::vector<std::string> &argv, const std::string &redirections,
                                 const std::string &stdin_bytes) {
  std::vector<std::string> words = {"/bin/sh", "-c", "exec \"$@\"" + redirections, "sh"};
  words.insert(words.end(), argv.begin(), argv.end());
  return run_program(words, stdin_bytes);
}

std::vector<DescriptorName> descriptor_names(const std::vector<int> &fds, const std::string &path,
                                             const std::string &link, const std::string &hard_link) {
  if (symlink(path.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
  if (::link(path.c_str(), hard_link.c_str()) != 0) throw std::runtime_error("cannot link " + hard_link);
  static const char *const kStandard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  std::vector<DescriptorName> names;
  for (const int fd : fds) {
    const std::string number = std::to_string(fd);
    if (fd >= 0 && fd <= 2) names.push_back({fd, kStandard[fd], true});
    names.push_back({fd, "/dev/fd/" + number, true});
    names.push_back({fd, "/proc/self/fd/" + number, true});
    for (const std::string &name : {path, link, hard_link}) names.push_back({fd, name, false});
  }
  return names;
}

std::string append_redirection(int fd, const std::string &path) {
  return " " + (fd == 1 ? std::string() : std::to_string(fd)) + ">> " + shell_word(path);
}

AppendedRun run_appending(const std::vector<std::string> &argv, int fd, const std::string &path,
                          const std::string &earlier) {
  write_file(path, earlier);
  const RunResult r = run_program_redirected(argv, append_redirection(fd, path));
  const std::string text = read_file(path);
  AppendedRun run;
  run.status = r.status;
  run.kept = text.compare(0, earlier.size(), earlier) == 0;
  run.added = run.kept ? text.substr(earlier.size()) : text;
  run.out = fd == 1 ? run.added : r.out;
  run.err = fd == 2 ? run.added : r.err;
  return run;
}

std::string descriptor_refusal(const std::string &path, const std::string &option, int fd) {
  static const char *const kStandard[] = {"standard input", "standard output", "standard error"};
  const std::string descriptor = fd >= 0 && fd <= 2 ? kStandard[fd] : "descriptor " + std::to_string(fd);
  return "The output " + path + " after " + option + " is " + descriptor +
         ", a regular file it would replace whole; the file must be a file of its own";
}

RunResult run_program_with_file_limit(const std::vector<std::string> &argv, long long limit_bytes,
                                      const std::vector<std::string> &extra_env) {
  if (limit_bytes < 0 || limit_bytes % 512 != 0) throw std::runtime_error("file limit not a multiple of 512");
  // The shell's ulimit -f counts blocks of 512 bytes (POSIX) and sets the
  // limit for the program it then becomes.
  std::vector<std::string> words = {"/bin/sh", "-c", "ulimit -f " + std::to_string(limit_bytes / 512) + "; exec \"$@\"",
                                    "sh"};
  words.insert(words.end(), argv.begin(), argv.end());
  return run_program(words, "", extra_env);
}

RunResult run_program_with_memory_limit(const std::vector<std::string> &argv, long long limit_kb,
                                        const std::vector<std::string> &extra_env) {
  if (limit_kb <= 0) throw std::runtime_error("memory limit not positive");
  std::vector<std::string> words = {"/bin/sh", "-c", "ulimit -v " + std::to_string(limit_kb) + " && exec \"$@\"", "sh"};
  words.insert(words.end(), argv.begin(), argv.end());
  return run_program(words, "", extra_env);
}

std::vector<std::string> in_directory(const std::string &dir, const std::vector<std::string> &argv) {
  std::vector<std::string> words = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir};
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

HeldFifo::HeldFifo(const std::string &path, const std::string &bytes) : path_(path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open fifo " + path);
  // The bytes must fit the pipe's buffer, or this write would wait.
  if (bytes.size() > 60000 || write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot fill fifo " + path);
}

FedFifo::FedFifo(const std::string &path, std::string bytes, bool endless) {
  signal(SIGPIPE, SIG_IGN);
  std::filesystem::remove(path);
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  if (endless && bytes.empty()) throw std::runtime_error("an endless fifo needs bytes");
  writer_ = std::thread([path, bytes = std::move(bytes), endless] {
    // Opening without waiting fails with ENXIO until a reader is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int fd;
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    bool reader_there = true;
    size_t total = 0;
    do {
      for (size_t done = 0; reader_there && done < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        reader_there = put > 0;
        if (reader_there) done += static_cast<size_t>(put);
      }
      total += bytes.size();
    } while (endless && reader_there && total + bytes.size() <= kEndlessFeedLimit);
    close(fd);
  });
}

FedFifo::~FedFifo() { writer_.join(); }

HeldFifo::~HeldFifo() { close_end(); }

WatchedFifo::WatchedFifo(const std::string &path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open fifo " + path);
}

WatchedFifo::~WatchedFifo() { close(fd_); }

std::string WatchedFifo::drain() {
  std::string bytes;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd_, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
  return bytes;
}

BoundSocket::BoundSocket(const std::string &path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A socket's address holds about a hundred bytes, less than the path of
  // a scratch directory may take: a longer path is reached through the
  // process's descriptor of its directory.
  std::string name = path;
  int dir_fd = -1;
  const size_t slash = path.rfind('/');
  if (path.size() >= sizeof address.sun_path && slash != std::string::npos) {
    dir_fd = open(path.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) name = "/proc/self/fd/" + std::to_string(dir_fd) + path.substr(slash);
  }
  const bool fits = fd_ >= 0 && name.size() < sizeof address.sun_path;
  if (fits) memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const bool bound = fits && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  if (dir_fd >= 0) close(dir_fd);
  if (!bound) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot bind socket " + path);
  }
}

BoundSocket::~BoundSocket() { close(fd_); }

void HeldFifo::close_end() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void HeldFifo::close_end_once_open_in(int pid) {
  struct stat fifo;
  if (stat(path_.c_str(), &fifo) != 0) throw std::runtime_error("cannot stat fifo " + path_);
  const std::string process = "/proc/" + std::to_string(pid);
  // True when the descriptor named fd of the process is open for reading
  // alone, as /proc/<pid>/fdinfo/<fd> shows its flags (in octal).
  auto reads_only = [&](const std::string &fd) {
    std::ifstream info(process + "/fdinfo/" + fd);
    std::string key;
    while (info >> key) {
      if (key != "flags:") continue;
      unsigned long flags = 0;
      return static_cast<bool>(info >> std::oct >> flags) && (flags & O_ACCMODE) == O_RDONLY;
    }
    return false;
  };
  // The process's descriptors, each a link to what it has open. Only a
  // reader's counts: a child forked from this process (as a command is
  // started) holds this object's end, open for reading and writing, until
  // it starts its program.
  auto has_it_open = [&] {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(process + "/fd", ec)) {
      struct stat open_file;
      if (stat(entry.path().c_str(), &open_file) == 0 && open_file.st_dev == fifo.st_dev &&
          open_file.st_ino == fifo.st_ino && reads_only(entry.path().filename().string()))
        return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!has_it_open() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  close_end();
}

QuittingReader::QuittingReader() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end_ = ends[0];
  write_end_ = ends[1];
  if (fcntl(read_end_, F_SETFL, O_NONBLOCK) != 0) throw std::runtime_error("fcntl failed");
}

QuittingReader::~QuittingReader() {
  quit();
  close(write_end_);
}

bool QuittingReader::has_read(size_t bytes) {
  char buffer[4096];
  ssize_t got;
  while (read_end_ >= 0 && read_ < bytes && (got = read(read_end_, buffer, sizeof buffer)) > 0)
    read_ += static_cast<size_t>(got);
  return read_ >= bytes;
}

void QuittingReader::quit() {
  if (read_end_ >= 0) close(read_end_);
  read_end_ = -1;
}

CreationWatch::CreationWatch(const std::string &dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot watch " + dir);
  }
}

CreationWatch::~CreationWatch() { close(fd_); }

bool CreationWatch::made_name_starting(const std::string &prefix) {
  alignas(struct inotify_event) char buffer[65536];
  ssize_t got;
  while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
      if (event->len > 0) made_.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  for (const std::string &name : made_)
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

bool has_name_starting(const std::string &dir, const std::string &prefix) {
  for (const std::string &name : dir_names(dir))
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

int run_and_signal(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                   const std::function<bool()> &running, int signal_number) {
  return run_and_act(argv, extra_env, running, [signal_number](int pid) { kill(pid, signal_number); });
}

int run_with_quitting_reader(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                             const std::string &err_path, const std::function<bool()> &running,
                             const std::function<void(int)> &after_quit) {
  QuittingReader head;
  ActStreams streams;
  streams.out = head.write_end();
  streams.err = err_path;
  return run_and_act(
      argv, extra_env, running,
      [&](int pid) {
        head.quit();
        after_quit(pid);
      },
      streams);
}

int run_and_act(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                const std::function<bool()> &running, const std::function<void(int)> &act, const ActStreams &streams,
                std::chrono::seconds deadline) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
  if (streams.out >= 0)
    posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_action;
  sigemptyset(&default_action);
  sigaddset(&default_action, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_action);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  SpawnWords words(argv, extra_env);
  pid_t pid;
  int rc = posix_spawn(&pid, words.args[0], &actions, &attributes, words.args.data(), words.env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));

  // Polls for the sign that the program is at work; one that ended first
  // is reported as it ended, unsignalled. Without the sign and then the
  // end in time the program is killed and the test fails: a program that
  // never shows the sign (its files went elsewhere, say) holds neither the
  // test nor the disk that takes what it copies.
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int wstatus;
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) return status_of(wstatus);
    if (running()) break;
    if (std::chrono::steady_clock::now() >= until) kill_overdue(pid, argv[0], "the sign of its work", deadline);
    usleep(1000);
  }
  try {
    act(pid);
  } catch (...) {
    kill(pid, SIGKILL);
    wait_status(pid);
    throw;
  }
  return wait_status_until(pid, until, argv[0], deadline);
}

RunResult run_tool(const std::string &name, std::vector<std::string> words) {
  words.insert(words.begin(), program_path(name));
  return run_program(words);
}

std::string program_path(const std::string &name) {
  return std::string(RYX_BINARY_DIR) + "/bin/" + name;
}

namespace {

// The words that preload the test library of this build tree named
// library (libryx_<library>.so) into a program. The address sanitizer
// wants its runtime first among the libraries: its check of that order is
// turned off.
std::vector<std::string> preload_env(const std::string &library) {
  std::vector<std::string> words = {"LD_PRELOAD=" + std::string(RYX_BINARY_DIR) + "/tests/libryx_" + library + ".so"};
#if defined(__SANITIZE_ADDRESS__)
  const char *inherited = getenv("ASAN_OPTIONS");
  words.push_back("ASAN_OPTIONS=" + std::string(inherited != nullptr ? inherited : "") +
                  (inherited != nullptr && *inherited != '\0' ? ":" : "") + "verify_asan_link_order=0");
#endif
  return words;
}

}  // namespace

std::vector<std::string> failing_close_env(const std::string &pattern, int nth, const std::string &count_path) {
  std::vector<std::string> words = preload_env("fail_close");
  words.push_back("RYX_FAIL_CLOSE=" + pattern);
  if (nth >= 0) words.push_back("RYX_FAIL_CLOSE_NTH=" + std::to_string(nth));
  if (!count_path.empty()) words.push_back("RYX_FAIL_CLOSE_COUNT=" + count_path);
  return words;
}

std::vector<std::string> stop_at_write_env(const std::string &pattern, long long past) {
  std::vector<std::string> words = preload_env("stop_at_write");
  words.push_back("RYX_STOP_AT_WRITE=" + pattern);
  words.push_back("RYX_STOP_AT_WRITE_PAST=" + std::to_string(past));
  return words;
}

int close_behind(const std::string &path) {
  const std::filesystem::path target = std::filesystem::canonical(path);
  std::vector<int> open_on_path;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(entry.path(), error);
    if (!error && link == target) open_on_path.push_back(std::stoi(entry.path().filename().string()));
  }
  // Closed once the listing is done: its own descriptor is among them.
  for (int fd : open_on_path) close(fd);
  return static_cast<int>(open_on_path.size());
}

void run_with_stack(size_t stack_bytes, const std::function<void()> &body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) throw std::runtime_error("pthread_attr_init failed");
  const size_t bytes = std::max<size_t>(stack_bytes, PTHREAD_STACK_MIN);
  if (pthread_attr_setstacksize(&attributes, bytes) != 0) throw std::runtime_error("pthread_attr_setstacksize failed");
  pthread_t thread;
  auto run = [](void *p) -> void * {
    (*static_cast<const std::function<void()> *>(p))();
    return nullptr;
  };
  const int started = pthread_create(&thread, &attributes, run, const_cast<std::function<void()> *>(&body));
  pthread_attr_destroy(&attributes);
  if (started != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
}

void limit_address_space_to_current_use(size_t room) {
  long pages = 0;
  FILE *statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(3);
  fclose(statm);
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
  struct rlimit rl;
  rl.rlim_cur = limit;
  rl.rlim_max = limit;
  if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(4);
}

std::string shell_word(const std::string &word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace ryx_test
