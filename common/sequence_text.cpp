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
    case SequenceFault::kQualityLength:
      return "the quality line is longer than the sequence";
    case SequenceFault::kNoHeader:
      return "a record does not start with its header line";
  }
  return "a malformed record";
}

void sequence_text_refuse(const char *format, const char *path, int64_t record, SequenceFault fault) {
  fprintf(stderr, "%s format error%s in file %s, record %lld: %s.\n", format,
          fault == SequenceFault::kCutRecord ? " EOF" : "", path, static_cast<long long>(record),
          sequence_fault_reason(fault));
  ryx_exit(1);
}
