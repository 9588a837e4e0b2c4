/*
 * Pulls records on the calling thread: a single reader reads blocks from a seq_stream_t and pushes
 * them through a splitter into chunks. It parses each chunk and copies its records out one at a
 * time, so the caller owns every record it gets. Composite readers chain their parts (concat) or
 * take one record from each in turn (interleaved), and sum the parts' sizes and positions. An
 * interleaved reader needs all parts to end in the same round and otherwise ends the process
 * through pair_count_unequal. Freeing a composite frees its parts and its parts array.
 */
#include "seqio/seq_reader.h"

#include <cstdio>
#include <cstring>

#include "common/memory.h"
#include "common/ryx_exit.h"
#include "seqio/pair_count.h"
#include "seqio/seq_chunk.h"
#include "seqio/seq_record.h"
#include "seqio/seq_stream.h"

namespace {

// Spare bytes behind the residues of a record handed out.
constexpr uint32_t kResidueSlack = 7;

enum class reader_kind_t { kSingle, kConcat, kInterleaved };

}  // namespace

struct seq_reader_t {
  reader_kind_t kind;
  // A single file.
  seq_stream_t *stream;
  seq_splitter_t splitter;
  seq_chunk_t *ready;        // the chunk being handed out
  seq_chunk_t *extra;        // the one-record chunk that follows it
  int32_t next_record;       // next record of the ready chunk
  bool drop_names;
  bool reading_done;         // no block left to read
  bool input_done;           // the held chunk has been closed too
  // A composite.
  seq_reader_t **parts;
  int32_t part_count;
  // For concat, the part being drained; for interleaved, the part that gives the next record.
  int32_t current;
  // Interleaved only: set once every part has ended in the same round.
  bool ended;
  // The stream's size for a single reader, the sum of the parts' sizes for a composite.
  int64_t size;
};

namespace {

// Returns a fresh record with buffers of its own, so it outlives the chunk it came from; the name
// is copied only when wanted and present.
seq_record_t *copy_record(const seq_record_t *source, bool with_name) {
  auto *record = static_cast<seq_record_t *>(ryx_calloc(sizeof(seq_record_t)));
  if (with_name && source->name != nullptr) {
    const size_t size = strlen(source->name) + 1;
    record->name = static_cast<char *>(ryx_malloc(size));
    memcpy(record->name, source->name, size);
  }
  record->length = source->length;
  record->residues = static_cast<uint8_t *>(ryx_malloc(static_cast<size_t>(source->length) + kResidueSlack));
  memcpy(record->residues, source->residues, source->length);
  // Bytes past length are zero in every record handed out.
  memset(record->residues + source->length, 0, kResidueSlack);
  record->free_callback = seq_record_free;
  return record;
}

// Makes sure the ready chunk has a record left; false at the end of input.
bool fill(seq_reader_t *reader) {
  for (;;) {
    if (reader->ready != nullptr && reader->next_record < seq_chunk_record_count(reader->ready)) return true;
    // The spent chunk (null on the first call) goes to seq_chunk_recycle, and counting restarts at
    // record 0.
    reader->ready = seq_chunk_recycle(reader->stream, reader->ready);
    reader->next_record = 0;
    // A waiting extra chunk comes before any new block, which keeps records in file order.
    if (reader->extra != nullptr) {
      reader->ready = reader->extra;
      reader->extra = nullptr;
      continue;
    }
    if (reader->input_done) return false;
    // After the last block, the splitter hands over what it still holds once; input_done is set
    // first, so the following pass returns false.
    if (reader->reading_done) {
      reader->input_done = true;
      reader->ready = seq_splitter_finish(&reader->splitter);
      if (reader->ready != nullptr) seq_chunk_parse(reader->stream, reader->ready);
      continue;
    }
    bool last = false;
    seq_chunk_t *block = seq_chunk_read_block(reader->stream, &last);
    if (last) reader->reading_done = true;
    // A null block also ends reading, whether or not last was set.
    if (block == nullptr) {
      reader->reading_done = true;
      continue;
    }
    seq_chunk_t *out[2];
    // n chunks came out of the push (0, 1 or 2), and each is parsed before use; a chunk with no
    // records is recycled on the next turn of the loop.
    const int n = seq_splitter_push(&reader->splitter, block, out);
    if (n > 0) {
      reader->ready = out[0];
      seq_chunk_parse(reader->stream, reader->ready);
    }
    if (n > 1) {
      reader->extra = out[1];
      seq_chunk_parse(reader->stream, reader->extra);
    }
  }
}

seq_record_t *single_next(seq_reader_t *reader, seq_record_t **quality) {
  // Cleared first, so callers see null at the end of input and for formats without qualities.
  if (quality != nullptr) *quality = nullptr;
  if (!fill(reader)) return nullptr;
  seq_chunk_t *chunk = reader->ready;
  const int32_t k = reader->next_record++;
  seq_record_t *record = copy_record(&chunk->records[k], !reader->drop_names);
  if (quality != nullptr && chunk->quality_records != nullptr && chunk->quality_records[k] != nullptr)
    *quality = copy_record(chunk->quality_records[k], true);
  reader->stream->delivered++;
  return record;
}

// The file a reader reads, for messages: a composite is named by its
// first part.
const char *reader_path(const seq_reader_t *reader) {
  while (reader->kind != reader_kind_t::kSingle && reader->part_count > 0) reader = reader->parts[0];
  return reader->stream != nullptr ? reader->stream->path : "";
}

// Part k of an interleaved reader ran out, or still had a record, when part
// 0 did not.
[[noreturn]] void unequal_counts(const seq_reader_t *reader, int32_t k) {
  pair_count_unequal(reader_path(reader->parts[0]), reader_path(reader->parts[k]));
}

seq_record_t *next(seq_reader_t *reader, seq_record_t **quality) {
  switch (reader->kind) {
    case reader_kind_t::kSingle:
      return single_next(reader, quality);
    case reader_kind_t::kConcat:
      // current advances only when a part returns null, so a part that has run out is not asked
      // again.
      for (; reader->current < reader->part_count; reader->current++) {
        seq_record_t *record = next(reader->parts[reader->current], quality);
        if (record != nullptr) return record;
      }
      return nullptr;
    case reader_kind_t::kInterleaved: {
      if (reader->ended) {
        if (quality != nullptr) *quality = nullptr;
        return nullptr;
      }
      const int32_t k = reader->current;
      // Turns go round the parts: with 3 parts, current runs 0, 1, 2, 0, ...
      reader->current = (k + 1) % reader->part_count;
      seq_record_t *record = next(reader->parts[k], quality);
      if (record != nullptr) return record;
      // The parts must all end at the same round.
      if (k != 0) unequal_counts(reader, k);
      for (int32_t j = 1; j < reader->part_count; j++) {
        seq_record_t *spare_quality = nullptr;
        if (next(reader->parts[j], &spare_quality) != nullptr) unequal_counts(reader, j);
      }
      // Later calls return null without touching the parts again.
      reader->ended = true;
      return nullptr;
    }
  }
  return nullptr;
}

seq_reader_t *composite_new(reader_kind_t kind, seq_reader_t **parts, int32_t n) {
  // Zeroed memory starts current at 0 and ended at false; the reader takes over the parts array.
  auto *reader = static_cast<seq_reader_t *>(ryx_calloc(sizeof(seq_reader_t)));
  reader->kind = kind;
  reader->parts = parts;
  reader->part_count = n;
  for (int32_t i = 0; i < n; i++) reader->size += seq_reader_get_size(parts[i]);
  return reader;
}

}  // namespace

seq_reader_t *seq_reader_open(const char *path, int, uint32_t residue_type, uint32_t mask, int drop_names,
                              int want_qualities, int report) {
  seq_stream_t *stream = seq_stream_open(path, residue_type, mask, want_qualities, report);
  // A file no streaming format fits ends the process with status 1, so this never returns null.
  if (stream == nullptr) {
    seq_format_print_unsupported(path);
    ryx_exit(1);
  }
  auto *reader = static_cast<seq_reader_t *>(ryx_calloc(sizeof(seq_reader_t)));
  reader->kind = reader_kind_t::kSingle;
  reader->stream = stream;
  reader->drop_names = drop_names != 0;
  reader->size = stream->size;
  seq_splitter_init(&reader->splitter, stream);
  return reader;
}

seq_record_t *seq_reader_next(seq_reader_t *reader) { return next(reader, nullptr); }

seq_record_t *seq_reader_next_with_raw(seq_reader_t *reader, seq_record_t **quality) {
  return next(reader, quality);
}

seq_reader_t *seq_reader_new_concat(seq_reader_t **parts, int32_t n) {
  return composite_new(reader_kind_t::kConcat, parts, n);
}

seq_reader_t *seq_reader_new_interleaved(seq_reader_t **parts, int32_t n) {
  return composite_new(reader_kind_t::kInterleaved, parts, n);
}

int64_t seq_reader_get_position(const seq_reader_t *reader) {
  if (reader->kind != reader_kind_t::kSingle) {
    int64_t sum = 0;
    for (int32_t i = 0; i < reader->part_count; i++) sum += seq_reader_get_position(reader->parts[i]);
    return sum;
  }
  const seq_chunk_t *ready = reader->ready;
  // Within a chunk the position is estimated by scaling the next record's boundary by
  // bytes_consumed / length: file_position 1000, bytes_consumed 500, length 2000, boundary 800
  // give 1000 + 500 × 800 / 2000 = 1200.
  if (ready != nullptr && ready->length > 0) {
    const int32_t boundary = ready->boundaries[reader->next_record];
    return ready->file_position +
           static_cast<int64_t>(static_cast<double>(ready->bytes_consumed) * boundary / ready->length);
  }
  // Without a ready chunk: the start of the chunk the splitter holds, else the gzip handle's
  // offset.
  if (reader->splitter.held != nullptr) return reader->splitter.held->file_position;
  return gzoffset(reader->stream->gz);
}

int64_t seq_reader_get_size(const seq_reader_t *reader) { return reader->size; }

// Accepts null and always returns null, so callers can write reader = seq_reader_free(reader).
seq_reader_t *seq_reader_free(seq_reader_t *reader) {
  if (reader == nullptr) return nullptr;
  if (reader->kind == reader_kind_t::kSingle) {
    seq_splitter_done(&reader->splitter);
    seq_chunk_free(reader->ready);
    seq_chunk_free(reader->extra);
    seq_stream_close(reader->stream);
  } else {
    for (int32_t i = 0; i < reader->part_count; i++) seq_reader_free(reader->parts[i]);
    ryx_free(reader->parts);
  }
  ryx_free(reader);
  return nullptr;
}
