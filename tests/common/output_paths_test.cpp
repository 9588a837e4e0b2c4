// Start-of-run checks of output and input names.
#include "common/output_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// Descriptor 1 on another file while the object lives: the test's own
// standard output is flushed first and given back at the end.
class StandardOutputOn {
 public:
  explicit StandardOutputOn(int fd) {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    moved_ = saved_ >= 0 && dup2(fd, STDOUT_FILENO) >= 0;
  }
  ~StandardOutputOn() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  bool moved() const { return moved_; }
  StandardOutputOn(const StandardOutputOn &) = delete;
  StandardOutputOn &operator=(const StandardOutputOn &) = delete;

 private:
  int saved_ = -1;
  bool moved_ = false;
};

// An output renamed into place would replace standard output's regular
// file under any of its names: those of descriptor 1, the file's own path,
// a link to it. An output that may be a stream is written in place under
// the names of descriptor 1 (a link to /dev/stdout among them) and is
// refused only under the others. "-", another file, a missing name, and
// every name while standard output is a pipe or /dev/null, pass (a pipe is
// refused as a stream by its own check). Nothing is created or written.
TEST(OutputPaths, OutputsThatWouldReplaceStandardOutputsFileAreRefused) {
  ScratchDir dir;
  const std::string file = dir.file("out.fa"), other = dir.file("other.fa"), link = dir.file("link.fa");
  const std::string stdout_link = dir.file("stdout_link");
  write_file(file, "earlier");
  write_file(other, "");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink("/dev/stdout", stdout_link.c_str()), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int regular = open(file.c_str(), O_WRONLY | O_APPEND);
  const int device = open("/dev/null", O_WRONLY);
  ASSERT_GE(regular, 0);
  ASSERT_GE(device, 0);
  const std::string dotted = dir.path() + "/./out.fa";
  struct Case {
    int standard_output;  // the descriptor standard output is moved to
    const char *where;
    std::string path;
    int as_file, as_stream;  // the expected results for the two uses
  };
  const Case cases[] = {
      {regular, "a regular file", "/dev/stdout", 1, 0},
      {regular, "a regular file", "/dev/fd/1", 1, 0},
      {regular, "a regular file", "/proc/self/fd/1", 1, 0},
      {regular, "a regular file", stdout_link, 1, 0},
      {regular, "a regular file", file, 1, 1},
      {regular, "a regular file", dotted, 1, 1},
      {regular, "a regular file", link, 1, 1},
      {regular, "a regular file", "-", 0, 0},
      {regular, "a regular file", other, 0, 0},
      {regular, "a regular file", dir.file("missing.fa"), 0, 0},
      {ends[1], "a pipe", "/dev/stdout", 0, 0},
      {ends[1], "a pipe", "/proc/self/fd/1", 0, 0},
      {ends[1], "a pipe", file, 0, 0},
      {device, "/dev/null", "/dev/stdout", 0, 0},
      {device, "/dev/null", "/dev/null", 0, 0},
      {device, "/dev/null", file, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path + " with standard output on " + c.where);
    int as_file = -1, as_stream = -1;
    std::string file_refusal = "(none)", stream_refusal = "(none)";
    {
      StandardOutputOn moved(c.standard_output);
      ASSERT_TRUE(moved.moved());
      as_file = output_paths_replaces_standard_output(c.path.c_str(), kStdioNameOutputFile);
      as_stream = output_paths_replaces_standard_output(c.path.c_str(), kStdioNameOutputStream);
      if (const char *r = output_paths_standard_output_refusal(c.path.c_str(), "-o", kStdioNameOutputFile))
        file_refusal = r;
      if (const char *r = output_paths_standard_output_refusal(c.path.c_str(), "-l", kStdioNameOutputStream))
        stream_refusal = r;
    }
    EXPECT_EQ(as_file, c.as_file);
    EXPECT_EQ(as_stream, c.as_stream);
    EXPECT_EQ(file_refusal, c.as_file != 0 ? ryx_test::standard_output_refusal(c.path, "-o") : "(none)");
    EXPECT_EQ(stream_refusal, c.as_stream != 0 ? ryx_test::standard_output_refusal(c.path, "-l") : "(none)");
  }
  {
    StandardOutputOn moved(regular);
    ASSERT_TRUE(moved.moved());
    EXPECT_EQ(output_paths_replaces_standard_output(nullptr, kStdioNameOutputFile), 0);
    EXPECT_EQ(output_paths_standard_output_refusal(nullptr, "-o", kStdioNameOutputFile), nullptr);
  }
  for (int fd : {regular, device, ends[0], ends[1]}) close(fd);
  EXPECT_EQ(ryx_test::read_file(file), "earlier");
  EXPECT_EQ(ryx_test::dir_names(dir.path()),
            (std::vector<std::string>{"link.fa", "other.fa", "out.fa", "stdout_link"}));
}

// The outputs are checked in order; the first that would replace standard
// output's file ends the run with its message on standard error, status 1,
// before anything is written there.
TEST(OutputPaths, RefusingStandardOutputEndsTheRunAtTheFirst) {
  ScratchDir dir;
  const std::string file = dir.file("out.fa"), link = dir.file("link.fa"), other = dir.file("other.fa");
  write_file(file, "earlier");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const output_path_t outputs[] = {
      {"-o", other.c_str()}, {"-f", nullptr}, {"-e", link.c_str()}, {"--memoryusage", "/dev/stdout"}};
  const auto on_file = [&file](const output_path_t *list, size_t count, stdio_name_use_t use) {
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
    output_paths_refuse_standard_output(list, count, use);
    _exit(0);
  };
  EXPECT_EXIT(on_file(outputs, 4, kStdioNameOutputFile), testing::ExitedWithCode(1),
              "^" + ryx_test::standard_output_refusal(link, "-e") + "\n$");
  // Written in place where a stream may be, /dev/stdout passes; the link
  // to the file does not.
  const output_path_t streams[] = {{"-o", "/dev/stdout"}, {"-q", link.c_str()}};
  EXPECT_EXIT(on_file(streams, 2, kStdioNameOutputStream), testing::ExitedWithCode(1),
              "^" + ryx_test::standard_output_refusal(link, "-q") + "\n$");
  EXPECT_EXIT(on_file(streams, 1, kStdioNameOutputStream), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(on_file(outputs, 2, kStdioNameOutputFile), testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(ryx_test::read_file(file), "earlier");
  EXPECT_FALSE(ryx_test::file_exists(other));
}

}  // namespace
