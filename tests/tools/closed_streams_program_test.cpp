// Every program started with standard input, output or error closed (as
// "<&-", ">&-" and "2>&-" leave it): the output is the one a normal run
// writes, byte for byte, with the same status, and no progress, warning or
// temporary file lands on a descriptor the program opened itself. A name
// that leads to a closed stream ("-", /dev/stdin, /dev/stdout and the like)
// is refused before any work, naming the stream, while /dev/null named as
// such still works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/tools/program_inputs.h"

namespace closed_streams_program {
namespace {

using program_inputs::fasta;
using program_inputs::fastq_record;
using ryx_test::dir_names;
using ryx_test::file_exists;
using ryx_test::hex_fixture;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;

// Reads of 36 bases taken from the genome, and one of 8 bases, too short
// to map: the mappers warn about it on standard error.
std::string reads_of(const std::string &genome) {
  std::string text;
  for (int i = 0; i < 300; i++)
    text += fastq_record("r" + std::to_string(i), genome.substr((static_cast<size_t>(i) * 131) % 5900, 36));
  return text + fastq_record("short", "ACGTACGT");
}

// The input files, the output's name and an empty temporary folder.
struct Files {
  ScratchDir dir;
  ScratchDir temp;
  std::string genome, reads, a, b, out, missing;
  // Links to /dev/stdout and /dev/stderr for the outputs: a program that
  // failed to refuse them would replace the link here, not the system's.
  std::string to_stdout, to_stderr;
  Files() {
    const std::string g = program_inputs::Bases{41}.take(6000);
    write_file(genome = dir.file("genome.fa"), fasta("chr", g));
    write_file(reads = dir.file("reads.fq"), reads_of(g));
    write_file(a = dir.file("a.nyr"), hex_fixture("tools/merge_a.nyr.hex"));
    write_file(b = dir.file("b.nyr"), hex_fixture("tools/merge_b.nyr.hex"));
    out = dir.file("out");
    missing = dir.file("missing");
    if (symlink("/dev/stdout", (to_stdout = dir.file("to_stdout")).c_str()) != 0 ||
        symlink("/dev/stderr", (to_stderr = dir.file("to_stderr")).c_str()) != 0)
      throw std::runtime_error("cannot link");
  }
  RunResult run(std::vector<std::string> words, const std::vector<int> &closed) const {
    words[0] = program_path(words[0]);
    return ryx_test::run_program_closing(words, closed, "", {"TMPDIR=" + temp.path()});
  }
};

std::string readlink_of(const std::string &path) {
  char target[256];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "(no link)";
}

std::string label_of(const std::vector<int> &closed) {
  std::string label = "closed:";
  for (int fd : closed) label += " " + std::to_string(fd);
  return label;
}

bool listed(const std::vector<int> &closed, int fd) {
  for (int c : closed)
    if (c == fd) return true;
  return false;
}

// The names of the lines "name = value" of a ryx_runstat log, and its
// first line, the command's exit code: the times and memory differ from
// run to run.
std::string log_shape(const std::string &log) {
  std::string shape;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    shape += start == 0 ? line : line.substr(0, line.find(" = "));
    shape += "\n";
    start = end + 1;
  }
  return shape;
}

enum class Output {
  kFile,      // the file out, byte for byte
  kLog,       // the file out as a ryx_runstat log (log_shape)
  kStdout,    // standard output; refused when standard output is closed
};

struct RunCase {
  const char *name;
  std::vector<std::string> words;
  Output output;
};

const std::vector<std::vector<int>> kClosedSets = {{0}, {1}, {2}, {0, 1, 2}};

TEST(ClosedStreamsProgram, OutputIsTheSameWithAnyStandardStreamClosed) {
  Files f;
  const RunCase cases[] = {
      {"ryx_readalign mapping", {"ryx_readalign", "-d", f.genome, "-q", f.reads, "-o", f.out}, Output::kFile},
      {"ryx_readalign index", {"ryx_readalign", "-d", f.genome, "-n", f.out}, Output::kFile},
      {"ryx_refmap", {"ryx_refmap", "-o", f.out, "-d", f.genome, "-q", f.reads, "-r", "ignore"}, Output::kFile},
      {"ryx_denovo", {"ryx_denovo", "-o", f.out, "-m", "10", "-v", "-q", f.reads}, Output::kFile},
      {"ryx_pick", {"ryx_pick", "-f", "0.5", "-r", "7", "-q", f.out, f.reads}, Output::kFile},
      {"ryx_merge", {"ryx_merge", "-o", f.out, f.a, f.b}, Output::kFile},
      {"ryx_tally", {"ryx_tally", "-m", "1", f.reads}, Output::kStdout},
      {"ryx_runstat", {"ryx_runstat", "-l", f.out, "-c", "/bin/sh", "-c", "echo out; echo err >&2"}, Output::kLog},
      {"ryx_runstat, no command", {"ryx_runstat", "-l", f.out, "-c", f.missing}, Output::kLog},
  };
  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(f.out.c_str());
    const RunResult normal = f.run(c.words, {});
    const std::string expected = c.output == Output::kStdout ? normal.out
                                 : c.output == Output::kLog  ? log_shape(read_file(f.out))
                                                             : read_file(f.out);
    ASSERT_FALSE(expected.empty());
    ASSERT_NE(normal.status, -1);
    for (const std::vector<int> &closed : kClosedSets) {
      SCOPED_TRACE(label_of(closed));
      unlink(f.out.c_str());
      const RunResult r = f.run(c.words, closed);
      EXPECT_TRUE(dir_names(f.temp.path()).empty()) << "temporary files left";
      if (c.output == Output::kStdout && listed(closed, 1)) {
        // The listing is the whole result: lost on a closed stream, so the
        // run is refused.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, listed(closed, 2) ? ""
                                           : "The listing goes to standard output, which was closed when the program "
                                             "started.\n");
        continue;
      }
      EXPECT_EQ(r.status, normal.status) << r.err;
      const std::string got = c.output == Output::kStdout ? r.out
                              : c.output == Output::kLog  ? log_shape(read_file(f.out))
                                                          : read_file(f.out);
      EXPECT_EQ(got, expected);
      // What goes to an open standard error is as in a normal run (the
      // mappers' warning about the short read, the command's own "err").
      if (!listed(closed, 2)) {
        EXPECT_EQ(r.err, normal.err);
      }
    }
  }
}

struct RefusalCase {
  const char *name;
  std::vector<std::string> words;
  std::vector<int> closed;
  std::string message;  // on standard output with the usage text ("" when that is closed)
};

TEST(ClosedStreamsProgram, NameOfAClosedStreamIsRefused) {
  Files f;
  const std::string in = "means standard input, which was closed when the program started";
  const std::string out = "means standard output, which was closed when the program started";
  const RefusalCase cases[] = {
      {"ryx_pick sequence file -", {"ryx_pick", "-f", "0.5", "-q", f.out, "-"}, {0}, "The file name - " + in},
      {"ryx_pick sequence file /dev/stdin", {"ryx_pick", "-f", "0.5", "-q", f.out, "/dev/stdin"}, {0},
       "The file name /dev/stdin " + in},
      {"ryx_pick file of -i", {"ryx_pick", "-f", "0.5", "-q", f.out, "-i", f.reads, "/dev/fd/0"}, {0, 1, 2}, ""},
      {"ryx_pick quality file", {"ryx_pick", "-f", "0.5", "-q", f.out, "-s", "/proc/self/fd/0", f.reads}, {0},
       "The file name /proc/self/fd/0 after -s " + in},
      {"ryx_pick output -", {"ryx_pick", "-f", "0.5", "-o", "-", f.reads}, {1}, ""},
      {"ryx_tally tag file", {"ryx_tally", "-"}, {0}, "The file name - " + in},
      {"ryx_merge input", {"ryx_merge", "-o", f.out, f.a, "-"}, {0}, "The file name - " + in},
      {"ryx_merge output", {"ryx_merge", "-o", f.to_stdout, f.a, f.b}, {1}, ""},
      {"ryx_refmap reads", {"ryx_refmap", "-o", f.out, "-d", f.genome, "-q", "-"}, {0},
       "The file name - after -q " + in},
      {"ryx_refmap reference", {"ryx_refmap", "-o", f.out, "-q", f.reads, "-d", "/dev/stdin"}, {0, 2},
       "The file name /dev/stdin after -d " + in},
      {"ryx_refmap output", {"ryx_refmap", "-o", f.to_stdout, "-q", f.reads, "-d", f.genome}, {1}, ""},
      {"ryx_readalign reads", {"ryx_readalign", "-d", f.genome, "-q", "-", "-o", f.out}, {0},
       "The file name - after -q " + in + "."},
      {"ryx_readalign reference", {"ryx_readalign", "-d", "/dev/stdin", "-q", f.reads, "-o", f.out}, {0},
       "The file name /dev/stdin after -d " + in + "."},
      // Refused for standard output, not as an output that is an input.
      {"ryx_readalign index -", {"ryx_readalign", "-d", f.genome, "-n", "-"}, {1}, ""},
      {"ryx_readalign index link to /dev/stdout", {"ryx_readalign", "-d", f.genome, "-n", f.to_stdout}, {0, 1}, ""},
      {"ryx_denovo reads", {"ryx_denovo", "-o", f.out, "-q", "/dev/stdin"}, {0},
       "The file name /dev/stdin after -q " + in},
      {"ryx_denovo output", {"ryx_denovo", "-o", f.to_stdout, "-q", f.reads}, {1}, ""},
      {"ryx_runstat log -", {"ryx_runstat", "-l", "-", "-c", "/bin/true"}, {1}, ""},
      {"ryx_runstat log link to /dev/stderr", {"ryx_runstat", "-l", f.to_stderr, "-c", "/bin/true"}, {2},
       "The file name " + f.to_stderr + " after -l means standard error, which was closed when the program started"},
      // An input that names standard output reads nothing either.
      {"ryx_tally tag file /dev/stdout", {"ryx_tally", "/dev/stdout"}, {1}, ""},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + label_of(c.closed));
    unlink(f.out.c_str());
    const RunResult r = f.run(c.words, c.closed);
    EXPECT_EQ(r.status, 1);
    if (!c.message.empty()) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      // The usage text follows, as for every usage problem.
      EXPECT_NE(r.out.find("sage"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(f.out));
    EXPECT_EQ(readlink_of(f.to_stdout), "/dev/stdout");
    EXPECT_EQ(readlink_of(f.to_stderr), "/dev/stderr");
    EXPECT_TRUE(dir_names(f.temp.path()).empty()) << "temporary files left";
  }
}

// /dev/null given by its own name is not the closed stream it stands in for.
TEST(ClosedStreamsProgram, DevNullByNameStillWorks) {
  Files f;
  struct Case {
    const char *name;
    std::vector<std::string> words;
    std::vector<int> closed;
    std::string output;  // the bytes of out, when the case writes it
  } cases[] = {
      {"ryx_pick input", {"ryx_pick", "-f", "0.5", "-r", "7", "-q", f.out, "/dev/null"}, {0, 1, 2}, ""},
      {"ryx_refmap output", {"ryx_refmap", "-o", "/dev/null", "-d", f.genome, "-q", f.reads, "--no-progress"}, {1},
       "(none)"},
      {"ryx_runstat log", {"ryx_runstat", "-l", "/dev/null", "-c", "/bin/true"}, {1, 2}, "(none)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(f.out.c_str());
    const RunResult r = f.run(c.words, c.closed);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (c.output != "(none)") {
      EXPECT_EQ(read_file(f.out), c.output);
    }
  }
}

}  // namespace
}  // namespace closed_streams_program
