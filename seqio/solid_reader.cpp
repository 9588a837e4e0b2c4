/*
 * Reads SOLiD colour-space records in two ways: solid_read, one record at a time from an input
 * stream, and a chunk reader that splits gzip blocks into record slices and decodes each slice in
 * place. solid_read both counts records (record null) and fills them, so the indexed database's
 * length pass and read pass apply the same checks. solid_chunk_find_starts carries a
 * solid_split_state_t across blocks, so it can resume inside a header or colour line, and then
 * solid_chunk_parse decodes each slice it found. The colour state from colour_open_stream or
 * colour_open_gz is passed through as the format state and collects the dotted-read count that
 * solid_report prints.
 */
#include "seqio/solid_reader.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstring>

#include "common/memory.h"
#include "common/ryx_exit.h"
#include "common/sequence_text.h"
#include "seqio/colour_code.h"
#include "seqio/fasta_reader.h"
#include "seqio/seq_bytes.h"
#include "seqio/seq_record.h"

namespace {

constexpr const char *kFormat = "Solid";
constexpr const char *kFormatError = "Solid format error in file %s\n";

struct solid_split_state_t {
  bool line_start;     // the next block's first byte starts a line
  bool in_header;      // inside a header line
  bool before_primer;  // past the header line, no sequence byte yet
  int64_t records;     // records started: the number of the current record
};

[[noreturn]] void fail(const char *message, const char *path) {
  fprintf(stderr, message, path);
  ryx_exit(1);
}

[[noreturn]] void refuse(const char *path, int64_t record, SequenceFault fault) {
  sequence_text_refuse(kFormat, path, record, fault);
}

inline bool is_colour_call(uint8_t c) { return (sequence_byte_class[c] & kSequenceByteColour) != 0; }

void *ops_open(input_stream_t *stream, seq_db_t *) { return colour_open_stream(stream); }
// Passing no record makes solid_read only check and count the record, returning its colour count.
int32_t ops_next_length(void *state, input_stream_t *stream, array_list_t *) {
  return solid_read(state, stream, nullptr);
}
void ops_read(void *state, input_stream_t *stream, seq_record_t *record) { solid_read(state, stream, record); }
void ops_skip(void *, input_stream_t *stream, int32_t n) { fasta_skip(stream, n); }

void *chunk_open(gzFile gz, const char *path) { return colour_open_gz(gz, path); }

// The detection after the comment lines, on any byte source.
template <typename Next>
bool detect_after_comments(int c, Next next) {
  // c is the first byte after the comment and blank lines; the header line is consumed up to its
  // line feed, and an input that ends there is not SOLiD.
  if (c != '>') return false;
  do c = next();
  while (c >= 0 && c != '\n');
  if (c < 0) return false;
  if (colour_primer_code(next()) < 0) return false;
  bool dots = false;
  // For example ">r\nT..1" and ">r\nT..\n" pass, but ">r\nT\n" fails because a line end right
  // after the primer counts only after dots.
  for (c = next(); c == '.'; c = next()) dots = true;
  if (c >= '0' && c <= '9') return true;
  if (c < 0 || c == '\r' || c == '\n') return dots;
  return false;
}

}  // namespace

const seq_format_ops_t kSolidFormatOps = {ops_open, ops_next_length,   ops_read, nullptr,
                                          ops_skip, colour_state_free, solid_report};

const seq_chunk_ops_t kSolidChunkOps = {solid_new_split_state, solid_free_split_state, solid_chunk_find_starts,
                                        solid_chunk_parse,     chunk_open,             colour_state_free,
                                        solid_report,          solid_end_of_input};

bool solid_detect(input_stream_t *stream) {
  return detect_after_comments(seq_skip_comments(stream), [stream] { return input_stream_getc(stream); });
}

bool solid_detect_gz(gzFile gz, const char *path) {
  return detect_after_comments(seq_skip_comments_gz(gz, path), [gz, path] { return seq_gz_getc(gz, path); });
}

int32_t solid_read(void *state, input_stream_t *stream, seq_record_t *record) {
  int c = input_stream_getc(stream);
  if (c < 0) return -1;
  const char *path = seq_stream_name(stream);
  const int64_t number = seq_format_record();
  if (c != '>') refuse(path, number, SequenceFault::kNoHeader);
  seq_bytes_t name = {};
  // The name bytes are kept only when a record is being filled.
  if (seq_bytes_read_line(&name, stream, record != nullptr) < 0) refuse(path, number, SequenceFault::kCutRecord);
  // The primer comes first among the non-whitespace bytes, then the
  // colours; the colours are kept as they are until the record is complete.
  int primer = -1;  // -1 while no byte was seen
  bool dotted = false;
  seq_bytes_t colours = {};
  int64_t count = 0;
  bool after_line_feed = true;  // the byte after the header line starts a line
  for (;;) {
    c = input_stream_getc(stream);
    if (c < 0) break;
    // Only a '>' at the start of a line ends the record; a '>' anywhere else reaches the colour
    // check and is refused.
    if (c == '>' && after_line_feed) {
      input_stream_ungetc(c, stream);
      break;
    }
    after_line_feed = c == '\n';
    if (sequence_byte_is_blank(static_cast<uint8_t>(c))) continue;
    if (primer < 0) {
      if (colour_primer_code(c) < 0) refuse(path, number, SequenceFault::kBadPrimer);
      primer = c;
      continue;
    }
    if (!is_colour_call(static_cast<uint8_t>(c))) refuse(path, number, SequenceFault::kBadResidue);
    if (c == '.') dotted = true;
    if (record != nullptr) {
      seq_bytes_push(&colours, static_cast<uint8_t>(c));
    } else if (count == 0x7ffffffe) {
      fprintf(stderr, "Sequence is too long (longer than 2Gbp).\n");
      ryx_exit(1);
    }
    count++;
  }
  if (dotted) colour_state_count_dotted(static_cast<colour_state_t *>(state));
  seq_format_record_done();
  if (record != nullptr) {
    // A record without any sequence byte has no primer and length 0; the
    // primer and colours were checked above.
    if (primer >= 0) colour_decode_read(colour_primer_code(primer), colours.data, colours.length, dotted, colours.data);
    seq_bytes_fill_record(record, &name, &colours);
  }
  return static_cast<int32_t>(count);
}

void solid_report(int64_t count, void *state, const char *path) {
  const int64_t ignored = static_cast<colour_state_t *>(state)->ignored;
  if (ignored > 0)
    fprintf(stderr, "In file %s: Ignored %lld sequences out of %lld due to dots in Solid data format.\n", path,
            static_cast<long long>(ignored), static_cast<long long>(count));
}

// The name and residues point into data and the record frees nothing, so the record is valid only
// while the block is.
bool solid_chunk_parse(uint8_t *data, int32_t length, void *format_state, seq_record_t *record, seq_record_t *,
                       const char *path) {
  char *name = nullptr;
  const int32_t body = fasta_chunk_name(data, length, &name);
  if (body < 0) fail(kFormatError, path);
  // Primer and colours moved together in place, then decoded over them.
  const int32_t n = fasta_chunk_compact(data, body, length, body);
  const int32_t colours = colour_decode_in_place(data + body, n, static_cast<colour_state_t *>(format_state));
  if (colours < 0) fail(kFormatError, path);
  record->name = name;
  record->residues = data + body;
  record->length = static_cast<uint32_t>(colours);
  record->qualities = nullptr;
  record->use_count = 0;
  record->free_callback = seq_record_free_nothing;
  return false;
}

void *solid_new_split_state() {
  // calloc zeroes the records count and the flags; line_start is set to true because the first
  // block begins a line.
  auto *state = static_cast<solid_split_state_t *>(ryx_calloc(sizeof(solid_split_state_t)));
  state->line_start = true;
  return state;
}

void solid_free_split_state(void *split_state) { ryx_free(split_state); }

void solid_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state, void *,
                             const char *path) {
  auto *s = static_cast<solid_split_state_t *>(split_state);
  const uint8_t *const end = data + length;
  const uint8_t *p = data;
  const SequenceByteSetVectors colours = sequence_byte_set_load(kSequenceSetColourCallLine);
  while (p < end) {
    if (s->in_header) {
      // A header can run past the end of the block; without a line feed the scan stays in_header
      // and resumes in the next block.
      const auto *lf = static_cast<const uint8_t *>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (lf == nullptr) break;
      s->in_header = false;
      s->before_primer = true;
      p = lf + 1;
      continue;
    }
    // The first byte of a block takes its line-start status from the previous block's last byte.
    const bool line_start = p == data ? s->line_start : p[-1] == '\n';
    if (s->before_primer) {
      const uint8_t c = *p;
      if (sequence_byte_is_blank(c)) {
        p++;
        continue;
      }
      // A '>' at a line start before any primer begins the next record, leaving this one with
      // length 0.
      if (c != '>' || !line_start) {
        if (colour_primer_code(c) < 0) refuse(path, s->records, SequenceFault::kBadPrimer);
        s->before_primer = false;
        p++;
        continue;
      }
    } else {
      // Colour lines: sixteen bytes at a time while they hold only colour
      // calls, white space and line feeds; the first other byte is a '>'
      // that starts a line (the next record) or a fault.
      const uint8_t *other = nullptr;
      for (; end - p >= 16; p += 16) {
        // Each bit of the mask marks one of the 16 bytes as in the set, so 0xFFFF means all of
        // them are. With in = 0x00FF, ~in has its lowest set bit at 8, so byte 8 is the first
        // other byte.
        const unsigned in = sequence_byte_set_mask(colours, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if (in != 0xFFFF) {
          other = p + __builtin_ctz(~in);
          break;
        }
      }
      if (other == nullptr) {
        while (p < end && (is_colour_call(*p) || sequence_byte_is_blank(*p))) p++;
        if (p == end) break;
        other = p;
      }
      p = other;
      const bool at_line_start = p == data ? s->line_start : p[-1] == '\n';
      if (*p != '>' || !at_line_start) refuse(path, s->records, SequenceFault::kBadResidue);
    }
    // The offset of the '>' is recorded as a record start, and in_header makes the next step look
    // for the header's line feed.
    auto offset = static_cast<int32_t>(p - data);
    array_list_add(starts, &offset);
    s->records++;
    s->in_header = true;
    s->before_primer = false;
    p++;
  }
  // An empty block leaves the flag unchanged.
  if (length > 0) s->line_start = data[length - 1] == '\n';
}

void solid_end_of_input(void *split_state, void *, const char *path) {
  const auto *s = static_cast<const solid_split_state_t *>(split_state);
  // Only a header cut short is refused here; a record that ends before its primer is a valid
  // record of length 0.
  if (s->in_header) refuse(path, s->records, SequenceFault::kCutRecord);
}
