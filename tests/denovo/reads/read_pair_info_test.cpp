// Read pair info: end encoding, file index stamps, merging, both sort
// orders against a plain model, range searches, prints and the stage-file
// piece.
#include "denovo/reads/read_pair_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "piece_files.h"
#include "test_support.h"

namespace {

using denovo_reads_test::file_of;
using denovo_reads_test::pipe_of;
using denovo_reads_test::u64_bytes;
using denovo_reads_test::written_bytes;

constexpr uint32_t R = 0x80000000u;

TEST(ReadPairInfo, EncodesFragmentAndPathEnds) {
  read_pair_info_t *info = read_pair_info_new(100);
  EXPECT_EQ(info->capacity, 1024u);
  EXPECT_EQ(info->by_end2, nullptr);
  // The arguments run read pointer 1, fragment 1, offset 1, then read pointer 2, fragment 2,
  // offset 2. Each end gives either a fragment, with kReadPtrNone as its read pointer, or a read
  // pointer, with kOrientedIdNone as its fragment.
  read_pair_info_add(info, kReadPtrNone, 5 | R, 17, 12, kOrientedIdNone, -3);
  const read_pair_t *pair = &info->by_end1[0];
  // A fragment end is stored as its index, with the fragment's top bit moved up to bit 63: 5 | R
  // becomes (1 << 63) | 5.
  EXPECT_EQ(pair->position1, (UINT64_C(1) << 63) | 5);
  // A path end is stored as its read pointer plus the fragment count, so read pointer 12 becomes
  // 12 + 100 = 112. Any position below 100 is therefore a fragment and any position at or above it
  // is a path element.
  EXPECT_EQ(pair->position2, 112u);
  EXPECT_EQ(read_pair_info_get_fragment1(info, pair), 5 | R);
  EXPECT_EQ(read_pair_info_get_read_ptr1(info, pair), kReadPtrNone);
  EXPECT_EQ(read_pair_info_get_fragment2(info, pair), kOrientedIdNone);
  EXPECT_EQ(read_pair_info_get_read_ptr2(info, pair), 12u);
  EXPECT_EQ(read_pair_info_get_offset1(pair), 17);
  EXPECT_EQ(read_pair_info_get_offset2(pair), -3);
  // No file index has been stamped yet; only merging sets it.
  EXPECT_EQ(read_pair_info_get_db_num(pair), 0);

  read_pair_info_add(info, kReadPtrReverse | 7, 3, 0, kReadPtrNone, 99, 0);
  pair = &info->by_end1[1];
  // The reverse flag stays where it is while the pointer is shifted: 7 + 100 = 107.
  EXPECT_EQ(pair->position1, kReadPtrReverse | 107);
  EXPECT_EQ(read_pair_info_get_read_ptr1(info, pair), kReadPtrReverse | 7);
  EXPECT_EQ(read_pair_info_get_fragment1(info, pair), kOrientedIdNone);
  EXPECT_EQ(read_pair_info_get_fragment2(info, pair), 99u);

  // The bare position helpers agree.
  EXPECT_EQ(read_pair_position_from_fragment(100, 5 | R), (UINT64_C(1) << 63) | 5);
  EXPECT_EQ(read_pair_position_from_read_ptr(100, kReadPtrReverse | 7), kReadPtrReverse | 107);
  EXPECT_EQ(read_pair_position_to_fragment(100, 99), 99u);
  // Position 100, the fragment count itself, is path element 0.
  EXPECT_EQ(read_pair_position_to_read_ptr(100, 100), 0u);
  uint64_t position = 0;
  // The _to variants store the same encoding through an out pointer instead of returning it.
  read_pair_position_from_read_ptr_to(100, 4, &position);
  EXPECT_EQ(position, 104u);
  read_pair_position_from_fragment_to(100, 4 | R, &position);
  EXPECT_EQ(position, (UINT64_C(1) << 63) | 4);
  read_pair_t record = {};
  // The first argument picks the end: end 2 gets fragment 8, so position2 is 8, and end 1 gets
  // read pointer 1, so position1 is 1 + 100 = 101.
  read_pair_set_fragment(&record, 2, 100, 8);
  read_pair_set_read_ptr(&record, 1, 100, 1);
  EXPECT_EQ(record.position1, 101u);
  EXPECT_EQ(record.position2, 8u);
  read_pair_info_free(info);
  // Freeing accepts null and always hands back null.
  EXPECT_EQ(read_pair_info_free(nullptr), nullptr);
}

// Each offset field holds its offset shifted left by 6, which puts it above the six low bits that
// read_pair_set_db_num fills. The offsets tried include both ends of the signed 26-bit range, and
// the file indexes run up to 4095, the largest that fits in 12 bits.
TEST(ReadPairInfo, OffsetsSurviveEveryFileIndexStamp) {
  for (int32_t offset : {-1, 0, 1, 0x1FFFFFF, -0x2000000}) {
    for (int32_t db : {0, 1, 63, 64, 1000, 4095}) {
      read_pair_t pair = {};
      pair.offset_field1 = static_cast<int32_t>(static_cast<uint32_t>(offset) << 6);
      // The second field is given -offset - 1, so the two fields never hold the same offset
      // (offset 0 gives 0 and -1), and a mix-up between them would show.
      pair.offset_field2 = static_cast<int32_t>(static_cast<uint32_t>(-offset - 1) << 6);
      read_pair_set_db_num(&pair, db);
      EXPECT_EQ(read_pair_info_get_offset1(&pair), offset);
      EXPECT_EQ(read_pair_info_get_offset2(&pair), -offset - 1);
      EXPECT_EQ(read_pair_info_get_db_num(&pair), db);
    }
  }
}

// Merging appends every batch record to the global list and stamps each with the given file index.
// The batch itself is left intact, so the same batch is merged twice here.
TEST(ReadPairInfo, MergeStampsAndAppends) {
  read_pair_info_t *global = read_pair_info_new(10);
  read_pair_info_t *batch = read_pair_info_new(10);
  // Pair i has fragment i % 10 on end 1 with offset i, and fragment 1 on end 2 with offset -i.
  for (int i = 0; i < 1500; i++) read_pair_info_add(batch, kReadPtrNone, i % 10, i, kReadPtrNone, 1, -i);
  read_pair_info_merge(batch, global, 4095);
  EXPECT_EQ(global->count, 1500u);
  // 1500 pairs overflow the starting 1024, so the capacity doubles to 2048; after 3000 pairs it is
  // 4096.
  EXPECT_EQ(global->capacity, 2048u);
  // Index 4095 sets all six low bits of both fields, 63 in each, so the 12-bit index is split
  // across the two fields.
  EXPECT_EQ(global->by_end1[0].offset_field1 & 0x3F, 63);
  EXPECT_EQ(global->by_end1[0].offset_field2 & 0x3F, 63);
  read_pair_info_merge(batch, global, 70);
  EXPECT_EQ(global->count, 3000u);
  EXPECT_EQ(global->capacity, 4096u);
  for (uint64_t i = 0; i < global->count; i++) {
    ASSERT_EQ(read_pair_info_get_offset1(&global->by_end1[i]), static_cast<int32_t>(i % 1500));
    ASSERT_EQ(read_pair_info_get_offset2(&global->by_end1[i]), -static_cast<int32_t>(i % 1500));
    // The second merge leaves the first 1500 records stamped with 4095.
    ASSERT_EQ(read_pair_info_get_db_num(&global->by_end1[i]), i < 1500 ? 4095 : 70);
  }
  // Index 4096 needs 13 bits; merge reports it and exits with status 1.
  EXPECT_EXIT(read_pair_info_merge(batch, global, 4096), testing::ExitedWithCode(1),
              "^read_pair_info_merge: file index 4096 does not fit in 12 bits\n$");
  read_pair_info_free(batch);
  read_pair_info_free(global);
}

// A pair's sort key by one end first, as a tuple of the decoded fields;
// the file index is negated so that larger comes first.
auto key_by(const read_pair_t &p, bool end2_first) {
  // Each end keys on its position with the reverse flag cleared, then the position's top bit, then
  // the offset. So both strands of one element sort next to each other.
  auto end = [](uint64_t position, int32_t offset) {
    return std::make_tuple(position & ~kReadPtrReverse, position >> 63, offset);
  };
  auto e1 = end(p.position1, read_pair_info_get_offset1(&p));
  auto e2 = end(p.position2, read_pair_info_get_offset2(&p));
  // by_end2 is checked with end 2's key first. The file index is compared last and negated, so the
  // larger index comes first.
  return end2_first ? std::tuple_cat(e2, e1, std::make_tuple(-read_pair_info_get_db_num(&p)))
                    : std::tuple_cat(e1, e2, std::make_tuple(-read_pair_info_get_db_num(&p)));
}

TEST(ReadPairInfo, SortOrdersAndRangeSearchesMatchAModel) {
  std::mt19937 rng(17);
  constexpr int32_t kFragments = 8;
  read_pair_info_t *global = read_pair_info_new(kFragments);
  for (int32_t db : {3, 2000}) {
    read_pair_info_t *batch = read_pair_info_new(kFragments);
    for (int i = 0; i < 600; i++) {
      auto end = [&](read_ptr_t *ptr, oriented_id_t *fragment) {
        // Each end is a path element 0..5 on either strand or a fragment 0..7 on either strand,
        // with even odds.
        if (rng() % 2) {
          *ptr = (rng() % 6) | (rng() % 2 ? kReadPtrReverse : 0);
          *fragment = kOrientedIdNone;
        } else {
          *ptr = kReadPtrNone;
          *fragment = static_cast<uint32_t>(rng() % kFragments) | (rng() % 2 ? R : 0);
        }
      };
      read_ptr_t p1, p2;
      oriented_id_t f1, f2;
      end(&p1, &f1);
      end(&p2, &f2);
      read_pair_info_add(batch, p1, f1, static_cast<int32_t>(rng() % 5) - 2, p2, f2,
                         static_cast<int32_t>(rng() % 5) - 2);
    }
    read_pair_info_merge(batch, global, db);
    read_pair_info_free(batch);
  }
  // The unsorted copy is the model that the range searches are counted against, because sorting
  // reorders by_end1.
  std::vector<read_pair_t> all(global->by_end1, global->by_end1 + global->count);
  read_pair_info_sort(global);
  // Sorting trims the allocation down to the count.
  EXPECT_EQ(global->capacity, global->count);
  ASSERT_NE(global->by_end2, nullptr);
  for (uint64_t i = 1; i < global->count; i++) {
    // Both orders must be non-decreasing under the model key.
    ASSERT_LE(key_by(global->by_end1[i - 1], false), key_by(global->by_end1[i], false)) << i;
    ASSERT_LE(key_by(global->by_end2[i - 1], true), key_by(global->by_end2[i], true)) << i;
  }
  // Pairs that differ only in the file index: the larger index first.
  const auto has_twin = [&](uint64_t i) {
    const read_pair_t &a = global->by_end1[i - 1], &b = global->by_end1[i];
    // The neighbours agree on everything except possibly the file index.
    return a.position1 == b.position1 && a.position2 == b.position2 &&
           read_pair_info_get_offset1(&a) == read_pair_info_get_offset1(&b) &&
           read_pair_info_get_offset2(&a) == read_pair_info_get_offset2(&b);
  };
  int twins = 0;
  for (uint64_t i = 1; i < global->count; i++) {
    if (has_twin(i) && read_pair_info_get_db_num(&global->by_end1[i - 1]) !=
                           read_pair_info_get_db_num(&global->by_end1[i])) {
      EXPECT_EQ(read_pair_info_get_db_num(&global->by_end1[i - 1]), 2000);
      twins++;
    }
  }
  // This guards against a seed that produces no twin, which would leave the check above untested.
  EXPECT_GT(twins, 0);

  // Every fragment strand and path element: the range holds exactly the
  // pairs whose end lies there.
  for (int which : {1, 2}) {
    for (uint32_t f = 0; f < kFragments; f++) {
      for (uint32_t fragment : {f, f | R}) {
        uint64_t n;
        // A search returns the first pair of the matching run in the relevant order and stores the
        // run's length in n.
        const read_pair_t *first = which == 1 ? read_pair_info_find_by_fragment1(global, fragment, &n)
                                              : read_pair_info_find_by_fragment2(global, fragment, &n);
        const auto expected = std::count_if(all.begin(), all.end(), [&](const read_pair_t &p) {
          return (which == 1 ? read_pair_info_get_fragment1(global, &p) : read_pair_info_get_fragment2(global, &p)) ==
                 fragment;
        });
        ASSERT_EQ(n, static_cast<uint64_t>(expected)) << which << " " << fragment;
        for (uint64_t i = 0; i < n; i++) {
          EXPECT_EQ(which == 1 ? read_pair_info_get_fragment1(global, first + i)
                               : read_pair_info_get_fragment2(global, first + i),
                    fragment);
        }
      }
    }
    // Element 6 is never drawn, so its searches must report n = 0.
    for (uint64_t e = 0; e < 7; e++) {
      for (read_ptr_t ptr : {e, e | kReadPtrReverse}) {
        uint64_t n;
        const read_pair_t *first = which == 1 ? read_pair_info_find_by_read_ptr1(global, ptr, &n)
                                              : read_pair_info_find_by_read_ptr2(global, ptr, &n);
        const auto expected = std::count_if(all.begin(), all.end(), [&](const read_pair_t &p) {
          return (which == 1 ? read_pair_info_get_read_ptr1(global, &p) : read_pair_info_get_read_ptr2(global, &p)) ==
                 ptr;
        });
        ASSERT_EQ(n, static_cast<uint64_t>(expected)) << which << " " << ptr;
        for (uint64_t i = 0; i < n; i++) {
          EXPECT_EQ(which == 1 ? read_pair_info_get_read_ptr1(global, first + i)
                               : read_pair_info_get_read_ptr2(global, first + i),
                    ptr);
        }
      }
    }
  }
  read_pair_info_free(global);
}

TEST(ReadPairInfo, LowerBoundSearch) {
  const int values[] = {1, 3, 3, 3, 7};
  // This is a comparator in the qsort style: negative, zero or positive for key below, equal to or
  // above the element.
  auto compare = [](const void *key, const void *element) {
    const int k = *static_cast<const int *>(key), e = *static_cast<const int *>(element);
    return k < e ? -1 : k > e ? 1 : 0;
  };
  // The result is the first index whose element is not less than the key. Key 3 gives 1, the first
  // of the three 3s; 4 gives 4; 8 gives 5, one past the end.
  for (const auto &[key, index] : std::vector<std::pair<int, uint64_t>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 4}, {8, 5}}) {
    EXPECT_EQ(lower_bound_search(values, &key, 5, sizeof(int), compare), index) << key;
  }
  const int key = 3;
  // With no elements the result is 0.
  EXPECT_EQ(lower_bound_search(values, &key, 0, sizeof(int), compare), 0u);
}

TEST(ReadPairInfo, PrintsPairsAndStats) {
  read_info_t *paths = read_info_new(100);
  read_info_start_path(paths, 4);
  read_info_add_step(paths, 12, 9 | R);
  read_info_finish(paths);
  read_pair_info_t *info = read_pair_info_new(100);
  read_pair_info_add(info, kReadPtrNone, 5 | R, 10, kReadPtrReverse | 1, kOrientedIdNone, 3);
  // A list merged into itself doubles, so the two stamped copies with index 2 make the count of 2
  // shown below.
  read_pair_info_merge(info, info, 2);
  testing::internal::CaptureStdout();
  // The raw print gives each end's fragment id and read pointer in hex, each end's offset in
  // brackets, and the file index in parentheses.
  read_pair_info_print_pair_raw(info, &info->by_end1[0]);
  read_pair_info_print_pair(info, &info->by_end1[0], paths);
  // The stats print the fragment count, the allocated capacity and the count.
  read_pair_info_print_stats(info);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string filler(14, ' ');
  const std::string expected =
      "80000005 / ffffffffffffffff [   10]  -  ffffffff / 8000000000000001 [    3]  (2)\n"
      "80000005 [   10]  -  ffffffff [    3]  (2)    " +
      std::string(56, ' ') + "80000005" + "  [   10] - [    3]  " + "00000009   12 80000004" + filler + filler + filler +
      "\n"
      "\nRead pair info:\n"
      "  frag             100\n"
      "  alloc           1024\n"
      "  count              2\n";
  EXPECT_EQ(out, expected);
  read_pair_info_free(info);
  read_info_free(paths);
}

TEST(ReadPairInfoPiece, BytesMatchTheHandWrittenLayout) {
  const std::string golden = ryx_test::hex_fixture("denovo/reads/read_pair_two_pairs.piece.hex");
  read_pair_info_t *batch = read_pair_info_new(100);
  read_pair_info_add(batch, kReadPtrNone, 5 | R, 10, kReadPtrNone, 1, -1);
  // 0x1FFFFFF is the largest offset that fits in 26 bits.
  read_pair_info_add(batch, kReadPtrNone, 3, 0, 12, kOrientedIdNone, 0x1FFFFFF);
  read_pair_info_t *global = read_pair_info_new(100);
  read_pair_info_merge(batch, global, 4095);
  read_pair_info_sort(global);
  // The fixture holds the sorted list, so it carries both orders.
  EXPECT_EQ(written_bytes([&](FILE *f) { read_pair_info_write(f, global); }), golden);

  FILE *f = file_of(golden);
  // The fragment count passed in must match the stored one; the damaged-piece cases show the error
  // when it does not.
  read_pair_info_t *back = read_pair_info_read(f, 100);
  fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 2u);
  EXPECT_EQ(read_pair_info_get_read_ptr2(back, &back->by_end1[0]), 12u);
  EXPECT_EQ(read_pair_info_get_offset2(&back->by_end1[0]), 0x1FFFFFF);
  // A loaded sorted piece comes back with its by_end2 order as well.
  EXPECT_EQ(read_pair_info_get_db_num(&back->by_end2[1]), 4095);
  EXPECT_EQ(written_bytes([&](FILE *out) { read_pair_info_write(out, back); }), golden);
  // The loaded list keeps growing.
  read_pair_info_add(back, kReadPtrNone, 1, 1, kReadPtrNone, 2, 2);
  EXPECT_EQ(back->count, 3u);
  read_pair_info_free(back);

  // One record on its own.
  const std::string record = written_bytes([&](FILE *out) { read_pair_write_record(out, &global->by_end1[1]); });
  // The header is 22 bytes: a presence byte, a 4-byte fragment count, an 8-byte count, an 8-byte
  // capacity and the by_end1 presence byte. Records follow at 24 bytes each, so the second by_end1
  // record starts at byte 46.
  EXPECT_EQ(record, golden.substr(22 + 24, 24));
  FILE *r = file_of(record);
  read_pair_t pair;
  read_pair_read_record(r, &pair);
  fclose(r);
  EXPECT_EQ(pair.position1, global->by_end1[1].position1);
  EXPECT_EQ(pair.offset_field2, global->by_end1[1].offset_field2);
  read_pair_info_free(global);
  read_pair_info_free(batch);

  // An empty unsorted list: by end 1 only; an empty sorted one: both.
  read_pair_info_t *empty = read_pair_info_new(7);
  const std::string unsorted = written_bytes([&](FILE *out) { read_pair_info_write(out, empty); });
  // The unsorted list stores its capacity of 1024 little-endian, sets the by_end1 byte to 1 and
  // the by_end2 byte to 0.
  EXPECT_EQ(unsorted, ryx_test::hex_bytes("01 07000000 0000000000000000 0004000000000000 01 00"));
  read_pair_info_sort(empty);
  const std::string sorted = written_bytes([&](FILE *out) { read_pair_info_write(out, empty); });
  // Once sorted, the capacity is trimmed to the count of 0 and both order bytes are 1.
  EXPECT_EQ(sorted, ryx_test::hex_bytes("01 07000000 0000000000000000 0000000000000000 01 01"));
  // Loaded, both hold no pairs and no room for any: written again, the
  // capacity field is 0.
  for (const std::string &bytes : {unsorted, sorted}) {
    FILE *e = file_of(bytes);
    read_pair_info_t *loaded = read_pair_info_read(e, 7);
    fclose(e);
    EXPECT_EQ(loaded->count, 0u);
    EXPECT_EQ(loaded->capacity, 0u);
    std::string expected = bytes;
    // Bytes 13 to 20 are the capacity field.
    expected.replace(13, 8, u64_bytes(0));
    EXPECT_EQ(written_bytes([&](FILE *out) { read_pair_info_write(out, loaded); }), expected);
    read_pair_info_add(loaded, kReadPtrNone, 1, 1, kReadPtrNone, 2, 2);
    EXPECT_EQ(loaded->count, 1u);
    // A list with capacity 0 allocates 1024 on its first add.
    EXPECT_EQ(loaded->capacity, 1024u);
    read_pair_info_free(loaded);
  }
  read_pair_info_free(empty);
  // A null list is written as a single zero presence byte.
  EXPECT_EQ(written_bytes([](FILE *out) { read_pair_info_write(out, nullptr); }), std::string(1, '\0'));
}

// This builds a header: presence byte 1, the fragment count in four little-endian bytes, then the
// count and the capacity.
std::string header(uint32_t fragments, uint64_t count, uint64_t capacity) {
  std::string out(1, '\1');
  for (int i = 0; i < 4; i++) out += static_cast<char>((fragments >> (8 * i)) & 0xFF);
  return out + u64_bytes(count) + u64_bytes(capacity);
}

// A stored capacity is what the saving run had allocated, which may be far
// above the count (a list that grew and was sorted or merged keeps what it
// had); the pairs are allocated for the count alone.
TEST(ReadPairInfoPiece, CapacitiesAboveTheCountLoad) {
  const std::string golden = ryx_test::hex_fixture("denovo/reads/read_pair_two_pairs.piece.hex");
  std::string giant = golden;
  // The stored capacity is raised to 2^45; loading allocates for the 2 pairs only.
  giant.replace(13, 8, u64_bytes(1ull << 45));
  FILE *f = file_of(giant);
  read_pair_info_t *back = read_pair_info_read(f, 100);
  fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 2u);
  EXPECT_EQ(back->capacity, 2u);
  EXPECT_EQ(written_bytes([&](FILE *out) { read_pair_info_write(out, back); }), golden);
  read_pair_info_add(back, kReadPtrNone, 1, 1, kReadPtrNone, 2, 2);
  EXPECT_EQ(back->count, 3u);
  // Growing from a capacity of 2 doubles it to 4.
  EXPECT_EQ(back->capacity, 4u);
  EXPECT_EQ(read_pair_info_get_fragment1(back, &back->by_end1[2]), 1u);
  read_pair_info_free(back);
}

TEST(ReadPairInfoPiece, DamagedPiecesEndWithAMessageAndStatus1) {
  const std::string golden = ryx_test::hex_fixture("denovo/reads/read_pair_two_pairs.piece.hex");
  const std::string pair(24, '\0');
  // Each case gives bytes, and the exact message the reader prints before exiting with status 1.
  const struct {
    const char *name;
    std::string bytes;
    const char *message;
  } cases[] = {
      {"flag", std::string(1, '\7'), "^read_pair_info_read: presence byte is 7, not 0 or 1\n$"},
      {"fragment count", header(99, 0, 0) + "\1\1",
       "^Error, in read_pair_info_read fragment_count != info->fragment_count\n$"},
      {"capacity below count", header(100, 3, 2), "^read_pair_info_read: capacity 2 is below the count 3\n$"},
      {"pairs beyond the file", header(100, 1ull << 40, 1ull << 40) + "\1" + pair,
       "^read_pair_info_read: 1099511627776 pairs do not fit in the 25 bytes left in the file\n$"},
      {"by end 1 flag", header(100, 0, 0) + "\2\0", "^read_pair_info_read: by_end1 presence byte is 2, not 0 or 1\n$"},
      {"pairs without by end 1", header(100, 1, 1) + std::string(1, '\0') + "\1" + pair,
       "^read_pair_info_read: 1 pairs but no pairs by end 1\n$"},
      {"by end 2 cut short", golden.substr(0, golden.size() - 30),
       "^read_pair_info_read: 2 pairs by end 2 do not fit in the 18 bytes left in the file\n$"},
      {"short header", header(100, 0, 0).substr(0, 9), "^Error reading file: early termination\n$"},
  };
  // In the "pairs beyond the file" case, 25 bytes remain: the by_end1 byte plus one 24-byte
  // record. In "by end 2 cut short", the 119-byte fixture loses 30 bytes, leaving 18 of the 48
  // bytes of by_end2 records.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          FILE *f = file_of(c.bytes);
          read_pair_info_read(f, 100);
        },
        testing::ExitedWithCode(1), c.message);
  }
  // The same kind of short input, read through a pipe, is reported only when reading runs out
  // inside the pairs, with its own message.
  EXPECT_EXIT(
      {
        FILE *p = pipe_of(header(100, 2, 2) + "\1" + pair);
        read_pair_info_read(p, 100);
      },
      testing::ExitedWithCode(1), "^read_pair_info_read: the file ends inside the 2 pairs\n$");
}

}  // namespace
