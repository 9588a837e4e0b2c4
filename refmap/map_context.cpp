/*
 * Holds the state of one mapping pass over reads [first_read, end_read), indexed across all read
 * files in order. The first pass cuts batches straight from the read files with a cursor that
 * tracks the file it is in; later passes load the batches that the previous pass wrote to
 * temporary files. Between passes the output files are flushed, rewound and become the inputs, and
 * the cursor and counters start over. Each batch's generator is reseeded from the context seed,
 * the pass and the batch's sequence number, so its draws follow from those three values alone.
 */
#include "refmap/map_context.h"

#include <cerrno>
#include <cstring>

#include "common/chunk_arena.h"
#include "common/memory.h"
#include "common/random_state.h"
#include "common/temp_file.h"
#include "refmap/read_batch.h"

namespace {

// Batches a context over [first, end) can hold: full batches plus one
// partial batch per read file, since a batch never spans two files.
int32_t batch_bound(const map_context_t *context) {
  const int64_t reads = context->end_read - context->first_read;
  int32_t files = 0;
  int64_t start = 0;
  for (int32_t i = 0; i < context->file_count; i++) {
    const int64_t end = start + context->file_read_counts[i];
    // Counts each file that overlaps the range at all; each one may end in a partial batch.
    if (end > context->first_read && start < context->end_read) files++;
    start = end;
  }
  // Example: 25 reads, batch size 10, range touching 2 files gives 3 + 2 = 5 batches at most.
  return static_cast<int32_t>((reads + context->batch_size - 1) / context->batch_size) + files;
}

// File count and batches per file of the temporary-file plan.
void plan_temp_files(map_context_t *context) {
  const int32_t bound = batch_bound(context);
  // Aims at about ten batches per file, clamped to [1, kMapContextMaxTempFiles]; bound 25 gives 3
  // files of 9 batches. A bound of 0 still gives one file holding one batch.
  int32_t files = (bound + 9) / 10;
  if (files > kMapContextMaxTempFiles) files = kMapContextMaxTempFiles;
  if (files < 1) files = 1;
  context->file_limit = files;
  context->batches_per_file = (bound + files - 1) / files;
  if (context->batches_per_file < 1) context->batches_per_file = 1;
}

FILE **new_file_list() {
  // Every slot starts null; close_all walks all kMapContextMaxTempFiles slots and skips the null
  // ones.
  return static_cast<FILE **>(ryx_calloc(sizeof(FILE *) * kMapContextMaxTempFiles));
}

void close_temp_file(FILE *file) {
  if (file != nullptr && fclose(file) != 0) map_context_temp_failed("closing");
}

void close_all(FILE **files) {
  if (files == nullptr) return;
  for (int32_t i = 0; i < kMapContextMaxTempFiles; i++) {
    close_temp_file(files[i]);
    files[i] = nullptr;
  }
}

}  // namespace

map_context_t *map_context_new(seq_db_t *reads, int32_t first_read, int32_t end_read, int32_t batch_size,
                               int32_t reference_count, int32_t longest_reference, int32_t prescore_flag,
                               int32_t report_limit, int32_t shortest_length, int32_t length_bound,
                               int32_t class_lower, int32_t class_upper, int32_t file_count,
                               const int32_t *read_counts, paired_setting_t *const *settings) {
  auto *context = static_cast<map_context_t *>(ryx_calloc(sizeof(map_context_t)));
  context->reads = reads;
  context->first_read = first_read;
  context->end_read = end_read;
  context->batch_size = batch_size;
  context->reference_count = reference_count;
  context->longest_reference = longest_reference;
  context->prescore_flag = prescore_flag;
  context->report_limit = report_limit;
  context->shortest_length = shortest_length;
  context->length_bound = length_bound;
  context->class_lower = class_lower;
  context->class_upper = class_upper;
  context->file_count = file_count;
  // The context owns its copy of the counts; only the settings array is freed later, never the
  // settings it points to.
  context->file_read_counts = static_cast<int32_t *>(ryx_calloc(sizeof(int32_t) * static_cast<size_t>(file_count)));
  context->file_settings =
      static_cast<paired_setting_t **>(ryx_calloc(sizeof(paired_setting_t *) * static_cast<size_t>(file_count)));
  for (int32_t i = 0; i < file_count; i++) {
    context->file_read_counts[i] = read_counts[i];
    context->file_settings[i] = settings != nullptr ? settings[i] : nullptr;
  }
  // Bit i stands for read first_read + i.
  context->taken = bit_set_new(end_read - first_read);
  context->outputs = new_file_list();
  // A new context reads from the read files; map_context_new_next_pass clears this so batches come
  // from temporary files.
  context->first_pass = 1;
  plan_temp_files(context);
  map_context_reset_cursor(context);
  return context;
}

map_context_t *map_context_new_next_pass(const map_context_t *context) {
  map_context_t *next = map_context_new(context->reads, context->first_read, context->end_read, context->batch_size,
                                        context->reference_count, context->longest_reference, context->prescore_flag,
                                        context->report_limit, context->shortest_length, context->length_bound,
                                        context->class_lower, context->class_upper, context->file_count,
                                        context->file_read_counts, context->file_settings);
  next->first_pass = 0;
  next->carries_level_hits = 1;
  // The top bit sets the next level's seed apart from the pass numbers
  // mixed into the batches' seeds.
  next->random_seed = map_context_mix_seed(context->random_seed, UINT64_C(1) << 63);
  return next;
}

void map_context_find_file(map_context_t *context) {
  int32_t start = 0;
  int32_t i = 0;
  // Files whose cumulative end is at or before the cursor are skipped, empty files included.
  // Example: counts {5, 7}, cursor 6 gives file 1, offset 5, end 12; a cursor past every file
  // gives file_count with file_end equal to file_offset.
  while (i < context->file_count && start + context->file_read_counts[i] <= context->cursor) {
    start += context->file_read_counts[i];
    i++;
  }
  context->current_file = i;
  context->file_offset = start;
  context->file_end = i < context->file_count ? start + context->file_read_counts[i] : start;
}

void map_context_reset_cursor(map_context_t *context) {
  context->cursor = context->first_read;
  map_context_find_file(context);
  context->batches_read = 0;
  context->output_count = 0;
  context->batches_written = 0;
}

void map_context_swap_temp_files(map_context_t *context, int32_t last) {
  // Inputs of the finished pass are closed first; the outputs are rewound so the next pass reads
  // them from their first batch.
  close_all(context->inputs);
  ryx_free(context->inputs);
  for (int32_t i = 0; i < kMapContextMaxTempFiles; i++) {
    FILE *file = context->outputs[i];
    if (file == nullptr) continue;
    if (fflush(file) != 0) map_context_temp_failed("writing");
    rewind(file);
  }
  context->inputs = context->outputs;
  context->input_count = context->output_count;
  context->total_batches = context->batches_written;
  // On the last swap no output list is made, so nothing further is written.
  context->outputs = last ? nullptr : new_file_list();
  context->pass++;
  map_context_reset_cursor(context);
}

uint64_t map_context_mix_seed(uint64_t seed, uint64_t word) {
  // The word is scaled by an odd constant and added before mixing, so small pass and sequence
  // numbers enter the mix far apart.
  return random_state_mix64(seed + word * UINT64_C(0x9E3779B97F4A7C15));
}

map_context_t *map_context_free(map_context_t *context) {
  // Returns null so a caller can clear its pointer in one assignment; null input is accepted.
  if (context == nullptr) return nullptr;
  close_all(context->inputs);
  close_all(context->outputs);
  ryx_free(context->inputs);
  ryx_free(context->outputs);
  bit_set_free(context->taken);
  ryx_free(context->file_read_counts);
  ryx_free(context->file_settings);
  for (seq_scratch_t &scratch : context->scratch) seq_scratch_free(&scratch);
  ryx_free(context);
  return nullptr;
}

void map_context_temp_failed(const char *action) {
  // errno is the failed call's, unless the C library failed without one.
  const int error = errno != 0 ? errno : EIO;
  temp_file_fail(action, strerror(error));
}

void map_context_temp_read_failed(FILE *file) {
  // ferror tells a failed read from a file that simply ran out mid-record.
  if (ferror(file)) map_context_temp_failed("reading");
  temp_file_fail("reading", "the file ends inside a batch record");
}

void map_context_temp_damaged(void) { temp_file_fail("reading", "a batch record is damaged"); }

int32_t map_context_file_of_batch(const map_context_t *context, int32_t n) {
  const int32_t file = n / context->batches_per_file;
  // Batches past the plan go into the last file: with 9 per file and 3 files, batch 30 gives 3,
  // clamped to 2.
  return file < context->file_limit ? file : context->file_limit - 1;
}

int map_context_has_read(const map_context_t *context, int32_t read_index) {
  // Reads outside the range report 0; map_context_mark_read has no such check, so its index must
  // lie in range.
  if (read_index < context->first_read || read_index >= context->end_read) return 0;
  return bit_set_get(context->taken, read_index - context->first_read);
}

void map_context_mark_read(map_context_t *context, int32_t read_index) {
  bit_set_set(context->taken, read_index - context->first_read);
}

read_batch_t *map_context_next_batch(map_context_t *context) {
  read_batch_t *batch = nullptr;
  if (context->first_pass) {
    while (batch == nullptr && context->cursor < context->end_read && context->current_file < context->file_count) {
      // On reaching a file's end the cursor moves to the next file with reads; the file's settings
      // choose paired or unpaired cutting.
      if (context->cursor >= context->file_end) {
        map_context_find_file(context);
        continue;
      }
      batch = context->file_settings[context->current_file] != nullptr ? read_batch_take_paired(context)
                                                                       : read_batch_take_unpaired(context);
      // Re-finding here lets the next call start in the correct file without an empty loop round.
      if (context->cursor >= context->file_end) map_context_find_file(context);
    }
  } else if (context->batches_read < context->total_batches) {
    batch = read_batch_load(context);
  }
  if (batch == nullptr) return nullptr;
  // Sequence numbers count from the last cursor reset, in the order batches are handed out.
  batch->sequence = context->batches_read++;
  const uint64_t pass_seed = map_context_mix_seed(context->random_seed, static_cast<uint64_t>(context->pass));
  random_state_reseed(batch->random, map_context_mix_seed(pass_seed, static_cast<uint64_t>(batch->sequence)));
  return batch;
}

void map_context_flush_next_pass(map_context_t *next, read_batch_t *partial) {
  if (partial != nullptr) {
    // The partial batch is written before the swap, so it lands among the next context's inputs;
    // swap with last 0 keeps a fresh output list for the pass after.
    read_batch_encode(next, partial, true);
    read_batch_write(next, partial, 0);
  }
  map_context_swap_temp_files(next, 0);
}
