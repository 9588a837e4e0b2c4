// The one table of bytes that may stand in sequence text.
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
  }
  // The bytes a FASTQ record uses as markers never pass as residues.
  for (int marker : {int{'@'}, int{'+'}, int{'>'}, int{'\n'}, 0, 0x80, 0xFF, 0x7F}) {
    EXPECT_FALSE(sequence_byte_is_residue(static_cast<uint8_t>(marker), true)) << marker;
  }
}

}  // namespace

namespace {

TEST(SequenceText, RefusalNamesFormatFileRecordAndReason) {
  EXPECT_EXIT(sequence_text_refuse("Fastq", "reads.fq", 12, kSequenceTextBadResidue), testing::ExitedWithCode(1),
              "^Fastq format error in file reads\\.fq, record 12: a byte that cannot belong to a sequence\\.\n$");
}

}  // namespace
