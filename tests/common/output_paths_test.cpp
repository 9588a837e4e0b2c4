// Start-of-run checks of output and input names.
#include "common/output_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/inherited_fds.h"
#include "test_support.h"

namespace {

using ryx_test::ScratchDir;
using ryx_test::write_file;

TEST(OutputPaths, FindsTheFirstEmptyName) {
  const output_path_t none[] = {{"-o", "a.fa"}, {"-f", nullptr}, {"-e", "b.txt"}};
  EXPECT_EQ(output_paths_find_empty(none, 3), nullptr);
  const output_path_t two[] = {{"-o", "a.fa"}, {"-f", ""}, {"-e", ""}};
  const output_path_t *found = output_paths_find_empty(two, 3);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->option, "-f");
}

TEST(OutputPaths, SameFileByInodeLinkOrNameInTheSameDirectory) {
  ScratchDir dir;
  write_file(dir.file("a.fa"), ">x\nACGT\n");
  write_file(dir.file("b.fa"), ">x\nACGT\n");
  ASSERT_EQ(symlink(dir.file("a.fa").c_str(), dir.file("link.fa").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  const struct {
    std::string a, b;
    int same;
  } cases[] = {
      {dir.file("a.fa"), dir.file("a.fa"), 1},
      {dir.file("a.fa"), dir.file("link.fa"), 1},
      {dir.file("a.fa"), dir.file("sub/../a.fa"), 1},
      {dir.file("a.fa"), dir.file("b.fa"), 0},
      {dir.file("new.fa"), dir.file("new.fa"), 1},
      {dir.file("new.fa"), dir.file("sub/../new.fa"), 1},
      {dir.file("new.fa"), dir.file("sub/new.fa"), 0},
      {dir.file("new.fa"), dir.file("other.fa"), 0},
      {dir.file("new.fa"), dir.file("a.fa"), 0},
      {dir.file("missing/new.fa"), dir.file("missing/new.fa"), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(output_paths_same(c.a.c_str(), c.b.c_str()), c.same) << c.a << " " << c.b;
}

TEST(OutputPaths, RefusesTwoOutputsThatAreOneFile) {
  ScratchDir dir;
  const std::string c = dir.file("c.fa");
  const std::string link = dir.file("l.fa");
  write_file(c, "old");
  ASSERT_EQ(symlink(c.c_str(), link.c_str()), 0);
  const output_path_t outputs[] = {{"-o", c.c_str()}, {"-e", nullptr}, {"-f", link.c_str()}};
  EXPECT_EXIT(output_paths_refuse_clashes(outputs, 3, nullptr, 0), testing::ExitedWithCode(1),
              "The outputs of -o and -f are the same file " + c + "\\.");
  const std::string fresh = dir.file("fresh.fa");
  const output_path_t unborn[] = {{"-o", fresh.c_str()}, {"--savereads", fresh.c_str()}};
  EXPECT_EXIT(output_paths_refuse_clashes(unborn, 2, nullptr, 0), testing::ExitedWithCode(1),
              "The outputs of -o and --savereads are the same file");
  // A pipe would mix the two outputs into one stream.
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const output_path_t piped[] = {{"-o", pipe.c_str()}, {"-e", pipe.c_str()}};
  EXPECT_EXIT(output_paths_refuse_clashes(piped, 2, nullptr, 0), testing::ExitedWithCode(1),
              "The outputs of -o and -e are the same file " + pipe + "\\.");
}

// A character device takes every output written to it in place, one after
// the other: outputs may share it.
TEST(OutputPaths, OutputsMayShareACharacterDevice) {
  const output_path_t outputs[] = {{"-o", "/dev/null"}, {"-f", "/dev/null"}, {"-e", "/dev/null"}};
  EXPECT_EXIT(
      {
        output_paths_refuse_clashes(outputs, 3, nullptr, 0);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(OutputPaths, RefusesAnOutputThatIsAnInputAndPassesDistinctFiles) {
  ScratchDir dir;
  const std::string reads = dir.file("reads.fq");
  write_file(reads, "@r\nACGT\n+\nIIII\n");
  const std::string out = dir.file("out.fa");
  const char *inputs[] = {nullptr, reads.c_str()};
  const output_path_t bad[] = {{"-o", out.c_str()}, {"-f", reads.c_str()}};
  EXPECT_EXIT(output_paths_refuse_clashes(bad, 2, inputs, 2), testing::ExitedWithCode(1),
              "The output file " + reads + " is also an input file\\.");
  const std::string other = dir.file("out.gff");
  const output_path_t good[] = {{"-o", out.c_str()}, {"-f", other.c_str()}};
  output_paths_refuse_clashes(good, 2, inputs, 2);
  SUCCEED() << "distinct outputs pass";
}

// One output decided on after the start is held to the same rules; the
// caller learns of a clash from the result and the message, and goes on.
TEST(OutputPaths, ReportsTheClashOfOneOutputAndReturns) {
  ScratchDir dir;
  const std::string reads = dir.file("reads.fq");
  write_file(reads, "@r\nACGT\n+\nIIII\n");
  const std::string link = dir.file("graph.dot");
  ASSERT_EQ(symlink(reads.c_str(), link.c_str()), 0);
  const std::string fresh = dir.file("contigs.txt");
  const std::string fresh_again = dir.file("./contigs.txt");
  const std::string out = dir.file("out.fa");
  const std::string other = dir.file("other.txt");
  const char *inputs[] = {nullptr, reads.c_str()};
  const output_path_t others[] = {{"-o", out.c_str()}, {"-f", nullptr}, {"-e", fresh_again.c_str()},
                                  {"--memoryusage", "/dev/null"}};
  const struct {
    output_path_t output;
    int result;
    std::string message;
  } cases[] = {
      {{"s", link.c_str()}, -1, "The output file " + link + " is also an input file.\n"},
      {{"sc", fresh.c_str()}, -1, "The outputs of sc and -e are the same file " + fresh + ".\n"},
      {{"s", "/dev/null"}, 0, ""},
      {{"s", other.c_str()}, 0, ""},
      {{"s", nullptr}, 0, ""},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(output_paths_report_clash(&c.output, others, 4, inputs, 2), c.result) << c.message;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// "-" is compared as what it stands for: standard output among the
// outputs, standard input among the inputs (here both regular files).
TEST(OutputPaths, DashIsComparedAsStandardInputOrOutput) {
  ScratchDir dir;
  const std::string reads = dir.file("reads.fq"), log = dir.file("log.txt");
  write_file(reads, "@r\nACGT\n+\nIIII\n");
  write_file(log, "");
  const std::string named_dash = dir.file("-");
  write_file(named_dash, "a file named -");
  struct Case {
    const char *name;
    std::vector<output_path_t> outputs;
    std::vector<const char *> inputs;
    std::string err;  // empty: no clash
  } cases[] = {
      {"output of standard input", {{"-o", reads.c_str()}}, {"-"},
       "The output file " + reads + " is also an input file\\."},
      {"standard output of an input", {{"-o", "-"}}, {log.c_str()}, "The output file - is also an input file\\."},
      {"standard output and its file", {{"-o", "-"}, {"-f", log.c_str()}}, {},
       "The outputs of -o and -f are the same file -\\."},
      {"standard input is another file", {{"-o", log.c_str()}}, {"-"}, ""},
      {"the file named - is no output", {{"-o", named_dash.c_str()}}, {"-"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (chdir(dir.path().c_str()) != 0) _exit(3);
          const int in = open(reads.c_str(), O_RDONLY);
          const int out = open(log.c_str(), O_WRONLY);
          if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(4);
          output_paths_refuse_clashes(c.outputs.data(), c.outputs.size(), c.inputs.data(), c.inputs.size());
          _exit(0);
        },
        testing::ExitedWithCode(c.err.empty() ? 0 : 1), c.err);
  }
}

TEST(OutputPaths, StreamsAreTheInputsThatAreNeitherFilesNorDirectories) {
  ScratchDir dir;
  write_file(dir.file("reads.fq"), "");
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  EXPECT_EQ(input_path_is_stream(dir.file("reads.fq").c_str()), 0);
  EXPECT_EQ(input_path_is_stream(dir.path().c_str()), 0);
  EXPECT_EQ(input_path_is_stream(dir.file("missing").c_str()), 0);
  EXPECT_EQ(input_path_is_stream(dir.file("pipe").c_str()), 1);
  EXPECT_EQ(input_path_is_stream("/dev/null"), 1);
}

std::string refusal_text(const std::string &path, const std::string &option, const std::string &kind) {
  return "The output " + path + " after " + option + " is " + kind + "; the file must be a regular file";
}

// A pipe, a socket or a terminal cannot take an output that must be a
// regular file, under any name that leads there; a regular file, a name
// not yet made, /dev/null and "-" (refused on its own) pass. A named pipe
// is only looked at: with no reader, opening it would wait or fail.
TEST(OutputPaths, StreamOutputsAreRefusedByWhatTheNameLeadsTo) {
  ScratchDir dir;
  write_file(dir.file("out.fa"), "old");
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.file("pipe").c_str(), dir.file("pipe_link").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("out.fa").c_str(), dir.file("file_link").c_str()), 0);
  const ryx_test::BoundSocket bound(dir.file("sock"));
  struct Case {
    std::string path;
    const char *kind;  // null: accepted
  };
  std::vector<Case> cases = {
      {dir.file("out.fa"), nullptr},  {dir.file("file_link"), nullptr},
      {dir.file("new.fa"), nullptr},  {dir.file("no/such/dir/x"), nullptr},
      {"/dev/null", nullptr},         {"-", nullptr},
      {dir.file("pipe"), "a pipe"},   {dir.file("pipe_link"), "a pipe"},
      {dir.file("sock"), "a socket"},
  };
  // A terminal: the far end of a pseudo-terminal, where the system has them.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) cases.push_back({ptsname(master), "a terminal"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const char *refusal = output_paths_stream_refusal(c.path.c_str(), "--savereads");
    if (c.kind == nullptr) {
      EXPECT_EQ(refusal, nullptr) << refusal;
    } else {
      ASSERT_NE(refusal, nullptr);
      EXPECT_EQ(std::string(refusal), refusal_text(c.path, "--savereads", c.kind));
    }
  }
  if (master >= 0) close(master);
  EXPECT_EQ(output_paths_stream_refusal(nullptr, "-o"), nullptr);
  // Nothing was created or written.
  EXPECT_EQ(ryx_test::read_file(dir.file("out.fa")), "old");
  EXPECT_FALSE(ryx_test::file_exists(dir.file("new.fa")));
}

// The outputs are checked in order; the first stream ends the run with its
// message on standard error, status 1.
TEST(OutputPaths, RefusingStreamsEndsTheRunAtTheFirst) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  const std::string pipe = dir.file("pipe"), file = dir.file("out.fa");
  const output_path_t outputs[] = {{"-o", file.c_str()}, {"-f", nullptr}, {"-e", pipe.c_str()}, {"-g", pipe.c_str()}};
  EXPECT_EXIT(output_paths_refuse_streams(outputs, 4), testing::ExitedWithCode(1),
              "^" + refusal_text(pipe, "-e", "a pipe") + "\n$");
  EXPECT_EXIT(
      {
        output_paths_refuse_streams(outputs, 2);
        _exit(0);
      },
      testing::ExitedWithCode(0), "^$");
}

// Standard output under its other names: with descriptor 1 on a pipe,
// /dev/stdout, /dev/fd/1 and /proc/self/fd/1 are that pipe (refused where
// a regular file is needed) and standard output; with descriptor 1 on a
// regular file, they and the file's own path are standard output and are
// accepted. Each check in the child exits with its number when it fails.
TEST(OutputPaths, StandardOutputUnderOtherNames) {
  ScratchDir dir;
  const std::string file = dir.file("out.fa"), other = dir.file("other.fa");
  write_file(file, "");
  write_file(other, "");
  EXPECT_EXIT(
      {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(2);
        int check = 10;
        for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
          const char *refusal = output_paths_stream_refusal(name, "-o");
          if (refusal == nullptr || refusal_text(name, "-o", "a pipe") != refusal) _exit(check);
          if (output_paths_is_standard_output(name) != 1) _exit(check + 1);
          check += 2;
        }
        if (output_paths_is_standard_output("-") != 1) _exit(20);
        if (output_paths_is_standard_output(file.c_str()) != 0) _exit(21);
        const int fd = open(file.c_str(), O_WRONLY);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
        check = 30;
        for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", file.c_str()}) {
          if (output_paths_stream_refusal(name, "-o") != nullptr) _exit(check);
          if (output_paths_is_standard_output(name) != 1) _exit(check + 1);
          check += 2;
        }
        if (output_paths_is_standard_output(other.c_str()) != 0) _exit(40);
        if (output_paths_is_standard_output(dir.file("missing").c_str()) != 0) _exit(41);
        if (output_paths_is_standard_output(nullptr) != 0) _exit(42);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Descriptor fd on the file of another descriptor while the object lives,
// then given back what it held (closed again when it was not open). The
// test's own output is flushed first, as fd may be 1 or 2.
class DescriptorOn {
 public:
  DescriptorOn(int fd, int source) : fd_(fd) {
    fflush(nullptr);
    saved_ = fcntl(fd, F_DUPFD_CLOEXEC, 100);
    moved_ = dup2(source, fd) == fd;
  }
  ~DescriptorOn() {
    fflush(nullptr);
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    } else {
      close(fd_);
    }
  }
  bool moved() const { return moved_; }
  DescriptorOn(const DescriptorOn &) = delete;
  DescriptorOn &operator=(const DescriptorOn &) = delete;

 private:
  int fd_;
  int saved_ = -1;
  bool moved_ = false;
};

// The descriptor a check gives, and its message, for one output name.
struct Verdict {
  int as_file = -2, as_stream = -2;  // output_paths_replaced_descriptor for the two uses
  std::string file_refusal, stream_refusal;
};

Verdict verdict_of(const std::string &path) {
  Verdict v;
  v.as_file = output_paths_replaced_descriptor(path.c_str(), kStdioNameOutputFile);
  v.as_stream = output_paths_replaced_descriptor(path.c_str(), kStdioNameOutputStream);
  const char *r = output_paths_descriptor_refusal(path.c_str(), "-o", kStdioNameOutputFile);
  v.file_refusal = r != nullptr ? r : "(none)";
  r = output_paths_descriptor_refusal(path.c_str(), "-l", kStdioNameOutputStream);
  v.stream_refusal = r != nullptr ? r : "(none)";
  return v;
}

// An output renamed into place would replace the regular file of a
// descriptor open for writing under any name of that file: those that lead
// to the descriptor (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
// /proc/<pid>/fd/N, a link to one of them), the file's own path, a
// symbolic or a hard link to it. An output that may be a stream is written
// to the descriptor in place under the names of the descriptor and is
// refused only under the others. Descriptors 1, 2 and a higher one each
// take the file opened for appending; the higher one also opened
// read-write. Opened only for reading, the file counts for standard output
// alone (as it always did); a pipe, /dev/null, "-", another file and a name
// that does not exist pass. Here no note of inherited descriptors was
// taken: the test's own descriptors carry close-on-exec and do not count,
// those placed at the numbers under test do. Nothing is created or written.
TEST(OutputPaths, OutputsThatWouldReplaceADescriptorsFileAreRefused) {
  ScratchDir dir;
  const std::string file = dir.file("out.fa"), other = dir.file("other.fa"), link = dir.file("link.fa");
  const std::string hard = dir.file("hard.fa"), dotted = dir.path() + "/./out.fa";
  write_file(file, "earlier");
  write_file(other, "");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), hard.c_str()), 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const int appending = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const int read_write = open(file.c_str(), O_RDWR | O_CLOEXEC);
  const int reading = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const int device = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  ASSERT_GE(read_write, 0);
  ASSERT_GE(reading, 0);
  ASSERT_GE(device, 0);
  // A number no descriptor of the test uses.
  const int high = fcntl(device, F_DUPFD_CLOEXEC, 40);
  ASSERT_GE(high, 0);
  ASSERT_EQ(close(high), 0);
  struct Placement {
    int fd;
    int source;
    const char *what;
    int counts;  // the descriptor the file's names give, else -1
  };
  const Placement placements[] = {
      {1, appending, "appending", 1},   {2, appending, "appending", 2}, {high, appending, "appending", high},
      {high, read_write, "read-write", high}, {1, reading, "read-only", 1},  {2, reading, "read-only", -1},
      {high, reading, "read-only", -1}, {1, ends[1], "a pipe", -1},     {2, ends[1], "a pipe", -1},
      {high, ends[1], "a pipe", -1},    {high, device, "/dev/null", -1},
  };
  // A symbolic link to each descriptor's name in /dev/fd.
  for (const int fd : {1, 2, high}) {
    const std::string number = std::to_string(fd);
    ASSERT_EQ(symlink(("/dev/fd/" + number).c_str(), dir.file("fd_link" + number).c_str()), 0);
  }
  for (const Placement &p : placements) {
    const std::string number = std::to_string(p.fd);
    const std::string through_link = dir.file("fd_link" + number);
    struct Name {
      std::string path;
      bool of_descriptor;  // leads to the descriptor itself
    };
    std::vector<Name> names = {{"/dev/fd/" + number, true},
                               {"/proc/self/fd/" + number, true},
                               {"/proc/" + std::to_string(getpid()) + "/fd/" + number, true},
                               {through_link, true},
                               {file, false},
                               {dotted, false},
                               {link, false},
                               {hard, false}};
    if (p.fd == 1) names.push_back({"/dev/stdout", true});
    if (p.fd == 2) names.push_back({"/dev/stderr", true});
    std::vector<std::pair<std::string, Verdict>> verdicts;
    {
      DescriptorOn moved(p.fd, p.source);
      ASSERT_TRUE(moved.moved());
      for (const Name &name : names) verdicts.emplace_back(name.path, verdict_of(name.path));
      for (const std::string &path : {std::string("-"), other, dir.file("missing.fa")}) {
        verdicts.emplace_back(path, verdict_of(path));
      }
    }
    for (size_t i = 0; i < verdicts.size(); i++) {
      const std::string &path = verdicts[i].first;
      const Verdict &v = verdicts[i].second;
      SCOPED_TRACE(path + " with descriptor " + number + " " + p.what);
      // Names past the list of the file's names are of other files.
      const int as_file = i < names.size() ? p.counts : -1;
      // A name of the descriptor is written there in place where the output
      // may be a stream, except a descriptor that is only read (standard
      // output in any mode is written in place).
      const bool in_place = i < names.size() && names[i].of_descriptor && (p.fd == 1 || p.counts >= 0);
      const int as_stream = in_place ? -1 : as_file;
      EXPECT_EQ(v.as_file, as_file);
      EXPECT_EQ(v.as_stream, as_stream);
      EXPECT_EQ(v.file_refusal, as_file >= 0 ? ryx_test::descriptor_refusal(path, "-o", as_file) : "(none)");
      EXPECT_EQ(v.stream_refusal, as_stream >= 0 ? ryx_test::descriptor_refusal(path, "-l", as_stream) : "(none)");
    }
  }
  // Standard output and standard error on the one file (">> file 2>&1"):
  // each descriptor's own names give it, the file's names the lower one.
  {
    DescriptorOn out(1, appending), err(2, appending);
    ASSERT_TRUE(out.moved() && err.moved());
    EXPECT_EQ(output_paths_replaced_descriptor("/dev/stderr", kStdioNameOutputFile), 2);
    EXPECT_EQ(output_paths_replaced_descriptor("/dev/stdout", kStdioNameOutputFile), 1);
    EXPECT_EQ(output_paths_replaced_descriptor(link.c_str(), kStdioNameOutputFile), 1);
    EXPECT_EQ(output_paths_replaced_descriptor("/dev/stderr", kStdioNameOutputStream), -1);
    EXPECT_EQ(output_paths_replaced_descriptor(hard.c_str(), kStdioNameOutputStream), 1);
    EXPECT_EQ(output_paths_replaced_descriptor(nullptr, kStdioNameOutputFile), -1);
    EXPECT_EQ(output_paths_descriptor_refusal(nullptr, "-o", kStdioNameOutputFile), nullptr);
  }
  for (int fd : {appending, read_write, reading, device, ends[0], ends[1]}) close(fd);
  EXPECT_EQ(ryx_test::read_file(file), "earlier");
  std::vector<std::string> expected = {"hard.fa", "link.fa", "other.fa", "out.fa",
                                       "fd_link1", "fd_link2", "fd_link" + std::to_string(high)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ryx_test::dir_names(dir.path()), expected);
}

// In a program, which takes a note of its descriptors at the start, a
// descriptor it opens itself never counts: not on a file of its own, and
// not under the number of an inherited descriptor it closed. The inherited
// descriptor 7 still counts, also where /proc cannot be listed and every
// number is asked instead. Each check in the child exits with its number
// when it fails.
TEST(OutputPaths, DescriptorsTheProgramOpenedItselfDoNotCount) {
  ScratchDir dir;
  const std::string file = dir.file("log.txt"), own = dir.file("own.txt");
  write_file(file, "earlier");
  write_file(own, "");
  for (const char *listing : {static_cast<const char *>(nullptr), "/nonexistent/fd"}) {
    SCOPED_TRACE(listing != nullptr ? listing : "/proc/self/fd");
    EXPECT_EXIT(
        {
          inherited_fds_set_listing(listing);
          const int log = open(file.c_str(), O_WRONLY | O_APPEND);
          if (log < 0 || dup2(log, 7) != 7 || close(log) != 0) _exit(2);
          inherited_fds_note();
          // Opened without close-on-exec, as an inherited one would be.
          const int mine = open(own.c_str(), O_WRONLY);
          if (mine < 0) _exit(3);
          if (output_paths_replaced_descriptor(file.c_str(), kStdioNameOutputFile) != 7) _exit(10);
          if (output_paths_replaced_descriptor("/dev/fd/7", kStdioNameOutputStream) != -1) _exit(11);
          if (output_paths_replaced_descriptor(own.c_str(), kStdioNameOutputFile) != -1) _exit(12);
          const std::string mine_name = "/dev/fd/" + std::to_string(mine);
          if (output_paths_replaced_descriptor(mine_name.c_str(), kStdioNameOutputFile) != -1) _exit(13);
          if (inherited_fds_writes_file(mine) != 0) _exit(14);
          // Number 7 taken over by the program's own file.
          if (dup2(mine, 7) != 7) _exit(4);
          if (inherited_fds_writes_file(7) != 0) _exit(20);
          if (output_paths_replaced_descriptor(file.c_str(), kStdioNameOutputFile) != -1) _exit(21);
          if (output_paths_replaced_descriptor(own.c_str(), kStdioNameOutputFile) != -1) _exit(22);
          _exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
  EXPECT_EQ(ryx_test::read_file(file), "earlier");
}

// The outputs are checked in order; the first that would replace a
// descriptor's file ends the run with its message on standard error,
// status 1, before anything is written there.
TEST(OutputPaths, RefusingADescriptorsFileEndsTheRunAtTheFirst) {
  ScratchDir dir;
  const std::string file = dir.file("out.fa"), link = dir.file("link.fa"), other = dir.file("other.fa");
  write_file(file, "earlier");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const output_path_t outputs[] = {
      {"-o", other.c_str()}, {"-f", nullptr}, {"-e", link.c_str()}, {"--memoryusage", "/dev/stdout"}};
  const auto on_file = [&file](int fd, const output_path_t *list, size_t count, stdio_name_use_t use) {
    const int opened = open(file.c_str(), O_WRONLY | O_APPEND);
    if (opened < 0 || dup2(opened, fd) < 0 || (opened != fd && close(opened) != 0)) _exit(3);
    output_paths_refuse_descriptor_files(list, count, use);
    _exit(0);
  };
  EXPECT_EXIT(on_file(STDOUT_FILENO, outputs, 4, kStdioNameOutputFile), testing::ExitedWithCode(1),
              "^" + ryx_test::descriptor_refusal(link, "-e", 1) + "\n$");
  EXPECT_EXIT(on_file(3, outputs, 4, kStdioNameOutputFile), testing::ExitedWithCode(1),
              "^" + ryx_test::descriptor_refusal(link, "-e", 3) + "\n$");
  // Written in place where a stream may be, /dev/fd/3 passes; the link to
  // the file does not.
  const output_path_t streams[] = {{"-o", "/dev/fd/3"}, {"-q", link.c_str()}};
  EXPECT_EXIT(on_file(3, streams, 2, kStdioNameOutputStream), testing::ExitedWithCode(1),
              "^" + ryx_test::descriptor_refusal(link, "-q", 3) + "\n$");
  EXPECT_EXIT(on_file(3, streams, 1, kStdioNameOutputStream), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(on_file(3, outputs, 2, kStdioNameOutputFile), testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(ryx_test::read_file(file), "earlier");
  EXPECT_FALSE(ryx_test::file_exists(other));
}

}  // namespace
