// Which bytes may stand in the text of a sequence file.
//
// Every reader of sequence text (the FASTA and FASTQ readers of seqio/, the
// streaming parser and the FASTA/FASTQ parser of the FM mapper) refuses the
// same bytes through this one table, so a file that one program refuses is
// refused by all of them. A reader looks a byte up in the loop that already
// reads it; no second pass over the data is needed.
//
// Classes of a byte (bits, a byte may hold several):
//   residue   letters A-Z and a-z, '-', '*' and '.': a base, an ambiguity
//             code, a gap, a stop or a no-call
//   colour    '0' to '3' and '.': the colour calls of colour-space reads
//   space     space, tab, carriage return, vertical tab, form feed
//   quality   '!' to '~': a FASTQ quality character
// Every other byte (NUL and the other control bytes, DEL, bytes at or above
// 0x80, and the remaining punctuation such as '@', '+' or '>') belongs to no
// sequence.
#pragma once

#include <array>
#include <cstdint>

enum : uint8_t {
  kSequenceByteResidue = 1,
  kSequenceByteColour = 2,
  kSequenceByteSpace = 4,
  kSequenceByteQuality = 8,
};

namespace sequence_text_detail {

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> classes{};
  for (int b = 'A'; b <= 'Z'; b++) classes[b] |= kSequenceByteResidue;
  for (int b = 'a'; b <= 'z'; b++) classes[b] |= kSequenceByteResidue;
  for (uint8_t b : {'-', '*', '.'}) classes[b] |= kSequenceByteResidue;
  for (uint8_t b : {'0', '1', '2', '3', '.'}) classes[b] |= kSequenceByteColour;
  for (uint8_t b : {' ', '\t', '\r', '\v', '\f'}) classes[b] |= kSequenceByteSpace;
  for (int b = '!'; b <= '~'; b++) classes[b] |= kSequenceByteQuality;
  return classes;
}

}  // namespace sequence_text_detail

// Class bits of every byte value.
inline constexpr std::array<uint8_t, 256> sequence_byte_class = sequence_text_detail::make_classes();

// True when b may stand in a sequence line: a residue, or a colour call
// when colour is true.
inline bool sequence_byte_is_residue(uint8_t b, bool colour) {
  return (sequence_byte_class[b] & (colour ? (kSequenceByteResidue | kSequenceByteColour) : kSequenceByteResidue)) != 0;
}

// True when b may stand in a FASTQ quality line.
inline bool sequence_byte_is_quality(uint8_t b) { return (sequence_byte_class[b] & kSequenceByteQuality) != 0; }

// True for the white space a reader skips inside a line (not the line feed).
inline bool sequence_byte_is_space(uint8_t b) { return (sequence_byte_class[b] & kSequenceByteSpace) != 0; }

// The refusal of a malformed sequence file, worded the same by every program
// that reads the format: "<format> format error in file <path>, record <n>:
// <reason>.\n" on standard error, then the process ends with status 1.
// format is "Fasta" or "Fastq"; record counts the records of that file from
// 1 (the record being read when the fault was found); reason is one of the
// texts below, or another short lower-case phrase.
[[noreturn]] void sequence_text_refuse(const char *format, const char *path, uint64_t record, const char *reason);

// Reasons shared by the readers.
inline constexpr const char *kSequenceTextBadResidue = "a byte that cannot belong to a sequence";
inline constexpr const char *kSequenceTextBadQuality = "a quality byte outside '!' to '~'";
inline constexpr const char *kSequenceTextCutRecord = "the file ends inside the record";
inline constexpr const char *kSequenceTextQualityLength = "the quality line is not as long as the sequence";
inline constexpr const char *kSequenceTextNoHeader = "a record does not start with its header line";
inline constexpr const char *kSequenceTextTrailing = "bytes after the last record";
