#include "common/sequence_text.h"

#include <cstdio>

#include "common/ryx_exit.h"

void sequence_text_refuse(const char *format, const char *path, uint64_t record, const char *reason) {
  fprintf(stderr, "%s format error in file %s, record %llu: %s.\n", format, path,
          static_cast<unsigned long long>(record), reason);
  ryx_exit(1);
}
