// Checks of the files a ryx_denovo run names, made before any stage runs so
// that a run that cannot end well stops at once rather than after hours of
// work.
//
// Every input (read files, the reference, the stage file to load) is read
// more than once: opened to detect its format, indexed in one pass and
// fetched from again, so it must be a regular file. No output (-o, -f, -e,
// --memoryusage, the stage files to save and the files of --savegraph) may
// be one of the inputs under any name, since writing it would destroy that
// input, no two outputs may be the same file, since the one finished last
// would replace the other, and no output may be a pipe, a socket or a
// terminal (standard output under any name included, where the progress
// display goes): every output is a regular file, and none the regular file
// of a descriptor the run was given for writing (standard output, standard
// error, "3>> file"), which it would replace whole. Each problem prints its
// message on standard error and ends the process with status 1.
#pragma once

#include <string>
#include <vector>

#include "common/output_paths.h"
#include "denovo/app/denovo_options.h"
#include "seqio/seq_db.h"

// The two files --savegraph writes for a prefix.
std::string denovo_fragment_gexf_path(const char *prefix);
std::string denovo_contig_gexf_path(const char *prefix);

// The files a run names: its inputs (read files, the stage file to load,
// the reference) and every output it may write, with the option that names
// it; a path is null where its option was not given. The names of
// --savegraph are made here, so the lists live as long as the object.
struct denovo_run_files_t {
  std::vector<const char *> inputs;
  std::string fragment_gexf;
  std::string contig_gexf;
  std::vector<output_path_t> outputs;

  explicit denovo_run_files_t(const denovo_options_t *options);
  denovo_run_files_t(const denovo_run_files_t &) = delete;
  denovo_run_files_t &operator=(const denovo_run_files_t &) = delete;
};

// Refuses an output that is a pipe, a socket or a terminal, under any name
// ("The output %s after %s is a pipe; the file must be a regular file\n",
// see output_paths_stream_refusal), an output that is the regular file of
// such a descriptor under any name ("The output %s after %s is standard
// output, a regular file it would replace whole; the file must be a file of
// its own\n", or standard error, descriptor 3 ...; see
// output_paths_descriptor_refusal), an output that is
// also an input ("The output file %s is also an input file.\n"), two
// outputs that are one file ("The outputs of %s and %s are the same file
// %s.\n", see common/output_paths.h), then an input that
// exists but is not a regular file or a folder ("The input file %s is a
// pipe or device: ryx_denovo reads it more than once and needs a regular
// file.\n"). Inputs that do not exist, and folders, are left to the
// readers, which say so in their own words.
void denovo_check_paths(const denovo_options_t *options);

// Makes sure that an output written only at the end of the run can be
// created: a name that exists as a device (/dev/null) must be writable, any
// other must be creatable in its folder (tried with a hidden file that is
// removed at once). Failure: "Unable to open file %s: %s\n" with the
// system's reason on standard error, status 1.
void denovo_check_output_path(const char *path);

// Opens the reference of the reference score report and reads it through
// once, so that a reference that cannot serve ends the run before any
// work. The report compares the contigs with the first sequence, which
// must hold bases. Failures, on standard error with status 1: the reader's
// own message for a file it cannot open or read, "The reference file
// contains no sequences: %s\n" (the wording of the mappers) for an empty
// one or one of names only, "The first sequence of the reference
// file %s holds no bases.\n" otherwise. Returns the open database, which
// the caller frees.
seq_db_t *denovo_open_reference(const char *path);
