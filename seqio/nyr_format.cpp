/*
 * Reads and writes the primitive fields of the nyr format: little-endian integers, flex-coded
 * numbers, length-prefixed strings and the scoring scheme, and reports damaged, cut or unwritable
 * files. Every stream reader pulls its bytes through NyrBytes, so input that ends inside a field
 * ends the process as a cut file, named by the stream's path, with status 65. The scoring-scheme
 * reader and writer use one field order, so the two must change together.
 */
#include "seqio/nyr_format.h"

#include <cstring>

#include "common/bin_codec.h"
#include "common/bin_decode.h"
#include "common/input_stream.h"
#include "common/memory.h"
#include "common/ryx_exit.h"

namespace {

// Strings longer than this are read in pieces, so that a corrupt length
// costs memory only for the bytes the file really holds.
constexpr size_t kStringPiece = 1 << 16;

// Status 1 rather than the 65 of the damaged-file path; only nyr_skip_file_string, which works on
// stdio files without a path, uses it.
[[noreturn]] void string_read_error() {
  fprintf(stderr, "Read error\n");
  ryx_exit(1);
}

// The byte source of the shared decoders: the end of the input is a cut
// file, named by the stream's path.
struct NyrBytes {
  input_stream_t *stream;
  // A negative getc result means end of input; nyr_cut_file ends the process there, so the cast
  // below never sees a negative value.
  uint32_t operator()() {
    const int c = input_stream_getc(stream);
    if (c < 0) nyr_cut_file(stream->path);
    return static_cast<uint32_t>(c);
  }
};

}  // namespace

// Each part is optional. For example, nyr_cut_file("a.nyr") prints "Error reading assembly file
// a.nyr: early termination" and exits with 65.
void nyr_damaged(const char *path, const char *what) {
  fputs("Error reading assembly file", stderr);
  if (path != nullptr) fprintf(stderr, " %s", path);
  if (what != nullptr) fprintf(stderr, ": %s", what);
  fputc('\n', stderr);
  ryx_exit(65);
}

void nyr_bad_file(const char *path) { nyr_damaged(path, nullptr); }

void nyr_cut_file(const char *path) { nyr_damaged(path, "early termination"); }

uint8_t nyr_read_u8(input_stream_t *stream) {
  NyrBytes next{stream};
  return static_cast<uint8_t>(next());
}

uint16_t nyr_read_u16(input_stream_t *stream) {
  NyrBytes next{stream};
  return static_cast<uint16_t>(bin_decode_le(next, 2));
}

uint32_t nyr_read_u32(input_stream_t *stream) {
  NyrBytes next{stream};
  return bin_decode_le(next, 4);
}

uint64_t nyr_read_u64(input_stream_t *stream) {
  NyrBytes next{stream};
  return bin_decode_u64_le(next);
}

// The byte width comes from limit through nyr_number_width, so the writer must pass the same
// limit, or every later field is read from the wrong offset.
uint32_t nyr_read_number(input_stream_t *stream, uint32_t limit) {
  NyrBytes next{stream};
  return bin_decode_le(next, nyr_number_width(limit));
}

uint32_t nyr_read_flex_number(input_stream_t *stream) {
  NyrBytes next{stream};
  return bin_decode_flex(next);
}

// The path and the system reason are each left out when absent (null, or errno 0); exits with 74.
void nyr_write_error(const char *path, int error) {
  fputs("Error writing assembly file", stderr);
  if (path != nullptr) fprintf(stderr, " %s", path);
  if (error != 0) fprintf(stderr, ": %s", strerror(error));
  fputc('\n', stderr);
  ryx_exit(74);
}

int nyr_number_width(uint32_t limit) { return bin_number_size(static_cast<int32_t>(limit)); }

// A length of 0 returns null, so an empty string and a missing one read back alike. The buffer
// starts at the smaller of length and 64 KiB and doubles only as bytes arrive. For example, length
// 200000 grows the capacity from 65536 to 131072 and then to 200000, so a corrupt length costs no
// more than the bytes really present.
char *nyr_read_string(input_stream_t *stream) {
  const size_t length = nyr_read_flex_number(stream);
  if (length == 0) return nullptr;
  size_t capacity = length < kStringPiece ? length : kStringPiece;
  char *text = static_cast<char *>(ryx_malloc(capacity + 1));
  size_t have = 0;
  while (have < length) {
    if (have == capacity) {
      capacity = capacity * 2 < length ? capacity * 2 : length;
      text = static_cast<char *>(ryx_realloc(text, capacity + 1));
    }
    const size_t got = input_stream_read(text + have, 1, capacity - have, stream);
    // A read that yields nothing means the file ended inside the string.
    if (got == 0) {
      ryx_free(text);
      nyr_cut_file(stream->path);
    }
    have += got;
  }
  // Capacity has reached length by now and one extra byte was allocated, so the terminator fits.
  text[length] = '\0';
  return text;
}

// Discards a flex-length string in 4096-byte pieces; a short read ends with "Read error" and
// status 1.
void nyr_skip_file_string(FILE *file) {
  const uint32_t length = bin_file_read_flex_number(file);
  char piece[4096];
  uint32_t left = length;
  while (left > 0) {
    const size_t want = left < sizeof piece ? left : sizeof piece;
    if (fread(piece, 1, want, file) != want) string_read_error();
    left -= static_cast<uint32_t>(want);
  }
}

// Optional costs and colour_error start at -1, meaning unset; nyr_scoring_scheme_type tests
// optional[0] and optional[2] against -1 to pick the type written.
nyr_scoring_scheme_t *nyr_scoring_scheme_new_blank() {
  auto *scheme = static_cast<nyr_scoring_scheme_t *>(ryx_calloc(sizeof(nyr_scoring_scheme_t)));
  for (int16_t &cost : scheme->optional) cost = -1;
  scheme->colour_error = -1;
  return scheme;
}

nyr_scoring_scheme_t *nyr_scoring_scheme_new(int16_t insertion_first, int16_t insertion_further,
                                             int16_t deletion_first, int16_t deletion_further, int16_t match,
                                             int16_t mismatch_1, int16_t mismatch_2, int16_t mismatch_3,
                                             int32_t mode) {
  nyr_scoring_scheme_t *scheme = nyr_scoring_scheme_new_blank();
  scheme->insertion_first = insertion_first;
  scheme->insertion_further = insertion_further;
  scheme->deletion_first = deletion_first;
  scheme->deletion_further = deletion_further;
  scheme->match = match;
  scheme->mismatch[0] = mismatch_1;
  scheme->mismatch[1] = mismatch_2;
  scheme->mismatch[2] = mismatch_3;
  scheme->mode = mode;
  return scheme;
}

nyr_scoring_scheme_t *nyr_scoring_scheme_free(nyr_scoring_scheme_t *scheme) {
  ryx_free(scheme);
  return nullptr;
}

int nyr_scoring_scheme_type(const nyr_scoring_scheme_t *scheme) {
  if (scheme == nullptr) return kNyrSchemeNone;
  return (scheme->optional[0] != -1 || scheme->optional[2] != -1) ? kNyrSchemeWithOptional : kNyrSchemeWithColour;
}

// A type byte of kNyrSchemeNone means no scheme, and null is returned. A type of kNyrSchemeTypes
// or above is refused with status 65. Fields a type lacks keep their blank values: colour_error
// -1, mode 0, optional costs -1.
nyr_scoring_scheme_t *nyr_scoring_scheme_read(input_stream_t *stream) {
  const int type = nyr_read_u8(stream);
  if (type == kNyrSchemeNone) return nullptr;
  if (type >= kNyrSchemeTypes) {
    if (stream->path != nullptr)
      fprintf(stderr, "Unsupported scoring scheme, type %d, in assembly file %s\n", type, stream->path);
    else
      fprintf(stderr, "Unsupported scoring scheme, type %d\n", type);
    ryx_exit(65);
  }
  nyr_scoring_scheme_t *scheme = nyr_scoring_scheme_new_blank();
  auto i16 = [stream]() { return static_cast<int16_t>(nyr_read_u16(stream)); };
  scheme->insertion_first = i16();
  scheme->insertion_further = i16();
  scheme->deletion_first = i16();
  scheme->deletion_further = i16();
  // Only type 4 carries the optional costs, and they sit between the gap costs and the match
  // score.
  if (type == 4)
    for (int16_t &cost : scheme->optional) cost = i16();
  scheme->match = i16();
  for (int16_t &score : scheme->mismatch) score = i16();
  if (type >= 3) scheme->colour_error = i16();
  // Only the low two bits of the mode byte are kept.
  if (type >= 2) scheme->mode = nyr_read_u8(stream) & 3;
  return scheme;
}

// Uses the reader's field order, but colour_error and the mode byte are written for every non-null
// scheme type, so the type written must be one that the reader reads them for.
void nyr_scoring_scheme_write(FILE *file, const nyr_scoring_scheme_t *scheme) {
  const int type = nyr_scoring_scheme_type(scheme);
  bin_file_write_u8(file, static_cast<uint8_t>(type));
  if (type == kNyrSchemeNone) return;
  auto i16 = [file](int16_t value) { bin_file_write_u16(file, static_cast<uint16_t>(value)); };
  i16(scheme->insertion_first);
  i16(scheme->insertion_further);
  i16(scheme->deletion_first);
  i16(scheme->deletion_further);
  if (type == kNyrSchemeWithOptional)
    for (int16_t cost : scheme->optional) i16(cost);
  i16(scheme->match);
  for (int16_t score : scheme->mismatch) i16(score);
  i16(scheme->colour_error);
  bin_file_write_u8(file, static_cast<uint8_t>(scheme->mode & 3));
}
