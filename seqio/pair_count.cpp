/*
 * Prints the refusal for paired input that does not come in whole pairs, naming the file or files,
 * then ends the process with status 1.
 */
#include "seqio/pair_count.h"

#include <cstdio>

#include "common/ryx_exit.h"

void pair_count_odd(const char *path) {
  fprintf(stderr, "Error: odd number of sequences in paired file %s\n", path);
  ryx_exit(1);
}

void pair_count_unequal(const char *path1, const char *path2) {
  fprintf(stderr, "Interleaved databases should have the same number of sequences: %s and %s\n", path1, path2);
  ryx_exit(1);
}
