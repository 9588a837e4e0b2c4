// ryx_pick [options] <sequence file>
// ryx_pick [options] -i <file1> <file2>
// Writes a random fraction of the reads (or read pairs) as FASTA or FASTQ.
#include "common/ryx_exit.h"
#include "common/signal_cleanup.h"
#include "common/std_streams.h"
#include "tools/pick.h"

int main(int argc, char **argv) {
  // A closed standard stream gets /dev/null before any file is opened.
  std_streams_secure();
  signal_cleanup_install();
  pick_options_t options;
  pick_parse_command_line(argc, argv, &options);
  ryx_exit(pick_run(&options));
}
