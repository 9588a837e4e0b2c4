// The ryx_refmap program end to end on small simulated data: the usage text
// and every usage problem, the failures (each leaving no output behind),
// reads of every length class mapped at their origin within the errors the
// seeds promise, colour space, repeats and the repeat modes, pairs by
// orientation and distance, and the same records for any thread count and
// block size.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/version.h"
#include "refmap/refmap_options.h"
#include "refmap_data.h"
#include "seqio/nyr_file.h"
#include "test_support.h"

namespace {

using refmap_test::longest_of;
using refmap_test::make_read;
using refmap_test::Place;
using refmap_test::places_of;
using refmap_test::random_bases;
using refmap_test::Read;
using refmap_test::Record;
using refmap_test::Reference;
using refmap_test::Rng;
using ryx_test::dir_names;
using ryx_test::file_exists;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;

RunResult refmap(std::vector<std::string> words) { return ryx_test::run_tool("ryx_refmap", std::move(words)); }

// The usage text, paragraph by paragraph.
std::string usage_text() {
  const char *paragraphs[] = {
      "usage: ryx_refmap <options>",
      "  Reference some reads to some reference sequences. Maximum read\n  length is 55.",
      "Options:",
      "  -h / --help: Display this message",
      "  -q / --reads: The files following this option are read files. (may be used\n     several times)",
      "  -d / --reference: The files following this option are reference files. Fasta\n"
      "     and GenBank formats are allowed. (may be used several times)",
      "  -o <file> / --output <file>: Output mapping result to a nyr file (required)",
      "  -i <file1> <file2> / --interleave <file1> <file2>: Interleave the sequences\n"
      "     in two files immediately following the \"-i\" option, alternating between\n"
      "     the two files when reading the sequences. Only valid for read files. (may\n"
      "     be used several times).",
      "  -x <n> / --mismatchcost <n>: Set the mismatch cost (integer range 1 to 3, default 2)",
      "  -g <n> / --gapcost <n>: Set the gap cost (integer range 1 to 3, default 3)",
      "  -e <n> / --deletioncost <n>: Set the deletion cost in which case the gap cost\n"
      "     setting only applies to insertions. (integer range 1 to 3, default 3)",
      "  -c / --colorspace: Use color space when aligning.",
      "  -y <n> / --colorerrorcost <n>: Set the cost of an error in a color when using\n"
      "     color space. Can only be used with the \"-c\" option. (range 1 to 3, default\n     3)",
      "  -u / --ungapped: Use ungapped alignment (default is gapped alignment)",
      "  -r <mode> / --repeat <mode>: Set the behavior for reads that match more than\n"
      "     once, i.e. ignore such reads or place them randomly among the valid\n"
      "     locations (ignore / random) (default random)",
      "  -s <n> / --scorelimit <n>: Set the limit for the score. The limit is defined\n"
      "     as the number of points below the read length to accept (default is 8 for\n"
      "     default scoring scheme).",
      "  -n <n> / --movelimit <n>: Move the length limit for short sequences that are\n"
      "     not aligned. By default it is 22, 26, and 30 for 1, 2, and 3 errors,\n"
      "     respectively. By using this option, it is lowered by n.",
      "  -p <par> / --paired <par>: Set the paired read mode for the read files\n"
      "     following this option. (may be used several times)",
      "     par consists of four strings: <mode> <dist_mode> <min_dist> <max_dist>",
      "     mode is ff, fb, bf, bb and sets the relative orientation of read one and\n"
      "     two in a pair (f = forward, b = backward)",
      "     dist_mode is ss, se, es, ee and sets the place on read one and two to\n"
      "     measure the distance (s = start, e = end)",
      "     A typical use would be \"-p fb ss 180 250\" which means that the reads are\n"
      "     inverted and pointing towards each other. The distance includes both the\n"
      "     reads and the sequence between them. The distance may be between 180 and\n"
      "     250, both included.",
      "     To explicitly say that the following reads are not paired, use \"no\" for\n     par, i.e. \"-p no\".",
      "     For paired end reads split in two files, use the -i option.",
      "  -m <n> / --memory <n>: Set the maximum amount of memory to use as a fraction\n"
      "     of the available memory (default is 1.0).",
      "  -t <n> / --maxalign <n>: Set the maximum number of alignments to report for\n     each read (default is 1).",
      "  -a <mode> / --alignmode <mode>: Set the alignment mode to one of the\n     following:",
      "       local: perform local alignment (default)",
      "       global: perform global alignment",
      "       semi-global: perform semi-global alignment",
      "  -f / --forwardonly: Only match reads in the forward direction",
      "  -b / --backwardonly: Only match reads in the backward direction",
      "  --cpus <n>: Set the number of cpus to use (default one per processor the run\n     may use).",
      "  --no-progress: Disable progress bar.",
      "Examples:",
      "  Reference assembly a single file with reads to a single file with reference\n  sequences:",
      "    ryx_refmap -o assembly.nyr -q reads.fasta -d reference.fasta",
      "  Reference assemble reads from two unpaired runs and a paired end run split\n"
      "  across two files. Use two reference sequences:",
      "    ryx_refmap -o assembly.nyr -q unpaired1.fasta unpaired2.fasta\n"
      "                         -p fb ss 180 250 -i paired_1.qf paired_2.qf -d\n"
      "                         reference1.gb reference2.gb",
  };
  std::string text = "\n";
  for (const char *p : paragraphs) text += std::string(p) + "\n\n";
  char *version = version_get_string("ryx_assembly_version");
  text += "Version: " + std::string(version) + "\n\n";
  version_free_string(version);
  return text;
}

// A scratch folder with a small reference and a few reads, for the command
// line cases.
struct SmallInputs {
  SmallInputs() {
    Rng rng(5);
    ref.names = {"chr1"};
    ref.sequences = {random_bases(rng, 2000)};
    for (int i = 0; i < 4; i++) {
      Read r = make_read(rng, ref, 0, 100 + 300 * i, 30, i % 2 == 1, {});
      r.name = "r" + std::to_string(i);
      reads.push_back(r);
    }
    write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
    write_file(dir.file("reads.fq"), refmap_test::fastq(reads));
  }
  std::string path(const std::string &name) const { return dir.file(name); }
  ScratchDir dir;
  Reference ref;
  std::vector<Read> reads;
};

// --- Command line ---

// The progress display read by a reader that quits early (ryx_refmap ... |
// head -1): the first progress line after that ends the run by SIGPIPE,
// without a message, while the output is still hidden; it is removed with
// the copy of the piped reads, and the earlier output stays.
TEST(RefmapProgram, ProgressReaderThatQuitsEndsTheRunBySigpipe) {
  SmallInputs in;
  ScratchDir temp, err;
  write_file(in.path("out.nyr"), "earlier");
  ryx_test::HeldFifo reads(in.path("more.fq"), refmap_test::fastq(in.reads));
  ryx_test::CreationWatch copies(temp.path());
  const int status = ryx_test::run_with_quitting_reader(
      {program_path("ryx_refmap"), "-d", in.path("ref.fa"), "-q", in.path("more.fq"), "-o", in.path("out.nyr")},
      {"TMPDIR=" + temp.path()}, err.file("err.txt"),
      [&] { return ryx_test::has_name_starting(in.dir.path(), ".out.nyr."); },
      [&](int pid) { reads.close_end_once_open_in(pid); });
  EXPECT_EQ(status, 128 + SIGPIPE);
  EXPECT_EQ(read_file(err.file("err.txt")), "");
  EXPECT_EQ(dir_names(in.dir.path()), (std::vector<std::string>{"more.fq", "out.nyr", "reads.fq", "ref.fa"}));
  EXPECT_EQ(read_file(in.path("out.nyr")), "earlier");
  EXPECT_TRUE(copies.made_name_starting("ryx_"));
  EXPECT_TRUE(dir_names(temp.path()).empty()) << testing::PrintToString(dir_names(temp.path()));
}

TEST(RefmapProgram, UsageProblemsPrintTheirMessageAndTheUsage) {
  SmallInputs in;
  const std::string out = in.path("out.nyr");
  const std::string ref = in.path("ref.fa"), reads = in.path("reads.fq");
  const std::string max_far = std::to_string(refmap_max_pair_distance());
  const std::string too_far = std::to_string(static_cast<int64_t>(refmap_max_pair_distance()) + 1);
  struct Case {
    std::vector<std::string> words;
    std::string message;  // printed before the usage text ("" for none)
  } cases[] = {
      {{"-h"}, ""},
      {{"--help", "-o", out}, ""},
      {{}, "No output file set\n"},
      {{"-q", reads, "-d", ref}, "No output file set\n"},
      {{"-o", out, "-o", out}, "Only one output file allowed\n"},
      {{"-o"}, "No output file set after -o option\n"},
      {{"--output"}, "No output file set after --output option\n"},
      {{"-o", out, "-i", reads, reads}, "Interleaved files only valid for reads\n"},
      {{"-o", out, "-d", "-i", reads, reads}, "Interleaved files only valid for reads\n"},
      {{"-o", out, "-q", "-i", reads}, "Give two file names for the interleaved option\n"},
      {{"-o", out, "-q", "--interleave"}, "Give two file names for the interleaved option\n"},
      // Number options: one wording names the option, the value and the range.
      {{"-x", "0"}, "The value '0' of -x is not a whole number from 1 to 3\n"},
      {{"--mismatchcost", "4"}, "The value '4' of --mismatchcost is not a whole number from 1 to 3\n"},
      {{"-x", "two"}, "The value 'two' of -x is not a whole number from 1 to 3\n"},
      {{"-x", "2.5"}, "The value '2.5' of -x is not a whole number from 1 to 3\n"},
      {{"-x"}, "No value set after -x option\n"},
      {{"-x", ""}, "The value '' of -x is not a whole number from 1 to 3\n"},
      {{"-x", " 2"}, "The value ' 2' of -x is not a whole number from 1 to 3\n"},
      {{"-g", "4"}, "The value '4' of -g is not a whole number from 1 to 3\n"},
      {{"-e", "0"}, "The value '0' of -e is not a whole number from 1 to 3\n"},
      {{"-y", "4"}, "The value '4' of -y is not a whole number from 1 to 3\n"},
      {{"-s", "-1"}, "The value '-1' of -s is not a whole number from 0 to 2147483647\n"},
      {{"--scorelimit", "2147483648"},
       "The value '2147483648' of --scorelimit is not a whole number from 0 to 2147483647\n"},
      {{"-n", "0"}, "The value '0' of -n is not a whole number from 1 to 2147483647\n"},
      {{"-m", "1.5"}, "The value '1.5' of -m is not a number from 0 to 1\n"},
      {{"-m", "-0.1"}, "The value '-0.1' of -m is not a number from 0 to 1\n"},
      {{"--memory", "half"}, "The value 'half' of --memory is not a number from 0 to 1\n"},
      {{"-m", "nan"}, "The value 'nan' of -m is not a number from 0 to 1\n"},
      {{"-m", "0.5 "}, "The value '0.5 ' of -m is not a number from 0 to 1\n"},
      {{"-t", "0"}, "The value '0' of -t is not a whole number from 1 to 2147483647\n"},
      {{"-t", "-1"}, "The value '-1' of -t is not a whole number from 1 to 2147483647\n"},
      {{"--blocksize", "-1"}, "The value '-1' of --blocksize is not a whole number from 0 to 2147483647\n"},
      // Unknown options.
      {{"--reference", ref}, "Unknown option --reference\n"},
      {{"-z"}, "Unknown option -z\n"},
      // Empty file names, named by the option they follow.
      {{"-o", ""}, "Empty file name after -o option\n"},
      {{"-o", out, "-d", ref, "", "-q", reads}, "Empty file name after -d option\n"},
      {{"-o", out, "-d", ref, "-q", reads, ""}, "Empty file name after -q option\n"},
      {{"-o", out, "-d", ref, "-q", "-i", "", reads}, "Empty file name after -i option\n"},
      {{"-o", out, "-d", ref, "-q", "--interleaved", reads, ""}, "Empty file name after --interleaved option\n"},
      {{"-r", "often"}, "wrong repeat mode\n"},
      {{"-r"}, "wrong repeat mode\n"},
      {{"-a", "banded"}, "wrong align mode\n"},
      {{"-a"}, "wrong align mode\n"},
      {{"-p", "fx", "ss", "1", "2"}, "wrong paired parameters: the orientation 'fx' of -p is not ff, fb, bf or bb\n"},
      {{"-p", "fb", "sx", "1", "2"},
       "wrong paired parameters: the distance mode 'sx' of -p is not ss, se, es or ee\n"},
      {{"-p", "fb", "ss", "1"}, "wrong paired parameters: no largest distance set after -p option\n"},
      {{"-p", "fb", "ss", "one", "2"},
       "wrong paired parameters: the smallest distance 'one' of -p is not a whole number from 0 to " + max_far + "\n"},
      {{"-p"}, "wrong paired parameters: no orientation set after -p option\n"},
      {{"-p", "fb"}, "wrong paired parameters: no distance mode set after -p option\n"},
      {{"--paired", "fb"}, "wrong paired parameters: no distance mode set after --paired option\n"},
      {{"-p", "fb", "ss", "250", "180"},
       "wrong paired parameters: the largest distance '180' of -p is not a whole number from 250 to " + max_far + "\n"},
      {{"-p", "fb", "ss", "-1", "180"},
       "wrong paired parameters: the smallest distance '-1' of -p is not a whole number from 0 to " + max_far + "\n"},
      {{"-p", "fb", "ss", "", "250"},
       "wrong paired parameters: the smallest distance '' of -p is not a whole number from 0 to " + max_far + "\n"},
      {{"-p", "fb", "ss", "0", too_far},
       "wrong paired parameters: the largest distance '" + too_far + "' of -p is not a whole number from 0 to " +
           max_far + "\n"},
      {{"--cpus", "2", "--cpus", "2"}, "Number of cpus set twice\n"},
      {{"--cpus", "0"}, "The value '0' of --cpus is not a whole number from 1 to 1000\n"},
      {{"--cpus"}, "No value set after --cpus option\n"},
      {{"--cpus", " 5"}, "The value ' 5' of --cpus is not a whole number from 1 to 1000\n"},
      {{"--cpus", "5 "}, "The value '5 ' of --cpus is not a whole number from 1 to 1000\n"},
      {{"--cpus", "1001"},
       "The value '1001' of --cpus is not a whole number from 1 to 1000: each thread takes memory of its own\n"},
      {{"--no-progress", "--no-progress"}, "No progress option defined twice\n"},
      {{reads}, "File type not set for " + reads + "\n"},
      {{"-o", out, "-q", reads}, "No reference files set\n"},
      {{"-o", out, "-d", ref}, "No read files set\n"},
      {{"-o", out, "-d", ref, "-q", reads, "-f", "-b"}, "-f and -b options cannot be used together\n"},
      {{"-o", out, "-d", ref, "-q", reads, "-n", "13"},
       "You cannot move the minimum length by more than 12 (-n / --movelimit option).\n"},
      {{"-o", out, "-d", ref, "-q", reads, "-y", "2"},
       "Color error cost option can only be used with the \"-c\" option set.\n"},
  };
  const std::string usage = usage_text();
  for (const Case &c : cases) {
    std::string shown;
    for (const std::string &w : c.words) shown += w + " ";
    RunResult r = refmap(c.words);
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, c.message + usage) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_FALSE(file_exists(out)) << shown;
  }
  EXPECT_EQ(dir_names(in.dir.path()), (std::vector<std::string>{"reads.fq", "ref.fa"}));
}

// Failures after the command line: message on standard error, status 1,
// no output, and an earlier file under the output's name left as it was.
TEST(RefmapProgram, FailuresLeaveNoOutput) {
  SmallInputs in;
  const std::string out = in.path("out.nyr");
  const std::string ref = in.path("ref.fa"), reads = in.path("reads.fq");
  write_file(in.path("odd.fq"), refmap_test::fastq({in.reads[0], in.reads[1], in.reads[2]}));
  std::string truncated = read_file(reads);
  write_file(in.path("truncated.fq"), truncated.substr(0, truncated.size() - 20));
  Read shorty;
  shorty.name = "s";
  shorty.bases = "ACGTACGTAC";
  write_file(in.path("short.fq"), refmap_test::fastq({shorty, shorty}));
  write_file(in.path("empty.fa"), "");
  const std::string missing = in.path("missing.fq");
  struct Case {
    std::vector<std::string> words;
    std::string error;  // standard error, in full
  } cases[] = {
      {{"-d", ref, "-q", missing}, "Could not open file " + missing + " for reading: No such file or directory\n"},
      {{"-d", missing, "-q", reads}, "Could not open file " + missing + " for reading: No such file or directory\n"},
      {{"-d", in.path("empty.fa"), "-q", reads}, "The reference file contains no sequences: " + in.path("empty.fa") + "\n"},
      {{"-d", ref, "-q", "-p", "fb", "ss", "180", "250", in.path("odd.fq")},
       "Error: odd number of sequences in paired file " + in.path("odd.fq") + "\n"},
      {{"-d", ref, "-q", "-p", "fb", "ss", "180", "250", "-i", reads, in.path("odd.fq")},
       "Interleaved databases should have the same number of sequences: " + reads + " and " + in.path("odd.fq") +
           "\n"},
      {{"-d", ref, "-q", in.path("short.fq")},
       "All reads are too short to be mapped. Minimum read length allowed is 15 bp.\n"},
      {{"-d", ref, "-q", reads, "-s", "12"}, "Maximum score limit is 11 for a mismatch cost of 2.\n"},
      {{"-d", ref, "-q", reads, "-c", "-s", "9"},
       "Maximum score limit is 8 for a mismatch cost of 2 and color error cost of 3.\n"},
      {{"-d", ref, "-q", in.path("truncated.fq")}, ""},
      {{"-d", ref, "-q", reads, "-o", ref}, "The output file " + ref + " is also an input file.\n"},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const std::string &w : c.words) shown += w + " ";
    write_file(out, "earlier");
    std::vector<std::string> words = c.words;
    if (std::find(words.begin(), words.end(), "-o") == words.end()) words.insert(words.begin(), {"-o", out});
    words.push_back("--no-progress");
    RunResult r = refmap(words);
    EXPECT_EQ(r.status, 1) << shown;
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, c.error) << shown;
    }
    EXPECT_NE(r.err, "") << shown;
    EXPECT_EQ(read_file(out), "earlier") << shown;
  }
  // Truncated input was not taken for a complete file.
  write_file(in.path("cut.fq"), "@r0\nACGTACGTACGTACGTACGT\n+\nIIII");
  RunResult r = refmap({"-o", in.path("cut.nyr"), "-d", ref, "-q", in.path("cut.fq"), "--no-progress"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(in.path("cut.nyr")));
  // An output that cannot be created, named with the reason; it is found
  // before any input is read (the missing reference is not reached).
  r = refmap({"-o", in.path("no/such/dir/out.nyr"), "-d", in.path("missing.fa"), "-q", reads, "--no-progress"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Problem opening assembly output file " + in.path("no/such/dir/out.nyr") +
                       ", error No such file or directory\n");
  r = refmap({"-o", in.dir.path(), "-d", ref, "-q", reads, "--no-progress"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Problem opening assembly output file " + in.dir.path() + ", error Is a directory\n");
  // No hidden partial output is left behind.
  for (const std::string &name : dir_names(in.dir.path()))
    EXPECT_TRUE(name == "." || name == ".." || name[0] != '.') << name;
}

// --- Mapping ---

// A reference of two random sequences.
Reference two_sequences(uint64_t seed, int64_t first, int64_t second) {
  Rng rng(seed);
  Reference ref;
  ref.names = {"seq_a", "seq_b"};
  ref.sequences = {random_bases(rng, first), random_bases(rng, second)};
  return ref;
}

// count pairs of reads of length bases, read 1 forward from a random left
// end and read 2 backward with its right end distance bases on, distance
// drawn from [low, low + span); the left end lies at least start_margin
// bases after the sequence start and end_margin - start_margin before its
// end. Read 1 gets the mismatches errors(i) gives, read 2 too in every
// third pair (i % 3 == 2).
std::vector<Read> forward_backward_pairs(Rng &rng, const Reference &ref, int count, int32_t length,
                                         int64_t start_margin, int64_t end_margin, int32_t low, int32_t span,
                                         const std::function<std::vector<int32_t>(int)> &errors) {
  std::vector<Read> pairs;
  for (int i = 0; i < count; i++) {
    const int32_t s = static_cast<int32_t>(rng.below(2));
    const int64_t left = start_margin + rng.below(static_cast<int64_t>(ref.sequences[s].size()) - end_margin);
    const int32_t d = low + static_cast<int32_t>(rng.below(span));
    const std::vector<int32_t> positions = errors(i);
    Read forward = make_read(rng, ref, s, left, length, false, positions);
    Read backward =
        make_read(rng, ref, s, left + d - length, length, true, i % 3 == 2 ? positions : std::vector<int32_t>{});
    forward.name = "p" + std::to_string(i) + "/1";
    backward.name = "p" + std::to_string(i) + "/2";
    pairs.push_back(forward);
    pairs.push_back(backward);
  }
  return pairs;
}

// Mismatches the seed design covers at each read length with the default
// costs: exact matches below 22 bases, one mismatch below 26, two above.
int32_t promised_mismatches(int32_t length) { return length < 22 ? 0 : length < 26 ? 1 : 2; }

// Reads of every length class: for each length, forward and reverse reads
// with 0 up to the promised mismatches, reads with one indel at 40 bases
// and more, and reads with three mismatches at 35 and 50 bases, which no
// design covers. Mismatches lie well inside the read.
std::vector<Read> class_reads(const Reference &ref, uint64_t seed) {
  Rng rng(seed);
  std::vector<Read> reads;
  auto add = [&](Read r) {
    r.name = "r" + std::to_string(reads.size());
    reads.push_back(r);
  };
  for (int32_t length : {18, 25, 28, 35, 50}) {
    for (int32_t m = 0; m <= promised_mismatches(length); m++) {
      for (int copy = 0; copy < 6; copy++) {
        const int32_t s = static_cast<int32_t>(rng.below(2));
        const int64_t start = 300 + rng.below(static_cast<int64_t>(ref.sequences[s].size()) - 700);
        std::vector<int32_t> positions;
        if (m >= 1) positions.push_back(length / 3);
        if (m >= 2) positions.push_back(2 * length / 3 + 1);
        add(make_read(rng, ref, s, start, length, copy % 2 == 1, positions));
      }
    }
  }
  for (int32_t length : {40, 50}) {
    for (int copy = 0; copy < 4; copy++) {
      const int64_t start = 300 + rng.below(static_cast<int64_t>(ref.sequences[0].size()) - 700);
      // The indel a quarter of the read from one end, so that seeds fit
      // the longer side.
      const int32_t at = copy % 2 == 0 ? length / 4 : 3 * length / 4;
      add(make_read(rng, ref, 0, start, length, copy % 2 == 1, {}, at, copy >= 2));
    }
  }
  for (int32_t length : {35, 50}) {
    for (int copy = 0; copy < 4; copy++) {
      const int64_t start = 300 + rng.below(static_cast<int64_t>(ref.sequences[1].size()) - 700);
      add(make_read(rng, ref, 1, start, length, copy % 2 == 1, {length / 4, length / 2, 3 * length / 4}));
    }
  }
  return reads;
}

void expect_at_origin(const Record &record, const Read &read) {
  ASSERT_TRUE(record.matched()) << read.name << " (" << read.bases.size() << " bases, " << read.mismatches
                                << " mismatches, " << read.indels << " indels)";
  EXPECT_EQ(record.total, 1u) << read.name;
  ASSERT_EQ(record.hits.size(), 1u) << read.name;
  const refmap_test::Hit &hit = record.hits[0];
  EXPECT_EQ(hit.sequence, read.sequence) << read.name;
  EXPECT_EQ(hit.reverse, read.reverse) << read.name;
  EXPECT_EQ(hit.read_start(), read.start) << read.name << " at " << hit.position;
}

TEST(RefmapProgram, ReadsOfEveryClassMapAtTheirOriginWithinTheDesign) {
  ScratchDir dir;
  const Reference ref = two_sequences(11, 30000, 20000);
  std::vector<Read> reads = class_reads(ref, 12);
  // Reads outside 15 to 55 bases are written unmapped.
  Rng rng(13);
  Read too_short = make_read(rng, ref, 0, 1000, 12, false, {});
  too_short.name = "short";
  Read too_long = make_read(rng, ref, 0, 2000, 60, false, {});
  too_long.name = "long";
  reads.push_back(too_short);
  reads.push_back(too_long);
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("reads.fq"), refmap_test::fastq(reads));
  RunResult r = refmap({"-o", dir.file("out.nyr"), "-d", dir.file("ref.fa"), "-q", dir.file("reads.fq"),
                        "--no-progress", "--cpus", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Some reads are too short to be mapped. Minimum read length allowed is 15 bp.\n"
            "Some reads are too long to be mapped. Maximum read length allows is 55 bp.\n");
  const std::string bytes = read_file(dir.file("out.nyr"));
  bool exact = false;
  std::vector<Record> records = refmap_test::read_records(bytes, 2, longest_of(ref), &exact);
  EXPECT_TRUE(exact);
  ASSERT_EQ(records.size(), reads.size());
  for (size_t i = 0; i < reads.size(); i++) {
    const Read &read = reads[i];
    const int32_t length = static_cast<int32_t>(read.bases.size());
    if (length < 15 || length > 55 || read.mismatches > 2)
      EXPECT_FALSE(records[i].matched()) << read.name << " " << length << " bases, " << read.mismatches;
    else
      expect_at_origin(records[i], read);
  }

  // The header: contigs, read count, program, command line and scheme.
  nyr_file_t *header = nyr_file_read_header(dir.file("out.nyr").c_str());
  EXPECT_EQ(header->contig_count, 2u);
  EXPECT_EQ(header->contigs[0]->length, 30000u);
  EXPECT_EQ(header->contigs[1]->length, 20000u);
  EXPECT_EQ(header->read_count, reads.size());
  EXPECT_STREQ(header->program_name, "ryx_refmap");
  const std::string command = "-o " + dir.file("out.nyr") + " -d " + dir.file("ref.fa") + " -q " +
                              dir.file("reads.fq") + " --no-progress --cpus 2";
  EXPECT_STREQ(header->command_line, command.c_str());
  ASSERT_EQ(header->read_files->count, 1);
  EXPECT_EQ(header->read_files->entries[0]->sequence_count, static_cast<int64_t>(reads.size()));
  ASSERT_NE(header->scheme, nullptr);
  EXPECT_EQ(header->scheme->insertion_first, 3);
  EXPECT_EQ(header->scheme->deletion_further, 3);
  EXPECT_EQ(header->scheme->match, 1);
  EXPECT_EQ(header->scheme->mismatch[0], -2);
  EXPECT_EQ(header->scheme->mismatch[2], -2);
  EXPECT_EQ(header->scheme->colour_error, -1);
  EXPECT_EQ(header->scheme->mode, 0);
  nyr_file_free(header);
}

// Thread count and block size change nothing: the same records, byte for
// byte, and reads near block edges reported once.
TEST(RefmapProgramThreads, SameRecordsForAnyCpuCountAndBlockSize) {
  ScratchDir dir;
  const Reference ref = two_sequences(21, 7000, 3000);
  Rng rng(22);
  std::vector<Read> reads;
  for (int i = 0; i < 400; i++) {
    const int32_t s = static_cast<int32_t>(rng.below(2));
    const int32_t length = i % 2 == 0 ? 32 : 36;
    const int64_t start = rng.below(static_cast<int64_t>(ref.sequences[s].size()) - length);
    std::vector<int32_t> positions;
    if (i % 3 == 1) positions.push_back(length / 2);
    Read r = make_read(rng, ref, s, start, length, i % 4 >= 2, positions);
    r.name = "r" + std::to_string(i);
    reads.push_back(r);
  }
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("reads.fq"), refmap_test::fastq(reads));
  auto run = [&](const std::string &name, std::vector<std::string> extra) {
    std::vector<std::string> words{"-o", dir.file(name), "-d", dir.file("ref.fa"), "-q", dir.file("reads.fq"),
                                   "--no-progress"};
    words.insert(words.end(), extra.begin(), extra.end());
    RunResult r = refmap(words);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    return refmap_test::record_bytes(read_file(dir.file(name)));
  };
  const std::string one = run("one.nyr", {"--cpus", "1"});
  EXPECT_EQ(run("eight.nyr", {"--cpus", "8"}), one);
  // Blocks of 4000 positions: the longer sequence is cut into pieces that
  // overlap by 6 x the length bound, and reads across the cut are reported
  // once.
  const std::string small = run("small.nyr", {"--cpus", "3", "--blocksize", "4000"});
  EXPECT_EQ(small, one);
  std::vector<Record> records = refmap_test::read_records(read_file(dir.file("small.nyr")), 2, longest_of(ref));
  ASSERT_EQ(records.size(), reads.size());
  for (size_t i = 0; i < reads.size(); i++) expect_at_origin(records[i], reads[i]);
}

// The same at a size where the threads really race: 1.2 Mbp cut into
// three blocks, single reads and pairs that need every seed level, so that many
// batches of every pass, the index builds of every block and level and the
// merge run on all threads at once. Two runs at 8 threads and one at 1
// write the same records, and so does the gzip copy of the reads (whose
// opening pass is scanned while it is decompressed).
TEST(RefmapProgramScale, SameRecordsOnAMegabaseAtAnyCpuCount) {
  ScratchDir dir;
  const Reference ref = two_sequences(71, 700000, 500000);
  Rng rng(72);
  std::vector<Read> reads;
  for (int i = 0; i < 12000; i++) {
    const int32_t length = 36;
    const int32_t s = static_cast<int32_t>(rng.below(2));
    const int64_t start = rng.below(static_cast<int64_t>(ref.sequences[s].size()) - 2 * length);
    std::vector<int32_t> positions;
    if (i % 4 >= 1) positions.push_back(length / 3);
    if (i % 4 >= 2) positions.push_back(2 * length / 3);
    Read r = i % 8 == 7 ? make_read(rng, ref, s, start, length, i % 2 == 1, {}, length / 4, i % 16 == 15)
                        : make_read(rng, ref, s, start, length, i % 2 == 1, positions);
    r.name = "r" + std::to_string(i);
    reads.push_back(r);
  }
  const std::vector<Read> pairs = forward_backward_pairs(rng, ref, 2000, 36, 0, 400, 150, 200, [](int i) {
    return i % 3 >= 1 ? std::vector<int32_t>{12} : std::vector<int32_t>{};
  });
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("reads.fq"), refmap_test::fastq(reads));
  write_file(dir.file("pairs.fq"), refmap_test::fastq(pairs));
  ryx_test::write_gzip_file(dir.file("reads.fq.gz"), refmap_test::fastq(reads));
  auto run = [&](const std::string &name, const std::string &reads_file, const std::string &cpus) {
    RunResult r = refmap({"-o", dir.file(name), "-d", dir.file("ref.fa"), "-r", "ignore", "--cpus", cpus,
                          "--blocksize", "500000", "--no-progress", "-q", dir.file(reads_file), "-p", "fb", "ss",
                          "100", "400", dir.file("pairs.fq")});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    return refmap_test::record_bytes(read_file(dir.file(name)));
  };
  const std::string eight = run("eight.nyr", "reads.fq", "8");
  EXPECT_EQ(run("again.nyr", "reads.fq", "8"), eight);
  EXPECT_EQ(run("one.nyr", "reads.fq", "1"), eight);
  EXPECT_EQ(run("gzip.nyr", "reads.fq.gz", "8"), eight);
  std::vector<Record> records = refmap_test::read_records(read_file(dir.file("eight.nyr")), 2, longest_of(ref));
  ASSERT_EQ(records.size(), reads.size() + pairs.size());
  int32_t mapped = 0;
  for (const Record &record : records) mapped += record.matched() ? 1 : 0;
  EXPECT_GT(mapped, static_cast<int32_t>(records.size()) * 9 / 10);
}

// --- Equal places in repeat mode ignore ---

// One copy of a repeated segment: where it lies and whether it was written
// reverse-complemented.
struct Copy {
  int32_t sequence;
  int64_t start;
  bool reverse;
};

// Two random sequences into which segments of segment_length bases are
// copied exactly, each two or three times (alternately), the first copy
// forward and later ones on either strand, no two copies closer than
// segment_length bases. Reads from inside a segment then have as many
// equally good places as it has copies.
struct RepeatGenome {
  RepeatGenome(uint64_t seed, int64_t first, int64_t second, int32_t segment_count, int32_t length)
      : ref(two_sequences(seed, first, second)), segment_length(length) {
    Rng rng(seed + 1);
    std::vector<std::pair<int32_t, int64_t>> slots;
    for (int32_t s = 0; s < 2; s++)
      for (int64_t at = length / 2; at + 2 * length <= static_cast<int64_t>(ref.sequences[s].size()); at += 2 * length)
        slots.emplace_back(s, at);
    for (size_t i = slots.size(); i > 1; i--) std::swap(slots[i - 1], slots[static_cast<size_t>(rng.below(i))]);
    size_t next = 0;
    for (int32_t k = 0; k < segment_count; k++) {
      const std::string bases = random_bases(rng, length);
      std::vector<Copy> copies;
      for (int c = 0; c < 2 + k % 2; c++) {
        const auto [s, at] = slots.at(next++);
        const Copy copy{s, at, c > 0 && rng.below(2) == 1};
        ref.sequences[s].replace(static_cast<size_t>(at), static_cast<size_t>(length),
                                 copy.reverse ? refmap_test::reverse_complement(bases) : bases);
        copies.push_back(copy);
      }
      segments.push_back(copies);
    }
  }
  // Places of the length bases at offset of segment k, as a read of the
  // given strand of its first copy, in reference order.
  std::vector<Place> places(int32_t k, int64_t offset, int32_t length, bool reverse) const {
    std::vector<Place> out;
    for (const Copy &c : segments[k]) {
      const int64_t at = c.reverse ? c.start + segment_length - offset - length : c.start + offset;
      out.push_back({c.sequence, at, reverse != c.reverse});
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // True when [start, start + length) of sequence s touches no copy.
  bool unique(int32_t s, int64_t start, int32_t length) const {
    for (const auto &copies : segments)
      for (const Copy &c : copies)
        if (c.sequence == s && start < c.start + segment_length && c.start < start + length) return false;
    return true;
  }
  Reference ref;
  int32_t segment_length;
  std::vector<std::vector<Copy>> segments;
};

// Single reads of 36 bases (a third with one mismatch, which every copy
// shares), three quarters from inside the segments and the rest from
// unique places, and "fb" pairs of distance 150 to 300 shared out alike;
// expected[i] holds the places of read i in reference order (reads, then
// pairs).
struct RepeatReads {
  RepeatReads(const RepeatGenome &genome, uint64_t seed, int32_t singles, int32_t pair_count) {
    Rng rng(seed);
    const int32_t length = 36;
    const auto segments = static_cast<int32_t>(genome.segments.size());
    auto unique_start = [&](int32_t s, int32_t span) {
      for (;;) {
        const int64_t at = rng.below(static_cast<int64_t>(genome.ref.sequences[s].size()) - span);
        if (genome.unique(s, at, span)) return at;
      }
    };
    for (int32_t i = 0; i < singles; i++) {
      const bool reverse = rng.below(2) == 1;
      std::vector<int32_t> mismatch;
      if (i % 3 == 1) mismatch.push_back(length / 2);
      Read r;
      if (i % 4 != 3) {
        const auto k = static_cast<int32_t>(rng.below(segments));
        const Copy &first = genome.segments[k][0];
        const int64_t offset = rng.below(genome.segment_length - length + 1);
        r = make_read(rng, genome.ref, first.sequence, first.start + offset, length, reverse, mismatch);
        expected.push_back(genome.places(k, offset, length, reverse));
      } else {
        const auto s = static_cast<int32_t>(rng.below(2));
        r = make_read(rng, genome.ref, s, unique_start(s, length), length, reverse, mismatch);
        expected.push_back({{r.sequence, r.start, r.reverse}});
      }
      r.name = "r" + std::to_string(i);
      reads.push_back(r);
    }
    for (int32_t i = 0; i < pair_count; i++) {
      const int32_t d = 150 + static_cast<int32_t>(rng.below(151));
      Read one, two;
      if (i % 4 != 3) {
        const auto k = static_cast<int32_t>(rng.below(segments));
        const Copy &first = genome.segments[k][0];
        const int64_t offset = rng.below(genome.segment_length - d + 1);
        one = make_read(rng, genome.ref, first.sequence, first.start + offset, length, false, {});
        two = make_read(rng, genome.ref, first.sequence, first.start + offset + d - length, length, true, {});
        expected.push_back(genome.places(k, offset, length, false));
        expected.push_back(genome.places(k, offset + d - length, length, true));
      } else {
        const auto s = static_cast<int32_t>(rng.below(2));
        const int64_t at = unique_start(s, d);
        one = make_read(rng, genome.ref, s, at, length, false, {});
        two = make_read(rng, genome.ref, s, at + d - length, length, true, {});
        expected.push_back({{s, at, false}});
        expected.push_back({{s, at + d - length, true}});
      }
      one.name = "p" + std::to_string(i) + "/1";
      two.name = "p" + std::to_string(i) + "/2";
      pairs.push_back(one);
      pairs.push_back(two);
    }
  }
  std::vector<Read> reads, pairs;
  std::vector<std::vector<Place>> expected;
};

// Checks the records of a -r ignore -t limit run: a read with more places
// than the limit is unmapped; any other read lists all its places, in
// reference order (sequence, position, strand), and read 2 of a pair lists
// its halves of the same pairs at the same places as read 1.
void expect_every_place_in_order(const std::vector<Record> &records, const RepeatReads &in, uint32_t limit) {
  ASSERT_EQ(records.size(), in.expected.size());
  const size_t singles = in.reads.size();
  for (size_t i = 0; i < records.size(); i++) {
    SCOPED_TRACE(testing::Message() << "record " << i << " of " << in.expected[i].size() << " places");
    const std::vector<Place> &places = in.expected[i];
    if (places.size() > limit) {
      EXPECT_FALSE(records[i].matched());
      continue;
    }
    ASSERT_TRUE(records[i].matched());
    EXPECT_EQ(records[i].paired(), i >= singles);
    std::vector<Place> got = places_of(records[i]);
    EXPECT_EQ(records[i].total, got.size());
    std::vector<Place> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, places);
    if (i < singles || (i - singles) % 2 == 0) {
      EXPECT_EQ(got, sorted) << "in reference order";
      continue;
    }
    const std::vector<Place> mates = places_of(records[i - 1]);
    ASSERT_EQ(got.size(), mates.size());
    for (size_t h = 0; h < got.size(); h++) {
      EXPECT_EQ(got[h].sequence, mates[h].sequence) << h;
      EXPECT_LE(std::abs(got[h].start - mates[h].start), 300) << h;
    }
  }
}

// Writes the reference, the single reads and the read pairs of a repeat
// genome as ref.fa, reads.fq and pairs.fq in dir.
void write_repeat_inputs(const ScratchDir &dir, const RepeatGenome &genome, const RepeatReads &in) {
  write_file(dir.file("ref.fa"), refmap_test::fasta(genome.ref));
  write_file(dir.file("reads.fq"), refmap_test::fastq(in.reads));
  write_file(dir.file("pairs.fq"), refmap_test::fastq(in.pairs));
}

// Maps the inputs of write_repeat_inputs with -r ignore and the options
// given (pairs fb ss 150 300); expects a quiet run and returns the file.
std::string run_ignore_mode(const ScratchDir &dir, const std::vector<std::string> &options) {
  std::vector<std::string> words = {"-o", dir.file("out.nyr"), "-d", dir.file("ref.fa"), "-r", "ignore"};
  words.insert(words.end(), options.begin(), options.end());
  words.insert(words.end(), {"--no-progress", "-q", dir.file("reads.fq"), "-p", "fb", "ss", "150", "300",
                             dir.file("pairs.fq")});
  RunResult r = refmap(words);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  return read_file(dir.file("out.nyr"));
}

// With -r ignore a read whose places all fit the report limit (-t) lists
// every one of them and nothing is drawn, so the file is the same on every
// run and for any thread count: two runs at 8 threads give the same file,
// byte for byte, and a run at 1 thread the same records, for -t from 1 to
// more than any read has places.
TEST(RefmapProgramThreads, IgnoreModeGivesTheSameFileForAnyReportLimitAndCpuCount) {
  ScratchDir dir;
  const RepeatGenome genome(81, 60000, 40000, 24, 400);
  const RepeatReads in(genome, 82, 600, 150);
  write_repeat_inputs(dir, genome, in);
  auto run = [&](uint32_t limit, const std::string &cpus) {
    return run_ignore_mode(dir, {"-t", std::to_string(limit), "--cpus", cpus});
  };
  // The sanitizer builds leave out -t 2: twelve runs under the thread
  // sanitizer on two busy cores come near the time limit of a test.
  const std::vector<uint32_t> limits =
      ryx_test::kSanitized ? std::vector<uint32_t>{1, 3, 50} : std::vector<uint32_t>{1, 2, 3, 50};
  for (const uint32_t limit : limits) {
    SCOPED_TRACE(testing::Message() << "-t " << limit);
    const std::string eight = run(limit, "8");
    EXPECT_EQ(run(limit, "8"), eight) << "a second run at 8 threads";
    EXPECT_EQ(refmap_test::record_bytes(run(limit, "1")), refmap_test::record_bytes(eight)) << "a run at 1 thread";
    expect_every_place_in_order(refmap_test::read_records(eight, 2, longest_of(genome.ref)), in, limit);
  }
}

// The same where the threads really race: 1.1 Mbp with 400 repeated
// segments, cut into three blocks, reads with up to three equal places
// reported with -t 3 and -r ignore. Two runs at 8 threads give the same
// file and a run at 1 thread the same records, every read, single or of a
// pair, listing all its places in reference order, whichever blocks they
// lie in.
TEST(RefmapProgramScale, IgnoreModeGivesTheSameFileOnAMegabaseWithRepeats) {
  ScratchDir dir;
  const RepeatGenome genome(91, 650000, 450000, 400, 400);
  const RepeatReads in(genome, 92, 8000, 1500);
  write_repeat_inputs(dir, genome, in);
  auto run = [&](const std::string &cpus) {
    return run_ignore_mode(dir, {"-t", "3", "--cpus", cpus, "--blocksize", "400000"});
  };
  const std::string eight = run("8");
  EXPECT_TRUE(run("8") == eight) << "a second run at 8 threads";
  EXPECT_TRUE(refmap_test::record_bytes(run("1")) == refmap_test::record_bytes(eight)) << "a run at 1 thread";
  expect_every_place_in_order(refmap_test::read_records(eight, 2, longest_of(genome.ref)), in, 3);
}

TEST(RefmapProgram, ColourSpaceReadsWithOneColourErrorMapAtTheirOrigin) {
  ScratchDir dir;
  const Reference ref = two_sequences(31, 20000, 10000);
  Rng rng(32);
  std::vector<Read> reads;
  std::string text;
  for (int i = 0; i < 24; i++) {
    const int32_t s = static_cast<int32_t>(rng.below(2));
    const int32_t length = i % 3 == 0 ? 30 : i % 3 == 1 ? 40 : 50;
    const int64_t start = 200 + rng.below(static_cast<int64_t>(ref.sequences[s].size()) - 400);
    Read r = make_read(rng, ref, s, start, length, i % 2 == 1, {});
    r.name = "c" + std::to_string(i);
    reads.push_back(r);
    // One wrong colour inside the read, none for every fourth read.
    std::vector<int32_t> errors;
    if (i % 4 != 0) errors.push_back(length / 2 + i % 5);
    text += refmap_test::csfastq_record(r.name, r.bases, errors);
  }
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("reads.csfastq"), text);
  RunResult r = refmap({"-o", dir.file("out.nyr"), "-d", dir.file("ref.fa"), "-q", dir.file("reads.csfastq"), "-c",
                        "--no-progress"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Record> records = refmap_test::read_records(read_file(dir.file("out.nyr")), 2, longest_of(ref));
  ASSERT_EQ(records.size(), reads.size());
  for (size_t i = 0; i < reads.size(); i++) expect_at_origin(records[i], reads[i]);
  nyr_file_t *header = nyr_file_read_header(dir.file("out.nyr").c_str());
  EXPECT_EQ(header->scheme->colour_error, 3);
  nyr_file_free(header);
}

// A reference holding one stretch twice: reads from it have two equal
// hits.
TEST(RefmapProgram, RepeatsAreSampledReportedOrIgnored) {
  ScratchDir dir;
  Rng rng(41);
  const std::string repeat = random_bases(rng, 400);
  Reference ref;
  ref.names = {"rep"};
  ref.sequences = {random_bases(rng, 3000) + repeat + random_bases(rng, 4000) + repeat + random_bases(rng, 3000)};
  const int64_t copies[2] = {3000, 7400};
  std::vector<Read> reads;
  for (int i = 0; i < 40; i++) {
    Read r = make_read(rng, ref, 0, copies[0] + 20 + 8 * i, 32, i % 2 == 1, {});
    r.name = "p" + std::to_string(i);
    reads.push_back(r);
  }
  Read unique = make_read(rng, ref, 0, 1000, 32, false, {});
  unique.name = "u";
  reads.push_back(unique);
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("reads.fq"), refmap_test::fastq(reads));
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> words{"-o", dir.file("out.nyr"), "-d", dir.file("ref.fa"), "-q", dir.file("reads.fq"),
                                   "--no-progress"};
    words.insert(words.end(), extra.begin(), extra.end());
    RunResult r = refmap(words);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Record> records = refmap_test::read_records(read_file(dir.file("out.nyr")), 1, longest_of(ref));
    EXPECT_EQ(records.size(), reads.size());
    records.resize(reads.size());
    return records;
  };
  const int64_t offset_between = copies[1] - copies[0];

  // One hit reported per read, either copy, each read drawn on its own.
  std::vector<Record> records = run({});
  int seen[2] = {0, 0};
  for (int i = 0; i < 40; i++) {
    ASSERT_TRUE(records[i].matched()) << i;
    EXPECT_EQ(records[i].flags, 3) << i;  // matched, total follows
    EXPECT_EQ(records[i].total, 2u) << i;
    ASSERT_EQ(records[i].hits.size(), 1u);
    const int64_t start = records[i].hits[0].read_start();
    const bool first = start == reads[i].start, second = start == reads[i].start + offset_between;
    EXPECT_TRUE(first || second) << i << " at " << start;
    seen[second ? 1 : 0]++;
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  expect_at_origin(records[40], reads[40]);

  // -t 10 reports both copies.
  records = run({"-t", "10"});
  for (int i = 0; i < 40; i++) {
    EXPECT_EQ(records[i].flags, 7) << i;  // matched, total and reported count follow
    ASSERT_EQ(records[i].hits.size(), 2u) << i;
    std::vector<int64_t> starts{records[i].hits[0].read_start(), records[i].hits[1].read_start()};
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<int64_t>{reads[i].start, reads[i].start + offset_between})) << i;
  }
  expect_at_origin(records[40], reads[40]);

  // -r ignore leaves the repeated reads unmatched.
  records = run({"-r", "ignore"});
  for (int i = 0; i < 40; i++) EXPECT_FALSE(records[i].matched()) << i;
  expect_at_origin(records[40], reads[40]);
}

// Pairs of one file "-p fb ss 180 250": read 1 forward at a, read 2 the
// reverse strand ending at a + d (d the distance, both reads included) or,
// for the swapped half of the pairs, read 1 on the reverse strand at the
// right end and read 2 forward at the left.
TEST(RefmapProgram, PairsByOrientationAndDistance) {
  ScratchDir dir;
  const Reference ref = two_sequences(51, 12000, 8000);
  Rng rng(52);
  const int32_t length = 35;
  std::vector<Read> pairs, far_pairs;
  std::vector<int32_t> distances;
  for (int32_t d : {180, 215, 250, 251, 179, 400}) {
    for (int swap = 0; swap < 2; swap++) {
      const int32_t s = static_cast<int32_t>(rng.below(2));
      const int64_t left = 500 + rng.below(static_cast<int64_t>(ref.sequences[s].size()) - 1500);
      Read forward = make_read(rng, ref, s, left, length, false, {});
      Read backward = make_read(rng, ref, s, left + d - length, length, true, {});
      forward.name = "f" + std::to_string(pairs.size());
      backward.name = "b" + std::to_string(pairs.size());
      if (swap) {
        pairs.push_back(backward);
        pairs.push_back(forward);
      } else {
        pairs.push_back(forward);
        pairs.push_back(backward);
      }
      distances.push_back(d);
    }
  }
  // Mates on two sequences: read 1 near the end of seq_a, read 2 near the
  // start of seq_b, close together in the blocks of the reference.
  for (int i = 0; i < 2; i++) {
    Read a = make_read(rng, ref, 0, 12000 - 60 - 10 * i, length, false, {});
    Read b = make_read(rng, ref, 1, 20 + 10 * i, length, true, {});
    a.name = "xa" + std::to_string(i);
    b.name = "xb" + std::to_string(i);
    far_pairs.push_back(a);
    far_pairs.push_back(b);
  }
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("pairs.fq"), refmap_test::fastq(pairs));
  write_file(dir.file("cross.fq"), refmap_test::fastq(far_pairs));
  RunResult r = refmap({"-o", dir.file("out.nyr"), "-d", dir.file("ref.fa"), "-q", "-p", "fb", "ss", "180", "250",
                        dir.file("pairs.fq"), "-p", "fb", "ss", "0", "5000", dir.file("cross.fq"), "--no-progress"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Record> records = refmap_test::read_records(read_file(dir.file("out.nyr")), 2, longest_of(ref));
  ASSERT_EQ(records.size(), pairs.size() + far_pairs.size());
  for (size_t p = 0; p < distances.size(); p++) {
    const bool in_window = distances[p] >= 180 && distances[p] <= 250;
    for (int mate = 0; mate < 2; mate++) {
      const Record &record = records[2 * p + mate];
      const Read &read = pairs[2 * p + mate];
      EXPECT_EQ(record.paired(), in_window) << "distance " << distances[p] << " mate " << mate;
      expect_at_origin(record, read);
    }
  }
  for (size_t i = 0; i < far_pairs.size(); i++) {
    const Record &record = records[pairs.size() + i];
    EXPECT_FALSE(record.paired()) << far_pairs[i].name;
    expect_at_origin(record, far_pairs[i]);
  }
}

// -p applies to the read files that follow it: one with no read file after
// it (also given again after the files it applied to, or followed only by
// reference files) would be dropped silently, so it is a usage problem
// naming the option, before any file is read or written. Before the read
// files it pairs them, whether interleaved in one file or given by -i.
TEST(RefmapProgram, PairedSettingNeedsAReadFileAfterIt) {
  ScratchDir dir;
  const Reference ref = two_sequences(61, 3000, 2000);
  Rng rng(62);
  const std::vector<Read> pairs =
      forward_backward_pairs(rng, ref, 20, 35, 100, 600, 180, 50, [](int) { return std::vector<int32_t>{}; });
  std::vector<Read> mates1, mates2;
  for (size_t i = 0; i < pairs.size(); i++) (i % 2 == 0 ? mates1 : mates2).push_back(pairs[i]);
  const std::string reference = dir.file("ref.fa"), second_reference = dir.file("ref2.fa");
  const std::string interleaved = dir.file("pairs.fq"), m1 = dir.file("m1.fq"), m2 = dir.file("m2.fq");
  write_file(reference, refmap_test::fasta(ref));
  write_file(second_reference, refmap_test::fasta(ref));
  write_file(interleaved, refmap_test::fastq(pairs));
  write_file(m1, refmap_test::fastq(mates1));
  write_file(m2, refmap_test::fastq(mates2));
  const std::vector<std::string> inputs = {"m1.fq", "m2.fq", "pairs.fq", "ref.fa", "ref2.fa"};
  const std::string out = dir.file("out.nyr");
  struct Case {
    std::vector<std::string> words;
    std::string option;
  } cases[] = {
      {{"-q", "-i", m1, m2, "-p", "fb", "ss", "100", "500"}, "-p"},
      {{"-q", interleaved, "--paired", "fb", "ss", "100", "500"}, "--paired"},
      {{"-p", "fb", "ss", "100", "500", "-q", interleaved, "-p", "no"}, "-p"},
      {{"-p", "fb", "ss", "100", "500", "-q", interleaved, "-p", "ff", "ss", "0", "50"}, "-p"},
      {{"-q", interleaved, "-p", "fb", "ss", "100", "500", "-d", second_reference}, "-p"},
      {{"-q", interleaved, "-p", "fb", "ss", "100", "500", "--no-progress"}, "-p"},
      {{"-p", "fb", "ss", "100", "500"}, "-p"},
  };
  const std::string usage = usage_text();
  for (const Case &c : cases) {
    std::vector<std::string> words = {"-o", out, "-d", reference};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::string shown;
    for (const std::string &w : words) shown += w + " ";
    SCOPED_TRACE(shown);
    const RunResult r = refmap(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Option " + c.option + " needs a read file after it\n" + usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir_names(dir.path()), inputs);
  }

  for (const std::vector<std::string> &reads :
       {std::vector<std::string>{"-p", "fb", "ss", "100", "500", "-i", m1, m2},
        std::vector<std::string>{"-p", "fb", "ss", "100", "500", interleaved}}) {
    std::vector<std::string> words = {"-o", out, "-d", reference, "--no-progress", "-q"};
    words.insert(words.end(), reads.begin(), reads.end());
    const RunResult r = refmap(words);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Record> records = refmap_test::read_records(read_file(out), 2, longest_of(ref));
    ASSERT_EQ(records.size(), pairs.size());
    for (size_t i = 0; i < records.size(); i++) {
      EXPECT_TRUE(records[i].paired()) << pairs[i].name;
      expect_at_origin(records[i], pairs[i]);
    }
  }
}

// A gzip read file maps to the records of the same reads in a plain file.
// The reads need several passes: reads with one and two mismatches or an
// indel are found only at later seed levels, and the files (over 1 MiB,
// more than one refill of the input buffer) are walked again on every pass
// and by the merge, which moves through several contexts at once. Single reads in one
// file and pairs in another.
TEST(RefmapProgram, GzipReadsNeedingSeveralPassesGiveThePlainFilesRecords) {
  ScratchDir dir;
  const Reference ref = two_sequences(61, 50000, 30000);
  Rng rng(62);
  std::vector<Read> reads, pairs;
  std::vector<int32_t> mismatches;
  for (int i = 0; i < 16000; i++) {
    const int32_t length = i % 5 == 0 ? 25 : 36;
    const int32_t s = static_cast<int32_t>(rng.below(2));
    const int64_t start = 100 + rng.below(static_cast<int64_t>(ref.sequences[s].size()) - 200);
    const int32_t m = i % 4 == 3 ? 0 : i % 4;  // 0, 1, 2 mismatches; every fourth read an indel
    std::vector<int32_t> positions;
    if (m >= 1) positions.push_back(length / 3);
    if (m >= 2) positions.push_back(2 * length / 3 + 1);
    Read r = i % 4 == 3 && length == 36 ? make_read(rng, ref, s, start, length, i % 2 == 1, {}, length / 4, i % 8 == 7)
                                        : make_read(rng, ref, s, start, length, i % 2 == 1, positions);
    r.name = "r" + std::to_string(i) + "_with_a_longer_name_to_fill_the_file";
    reads.push_back(r);
    mismatches.push_back(m);
  }
  pairs = forward_backward_pairs(rng, ref, 3000, 40, 200, 600, 180, 71, [](int i) {
    return i % 3 == 1 ? std::vector<int32_t>{11} : i % 3 == 2 ? std::vector<int32_t>{9, 25} : std::vector<int32_t>{};
  });
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  const std::string single = refmap_test::fastq(reads);
  const std::string paired = refmap_test::fastq(pairs);
  ASSERT_GT(single.size(), 1u << 20);
  write_file(dir.file("reads.fq"), single);
  write_file(dir.file("pairs.fq"), paired);
  ryx_test::write_gzip_file(dir.file("reads.fq.gz"), single);
  ryx_test::write_gzip_file(dir.file("pairs.fq.gz"), paired);
  auto run = [&](const std::string &name, const std::string &reads_file, const std::string &pairs_file,
                 const std::string &cpus) {
    RunResult r = refmap({"-o", dir.file(name), "-d", dir.file("ref.fa"), "-r", "ignore", "--cpus", cpus, "--no-progress", "-q", dir.file(reads_file), "-p", "fb", "ss", "180", "250",
                          dir.file(pairs_file)});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    return read_file(dir.file(name));
  };
  const std::string plain = run("plain.nyr", "reads.fq", "pairs.fq", "3");
  const std::string gzip = run("gzip.nyr", "reads.fq.gz", "pairs.fq.gz", "3");
  EXPECT_EQ(refmap_test::record_bytes(gzip), refmap_test::record_bytes(plain));
  EXPECT_EQ(refmap_test::record_bytes(run("gzip1.nyr", "reads.fq.gz", "pairs.fq.gz", "1")),
            refmap_test::record_bytes(plain));
  // The later levels did their part: reads with two mismatches are mapped.
  std::vector<Record> records = refmap_test::read_records(gzip, 2, longest_of(ref));
  ASSERT_EQ(records.size(), reads.size() + pairs.size());
  int32_t two_mismatches = 0, mapped = 0;
  for (size_t i = 0; i < reads.size(); i++) {
    if (mismatches[i] != 2 || reads[i].bases.size() != 36) continue;
    two_mismatches++;
    if (records[i].matched()) mapped++;
  }
  EXPECT_GT(two_mismatches, 3000);
  EXPECT_GT(mapped, two_mismatches * 9 / 10);
}

// Random mode against ignore mode on the same reads, single and paired, at
// 1 and 4 threads: a read with one best place gets exactly the record that
// ignore mode writes (byte for byte the same fields), and a read with
// several best places gets the same hit count and flags at any thread
// count, its reported hit drawn among the copies.
TEST(RefmapProgram, RandomModeChangesOnlyWhichEqualPlaceIsDrawn) {
  ScratchDir dir;
  Rng rng(71);
  const std::string repeat = random_bases(rng, 600);
  Reference ref;
  ref.names = {"a", "b"};
  ref.sequences = {random_bases(rng, 20000) + repeat + random_bases(rng, 15000) + repeat + random_bases(rng, 9000),
                   random_bases(rng, 12000) + repeat + random_bases(rng, 8000)};
  // The repeat's three copies: (sequence, start).
  const std::vector<std::pair<int32_t, int64_t>> copies = {{0, 20000}, {0, 35600}, {1, 12000}};
  auto overlaps_copy = [&](int32_t s, int64_t start, int64_t length) {
    for (const auto &[sequence, first] : copies)
      if (sequence == s && start < first + 600 && start + length > first) return true;
    return false;
  };
  std::vector<Read> reads, pairs;
  std::vector<bool> repeated;
  for (int i = 0; i < 3000; i++) {
    const bool from_repeat = i % 5 == 0;
    std::vector<int32_t> positions;
    if (i % 3 >= 1) positions.push_back(12);
    if (i % 3 == 2) positions.push_back(25);
    Read r;
    if (from_repeat) {
      r = make_read(rng, ref, 0, copies[0].second + 10 + rng.below(550), 36, i % 2 == 1, positions);
    } else {
      // Away from the copies.
      int32_t s = 0;
      int64_t start = 0;
      do {
        s = static_cast<int32_t>(rng.below(2));
        start = 100 + rng.below(static_cast<int64_t>(ref.sequences[s].size()) - 200);
      } while (overlaps_copy(s, start, 36));
      r = make_read(rng, ref, s, start, 36, i % 2 == 1, positions);
    }
    r.name = "r" + std::to_string(i);
    reads.push_back(r);
    repeated.push_back(from_repeat);
  }
  for (int i = 0; i < 600; i++) {
    const bool in_repeat = i % 4 == 0;
    int32_t s = 0;
    int64_t left = copies[0].second + 20 + rng.below(300);
    const int32_t d = in_repeat ? 220 : 180 + static_cast<int32_t>(rng.below(71));
    while (!in_repeat) {
      s = static_cast<int32_t>(rng.below(2));
      left = 100 + rng.below(static_cast<int64_t>(ref.sequences[s].size()) - 500);
      if (!overlaps_copy(s, left, d)) break;
    }
    Read f = make_read(rng, ref, s, left, 40, false, i % 3 == 1 ? std::vector<int32_t>{10} : std::vector<int32_t>{});
    Read b = make_read(rng, ref, s, left + d - 40, 40, true, {});
    f.name = "p" + std::to_string(i) + "/1";
    b.name = "p" + std::to_string(i) + "/2";
    pairs.push_back(f);
    pairs.push_back(b);
  }
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("reads.fq"), refmap_test::fastq(reads));
  write_file(dir.file("pairs.fq"), refmap_test::fastq(pairs));
  auto run = [&](const std::string &name, std::vector<std::string> extra) {
    std::vector<std::string> words{"-o", dir.file(name), "-d", dir.file("ref.fa"), "--no-progress", "-q",
                                   dir.file("reads.fq"), "-p", "fb", "ss", "180", "250", dir.file("pairs.fq")};
    words.insert(words.end(), extra.begin(), extra.end());
    RunResult r = refmap(words);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    std::vector<Record> records = refmap_test::read_records(read_file(dir.file(name)), 2, longest_of(ref));
    EXPECT_EQ(records.size(), reads.size() + pairs.size()) << name;
    records.resize(reads.size() + pairs.size());
    return records;
  };
  const std::vector<Record> ignore = run("ignore.nyr", {"-r", "ignore", "--cpus", "1"});
  const std::vector<Record> one = run("one.nyr", {"--cpus", "1"});
  const std::vector<Record> four = run("four.nyr", {"--cpus", "4"});
  auto same_hit = [](const refmap_test::Hit &a, const refmap_test::Hit &b) {
    return a.sequence == b.sequence && a.position == b.position && a.reverse == b.reverse && a.code == b.code;
  };
  int32_t unique = 0, several = 0;
  for (size_t i = 0; i < ignore.size(); i++) {
    for (const std::vector<Record> *random : {&one, &four}) {
      const Record &got = (*random)[i];
      if (ignore[i].matched()) {
        EXPECT_EQ(got.flags, ignore[i].flags) << i;
        EXPECT_EQ(got.total, ignore[i].total) << i;
        ASSERT_EQ(got.hits.size(), ignore[i].hits.size()) << i;
        for (size_t h = 0; h < got.hits.size(); h++) EXPECT_TRUE(same_hit(got.hits[h], ignore[i].hits[h])) << i;
      } else {
        EXPECT_EQ(got.flags, one[i].flags) << i;
        EXPECT_EQ(got.total, one[i].total) << i;
        EXPECT_EQ(got.hits.size(), one[i].hits.size()) << i;
      }
    }
    if (ignore[i].matched()) {
      unique++;
    } else if (one[i].matched()) {
      several++;
      EXPECT_GT(one[i].total, 1u) << i;
      if (i < reads.size()) {
        EXPECT_TRUE(repeated[i]) << i;
        // The drawn hit lies on one of the copies, at the read's offset.
        const int64_t offset = reads[i].start - copies[0].second;
        for (const std::vector<Record> *random : {&one, &four}) {
          const refmap_test::Hit &hit = (*random)[i].hits[0];
          bool on_copy = false;
          for (const auto &[sequence, start] : copies)
            on_copy = on_copy || (hit.sequence == sequence && hit.read_start() == start + offset);
          EXPECT_TRUE(on_copy) << i << " at " << hit.sequence << ":" << hit.read_start();
        }
      }
    }
  }
  EXPECT_GT(unique, 2500);
  EXPECT_GT(several, 600);
}

// --- References without bases, and the files and memory of the run ---

// count reads of length bases from random places of ref, without errors,
// every second one reversed.
std::vector<Read> exact_reads(Rng &rng, const Reference &ref, int count, int32_t length) {
  std::vector<Read> reads;
  for (int i = 0; i < count; i++) {
    const int32_t s = static_cast<int32_t>(rng.below(static_cast<int64_t>(ref.sequences.size())));
    const int64_t start = rng.below(static_cast<int64_t>(ref.sequences[s].size()) - length);
    Read r = make_read(rng, ref, s, start, length, i % 2 == 1, {});
    r.name = "r" + std::to_string(i);
    reads.push_back(r);
  }
  return reads;
}

// A reference set without a single base (headers only, or no record at
// all) is refused. Records without bases among real ones hold no place in
// the contig table: the records are those of the same references without
// them, and the header lists only files with bases, each counting only
// its records with bases.
TEST(RefmapProgram, ReferenceRecordsWithoutBases) {
  ScratchDir dir;
  const Reference ref = two_sequences(81, 6000, 4000);
  Rng rng(82);
  const std::vector<Read> reads = exact_reads(rng, ref, 80, 32);
  write_file(dir.file("reads.fq"), refmap_test::fastq(reads));
  write_file(dir.file("clean.fa"), refmap_test::fasta(ref));
  write_file(dir.file("gappy.fa"), ">none1\n>" + ref.names[0] + "\n" + ref.sequences[0] + "\n>none2\n>" + ref.names[1] +
                                       "\n" + ref.sequences[1] + "\n>none3\n");
  write_file(dir.file("headers.fa"), ">a\n>b\n");
  write_file(dir.file("nothing.fa"), "");
  const std::string out = dir.file("out.nyr");
  for (const std::vector<std::string> &references :
       {std::vector<std::string>{"headers.fa"}, {"nothing.fa"}, {"headers.fa", "nothing.fa"}}) {
    std::vector<std::string> words{"-o", out, "--no-progress", "-q", dir.file("reads.fq"), "-d"};
    // The message names every reference file.
    std::string named;
    for (const std::string &name : references) {
      words.push_back(dir.file(name));
      named += (named.empty() ? " " : ", ") + dir.file(name);
    }
    const RunResult r = refmap(words);
    EXPECT_EQ(r.status, 1) << references[0];
    EXPECT_EQ(r.err, "The reference file contains no sequences:" + named + "\n") << references[0];
    EXPECT_FALSE(file_exists(out)) << references[0];
  }

  auto run = [&](const std::string &name, std::vector<std::string> references) {
    std::vector<std::string> words{"-o", dir.file(name), "-r", "ignore", "--cpus", "2", "--no-progress",
                                   "-q", dir.file("reads.fq"), "-d"};
    for (const std::string &file : references) words.push_back(dir.file(file));
    const RunResult r = refmap(words);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    return read_file(dir.file(name));
  };
  const std::string clean = run("clean.nyr", {"clean.fa"});
  const std::string gappy = run("gappy.nyr", {"headers.fa", "gappy.fa", "nothing.fa"});
  EXPECT_EQ(refmap_test::record_bytes(gappy), refmap_test::record_bytes(clean));
  std::vector<Record> records = refmap_test::read_records(gappy, 2, longest_of(ref));
  ASSERT_EQ(records.size(), reads.size());
  for (size_t i = 0; i < reads.size(); i++) expect_at_origin(records[i], reads[i]);

  nyr_file_t *header = nyr_file_read_header(dir.file("gappy.nyr").c_str());
  ASSERT_EQ(header->contig_count, 2u);
  EXPECT_EQ(header->contigs[0]->length, 6000u);
  EXPECT_EQ(header->contigs[1]->length, 4000u);
  ASSERT_EQ(header->reference_files->count, 1);
  EXPECT_EQ(std::string(header->reference_files->entries[0]->names[0]), dir.file("gappy.fa"));
  EXPECT_EQ(header->reference_files->entries[0]->sequence_count, 2);
  nyr_file_free(header);
}

// A descriptor the run was given appended (>>) to a regular file that holds
// earlier text (standard output, standard error or descriptor 3): the
// mapping file, renamed into place, would replace it whole. Named by any
// name of that file (/dev/stderr, /dev/fd/N, /proc/self/fd/N, its own path,
// a symbolic or hard link), the output is refused before any input is read,
// with status 1 and the message on standard error (into the file when that
// is standard error); the file keeps exactly its text (no progress reached
// standard output) and no hidden file is left. With the descriptor on
// /dev/null, its name takes the mapping file in place, as before.
TEST(RefmapProgram, OutputOnADescriptorsFileIsRefused) {
  SmallInputs in;
  const std::string sink = in.path("sink.txt"), earlier = "earlier text\n";
  write_file(sink, earlier);
  const std::vector<ryx_test::DescriptorName> names =
      ryx_test::descriptor_names({1, 2, 3}, sink, in.path("link.txt"), in.path("hard.txt"));
  const std::vector<std::string> before = dir_names(in.dir.path());
  const std::vector<std::string> words = {program_path("ryx_refmap"), "-d", in.path("ref.fa"), "-q",
                                          in.path("reads.fq"), "-o"};
  for (const ryx_test::DescriptorName &name : names) {
    SCOPED_TRACE(name.path + " on descriptor " + std::to_string(name.fd));
    std::vector<std::string> run = words;
    run.push_back(name.path);
    const ryx_test::AppendedRun r = ryx_test::run_appending(run, name.fd, sink, earlier);
    EXPECT_TRUE(r.kept);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ryx_test::descriptor_refusal(name.path, "-o", name.fd) + "\n");
    if (name.fd != 2) {
      EXPECT_EQ(r.added, "");
    }
    EXPECT_EQ(dir_names(in.dir.path()), before);
  }
  const struct {
    const char *name, *redirection;
  } devices[] = {{"/dev/stdout", " > /dev/null"}, {"/dev/fd/3", " 3> /dev/null"}};
  for (const auto &device : devices) {
    SCOPED_TRACE(device.name);
    std::vector<std::string> run = words;
    run.push_back(device.name);
    const RunResult r = ryx_test::run_program_redirected(run, device.redirection);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(read_file(sink), earlier);
  EXPECT_EQ(dir_names(in.dir.path()), before);
}

// A mapping file that cannot be written: the file and the system's reason,
// status 74, from the writer of one thread and from the merge's writers;
// /dev/null takes it all.
TEST(RefmapProgram, OutputThatCannotBeWrittenEndsWithStatus74) {
  ScratchDir dir;
  const Reference ref = two_sequences(83, 8000, 5000);
  Rng rng(84);
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("reads.fq"), refmap_test::fastq(exact_reads(rng, ref, 3000, 36)));
  for (const char *cpus : {"1", "3"}) {
    const RunResult r =
        refmap({"-o", "/dev/full", "-d", dir.file("ref.fa"), "-q", dir.file("reads.fq"), "--no-progress", "--cpus", cpus});
    EXPECT_EQ(r.status, 74) << cpus;
    EXPECT_EQ(r.err, "Problem writing assembly file /dev/full, error No space left on device\n") << cpus;
  }
  // A device that takes every byte takes the whole file, with no header to
  // patch afterwards.
  const RunResult r =
      refmap({"-o", "/dev/null", "-d", dir.file("ref.fa"), "-q", dir.file("reads.fq"), "--no-progress"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Writes to the temporary directory that fail (files limited to a few
// blocks, the signal of a file grown past the limit ignored, so the write
// itself fails): the directory and the system's reason, status 1, nothing
// left in the directory, an earlier output kept.
TEST(RefmapProgram, TemporaryFileThatCannotBeWrittenIsNamedWithTheReason) {
  ScratchDir dir, tmp;
  const Reference ref = two_sequences(85, 8000, 5000);
  Rng rng(86);
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("reads.fq"), refmap_test::fastq(exact_reads(rng, ref, 3000, 36)));
  write_file(dir.file("out.nyr"), "earlier");
  const RunResult r = ryx_test::run_program(
      {"/bin/sh", "-c", "ulimit -f 2; trap '' XFSZ; exec \"$0\" \"$@\"", program_path("ryx_refmap"), "-o",
       dir.file("out.nyr"), "-d", dir.file("ref.fa"), "-q", dir.file("reads.fq"), "--no-progress", "--cpus", "2"},
      "", {"TMPDIR=" + tmp.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Problem writing temporary file in " + tmp.path() + ", error File too large\n");
  EXPECT_EQ(read_file(dir.file("out.nyr")), "earlier");
  EXPECT_TRUE(dir_names(tmp.path()).empty());
  EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"out.nyr", "reads.fq", "ref.fa"}));
}

// Out of memory ends the run with the size that could not be had and
// status 69, wherever it strikes: the limits on the address space below
// make different allocations fail (a read buffer, the index, the packed
// reference), on the main thread and on others; a thread whose stack
// cannot be had is a thread that cannot be started, said so, status 69. Address
// space limits and the sanitizers' shadow memory do not mix, so this runs
// in the plain build only.
TEST(RefmapProgramMemory, OutOfMemoryIsStatus69WhereverItStrikes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
#else
  ScratchDir dir, tmp;
  Rng rng(87);
  Reference ref;
  ref.names = {"chr"};
  ref.sequences = {random_bases(rng, 300000)};
  write_file(dir.file("ref.fa"), refmap_test::fasta(ref));
  write_file(dir.file("reads.fq"), refmap_test::fastq(exact_reads(rng, ref, 2000, 36)));
  const std::regex message("^Out of memory allocating ([0-9]+) bytes\\.\n$");
  const std::string no_thread = "Could not start a thread: Resource temporarily unavailable\n";
  std::set<std::string> sizes;
  int failed = 0;
  for (int limit_mb : {16, 20, 32, 100, 140}) {
    const RunResult r = ryx_test::run_program(
        {"/bin/sh", "-c", "ulimit -v " + std::to_string(limit_mb * 1024) + "; exec \"$0\" \"$@\"",
         program_path("ryx_refmap"), "-o", dir.file("out.nyr"), "-d", dir.file("ref.fa"), "-q", dir.file("reads.fq"),
         "--no-progress", "--cpus", "2"},
        "", {"TMPDIR=" + tmp.path()});
    if (r.status == 0) {
      std::remove(dir.file("out.nyr").c_str());
      continue;
    }
    failed++;
    EXPECT_EQ(r.status, 69) << limit_mb << " MB: " << r.err;
    std::smatch size;
    EXPECT_TRUE(r.err == no_thread || std::regex_match(r.err, size, message)) << limit_mb << " MB: " << r.err;
    if (size.size() == 2) sizes.insert(size[1].str());
    EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"reads.fq", "ref.fa"})) << limit_mb << " MB";
    EXPECT_TRUE(dir_names(tmp.path()).empty()) << limit_mb << " MB";
  }
  // The run needs the index's 64 MiB and more: the lower limits always
  // stop it, at more than one place.
  EXPECT_GE(failed, 3);
  EXPECT_GE(sizes.size(), 2u);
#endif
}

}  // namespace
