/*
 * Runs the mapping over the ordered pipeline. mapper_pipeline_run gives each CPU its own
 * MapperNode. The source lambda pulls reads through load_next_read, the stage maps each tuple on
 * its worker's node, and the sink writes it through save_alignment. load_next_read opens read
 * files lazily, in vector order, through init_read_file. It calls finish_read_file when a file
 * yields no further read, which hands the file's record to the writer and drops its parsers.
 * Progress is fed from the parsers' file positions as bytes consumed per tuple.
 */
#include "fm/mapper/mapper_pipeline.h"

#include <cstdio>

#include "common/activity.h"
#include "common/cpus.h"
#include "common/ryx_exit.h"
#include "fm/mapper/mapper_node.h"
#include "fm/mapper/mapper_parameters.h"
#include "fm/mapper/nyr_entry.h"
#include "fm/mapper/nyr_writer.h"
#include "fm/mapper/pipeline.h"
#include "fm/runtime/file.h"

MapperPipeline::MapperPipeline(std::vector<read_file_t> *files, NYRWriter *writer, MapperParameters *parameters)
    : files_(files), writer_(writer), parameters_(parameters), bisulphite_(parameters->bisulphite) {}

MapperPipeline::~MapperPipeline() = default;

void MapperPipeline::unequal_mates() const {
  fprintf(stderr, "Interleaved databases should have the same number of sequences: %s and %s\n",
          first_name_.c_str(), second_name_.c_str());
  fflush(stderr);
  ryx_exit(1);
}

void MapperPipeline::odd_record_count() const {
  fprintf(stderr, "Error: odd number of sequences in paired file %s\n", first_name_.c_str());
  fflush(stderr);
  ryx_exit(1);
}

void MapperPipeline::check_length(const Sequence *read, const std::string &file, uint64_t record) {
  if (read->length <= parameters_->max_read_length) return;
  // The source reads in input order, so the first read named is the first
  // of the input, whatever the number of threads.
  bool expected = false;
  // long_read_warned lives in the shared parameters, and the compare-exchange lets only the first
  // caller that sees it false print.
  if (parameters_->long_read_warned.compare_exchange_strong(expected, true)) {
    fprintf(stderr,
            "Some reads of unsupported length >%u have been ignored, the first in file %s, record %llu (%u bases).\n",
            parameters_->max_read_length, file.c_str(), static_cast<unsigned long long>(record), read->length);
    fflush(stderr);
  }
}

void MapperPipeline::init_read_file(read_file_t *file) {
  current_ = file;
  // Read indexes start at the file's offset: with offset 1000 the first read or pair gets 1000 and
  // the next 1001. A pair takes one index.
  next_read_index_ = file->read_offset;
  technology_ = file->technology;
  paired_ = file->paired_settings;
  position_ = 0;
  previous_position_ = 0;
  first_name_ = file->first->name();
  second_name_ = file->second != nullptr ? file->second->name() : "";
  first_records_ = 0;
  second_records_ = 0;
  // The parsers take the files over.
  first_.reset(SequenceParser::create(file->first));
  // The read_file_t no longer holds the File once its parser has it.
  file->first = nullptr;
  if (file->second != nullptr) {
    second_.reset(SequenceParser::create(file->second));
    file->second = nullptr;
  }
  record_ = std::make_unique<NYRReadFile>(first_name_, second_ != nullptr ? second_name_.c_str() : nullptr,
                                          file->paired);
}

void MapperPipeline::finish_read_file() {
  if (second_ != nullptr) {
    // The first file ended: the mate file must end here too.
    Sequence *surplus = second_->getNextSequence();
    if (surplus != nullptr) {
      delete surplus;
      unequal_mates();
    }
  }
  if (writer_ != nullptr) writer_->add_read_file(*record_);
  record_.reset();
  first_.reset();
  second_.reset();
  current_ = nullptr;
}

bool MapperPipeline::load_next_read(MapperTuple *tuple) {
  Sequence *read = nullptr;
  // A file without reads is opened and finished at once, still handing its record to the writer,
  // and the loop moves on to the next file.
  while (read == nullptr) {
    if (first_ == nullptr) {
      if (next_file_ >= files_->size()) return false;
      init_read_file(&(*files_)[next_file_++]);
    }
    read = first_->getNextSequence();
    if (read == nullptr) finish_read_file();
  }
  // The count is incremented before the call, so records are numbered from 1.
  check_length(read, first_name_, ++first_records_);
  tuple->technology = technology_;
  tuple->read_index = next_read_index_++;
  tuple->read1 = MapperRead();
  tuple->read2 = MapperRead();
  tuple->read1.sequence = read;
  tuple->read_count = 1;
  // For two files the position is the sum of both parsers' positions. For one interleaved file it
  // is that file's position, taken again after the mate is read.
  position_ = first_->getFilePosition();
  if (current_->paired) {
    Sequence *mate = nullptr;
    if (second_ != nullptr) {
      mate = second_->getNextSequence();
      // A missing mate means the mate file is shorter than the first.
      if (mate == nullptr) unequal_mates();
      check_length(mate, second_name_, ++second_records_);
      position_ += second_->getFilePosition();
    } else {
      mate = first_->getNextSequence();
      if (mate == nullptr) {
        // The first read is deleted before the process ends.
        delete read;
        odd_record_count();
      }
      check_length(mate, first_name_, ++first_records_);
      position_ = first_->getFilePosition();
    }
    tuple->read_count = 2;
    tuple->paired = paired_;
    tuple->read2.sequence = mate;
  }
  record_->add(read->length);
  if (tuple->read_count == 2) record_->add(tuple->read2.sequence->length);
  // Progress is the growth since the previous tuple: positions 4000 then 4600 give 600.
  // previous_position_ restarts at 0 with each file, and a position that did not grow counts 0.
  tuple->bytes_consumed = position_ > previous_position_ ? static_cast<uint64_t>(position_ - previous_position_) : 0;
  previous_position_ = position_;
  return true;
}

void MapperPipeline::save_alignment(MapperTuple *tuple) {
  const MapperSample &sample = tuple->sample;
  // Each mate gets its own entry. Its sequence is deleted whether or not a writer exists.
  for (uint32_t mate = 0; mate < tuple->read_count; mate++) {
    if (writer_ != nullptr) {
      NYREntry entry(bisulphite_);
      for (const MapperSampleEntry &hit : sample.entries[mate])
        entry.add_alignment(hit.reference_sequence, hit.position, hit.shifted, hit.reverse, hit.transcript,
                            hit.second_set, hit.ga_mark, sample.mapping_quality[mate]);
      entry.set_paired(sample.paired);
      entry.add_hits(sample.hit_total[mate]);
      writer_->add_entry(entry);
    }
    MapperRead &read = mate == 0 ? tuple->read1 : tuple->read2;
    delete read.sequence;
    read = MapperRead();
  }
}

void mapper_pipeline_run(mapper_parser_t *options, Activity *activity) {
  const int n = get_number_of_cpus();
  // The queue holds n times kItemsPerWorker tuples.
  Pipeline<MapperTuple> pipeline(n * Pipeline<MapperTuple>::kItemsPerWorker, n);
  // Nodes are built in place and never move: each worker keeps a pointer
  // to its own.
  std::vector<std::unique_ptr<MapperNode>> nodes;
  nodes.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) nodes.push_back(std::make_unique<MapperNode>(options->parameters, activity));
  MapperPipeline state(&options->read_files, options->writer, options->parameters);

  pipeline.source([&state](MapperTuple &tuple) { return state.load_next_read(&tuple); });
  pipeline.stage([&nodes](MapperTuple &tuple, int worker) { nodes[static_cast<size_t>(worker)]->map_tuple(&tuple); });
  pipeline.sink([&state](MapperTuple &tuple) { state.save_alignment(&tuple); });
  // A total of 0 means some read file's size was unknown.
  if (activity != nullptr) activity->total.store(options->total_read_bytes);
  pipeline.run(true);

  // Deleting the writer completes the result. This happens only after run has drained every tuple
  // through the sink.
  delete options->writer;
  options->writer = nullptr;
  if (activity != nullptr) activity->set_done();
}
