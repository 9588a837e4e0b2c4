/*
 * Reads FASTA-style quality files, in which each record's body is whitespace-separated decimal
 * values. fasta_qual_read reads record by record from a stream, and fasta_qual_chunk_parse reads
 * from slices cut by the FASTA scanner. Both turn each token into one stored byte through token_t,
 * so the two paths store the same values. The format keeps no state: its open functions return
 * null. fasta_qual_check_values compares a record's value count with the residue count of its
 * sequence.
 */
#include "seqio/fasta_quality_reader.h"

#include <cstdio>

#include "common/ryx_exit.h"
#include "common/sequence_text.h"
#include "seqio/fasta_reader.h"
#include "seqio/seq_bytes.h"
#include "seqio/seq_format.h"
#include "seqio/seq_record.h"

namespace {

constexpr const char *kFormat = "Fasta qual";

[[noreturn]] void refuse(const char *path, int64_t record, SequenceFault fault) {
  sequence_text_refuse(kFormat, path, record, fault);
}

[[noreturn]] void slice_error(const char *message, const char *path) {
  fprintf(stderr, message, path);
  ryx_exit(1);
}

// The value of one token being read.
struct token_t {
  bool open = false;      // a token has begun
  bool negative = false;
  // "300" builds 3, 30, then 300, which is stored as 44.
  uint8_t value = 0;      // kept modulo 256
};

// Adds a non-whitespace byte to the token; false for a byte that may not
// stand in a value.
inline bool token_add(token_t *token, int c) {
  token->open = true;
  if (c >= '0' && c <= '9') {
    token->value = static_cast<uint8_t>(token->value * 10 + (c - '0'));
    return true;
  }
  if (c == '-') {
    // A '-' anywhere in the token, as in "-5" or "5-", makes the stored value 0.
    token->negative = true;
    return true;
  }
  return false;
}

// The stored byte of a finished token; resets the token.
inline uint8_t token_take(token_t *token) {
  uint8_t stored = token->negative ? 0 : token->value;
  *token = token_t();
  return stored;
}

int32_t ops_next_length(void *, input_stream_t *stream, array_list_t *) { return fasta_qual_read(stream, nullptr); }
void ops_read_qualities(void *, input_stream_t *stream, seq_record_t *record) { fasta_qual_read(stream, record); }
void ops_skip(void *, input_stream_t *stream, int32_t n) { fasta_skip(stream, n); }

// The detection after the comment lines, on any byte source.
template <typename Next>
bool detect_after_comments(int c, Next next) {
  // The first record's header must follow the comments; the first value after it settles the
  // format.
  if (c != '>') return false;
  do c = next();
  while (c >= 0 && c != '\n');
  if (c < 0) return false;
  do c = next();
  while (c == ' ');
  return c == '-' || (c >= '0' && c <= '9');
}

// Streaming: the first block starts at the first record, past the comment
// and blank lines; the format keeps no state.
void *chunk_open(gzFile gz, const char *path) {
  // Rewinds so the bytes read by detection do not shift the first block, then pushes back the
  // first byte after the comments.
  gzrewind(gz);
  const int c = seq_skip_comments_gz(gz, path);
  if (c >= 0) gzungetc(c, gz);
  return nullptr;
}

void chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state, void *,
                       const char *path) {
  fasta_scan_starts(data, length, starts, split_state, kSequenceSetValueLine, kFormat, SequenceFault::kBadValue,
                    path);
}

void chunk_end_of_input(void *split_state, void *, const char *path) {
  fasta_check_end_of_input(split_state, kFormat, path);
}

}  // namespace

const seq_format_ops_t kFastaQualFormatOps = {fasta_qual_open, ops_next_length, nullptr, ops_read_qualities,
                                              ops_skip,        nullptr,         nullptr};

const seq_chunk_ops_t kFastaQualChunkOps = {fasta_new_split_state, fasta_free_split_state, chunk_find_starts,
                                            fasta_qual_chunk_parse, chunk_open,            nullptr,
                                            nullptr,               chunk_end_of_input};

bool fasta_qual_detect(input_stream_t *stream) {
  return detect_after_comments(seq_skip_comments(stream), [stream] { return input_stream_getc(stream); });
}

bool fasta_qual_detect_gz(gzFile gz, const char *path) {
  return detect_after_comments(seq_skip_comments_gz(gz, path), [gz, path] { return seq_gz_getc(gz, path); });
}

void *fasta_qual_open(input_stream_t *stream, seq_db_t *) {
  // Starts again from the beginning of the file and leaves the stream on the first record's '>'.
  input_stream_seek(stream, 0, SEEK_SET);
  int c = seq_skip_comments(stream);
  if (c >= 0) input_stream_ungetc(c, stream);
  return nullptr;
}

int32_t fasta_qual_read(input_stream_t *stream, seq_record_t *record) {
  int c = input_stream_getc(stream);
  if (c < 0) return -1;
  const char *path = seq_stream_name(stream);
  const int64_t number = seq_format_record();
  if (c != '>') refuse(path, number, SequenceFault::kNoHeader);
  seq_bytes_t name = {};
  if (seq_bytes_read_line(&name, stream, record != nullptr) < 0) refuse(path, number, SequenceFault::kCutRecord);
  seq_bytes_t values = {};
  int32_t count = 0;
  token_t token;
  bool after_line_feed = true;
  for (;;) {
    c = input_stream_getc(stream);
    if (c < 0) break;
    // '>' starts the next record only at the start of a line; it is pushed back for the next call.
    if (c == '>' && after_line_feed) {
      input_stream_ungetc(c, stream);
      break;
    }
    after_line_feed = c == '\n';
    if (seq_is_space(c)) {
      // Whitespace closes an open token; runs of whitespace store nothing more.
      if (token.open) {
        uint8_t stored = token_take(&token);
        if (record != nullptr) seq_bytes_push(&values, stored);
        count++;
      }
      continue;
    }
    // Any byte that is neither whitespace, a digit nor '-' refuses the record.
    if (!token_add(&token, c)) refuse(path, number, SequenceFault::kBadValue);
  }
  if (token.open) {  // the last value of the file, without whitespace after it
    uint8_t stored = token_take(&token);
    if (record != nullptr) seq_bytes_push(&values, stored);
    count++;
  }
  // The record is filled before seq_format_record_done, so a refusal above never leaves it half
  // filled.
  if (record != nullptr) seq_bytes_fill_record(record, &name, &values);
  seq_format_record_done();
  return count;
}

bool fasta_qual_chunk_parse(uint8_t *data, int32_t length, void *, seq_record_t *record, seq_record_t *,
                            const char *path) {
  char *name = nullptr;
  int32_t body = fasta_chunk_name(data, length, &name);
  if (body < 0) slice_error("Fasta qual format error in file %s\n", path);
  // Every stored value used at least one token byte and one whitespace byte
  // (or the slice end), so the output stays behind the input.
  int32_t stored = 0;
  token_t token;
  for (int32_t i = body; i < length; i++) {
    uint8_t c = data[i];
    if (seq_is_space(c)) {
      if (token.open) data[body + stored++] = token_take(&token);
      continue;
    }
    if (!token_add(&token, c)) slice_error("Fasta qual file format error in file %s\n", path);
  }
  if (token.open) data[body + stored++] = token_take(&token);
  record->name = name;
  record->residues = data + body;
  record->length = static_cast<uint32_t>(stored);
  record->qualities = nullptr;
  record->use_count = 0;
  record->free_callback = seq_record_free_nothing;
  // Quality slices fill only record; the second record is never used.
  return false;
}

void fasta_qual_check_values(const seq_record_t *values, uint32_t residues, const char *path, int64_t record) {
  // Both directions are refused with the caller's record number, so a value count must match the
  // residue count exactly.
  if (values->length < residues) refuse(path, record, SequenceFault::kFewerValues);
  if (values->length > residues) refuse(path, record, SequenceFault::kMoreValues);
}
