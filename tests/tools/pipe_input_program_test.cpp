// ryx_pick, ryx_tally and ryx_merge on inputs that are pipes (bash process
// substitutions): the output is byte for byte the one the same inputs as
// regular files give, for single files, pairs of two pipes, FASTA with a
// quality file, gzip through a pipe and nyr files; the temporary copies
// are gone afterwards. A pipe that cannot be copied stops the run before
// any output appears.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/tools/program_inputs.h"

namespace {

using ryx_test::dir_names;
using ryx_test::hex_fixture;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::shell_word;
using ryx_test::write_file;

// A word of a command line: a path, which the piped run gives through
// <(command) instead, or any other word.
struct Word {
  std::string text;
  std::string pipe;  // the command whose output stands for the path, or empty
};

Word plain(const std::string &text) { return {text, ""}; }
// The file itself through cat, or the output of another command.
Word piped(const std::string &path) { return {path, "cat " + shell_word(path)}; }
Word piped_from(const std::string &path, const std::string &command) { return {path, command}; }

// Runs the program with the words under bash, the inputs as regular files
// or as pipes; temporary files go to temp_dir.
RunResult run_words(const std::string &program, const std::vector<Word> &words, bool pipes,
                    const std::string &temp_dir, const std::string &prefix = "") {
  std::string command = prefix + "exec " + shell_word(program_path(program));
  for (const Word &w : words) command += " " + (pipes && !w.pipe.empty() ? "<(" + w.pipe + ")" : shell_word(w.text));
  return ryx_test::run_program({"/bin/bash", "-c", command}, "", {"TMPDIR=" + temp_dir});
}

// n reads of 24 bases, each base's quality drawn from the same step of
// the sequence as the base.
std::string fastq_reads(int n, const std::string &prefix, uint32_t seed) {
  std::string text;
  program_inputs::Bases random{seed};
  for (int i = 0; i < n; i++) {
    std::string bases, qualities;
    for (int k = 0; k < 24; k++) {
      bases += random.next();
      qualities += static_cast<char>('5' + (random.state >> 20) % 10);
    }
    text += "@" + prefix + std::to_string(i) + "\n" + bases + "\n+\n" + qualities + "\n";
  }
  return text;
}

// FASTA reads and their FASTA quality file, from FASTQ text.
void split_fastq(const std::string &fastq, std::string *fasta, std::string *quality) {
  size_t at = 0;
  while (at < fastq.size()) {
    std::string lines[4];
    for (std::string &line : lines) {
      const size_t end = fastq.find('\n', at);
      line = fastq.substr(at, end - at);
      at = end + 1;
    }
    *fasta += ">" + lines[0].substr(1) + "\n" + lines[1] + "\n";
    *quality += ">" + lines[0].substr(1) + "\n";
    for (size_t k = 0; k < lines[3].size(); k++) *quality += (k > 0 ? " " : "") + std::to_string(lines[3][k] - 33);
    *quality += "\n";
  }
}

struct Inputs {
  ScratchDir dir;
  std::string reads, first, second, fasta, quality, left, right, left_quality, right_quality, gzip;
};

void make_inputs(Inputs *in) {
  const ScratchDir &dir = in->dir;
  in->reads = dir.file("reads.fq");
  in->first = dir.file("first.fq");
  in->second = dir.file("second.fq");
  in->fasta = dir.file("reads.fa");
  in->quality = dir.file("reads.qual");
  in->left = dir.file("left.fa");
  in->right = dir.file("right.fa");
  in->left_quality = dir.file("left.qual");
  in->right_quality = dir.file("right.qual");
  in->gzip = dir.file("reads.fq.gz");
  // Repeated reads give ryx_tally tags to count.
  const std::string reads = fastq_reads(300, "r", 1) + fastq_reads(100, "s", 1);
  write_file(in->reads, reads);
  ryx_test::write_gzip_file(in->gzip, reads);
  write_file(in->first, fastq_reads(200, "p", 2));
  write_file(in->second, fastq_reads(200, "p", 3));
  std::string fasta, quality;
  split_fastq(reads, &fasta, &quality);
  write_file(in->fasta, fasta);
  write_file(in->quality, quality);
  std::string left, left_quality, right, right_quality;
  split_fastq(read_file(in->first), &left, &left_quality);
  split_fastq(read_file(in->second), &right, &right_quality);
  write_file(in->left, left);
  write_file(in->left_quality, left_quality);
  write_file(in->right, right);
  write_file(in->right_quality, right_quality);
}

TEST(PipeInputProgram, PickGivesTheRegularFilesOutput) {
  Inputs in;
  make_inputs(&in);
  ScratchDir temp;
  const std::string out = in.dir.file("out");
  const std::vector<Word> fastq = {plain("-f"), plain("0.5"), plain("-r"), plain("7"), plain("-q"), plain(out)};
  const std::vector<Word> fasta = {plain("-f"), plain("0.5"), plain("-r"), plain("7"), plain("-o"), plain(out)};
  auto with = [](std::vector<Word> words, const std::vector<Word> &more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Case {
    const char *name;
    std::vector<Word> words;
  } cases[] = {
      {"FASTQ with its qualities", with(fastq, {piped(in.reads)})},
      {"FASTA output", with(fasta, {piped(in.reads)})},
      {"pairs of one file", with(fastq, {plain("-p"), piped(in.reads)})},
      {"a pair of two pipes", with(fastq, {plain("-i"), piped(in.first), piped(in.second)})},
      {"gzip through a pipe", with(fastq, {piped_from(in.gzip, "gzip -c " + shell_word(in.reads))})},
      {"FASTA with a quality file", with(fastq, {plain("-s"), piped(in.quality), piped(in.fasta)})},
      {"two FASTA files with two quality files",
       with(fastq, {plain("-s"), plain("-i"), piped(in.left_quality), piped(in.right_quality), plain("-i"),
                    piped(in.left), piped(in.right)})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult files = run_words("ryx_pick", c.words, false, temp.path());
    ASSERT_EQ(files.status, 0) << files.err;
    const std::string expected = read_file(out);
    ASSERT_FALSE(expected.empty());
    const RunResult pipes = run_words("ryx_pick", c.words, true, temp.path());
    EXPECT_EQ(pipes.status, 0) << pipes.err;
    EXPECT_EQ(pipes.err, "");
    EXPECT_EQ(read_file(out), expected);
    EXPECT_TRUE(dir_names(temp.path()).empty());
  }
}

// ryx_tally reads its tag file twice: both passes read the one copy.
TEST(PipeInputProgram, TallyGivesTheRegularFilesListing) {
  Inputs in;
  make_inputs(&in);
  ScratchDir temp;
  struct Case {
    const char *name;
    std::vector<Word> words;
  } cases[] = {
      {"FASTQ", {piped(in.reads)}},
      {"reverse mode, minimum 1", {plain("-r"), plain("-m"), plain("1"), piped(in.reads)}},
      {"gzip through a pipe", {piped_from(in.gzip, "gzip -c " + shell_word(in.reads))}},
      {"FASTA", {piped(in.fasta)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult files = run_words("ryx_tally", c.words, false, temp.path());
    ASSERT_EQ(files.status, 0) << files.err;
    ASSERT_NE(files.out, "");
    const RunResult pipes = run_words("ryx_tally", c.words, true, temp.path());
    EXPECT_EQ(pipes.status, 0) << pipes.err;
    EXPECT_EQ(pipes.err, "");
    EXPECT_EQ(pipes.out, files.out);
    EXPECT_TRUE(dir_names(temp.path()).empty());
  }
}

// ryx_merge reads each input three times (header, check, copy); plain and
// gzip nyr files through pipes join into the same file.
TEST(PipeInputProgram, MergeGivesTheRegularFilesJoin) {
  ScratchDir dir, temp;
  const std::string a = dir.file("a.nyr");
  const std::string b = dir.file("b.nyr");
  write_file(a, hex_fixture("tools/merge_a.nyr.hex"));
  write_file(b, hex_fixture("tools/merge_b.nyr.hex"));
  const std::string out = dir.file("out.nyr");
  const std::vector<Word> words = {plain("-o"), plain(out), piped(a), piped_from(b, "gzip -c " + shell_word(b))};
  const RunResult files = run_words("ryx_merge", words, false, temp.path());
  ASSERT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(read_file(out), hex_fixture("tools/merge_ab.nyr.hex"));
  const RunResult pipes = run_words("ryx_merge", words, true, temp.path());
  EXPECT_EQ(pipes.status, 0) << pipes.err;
  EXPECT_EQ(pipes.err, "");
  EXPECT_EQ(read_file(out), hex_fixture("tools/merge_ab.nyr.hex"));
  EXPECT_TRUE(dir_names(temp.path()).empty());
}

// A pipe whose copy does not fit the temporary directory (here: a
// file-size limit, which the program meets as a failed write), and a
// gzip stream cut short, stop the run with the input's name; no output and
// no temporary file are left behind.
TEST(PipeInputProgram, PipeThatCannotBeCopiedStopsTheRun) {
  Inputs in;
  make_inputs(&in);
  std::string many;
  for (int i = 0; i < 20; i++) many += read_file(in.reads);
  write_file(in.reads, many);
  ScratchDir temp;
  const std::string out = in.dir.file("out.fq");
  const std::vector<Word> pick = {plain("-f"), plain("0.5"), plain("-q"), plain(out), piped(in.reads)};
  RunResult r = run_words("ryx_pick", pick, true, temp.path(), "ulimit -f 16; ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Problem writing temporary file for /dev/fd/", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
  EXPECT_FALSE(ryx_test::file_exists(out));
  EXPECT_TRUE(dir_names(temp.path()).empty());

  const std::string cut = "gzip -c " + shell_word(in.reads) + " | head -c 2000";
  r = run_words("ryx_tally", {piped_from(in.gzip, cut)}, true, temp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Problem reading file /dev/fd/", 0), 0u) << r.err;
  EXPECT_TRUE(dir_names(temp.path()).empty());
}

// An input that never ends (/dev/zero, a named pipe fed for ever) is
// judged by its first block before anything is copied: bytes that no
// sequence file starts with, or no nyr file for ryx_merge, are refused at
// once by name, in every program that copies its piped inputs (and in
// ryx_readalign, which reads them as they come). No output and no
// temporary file are left. The file-size limit only bounds a run that
// would copy such an input after all: it then fails with another message.
TEST(PipeInputProgram, EndlessForeignInputIsRefusedAtOnce) {
  ScratchDir dir, temp;
  write_file(dir.file("ref.fa"), ">chr\nACGTTGCAAGGCTTACCGATAGGCTTAACGTTGACCGGATACGATTACAGGCATCAGGTA\n");
  write_file(dir.file("reads.fq"), fastq_reads(20, "r", 5));
  const std::string fifo = dir.file("endless");
  const std::string zeros_gz = [&] {
    const std::string path = dir.file("zeros.gz");
    ryx_test::write_gzip_file(path, std::string(size_t{1} << 20, '\0'));
    return read_file(path);
  }();
  const std::string out = dir.file("out");
  const std::string unsupported = "Unsupported sequence file format in ";
  struct Feed {
    const char *name;
    std::string bytes;  // fed for ever through the named pipe; empty: /dev/zero itself
  } feeds[] = {
      {"/dev/zero", ""},
      {"a pipe of text", "hello, no sequence here\n"},
      {"a pipe of gzip members of zeros", zeros_gz},
  };
  struct Case {
    std::vector<std::string> words;  // "IN" stands for the endless input
    int status;
    std::string err_start;  // the last line of standard error, before the input's name
  } cases[] = {
      {{"ryx_tally", "IN"}, 1, unsupported},
      {{"ryx_pick", "-f", "0.5", "-q", out, "IN"}, 1, unsupported},
      {{"ryx_pick", "-f", "0.5", "-q", out, "-i", dir.file("reads.fq"), "IN"}, 1, unsupported},
      {{"ryx_refmap", "-d", dir.file("ref.fa"), "-q", "IN", "-o", out, "--no-progress"}, 1, unsupported},
      {{"ryx_refmap", "-d", "IN", "-q", dir.file("reads.fq"), "-o", out, "--no-progress"}, 1, unsupported},
      {{"ryx_merge", "-o", out, "IN"}, 65, "Error reading assembly file "},
      {{"ryx_readalign", "-d", dir.file("ref.fa"), "-q", "IN", "-o", out, "--noprogress"}, 1, unsupported},
  };
  for (const Feed &feed : feeds) {
    for (const Case &c : cases) {
      const std::string input = feed.bytes.empty() ? "/dev/zero" : fifo;
      std::vector<std::string> argv;
      for (const std::string &w : c.words) argv.push_back(w == "IN" ? input : w);
      SCOPED_TRACE(std::string(feed.name) + ": " + argv[0]);
      argv[0] = program_path(argv[0]);
      std::unique_ptr<ryx_test::FedFifo> feeder;
      if (!feed.bytes.empty()) feeder = std::make_unique<ryx_test::FedFifo>(fifo, feed.bytes, true);
      const RunResult r = ryx_test::run_program_with_file_limit(argv, 64 << 20, {"TMPDIR=" + temp.path()});
      EXPECT_EQ(r.status, c.status) << r.err;
      // ryx_readalign warns first that it cannot tell the pipe's size.
      const std::string last_line = c.err_start + input + "\n";
      EXPECT_TRUE(r.err.size() >= last_line.size() && r.err.substr(r.err.size() - last_line.size()) == last_line)
          << r.err;
      EXPECT_FALSE(ryx_test::file_exists(out));
      EXPECT_TRUE(dir_names(temp.path()).empty());
    }
  }
}

}  // namespace
