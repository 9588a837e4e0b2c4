// FASTA, FASTA quality file and FASTA offset file readers: the record
// readers, skips, chunk starts and chunk parses, and their errors.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/array_list.h"
#include "seq_read_paths.h"
#include "seqio/fasta_offset_reader.h"
#include "seqio/fasta_quality_reader.h"
#include "seqio/fasta_reader.h"
#include "seqio/seq_format.h"
#include "seqio/seq_record.h"
#include "test_support.h"

namespace {

using ryx_test::ScratchDir;
using seqio_test::Rec;

Rec rec(const std::string &name, const std::string &residues) { return {name, residues, false, ""}; }

// Runs fn on a stream over text; the stream is named by its file.
void with_stream(const std::string &text, const std::function<void(input_stream_t *, const std::string &)> &fn) {
  ScratchDir dir;
  const std::string path = dir.file("in");
  ryx_test::write_file(path, text);
  input_stream_t *in = input_stream_open(path.c_str(), "rb");
  fn(in, path);
  input_stream_close(in);
}

std::vector<int32_t> starts_of(const std::vector<std::string> &blocks, void *state,
                               void (*find)(const uint8_t *, int32_t, array_list_t *, void *, void *, const char *)) {
  std::vector<int32_t> all;
  int32_t base = 0;
  array_list_t *starts = array_list_new(sizeof(int32_t));
  for (const std::string &b : blocks) {
    starts->count = 0;
    find(reinterpret_cast<const uint8_t *>(b.data()), static_cast<int32_t>(b.size()), starts, state, nullptr, "x");
    for (uint64_t i = 0; i < starts->count; i++) all.push_back(base + *static_cast<int32_t *>(array_list_get_item(starts, i)));
    base += static_cast<int32_t>(b.size());
  }
  array_list_free(starts);
  return all;
}

TEST(FastaReader, RecordReaderAndSkip) {
  with_stream(">a b\r\nAC-G\n\n>empty\n>c\nT", [](input_stream_t *in, const std::string &) {
    seq_record_t *r = seq_record_new_empty();
    EXPECT_EQ(fasta_read(in, r), 4);
    EXPECT_STREQ(r->name, "a b");
    EXPECT_EQ(seqio_test::bytes_of(r), "AC-G");
    seq_record_free(r);
    EXPECT_EQ(fasta_read(in, nullptr), 0);
    EXPECT_EQ(fasta_read(in, nullptr), 1);
    EXPECT_EQ(fasta_read(in, nullptr), -1);
    // From the first record's start, skips pass record starts, never the
    // one at the starting position.
    input_stream_seek(in, 0, SEEK_SET);
    fasta_skip(in, 0);
    EXPECT_EQ(input_stream_tell(in), 12);  // in front of ">empty"
    input_stream_seek(in, 0, SEEK_SET);
    fasta_skip(in, 1);
    EXPECT_EQ(input_stream_tell(in), 19);  // in front of ">c"
    fasta_skip(in, 5);
    EXPECT_EQ(input_stream_getc(in), -1);
  });
}

// The record reader takes a buffered line at a time, sixteen bytes at a
// time: white space of every kind at every place of long lines, gaps and
// stops, and a sequence that runs across many refills of the stream's
// buffer all give the letters a byte-by-byte reading gives.
TEST(FastaReader, LongLinesWithWhiteSpaceAndRecordsAcrossRefills) {
  std::string text, want_first;
  const std::string spaces = " \t\r\v\f";
  for (int line = 0; line < 60; line++) {
    std::string bytes;
    for (int k = 0; k < 37 + line; k++) {
      const char letter = k == 0 ? 'A' : "ACGTN-*"[(k * 7 + line) % 7];
      bytes += letter;
      want_first += letter;
      if ((k + line) % 19 == 0) bytes += spaces[(k + line) % spaces.size()];
    }
    text += bytes + "\n";
  }
  // Over 2 MiB of residues in lines of 70: the record crosses refills, some
  // of them inside a line.
  std::string long_line(70, 'G'), want_second;
  text = ">first\n" + text + ">second\n";
  for (int line = 0; line < 31000; line++) {
    text += long_line + "\n";
    want_second += long_line;
  }
  text += ">third\nAC";
  with_stream(text, [&](input_stream_t *in, const std::string &) {
    for (bool keep : {true, false}) {
      input_stream_seek(in, 0, SEEK_SET);
      seq_record_t *r = keep ? seq_record_new_empty() : nullptr;
      EXPECT_EQ(fasta_read(in, r), static_cast<int32_t>(want_first.size()));
      if (r != nullptr) {
        EXPECT_EQ(seqio_test::bytes_of(r), want_first);
      }
      seq_record_free(r);
      r = keep ? seq_record_new_empty() : nullptr;
      EXPECT_EQ(fasta_read(in, r), static_cast<int32_t>(want_second.size()));
      if (r != nullptr) {
        EXPECT_TRUE(seqio_test::bytes_of(r) == want_second);
      }
      seq_record_free(r);
      EXPECT_EQ(fasta_read(in, nullptr), 2);
      EXPECT_EQ(fasta_read(in, nullptr), -1);
    }
  });
}

// The path stands for %s in a refusal, which the pattern must match whole.
std::string refusal_pattern(const std::string &message, const std::string &path) {
  std::string pattern = message;
  pattern.replace(pattern.find("%s"), 2, path);
  return "^" + pattern + "\\.\n$";
}

TEST(FastaReader, RecordReaderErrors) {
  const struct {
    const char *text;
    const char *message;
  } cases[] = {
      {"x\n", "Fasta format error in file %s, record 1: a record does not start with its header line"},
      {">no line feed", "Fasta format error EOF in file %s, record 1: the file ends inside the record"},
      {">a\nAC\n>b", "Fasta format error EOF in file %s, record 2: the file ends inside the record"},
      {">a\nAC\n>b\nA>C\n", "Fasta format error in file %s, record 2: a byte that cannot belong to a sequence"},
      {">a\nAC\n>b\nAC\n\n  >c\n", "Fasta format error in file %s, record 2: a byte that cannot belong to a sequence"},
      {">a\nA1C\n", "Fasta format error in file %s, record 1: a byte that cannot belong to a sequence"},
      {">a\nAC\n>b\nA\xc3\x89\n", "Fasta format error in file %s, record 2: a byte that cannot belong to a sequence"},
  };
  for (const auto &c : cases) {
    with_stream(c.text, [&c](input_stream_t *in, const std::string &path) {
      seq_format_set_record(1);
      EXPECT_EXIT(
          {
            while (fasta_read(in, nullptr) >= 0) {
            }
            exit(0);
          },
          testing::ExitedWithCode(1), refusal_pattern(c.message, path))
          << c.text;
    });
  }
}

TEST(FastaReader, ChunkStartsCarryTheLineStartAcrossBlocks) {
  void *state = fasta_new_split_state();
  // The first byte of a file starts a line; '>' inside a line is no start;
  // a block that ends with a line feed makes the next block's first byte a
  // line start, one that ends inside a line does not.
  EXPECT_EQ(starts_of({">a\nAC\n", ">b\nG>\nx", ">c\n", "\n>d"}, state, fasta_chunk_find_starts),
            (std::vector<int32_t>{0, 6, 17}));
  fasta_free_split_state(state);
}

TEST(FastaReader, ChunkParseTrimsTheNameAndPacksResidues) {
  std::string slice = ">  name one \t\r\nAC G\r\nT\n\n";
  seq_record_t r;
  EXPECT_FALSE(fasta_chunk_parse(reinterpret_cast<uint8_t *>(slice.data()), static_cast<int32_t>(slice.size()), nullptr,
                                 &r, nullptr, "x"));
  EXPECT_STREQ(r.name, "name one");
  EXPECT_EQ(seqio_test::bytes_of(&r), "ACGT");
  EXPECT_EQ(r.qualities, nullptr);
  std::string blank = ">\nA\n";
  EXPECT_FALSE(fasta_chunk_parse(reinterpret_cast<uint8_t *>(blank.data()), 4, nullptr, &r, nullptr, "x"));
  EXPECT_STREQ(r.name, "");
  std::string cut = ">abc";
  EXPECT_EXIT(fasta_chunk_parse(reinterpret_cast<uint8_t *>(cut.data()), 4, nullptr, &r, nullptr, "f.fa"),
              testing::ExitedWithCode(1), "^Fasta format error in file f.fa\n$");
}

// A record whose header line has no line feed fails on every path alike.
TEST(FastaReader, HeaderWithoutLineFeedFailsOnEveryPath) {
  ScratchDir dir;
  const std::string path = dir.file("cut.fa");
  ryx_test::write_file(path, ">a\nACGT\n>b");
  const std::string message = "^Fasta format error EOF in file " + path + ", record 2: the file ends inside the record\\.\n$";
  EXPECT_EXIT(seqio_test::read_for_each(path, 0, kSeqMaskReads, false), testing::ExitedWithCode(1), message);
  EXPECT_EXIT(seqio_test::read_pull(path, 0, kSeqMaskReads, false), testing::ExitedWithCode(1), message);
  EXPECT_EXIT(seqio_test::read_db(path, 0, kSeqMaskReads, false, false), testing::ExitedWithCode(1), message);
}

// The count behind the splitters against a plain loop: every length 0 to
// 70 at every alignment, with and without white space and a byte outside
// the set at each place (in the sixteen-byte steps and in the last,
// overlapping one).
TEST(FastaReader, CountInSetMatchesAPlainLoop) {
  std::mt19937 random(7);
  const std::string line = "ACGTNacgtn-*.RY \t\r\n";
  const std::string quality = "!#5I@+~hJ \t\r\n";
  struct Set {
    const SequenceByteSet *set;
    const std::string *inside;
    uint8_t classes;
  } sets[] = {{&kSequenceSetLine, &line, kSequenceByteResidue | kSequenceByteSpace | kSequenceByteLineFeed},
              {&kSequenceSetQualityLine, &quality, kSequenceByteQuality | kSequenceByteSpace | kSequenceByteLineFeed}};
  for (const Set &set : sets) {
    for (int64_t n = 0; n <= 70; n++) {
      for (int round = 0; round < 20; round++) {
        std::vector<uint8_t> bytes(static_cast<size_t>(n) + 32);
        const size_t shift = static_cast<size_t>(round % 16);
        uint8_t *data = bytes.data() + shift;
        for (int64_t i = 0; i < n; i++) data[i] = static_cast<uint8_t>((*set.inside)[random() % set.inside->size()]);
        if (round % 2 == 1 && n > 0) data[random() % n] = "\x00\x7f\x80\xff>"[random() % 5];
        int64_t want = 0;
        for (int64_t i = 0; i < n; i++) {
          if ((sequence_byte_class[data[i]] & set.classes) == 0) {
            want = -1 - i;
            break;
          }
          if (!seq_is_space(data[i])) want++;
        }
        ASSERT_EQ(fasta_count_in_set(data, n, *set.set), want) << "length " << n << " round " << round;
      }
    }
  }
}

// FASTA's splitter checks every byte of the sequence lines in its vector
// loop: a bad byte at each place of a sixteen-byte step, in a record that
// starts at each place of a block, is refused with its record number, and
// the same text without the bad byte splits as fasta_chunk_find_starts
// splits it.
TEST(FastaReader, SplitterChecksEveryByteAcrossBlocks) {
  std::string text;
  for (int r = 0; r < 40; r++) text += ">r" + std::to_string(r) + " x|1\n" + std::string(7 + r, "ACGTN"[r % 5]) + "\n";
  for (size_t cut = 1; cut < 70; cut += 3) {
    const std::vector<std::string> blocks = {text.substr(0, cut), text.substr(cut)};
    void *plain = fasta_new_split_state();
    void *checked = fasta_new_split_state();
    EXPECT_EQ(starts_of(blocks, checked, fasta_chunk_scan_starts), starts_of(blocks, plain, fasta_chunk_find_starts));
    fasta_end_of_input(checked, nullptr, "x");
    fasta_free_split_state(plain);
    fasta_free_split_state(checked);
  }
  for (size_t at = text.find("r20"); at < text.find(">r23"); at++) {
    if (text[at] != 'A' && text[at] != 'C' && text[at] != 'G' && text[at] != 'T' && text[at] != 'N') continue;
    std::string bad = text;
    bad[at] = '\x7f';
    const int record = bad.substr(0, at).find(">r22") != std::string::npos   ? 23
                       : bad.substr(0, at).find(">r21") != std::string::npos ? 22
                                                                              : 21;
    EXPECT_EXIT(
        {
          void *state = fasta_new_split_state();
          starts_of({bad.substr(0, 100), bad.substr(100)}, state, fasta_chunk_scan_starts);
        },
        testing::ExitedWithCode(1),
        "^Fasta format error in file x, record " + std::to_string(record) + ": a byte that cannot belong to a sequence")
        << at;
  }
}

TEST(FastaQualityReader, ValuesOnEveryPath) {
  ScratchDir dir;
  // 300 is stored modulo 256; a negative value as 0; the last value of the
  // file has no whitespace after it and is kept.
  const std::string path = dir.file("q.qual");
  ryx_test::write_file(path, "#comment\n# another\n>q1 x\r\n10 20 -5 300\n\n>q2\n 7\t8\n9\n>q3\n\n>q4\n1 2 33");
  const std::vector<Rec> want = {rec("q1 x", std::string("\x0a\x14\x00\x2c", 4)), rec("q2", "\x07\x08\x09"),
                                 rec("q3", ""), rec("q4", "\x01\x02\x21")};
  // The database hands the values out from get and get_qualities alike.
  EXPECT_EQ(seqio_test::read_db(path, 0, kSeqFormatFastaQuality, false, false), want);
  std::vector<Rec> with_qualities = want;
  for (Rec &r : with_qualities) {
    r.has_quality = true;
    r.quality = r.residues;
  }
  EXPECT_EQ(seqio_test::read_db(path, 0, kSeqFormatFastaQuality, true, true), with_qualities);
  // Streaming delivers them as the main records.
  EXPECT_EQ(seqio_test::read_for_each(path, 0, kSeqFormatFastaQuality, false), want);
  EXPECT_EQ(seqio_test::read_pull(path, 0, kSeqFormatFastaQuality, true), want);
  // The mask of the reads does not take a quality file.
  testing::internal::CaptureStderr();
  EXPECT_EQ(seq_db_open(path.c_str(), 0, kSeqMaskReads, 0, 0), nullptr);
  testing::internal::GetCapturedStderr();
}

// Refusals with the record they name, alike on the database path and on
// both streaming paths.
TEST(FastaQualityReader, RefusalsOnEveryPath) {
  const char *kBadValue = "a byte that cannot belong to a quality value.";
  const struct {
    std::string text;
    int record;
    const char *reason;
    bool cut;
  } cases[] = {
      {">q\n10 2x 3\n", 1, kBadValue, false},
      {"# c\n>q\n10\n>r\n1 2\n3 4 5\x01\n", 2, kBadValue, false},
      {">q\n10\n>r\n1 2 >s\n", 2, kBadValue, false},
      {std::string(">q\n10\n>r\n1 \0 2\n", 15), 2, kBadValue, false},
      {">q\n10\n>r\n1 2 3.5\n", 2, kBadValue, false},
      {">q\n10\n>r", 2, "the file ends inside the record.", true},
  };
  ScratchDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.file("bad.qual");
    ryx_test::write_file(path, c.text);
    const auto expected = testing::Eq(std::string("Fasta qual format error") + (c.cut ? " EOF" : "") + " in file " +
                                      path + ", record " + std::to_string(c.record) + ": " + c.reason + "\n");
    EXPECT_EXIT(seqio_test::read_db(path, 0, kSeqFormatFastaQuality, false, false), testing::ExitedWithCode(1),
                expected);
    EXPECT_EXIT(seqio_test::read_for_each(path, 0, kSeqFormatFastaQuality, false), testing::ExitedWithCode(1),
                expected);
    EXPECT_EXIT(seqio_test::read_pull(path, 0, kSeqFormatFastaQuality, true), testing::ExitedWithCode(1), expected);
  }
  // The values of a record against its read's residues.
  seq_record_t values = {};
  values.length = 3;
  fasta_qual_check_values(&values, 3, "q.qual", 4);
  EXPECT_EXIT(fasta_qual_check_values(&values, 4, "q.qual", 4), testing::ExitedWithCode(1),
              testing::Eq("Fasta qual format error in file q.qual, record 4: fewer quality values than the read has "
                          "residues.\n"));
  EXPECT_EXIT(fasta_qual_check_values(&values, 2, "q.qual", 5), testing::ExitedWithCode(1),
              testing::Eq("Fasta qual format error in file q.qual, record 5: more quality values than the read has "
                          "residues.\n"));
}

// The offset file fixture: a 21-byte header, 4 bytes of its owner, the FASTA
// text and bytes after the region.
TEST(FastaOffsetReader, ReadsExactlyTheEmbeddedText) {
  ScratchDir dir;
  const std::string path = dir.file("stage.fof");
  ryx_test::write_file(path, ryx_test::hex_fixture("seqio/stage_two_records.fof.hex"));
  const std::vector<Rec> want = {rec("a", "ACGT"), rec("b x", "GG")};
  EXPECT_EQ(seqio_test::read_db(path, 0, kSeqFormatFastaOffset, false, false), want);
  EXPECT_EQ(seqio_test::read_db(path, 0, kSeqFormatFastaOffset, false, true), want);
  seq_db_t *db = seq_db_open(path.c_str(), 0, kSeqFormatFastaOffset, 0, 0);
  EXPECT_EQ(static_cast<seq_db_stream_impl_t *>(db->impl)->data_start, 25);
  seq_db_free(db);
}

std::string fof(uint64_t offset, uint64_t length, const std::string &rest) {
  std::string out = ".fof";
  out.push_back('\0');
  for (uint64_t v : {offset, length})
    for (int i = 0; i < 8; i++) out.push_back(static_cast<char>(v >> (8 * i)));
  return out + rest;
}

TEST(FastaOffsetReader, Errors) {
  ScratchDir dir;
  struct Case {
    const char *name;
    std::string text;
    const char *message;  // with %s for the path where there is one
  };
  const Case cases[] = {
      {"text not starting with '>'", fof(21, 6, "ACGT\n>"), "Fasta file format error in file %s"},
      {"header line cut by the region", fof(21, 4, ">name\nACGT\n"), "Fasta file format error in file %s"},
  };
  for (const Case &c : cases) {
    const std::string path = dir.file("bad.fof");
    ryx_test::write_file(path, c.text);
    std::string message = c.message;
    message.replace(message.find("%s"), 2, path);
    EXPECT_EXIT(seqio_test::read_db(path, 0, kSeqFormatFastaOffset, false, false), testing::ExitedWithCode(1),
                "^" + message + "\n$")
        << c.name;
  }
  // Header checks of fof_open itself (detection already refuses both).
  with_stream(".fox\0", [](input_stream_t *in, const std::string &) {
    EXPECT_EXIT(fof_open(in, nullptr), testing::ExitedWithCode(1), "^Unable to read fasta offset file\n$");
  });
  with_stream(std::string(".fof\x01", 5) + std::string(16, '\0'), [](input_stream_t *in, const std::string &) {
    EXPECT_EXIT(fof_open(in, nullptr), testing::ExitedWithCode(1), "^Fasta offset version error\n$");
  });
  with_stream(std::string(".fof\0\x15\0\0", 8), [](input_stream_t *in, const std::string &) {
    EXPECT_EXIT(fof_open(in, nullptr), testing::ExitedWithCode(1), "^Error reading file: early termination\n$");
  });
}

}  // namespace
