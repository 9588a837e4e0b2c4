/*
 * Collects the reference files as paths with their circular flags and, in finalize, builds one
 * index over all of them (two with bisulphite set, each built from its own filtered view of the
 * sequences). add_reference_file keeps only the reader's name and deletes the reader, so every
 * build reopens each path by name. setup_builder only marks a build as pending. finalize runs it
 * at most once per call, counts each file's sequences, hands the writer one reference record per
 * file and appends the new index to main_set (and to bisulphite_set). It then derives the cost
 * bounds again and sets ready.
 */
#include "fm/mapper/mapper_parameters.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/activity.h"
#include "common/platform.h"
#include "common/ryx_exit.h"
#include "fm/index/fasta_index_builder.h"
#include "fm/mapper/nyr_reference_file.h"
#include "fm/mapper/nyr_writer.h"
#include "fm/runtime/file.h"

namespace {

// Bytes the builder keeps free for parsing beside the sequences in work.
constexpr unsigned long kBuilderHeadroom = 250000000;

// The global id that follows the last index of a set.
uint64_t next_sequence_id(const std::vector<MapperIndex> &set) {
  // Ids run on across the indexes of a set: a last index starting at 10 with 5 refs gives 15, and
  // an empty set gives 0.
  return set.empty() ? 0 : set.back().first_sequence_id + set.back().refs.size();
}

}  // namespace

// The cost bounds hold from construction; finalize derives them again so that costs changed later
// are taken into account.
MapperParameters::MapperParameters() { derive_cost_bounds(); }

void MapperParameters::derive_cost_bounds() {
  // With mismatch 4, gap 6 and deletion 3, smallest_cost becomes 3 and largest_cost 6.
  uint32_t low = std::min({mismatch_cost, gap_cost, deletion_cost});
  uint32_t high = std::max({mismatch_cost, gap_cost, deletion_cost});
  smallest_cost = static_cast<int32_t>(low);
  largest_cost = static_cast<int32_t>(high);
}

void MapperParameters::setup_builder() { fasta_pending = true; }

void MapperParameters::add_reference_file(Reader *source, bool circular_sequences) {
  // Only the name outlives this call: the reader is deleted below.
  fasta_paths.emplace_back(source->name());
  circular.push_back(circular_sequences);
  delete source;
}

void MapperParameters::run_index_builder(FastaIndexBuilder &builder) {
  for (size_t i = 0; i < fasta_paths.size(); i++) {
    // A path that can no longer be opened ends the process with status 1 and names the file and
    // the errno text.
    File *file = File::open(fasta_paths[i].c_str(), false);
    if (file == nullptr) {
      const int error = errno;
      fprintf(stderr, "Could not open reference file %s: %s\n", fasta_paths[i].c_str(), strerror(error));
      fflush(stderr);
      ryx_exit(1);
    }
    builder.parse_file(file, circular[i] ? 1 : 0);
  }
  builder.finish();
}

uint64_t MapperParameters::index_memory_budget() const {
  // An explicit size is given in megabytes, so 2048 gives 2^31 bytes. Otherwise half of physical
  // memory is used, in whole megabytes: 16 GiB gives 8192 MB.
  if (index_memory_mb != 0) return index_memory_mb << 20;
  const uint64_t physical_mb = platform_physical_memory_bytes() >> 20;
  return (physical_mb / 2) << 20;
}

void MapperParameters::finalize(NYRWriter *writer, std::vector<MapperFileInfo> &fasta_infos, Activity *activity) {
  if (fasta_pending) {
    const uint64_t budget = index_memory_budget();
    // The new index numbers its sequences after those already in main_set.
    const uint64_t first_id = next_sequence_id(main_set);
    std::unique_ptr<BidirectionalMatcher> matcher;
    std::unique_ptr<BidirectionalMatcher> second_matcher;
    std::vector<FastaIndexBuilder::SequenceInfo> infos;
    if (!bisulphite) {
      FastaIndexBuilder builder(budget, kBuilderHeadroom, position_sampling_shift, activity);
      run_index_builder(builder);
      matcher = builder.get_result();
      infos = builder.get_sequence_info();
    } else {
      // Each build advances its own half of the progress.
      Activity *first_half = activity != nullptr ? activity->child(0.5, nullptr) : nullptr;
      Activity *second_half = activity != nullptr ? activity->child(0.5, nullptr) : nullptr;
      {
        FastaIndexBuilder builder(budget, kBuilderHeadroom, position_sampling_shift, first_half);
        builder.set_sequence_filter(bisulphite_map<1, 3>);
        run_index_builder(builder);
        matcher = builder.get_result();
        infos = builder.get_sequence_info();
      }
      // Both indexes together stay within the budget: the second build
      // gets what the first index does not already hold.
      const uint64_t held = matcher->memory_usage();
      // A budget of 8 GiB with 5 GiB held by the first index leaves 3 GiB. A first index at or
      // over the budget leaves 0 rather than wrapping the unsigned subtraction.
      FastaIndexBuilder builder(held >= budget ? 0 : budget - held, kBuilderHeadroom, position_sampling_shift,
                                second_half);
      builder.set_sequence_filter(bisulphite_map<2, 0>);
      run_index_builder(builder);
      second_matcher = builder.get_result();
    }

    // One file info per kept path, counted from the sequences indexed; a
    // file without sequences keeps counts 0 and is not announced.
    if (fasta_infos.size() < fasta_paths.size()) {
      // Paths without an info get a new one here. Existing infos keep their values until a
      // sequence of their file resets them below.
      for (size_t i = fasta_infos.size(); i < fasta_paths.size(); i++) {
        MapperFileInfo info;
        info.file_name = fasta_paths[i];
        fasta_infos.push_back(std::move(info));
      }
    }
    std::vector<MapperIndexRef> refs;
    refs.reserve(infos.size());
    std::unique_ptr<NYRReferenceFile> reference;
    int64_t current_file = -1;
    for (const FastaIndexBuilder::SequenceInfo &info : infos) {
      // Each change of file_index hands the finished record to the writer, starts a record for the
      // new file and zeroes that file's counts.
      if (static_cast<int64_t>(info.file_index) != current_file) {
        if (reference != nullptr && writer != nullptr) writer->add_reference_file(*reference);
        current_file = info.file_index;
        reference = std::make_unique<NYRReferenceFile>(fasta_paths[info.file_index]);
        fasta_infos[info.file_index].sequence_count = 0;
        fasta_infos[info.file_index].total_length = 0;
      }
      reference->add(info.length, info.circular != 0);
      refs.push_back({info.length, info.circular != 0});
      fasta_infos[info.file_index].sequence_count += 1;
      fasta_infos[info.file_index].total_length += info.length;
    }
    // The last file's record is handed over after the loop.
    if (reference != nullptr && writer != nullptr) writer->add_reference_file(*reference);

    if (bisulphite) {
      // Both sets describe the same sequences; refs is copied because it moves into main_set
      // below.
      std::vector<MapperIndexRef> copy = refs;
      bisulphite_set.emplace_back(std::move(second_matcher), std::move(copy), first_id, acceleration_depth, true);
    }
    main_set.emplace_back(std::move(matcher), std::move(refs), first_id, acceleration_depth, false);
    fasta_pending = false;
  }
  // Progress is completed and ready is set even when no build was pending.
  if (activity != nullptr) activity->set_done();
  derive_cost_bounds();
  ready = true;
}
