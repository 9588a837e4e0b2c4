#include "seqio/fastq_reader.h"

#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "common/memory.h"
#include "common/ryx_exit.h"
#include "common/sequence_text.h"
#include "seqio/colour_code.h"
#include "seqio/fasta_reader.h"
#include "seqio/fastq_quality_offset.h"
#include "seqio/seq_bytes.h"
#include "seqio/seq_record.h"

namespace {

// Scanner states of the chunk splitter.
enum : int32_t { kBetween = 0, kHeader = 1, kSequence = 2, kPlusLine = 3, kQualities = 4 };

struct fastq_split_state_t {
  bool line_start;    // the next byte starts a line (sequence state only)
  bool quality_line;  // between records, still on the line of the last quality byte
  int64_t letters;    // non-whitespace sequence bytes of the current record
  int64_t qualities;  // quality bytes seen so far
  int64_t records;    // record starts found: the number of the current record
  // Lines of the current record's sequence part and of its quality part up
  // to the last quality byte: they tell a short quality line from a long
  // one (sequence_fault_of_quality_length).
  int64_t sequence_lines;
  int64_t quality_lines;
  int32_t state;
};

[[noreturn]] void fail(const char *message, const char *path) {
  fprintf(stderr, message, path);
  ryx_exit(1);
}

constexpr const char *kFormat = "Fastq";
constexpr const char *kFormatError = "Fastq format error in file %s\n";

[[noreturn]] void refuse(const char *path, int64_t record, SequenceFault fault) {
  sequence_text_refuse(kFormat, path, record, fault);
}

// The classes between records: white space and line ends.
constexpr uint8_t kBlank = kSequenceByteSpace | kSequenceByteLineFeed;

int32_t ops_next_length(void *, input_stream_t *stream, array_list_t *markers) {
  return fastq_read(stream, nullptr, markers, false);
}
void ops_read(void *, input_stream_t *stream, seq_record_t *record) { fastq_read(stream, record, nullptr, false); }
void ops_read_qualities(void *, input_stream_t *stream, seq_record_t *record) {
  fastq_read(stream, record, nullptr, true);
}
void ops_skip(void *, input_stream_t *stream, int32_t n) { fastq_skip(stream, n); }

// True when the n bytes at sequence are all residues and the n bytes at
// quality all quality bytes (no white space in either), sixteen bytes of
// each at a time; the bytes outside are gathered and looked for once.
bool all_residues_and_qualities(const uint8_t *sequence, const uint8_t *quality, size_t n) {
  if (n < 16) {
    for (size_t i = 0; i < n; i++)
      if (!sequence_byte_is_residue(sequence[i], false) || !sequence_byte_is_quality(quality[i])) return false;
    return true;
  }
  const SequenceByteSetVectors residue = sequence_byte_set_load(kSequenceSetResidue);
  const SequenceByteSetVectors value = sequence_byte_set_load(kSequenceSetQuality);
  const __m128i zero = _mm_setzero_si128();
  __m128i outside = zero;
  auto add = [&](size_t at) {
    const __m128i r =
        sequence_byte_set_classify(residue, _mm_loadu_si128(reinterpret_cast<const __m128i *>(sequence + at)));
    const __m128i q =
        sequence_byte_set_classify(value, _mm_loadu_si128(reinterpret_cast<const __m128i *>(quality + at)));
    outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpeq_epi8(r, zero), _mm_cmpeq_epi8(q, zero)));
  };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) add(i);
  // The rest as the last sixteen bytes of each line, some looked at twice.
  if (i < n) add(n - 16);
  return _mm_movemask_epi8(outside) == 0;
}

const uint8_t *find_line_feed(const uint8_t *from, const uint8_t *end) {
  return static_cast<const uint8_t *>(memchr(from, '\n', static_cast<size_t>(end - from)));
}

// Line feeds in [from, end).
int64_t count_line_feeds(const uint8_t *from, const uint8_t *end) {
  int64_t n = 0;
  for (const uint8_t *lf = find_line_feed(from, end); lf != nullptr; lf = find_line_feed(lf + 1, end)) n++;
  return n;
}

// The common record in one piece, read straight from the stream's buffer
// (fastq_common_record); gives what the byte-by-byte reading below gives
// (the same record, count and markers) and returns true; returns false,
// having consumed nothing, for anything else, which the general reading
// handles. position is the offset of the byte after the '@' (markers only).
bool fast_read(input_stream_t *stream, seq_record_t *record, array_list_t *markers, bool qualities, int64_t position,
               int32_t *count_out) {
  const uint8_t *begin = stream->buffer + stream->position;
  const uint8_t *end = begin + stream->left;
  fastq_common_record_t common;
  if (!fastq_common_record(begin, end, &common)) return false;
  const uint8_t *header_end = common.header_end, *sequence = common.sequence, *quality = common.quality;
  const size_t count = common.count;
  const auto header_length = static_cast<size_t>(header_end - begin);
  if (record != nullptr && memchr(begin, '\r', header_length) != nullptr) return false;
  if (markers != nullptr && quality[0] == '@') {
    // A quality line that starts with '@' looks like a record start.
    const int64_t at = position + static_cast<int64_t>(quality - begin);
    array_list_add(markers, &at);
  }
  if (record != nullptr) {
    auto *name = static_cast<uint8_t *>(ryx_malloc(header_length + 1));
    memcpy(name, begin, header_length);
    name[header_length] = 0;
    auto *residues = static_cast<uint8_t *>(ryx_malloc(count + 1));
    if (qualities) {
      const int32_t offset = fastq_reader_quality_offset();
      for (size_t i = 0; i < count; i++) residues[i] = static_cast<uint8_t>(quality[i] - offset);
    } else {
      memcpy(residues, sequence, count);
    }
    record->name = reinterpret_cast<char *>(name);
    record->residues = residues;
    record->length = static_cast<uint32_t>(count);
  }
  const auto consumed = static_cast<int32_t>(quality + count + 1 - begin);
  stream->position += consumed;
  stream->left -= consumed;
  *count_out = static_cast<int32_t>(count);
  return true;
}

}  // namespace

int32_t fastq_read_letters(input_stream_t *stream, seq_scratch_t *scratch) {
  const int c = input_stream_getc(stream);
  if (c < 0) return -1;
  if (c == '@') {
    // The common record straight from the buffer; its name is not wanted,
    // so a carriage return in the header does not matter here.
    const uint8_t *begin = stream->buffer + stream->position;
    fastq_common_record_t common;
    if (fastq_common_record(begin, begin + stream->left, &common)) {
      seq_scratch_set(scratch, common.sequence, static_cast<uint32_t>(common.count));
      const auto consumed = static_cast<int32_t>(common.next - begin);
      stream->position += consumed;
      stream->left -= consumed;
      seq_format_record_done();
      return static_cast<int32_t>(common.count);
    }
  }
  // Anything else takes the general reader, from the record's first byte.
  input_stream_ungetc(c, stream);
  seq_record_t *record = seq_record_new_empty();
  const int32_t count = fastq_read(stream, record, nullptr, false);
  seq_scratch_set(scratch, record->residues, record->length);
  seq_record_free(record);
  return count;
}

bool fastq_common_record(const uint8_t *begin, const uint8_t *end, fastq_common_record_t *out) {
  const uint8_t *header_end = find_line_feed(begin, end);
  if (header_end == nullptr) return false;
  const uint8_t *sequence = header_end + 1;
  if (sequence >= end || *sequence == '+') return false;  // an empty sequence
  const uint8_t *sequence_end = find_line_feed(sequence, end);
  if (sequence_end == nullptr || sequence_end + 1 >= end || sequence_end[1] != '+') return false;
  const auto count = static_cast<size_t>(sequence_end - sequence);
  if (count == 0) return false;
  const uint8_t *plus_end = find_line_feed(sequence_end + 1, end);
  if (plus_end == nullptr) return false;
  const uint8_t *quality = plus_end + 1;
  if (static_cast<size_t>(end - quality) < count + 2 || quality[count] != '\n' || quality[count + 1] != '@') {
    return false;
  }
  if (!all_residues_and_qualities(sequence, quality, count)) return false;
  out->header_end = header_end;
  out->sequence = sequence;
  out->quality = quality;
  out->count = count;
  out->next = quality + count + 1;
  return true;
}

const seq_format_ops_t kFastqFormatOps = {nullptr, ops_next_length, ops_read, ops_read_qualities,
                                          ops_skip, nullptr,         nullptr};

const seq_chunk_ops_t kFastqChunkOps = {fastq_new_split_state, fastq_free_split_state, fastq_chunk_find_starts,
                                        fastq_chunk_parse,     nullptr,                nullptr,
                                        nullptr,               fastq_end_of_input};

bool fastq_detect(input_stream_t *stream) { return seq_skip_blank(stream) == '@'; }

bool fastq_detect_gz(gzFile gz, const char *path) { return seq_skip_blank_gz(gz, path) == '@'; }

int32_t fastq_read(input_stream_t *stream, seq_record_t *record, array_list_t *markers, bool qualities) {
  int c = input_stream_getc(stream);
  if (c < 0) return -1;
  const char *path = seq_stream_name(stream);
  const int64_t number = seq_format_record();
  if (c != '@') refuse(path, number, SequenceFault::kNoHeader);
  // File offset of the next byte to be read; kept only for the markers.
  int64_t position = markers != nullptr ? input_stream_tell(stream) : 0;
  int32_t fast_count = 0;
  if (fast_read(stream, record, markers, qualities, position, &fast_count)) {
    seq_format_record_done();
    return fast_count;
  }

  seq_bytes_t name = {};
  const int64_t header = seq_bytes_read_line(&name, stream, record != nullptr);
  if (header < 0) refuse(path, number, SequenceFault::kCutRecord);
  position += header;

  // Sequence lines up to the line that starts with '+'.
  const bool keep_letters = record != nullptr && !qualities;
  seq_bytes_t residues = {};
  int32_t count = 0;
  int64_t sequence_lines = 0;
  bool after_line_feed = true;  // the first sequence byte starts a line
  for (;;) {
    c = input_stream_getc(stream);
    if (c < 0) refuse(path, number, SequenceFault::kCutRecord);
    position++;
    if (after_line_feed && c == '+') break;
    const uint8_t kind = sequence_byte_class[c];
    if ((kind & kBlank) != 0) {
      after_line_feed = c == '\n';
      sequence_lines += after_line_feed ? 1 : 0;
      continue;
    }
    if ((kind & kSequenceByteResidue) == 0) refuse(path, number, sequence_fault_of_byte(static_cast<uint8_t>(c), true));
    after_line_feed = false;
    if (count == 0x7fffffff) {
      fprintf(stderr, "Sequence is too long (longer than 2Gbp).\n");
      ryx_exit(1);
    }
    count++;
    if (keep_letters) seq_bytes_push(&residues, static_cast<uint8_t>(c));
  }
  do {
    c = input_stream_getc(stream);
    if (c < 0) {
      // An empty last record may end with its '+' line.
      if (count == 0) break;
      refuse(path, number, SequenceFault::kCutRecord);
    }
    position++;
  } while (c != '\n');

  const bool keep_qualities = record != nullptr && qualities;
  const int32_t offset = fastq_reader_quality_offset();
  after_line_feed = true;  // the first quality byte follows the '+' line's line feed
  int64_t quality_lines = 1;
  for (int32_t taken = 0; taken < count;) {
    c = input_stream_getc(stream);
    if (c < 0) refuse(path, number, SequenceFault::kCutRecord);
    if (c == '@' && after_line_feed && markers != nullptr) array_list_add(markers, &position);
    position++;
    after_line_feed = c == '\n';
    const uint8_t kind = sequence_byte_class[c];
    if ((kind & kBlank) != 0) {
      quality_lines += after_line_feed ? 1 : 0;
      continue;
    }
    if ((kind & kSequenceByteQuality) == 0) refuse(path, number, SequenceFault::kBadQuality);
    taken++;
    if (keep_qualities) seq_bytes_push(&residues, static_cast<uint8_t>(c - offset));
  }

  fastq_skip_to_next_record(stream, kFormat, path, number, count > 0,
                            sequence_fault_of_quality_length(sequence_lines, quality_lines));
  if (record != nullptr) seq_bytes_fill_record(record, &name, &residues);
  seq_format_record_done();
  return count;
}

void fastq_skip(input_stream_t *stream, int32_t n) {
  int32_t passed = 0;
  int previous = -1;  // the byte before the starting position is unknown
  for (;;) {
    int c = input_stream_getc(stream);
    if (c < 0) return;
    if (c == '@' && previous == '\n') {
      if (passed == n) {
        input_stream_ungetc(c, stream);
        return;
      }
      passed++;
    }
    previous = c;
  }
}

void *fastq_new_split_state() {
  auto *state = static_cast<fastq_split_state_t *>(ryx_calloc(sizeof(fastq_split_state_t)));
  state->line_start = true;
  state->state = kBetween;
  return state;
}

void fastq_free_split_state(void *split_state) { ryx_free(split_state); }

bool fastq_split_state_complete(const void *split_state) {
  const auto *s = static_cast<const fastq_split_state_t *>(split_state);
  // Between records, or after a '+' line of an empty record that simply
  // lacks its final line feed, the input ended cleanly; anywhere else a
  // record was cut short.
  return s->state == kBetween || (s->state == kPlusLine && s->letters == 0);
}

void fastq_skip_to_next_record(input_stream_t *stream, const char *format, const char *path, int64_t number,
                               bool has_qualities, SequenceFault length_fault) {
  bool quality_line = has_qualities;
  for (;;) {
    const int c = input_stream_getc(stream);
    if (c < 0) return;
    if (c == '@' && !quality_line) {
      input_stream_ungetc(c, stream);
      return;
    }
    if (c == '\n') {
      quality_line = false;
      continue;
    }
    if (sequence_byte_is_space(static_cast<uint8_t>(c))) continue;
    if (quality_line) {
      sequence_text_refuse(format, path, number,
                           sequence_byte_is_quality(static_cast<uint8_t>(c)) ? length_fault
                                                                              : SequenceFault::kBadQuality);
    }
    sequence_text_refuse(format, path, number + 1, SequenceFault::kNoHeader);
  }
}

void fastq_check_end_of_input(const void *split_state, const char *format, const char *path) {
  if (!fastq_split_state_complete(split_state))
    sequence_text_refuse(format, path, static_cast<const fastq_split_state_t *>(split_state)->records,
                         SequenceFault::kCutRecord);
}

void fastq_end_of_input(void *split_state, void *, const char *path) {
  fastq_check_end_of_input(split_state, kFormat, path);
}

void fastq_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state, void *,
                             const char *path) {
  fastq_scan_starts(data, length, starts, split_state, kFormat, false, path);
}

void fastq_scan_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state,
                       const char *format, bool colour, const char *path) {
  auto *s = static_cast<fastq_split_state_t *>(split_state);
  const uint8_t *p = data;
  const uint8_t *end = data + length;
  // After the primer, colour reads hold colour calls only.
  const SequenceByteSet &line_set = colour ? kSequenceSetColourCallLine : kSequenceSetLine;
  // Byte by byte this is a small state machine; the header, '+' line and
  // sequence states jump from line feed to line feed, and the quality state
  // takes as many bytes as are still missing at once, counting the
  // whitespace among them. Sequence and quality bytes are checked in the
  // loops that count them.
  while (p < end) {
    switch (s->state) {
      case kBetween: {
        const uint8_t c = *p;
        if (c == '@' && !s->quality_line) {
          auto offset = static_cast<int32_t>(p - data);
          array_list_add(starts, &offset);
          s->records++;
          s->state = kHeader;
        } else if (c == '\n') {
          s->quality_line = false;
        } else if (!sequence_byte_is_space(c)) {
          if (s->quality_line) {
            sequence_text_refuse(format, path, s->records,
                                 sequence_byte_is_quality(c)
                                     ? sequence_fault_of_quality_length(s->sequence_lines, s->quality_lines)
                                     : SequenceFault::kBadQuality);
          }
          sequence_text_refuse(format, path, s->records + 1, SequenceFault::kNoHeader);
        }
        p++;
        break;
      }
      case kHeader: {
        const uint8_t *lf = find_line_feed(p, end);
        if (lf == nullptr) {
          p = end;
          break;
        }
        p = lf + 1;
        s->state = kSequence;
        s->line_start = true;
        s->sequence_lines = 0;
        break;
      }
      case kSequence: {
        if (s->line_start && *p == '+') {
          s->state = kPlusLine;
          p++;
          break;
        }
        const uint8_t *lf = find_line_feed(p, end);
        const uint8_t *line_end = lf != nullptr ? lf : end;
        const uint8_t *from = p;
        if (colour && s->letters == 0) {
          // A colour read's first byte past white space is its primer base.
          while (from < line_end && sequence_byte_is_space(*from)) from++;
          if (from < line_end) {
            if (!sequence_byte_is_residue(*from, true))
              sequence_text_refuse(format, path, s->records, sequence_fault_of_byte(*from, true));
            if (colour_primer_code(*from) < 0)
              sequence_text_refuse(format, path, s->records, SequenceFault::kBadPrimer);
            s->letters = 1;
            from++;
          }
        }
        const int64_t letters = fasta_count_in_set(from, line_end - from, line_set);
        if (letters < 0)
          sequence_text_refuse(format, path, s->records, sequence_fault_of_byte(from[-1 - letters], true));
        s->letters += letters;
        if (lf != nullptr) {
          s->line_start = true;
          s->sequence_lines++;
          p = lf + 1;
        } else {
          if (line_end > p) s->line_start = false;
          p = end;
        }
        break;
      }
      case kPlusLine: {
        const uint8_t *lf = find_line_feed(p, end);
        if (lf == nullptr) {
          p = end;
          break;
        }
        p = lf + 1;
        s->state = s->letters == 0 ? kBetween : kQualities;
        s->quality_line = false;
        s->line_start = true;
        s->quality_lines = 1;
        break;
      }
      case kQualities: {
        int64_t take = s->letters - s->qualities;
        if (take > end - p) take = end - p;
        const int64_t qualities = fasta_count_in_set(p, take, kSequenceSetQualityLine);
        if (qualities < 0) sequence_text_refuse(format, path, s->records, SequenceFault::kBadQuality);
        // White space among the bytes taken: the qualities go on over a line
        // end (rare: a quality part of one line holds none).
        if (qualities != take) s->quality_lines += count_line_feeds(p, p + take);
        s->qualities += qualities;
        p += take;
        if (s->qualities == s->letters) {
          // The last quality byte was the last byte taken.
          s->letters = 0;
          s->qualities = 0;
          s->state = kBetween;
          s->quality_line = true;
        }
        break;
      }
    }
  }
}

int32_t fastq_chunk_letters(uint8_t *data, int32_t length, int32_t body, int32_t *plus, const char *message,
                            const char *path) {
  const uint8_t *end = data + length;
  int32_t pos = body;
  int32_t stored = 0;
  // Line by line up to the line that starts with '+'.
  for (;;) {
    if (pos >= length) fail(message, path);
    if (data[pos] == '+') break;
    const uint8_t *lf = find_line_feed(data + pos, end);
    const int32_t line_end = lf != nullptr ? static_cast<int32_t>(lf - data) : length;
    stored += fasta_chunk_compact(data, pos, line_end, body + stored);
    if (lf == nullptr) fail(message, path);
    pos = line_end + 1;
  }
  *plus = pos;
  return stored;
}

int32_t fastq_chunk_qualities(uint8_t *data, int32_t length, int32_t plus, int32_t n, uint8_t offset,
                              const char *message, const char *path) {
  const uint8_t *lf = find_line_feed(data + plus, data + length);
  if (lf == nullptr && n != 0) fail(message, path);
  const int32_t start = lf != nullptr ? static_cast<int32_t>(lf - data) + 1 : length;
  int32_t i = start;
  int32_t taken = 0;
  // Each round looks at as many bytes as qualities are missing; whitespace
  // among them (line ends) makes the next round.
  while (taken < n) {
    if (i >= length) fail(message, path);
    const int32_t piece = n - taken < length - i ? n - taken : length - i;
    taken += fasta_chunk_compact_minus(data, i, i + piece, start + taken, offset);
    i += piece;
  }
  return start;
}

bool fastq_chunk_parse(uint8_t *data, int32_t length, void *, seq_record_t *record, seq_record_t *quality,
                       const char *path) {
  char *name = nullptr;
  const int32_t body = fasta_chunk_name(data, length, &name);
  if (body < 0) fail(kFormatError, path);
  int32_t plus = 0;
  const int32_t stored = fastq_chunk_letters(data, length, body, &plus, kFormatError, path);
  record->name = name;
  record->residues = data + body;
  record->length = static_cast<uint32_t>(stored);
  record->qualities = nullptr;
  record->use_count = 0;
  record->free_callback = seq_record_free_nothing;
  if (quality == nullptr) return false;

  const auto offset = static_cast<uint8_t>(fastq_reader_quality_offset());
  const int32_t start = fastq_chunk_qualities(data, length, plus, stored, offset, kFormatError, path);
  // The last record of a file may end with its last quality byte: the
  // splitter has already checked at the end of the input that every record
  // was complete.
  quality->name = nullptr;
  quality->residues = data + start;
  quality->length = static_cast<uint32_t>(stored);
  quality->qualities = nullptr;
  quality->use_count = 0;
  quality->free_callback = seq_record_free_nothing;
  return true;
}
