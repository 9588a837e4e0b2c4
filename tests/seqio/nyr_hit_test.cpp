// Hit records: constructors, counts, clipping to a window, and the record
// readers and writers on their own (no file around them).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "common/chunk_arena.h"
#include "nyr_test_data.h"
#include "seqio/nyr_hit.h"
#include "test_support.h"

namespace {

using nyr_test::code_of;
using nyr_test::owned_code;
using nyr_test::StreamOver;
using nyr_test::written_bytes;
using ryx_test::hex_bytes;
using Bytes = std::vector<uint8_t>;

TEST(NyrHit, ConstructorsSetFlagsAndCounts) {
  // With a count of 1, nothing goes into stored_count and the counted flag stays off, leaving only
  // the reverse flag. Quality starts unset.
  nyr_match_t *one = nyr_match_new_counted(nullptr, 2, 40, 1, 1, 1, owned_code({3}));
  EXPECT_EQ(one->flags, kNyrMatchReverse);
  EXPECT_EQ(uint32_t(one->stored_count), 0u);
  EXPECT_EQ(one->quality, kNyrNoQuality);
  EXPECT_EQ(nyr_match_get_count(one), 1u);
  EXPECT_EQ(nyr_match_get_end(one), 44u);
  // A count above 1 adds kNyrMatchCounted, and setting the count back to 1 removes the flag again.
  nyr_match_set_count(one, 7);
  EXPECT_EQ(one->flags, kNyrMatchReverse | kNyrMatchCounted);
  EXPECT_EQ(nyr_match_get_count(one), 7u);
  nyr_match_set_count(one, 1);
  EXPECT_EQ(one->flags, kNyrMatchReverse);
  nyr_match_set_paired(one);
  EXPECT_EQ(nyr_match_is_paired(one), 1);
  nyr_match_clear_paired(one);
  EXPECT_EQ(nyr_match_is_paired(one), 0);
  // A null record counts as 0 hits and has no next hit.
  EXPECT_EQ(nyr_match_get_count(nullptr), 0u);
  EXPECT_EQ(nyr_match_next_hit(nullptr), nullptr);

  // Two clipped read bases, 137 matches, ten clipped at the end; the copy
  // lives in the arena, standing alone.
  chunk_arena_t *arena = chunk_arena_new();
  // The position, 102, is the start 100 plus the two leading insertions, and 149 - 139 gives the
  // ten bases clipped at the end.
  nyr_match_t *ungapped = nyr_match_new_ungapped(arena, 0, 100, 2, 139, 149, 0, 3);
  EXPECT_EQ(uint32_t(ungapped->position), 102u);
  EXPECT_EQ(code_of(ungapped), (Bytes{129, 127, 8, 137}));
  EXPECT_EQ(nyr_match_get_count(ungapped), 3u);
  EXPECT_EQ(nyr_match_leading_insertions(ungapped), 2u);
  EXPECT_EQ(nyr_match_read_span(ungapped), 139u);
  EXPECT_EQ(nyr_match_read_length(ungapped), 149u);
  // kNyrMatchMore and a quality are set on the original so the checks below can show the copy
  // keeps neither. Only kNyrMatchCounted survives, and quality is reset.
  ungapped->flags |= kNyrMatchMore;
  ungapped->quality = 9;
  nyr_match_t *copy = nyr_match_copy(nullptr, ungapped);
  EXPECT_EQ(copy->flags, kNyrMatchCounted);
  EXPECT_EQ(copy->quality, kNyrNoQuality);
  EXPECT_EQ(code_of(copy), code_of(ungapped));
  // The copy has its own code buffer with the same bytes, so freeing it leaves the arena original
  // intact.
  EXPECT_NE(static_cast<const void *>(copy->code), static_cast<const void *>(ungapped->code));
  nyr_match_free(copy);

  aligned_pair_t p[] = {{-1, 0}, {50, 1}, {51, -1}, {52, 2}};
  aligned_pair_t *ptrs[] = {&p[0], &p[1], &p[2], &p[3]};
  aligned_pair_list_t pairs{4, ptrs};
  // The first pair with a reference position, (50, 1), sets the start at 50.
  nyr_match_t *from_pairs = nyr_match_new_from_pairs(arena, 1, &pairs, 4, 0, 1);
  EXPECT_EQ(uint32_t(from_pairs->position), 50u);
  EXPECT_EQ(code_of(from_pairs), (Bytes{128, 0, 192, 0, 128}));
  aligned_pair_t gap = {-1, 0};
  aligned_pair_t *gap_ptr[] = {&gap};
  aligned_pair_list_t no_reference{1, gap_ptr};
  // A pair list with no reference position at all gives no record.
  EXPECT_EQ(nyr_match_new_from_pairs(arena, 1, &no_reference, 1, 0, 1), nullptr);
  // Arena records go with the arena; only the heap record is freed on its own.
  chunk_arena_free(arena);
  nyr_match_free(one);
  EXPECT_EQ(nyr_match_free(nullptr), nullptr);
}

TEST(NyrHit, EscapeMeasures) {
  // Two 255 bytes in the code give an escape count of 2, and 9, the byte after the last one, is
  // the last escape value. A code without 255 gives 0 for both.
  nyr_match_t *record = nyr_match_new(nullptr, 0, 0, 0, 0, 6, owned_code({3, 255, 2, 4, 255, 9}));
  EXPECT_EQ(nyr_match_escape_count(record), 2u);
  EXPECT_EQ(nyr_match_last_escape_value(record), 9);
  nyr_match_free(record);
  record = nyr_match_new(nullptr, 0, 0, 0, 0, 1, owned_code({3}));
  EXPECT_EQ(nyr_match_escape_count(record), 0u);
  EXPECT_EQ(nyr_match_last_escape_value(record), 0);
  nyr_match_free(record);
}

TEST(NyrHit, ClipToAWindow) {
  struct Case {
    const char *name;
    uint32_t position;
    Bytes code;
    uint32_t contig_length;
    int64_t w0, w1;
    bool none;
    uint32_t position_after;
    Bytes code_after;
  } cases[] = {
      {"head before the window", 95, {9}, 1000, 100, 200, false, 0, {132, 4}},
      {"wholly inside", 120, {9}, 1000, 100, 200, false, 20, {9}},
      {"tail after the window", 195, {9}, 1000, 100, 200, false, 95, {4, 132}},
      {"before the window", 80, {9}, 1000, 100, 200, true, 0, {}},
      {"one contig length on", 1120, {9}, 1000, 100, 200, false, 20, {9}},
      {"deletion outside dropped, escape kept", 96, {1, 193, 255, 2, 3}, 1000, 100, 200, false, 0, {129, 255, 2, 3}},
      {"deletion inside kept", 98, {1, 193, 255, 2, 3}, 1000, 100, 200, false, 0, {129, 193, 255, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every record is on contig 3 with flags 0x21, whose reverse bit must survive clipping, and
    // the window is 100 to 200 on a contig of 1000. For example, a hit at 120 lies wholly inside
    // and comes out at 120 - 100 = 20. A hit at 1120 is first reduced by the contig length and
    // also lands at 20.
    nyr_match_t *record = nyr_match_new(nullptr, 3, c.position, 0x21, 5, static_cast<uint32_t>(c.code.size()),
                                        owned_code(c.code));
    nyr_match_t *clipped = nyr_match_clip(nullptr, record, c.contig_length, c.w0, c.w1);
    if (c.none) {
      EXPECT_EQ(clipped, nullptr);
    } else {
      ASSERT_NE(clipped, nullptr);
      EXPECT_EQ(uint32_t(clipped->contig), 3u);
      EXPECT_EQ(uint32_t(clipped->position), c.position_after);
      EXPECT_EQ(code_of(clipped), c.code_after);
      EXPECT_EQ(clipped->flags & kNyrMatchReverse, kNyrMatchReverse);
    }
    // nyr_match_free also takes the null result of the "before the window" case.
    nyr_match_free(clipped);
    nyr_match_free(record);
  }
  // In an arena the rebuilt code lives there too.
  chunk_arena_t *arena = chunk_arena_new();
  // The record is in the arena, but its code came from owned_code on the heap, so that code is
  // freed by hand before the arena.
  nyr_match_t *record = nyr_match_new(arena, 0, 95, 0, 0, 1, owned_code({9}));
  nyr_match_t *clipped = nyr_match_clip(arena, record, 1000, 100, 200);
  EXPECT_EQ(code_of(clipped), (Bytes{132, 4}));
  ryx_free(record->code);
  chunk_arena_free(arena);
}

TEST(NyrHit, HitWriterLimitsTheHitsToTheMatchCount) {
  // Match count 5 and nine records offered: five hits written.
  std::vector<nyr_match_t *> records;
  // Nine records at positions 10 to 18, each with flags 0x21.
  for (int i = 0; i < 9; i++) records.push_back(nyr_match_new(nullptr, 0, 10u + i, 0x21, 3, 1, owned_code({0})));
  std::vector<const nyr_match_t *> view(records.begin(), records.end());
  const std::string nine = written_bytes([&](FILE *out) { nyr_match_write_hits(out, 1, 100, nullptr, 9, view.data()); });
  // Offered nine records, the writer emits five hit groups, at positions 0A to 0E. Offered one, it
  // writes no leading 07 byte.
  EXPECT_EQ(nine, hex_bytes("07 03 03  01 0A 01 00  01 0B 01 00  01 0C 01 00  01 0D 01 00  01 0E 01 00"));
  const std::string one = written_bytes([&](FILE *out) { nyr_match_write_hits(out, 1, 100, nullptr, 1, view.data()); });
  EXPECT_EQ(one, hex_bytes("03 03  01 0A 01 00"));

  StreamOver stream(nine);
  // The single-record reader returns the first hit and reads past the other four, leaving the
  // stream at its end.
  nyr_match_t *first = nyr_match_read(3, stream.get(), nullptr, 1, 100, nullptr, -1);
  EXPECT_EQ(first->flags, 0x21);
  EXPECT_EQ(input_stream_getc(stream.get()), -1);  // the other four skipped
  nyr_match_free(first);
  StreamOver again(nine);
  // The all-hits reader chains all five hits; the loop walks them with nyr_match_next_hit, and
  // nyr_match_free_hits frees them as one chain.
  nyr_match_t *all = nyr_match_read_all(3, again.get(), nullptr, 1, 100, nullptr, -1);
  int hits = 0;
  for (nyr_match_t *hit = all; hit != nullptr; hit = nyr_match_next_hit(hit), hits++)
    EXPECT_EQ(uint32_t(hit->position), 10u + hits);
  EXPECT_EQ(hits, 5);
  nyr_match_free_hits(all);
  for (nyr_match_t *record : records) nyr_match_free(record);
}

TEST(NyrHit, WrapAtAndBeyondTheContigLength) {
  // One contig of length 1000; positions at or beyond it are written with a wrap.
  const uint32_t lengths[] = {1000};
  struct Case {
    uint32_t position;
    const char *hex;
  } cases[] = {
      {1000, "01 01 00 00 04 00 09"},
      {1500, "01 01 F4 01 04 00 09"},
      {2500, "01 01 F4 01 04 01 09"},
      {999, "01 01 E7 03 00 09"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.position);
    nyr_match_t *record = nyr_match_new(nullptr, 0, c.position, 0, 0, 1, owned_code({9}));
    // A position of 1000 or more is written as its remainder (00 00 for 1000, F4 01 for 1500 and
    // 2500), followed by a pair starting 04 whose second byte is 00 for one wrap and 01 for two.
    // 999 has no such pair.
    const std::string bytes = written_bytes([&](FILE *out) { nyr_match_write(out, 1, 1000, lengths, record); });
    EXPECT_EQ(bytes, hex_bytes(c.hex));
    StreamOver with(bytes);
    // Given the contig lengths, the reader restores the full position. Without them it keeps only
    // the remainder, yet still consumes every byte.
    nyr_match_t *resolved = nyr_match_read(3, with.get(), nullptr, 1, 1000, lengths, -1);
    EXPECT_EQ(uint32_t(resolved->position), c.position);
    StreamOver without(bytes);
    nyr_match_t *stored = nyr_match_read(3, without.get(), nullptr, 1, 1000, nullptr, -1);
    EXPECT_EQ(uint32_t(stored->position), c.position % 1000);
    EXPECT_EQ(input_stream_getc(without.get()), -1);
    nyr_match_free(resolved);
    nyr_match_free(stored);
    nyr_match_free(record);
  }
}

TEST(NyrHit, SingleAndVersion0Writers) {
  nyr_match_t *record = nyr_match_new(nullptr, 1, 7, 0x61 | kNyrMatchBitA, 4, 2, owned_code({4, 128}));
  record->quality = 12;  // the single writer writes no quality
  EXPECT_EQ(written_bytes([&](FILE *out) { nyr_match_write_single(out, 2, 10, record); }),
            hex_bytes("0B 04  02 01 07 01 04 80"));
  EXPECT_EQ(written_bytes([&](FILE *out) { nyr_match_write_v0(out, 2, 10, record); }),
            hex_bytes("02 01 07 63 04 04 80"));
  // Given a null record, each of the three writers emits a single zero byte.
  EXPECT_EQ(written_bytes([&](FILE *out) {
              nyr_match_write_single(out, 2, 10, nullptr);
              nyr_match_write_v0(out, 2, 10, nullptr);
              nyr_match_write(out, 2, 10, nullptr, nullptr);
            }),
            hex_bytes("00 00 00"));
  StreamOver stream(hex_bytes("02 01 07 E3 04 04 80"));  // flag 0x80 in a version-0 file
  nyr_match_t *back = nyr_match_read_v0(stream.get(), nullptr, 2, 10, nullptr, -1);
  // The 0x80 bit is dropped on reading, giving 0x63, and a version-0 record has no quality and no
  // further hits.
  EXPECT_EQ(back->flags, 0x63);
  EXPECT_EQ(back->quality, kNyrNoQuality);
  EXPECT_EQ(nyr_match_get_count(back), 6u);
  EXPECT_EQ(nyr_match_next_hit(back), nullptr);
  nyr_match_free(back);
  nyr_match_free(record);
}

void limit_memory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // 256u << 20 is 256 MiB, applied as both the soft and the hard limit on address space.
  struct rlimit limit = {256u << 20, 256u << 20};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

// Every failure names the stream's file and has status 65: a cut record is
// a damaged file like any other.
TEST(NyrHitDeath, RecordsEndingEarlyOrClaimingTooMuch) {
  // A cut inside a record's code gives "early termination in match"; a cut count, field or flag
  // gives plain "early termination".
  const std::string in_match = "^Error reading assembly file lane\\.nyr: early termination in match\n$";
  const std::string early = "^Error reading assembly file lane\\.nyr: early termination\n$";
  struct Case {
    const char *name;
    const char *hex;
    int version;
    std::string message;
  } cases[] = {
      {"code cut, version 3", "01 05 00 00 09 09", 3, in_match},
      {"code cut, version 0", "05 00 00 00 09", 0, in_match},
      {"second hit's code cut", "07 00 00  01 00 00 00 09  05 00 00 00 09", 3, in_match},
      {"huge code length", "01 FF FFFFFFFF 00 00 00 09", 3, in_match},
      {"huge hit count", "07 00 FF FFFFFFFF 01 00 00 00 09", 3, early},
      {"hit field cut", "01 01 00", 3, early},
      {"hit flags cut", "01 01 00 00", 3, early},
      {"match count cut", "03", 3, early},
      {"contig index beyond the count", "01 01 05 00 00 09", 3, "^Error reading assembly file lane\\.nyr\n$"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = hex_bytes(c.hex);
    // limit_memory runs in the child before reading. An allocation sized by a huge code length or
    // hit count would then end with a status other than 65 and fail the case.
    EXPECT_EXIT(
        {
          limit_memory();
          StreamOver stream(bytes);
          stream.get()->path = "lane.nyr";
          nyr_match_read_all(c.version, stream.get(), nullptr, 2, 256, nullptr, -1);
        },
        testing::ExitedWithCode(65), c.message);
  }
  // A stream without a name gives the same message without it.
  EXPECT_EXIT(
      {
        StreamOver stream(hex_bytes("01 05 00 00 09 09"));
        stream.get()->path = nullptr;
        nyr_match_read_all(3, stream.get(), nullptr, 2, 256, nullptr, -1);
      },
      testing::ExitedWithCode(65), "^Error reading assembly file: early termination in match\n$");
}

}  // namespace
