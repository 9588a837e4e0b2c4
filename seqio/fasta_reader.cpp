#include "seqio/fasta_reader.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstring>

#include "common/memory.h"
#include "common/ryx_exit.h"
#include "common/sequence_text.h"
#include "seqio/seq_bytes.h"
#include "seqio/seq_record.h"

namespace {

struct fasta_split_state_t {
  bool line_start;  // the next block's first byte starts a line
  // Kept by the checking scans only (fasta_scan_starts):
  bool in_header;   // inside a header line
  int64_t records;  // record starts found: the number of the current record
};

constexpr const char *kFormat = "Fasta";
// The bytes a sequence line skips: white space and the line feed (the
// bytes 9 to 13 and 32).
constexpr uint8_t kBlank = kSequenceByteSpace | kSequenceByteLineFeed;

// 1 for the bytes a sequence line skips, 0 for the others, as a number for
// the branch-free loops below.
struct space_table_t {
  uint8_t is_space[256];
  constexpr space_table_t() : is_space() {
    for (int c = 0; c < 256; c++) is_space[c] = (sequence_byte_class[c] & kBlank) != 0 ? 1 : 0;
  }
};
constexpr space_table_t kSpaces;

// space_mask tests the same bytes by their values.
constexpr bool spaces_are_9_to_13_and_32() {
  for (int c = 0; c < 256; c++)
    if ((kSpaces.is_space[c] != 0) != ((c >= 9 && c <= 13) || c == 32)) return false;
  return true;
}
static_assert(spaces_are_9_to_13_and_32());

// What a sequence line does with byte c, from one look-up: 0 skips it, 1
// takes it as a residue, -1 refuses it (only when Checked: unchecked,
// every byte not skipped is taken).
template <bool Checked>
inline int line_byte(uint8_t c) {
  const uint8_t kind = sequence_byte_class[c];
  if ((kind & kBlank) != 0) return 0;
  return !Checked || (kind & kSequenceByteResidue) != 0 ? 1 : -1;
}

// One bit per whitespace byte of v.
inline unsigned space_mask(__m128i v) {
  // Bytes 9 to 13: v - 9 (wrapping) is at most 4 as an unsigned byte.
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(9));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(4)), shifted);
  const __m128i spaces = _mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
  return static_cast<unsigned>(_mm_movemask_epi8(spaces));
}

// The residues of n bytes of a record's sequence lines, appended to
// residues when given; white space and line feeds are skipped. Returns
// their count, or, when Checked, -1 - i when byte i may not stand in a
// sequence line (without the check every other byte is a residue).
// Sixteen bytes at a time; a run of residues is copied whole.
template <bool Checked>
int64_t line_letters(const uint8_t *bytes, int32_t n, seq_bytes_t *residues) {
  int32_t letters = 0;
  int32_t i = 0;
  if (residues != nullptr) {
    if (static_cast<int64_t>(residues->length) + n + 1 >= 0x7fffffff) {
      // Near the longest sequence: byte by byte, so that the buffer fails
      // exactly where the letters pass the limit.
      for (; i < n; i++) {
        const uint8_t c = bytes[i];
        const int kind = line_byte<Checked>(c);
        if (kind == 0) continue;
        if (kind < 0) return -1 - i;
        seq_bytes_push(residues, c);
        letters++;
      }
      return letters;
    }
    while (residues->length + static_cast<uint32_t>(n) + 1 >= residues->capacity) seq_bytes_grow(residues);
  }
  uint8_t *out = residues != nullptr ? residues->data + residues->length : nullptr;
  const SequenceByteSetVectors residue = sequence_byte_set_load(kSequenceSetResidue);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
    if (Checked ? sequence_byte_set_mask(residue, v) == 0xFFFF : space_mask(v) == 0) {
      if (out != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + letters), v);
      letters += 16;
      continue;
    }
    for (int32_t k = i; k < i + 16; k++) {
      const uint8_t c = bytes[k];
      const int kind = line_byte<Checked>(c);
      if (kind == 0) continue;
      if (kind < 0) return -1 - k;
      if (out != nullptr) out[letters] = c;
      letters++;
    }
  }
  for (; i < n; i++) {
    const uint8_t c = bytes[i];
    const int kind = line_byte<Checked>(c);
    if (kind == 0) continue;
    if (kind < 0) return -1 - i;
    if (out != nullptr) out[letters] = c;
    letters++;
  }
  if (residues != nullptr) residues->length += static_cast<uint32_t>(letters);
  return letters;
}

// fasta_read, and with Checked false fasta_read_stored.
template <bool Checked>
int32_t read_record(input_stream_t *stream, seq_record_t *record) {
  int c = input_stream_getc(stream);
  if (c < 0) return -1;
  const char *path = seq_stream_name(stream);
  const int64_t number = seq_format_record();
  if (c != '>') sequence_text_refuse(kFormat, path, number, SequenceFault::kNoHeader);
  seq_bytes_t name = {};
  if (seq_bytes_read_line(&name, stream, record != nullptr) < 0)
    sequence_text_refuse(kFormat, path, number, SequenceFault::kCutRecord);
  seq_bytes_t residues = {};
  int64_t count = 0;
  bool after_line_feed = true;  // the byte after the header line starts a line
  // A buffered line (or the buffered part of one) at a time: a '>' that
  // starts a line ends the record and stays unread; every other byte must
  // be a residue or white space.
  for (;;) {
    if (stream->left == 0 && input_stream_fill(stream) <= 0) break;
    const uint8_t *run = stream->buffer + stream->position;
    if (after_line_feed && run[0] == '>') break;
    const auto *line_feed = static_cast<const uint8_t *>(memchr(run, '\n', static_cast<size_t>(stream->left)));
    const int32_t length = line_feed != nullptr ? static_cast<int32_t>(line_feed - run) + 1 : stream->left;
    const int64_t letters = line_letters<Checked>(run, length, record != nullptr ? &residues : nullptr);
    if (letters < 0) sequence_text_refuse(kFormat, path, number, SequenceFault::kBadResidue);
    count += letters;
    if (record == nullptr && count >= 0x7fffffff) {
      fprintf(stderr, "Sequence is too long (longer than 2Gbp).\n");
      ryx_exit(1);
    }
    after_line_feed = line_feed != nullptr;
    stream->position += length;
    stream->left -= length;
  }
  if (record != nullptr) seq_bytes_fill_record(record, &name, &residues);
  seq_format_record_done();
  return static_cast<int32_t>(count);
}

int32_t ops_next_length(void *, input_stream_t *stream, array_list_t *) { return fasta_read(stream, nullptr); }
void ops_read(void *, input_stream_t *stream, seq_record_t *record) { fasta_read(stream, record); }
void ops_skip(void *, input_stream_t *stream, int32_t n) { fasta_skip(stream, n); }
int32_t stored_next_length(void *, input_stream_t *stream, array_list_t *) {
  return fasta_read_stored(stream, nullptr);
}
void stored_read(void *, input_stream_t *stream, seq_record_t *record) { fasta_read_stored(stream, record); }

}  // namespace

const seq_format_ops_t kFastaFormatOps = {nullptr, ops_next_length, ops_read, nullptr, ops_skip, nullptr, nullptr};
const seq_format_ops_t kFastaStoredFormatOps = {nullptr,  stored_next_length, stored_read, nullptr,
                                                ops_skip, nullptr,            nullptr};

const seq_chunk_ops_t kFastaChunkOps = {fasta_new_split_state, fasta_free_split_state, fasta_chunk_scan_starts,
                                        fasta_chunk_parse,     nullptr,                nullptr,
                                        nullptr,               fasta_end_of_input};

bool fasta_detect(input_stream_t *stream) {
  const int c = seq_skip_blank(stream);
  return c == '>' || c < 0;
}

bool fasta_detect_gz(gzFile gz, const char *path) {
  const int c = seq_skip_blank_gz(gz, path);
  return c == '>' || c < 0;
}

int32_t fasta_read(input_stream_t *stream, seq_record_t *record) { return read_record<true>(stream, record); }

int32_t fasta_read_stored(input_stream_t *stream, seq_record_t *record) { return read_record<false>(stream, record); }

void fasta_skip(input_stream_t *stream, int32_t n) {
  int32_t passed = 0;
  int previous = -1;  // the byte before the starting position is unknown
  for (;;) {
    int c = input_stream_getc(stream);
    if (c < 0) return;
    if (c == '>' && previous == '\n') {
      if (passed == n) {
        input_stream_ungetc(c, stream);
        return;
      }
      passed++;
    }
    previous = c;
  }
}

void *fasta_new_split_state() {
  auto *state = static_cast<fasta_split_state_t *>(ryx_calloc(sizeof(fasta_split_state_t)));
  state->line_start = true;
  return state;
}

void fasta_free_split_state(void *split_state) { ryx_free(split_state); }

void fasta_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state, void *,
                             const char *) {
  auto *state = static_cast<fasta_split_state_t *>(split_state);
  // Headers are rare next to residue bytes, so look for '>' and check the
  // byte before it.
  int32_t pos = 0;
  while (pos < length) {
    const void *found = memchr(data + pos, '>', static_cast<size_t>(length - pos));
    if (found == nullptr) break;
    auto offset = static_cast<int32_t>(static_cast<const uint8_t *>(found) - data);
    bool line_start = offset == 0 ? state->line_start : data[offset - 1] == '\n';
    if (line_start) array_list_add(starts, &offset);
    pos = offset + 1;
  }
  if (length > 0) state->line_start = data[length - 1] == '\n';
}

void fasta_chunk_scan_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state, void *,
                             const char *path) {
  fasta_scan_starts(data, length, starts, split_state, kSequenceSetLine, kFormat, SequenceFault::kBadResidue, path);
}

void fasta_scan_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state,
                       const SequenceByteSet &set, const char *format, SequenceFault fault, const char *path) {
  auto *s = static_cast<fasta_split_state_t *>(split_state);
  const uint8_t *const end = data + length;
  const uint8_t *p = data;
  const SequenceByteSetVectors line = sequence_byte_set_load(set);
  while (p < end) {
    if (s->in_header) {
      const auto *lf = static_cast<const uint8_t *>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (lf == nullptr) break;
      s->in_header = false;
      p = lf + 1;
      continue;
    }
    // Sequence lines: sixteen bytes at a time while they hold only
    // residues, white space and line feeds; the first other byte is a '>'
    // that starts a line (the next record) or a fault.
    const uint8_t *other = nullptr;
    for (; end - p >= 16; p += 16) {
      const unsigned in = sequence_byte_set_mask(line, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
      if (in != 0xFFFF) {
        other = p + __builtin_ctz(~in);
        break;
      }
    }
    if (other == nullptr) {
      while (p < end && (set.high[*p >> 4] & set.low[*p & 15]) != 0) p++;
      if (p == end) break;
      other = p;
    }
    p = other;
    const bool line_start = p == data ? s->line_start : p[-1] == '\n';
    if (*p != '>' || !line_start) sequence_text_refuse(format, path, s->records, fault);
    auto offset = static_cast<int32_t>(p - data);
    array_list_add(starts, &offset);
    s->records++;
    s->in_header = true;
    p++;
  }
  if (length > 0) s->line_start = data[length - 1] == '\n';
}

void fasta_end_of_input(void *split_state, void *, const char *path) {
  fasta_check_end_of_input(split_state, kFormat, path);
}

void fasta_check_end_of_input(const void *split_state, const char *format, const char *path) {
  const auto *s = static_cast<const fasta_split_state_t *>(split_state);
  if (s->in_header) sequence_text_refuse(format, path, s->records, SequenceFault::kCutRecord);
}

int32_t fasta_chunk_name(uint8_t *data, int32_t length, char **name) {
  if (length < 2) return -1;
  const void *found = memchr(data + 1, '\n', static_cast<size_t>(length - 1));
  if (found == nullptr) return -1;
  auto line_feed = static_cast<int32_t>(static_cast<const uint8_t *>(found) - data);
  int32_t start = 1;
  while (start < line_feed && kSpaces.is_space[data[start]]) start++;
  for (int32_t k = line_feed; k >= start && kSpaces.is_space[data[k]]; k--) data[k] = 0;
  *name = reinterpret_cast<char *>(data + start);
  return line_feed + 1;
}

int32_t fasta_chunk_compact(uint8_t *data, int32_t from, int32_t to, int32_t out) {
  return fasta_chunk_compact_minus(data, from, to, out, 0);
}

int32_t fasta_chunk_compact_minus(uint8_t *data, int32_t from, int32_t to, int32_t out_offset, uint8_t minus) {
  uint8_t *const first = data + out_offset;
  uint8_t *out = first;
  const uint8_t *in = data + from;
  const uint8_t *const end = data + to;
  const __m128i subtract = _mm_set1_epi8(static_cast<char>(minus));
  // Sixteen bytes without whitespace move as one; the output never passes
  // the input, so the store only overwrites bytes already loaded.
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    if (space_mask(v) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_sub_epi8(v, subtract));
      out += 16;
      in += 16;
      continue;
    }
    for (const uint8_t *stop = in + 16; in < stop; in++) {
      // Branch-free: every byte is stored, and the output advances past it
      // only when it is no whitespace.
      const uint8_t c = *in;
      *out = static_cast<uint8_t>(c - minus);
      out += 1 - kSpaces.is_space[c];
    }
  }
  for (; in < end; in++) {
    const uint8_t c = *in;
    *out = static_cast<uint8_t>(c - minus);
    out += 1 - kSpaces.is_space[c];
  }
  return static_cast<int32_t>(out - first);
}

int64_t fasta_count_spaces(const uint8_t *data, int64_t n) {
  int64_t count = 0;
  int64_t i = 0;
  for (; i + 16 <= n; i += 16)
    count += __builtin_popcount(space_mask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i))));
  for (; i < n; i++) count += kSpaces.is_space[data[i]];
  return count;
}

int64_t fasta_count_in_set(const uint8_t *data, int64_t n, const SequenceByteSet &set) {
  const SequenceByteSetVectors vectors = sequence_byte_set_load(set);
  const __m128i zero = _mm_setzero_si128();
  // Sixteen bytes at a time without a branch: the smallest class seen is
  // kept (0 for a byte outside the set, which is looked for once at the
  // end), and each lane counts its blank bytes (those outside too) up to
  // 255 steps at a time.
  __m128i smallest = _mm_set1_epi8(-1);
  int64_t skipped = 0;
  int64_t i = 0;
  while (n - i >= 16) {
    const int64_t stop = n - i >= 255 * 16 ? i + 255 * 16 : n;
    __m128i lanes = zero;
    for (; i + 16 <= stop; i += 16) {
      const __m128i r =
          sequence_byte_set_classify(vectors, _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i)));
      smallest = _mm_min_epu8(smallest, r);
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_andnot_si128(vectors.blank, r), zero));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    skipped += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
  if (i < n && n >= 16) {
    // The rest as the run's last sixteen bytes, leaving out the lanes taken
    // above: lane k is new when k >= 16 - rest.
    static constexpr uint8_t kNewLanes[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                              0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kNewLanes + (n - i)));
    const __m128i r =
        sequence_byte_set_classify(vectors, _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + n - 16)));
    smallest = _mm_min_epu8(smallest, _mm_or_si128(r, _mm_andnot_si128(fresh, _mm_set1_epi8(-1))));
    skipped += __builtin_popcount(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_andnot_si128(vectors.blank, r), zero), fresh))));
    i = n;
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(smallest, zero)) != 0) {
    // A byte outside the set: find the first from the start.
    i = 0;
    skipped = 0;
  }
  for (; i < n; i++) {
    const uint8_t c = data[i];
    const uint8_t r = set.high[c >> 4] & set.low[c & 15];
    if (r == 0) return -1 - i;
    skipped += (r & set.blank) != 0;
  }
  return n - skipped;
}

bool fasta_chunk_parse(uint8_t *data, int32_t length, void *, seq_record_t *record, seq_record_t *,
                       const char *path) {
  char *name = nullptr;
  int32_t body = fasta_chunk_name(data, length, &name);
  if (body < 0) {
    fprintf(stderr, "Fasta format error in file %s\n", path);
    ryx_exit(1);
  }
  record->name = name;
  record->residues = data + body;
  record->length = static_cast<uint32_t>(fasta_chunk_compact(data, body, length, body));
  record->qualities = nullptr;
  record->use_count = 0;
  record->free_callback = seq_record_free_nothing;
  return false;
}
