// ryx_refmap end to end: the records of read pairs do not depend on how the
// reference is cut into blocks. Both reads of a pair are searched in every
// block of a seed level, so a pair whose read 1 also matches in an earlier
// block still finds its proper place in a later one, and a pair repeated in
// two blocks reports both places (or, with -r ignore and -t 1, none). On a
// reference dense in repeats, pairs of hundreds of places count each place
// once in random mode too, however many blocks the reference is cut into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/read_simulation.h"
#include "refmap/ref_block.h"
#include "refmap_data.h"
#include "test_support.h"

namespace {

using refmap_test::make_read;
using refmap_test::Place;
using refmap_test::places_of;
using refmap_test::random_bases;
using refmap_test::Read;
using refmap_test::Record;
using refmap_test::Reference;
using refmap_test::reverse_complement;
using refmap_test::Rng;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;

constexpr int32_t kReadLength = 36;
constexpr int32_t kFragment = 400;

// A pair of 36-base reads from the ends of a fragment: read 1 forward from
// its first base, read 2 backward ending at its last (an "fb" pair).
void add_pair(std::vector<Read> *pairs, Rng &rng, const Reference &ref, int32_t s, int64_t left, int32_t distance,
              const std::string &name) {
  Read one = make_read(rng, ref, s, left, kReadLength, false, {});
  Read two = make_read(rng, ref, s, left + distance - kReadLength, kReadLength, true, {});
  one.name = name + "/1";
  two.name = name + "/2";
  pairs->push_back(one);
  pairs->push_back(two);
}

// Two sequences of 48,000 and 14,000 bases holding, besides random pairs:
// - three "copy" fragments: the first 60 bases of a 400-base fragment early
//   in sequence 0, the whole fragment far later (read 1 matches at both
//   places, the pair only at the second);
// - three "repeat" stretches of 400 bases written at two places far apart
//   (a pair from inside one has two equal places).
struct BlockCase {
  BlockCase() {
    Rng rng(611);
    ref.names = {"chr_a", "chr_b"};
    ref.sequences = {random_bases(rng, 48000), random_bases(rng, 14000)};
    const int64_t copy_at[3][2] = {{2000, 31060}, {7300, 44010}, {12500, 3500}};
    const int32_t copy_in[3] = {0, 0, 1};
    for (int k = 0; k < 3; k++) {
      const std::string fragment = random_bases(rng, kFragment);
      ref.sequences[0].replace(static_cast<size_t>(copy_at[k][0]), 60, fragment.substr(0, 60));
      ref.sequences[copy_in[k]].replace(static_cast<size_t>(copy_at[k][1]), kFragment, fragment);
      copies.push_back({copy_in[k], copy_at[k][1], false});
      add_pair(&pairs, rng, ref, copy_in[k], copy_at[k][1], kFragment, "copy" + std::to_string(k));
    }
    const int64_t repeat_at[3][2][2] = {{{0, 4100}, {0, 36100}}, {{0, 19000}, {1, 9000}}, {{0, 21000}, {0, 41000}}};
    for (int k = 0; k < 3; k++) {
      const std::string stretch = random_bases(rng, kFragment);
      for (const auto &at : repeat_at[k])
        ref.sequences[at[0]].replace(static_cast<size_t>(at[1]), kFragment, stretch);
      const int64_t offset = 20 + 10 * k;
      const int32_t distance = 300;
      add_pair(&pairs, rng, ref, static_cast<int32_t>(repeat_at[k][0][0]), repeat_at[k][0][1] + offset, distance,
               "repeat" + std::to_string(k));
      std::vector<Place> one, two;
      for (const auto &at : repeat_at[k]) {
        one.push_back({static_cast<int32_t>(at[0]), at[1] + offset, false});
        two.push_back({static_cast<int32_t>(at[0]), at[1] + offset + distance - kReadLength, true});
      }
      repeats.push_back({one, two});
    }
    // Pairs anywhere, across the cuts between blocks too; with 0 or 1
    // mismatch on read 1.
    for (int i = 0; i < 160; i++) {
      const auto s = static_cast<int32_t>(rng.below(2));
      const int32_t distance = 150 + static_cast<int32_t>(rng.below(250));
      const int64_t left = rng.below(static_cast<int64_t>(ref.sequences[s].size()) - distance);
      add_pair(&pairs, rng, ref, s, left, distance, "p" + std::to_string(i));
      if (i % 2 == 1) {
        Read &one = pairs[pairs.size() - 2];
        one.bases[17] = refmap_test::other_base(rng, one.bases[17]);
      }
    }
  }
  Reference ref;
  std::vector<Read> pairs;
  std::vector<Place> copies;                      // the proper place of copy pair k (read 1)
  std::vector<std::vector<std::vector<Place>>> repeats;  // repeat pair k: places of read 1, of read 2
};

// Colour-space FASTQ of the reads (no colour errors).
std::string colour_fastq(const std::vector<Read> &reads) {
  std::string text;
  for (const Read &r : reads) text += refmap_test::csfastq_record(r.name, r.bases, {});
  return text;
}

struct MapRun {
  bool colour;
  std::string limit;
  bool ignore;
  std::string blocksize;
};

std::string describe(const MapRun &r) {
  return std::string(r.colour ? "colour" : "nucleotide") + " -t " + r.limit + (r.ignore ? " -r ignore" : " random") +
         " --blocksize " + r.blocksize;
}

// Maps the pairs (fb, 150 to 450 apart) and returns the file.
std::string map_pairs(const ScratchDir &dir, const MapRun &run, const std::string &cpus) {
  std::vector<std::string> words = {"-o",    dir.file("out.nyr"), "-d",          dir.file("ref.fa"),
                                    "-t",    run.limit,           "--blocksize", run.blocksize,
                                    "--cpus", cpus,               "--no-progress"};
  if (run.ignore) words.insert(words.end(), {"-r", "ignore"});
  if (run.colour) words.push_back("-c");
  words.insert(words.end(), {"-q", "-p", "fb", "ss", "150", "450", dir.file(run.colour ? "pairs.csfastq" : "pairs.fq")});
  RunResult r = ryx_test::run_tool("ryx_refmap", words);
  EXPECT_EQ(r.status, 0) << describe(run) << "\n" << r.err;
  EXPECT_EQ(r.err, "") << describe(run);
  return read_file(dir.file("out.nyr"));
}

std::vector<Place> sorted(std::vector<Place> places) {
  std::sort(places.begin(), places.end());
  return places;
}

// The copy and repeat pairs as one block finds them: a copy pair at its
// fragment's place as a pair; a repeat pair with both places, or unmapped
// with -r ignore and -t 1.
void expect_proper_places(const BlockCase &c, const std::vector<Record> &records, const MapRun &run) {
  SCOPED_TRACE(describe(run));
  for (size_t k = 0; k < c.copies.size(); k++) {
    const Record &one = records[2 * k], &two = records[2 * k + 1];
    ASSERT_TRUE(one.matched() && two.matched()) << "copy " << k;
    EXPECT_TRUE(one.paired() && two.paired()) << "copy " << k;
    EXPECT_EQ(one.total, 1u) << "copy " << k;
    ASSERT_EQ(one.hits.size(), 1u);
    EXPECT_EQ(places_of(one)[0], c.copies[k]) << "copy " << k;
    ASSERT_EQ(two.hits.size(), 1u);
    EXPECT_EQ(places_of(two)[0].start, c.copies[k].start + kFragment - kReadLength) << "copy " << k;
  }
  for (size_t k = 0; k < c.repeats.size(); k++) {
    const size_t at = 2 * (c.copies.size() + k);
    for (int mate = 0; mate < 2; mate++) {
      const Record &record = records[at + static_cast<size_t>(mate)];
      if (run.ignore && run.limit == "1") {
        EXPECT_FALSE(record.matched()) << "repeat " << k << " has two places, more than -t 1";
        continue;
      }
      ASSERT_TRUE(record.matched()) << "repeat " << k;
      EXPECT_TRUE(record.paired()) << "repeat " << k;
      EXPECT_EQ(record.total, 2u) << "repeat " << k;
      if (run.limit != "1") {
        EXPECT_EQ(sorted(places_of(record)), c.repeats[k][mate]) << "repeat " << k;
      }
    }
  }
}

// Records of the same pairs under two block cuts: with -r ignore the same
// bytes; in random mode the same flags and counts, and the same places as a
// set wherever every place is reported (others are drawn at random).
void expect_same_records(const std::string &one_block, const std::string &blocks, const BlockCase &c,
                         const MapRun &run) {
  SCOPED_TRACE(describe(run));
  if (run.ignore) {
    EXPECT_TRUE(refmap_test::record_bytes(blocks) == refmap_test::record_bytes(one_block)) << "the same records";
    return;
  }
  const int64_t longest = refmap_test::longest_of(c.ref);
  const std::vector<Record> a = refmap_test::read_records(one_block, 2, longest);
  const std::vector<Record> b = refmap_test::read_records(blocks, 2, longest);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_EQ(b[i].flags, a[i].flags) << "record " << i;
    EXPECT_EQ(b[i].total, a[i].total) << "record " << i;
    EXPECT_EQ(b[i].hits.size(), a[i].hits.size()) << "record " << i;
    if (a[i].total == a[i].hits.size()) {
      EXPECT_EQ(sorted(places_of(b[i])), sorted(places_of(a[i]))) << "record " << i;
    }
  }
}

// The copy case and the repeat case, in nucleotide and colour space, with
// -t 1, 2 and 3, -r ignore and random: blocks of 25000 or of 12000
// positions (3 and 6 blocks, taken in turn) give the records of one block.
TEST(RefmapProgramBlocks, PairsGiveTheRecordsOfOneBlockWhereverTheCutsFall) {
  ScratchDir dir;
  const BlockCase c;
  write_file(dir.file("ref.fa"), refmap_test::fasta(c.ref));
  write_file(dir.file("pairs.fq"), refmap_test::fastq(c.pairs));
  write_file(dir.file("pairs.csfastq"), colour_fastq(c.pairs));
  const int64_t longest = refmap_test::longest_of(c.ref);
  int32_t turn = 0;
  for (const bool colour : {false, true}) {
    for (const std::string limit : {"1", "2", "3"}) {
      for (const bool ignore : {true, false}) {
        MapRun run{colour, limit, ignore, "0"};
        const std::string one_block = map_pairs(dir, run, "3");
        expect_proper_places(c, refmap_test::read_records(one_block, 2, longest), run);
        run.blocksize = turn++ % 2 == 0 ? "25000" : "12000";
        const std::string blocks = map_pairs(dir, run, "3");
        expect_proper_places(c, refmap_test::read_records(blocks, 2, longest), run);
        expect_same_records(one_block, blocks, c, run);
      }
    }
  }
}

// --- At scale ---

// The smallest --blocksize that cuts sequences of these lengths into n
// blocks, for 36-base reads in pairs at most max_distance apart (the spacer
// and overlap the program derives from them).
int64_t block_size_for(const std::vector<int32_t> &lengths, int32_t n, int32_t max_distance = 600) {
  const int32_t bound = kReadLength + 1;
  const int32_t spacer = 2 * bound + 128;
  const int64_t overlap = max_distance + 6 * bound;
  auto blocks = [&](int64_t size) {
    ref_block_list_t *list =
        ref_block_list_build(static_cast<int32_t>(lengths.size()), lengths.data(), spacer, overlap, size);
    const int32_t count = list->block_count;
    ref_block_list_free(list);
    return count;
  };
  int64_t low = 2 * spacer + overlap + 1, high = int64_t{1} << 31;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (blocks(mid) <= n) high = mid;
    else low = mid + 1;
  }
  EXPECT_EQ(blocks(low), n) << "no block size gives exactly " << n << " blocks";
  return low;
}

// A genome of 5.2 Mbp in four sequences with about 11 % repeats of several
// families and ages (near-identical and older copies of a few hundred bases
// and of kilobases, duplicated stretches of tens of kilobases) and 30,000
// read pairs of 36 bases with errors, mapped with -r ignore -t 3: one block,
// two, five and twenty blocks, the blocks memory allows with -m 0, and one
// and eight threads (twice at eight) all give the same records. Under the
// sanitizers, where every block's index builds take several times longer,
// a smaller sample: 4,000 pairs, one block against five.
TEST(RefmapProgramScale, PairsGiveTheSameRecordsForAnyBlockCountOnARepeatRichGenome) {
  ScratchDir dir;
  GenomeSettings genome_settings;
  genome_settings.size = 5200000;
  genome_settings.seed = 9;
  genome_settings.families = repeat_rich_families(genome_settings.size, 0.11);
  const SimulatedGenome genome = simulate_genome(genome_settings);
  ReadSettings read_settings;
  read_settings.length = kReadLength;
  read_settings.pairs = true;
  read_settings.seed = 10;
  const int32_t pairs = ryx_test::kSanitized ? 4000 : 30000;
  {
    // The inputs take about 12 MB; a write that fails (a full folder)
    // ends the test at once rather than mapping cut files.
    FILE *ref = fopen(dir.file("ref.fa").c_str(), "w");
    FILE *reads = fopen(dir.file("pairs.fq").c_str(), "w");
    bool written = ref != nullptr && reads != nullptr && write_genome_fasta(genome, ref);
    for (int32_t i = 0; written && i < pairs; i++) {
      SimulatedRead one, two;
      simulate_read(genome, read_settings, static_cast<uint64_t>(i), &one, &two);
      written = write_fastq_record(one, reads) && write_fastq_record(two, reads);
    }
    if (ref != nullptr && fclose(ref) != 0) written = false;
    if (reads != nullptr && fclose(reads) != 0) written = false;
    ASSERT_TRUE(written) << "cannot write the genome and the reads in " << dir.path();
  }
  std::vector<int32_t> lengths;
  int64_t longest = 0;
  for (const auto &sequence : genome.sequences) {
    lengths.push_back(static_cast<int32_t>(sequence.size()));
    longest = std::max<int64_t>(longest, static_cast<int64_t>(sequence.size()));
  }
  auto run = [&](const std::string &name, std::vector<std::string> options) {
    std::vector<std::string> words = {"-o", dir.file(name), "-d", dir.file("ref.fa"), "-r", "ignore", "-t", "3",
                                      "--no-progress"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {"-q", "-p", "fb", "ss", "100", "600", dir.file("pairs.fq")});
    RunResult r = ryx_test::run_tool("ryx_refmap", words);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    return refmap_test::record_bytes(read_file(dir.file(name)));
  };
  const std::string one_block = run("one.nyr", {"--blocksize", "0", "--cpus", "8"});
  const std::vector<int32_t> block_counts = ryx_test::kSanitized ? std::vector<int32_t>{5} : std::vector<int32_t>{2, 5, 20};
  for (const int32_t n : block_counts) {
    const std::string size = std::to_string(block_size_for(lengths, n));
    EXPECT_TRUE(run("blocks.nyr", {"--blocksize", size, "--cpus", "8"}) == one_block) << n << " blocks";
  }
  if (!ryx_test::kSanitized) {
    EXPECT_TRUE(run("again.nyr", {"--blocksize", "0", "--cpus", "8"}) == one_block) << "a second run at 8 threads";
    EXPECT_TRUE(run("one_cpu.nyr", {"--blocksize", "0", "--cpus", "1"}) == one_block) << "a run at 1 thread";
    EXPECT_TRUE(run("memory.nyr", {"-m", "0", "--cpus", "8"}) == one_block) << "-m 0";
  }

  // The records are worth comparing: nearly every pair is mapped, as a
  // pair, and some have several places.
  const std::vector<Record> records = refmap_test::read_records(read_file(dir.file("one.nyr")), 4, longest);
  ASSERT_EQ(records.size(), static_cast<size_t>(2 * pairs));
  int32_t paired = 0, several = 0;
  for (const Record &record : records) {
    paired += record.paired() ? 1 : 0;
    several += record.paired() && record.total > 1 ? 1 : 0;
  }
  EXPECT_GT(paired, 2 * pairs * 9 / 10);
  EXPECT_GT(several, pairs / 300);
}

// A reference dense in repeats, as a genome mostly of transposon copies
// is: 500 copies of one 1.5 kb unit, a fifth of them reversed, between
// random stretches of 200 to 800 bases, in three sequences (the first two
// thirds, the last third, and the unit alone after 150 kb without copies),
// about 1.15 Mbp; and pairs of
// 36 bases from fragments of 180 to 250 bases, "fb", with one substitution
// in 30 % of the mates. Most pairs lie in copies of the unit and have
// hundreds of places, more than the first seed level keeps of a read of a
// pair; a mate with a substitution is found only at a later level, where
// its partner, which came with hits, is searched again in every block.
//
// Every forward copy is followed by an A, and 60 "edge" pairs end there:
// read 2 covers the copy's last 35 bases and that A, read 1 has a
// substitution. Read 2 matches whole at every forward copy, but at the
// unit alone only without its last base; a block that holds the unit alone
// and no forward copy (blocks of less than 150 kb) offers only such a worse
// place to pair with.
struct RepeatDenseCase {
  explicit RepeatDenseCase(int32_t pair_count) {
    Rng rng(4711);
    const std::string unit = random_bases(rng, 1500);
    std::string genome;
    std::vector<int64_t> forward_ends;
    for (int k = 0; k < 500; k++) {
      std::string stretch = random_bases(rng, 200 + rng.below(601));
      if (!genome.empty() && forward_ends.size() > 0 && forward_ends.back() == static_cast<int64_t>(genome.size()))
        stretch[0] = 'A';
      genome += stretch;
      if (rng.below(5) == 0) {
        genome += reverse_complement(unit);
      } else {
        genome += unit;
        forward_ends.push_back(static_cast<int64_t>(genome.size()));
      }
    }
    genome += "A" + random_bases(rng, 300);
    const size_t cut = genome.size() * 2 / 3;
    ref.names = {"first", "second", "unit"};
    ref.sequences = {genome.substr(0, cut), genome.substr(cut), random_bases(rng, 150000) + unit};
    auto add = [&](int32_t s, int64_t left, int32_t fragment, bool one_error, bool two_error) {
      std::vector<int32_t> one_at, two_at;
      if (one_error) one_at.push_back(static_cast<int32_t>(rng.below(kReadLength)));
      if (two_error) two_at.push_back(static_cast<int32_t>(rng.below(kReadLength)));
      Read one = make_read(rng, ref, s, left, kReadLength, false, one_at);
      Read two = make_read(rng, ref, s, left + fragment - kReadLength, kReadLength, true, two_at);
      const std::string name = "p" + std::to_string(pairs.size() / 2);
      one.name = name + "/1";
      two.name = name + "/2";
      pairs.push_back(one);
      pairs.push_back(two);
    };
    for (int32_t i = 0; i < 60; i++) {
      const int64_t end = forward_ends[static_cast<size_t>(rng.below(static_cast<int64_t>(forward_ends.size())))];
      const auto fragment = static_cast<int32_t>(180 + rng.below(71));
      const int32_t s = end < static_cast<int64_t>(cut) ? 0 : 1;
      const int64_t at = s == 0 ? end : end - static_cast<int64_t>(cut);
      if (at + 1 - fragment < 0 || at + 1 > static_cast<int64_t>(ref.sequences[s].size())) continue;
      add(s, at + 1 - fragment, fragment, true, false);
    }
    while (static_cast<int32_t>(pairs.size() / 2) < pair_count) {
      const auto s = static_cast<int32_t>(rng.below(3) < 2 ? 0 : 1);
      const auto fragment = static_cast<int32_t>(180 + rng.below(71));
      add(s, rng.below(static_cast<int64_t>(ref.sequences[s].size()) - fragment), fragment, rng.below(10) < 3,
          rng.below(10) < 3);
    }
  }
  std::vector<int32_t> lengths() const {
    std::vector<int32_t> out;
    for (const std::string &sequence : ref.sequences) out.push_back(static_cast<int32_t>(sequence.size()));
    return out;
  }
  Reference ref;
  std::vector<Read> pairs;
};

// On the repeat-dense reference, pairs of more places than the first level
// keeps give the records of one block however the reference is cut: in
// random mode, every record's flags, place count and reported count (which
// places are reported is drawn); with -r ignore the same bytes. With -t 1,
// one block is mapped twice at 8 threads and once at 1, then in 4 and 11
// blocks and with -m 0; -t 10 and -r ignore take a few of those. Under the
// sanitizers, fewer pairs, one block against 11.
TEST(RefmapProgramScale, RepeatDensePairsCountTheirPlacesAsInOneBlock) {
  ScratchDir dir;
  const int32_t pair_count = ryx_test::kSanitized ? 400 : 2500;
  const RepeatDenseCase c(pair_count);
  write_file(dir.file("ref.fa"), refmap_test::fasta(c.ref));
  write_file(dir.file("pairs.fq"), refmap_test::fastq(c.pairs));
  const int64_t longest = refmap_test::longest_of(c.ref);
  const std::string four = std::to_string(block_size_for(c.lengths(), 4, 250));
  const std::string eleven = std::to_string(block_size_for(c.lengths(), 11, 250));

  // Layouts: -t, random (false) or -r ignore (true), block and thread
  // options; the first of each mode is the one block the others must match.
  struct Layout {
    std::string limit;
    bool ignore;
    std::vector<std::string> options;
  };
  const std::vector<std::string> one_block = {"--blocksize", "0", "--cpus", "8"};
  std::vector<Layout> layouts = {{"1", false, one_block}, {"1", false, {"--blocksize", eleven, "--cpus", "8"}},
                                 {"3", true, one_block}, {"3", true, {"--blocksize", eleven, "--cpus", "8"}}};
  if (!ryx_test::kSanitized) {
    layouts = {{"1", false, one_block},
               {"1", false, one_block},
               {"1", false, {"--blocksize", "0", "--cpus", "1"}},
               {"1", false, {"--blocksize", four, "--cpus", "8"}},
               {"1", false, {"--blocksize", eleven, "--cpus", "1"}},
               {"1", false, {"-m", "0", "--cpus", "8"}},
               {"10", false, one_block},
               {"10", false, {"--blocksize", eleven, "--cpus", "8"}},
               {"3", true, one_block},
               {"3", true, {"--blocksize", four, "--cpus", "1"}},
               {"3", true, {"--blocksize", eleven, "--cpus", "8"}}};
  }
  auto describe_layout = [](const Layout &layout) {
    std::string text = "-t " + layout.limit + (layout.ignore ? " -r ignore" : "");
    for (const std::string &word : layout.options) text += " " + word;
    return text;
  };

  std::string expected_bytes;
  std::vector<Record> expected;
  for (size_t k = 0; k < layouts.size(); k++) {
    const Layout &layout = layouts[k];
    SCOPED_TRACE(describe_layout(layout));
    std::vector<std::string> words = {"-o", dir.file("out.nyr"), "-d", dir.file("ref.fa"), "-t", layout.limit,
                                      "--no-progress"};
    if (layout.ignore) words.insert(words.end(), {"-r", "ignore"});
    words.insert(words.end(), layout.options.begin(), layout.options.end());
    words.insert(words.end(), {"-q", "-p", "fb", "ss", "180", "250", dir.file("pairs.fq")});
    RunResult r = ryx_test::run_tool("ryx_refmap", words);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(dir.file("out.nyr"));
    const std::vector<Record> records = refmap_test::read_records(bytes, 3, longest);
    ASSERT_EQ(records.size(), c.pairs.size());

    if (k == 0 || layout.limit != layouts[k - 1].limit || layout.ignore != layouts[k - 1].ignore) {
      // The one block of this mode. The case is worth mapping: many pairs
      // have more places than the first level keeps of a read (100), among
      // them pairs with a mate that has a substitution.
      expected_bytes = refmap_test::record_bytes(bytes);
      expected = records;
      if (layout.ignore) continue;
      int32_t crowded = 0, crowded_with_error = 0;
      for (size_t i = 0; i < records.size(); i += 2) {
        if (!records[i].paired() || records[i].total <= 100) continue;
        crowded++;
        if (c.pairs[i].mismatches + c.pairs[i + 1].mismatches > 0) crowded_with_error++;
      }
      EXPECT_GT(crowded, pair_count / 2);
      EXPECT_GT(crowded_with_error, pair_count / 10);
      continue;
    }
    if (layout.ignore) {
      EXPECT_TRUE(refmap_test::record_bytes(bytes) == expected_bytes) << "the records of one block";
      continue;
    }
    int32_t differing = 0;
    for (size_t i = 0; i < records.size(); i++) {
      const Record &got = records[i], &want = expected[i];
      if (got.flags == want.flags && got.total == want.total && got.hits.size() == want.hits.size()) continue;
      if (++differing <= 5) {
        ADD_FAILURE() << "record " << i << ": flags " << int{got.flags} << ", " << got.total << " places, "
                      << got.hits.size() << " reported; one block: flags " << int{want.flags} << ", "
                      << want.total << " places, " << want.hits.size() << " reported";
      }
    }
    EXPECT_EQ(differing, 0) << "records unlike one block's";
  }
}

}  // namespace
