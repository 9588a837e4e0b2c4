#include "seqio/genbank_reader.h"

#include <cstdio>
#include <cstring>

#include "common/memory.h"
#include "common/ryx_exit.h"
#include "seqio/seq_bytes.h"
#include "seqio/seq_record.h"

namespace {

constexpr const char *kFormat = "GenBank";

// Column (from 0) of the LOCUS line where the name starts.
constexpr int32_t kNameColumn = 12;

// Scanner states.
enum : int32_t {
  kBetween = 0,  // before a record: blank bytes
  kLocusLine,    // the record's first line
  kHeaderLine,   // a line of free text before the ORIGIN line
  kOriginLine,   // the rest of the ORIGIN line
  kSequenceLine, // a line of the sequence part
};

// The length on the LOCUS line: no unit word yet (or none at all), the
// length before the unit, or a unit without a length before it.
enum : int32_t { kLengthNone = 0, kLengthGiven, kLengthBad };

// What the current word of the LOCUS line can still be: a number (after
// its sign, among its digits), the unit "bp" or "aa", or something else.
enum : int32_t { kWordBetween = 0, kWordSign, kWordDigits, kWordUnit, kWordOther };

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

genbank_event_t fault(genbank_scan_t *scan, SequenceFault f) {
  scan->fault = f;
  return kGenbankFault;
}

// The "//" line ended the record: it must hold the residues its LOCUS line
// gives, when it gives a length.
genbank_event_t end_record(genbank_scan_t *scan) {
  if (scan->residues < scan->declared) return fault(scan, SequenceFault::kSequenceShorter);
  scan->state = kBetween;
  return kGenbankEnd;
}

// A byte of a word after the name.
void word_byte(genbank_scan_t *scan, uint8_t c) {
  switch (scan->word_state) {
    case kWordBetween:
      scan->word_bytes = 0;
      scan->word_negative = c == '-';
      scan->word_too_long = false;
      scan->word_value = is_digit(c) ? c - '0' : 0;
      if (c == '+' || c == '-') scan->word_state = kWordSign;
      else if (is_digit(c)) scan->word_state = kWordDigits;
      else if (c == 'b' || c == 'a') scan->word_state = kWordUnit;
      else scan->word_state = kWordOther;
      scan->word_first = c;
      break;
    case kWordSign:
      scan->word_value = c - '0';
      scan->word_state = is_digit(c) ? kWordDigits : kWordOther;
      break;
    case kWordDigits:
      if (!is_digit(c)) {
        scan->word_state = kWordOther;
      } else if (!scan->word_too_long) {
        scan->word_value = scan->word_value * 10 + (c - '0');
        if (scan->word_value > INT32_MAX) scan->word_too_long = true;
      }
      break;
    case kWordUnit:
      // "bp" or "aa": the second byte must complete it.
      if (scan->word_bytes != 1 || c != (scan->word_first == 'b' ? 'p' : 'a')) scan->word_state = kWordOther;
      break;
    default:
      break;
  }
  scan->word_bytes++;
}

// The word after the name ended. The first unit word takes the word before
// it as the length; every other word becomes that word before.
void word_end(genbank_scan_t *scan) {
  if (scan->word_state == kWordUnit && scan->word_bytes == 2) {
    scan->length_state = scan->previous_is_length ? kLengthGiven : kLengthBad;
    if (scan->previous_is_length) scan->declared = scan->previous_value;
  } else {
    // "-0" is a length of 0, as it always was.
    scan->previous_is_length = scan->word_state == kWordDigits && !scan->word_too_long &&
                               !(scan->word_negative && scan->word_value != 0);
    scan->previous_value = scan->word_value;
  }
  scan->word_state = kWordBetween;
}

genbank_event_t locus_byte(genbank_scan_t *scan, uint8_t c) {
  const int32_t column = scan->column;
  if (c == '\n') {
    if (column < 5) return fault(scan, SequenceFault::kNoHeader);
    if (scan->length_state == kLengthNone && scan->word_state != kWordBetween) word_end(scan);
    if (scan->length_state == kLengthBad) return fault(scan, SequenceFault::kNoLength);
    // Without a unit word the line gives no length: no count to check.
    if (scan->length_state == kLengthNone) scan->declared = -1;
    scan->state = kHeaderLine;
    scan->column = 0;
    // The line feed ends a name that runs to the line end, and stands for
    // the empty name of a line that ends before the name's column.
    if (scan->name_state == 2) return kGenbankNone;
    scan->name_state = 2;
    scan->name_end = column;
    return kGenbankNameEnd;
  }
  scan->column++;
  if (column < 5) return c == "LOCUS"[column] ? kGenbankNone : fault(scan, SequenceFault::kNoHeader);
  if (column == kNameColumn) scan->name_state = 1;
  if (scan->name_state == 1) {
    if (!sequence_byte_is_space(c)) return kGenbankName;
    scan->name_state = 2;
    scan->name_end = column;
    return kGenbankNameEnd;
  }
  if (scan->name_state == 2 && scan->length_state == kLengthNone) {
    if (!sequence_byte_is_space(c)) word_byte(scan, c);
    else if (scan->word_state != kWordBetween) word_end(scan);
  }
  return kGenbankNone;
}

genbank_event_t header_byte(genbank_scan_t *scan, uint8_t c) {
  const int32_t column = scan->column;
  if (c == '\n') {
    if (scan->origin && column == 6) {
      scan->state = kSequenceLine;
      scan->column = 0;
      scan->slashes = false;
      return kGenbankNone;
    }
    if (scan->slashes && column >= 2) return end_record(scan);
    scan->column = 0;
    return kGenbankNone;
  }
  scan->column++;
  if (column == 0) {
    scan->origin = c == 'O';
    scan->slashes = c == '/';
    return kGenbankNone;
  }
  if (column < 6) {
    scan->origin = scan->origin && c == "ORIGIN"[column];
  } else if (column == 6) {
    // "ORIGIN" and white space: the sequence starts on the next line.
    if (scan->origin && sequence_byte_is_space(c)) {
      scan->state = kOriginLine;
      return kGenbankNone;
    }
    scan->origin = false;
  }
  scan->slashes = scan->slashes && (column == 1 ? c == '/' : sequence_byte_is_space(c));
  return kGenbankNone;
}

genbank_event_t sequence_byte(genbank_scan_t *scan, uint8_t c) {
  const int32_t column = scan->column;
  if (c == '\n') {
    if (scan->slashes) {
      if (column >= 2) return end_record(scan);
      return fault(scan, SequenceFault::kBadResidue);  // a lone '/'
    }
    scan->column = 0;
    return kGenbankNone;
  }
  scan->column++;
  if (scan->slashes) {
    // "//" and nothing but white space up to the line feed ends the record;
    // a '/' is no residue anywhere else.
    if (column == 1 ? c == '/' : sequence_byte_is_space(c)) return kGenbankNone;
    return fault(scan, SequenceFault::kBadResidue);
  }
  if (column == 0 && c == '/') {
    scan->slashes = true;
    return kGenbankNone;
  }
  if (sequence_byte_is_space(c) || is_digit(c)) return kGenbankNone;  // position numbers
  if (!sequence_byte_is_residue(c, false)) return fault(scan, SequenceFault::kBadResidue);
  if (scan->residues == scan->declared) return fault(scan, SequenceFault::kSequenceLonger);
  scan->residues++;
  return kGenbankResidue;
}

[[noreturn]] void refuse(const char *path, const genbank_scan_t *scan) {
  sequence_text_refuse(kFormat, path, scan->records, scan->fault);
}

int32_t ops_next_length(void *, input_stream_t *stream, array_list_t *) { return genbank_read(stream, nullptr); }
void ops_read(void *, input_stream_t *stream, seq_record_t *record) { genbank_read(stream, record); }

template <typename Next>
bool detect(Next next) {
  int c = next();
  for (const char *p = "LOCUS"; *p != 0; p++, c = next())
    if (c != *p) return false;
  return true;
}

}  // namespace

const seq_format_ops_t kGenbankFormatOps = {nullptr, ops_next_length, ops_read, nullptr, nullptr, nullptr, nullptr};

const seq_chunk_ops_t kGenbankChunkOps = {genbank_new_split_state, genbank_free_split_state,
                                          genbank_chunk_find_starts, genbank_chunk_parse,
                                          nullptr,                   nullptr,
                                          nullptr,                   genbank_end_of_input};

bool genbank_detect(input_stream_t *stream) {
  bool first = true;
  return detect([stream, &first] {
    if (!first) return input_stream_getc(stream);
    first = false;
    return seq_skip_blank(stream);
  });
}

bool genbank_detect_gz(gzFile gz, const char *path) {
  bool first = true;
  return detect([gz, path, &first] {
    if (!first) return seq_gz_getc(gz, path);
    first = false;
    return seq_skip_blank_gz(gz, path);
  });
}

void genbank_scan_init(genbank_scan_t *scan, int64_t records) {
  *scan = genbank_scan_t{};
  scan->state = kBetween;
  scan->records = records;
}

genbank_event_t genbank_scan_byte(genbank_scan_t *scan, uint8_t c) {
  switch (scan->state) {
    case kBetween: {
      if (sequence_byte_is_blank(c)) return kGenbankNone;
      const int64_t records = scan->records + 1;
      genbank_scan_init(scan, records);
      scan->state = kLocusLine;
      const genbank_event_t event = locus_byte(scan, c);
      return event == kGenbankFault ? event : kGenbankStart;
    }
    case kLocusLine:
      return locus_byte(scan, c);
    case kHeaderLine:
      return header_byte(scan, c);
    case kOriginLine:
      if (c == '\n') {
        scan->state = kSequenceLine;
        scan->column = 0;
        scan->slashes = false;
      }
      return kGenbankNone;
    default:
      return sequence_byte(scan, c);
  }
}

genbank_event_t genbank_scan_finish(genbank_scan_t *scan) {
  if (scan->state == kBetween) return kGenbankNone;
  // The "//" line may end the file without its line feed.
  if ((scan->state == kHeaderLine || scan->state == kSequenceLine) && scan->slashes && scan->column >= 2)
    return end_record(scan);
  // Without its "//" line a record is whole when its sequence part has
  // begun and holds every residue its LOCUS line gives: nothing of it can
  // be missing but the end line. A record that gives no length, that falls
  // short of it, or that never reached its ORIGIN line may have lost the
  // rest of its residues, and is cut.
  const bool sequence_part = scan->state == kOriginLine || scan->state == kSequenceLine ||
                             (scan->state == kHeaderLine && scan->origin && scan->column == 6);
  if (sequence_part && scan->declared >= 0 && scan->residues == scan->declared) {
    scan->state = kBetween;
    return kGenbankEnd;
  }
  return fault(scan, SequenceFault::kCutRecord);
}

int32_t genbank_read(input_stream_t *stream, seq_record_t *record) {
  int c = seq_skip_blank(stream);
  if (c < 0) return -1;
  const char *path = seq_stream_name(stream);
  genbank_scan_t scan;
  genbank_scan_init(&scan, seq_format_record() - 1);
  seq_bytes_t name = {};
  seq_bytes_t residues = {};
  for (;;) {
    const genbank_event_t event = genbank_scan_byte(&scan, static_cast<uint8_t>(c));
    if (event == kGenbankFault) refuse(path, &scan);
    if (event == kGenbankEnd) break;
    if (record != nullptr) {
      if (event == kGenbankName) seq_bytes_push(&name, static_cast<uint8_t>(c));
      else if (event == kGenbankResidue) seq_bytes_push(&residues, static_cast<uint8_t>(c));
    } else if (scan.residues > INT32_MAX) {
      // Counted only: a record without a length on its LOCUS line has no
      // other bound, and the count must fit what a record holds.
      fprintf(stderr, "Sequence is too long (longer than 2Gbp).\n");
      ryx_exit(1);
    }
    c = input_stream_getc(stream);
    if (c < 0) {
      if (genbank_scan_finish(&scan) == kGenbankFault) refuse(path, &scan);
      break;
    }
  }
  // The stream stops in front of the next record's first byte.
  c = seq_skip_blank(stream);
  if (c >= 0) input_stream_ungetc(c, stream);
  if (record != nullptr) seq_bytes_fill_record(record, &name, &residues);
  seq_format_record_done();
  return static_cast<int32_t>(scan.residues);
}

void *genbank_new_split_state() {
  auto *scan = static_cast<genbank_scan_t *>(ryx_malloc(sizeof(genbank_scan_t)));
  genbank_scan_init(scan, 0);
  return scan;
}

void genbank_free_split_state(void *split_state) { ryx_free(split_state); }

void genbank_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state, void *,
                               const char *path) {
  auto *scan = static_cast<genbank_scan_t *>(split_state);
  for (int32_t i = 0; i < length; i++) {
    const genbank_event_t event = genbank_scan_byte(scan, data[i]);
    if (event == kGenbankStart) array_list_add(starts, &i);
    else if (event == kGenbankFault) refuse(path, scan);
  }
}

void genbank_end_of_input(void *split_state, void *, const char *path) {
  auto *scan = static_cast<genbank_scan_t *>(split_state);
  if (genbank_scan_finish(scan) == kGenbankFault) refuse(path, scan);
}

bool genbank_chunk_parse(uint8_t *data, int32_t length, void *, seq_record_t *record, seq_record_t *,
                         const char *path) {
  genbank_scan_t scan;
  genbank_scan_init(&scan, 0);
  char *name = nullptr;
  int32_t out = -1;  // the residues go right behind the name
  int32_t n = 0;
  bool ended = false;
  for (int32_t i = 0; i < length && !ended; i++) {
    const uint8_t c = data[i];
    switch (genbank_scan_byte(&scan, c)) {
      case kGenbankFault:
        fprintf(stderr, "GenBank format error in file %s\n", path);
        ryx_exit(1);
      case kGenbankName:
        if (name == nullptr) name = reinterpret_cast<char *>(data + i);
        break;
      case kGenbankNameEnd:
        if (name == nullptr) name = reinterpret_cast<char *>(data + i);
        data[i] = 0;
        out = i + 1;
        break;
      case kGenbankResidue:
        // Every residue lies behind the name's end, and the output never
        // passes the input.
        data[out + n++] = c;
        break;
      case kGenbankEnd:
        ended = true;
        break;
      default:
        break;
    }
  }
  if ((!ended && genbank_scan_finish(&scan) == kGenbankFault) || name == nullptr) {
    fprintf(stderr, "GenBank format error in file %s\n", path);
    ryx_exit(1);
  }
  record->name = name;
  record->residues = data + out;
  record->length = static_cast<uint32_t>(n);
  record->qualities = nullptr;
  record->use_count = 0;
  record->free_callback = seq_record_free_nothing;
  return false;
}
