// ryx_readalign: maps reads onto references indexed in a bidirectional FM
// index and writes their alignments as an nyr mapping file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/activity.h"
#include "common/cpus.h"
#include "common/output_paths.h"
#include "common/ryx_exit.h"
#include "common/signal_cleanup.h"
#include "common/std_streams.h"
#include "fm/index/index_file.h"
#include "fm/mapper/mapper_options.h"
#include "fm/mapper/mapper_output.h"
#include "fm/mapper/mapper_parameters.h"
#include "fm/mapper/mapper_pipeline.h"
#include "fm/mapper/nyr_reference_file.h"
#include "fm/mapper/nyr_scoring_scheme.h"
#include "fm/mapper/nyr_writer.h"
#include "fm/runtime/buffered_writer.h"
#include "fm/runtime/file.h"
#include "fm/runtime/progress.h"

namespace {

[[noreturn]] void fail(char const *format, char const *path, int status) {
  fprintf(stderr, format, path);
  fflush(stderr);
  ryx_exit(status);
}

// An output that cannot be created once the run is under way: the path and
// the system's reason, status 73.
[[noreturn]] void fail_to_create(std::string const &path) {
  const int error = errno;
  fprintf(stderr, "Could not create output file %s: %s\n", path.c_str(), strerror(error));
  fflush(stderr);
  ryx_exit(73);
}

// An output must not replace one of the inputs, nor the other output
// (status 1, before any work).
void check_outputs(mapper_parser_t const &options) {
  std::vector<char const *> inputs;
  for (reference_file_t const &r : options.fasta_references) inputs.push_back(r.name.c_str());
  for (reference_file_t const &r : options.index_references) inputs.push_back(r.name.c_str());
  for (read_file_t const &f : options.read_files) {
    inputs.push_back(f.first->name());
    if (f.second != nullptr) inputs.push_back(f.second->name());
  }
  const output_path_t outputs[] = {{"-o", options.output.empty() ? nullptr : options.output.c_str()},
                                   {"-n", options.index_output.empty() ? nullptr : options.index_output.c_str()}};
  output_paths_refuse_clashes(outputs, 2, inputs.data(), inputs.size());
}

// References that hold no base leave nothing to map onto or index: the run
// fails, naming the reference files, before any output is written.
void check_references_hold_sequence(mapper_parser_t const &options, MapperParameters const &parameters) {
  uint64_t bases = 0;
  for (MapperIndex const &index : parameters.main_set)
    for (MapperIndexRef const &ref : index.refs) bases += ref.length;
  if (bases != 0) return;
  std::string names;
  for (auto const *list : {&options.index_references, &options.fasta_references})
    for (reference_file_t const &r : *list) names += (names.empty() ? "" : ", ") + r.name;
  if (names.empty()) return;
  fail("The reference file contains no sequences: %s\n", names.c_str(), 1);
}

// Announces to the writer the reference files of one index file: the
// sequences of the indexes it added, in order, dealt out to its file infos
// by their sequence counts.
void announce_index_files(NYRWriter *writer, std::vector<MapperIndex> const &set, size_t first_index,
                          std::vector<MapperFileInfo> const &infos, size_t first_info) {
  size_t index = first_index;
  size_t sequence = 0;
  for (size_t f = first_info; f < infos.size(); f++) {
    NYRReferenceFile reference(infos[f].file_name);
    for (uint64_t k = 0; k < infos[f].sequence_count; k++) {
      while (index < set.size() && sequence >= set[index].refs.size()) {
        index++;
        sequence = 0;
      }
      if (index == set.size()) break;
      MapperIndexRef const &ref = set[index].refs[sequence++];
      reference.add(static_cast<uint32_t>(ref.length), ref.circular);
    }
    writer->add_reference_file(reference);
  }
}

// The run from the options to the committed outputs; returns the status.
int map_reads(int argc, char **argv) {
  RootActivity root(nullptr);
  auto *parameters = new MapperParameters();
  mapper_parser_t options;
  options.parameters = parameters;
  std::vector<MapperFileInfo> all_files;
  std::vector<MapperFileInfo> fasta_files;
  std::string const version = build_version_string();

  auto *parser = new CmdLineParser<mapper_parser_t>(options, argc, argv, "RYX Read Mapper", version, "nq");
  mapper_register_options(*parser);
  if (parser->finalize() != 0) ryx_exit(1);
  check_outputs(options);

  // An index written to standard output ("-", /dev/stdout, /dev/fd/1 or
  // the file standard output was sent to) must not mix with the progress
  // display, which goes there too: none is shown then.
  bool const index_to_stdout = output_paths_is_standard_output(options.index_output.c_str()) != 0;
  Progress *progress = parameters->progress_off || index_to_stdout ? nullptr : new Progress(stdout, &root);

  MapperOutput result(options.output);
  if (!options.output.empty()) {
    File *file = result.open();
    if (file == nullptr) fail_to_create(options.output);
    NYRScoringScheme scheme(static_cast<int16_t>(parameters->match_score),
                            static_cast<int16_t>(parameters->mismatch_cost), static_cast<int16_t>(parameters->gap_open),
                            static_cast<int16_t>(parameters->gap_cost), static_cast<int16_t>(parameters->deletion_open),
                            static_cast<int16_t>(parameters->deletion_cost), parameters->align_mode == kAlignGlobal);
    options.writer = new NYRWriter(file, scheme);
    options.writer->set_program_info("ryx_readalign", version, parser->get_commandline());
  }

  for (reference_file_t &reference : options.index_references) {
    size_t const indexes_before = parameters->main_set.size();
    size_t const files_before = all_files.size();
    read_index_file(parameters->main_set, parameters->bisulphite_set, parameters->acceleration_depth, all_files,
                    parameters->bisulphite, reference.source);
    delete reference.source;
    reference.source = nullptr;
    if (options.writer != nullptr)
      announce_index_files(options.writer, parameters->main_set, indexes_before, all_files, files_before);
  }

  bool const fasta = !options.fasta_references.empty();
  if (fasta) {
    parameters->setup_builder();
    for (reference_file_t &reference : options.fasta_references) {
      MapperFileInfo info;
      info.file_name = reference.name;
      fasta_files.push_back(info);
      parameters->add_reference_file(reference.source, reference.circular);
      reference.source = nullptr;
    }
  }
  bool const reads = !options.read_files.empty();
  parameters->finalize(options.writer, fasta_files, root.child(reads ? 0.1 : 1.0, nullptr));
  all_files.insert(all_files.end(), fasta_files.begin(), fasta_files.end());
  check_references_hold_sequence(options, *parameters);

  // The indexes are built by now, so a lower count applies to mapping only.
  if (parameters->mapper_memory_mb != 0) {
    uint64_t const threads = mapper_memory_threads(parameters->mapper_memory_mb, parameters->normal_type_limit);
    if (threads < static_cast<uint64_t>(get_number_of_cpus())) set_number_of_cpus(static_cast<int>(threads));
  }

  // The read files whose size is unknown (pipes), named in the warning
  // that the progress shown cannot be trusted; with no progress shown
  // there is nothing to warn about.
  std::string unknown_sizes;
  for (read_file_t const &f : options.read_files) {
    for (File const *file : {f.first, f.second}) {
      if (file == nullptr) continue;
      if (file->size() < 0) unknown_sizes += std::string(unknown_sizes.empty() ? "" : ", ") + file->name();
      else options.total_read_bytes += static_cast<uint64_t>(file->size());
    }
  }
  if (!unknown_sizes.empty()) {
    if (progress != nullptr)
      fprintf(stderr, "Some file sizes could not be determined. Progress reporting is unreliable: %s\n",
              unknown_sizes.c_str());
    options.total_read_bytes = 0;
  }

  // The index file is complete here but appears under its name only with
  // the result file, once the mapping succeeded: a run that fails leaves
  // both names as they were.
  MapperOutput index_output(options.index_output, true);
  if (!options.index_output.empty()) {
    File *file = index_output.open();
    if (file == nullptr) fail_to_create(options.index_output);
    auto *writer = new BufferedWriter(file);
    write_index_file(static_cast<unsigned int>(parameters->main_set.size()), parameters->main_set.data(),
                     parameters->bisulphite ? parameters->bisulphite_set.data() : nullptr, all_files, writer);
    delete writer;
  }

  if (reads) mapper_pipeline_run(&options, root.child(fasta ? 0.9 : 1.0, nullptr));
  MapperOutput::commit_together({&result, &index_output});

  delete parameters;
  mapper_parser_release(&options);
  root.set_done();
  if (progress != nullptr) {
    progress->stop();
    delete progress;
  }
  delete parser;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // A closed standard stream gets /dev/null before any file is opened.
  std_streams_secure();
  // Before any thread starts: an interrupt then removes the unfinished outputs.
  signal_cleanup_install();
  // The run's own objects are gone by now; its end is claimed like any
  // other, so that a signal meeting the exit handlers waits for them.
  ryx_exit(map_reads(argc, argv));
}
