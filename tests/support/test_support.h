// Helpers shared by the test programs: scratch directories, whole-file
// reads and writes, gzip fixtures, hex fixtures and running a program.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ryx_test {

// True in the address, undefined-behaviour and thread sanitizer builds, where
// every run is several times slower: long tests take a smaller sample there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A fresh directory, removed with everything in it when the object goes
// away. It lies in a directory of the test process's own, made in TMPDIR
// (or /tmp) when the process starts and removed when it exits, with what
// any child of the process left there.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string &name) const;

 private:
  std::string path_;
};

// Bytes from hex text: pairs of hex digits; blanks, line ends and comments
// from '#' to the end of the line are skipped.
std::string hex_bytes(const std::string &hex);
// Reads a hex fixture file from tests/data/<relative>.
std::string hex_fixture(const std::string &relative);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
// Writes bytes gzip-compressed.
void write_gzip_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
// The names in a directory, hidden ones included, sorted.
std::vector<std::string> dir_names(const std::string &dir);
// Makes directories nested in root, each name at most 255 bytes of 'd',
// so that the innermost one's path is exactly length bytes long, and
// returns that path: room for testing names near the system's path limit.
// length must be root's length or at least 2 more.
std::string make_nested_directories(const std::string &root, size_t length);
// For names the system takes only relative to a deep working directory
// (made by make_nested_directories): changes the working directory to deep,
// makes there a directory of 255 's' holding the file "out" (the bytes
// "old") and "link", a symbolic link to it, and calls body with that
// directory's name. The three are removed afterwards, as a path from the
// scratch directory is too long to reach them. Call it in a child process
// (EXPECT_EXIT), which may keep the changed working directory. Returns
// body's result, or 1 to 3 for the step of the setup that failed.
int with_files_in_deep_directory(const std::string &deep, const std::function<int(const std::string &sub)> &body);

// How long a test waits for a program it started to end (and, on the way,
// to show that it is at work). Past it the program is killed and the test
// fails. It is shorter than the five minutes the test runner gives a whole
// test, so an overdue program is killed by the test that started it.
inline constexpr std::chrono::seconds kProgramDeadline{240};

struct RunResult {
  int status = -1;       // exit status, or 128 + signal number
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs argv[0] (a path) with the arguments, feeding stdin_bytes on standard
// input; extra_env entries ("NAME=value") are added to the environment, in
// place of inherited entries of the same name. A program that has not ended
// (and closed its outputs) within the deadline is killed, and the call
// throws.
RunResult run_program(const std::vector<std::string> &argv, const std::string &stdin_bytes = "",
                      const std::vector<std::string> &extra_env = {}, std::chrono::seconds deadline = kProgramDeadline);

// The words that run argv in dir as its working directory, entered before
// argv[0] starts. A program that takes another user id on the way (through
// setpriv, say) then reaches the files of dir by relative names, even where
// a directory above dir is closed to that user, as a TMPDIR of mode 0700 is.
std::vector<std::string> in_directory(const std::string &dir, const std::vector<std::string> &argv);

// run_program with the standard streams listed in closed (0, 1, 2) closed
// in the child before the program starts, as a shell's "<&-", ">&-" and
// "2>&-" close them. A closed stream's output is empty; with 0 closed,
// stdin_bytes goes nowhere.
RunResult run_program_closing(const std::vector<std::string> &argv, const std::vector<int> &closed,
                              const std::string &stdin_bytes = "", const std::vector<std::string> &extra_env = {},
                              std::chrono::seconds deadline = kProgramDeadline);

// run_program under an address-space limit (RLIMIT_AS, as ulimit -v sets
// it) of limit_kb KiB, set by the shell that then becomes the program: every
// mapping the program makes (its libraries, heap and thread stacks) counts.
// The sanitizer runtimes reserve far more than any such limit leaves, so
// tests that use it skip themselves in those builds (kSanitized).
RunResult run_program_with_memory_limit(const std::vector<std::string> &argv, long long limit_kb,
                                        const std::vector<std::string> &extra_env = {});

// run_program through /bin/sh, which applies redirections to the program
// before it starts (" >> out.txt", " > /dev/null"; names quoted with
// shell_word): standard output appended to a file, say. The result's out
// holds only what still reaches the test's pipe.
RunResult run_program_redirected(const std::vector<std::string> &argv, const std::string &redirections,
                                 const std::string &stdin_bytes = "");

// A name of the file that a program's descriptor fd writes: one that leads
// to the descriptor itself (/dev/stdout, /dev/fd/3 and the like, which an
// output that may be a stream takes in place, as it takes "-"), or a name
// of the file.
struct DescriptorName {
  int fd;
  std::string path;
  bool of_descriptor;
};

// For each descriptor of fds in turn, the names of the file at path while
// it is that descriptor of a program: /dev/stdin, /dev/stdout or
// /dev/stderr for 0 to 2, /dev/fd/<fd> and /proc/self/fd/<fd>, then path
// itself, link and hard_link, a symbolic and a hard link made here to path,
// an existing file.
std::vector<DescriptorName> descriptor_names(const std::vector<int> &fds, const std::string &path,
                                             const std::string &link, const std::string &hard_link);

// The redirection for run_program_redirected that appends descriptor fd of
// the program to the file at path: " >> 'path'", " 2>> 'path'" ...
std::string append_redirection(int fd, const std::string &path);

// A run of a program whose descriptor fd was appended (>>) to a file that
// held earlier before the run.
struct AppendedRun {
  int status = -1;
  bool kept = false;  // the file still begins with earlier
  std::string added;  // what the file holds after earlier
  std::string out;    // standard output: added for fd 1, else what reached the test's pipe
  std::string err;    // standard error: added for fd 2, else what reached the test's pipe
};

// Writes earlier to the file at path, runs argv as run_program_redirected
// does with descriptor fd appended to that file, and reads the file.
AppendedRun run_appending(const std::vector<std::string> &argv, int fd, const std::string &path,
                          const std::string &earlier);

// The message, without a line end, that refuses the output named path after
// option because it would be renamed over the regular file of the program's
// descriptor fd ("standard output" for 1, "standard error" for 2,
// "descriptor 3" ...).
std::string descriptor_refusal(const std::string &path, const std::string &option, int fd);

// run_program under a file-size limit (RLIMIT_FSIZE, as ulimit -f sets it)
// of limit_bytes, a multiple of 512: no file the program writes may grow
// beyond it. The signal such a write raises keeps the action the program
// gives it.
RunResult run_program_with_file_limit(const std::vector<std::string> &argv, long long limit_bytes,
                                      const std::vector<std::string> &extra_env = {});

// A named pipe whose write end stays open while the object lives (opened
// read-write, so opening does not wait for a reader): a program reading it
// gets the bytes written and then waits for more, still at work.
class HeldFifo {
 public:
  HeldFifo(const std::string &path, const std::string &bytes);
  ~HeldFifo();
  // Closes the write end early: the reader sees the end of its input.
  void close_end();
  // Waits (up to a minute) until the process pid has the pipe open for
  // reading, then closes the write end: a reader that opened the pipe only
  // afterwards would wait for a writer forever.
  void close_end_once_open_in(int pid);
  HeldFifo(const HeldFifo &) = delete;
  HeldFifo &operator=(const HeldFifo &) = delete;

 private:
  std::string path_;
  int fd_;
};

// A named pipe at path fed with bytes by a thread of its own: the thread
// waits up to a minute for a reader to open the pipe (so the bytes may be
// larger than the pipe's buffer, and a program that never opens it does not
// hang the test), writes everything and closes it; a reader that goes away
// early ends the writing. With endless set the bytes are written again and
// again until the reader goes away, or until the next copy would pass
// kEndlessFeedLimit bytes in all: the reader then sees the end of its input,
// so a program that copies what it reads never fills the disk. The
// destructor waits for the thread.
inline constexpr size_t kEndlessFeedLimit = size_t{256} << 20;

class FedFifo {
 public:
  FedFifo(const std::string &path, std::string bytes, bool endless = false);
  ~FedFifo();
  FedFifo(const FedFifo &) = delete;
  FedFifo &operator=(const FedFifo &) = delete;

 private:
  std::thread writer_;
};

// A named pipe made at path whose read end the object holds open without
// waiting (O_NONBLOCK): a program that opens the pipe for writing goes on at
// once instead of waiting for a reader, and drain() returns what was written
// to it so far (up to the pipe's buffer).
class WatchedFifo {
 public:
  explicit WatchedFifo(const std::string &path);
  ~WatchedFifo();
  std::string drain();
  WatchedFifo(const WatchedFifo &) = delete;
  WatchedFifo &operator=(const WatchedFifo &) = delete;

 private:
  int fd_;
};

// A unix stream socket bound at path (which becomes a socket file), open
// while the object lives. Throws when it cannot be made.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string &path);
  ~BoundSocket();
  BoundSocket(const BoundSocket &) = delete;
  BoundSocket &operator=(const BoundSocket &) = delete;

 private:
  int fd_;
};

// Watches a directory, from construction on, for the names made in it
// (created or moved in): a temporary file a program removed before the
// test looks was still made there, so the test can tell that the program
// used the directory it was given.
class CreationWatch {
 public:
  explicit CreationWatch(const std::string &dir);
  ~CreationWatch();
  // True once a name starting with prefix was made in the directory.
  bool made_name_starting(const std::string &prefix);
  CreationWatch(const CreationWatch &) = delete;
  CreationWatch &operator=(const CreationWatch &) = delete;

 private:
  int fd_;
  std::vector<std::string> made_;
};

// 1 when dir holds a name starting with prefix.
bool has_name_starting(const std::string &dir, const std::string &prefix);

// Where run_and_act puts the program's standard streams.
struct ActStreams {
  std::string in = "/dev/null";   // opened for reading (a named pipe, say)
  int out = -1;                   // a descriptor of the test's, e.g. a pipe's write end; -1: /dev/null
  std::string err = "/dev/null";  // created or emptied for writing
};

// Starts argv[0] (a path) with the arguments and the standard streams of
// streams (by default all on /dev/null), polls running() until it returns
// true, then calls act with the process id, and waits for the program.
// Returns the status as run_program does (128 + the signal number when a
// signal ended it), also when the program ended before running() held (act
// is then not called). The program gets SIGPIPE with its default action,
// as a shell starts it, even when the test process ignores it. extra_env
// is taken as by run_program. Without running() and then the end within
// the deadline, the program is killed and the call throws.
int run_and_act(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                const std::function<bool()> &running, const std::function<void(int)> &act,
                const ActStreams &streams = ActStreams(), std::chrono::seconds deadline = kProgramDeadline);

// A pipe for a program's standard output (ActStreams::out) read by the
// test the way `| head` reads: as much as it wants, then it quits.
class QuittingReader {
 public:
  QuittingReader();
  ~QuittingReader();
  QuittingReader(const QuittingReader &) = delete;
  QuittingReader &operator=(const QuittingReader &) = delete;
  // The descriptor to give the program as its standard output.
  int write_end() const { return write_end_; }
  // Reads what has come without waiting; true once at least bytes came.
  bool has_read(size_t bytes);
  // Closes the read end: the program's next write finds no reader.
  void quit();

 private:
  int read_end_;
  int write_end_;
  size_t read_ = 0;
};

// run_and_act with the program's standard output read by a QuittingReader
// (as `| head` reads it) and its standard error going to err_path: once
// running() holds, the reader quits, and then after_quit is called with
// the process id (to end an input the program waits on, say, so that its
// next write finds no reader).
int run_with_quitting_reader(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                             const std::string &err_path, const std::function<bool()> &running,
                             const std::function<void(int)> &after_quit);

// run_and_act whose act sends the signal.
int run_and_signal(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                   const std::function<bool()> &running, int signal_number);

// run_program on the program of this build tree named name (see
// program_path) with the given arguments.
RunResult run_tool(const std::string &name, std::vector<std::string> words);

// The word in single quotes for a POSIX shell, its own quotes escaped: any
// path survives a command line built for sh -c.
std::string shell_word(const std::string &word);

// Path of a program built in this build tree, e.g. program_path("ryx_pick").
std::string program_path(const std::string &name);

// The environment words (for run_program's extra_env) that make the
// program a test starts fail the close of every file whose path matches
// pattern (fnmatch; a removed temporary file by the path it had), or with
// nth of 0 or more only the nth such close of the run: the file is closed
// and the close then fails with EIO ("Input/output error"). With
// count_path, the number of such closes is written to that file when the
// program ends normally (give nth kNoFailingClose to only count them). The
// words preload the library of fail_close.cpp into that program alone;
// under the address sanitizer, which wants its runtime first among the
// libraries, they also turn its check of that order off. Give the pattern
// as the system shows the path: without symbolic links on the way
// (std::filesystem::canonical), as a TMPDIR may lead through one.
inline constexpr int kNoFailingClose = 1 << 30;
std::vector<std::string> failing_close_env(const std::string &pattern, int nth = -1,
                                           const std::string &count_path = "");

// The environment words (for run_program's or run_and_act's extra_env)
// that make the program a test starts stop itself (SIGSTOP) once, just
// after the first fwrite that takes a stream of a file whose path matches
// pattern (as for failing_close_env) past `past` bytes: a point of its
// work the test can wait for (waitid with WSTOPPED) and act at, then let
// the program go on (SIGCONT), whatever the timing of the two. The words
// preload the library of stop_at_write.cpp as failing_close_env preloads
// its own.
std::vector<std::string> stop_at_write_env(const std::string &pattern, long long past);

// Closes every descriptor of this process that is open on the file at path
// (as /proc/self/fd shows them), behind the back of the reader that holds
// it, so that the reader's own close then fails (EBADF, "Bad file
// descriptor"): a close failure within the test process, for death tests.
// Returns how many were closed.
int close_behind(const std::string &path);

// Runs body on a thread of its own whose stack holds stack_bytes (at least
// the system's minimum) and waits for it: a walk that recursed as deep as
// its input would overflow such a stack and end the test program.
void run_with_stack(size_t stack_bytes, const std::function<void()> &body);

// Limits the address space to what the process uses now plus room bytes (1
// MiB unless given): room for small allocations, none for a thread stack
// or a larger buffer. For death tests of thread starts and allocations
// (sanitizer runtimes reserve address space, so those builds cannot apply
// it). Exits with 3 or 4 when the limit cannot be read or set.
void limit_address_space_to_current_use(size_t room = size_t{1} << 20);

}  // namespace ryx_test
