// The index file: golden file, round trips, the bisulphite list, sequence
// ids over several files, the checksum trailer and files saved without it,
// every message and damaged files.
#include "fm/index/index_file.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>

#include "fm/index/fasta_index_builder.h"
#include "memory_stream.h"
#include "naive_index.h"
#include "test_support.h"

namespace {

using naive::Symbols;

// Maps symbols 0..4 to the letters A, C, G, T and N.
std::string letters(const Symbols &bases) {
  std::string s;
  for (unsigned char c : bases) s.push_back("ACGTN"[c]);
  return s;
}

// An index of a FASTA text built with the filter (may be empty), its refs
// from the builder's sequence infos.
MapperIndex index_of_fasta(const std::string &text, int circular, unsigned char shift, uint64_t first_id,
                           bool second, std::function<bool(Sequence *)> filter = nullptr) {
  FastaIndexBuilder builder(1ul << 30, 0, shift, nullptr, 2);
  if (filter) builder.set_sequence_filter(filter);
  // The FASTA text is read from memory under the name "ref.fa".
  builder.parse_file(new ryx_test::MemoryReader(text, nullptr, "ref.fa"), circular);
  builder.finish();
  std::vector<MapperIndexRef> refs;
  // Each sequence info becomes a reference with its length and a circular flag turned from int
  // into bool.
  for (const FastaIndexBuilder::SequenceInfo &info : builder.get_sequence_info())
    refs.push_back({info.length, info.circular != 0});
  return MapperIndex(builder.get_result(), std::move(refs), first_id, 3, second);
}

std::string random_fasta(uint64_t seed, int count, size_t length) {
  std::mt19937_64 rng(seed);
  std::string text;
  // Sequences are named s0, s1, ... and each has 1 to `length` random bases, so none is empty.
  for (int i = 0; i < count; i++) text += ">s" + std::to_string(i) + "\n" + letters(naive::random_bases(rng, 1 + rng() % length)) + "\n";
  return text;
}

MapperFileInfo info_of(const MapperIndex &index, const std::string &name) {
  MapperFileInfo info;
  info.file_name = name;
  info.sequence_count = index.refs.size();
  // The total length is the sum of the reference lengths.
  for (const MapperIndexRef &r : index.refs) info.total_length += r.length;
  return info;
}

std::string file_bytes(const std::vector<MapperIndex> &first, const std::vector<MapperIndex> *second,
                       const std::vector<MapperFileInfo> &infos) {
  ryx_test::SinkLog log;
  ryx_test::MemoryWriter writer(&log);
  // The second list is passed only when one is given; otherwise null.
  write_index_file(static_cast<unsigned int>(first.size()), first.data(), second ? second->data() : nullptr, infos,
                   &writer);
  return log.bytes;
}

struct Loaded {
  std::vector<MapperIndex> main_set, bisulphite_set;
  std::vector<MapperFileInfo> infos;
};

// Appends to `into` rather than replacing it, so reading twice yields two copies; `depth` is the
// acceleration depth asked of the reader.
void read_bytes(Loaded &into, const std::string &bytes, bool bisulphite, unsigned int depth = 3) {
  ryx_test::MemoryReader reader(bytes, nullptr, "idx.ryx");
  read_index_file(into.main_set, into.bisulphite_set, depth, into.infos, bisulphite, &reader);
}

// The same matches with the same places through both matchers.
void expect_same_search(const BidirectionalMatcher &a, const BidirectionalMatcher &b, uint64_t seed) {
  // 50 random patterns over 0..3, of 1 to 6 symbols; both searches must be equal and every located
  // place must agree in the same order.
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 50; round++) {
    Symbols p(1 + rng() % 6);
    for (auto &c : p) c = static_cast<unsigned char>(rng() % 4);
    BidirectionalSearch x, y;
    a.init_search(&x, p.data(), static_cast<int>(p.size()));
    b.init_search(&y, p.data(), static_cast<int>(p.size()));
    ASSERT_TRUE(x.equal(&y));
    std::vector<_sequence_position> u(x.count()), v(y.count());
    x.get_match_positions(0, x.count(), u.data());
    y.get_match_positions(0, y.count(), v.data());
    for (size_t i = 0; i < u.size(); i++) {
      ASSERT_EQ(u[i].sequence_id, v[i].sequence_id);
      ASSERT_EQ(u[i].offset, v[i].offset);
    }
  }
}

// The file is written with its trailer; the same bytes without it, as
// files were saved before the trailer existed, load just as well.
TEST(IndexFile, GoldenFileFromFasta) {
  const std::string unchecked = ryx_test::hex_fixture("fm/index/acgt_index_file.hex");
  const std::string golden = unchecked + ryx_test::hex_fixture("fm/index/acgt_index_file_trailer.hex");
  // The trailer hex adds exactly `kIndexFileTrailerSize` bytes to the unchecked fixture.
  ASSERT_EQ(golden.size(), unchecked.size() + kIndexFileTrailerSize);
  std::vector<MapperIndex> list;
  list.push_back(index_of_fasta(">acgt\nACGT\n", 0, 1, 0, false));
  EXPECT_EQ(file_bytes(list, nullptr, {info_of(list[0], "acgt.fa")}), golden);

  for (const std::string *bytes : {&golden, &unchecked}) {
    SCOPED_TRACE(bytes == &golden ? "with trailer" : "without trailer");
    Loaded loaded;
    // Read with depth 2, so the loaded matcher must carry a table of depth 2.
    read_bytes(loaded, *bytes, false, 2);
    ASSERT_EQ(loaded.main_set.size(), 1u);
    EXPECT_TRUE(loaded.bisulphite_set.empty());
    const MapperIndex &index = loaded.main_set[0];
    EXPECT_EQ(index.first_sequence_id, 0u);
    ASSERT_EQ(index.refs.size(), 1u);
    EXPECT_EQ(index.refs[0].length, 4u);
    EXPECT_FALSE(index.refs[0].circular);
    EXPECT_EQ(index.acceleration_depth, 2u);
    EXPECT_EQ(index.matcher->acceleration_depth(), 2);
    EXPECT_FALSE(index.second_set);
    ASSERT_EQ(loaded.infos.size(), 1u);
    EXPECT_EQ(loaded.infos[0].file_name, "acgt.fa");
    EXPECT_EQ(loaded.infos[0].sequence_count, 1u);
    EXPECT_EQ(loaded.infos[0].total_length, 4u);
    // "GT" ends at offset 3: located through the loaded samples.
    const unsigned char gt[] = {2, 3};
    BidirectionalSearch search;
    index.matcher->init_search(&search, gt, 2);
    ASSERT_EQ(search.count(), 1u);
    _sequence_position place;
    search.get_match_positions(0, 1, &place);
    // GT occupies offsets 2 and 3 of ACGT, so its place is reported at its start, 2.
    EXPECT_EQ(place.offset, 2u);
    // Writing the loaded index again gives the file with its trailer, even when the input lacked
    // one.
    EXPECT_EQ(file_bytes(loaded.main_set, nullptr, loaded.infos), golden);
  }
}

TEST(IndexFile, WriteReadWriteIsByteIdentical) {
  std::vector<MapperIndex> list;
  // First ids run on: 7 sequences in the first index, so the second starts at 7, and 3 more put
  // the third at 10.
  list.push_back(index_of_fasta(random_fasta(1, 7, 400), 0, 4, 0, false));
  list.push_back(index_of_fasta(random_fasta(2, 3, 900), 1, 2, 7, false));
  // One sequence of only N and one empty sequence.
  list.push_back(index_of_fasta(">only N\nNNNN\n>empty\n\n", 0, 16, 10, false));
  // The file infos stand on their own: four entries for three indexes, one of them with no
  // sequences.
  const std::vector<MapperFileInfo> infos = {info_of(list[0], "a.fa"), info_of(list[1], "dir/b.fa.gz"),
                                             {0, 0, "empty.fa"}, info_of(list[2], "n.fa")};
  const std::string bytes = file_bytes(list, nullptr, infos);
  Loaded loaded;
  read_bytes(loaded, bytes, false);
  ASSERT_EQ(loaded.main_set.size(), 3u);
  const uint64_t first_ids[3] = {0, 7, 10};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(loaded.main_set[i].first_sequence_id, first_ids[i]);
    ASSERT_EQ(loaded.main_set[i].refs.size(), list[i].refs.size());
    for (size_t k = 0; k < list[i].refs.size(); k++) {
      EXPECT_EQ(loaded.main_set[i].refs[k].length, list[i].refs[k].length);
      EXPECT_EQ(loaded.main_set[i].refs[k].circular, list[i].refs[k].circular);
    }
    expect_same_search(*list[i].matcher, *loaded.main_set[i].matcher, i);
  }
  ASSERT_EQ(loaded.infos.size(), 4u);
  EXPECT_EQ(loaded.infos[1].file_name, "dir/b.fa.gz");
  EXPECT_EQ(file_bytes(loaded.main_set, nullptr, loaded.infos), bytes);
}

// C to T and G to A conversions, as the read mapper's filters make them.
std::function<bool(Sequence *)> convert(unsigned char from, unsigned char to) {
  // Rewrites the symbols in place and returns true for every sequence.
  return [from, to](Sequence *s) {
    for (unsigned int i = 0; i < s->length; i++)
      if (s->symbols[i] == from) s->symbols[i] = to;
    return true;
  };
}

TEST(IndexFile, BisulphiteFileKeepsItsSecondList) {
  const std::string text = random_fasta(3, 5, 300);
  std::vector<MapperIndex> first, second;
  first.push_back(index_of_fasta(text, 0, 4, 0, false, convert(1, 3)));
  second.push_back(index_of_fasta(text, 0, 4, 0, true, convert(2, 0)));
  const std::string bytes = file_bytes(first, &second, {info_of(first[0], "ref.fa")});
  // Byte 4 of the file is 1 when a second list is written.
  EXPECT_EQ(bytes[4], 1);
  Loaded loaded;
  read_bytes(loaded, bytes, true);
  ASSERT_EQ(loaded.main_set.size(), 1u);
  ASSERT_EQ(loaded.bisulphite_set.size(), 1u);
  EXPECT_FALSE(loaded.main_set[0].second_set);
  EXPECT_TRUE(loaded.bisulphite_set[0].second_set);
  EXPECT_EQ(loaded.bisulphite_set[0].first_sequence_id, 0u);
  expect_same_search(*first[0].matcher, *loaded.main_set[0].matcher, 1);
  expect_same_search(*second[0].matcher, *loaded.bisulphite_set[0].matcher, 2);
  // The converted lists hold no C and no G respectively.
  EXPECT_EQ(loaded.main_set[0].matcher->text_array()->C()[2], loaded.main_set[0].matcher->text_array()->C()[1]);
  EXPECT_EQ(loaded.bisulphite_set[0].matcher->text_array()->C()[3],
            loaded.bisulphite_set[0].matcher->text_array()->C()[2]);
  EXPECT_EQ(file_bytes(loaded.main_set, &loaded.bisulphite_set, loaded.infos), bytes);
}

TEST(IndexFile, IdsContinueOverFilesAndLists) {
  const std::string text = random_fasta(4, 4, 100);
  std::vector<MapperIndex> first, second;
  first.push_back(index_of_fasta(text, 0, 4, 0, false, convert(1, 3)));
  second.push_back(index_of_fasta(text, 0, 4, 0, true, convert(2, 0)));
  const std::string bytes = file_bytes(first, &second, {info_of(first[0], "ref.fa")});
  Loaded loaded;
  read_bytes(loaded, bytes, true);
  // The same file read twice: the second copy's ids continue after the first copy's 4 sequences,
  // in both lists.
  read_bytes(loaded, bytes, true);
  ASSERT_EQ(loaded.main_set.size(), 2u);
  EXPECT_EQ(loaded.main_set[1].first_sequence_id, 4u);
  EXPECT_EQ(loaded.bisulphite_set[1].first_sequence_id, 4u);
  EXPECT_EQ(loaded.infos.size(), 2u);
}

TEST(IndexFile, FilesWithoutIndexesOrSequences) {
  // n = 0: only the header and the file infos.
  const std::vector<MapperFileInfo> infos = {{0, 0, "empty.fa"}};
  const std::string header_only = file_bytes({}, nullptr, infos);
  EXPECT_EQ(header_only, ryx_test::hex_bytes("52 59 58 80 00 00 02 00 00 00 00 00 01 00 00000000 00000000 "
                                             "00000000 00000000 08") +
                             "empty.fa" + ryx_test::hex_bytes("52 59 58 63 69 6D DC EF"));
  Loaded loaded;
  read_bytes(loaded, header_only, false);
  EXPECT_TRUE(loaded.main_set.empty());
  ASSERT_EQ(loaded.infos.size(), 1u);

  // An index built from no sequences: m = 0 over the one-separator arrays.
  std::vector<MapperIndex> list;
  // A FASTA with one empty sequence gives an index with no references.
  list.push_back(index_of_fasta(">e\n\n", 0, 4, 0, false));
  ASSERT_TRUE(list[0].refs.empty());
  const std::string bytes = file_bytes(list, nullptr, infos);
  Loaded again;
  read_bytes(again, bytes, false);
  ASSERT_EQ(again.main_set.size(), 1u);
  EXPECT_TRUE(again.main_set[0].refs.empty());
  EXPECT_EQ(file_bytes(again.main_set, nullptr, again.infos), bytes);
}

// ---------------------------------------------------------------------------
// Refused files.

std::string sample_file() {
  std::vector<MapperIndex> list;
  // Four sequences of up to 250 bases with sampling shift 4.
  list.push_back(index_of_fasta(random_fasta(5, 4, 250), 0, 4, 0, false));
  return file_bytes(list, nullptr, {info_of(list[0], "ref.fa")});
}

// A file without its trailer, as files were saved before the trailer
// existed: only the checks of the parts guard such a file.
std::string without_trailer(const std::string &bytes) {
  // The trailer starts with the marker "RYXc".
  EXPECT_EQ(bytes.substr(bytes.size() - kIndexFileTrailerSize, 4), "RYXc");
  return bytes.substr(0, bytes.size() - kIndexFileTrailerSize);
}

uint32_t crc_of(const std::string &bytes) {
  // zlib's crc32, started from the value it returns for a null buffer, over all bytes in one call.
  return static_cast<uint32_t>(
      crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Lowest byte first.
std::string little_endian32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// A file larger than the pieces the crc is counted in: its trailer holds
// the crc of every byte before the crc, as zlib counts it in one call, and
// it loads back to the same bytes.
TEST(IndexFile, TrailerHoldsTheCrcOfTheWholeFile) {
  std::vector<MapperIndex> list;
  // Two sequences of up to 150000 bases, so the file exceeds twice 65536 bytes.
  list.push_back(index_of_fasta(random_fasta(13, 2, 150000), 0, 4, 0, false));
  const std::string bytes = file_bytes(list, nullptr, {info_of(list[0], "big.fa")});
  ASSERT_GT(bytes.size(), 2u * 65536);
  const size_t crc_at = bytes.size() - 4;
  EXPECT_EQ(bytes.substr(crc_at - 4, 4), "RYXc");
  // The crc covers every byte before it, the "RYXc" marker included.
  EXPECT_EQ(bytes.substr(crc_at), little_endian32(crc_of(bytes.substr(0, crc_at))));
  Loaded loaded;
  read_bytes(loaded, bytes, false);
  ASSERT_EQ(loaded.main_set.size(), 1u);
  expect_same_search(*list[0].matcher, *loaded.main_set[0].matcher, 13);
  EXPECT_EQ(file_bytes(loaded.main_set, nullptr, loaded.infos), bytes);
}

TEST(IndexFileDeath, HeaderMessages) {
  const std::string good = sample_file();
  std::string bisulphite;
  {
    const std::string text = random_fasta(6, 2, 50);
    std::vector<MapperIndex> first, second;
    first.push_back(index_of_fasta(text, 0, 4, 0, false));
    second.push_back(index_of_fasta(text, 0, 4, 0, true));
    bisulphite = file_bytes(first, &second, {info_of(first[0], "ref.fa")});
  }
  struct Case {
    const char *name;
    std::string bytes;
    bool bisulphite_mode;
    const char *message;
  };
  std::string magic = good, version = good, flags = good, nucleotide = good;
  // Each copy damages one header byte: the fourth magic byte, the version at offset 6, an unknown
  // flag at offset 5, or the first four bytes replaced as a FASTA file would start.
  magic[3] = 0x7F;
  version[6] = 1;
  flags[5] = 0x80;
  nucleotide.replace(0, 4, ">acg");
  const Case cases[] = {
      {"wrong magic", magic, false, "^Index file 'idx\\.ryx' is corrupt\\.\n$"},
      {"a FASTA file", nucleotide, false, "^Index file 'idx\\.ryx' is corrupt\\.\n$"},
      {"version 1", version, false,
       "^Index file 'idx\\.ryx' is incompatible, please use the --indexoutput parameter to regenerate it\\.\n$"},
      {"unknown flag", flags, false, "^Index file 'idx\\.ryx' is corrupt\\.\n$"},
      {"no second list in bisulphite mode", good, true,
       "^Index file 'idx\\.ryx' does not contain a bisulphite index\\.\n$"},
      {"second list without bisulphite mode", bisulphite, false,
       "^Index file 'idx\\.ryx' contains a bisulphite index, but bisulphite mode is not enabled\\.\n$"},
      {"empty file", "", false, "^Unexpected end of file while reading file idx\\.ryx\n$"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Loaded loaded;
          read_bytes(loaded, c.bytes, c.bisulphite_mode);
        },
        testing::ExitedWithCode(1), c.message);
  }
}

// Offsets of the parts of a one-index file.
struct FileLayout {
  // Byte offsets of the file infos, the two arrays, the sequence count m, the m lengths, the m
  // circular flags and the end.
  size_t infos, text, reversed, m, lengths, flags, end;
};

// The 12-byte header is followed by one file info: two single bytes, 16 bytes of counts, a length
// byte and the name, so "ref.fa" (6) puts the text array at 12 + 1 + 1 + 16 + 1 + 6 = 37.
FileLayout layout_of(const std::string &bytes, size_t name_length) {
  FileLayout l{};
  l.infos = 12;
  l.text = l.infos + 1 + 1 + 16 + 1 + name_length;
  // An array's size is its header plus the blocks, sequence records, lookup and macro blocks its
  // header counts, then the samples if its sampling shift is not -1, then 16 bytes per mapping.
  auto array_size = [&](size_t at) {
    na_header h;
    std::memcpy(&h, bytes.data() + at, sizeof(h));
    size_t size = sizeof(h) + h.block_count * 64 + h.extra_block_count * 96ull + h.sequence_count * 24ull +
                  h.lookup_size * 4 + h.macro_block_count * 32;
    if (h.sampling_shift != -1) {
      uint64_t bits, count;
      // Past the sample marker byte come two 8-byte counts; the samples are packed bits, e.g. 20
      // bits times 10 samples fill (200 + 7) / 8 = 25 bytes, plus 33 fixed bytes.
      std::memcpy(&bits, bytes.data() + at + size + 1, 8);
      std::memcpy(&count, bytes.data() + at + size + 9, 8);
      size += 33 + (bits * count + 7) / 8;
    }
    return size + h.mapping_count * 16ull;
  };
  l.reversed = l.text + array_size(l.text);
  l.m = l.reversed + array_size(l.reversed);
  uint64_t m;
  std::memcpy(&m, bytes.data() + l.m, 8);
  l.lengths = l.m + 8;
  // Each length takes 8 bytes and each circular flag 4.
  l.flags = l.lengths + 8 * m;
  l.end = l.flags + 4 * m;
  return l;
}

template <typename T>
void put(std::string &bytes, size_t at, T value) {
  // Writes a value at any offset in host byte order; memcpy avoids unaligned access.
  std::memcpy(bytes.data() + at, &value, sizeof(value));
}
template <typename T>
T take(const std::string &bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

// Each damage is refused by the check of its part, in a file without the
// trailer, and in a file with the trailer of the undamaged bytes.
TEST(IndexFileDeath, DamagedPartsAreRefused) {
  const std::string checked = sample_file();
  const std::string good = without_trailer(checked);
  const std::string trailer = checked.substr(good.size());
  // Name length 6 for "ref.fa"; the layout must account for every byte of the file.
  const FileLayout l = layout_of(good, 6);
  ASSERT_EQ(l.end, good.size());
  ASSERT_EQ(take<uint64_t>(good, l.m), 4u);
  // Another index's reversed array: a foreign companion of another length.
  std::string other_reversed;
  {
    // A second file from other sequences supplies a valid reversed array that belongs to no text
    // array here.
    const std::string other = [] {
      std::vector<MapperIndex> list;
      list.push_back(index_of_fasta(random_fasta(9, 4, 250), 0, 4, 0, false));
      return without_trailer(file_bytes(list, nullptr, {info_of(list[0], "ref.fa")}));
    }();
    const FileLayout o = layout_of(other, 6);
    other_reversed = other.substr(o.reversed, o.m - o.reversed);
  }
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;
  };
  const Case cases[] = {
      {"file-info marker byte", [&](std::string &b) { b[l.infos + 1] = 1; }},
      {"file-info sequence count", [&](std::string &b) { put<uint64_t>(b, l.infos + 2, 5); }},
      {"file-info total length", [&](std::string &b) { put<uint64_t>(b, l.infos + 10, take<uint64_t>(b, l.infos + 10) + 1); }},
      {"damaged text array", [&](std::string &b) { put<uint64_t>(b, l.text + 88, 7); }},
      {"samples announced but not stored",
       [&](std::string &b) {
         na_header h;
         std::memcpy(&h, b.data() + l.text, sizeof(h));
         const size_t marker = l.text + sizeof(h) + h.block_count * 64 + h.extra_block_count * 96ull +
                               h.sequence_count * 24ull + h.lookup_size * 4 + h.macro_block_count * 32;
         // The sampled text array stores 1 in its sample marker byte; 0 claims no samples while
         // the sample bytes remain.
         ASSERT_EQ(b[marker], 1);
         b[marker] = 0;
       }},
      {"reversed array of other sequences",
       [&](std::string &b) { b.replace(l.reversed, l.m - l.reversed, other_reversed); }},
      {"text array twice", [&](std::string &b) { b.replace(l.reversed, l.m - l.reversed, b.substr(l.text, l.reversed - l.text)); }},
      {"sequence count m", [&](std::string &b) { put<uint64_t>(b, l.m, 3); }},
      {"sequence length", [&](std::string &b) { put<uint64_t>(b, l.lengths, take<uint64_t>(b, l.lengths) + 1); }},
      {"circular flag 2", [&](std::string &b) { put<uint32_t>(b, l.flags, 2); }},
      {"circular flag on a linear sequence", [&](std::string &b) { put<uint32_t>(b, l.flags + 4, 1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    // Each damage must change at least one byte.
    ASSERT_NE(bytes, good);
    // The same damage is tried without a trailer and with the trailer of the undamaged bytes; both
    // must give the corrupt message.
    for (const std::string &file : {bytes, bytes + trailer}) {
      EXPECT_EXIT(
          {
            Loaded loaded;
            read_bytes(loaded, file, false);
          },
          testing::ExitedWithCode(1), "^Index file 'idx\\.ryx' is corrupt\\.\n$");
    }
  }
}

// What follows the last record: the trailer and the end, or (a file saved
// before the trailer existed) the end alone; anything else is refused.
TEST(IndexFileDeath, TrailerAndEndOfFile) {
  const std::string checked = sample_file();
  const std::string unchecked = without_trailer(checked);
  const size_t crc_at = checked.size() - 4;
  std::string crc_changed = checked, marker_changed = checked, name_changed = checked;
  // One bit of the crc flipped, and the marker's last byte 'c' replaced by 'C'.
  crc_changed[crc_at + 2] ^= 0x10;
  marker_changed[crc_at - 1] = 'C';
  // The stored name "ref.fa" (from byte 31) becomes "reg.fa": no check of
  // the parts could tell.
  ASSERT_EQ(checked.substr(31, 6), "ref.fa");
  // Flips the lowest bit of the third name byte, turning "ref.fa" into "reg.fa".
  name_changed[33] ^= 0x01;
  const std::string corrupt = "^Index file 'idx\\.ryx' is corrupt\\.\n$";
  const std::string cut = "^Unexpected end of file while reading file idx\\.ryx\n$";
  struct Case {
    const char *name;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"crc changed", crc_changed, corrupt},
      {"marker changed", marker_changed, corrupt},
      {"stored file name changed", name_changed, corrupt},
      {"two files joined", checked + checked, corrupt},
      {"two files without trailer joined", unchecked + unchecked, corrupt},
      {"a file without trailer, then one with", unchecked + checked, corrupt},
      {"a zero byte appended", checked + std::string(1, '\0'), corrupt},
      {"a line end appended", checked + "\n", corrupt},
      {"a byte after a file without trailer", unchecked + "\n", corrupt},
      {"a second trailer", checked + checked.substr(crc_at - 4), corrupt},
      {"cut inside the marker", checked.substr(0, crc_at - 2), cut},
      {"cut inside the crc", checked.substr(0, crc_at + 3), cut},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Loaded loaded;
          read_bytes(loaded, c.bytes, false);
        },
        testing::ExitedWithCode(1), c.message);
  }
}

// An nyr mapping file starts with the same four bytes as an index file:
// it is named as what it is not, whatever its version byte.
TEST(IndexFileDeath, MappingFileIsNotAnIndexFile) {
  for (int version = 0; version <= 3; version++) {
    SCOPED_TRACE(version);
    // The version byte sits at offset 7, between two fixed byte runs.
    std::string nyr = ryx_test::hex_bytes("52 59 58 80 00 00 00") + static_cast<char>(version) +
                      ryx_test::hex_bytes("3D 00 00 00 00 00 00 00 01 01 00 0A");
    EXPECT_EXIT(
        {
          Loaded loaded;
          read_bytes(loaded, nyr, false);
        },
        testing::ExitedWithCode(1), "^File 'idx\\.ryx' is not an index file\\.\n$");
  }
}

TEST(IndexFileDeath, SecondListMustCoverTheSameSequences) {
  const std::string a = random_fasta(10, 3, 80), b = random_fasta(11, 3, 80);
  std::vector<MapperIndex> first, second;
  first.push_back(index_of_fasta(a, 0, 4, 0, false));
  // The second list is built from another FASTA, so its sequences differ from the first list's.
  second.push_back(index_of_fasta(b, 0, 4, 0, true));
  const std::string bytes = file_bytes(first, &second, {info_of(first[0], "ref.fa")});
  EXPECT_EXIT(
      {
        Loaded loaded;
        read_bytes(loaded, bytes, true);
      },
      testing::ExitedWithCode(1), "^Index file 'idx\\.ryx' is corrupt\\.\n$");
}

TEST(IndexFileDeath, TruncatedFilesEndWithTheReadMessage) {
  const std::string good = sample_file();
  const FileLayout l = layout_of(good, 6);
  // Cut points fall in the header, the file infos, both arrays, the count m, the flags and just
  // before the last byte.
  for (size_t cut : {size_t{3}, size_t{11}, l.infos + 5, l.text - 2, l.text + 200, l.reversed + 10, l.m + 4,
                     l.flags + 3, good.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_EXIT(
        {
          Loaded loaded;
          read_bytes(loaded, good.substr(0, cut), false);
        },
        testing::ExitedWithCode(1), "^Unexpected end of file while reading file idx\\.ryx\n$");
  }
}

TEST(IndexFileDeath, ShortWritesEndWithTheWriteMessage) {
  std::vector<MapperIndex> list;
  list.push_back(index_of_fasta(random_fasta(12, 2, 50), 0, 4, 0, false));
  const std::vector<MapperFileInfo> infos = {info_of(list[0], "ref.fa")};
  const size_t size = file_bytes(list, nullptr, infos).size();
  // The log accepts at most `limit` bytes: nothing, 13 bytes, or all but the last byte.
  for (size_t limit : {size_t{0}, size_t{13}, size - 1}) {
    EXPECT_EXIT(
        {
          ryx_test::SinkLog log;
          log.limit = limit;
          ryx_test::MemoryWriter writer(&log, "out.ryx");
          write_index_file(1, list.data(), nullptr, infos, &writer);
        },
        testing::ExitedWithCode(1), "^Error while writing file out\\.ryx\n$");
  }
}

// Loads the file, then searches every pattern xyC and locates all its
// matches; ends the process with status 0.
void load_and_search(const std::string &bytes) {
  Loaded loaded;
  read_bytes(loaded, bytes, false);
  for (const MapperIndex &index : loaded.main_set) {
    for (unsigned char c0 = 0; c0 < 4; c0++) {
      for (unsigned char c1 = 0; c1 < 4; c1++) {
        // Every three-symbol pattern whose last symbol is 1, each of whose matches is then
        // located.
        const unsigned char p[] = {c0, c1, 1};
        BidirectionalSearch search;
        index.matcher->init_search(&search, p, 3);
        std::vector<_sequence_position> out(search.count());
        search.get_match_positions(0, search.count(), out.data());
      }
    }
  }
  // Status 0 tells the death test that loading and every search finished without a message.
  exit(0);
}

// Random damage anywhere: the file is refused with a message, or it loads
// and every search and located match still stays inside the index.
// A file with the trailer is always refused.
TEST(IndexFileDeath, RandomDamageNeverReadsOutOfBounds) {
  const std::string checked = sample_file();
  const std::string unchecked = without_trailer(checked);
  std::mt19937_64 rng(99);
  auto exited_cleanly = [](int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
  };
  auto refused = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 1; };
  for (int round = 0; round < 160; round++) {
    // Every fourth round damages the file with a trailer, the rest the file without.
    const std::string &good = round % 4 == 0 ? checked : unchecked;
    std::string bytes = good;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; k++)
      bytes[rng() % bytes.size()] = static_cast<char>(rng() % 2 ? rng() : bytes[rng() % bytes.size()] ^ 1);
    // Rounds whose damage left the bytes unchanged are skipped.
    if (bytes == good) continue;
    SCOPED_TRACE(round);
    // A damaged file with a trailer must be refused with status 1; without a trailer it may also
    // load and search, ending with 0.
    const std::function<bool(int)> expected =
        &good == &checked ? std::function<bool(int)>(refused) : std::function<bool(int)>(exited_cleanly);
    // Empty output means the load and all searches finished; any other output must be one of the
    // known messages.
    EXPECT_EXIT(load_and_search(bytes), expected,
                "^$|^Index file 'idx\\.ryx' [^\n]*\n$|^Unexpected end of file while reading file idx\\.ryx\n$|"
        "^Index is damaged: a matched row reaches neither a position sample nor a mapping \\(index file "
        "'idx\\.ryx'\\)\\.\n$");
  }
}

}  // namespace
