// Which bytes may stand in the text of a sequence file, and how a reader
// refuses a file that breaks the rules.
//
// Every reader of sequence text (FASTA, FASTQ, colour-space FASTQ, SOLiD,
// GenBank, Scarf and the FASTA quality file: the readers and the streaming
// splitters of seqio/, the FASTA/FASTQ parser of the FM mapper) refuses the
// same files through this one table, so a file that one program refuses is
// refused by all of them, with the same message. A reader looks a byte up
// in the loop that already reads it; no second pass over the data is
// needed. The vector loops classify sixteen bytes at once with two
// byte-shuffle look-ups derived from the same table (SequenceByteSet).
//
// The rules of a record, the same in every reader:
//   - A line ends with a line feed; a carriage return is white space, so a
//     carriage return and line feed end a line as well.
//   - A record starts with its header line: '>' (FASTA) or '@' (FASTQ) as
//     the first byte of a line, the name running to the line's end. Between
//     FASTQ records only white space and line ends may stand; a FASTA
//     record runs up to the next line that starts with '>'.
//   - Sequence lines hold residues (letters, '-', '*', '.'; colour calls
//     '0' to '3' and '.' where colour space is read) and white space, which
//     is skipped. A FASTQ sequence ends at the line that starts with '+';
//     that line is required, and a '@' or '+' anywhere else in the sequence
//     is refused (a header where the '+' line is missing).
//   - FASTQ qualities are exactly as many bytes '!' to '~' as the sequence
//     has residues, over as many lines as it takes, white space skipped;
//     the count decides where the record ends, so a quality line may start
//     with '@'. Nothing but white space may follow the last quality byte
//     on its line.
//   - A file that ends inside a record (in its header line, before the
//     '+' line, inside the '+' line of a record with residues, or inside
//     its qualities) is cut.
//   - Blank lines (white space and line feeds) may stand before the first
//     record and between records; detection looks past them.
// The other text formats apply the same classes to their own layout (their
// readers say how): GenBank sequence lines hold residues besides position
// numbers, and the record must hold as many residues as its LOCUS line
// gives, when it gives a length; a Scarf line's sequence field holds residues and its quality
// field exactly as many quality bytes; SOLiD colours are a primer base and
// colour calls; the values of a FASTA quality file are decimal numbers.
//
// Classes of a byte (bits, a byte may hold several):
//   residue    letters A-Z and a-z, '-', '*' and '.': a base, an ambiguity
//              code, a gap, a stop or a no-call
//   colour     '0' to '3' and '.': the colour calls of colour-space reads
//   space      space, tab, carriage return, vertical tab, form feed
//   line feed  the line feed alone
//   quality    '!' to '~': a FASTQ quality character
//   value      '0' to '9' and '-': the bytes of a decimal quality value
// Every other byte (NUL and the other control bytes, DEL, bytes at or above
// 0x80, and the remaining punctuation such as '@', '+' or '>') belongs to no
// sequence.
#pragma once

#include <tmmintrin.h>

#include <array>
#include <cstdint>

enum : uint8_t {
  kSequenceByteResidue = 1,
  kSequenceByteColour = 2,
  kSequenceByteSpace = 4,
  kSequenceByteQuality = 8,
  kSequenceByteLineFeed = 16,
  kSequenceByteValue = 32,
};

namespace sequence_text_detail {

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> classes{};
  for (int b = 'A'; b <= 'Z'; b++) classes[b] |= kSequenceByteResidue;
  for (int b = 'a'; b <= 'z'; b++) classes[b] |= kSequenceByteResidue;
  for (uint8_t b : {'-', '*', '.'}) classes[b] |= kSequenceByteResidue;
  for (uint8_t b : {'0', '1', '2', '3', '.'}) classes[b] |= kSequenceByteColour;
  for (uint8_t b : {' ', '\t', '\r', '\v', '\f'}) classes[b] |= kSequenceByteSpace;
  classes['\n'] |= kSequenceByteLineFeed;
  for (int b = '!'; b <= '~'; b++) classes[b] |= kSequenceByteQuality;
  for (int b = '0'; b <= '9'; b++) classes[b] |= kSequenceByteValue;
  classes['-'] |= kSequenceByteValue;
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

// True for white space and the line feed: the bytes of blank lines.
inline bool sequence_byte_is_blank(uint8_t b) {
  return (sequence_byte_class[b] & (kSequenceByteSpace | kSequenceByteLineFeed)) != 0;
}

// --- Sixteen bytes at a time

// A set of bytes, the bytes whose class shares a bit with a class mask,
// as two 16-byte tables over the high and the low four bits of a byte:
// with r = high[b >> 4] & low[b & 15], b is in the set exactly when r is
// not zero, and among the set's bytes it is white space or a line feed
// exactly when r & blank is not zero. Each distinct pattern of low halves
// that a row of high halves holds, white space and the rest apart, gets a
// bit of its own, so a set of up to eight such patterns comes out exact;
// every set below is checked against the table when this header compiles.
struct SequenceByteSet {
  uint8_t high[16];
  uint8_t low[16];
  uint8_t blank;  // the bits of the white space and line feed patterns
};

namespace sequence_text_detail {

constexpr uint8_t kBlankClasses = kSequenceByteSpace | kSequenceByteLineFeed;

constexpr SequenceByteSet make_set(uint8_t mask) {
  SequenceByteSet set{};
  uint16_t patterns[8] = {};
  bool blank[8] = {};
  int count = 0;
  for (int row = 0; row < 16; row++) {
    for (bool white : {false, true}) {
      uint16_t pattern = 0;
      for (int low = 0; low < 16; low++) {
        const uint8_t classes = sequence_byte_class[row * 16 + low];
        // A byte counts as blank only when nothing else puts it in the set.
        const bool in = (classes & mask) != 0;
        const bool is_blank = (classes & mask & ~kBlankClasses) == 0;
        if (in && is_blank == white) pattern = static_cast<uint16_t>(pattern | (1u << low));
      }
      if (pattern == 0) continue;
      int bit = 0;
      while (bit < count && (patterns[bit] != pattern || blank[bit] != white)) bit++;
      if (bit == count) {
        if (count == 8) return SequenceByteSet{};  // more patterns than bits: fails the check below
        patterns[count] = pattern;
        blank[count] = white;
        count++;
      }
      set.high[row] = static_cast<uint8_t>(set.high[row] | (1u << bit));
      for (int low = 0; low < 16; low++)
        if ((pattern >> low) & 1) set.low[low] = static_cast<uint8_t>(set.low[low] | (1u << bit));
      if (white) set.blank = static_cast<uint8_t>(set.blank | (1u << bit));
    }
  }
  return set;
}

constexpr bool set_is_exact(const SequenceByteSet &set, uint8_t mask) {
  for (int b = 0; b < 256; b++) {
    const uint8_t r = set.high[b >> 4] & set.low[b & 15];
    const uint8_t classes = sequence_byte_class[b];
    if ((r != 0) != ((classes & mask) != 0)) return false;
    if (r != 0 && ((r & set.blank) != 0) != ((classes & mask & ~kBlankClasses) == 0)) return false;
  }
  return true;
}

}  // namespace sequence_text_detail

// The sets the readers use.
inline constexpr SequenceByteSet kSequenceSetResidue = sequence_text_detail::make_set(kSequenceByteResidue);
inline constexpr SequenceByteSet kSequenceSetQuality = sequence_text_detail::make_set(kSequenceByteQuality);
// What a sequence line may hold: residues, white space and line feeds.
inline constexpr SequenceByteSet kSequenceSetLine =
    sequence_text_detail::make_set(kSequenceByteResidue | kSequenceByteSpace | kSequenceByteLineFeed);
// The same with colour calls.
inline constexpr SequenceByteSet kSequenceSetColourLine = sequence_text_detail::make_set(
    kSequenceByteResidue | kSequenceByteColour | kSequenceByteSpace | kSequenceByteLineFeed);
// What the quality part of a FASTQ record may hold.
inline constexpr SequenceByteSet kSequenceSetQualityLine =
    sequence_text_detail::make_set(kSequenceByteQuality | kSequenceByteSpace | kSequenceByteLineFeed);
// What the colour lines of a SOLiD record may hold after the primer.
inline constexpr SequenceByteSet kSequenceSetColourCallLine =
    sequence_text_detail::make_set(kSequenceByteColour | kSequenceByteSpace | kSequenceByteLineFeed);
// What the value lines of a FASTA quality file may hold.
inline constexpr SequenceByteSet kSequenceSetValueLine =
    sequence_text_detail::make_set(kSequenceByteValue | kSequenceByteSpace | kSequenceByteLineFeed);

static_assert(sequence_text_detail::set_is_exact(kSequenceSetResidue, kSequenceByteResidue));
static_assert(sequence_text_detail::set_is_exact(kSequenceSetQuality, kSequenceByteQuality));
static_assert(sequence_text_detail::set_is_exact(kSequenceSetLine, kSequenceByteResidue | kSequenceByteSpace |
                                                                       kSequenceByteLineFeed));
static_assert(sequence_text_detail::set_is_exact(
    kSequenceSetColourLine, kSequenceByteResidue | kSequenceByteColour | kSequenceByteSpace | kSequenceByteLineFeed));
static_assert(sequence_text_detail::set_is_exact(kSequenceSetQualityLine, kSequenceByteQuality | kSequenceByteSpace |
                                                                              kSequenceByteLineFeed));
static_assert(sequence_text_detail::set_is_exact(kSequenceSetColourCallLine, kSequenceByteColour | kSequenceByteSpace |
                                                                                 kSequenceByteLineFeed));
static_assert(sequence_text_detail::set_is_exact(kSequenceSetValueLine, kSequenceByteValue | kSequenceByteSpace |
                                                                            kSequenceByteLineFeed));

// The tables of a set in registers, loaded once before a loop.
struct SequenceByteSetVectors {
  __m128i high;
  __m128i low;
  __m128i blank;
};

inline SequenceByteSetVectors sequence_byte_set_load(const SequenceByteSet &set) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(set.high)),
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(set.low)),
          _mm_set1_epi8(static_cast<char>(set.blank))};
}

// The classes of the sixteen bytes of v in the set: a byte not zero for
// every byte in it (sequence_byte_set_mask and the white space test read
// this).
inline __m128i sequence_byte_set_classify(const SequenceByteSetVectors &set, __m128i v) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // Bytes from 0x80 up give 0 from the low look-up (the shuffle's own rule)
  // and from the high one (empty rows): never in a set.
  const __m128i high = _mm_shuffle_epi8(set.high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
  const __m128i low = _mm_shuffle_epi8(set.low, _mm_and_si128(v, nibble));
  return _mm_and_si128(high, low);
}

// Bit i set when byte i of v is in the set.
inline unsigned sequence_byte_set_mask(const SequenceByteSetVectors &set, __m128i v) {
  const __m128i outside = _mm_cmpeq_epi8(sequence_byte_set_classify(set, v), _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(outside)) & 0xFFFFu;
}

// --- Refusals

// What is wrong with a refused record.
enum class SequenceFault : uint8_t {
  kBadResidue,       // a byte that cannot belong to a sequence
  kMarker,           // '@' or '+' inside a FASTQ sequence
  kBadQuality,       // a quality byte outside '!' to '~'
  kCutRecord,        // the file ends inside the record
  kQualityLonger,    // the quality line holds more bytes than the sequence residues
  kQualityShorter,   // the quality line holds fewer bytes than the sequence residues
  kNoHeader,         // something other than a header where a record must start
  kBadPrimer,        // colours that do not start with a primer base
  kBadValue,         // a byte of a quality file that belongs to no decimal value
  kFewerValues,      // a quality file's record has fewer values than its read has residues
  kMoreValues,       // ... or more
  kNoLength,         // a GenBank LOCUS line whose "bp" or "aa" has no length before it
  kSequenceShorter,  // a GenBank sequence shorter than its LOCUS line says
  kSequenceLonger,   // ... or longer
  kFields,           // a Scarf line that ends before its quality field
};

// The fault of a quality part whose last quality byte is followed by more
// quality bytes on its line. The count of quality bytes decides where a
// record ends, so the line that holds the last one may also hold bytes that
// were meant for something else: when the qualities took more lines than
// the sequence, a quality line fell short and the reader went on into the
// next line (typically the next record's header); otherwise the last
// quality line is too long.
inline SequenceFault sequence_fault_of_quality_length(int64_t sequence_lines, int64_t quality_lines) {
  return quality_lines > sequence_lines ? SequenceFault::kQualityShorter : SequenceFault::kQualityLonger;
}

// The reason a refusal gives for a fault, a short lower-case phrase.
const char *sequence_fault_reason(SequenceFault fault);

// The fault of a byte that may not stand in a sequence line: '@' and '+'
// in FASTQ text are the marks of a missing '+' line.
inline SequenceFault sequence_fault_of_byte(uint8_t b, bool fastq) {
  return fastq && (b == '@' || b == '+') ? SequenceFault::kMarker : SequenceFault::kBadResidue;
}

// The refusal of a malformed sequence file, worded the same by every program
// that reads the format: "<format> format error in file <path>, record <n>:
// <reason>.\n" on standard error, then the process ends with status 1. A
// cut record reads "<format> format error EOF in file ...", as the readers
// have always named a file that ends too early. format is "Fasta", "Fastq",
// "Color space fastq", "Solid", "Fasta qual", "GenBank" or "Scarf"; record
// counts the records of that file from 1
// (the record being read when the fault was found; for kNoHeader the record
// that should have started).
[[noreturn]] void sequence_text_refuse(const char *format, const char *path, int64_t record, SequenceFault fault);
