// How ryx_refmap cuts a reference into blocks, through the mapper's own
// block layout and block size rules, for the block benchmark
// (bench/refmap_blocks.sh) to check that its rows map against the block
// counts they name.
//
//   refmap_block_count derived FRACTION INDEXES
//     the block size ryx_refmap derives from this machine's memory for
//     -m FRACTION and a seed level of INDEXES indexes
//   refmap_block_count count READ_LENGTH PAIR_DISTANCE SIZE LENGTHS...
//     the number of blocks of SIZE positions (raised to the smallest
//     workable size, as the mapper does) that sequences of the given
//     lengths make for reads of READ_LENGTH bases in pairs at most
//     PAIR_DISTANCE apart
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/memory.h"
#include "refmap/length_group.h"
#include "refmap/ref_block.h"

namespace {

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: refmap_block_count derived FRACTION INDEXES\n"
          "       refmap_block_count count READ_LENGTH PAIR_DISTANCE SIZE LENGTHS...\n");
  exit(2);
}

long long number(const char *word) {
  char *end = nullptr;
  const long long v = strtoll(word, &end, 10);
  if (end == word || *end != '\0' || v < 0) usage();
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "derived") == 0) {
    char *end = nullptr;
    const double fraction = strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0' || fraction < 0 || fraction > 1) usage();
    const int32_t base = map_memory_base(get_phys_mem_size_mb(), fraction);
    printf("%lld\n", static_cast<long long>(map_block_size(base, static_cast<int32_t>(number(argv[3])), 0)));
    return 0;
  }
  if (argc >= 6 && strcmp(argv[1], "count") == 0) {
    // The spacer and overlap the mapping run gives a length group of reads
    // up to READ_LENGTH bases (length bound READ_LENGTH + 1).
    const long long bound = number(argv[2]) + 1;
    const auto spacer = static_cast<int32_t>(2 * bound + 128);
    const int64_t overlap = number(argv[3]) + 6 * bound;
    std::vector<int32_t> lengths;
    for (int i = 5; i < argc; i++) lengths.push_back(static_cast<int32_t>(number(argv[i])));
    ref_block_list_t *blocks =
        ref_block_list_build(static_cast<int32_t>(lengths.size()), lengths.data(), spacer, overlap, number(argv[4]));
    printf("%d\n", blocks->block_count);
    ref_block_list_free(blocks);
    return 0;
  }
  usage();
}
