/*
 * Loads reads from sequence files into a temporary file of fixed-capacity blocks, and later hands
 * those blocks back one at a time. Each block is a run of symbols that starts with a separator and
 * has a separator after every read. It is padded to whole groups of 128 symbols, packed three bits
 * per symbol into 48 bytes a group, and written after a header of its symbol count and read file
 * index. Loading runs start_file, the read or pair callbacks and end_file for each input, then
 * read_store_finish, which fixes the block count; read_store_rewind and repeated
 * read_store_next_block read the blocks back. Per-file read counts, base counts and CRC-32
 * checksums accumulate as blocks are flushed.
 */
#include "denovo/reads/read_store.h"

#include <emmintrin.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/bin_codec.h"
#include "common/memory.h"
#include "common/progress_meter.h"
#include "common/ryx_exit.h"
#include "common/temp_file.h"
#include "common/thread_group.h"
#include "seqio/seq_db.h"
#include "seqio/seq_for_each.h"
#include "seqio/seq_format.h"

namespace {

// Sequence type of nucleotide codes 0-4.
constexpr uint32_t kNucleotideCodes = 2;
// 128 symbols of 3 bits make 384 bits, which is 48 bytes. A group is eight rows of 16 symbols, and
// symbol 16 r + c is stored in byte c of the three 16-byte output planes.
constexpr int32_t kGroupSymbols = 128;
constexpr int32_t kGroupBytes = 48;

// Byte masks of the group codec: the two bits of row 2 in P0, the bit of
// row 5 in P1, and the one-, two- and three-bit fields.
struct pack_masks_t {
  __m128i high2;  // 0xC0
  __m128i high1;  // 0x80
  __m128i low1;   // 0x01
  __m128i low2;   // 0x03
  __m128i low3;   // 0x07
};

// Each mask byte is repeated in all 16 lanes; the single-group entry points build these masks
// again on every call.
pack_masks_t read_store_init_pack_masks() {
  return {_mm_set1_epi8(static_cast<char>(0xC0)), _mm_set1_epi8(static_cast<char>(0x80)), _mm_set1_epi8(0x01),
          _mm_set1_epi8(0x03), _mm_set1_epi8(0x07)};
}

// Shifts within 16-bit lanes followed by a byte mask act as byte shifts:
// the mask drops whatever crossed over from the neighbouring byte.
void pack_group(const pack_masks_t &m, const uint8_t *in, uint8_t *out) {
  // Symbols must be below 8: rows 0, 1, 3, 4, 6 and 7 are shifted without a mask, so a higher bit
  // would land in another field. P0 holds row 0, row 1 and the low two bits of row 2. P1 holds the
  // third bit of row 2, rows 3 and 4, and the low bit of row 5. P2 holds the upper two bits of row
  // 5, then rows 6 and 7.
  __m128i s[8];
  for (int r = 0; r < 8; r++) s[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * r));
  const __m128i p0 = _mm_or_si128(_mm_or_si128(s[0], _mm_slli_epi16(s[1], 3)),
                                  _mm_and_si128(_mm_slli_epi16(s[2], 6), m.high2));
  const __m128i p1 = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(_mm_srli_epi16(s[2], 2), m.low1), _mm_slli_epi16(s[3], 1)),
      _mm_or_si128(_mm_slli_epi16(s[4], 4), _mm_and_si128(_mm_slli_epi16(s[5], 7), m.high1)));
  const __m128i p2 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(s[5], 1), m.low2),
                                  _mm_or_si128(_mm_slli_epi16(s[6], 2), _mm_slli_epi16(s[7], 5)));
  // All loads happen before these stores, so out may overlap in, which read_store_pack_block
  // relies on when it packs within one buffer.
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), p0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), p1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), p2);
}

// Reverses pack_group: each row is cut out of a plane with a shift and a 3-bit mask. Rows 2 and 5,
// which are split across two planes, are joined from two parts.
void unpack_group(const pack_masks_t &m, const uint8_t *in, uint8_t *out) {
  const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
  const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32));
  // Gives 0x04 and 0x06 in every byte: shifting the 0x01 and 0x03 byte masks left within 16-bit
  // lanes never crosses a byte.
  const __m128i four = _mm_slli_epi16(m.low1, 2);
  const __m128i six = _mm_slli_epi16(m.low2, 1);
  __m128i s[8];
  s[0] = _mm_and_si128(p0, m.low3);
  s[1] = _mm_and_si128(_mm_srli_epi16(p0, 3), m.low3);
  s[2] = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p0, 6), m.low2), _mm_and_si128(_mm_slli_epi16(p1, 2), four));
  s[3] = _mm_and_si128(_mm_srli_epi16(p1, 1), m.low3);
  s[4] = _mm_and_si128(_mm_srli_epi16(p1, 4), m.low3);
  s[5] = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p1, 7), m.low1), _mm_and_si128(_mm_slli_epi16(p2, 1), six));
  s[6] = _mm_and_si128(_mm_srli_epi16(p2, 2), m.low3);
  s[7] = _mm_and_si128(_mm_srli_epi16(p2, 5), m.low3);
  for (int r = 0; r < 8; r++) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * r), s[r]);
}

// Opens the block when it is empty: its first symbol is a separator.
void open_block(read_store_t *store) {
  // A fill of 0 means no block is open. An opened block always has a separator at buffer[0], which
  // identify_block leaves out.
  if (store->fill == 0) {
    store->buffer[0] = kReadStoreSeparator;
    store->fill = 1;
  }
}

// Makes no room check: callers have already made sure that fill + length + 1 fits the capacity.
// block_reads counts the reads for identify_block.
void append(read_store_t *store, const seq_record_t *record) {
  memcpy(store->buffer + store->fill, record->residues, record->length);
  store->fill += static_cast<int32_t>(record->length);
  store->buffer[store->fill++] = kReadStoreSeparator;
  store->block_reads++;
}

// Adds the open block's reads to the identity of its read file. The
// separator that opens a block belongs to the layout, not to the reads;
// every read of the block is followed by one of its own.
void identify_block(read_store_t *store) {
  // The identity array grows to index + 1 entries and zeroes the new ones, so earlier files that
  // produced no block read as zero.
  const int32_t index = store->file_index;
  if (index >= store->identity_count) {
    const int32_t count = index + 1;
    store->identities = static_cast<read_store_identity_t *>(
        ryx_realloc(store->identities, static_cast<size_t>(count) * sizeof(read_store_identity_t)));
    for (int32_t i = store->identity_count; i < count; i++) store->identities[i] = {0, 0, 0};
    store->identity_count = count;
  }
  read_store_identity_t &id = store->identities[index];
  // Example: reads ACG and TT give sep A C G sep T T sep, so fill is 8 and symbols is 7.
  // read_count rises by 2 and base_count by 5 (7 less the two trailing separators). The CRC-32
  // continues over those 7 bytes, chained across the blocks of the same file.
  const auto symbols = static_cast<uint32_t>(store->fill - 1);
  id.read_count += static_cast<uint64_t>(store->block_reads);
  id.base_count += symbols - static_cast<uint32_t>(store->block_reads);
  id.checksum = static_cast<uint32_t>(crc32(id.checksum, store->buffer + 1, symbols));
}

// Ends a read file: its last block goes out and the next file gets the
// next index, so blocks never mix files.
void end_file(read_store_t *store) {
  // The index advances even for a file that gave no reads, so each added file consumes exactly one
  // index.
  read_store_flush_block(store);
  store->file_index++;
  store->loading_path = nullptr;
  store->loading_mate_path = nullptr;
}

// loading_reads restarts at zero, so error messages number records within this file.
void start_file(read_store_t *store, const char *path, const char *mate_path) {
  store->loading_path = path;
  store->loading_mate_path = mate_path;
  store->loading_reads = 0;
}

// A read that no block can hold: named by its file and record while a file
// is loaded (the callbacks count the reads after adding them, so the read
// refused is the next one), with the longest read a block holds.
[[noreturn]] void read_too_long(const read_store_t *store, uint32_t length) {
  // A block holds at most capacity - 2 bases, leaving room for the opening separator and the
  // read's own separator.
  const long long longest = read_store_longest_read(store->block_capacity);
  if (store->loading_path != nullptr)
    fprintf(stderr, "Sequence too long in file %s, record %llu: %u bases, at most %lld.\n", store->loading_path,
            static_cast<unsigned long long>(store->loading_reads + 1), length, longest);
  else
    fprintf(stderr, "Sequence too long: %u bases, at most %lld.\n", length, longest);
  ryx_exit(1);
}

// Both mates share one block, so together they may have at most capacity - 3 bases, one less than
// a single read because of the second separator. One paired file holds both mates as records
// before + 1 and before + 2. Two interleaved files hold one mate each, so the pair is record
// before / 2 + 1 in each file.
[[noreturn]] void pair_too_long(const read_store_t *store, uint64_t length) {
  const long long longest = read_store_longest_read(store->block_capacity) - 1;
  const auto bases = static_cast<unsigned long long>(length);
  const uint64_t before = store->loading_reads;
  if (store->loading_path == nullptr)
    fprintf(stderr, "Sequence too long: a pair of %llu bases, at most %lld together.\n", bases, longest);
  else if (store->loading_mate_path == nullptr)
    fprintf(stderr,
            "Sequence too long in file %s, records %llu and %llu: a pair of %llu bases, at most %lld together.\n",
            store->loading_path, static_cast<unsigned long long>(before + 1),
            static_cast<unsigned long long>(before + 2), bases, longest);
  else
    fprintf(stderr,
            "Sequence too long in files %s and %s, record %llu: a pair of %llu bases, at most %lld together.\n",
            store->loading_path, store->loading_mate_path, static_cast<unsigned long long>(before / 2 + 1), bases,
            longest);
  ryx_exit(1);
}

}  // namespace

// Example: capacity 128 holds a read of 126 bases (separator, 126 bases, separator).
int64_t read_store_longest_read(int32_t block_capacity) { return static_cast<int64_t>(block_capacity) - 2; }

// Rounds up: 129 symbols need 2 groups, and 0 symbols need none.
int64_t read_store_group_count(int64_t n) { return (n + kGroupSymbols - 1) / kGroupSymbols; }

// Each started group takes 48 bytes; 130 symbols, for example, pack into 96 bytes.
int64_t read_store_packed_size(int64_t n) { return kGroupBytes * read_store_group_count(n); }

void read_store_pack_group(const uint8_t *symbols, uint8_t *packed) {
  pack_group(read_store_init_pack_masks(), symbols, packed);
}

void read_store_unpack_group(const uint8_t *packed, uint8_t *symbols) {
  unpack_group(read_store_init_pack_masks(), packed, symbols);
}

// Packs the block's fill symbols in place. Every byte up to the end of the last group must already
// be set, as read_store_flush_block does with zeros.
void read_store_pack_block(read_store_t *store) {
  const pack_masks_t masks = read_store_init_pack_masks();
  const int64_t groups = read_store_group_count(store->fill);
  // Group g moves from byte 128 g to byte 48 g; ascending order never
  // overwrites a group that is still to be read.
  for (int64_t g = 0; g < groups; g++)
    pack_group(masks, store->buffer + kGroupSymbols * g, store->buffer + kGroupBytes * g);
}

// Needs fill to be the block's symbol count. Group g writes from byte 128 g, above all the packed
// groups still to be read, which lie below byte 48 g.
void read_store_unpack_block(read_store_t *store) {
  const pack_masks_t masks = read_store_init_pack_masks();
  // Group g moves from byte 48 g to byte 128 g: last group first.
  for (int64_t g = read_store_group_count(store->fill) - 1; g >= 0; g--)
    unpack_group(masks, store->buffer + kGroupBytes * g, store->buffer + kGroupSymbols * g);
}

read_store_t *read_store_new_empty(int32_t block_capacity) {
  // The capacity must be a multiple of 128 so that a block padded to whole groups stays inside the
  // buffer.
  if (block_capacity <= 0 || block_capacity % kGroupSymbols != 0) {
    fprintf(stderr, "Read store block capacity %d is not a positive multiple of 128\n", block_capacity);
    ryx_exit(1);
  }
  auto *store = static_cast<read_store_t *>(ryx_calloc(sizeof(read_store_t)));
  store->block_capacity = block_capacity;
  // The 15 spare bytes let buffer be rounded up to a 16-byte boundary inside the allocation, and
  // allocation is the pointer that gets freed. Because calloc zeroed the store, fill, the counters
  // and the indices all start at 0.
  store->allocation = static_cast<uint8_t *>(ryx_malloc(static_cast<size_t>(block_capacity) + 15));
  store->buffer = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(store->allocation) + 15) &
                                              ~static_cast<uintptr_t>(15));
  store->file = temp_file_create_anonymous();
  return store;
}

read_store_t *read_store_new(int32_t block_capacity, int32_t file_count, const read_store_file_t *files,
                             const int32_t *paired_flags, int report, progress_meter_t *meter) {
  read_store_t *store = read_store_new_empty(block_capacity);
  // A second path means two interleaved mate files, and a nonzero paired flag means one file of
  // mate pairs; otherwise the file holds single reads. Each call ends its file, so file i gets
  // index i. Progress is the fraction of files done.
  for (int32_t i = 0; i < file_count; i++) {
    if (files[i].second_path != nullptr)
      read_store_add_interleaved_files(store, files[i].path, files[i].second_path, report);
    else if (paired_flags != nullptr && paired_flags[i] != 0)
      read_store_add_paired_file(store, files[i].path, report);
    else
      read_store_add_file(store, files[i].path, report);
    progress_meter_update(meter, static_cast<double>(i + 1) / file_count);
  }
  // read_store_finish raises this to file_index if more files were indexed.
  store->file_count = file_count;
  read_store_finish(store);
  return store;
}

// The errno from fclose is saved before the frees, and a failure is reported only after all memory
// is released. Returning null lets callers clear their pointer.
read_store_t *read_store_free(read_store_t *store) {
  if (store == nullptr) return nullptr;
  ryx_free(store->allocation);
  ryx_free(store->identities);
  const int closed = store->file != nullptr ? fclose(store->file) : 0;
  const int error = errno;
  ryx_free(store);
  if (closed != 0) temp_file_fail("closing", strerror(error));
  return nullptr;
}

// Each add function loads a whole file between start_file and end_file, and the sequence reader
// calls the store's callback for every read or pair.
void read_store_add_file(read_store_t *store, const char *path, int report) {
  start_file(store, path, nullptr);
  seq_for_each(path, kNucleotideCodes, kSeqMaskReads, report, read_store_on_read, store);
  end_file(store);
}

void read_store_add_paired_file(read_store_t *store, const char *path, int report) {
  start_file(store, path, nullptr);
  seq_for_each_pair(path, kNucleotideCodes, kSeqMaskReads, report, read_store_on_pair, store);
  end_file(store);
}

void read_store_add_interleaved_files(read_store_t *store, const char *path1, const char *path2, int report) {
  start_file(store, path1, path2);
  seq_for_each_interleaved(path1, path2, kNucleotideCodes, kSeqMaskReads, report, read_store_on_pair, store);
  end_file(store);
}

// Writes the last open block and fixes block_count, which bounds read_store_next_block.
void read_store_finish(read_store_t *store) {
  read_store_flush_block(store);
  store->block_count = store->block_index;
  if (store->file_count < store->file_index) store->file_count = store->file_index;
  if (fflush(store->file) != 0) temp_file_fail("writing", strerror(errno));
}

void read_store_add_read(read_store_t *store, const seq_record_t *record) {
  // If the read does not fit, the open block is flushed and an empty one is tried. When the block
  // holds only its opening separator (fill 1), no block can hold the read. The strict test leaves
  // one symbol for the trailing separator.
  for (;;) {
    open_block(store);
    // 64-bit sums: a read length near 2^32 must not wrap the room test.
    if (static_cast<int64_t>(store->fill) + record->length < store->block_capacity) {
      append(store, record);
      return;
    }
    if (store->fill == 1) read_too_long(store, record->length);
    read_store_flush_block(store);
  }
}

void read_store_add_pair(read_store_t *store, const seq_record_t *record1, const seq_record_t *record2) {
  for (;;) {
    open_block(store);
    // Both mates go into the same block: the test counts both lengths and two separators,
    // otherwise the block is flushed and the pair is retried in an empty block.
    if (static_cast<int64_t>(store->fill) + record1->length + record2->length + 2 <= store->block_capacity) {
      append(store, record1);
      append(store, record2);
      return;
    }
    if (store->fill == 1) pair_too_long(store, static_cast<uint64_t>(record1->length) + record2->length);
    read_store_flush_block(store);
  }
}

void read_store_flush_block(read_store_t *store) {
  // With no open block nothing is written.
  if (store->fill == 0) return;
  identify_block(store);
  // Example: fill 130 is padded with 126 zero symbols to 256, then 8 header bytes and 96 packed
  // bytes are written.
  const int64_t padded = read_store_group_count(store->fill) * kGroupSymbols;
  memset(store->buffer + store->fill, 0, static_cast<size_t>(padded - store->fill));
  read_store_pack_block(store);
  // read_store_next_block decodes these two header words as little-endian.
  bin_file_write_u32(store->file, static_cast<uint32_t>(store->fill));
  bin_file_write_u32(store->file, static_cast<uint32_t>(store->file_index));
  const size_t bytes = static_cast<size_t>(read_store_packed_size(store->fill));
  if (fwrite(store->buffer, 1, bytes, store->file) != bytes || ferror(store->file))
    temp_file_fail("writing", strerror(errno != 0 ? errno : EIO));
  store->block_index++;
  store->fill = 0;
  store->block_reads = 0;
}

// Counters rise only after the read is stored, so while read_store_add_read runs, loading_reads
// still counts only the reads before this one.
void read_store_on_read(seq_record_t *record, void *user) {
  auto *store = static_cast<read_store_t *>(user);
  read_store_add_read(store, record);
  store->read_count += 1;
  store->loading_reads += 1;
  store->nucleotide_count += record->length;
}

// A pair counts as two reads, and its lengths are summed in 64 bits.
void read_store_on_pair(seq_record_t *record1, seq_record_t *record2, void *user) {
  auto *store = static_cast<read_store_t *>(user);
  read_store_add_pair(store, record1, record2);
  store->read_count += 2;
  store->loading_reads += 2;
  store->nucleotide_count += static_cast<uint64_t>(record1->length) + record2->length;
}

// Restarts reading at the first block; block_count from read_store_finish bounds the reads.
void read_store_rewind(read_store_t *store) {
  rewind(store->file);
  store->block_index = 0;
}

// Returns null once block_count blocks have been read. The record holds the block's n symbols,
// separators included, in a buffer one byte longer. The symbols pass through store->buffer and
// fill, so this must not run while a block is being loaded.
seq_record_t *read_store_next_block(read_store_t *store, int32_t *file_index) {
  if (store->block_index >= store->block_count) return nullptr;
  uint8_t header[8];
  if (fread(header, 1, 8, store->file) != 8) ryx_fail("Problem reading temporary data\n");
  const uint32_t n = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                     static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  const uint32_t index = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
                         static_cast<uint32_t>(header[6]) << 16 | static_cast<uint32_t>(header[7]) << 24;
  // A count beyond the capacity would unpack past the buffer.
  if (n == 0 || n > static_cast<uint32_t>(store->block_capacity) || index > INT32_MAX)
    ryx_fail("Problem reading temporary data\n");
  seq_record_t *record = seq_record_new_empty();
  record->residues = static_cast<uint8_t *>(ryx_malloc(static_cast<size_t>(n) + 1));
  record->length = n;
  const size_t bytes = static_cast<size_t>(read_store_packed_size(n));
  if (fread(store->buffer, 1, bytes, store->file) != bytes) ryx_fail("Problem reading temporary data\n");
  store->block_index++;
  // fill is set to n so that read_store_unpack_block unpacks the right number of groups.
  store->fill = static_cast<int32_t>(n);
  read_store_unpack_block(store);
  memcpy(record->residues, store->buffer, n);
  if (file_index != nullptr) *file_index = static_cast<int32_t>(index);
  return record;
}

// Fills file_count entries in identities; a file whose index is beyond the recorded identities
// gets zeros.
void read_store_identify(const read_store_t *store, read_store_identity_t *identities) {
  for (int32_t i = 0; i < store->file_count; i++) {
    identities[i] = i < store->identity_count ? store->identities[i] : read_store_identity_t{0, 0, 0};
  }
}

// Opens each path in order and puts each database on the output queue, then marks the producer
// done. A file that cannot be opened ends the process with status 1.
void *read_files_open_thread(void *arg) {
  auto *args = static_cast<thread_args_t *>(arg);
  auto *ctx = static_cast<read_files_ctx_t *>(args->context);
  for (int32_t i = 0; i < ctx->file_count; i++) {
    seq_db_t *db = seq_db_open(ctx->paths[i], kNucleotideCodes, kSeqMaskReads, 0, 0);
    // seq_db_open has already said why the file could not be opened.
    if (db == nullptr) ryx_exit(1);
    thread_queue_put(ctx->arbiter, args->output, db, 0);
  }
  thread_queue_producer_done(ctx->arbiter, args->output, 0);
  return nullptr;
}
