// Scarf reader: records on every path with their qualities, empty and
// clamped fields, blank lines, many lines through the offset index, and
// the refusals, alike on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seq_read_paths.h"
#include "seqio/seq_format.h"
#include "test_support.h"

namespace {

using ryx_test::ScratchDir;
using seqio_test::QualityOffsetGuard;
using seqio_test::Rec;

constexpr uint32_t kMask = kSeqMaskReads;

// Builds an expected record that carries qualities: the flag is set, and the last member holds
// values already shifted by q64, not raw characters.
Rec rec_q(const std::string &name, const std::string &residues, const std::string &quality) {
  return {name, residues, true, quality};
}

// Quality characters minus 64, below 0 or above 127 stored as 0.
std::string q64(const std::string &chars) {
  std::string out;
  for (char c : chars) {
    // The cast to unsigned char keeps bytes above 0x7F positive before the shift. For example, 'h'
    // (104) gives 40, while '5' (53) gives -11 and is stored as 0, as the second record below
    // expects.
    const int v = static_cast<unsigned char>(c) - 64;
    out.push_back(static_cast<char>(v >= 0 && v <= 127 ? v : 0));
  }
  return out;
}

TEST(ScarfReader, LinesOnEveryPath) {
  // Offset 64 matches the subtraction in q64, so each expected quality is its character minus 64.
  QualityOffsetGuard offsets(64);
  const std::string text =
      "HWI-EAS100R:6:73:941:1973#0/1:GATCTGGAAG:hhhhhhhhgg\n"
      "HWI-EAS100R:6:73:942:17#0/2:NACG:BB5h\n"  // '5' lies below the offset
      "HWI-EAS100R:6:73:943:1#0/1::\n"           // no sequence, no qualities
      "HWI-EAS100R:6:73:944:2#0/1:ACGT:hhhh\r\n"  // CRLF
      "\n \r\n"                                   // blank lines
      "HWI-EAS100R:6:73:946:4#0/1:ac gt:h h h h\n"  // lower case, white space
      "HWI-EAS100R:6:73:945:3#0/1:TTTT:ghgh";     // no final line feed
  // Nine input lines give six records. The blank and white-space lines give none, the CRLF record
  // keeps no carriage return, and white space is dropped from both fields while lower case stays.
  const std::vector<Rec> want = {
      rec_q("HWI-EAS100R:6:73:941:1973#0/1", "GATCTGGAAG", q64("hhhhhhhhgg")),
      rec_q("HWI-EAS100R:6:73:942:17#0/2", "NACG", q64("BB5h")),
      rec_q("HWI-EAS100R:6:73:943:1#0/1", "", ""),
      rec_q("HWI-EAS100R:6:73:944:2#0/1", "ACGT", q64("hhhh")),
      rec_q("HWI-EAS100R:6:73:946:4#0/1", "acgt", q64("hhhh")),
      rec_q("HWI-EAS100R:6:73:945:3#0/1", "TTTT", q64("ghgh")),
  };
  // These are the same records as read without qualities: the flag is cleared and the quality
  // string is left empty.
  std::vector<Rec> plain = want;
  for (Rec &r : plain) r = {r.name, r.residues, false, ""};
  ScratchDir dir;
  for (bool gz : {false, true}) {
    SCOPED_TRACE(gz ? "gzip" : "plain");
    const std::string path = dir.file("reads");
    seqio_test::write_maybe_gzip(path, text, gz);
    // Each file is checked with qualities and then without, on all four read paths.
    seqio_test::expect_four_paths(path, 0, kMask, true, want);
    seqio_test::expect_four_paths(path, 0, kMask, false, plain);
  }
}

TEST(ScarfReader, ManyLinesThroughTheOffsetIndex) {
  QualityOffsetGuard offsets(64);
  std::string text;
  std::vector<Rec> want;
  for (int i = 0; i < 3000; i++) {
    const std::string name = "M:1:2:" + std::to_string(i) + ":" + std::to_string(i % 97) + "#0/1";
    // Sequences are one to four letters of ACGT followed by GATTACA, so 8 to 11 letters long. For
    // i = 2 that is ACG plus GATTACA, 10 letters.
    const std::string seq = std::string("ACGT").substr(0, 1 + i % 4) + "GATTACA";
    // Quality characters run from '@' (64) to 'g' (103), so their expected values run from 0 to
    // 39.
    const std::string qual(seq.size(), static_cast<char>('@' + i % 40));
    // Now and then a blank line, which the skips through the index pass
    // like the readers do.
    if (i % 7 == 3) text += i % 2 == 0 ? "\n" : " \r\n";
    text += name + ":" + seq + ":" + qual + "\n";
    want.push_back(rec_q(name, seq, q64(qual)));
  }
  ScratchDir dir;
  const std::string path = dir.file("many");
  ryx_test::write_file(path, text);
  seqio_test::expect_four_paths(path, 0, kMask, true, want);
}

// Every refusal, with the record it names, alike on the database path and
// on both streaming paths, with and without qualities; %s stands for the
// path.
TEST(ScarfReader, RefusalsOnEveryPath) {
  QualityOffsetGuard offsets(64);
  // A good first record puts every fault in record 2, the record number each message names.
  const std::string ok = "a:1:2:3:4#0/1:AC:hh\n";
  const char *kFields = "Scarf format error in file %s, record 2: the line ends before its quality field.";
  const char *kBadByte = "Scarf format error in file %s, record 2: a byte that cannot belong to a sequence.";
  const char *kBadQuality = "Scarf format error in file %s, record 2: a quality byte outside '!' to '~'.";
  const char *kShorter = "Scarf format error in file %s, record 2: the quality line is shorter than the sequence.";
  const char *kLonger = "Scarf format error in file %s, record 2: the quality line is longer than the sequence.";
  const char *kCut = "Scarf format error EOF in file %s, record 2: the file ends inside the record.";
  struct Case {
    const char *name;
    std::string text;
    const char *message;
  };
  // The NUL case passes its length, 20, because a char pointer alone would end the string at the
  // NUL. A seventh field still lands in the quality field: "hhhh:x" is six bytes against four
  // residues, so it is refused as too long rather than as a field error.
  const Case cases[] = {
      {"line ends inside the name", ok + "b:1:2\n", kFields},
      {"line ends inside the sequence", ok + "b:1:2:3:4:ACGT\n", kFields},
      {"a digit in the sequence", ok + "b:1:2:3:4:AC7T:hhhh\n", kBadByte},
      {"NUL in the sequence", ok + std::string("b:1:2:3:4:AC\0T:hhhh\n", 20), kBadByte},
      {"a control byte in the sequence", ok + "b:1:2:3:4:AC\x01T:hhhh\n", kBadByte},
      {"a byte above 0x7F in the sequence", ok + "b:1:2:3:4:AC\xe9T:hhhh\n", kBadByte},
      {"DEL among the qualities", ok + "b:1:2:3:4:ACGT:hh\x7fh\n", kBadQuality},
      {"too few qualities", ok + "b:1:2:3:4:ACGT:hhh\n", kShorter},
      {"too many qualities", ok + "b:1:2:3:4:ACGT:hhhhh\n", kLonger},
      {"a seventh field", ok + "b:1:2:3:4:ACGT:hhhh:x\n", kLonger},
      {"cut inside the qualities", ok + "b:1:2:3:4:ACGT:hh", kCut},
      {"cut inside the sequence", ok + "b:1:2:3:4:ACG", kCut},
      {"cut inside the name", ok + "b:1:2", kCut},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one path, and each case overwrites the file of the one before.
    const std::string path = dir.file("bad");
    ryx_test::write_file(path, c.text);
    std::string message = c.message;
    // The path replaces %s, and the message must match all of standard error, including its final
    // line feed.
    message.replace(message.find("%s"), 2, path);
    const auto expected = testing::Eq(message + "\n");
    // Each refusal must be identical with and without qualities, on the database, for-each and
    // pull paths, and each must end the process with code 1.
    for (bool qualities : {false, true}) {
      EXPECT_EXIT(seqio_test::read_db(path, 0, kMask, qualities, false), testing::ExitedWithCode(1), expected);
      EXPECT_EXIT(seqio_test::read_for_each(path, 0, kMask, qualities), testing::ExitedWithCode(1), expected);
      EXPECT_EXIT(seqio_test::read_pull(path, 0, kMask, qualities), testing::ExitedWithCode(1), expected);
    }
  }
}

}  // namespace
