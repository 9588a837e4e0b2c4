/*
 * Reads Scarf text through one byte-at-a-time scanner, scarf_scan_byte, whose events tell each
 * caller which bytes to keep. scarf_read drives the scanner from a stream, one record per call.
 * The chunk splitter carries one scanner across blocks, recording each kScarfStart offset and
 * refusing faults. scarf_chunk_parse then rescans a single sliced line and compacts its name,
 * residues and qualities in place. The content test and scarf_skip work on raw bytes without the
 * scanner.
 */
#include "seqio/scarf_reader.h"

#include <cstdio>
#include <cstring>

#include "common/memory.h"
#include "common/ryx_exit.h"
#include "seqio/fastq_quality_offset.h"
#include "seqio/seq_bytes.h"
#include "seqio/seq_record.h"

namespace {

// The format name passed to sequence_text_refuse for the "Scarf format error" message.
constexpr const char *kFormat = "Scarf";

// Scanner states.
enum : int32_t { kBetween = 0, kName, kSequence, kQualities };

// A null record makes scarf_read only scan and count, so this returns the residue count, or -1
// when only blank lines are left.
int32_t ops_next_length(void *, input_stream_t *stream, array_list_t *) {
  return scarf_read(stream, nullptr, false);
}
void ops_read(void *, input_stream_t *stream, seq_record_t *record) { scarf_read(stream, record, false); }
void ops_read_qualities(void *, input_stream_t *stream, seq_record_t *record) { scarf_read(stream, record, true); }
void ops_skip(void *, input_stream_t *stream, int32_t n) { scarf_skip(stream, n); }

// Tests plain ASCII ranges, so the result does not depend on the locale.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A quality byte as stored: byte minus offset, 0 outside 0 to 127.
inline uint8_t quality_value(int c, int32_t offset) {
  // With offset 33, the byte 'I' (73) gives 40; with offset 64, the byte '!' (33) gives -31, which
  // is stored as 0.
  const int v = c - offset;
  return v >= 0 && v <= 127 ? static_cast<uint8_t>(v) : 0;
}

// c: the first byte past blank lines.
template <typename Next>
bool detect(int c, Next next) {
  // field starts at 1 and each colon moves to the next field, so the sixth colon makes field 7 and
  // the test succeeds. A line feed or the end of input before that rejects. Field 1 and any byte
  // that is a colon are not checked.
  if (!is_digit(c) && !is_letter(c)) return false;
  int field = 1;
  for (;;) {
    if (c < 0 || c == '\n') return false;
    if (c == ':') {
      if (++field == 7) return true;
    } else {
      bool fits = true;
      if (field >= 2 && field <= 4) fits = is_digit(c);
      else if (field == 5) fits = is_digit(c) || c == '/' || c == '#';
      else if (field == 6) fits = is_letter(c);
      if (!fits) return false;
    }
    c = next();
  }
}

scarf_event_t fault(scarf_scan_t *scan, SequenceFault f) {
  // Records which rule broke and returns kScarfFault; the caller decides whether to name the
  // record or only the file.
  scan->fault = f;
  return kScarfFault;
}

scarf_event_t name_byte(scarf_scan_t *scan, uint8_t c) {
  // A line feed inside the name means the line has too few fields.
  if (c == '\n') return fault(scan, SequenceFault::kFields);
  if (c != ':') return kScarfName;
  // The first four colons belong to the name. The fifth moves the scanner to the sequence and is
  // not itself a name byte.
  if (++scan->colons < 5) return kScarfName;
  scan->state = kSequence;
  return kScarfNameEnd;
}

[[noreturn]] void refuse(const char *path, const scarf_scan_t *scan) {
  // Names the record through scan->records, the count that scarf_scan_byte raised when this record
  // started.
  sequence_text_refuse(kFormat, path, scan->records, scan->fault);
}

[[noreturn]] void slice_error(const char *path) {
  // The chunk parser's message names only the file, not the record.
  fprintf(stderr, "Scarf file format error in file %s\n", path);
  ryx_exit(1);
}

}  // namespace

const seq_format_ops_t kScarfFormatOps = {nullptr, ops_next_length, ops_read, ops_read_qualities,
                                          ops_skip, nullptr,        nullptr};

const seq_chunk_ops_t kScarfChunkOps = {scarf_new_split_state, scarf_free_split_state, scarf_chunk_find_starts,
                                        scarf_chunk_parse,     nullptr,                nullptr,
                                        nullptr,               scarf_end_of_input};

bool scarf_detect(input_stream_t *stream) {
  return detect(seq_skip_blank(stream), [stream] { return input_stream_getc(stream); });
}

bool scarf_detect_gz(gzFile gz, const char *path) {
  return detect(seq_skip_blank_gz(gz, path), [gz, path] { return seq_gz_getc(gz, path); });
}

void scarf_scan_init(scarf_scan_t *scan, int64_t records) {
  *scan = scarf_scan_t{};
  scan->state = kBetween;
  scan->records = records;
}

scarf_event_t scarf_scan_byte(scarf_scan_t *scan, uint8_t c) {
  switch (scan->state) {
    case kBetween: {
      if (sequence_byte_is_blank(c)) return kScarfNone;
      // Resets the per-line counters and numbers the new record one past the previous one; a
      // scanner initialised with 0 calls its first record 1.
      scarf_scan_init(scan, scan->records + 1);
      scan->state = kName;
      // A colon first is the name's first inner colon.
      const scarf_event_t event = name_byte(scan, c);
      // The first byte is reported as kScarfStart rather than kScarfName, which is how the
      // splitter finds record offsets.
      return event == kScarfName ? kScarfStart : event;
    }
    case kName:
      return name_byte(scan, c);
    case kSequence:
      // Only the first colon after the name ends the sequence. In kQualities a colon is tested as
      // an ordinary quality byte.
      if (c == ':') {
        scan->state = kQualities;
        return kScarfSequenceEnd;
      }
      if (c == '\n') return fault(scan, SequenceFault::kFields);
      if (sequence_byte_is_space(c)) return kScarfNone;
      if (!sequence_byte_is_residue(c, false)) return fault(scan, SequenceFault::kBadResidue);
      scan->letters++;
      return kScarfResidue;
    default:
      if (c == '\n') {
        if (scan->qualities < scan->letters) return fault(scan, SequenceFault::kQualityShorter);
        scan->state = kBetween;
        return kScarfEnd;
      }
      if (sequence_byte_is_space(c)) return kScarfNone;
      if (!sequence_byte_is_quality(c)) return fault(scan, SequenceFault::kBadQuality);
      // With 3 residues, the fourth quality byte is refused before it is counted.
      if (scan->qualities == scan->letters) return fault(scan, SequenceFault::kQualityLonger);
      scan->qualities++;
      return kScarfQuality;
  }
}

scarf_event_t scarf_scan_finish(scarf_scan_t *scan) {
  // At a record boundary there is nothing pending, so the end of input is accepted.
  if (scan->state == kBetween) return kScarfNone;
  // The last line may end without its line feed once it is complete.
  if (scan->state == kQualities && scan->qualities == scan->letters) {
    scan->state = kBetween;
    return kScarfEnd;
  }
  // Input that stops in the name, in the sequence, or short of qualities is refused as a cut
  // record.
  return fault(scan, SequenceFault::kCutRecord);
}

int32_t scarf_read(input_stream_t *stream, seq_record_t *record, bool qualities) {
  // Returns the first byte that is not blank, or a negative value at the end of input.
  int c = seq_skip_blank(stream);
  if (c < 0) return -1;
  const char *path = seq_stream_name(stream);
  scarf_scan_t scan;
  scarf_scan_init(&scan, seq_format_record() - 1);
  // Letters and quality values share the residues buffer; only one of the two is kept in a call.
  const bool keep_letters = record != nullptr && !qualities;
  const bool keep_qualities = record != nullptr && qualities;
  const int32_t offset = scarf_get_quality_offset();
  seq_bytes_t name = {};
  seq_bytes_t residues = {};
  for (;;) {
    const scarf_event_t event = scarf_scan_byte(&scan, static_cast<uint8_t>(c));
    switch (event) {
      case kScarfFault:
        // refuse never returns, so this case does not fall through.
        refuse(path, &scan);
      case kScarfStart:
      case kScarfName:
        // The name drops carriage returns.
        if (record != nullptr && c != '\r') seq_bytes_push(&name, static_cast<uint8_t>(c));
        break;
      case kScarfResidue:
        if (keep_letters) seq_bytes_push(&residues, static_cast<uint8_t>(c));
        break;
      case kScarfQuality:
        if (keep_qualities) seq_bytes_push(&residues, quality_value(c, offset));
        break;
      default:
        break;
    }
    // Stops on the record's line feed; the bytes after it are left for the blank skip below.
    if (event == kScarfEnd) break;
    c = input_stream_getc(stream);
    if (c < 0) {
      // At the end of input a complete last line without a line feed is accepted; anything else is
      // refused.
      if (scarf_scan_finish(&scan) == kScarfFault) refuse(path, &scan);
      break;
    }
  }
  // The stream stops in front of the next record's first byte.
  c = seq_skip_blank(stream);
  if (c >= 0) input_stream_ungetc(c, stream);
  // Name bytes include the inner colons but not the fifth colon, whose kScarfNameEnd event is not
  // kept.
  if (record != nullptr) seq_bytes_fill_record(record, &name, &residues);
  seq_format_record_done();
  // Residues are counted even when qualities were read, so the return value is always the residue
  // count.
  return static_cast<int32_t>(scan.letters);
}

void scarf_skip(input_stream_t *stream, int32_t n) {
  int32_t passed = 0;
  // Unknown for the byte at the starting position, which never counts; a
  // line feed makes the next byte past white space a record start.
  bool line_start = false;
  for (;;) {
    const int c = input_stream_getc(stream);
    if (c < 0) return;
    if (c == '\n') {
      line_start = true;
      continue;
    }
    // Spaces after a line feed do not clear line_start, so an indented line still counts as a
    // start.
    if (sequence_byte_is_space(static_cast<uint8_t>(c))) continue;
    if (line_start) {
      if (passed == n) {
        input_stream_ungetc(c, stream);
        return;
      }
      passed++;
    }
    line_start = false;
  }
}

void *scarf_new_split_state() {
  auto *scan = static_cast<scarf_scan_t *>(ryx_malloc(sizeof(scarf_scan_t)));
  // Record count 0 makes the first record of the input number 1 in refusals.
  scarf_scan_init(scan, 0);
  return scan;
}

void scarf_free_split_state(void *split_state) { ryx_free(split_state); }

void scarf_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state, void *,
                             const char *path) {
  auto *scan = static_cast<scarf_scan_t *>(split_state);
  for (int32_t i = 0; i < length; i++) {
    const scarf_event_t event = scarf_scan_byte(scan, data[i]);
    // i is the offset within this block; because the scanner persists, a start is reported only
    // when the scanner is between records, even if a line spans two blocks.
    if (event == kScarfStart) array_list_add(starts, &i);
    else if (event == kScarfFault) refuse(path, scan);
  }
}

void scarf_end_of_input(void *split_state, void *, const char *path) {
  auto *scan = static_cast<scarf_scan_t *>(split_state);
  // Refuses a file that ends inside a line, naming its record.
  if (scarf_scan_finish(scan) == kScarfFault) refuse(path, scan);
}

bool scarf_chunk_parse(uint8_t *data, int32_t length, void *, seq_record_t *record, seq_record_t *quality,
                       const char *path) {
  scarf_scan_t scan;
  scarf_scan_init(&scan, 0);
  const int32_t offset = scarf_get_quality_offset();
  // Name, residues and qualities are moved together in place, each behind
  // the bytes it came from.
  int32_t name_length = 0;
  int32_t sequence = -1, letters = 0;
  int32_t qualities = -1, values = 0;
  bool ended = false;
  // Stops after the first kScarfEnd; any bytes after it in the slice are ignored.
  for (int32_t i = 0; i < length && !ended; i++) {
    const uint8_t c = data[i];
    switch (scarf_scan_byte(&scan, c)) {
      case kScarfFault:
        // slice_error never returns.
        slice_error(path);
      case kScarfStart:
      case kScarfName:
        if (c != '\r') data[name_length++] = c;
        break;
      case kScarfNameEnd:
        // The zero lands at most on the fifth colon, ending the name as a C string.
        data[name_length] = 0;
        sequence = i + 1;
        break;
      case kScarfResidue:
        data[sequence + letters++] = c;
        break;
      case kScarfSequenceEnd:
        qualities = i + 1;
        break;
      case kScarfQuality:
        // Values are counted even when no quality record is wanted, so the line is still checked
        // in full.
        if (quality != nullptr) data[qualities + values] = quality_value(c, offset);
        values++;
        break;
      case kScarfEnd:
        ended = true;
        break;
      default:
        break;
    }
  }
  // A slice that never reached its line feed must finish as a complete last line; a slice of
  // blanks only gives kScarfNone and is refused.
  if ((!ended && scarf_scan_finish(&scan) != kScarfEnd) || qualities < 0) slice_error(path);
  record->name = reinterpret_cast<char *>(data);
  record->residues = data + sequence;
  record->length = static_cast<uint32_t>(letters);
  record->qualities = nullptr;
  record->use_count = 0;
  // Both records point into data and free nothing, so the chunk's owner keeps the memory.
  record->free_callback = seq_record_free_nothing;
  // false tells the caller that no quality record was filled.
  if (quality == nullptr) return false;
  quality->name = nullptr;
  quality->residues = data + qualities;
  quality->length = static_cast<uint32_t>(values);
  quality->qualities = nullptr;
  quality->use_count = 0;
  quality->free_callback = seq_record_free_nothing;
  return true;
}
