// Every program under a file-size limit (ulimit -f): a write the limit
// stops is a failed write like any other. The program names the file and
// the reason ("File too large"), ends with the status of a failed write,
// and leaves neither an unfinished output nor a temporary file behind,
// whichever of its files meets the limit first: an output, a temporary file
// or the copy of an input read through a pipe.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/tools/program_inputs.h"

// A namespace of its own: the file is compiled together with others.
namespace file_size_limit {
namespace {

using ryx_test::dir_names;
using ryx_test::FedFifo;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;

// The shared inputs, and two files more made from them: the mapping file
// joined four times over by ryx_merge, and ryx_denovo's paired graph stage.
struct Inputs : program_inputs::Inputs {
  std::string joined, stage;

  Inputs() {
    joined = dir.file("joined.nyr");
    stage = dir.file("paired.stage");
    run({"ryx_merge", "-o", joined, mapped, mapped, mapped, mapped});
    run({"ryx_denovo", "-q", "-p", "fb", "ss", "150", "300", "-i", mates1, mates2, "--savepairedgraph", stage});
  }
};

// What a named pipe among the arguments carries.
enum class Feed { kNone, kReads, kMapping };

struct Case {
  const char *name;
  std::vector<std::string> words;  // the program's name, then its arguments
  Feed feed;
  long long limit;  // bytes
  int status;
  std::string err;  // the whole of standard error
};

TEST(FileSizeLimitProgram, StoppedWriteIsAFailedWriteThatLeavesNothingBehind) {
  Inputs in;
  ScratchDir out, temp;
  const std::string pipe = in.dir.file("reads.pipe");
  const std::string nyr_pipe = in.dir.file("mapped.pipe");
  const std::string tmp = temp.path();
  const std::string big = read_file(in.reads) + read_file(in.reads) + read_file(in.reads);
  const std::string too_large = ": File too large\n";
  const std::vector<Case> cases = {
      {"ryx_pick output",
       {"ryx_pick", "-f", "0.9", "-r", "1", "-q", out.file("o.fq"), in.reads},
       Feed::kNone,
       4096,
       1,
       "Error writing output file " + out.file("o.fq") + too_large},
      {"ryx_pick spooling a pipe",
       {"ryx_pick", "-f", "0.9", "-q", out.file("o.fq"), pipe},
       Feed::kReads,
       16384,
       1,
       "Problem writing temporary file for " + pipe + too_large},
      {"ryx_tally spooling a pipe",
       {"ryx_tally", pipe},
       Feed::kReads,
       16384,
       1,
       "Problem writing temporary file for " + pipe + too_large},
      {"ryx_merge output",
       {"ryx_merge", "-o", out.file("o.nyr"), in.joined},
       Feed::kNone,
       4096,
       1,
       "Problem writing output file " + out.file("o.nyr") + too_large},
      {"ryx_merge spooling a pipe",
       {"ryx_merge", "-o", out.file("o.nyr"), nyr_pipe},
       Feed::kMapping,
       4096,
       1,
       "Problem writing temporary file for " + nyr_pipe + too_large},
      {"ryx_refmap temporary files",
       {"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", out.file("o.nyr"), "--no-progress"},
       Feed::kNone,
       4096,
       1,
       "Problem writing temporary file in " + tmp + ", error File too large\n"},
      {"ryx_refmap spooling a pipe",
       {"ryx_refmap", "-d", in.genome, "-q", pipe, "-o", out.file("o.nyr"), "--no-progress"},
       Feed::kReads,
       16384,
       1,
       "Problem writing temporary file for " + pipe + too_large},
      {"ryx_readalign index file",
       {"ryx_readalign", "-d", in.genome, "-n", out.file("o.idx"), "--noprogress"},
       Feed::kNone,
       4096,
       1,
       "Error while writing file " + out.file("o.idx") + too_large},
      {"ryx_readalign mapping file",
       {"ryx_readalign", "-d", in.index, "-q", in.reads, "-o", out.file("o.nyr"), "--noprogress"},
       Feed::kNone,
       4096,
       1,
       "Error while writing file " + out.file("o.nyr") + too_large},
      {"ryx_denovo temporary files",
       {"ryx_denovo", "-q", "-p", "fb", "ss", "150", "300", "-i", in.mates1, in.mates2, "-o", out.file("o.fa")},
       Feed::kNone,
       8192,
       1,
       "Problem writing temporary file in " + tmp + ", error File too large\n"},
      {"ryx_denovo stage file",
       {"ryx_denovo", "-q", "-p", "fb", "ss", "150", "300", "-i", in.mates1, in.mates2, "--savereads",
        out.file("o.stage")},
       Feed::kNone,
       65536,
       1,
       "Unable to write file " + out.file("o.stage") + too_large},
      {"ryx_denovo contigs",
       {"ryx_denovo", "--loadpairedgraph", in.stage, "-o", out.file("o.fa")},
       Feed::kNone,
       4096,
       1,
       "Problem closing file: " + out.file("o.fa") + too_large},
      {"ryx_runstat log",
       {"ryx_runstat", "-l", out.file("run.log"), "-c", "/bin/true"},
       Feed::kNone,
       0,
       74,
       "Unable to write log file " + out.file("run.log") + too_large},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A pipe fed with more than the limit lets through.
    std::unique_ptr<FedFifo> fifo;
    if (c.feed == Feed::kReads) fifo = std::make_unique<FedFifo>(pipe, big);
    if (c.feed == Feed::kMapping) fifo = std::make_unique<FedFifo>(nyr_pipe, read_file(in.joined));
    std::vector<std::string> argv = c.words;
    argv[0] = program_path(argv[0]);
    const RunResult r = ryx_test::run_program_with_file_limit(argv, c.limit, {"TMPDIR=" + tmp});
    EXPECT_EQ(r.status, c.status) << r.err;
    // The progress lines of ryx_denovo aside, only the failure is reported.
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(dir_names(out.path()).empty()) << testing::PrintToString(dir_names(out.path()));
    EXPECT_TRUE(dir_names(tmp).empty()) << testing::PrintToString(dir_names(tmp));
  }
}

// The command ryx_runstat runs keeps the default action of the signal: a
// command that writes past the limit is ended by it, which the log records,
// while ryx_runstat itself writes its log and ends as the command did.
TEST(FileSizeLimitProgram, RunstatCommandKeepsTheSignal) {
  ScratchDir out;
  const RunResult r =
      ryx_test::run_program_with_file_limit({program_path("ryx_runstat"), "-l", out.file("run.log"), "-c", "/bin/dd",
                                             "if=/dev/zero", "of=" + out.file("big"), "bs=1024", "count=64"},
                                            8192);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string log = read_file(out.file("run.log"));
  EXPECT_EQ(log.rfind("exitcode = 1\nsignaled = " + std::to_string(SIGXFSZ) + "\n", 0), 0u) << log;
}

}  // namespace
}  // namespace file_size_limit
