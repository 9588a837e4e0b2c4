/*
 * Chooses a FASTQ quality offset and holds the four process-wide offset settings. The chooser
 * reads up to 300 records through the given reader, with every offset set to 0 so that raw quality
 * codes arrive. It then keeps the candidate offsets whose code range covers the codes seen and
 * narrows them twice. At the end it sets all four settings to 33 or 64.
 */
#include "seqio/fastq_quality_offset.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ryx_exit.h"
#include "seqio/input_spool.h"
#include "seqio/seq_format.h"
#include "seqio/seq_record.h"

namespace {

// -1 means unset; detection runs only while this is -1.
int32_t fastq_offset = -1;
int32_t csfastq_offset = 64;
int32_t scarf_offset = 64;
int32_t output_offset = 64;

// Records scanned at most.
constexpr int32_t kScanRecords = 300;

// Offsets a file may use, in order of preference, with the highest quality
// code each allows.
struct candidate_t {
  int32_t offset;
  int32_t highest;
};
// Ascending by offset, which the fallback loop in choose relies on to end on the largest fitting
// offset.
constexpr candidate_t kCandidates[] = {{33, 73}, {35, 74}, {59, 104}, {64, 104}, {66, 104}};
constexpr int kCandidateCount = sizeof kCandidates / sizeof kCandidates[0];

// Narrows the valid candidates: first those whose highest code lies far
// above the lowest highest code, then those whose offset lies far below the
// largest offset; "far" is the tolerance or more.
void narrow(bool valid[], int32_t tolerance) {
  int count = 0;
  for (int i = 0; i < kCandidateCount; i++) count += valid[i];
  if (count > 1) {
    int32_t lowest_highest = INT32_MAX;
    for (int i = 0; i < kCandidateCount; i++)
      if (valid[i] && kCandidates[i].highest < lowest_highest) lowest_highest = kCandidates[i].highest;
    for (int i = 0; i < kCandidateCount; i++)
      if (valid[i] && kCandidates[i].highest - lowest_highest >= tolerance) valid[i] = false;
  }
  count = 0;
  for (int i = 0; i < kCandidateCount; i++) count += valid[i];
  if (count > 1) {
    int32_t largest = -1;
    for (int i = 0; i < kCandidateCount; i++)
      if (valid[i] && kCandidates[i].offset > largest) largest = kCandidates[i].offset;
    for (int i = 0; i < kCandidateCount; i++)
      if (valid[i] && largest - kCandidates[i].offset >= tolerance) valid[i] = false;
  }
}

// Codes 64..104 fit 59 and 64; the offset pass drops 59, since it is 5 below 64, so 64 is chosen.
int32_t choose(int64_t lowest, int64_t highest) {
  bool valid[kCandidateCount];
  for (int i = 0; i < kCandidateCount; i++)
    valid[i] = lowest >= kCandidates[i].offset && highest <= kCandidates[i].highest;
  narrow(valid, 3);
  narrow(valid, 1);
  int32_t choice = -1;
  for (int i = 0; i < kCandidateCount && choice < 0; i++)
    if (valid[i]) choice = kCandidates[i].offset;
  // Nothing fits; codes below 33 give 64, otherwise the largest offset not above the lowest code
  // is taken.
  if (choice < 0) {
    if (lowest < 33) {
      choice = 64;
    } else {
      for (const candidate_t &c : kCandidates)
        if (c.offset <= lowest) choice = c.offset;
    }
  }
  // Offsets 33 and 35 collapse to 33; every other choice collapses to 64.
  return choice == 33 || choice == 35 ? 33 : 64;
}

}  // namespace

void seq_quality_set_offset(int32_t offset) {
  fastq_offset = offset;
  csfastq_offset = offset;
  scarf_offset = offset;
  output_offset = offset;
}

int32_t fastq_get_quality_offset() { return fastq_offset; }
void fastq_set_quality_offset(int32_t offset) { fastq_offset = offset; }
int32_t fastq_reader_quality_offset() { return fastq_offset < 0 ? 64 : fastq_offset; }
int32_t csfastq_get_quality_offset() { return csfastq_offset; }
void csfastq_set_quality_offset(int32_t offset) { csfastq_offset = offset; }
int32_t scarf_get_quality_offset() { return scarf_offset; }
void scarf_set_quality_offset(int32_t offset) { scarf_offset = offset; }
int32_t fastq_get_output_quality_offset() { return output_offset; }
void fastq_set_output_quality_offset(int32_t offset) { output_offset = offset; }

int32_t seq_quality_detect_offset(const char *path, seq_read_qualities_fn read_qualities) {
  if (fastq_offset != -1) return fastq_offset;
  // Raw codes while scanning.
  seq_quality_set_offset(0);
  // With the offset at 0, the reader stores each quality byte unchanged in residues.
  input_stream_t *stream = input_spool_open(path);
  if (stream == nullptr) {
    fprintf(stderr, "Problem opening sequence file %s: %s\n", path, strerror(errno));
    ryx_exit(1);
  }
  // The first record starts past blank lines, as the readers' does.
  const int first = seq_skip_blank(stream);
  if (first >= 0) input_stream_ungetc(first, stream);
  // If no codes are read, the bounds stay as 2^30 and 0, so every candidate fits and the narrowing
  // picks 33.
  int64_t lowest = 1 << 30;
  int64_t highest = 0;
  for (int32_t n = 0; n < kScanRecords; n++) {
    seq_record_t *record = seq_record_new_empty();
    read_qualities(nullptr, stream, record);
    const uint32_t length = record->length;
    for (uint32_t i = 0; i < length; i++) {
      int64_t code = record->residues[i];
      if (code < lowest) lowest = code;
      if (code > highest) highest = code;
    }
    seq_record_free(record);
    // A zero length, whether at the end of input or from an empty record, ends the scan early.
    if (length == 0) break;
  }
  input_stream_close_checked(stream, path);
  int32_t offset = choose(lowest, highest);
  seq_quality_set_offset(offset);
  return offset;
}
