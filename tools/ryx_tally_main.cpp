// ryx_tally [options] <tag file>
// Counts identical tags of the tag file and lists every tag seen at least
// the minimum number of times, with its count and occurrences, on standard
// output.
#include <unistd.h>

#include <cstdio>

#include "common/ryx_exit.h"
#include "common/signal_cleanup.h"
#include "common/std_streams.h"
#include "tools/tally.h"

int main(int argc, char **argv) {
  // A closed standard stream gets /dev/null before any file is opened.
  std_streams_secure();
  signal_cleanup_install();
  const tally_options_t options = tally_parse_command_line(argc, argv);
  // The listing is the whole result: with standard output closed it would
  // be lost, and the run would pass for a good one.
  if (std_stream_was_closed(STDOUT_FILENO)) {
    fputs("The listing goes to standard output, which was closed when the program started.\n", stderr);
    ryx_exit(1);
  }
  tally_run(&options, stdout);
  ryx_exit(0);
}
