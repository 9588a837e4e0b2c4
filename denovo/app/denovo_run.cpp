#include "denovo/app/denovo_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/array_list.h"
#include "common/cpus.h"
#include "common/memory.h"
#include "common/output_file.h"
#include "common/progress_meter.h"
#include "common/random_state.h"
#include "common/ryx_exit.h"
#include "denovo/app/contig_output.h"
#include "denovo/app/contig_overlap.h"
#include "denovo/app/denovo_no_result.h"
#include "denovo/app/denovo_paths.h"
#include "denovo/app/denovo_resume.h"
#include "denovo/app/gap_sequence_map.h"
#include "denovo/app/memory_report.h"
#include "denovo/app/pair_distance_collection.h"
#include "denovo/app/pair_distance_estimation.h"
#include "denovo/app/paired_optimize.h"
#include "denovo/app/read_optimize.h"
#include "denovo/app/reference_report.h"
#include "denovo/graph/contig_info.h"
#include "denovo/graph/denovo_file.h"
#include "denovo/graph/explorer.h"
#include "denovo/graph/fragment_graph.h"
#include "denovo/graph/fragment_graph_bubbles.h"
#include "denovo/graph/fragment_graph_build.h"
#include "denovo/graph/graph_export.h"
#include "denovo/reads/end_info.h"
#include "denovo/reads/fragment_builder.h"
#include "denovo/reads/read_mapping.h"
#include "denovo/reads/read_store.h"
#include "denovo/reads/read_table.h"
#include "denovo/reads/word_counter.h"
#include "denovo/reads/word_counter_pass.h"
#include "seqio/seq_db.h"

namespace {

// One output of a run as the run commits it: its slot (cleared when the
// set takes it over), the message of a failure (a format with the path and
// then the system's reason) and the path it names.
struct run_output_t {
  output_file_t **slot;
  const char *message;
  const char *path;
};

// Finishes the given outputs and gives them their names together (see
// output_set_commit); empty slots are skipped. A failure of any prints its
// message and ends the run with status 1, every name keeping what it held.
void commit_outputs(std::initializer_list<run_output_t> outputs) {
  output_set_t *set = output_set_new();
  std::vector<const run_output_t *> members;
  for (const run_output_t &out : outputs) {
    if (*out.slot == nullptr) continue;
    output_set_add(set, *out.slot);
    *out.slot = nullptr;
    members.push_back(&out);
  }
  size_t failed = 0;
  errno = 0;
  if (output_set_commit(set, &failed) == 0) return;
  fprintf(stderr, members[failed]->message, members[failed]->path, strerror(errno != 0 ? errno : EIO));
  ryx_exit(1);
}

// Ends the run when an output cannot be created: message with the path and
// the system's reason, status 1.
[[noreturn]] void fail_open(const char *message, const char *path) {
  fprintf(stderr, message, path, strerror(errno != 0 ? errno : EIO));
  ryx_exit(1);
}

// Bytes per block of the packed read store.
constexpr int32_t kReadStoreBlock = 1048576;

// Everything one run builds; the run frees it all before it ends.
struct run_t {
  denovo_options_t *options;
  progress_meter_t *root;
  progress_meter_t *stage;  // child of root, re-ranged for every stage
  output_file_t *memory_file;
  output_file_t *output;   // the contig FASTA, opened before the stages
  output_file_t *feature;  // the GFF or AGP file, or null
  output_file_t *estimates;  // the pair-distance estimate file, or null
  bool estimates_written;    // the paired stage wrote the estimates into it
  output_file_t *graph_files[2];  // --savegraph: the fragment and the contig GEXF, once written
  output_file_t *saves[kDenovoStageContigs];  // index 1 to 5: the stage file to save, or null
  read_store_t *store;
  int32_t word_size;
  seq_db_t *fragments;
  read_table_t *table;
  fragment_graph_t *graph;
  gap_sequence_map_t *gaps;
  contig_info_t *contigs;
  seq_db_t *reference_db;
  read_info_t *reference_info;
  // The paired settings by read file, at least as many as the loaded read
  // table has files (those not named on this command line are null).
  paired_setting_t **pair_settings;
  // What the stages this run saves or loads were made from (see run_resume).
  denovo_resume_t *resume;
};

bool verbose(const run_t *run) { return run->options->verbose != 0; }

// The read mapping gives the reference's path a first element whose word is
// a step word (the first fragment's start in the reference plus 1) rather
// than a start word, so every walk back to the path's start (its count, its
// print) would run off the front of the array. The same elements as one
// proper path of count 1, searchable; the given info is freed.
read_info_t *reference_path_with_start(read_info_t *mapped) {
  read_info_t *path = read_info_new(mapped->fragment_count);
  const uint64_t elements = mapped->count / 2;
  for (uint64_t e = 0; e < elements; e++) {
    const auto fragment = static_cast<oriented_id_t>(mapped->words[2 * e + 1]);
    if (e == 0) {
      read_info_start_path(path, fragment);
    } else {
      read_info_add_step(path, read_info_word_distance(mapped->words[2 * e]), fragment);
    }
  }
  read_info_free(mapped);
  read_info_make_searchable(path);
  return path;
}

void say(const run_t *run, const char *text) {
  if (verbose(run)) printf("%s\n", text);
}

FILE *memory_stream(const run_t *run) { return run->memory_file != nullptr ? run->memory_file->file : nullptr; }

// Frees what the stages built, and with it closes every file the run reads
// (the fragments, a loaded stage file, the reference and the temporary
// files of the packed reads and the read tails). A run does so before it
// commits its outputs, so that a close that fails (which ends the run)
// leaves the earlier files under their names.
void free_work(run_t *run) {
  run->contigs = contig_info_free(run->contigs);
  run->graph = fragment_graph_free(run->graph);
  run->gaps = gap_sequence_map_free(run->gaps);
  run->table = read_table_free(run->table);
  run->fragments = seq_db_free(run->fragments);
  run->store = read_store_free(run->store);
  run->reference_info = read_info_free(run->reference_info);
  run->reference_db = seq_db_free(run->reference_db);
}

void free_run(run_t *run) {
  free_work(run);
  run->memory_file = output_file_abandon(run->memory_file);
  run->output = output_file_abandon(run->output);
  run->feature = output_file_abandon(run->feature);
  run->estimates = output_file_abandon(run->estimates);
  for (output_file_t *&save : run->saves) save = output_file_abandon(save);
  for (output_file_t *&graph_file : run->graph_files) graph_file = output_file_abandon(graph_file);
  ryx_free(run->pair_settings);
  run->pair_settings = nullptr;
  run->resume = denovo_resume_free(run->resume);
  run->stage = progress_meter_free(run->stage);
  run->root = progress_meter_free(run->root);
}

// The paired settings array handed to the stages, padded with null to
// count files.
void set_pair_settings(run_t *run, int32_t count) {
  const denovo_options_t *o = run->options;
  if (count < o->entry_count) count = o->entry_count;
  ryx_free(run->pair_settings);
  run->pair_settings =
      static_cast<paired_setting_t **>(ryx_calloc(static_cast<size_t>(count > 0 ? count : 1) * sizeof(void *)));
  for (int32_t i = 0; i < o->entry_count; i++) run->pair_settings[i] = o->settings[i];
}

// The run's record of what a stage it saves or loads was made from. It is
// made at the first save or load of the run, before the paired stage can
// put a distance estimate into the settings: every run that builds or
// loads one of stages 1 to 4 ends stage 1 in save_stage (also when it saves
// nothing there), and a paired-graph load comes before the paired stage.
denovo_resume_t *run_resume(run_t *run) {
  if (run->resume == nullptr) run->resume = denovo_resume_new(run->options);
  return run->resume;
}

// Saves stage s when asked, with what it was made from; when s is the last
// stage to reach, prints the quit message, frees everything and ends the
// process with status 0.
void save_stage(run_t *run, int32_t stage, const char *quit_message) {
  const denovo_options_t *o = run->options;
  denovo_resume_t *resume = run_resume(run);
  const char *path = o->save_paths[stage];
  if (path == nullptr) return;
  output_file_t *save = run->saves[stage];
  run->saves[stage] = nullptr;
  denovo_resume_identify_reads(resume, run->store);
  resume->origin->word_size = run->word_size;
  denovo_file_write_output(save, path, stage - 1, resume->origin, run->fragments, run->table, run->graph, run->gaps);
  if (o->last_stage != stage) return;
  // The stage file is in place (it appears as its stage ends); the inputs
  // are closed before the rest is committed.
  free_work(run);
  // The memory report, and the estimates when the paired stage made them,
  // are the run's finished outputs once it stops; the others were never
  // written and are given up.
  if (!run->estimates_written) run->estimates = output_file_abandon(run->estimates);
  commit_outputs({{&run->memory_file, "Problem closing file: %s: %s\n", o->memory_path},
                  {&run->estimates, "Problem closing file: %s: %s\n", o->estimate_path}});
  printf("%s\n", quit_message);
  free_run(run);
  denovo_options_free(run->options);
  ryx_exit(0);
}

// Loads stage file kind stage - 1 once it is known to have been made from
// this run's reads (when they were read), then with its settings, then
// with its word size.
void load_stage(run_t *run, int32_t stage, int32_t file_count) {
  const denovo_options_t *o = run->options;
  denovo_resume_t *resume = run_resume(run);
  denovo_file_t *file = denovo_file_open(o->load_path, stage - 1);
  const denovo_stage_origin_t *stored = denovo_file_origin(file);
  denovo_resume_identify_reads(resume, run->store);
  denovo_resume_check(resume, o, o->load_path, stored);
  if (run->word_size == -1) {
    run->word_size = stored->word_size;
  } else {
    denovo_check_stage_word_size(o->load_path, stored->word_size, run->word_size);
  }
  denovo_file_load(file, run->pair_settings, file_count, &run->fragments, &run->table, &run->graph, &run->gaps);
}

// Stage 1: the reads, the word size and the fragments.
void run_fragments(run_t *run) {
  denovo_options_t *o = run->options;
  if (o->load_stage == kDenovoStagePairedGraph) {
    progress_meter_set_range(run->root, run->stage, 0.1, 0.3);
    progress_meter_set_range(run->root, run->stage, 0.3, 0.6);
    // No read is read, so the word size is the loaded graph's; one given
    // here is only compared with it.
    run->word_size = o->word_size;
    return;
  }
  say(run, "\nLoading reads...");
  run->store = read_store_new(kReadStoreBlock, o->entry_count, o->name_pairs, o->paired_flags, 1, run->stage);
  run->word_size = denovo_resolve_word_size(o->word_size, run->store->nucleotide_count);
  if (verbose(run)) {
    printf("\n\n");
    printf("Read count:       %12lld\n", static_cast<long long>(run->store->read_count));
    printf("Nucleotide count: %12lld\n", static_cast<long long>(run->store->nucleotide_count));
    printf("Word size:        %12d\n", run->word_size);
    printf("Bubble size:      %12d\n", o->bubble_size);
    printf("\n");
  }
  progress_meter_set_range(run->root, run->stage, 0.1, 0.3);
  if (o->load_stage > 0) {
    progress_meter_set_range(run->root, run->stage, 0.3, 0.6);
    if (o->load_stage == kDenovoStageFragments) {
      printf("Loading fragments...\n");
      load_stage(run, kDenovoStageFragments, -1);
    }
  } else {
    denovo_check_reads_hold_a_word(o, run->store, run->word_size);
    say(run, "\nCounting words...");
    word_counter_t *counter = word_counter_build(run->store, o->use_flags, run->word_size, run->stage);
    memory_report_write_hash_table(memory_stream(run), counter);
    progress_meter_set_range(run->root, run->stage, 0.3, 0.6);
    say(run, "\nCreating fragments...");
    run->fragments = fragment_builder_run(run->store, o->use_flags, nullptr, counter, run->stage);
    word_counter_free(counter);
    if (run->fragments == nullptr) denovo_fail_no_result(o, run->store, run->word_size);
  }
  save_stage(run, kDenovoStageFragments, "Fragment file saved. Quitting...");
}

// Stage 2: the reads mapped onto the fragments.
void run_read_mapping(run_t *run) {
  denovo_options_t *o = run->options;
  progress_meter_set_range(run->root, run->stage, 0.6, 0.8);
  // The reference (opened and checked before the first stage) is mapped
  // together with the reads.
  if (o->load_stage == kDenovoStageReads) {
    printf("Loading reads...\n");
    load_stage(run, kDenovoStageReads, run->store->file_count);
  } else if (o->load_stage < kDenovoStageReads) {
    say(run, "\nMapping reads...");
    run->table = read_mapping_run(run->fragments, run->store, run->reference_db,
                                  run->reference_db != nullptr ? &run->reference_info : nullptr, run->pair_settings,
                                  o->use_flags, run->word_size, run->stage);
    if (run->reference_info != nullptr) run->reference_info = reference_path_with_start(run->reference_info);
    memory_report_write_read_table(memory_stream(run), run->table);
  }
  save_stage(run, kDenovoStageReads, "Read file saved. Quitting...");
}

// Stage 3: the initial de Bruijn graph.
void run_initial_graph(run_t *run) {
  const denovo_options_t *o = run->options;
  progress_meter_set_range(run->root, run->stage, 0.8, 0.96);
  if (o->load_stage == kDenovoStageInitialGraph) {
    printf("Loading initial graph...\n");
    load_stage(run, kDenovoStageInitialGraph, run->store->file_count);
  } else if (o->load_stage < kDenovoStageInitialGraph) {
    say(run, "\nConstructing initial graph...");
    run->graph = fragment_graph_build(run->fragments, run->table->read_info, run->word_size, 1);
  }
  save_stage(run, kDenovoStageInitialGraph, "\nInitial de Bruijn graph file saved. Quitting...");
}

// Stage 4: read optimisation.
void run_read_optimisation(run_t *run) {
  const denovo_options_t *o = run->options;
  progress_meter_update(run->stage, 0.01);
  if (o->load_stage == kDenovoStageReadGraph) {
    printf("Loading read optimized graph...\n");
    load_stage(run, kDenovoStageReadGraph, run->store->file_count);
  } else if (o->load_stage < kDenovoStageReadGraph) {
    progress_meter_t *child = progress_meter_new_child(run->stage, 0.01, o->any_paired ? 0.75 : 1.0);
    say(run, "\nPerforming read optimizations...");
    read_optimize_graph(run->graph, run->fragments, run->table, o->bubble_size, nullptr, child);
    progress_meter_free(child);
  }
  save_stage(run, kDenovoStageReadGraph, "Read optimized de Bruijn graph file saved. Quitting...");
}

// Pair distances measured along the contigs of the read-optimised graph
// (-e with paired reads): written to the estimate file, and where an
// estimate holds, put into the file's paired setting, which the read
// table's histograms point to, so that the paired optimisation below uses
// the measured range.
void run_pair_distances(run_t *run) {
  const denovo_options_t *o = run->options;
  say(run, "\nInferring paired distances...");
  paired_distance_collect(run->table, run->graph);
  // The file is committed with the run's other outputs at its end.
  paired_distance_write_estimates_to(run->table, run->pair_settings, o->name_pairs, run->estimates->file);
  run->estimates_written = true;
}

// The paired optimisation, then, with scaffolding, the overlaps across the
// short scaffold gaps; returns the contig info of the paired graph.
contig_info_t *run_paired_optimisation(run_t *run) {
  const denovo_options_t *o = run->options;
  progress_meter_t *child = progress_meter_new_child(run->stage, 0.75, 1.0);
  array_list_t *joins = nullptr;
  say(run, "\nPerforming paired read optimizations and scaffolding...");
  contig_info_t *contigs =
      o->cpus == 1 || get_number_of_cpus() < 2
          ? paired_optimize_graph(run->graph, run->table, o->bubble_size, o->scaffolding, child, &joins)
          : paired_optimize_graph_threaded(run->graph, run->table, o->bubble_size, o->scaffolding, child, &joins);
  progress_meter_free(child);
  if (o->scaffolding != 0) {
    say(run, "\nResolving contig overlaps...");
    fragment_graph_set_bubbles(run->graph, run->table->read_info, o->bubble_size, o->bubble_size / 5, 1);
    run->gaps = contig_overlap_resolve(run->graph, contigs, run->table, o->bubble_size, &joins);
  }
  // Without scaffolding the joins name no gap edge worth aligning.
  if (joins != nullptr) array_list_free(joins);
  return contigs;
}

// Stage 5: pair distances, the paired optimisation with scaffolding and
// overlap resolution (paired reads only; unpaired data just has its flags
// cleared), or the paired graph loaded with its gap-sequence map; then the
// explorer when asked for.
void run_paired_stage(run_t *run) {
  const denovo_options_t *o = run->options;
  contig_info_t *paired_contigs = nullptr;
  if (o->load_stage == kDenovoStagePairedGraph) {
    printf("Loading paired optimized graph...\n");
    // The stored read table keeps its own file count; the settings array
    // is padded to it, so files missing from this command line count as
    // unpaired and nothing indexes past the array.
    load_stage(run, kDenovoStagePairedGraph, -1);
    set_pair_settings(run, run->table != nullptr ? run->table->file_count : 0);
  } else {
    if (run->estimates != nullptr && o->any_paired) run_pair_distances(run);
    fragment_graph_clear_all_flags(run->graph);
    if (o->any_paired) paired_contigs = run_paired_optimisation(run);
  }
  if (o->explore) {
    // The explorer's files must not replace a file the run reads or writes.
    const denovo_run_files_t files(o);
    const explorer_run_files_t run_files{files.inputs.data(), files.inputs.size(), files.outputs.data(),
                                         files.outputs.size()};
    explorer_run(run->fragments, run->table, run->graph, read_optimize_max_function, o->bubble_size, nullptr,
                 paired_optimize_graph, &run_files);
    fragment_graph_set_other_nodes(run->graph);
  }
  contig_info_free(paired_contigs);
  save_stage(run, kDenovoStagePairedGraph, "Paired optimized de Bruijn graph file saved. Quitting...");
}

// Stage 6: contigs, the optional reports and the outputs.
void run_contigs(run_t *run) {
  const denovo_options_t *o = run->options;
  fragment_graph_set_bubbles(run->graph, run->table->read_info, o->bubble_size, o->bubble_size / 5, 1);
  run->contigs = contig_info_build(run->graph, 1, 1);
  progress_meter_update(run->stage, 1.0);
  if (o->reference_path != nullptr && run->reference_info != nullptr) {
    reference_score_report(run->graph, run->table, run->contigs, o->min_length, run->reference_info);
  }
  end_info_t *ends = run->table->end_info;
  if (o->graph_prefix != nullptr) {
    end_info_read_temp_file(ends);
    end_info_sort(ends);
    say(run, "\nSaving contig graph...");
    run->graph_files[0] = fragment_graph_open_export(denovo_fragment_gexf_path(o->graph_prefix).c_str());
    fragment_graph_print_fragment_gexf(run->graph_files[0]->file, run->graph, run->table, run->contigs, o->min_length);
    run->graph_files[1] = fragment_graph_open_export(denovo_contig_gexf_path(o->graph_prefix).c_str());
    fragment_graph_print_contig_gexf(run->graph_files[1]->file, run->graph, run->table, run->contigs, o->min_length);
    read_table_free_reads(run->table);
  } else {
    read_table_free_reads(run->table);
    end_info_read_temp_file(ends);
    end_info_sort(ends);
  }
  say(run, "\nSaving contigs...");
  output_file_t *output = run->output;
  output_file_t *feature = run->feature;
  run->output = nullptr;
  run->feature = nullptr;
  progress_meter_set_range(run->root, run->stage, 0.96, 1.0);
  const int32_t mode = feature != nullptr && denovo_feature_path_is_agp(o->feature_path) ? kContigFeaturesAgp
                                                                                         : kContigFeaturesGff;
  contig_output_write(output->file, feature != nullptr ? feature->file : nullptr, mode, run->graph, run->table,
                      run->contigs, o->min_length, run->stage, o->show_contigs, run->gaps);
  progress_meter_update(run->stage, 1.0);
  free_work(run);

  // The outputs of the run appear together, once every one has taken all
  // its bytes and every input is closed: a run that fails or is stopped
  // here leaves every name as it was. An estimate file the paired stage
  // did not write holds no estimate (see denovo_run).
  const std::string fragment_gexf = o->graph_prefix != nullptr ? denovo_fragment_gexf_path(o->graph_prefix) : "";
  const std::string contig_gexf = o->graph_prefix != nullptr ? denovo_contig_gexf_path(o->graph_prefix) : "";
  commit_outputs({
      {&run->memory_file, "Problem closing file: %s: %s\n", o->memory_path},
      {&output, "Problem closing file: %s: %s\n", o->output_path},
      {&feature, "Problem closing feature file: %s: %s\n", o->feature_path},
      {&run->estimates, "Problem closing file: %s: %s\n", o->estimate_path},
      {&run->graph_files[0], "Unable to write file %s: %s\n", fragment_gexf.c_str()},
      {&run->graph_files[1], "Unable to write file %s: %s\n", contig_gexf.c_str()},
  });
}

}  // namespace

extern "C" {

int32_t denovo_resolve_word_size(int32_t given, uint64_t nucleotide_count) {
  if (given == -1) return denovo_choose_word_size(nucleotide_count);
  if (given < kDenovoMinWordSize) {
    printf("Minimum word size is 12");
    denovo_print_usage();
  }
  if (given > kDenovoMaxWordSize) {
    printf("Maximum word size is 64");
    denovo_print_usage();
  }
  return given;
}

void denovo_check_stage_word_size(const char *path, int32_t stored, int32_t word_size) {
  if (stored == -1 || stored == word_size) return;
  fprintf(stderr, "Error, stage file %s was made with word size %d, this run uses word size %d\n", path, stored,
          word_size);
  ryx_exit(1);
}

int denovo_run(denovo_options_t *options) {
  denovo_check_paths(options);
  run_t run{};
  run.options = options;
  run.word_size = -1;
  // The reference is read through before any work, so that one that cannot
  // serve the report ends the run at once. It is mapped together with the
  // reads; a run that loads the mapped reads has no path of it to compare
  // the contigs with.
  if (options->reference_path != nullptr) {
    run.reference_db = denovo_open_reference(options->reference_path);
    if (options->load_stage >= kDenovoStageReads) {
      run.reference_db = seq_db_free(run.reference_db);
      fprintf(stderr, "Note: no reference score report when the reads are loaded from a stage file\n");
    }
  }
  set_number_of_cpus(options->cpus);
  denovo_options_derive(options);
  set_pair_settings(&run, options->entry_count);

  // Every generator below draws its seed from the process-wide source and
  // some code of the system library draws from rand: both start alike on
  // every run.
  set_seed_int_source(kDenovoRandomSeed);
  srand(kDenovoRandomSeed);

  run.root = progress_meter_new();
  if (options->memory_path != nullptr) {
    run.memory_file = output_file_open(options->memory_path);
    if (run.memory_file == nullptr) fail_open("Could not open file %s for writing: %s\n", options->memory_path);
  }
  run.stage = progress_meter_new_child(run.root, 0.0, 0.1);
  // The outputs are created (under hidden names until they are complete)
  // before any stage runs, so that a path that cannot be written ends the
  // run at once rather than after the assembly.
  if (options->output_path != nullptr) {
    run.output = output_file_open(options->output_path);
    if (run.output == nullptr) fail_open("Problem opening file: %s: %s\n", options->output_path);
  }
  if (options->feature_path != nullptr && options->output_path != nullptr) {
    run.feature = output_file_open(options->feature_path);
    if (run.feature == nullptr) fail_open("Problem opening feature file: %s: %s\n", options->feature_path);
  }

  // The estimates are made only with paired reads, in the paired stage;
  // without them (or from a loaded paired graph, made after the estimates)
  // the file is written empty, so that whatever expects it finds it.
  if (options->estimate_path != nullptr) {
    run.estimates = output_file_open(options->estimate_path);
    if (run.estimates == nullptr) fail_open("Problem opening file: %s: %s\n", options->estimate_path);
  }
  // The stage files too, and the graph files are tried, so that a save at
  // the end of hours of work cannot fail for its path.
  for (int32_t stage = 1; stage < kDenovoStageContigs; stage++) {
    if (options->save_paths[stage] != nullptr) run.saves[stage] = denovo_file_create(options->save_paths[stage]);
  }
  if (options->graph_prefix != nullptr) {
    denovo_check_output_path(denovo_fragment_gexf_path(options->graph_prefix).c_str());
    denovo_check_output_path(denovo_contig_gexf_path(options->graph_prefix).c_str());
  }

  run_fragments(&run);
  run_read_mapping(&run);
  run_initial_graph(&run);
  run_read_optimisation(&run);
  run_paired_stage(&run);
  run_contigs(&run);

  free_run(&run);
  printf("\n");
  return 0;
}

}  // extern "C"
