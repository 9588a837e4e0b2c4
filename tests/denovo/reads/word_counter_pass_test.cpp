// Word counting passes: the three counting rules against per-entry models
// (collisions included), the threaded passes against the same models, file
// selection, database sources, colour space, early stopping, whole builds
// on simulated genomes, and the same tables and early stops for any thread
// count.
#include "denovo/reads/word_counter_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/cpus.h"
#include "common/progress_meter.h"
#include "common/random_state.h"
#include "denovo/reads/word_counter_error_model.h"
#include "denovo/reads/word_counter_lookup.h"
#include "seqio/seq_db.h"
#include "tests/support/test_support.h"

namespace {

using Codes = std::vector<uint8_t>;

using ryx_test::kSanitized;

Codes random_codes(std::mt19937_64 &rng, size_t length, int symbols = 4) {
  Codes c(length);
  for (auto &x : c) x = static_cast<uint8_t>(rng() % symbols);
  return c;
}

Codes reverse_complement(const Codes &w) {
  Codes rc(w.size());
  for (size_t i = 0; i < w.size(); i++) rc[i] = static_cast<uint8_t>(w[w.size() - 1 - i] ^ 3);
  return rc;
}

seq_record_t *record_of(const Codes &codes) {
  seq_record_t *r = seq_record_new(static_cast<uint32_t>(codes.size()));
  if (!codes.empty()) memcpy(r->residues, codes.data(), codes.size());
  return r;
}

// Every word of the reads: k codes 0 to 3 in a row, none above 3.
std::vector<Codes> words_of(const std::vector<Codes> &reads, int k) {
  std::vector<Codes> words;
  for (const Codes &r : reads) {
    for (size_t start = 0; start + k <= r.size(); start++) {
      const Codes w(r.begin() + start, r.begin() + start + k);
      if (std::all_of(w.begin(), w.end(), [](uint8_t c) { return c <= 3; })) words.push_back(w);
    }
  }
  return words;
}

// Reads turned into colours, as a colour-space pass does.
std::vector<Codes> colours_of(const std::vector<Codes> &reads) {
  std::vector<Codes> out;
  for (const Codes &r : reads) {
    Codes c;
    for (size_t j = 0; j + 1 < r.size(); j++) c.push_back(r[j] <= 3 && r[j + 1] <= 3 ? r[j] ^ r[j + 1] : 4);
    out.push_back(c);
  }
  return out;
}

int entry2(const counter_table_t &t, uint64_t i) { return (t.data[i / 4] >> (2 * (i % 4))) & 3; }
int entry4(const counter_table_t &t, uint64_t i) { return (t.data[i / 2] >> (4 * (i % 2))) & 15; }
int bit(const counter_table_t &t, uint64_t i) { return (t.data[i / 8] >> (i % 8)) & 1; }
void set_bit(counter_table_t &t, uint64_t i) { t.data[i / 8] |= static_cast<uint8_t>(1 << (i % 8)); }

// Occurrences per table entry of the words that reach the table.
using EntryCounts = std::map<uint64_t, int>;

struct FirstPassModel {
  EntryCounts a, b;
  uint64_t s2 = 0, s3 = 0;
};

FirstPassModel first_pass_model(word_counter_t *counter, const std::vector<Codes> &words) {
  FirstPassModel m;
  for (const Codes &w : words) {
    const word_value_t x = word_counter_canonical_word(counter, w.data());
    m.a[word_hash_index(x, &counter->tables->filter_a)]++;
    m.b[word_hash_index(x, &counter->tables->filter_b)]++;
  }
  for (const EntryCounts *t : {&m.a, &m.b}) {
    for (const auto &[i, n] : *t) {
      if (n >= 2) m.s2++;
      if (n >= 3) m.s3++;
    }
  }
  return m;
}

// Every entry of a 2-bit table holds min(3, occurrences); untouched entries 0.
void expect_two_bit_table(const counter_table_t &t, uint64_t entries, const EntryCounts &model, int cap) {
  uint64_t checked = 0;
  for (uint64_t i = 0; i < entries; i++) {
    const auto it = model.find(i);
    const int expected = it == model.end() ? 0 : std::min(cap, it->second);
    ASSERT_EQ(entry2(t, i), expected) << "entry " << i;
    checked++;
  }
  EXPECT_EQ(checked, entries);
}

std::vector<seq_record_t *> records_of(const std::vector<Codes> &reads) {
  std::vector<seq_record_t *> records;
  for (const Codes &r : reads) records.push_back(record_of(r));
  return records;
}

void free_records(std::vector<seq_record_t *> &records) {
  for (seq_record_t *r : records) seq_record_free(r);
  records.clear();
}

// Reads with repeats, N codes and separators, some shorter than k.
std::vector<Codes> mixed_reads(std::mt19937_64 &rng, int k, int count) {
  std::vector<Codes> pool;
  for (int i = 0; i < 40; i++) pool.push_back(random_codes(rng, k + rng() % 30));
  std::vector<Codes> reads;
  for (int i = 0; i < count; i++) {
    Codes r = rng() % 3 == 0 ? random_codes(rng, rng() % 80) : pool[rng() % pool.size()];
    if (rng() % 4 == 0) r = reverse_complement(r);
    if (!r.empty() && rng() % 5 == 0) r[rng() % r.size()] = rng() % 2 ? 4 : 7;
    reads.push_back(r);
  }
  reads.push_back(Codes(k - 1, 2));  // too short for a word
  reads.push_back(Codes(k, 1));      // exactly one word
  return reads;
}

TEST(WordCountBatch, FirstPassRuleAgainstEntryModel) {
  std::mt19937_64 rng(1);
  for (int k : {12, 21, 32, 33, 64}) {
    word_counter_t *counter = word_counter_new(10, k);  // small: collisions happen
    word_counter_alloc_pass1_tables(counter);
    const std::vector<Codes> reads = mixed_reads(rng, k, 400);
    std::vector<seq_record_t *> records = records_of(reads);
    uint32_t s3 = 0;
    const uint32_t s2 =
        word_counter_count_first_batch(counter, records.data(), static_cast<int32_t>(records.size()), &s3);
    const FirstPassModel model = first_pass_model(counter, words_of(reads, k));
    EXPECT_EQ(s2, model.s2) << "k " << k;
    EXPECT_EQ(s3, model.s3) << "k " << k;
    expect_two_bit_table(counter->tables->filter_a, 1 << 10, model.a, 3);
    expect_two_bit_table(counter->tables->filter_b, 1 << 10, model.b, 3);
    // Counting the same batch again: counters at 3 stay, the totals count
    // only the transitions of this batch.
    const uint32_t again = word_counter_count_first_batch(counter, records.data(), 1, &s3);
    EXPECT_LE(again, 2u);
    free_records(records);
    word_counter_free(counter);
  }
}

TEST(WordCountBatch, WordsAroundCodesAboveThree) {
  const int k = 12;
  word_counter_t *counter = word_counter_new(16, k);
  word_counter_alloc_pass1_tables(counter);
  std::mt19937_64 rng(2);
  Codes read = random_codes(rng, 40);
  read[20] = 4;
  std::vector<seq_record_t *> records = records_of({read});
  EXPECT_EQ(word_counter_count_first_batch(counter, records.data(), 1, nullptr), 0u);
  // Words 0..8 end before position 20 and words 21..28 start after it:
  // 17 words, each raising one counter per table.
  int raised = 0;
  for (uint64_t i = 0; i < (1u << 16); i++) raised += entry2(counter->tables->filter_a, i);
  EXPECT_EQ(raised, 17);
  // The same read and its reverse complement once more bring every word to
  // 3 (barring collisions, checked by the model above).
  std::vector<seq_record_t *> more = records_of({reverse_complement(read), read});
  uint32_t s3 = 0;
  EXPECT_EQ(word_counter_count_first_batch(counter, more.data(), 2, &s3), 34u);
  EXPECT_EQ(s3, 34u);
  free_records(records);
  free_records(more);
  word_counter_free(counter);
}

// Filters set by hand: words passing both, only A, only B, or neither.
TEST(WordCountBatch, RefinementAndFinalRulesRespectBothFilters) {
  const int k = 21;
  std::mt19937_64 rng(3);
  for (int kind : {kWordPassRefine, kWordPassFinal}) {
    word_counter_t *counter = word_counter_new(14, k);
    word_counter_tables_t *t = counter->tables;
    word_counter_alloc_pass1_tables(counter);
    word_counter_pack_filters(counter);
    std::vector<Codes> words;
    for (int i = 0; i < 400; i++) words.push_back(random_codes(rng, k));
    for (size_t i = 0; i < words.size(); i++) {
      const word_value_t x = word_counter_canonical_word(counter, words[i].data());
      if (i % 4 == 0 || i % 4 == 1) set_bit(t->filter_a, word_hash_index(x, &t->filter_a));
      if (i % 4 == 0 || i % 4 == 2) set_bit(t->filter_b, word_hash_index(x, &t->filter_b));
    }
    if (kind == kWordPassRefine)
      word_counter_alloc_refine_table(counter);
    else
      word_counter_alloc_final_table(counter);
    // Word i occurs i % 5 times, on either strand.
    std::vector<Codes> reads;
    for (size_t i = 0; i < words.size(); i++)
      for (size_t n = 0; n < i % 5; n++) reads.push_back(n % 2 ? reverse_complement(words[i]) : words[i]);
    std::shuffle(reads.begin(), reads.end(), rng);
    std::vector<seq_record_t *> records = records_of(reads);
    EntryCounts model;
    for (const Codes &w : reads) {
      const word_value_t x = word_counter_canonical_word(counter, w.data());
      if (bit(t->filter_a, word_hash_index(x, &t->filter_a)) && bit(t->filter_b, word_hash_index(x, &t->filter_b)))
        model[word_hash_index(x, &t->count_table)]++;
    }
    uint32_t s3 = 99;
    const int32_t n = static_cast<int32_t>(records.size());
    const uint32_t s2 = kind == kWordPassRefine ? word_counter_count_refine_batch(counter, records.data(), n, &s3)
                                                : word_counter_count_final_batch(counter, records.data(), n, &s3);
    EXPECT_EQ(s3, 0u);
    uint64_t reached_two = 0;
    for (const auto &[i, count] : model) reached_two += count >= 2;
    EXPECT_EQ(s2, reached_two);
    if (kind == kWordPassRefine) {
      expect_two_bit_table(t->count_table, 1 << 14, model, 2);
    } else {
      // 0 and 1 always rise, 2 and 3 by chance: an entry ends between
      // min(2, n) and n, and at 0 when it was never reached.
      for (uint64_t i = 0; i < (1u << 13); i++) {
        const auto it = model.find(i);
        const int occurrences = it == model.end() ? 0 : it->second;
        ASSERT_GE(entry4(t->count_table, i), std::min(2, occurrences)) << i;
        ASSERT_LE(entry4(t->count_table, i), occurrences) << i;
      }
    }
    free_records(records);
    word_counter_free(counter);
  }
}

TEST(WordCountBatch, FinalEntriesStopAtFifteen) {
  const int k = 21;
  std::mt19937_64 rng(4);
  word_counter_t *counter = word_counter_new(14, k);
  word_counter_tables_t *t = counter->tables;
  word_counter_alloc_pass1_tables(counter);
  word_counter_pack_filters(counter);
  word_counter_alloc_final_table(counter);
  const Codes w = random_codes(rng, k);
  const word_value_t x = word_counter_canonical_word(counter, w.data());
  set_bit(t->filter_a, word_hash_index(x, &t->filter_a));
  set_bit(t->filter_b, word_hash_index(x, &t->filter_b));
  const uint64_t i = word_hash_index(x, &t->count_table);
  t->count_table.data[i / 2] |= static_cast<uint8_t>(15 << (4 * (i % 2)));
  std::vector<seq_record_t *> records = records_of(std::vector<Codes>(5000, w));
  EXPECT_EQ(word_counter_count_final_batch(counter, records.data(), 5000, nullptr), 0u);
  EXPECT_EQ(entry4(t->count_table, i), 15);
  free_records(records);
  word_counter_free(counter);
}

// A store of the reads in blocks of the given capacity, one read file per
// list.
read_store_t *store_of(const std::vector<std::vector<Codes>> &files, int32_t capacity) {
  read_store_t *store = read_store_new_empty(capacity);
  for (const auto &reads : files) {
    for (const Codes &r : reads) {
      seq_record_t *record = record_of(r);
      read_store_on_read(record, store);
      seq_record_free(record);
    }
    read_store_flush_block(store);
    store->file_index++;
  }
  read_store_finish(store);
  return store;
}

// Threaded first passes lose no update: the tables equal the single-thread
// model, file selection included.
TEST(WordCountThread, FirstPassMatchesEntryModelAndSkipsUnusedFiles) {
  const int k = 21;
  std::mt19937_64 rng(5);
  const std::vector<Codes> used = mixed_reads(rng, k, kSanitized ? 2000 : 20000);
  const std::vector<Codes> skipped = mixed_reads(rng, k, 2000);
  read_store_t *store = store_of({used, skipped}, 4096);
  const int32_t flags[] = {1, 0};
  const int d = 19;
  word_counter_t *counter = word_counter_new(d, k);
  word_counter_alloc_pass1_tables(counter);
  uint64_t first_total = 12345;
  EXPECT_EQ(word_counter_run_pass(counter, nullptr, store, flags, kWordPassFirst, 0, kWordCounterTargetError,
                                  kWordCounterMaxRefinements, 0, 4, &first_total),
            kWordPassGoOn);
  EXPECT_EQ(store->block_index, store->block_count);
  const FirstPassModel model = first_pass_model(counter, words_of(used, k));
  EXPECT_EQ(first_total, model.s2);
  expect_two_bit_table(counter->tables->filter_a, 1 << d, model.a, 3);
  expect_two_bit_table(counter->tables->filter_b, 1 << d, model.b, 3);
  word_counter_free(counter);
  read_store_free(store);
}

TEST(WordCountThread, DatabaseSourceAndColourSpace) {
  const int k = 15;
  std::mt19937_64 rng(6);
  const std::vector<Codes> reads = mixed_reads(rng, k, 3000);
  ryx_test::ScratchDir dir;
  std::string fasta;
  for (size_t i = 0; i < reads.size(); i++) {
    fasta += ">r" + std::to_string(i) + "\n";
    for (uint8_t c : reads[i]) fasta += "ACGTNNNN"[c];
    fasta += "\n";
  }
  ryx_test::write_file(dir.file("reads.fa"), fasta);
  for (int colour : {0, 1}) {
    seq_db_t *db = seq_db_open(dir.file("reads.fa").c_str(), 2, 1, 0, 0);
    ASSERT_NE(db, nullptr);
    word_counter_t *counter = colour ? word_counter_new_colour(12, k) : word_counter_new(12, k);
    word_counter_alloc_pass1_tables(counter);
    uint64_t first_total = 0;
    word_counter_run_pass(counter, db, nullptr, nullptr, kWordPassFirst, 0, kWordCounterTargetError,
                          kWordCounterMaxRefinements, colour, 3, &first_total);
    const FirstPassModel model = first_pass_model(counter, words_of(colour ? colours_of(reads) : reads, k));
    EXPECT_EQ(first_total, model.s2) << "colour " << colour;
    expect_two_bit_table(counter->tables->filter_a, 1 << 12, model.a, 3);
    expect_two_bit_table(counter->tables->filter_b, 1 << 12, model.b, 3);
    word_counter_free(counter);
    seq_db_free(db);
  }
}

// Many distinct words in tables far too small: the pass reports it and
// leaves most of the store unread.
TEST(WordCountThread, UndersizedFirstPassStopsEarly) {
  std::mt19937_64 rng(7);
  std::vector<Codes> reads;
  for (int i = 0; i < (kSanitized ? 3000 : 20000); i++) reads.push_back(random_codes(rng, 100));
  read_store_t *store = store_of({reads}, 8192);
  word_counter_t *counter = word_counter_new(12, 21);
  word_counter_alloc_pass1_tables(counter);
  uint64_t first_total = 0;
  EXPECT_EQ(word_counter_run_pass(counter, nullptr, store, nullptr, kWordPassFirst, 0, kWordCounterTargetError,
                                  kWordCounterMaxRefinements, 0, 2, &first_total),
            kWordPassTooSmall);
  EXPECT_LT(store->block_index, store->block_count / 2);
  word_counter_free(counter);
  read_store_free(store);
}

// A finished build's multipliers tell how many refinements ran: C took
// index 2 + refinements, U the next, A the last even refinement's and B the
// last odd one's (or the first pass's).
void expect_table_history(const word_counter_t *counter) {
  const word_counter_tables_t *t = counter->tables;
  int c_index = -1;
  for (int i = 0; i < 16; i++)
    if (word_hash_multipliers[i] == t->count_table.multiplier) c_index = i;
  ASSERT_GE(c_index, 2);
  ASSERT_LE(c_index, 6);
  const int refinements = c_index - 2;
  EXPECT_EQ(t->used_table.multiplier, word_hash_multipliers[c_index + 1]);
  EXPECT_EQ(t->multiplier_cursor, c_index + 2);
  const int a_index = refinements >= 3 ? 4 : refinements >= 1 ? 2 : 0;
  const int b_index = refinements >= 4 ? 5 : refinements >= 2 ? 3 : 1;
  EXPECT_EQ(t->filter_a.multiplier, word_hash_multipliers[a_index]);
  EXPECT_EQ(t->filter_b.multiplier, word_hash_multipliers[b_index]);
  uint64_t counts[16];
  word_counter_count_histogram(counter, counts);
  EXPECT_EQ(counts[1], 0u);
}

TEST(WordCountThread, EmptyAndTinyInputsFinish) {
  for (int reads : {0, 1, 50}) {
    std::mt19937_64 rng(8);
    std::vector<Codes> list;
    for (int i = 0; i < reads; i++) list.push_back(random_codes(rng, 60));
    read_store_t *store = store_of({list}, 4096);
    progress_meter_t *meter = progress_meter_new();
    word_counter_t *counter = word_counter_build(store, nullptr, 21, meter);
    EXPECT_EQ(counter->log_size, 12) << reads;
    expect_table_history(counter);
    EXPECT_DOUBLE_EQ(progress_meter_get_fraction(meter), 1.0);
    // Words seen once give 0.
    for (const Codes &r : list) EXPECT_EQ(word_counter_get_count(counter, r.data()), 0);
    word_counter_free(counter);
    progress_meter_free(meter);
    read_store_free(store);
  }
}

// Random genome sampled by reads of both strands with substitutions; the
// simulation keeps every error position.
struct Simulation {
  Codes genome;
  // Whether the word of k symbols at start of read i holds an error.
  bool word_has_error(size_t i, size_t start, int k) const {
    for (uint32_t e : errors[i])
      if (e >= start && e < start + k) return true;
    return false;
  }
  std::vector<Codes> reads;
  std::vector<std::vector<uint32_t>> errors;  // positions in each read
};

Simulation simulate(uint64_t seed, size_t genome_length, int coverage, size_t read_length, double error_rate) {
  std::mt19937_64 rng(seed);
  Simulation s;
  s.genome = random_codes(rng, genome_length);
  const size_t count = genome_length * coverage / read_length;
  std::uniform_real_distribution<double> unit(0, 1);
  for (size_t i = 0; i < count; i++) {
    const size_t start = rng() % (genome_length - read_length + 1);
    Codes r(s.genome.begin() + start, s.genome.begin() + start + read_length);
    if (rng() & 1) r = reverse_complement(r);
    std::vector<uint32_t> errors;
    for (uint32_t j = 0; j < read_length; j++) {
      if (unit(rng) < error_rate) {
        r[j] = static_cast<uint8_t>((r[j] + 1 + rng() % 3) & 3);
        errors.push_back(j);
      }
    }
    s.reads.push_back(std::move(r));
    s.errors.push_back(std::move(errors));
  }
  return s;
}

read_store_t *store_of_simulation(const Simulation &s) {
  read_store_t *store = read_store_new_empty(kReadStoreBlockCapacity);
  for (const Codes &r : s.reads) {
    seq_record_t *record = record_of(r);
    read_store_on_read(record, store);
    seq_record_free(record);
  }
  read_store_finish(store);
  return store;
}

class WordCountThreadSimulation : public testing::TestWithParam<int> {};

// 400 kbp at 30x with 1 % substitutions (60 kbp in sanitizer builds; the
// word counter benchmark runs the same simulation on 1 Mbp):
// genomic words are counted, words made by errors are mostly rejected, at
// about the rate the error model predicts for the tables' loads.
TEST_P(WordCountThreadSimulation, GenomicWordsCountedErrorWordsRejected) {
  const int k = GetParam();
  const size_t genome_length = kSanitized ? 60000 : 400000;
  const Simulation s = simulate(100 + k, genome_length, 30, 100, 0.01);
  read_store_t *store = store_of_simulation(s);
  word_counter_t *counter = word_counter_build(store, nullptr, k, nullptr);
  expect_table_history(counter);

  word_counter_t *clone = word_counter_clone(counter);
  std::vector<uint64_t> genomic;
  uint64_t counted = 0;
  const size_t genomic_words = genome_length - k + 1;
  for (size_t p = 0; p < genomic_words; p++) {
    if (word_counter_get_count(clone, s.genome.data() + p) > 0) counted++;
    genomic.push_back(word_counter_canonical_word(clone, s.genome.data() + p).low);
  }
  std::sort(genomic.begin(), genomic.end());
  genomic.erase(std::unique(genomic.begin(), genomic.end()), genomic.end());
  const double genomic_rate = static_cast<double>(counted) / genomic_words;
  EXPECT_GE(genomic_rate, 0.995);

  // Words that contain an error: all of them for the loads, those of a
  // sample of reads that occur once and are not genomic words by chance
  // for the false-count rate.
  std::vector<uint64_t> error_words;
  for (size_t i = 0; i < s.reads.size(); i++) {
    const Codes &r = s.reads[i];
    for (size_t start = 0; start + k <= r.size(); start++) {
      if (s.word_has_error(i, start, k)) error_words.push_back(word_counter_canonical_word(clone, r.data() + start).low);
    }
  }
  std::sort(error_words.begin(), error_words.end());
  uint64_t sampled = 0, falsely_counted = 0;
  for (size_t i = 0; i < s.reads.size(); i += 10) {
    const Codes &r = s.reads[i];
    for (size_t start = 0; start + k <= r.size(); start++) {
      if (!s.word_has_error(i, start, k)) continue;
      const uint64_t x = word_counter_canonical_word(clone, r.data() + start).low;
      const auto range = std::equal_range(error_words.begin(), error_words.end(), x);
      if (range.second - range.first != 1 || std::binary_search(genomic.begin(), genomic.end(), x)) continue;
      sampled++;
      if (word_counter_get_count(clone, r.data() + start) > 0) falsely_counted++;
    }
  }
  ASSERT_GT(sampled, 1000u);
  const double false_rate = static_cast<double>(falsely_counted) / sampled;
  const double entries = std::ldexp(1.0, counter->log_size);
  int refinements = 0;
  for (int i = 2; i < 7; i++)
    if (word_hash_multipliers[i] == counter->tables->count_table.multiplier) refinements = i - 2;
  const double predicted =
      1 - word_counter_single_word_rejection(refinements, genomic.size() / entries, error_words.size() / entries);
  RecordProperty("log_size", counter->log_size);
  printf("k %d: d %d, %d refinements, genomic words counted %.5f, error words counted %.4f (model %.4f)\n", k,
         counter->log_size, refinements, genomic_rate, false_rate, predicted);
  // The build keeps the predicted rate at the 5 % target; the sample's
  // rate may lie a little above it.
  EXPECT_LE(predicted, 0.05);
  EXPECT_LE(false_rate, 0.06);
  EXPECT_NEAR(false_rate, predicted, 0.5 * predicted + 0.005);

  word_counter_clone_free(clone);
  word_counter_free(counter);
  read_store_free(store);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, WordCountThreadSimulation, testing::Values(21, 31),
                         [](const testing::TestParamInfo<int> &info) { return "k" + std::to_string(info.param); });

// Words each read exactly n times among many single words (which make the
// tables large enough for the repeated words to share no entries): the
// count an entry reaches follows the increment chances, about 8 after 30
// reads.
TEST(WordCountThread, CountsFollowTheOccurrenceScale) {
  const int k = 25;
  std::mt19937_64 rng(9);
  const struct {
    int occurrences;
    double count;  // expected count
  } groups[] = {{1, 0}, {2, 2}, {4, 3}, {6, 4}, {10, 5}, {14, 6}, {22, 7}, {30, 8}, {46, 9}, {78, 10}};
  const int words_per_group = kSanitized ? 60 : 300;
  std::vector<std::vector<Codes>> words(std::size(groups));
  std::vector<Codes> reads;
  for (size_t g = 0; g < std::size(groups); g++) {
    for (int i = 0; i < words_per_group; i++) {
      words[g].push_back(random_codes(rng, k));
      for (int n = 0; n < groups[g].occurrences; n++) reads.push_back(words[g].back());
    }
  }
  for (int i = 0; i < (kSanitized ? 4 : 20); i++) reads.push_back(random_codes(rng, 100000));
  std::shuffle(reads.begin(), reads.end(), rng);
  read_store_t *store = store_of({reads}, kReadStoreBlockCapacity);
  word_counter_t *counter = word_counter_build(store, nullptr, k, nullptr);
  for (size_t g = 0; g < std::size(groups); g++) {
    double sum = 0;
    int counted = 0;
    for (const Codes &w : words[g]) {
      const int count = word_counter_get_count(counter, w.data());
      sum += count;
      counted += count > 0;
    }
    const double mean = sum / words_per_group;
    // Single words pass the filters about 5 % of the time, and those that
    // pass share a final entry with another word now and then.
    if (groups[g].occurrences == 1) {
      EXPECT_LE(counted, 0.08 * words_per_group);
    } else {
      EXPECT_NEAR(mean, groups[g].count, groups[g].occurrences == 2 ? 0.3 : 0.8)
          << groups[g].occurrences << " occurrences";
    }
  }
  word_counter_free(counter);
  read_store_free(store);
}

// More reads of more genome need larger tables.
TEST(WordCountThread, TablesGrowWithTheInput) {
  int previous = 0;
  for (size_t length : {size_t{20000}, size_t{80000}, size_t{320000}}) {
    const Simulation s = simulate(7, length, kSanitized ? 5 : 20, 100, 0.01);
    read_store_t *store = store_of_simulation(s);
    word_counter_t *counter = word_counter_build(store, nullptr, 21, nullptr);
    EXPECT_GT(counter->log_size, previous) << length;
    previous = counter->log_size;
    word_counter_free(counter);
    read_store_free(store);
  }
}

// The tables a build leaves, as bytes, and the size they were built for.
struct BuiltTables {
  int log_size = 0;
  std::vector<uint8_t> a, b, c;
};

BuiltTables tables_of(const word_counter_t *counter) {
  const word_counter_tables_t *t = counter->tables;
  const int d = counter->log_size;
  auto bytes = [](const counter_table_t &table, uint64_t size) {
    return std::vector<uint8_t>(table.data, table.data + size);
  };
  return {d, bytes(t->filter_a, counter_table_byte_size(d, 1)), bytes(t->filter_b, counter_table_byte_size(d, 1)),
          bytes(t->count_table, counter_table_byte_size(d - 1, 4))};
}

// Reads with substitutions in small blocks (many batches in flight): the
// same seed gives the same tables, byte for byte, and the same count of
// every word of the reads for 1, 2, 4 and 8 counting threads, although
// the final pass's raises are random draws depending on the entry's value.
TEST(WordCountThread, SameTablesAndCountsForAnyThreadCount) {
  const int k = 21;
  const Simulation s = simulate(77, kSanitized ? 40000 : 200000, 30, 100, 0.02);
  read_store_t *store = store_of({{s.reads}}, 0x4000);
  ASSERT_GT(store->block_count, 40);
  const int saved = get_number_of_cpus();
  BuiltTables first;
  std::vector<int> first_counts;
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(threads);
    set_number_of_cpus(threads);
    set_seed_int_source(4242);
    word_counter_t *counter = word_counter_build(store, nullptr, k, nullptr);
    std::vector<int> counts;
    for (const Codes &r : s.reads)
      for (size_t start = 0; start + k <= r.size(); start++) counts.push_back(word_counter_get_count(counter, r.data() + start));
    const BuiltTables built = tables_of(counter);
    word_counter_free(counter);
    if (threads == 1) {
      first = built;
      first_counts = counts;
      // Entries above 2 come from the draws: the comparison covers them.
      EXPECT_GT(std::count_if(counts.begin(), counts.end(), [](int c) { return c > 2; }), 1000);
      continue;
    }
    EXPECT_EQ(built.log_size, first.log_size);
    EXPECT_TRUE(built.a == first.a);
    EXPECT_TRUE(built.b == first.b);
    EXPECT_TRUE(built.c == first.c);
    EXPECT_TRUE(counts == first_counts);
  }
  set_number_of_cpus(saved);
  read_store_free(store);
}

// The first pass of every table size up to one that suffices: whether it
// stops early for too small tables, and the total it stopped at, do not
// depend on the thread count.
TEST(WordCountThread, FirstPassStopsAtTheSameBatchForAnyThreadCount) {
  const Simulation s = simulate(78, kSanitized ? 30000 : 100000, 30, 100, 0.02);
  read_store_t *store = store_of({{s.reads}}, 0x4000);
  bool stopped = false, finished = false;
  for (int d = 12; d <= 22; d++) {
    SCOPED_TRACE(d);
    int32_t first_result = -1;
    uint64_t first_total = 0;
    for (int threads : {1, 2, 4, 8}) {
      word_counter_t *counter = word_counter_new(d, 21);
      word_counter_alloc_pass1_tables(counter);
      uint64_t total = 0;
      const int32_t result = word_counter_run_pass(counter, nullptr, store, nullptr, kWordPassFirst, 0,
                                                   kWordCounterTargetError, kWordCounterMaxRefinements, 0,
                                                   threads, &total);
      word_counter_free(counter);
      if (threads == 1) {
        first_result = result;
        first_total = total;
      } else {
        EXPECT_EQ(result, first_result) << threads;
        EXPECT_EQ(total, first_total) << threads;
      }
    }
    stopped |= first_result == kWordPassTooSmall;
    finished |= first_result == kWordPassGoOn;
  }
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(finished);
  read_store_free(store);
}

}  // namespace
