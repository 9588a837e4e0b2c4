// ryx_denovo [options] -q <read files>
// Assembles reads de novo into contigs written as FASTA.
#include "common/ryx_exit.h"
#include "common/signal_cleanup.h"
#include "common/std_streams.h"
#include "denovo/app/denovo_options.h"
#include "denovo/app/denovo_run.h"

int main(int argc, char **argv) {
  // A closed standard stream gets /dev/null before any file is opened.
  std_streams_secure();
  signal_cleanup_install();
  denovo_options_t options;
  denovo_options_parse(argc, argv, &options);
  const int status = denovo_run(&options);
  denovo_options_free(&options);
  ryx_exit(status);
}
