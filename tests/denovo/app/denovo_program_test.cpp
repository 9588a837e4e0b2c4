// The assembler end to end: usage text and the bad command lines with their
// messages and status, read files that cannot be read, the automatic word
// size, single-end assemblies of a simulated genome checked against it,
// saving and loading every stage, resumes with another word size, and the
// same contigs for any number of threads.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/read_simulation.h"
#include "common/cpus.h"
#include "common/version.h"
#include "test_support.h"
#include "tests/denovo/app/denovo_program_util.h"

namespace {

using ryx_test::dir_names;
using ryx_test::file_exists;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;
using namespace denovo_program;

std::string usage_text() {
  char *version = version_get_string("ryx_assembly_version");
  std::string text =
      "\n"
      "usage: ryx_denovo [options]\n\n"
      "  Assemble some reads and output contig sequences in fasta format.\n\n"
      "Options:\n\n"
      "  -h / --help: Display this message\n\n"
      "  -q / --reads: The files following this option are read files. Fasta, fastq,\n"
      "     and sff formats are allowed. (may be used several times)\n\n"
      "  -i <file1> <file2> / --interleave <file1> <file2>: Interleave the sequences\n"
      "     in two files, alternating between the files when reading the\n"
      "     sequences. Only valid for read files. (may be used several times)\n\n"
      "  -o <file> / --output <file>: Give the output fasta file (required)\n\n"
      "  -f <file> / --feature_output <file>: Output scaffolding annotation in\n"
      "     GFF (default) or AGP format. The file suffix is used to determine the\n"
      "     output format. Use '.gff' for GFF format and '.agp' for AGP format.\n\n"
      "  -m <n> / --min-length <n>: Set the minimum contig/scaffold length to output\n"
      "     (default = 200)\n\n"
      "  -w <n> / --wordsize <n>: Set the word size for the de Bruijn graph (default\n"
      "     is automatic based on input data size)\n\n"
      "  -b <n> / --bubblesize <n>: Set the maximum bubble size for the de Bruijn graph\n"
      "     (default is 50)\n\n"
      "  --cpus <n>: Set the number of cpus to use (default one per processor the run\n"
      "     may use).\n\n"
      "  -v / --verbose: Output various information while running.\n\n"
      "  -p <par> / --paired <par>: Set the paired read mode for the read files\n"
      "     following this option. (may be used several times)\n\n"
      "     par consists of four strings: <mode> <dist_mode> <min_dist> <max_dist>\n\n"
      "     mode is ff, fb, bf, bb and sets the relative orientation of read one and\n"
      "     two in a pair (f = forward, b = backward)\n\n"
      "     dist_mode is ss, se, es, ee and sets the place on read one and two to\n"
      "     measure the distance (s = start, e = end).\n\n"
      "     A typical use would be \"-p fb ss 180 250\" which means that the reads are\n"
      "     inverted and pointing towards each other. The distance includes both the\n"
      "     reads and the sequence between them. The distance may be between 180 and\n"
      "     250, both included.\n\n"
      "     It is also allowed to insert a \"d\" before the mode. This indicates that\n"
      "     the reads in the following file(s) should only be used for their paired end\n"
      "     information and not to build initial contigs. E.g. \"-p d fb ss 180 250\".\n\n"
      "     To explicitly say that the following reads are not paired, use \"no\" for\n"
      "     par, i.e. \"-p no\".\n\n"
      "     For paired end reads split in two files, use the -i option.\n\n"
      "  -e <file> / --estimatedistances <file> Estimate paired distances for all paired\n"
      "     reads and save the distance estimates in <file>. If it is not possible to\n"
      "     get an accurate distance estimate for a file, the original paired distance\n"
      "     is used.\n\n"
      "  -g <mode> / --fragmentmode <mode>: Set the mode for how reads are used to\n"
      "     create fragments. One mode is \"ignore\", which ignores the nucleotides\n"
      "     when building initial fragments. The other mode is \"use\", which uses\n"
      "     the nucleotides when building initial fragments. This is the default mode.\n"
      "     The mode applies to all read files following this option. The option may be\n"
      "     used repeatedly.\n\n"
      "  -n / --no-scaffolding: Pair info is used for contig creation, but no\n"
      "     scaffolding is performed.\n\n"
      "Examples:\n\n"
      "  Assembly of a single file with reads:\n\n"
      "    ryx_denovo -o contigs.fasta -q reads.fasta\n\n"
      "  Assembly of two interleaved files with paired end reads:\n\n"
      "    ryx_denovo -o contigs.fasta -p fb ss 180 250 -q -i reads1.fq reads2.fq\n\n"
      "Version: " +
      std::string(version) + "\n\n";
  version_free_string(version);
  return text;
}

// ---------------------------------------------------------------- genomes

// One random sequence of the given length.
SimulatedGenome genome_of(uint64_t size, uint64_t seed) {
  GenomeSettings g;
  g.size = size;
  g.sequences = 1;
  g.seed = seed;
  return simulate_genome(g);
}

// Edit distance of the contig against the genome stretch it lies on, found
// through an anchoring 24-mer and aligned in a band around that diagonal;
// -1 when no anchor is found on either strand.
int64_t edits_against(const std::string &contig, const std::string &genome) {
  constexpr int64_t kAnchor = 24;
  constexpr int64_t kBand = 40;
  for (const std::string &c : {contig, reverse_complement(contig)}) {
    for (int64_t i = 0; i + kAnchor <= static_cast<int64_t>(c.size()); i += 97) {
      const size_t g = genome.find(c.substr(static_cast<size_t>(i), kAnchor));
      if (g == std::string::npos) continue;
      const int64_t diagonal = static_cast<int64_t>(g) - i;
      const int64_t n = static_cast<int64_t>(c.size());
      const int64_t m = static_cast<int64_t>(genome.size());
      // d[j][k]: contig prefix j against genome prefix diagonal + j + k - kBand.
      const int64_t width = 2 * kBand + 1;
      const int64_t inf = INT64_MAX / 4;
      std::vector<int64_t> prev(width, inf), cur(width, inf);
      for (int64_t k = 0; k < width; k++) {
        if (diagonal + k - kBand >= 0 && k - kBand >= 0) prev[k] = k - kBand;  // genome bases before the contig
      }
      prev[kBand] = 0;
      for (int64_t j = 1; j <= n; j++) {
        for (int64_t k = 0; k < width; k++) {
          const int64_t gpos = diagonal + j + k - kBand;  // genome prefix length
          int64_t best = inf;
          if (gpos >= 1 && gpos <= m) {
            const int64_t sub = prev[k] + (c[j - 1] == genome[gpos - 1] ? 0 : 1);
            best = std::min(best, sub);
            if (k > 0) best = std::min(best, cur[k - 1] + 1);  // genome base not in the contig
          }
          if (k + 1 < width) best = std::min(best, prev[k + 1] + 1);  // contig base not in the genome
          cur[k] = best;
        }
        std::swap(prev, cur);
      }
      return *std::min_element(prev.begin(), prev.end());
    }
  }
  return -1;
}

// Checks the contig file of a run against the genome: names contig_1 on,
// lines of at most 60, every contig an exact substring (errors 0) or at
// least 99 % identical, 95 to 105 % of the genome in total, the longest
// at least half of it.
void expect_assembly_of(const std::string &path, const std::string &genome, bool exact) {
  size_t longest_line = 0;
  const std::vector<Contig> contigs = read_fasta(path, &longest_line);
  ASSERT_FALSE(contigs.empty());
  EXPECT_LE(longest_line, 60u);
  uint64_t total = 0;
  size_t longest = 0;
  for (size_t i = 0; i < contigs.size(); i++) {
    const Contig &c = contigs[i];
    EXPECT_EQ(c.name, "contig_" + std::to_string(i + 1));
    EXPECT_GE(c.sequence.size(), 200u);
    total += c.sequence.size();
    longest = std::max(longest, c.sequence.size());
    if (exact) {
      EXPECT_TRUE(genome.find(c.sequence) != std::string::npos ||
                  genome.find(reverse_complement(c.sequence)) != std::string::npos)
          << c.name << " is not a substring of the genome";
    } else {
      const int64_t edits = edits_against(c.sequence, genome);
      ASSERT_GE(edits, 0) << c.name << " lies nowhere on the genome";
      EXPECT_LE(static_cast<double>(edits), 0.01 * static_cast<double>(c.sequence.size())) << c.name;
    }
  }
  EXPECT_GE(total, genome.size() * 95 / 100);
  EXPECT_LE(total, genome.size() * 105 / 100);
  EXPECT_GE(longest, genome.size() / 2);
}

// ---------------------------------------------------------------- usage

TEST(DenovoProgram, UsageText) {
  for (const auto &words : std::vector<std::vector<std::string>>{{"-h"}, {"--help", "-o", "x"}}) {
    const RunResult r = denovo(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage_text());
    EXPECT_EQ(r.err, "");
  }
}

// Every problem of the command line: its message on standard output, then
// the usage text, status 1, and no output file.
TEST(DenovoProgram, BadCommandLines) {
  ScratchDir dir;
  const std::string reads = dir.file("reads.fa");
  write_file(reads, ">r1\nACGTACGTACGTACGTACGTAAACCCGGGTTT\n>r2\nTTTGGGCCCAAACGTACGTACGTACGTACGT\n");
  const std::string out = dir.file("out.fa");
  // The processors the program may run on: the test's own affinity mask.
  const std::string cpus = std::to_string(get_system_number_of_cpus());
  const std::string too_many = std::to_string(get_system_number_of_cpus() + 1);
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{}, "No read files"},
      {{reads}, "File type not set for " + reads + "\n"},
      {{"-o", out, "--frobnicate", "-q", reads}, "Unrecognized option --frobnicate\n"},
      {{"-o", out, "-o", out, "-q", reads}, "Only one output file allowed"},
      {{"-q", reads, "-o"}, "No output file set after -o option\n"},
      {{"-o", out, "-f", "a.gff", "--feature_output", "b.gff", "-q", reads}, "Only one feature output file allowed"},
      // Each paired problem names the option and the word at fault (every
      // case is checked with the paired settings themselves).
      {{"-o", out, "-p", "fb", "ss", "180"}, "wrong paired parameters: no largest distance set after -p option\n"},
      {{"-o", out, "-p", "fx", "ss", "180", "250", "-q", reads},
       "wrong paired parameters: the orientation 'fx' of -p is not ff, fb, bf or bb\n"},
      {{"-o", out, "-p", "fb", "ss", "180", "2x0", "-q", reads},
       "wrong paired parameters: the largest distance '2x0' of -p is not a whole number from 180 to 1000000\n"},
      {{"-o", out, "-p"}, "wrong paired parameters: no orientation set after -p option\n"},
      {{"-o", out, "--paired"}, "wrong paired parameters: no orientation set after --paired option\n"},
      {{"-o", out, "-p", "d"}, "wrong paired parameters: no orientation set after -p option\n"},
      // No distance lies in a range whose minimum is above its maximum.
      {{"-o", out, "-p", "fb", "ss", "600", "400", "-q", reads},
       "wrong paired parameters: the largest distance '400' of -p is not a whole number from 600 to 1000000\n"},
      {{"-o", out, "-p", "d", "fb", "ss", "-1", "400", "-q", reads},
       "wrong paired parameters: the smallest distance '-1' of -p is not a whole number from 0 to 1000000\n"},
      {{"-o", out, "-p", "fb", "ss", "", "400", "-q", reads},
       "wrong paired parameters: the smallest distance '' of -p is not a whole number from 0 to 1000000\n"},
      // A distance far beyond any library would size its histogram in gigabytes.
      {{"-o", out, "-p", "fb", "ss", "0", "1000001", "-q", reads},
       "wrong paired parameters: the largest distance '1000001' of -p is not a whole number from 0 to 1000000\n"},
      {{"-o", out, "-g", "sometimes", "-q", reads}, "Wrong fragment mode"},
      {{"-o", out, "-q", reads, "-g"}, "No fragment mode set"},
      {{"-o", out, "-b", "0", "-q", reads}, "The value '0' of -b is not a whole number from 1 to 10000\n"},
      // Bubble marking works through every size up to the given one.
      {{"-o", out, "-b", "10001", "-q", reads}, "The value '10001' of -b is not a whole number from 1 to 10000\n"},
      {{"-o", out, "--bubblesize", "2147483647", "-q", reads},
       "The value '2147483647' of --bubblesize is not a whole number from 1 to 10000\n"},
      // 0 takes every processor the run may use, and no more are taken.
      {{"-o", out, "--cpus", "-1", "-q", reads}, "The value '-1' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      {{"-o", out, "--cpus", too_many, "-q", reads},
       "The value '" + too_many + "' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      // A value that is no whole number, or lies outside the option's range,
      // is named with its option (every case of every number option is
      // checked in the options' own tests).
      {{"-o", out, "-b", "x", "-q", reads}, "The value 'x' of -b is not a whole number from 1 to 10000\n"},
      {{"-o", out, "-m", "12a", "-q", reads}, "The value '12a' of -m is not a whole number from 0 to 2147483647\n"},
      {{"-o", out, "-w", "z", "-q", reads}, "The value 'z' of -w is not a whole number from 12 to 64\n"},
      // A malformed count is a problem of its own option at once.
      {{"-o", out, "--cpus", "two", "-m", "100", "-q", reads},
       "The value 'two' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      {{"-o", out, "--cpus", " 2", "-q", reads}, "The value ' 2' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      {{"-o", out, "-m", "-1", "-q", reads}, "The value '-1' of -m is not a whole number from 0 to 2147483647\n"},
      {{"-o", out, "-q", reads, "-w"}, "No value set after -w option\n"},
      {{"-o", out, "-m", "100", "--min-length", "100", "-q", reads}, "Option --min-length given twice\n"},
      // No file has an empty name: refused at once, naming the option.
      {{"-o", out, "-e", "", "-q", reads}, "Empty file name after -e option\n"},
      {{"-o", out, "-q", reads, ""}, "Empty file name after -q option\n"},
      {{"-o", out, "-f", "x.gff", "-q", reads}, "Feature output file specified but there's no paired reads "
                                                "information available for scaffolding"},
      {{"-q", reads}, "No output file"},
      {{"--loadreads", "l", "--savefragments", "s", "-q", reads},
       "Cannot save output at an earlier stage than load stage"},
      {{"--loadreads", "l", "--savereads", "s", "-q", reads},
       "Cannot save output at an earlier stage than load stage"},
      {{"--savereads", "a", "--savereads", "b", "-q", reads}, "Error, option --savereads defined twice"},
      {{"-q", reads, "--savefragments"}, "No fragment file set after --savefragments option\n"},
      {{"-q", reads, "--savereadgraph"}, "No file set after --savereadgraph option\n"},
      {{"--loadreads", "a", "--loadfragments", "b", "-q", reads}, "Error, multiple load files set"},
      {{"-q", reads, "--loadinitialgraph"}, "No file set after --loadinitialgraph option\n"},
      {{"-o", out, "-i", reads, reads}, "Interleaved files only valid for reads"},
      {{"-o", out, "-q", "-i", reads}, "Give two file names for the interleaved option"},
      {{"-o", out, "-e", "a", "-e", "b", "-q", reads}, "The -e option can only be given once.\n"},
      {{"-o", out, "-q", reads, "--estimatedistances"}, "No output file set after the --estimatedistances option\n"},
      {{"-o", out, "--reference", "a", "--reference", "b", "-q", reads}, "Only one reference file allowed"},
      {{"-o", out, "--memoryusage", "a", "--memoryusage", "b", "-q", reads}, "Only one memory usage file allowed"},
      {{"-o", out, "--savegraph", "a", "--savegraph", "b", "-q", reads}, "Only one graph file allowed"},
      // A given word size outside 12 to 64 is refused before any read is
      // read.
      {{"-o", out, "-w", "11", "-q", reads}, "The value '11' of -w is not a whole number from 12 to 64\n"},
      {{"-o", out, "--wordsize", "100", "-q", reads}, "The value '100' of --wordsize is not a whole number from 12 to 64\n"},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const auto &w : c.words) shown += w + " ";
    SCOPED_TRACE(shown);
    const RunResult r = denovo(c.words);
    EXPECT_EQ(r.status, 1);
    // Nothing ran: no progress line comes before the message.
    EXPECT_EQ(r.out, c.message + usage_text());
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(out));
  }
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"reads.fa"});
}

// -p and -g apply to the read files that follow them: one with no read
// file after it (also given again after the files it applied to) would be
// dropped silently, so it is a usage problem naming the first such option,
// before any file is opened or written. Before a read file they still act:
// the pairs are used and measured, the ignored reads build no fragment.
TEST(DenovoProgram, SettingsNeedAReadFileAfterThem) {
  ScratchDir dir;
  const Genome genome = make_genome(71, 4000, 0, {}, {});
  const std::string r1 = dir.file("r1.fq"), r2 = dir.file("r2.fq");
  write_pairs(genome, 400, 400, 20, 72, r1, r2);
  const std::string out = dir.file("out.fa"), estimates = dir.file("estimates.txt");
  const std::string stage = dir.file("paired.stage");
  struct Case {
    std::vector<std::string> words;
    std::string option;
  } cases[] = {
      {{"-q", "-i", r1, r2, "-p", "fb", "ss", "200", "500"}, "-p"},
      {{"-q", r1, r2, "--paired", "d", "fb", "ss", "200", "500"}, "--paired"},
      {{"-p", "fb", "ss", "200", "500", "-q", "-i", r1, r2, "-p", "no"}, "-p"},
      {{"-p", "fb", "ss", "200", "500", "-q", "-i", r1, r2, "-p", "fb", "ss", "300", "600"}, "-p"},
      // Followed by options only, or with no read file at all.
      {{"-q", r1, "-p", "fb", "ss", "200", "500", "-m", "100"}, "-p"},
      {{"-p", "fb", "ss", "200", "500", "-m", "100"}, "-p"},
      {{"--loadpairedgraph", stage, "-p", "fb", "ss", "200", "500"}, "-p"},
      {{"-q", r1, "-g", "ignore"}, "-g"},
      {{"-q", r1, r2, "--fragmentmode", "use"}, "--fragmentmode"},
      {{"-g", "ignore", "-q", r1, "-g", "use"}, "-g"},
      // Both waiting: the first one given is named.
      {{"-q", r1, "-g", "ignore", "-p", "fb", "ss", "200", "500"}, "-g"},
      {{"-q", r1, "-p", "fb", "ss", "200", "500", "-g", "ignore"}, "-p"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words = {"-o", out, "-e", estimates};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(shown(words));
    const RunResult r = denovo(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Option " + c.option + " needs a read file after it\n" + usage_text());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"r1.fq", "r2.fq"}));
  }

  // Before the files: the pairs are measured, one line for the paired file.
  const RunResult paired = denovo({"-o", out, "-e", estimates, "-p", "fb", "ss", "200", "500", "-q", "-i", r1, r2});
  ASSERT_EQ(paired.status, 0) << paired.err;
  const auto lines = tab_lines(read_file(estimates));
  ASSERT_EQ(lines.size(), 1u) << read_file(estimates);
  ASSERT_EQ(lines[0].size(), 5u);
  EXPECT_EQ(lines[0][0], r1);
  EXPECT_EQ(lines[0][1], r2);
  EXPECT_FALSE(read_fasta(out).empty());
  // -g ignore before one file leaves the other to build the fragments;
  // before the only file, none is built.
  const RunResult ignored = denovo({"-o", out, "-q", r1, "-g", "ignore", r2});
  ASSERT_EQ(ignored.status, 0) << ignored.err;
  EXPECT_FALSE(read_fasta(out).empty());
  const RunResult none = denovo({"-o", dir.file("none.fa"), "-g", "ignore", "-q", r1});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "\nNo result found: the reads of " + r1 + " are all under -g ignore or -p d, which build no fragments\n");
  EXPECT_FALSE(file_exists(dir.file("none.fa")));
}

// The processors a run may use are those of its affinity mask (taskset, a
// batch scheduler's CPU set), not all of the machine's: under a mask of one
// processor --cpus 2 is refused naming that bound, while --cpus 0 (one
// thread per processor it may use) and --cpus 1 give the contigs of a run
// without the mask.
TEST(DenovoProgram, CpusFollowTheAffinityMask) {
  const std::string taskset = "/usr/bin/taskset";
  if (access(taskset.c_str(), X_OK) != 0) GTEST_SKIP() << "no taskset";
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  int processor = 0;
  while (processor < CPU_SETSIZE && !CPU_ISSET(processor, &mine)) processor++;
  ASSERT_LT(processor, CPU_SETSIZE);
  ScratchDir dir;
  const SimulatedGenome genome = genome_of(5000, 11);
  write_reads(genome, 2000, 0.0, 12, dir.file("reads.fq"));
  const std::string out = dir.file("contigs.fa");
  ASSERT_EQ(denovo({"-o", out, "-q", dir.file("reads.fq")}).status, 0);
  const std::string contigs = read_file(out);
  ASSERT_FALSE(contigs.empty());
  ASSERT_EQ(unlink(out.c_str()), 0);
  auto masked = [&](const std::string &cpus) {
    return ryx_test::run_program({taskset, "-c", std::to_string(processor), ryx_test::program_path("ryx_denovo"), "-o",
                                  out, "--cpus", cpus, "-q", dir.file("reads.fq")});
  };
  const RunResult refused = masked("2");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "The value '2' of --cpus is not a whole number from 0 to 1\n" + usage_text());
  EXPECT_FALSE(file_exists(out));
  for (const char *cpus : {"0", "1"}) {
    SCOPED_TRACE(cpus);
    const RunResult r = masked(cpus);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), contigs);
    ASSERT_EQ(unlink(out.c_str()), 0);
  }
}

// Read files that cannot be read, or hold a read too long to store: a
// message on standard error naming the file (and the record and the
// limit), status 1, no output and no temporary file left behind.
TEST(DenovoProgram, UnreadableReadFiles) {
  ScratchDir dir;
  const std::string out = dir.file("out.fa");
  write_file(dir.file("cut.fq"), "@r1\nACGTACGT\n+\nIIII");
  write_file(dir.file("empty.fa"), "");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  // A read one base longer than a block of the read store holds, as the
  // second record, plain and compressed.
  const std::string longest(1048575, 'G');
  write_file(dir.file("long.fa"), ">r1\nACGTACGTAC\n>r2\n" + longest + "\n>r3\nACGT\n");
  ryx_test::write_gzip_file(dir.file("long.fq.gz"), "@r1\nACGT\n+\nIIII\n@r2\n" + longest + "\n+\n" +
                                                        std::string(longest.size(), 'I') + "\n");
  const std::string too_long = ", record 2: 1048575 bases, at most 1048574.\n";
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {dir.file("long.fa"), "Sequence too long in file " + dir.file("long.fa") + too_long},
      {dir.file("long.fq.gz"), "Sequence too long in file " + dir.file("long.fq.gz") + too_long},
      {dir.file("missing.fq"), "Problem opening sequence file " + dir.file("missing.fq") + ": No such file or directory\n"},
      {dir.file("cut.fq"),
       "Fastq format error EOF in file " + dir.file("cut.fq") + ", record 1: the file ends inside the record.\n"},
      {dir.file("folder"), "Problem reading sequence file " + dir.file("folder") + ": Is a directory\n"},
      {dir.file("empty.fa"), "\nNo result found: the read file " + dir.file("empty.fa") + " holds no reads\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = denovo({"-o", out, "-q", c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_EQ(dir_names(dir.path()),
            (std::vector<std::string>{"cut.fq", "empty.fa", "folder", "long.fa", "long.fq.gz"}));
}

// Outputs that cannot be created end the run before any stage, with
// nothing left behind.
TEST(DenovoProgram, UnwritableOutputs) {
  ScratchDir dir;
  const std::string reads = dir.file("reads.fa");
  write_file(reads, ">r1\nACGTACGTACGTACGTACGTAAACCCGGGTTT\n");
  const std::string nowhere = dir.file("missing/out");
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-o", nowhere, "-q", reads}, "Problem opening file: " + nowhere + ": No such file or directory\n"},
      {{"-o", dir.file("out.fa"), "-f", nowhere, "-p", "fb", "ss", "1", "9", "-q", reads},
       "Problem opening feature file: " + nowhere + ": No such file or directory\n"},
      {{"-o", dir.file("out.fa"), "--memoryusage", nowhere, "-q", reads},
       "Could not open file " + nowhere + " for writing: No such file or directory\n"},
      {{"-o", dir.file("out.fa"), "-e", nowhere, "-q", reads},
       "Problem opening file: " + nowhere + ": No such file or directory\n"},
      {{"-o", dir.file("out.fa"), "--savegraph", nowhere, "-q", reads},
       "Unable to open file " + nowhere + "_fragment.gexf: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    const RunResult r = denovo(c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out.find("Progress"), std::string::npos);
  }
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"reads.fa"});
}

// The progress display read by a reader that quits early (ryx_denovo ... |
// head -c 20): the display's next line ends the run by SIGPIPE, without a
// message. The hidden outputs go with it, no temporary file stays behind,
// and the earlier files under the outputs' names stay as they were. The
// reader quits once it has the run's first line, which comes a tenth of a
// second or more before the last.
TEST(DenovoProgram, ProgressReaderThatQuitsEndsTheRunBySigpipe) {
  ScratchDir dir, temp, errors;
  write_reads(genome_of(20000, 9), 8000, 0.0, 10, dir.file("reads.fq"));
  const std::string out = dir.file("out.fa"), estimates = dir.file("estimates.txt");
  write_file(out, "earlier contigs");
  write_file(estimates, "earlier estimates");
  ryx_test::QuittingReader head;
  ryx_test::ActStreams streams;
  streams.out = head.write_end();
  streams.err = errors.file("err.txt");
  const int status = ryx_test::run_and_act(
      {ryx_test::program_path("ryx_denovo"), "-o", out, "-e", estimates, "-q", dir.file("reads.fq")},
      {"TMPDIR=" + temp.path()},
      [&] { return ryx_test::has_name_starting(dir.path(), ".out.fa.") && head.has_read(20); },
      [&](int) { head.quit(); }, streams);
  EXPECT_EQ(status, 128 + SIGPIPE) << (status == 0 ? "the run wrote all its progress before the reader quit" : "");
  EXPECT_EQ(read_file(errors.file("err.txt")), "");
  EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"estimates.txt", "out.fa", "reads.fq"}));
  EXPECT_EQ(read_file(out), "earlier contigs");
  EXPECT_EQ(read_file(estimates), "earlier estimates");
  EXPECT_TRUE(dir_names(temp.path()).empty()) << testing::PrintToString(dir_names(temp.path()));
}

// The automatic word size at the edges of its first steps, shown in the
// verbose summary; the run stops after saving the fragments.
TEST(DenovoProgram, AutomaticWordSizeBoundaries) {
  ScratchDir dir;
  const SimulatedGenome genome = genome_of(300000, 11);
  const std::string g = letters(genome.sequences[0]);
  struct Case {
    uint64_t nucleotides;
    int word_size;
  } cases[] = {{30000, 12}, {30001, 13}, {270008, 14}, {270009, 15}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.nucleotides);
    // Reads of 100 bases and one shorter read make up the exact count.
    std::string fasta;
    uint64_t left = c.nucleotides;
    for (uint64_t i = 0; left > 0; i++) {
      const uint64_t n = std::min<uint64_t>(100, left);
      fasta += ">r" + std::to_string(i) + "\n" + g.substr((i * 37) % (g.size() - 100), n) + "\n";
      left -= n;
    }
    const std::string reads = dir.file("reads.fa");
    write_file(reads, fasta);
    const RunResult r = denovo({"-v", "--savefragments", dir.file("f.fa"), "-q", reads});
    ASSERT_EQ(r.status, 0) << r.err;
    char line[64];
    snprintf(line, sizeof(line), "Word size:        %12d\n", c.word_size);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    char count[64];
    snprintf(count, sizeof(count), "Nucleotide count: %12llu\n", static_cast<unsigned long long>(c.nucleotides));
    EXPECT_NE(r.out.find(count), std::string::npos);
    EXPECT_NE(r.out.find("Fragment file saved. Quitting...\n"), std::string::npos);
    EXPECT_NE(read_file(dir.file("f.fa")).find(" word_size=" + std::to_string(c.word_size) + " read_files=1 "),
              std::string::npos);
  }
}

// ---------------------------------------------------------------- assemblies

// A 50 kb genome from error-free reads (every contig exact) and from reads
// with 1 % errors (every contig at least 99 % identical).
TEST(DenovoProgram, AssemblesReadsWithAndWithoutErrors) {
  const struct {
    uint64_t genome_seed;
    double error_rate;
    uint64_t read_seed;
    bool exact;
  } cases[] = {{5, 0.0, 6, true}, {7, 0.01, 8, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error_rate);
    ScratchDir dir;
    const SimulatedGenome genome = genome_of(50000, c.genome_seed);
    write_reads(genome, 20000, c.error_rate, c.read_seed, dir.file("reads.fq"));
    const RunResult r = denovo({"-o", dir.file("contigs.fa"), "-q", dir.file("reads.fq")});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_assembly_of(dir.file("contigs.fa"), letters(genome.sequences[0]), c.exact);
  }
}

// Reads with and without errors give the same read table and contigs for
// any number of threads and on every run. With errors the word counter's
// approximate counts come from random draws, and the fragments built from
// them would show any dependence of those draws on the threads' timing.
// The sanitizer builds take half the reads: nine runs of the whole sample
// under the thread sanitizer on two busy cores come near the time limit of
// a test.
TEST(DenovoProgram, SameContigsForAnyThreadCount) {
  ScratchDir dir;
  const SimulatedGenome genome = genome_of(20000, 9);
  const uint64_t reads = ryx_test::kSanitized ? 4000 : 8000;
  write_reads(genome, reads, 0.0, 10, dir.file("clean.fq"));
  write_reads(genome, reads, 0.01, 10, dir.file("noisy.fq"));
  const int most = std::min(8, get_system_number_of_cpus());
  struct Case {
    const char *reads;
    std::vector<int> cpus;
  } cases[] = {{"clean.fq", {1, most, 1, 2}}, {"noisy.fq", {1, most, 1, 2, most}}};
  for (const auto &c : cases) {
    std::string first_contigs, first_table;
    for (int cpus : c.cpus) {
      SCOPED_TRACE(std::string(c.reads) + " " + std::to_string(cpus));
      const std::string out = dir.file("contigs.fa");
      const std::string table = dir.file("reads.stage");
      const std::vector<std::string> input = {"--cpus", std::to_string(cpus), "-q", dir.file(c.reads)};
      std::vector<std::string> words = {"-o", out, "--savereads", table};
      words.insert(words.end(), input.begin(), input.end());
      ASSERT_EQ(denovo(words).status, 0);
      if (first_contigs.empty()) {
        first_contigs = read_file(out);
        first_table = read_file(table);
        ASSERT_FALSE(first_contigs.empty());
      } else {
        EXPECT_EQ(read_file(out), first_contigs);
        EXPECT_EQ(read_file(table), first_table);
      }
    }
  }
}

// The hidden reports: the reference score report on standard output, the
// memory report in its file; a run that loads mapped reads has no
// reference path and says so.
TEST(DenovoProgram, ReportsOnRequest) {
  ScratchDir dir;
  const SimulatedGenome genome = genome_of(20000, 15);
  FILE *g = fopen(dir.file("genome.fa").c_str(), "w");
  write_genome_fasta(genome, g);
  fclose(g);
  write_reads(genome, 8000, 0.0, 16, dir.file("reads.fq"));
  const RunResult r = denovo({"-o", dir.file("c.fa"), "--reference", dir.file("genome.fa"), "--memoryusage",
                              dir.file("memory.txt"), "--savereads", dir.file("reads.stage"), "--savegraph",
                              dir.file("graph"), "-q", dir.file("reads.fq")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Reference:"), std::string::npos);
  EXPECT_NE(r.out.find("Total score:"), std::string::npos);
  const std::string memory = read_file(dir.file("memory.txt"));
  EXPECT_EQ(memory.find("HASH TABLE (deleted after fragments has been created):\n3x hash table size: "), 0u);
  EXPECT_NE(memory.find("\nREAD_TABLE:\nread info: "), std::string::npos);
  for (const char *graph : {"graph_fragment.gexf", "graph_contig.gexf"}) {
    EXPECT_EQ(read_file(dir.file(graph)).substr(0, 5), "<?xml") << graph;
  }

  const RunResult loaded = denovo({"-o", dir.file("c2.fa"), "--reference", dir.file("genome.fa"), "--loadreads",
                                   dir.file("reads.stage"), "-q", dir.file("reads.fq")});
  ASSERT_EQ(loaded.status, 0);
  EXPECT_EQ(loaded.err, "Note: no reference score report when the reads are loaded from a stage file\n");
  EXPECT_EQ(loaded.out.find("Reference:"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("c2.fa")), read_file(dir.file("c.fa")));
}

// ---------------------------------------------------------------- stages

// Error-free paired reads in two entries, so that a feature file may be
// asked for and every thread count gives the same fragments; two holes that
// no read covers make scaffolds with N runs.
struct PairedRun {
  ScratchDir dir;
  std::string reads1 = dir.file("r1.fq");
  std::string reads2 = dir.file("r2.fq");
  std::string reads3 = dir.file("r3.fq");
  std::string reads4 = dir.file("r4.fq");
  std::vector<std::string> input = {"-p", "fb", "ss", "400", "600", "-q", "-i", reads1, reads2, "-i", reads3, reads4};

  PairedRun() {
    const Genome genome = make_genome(12, 24000, 0, {}, {8000, 16000});
    write_pairs(genome, 1800, 500, 25, 13, reads1, reads2);
    write_pairs(genome, 1800, 500, 25, 14, reads3, reads4);
  }
  std::vector<std::string> with(std::vector<std::string> words, bool reads = true) const {
    if (reads) words.insert(words.end(), input.begin(), input.end());
    return words;
  }
};

// A run that saves every stage on its way writes the contigs and feature
// file of a straight run; resuming from each stage file gives them again
// byte for byte, with one thread (GFF) and with four (AGP, with the
// distances estimated, which a resume before stage 5 repeats). A save of the
// last stage to reach ends the run with its message and the same stage
// file. Eight threads give the contigs of one.
TEST(DenovoProgram, EveryStageSavedAndLoadedGivesTheSameOutput) {
  PairedRun p;
  const char *quits[] = {"",
                         "Fragment file saved. Quitting...\n",
                         "Read file saved. Quitting...\n",
                         "\nInitial de Bruijn graph file saved. Quitting...\n",
                         "Read optimized de Bruijn graph file saved. Quitting...\n",
                         "Paired optimized de Bruijn graph file saved. Quitting...\n"};
  struct Case {
    int cpus;
    std::string feature;
    bool estimate;  // with -e: the estimates feed the paired stage
  } cases[] = {{1, ".gff", false}, {several_cpus(), ".agp", true}};
  std::string first_fasta, first_feature;
  int case_number = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cpus);
    const std::string cpus = std::to_string(c.cpus);
    // Files named by the case: both cases run one thread on one processor.
    const std::string tag = "c" + std::to_string(++case_number) + "_";
    const std::string fasta = p.dir.file(tag + "all.fa");
    const std::string feature = p.dir.file(tag + "all" + c.feature);
    std::vector<std::string> words = {"--cpus", cpus, "-o", fasta, "-f", feature};
    const std::string estimates = p.dir.file(tag + "estimates.txt");
    if (c.estimate) words.insert(words.end(), {"-e", estimates});
    for (int stage = 1; stage <= 5; stage++) {
      words.push_back(kSaves[stage]);
      words.push_back(p.dir.file(tag + "stage" + std::to_string(stage)));
    }
    const RunResult whole = denovo(p.with(words));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string want_fasta = read_file(fasta);
    const std::string want_feature = read_file(feature);
    const std::string want_estimates = c.estimate ? read_file(estimates) : "";
    if (c.estimate) {
      EXPECT_EQ(std::count(want_estimates.begin(), want_estimates.end(), '\n'), 2) << want_estimates;
    }
    ASSERT_FALSE(want_fasta.empty());
    if (c.feature == ".agp") {
      EXPECT_EQ(want_feature.substr(0, 18), "##agp-version\t2.0\n");
      EXPECT_NE(want_feature.find("\tN\t"), std::string::npos) << want_feature;
    } else {
      EXPECT_NE(want_feature.find("\tScaffold\t"), std::string::npos) << want_feature;
      first_fasta = want_fasta;
      first_feature = want_feature;
    }
    for (int stage = 1; stage <= 5; stage++) {
      SCOPED_TRACE(stage);
      const std::string stage_file = p.dir.file(tag + "stage" + std::to_string(stage));
      const std::string out = p.dir.file(tag + "s" + std::to_string(stage) + ".fa");
      const std::string out_feature = p.dir.file(tag + "s" + std::to_string(stage) + c.feature);
      std::vector<std::string> load = {"--cpus", cpus, kLoads[stage], stage_file, "-o", out, "-f", out_feature};
      const std::string out_estimates = p.dir.file(tag + "s" + std::to_string(stage) + "_estimates.txt");
      if (c.estimate) load.insert(load.end(), {"-e", out_estimates});
      const RunResult loaded = denovo(p.with(load));
      ASSERT_EQ(loaded.status, 0) << loaded.err;
      EXPECT_TRUE(read_file(out) == want_fasta);
      EXPECT_TRUE(read_file(out_feature) == want_feature);
      // The paired graph was made after the estimates: nothing to measure,
      // and the file is written empty.
      if (c.estimate && stage < 5) {
        EXPECT_EQ(read_file(out_estimates), want_estimates);
      }
      if (c.estimate && stage == 5) {
        ASSERT_TRUE(file_exists(out_estimates));
        EXPECT_EQ(read_file(out_estimates), "");
      }
      if (c.estimate) continue;
      const std::string alone = p.dir.file("alone" + std::to_string(stage));
      const RunResult saved = denovo(p.with({"--cpus", cpus, kSaves[stage], alone}));
      ASSERT_EQ(saved.status, 0) << saved.err;
      ASSERT_GE(saved.out.size(), strlen(quits[stage]));
      EXPECT_EQ(saved.out.substr(saved.out.size() - strlen(quits[stage])), quits[stage]);
      EXPECT_TRUE(read_file(alone) == read_file(stage_file));
    }
  }
  const int most = std::min(8, get_system_number_of_cpus());
  const RunResult eight = denovo(p.with({"--cpus", std::to_string(most), "-o", p.dir.file("eight.fa"), "-f",
                                         p.dir.file("eight.gff")}));
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_TRUE(read_file(p.dir.file("eight.fa")) == first_fasta);
  EXPECT_TRUE(read_file(p.dir.file("eight.gff")) == first_feature);

  // The paired graph loads without read files; read files named with it
  // must be as many as were saved (their reads are not read).
  struct Named {
    std::vector<std::string> reads;
    int count;  // read files named; 0: none, the load goes on
  } named[] = {{{}, 0},
               {{"-p", "fb", "ss", "400", "600", "-q", "-i", p.reads1, p.reads2}, 1},
               {{"-q", p.reads1, p.reads2, p.reads3}, 3}};
  for (const auto &c : named) {
    std::vector<std::string> words = {"--loadpairedgraph", p.dir.file("c1_stage5"), "-o", p.dir.file("again.fa")};
    words.insert(words.end(), c.reads.begin(), c.reads.end());
    const RunResult r = denovo(words);
    if (c.count == 0) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(read_file(p.dir.file("again.fa")) == first_fasta);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error, stage file " + p.dir.file("c1_stage5") +
                           " was saved from other reads: it was made from 2 read files, this run names " +
                           std::to_string(c.count) + "\n");
    }
  }
}

// A stage file records the word size it was made with; a resume that
// would use another one is refused before it builds anything.
TEST(DenovoProgram, ResumeWithAnotherWordSizeIsRefused) {
  PairedRun p;
  const std::string out = p.dir.file("out.fa");
  for (int stage = 1; stage <= 5; stage++) {
    SCOPED_TRACE(stage);
    const std::string file = p.dir.file("k21_" + std::to_string(stage));
    ASSERT_EQ(denovo(p.with({"-w", "21", kSaves[stage], file})).status, 0);
    unlink(out.c_str());
    const RunResult r = denovo(p.with({"-w", "23", kLoads[stage], file, "-o", out}, stage < 5));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error, stage file " + file + " was made with word size 21, this run uses word size 23\n");
    EXPECT_FALSE(file_exists(out));
    // The size it was made with, given or chosen alike, is accepted.
    EXPECT_EQ(denovo(p.with({"-w", "21", kLoads[stage], file, "-o", out}, stage < 5)).status, 0);
  }
}

}  // namespace
