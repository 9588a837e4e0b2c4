/*
 * Turns a fault found while parsing a sequence file into text and ends the run on it.
 * sequence_fault_reason maps each SequenceFault to a phrase, and sequence_text_refuse prints that
 * phrase in a one-line format error on standard error, then ends the process with status 1.
 */
#include "common/sequence_text.h"

#include <cstdio>

#include "common/ryx_exit.h"

const char *sequence_fault_reason(SequenceFault fault) {
  switch (fault) {
    case SequenceFault::kBadResidue:
      return "a byte that cannot belong to a sequence";
    case SequenceFault::kMarker:
      return "a '@' or '+' inside the sequence";
    case SequenceFault::kBadQuality:
      return "a quality byte outside '!' to '~'";
    case SequenceFault::kCutRecord:
      return "the file ends inside the record";
    case SequenceFault::kQualityLonger:
      return "the quality line is longer than the sequence";
    case SequenceFault::kQualityShorter:
      return "the quality line is shorter than the sequence";
    case SequenceFault::kNoHeader:
      return "a record does not start with its header line";
    case SequenceFault::kBadPrimer:
      return "the colours do not start with a primer base A, C, G or T";
    case SequenceFault::kBadValue:
      return "a byte that cannot belong to a quality value";
    case SequenceFault::kFewerValues:
      return "fewer quality values than the read has residues";
    case SequenceFault::kMoreValues:
      return "more quality values than the read has residues";
    case SequenceFault::kNoLength:
      return "the LOCUS line gives no sequence length";
    case SequenceFault::kSequenceShorter:
      return "the sequence is shorter than its LOCUS line says";
    case SequenceFault::kSequenceLonger:
      return "the sequence is longer than its LOCUS line says";
    case SequenceFault::kFields:
      return "the line ends before its quality field";
  }
  // Reached only when fault matches none of the cases above, such as a value cast from an integer.
  return "a malformed record";
}

void sequence_text_refuse(const char *format, const char *path, int64_t record, SequenceFault fault) {
  // A cut record adds " EOF": format "FASTQ", path r.fq, record 7 gives "FASTQ format error EOF in
  // file r.fq, record 7: the file ends inside the record."; record is cast to match %lld.
  fprintf(stderr, "%s format error%s in file %s, record %lld: %s.\n", format,
          fault == SequenceFault::kCutRecord ? " EOF" : "", path, static_cast<long long>(record),
          sequence_fault_reason(fault));
  // Never returns.
  ryx_exit(1);
}
