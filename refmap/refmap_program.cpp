#include "refmap/refmap_program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include "common/clock.h"
#include "common/cpus.h"
#include "common/linked_list.h"
#include "common/memory.h"
#include "common/output_file.h"
#include "common/output_paths.h"
#include "common/progress_meter.h"
#include "common/ryx_exit.h"
#include "common/stdio_name.h"
#include "common/string_util.h"
#include "common/version.h"
#include "refmap/length_group.h"
#include "refmap/map_result.h"
#include "refmap/map_run.h"
#include "refmap/refmap_options.h"
#include "seqio/nyr_file.h"
#include "seqio/pair_count.h"
#include "seqio/paired_setting.h"
#include "seqio/seq_db.h"
#include "seqio/seq_file_list.h"

namespace {

// Nucleotide codes 0 to 4.
constexpr int kResidueCodes = 2;
// Every read format; FASTA and GenBank for references.
constexpr uint32_t kReadFormats = 699;
constexpr uint32_t kReferenceFormats = 5;

// Writing the output over one of the inputs would destroy that input.
void check_output_is_no_input(const char *output, const seq_file_info_list_t *list) {
  for (int32_t i = 0; i < list->count; i++) {
    const seq_file_info_t *entry = list->entries[i];
    const int names = seq_file_info_is_pair(entry) ? 2 : 1;
    for (int k = 0; k < names; k++) {
      if (stdio_name_output_is_input(output, entry->names[k])) {
        fprintf(stderr, "The output file %s is also an input file.\n", output);
        ryx_exit(1);
      }
    }
  }
}

// The output cannot be created: status 1, or 69 when the system had no
// memory for it.
[[noreturn]] void output_open_failed(const char *path, int error) {
  if (error == ENOMEM) ryx_out_of_memory(sizeof(FILE));
  fprintf(stderr, "Problem opening assembly output file %s, error %s\n", path, strerror(error));
  ryx_exit(1);
}

// The reference records that hold bases, and what the mapping file tells
// of them: a record without bases can hold no hit, and, as in the files of
// ryx_readalign, it has no place in the contig table.
struct contig_table_t {
  int32_t count;                       // records with bases
  int32_t *contig_of;                  // per reference record its contig index, -1 without bases; null when
                                       // every record has bases
  uint32_t *lengths;                   // count contig lengths in record order
  seq_file_info_list_t *files;         // the reference files as the header lists them
};

// The contig table of the reference records of the given lengths, read
// from the files of list in order. Files without a contig are left out of
// the header's list and every file counts only its contigs; when every
// record has bases the header shares the entries of list.
contig_table_t contig_table_build(const int32_t *lengths, int32_t reference_count, const seq_file_info_list_t *list) {
  contig_table_t table{};
  table.lengths = static_cast<uint32_t *>(ryx_malloc(sizeof(uint32_t) * static_cast<size_t>(reference_count)));
  for (int32_t i = 0; i < reference_count; i++) {
    if (lengths[i] > 0) table.lengths[table.count++] = static_cast<uint32_t>(lengths[i]);
  }
  if (table.count == reference_count) {
    table.files = seq_file_info_list_concat(list, nullptr);
    return table;
  }
  table.contig_of = static_cast<int32_t *>(ryx_malloc(sizeof(int32_t) * static_cast<size_t>(reference_count)));
  linked_list_t *kept = linked_list_new();
  int32_t record = 0, contig = 0;
  for (int32_t f = 0; f < list->count; f++) {
    const seq_file_info_t *entry = list->entries[f];
    int64_t contigs = 0;
    for (int64_t k = 0; k < entry->sequence_count && record < reference_count; k++, record++) {
      table.contig_of[record] = lengths[record] > 0 ? contig++ : -1;
      if (lengths[record] > 0) contigs++;
    }
    if (contigs == 0) continue;
    seq_file_info_t *copy = seq_file_info_new(string_duplicate(entry->names[0]), contigs, entry->residue_count);
    copy->flags = entry->flags;
    linked_list_append(kept, copy);
  }
  table.files = seq_file_info_list_new(kept);
  linked_list_free(kept);
  return table;
}

}  // namespace

int refmap_program_run(refmap_options_t *options) {
  // Root meter and four nested children: the run, the group, the step and
  // its parts.
  progress_meter_t *root = options->progress ? progress_meter_new() : nullptr;
  progress_meter_t *run_meter = progress_meter_new_child(root, 0, 1);
  if (options->cpus > 0) set_number_of_cpus(options->cpus);
  const int32_t threads = get_number_of_cpus();

  refmap_options_check(options);

  nyr_scoring_scheme_t *scheme = nyr_scoring_scheme_new(
      static_cast<int16_t>(options->gap_cost), static_cast<int16_t>(options->gap_cost),
      static_cast<int16_t>(options->deletion_cost), static_cast<int16_t>(options->deletion_cost), 1,
      static_cast<int16_t>(-options->mismatch_cost), static_cast<int16_t>(-options->mismatch_cost),
      static_cast<int16_t>(-options->mismatch_cost), options->align_mode);
  scheme->colour_error = static_cast<int16_t>(options->colour_cost);

  // Random mode seeds its draws from the clock, so that two runs may place
  // a read of many equal places differently. Repeat mode ignore reports
  // every place of the reads it keeps; what the mapping passes still draw
  // comes from a fixed seed, so that nothing of the run depends on the
  // clock.
  const uint32_t seed = time_get_usec32();
  srand(seed);
  srand48(seed);
  const uint64_t random_seed = options->repeat_mode == kRefmapRepeatIgnore ? 0 : seed;

  // The mapping file's header is written last, by going back to its start:
  // a pipe, a socket or a terminal would take the records and fail only at
  // the end of the run. Renamed over the regular file of standard output,
  // standard error or another descriptor the run was given for writing, it
  // would replace the progress, the messages and whatever the file held.
  const output_path_t output_option = {"-o", options->output_path};
  output_paths_refuse_streams(&output_option, 1);
  output_paths_refuse_descriptor_files(&output_option, 1, kStdioNameOutputFile);
  check_output_is_no_input(options->output_path, options->read_files);
  check_output_is_no_input(options->output_path, options->reference_files);
  // The output is created before any input is read, so that an output that
  // cannot be made stops the run before the work. Until it is committed it
  // has a hidden name, removed by any failure.
  output_file_t *output = output_file_open(options->output_path);
  if (output == nullptr) output_open_failed(options->output_path, errno);
#if defined(__GLIBC__)
  // Only one thread at a time writes the output, the serial writer a byte
  // at a time: stdio need not lock the stream for every byte.
  __fsetlocking(output->file, FSETLOCKING_BYCALLER);
#endif

  const int32_t file_count = options->read_files->count;
  auto **read_dbs = static_cast<seq_db_t **>(ryx_calloc(sizeof(seq_db_t *) * file_count));
  progress_meter_set_range(root, run_meter, 0.0, 0.01);
  // Every pass fetches its reads again by index, and the merge walks several
  // contexts through the reads at once: a gzip read file is decompressed
  // once into a temporary file so that none of this rewinds the compressed
  // stream (which would decompress it from its start on every backward seek).
  seq_db_set_gzip_spooling(1);
  seq_db_set_index_threads(threads);
  seq_db_t *reads = seq_file_info_list_open_db(options->read_files, kResidueCodes, kReadFormats, 0,
                                               kLengthGroupBuckets, run_meter, read_dbs, 0);
  seq_db_set_index_threads(1);
  seq_db_set_gzip_spooling(0);
  if (reads == nullptr) ryx_exit(1);
  progress_meter_set_range(root, run_meter, 0.01, 0.02);
  seq_db_t *references =
      seq_file_info_list_open_db(options->reference_files, kResidueCodes, kReferenceFormats, 1, 0, run_meter, nullptr, 0);
  if (references == nullptr) ryx_exit(1);
  if (references->sequence_count > INT32_MAX) ryx_fail("Too many reference sequences\n");

  int64_t total_reads = 0;
  int32_t max_pair_distance = 0;
  for (int32_t i = 0; i < file_count; i++) {
    const int64_t count = read_dbs[i]->sequence_count;
    if (options->read_settings[i] != nullptr) {
      if (count % 2 != 0) pair_count_odd(options->read_files->entries[i]->names[0]);
      if (options->read_settings[i]->max_distance > max_pair_distance)
        max_pair_distance = options->read_settings[i]->max_distance;
    }
    total_reads += count;
  }
  // Read indexes of the mapping run are 32-bit.
  if (total_reads > INT32_MAX) {
    fprintf(stderr, "Too many reads: at most %d reads can be mapped in one run\n", INT32_MAX);
    ryx_exit(1);
  }
  const int32_t reference_count = static_cast<int32_t>(references->sequence_count);
  auto *lengths = static_cast<int32_t *>(ryx_malloc(sizeof(int32_t) * reference_count));
  int32_t longest = 0;
  for (int32_t i = 0; i < reference_count; i++) {
    const uint32_t length = references->get_length(references, i);
    if (length > INT32_MAX) ryx_fail("Reference sequence too long\n");
    lengths[i] = static_cast<int32_t>(length);
    if (lengths[i] > longest) longest = lengths[i];
  }
  // Records without a base (a FASTA header with no sequence line) give
  // nothing to map onto: a set of only such records is no reference. The
  // message names the reference files.
  if (longest == 0) {
    fputs("The reference file contains no sequences:", stderr);
    for (int32_t i = 0; i < options->reference_files->count; i++)
      fprintf(stderr, "%s %s", i == 0 ? "" : ",", options->reference_files->entries[i]->names[0]);
    fputc('\n', stderr);
    ryx_exit(1);
  }
  contig_table_t contigs = contig_table_build(lengths, reference_count, options->reference_files);

  // The header object; the record array nyr_file_new would make for the
  // read count is not needed here, so the count is set afterwards.
  nyr_file_t *header = nyr_file_new(static_cast<uint32_t>(contigs.count), contigs.lengths, 0);
  header->read_count = static_cast<uint64_t>(total_reads);
  header->program_name = string_duplicate("ryx_refmap");
  header->program_version = version_get_string("ryx_assembly_version");
  header->read_files = seq_file_info_list_concat(options->read_files, nullptr);
  header->reference_files = contigs.files;
  header->scheme = scheme;
  header->command_line = string_duplicate(options->command_line);
  ryx_free(contigs.lengths);

  map_run_settings_t settings{};
  settings.mismatch_cost = options->mismatch_cost;
  settings.gap_cost = options->gap_cost;
  settings.deletion_cost = options->deletion_cost;
  settings.colour_cost = options->colour_cost;
  settings.score_limit = options->score_limit;
  settings.move_limit = options->move_limit;
  settings.report_limit = options->report_limit;
  settings.gapped = options->gapped;
  settings.align_mode = options->align_mode;
  settings.forward_only = options->forward_only;
  settings.backward_only = options->backward_only;
  settings.repeat_ignore = options->repeat_mode == kRefmapRepeatIgnore;
  settings.memory_fraction = options->memory_fraction;
  settings.block_size = options->block_size;
  settings.threads = threads;
  settings.random_seed = random_seed;
  map_run_t *run = map_run_new(&settings, reads, read_dbs, options->read_files, options->read_settings, file_count,
                               references, reference_count, lengths, longest, max_pair_distance, run_meter);

  nyr_file_write_start(output->file, header);
  progress_meter_set_range(root, run_meter, 0.02, 1.0);

  map_run_execute(run, output->file, options->output_path, contigs.contig_of, contigs.count);
  // Every input (the read and reference files, their temporary copies) is
  // closed before the mapping file is finished and put under its name: a
  // close that fails ends the run with the earlier file of that name as it
  // was.
  map_run_free(run);
  seq_file_info_list_free_db(references, options->reference_files);
  seq_file_info_list_free_db(reads, options->read_files);
  ryx_free(read_dbs);

  // The records still in the stream's buffer go out before the trailer, so
  // that a failure among them is reported with the file and the reason; the
  // trailer's writer reports its own failure, followed by the file's name.
  if (const int error = output_file_flush_error(output))
    map_result_output_failed(options->output_path, "writing", error);
  char *unfinished = string_append(string_append(string_duplicate("The mapping file "), options->output_path),
                                   " could not be finished.\n");
  ryx_exit_set_context(unfinished);
  nyr_file_write_finish(output->file, header);
  ryx_exit_set_context(nullptr);
  ryx_free(unfinished);
  errno = 0;
  if (output_file_commit(output) != 0) map_result_output_failed(options->output_path, "closing", errno);
  if (root != nullptr) {
    printf("\n");
    fflush(stdout);
  }

  nyr_file_free(header);
  ryx_free(contigs.contig_of);
  ryx_free(lengths);
  progress_meter_free(run_meter);
  progress_meter_free(root);
  refmap_options_free(options);
  return 0;
}
