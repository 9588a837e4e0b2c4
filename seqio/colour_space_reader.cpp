/*
 * Reads colour-space FASTQ in two ways. csfastq_read parses one record at a time from an input
 * stream for the database. csfastq_chunk_parse decodes, in place, a slice already cut by the FASTQ
 * scanner for the streaming parser. Both read a primer letter plus colour digits, decode them to
 * nucleotide codes and drop the primer's quality byte. The colour_state_t format state is shared
 * between them: dotted reads are counted into it, and csfastq_report prints that count once the
 * file is done.
 */
#include "seqio/colour_space_reader.h"

#include <cstdio>

#include "common/ryx_exit.h"
#include "common/sequence_text.h"
#include "seqio/colour_code.h"
#include "seqio/fasta_reader.h"
#include "seqio/fastq_quality_offset.h"
#include "seqio/fastq_reader.h"
#include "seqio/seq_bytes.h"
#include "seqio/seq_record.h"

namespace {

// The slice parser has no record number at hand, so it reports only the path.
[[noreturn]] void fail(const char *message, const char *path) {
  fprintf(stderr, message, path);
  ryx_exit(1);
}

constexpr const char *kFormat = "Color space fastq";
constexpr const char *kFormatError = "Color space fastq format error in file %s\n";
constexpr const char *kQualityError = "Fastq format error in file %s\n";

void *ops_open(input_stream_t *stream, seq_db_t *) { return colour_open_stream(stream); }
// With no record, csfastq_read only counts colours and, when markers is given, collects offsets.
int32_t ops_next_length(void *state, input_stream_t *stream, array_list_t *markers) {
  return csfastq_read(state, stream, nullptr, markers, false);
}
void ops_read(void *state, input_stream_t *stream, seq_record_t *record) {
  csfastq_read(state, stream, record, nullptr, false);
}
void ops_read_qualities(void *state, input_stream_t *stream, seq_record_t *record) {
  csfastq_read(state, stream, record, nullptr, true);
}
void ops_skip(void *, input_stream_t *stream, int32_t n) { fastq_skip(stream, n); }

void *chunk_open(gzFile gz, const char *path) { return colour_open_gz(gz, path); }

[[noreturn]] void refuse(const char *path, int64_t record, SequenceFault fault) {
  sequence_text_refuse(kFormat, path, record, fault);
}

// The classes between records: white space and line ends.
constexpr uint8_t kBlank = kSequenceByteSpace | kSequenceByteLineFeed;

// The detection after the comment lines, on any byte source; c is the
// first byte after them.
template <typename Next>
bool detect_after_comments(int c, Next next) {
  // Each pass checks one record: its header line is skipped, then the sequence line must be a
  // primer followed by dots and digits.
  while (c == '@') {
    do c = next();
    while (c >= 0 && c != '\n');
    if (c < 0) return false;
    if (colour_primer_code(next()) < 0) return false;
    bool digit = false;
    for (;;) {
      c = next();
      if (c < 0) return false;
      // Dots are allowed but decide nothing.
      if (c == '.') continue;
      if (c == '\n') break;
      if (c == '\r') {
        if (next() != '\n') return false;
        break;
      }
      if (c < '0' || c > '9') return false;
      digit = true;
    }
    // Only a single-line sequence passes: the byte after its line end must be '+'.
    if (next() != '+') return false;
    if (digit) return true;
    // Only dots so far: the '+' line and the quality line are passed, and
    // the next record decides.
    for (int lines = 0; lines < 2; lines++) {
      do c = next();
      while (c >= 0 && c != '\n');
      if (c < 0) return true;
    }
    // The first byte of the next record; the loop goes on only when it is '@'.
    c = next();
  }
  // When all records so far held only dots, or there were no records at all, the test passes only
  // at the end of the input.
  return c < 0;
}

}  // namespace

const seq_format_ops_t kCsfastqFormatOps = {ops_open, ops_next_length,   ops_read,      ops_read_qualities,
                                            ops_skip, colour_state_free, csfastq_report};

const seq_chunk_ops_t kCsfastqChunkOps = {fastq_new_split_state, fastq_free_split_state, csfastq_chunk_find_starts,
                                          csfastq_chunk_parse,   chunk_open,             colour_state_free,
                                          csfastq_report,        csfastq_end_of_input};

bool csfastq_detect(input_stream_t *stream) {
  return detect_after_comments(seq_skip_comments(stream), [stream] { return input_stream_getc(stream); });
}

bool csfastq_detect_gz(gzFile gz, const char *path) {
  return detect_after_comments(seq_skip_comments_gz(gz, path), [gz, path] { return seq_gz_getc(gz, path); });
}

int32_t csfastq_read(void *state, input_stream_t *stream, seq_record_t *record, array_list_t *markers,
                     bool qualities) {
  int c = input_stream_getc(stream);
  if (c < 0) return -1;
  const char *path = seq_stream_name(stream);
  const int64_t number = seq_format_record();
  // The record number is taken before the first check, so every refusal of this record reports the
  // same number.
  if (c != '@') refuse(path, number, SequenceFault::kNoHeader);
  // File offset of the next byte to be read; kept only for the markers.
  int64_t position = markers != nullptr ? input_stream_tell(stream) : 0;

  seq_bytes_t name = {};
  const int64_t header = seq_bytes_read_line(&name, stream, record != nullptr);
  if (header < 0) refuse(path, number, SequenceFault::kCutRecord);
  // The header's byte count keeps position on the file offset needed for the markers.
  position += header;

  // The primer, then the colours, which are kept as they are until the
  // record is complete.
  const bool keep_colours = record != nullptr && !qualities;
  int primer = -1;  // -1 while no sequence byte was seen
  bool dotted = false;
  seq_bytes_t residues = {};
  int64_t count = 0;
  int64_t sequence_lines = 0;
  bool after_line_feed = true;  // the first sequence byte starts a line
  for (;;) {
    c = input_stream_getc(stream);
    if (c < 0) refuse(path, number, SequenceFault::kCutRecord);
    position++;
    // '+' ends the sequence only at the start of a line; elsewhere it fails the residue test
    // below.
    if (after_line_feed && c == '+') break;
    if ((sequence_byte_class[c] & kBlank) != 0) {
      after_line_feed = c == '\n';
      // Sequence line feeds are counted so the quality part can be compared with them line for
      // line at the end.
      sequence_lines += after_line_feed ? 1 : 0;
      continue;
    }
    if (!sequence_byte_is_residue(static_cast<uint8_t>(c), true))
      refuse(path, number, sequence_fault_of_byte(static_cast<uint8_t>(c), true));
    after_line_feed = false;
    // The first non-blank byte is the primer; it is checked but not counted.
    if (primer < 0) {
      if (colour_primer_code(c) < 0) refuse(path, number, SequenceFault::kBadPrimer);
      primer = c;
      continue;
    }
    if ((sequence_byte_class[c] & kSequenceByteColour) == 0) refuse(path, number, SequenceFault::kBadResidue);
    if (c == '.') dotted = true;
    // Stopping here keeps count, and need = count + 1, within int32_t.
    if (count == 0x7ffffffe) {
      fprintf(stderr, "Sequence is too long (longer than 2Gbp).\n");
      ryx_exit(1);
    }
    count++;
    if (keep_colours) seq_bytes_push(&residues, static_cast<uint8_t>(c));
  }
  // Primer T with colours "0123" gives count 4 and need 5; a record without a sequence byte needs
  // no quality byte.
  const int64_t need = primer >= 0 ? count + 1 : 0;
  // Skips the rest of the '+' line.
  do {
    c = input_stream_getc(stream);
    if (c < 0) {
      // An empty last record may end with its '+' line.
      if (need == 0) break;
      refuse(path, number, SequenceFault::kCutRecord);
    }
    position++;
  } while (c != '\n');

  // One quality byte per sequence byte; the primer's comes first and is
  // dropped.
  const bool keep_qualities = record != nullptr && qualities;
  const int32_t offset = csfastq_get_quality_offset();
  after_line_feed = true;  // the first quality byte follows the '+' line's line feed
  int64_t quality_lines = 1;
  // Exactly need non-blank bytes are taken, across any number of lines.
  for (int64_t taken = 0; taken < need;) {
    c = input_stream_getc(stream);
    if (c < 0) refuse(path, number, SequenceFault::kCutRecord);
    // position is the offset of this byte, so a quality line starting with '@' is recorded where
    // it could be mistaken for a record start.
    if (c == '@' && after_line_feed && markers != nullptr) array_list_add(markers, &position);
    position++;
    after_line_feed = c == '\n';
    const uint8_t kind = sequence_byte_class[c];
    if ((kind & kBlank) != 0) {
      quality_lines += after_line_feed ? 1 : 0;
      continue;
    }
    if ((kind & kSequenceByteQuality) == 0) refuse(path, number, SequenceFault::kBadQuality);
    // taken > 0 drops the primer's quality byte; each value is stored as the file byte minus the
    // offset.
    if (keep_qualities && taken > 0) seq_bytes_push(&residues, static_cast<uint8_t>(c - offset));
    taken++;
  }

  fastq_skip_to_next_record(stream, kFormat, path, number, need > 0,
                            sequence_fault_of_quality_length(sequence_lines, quality_lines));
  seq_format_record_done();
  // Counted on every call, length scans included.
  if (dotted) colour_state_count_dotted(static_cast<colour_state_t *>(state));
  // Length scans stop here, without decoding.
  if (record == nullptr) return static_cast<int32_t>(count);
  // Primer and colours were checked as they were read.
  if (keep_colours && primer >= 0)
    colour_decode_read(colour_primer_code(primer), residues.data, residues.length, dotted, residues.data);
  seq_bytes_fill_record(record, &name, &residues);
  return static_cast<int32_t>(count);
}

void csfastq_report(int64_t count, void *state, const char *path) {
  // The count comes from the shared format state, which the read calls have filled in.
  const int64_t ignored = static_cast<colour_state_t *>(state)->ignored;
  if (ignored > 0)
    fprintf(stderr, "In file %s: Ignored %lld sequences out of %lld due to dots in csfastq data format.\n", path,
            static_cast<long long>(ignored), static_cast<long long>(count));
}

void csfastq_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state, void *,
                               const char *path) {
  fastq_scan_starts(data, length, starts, split_state, kFormat, true, path);
}

void csfastq_end_of_input(void *split_state, void *, const char *path) {
  fastq_check_end_of_input(split_state, kFormat, path);
}

bool csfastq_chunk_parse(uint8_t *data, int32_t length, void *format_state, seq_record_t *record,
                         seq_record_t *quality, const char *path) {
  char *name = nullptr;
  // body is the offset just after the header line; a negative value means a malformed header.
  const int32_t body = fasta_chunk_name(data, length, &name);
  if (body < 0) fail(kFormatError, path);
  // Primer and colours of the sequence lines moved together in place.
  int32_t plus = 0;
  // n counts the primer plus the colours, now packed at data + body; plus receives the position
  // the quality scan starts from.
  const int32_t n = fastq_chunk_letters(data, length, body, &plus, kFormatError, path);
  // A negative result means the packed letters did not decode.
  const int32_t colours = colour_decode_in_place(data + body, n, static_cast<colour_state_t *>(format_state));
  if (colours < 0) fail(kFormatError, path);
  record->name = name;
  record->residues = data + body;
  record->length = static_cast<uint32_t>(colours);
  record->qualities = nullptr;
  record->use_count = 0;
  record->free_callback = seq_record_free_nothing;
  // Without a quality record, only the residues are filled and false is returned.
  if (quality == nullptr) return false;

  // One quality byte per sequence byte; the primer's comes first and is
  // dropped.
  const auto offset = static_cast<uint8_t>(csfastq_get_quality_offset());
  const int32_t start = fastq_chunk_qualities(data, length, plus, n, offset, kQualityError, path);
  quality->name = nullptr;
  // Skips the primer's quality byte when the record has a sequence, leaving one value per colour.
  quality->residues = data + start + (n > 0 ? 1 : 0);
  quality->length = static_cast<uint32_t>(colours);
  quality->qualities = nullptr;
  quality->use_count = 0;
  quality->free_callback = seq_record_free_nothing;
  return true;
}
