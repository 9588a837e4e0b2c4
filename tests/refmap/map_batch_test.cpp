// Batch mapping of read pairs against real packed blocks: what a pair's
// slots keep from one block to the next (a sample of R once both reads hold
// hits; every hit of a read whose mate has none, for the next level), and
// the partners a read that came with hits finds with the mate table when
// the reference is cut into blocks: the places of that search's best score
// over all blocks, whatever the order the blocks come in.
#include "refmap/map_batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "map_fixture.h"
#include "refmap/alignment_info.h"
#include "refmap/hit_hash.h"
#include "refmap/map_context.h"
#include "refmap/map_worker.h"
#include "refmap/read_batch.h"
#include "refmap/ref_block.h"
#include "refmap/ref_index.h"
#include "refmap/seed_mask.h"
#include "seqio/bit_set.h"
#include "seqio/paired_setting.h"
#include "seqio/seq_db.h"
#include "seqio/seq_db_memory.h"
#include "seqio/seq_record.h"

namespace {

using ryx_test::ContextShape;
using ryx_test::make_context;

constexpr int32_t kRead = 36;
constexpr int32_t kFragment = 300;
constexpr int32_t kSpacer = 128;

std::string random_bases(std::mt19937 &rng, size_t n) {
  std::string s(n, 'A');
  for (char &c : s) c = "ACGT"[rng() % 4];
  return s;
}

std::string reverse_complement(const std::string &s) {
  std::string r(s.rbegin(), s.rend());
  for (char &c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return r;
}

seq_db_t *db_of(const std::vector<std::string> &sequences) {
  auto **records = static_cast<seq_record_t **>(malloc(sizeof(seq_record_t *) * sequences.size()));
  for (size_t i = 0; i < sequences.size(); i++) records[i] = seq_record_new_from_letters(sequences[i].c_str());
  return seq_db_new_from_records(records, static_cast<int64_t>(sequences.size()));
}

// Reference sequences, one packed block each (a block holds one sequence),
// each with its index and a hit table that looks seeds up at every offset.
class Blocks {
 public:
  explicit Blocks(const std::vector<std::string> &sequences) : db_(db_of(sequences)) {
    std::vector<int32_t> lengths;
    size_t longest = 0;
    for (const std::string &s : sequences) {
      lengths.push_back(static_cast<int32_t>(s.size()));
      longest = std::max(longest, s.size());
    }
    list_ = ref_block_list_build(static_cast<int32_t>(lengths.size()), lengths.data(), kSpacer, 10,
                                 static_cast<int64_t>(longest) + 2 * kSpacer + 1);
    EXPECT_EQ(list_->block_count, static_cast<int32_t>(sequences.size()));
    mask_ = seed_mask_parse("##-###-##-###");
    for (int32_t b = 0; b < list_->block_count; b++) {
      blocks_.push_back(ref_block_pack(list_->blocks[b], db_));
      indexes_.push_back(ref_index_build(blocks_.back(), mask_, 1, nullptr));
    }
  }
  ~Blocks() {
    for (ref_index_t *index : indexes_) ref_index_free(index);
    for (ref_block_t *block : blocks_) ref_block_free(block);
    seed_mask_free(mask_);
    ref_block_list_free(list_);
    seq_db_free_records(db_);
  }
  Blocks(const Blocks &) = delete;
  Blocks &operator=(const Blocks &) = delete;
  ref_block_t *block(size_t b) const { return blocks_[b]; }
  // A new hit table over block b's index (the caller frees it).
  hit_hash_t *table(size_t b) const { return hit_hash_new_checked(&indexes_[b], 1, 1, nullptr); }

 private:
  seq_db_t *db_;
  ref_block_list_t *list_;
  seed_mask_t *mask_;
  std::vector<ref_block_t *> blocks_;
  std::vector<ref_index_t *> indexes_;
};

// The first batch of a context over read pairs ("fb", start to start, 250
// to 350 apart) with report limit 1, its reverse complements made.
class PairBatch {
 public:
  explicit PairBatch(const std::vector<std::string> &reads) : reads_(db_of(reads)) {
    setting_ = paired_setting_new(1, 0, 250, 350);
    ContextShape shape;
    shape.file_counts = {static_cast<int32_t>(reads.size())};
    shape.settings = {setting_};
    shape.report_limit = 1;
    shape.reference_count = 2;
    shape.longest_reference = 1 << 20;
    context_ = make_context(reads_, shape);
    batch_ = map_context_next_batch(context_);
    read_batch_fetch(context_, batch_);
    read_batch_decode(context_, batch_);
  }
  ~PairBatch() {
    read_batch_free(batch_);
    map_context_free(context_);
    paired_setting_free(setting_);
    seq_db_free_records(reads_);
  }
  PairBatch(const PairBatch &) = delete;
  PairBatch &operator=(const PairBatch &) = delete;
  map_context_t *context() const { return context_; }
  read_batch_t *batch() const { return batch_; }
  // Slot s (0 read 1 single, 1 its pair slot, 2 read 2 single, 3 its pair
  // slot) of pair k.
  alignment_info_t *slot(int32_t k, int32_t s) const { return &batch_->slots[4 * k + s]; }

 private:
  seq_db_t *reads_;
  paired_setting_t *setting_;
  map_context_t *context_;
  read_batch_t *batch_;
};

// A worker record for block b of blocks: nucleotide space, local
// alignment, ungapped scoring, 8 points of score below the read length.
map_worker_params_t *worker_for(const Blocks &blocks, size_t b) {
  map_worker_params_t *worker = map_worker_new();
  worker->block = blocks.block(b);
  worker->hits = blocks.table(b);
  worker->ungapped_scorer = 1;
  worker->mismatch_cost = 2;
  worker->gap_cost = 3;
  worker->deletion_cost = 3;
  worker->colour_cost = -1;
  worker->align_mode = 0;
  worker->score_limit = 8;
  worker->mate_score_limit = 8;
  worker->min_query_length = 15;
  return worker;
}

void free_worker(map_worker_params_t *worker) {
  hit_hash_free(worker->hits);
  hit_hash_free(worker->mate_hits);
  map_worker_free(worker);
}

// `copies` copies of fragment, each after 200 random bases, and 200 more.
std::string copies_of(std::mt19937 &rng, const std::string &fragment, int copies) {
  std::string s;
  for (int k = 0; k < copies; k++) s += random_bases(rng, 200) + fragment;
  return s + random_bases(rng, 200);
}

// A pair's reads from the ends of a fragment: read 1 forward from its
// start, read 2 backward from its end.
std::vector<std::string> pair_of(const std::string &fragment) {
  return {fragment.substr(0, kRead), reverse_complement(fragment.substr(kFragment - kRead))};
}

// Pair 0 lies in 60 copies of a fragment, so both reads hold 60 hits and 60
// pairs; pair 1 has the same read 1 and a read 2 found nowhere. On a block
// that is not the last, pair 0's single slots keep a sample of R = 1 hit
// while counting all 60, at every level; pair 1's read 1, which goes on to
// the next level unless its mate is found in a later block, keeps all 60
// as its mate's partners there, except on the last level, where nothing
// goes on.
TEST(MapBatch, PairSlotsKeepASampleOnceBothReadsHoldHits) {
  std::mt19937 rng(71);
  const std::string fragment = random_bases(rng, kFragment);
  const Blocks blocks({copies_of(rng, fragment, 60)});
  std::vector<std::string> reads = pair_of(fragment);
  reads.push_back(reads[0]);
  reads.push_back(random_bases(rng, kRead));

  struct Case {
    const char *name;
    int32_t cap, last_level, last_block;
    int32_t lone_read_stored;  // hits pair 1's read 1 stores
  };
  const Case cases[] = {
      {"first level", map_first_level_pair_cap(1), 0, 0, 60},
      {"later level", 0, 0, 0, 60},
      {"last level", 0, 1, 0, 1},
      {"last block of the last level", 0, 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PairBatch p(reads);
    map_worker_params_t *worker = worker_for(blocks, 0);
    worker->pair_hit_cap = c.cap;
    worker->last_level = c.last_level;
    worker->last_block = c.last_block;
    map_batch_paired(p.context(), p.batch(), worker);
    for (int32_t s : {0, 1, 2, 3}) {
      EXPECT_EQ(p.slot(0, s)->hit_count, 60) << "slot " << s;
      EXPECT_EQ(p.slot(0, s)->stored, 1) << "slot " << s;
    }
    EXPECT_EQ(p.slot(1, 0)->hit_count, 60);
    EXPECT_EQ(p.slot(1, 0)->stored, c.lone_read_stored);
    EXPECT_EQ(p.slot(1, 2)->hit_count, 0);
    EXPECT_EQ(p.slot(1, 1)->hit_count, 0);
    free_worker(worker);
  }
}

// Read 2 of the pair came to a later level with more hits than it stored,
// so it is searched again with the mate table in every block. The fragment
// lies 20 times in block 0; block 1 holds 30 copies in which read 2's
// stretch has a substitution, where that search finds worse places only.
// Whichever block comes first, the pair counts the 20 pairs of read 2's
// best places, as one block holding both sequences would.
TEST(MapBatch, AMateSearchPairsOnlyItsBestPlacesOverTheBlocks) {
  std::mt19937 rng(72);
  const std::string fragment = random_bases(rng, kFragment);
  std::string changed = fragment;
  const size_t at = kFragment - 10;
  changed[at] = changed[at] == 'A' ? 'C' : 'A';
  const Blocks blocks({copies_of(rng, fragment, 20), copies_of(rng, changed, 30)});
  const std::vector<std::string> reads = pair_of(fragment);

  for (const std::vector<size_t> &order : {std::vector<size_t>{0, 1}, std::vector<size_t>{1, 0}}) {
    SCOPED_TRACE("block " + std::to_string(order[0]) + " first");
    PairBatch p(reads);
    // Read 2 is done: it holds 500 hits of an earlier level, one stored.
    std::vector<uint8_t> code = {0x1D};
    alignment_hit_t hit = ryx_test::make_hit(0, 5, 1, code);
    alignment_info_t *single2 = p.slot(0, 2);
    alignment_info_raise_score(single2, kRead);
    alignment_info_add_hit(p.batch(), single2, &hit, 1);
    single2->hit_count = 500;
    p.batch()->has_hits = bit_set_new(2);
    bit_set_set(p.batch()->has_hits, 1);

    for (const size_t b : order) {
      map_worker_params_t *worker = worker_for(blocks, b);
      worker->mate_hits = blocks.table(b);
      worker->pair_hit_cap = 0;
      map_batch_paired(p.context(), p.batch(), worker);
      free_worker(worker);
    }
    EXPECT_EQ(p.slot(0, 0)->hit_count, 50) << "read 1 is found in every copy";
    EXPECT_EQ(p.slot(0, 1)->hit_count, 20);
    EXPECT_EQ(p.slot(0, 3)->hit_count, 20);
    EXPECT_EQ(p.slot(0, 3)->best_score, kRead) << "read 2's pair slot holds the score its halves have";
    EXPECT_EQ(single2->hit_count, 500) << "a read that came with hits takes no new single hit";
  }
}

}  // namespace
