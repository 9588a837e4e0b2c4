// The assembler resumed from its stage files end to end: graphs whose free
// lists grew past a thousand entries and emptied again load back, and every
// stage of such a run resumes to the contigs of the straight run; a resume
// from other reads is refused as such, before the settings and the word
// size are compared; a resume with other paired settings or fragment modes
// is refused naming the setting and the read file, from every stage; the
// settings a stage records are those of the command line, not the distance
// estimates put into them later; and a stage file given to the wrong load
// option, or saved by another version, is named as such.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/read_simulation.h"
#include "common/bin_codec.h"
#include "common/large_file.h"
#include "denovo/reads/read_table.h"
#include "test_support.h"
#include "tests/denovo/app/denovo_program_util.h"

namespace {

using ryx_test::file_exists;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;
using namespace denovo_program;

// Under the sanitizers every run is slow: the stages that failed, not all five
using ryx_test::kSanitized;

// Pairs first .. first + count - 1 of 2 x 100 bases from fragments of
// 300 +- 30 bases of a random genome of genome_size bases with a few
// repeats, with the given error rate (nine tenths substitutions), as two
// FASTQ files. The same genome and seed give the same pair i in every call.
void simulate_pairs(uint64_t genome_size, uint64_t first, uint64_t count, double error, const std::string &path1,
                    const std::string &path2) {
  GenomeSettings g;
  g.size = genome_size;
  g.sequences = 1;
  g.repeats = 6;
  g.repeat_length = 1500;
  g.seed = 31;
  write_reads(simulate_genome(g), count, error, 32, path1, path2, first);
}

// Reads and bases of a FASTQ file.
std::pair<uint64_t, uint64_t> fastq_counts(const std::string &path) {
  const std::string text = read_file(path);
  uint64_t reads = 0, bases = 0, line = 0;
  for (size_t at = 0; at < text.size(); line++) {
    const size_t end = text.find('\n', at);
    if (line % 4 == 1) {
      reads++;
      bases += end - at;
    }
    at = end + 1;
  }
  return {reads, bases};
}

// The free lists a container of kind 2 to 4 records for its graph, as
// stored: their counts and capacities.
struct FreeLists {
  uint32_t node_count, node_capacity, edge_count, edge_capacity;
};

FreeLists stored_free_lists(const std::string &path) {
  const std::string bytes = read_file(path);
  uint64_t section = 0;
  for (int i = 7; i >= 0; i--) section = section << 8 | static_cast<uint8_t>(bytes[13 + i]);
  uint32_t fragments = 0;
  for (size_t at = 37; at < 37 + section; at = bytes.find('\n', at) + 1) fragments += bytes[at] == '>';
  FILE *f = fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  large_file_seek(f, static_cast<int64_t>(37 + section), SEEK_SET);
  // The origin: its presence byte, word size and file count, the files.
  if (bin_file_read_u8(f) == 1) {
    bin_file_read_u32(f);
    const uint32_t files = bin_file_read_u32(f);
    large_file_seek(f, 33 * static_cast<int64_t>(files), SEEK_CUR);
  }
  read_table_free(read_table_read(f, fragments, nullptr, -1));
  FreeLists lists{};
  EXPECT_EQ(bin_file_read_u8(f), 1);
  bin_file_read_u32(f);
  const uint32_t nodes = bin_file_read_u32(f);
  bin_file_read_u32(f);
  large_file_seek(f, 18 * static_cast<int64_t>(nodes), SEEK_CUR);
  lists.node_count = bin_file_read_u32(f);
  lists.node_capacity = bin_file_read_u32(f);
  // The entries, then the not-done state.
  large_file_seek(f, 4 * static_cast<int64_t>(lists.node_count) + 26, SEEK_CUR);
  const uint32_t edges = bin_file_read_u32(f);
  bin_file_read_u32(f);
  large_file_seek(f, 20 * static_cast<int64_t>(edges), SEEK_CUR);
  lists.edge_count = bin_file_read_u32(f);
  lists.edge_capacity = bin_file_read_u32(f);
  fclose(f);
  return lists;
}

// Two thousand pairs of a 200 kb genome (2x) with the word size 12: read
// optimisation frees thousands of nodes at once, so the node free list
// grows to 2048 entries or more before compaction empties it.
struct LowCoverageRun {
  ScratchDir dir;
  std::string reads1 = dir.file("r1.fq");
  std::string reads2 = dir.file("r2.fq");
  std::vector<std::string> input = {"-w", "12", "-p", "fb", "ss", "240", "360", "-q", "-i", reads1, reads2};

  LowCoverageRun() { simulate_pairs(200000, 0, 2000, 0.0075, reads1, reads2); }
  std::vector<std::string> with(std::vector<std::string> words) const {
    words.insert(words.end(), input.begin(), input.end());
    return words;
  }
};

// The graphs of stages 4 and 5 hold an emptied node free list whose
// capacity is above the 1024 entries that a load once allowed an empty
// list; every stage file loads back and the run resumed from it writes the
// contigs of the straight run byte for byte.
TEST(DenovoResume, EveryStageOfALowCoverageRunResumes) {
  LowCoverageRun run;
  const std::string straight = run.dir.file("straight.fa");
  std::vector<std::string> words = {"-o", straight};
  for (int stage = 1; stage <= 5; stage++) {
    words.push_back(kSaves[stage]);
    words.push_back(run.dir.file("stage" + std::to_string(stage)));
  }
  const RunResult whole = denovo(run.with(words));
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string want = read_file(straight);
  ASSERT_FALSE(want.empty());
  for (int stage = 4; stage <= 5; stage++) {
    SCOPED_TRACE(stage);
    const FreeLists lists = stored_free_lists(run.dir.file("stage" + std::to_string(stage)));
    EXPECT_EQ(lists.node_count, 0u);
    EXPECT_GT(lists.node_capacity, 1024u);
    EXPECT_GT(lists.edge_count, 0u);
  }
  for (int stage = kSanitized ? 4 : 1; stage <= 5; stage++) {
    SCOPED_TRACE(stage);
    const std::string out = run.dir.file("resumed" + std::to_string(stage) + ".fa");
    const RunResult r = denovo(run.with({"-o", out, kLoads[stage], run.dir.file("stage" + std::to_string(stage))}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(out) == want);
  }
}

// Error-free pairs of a 100 kb genome, saved as every stage with -w 14.
struct SavedStages {
  ScratchDir dir;
  std::string reads1 = dir.file("r1.fq");
  std::string reads2 = dir.file("r2.fq");
  std::string out = dir.file("out.fa");

  SavedStages() {
    simulate_pairs(100000, 0, 800, 0.0, reads1, reads2);
    std::vector<std::string> words = {"-w", "14", "-o", dir.file("straight.fa")};
    for (int stage = 1; stage <= 5; stage++) {
      words.push_back(kSaves[stage]);
      words.push_back(stage_file(stage));
    }
    words.insert(words.end(), {"-p", "fb", "ss", "240", "360", "-q", "-i", reads1, reads2});
    const RunResult r = denovo(words);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  std::string stage_file(int stage) const { return dir.file("stage" + std::to_string(stage)); }
  std::string pair_name() const { return reads1 + " and " + reads2; }
};

// A resume from other reads is refused as such, whatever the word size:
// other reads of the same length and the same -w; the same without -w
// (the word size chosen from the other reads differs as well, but the
// reads are named first); as many reads of as many bases with one base
// changed. The same reads resume whatever the thread count.
TEST(DenovoResume, OtherReadsAreRefusedBeforeTheSettings) {
  ScratchDir dir;
  const std::string saved1 = dir.file("a1.fq"), saved2 = dir.file("a2.fq");
  simulate_pairs(100000, 0, 1000, 0.0, saved1, saved2);
  const std::string other1 = dir.file("b1.fq"), other2 = dir.file("b2.fq");
  simulate_pairs(100000, 1000, 100, 0.0, other1, other2);
  const std::string changed1 = dir.file("c1.fq");
  std::string text = read_file(saved1);
  const size_t base = text.find('\n') + 1;
  text[base] = text[base] == 'A' ? 'C' : 'A';
  write_file(changed1, text);
  const std::string stage = dir.file("reads.stage");
  const RunResult saved =
      denovo({"-w", "14", "--cpus", "1", "--savereads", stage, "-p", "fb", "ss", "240", "360", "-q", "-i", saved1,
              saved2});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const auto [reads, bases] = fastq_counts(saved1);
  const auto [other_reads, other_bases] = fastq_counts(other1);
  const std::string prefix = "Error, stage file " + stage + " was saved from other reads: read file 1 (";
  const std::string other_counts = std::to_string(2 * other_reads) + " reads of " +
                                   std::to_string(other_bases + fastq_counts(other2).second) + " bases";
  const std::string saved_counts =
      std::to_string(2 * reads) + " reads of " + std::to_string(bases + fastq_counts(saved2).second) + " bases";
  const std::string out = dir.file("out.fa");
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-w", "14", "-q", "-i", other1, other2},
       prefix + other1 + " and " + other2 + ") holds " + other_counts + ", the stage was made from " + saved_counts +
           "\n"},
      {{"-q", "-i", other1, other2},
       prefix + other1 + " and " + other2 + ") holds " + other_counts + ", the stage was made from " + saved_counts +
           "\n"},
      {{"-w", "14", "-q", "-i", changed1, saved2},
       prefix + changed1 + " and " + saved2 + ") holds other bases than the " + std::to_string(2 * reads) +
           " reads the stage was made from\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words = {"--loadreads", stage, "-o", out, "-p", "fb", "ss", "240", "360"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(shown(words));
    const RunResult r = denovo(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(file_exists(out));
  }
  const RunResult same = denovo({"-w", "14", "--cpus", std::to_string(several_cpus()), "--loadreads", stage, "-o", out, "-p", "fb", "ss", "240",
                                 "360", "-q", "-i", saved1, saved2});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(file_exists(out));
}

// Every paired setting and the fragment mode a stage was made with must be
// the resume's: each difference is refused naming the setting and the read
// file, with no output.
TEST(DenovoResume, OtherSettingsAreRefusedNamingTheSetting) {
  SavedStages s;
  const std::string prefix =
      "Error, stage file " + s.stage_file(2) + " was saved with other settings: read file 1 (" + s.pair_name() + ") ";
  struct Case {
    std::vector<std::string> words;
    std::string what;
  } cases[] = {
      {{"-p", "ff", "ss", "240", "360"}, "has orientation fb in it and ff on this command line"},
      {{"-p", "fb", "se", "240", "360"}, "has distance mode ss in it and se on this command line"},
      {{"-p", "fb", "ss", "200", "360"}, "has minimum distance 240 in it and 200 on this command line"},
      {{"-p", "fb", "ss", "240", "500"}, "has maximum distance 360 in it and 500 on this command line"},
      {{"-p", "d", "fb", "ss", "240", "360"},
       "has the pair-information-only flag (-p d) not set in it and set on this command line"},
      {{"-p", "fb", "ss", "240", "360", "-g", "ignore"}, "has fragment mode use in it and ignore on this command line"},
      {{}, "is paired in it and not paired on this command line"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words = {"-w", "14", "--loadreads", s.stage_file(2), "-o", s.out};
    words.insert(words.end(), c.words.begin(), c.words.end());
    words.insert(words.end(), {"-q", "-i", s.reads1, s.reads2});
    SCOPED_TRACE(shown(words));
    const RunResult r = denovo(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, prefix + c.what + "\n");
    EXPECT_FALSE(file_exists(s.out));
  }
}

// The same from every stage: the orientation of another command line is
// refused by each of the five load options. The paired graph is loaded
// without reading the reads: read files named with it are compared in
// number and settings (not in their bases), and none named is no resume
// from other reads.
TEST(DenovoResume, EveryStageRefusesOtherSettings) {
  SavedStages s;
  for (int stage = 1; stage <= 5; stage++) {
    SCOPED_TRACE(stage);
    const RunResult r = denovo({"-w", "14", kLoads[stage], s.stage_file(stage), "-o", s.out, "-p", "ff", "ss", "240",
                                "360", "-q", "-i", s.reads1, s.reads2});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error, stage file " + s.stage_file(stage) + " was saved with other settings: read file 1 (" +
                         s.pair_name() + ") has orientation fb in it and ff on this command line\n");
    EXPECT_FALSE(file_exists(s.out));
  }
  const std::string straight = read_file(s.dir.file("straight.fa"));
  const std::vector<std::string> load = {"--loadpairedgraph", s.stage_file(5), "-o", s.out};
  auto with = [&](std::vector<std::string> words) {
    words.insert(words.begin(), load.begin(), load.end());
    return words;
  };
  const RunResult more = denovo(with({"-p", "fb", "ss", "240", "360", "-q", "-i", s.reads1, s.reads2, s.reads1}));
  EXPECT_EQ(more.status, 1);
  EXPECT_EQ(more.err, "Error, stage file " + s.stage_file(5) +
                          " was saved from other reads: it was made from 1 read file, this run names 2\n");
  EXPECT_FALSE(file_exists(s.out));
  for (const auto &reads : std::vector<std::vector<std::string>>{
           {"-p", "fb", "ss", "240", "360", "-q", "-i", s.reads1, s.reads2}, {}}) {
    SCOPED_TRACE(shown(reads));
    const RunResult r = denovo(with(reads));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(s.out) == straight);
  }
}

// With -e the estimated distances are put into the paired settings before
// the paired stage; the paired graph saved after them records the settings
// of the command line, so the same command line resumes from it, and the
// estimated range does not.
TEST(DenovoResume, SettingsAreRecordedAsGivenNotAsEstimated) {
  ScratchDir dir;
  const std::string reads1 = dir.file("r1.fq"), reads2 = dir.file("r2.fq");
  // Error-free pairs of 500 +- 25 bases, given a far wider range.
  write_pairs(make_genome(31, 30000, 0, {}, {}), 6000, 500, 25, 32, reads1, reads2);
  const std::vector<std::string> input = {"-p", "fb", "ss", "300", "800", "-q", "-i", reads1, reads2};
  const std::string stage = dir.file("paired.stage"), estimates = dir.file("estimates.txt");
  std::vector<std::string> words = {"-o", dir.file("straight.fa"), "-e", estimates, "--savepairedgraph", stage};
  words.insert(words.end(), input.begin(), input.end());
  const RunResult saved = denovo(words);
  ASSERT_EQ(saved.status, 0) << saved.err;
  // The estimate replaced the given range in the run.
  const std::vector<std::vector<std::string>> lines = tab_lines(read_file(estimates));
  ASSERT_GE(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 5u);
  ASSERT_EQ(lines[0][4], "DISTANCE_ESTIMATED");
  const std::string low = lines[0][2], high = lines[0][3];
  ASSERT_TRUE(low != "300" || high != "800");

  std::vector<std::string> resume = {"--loadpairedgraph", stage, "-o", dir.file("out.fa")};
  resume.insert(resume.end(), input.begin(), input.end());
  const RunResult r = denovo(resume);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.file("out.fa")) == read_file(dir.file("straight.fa")));
  const RunResult estimated = denovo({"--loadpairedgraph", stage, "-o", dir.file("other.fa"), "-p", "fb", "ss", low,
                                      high, "-q", "-i", reads1, reads2});
  EXPECT_EQ(estimated.status, 1);
  EXPECT_NE(estimated.err.find(" was saved with other settings: read file 1 ("), std::string::npos) << estimated.err;
}

// A container whose version word is v, with a length and checksum that
// fit, as the version that wrote it would have saved it.
std::string with_version(std::string bytes, uint8_t v) {
  bytes[25] = static_cast<char>(v);
  bytes.resize(bytes.size() - 4);
  const auto crc = static_cast<uint32_t>(
      crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
  for (int i = 0; i < 4; i++) bytes += static_cast<char>(crc >> (8 * i));
  return bytes;
}

// A stage file given to the load option of another stage says which stage
// it holds and names the file; so does a file of another layout version,
// and a changed version word is damage.
TEST(DenovoResume, StageFilesOfAnotherKindOrVersionAreNamed) {
  SavedStages s;
  const std::vector<std::string> reads = {"-w", "14", "-p", "fb", "ss", "240", "360", "-q", "-i", s.reads1, s.reads2};
  const std::string older = s.dir.file("older"), newer = s.dir.file("newer"), changed = s.dir.file("changed");
  const std::string bytes = read_file(s.stage_file(2));
  write_file(older, with_version(bytes, 1));
  write_file(newer, with_version(bytes, 3));
  std::string version_word = bytes;
  version_word[25] = '\1';
  write_file(changed, version_word);
  struct Case {
    std::vector<std::string> load;
    std::string message;
  } cases[] = {
      {{"--loadreadgraph", s.stage_file(2)},
       "Error, de novo file " + s.stage_file(2) +
           " holds another stage: the reads mapped onto the fragments (saved with --savereads), not the read "
           "optimized graph (loaded with --loadreadgraph)\n"},
      {{"--loadreads", s.stage_file(1)},
       "Error, de novo file " + s.stage_file(1) +
           " holds another stage: the fragments (saved with --savefragments), not the reads mapped onto the "
           "fragments (loaded with --loadreads)\n"},
      {{"--loadfragments", s.stage_file(5)},
       "Error, de novo file " + s.stage_file(5) +
           " holds another stage: the paired optimized graph (saved with --savepairedgraph), not the fragments "
           "(loaded with --loadfragments)\n"},
      {{"--loadreads", older},
       "Error, de novo file " + older +
           " was saved by an older version (stage-file version 1; this version reads version 2)\n"},
      {{"--loadreads", newer},
       "Error, de novo file " + newer +
           " was saved by a newer version (stage-file version 3; this version reads version 2)\n"},
      {{"--loadreads", changed},
       "Error, de novo file " + changed + " is damaged: its checksum does not match its content\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words = {"-o", s.out};
    words.insert(words.end(), c.load.begin(), c.load.end());
    words.insert(words.end(), reads.begin(), reads.end());
    SCOPED_TRACE(shown(words));
    const RunResult r = denovo(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(file_exists(s.out));
  }
}

}  // namespace
