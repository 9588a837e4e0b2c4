// The ryx_readalign program end to end on small generated data: the usage
// and problem reports (coloured only on a terminal), index output and
// reuse, the result file read back and joined by ryx_merge, identical
// output for any thread count, pairs, read offsets, reads too long to map,
// inputs through pipes, and the failures, each with its message and status
// and leaving no output behind; the index and result files of a run appear
// together, also when a signal meets their commit.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commit_watch.h"
#include "readalign_data.h"
#include "seqio/nyr_file.h"
#include "seqio/nyr_hit.h"
#include "test_support.h"

extern char **environ;

namespace {

using readalign_test::Read;
using readalign_test::records_of;
using readalign_test::Reference;
using ryx_test::file_exists;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::run_program;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;

RunResult readalign(std::vector<std::string> words) { return ryx_test::run_tool("ryx_readalign", std::move(words)); }

// text without its ANSI colour sequences: what the program writes to a
// file or a pipe.
std::string plain(const std::string &text) { return std::regex_replace(text, std::regex("\33\\[[0-9;]*m"), ""); }

// The usage text, written out from the option table.
const char kUsage[] =
    "RYX Read Mapper - Version 23.0.0.263791\n\nUsage information:\n\n"
    "  \33[36m-d\33[0m \33[32m--references\33[0m         Reference database file(s) to use.\n"
    "  \33[36m-z\33[0m \33[32m--circular\33[0m           "
    "Indicate that the following reference file contains circular sequences, eg. -d -z mito.fa.\n"
    "  \33[36m-n\33[0m \33[32m--indexoutput\33[0m        Save index to file, eg. hg19.idx.\n"
    "\n"
    "  \33[36m-q\33[0m \33[32m--reads\33[0m              Read file(s) to use, eg. read.fastq.\n"
    "  \33[36m-p\33[0m \33[32m--paired\33[0m             Set paired parameters, eg. fb ss 50 250.\n"
    "  \33[36m-i\33[0m \33[32m--interleave\33[0m         Form read pairs by interleaving two files, eg. -i mate1.fastq mate2.fastq.\n"
    "     \33[32m--readoffset\33[0m         Add an offset to the read indexes of the next read file.\n"
    "     \33[32m--type\33[0m               Set technology hint to \33[1mnormal\33[0m or \33[1mpacbio\33[0m (default is normal).\n"
    "  \33[36m-S\33[0m \33[32m--normaltypelimit\33[0m    Switch to long read mapping for reads beyond this length (default is 500).\n"
    "\n"
    "  \33[36m-o\33[0m \33[32m--output\33[0m             Resulting alignments, eg. result.nyr.\n"
    "\n"
    "  \33[36m-m\33[0m \33[32m--matchscore\33[0m         Set match score (integer range 1 to 10, default 1).\n"
    "  \33[36m-x\33[0m \33[32m--mismatchcost\33[0m       Set mismatch cost (integer range 1 to 10, default 2).\n"
    "  \33[36m-g\33[0m \33[32m--gapcost\33[0m            Set insertion and deletion cost (integer range 1 to 3, default 3).\n"
    "  \33[36m-G\33[0m \33[32m--gapopen\33[0m            Set affine insertion and deletion open cost (integer from 0 to 10, default 0 (linear)).\n"
    "  \33[36m-e\33[0m \33[32m--deletioncost\33[0m       Set deletion cost (integer range 1 to 3, default is gapcost).\n"
    "  \33[36m-E\33[0m \33[32m--deletionopen\33[0m       Set affine deletion open cost (integer from 0 to 10, default is gapopen).\n"
    "\n"
    "  \33[36m-a\33[0m \33[32m--alignmode\33[0m          Set \33[1mlocal\33[0m or \33[1mglobal\33[0m alignment mode (default local).\n"
    "  \33[36m-f\33[0m \33[32m--forwardonly\33[0m        Restrict mapping to the forward strand.\n"
    "  \33[36m-b\33[0m \33[32m--backwardonly\33[0m       Restrict mapping to the backward strand.\n"
    "     \33[32m--bisulphite\33[0m         Enable bisulphite indexing/mapping mode.\n"
    "     \33[32m--mapq\33[0m               Calculate mapping quality scores.\n"
    "     \33[32m--min-seed-length\33[0m    Minimum seed length for the read mapper\n"
    "     \33[32m--sensitive\33[0m          Enable sensitive mode to improve read mapper sensitivity\n"
    "\n"
    "  \33[36m-r\33[0m \33[32m--repeat\33[0m             Report \33[1mrandom\33[0m hits for multi-hits or \33[1mignore\33[0m them (default random).\n"
    "  \33[36m-t\33[0m \33[32m--maxalign\33[0m           Set the maximum number of hits to report for each read (default 1).\n"
    "  \33[36m-s\33[0m \33[32m--similarity\33[0m         Set similarity score (default 0.8).\n"
    "  \33[36m-l\33[0m \33[32m--lengthfraction\33[0m     Set length fraction (default 0.5).\n"
    "\n"
    "     \33[32m--noprogress\33[0m         Hide progress indicator.\n"
    "     \33[32m--cpus\33[0m               Restrict the number of threads to be used, eg. --cpus 20 (default one per processor the run may use).\n"
    "  \33[36m-M\33[0m \33[32m--mappermemory\33[0m       Restrict the amount of memory (MB) to use during mapping. Overrides --cpus parameter.\n"
    "\n";

// The report of a rejected command line, as on a terminal: the usage, the
// words (each given with its colour code: 'o' option, 'a' argument, 'x'
// faulty; 'm' stands for the marker of a missing argument) and the
// numbered problems.
std::string report(const std::vector<std::pair<char, std::string>> &words, const std::vector<std::string> &problems) {
  std::string text = kUsage;
  text += problems.size() == 1 ? "There is an issue" : "There are a few issues";
  text += " with the command you entered:\n\n  \33[36m" + program_path("ryx_readalign") + "\33[0m";
  for (const auto &[kind, word] : words) {
    if (kind == 'm') {
      text += " \33[31m___\33[0m";
      continue;
    }
    const char *colour = kind == 'o' ? "\33[36m" : kind == 'a' ? "\33[32m" : "\33[1;31m";
    text += " " + std::string(colour) + word + "\33[0m";
  }
  text += "\n\n";
  for (size_t i = 0; i < problems.size(); i++) text += "  " + std::to_string(i + 1) + ". " + problems[i] + "\n";
  return text + "\n";
}

std::vector<std::string> names_in(const ScratchDir &dir) {
  std::vector<std::string> found;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// A scratch directory with the reference and 200 single reads.
struct Inputs {
  Inputs() : reference(readalign_test::make_reference(11)), reads(readalign_test::single_reads(reference, 4, 200)) {
    write_file(dir.file("ref.fa"), readalign_test::fasta(reference));
    write_file(dir.file("reads.fq"), readalign_test::fastq(reads));
  }
  std::string path(const std::string &name) const { return dir.file(name); }
  ScratchDir dir;
  Reference reference;
  std::vector<Read> reads;
};

// --- Command-line problems ---

// Each problem names the option or the word and says what is wrong; the
// report goes to standard output without colour codes (a pipe here).
TEST(ReadalignProgram, RejectedCommandLinesPrintUsageAndProblems) {
  Inputs in;
  const std::string ref = in.path("ref.fa"), reads = in.path("reads.fq"), out = in.path("out.nyr");
  const std::string dir = in.dir.path(), idx = in.path("x.idx");
  // An earlier result that no rejected run may touch.
  write_file(out, "earlier result");
  struct Case {
    std::vector<std::string> words;
    std::vector<std::pair<char, std::string>> shown;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {{}, {}, {"You must provide either \33[1m-n\33[0m or \33[1m-q\33[0m."}},
      {{"-d", ref, "-q", reads},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}},
       {"Option \33[1m-q\33[0m requires presence of \33[1m-o\33[0m option."}},
      {{"-q", reads, "-o", out},
       {{'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}},
       {"Option \33[1m-q\33[0m requires presence of \33[1m-d\33[0m option."}},
      {{"-d", ref, "-q", reads, "-o", out, "-S", "600"},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}, {'o', "-S"}, {'a', "600"}},
       {"Option \33[1m-S\33[0m requires presence of \33[1m-M\33[0m option."}},
      {{"-d", ref, "-q", "-p", "fb", "ss", "300", "200", reads, "-o", out},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'o', "-p"}, {'a', "fb"}, {'a', "ss"}, {'a', "300"}, {'x', "200"},
        {'x', reads}, {'o', "-o"}, {'a', out}},
       {"The fourth argument of \33[1m-p\33[0m must be an integer between 300 and 100000."}},
      // Numbers as every program reads them: no empty word, no blanks.
      {{"-d", ref, "-q", "-p", "fb", "ss", "", "200", reads, "-o", out},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'o', "-p"}, {'a', "fb"}, {'a', "ss"}, {'x', ""}, {'x', "200"},
        {'x', reads}, {'o', "-o"}, {'a', out}},
       {"The third argument of \33[1m-p\33[0m must be an integer."}},
      {{"-d", ref, "-q", reads, "-o", out, "--cpus", " 5"},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}, {'o', "--cpus"}, {'x', " 5"}},
       {"The first argument of \33[1m--cpus\33[0m must be an integer."}},
      {{"-d", ref, "-q", reads, "-o", out, "--cpus", "1001"},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}, {'o', "--cpus"}, {'x', "1001"}},
       {"The first argument of \33[1m--cpus\33[0m must be an integer between 1 and 1000."}},
      {{"-d", ref, "-q", reads, "-o", out, "-f", "-b"},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}, {'o', "-f"}, {'o', "-b"}},
       {"Unable to combine the \33[1m--backwardonly\33[0m option with the \33[1m--forwardonly\33[0m option."}},
      {{"-d", ref, "-q", reads, "-o", out, "-b", "-f"},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}, {'o', "-b"}, {'o', "-f"}},
       {"Unable to combine the \33[1m--forwardonly\33[0m option with the \33[1m--backwardonly\33[0m option."}},
      {{"-d", in.path("missing.fa"), "-n", in.path("x.idx")},
       {{'o', "-d"}, {'x', in.path("missing.fa")}, {'o', "-n"}, {'a', in.path("x.idx")}},
       {"Could not open \33[1m" + in.path("missing.fa") + "\33[0m: No such file or directory."}},
      {{"-d", ref, "-q", in.path("missing.fq"), "-o", out},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'x', in.path("missing.fq")}, {'o', "-o"}, {'a', out}},
       {"Could not open \33[1m" + in.path("missing.fq") + "\33[0m: No such file or directory."}},
      {{"-d", ref, "-q", reads, "-o", in.path("no/such/dir.nyr")},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'x', in.path("no/such/dir.nyr")}},
       {"Could not open \33[1m" + in.path("no/such/dir.nyr") + "\33[0m: No such file or directory."}},
      {{"-d", ref, "-q", reads, "-o", out, "--readoffset", "1000000000000000001"},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}, {'o', "--readoffset"},
        {'x', "1000000000000000001"}},
       {"The first argument of \33[1m--readoffset\33[0m must be an integer between 0 and 1000000000000000000."}},
      {{"-d", ref, "-q", "-i", reads, reads, "-o", out},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'o', "-i"}, {'a', reads}, {'a', reads}, {'o', "-o"}, {'a', out}},
       {"The -i/--interleave parameter must have a preceding -p/--paired parameter.",
        "Option \33[1m-i\33[0m requires presence of \33[1m-p\33[0m option."}},
      // Empty file names, for every option that names a file.
      {{"-d", ref, "-q", reads, "-o", ""},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'x', ""}},
       {"The first argument of \33[1m-o\33[0m is an empty file name."}},
      {{"-d", "", "-n", ""},
       {{'o', "-d"}, {'x', ""}, {'o', "-n"}, {'x', ""}},
       {"The first argument of \33[1m-d\33[0m is an empty file name.",
        "The first argument of \33[1m-n\33[0m is an empty file name."}},
      {{"-d", ref, "-q", "", "-o", out},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'x', ""}, {'o', "-o"}, {'a', out}},
       {"The first argument of \33[1m-q\33[0m is an empty file name."}},
      {{"-d", ref, "-q", "-p", "fb", "ss", "1", "2", "-i", reads, "", "-o", out},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'o', "-p"}, {'a', "fb"}, {'a', "ss"}, {'a', "1"}, {'a', "2"},
        {'o', "-i"}, {'a', reads}, {'x', ""}, {'o', "-o"}, {'a', out}},
       {"The second argument of \33[1m-i\33[0m is an empty file name."}},
      // Settings for files that never come.
      {{"-d", ref, "-z", "-n", idx},
       {{'o', "-d"}, {'a', ref}, {'o', "-z"}, {'m', ""}, {'o', "-n"}, {'a', idx}},
       {"Option \33[1m-z\33[0m needs a reference file after it."}},
      {{"-d", ref, "--circular", "-q", reads, "-o", out},
       {{'o', "-d"}, {'a', ref}, {'o', "--circular"}, {'m', ""}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}},
       {"Option \33[1m--circular\33[0m needs a reference file after it."}},
      {{"-d", ref, "-q", reads, "-o", out, "-p", "fb", "ss", "200", "500"},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}, {'o', "-p"}, {'a', "fb"},
        {'a', "ss"}, {'a', "200"}, {'a', "500"}, {'m', ""}},
       {"Option \33[1m-p\33[0m needs a read file after it."}},
      {{"-d", ref, "-q", reads, "--type", "pacbio", "--readoffset", "5", "-o", out},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "--type"}, {'a', "pacbio"}, {'m', ""},
        {'o', "--readoffset"}, {'a', "5"}, {'m', ""}, {'o', "-o"}, {'a', out}},
       {"Option \33[1m--type\33[0m needs a read file after it.",
        "Option \33[1m--readoffset\33[0m needs a read file after it."}},
      // Inputs and outputs that are no files of the right kind.
      {{"-d", dir, "-q", dir, "-o", dir},
       {{'o', "-d"}, {'x', dir}, {'o', "-q"}, {'x', dir}, {'o', "-o"}, {'x', dir}},
       {"Could not open \33[1m" + dir + "\33[0m: Is a directory.", "Could not open \33[1m" + dir + "\33[0m: Is a directory.",
        "Could not open \33[1m" + dir + "\33[0m: Is a directory."}},
      {{"-d", ref, "-q", reads, "-o", "/dev/null"},
       {{'o', "-d"}, {'a', ref}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'x', "/dev/null"}},
       {"The result file \33[1m/dev/null\33[0m of \33[1m-o\33[0m must be a regular file: its header is written last."}},
  };
  for (const Case &c : cases) {
    const RunResult r = readalign(c.words);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, plain(report(c.shown, c.problems)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(out), "earlier result");
  }
  EXPECT_EQ(names_in(in.dir), (std::vector<std::string>{"out.nyr", "reads.fq", "ref.fa"}));
}

// A -p whose value is refused before a -i: the value's own problem is the
// only one reported; the -i is not also said to lack its -p.
TEST(ReadalignProgram, RefusedPairedValueBeforeInterleaveIsTheOnlyProblem) {
  Inputs in;
  const std::string ref = in.path("ref.fa"), reads = in.path("reads.fq"), out = in.path("out.nyr");
  write_file(out, "earlier result");
  struct Case {
    std::vector<std::string> value;
    std::string problem;
  } cases[] = {
      {{"xx"}, "The first argument of -p must be either ff, fb, bf, bb, or no."},
      {{"fb", "xx", "1", "2"}, "The second argument of -p must be either ss, se, es, or ee."},
      {{"fb", "ss", "x", "2"}, "The third argument of -p must be an integer."},
      {{"fb", "ss", "500", "200"}, "The fourth argument of -p must be an integer between 500 and 100000."},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words = {"-d", ref, "-q", "-p"};
    words.insert(words.end(), c.value.begin(), c.value.end());
    words.insert(words.end(), {"-i", reads, reads, "-o", out});
    SCOPED_TRACE(c.problem);
    const RunResult r = readalign(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("There is an issue with the command you entered:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  1. " + c.problem + "\n\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n  2. "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("preceding"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(out), "earlier result");
  }
}

// -h and --help print the usage text alone and end with status 1, also
// among other words, and touch nothing.
TEST(ReadalignProgram, HelpPrintsTheUsageText) {
  Inputs in;
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"-h"}, {"--help"}, {"-d", in.path("ref.fa"), "-n", in.path("ref.idx"), "-h"}}) {
    const RunResult r = readalign(words);
    EXPECT_EQ(r.status, 1) << words[0];
    EXPECT_EQ(r.out, plain(kUsage)) << words[0];
    EXPECT_EQ(r.err, "") << words[0];
  }
  EXPECT_EQ(names_in(in.dir), (std::vector<std::string>{"reads.fq", "ref.fa"}));
}

// Runs the program with its standard output on a terminal (standard error
// goes nowhere); returns what it wrote there, or sets *no_terminal when
// the system has none to give.
std::string output_on_terminal(const std::vector<std::string> &words, int *status, bool *no_terminal) {
  *no_terminal = false;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    if (master >= 0) close(master);
    *no_terminal = true;
    return "";
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    close(master);
    *no_terminal = true;
    return "";
  }
  // Bytes as written: no line-end translation.
  struct termios mode;
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  std::vector<std::string> argv = {program_path("ryx_readalign")};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char *> args;
  for (std::string &w : argv) args.push_back(w.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  std::string out;
  if (rc == 0) {
    char buffer[4096];
    // A program that neither ends nor writes within the deadline is killed,
    // which ends the terminal's output.
    const auto until = std::chrono::steady_clock::now() + ryx_test::kProgramDeadline;
    for (;;) {
      struct pollfd ready = {master, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
        ADD_FAILURE() << "ryx_readalign did not end within the deadline";
        kill(pid, SIGKILL);
        break;
      }
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        out.append(buffer, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // the end, or EIO once the program closed the terminal
      }
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  }
  close(master);
  return out;
}

// On a terminal the usage text and the report keep their colours.
TEST(ReadalignProgram, ColoursOnlyOnATerminal) {
  Inputs in;
  int status = -1;
  bool no_terminal = false;
  std::string out = output_on_terminal({"-h"}, &status, &no_terminal);
  if (no_terminal) GTEST_SKIP() << "no pseudo-terminal to be had";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, kUsage);
  out = output_on_terminal({"-d", in.path("ref.fa"), "-z"}, &status, &no_terminal);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, report({{'o', "-d"}, {'a', in.path("ref.fa")}, {'o', "-z"}, {'m', ""}},
                        {"Option \33[1m-z\33[0m needs a reference file after it.",
                         "You must provide either \33[1m-n\33[0m or \33[1m-q\33[0m."}));
}

// Options that take effect before the run accept their whole ranges: a
// 64-bit read offset is no problem.
TEST(ReadalignProgram, ReadOffsetTakesSixtyFourBitValues) {
  Inputs in;
  const RunResult r = readalign({"-d", in.path("ref.fa"), "-q", "--readoffset", "1000000000000000000",
                                 in.path("reads.fq"), "-o", in.path("out.nyr"), "--noprogress"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// --- Index output and reuse ---

TEST(ReadalignProgram, IndexOutputAloneAndIndexReuseGiveTheSameRecords) {
  Inputs in;
  RunResult r = readalign({"-d", in.path("ref.fa"), "-n", in.path("ref.idx"), "--noprogress"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(in.path("ref.idx")).substr(0, 8), std::string("RYX\x80\x00\x00\x02\x00", 8));
  EXPECT_EQ(names_in(in.dir), (std::vector<std::string>{"reads.fq", "ref.fa", "ref.idx"}));

  // The index file is recognised by its content, whatever its name.
  std::filesystem::copy_file(in.path("ref.idx"), in.path("named.fa"));
  for (const char *reference : {"ref.fa", "ref.idx", "named.fa"}) {
    r = readalign({"-d", in.path(reference), "-q", in.path("reads.fq"), "-o", in.path(std::string(reference) + ".nyr"),
                   "--noprogress"});
    ASSERT_EQ(r.status, 0) << reference << r.err;
  }
  const std::string from_fasta = read_file(in.path("ref.fa.nyr"));
  EXPECT_EQ(records_of(read_file(in.path("ref.idx.nyr"))), records_of(from_fasta));
  EXPECT_EQ(records_of(read_file(in.path("named.fa.nyr"))), records_of(from_fasta));

  // Both list the FASTA file the index was built from, with its contigs.
  for (const char *name : {"ref.fa.nyr", "ref.idx.nyr"})
    readalign_test::expect_reference_file(in.path(name), in.path("ref.fa"), {12000, 8000});
}

// The index is built by many threads at once; the file it is saved to is
// the same bytes for one thread and for eight, run after run. The genome is
// large enough (several sequences, a megabase and more) for the builder to
// split its work into many tasks that finish in any order.
TEST(ReadalignProgram, IndexFileIsTheSameForAnyCpuCount) {
  ScratchDir dir;
  std::mt19937 random(29);
  std::string fasta;
  const int kSequences = 6;
  const size_t length = ryx_test::kSanitized ? 120000 : 400000;
  for (int s = 0; s < kSequences; s++) {
    fasta += ">chr" + std::to_string(s) + "\n";
    for (size_t i = 0; i < length - s * 1000; i++) fasta += "ACGT"[random() % 4];
    fasta += "\n";
  }
  write_file(dir.file("genome.fa"), fasta);
  std::vector<std::string> files;
  for (const char *cpus : {"1", "8", "8"}) {
    const std::string index = dir.file("run" + std::to_string(files.size()) + ".idx");
    const RunResult r = readalign({"-d", dir.file("genome.fa"), "-n", index, "--noprogress", "--cpus", cpus});
    ASSERT_EQ(r.status, 0) << r.err;
    files.push_back(read_file(index));
  }
  ASSERT_GT(files[0].size(), length * kSequences / 2);
  EXPECT_TRUE(files[0] == files[1]) << "one thread and eight differ";
  EXPECT_TRUE(files[1] == files[2]) << "two runs of eight threads differ";
}

// --- The result file ---

TEST(ReadalignProgram, ResultReadsBackAndJoinsWithRyxMerge) {
  Inputs in;
  RunResult r = readalign({"-d", in.path("ref.fa"), "-q", in.path("reads.fq"), "-o", in.path("a.nyr"), "-t", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Progress:  100.0 %\n"), std::string::npos);

  nyr_file_t *file = nyr_file_read(in.path("a.nyr").c_str(), 1);
  ASSERT_EQ(file->read_count, 200U);
  EXPECT_EQ(std::string(file->program_name), "ryx_readalign");
  EXPECT_EQ(std::string(file->program_version), "23.0.0.263791");
  EXPECT_EQ(std::string(file->command_line),
            "-d " + in.path("ref.fa") + " -q " + in.path("reads.fq") + " -o " + in.path("a.nyr") + " -t 5");
  ASSERT_EQ(file->read_files->count, 1);
  EXPECT_EQ(std::string(file->read_files->entries[0]->names[0]), in.path("reads.fq"));
  EXPECT_EQ(file->read_files->entries[0]->sequence_count, 200);
  EXPECT_EQ(file->read_files->entries[0]->residue_count, 200 * 100);
  int matched = 0, repeats = 0;
  for (uint64_t i = 0; i < 200; i++) {
    nyr_match_t *hit = nyr_file_get_match(file, i);
    if (hit == nullptr) continue;
    matched++;
    // Reads from the repeat have three hits, all reported with -t 5.
    if (i % 4 == 3 && nyr_match_get_count(hit) == 3) repeats++;
  }
  EXPECT_EQ(matched, 200);
  EXPECT_EQ(repeats, 50);
  nyr_file_free(file);

  std::filesystem::copy_file(in.path("a.nyr"), in.path("b.nyr"));
  r = run_program({program_path("ryx_merge"), "-o", in.path("both.nyr"), in.path("a.nyr"), in.path("b.nyr")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  file = nyr_file_read(in.path("both.nyr").c_str(), 1);
  EXPECT_EQ(file->read_count, 400U);
  EXPECT_EQ(file->contig_count, 2U);
  nyr_file_free(file);
}

// The same run with one and with eight threads, and repeated, writes the
// same records (the command lines differ only in the output name), and
// nearly every read (or mate) is placed.
void expect_same_output_for_any_cpu_count(const Inputs &in, const std::vector<std::string> &mode) {
  std::vector<std::string> files;
  for (const char *cpus : {"1", "8", "8"}) {
    std::vector<std::string> words = mode;
    const std::string out = in.path("run" + std::to_string(files.size()) + ".nyr");
    for (const std::string &w : {std::string("-o"), out, std::string("--noprogress"), std::string("--cpus"),
                                 std::string(cpus)})
      words.push_back(w);
    const RunResult r = readalign(words);
    ASSERT_EQ(r.status, 0) << r.err;
    files.push_back(read_file(out));
  }
  EXPECT_EQ(records_of(files[0]), records_of(files[1]));
  EXPECT_EQ(records_of(files[1]), records_of(files[2]));
  EXPECT_EQ(files[1].size(), files[2].size());
  nyr_file_t *file = nyr_file_read(in.path("run0.nyr").c_str(), 1);
  uint64_t matched = 0;
  for (uint64_t i = 0; i < file->read_count; i++) matched += nyr_file_get_match(file, i) != nullptr;
  EXPECT_GT(file->read_count, 0U);
  EXPECT_GE(matched * 10, file->read_count * 9);
  nyr_file_free(file);
}

TEST(ReadalignProgram, SameOutputForAnyCpuCountSingleReads) {
  Inputs in;
  expect_same_output_for_any_cpu_count(in, {"-d", in.path("ref.fa"), "-q", in.path("reads.fq")});
}

TEST(ReadalignProgram, SameOutputForAnyCpuCountFiveHitsPerRead) {
  Inputs in;
  expect_same_output_for_any_cpu_count(in, {"-d", in.path("ref.fa"), "-q", in.path("reads.fq"), "-t", "5"});
}

TEST(ReadalignProgram, SameOutputForAnyCpuCountPairs) {
  Inputs in;
  std::vector<Read> mate1, mate2;
  readalign_test::paired_reads(in.reference, 6, 80, &mate1, &mate2);
  write_file(in.path("m1.fq"), readalign_test::fastq(mate1));
  write_file(in.path("m2.fq"), readalign_test::fastq(mate2));
  expect_same_output_for_any_cpu_count(in, {"-d", in.path("ref.fa"), "-q", "-p", "fb", "ss", "250", "350", "-i",
                                            in.path("m1.fq"), in.path("m2.fq"), "-t", "3"});
}

TEST(ReadalignProgram, SameOutputForAnyCpuCountBisulphite) {
  Inputs in;
  write_file(in.path("bis.fq"), readalign_test::fastq(readalign_test::bisulphite_reads(in.reference, 7, 120)));
  expect_same_output_for_any_cpu_count(in, {"-d", in.path("ref.fa"), "--bisulphite", "-q", in.path("bis.fq")});
}

TEST(ReadalignProgram, SameOutputForAnyCpuCountLongReads) {
  Inputs in;
  write_file(in.path("long.fq"), readalign_test::fastq(readalign_test::single_reads(in.reference, 8, 12, 2000)));
  expect_same_output_for_any_cpu_count(in, {"-d", in.path("ref.fa"), "-q", "--type", "pacbio", in.path("long.fq")});
}

// Pairs must come whole: a paired file with an odd number of records, and
// the two files of -i with different numbers, are refused naming the files
// (status 1), and neither the result nor the index file asked for appears,
// whichever file runs out first and also when the file comes through a
// pipe. A complete pair file maps.
TEST(ReadalignProgram, PairsMustBeComplete) {
  Inputs in;
  std::vector<Read> mate1, mate2;
  readalign_test::paired_reads(in.reference, 3, 4, &mate1, &mate2);
  write_file(in.path("three.fq"), readalign_test::fastq({mate1[0], mate2[0], in.reads[0]}));
  write_file(in.path("one.fq"), readalign_test::fastq({mate1[0]}));
  write_file(in.path("m1.fq"), readalign_test::fastq(mate1));
  write_file(in.path("m2_short.fq"), readalign_test::fastq({mate2[0], mate2[1], mate2[2]}));
  write_file(in.path("m2.fq"), readalign_test::fastq(mate2));
  write_file(in.path("out.nyr"), "earlier result");
  const std::string out = in.path("out.nyr");
  ASSERT_EQ(readalign({"-d", in.path("ref.fa"), "-n", in.path("ref.idx"), "--noprogress"}).status, 0);
  const std::vector<std::string> paired = {"-d", in.path("ref.idx"), "-q", "-p", "fb", "ss", "250", "350"};
  struct Case {
    std::vector<std::string> files;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{in.path("three.fq")}, "Error: odd number of sequences in paired file " + in.path("three.fq") + "\n"},
      {{in.path("one.fq")}, "Error: odd number of sequences in paired file " + in.path("one.fq") + "\n"},
      // The first file is complete; the second is refused.
      {{in.path("m1.fq"), in.path("three.fq")},
       "Error: odd number of sequences in paired file " + in.path("three.fq") + "\n"},
      {{"-i", in.path("m1.fq"), in.path("m2_short.fq")},
       "Interleaved databases should have the same number of sequences: " + in.path("m1.fq") + " and " +
           in.path("m2_short.fq") + "\n"},
      {{"-i", in.path("m2_short.fq"), in.path("m1.fq")},
       "Interleaved databases should have the same number of sequences: " + in.path("m2_short.fq") + " and " +
           in.path("m1.fq") + "\n"},
  };
  const std::vector<std::string> before = names_in(in.dir);
  for (const Case &c : cases) {
    std::vector<std::string> words = paired;
    words.insert(words.end(), c.files.begin(), c.files.end());
    for (const std::string &w : {std::string("-o"), out, std::string("-n"), in.path("new.idx"), std::string("--noprogress")})
      words.push_back(w);
    const RunResult r = readalign(words);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(out), "earlier result") << c.err;
    EXPECT_EQ(names_in(in.dir), before) << c.err;
  }
  // Through a pipe: the count is known only at its end.
  const RunResult r = run_program({program_path("ryx_readalign"), "-d", in.path("ref.idx"), "-q", "-p", "fb", "ss",
                                   "250", "350", "/dev/stdin", "-o", out, "--noprogress"},
                                  read_file(in.path("three.fq")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: odd number of sequences in paired file /dev/stdin\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(out), "earlier result");
  EXPECT_EQ(names_in(in.dir), before);

  // The same pair in one file and in two files: both mapped as pairs.
  write_file(in.path("pairs.fq"), readalign_test::fastq({mate1[0], mate2[0], mate1[1], mate2[1]}));
  std::vector<std::string> words = paired;
  for (const std::string &w : {in.path("pairs.fq"), std::string("-o"), out, std::string("--noprogress")})
    words.push_back(w);
  const RunResult good = readalign(words);
  ASSERT_EQ(good.status, 0) << good.err;
  nyr_file_t *file = nyr_file_read(out.c_str(), 1);
  ASSERT_EQ(file->read_count, 4U);
  for (uint64_t i = 0; i < 4; i++) {
    nyr_match_t *hit = nyr_file_get_match(file, i);
    ASSERT_NE(hit, nullptr) << i;
    EXPECT_NE(nyr_match_is_paired(hit), 0) << i;
  }
  // The pair's fragment is 300 bases: mate 2 ends 300 bases after mate 1.
  nyr_match_t *a = nyr_file_get_match(file, 0);
  nyr_match_t *b = nyr_file_get_match(file, 1);
  EXPECT_EQ(uint32_t{a->contig}, uint32_t{b->contig});
  EXPECT_EQ(nyr_match_get_end(b) - nyr_match_get_position(a), 300U);
  nyr_file_free(file);
}

// Read indexes start at 0 in every read file, unless the read offset of
// the next file says otherwise: identical files map identically, one with
// an offset samples the hits of its repeat reads differently.
TEST(ReadalignProgram, ReadIndexesRestartPerFileAndTakeTheOffset) {
  Inputs in;
  for (const char *copy : {"b.fq", "c.fq"}) write_file(in.path(copy), read_file(in.path("reads.fq")));
  const RunResult r = readalign({"-d", in.path("ref.fa"), "-q", in.path("reads.fq"), "--readoffset", "100",
                                 in.path("b.fq"), in.path("c.fq"), "-o", in.path("out.nyr"), "--noprogress"});
  ASSERT_EQ(r.status, 0) << r.err;
  nyr_file_t *file = nyr_file_read(in.path("out.nyr").c_str(), 1);
  ASSERT_EQ(file->read_count, 600U);
  ASSERT_EQ(file->read_files->count, 3);
  int same_as_c = 0, same_as_b = 0;
  for (uint64_t i = 0; i < 200; i++) {
    nyr_match_t *a = nyr_file_get_match(file, i);
    nyr_match_t *b = nyr_file_get_match(file, 200 + i);
    nyr_match_t *c = nyr_file_get_match(file, 400 + i);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr) << i;
    same_as_c += a->contig == c->contig && a->position == c->position;
    same_as_b += a->contig == b->contig && a->position == b->position;
  }
  EXPECT_EQ(same_as_c, 200);
  // The 50 repeat reads pick one of three hits each.
  EXPECT_LT(same_as_b, 190);
  EXPECT_GE(same_as_b, 150);
  nyr_file_free(file);
}

// Reads longer than 500000 bases are written unmapped, and the first of
// them in input order is named with its file, its record and the limit, in
// one warning for the run, whatever the number of threads: in a file of
// single reads, in a file of consecutive mates, and in the second file of
// a pair.
TEST(ReadalignProgram, ReadsTooLongAreNamedOnceAndLeftUnmapped) {
  Inputs in;
  std::vector<Read> mate1, mate2;
  readalign_test::paired_reads(in.reference, 5, 3, &mate1, &mate2);
  const Read longer{"longer", std::string(500001, 'A')};
  const Read longest{"longest", std::string(600000, 'C')};
  write_file(in.path("single.fq"), readalign_test::fastq({in.reads[0], longer, in.reads[1], longest}));
  write_file(in.path("pairs.fq"), readalign_test::fastq({mate1[0], mate2[0], mate1[1], longest, mate1[2], longer}));
  write_file(in.path("m1.fq"), readalign_test::fastq({mate1[0], mate1[1], mate1[2]}));
  write_file(in.path("m2.fq"), readalign_test::fastq({mate2[0], longer, longest}));
  ASSERT_EQ(readalign({"-d", in.path("ref.fa"), "-n", in.path("ref.idx"), "--noprogress"}).status, 0);
  auto warning = [&](const std::string &file, int record, int bases) {
    return "Some reads of unsupported length >500000 have been ignored, the first in file " + in.path(file) +
           ", record " + std::to_string(record) + " (" + std::to_string(bases) + " bases).\n";
  };
  struct Case {
    std::vector<std::string> reads;
    std::string err;
    std::vector<uint64_t> unmapped;  // the records of the result left unmapped for their length
    uint64_t read_count;
  } cases[] = {
      {{in.path("single.fq")}, warning("single.fq", 2, 500001), {1, 3}, 4},
      {{"-p", "fb", "ss", "250", "350", in.path("pairs.fq")}, warning("pairs.fq", 4, 600000), {3, 5}, 6},
      {{"-p", "fb", "ss", "250", "350", "-i", in.path("m1.fq"), in.path("m2.fq")}, warning("m2.fq", 2, 500001),
       {3, 5}, 6},
  };
  for (const Case &c : cases) {
    for (const char *cpus : {"1", "4"}) {
      SCOPED_TRACE(c.err + cpus);
      std::vector<std::string> words = {"-d", in.path("ref.idx"), "-q"};
      words.insert(words.end(), c.reads.begin(), c.reads.end());
      for (const std::string &w : {std::string("-o"), in.path("out.nyr"), std::string("--noprogress"),
                                   std::string("--cpus"), std::string(cpus)})
        words.push_back(w);
      const RunResult r = readalign(words);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, c.err);
      nyr_file_t *file = nyr_file_read(in.path("out.nyr").c_str(), 1);
      ASSERT_EQ(file->read_count, c.read_count);
      for (uint64_t i = 0; i < c.read_count; i++) {
        const bool too_long = std::find(c.unmapped.begin(), c.unmapped.end(), i) != c.unmapped.end();
        // The reads of normal length come from the reference and map.
        EXPECT_EQ(nyr_file_get_match(file, i) == nullptr, too_long) << i;
      }
      nyr_file_free(file);
    }
  }
}

// --- Failures: message, status, and no output claiming success ---

TEST(ReadalignProgram, FailuresLeaveNoOutput) {
  Inputs in;
  write_file(in.path("corrupt.idx"), std::string("RYX\x80\x00\x00\x02\x00\x01\x00\x00\x00\x01\x00", 14) + "junk");
  write_file(in.path("old.idx"), std::string("RYX\x80\x00\x00\x01\x00\x00\x00\x00\x00\x00", 13));
  write_file(in.path("garbage.fq"), "this is no sequence file\n");
  write_file(in.path("cut.fq"), "@a\nACGTACGTACGTACGTACGT\n+\nIIII\n");
  write_file(in.path("empty.fa"), "");
  write_file(in.path("names_only.fa"), ">a\n>b\n");
  write_file(in.path("foreign.bin"), std::string("\x7f" "ELF\x02\x01\x01\x00\x00\x00", 10) + std::string(200, '\0'));
  std::vector<Read> mate1, mate2;
  readalign_test::paired_reads(in.reference, 3, 4, &mate1, &mate2);
  mate2.pop_back();
  write_file(in.path("m1.fq"), readalign_test::fastq(mate1));
  write_file(in.path("m2.fq"), readalign_test::fastq(mate2));
  write_file(in.path("out.nyr"), "earlier result");
  // A gzip file cut in the middle of its stream, and a good index file
  // whose first sequence length was changed.
  {
    ryx_test::write_gzip_file(in.path("whole.fq.gz"), read_file(in.path("reads.fq")));
    const std::string packed = read_file(in.path("whole.fq.gz"));
    std::filesystem::remove(in.path("whole.fq.gz"));
    write_file(in.path("cut.fq.gz"), packed.substr(0, packed.size() / 2));
    ASSERT_EQ(readalign({"-d", in.path("ref.fa"), "-n", in.path("good.idx"), "--noprogress"}).status, 0);
    std::string index = read_file(in.path("good.idx"));
    std::filesystem::remove(in.path("good.idx"));
    // The sequence lengths 12000 and 8000 stand together near the end.
    const std::string lengths("\xE0\x2E\0\0\0\0\0\0\x40\x1F\0\0\0\0\0\0", 16);
    const size_t at = index.rfind(lengths);
    ASSERT_NE(at, std::string::npos);
    index[at] = '\xE1';
    write_file(in.path("damaged.idx"), index);
  }
  const std::string ref = in.path("ref.fa"), reads = in.path("reads.fq"), out = in.path("out.nyr");
  struct Case {
    std::vector<std::string> words;
    std::string err;
    int status = 1;
  };
  const std::vector<Case> cases = {
      {{"-d", in.path("corrupt.idx"), "-q", reads, "-o", out},
       "Unexpected end of file while reading file " + in.path("corrupt.idx") + "\n"},
      {{"-d", in.path("damaged.idx"), "-q", reads, "-o", out},
       "Index file '" + in.path("damaged.idx") + "' is corrupt.\n"},
      {{"-d", ref, "-q", reads, in.path("cut.fq.gz"), "-o", out},
       "Error while reading file " + in.path("cut.fq.gz") + ": unexpected end of file\n", 74},
      {{"-d", in.path("old.idx"), "-q", reads, "-o", out},
       "Index file '" + in.path("old.idx") +
           "' is incompatible, please use the --indexoutput parameter to regenerate it.\n"},
      {{"-d", ref, "-q", in.path("garbage.fq"), "-o", out},
       "Unsupported sequence file format in " + in.path("garbage.fq") + "\n"},
      {{"-d", ref, "-q", reads, in.path("cut.fq"), "-o", out},
       "Fastq format error EOF in file " + in.path("cut.fq") + ", record 1: the file ends inside the record.\n"},
      {{"-d", ref, "-q", "-p", "fb", "ss", "250", "350", "-i", in.path("m1.fq"), in.path("m2.fq"), "-o", out},
       "Interleaved databases should have the same number of sequences: " + in.path("m1.fq") + " and " +
           in.path("m2.fq") + "\n"},
      {{"-d", in.path("empty.fa"), "-q", reads, "-o", out}, "The reference file contains no sequences: " + in.path("empty.fa") + "\n"},
      {{"-d", in.path("empty.fa"), "-n", in.path("new.idx")},
       "The reference file contains no sequences: " + in.path("empty.fa") + "\n"},
      {{"-d", in.path("names_only.fa"), "-d", in.path("empty.fa"), "-q", reads, "-o", out},
       "The reference file contains no sequences: " + in.path("names_only.fa") + ", " + in.path("empty.fa") + "\n"},
      {{"-d", in.path("foreign.bin"), "-q", reads, "-o", out},
       "Unsupported sequence file format in " + in.path("foreign.bin") + "\n"},
      {{"-d", ref, "-q", reads, "-o", reads}, "The output file " + reads + " is also an input file.\n"},
      {{"-d", ref, "-n", ref}, "The output file " + ref + " is also an input file.\n"},
      {{"-d", ref, "-q", reads, "-o", in.path("same"), "-n", in.path("same")},
       "The outputs of -o and -n are the same file " + in.path("same") + ".\n"},
      {{"-d", ref, "-q", reads, "-o", out, "-n", out}, "The outputs of -o and -n are the same file " + out + ".\n"},
  };
  const std::vector<std::string> before = names_in(in.dir);
  const std::string reads_before = read_file(reads), ref_before = read_file(ref);
  for (const Case &c : cases) {
    std::vector<std::string> words = c.words;
    words.push_back("--noprogress");
    const RunResult r = readalign(words);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(out), "earlier result") << c.err;
    EXPECT_EQ(names_in(in.dir), before) << c.err;
  }
  EXPECT_EQ(read_file(reads), reads_before);
  EXPECT_EQ(read_file(ref), ref_before);
}

// A descriptor the run was given appended (>>) to a regular file that holds
// earlier text: standard output, standard error or descriptor 3. The result
// file is renamed into place: named by any name of that file it would
// replace it whole, and is refused among the command-line problems (on
// standard output), status 1, no work done and nothing left beside it. The
// index is written in place under the names of the descriptor itself
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), following the
// earlier text as with "-n -"; under the file's own path or a symbolic or
// hard link to it it would be renamed over the file and is refused the same
// way. With the descriptor on a pipe, the result file after its name is
// refused as a pipe and the index goes through it, as before.
TEST(ReadalignProgram, OutputOnADescriptorsFileIsAppendedToOrRefused) {
  Inputs in;
  const std::string ref = in.path("ref.fa"), reads = in.path("reads.fq");
  ASSERT_EQ(readalign({"-d", ref, "-n", in.path("saved.idx"), "--noprogress"}).status, 0);
  const std::string index = read_file(in.path("saved.idx"));
  std::filesystem::remove(in.path("saved.idx"));
  const std::string sink = in.path("sink.txt"), earlier = "earlier text\n";
  write_file(sink, earlier);
  const std::vector<ryx_test::DescriptorName> names =
      ryx_test::descriptor_names({1, 2, 3}, sink, in.path("link.txt"), in.path("hard.txt"));
  const std::vector<std::string> before = names_in(in.dir);
  const std::string program = program_path("ryx_readalign");
  struct Option {
    std::vector<std::string> words;  // "@" where the name goes
    std::string option;
    bool may_be_stream;
  };
  const Option options[] = {
      {{"-d", ref, "-q", reads, "-o", "@"}, "-o", false},
      {{"-d", ref, "-n", "@"}, "-n", true},
  };
  for (const Option &option : options) {
    for (const ryx_test::DescriptorName &name : names) {
      std::vector<std::string> words = {program};
      for (const std::string &word : option.words) words.push_back(word == "@" ? name.path : word);
      SCOPED_TRACE(option.option + " " + name.path + " on descriptor " + std::to_string(name.fd));
      const ryx_test::AppendedRun r = ryx_test::run_appending(words, name.fd, sink, earlier);
      EXPECT_TRUE(r.kept);
      if (option.may_be_stream && name.of_descriptor) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.added == index) << "the index took " << r.added.size() << " bytes of " << index.size();
      } else {
        EXPECT_EQ(r.status, 1);
        const std::string problem = "  1. " + ryx_test::descriptor_refusal(name.path, option.option, name.fd) + ".\n";
        EXPECT_NE(r.out.find(problem), std::string::npos) << r.out;
        // No mapping file or index (their magic) went to the file.
        EXPECT_EQ(r.added.find(std::string("RYX\x80", 4)), std::string::npos);
        if (name.fd != 1) {
          EXPECT_EQ(r.added, "");
        }
      }
      if (name.fd != 2) {
        EXPECT_EQ(r.err, "");
      }
      EXPECT_EQ(names_in(in.dir), before);
    }
  }
  RunResult r = ryx_test::run_program_redirected({program, "-d", ref, "-q", reads, "-o", "/dev/fd/3"}, " 3>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  1. The output /dev/fd/3 after -o is a pipe; the file must be a regular file.\n"),
            std::string::npos)
      << r.out;
  r = ryx_test::run_program_redirected({program, "-d", ref, "-n", "/dev/fd/3", "--noprogress"}, " 3>&2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err == index) << "the index took " << r.err.size() << " bytes of " << index.size();
  r = readalign({"-d", ref, "-n", "/dev/stdout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == index) << "the index took " << r.out.size() << " bytes of " << index.size();
  EXPECT_EQ(names_in(in.dir), before);
}

// Inputs from a pipe (here standard input, as /dev/stdin). Reads and an
// index file are read once and may come from a pipe: the records are those
// of the run on the files. A FASTA reference is read twice (once to tell its
// kind, once to index it), so a piped one is refused before anything is
// written, naming it.
TEST(ReadalignProgram, PipedInputs) {
  Inputs in;
  const std::string ref = in.path("ref.fa"), reads = in.path("reads.fq"), out = in.path("out.nyr");
  RunResult r =
      readalign({"-d", ref, "-n", in.path("ref.idx"), "-q", reads, "-o", in.path("files.nyr"), "--noprogress"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string records = records_of(read_file(in.path("files.nyr")));
  const std::string program = program_path("ryx_readalign");

  // With the progress shown, a warning names the read file whose size is
  // unknown, as the progress cannot be measured against it; with the
  // progress hidden there is nothing to warn about.
  struct ProgressCase {
    std::vector<std::string> extra;
    std::string err;
  };
  const ProgressCase progress_cases[] = {
      {{"--noprogress"}, ""},
      {{}, "Some file sizes could not be determined. Progress reporting is unreliable: /dev/stdin\n"},
  };
  for (const ProgressCase &c : progress_cases) {
    SCOPED_TRACE(c.extra.empty() ? "progress shown" : "progress hidden");
    std::vector<std::string> words = {program, "-d", ref, "-q", "/dev/stdin", "-o", in.path("piped_reads.nyr")};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    r = run_program(words, read_file(reads));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("Progress") != std::string::npos, c.extra.empty()) << r.out;
    EXPECT_EQ(records_of(read_file(in.path("piped_reads.nyr"))), records);
  }

  r = run_program({program, "-d", "/dev/stdin", "-q", reads, "-o", in.path("piped_index.nyr"), "--noprogress"},
                  read_file(in.path("ref.idx")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(records_of(read_file(in.path("piped_index.nyr"))), records);

  write_file(out, "earlier result");
  const std::vector<std::string> before = names_in(in.dir);
  r = run_program({program, "-d", "/dev/stdin", "-q", reads, "-o", out}, read_file(ref));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, plain(report({{'o', "-d"}, {'x', "/dev/stdin"}, {'o', "-q"}, {'a', reads}, {'o', "-o"}, {'a', out}},
                                {"FASTA reference \33[1m/dev/stdin\33[0m must be a regular file: it is read twice."})));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out), "earlier result");
  EXPECT_EQ(names_in(in.dir), before);
}

// Reads (plain or gzip) and index files are read once, so they may come
// through a named pipe: the run writes the same result file, byte for byte,
// as the run on the regular file of the same name. A FASTA reference would
// be read twice: through a pipe it is refused by name before any work, no
// output appearing.
TEST(ReadalignProgram, NamedPipesGiveTheSameResultFile) {
  Inputs in;
  const std::string out = in.path("out.nyr");
  ASSERT_EQ(readalign({"-d", in.path("ref.fa"), "-n", in.path("ref.idx"), "--noprogress"}).status, 0);
  ryx_test::write_gzip_file(in.path("reads.fq.gz"), read_file(in.path("reads.fq")));
  std::vector<Read> mate1, mate2;
  readalign_test::paired_reads(in.reference, 5, 30, &mate1, &mate2);
  write_file(in.path("m1.fq"), readalign_test::fastq(mate1));
  write_file(in.path("m2.fq"), readalign_test::fastq(mate2));
  // The piped run shows its progress and warns, naming the read file whose
  // size is unknown; with --noprogress it says nothing.
  auto unknown_size = [&](const char *name) {
    return "Some file sizes could not be determined. Progress reporting is unreliable: " + in.path(name) + "\n";
  };
  struct Case {
    const char *piped;
    std::vector<std::string> words;
    std::string err;  // of the piped run
  };
  const std::vector<Case> cases = {
      {"reads.fq", {"-d", in.path("ref.idx"), "-q", in.path("reads.fq")}, unknown_size("reads.fq")},
      {"reads.fq.gz", {"-d", in.path("ref.idx"), "-q", in.path("reads.fq.gz")}, unknown_size("reads.fq.gz")},
      {"ref.idx", {"-d", in.path("ref.idx"), "-q", in.path("reads.fq")}, ""},
      {"m2.fq", {"-d", in.path("ref.idx"), "-q", "-p", "fb", "ss", "250", "350", "-i", in.path("m1.fq"), in.path("m2.fq")},
       unknown_size("m2.fq")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.piped);
    std::vector<std::string> words = c.words;
    for (const char *w : {"-o", out.c_str(), "--noprogress", "-t", "3"}) words.push_back(w);
    RunResult r = readalign(words);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string from_file = read_file(out);
    const std::string bytes = read_file(in.path(c.piped));
    {
      ryx_test::FedFifo feeder(in.path(c.piped), bytes);
      r = readalign(words);
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(out), from_file);
    std::vector<std::string> shown = words;
    shown.erase(std::find(shown.begin(), shown.end(), "--noprogress"));
    {
      ryx_test::FedFifo feeder(in.path(c.piped), bytes);
      r = readalign(shown);
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err) << "progress shown";
    EXPECT_TRUE(records_of(read_file(out)) == records_of(from_file)) << "progress shown";
    std::filesystem::remove(in.path(c.piped));
    write_file(in.path(c.piped), bytes);
  }

  const std::vector<std::string> before = names_in(in.dir);
  const std::string earlier = read_file(out);
  const std::string fasta = read_file(in.path("ref.fa"));
  RunResult r;
  {
    ryx_test::FedFifo feeder(in.path("ref.fa"), fasta);
    r = readalign({"-d", in.path("ref.fa"), "-n", in.path("new.idx"), "-q", in.path("reads.fq"), "-o", out});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, plain(report({{'o', "-d"}, {'x', in.path("ref.fa")}, {'o', "-n"}, {'a', in.path("new.idx")},
                                 {'o', "-q"}, {'a', in.path("reads.fq")}, {'o', "-o"}, {'a', out}},
                                {"FASTA reference \33[1m" + in.path("ref.fa") +
                                 "\33[0m must be a regular file: it is read twice."})));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out), earlier);
  EXPECT_EQ(names_in(in.dir), before);
}

// A result or index file that cannot be written to its end (here beyond
// the file size limit of the process) ends the run with status 1 and a
// message naming the file with the system's reason; nothing appears under
// its name and an earlier file stays as it was.
TEST(ReadalignProgram, FailedWritesNameTheFileAndLeaveNothing) {
  Inputs in;
  ASSERT_EQ(readalign({"-d", in.path("ref.fa"), "-n", in.path("ref.idx"), "--noprogress"}).status, 0);
  write_file(in.path("out.nyr"), "earlier result");
  // The shell ignores the signal of an oversized write, which the program
  // inherits, and sets the limit to one block (512 or 1024 bytes) before
  // it becomes the program.
  const std::string limited = "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"";
  const std::vector<std::vector<std::string>> runs = {
      {"-d", in.path("ref.idx"), "-q", in.path("reads.fq"), "-o", in.path("out.nyr")},
      {"-d", in.path("ref.idx"), "-n", in.path("out.idx")},
  };
  const std::vector<std::string> before = names_in(in.dir);
  for (const std::vector<std::string> &words : runs) {
    const std::string &target = words.back();
    SCOPED_TRACE(target);
    std::vector<std::string> argv = {"/bin/sh", "-c", limited, program_path("ryx_readalign")};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back("--noprogress");
    const RunResult r = run_program(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while writing file " + target + ": File too large\n");
    EXPECT_EQ(read_file(in.path("out.nyr")), "earlier result");
    EXPECT_EQ(names_in(in.dir), before);
  }
  // Without the limit both files are larger than it.
  ASSERT_EQ(readalign({"-d", in.path("ref.idx"), "-q", in.path("reads.fq"), "-o", in.path("out.nyr"), "--noprogress"})
                .status,
            0);
  EXPECT_GT(read_file(in.path("out.nyr")).size(), 1024U);
  EXPECT_GT(read_file(in.path("ref.idx")).size(), 1024U);
}

// An interrupt or a termination request while reads are still coming ends
// the run by that signal and leaves nothing behind: no hidden result or
// index output, no temporary file, and the earlier result untouched.
TEST(ReadalignProgram, InterruptedRunLeavesNoFiles) {
  // Also a batch scheduler's warning and the end of a timeout.
  for (int signal_number : {SIGINT, SIGTERM, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(signal_number);
    Inputs in;
    ScratchDir temp;
    write_file(in.path("out.nyr"), "earlier result");
    const std::vector<Read> some(in.reads.begin(), in.reads.begin() + 40);
    ryx_test::HeldFifo reads(in.path("more.fq"), readalign_test::fastq(some));
    const int status = ryx_test::run_and_signal(
        {program_path("ryx_readalign"), "-d", in.path("ref.fa"), "-n", in.path("ref.idx"), "-q", in.path("more.fq"),
         "-o", in.path("out.nyr"), "--noprogress"},
        {"TMPDIR=" + temp.path()}, [&] { return ryx_test::has_name_starting(in.dir.path(), ".out.nyr."); },
        signal_number);
    EXPECT_EQ(status, 128 + signal_number);
    EXPECT_EQ(names_in(in.dir), (std::vector<std::string>{"more.fq", "out.nyr", "reads.fq", "ref.fa"}));
    EXPECT_EQ(read_file(in.path("out.nyr")), "earlier result");
    EXPECT_TRUE(names_in(temp).empty());
  }
}

// The progress display read by a reader that quits early (ryx_readalign
// ... | head -c 100): the display's next line ends the run by SIGPIPE,
// without a message, and the copy of the piped reads and the hidden outputs
// are removed. (An output the run finished before that line stays.)
TEST(ReadalignProgram, ProgressReaderThatQuitsEndsTheRunBySigpipe) {
  Inputs in;
  ScratchDir temp, err;
  write_file(in.path("out.nyr"), "earlier result");
  const std::vector<Read> some(in.reads.begin(), in.reads.begin() + 40);
  ryx_test::HeldFifo reads(in.path("more.fq"), readalign_test::fastq(some));
  const int status = ryx_test::run_with_quitting_reader(
      {program_path("ryx_readalign"), "-d", in.path("ref.fa"), "-n", in.path("ref.idx"), "-q", in.path("more.fq"),
       "-o", in.path("out.nyr")},
      {"TMPDIR=" + temp.path()}, err.file("err.txt"),
      [&] { return ryx_test::has_name_starting(in.dir.path(), ".out.nyr."); },
      [&](int pid) { reads.close_end_once_open_in(pid); });
  EXPECT_EQ(status, 128 + SIGPIPE);
  EXPECT_EQ(read_file(err.file("err.txt")), "");
  EXPECT_FALSE(ryx_test::has_name_starting(in.dir.path(), ".")) << testing::PrintToString(names_in(in.dir));
  EXPECT_TRUE(names_in(temp).empty()) << testing::PrintToString(names_in(temp));
}

// --- The index and result files of a run appear together ---

// A run that indexes the reference and maps reads, over earlier index and
// result files.
struct IndexAndResultRun {
  IndexAndResultRun() {
    write_file(in.path("out.nyr"), "earlier out.nyr");
    write_file(in.path("ref.idx"), "earlier ref.idx");
  }
  std::vector<std::string> argv(const std::string &reads = "reads.fq") const {
    return {program_path("ryx_readalign"), "-d", in.path("ref.fa"), "-n", in.path("ref.idx"), "-q", in.path(reads),
            "-o", in.path("out.nyr"), "--noprogress"};
  }
  void restore_earlier() const {
    for (const std::string &name : outputs) write_file(in.path(name), "earlier " + name);
  }
  Inputs in;
  const std::vector<std::string> outputs = {"out.nyr", "ref.idx"};
};

// A run that fails late, as its index file (written before the mapping) or
// its result file (at the mapping's end) meets the file-size limit, names
// the file and leaves both earlier files as they were.
TEST(ReadalignProgram, RunThatFailsLateLeavesBothEarlierFiles) {
  IndexAndResultRun run;
  // Enough reads for a result file larger than the index file.
  write_file(run.in.path("many.fq"), readalign_test::fastq(readalign_test::single_reads(run.in.reference, 4, 4000)));
  const RunResult whole = run_program(run.argv("many.fq"));
  ASSERT_EQ(whole.status, 0) << whole.err;
  const size_t index_size = read_file(run.in.path("ref.idx")).size();
  const size_t result_size = read_file(run.in.path("out.nyr")).size();
  ASSERT_LT(index_size + 1024, result_size);
  struct Case {
    const char *failing;
    long long limit;  // below the failing file's size, above the other's
  } cases[] = {
      {"ref.idx", 4096},
      {"out.nyr", static_cast<long long>(index_size / 512 + 1) * 512},
  };
  const std::vector<std::string> before = names_in(run.in.dir);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failing);
    run.restore_earlier();
    ScratchDir temp;
    const RunResult r = ryx_test::run_program_with_file_limit(run.argv("many.fq"), c.limit, {"TMPDIR=" + temp.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while writing file " + run.in.path(c.failing) + ": File too large\n");
    for (const std::string &name : run.outputs) EXPECT_EQ(read_file(run.in.path(name)), "earlier " + name);
    EXPECT_EQ(names_in(run.in.dir), before);
    EXPECT_TRUE(names_in(temp).empty());
  }
}

// A signal that meets the commit, as the result file is finished or as the
// first of the two files is moved to its name, ends the run by that signal
// with both files earlier or both new (the bytes of a run left alone),
// never a new result beside the earlier index file; no hidden file is left.
TEST(ReadalignProgram, SignalAtTheCommitLeavesBothFilesEarlierOrBothNew) {
  IndexAndResultRun run;
  ScratchDir temp;
  const std::vector<std::string> env = {"TMPDIR=" + temp.path()};
  const RunResult whole = run_program(run.argv(), "", env);
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::vector<std::string> fresh;
  for (const std::string &name : run.outputs) fresh.push_back(read_file(run.in.path(name)));
  const std::vector<std::string> before = names_in(run.in.dir);
  for (const ryx_test::CommitSignal &c : ryx_test::kCommitSignals) {
    const bool finished = c.moment == ryx_test::CommitMoment::kFirstFinished;
    SCOPED_TRACE(testing::Message() << strsignal(c.signal_number)
                                    << (finished ? " as the result is finished" : " as the first file is moved"));
    run.restore_earlier();
    ScratchDir err;
    // The index file is finished before the mapping, the result file just
    // before the commit.
    const std::vector<std::string> watched = finished ? std::vector<std::string>{"out.nyr"} : run.outputs;
    const int status = ryx_test::run_and_signal_at_commit(run.argv(), env, run.in.dir.path(), watched, c.moment,
                                                          c.signal_number, err.file("err.txt"));
    EXPECT_TRUE(status == 128 + c.signal_number || status == 0) << status;
    EXPECT_EQ(read_file(err.file("err.txt")), "");
    std::vector<std::string> paths;
    for (const std::string &name : run.outputs) paths.push_back(run.in.path(name));
    ryx_test::expect_all_earlier_or_all_new(paths, run.outputs, fresh, status);
    EXPECT_EQ(names_in(run.in.dir), before);
    EXPECT_TRUE(names_in(temp).empty());
  }
}

}  // namespace
