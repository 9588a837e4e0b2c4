// The one table of bytes that may stand in sequence text, its sixteen-byte
// form and the wording of a refusal.
#include "common/sequence_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SequenceText, ClassesOfEveryByte) {
  const std::string residues = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-*.";
  const std::string colours = "0123.";
  const std::string spaces = " \t\r\v\f";
  for (int b = 0; b < 256; b++) {
    const uint8_t byte = static_cast<uint8_t>(b);
    const bool residue = residues.find(static_cast<char>(b)) != std::string::npos;
    const bool colour = colours.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(sequence_byte_is_residue(byte, false), residue && b != 0) << b;
    EXPECT_EQ(sequence_byte_is_residue(byte, true), (residue || colour) && b != 0) << b;
    EXPECT_EQ(sequence_byte_is_quality(byte), b >= '!' && b <= '~') << b;
    EXPECT_EQ(sequence_byte_is_space(byte), spaces.find(static_cast<char>(b)) != std::string::npos && b != 0) << b;
    EXPECT_EQ((sequence_byte_class[b] & kSequenceByteLineFeed) != 0, b == '\n') << b;
  }
  // The bytes a FASTQ record uses as markers never pass as residues.
  for (int marker : {int{'@'}, int{'+'}, int{'>'}, int{'\n'}, 0, 0x80, 0xFF, 0x7F}) {
    EXPECT_FALSE(sequence_byte_is_residue(static_cast<uint8_t>(marker), true)) << marker;
  }
}

// Each byte value at each of the sixteen lanes, among bytes of the set and
// among bytes outside it: the vector mask agrees with the table.
TEST(SequenceText, SixteenByteSetsAgreeWithTheTable) {
  struct Case {
    const SequenceByteSet *set;
    uint8_t classes;
    uint8_t inside;   // a byte of the set
    uint8_t outside;  // a byte not in it
  } cases[] = {
      {&kSequenceSetResidue, kSequenceByteResidue, 'A', '\n'},
      {&kSequenceSetQuality, kSequenceByteQuality, 'I', ' '},
      {&kSequenceSetLine, kSequenceByteResidue | kSequenceByteSpace | kSequenceByteLineFeed, '\n', '0'},
      {&kSequenceSetColourLine,
       kSequenceByteResidue | kSequenceByteColour | kSequenceByteSpace | kSequenceByteLineFeed, '2', '@'},
      {&kSequenceSetQualityLine, kSequenceByteQuality | kSequenceByteSpace | kSequenceByteLineFeed, '\r', 0},
  };
  for (const Case &c : cases) {
    const SequenceByteSetVectors vectors = sequence_byte_set_load(*c.set);
    for (int lane = 0; lane < 16; lane++) {
      for (int b = 0; b < 256; b++) {
        const bool in = (sequence_byte_class[b] & c.classes) != 0;
        for (uint8_t fill : {c.inside, c.outside}) {
          uint8_t bytes[16];
          for (uint8_t &x : bytes) x = fill;
          bytes[lane] = static_cast<uint8_t>(b);
          const unsigned mask = sequence_byte_set_mask(vectors, _mm_loadu_si128(reinterpret_cast<__m128i *>(bytes)));
          const unsigned others = fill == c.inside ? 0xFFFFu & ~(1u << lane) : 0u;
          ASSERT_EQ(mask, others | (in ? 1u << lane : 0u)) << "byte " << b << " lane " << lane;
          // Among the set's bytes, white space and line feeds are told apart.
          uint8_t classes[16];
          _mm_storeu_si128(reinterpret_cast<__m128i *>(classes),
                           sequence_byte_set_classify(vectors, _mm_loadu_si128(reinterpret_cast<__m128i *>(bytes))));
          const bool blank = (sequence_byte_class[b] & c.classes & ~(kSequenceByteSpace | kSequenceByteLineFeed)) == 0;
          if (in) {
            ASSERT_EQ((classes[lane] & c.set->blank) != 0, blank) << "byte " << b;
          }
        }
      }
    }
  }
}

TEST(SequenceText, RefusalNamesFormatFileRecordAndReason) {
  EXPECT_EXIT(sequence_text_refuse("Fastq", "reads.fq", 12, SequenceFault::kBadResidue), testing::ExitedWithCode(1),
              "^Fastq format error in file reads\\.fq, record 12: a byte that cannot belong to a sequence\\.\n$");
  EXPECT_EXIT(sequence_text_refuse("Fasta", "ref.fa", 3, SequenceFault::kCutRecord), testing::ExitedWithCode(1),
              "^Fasta format error EOF in file ref\\.fa, record 3: the file ends inside the record\\.\n$");
  EXPECT_EXIT(sequence_text_refuse("Fastq", "r.fq", 5, SequenceFault::kNoHeader), testing::ExitedWithCode(1),
              "^Fastq format error in file r\\.fq, record 5: a record does not start with its header line\\.\n$");
}

TEST(SequenceText, FaultOfAByte) {
  EXPECT_EQ(sequence_fault_of_byte('@', true), SequenceFault::kMarker);
  EXPECT_EQ(sequence_fault_of_byte('+', true), SequenceFault::kMarker);
  EXPECT_EQ(sequence_fault_of_byte('@', false), SequenceFault::kBadResidue);
  EXPECT_EQ(sequence_fault_of_byte(0, true), SequenceFault::kBadResidue);
}

}  // namespace
