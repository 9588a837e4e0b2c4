// The file name "-" in every program and every kind of file option. Where
// an input may come through a pipe it is standard input, and the output is
// the one the same data as a regular file gives; where an output may be a
// stream it is standard output. Everywhere else it is refused before any
// work with a usage message naming /dev/stdin or /dev/stdout. A file named
// "-" in the working folder is never read, written or created, and the
// output-is-input checks see what "-" stands for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/tools/program_inputs.h"

// A namespace of its own: the file is compiled together with others.
namespace stdio_name_program {
namespace {

using ryx_test::dir_names;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::shell_word;
using ryx_test::write_file;

constexpr char kDecoy[] = "@decoy\nTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n+\nIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n";

// Runs the program with the words in dir, its working folder, with bytes on
// standard input; shell (a command line for sh) may add redirections.
RunResult run_in(const std::string &dir, const std::vector<std::string> &words, const std::string &bytes = "",
                 const std::string &redirections = "") {
  std::string command = "cd " + shell_word(dir) + " && exec " + shell_word(program_path(words[0]));
  for (size_t i = 1; i < words.size(); i++) command += " " + shell_word(words[i]);
  return ryx_test::run_program({"/bin/sh", "-c", command + redirections}, bytes);
}

// The record section of an nyr file: what the reads map to, without the
// fields block that names the read files and the command line.
std::string nyr_records(const std::string &bytes) {
  if (bytes.size() < 16) return "(no header)";
  uint64_t fields = 0;
  memcpy(&fields, bytes.data() + 8, sizeof fields);
  if (fields < 16 || fields > bytes.size()) return "(bad header)";
  return bytes.substr(16, fields - 16);
}

// The files of every kind, the genome's index and a decoy file named "-"
// in the folder, which no run may read, write or create.
struct Inputs : program_inputs::FileKinds {
  std::string index;
  Inputs() : FileKinds(99, 400) {
    index = dir.file("genome.idx");
    const RunResult r = run_in(dir.path(), {"ryx_readalign", "-d", genome, "-n", index, "--noprogress"});
    if (r.status != 0) throw std::runtime_error("cannot index: " + r.err);
    write_file(dir.file("-"), kDecoy);
  }
};

// How the run with "-" is compared with the run on regular files.
enum class Compare {
  kOutputFile,    // the output file of both runs
  kStdoutToFile,  // standard output of the "-" run with the output file of the other
  kStdout,        // standard output of both runs
  kNyrRecords,    // the record sections of the output nyr files
};

struct StreamCase {
  const char *name;
  std::vector<std::string> dash_words;  // with "-" for the input given on standard input, or for the output
  std::string standard_input;           // the file whose bytes standard input carries, or ""
  std::vector<std::string> file_words;  // the same run on regular files
  Compare compare;
};

TEST(StdioNameProgram, DashIsStandardInputOrOutputWhereAStreamFits) {
  Inputs in;
  const std::string out = in.dir.file("out");
  const StreamCase cases[] = {
      {"ryx_pick sequence file",
       {"ryx_pick", "-f", "0.5", "-r", "7", "-q", out, "-"},
       in.reads,
       {"ryx_pick", "-f", "0.5", "-r", "7", "-q", out, in.reads},
       Compare::kOutputFile},
      {"ryx_pick file of -i",
       {"ryx_pick", "-f", "0.5", "-r", "7", "-q", out, "-i", "-", in.mates2},
       in.mates1,
       {"ryx_pick", "-f", "0.5", "-r", "7", "-q", out, "-i", in.mates1, in.mates2},
       Compare::kOutputFile},
      {"ryx_pick quality file",
       {"ryx_pick", "-f", "0.5", "-r", "7", "-q", out, "-s", "-", in.fasta},
       in.quality,
       {"ryx_pick", "-f", "0.5", "-r", "7", "-q", out, "-s", in.quality, in.fasta},
       Compare::kOutputFile},
      {"ryx_pick output",
       {"ryx_pick", "-f", "0.5", "-r", "7", "-o", "-", in.reads},
       "",
       {"ryx_pick", "-f", "0.5", "-r", "7", "-o", out, in.reads},
       Compare::kStdoutToFile},
      {"ryx_tally tag file",
       {"ryx_tally", "-m", "1", "-"},
       in.reads,
       {"ryx_tally", "-m", "1", in.reads},
       Compare::kStdout},
      {"ryx_merge input",
       {"ryx_merge", "-o", out, "-", in.b},
       in.a,
       {"ryx_merge", "-o", out, in.a, in.b},
       Compare::kOutputFile},
      {"ryx_refmap reads",
       {"ryx_refmap", "-d", in.genome, "-q", "-", "-o", out, "-r", "ignore", "--no-progress"},
       in.reads,
       {"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", out, "-r", "ignore", "--no-progress"},
       Compare::kNyrRecords},
      {"ryx_refmap file of -i",
       {"ryx_refmap", "-d", in.genome, "-q", "-p", "fb", "ss", "0", "1000", "-i", "-", in.mates2, "-o", out, "-r",
        "ignore", "--no-progress"},
       in.mates1,
       {"ryx_refmap", "-d", in.genome, "-q", "-p", "fb", "ss", "0", "1000", "-i", in.mates1, in.mates2, "-o", out,
        "-r", "ignore", "--no-progress"},
       Compare::kNyrRecords},
      {"ryx_refmap reference",
       {"ryx_refmap", "-d", "-", "-q", in.reads, "-o", out, "-r", "ignore", "--no-progress"},
       in.genome,
       {"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", out, "-r", "ignore", "--no-progress"},
       Compare::kNyrRecords},
      {"ryx_readalign reads",
       {"ryx_readalign", "-d", in.index, "-q", "-", "-o", out, "--noprogress"},
       in.reads,
       {"ryx_readalign", "-d", in.index, "-q", in.reads, "-o", out, "--noprogress"},
       Compare::kNyrRecords},
      {"ryx_readalign file of -i",
       {"ryx_readalign", "-d", in.index, "-q", "-p", "fb", "ss", "0", "1000", "-i", in.mates1, "-", "-o", out,
        "--noprogress"},
       in.mates2,
       {"ryx_readalign", "-d", in.index, "-q", "-p", "fb", "ss", "0", "1000", "-i", in.mates1, in.mates2, "-o", out,
        "--noprogress"},
       Compare::kNyrRecords},
      {"ryx_readalign index file as a reference",
       {"ryx_readalign", "-d", "-", "-q", in.reads, "-o", out, "--noprogress"},
       in.index,
       {"ryx_readalign", "-d", in.index, "-q", in.reads, "-o", out, "--noprogress"},
       Compare::kNyrRecords},
      // Without --noprogress: the progress display, which goes to standard
      // output too, is not shown.
      {"ryx_readalign index output",
       {"ryx_readalign", "-d", in.genome, "-n", "-"},
       "",
       {"ryx_readalign", "-d", in.genome, "-n", out, "--noprogress"},
       Compare::kStdoutToFile},
  };
  for (const StreamCase &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult files = run_in(in.dir.path(), c.file_words);
    ASSERT_EQ(files.status, 0) << files.err;
    const std::string file_output = c.compare == Compare::kStdout ? files.out : read_file(out);
    ASSERT_FALSE(file_output.empty());
    unlink(out.c_str());

    const RunResult dash =
        run_in(in.dir.path(), c.dash_words, c.standard_input.empty() ? "" : read_file(c.standard_input));
    EXPECT_EQ(dash.status, 0) << dash.err;
    switch (c.compare) {
      case Compare::kOutputFile:
        EXPECT_EQ(read_file(out), file_output);
        break;
      case Compare::kStdoutToFile:
        EXPECT_EQ(dash.out, file_output);
        EXPECT_FALSE(ryx_test::file_exists(out));
        break;
      case Compare::kStdout:
        EXPECT_EQ(dash.out, file_output);
        break;
      case Compare::kNyrRecords:
        EXPECT_EQ(nyr_records(read_file(out)), nyr_records(file_output));
        break;
    }
    unlink(out.c_str());
    EXPECT_EQ(read_file(in.dir.file("-")), kDecoy);
  }

  // ryx_runstat's log on standard output follows what the command wrote.
  const RunResult r = run_in(in.dir.path(), {"ryx_runstat", "-l", "-", "-c", "/bin/echo", "hello"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("hello\nexitcode = 0\nsignaled = 0\n", 0), 0u) << r.out;
  EXPECT_EQ(read_file(in.dir.file("-")), kDecoy);
}

struct RefusalCase {
  std::vector<std::string> words;
  std::string standard_input;     // a file whose bytes standard input carries through a pipe, or ""
  std::string message;            // the line that names what "-" stands for
  std::string redirections = "";  // for the shell that starts the program
};

std::string refused_input(const std::string &option) {
  return "The file name - after " + option +
         " means standard input (/dev/stdin), which cannot be read here: the file must be a regular file";
}

std::string refused_output(const std::string &option) {
  return "The file name - after " + option +
         " means standard output (/dev/stdout), which cannot be written here: the file must be a regular file";
}

TEST(StdioNameProgram, DashIsRefusedWhereARegularFileIsNeeded) {
  Inputs in;
  const std::vector<std::string> denovo_reads = {"ryx_denovo", "-q", in.reads};
  auto denovo = [&](std::vector<std::string> more) {
    std::vector<std::string> words = denovo_reads;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const std::string out = in.dir.file("out");
  const RefusalCase cases[] = {
      {{"ryx_denovo", "-q", "-", "-o", out}, in.reads, refused_input("-q") + "\n"},
      {{"ryx_denovo", "-q", "-i", "-", in.mates2, "-o", out}, in.mates1, refused_input("-i") + "\n"},
      {denovo({"--reference", "-", "-o", out}), in.genome, refused_input("--reference") + "\n"},
      {denovo({"--loadreads", "-", "-o", out}), "", refused_input("--loadreads") + "\n"},
      {denovo({"-o", "-"}), "", refused_output("-o") + "\n"},
      {denovo({"-o", out, "-p", "fb", "ss", "0", "500", "-i", in.mates1, in.mates2, "-f", "-"}), "",
       refused_output("-f") + "\n"},
      {denovo({"-o", out, "-e", "-"}), "", refused_output("-e") + "\n"},
      {denovo({"-o", out, "--memoryusage", "-"}), "", refused_output("--memoryusage") + "\n"},
      {denovo({"--savereads", "-"}), "", refused_output("--savereads") + "\n"},
      {denovo({"-o", out, "--savegraph", "-"}), "", refused_output("--savegraph") + "\n"},
      {{"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", "-"}, "", refused_output("-o") + "\n"},
      {{"ryx_merge", "-o", "-", in.a}, "", refused_output("-o") + "\n"},
      {{"ryx_readalign", "-d", in.index, "-q", in.reads, "-o", "-"}, "", "  1. " + refused_output("-o") + ".\n"},
      // A FASTA reference is read twice: as "-" it is refused, also when
      // standard input is a regular file.
      {{"ryx_readalign", "-d", "-", "-q", in.reads, "-o", out},
       in.genome,
       "  1. " + refused_input("-d") + ": a FASTA reference is read twice.\n"},
      {{"ryx_readalign", "-d", "-", "-q", in.reads, "-o", out},
       "",
       "  1. " + refused_input("-d") + ": a FASTA reference is read twice.\n",
       " <genome.fa"},
      {{"ryx_runstat", "-l", out, "-c", "-"}, "", refused_input("-c") + "\n"},
  };
  for (const RefusalCase &c : cases) {
    std::string line;
    for (const std::string &w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    const std::vector<std::string> before = dir_names(in.dir.path());
    const RunResult r = run_in(in.dir.path(), c.words, c.standard_input.empty() ? "" : read_file(c.standard_input),
                               c.redirections);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(dir_names(in.dir.path()), before);
    EXPECT_EQ(read_file(in.dir.file("-")), kDecoy);
  }
}

// An output that must be a regular file is refused before any work when
// its name leads to a pipe, a socket or a terminal: standard output under
// another name while it is a pipe, a named pipe, a socket file. The message
// names the option, the file and what it is; nothing reaches the pipe (the
// test holds a named pipe's reader open, so that a program that opened it
// would go on rather than wait), and no file is left.
std::string refused_stream(const std::string &path, const std::string &option, const std::string &kind) {
  return "The output " + path + " after " + option + " is " + kind + "; the file must be a regular file";
}

TEST(StdioNameProgram, StreamsUnderAnyNameAreRefusedWhereARegularFileIsNeeded) {
  Inputs in;
  const std::string out = in.dir.file("out");
  const std::string fifo = in.dir.file("fifo"), sock = in.dir.file("sock");
  ryx_test::WatchedFifo watched(fifo);
  const ryx_test::BoundSocket bound(sock);
  // Each command with @ where the output goes.
  const std::vector<std::vector<std::string>> commands = {
      {"ryx_denovo", "-q", in.reads, "-o", "@"},
      {"ryx_denovo", "-q", in.reads, "-o", out, "-e", "@"},
      {"ryx_denovo", "-q", in.reads, "-o", out, "--memoryusage", "@"},
      {"ryx_denovo", "-q", in.reads, "--savereads", "@"},
      {"ryx_denovo", "-p", "fb", "ss", "0", "500", "-q", "-i", in.mates1, in.mates2, "-o", out, "-f", "@"},
      {"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", "@"},
      {"ryx_merge", "-o", "@", in.a, in.b},
      {"ryx_readalign", "-d", in.index, "-q", in.reads, "-o", "@"},
  };
  const struct {
    std::string path;
    const char *kind;
  } names[] = {
      {"/dev/stdout", "a pipe"}, {"/dev/fd/1", "a pipe"}, {"/proc/self/fd/1", "a pipe"},
      {fifo, "a pipe"},          {sock, "a socket"},
  };
  const std::vector<std::string> before = dir_names(in.dir.path());
  for (const std::vector<std::string> &command : commands) {
    for (const auto &name : names) {
      std::vector<std::string> words = command;
      std::string option;
      for (size_t i = 0; i < words.size(); i++) {
        if (words[i] != "@") continue;
        words[i] = name.path;
        option = words[i - 1];
      }
      std::string line;
      for (const std::string &w : words) line += w + " ";
      SCOPED_TRACE(line);
      const RunResult r = run_in(in.dir.path(), words);
      EXPECT_EQ(r.status, 1);
      const std::string message = refused_stream(name.path, option, name.kind);
      if (command[0] == "ryx_readalign") {
        // Among its command-line problems, on standard output.
        EXPECT_NE(r.out.find("  1. " + message + ".\n"), std::string::npos) << r.out;
        // No mapping file (its magic) went there.
        EXPECT_EQ(r.out.find(std::string("RYX\x80", 4)), std::string::npos);
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.err, message + "\n");
        EXPECT_EQ(r.out, "");
      }
      EXPECT_EQ(watched.drain(), "");
      EXPECT_EQ(dir_names(in.dir.path()), before);
    }
  }
}

// Where an output may be standard output, its other names take exactly the
// output: ryx_readalign's index (the progress display off, as with "-n -")
// and ryx_pick's reads. The index so written loads. /dev/null still takes
// the mapping files of ryx_refmap and ryx_merge.
TEST(StdioNameProgram, StandardOutputUnderOtherNamesTakesOnlyTheOutput) {
  Inputs in;
  const std::string out = in.dir.file("out");
  const RunResult saved = run_in(in.dir.path(), {"ryx_readalign", "-d", in.genome, "-n", out, "--noprogress"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string index = read_file(out);
  const RunResult mapped =
      run_in(in.dir.path(), {"ryx_readalign", "-d", out, "-q", in.reads, "-o", in.dir.file("m1.nyr"), "--noprogress"});
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  ASSERT_EQ(run_in(in.dir.path(), {"ryx_pick", "-f", "0.5", "-r", "7", "-o", out, in.reads}).status, 0);
  const std::string picked = read_file(out);
  ASSERT_FALSE(picked.empty());
  unlink(out.c_str());
  for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    const RunResult r = run_in(in.dir.path(), {"ryx_readalign", "-d", in.genome, "-n", name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == index) << "standard output holds " << r.out.size() << " bytes, the index " << index.size()
                                << ", starting " << r.out.substr(0, 40);
    write_file(in.dir.file("piped.idx"), r.out);
    const RunResult again = run_in(in.dir.path(), {"ryx_readalign", "-d", in.dir.file("piped.idx"), "-q", in.reads,
                                                   "-o", in.dir.file("m2.nyr"), "--noprogress"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(nyr_records(read_file(in.dir.file("m2.nyr"))), nyr_records(read_file(in.dir.file("m1.nyr"))));

    const RunResult p = run_in(in.dir.path(), {"ryx_pick", "-f", "0.5", "-r", "7", "-o", name, in.reads});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, picked);
  }
  const RunResult refmap =
      run_in(in.dir.path(), {"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", "/dev/null", "--no-progress"});
  EXPECT_EQ(refmap.status, 0) << refmap.err;
  const RunResult merge = run_in(in.dir.path(), {"ryx_merge", "-o", "/dev/null", in.a, in.b});
  EXPECT_EQ(merge.status, 0) << merge.err;
  EXPECT_EQ(merge.out, "");
}

// An output that may be a stream, named by another name of standard output
// while standard output is a regular file opened for appending (>>), is
// written there in place as "-" would be: what the file held stays, and so
// does what a command of ryx_runstat wrote there before the log.
TEST(StdioNameProgram, StandardOutputUnderOtherNamesIsAppendedTo) {
  Inputs in;
  const std::string out = in.dir.file("out");
  ASSERT_EQ(run_in(in.dir.path(), {"ryx_readalign", "-d", in.genome, "-n", out, "--noprogress"}).status, 0);
  const std::string index = read_file(out);
  ASSERT_EQ(run_in(in.dir.path(), {"ryx_pick", "-f", "0.5", "-r", "7", "-o", out, in.reads}).status, 0);
  const std::string picked = read_file(out);
  const std::string earlier = "earlier text\n";
  const std::string sink = in.dir.file("sink");
  const std::string append = " >> " + shell_word(sink);
  for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    write_file(sink, earlier);
    RunResult r = run_in(in.dir.path(), {"ryx_readalign", "-d", in.genome, "-n", name}, "", append);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(sink) == earlier + index) << "the file holds " << read_file(sink).size() << " bytes";

    write_file(sink, earlier);
    r = run_in(in.dir.path(), {"ryx_pick", "-f", "0.5", "-r", "7", "-o", name, in.reads}, "", append);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(sink), earlier + picked);

    write_file(sink, earlier);
    r = run_in(in.dir.path(), {"ryx_runstat", "-l", name, "-c", "/bin/echo", "the command's line"}, "", append);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string logged = read_file(sink);
    const std::string before = earlier + "the command's line\n";
    EXPECT_EQ(logged.substr(0, before.size()), before);
    EXPECT_NE(logged.find("exitcode = 0\n", before.size()), std::string::npos) << logged;
    // Nothing was written beside the file under a hidden name.
    EXPECT_FALSE(ryx_test::has_name_starting(in.dir.path(), "."));
  }
}

// Standard input that is the very file an output would replace: the
// output-is-input checks compare what "-" stands for.
TEST(StdioNameProgram, OutputThatIsStandardInputIsRefused) {
  Inputs in;
  struct Case {
    std::vector<std::string> words;
    std::string redirections;
    std::string err;
    std::string path;  // the file that must stay as it was
  } cases[] = {
      {{"ryx_pick", "-f", "0.5", "-q", "-", "-"},
       " <reads.fq >>reads.fq",
       "The output file - is also an input file.\n",
       in.reads},
      {{"ryx_merge", "-o", "a.nyr", "-"}, " <a.nyr", "The output file a.nyr is also an input file.\n", in.a},
      {{"ryx_refmap", "-d", in.genome, "-q", "-", "-o", "reads.fq"},
       " <reads.fq",
       "The output file reads.fq is also an input file.\n",
       in.reads},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words[0]);
    const std::string before = read_file(c.path);
    const RunResult r = run_in(in.dir.path(), c.words, "", c.redirections);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(c.path), before);
  }
}

}  // namespace
}  // namespace stdio_name_program
