// Colour-space readers (SOLiD colour files and colour-space FASTQ):
// decoding, dotted reads and their report, qualities, empty records,
// comments, markers and the errors of both formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seq_read_paths.h"
#include "seqio/colour_code.h"
#include "seqio/colour_space_reader.h"
#include "seqio/seq_db.h"
#include "seqio/seq_format.h"
#include "seqio/seq_record.h"
#include "seqio/seq_stream.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
using ryx_test::ScratchDir;
using seqio_test::QualityOffsetGuard;
using seqio_test::Rec;

constexpr uint32_t kMask = kSeqMaskReads;

// Builds an expected record without qualities; rec_q builds one that has them.
Rec rec(const std::string &name, const std::string &residues) { return {name, residues, false, ""}; }
Rec rec_q(const std::string &name, const std::string &residues, const std::string &quality) {
  return {name, residues, true, quality};
}
// Turns small integers into raw bytes, so codes({3, 2, 0, 3}) is the four bytes 3, 2, 0, 3. This
// is how residues look when read with 2 as the second argument.
std::string codes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Writes the text, gzip-compressed when gz is set, and returns its path.
std::string write(const ScratchDir &dir, const std::string &name, const std::string &text, bool gz = false) {
  const std::string path = dir.file(name);
  seqio_test::write_maybe_gzip(path, text, gz);
  return path;
}

TEST(ColourCode, DecodesFromThePrimer) {
  struct Case {
    char primer;
    const char *colours;
    std::string codes;
  };
  // Each expected code is the previous code XOR the colour, starting from the primer's code (A0 C1
  // G2 T3). For 'T' and "0123": 3^0=3, 3^1=2, 2^2=0, 0^3=3. Lower-case primers are accepted, and
  // an empty colour string still decodes successfully to nothing.
  const Case cases[] = {
      {'T', "0123", codes({3, 2, 0, 3})},  // T G A T
      {'g', "3210", codes({1, 3, 2, 2})},  // C T G G
      {'A', "0000", codes({0, 0, 0, 0})},
      {'c', "1", codes({0})},
      {'a', "", ""},
  };
  for (const Case &c : cases) {
    const std::string colours = c.colours;
    // The output is filled with '?', so any byte the decoder fails to write would show up in the
    // comparison.
    std::string out(colours.size(), '?');
    ASSERT_TRUE(colour_decode(colour_primer_code(c.primer), reinterpret_cast<const uint8_t *>(colours.data()),
                              static_cast<uint32_t>(colours.size()), reinterpret_cast<uint8_t *>(out.data())));
    EXPECT_EQ(out, c.codes) << c.primer << colours;
  }
  EXPECT_EQ(colour_primer_code('N'), -1);
  uint8_t out[2];
  // '4' is not a colour call, so decoding "14" fails.
  EXPECT_FALSE(colour_decode(0, reinterpret_cast<const uint8_t *>("14"), 2, out));
}

// Both formats on every path, as codes and as letters, plain and gzip.
TEST(ColourSpace, FourPathsDecodeAlike) {
  // The offset of 33 is in force for this test. A quality byte is its character minus 33, and the
  // primer's quality is dropped: "!ABCD" gives 0x20 to 0x23 for the four colours. In r2, "#@@$%"
  // drops '#' and gives 31, 31, 3, 4.
  QualityOffsetGuard offsets(33);
  ScratchDir dir;
  struct Case {
    const char *name;
    std::string text;
    std::vector<Rec> as_codes;
    std::vector<Rec> as_letters;
    bool qualities;
  };
  // One dot anywhere makes the whole read dotted, so "T0.23" becomes four 4s, or "NNNN" as
  // letters. An empty line under a header gives an empty record, and colours may run over several
  // lines, as in r2. In r6, "A33" decodes as 0^3=3 (T) then 3^3=0 (A).
  const Case cases[] = {
      {"SOLiD",
       "# Title: run 1\n# another comment\n>r1_F3\nT0123\n>r2\ng32\n10\n>dotted\nT0.23\n>empty\n>blank\n\n>r6\nA33\n",
       {rec("r1_F3", codes({3, 2, 0, 3})), rec("r2", codes({1, 3, 2, 2})), rec("dotted", codes({4, 4, 4, 4})),
        rec("empty", ""), rec("blank", ""), rec("r6", codes({3, 0}))},
       {rec("r1_F3", "TGAT"), rec("r2", "CTGG"), rec("dotted", "NNNN"), rec("empty", ""), rec("blank", ""),
        rec("r6", "TA")},
       false},
      {"colour-space FASTQ",
       "# comment\n@r1\nT0123\n+\n!ABCD\n@r2 two lines\nG3\n210\n+r2\n#@@\n$%\n@dotted\nT..\n+\n!!!\n@empty\n+\n"
       "@crlf\r\nC10\r\n+\r\n!&'\r\n",
       {rec_q("r1", codes({3, 2, 0, 3}), "\x20\x21\x22\x23"),
        rec_q("r2 two lines", codes({1, 3, 2, 2}), "\x1f\x1f\x03\x04"),
        rec_q("dotted", codes({4, 4}), "\0\0"s), rec_q("empty", "", ""), rec_q("crlf", codes({0, 0}), "\x05\x06")},
       {rec_q("r1", "TGAT", "\x20\x21\x22\x23"), rec_q("r2 two lines", "CTGG", "\x1f\x1f\x03\x04"),
        rec_q("dotted", "NN", "\0\0"s), rec_q("empty", "", ""), rec_q("crlf", "AA", "\x05\x06")},
       true},
  };
  for (const Case &c : cases) {
    for (bool gz : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gz ? ", gzip" : ", plain"));
      // Every case and compression reuses the name "colours", overwriting the previous file.
      const std::string path = write(dir, "colours", c.text, gz);
      // With 2 the reader hands out codes; with 0 it hands out letters, as the two expected lists
      // show.
      seqio_test::expect_four_paths(path, 2, kMask, c.qualities, c.as_codes);
      seqio_test::expect_four_paths(path, 0, kMask, c.qualities, c.as_letters);
    }
  }
}

// The count of dotted reads and the end-of-file reports.
void count_record(seq_record_t *, void *user) { ++*static_cast<int *>(user); }

TEST(ColourSpace, DottedReadsAreCountedAndReported) {
  ScratchDir dir;
  // Reads b and c are dotted, giving 2 of 4. In the csfastq file only a is dotted, giving 1 of 2.
  // The clean file has no dots and must print nothing.
  const std::string solid = write(dir, "dots.csfasta", ">a\nT0123\n>b\nT0.23\n>c\nG.\n>d\nA1\n");
  const std::string csfastq = write(dir, "dots.csfq", "@a\nT.1\n+\n!!!\n@b\nT01\n+\n!!!\n");
  const std::string clean = write(dir, "clean.csfasta", ">a\nT0123\n");
  const std::string solid_report =
      "In file " + solid + ": Ignored 2 sequences out of 4 due to dots in Solid data format.\n";
  const std::string csfastq_report =
      "In file " + csfastq + ": Ignored 1 sequences out of 2 due to dots in csfastq data format.\n";

  // Streaming counts every dotted read once, with any number of parsers.
  for (int cpus : {1, 8}) {
    seqio_test::CpusGuard guard(cpus);
    int n = 0;
    testing::internal::CaptureStderr();
    seq_for_each(solid.c_str(), 2, kMask, 1, count_record, &n);
    seq_for_each(csfastq.c_str(), 2, kMask, 1, count_record, &n);
    seq_for_each(clean.c_str(), 2, kMask, 1, count_record, &n);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), solid_report + csfastq_report);
    EXPECT_EQ(n, 7);
  }
  // Without the report flag nothing is printed.
  int n = 0;
  testing::internal::CaptureStderr();
  // Passing 0 as the report flag leaves stderr empty even though the file has dots.
  seq_for_each(solid.c_str(), 2, kMask, 0, count_record, &n);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The database counts each dotted read while indexing; fetching one
  // counts it again.
  seq_db_t *db = seq_db_open(solid.c_str(), 2, kMask, 0, 0);
  ASSERT_NE(db, nullptr);
  testing::internal::CaptureStderr();
  seq_db_report(db, solid.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), solid_report);
  // Record 1 is the dotted read b, so fetching it raises the count from 2 to 3.
  seq_record_release(db->get(db, 1));
  testing::internal::CaptureStderr();
  seq_db_report(db, solid.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "In file " + solid + ": Ignored 3 sequences out of 4 due to dots in Solid data format.\n");
  seq_db_free(db);
  // The database of the clean file counted no dots, so its report is empty.
  db = seq_db_open(clean.c_str(), 2, kMask, 0, 0);
  testing::internal::CaptureStderr();
  seq_db_report(db, clean.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  seq_db_free(db);
}

TEST(ColourSpaceThreads, DottedReadsCountedByEveryParser) {
  // Parsers on all threads add to one count.
  std::string text;
  // Every third read, starting with r0, has a dot, which makes exactly 20000 of the 60000 dotted.
  for (int i = 0; i < 60000; i++) text += ">r" + std::to_string(i) + (i % 3 == 0 ? "\nT0.2301\n" : "\nT012301\n");
  ScratchDir dir;
  const std::string path = write(dir, "many.csfasta", text);
  seqio_test::CpusGuard guard(8);
  int n = 0;
  testing::internal::CaptureStderr();
  seq_for_each(path.c_str(), 2, kMask, 1, count_record, &n);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "In file " + path + ": Ignored 20000 sequences out of 60000 due to dots in Solid data format.\n");
  // Dotted reads are still delivered, so all 60000 reach the callback.
  EXPECT_EQ(n, 60000);
}

TEST(ColourSpace, QualityLinesStartingWithAtSign) {
  // More than 1024 reads put the starts in the offset index; quality lines
  // that begin with '@' (the primer's quality included) are markers.
  QualityOffsetGuard offsets(33);
  std::string text;
  std::vector<Rec> want;
  for (int i = 0; i < 1500; i++) {
    const bool at = i % 2 == 0;
    // Five quality bytes follow each four colours. The first line holds only the primer's quality,
    // which is dropped, and the next line starts with '@' in every read. The reader has to count
    // quality bytes rather than treat a line that starts with '@' as a header.
    text += "@r" + std::to_string(i) + "\nT0123\n+\n" + (at ? "@" : "!") + "\n@" + std::to_string(i % 10) + "AB\n";
    // '@' is 31 above the offset, the digit 15 to 24, 'A' and 'B' 32 and 33.
    const std::string quality = std::string(1, 31) + static_cast<char>(15 + i % 10) + "\x20\x21";
    want.push_back(rec_q("r" + std::to_string(i), "TGAT", quality));
  }
  ScratchDir dir;
  const std::string path = write(dir, "at.csfq", text);
  seqio_test::expect_four_paths(path, 0, kMask, true, want);
}

TEST(ColourSpace, Errors) {
  struct Case {
    const char *text;
    const char *indexed;   // message of the database path, %s for the path
    const char *streamed;  // message of the streaming paths
  };
  // These messages are regular expressions, so literal periods are escaped. %s stands for the file
  // path.
  const char *kCut2 = "Color space fastq format error EOF in file %s, record 2: the file ends inside the record\\.";
  const char *kSolidCut = "Solid format error EOF in file %s, record 2: the file ends inside the record\\.";
  const char *kSolidPrimer =
      "Solid format error in file %s, record 2: the colours do not start with a primer base A, C, G or T\\.";
  const char *kSolidByte = "Solid format error in file %s, record 2: a byte that cannot belong to a sequence\\.";
  // Each case is record 2 unless it says otherwise. The first byte after blank lines and leading
  // spaces must be a primer base, so " 1T01" fails on the '1'. A '>' inside a line, non-ASCII
  // bytes and a letter on a continuation line all count as bytes that cannot belong to a sequence.
  // "!!" gives two quality bytes where three are needed (the primer plus two colours), so record 1
  // is cut.
  const Case cases[] = {
      {">r\nT01\n>s", kSolidCut, kSolidCut},
      {">r\nT01\n>s\nX01\n", kSolidPrimer, kSolidPrimer},
      {">r\nT01\n>s\n\n 1T01\n", kSolidPrimer, kSolidPrimer},
      {">r\nT01\n>s\nT041\n", kSolidByte, kSolidByte},
      {">r\nT01\n>s\nT0-1\n", kSolidByte, kSolidByte},
      {">r\nT01\n>s\nT01\n2A3\n", kSolidByte, kSolidByte},
      {">r\nT01\n>s\nT01\xc3\xa9\n", kSolidByte, kSolidByte},
      {">r\nT01\n>s\nT01 >t\n", kSolidByte, kSolidByte},
      {"@r\nT01\n+\n!!!\n@s", kCut2, kCut2},
      {"@r\nT01\n+\n!!\n",
       "Color space fastq format error EOF in file %s, record 1: the file ends inside the record\\.",
       "Color space fastq format error EOF in file %s, record 1: the file ends inside the record\\."},
      {"@r\nT01\n+\n!!!\n@s\nT0\n+", kCut2, kCut2},
      {"@r\nT01\n+\n!!!\nX\n",
       "Color space fastq format error in file %s, record 2: a record does not start with its header line\\.",
       "Color space fastq format error in file %s, record 2: a record does not start with its header line\\."},
      {"@r\nT01\n+\n!!!\n@s\nX01\n+\n!!!\n",
       "Color space fastq format error in file %s, record 2: the colours do not start with a primer base A, C, G or "
       "T\\.",
       "Color space fastq format error in file %s, record 2: the colours do not start with a primer base A, C, G or "
       "T\\."},
      {"@r\nT01\n+\n!!!\n@s\n\n 3T1\n+\n!!!\n",
       "Color space fastq format error in file %s, record 2: the colours do not start with a primer base A, C, G or "
       "T\\.",
       "Color space fastq format error in file %s, record 2: the colours do not start with a primer base A, C, G or "
       "T\\."},
      // A letter among the colours.
      {"@r\nT01\n+\n!!!\n@s\nT0A\n+\n!!!\n",
       "Color space fastq format error in file %s, record 2: a byte that cannot belong to a sequence\\.",
       "Color space fastq format error in file %s, record 2: a byte that cannot belong to a sequence\\."},
      // A digit that is no colour call is no sequence byte at all.
      {"@r\nT01\n+\n!!!\n@s\nT05\n+\n!!!\n",
       "Color space fastq format error in file %s, record 2: a byte that cannot belong to a sequence\\.",
       "Color space fastq format error in file %s, record 2: a byte that cannot belong to a sequence\\."},
      {"@r\nT0.\n+\n!!\x7f\n",
       "Color space fastq format error in file %s, record 1: a quality byte outside '!' to '~'\\.",
       "Color space fastq format error in file %s, record 1: a quality byte outside '!' to '~'\\."},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = write(dir, "bad", c.text);
    // Replaces the first %s with the path and anchors the message so that it must match stderr in
    // full, ending with a line feed.
    auto pattern = [&path](std::string message) { return "^" + message.replace(message.find("%s"), 2, path) + "\n$"; };
    // The database path and both streaming paths must refuse each case. The indexed and streamed
    // messages are kept as separate fields so the two can differ, although every case here gives
    // the same text.
    EXPECT_EXIT(seqio_test::read_db(path, 0, kMask, false, false), testing::ExitedWithCode(1), pattern(c.indexed));
    EXPECT_EXIT(seqio_test::read_for_each(path, 0, kMask, true), testing::ExitedWithCode(1), pattern(c.streamed));
    EXPECT_EXIT(seqio_test::read_pull(path, 0, kMask, false), testing::ExitedWithCode(1), pattern(c.streamed));
  }
  // The chunk parser's own checks of the quality part.
  for (const char *slice : {"@r\nT01\n+", "@r\nT01\n+\n!!"}) {
    std::string bytes = slice;
    // The records start zeroed because the parser's process exit leaves them unused.
    seq_record_t record = {};
    seq_record_t quality = {};
    EXPECT_EXIT(csfastq_chunk_parse(reinterpret_cast<uint8_t *>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                    nullptr, &record, &quality, "slice"),
                testing::ExitedWithCode(1), "^Fastq format error in file slice\n$");
  }
}

}  // namespace
