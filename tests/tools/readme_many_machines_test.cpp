// The shell lines of the README's "Many machines" section run as written,
// on a small simulated genome and read pairs: the plain split and the gzip
// split each give a joined mapping file that holds every read once, in the
// order of the original files, with the chunks in its read-file list, and
// whose records are those of a single run over all reads.
//
// Only what the README marks as an example ("e.g.") is changed: the chunk
// size of the split lines, so that the few reads make several chunks. A
// line that names chunk $N runs once for every chunk the split made.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "readme_sections.h"
#include "seqio/nyr_file.h"
#include "test_support.h"

namespace {

using readme_test::run_script;
using readme_test::section_blocks;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;

constexpr int kPairs = 75;
// Lines a chunk gets in the test: 30 pairs, so 3 chunks of which the last
// holds 15 pairs.
constexpr int kChunkLines = 120;

// The block as a bash script: comment lines dropped, the chunk size of the
// lines marked "e.g." made small (*examples counts them), every line that
// names $N run for each chunk of the first file.
std::string script_of(const std::vector<std::string> &lines, int *examples) {
  std::string script;
  for (std::string line : lines) {
    if (line.empty() || line[0] == '#') continue;
    if (line.find("e.g.") != std::string::npos) {
      const std::string small =
          std::regex_replace(line, std::regex("-l [0-9]+ "), "-l " + std::to_string(kChunkLines) + " ");
      if (small != line) ++*examples;
      line = small;
    }
    if (line.find("$N") != std::string::npos)
      line = "for N in $(ls chunk_1_* | sed -e 's/^chunk_1_//' -e 's/\\.gz$//'); do " + line + "; done";
    script += line + "\n";
  }
  return script;
}

char complement(char c) { return c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A'; }

// A 30 kbp genome and pairs of 100 bases that face each other over 250 to
// 400 bases, in two FASTQ files (also gzip-compressed).
void simulate(const ScratchDir &dir) {
  std::mt19937 rng(5);
  std::string genome(30000, 'A');
  for (char &c : genome) c = "ACGT"[rng() % 4];
  std::string fasta = ">chr\n";
  for (size_t i = 0; i < genome.size(); i += 60) fasta += genome.substr(i, 60) + "\n";
  write_file(dir.file("genome.fa"), fasta);
  std::string first, second;
  for (int i = 0; i < kPairs; i++) {
    const size_t span = 250 + rng() % 151;
    const size_t start = rng() % (genome.size() - span);
    const std::string left = genome.substr(start, 100);
    std::string right = genome.substr(start + span - 100, 100);
    right = std::string(right.rbegin(), right.rend());
    for (char &c : right) c = complement(c);
    const std::string name = "@pair" + std::to_string(i);
    first += name + "/1\n" + left + "\n+\n" + std::string(100, 'I') + "\n";
    second += name + "/2\n" + right + "\n+\n" + std::string(100, 'I') + "\n";
  }
  write_file(dir.file("reads_1.fq"), first);
  write_file(dir.file("reads_2.fq"), second);
  ryx_test::write_gzip_file(dir.file("reads_1.fq.gz"), first);
  ryx_test::write_gzip_file(dir.file("reads_2.fq.gz"), second);
}

// The record section of an nyr file: from byte 16 to the fields block.
std::string records_of(const std::string &path) {
  nyr_file_t *header = nyr_file_read_header(path.c_str());
  const int64_t end = header->fields_offset;
  nyr_file_free(header);
  return read_file(path).substr(16, static_cast<size_t>(end - 16));
}

// Every read once, the chunks in order in the read-file list, and the
// records of a single run.
void expect_every_read(const ScratchDir &dir, const std::string &suffix) {
  nyr_file_t *joined = nyr_file_read(dir.file("all.nyr").c_str(), 0);
  EXPECT_EQ(joined->read_count, uint64_t{2} * kPairs);
  const int32_t chunks = (4 * kPairs + kChunkLines - 1) / kChunkLines;
  ASSERT_EQ(joined->read_files->count, chunks);
  for (int32_t k = 0; k < chunks; k++) {
    const seq_file_info_t *entry = joined->read_files->entries[k];
    char number[8];
    snprintf(number, sizeof number, "%04d", k);
    EXPECT_STREQ(entry->names[0], ("chunk_1_" + std::string(number) + suffix).c_str());
    EXPECT_STREQ(entry->names[1], ("chunk_2_" + std::string(number) + suffix).c_str());
    EXPECT_EQ(entry->sequence_count, k + 1 < chunks ? 2 * kChunkLines / 4 : 4 * kPairs / 2 - 2 * k * kChunkLines / 4);
  }
  nyr_file_free(joined);
  const RunResult single = run_script(
      dir, "ryx_readalign -d genome.idx -q -p fb ss 200 500 -i reads_1.fq reads_2.fq -o single.nyr --noprogress");
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(records_of(dir.file("all.nyr")), records_of(dir.file("single.nyr")));
}

TEST(ReadmeManyMachines, SectionRunsAsWritten) {
  const std::vector<std::vector<std::string>> blocks = section_blocks("Many machines");
  ASSERT_EQ(blocks.size(), 2u) << "the plain and the gzip split";
  ASSERT_FALSE(blocks[0].empty());
  const std::string index_line = blocks[0][0];
  ASSERT_EQ(index_line.rfind("ryx_readalign -d genome.fa -n genome.idx", 0), 0u);

  {
    SCOPED_TRACE("plain split");
    ScratchDir dir;
    simulate(dir);
    int examples = 0;
    const RunResult r = run_script(dir, script_of(blocks[0], &examples));
    EXPECT_EQ(examples, 2);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_every_read(dir, "");
  }
  {
    // The gzip variant uses the index the first block built.
    SCOPED_TRACE("gzip split");
    ScratchDir dir;
    simulate(dir);
    int examples = 0;
    const RunResult r = run_script(dir, index_line + "\n" + script_of(blocks[1], &examples));
    EXPECT_EQ(examples, 2);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_every_read(dir, ".gz");
  }
}

}  // namespace
