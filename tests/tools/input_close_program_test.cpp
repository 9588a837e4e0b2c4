// Every program that reads files, with the close of one of its inputs made
// to fail (EIO, as a network file system can report it) by a library
// preloaded into the program: each close of the chosen file fails in turn,
// in a run of its own. Every such run names the file and the reason
// ("Problem closing file: <path>: Input/output error"; a temporary file is
// named by its directory, as every temporary file is), ends with status 1
// and leaves the earlier files under the output names as they were, with no
// hidden file beside them and nothing in the temporary directory. The one
// output in place by design, a stage file ryx_denovo saves as its stage
// ends, is then whole. A run in which every close succeeds counts the
// closes there are to fail, and writes new outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/tools/program_inputs.h"

// A namespace of its own: the file is compiled together with others.
namespace input_close {
namespace {

using ryx_test::dir_names;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;

// The shared inputs and the ones only some cases read: gzip copies, the
// reads as FASTA with a quality file, a tag file in which every tag shows
// twice, and ryx_denovo's paired graph stage.
struct Inputs : program_inputs::Inputs {
  std::string reads_gz, mapped_gz, reads_fasta, qualities, tags, stage;

  explicit Inputs(bool with_stage = false) {
    reads_gz = dir.file("reads.fq.gz");
    ryx_test::write_gzip_file(reads_gz, read_file(reads));
    mapped_gz = dir.file("mapped.nyr.gz");
    ryx_test::write_gzip_file(mapped_gz, read_file(mapped));
    std::string fasta, quality;
    for (int i = 0; i < 1500; i++) {
      const std::string name = "r" + std::to_string(i);
      const std::string bases = std::string(36, "ACGT"[i % 4]);
      fasta += program_inputs::fasta(name, bases);
      std::string values;
      for (int k = 0; k < 36; k++) values += k == 0 ? "40" : " 40";
      quality += ">" + name + "\n" + values + "\n";
    }
    reads_fasta = dir.file("reads.fa");
    qualities = dir.file("reads.qual");
    ryx_test::write_file(reads_fasta, fasta);
    ryx_test::write_file(qualities, quality);
    tags = dir.file("tags.fq");
    ryx_test::write_file(tags, read_file(reads) + read_file(reads));
    if (with_stage) {
      stage = dir.file("paired.stage");
      run({"ryx_denovo", "-q", "-p", "fb", "ss", "150", "300", "-i", mates1, mates2, "--savepairedgraph", stage});
    }
  }

  // The pattern that picks the file at path: its path as the system shows
  // it.
  std::string pattern(const std::string &path) const { return std::filesystem::canonical(path).string(); }
};

struct Case {
  const char *name;
  std::vector<std::string> words;    // the program's name, then its arguments
  std::string failing;               // the pattern of the file whose closes fail
  std::string err;                   // the whole of standard error of a failed run
  std::vector<std::string> outputs;  // names in the output folder; each holds an earlier file before a run
  std::string whole_output = "";     // an output that a failed run may leave in place, whole
  bool listing = false;              // the result is the listing on standard output
};

const std::string kEarlier = "an earlier file\n";

std::string closing_failed(const std::string &path) {
  return "Problem closing file: " + path + ": Input/output error\n";
}

std::string temporary_closing_failed(const std::string &directory) {
  return "Problem closing temporary file in " + directory + ", error Input/output error\n";
}

// Runs the case once with every close succeeding, then once for each close
// of the chosen file with that close failing.
void check(const Case &c, const ScratchDir &out, const ScratchDir &temp) {
  SCOPED_TRACE(c.name);
  std::vector<std::string> argv = c.words;
  argv[0] = program_path(argv[0]);
  std::vector<std::string> names = c.outputs;
  std::sort(names.begin(), names.end());
  const auto put_earlier_files = [&] {
    for (const std::string &name : c.outputs) ryx_test::write_file(out.file(name), kEarlier);
  };
  const auto env = [&](int nth, const std::string &count_path) {
    std::vector<std::string> words = ryx_test::failing_close_env(c.failing, nth, count_path);
    words.push_back("TMPDIR=" + temp.path());
    return words;
  };

  // The output folder holds this case's outputs alone.
  for (const std::string &name : dir_names(out.path())) std::filesystem::remove(out.file(name));
  put_earlier_files();
  ScratchDir count_dir;
  const std::string count_path = count_dir.file("count");
  const RunResult control = ryx_test::run_program(argv, "", env(ryx_test::kNoFailingClose, count_path));
  ASSERT_EQ(control.status, 0) << control.err;
  const int closes = std::stoi(read_file(count_path));
  // The pattern reaches the file: the run closed it at least once.
  ASSERT_GE(closes, 1);
  ASSERT_LE(closes, 16);
  std::map<std::string, std::string> whole;
  for (const std::string &name : c.outputs) {
    whole[name] = read_file(out.file(name));
    EXPECT_NE(whole[name], kEarlier) << name;
  }
  if (c.listing) {
    EXPECT_FALSE(control.out.empty());
  }
  EXPECT_EQ(dir_names(out.path()), names);
  EXPECT_TRUE(dir_names(temp.path()).empty()) << testing::PrintToString(dir_names(temp.path()));

  for (int nth = 0; nth < closes; nth++) {
    SCOPED_TRACE("close " + std::to_string(nth) + " of " + std::to_string(closes));
    put_earlier_files();
    const RunResult r = ryx_test::run_program(argv, "", env(nth, ""));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    for (const std::string &name : c.outputs) {
      const std::string now = read_file(out.file(name));
      if (name == c.whole_output && now != kEarlier) {
        EXPECT_TRUE(now == whole[name]) << name << " is neither the earlier file nor whole";
      } else {
        EXPECT_EQ(now, kEarlier) << name;
      }
    }
    if (c.listing) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(dir_names(out.path()), names);
    EXPECT_TRUE(dir_names(temp.path()).empty()) << testing::PrintToString(dir_names(temp.path()));
  }
}

TEST(InputCloseProgram, Refmap) {
  const Inputs in;
  const ScratchDir out, temp;
  const std::string o = out.file("o.nyr");
  const std::vector<Case> cases = {
      {"reference",
       {"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", o, "--no-progress"},
       in.pattern(in.genome),
       closing_failed(in.genome),
       {"o.nyr"}},
      {"reads",
       {"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", o, "--no-progress"},
       in.pattern(in.reads),
       closing_failed(in.reads),
       {"o.nyr"}},
      {"gzip reads",
       {"ryx_refmap", "-d", in.genome, "-q", in.reads_gz, "-o", o, "--no-progress"},
       in.pattern(in.reads_gz),
       closing_failed(in.reads_gz),
       {"o.nyr"}},
      {"temporary batch files",
       {"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", o, "--no-progress"},
       in.pattern(temp.path()) + "/*",
       temporary_closing_failed(temp.path()),
       {"o.nyr"}},
  };
  for (const Case &c : cases) check(c, out, temp);
}

TEST(InputCloseProgram, Denovo) {
  const Inputs in(true);
  const ScratchDir out, temp;
  const std::vector<std::string> paired = {"ryx_denovo", "-q", "-p", "fb", "ss", "150", "300", "-i", in.mates1,
                                           in.mates2};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> words = paired;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const std::vector<Case> cases = {
      {"reads",
       with({"-o", out.file("o.fa"), "--memoryusage", out.file("mem.txt")}),
       in.pattern(in.mates1),
       closing_failed(in.mates1),
       {"o.fa", "mem.txt"}},
      {"reference",
       with({"-o", out.file("o.fa"), "--reference", in.genome}),
       in.pattern(in.genome),
       closing_failed(in.genome),
       {"o.fa"}},
      {"temporary files",
       with({"-o", out.file("o.fa"), "-e", out.file("est.txt")}),
       in.pattern(temp.path()) + "/*",
       temporary_closing_failed(temp.path()),
       {"o.fa", "est.txt"}},
      {"loaded stage file",
       {"ryx_denovo", "--loadpairedgraph", in.stage, "-o", out.file("o.fa")},
       in.pattern(in.stage),
       closing_failed(in.stage),
       {"o.fa"}},
      {"temporary files of a run that saves a stage and stops",
       with({"--savereads", out.file("o.stage"), "--memoryusage", out.file("mem.txt")}),
       in.pattern(temp.path()) + "/*",
       temporary_closing_failed(temp.path()),
       {"o.stage", "mem.txt"},
       "o.stage"},
  };
  for (const Case &c : cases) check(c, out, temp);
}

TEST(InputCloseProgram, PickAndTally) {
  const Inputs in;
  const ScratchDir out, temp;
  const std::string o = out.file("o.fq");
  const std::vector<Case> cases = {
      {"ryx_pick reads",
       {"ryx_pick", "-f", "0.5", "-r", "1", "-q", o, in.reads},
       in.pattern(in.reads),
       closing_failed(in.reads),
       {"o.fq"}},
      {"ryx_pick gzip reads",
       {"ryx_pick", "-f", "0.5", "-r", "1", "-q", o, in.reads_gz},
       in.pattern(in.reads_gz),
       closing_failed(in.reads_gz),
       {"o.fq"}},
      {"ryx_pick quality file",
       {"ryx_pick", "-f", "0.5", "-r", "1", "-q", o, "-s", in.qualities, in.reads_fasta},
       in.pattern(in.qualities),
       closing_failed(in.qualities),
       {"o.fq"}},
      {"ryx_tally tag file",
       {"ryx_tally", in.tags},
       in.pattern(in.tags),
       closing_failed(in.tags),
       {},
       "",
       true},
  };
  for (const Case &c : cases) check(c, out, temp);
}

TEST(InputCloseProgram, Merge) {
  const Inputs in;
  const ScratchDir out, temp;
  const std::string o = out.file("o.nyr");
  const std::vector<Case> cases = {
      {"mapping files",
       {"ryx_merge", "-o", o, in.mapped, in.mapped},
       in.pattern(in.mapped),
       closing_failed(in.mapped),
       {"o.nyr"}},
      {"gzip mapping file",
       {"ryx_merge", "-o", o, in.mapped, in.mapped_gz},
       in.pattern(in.mapped_gz),
       closing_failed(in.mapped_gz),
       {"o.nyr"}},
  };
  for (const Case &c : cases) check(c, out, temp);
}

TEST(InputCloseProgram, Readalign) {
  const Inputs in;
  const ScratchDir out, temp;
  const std::string o = out.file("o.nyr");
  const std::vector<Case> cases = {
      {"FASTA reference",
       {"ryx_readalign", "-d", in.genome, "-q", in.reads, "-o", o, "--noprogress"},
       in.pattern(in.genome),
       closing_failed(in.genome),
       {"o.nyr"}},
      {"FASTA reference of an index",
       {"ryx_readalign", "-d", in.genome, "-n", out.file("o.idx"), "-q", in.reads, "-o", o, "--noprogress"},
       in.pattern(in.genome),
       closing_failed(in.genome),
       {"o.nyr", "o.idx"}},
      {"index file",
       {"ryx_readalign", "-d", in.index, "-q", in.reads, "-o", o, "--noprogress"},
       in.pattern(in.index),
       closing_failed(in.index),
       {"o.nyr"}},
      {"reads",
       {"ryx_readalign", "-d", in.index, "-q", in.reads, "-o", o, "--noprogress"},
       in.pattern(in.reads),
       closing_failed(in.reads),
       {"o.nyr"}},
      {"gzip reads",
       {"ryx_readalign", "-d", in.index, "-q", in.reads_gz, "-o", o, "--noprogress"},
       in.pattern(in.reads_gz),
       closing_failed(in.reads_gz),
       {"o.nyr"}},
      {"second file of a pair",
       {"ryx_readalign", "-d", in.index, "-q", "-p", "fb", "ss", "200", "500", "-i", in.mates1, in.mates2, "-o", o,
        "--noprogress"},
       in.pattern(in.mates2),
       closing_failed(in.mates2),
       {"o.nyr"}},
  };
  for (const Case &c : cases) check(c, out, temp);
}

}  // namespace
}  // namespace input_close
