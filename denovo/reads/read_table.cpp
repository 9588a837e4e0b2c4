// Read table: the path hash, batch and run tables, pairs, merging of
// batches and the stage-file piece.
#include "denovo/reads/read_table.h"

#include <bit>
#include <cstdlib>

#include "common/bin_codec.h"
#include "common/large_file.h"
#include "common/memory.h"
#include "common/ryx_exit.h"
#include "common/temp_file.h"

// The slots are written and read as raw memory by large_file_write and large_file_read, so their
// bytes match the little-endian piece only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "the piece stores the slots as they lie in memory");

namespace {

// 2^10 = 1024 slots for a new hash.
constexpr uint32_t kInitialLog2 = 10;
// Above this a slot array could not be addressed.
constexpr uint32_t kMaxLog2 = 58;
// Orientation codes of a paired setting, matched against histogram->setting->orientation in
// read_table_add_pair: a leading B turns end 1 and a trailing F turns end 2, so all four come out
// as fb.
enum { kFF = 0, kFB = 1, kBF = 2, kBB = 3 };

// Every slot starts as kPathHashEmpty; n * 8 bytes stays within 64 bits for any log2 up to
// kMaxLog2.
uint64_t *new_slots(uint32_t log2) {
  const uint64_t n = UINT64_C(1) << log2;
  auto *slots = static_cast<uint64_t *>(ryx_malloc(n * sizeof(uint64_t)));
  for (uint64_t i = 0; i < n; i++) slots[i] = kPathHashEmpty;
  return slots;
}

// Stores value in the first empty slot from the home slot of the path at
// that position of info.
void file_position(uint64_t *slots, uint32_t log2, const read_info_t *info, uint64_t value) {
  const uint64_t mask = (UINT64_C(1) << log2) - 1;
  // The home slot is computed from the path stored at value, so the path hashes the same as when
  // read_table_insert_path probes for it. The probe stops only because the half-full rule always
  // leaves an empty slot.
  uint64_t h = read_info_hash_path(info, value, nullptr) & mask;
  while (slots[h] != kPathHashEmpty) h = (h + 1) & mask;
  slots[h] = value;
}

// Messages are prefixed with read_table_read because path_hash_read is called from there; unused
// arguments are ignored by the format.
[[noreturn]] void bad_piece(const char *format, unsigned long long a = 0, unsigned long long b = 0) {
  fprintf(stderr, "read_table_read: ");
  fprintf(stderr, format, a, b);
  fprintf(stderr, "\n");
  ryx_exit(1);
}

// Turns a pair end to the other strand, mirroring its offset.
void turn(read_ptr_t *read_ptr, oriented_id_t *fragment, int32_t *offset, int32_t extent) {
  // A path end flips its read_ptr_t, a fragment end its oriented id; the offset is mirrored:
  // offset 10 in extent 100 becomes 90.
  if (*read_ptr != kReadPtrNone) {
    *read_ptr = read_ptr_flip(*read_ptr);
  } else {
    *fragment = oriented_id_flip(*fragment);
  }
  *offset = extent - *offset;
}

// Tails of the run's table go to an anonymous temporary file, filled by the merging stage through
// end_info_spool_records.
end_info_t *new_spooled_list(int32_t max_distance) {
  end_info_t *list = end_info_new(max_distance, max_distance);
  list->spool = temp_file_create_anonymous();
  return list;
}

}  // namespace

path_hash_t *path_hash_new(void) {
  // ryx_calloc leaves count at 0.
  auto *hash = static_cast<path_hash_t *>(ryx_calloc(sizeof(path_hash_t)));
  hash->log2_slots = kInitialLog2;
  hash->slots = new_slots(kInitialLog2);
  return hash;
}

path_hash_t *path_hash_free(path_hash_t *hash) {
  if (hash == nullptr) return nullptr;
  free(hash->slots);
  ryx_free(hash);
  return nullptr;
}

void path_hash_write(FILE *file, const path_hash_t *hash) {
  if (hash == nullptr) {
    bin_file_write_u8(file, 0);
    return;
  }
  bin_file_write_u8(file, 1);
  bin_file_write_u32(file, hash->log2_slots);
  bin_file_write_u64(file, hash->count);
  // The slot array is written whole, empty slots included: 2^log2 * 8 bytes.
  large_file_write(hash->slots, (size_t{1} << hash->log2_slots) * sizeof(uint64_t), file);
}

path_hash_t *path_hash_read(FILE *file, uint64_t element_count) {
  const uint8_t present = bin_file_read_u8(file);
  if (present == 0) return nullptr;
  if (present != 1) bad_piece("path hash presence byte is %llu, not 0 or 1", present);
  const uint32_t log2 = bin_file_read_u32(file);
  const uint64_t count = bin_file_read_u64(file);
  // Caps log2 so the shift below and the 8 n byte size cannot overflow.
  if (log2 > kMaxLog2) bad_piece("path hash of 2^%llu slots", log2);
  const uint64_t n = UINT64_C(1) << log2;
  // Keeps the at-most-half-full rule that every linear probe relies on to find an empty slot.
  if (count > n / 2) bad_piece("%llu paths in a hash of %llu slots", count, n);
  const int64_t left = large_file_bytes_left(file);
  // Checked only when large_file_bytes_left gives a non-negative size; rejects a slot count the
  // file cannot hold before new_slots allocates 8 n bytes for it.
  if (left >= 0 && n > static_cast<uint64_t>(left) / sizeof(uint64_t)) {
    bad_piece("%llu hash slots do not fit in the %llu bytes left in the file", n, static_cast<uint64_t>(left));
  }
  auto *hash = static_cast<path_hash_t *>(ryx_calloc(sizeof(path_hash_t)));
  hash->log2_slots = log2;
  hash->count = count;
  hash->slots = new_slots(log2);
  if (large_file_read(hash->slots, n * sizeof(uint64_t), file) != n * sizeof(uint64_t)) {
    bad_piece("the file ends inside the %llu hash slots", n);
  }
  // Each filled slot must name a position below element_count, and the filled slots must number
  // exactly count.
  uint64_t filed = 0;
  for (uint64_t i = 0; i < n; i++) {
    if (hash->slots[i] == kPathHashEmpty) continue;
    if (hash->slots[i] >= element_count) {
      bad_piece("hash slot %llu holds position %llu beyond the read paths", i, hash->slots[i]);
    }
    filed++;
  }
  if (filed != count) bad_piece("the hash holds %llu paths, not %llu", filed, count);
  return hash;
}

read_table_t *read_table_new(uint32_t fragment_count, paired_setting_t *const *pair_par_array, int32_t file_count,
                             int32_t max_distance) {
  auto *table = static_cast<read_table_t *>(ryx_calloc(sizeof(read_table_t)));
  table->read_info = read_info_new(fragment_count);
  table->file_count = file_count;
  table->pair_dist_info = static_cast<pair_dist_info_t **>(
      ryx_calloc(static_cast<size_t>(file_count > 0 ? file_count : 1) * sizeof(pair_dist_info_t *)));
  for (int32_t i = 0; i < file_count; i++) {
    // Only files with a paired setting get a histogram; the others keep the null left by
    // ryx_calloc.
    if (pair_par_array != nullptr && pair_par_array[i] != nullptr) {
      table->pair_dist_info[i] = pair_dist_info_new(pair_par_array[i], i);
    }
  }
  table->read_pair_info = read_pair_info_new(static_cast<int32_t>(fragment_count));
  table->path_hash = path_hash_new();
  table->end_info = new_spooled_list(max_distance);
  return table;
}

read_table_t *read_table_new_batch(uint32_t fragment_count, const paired_setting_t *setting, int32_t file_index,
                                   int32_t max_distance) {
  auto *table = static_cast<read_table_t *>(ryx_calloc(sizeof(read_table_t)));
  table->read_info = read_info_new(fragment_count);
  // An unpaired batch keeps a null histogram array and null pairs; read_table_merge tests the
  // array to choose its unpaired path.
  if (setting != nullptr) {
    table->pair_dist_info = static_cast<pair_dist_info_t **>(ryx_malloc(sizeof(pair_dist_info_t *)));
    table->pair_dist_info[0] = pair_dist_info_new(setting, file_index);
    table->read_pair_info = read_pair_info_new(static_cast<int32_t>(fragment_count));
  }
  table->end_info = end_info_new(max_distance, max_distance);
  // One histogram entry, so read_table_free_reads walks just pair_dist_info[0].
  table->file_count = 1;
  return table;
}

read_table_t *read_table_free(read_table_t *table) {
  if (table == nullptr) return nullptr;
  read_table_free_reads(table);
  // Normally gone after read_table_finish; a table freed unfinished must not
  // leak its hash.
  table->path_hash = path_hash_free(table->path_hash);
  table->end_info = end_info_free(table->end_info);
  ryx_free(table);
  return nullptr;
}

void read_table_free_reads(read_table_t *table) {
  table->read_info = read_info_free(table->read_info);
  if (table->pair_dist_info != nullptr) {
    // pair_dist_info_free is given every entry, null ones included.
    for (int32_t i = 0; i < table->file_count; i++) pair_dist_info_free(table->pair_dist_info[i]);
    table->pair_dist_info = static_cast<pair_dist_info_t **>(ryx_free(table->pair_dist_info));
  }
  table->read_pair_info = read_pair_info_free(table->read_pair_info);
}

void read_table_grow_path_hash(read_table_t *table) {
  path_hash_t *hash = table->path_hash;
  // At the cap the hash is not doubled; ryx_out_of_memory is told the size of a 2^59-slot array.
  if (hash->log2_slots >= kMaxLog2) ryx_out_of_memory(sizeof(uint64_t) << (kMaxLog2 + 1));
  const uint32_t log2 = hash->log2_slots + 1;
  uint64_t *slots = new_slots(log2);
  const uint64_t n = UINT64_C(1) << hash->log2_slots;
  for (uint64_t i = 0; i < n; i++) {
    // Each stored position is filed again by hashing its path, so positions stay the same and only
    // their slots change.
    if (hash->slots[i] != kPathHashEmpty) file_position(slots, log2, table->read_info, hash->slots[i]);
  }
  free(hash->slots);
  hash->slots = slots;
  hash->log2_slots = log2;
}

read_ptr_t read_table_insert_path(read_table_t *table, uint64_t value, const read_table_t *source,
                                  uint64_t position, uint64_t *out_length) {
  path_hash_t *hash = table->path_hash;
  if (value != kReadPtrNone) {
    // Files the given position as it is, without matching it against stored paths or counting a
    // read.
    file_position(hash->slots, hash->log2_slots, table->read_info, value);
    return value;
  }
  const read_info_t *from = source->read_info;
  const uint64_t code = read_info_hash_path(from, position, out_length);
  uint64_t mask = (UINT64_C(1) << hash->log2_slots) - 1;
  uint64_t h = code & mask;
  while (hash->slots[h] != kPathHashEmpty) {
    const uint64_t stored = hash->slots[h];
    // A nonzero m means the stored path equals the source path: 1 read forwards, any other value
    // read backwards, so the flipped pointer is returned.
    const int m = read_info_match_path(table->read_info, stored, from, position);
    if (m != 0) {
      // A source path whose word count is 0 matches without adding a read.
      if (read_info_word_count(from->words[2 * position]) != 0) read_info_increment_count(table->read_info, stored);
      return m == 1 ? stored : read_ptr_flip(stored);
    }
    h = (h + 1) & mask;
  }
  // The hash doubles before the insert that would pass half full: with 1024 slots and 512 paths,
  // the 513th grows it to 2048 and then probes again from the same code.
  if (hash->count == (mask + 1) / 2) {
    read_table_grow_path_hash(table);
    mask = (UINT64_C(1) << hash->log2_slots) - 1;
    h = code & mask;
    while (hash->slots[h] != kPathHashEmpty) h = (h + 1) & mask;
  }
  // No match was found, so the path is copied into the table's read info and its new position
  // filed.
  const uint64_t p = read_info_copy_path(table->read_info, from, position);
  hash->slots[h] = p;
  hash->count++;
  return p;
}

read_ptr_t read_table_insert_next_path(read_table_t *table, const read_table_t *source, uint64_t *cursor) {
  uint64_t length = 0;
  const read_ptr_t r = read_table_insert_path(table, kReadPtrNone, source, *cursor, &length);
  *cursor += length;
  return r;
}

read_ptr_t read_table_reinsert_path(read_table_t *table, uint64_t position) {
  // Passing the position as value takes the filing branch, with the table as its own source.
  return read_table_insert_path(table, position, table, position, nullptr);
}

void read_table_add_pair(read_table_t *batch, read_ptr_t read_ptr1, oriented_id_t fragment1, int32_t offset1,
                         int32_t extent1, read_ptr_t read_ptr2, oriented_id_t fragment2, int32_t offset2,
                         int32_t extent2) {
  pair_dist_info_t *histogram = batch->pair_dist_info[0];
  const bool placed1 = read_ptr1 != kReadPtrNone || fragment1 != kOrientedIdNone;
  const bool placed2 = read_ptr2 != kReadPtrNone || fragment2 != kOrientedIdNone;
  // A pair with an unplaced end is only counted in the histogram as not counted.
  if (!placed1 || !placed2) {
    pair_dist_info_count_not_counted(histogram);
    return;
  }
  // Both ends on the same fragment without paths: same strand gives offset2 - offset1; opposite
  // strands give extent1 - offset1 - offset2, e.g. 100 - 10 - 20 = 70, with flag 1.
  if (read_ptr1 == kReadPtrNone && read_ptr2 == kReadPtrNone &&
      oriented_id_get_index(fragment1) == oriented_id_get_index(fragment2)) {
    if (fragment1 == fragment2) {
      pair_dist_info_add(histogram, offset2 - offset1, 0);
    } else {
      pair_dist_info_add(histogram, extent1 - offset1 - offset2, 1);
    }
    return;
  }
  // Pairs on different fragments or on paths are counted as not counted in the histogram and then
  // stored turned.
  pair_dist_info_count_not_counted(histogram);
  const int orientation = histogram->setting->orientation;
  if (orientation == kBF || orientation == kBB) turn(&read_ptr1, &fragment1, &offset1, extent1);
  if (orientation == kFF || orientation == kBF) turn(&read_ptr2, &fragment2, &offset2, extent2);
  read_pair_info_add(batch->read_pair_info, read_ptr1, fragment1, offset1, read_ptr2, fragment2, offset2);
}

void read_table_merge(read_table_t *batch, read_table_t *global) {
  const read_info_t *paths = batch->read_info;
  if (batch->pair_dist_info == nullptr) {
    // The cursor stays below paths->count / 2 for an even count: a count of 10 lets it reach 4.
    for (uint64_t cursor = 0; 2 * cursor + 1 < paths->count;) read_table_insert_next_path(global, batch, &cursor);
    return;
  }
  read_pair_info_t *pairs = batch->read_pair_info;
  const uint64_t f = static_cast<uint64_t>(pairs->fragment_count);
  const pair_dist_info_t *histogram = batch->pair_dist_info[0];
  // db_num is the file index the batch histogram was made with, so the run's table must hold a
  // histogram at that index.
  const int32_t d = histogram->db_num;
  if (d < 0 || d >= global->file_count || global->pair_dist_info[d] == nullptr) {
    fprintf(stderr, "read_table_merge: the run's table has no pair distances for file %d\n", d);
    ryx_exit(1);
  }
  pair_dist_info_merge(histogram, global->pair_dist_info[d]);

  // Pair ends on paths name batch positions; the paths are walked in order
  // and each end found in turn (ends follow their paths' order) is moved to
  // where the path went in the run's table.
  const uint64_t ends = 2 * pairs->count;
  uint64_t e = 0;
  // End i is position1 of pair i / 2 when even and position2 when odd.
  auto end_position = [pairs](uint64_t i) -> uint64_t & {
    read_pair_t &pair = pairs->by_end1[i / 2];
    return i % 2 == 0 ? pair.position1 : pair.position2;
  };
  auto skip_fragment_ends = [&] {
    while (e < ends && read_ptr_get_index(end_position(e)) < f) e++;
  };
  for (uint64_t cursor = 0; 2 * cursor + 1 < paths->count;) {
    const uint64_t start = cursor;
    const read_ptr_t g = read_table_insert_next_path(global, batch, &cursor);
    skip_fragment_ends();
    // An end naming f + start lies on the path just inserted.
    if (e < ends && read_ptr_get_index(end_position(e)) == f + start) {
      uint64_t &position = end_position(e);
      // The end is moved to f plus the path's index in the run's table; its reverse bit is XORed
      // with g's, so a reversed end on a path stored backwards reads forwards.
      position = (f + read_ptr_get_index(g)) | ((position ^ g) & kReadPtrReverse);
      e++;
    }
  }
  // The pairs are handed over with file index d.
  read_pair_info_merge(pairs, global->read_pair_info, d);
}

void read_table_finish(read_table_t *global) {
  // Once the hash is freed, read_table_insert_path has no hash to use on this table.
  global->path_hash = path_hash_free(global->path_hash);
  read_info_make_searchable(global->read_info);
  if (global->read_pair_info != nullptr) read_pair_info_sort(global->read_pair_info);
}

void read_table_print_stats(const read_table_t *table) {
  read_info_print_stats(table->read_info);
  read_pair_info_print_stats(table->read_pair_info);
  end_info_print_stats(table->end_info);
}

void read_table_write(FILE *file, read_table_t *table) {
  if (table == nullptr) {
    bin_file_write_u8(file, 0);
    return;
  }
  bin_file_write_u8(file, 1);
  bin_file_write_u32(file, static_cast<uint32_t>(table->file_count));
  read_info_write(file, table->read_info);
  for (int32_t i = 0; i < table->file_count; i++) {
    // A table without a histogram array writes a null histogram for each file.
    pair_dist_info_write(file, table->pair_dist_info != nullptr ? table->pair_dist_info[i] : nullptr);
  }
  read_pair_info_write(file, table->read_pair_info);
  // A finished table writes a byte 0 here, as its hash is gone.
  path_hash_write(file, table->path_hash);
  end_info_write_spooled(file, table->end_info);
}

read_table_t *read_table_read(FILE *file, uint32_t fragment_count, paired_setting_t *const *pair_par_array,
                              int32_t file_count) {
  const uint8_t present = bin_file_read_u8(file);
  if (present == 0) return nullptr;
  if (present != 1) bad_piece("presence byte is %llu, not 0 or 1", present);
  const uint32_t stored_files = bin_file_read_u32(file);
  // A file_count of -1 marks the count as unknown.
  const bool known = file_count != -1;
  if (known && stored_files != static_cast<uint32_t>(file_count)) {
    fprintf(stderr, "Error, read_table_read file_count != table->file_count\n");
    ryx_exit(1);
  }
  // Every file's histogram takes at least its presence byte.
  const int64_t left = large_file_bytes_left(file);
  // Each histogram takes at least its presence byte, so the stored count cannot exceed the bytes
  // left; file_count is int32_t, hence the INT32_MAX bound.
  if (stored_files > INT32_MAX || (left >= 0 && stored_files > static_cast<uint64_t>(left))) {
    bad_piece("%llu read files cannot be stored in the rest of the file", stored_files);
  }
  auto *table = static_cast<read_table_t *>(ryx_calloc(sizeof(read_table_t)));
  table->file_count = static_cast<int32_t>(stored_files);
  table->read_info = read_info_read(file, fragment_count);
  table->pair_dist_info = static_cast<pair_dist_info_t **>(
      ryx_calloc((stored_files > 0 ? stored_files : 1) * sizeof(pair_dist_info_t *)));
  for (int32_t i = 0; i < table->file_count; i++) {
    // Settings are attached only when the file count is known and an array was given.
    const paired_setting_t *setting = known && pair_par_array != nullptr ? pair_par_array[i] : nullptr;
    table->pair_dist_info[i] = pair_dist_info_read(file, setting, i);
    // With a known count, a histogram must be present exactly where pair_par_array has a setting.
    if (known && (table->pair_dist_info[i] != nullptr) != (setting != nullptr)) {
      fprintf(stderr, "Error, in read_table_read table->pair_dist_info[] and pair_par_array not the same\n");
      ryx_exit(1);
    }
  }
  table->read_pair_info = read_pair_info_read(file, static_cast<int32_t>(fragment_count));
  // Slot positions are checked against half the read info count, or 0 when there is no read info.
  table->path_hash = path_hash_read(file, table->read_info != nullptr ? table->read_info->count / 2 : 0);
  table->end_info = end_info_read(file);
  return table;
}
