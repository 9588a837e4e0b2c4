// ryx_merge: joins nyr mapping files made against the same reference files
// into one. The record sections are copied byte for byte, in command-line
// order, behind a new version-3 header, so the joined file's reads are those
// of the first input followed by those of the second, and so on. Records
// are parsed while they are copied, to refuse a damaged input, but never
// rewritten, which is why the inputs must agree on everything that fixes
// how a record is laid out: the file version and the contig table (count
// and lengths, which size the contig and position fields).
#pragma once

#include <cstdint>
#include <cstdio>

struct input_stream_t;
struct nyr_file_t;

// Settings from the command line.
struct merge_options_t {
  const char *output_path;  // the -o file (borrowed from argv), or null
  char **input_paths;       // new array (ryx_malloc) of input_count words borrowed from argv
  int32_t input_count;
};

// Prints the usage text with the version on standard output and ends the
// process with status 1.
[[noreturn]] void merge_print_usage();

// Reads the options and the input paths; a problem prints its message and
// the usage text on standard output and ends the process with status 1.
// Besides the problems of the usage, an empty output name ("Empty file name
// after -o option\n", with the option as given) and an empty input name
// ("The name of input nyr file %d is empty.\n", counted from 1) are
// refused. The caller frees options->input_paths.
void merge_parse_command_line(int argc, char **argv, merge_options_t *options);

// The header of the joined file, a new handle made from the inputs'
// headers. Its file lists share the inputs' entries, so the inputs' headers
// are freed after it. Ends the process with a message on
// standard error and status 1 when an input is version 0 (its records
// cannot be relabelled as version 3), when the file versions differ
// ("File versions do not match, so join cannot be performed: %s is of
// version %d, %s of version %d.\n") or when the contig tables differ in
// count or lengths ("Contig tables do not match, so join cannot be
// performed: %s has %u contigs, %s has %u.\n", or "...: contig %u is %u
// bases long in %s and %u in %s.\n"), each naming the first input and the
// first input that differs from it.
nyr_file_t *merge_join_headers(nyr_file_t *const *headers, int32_t count, char *const *paths);

// Writes the joined file: the joined header's start, every input's record
// section in order, then the joined fields block. A failed run leaves no
// output behind (an earlier file of that name stays as it was). Failures
// end the process, each message naming the file and, where the system
// failed, its reason (": %s" with the system's message):
//   "Problem opening assembly file %s: %s\n"     the output cannot be created (1),
//                                               an input cannot be reopened (66)
//   "Problem writing output file %s: %s\n"       a write of the records fails (1)
//   "Problem finishing assembly file %s: %s\n"   the last buffered bytes or the
//                                               move to the output's name fail (74)
//   "Problem closing file: %s: %s\n"             an input cannot be closed (1,
//                                               input_stream_close_failed)
// the checks of merge_join_headers, and the nyr reader's and writer's own
// messages and statuses (a failure of the writer while the fields block is
// written is followed by "The joined file %s could not be finished.\n"). An
// input whose records do not parse, or do not fill its record section
// exactly with one record per read of its header, ends the run with
// "Assembly file %s is damaged: ...\n" or the record reader's message,
// which names the input (status 65); so does an input that has become
// shorter by the time its checked records are copied (merge_copy_bytes),
// and a gzip input whose data is cut short or corrupt ("Problem reading
// file %s: %s\n" with zlib's reason, seqio/nyr_file.h).
void merge_join_files(nyr_file_t *const *headers, int32_t count, char *const *paths, const char *output_path);

// Copies count bytes from source to destination (named destination_path in
// messages). A failed write prints "Problem writing output file %s: %s\n"
// and ends the process with status 1; a source that ends early prints
// "Error reading assembly file %s: the record section is shorter than its
// header states\n" and ends it with status 65, as for a damaged input.
void merge_copy_bytes(input_stream_t *source, int64_t count, FILE *destination, const char *source_path,
                      const char *destination_path);

// The whole run after the command line: refuses an output that is a pipe,
// a socket or a terminal ("The output %s after -o is a pipe; the file must
// be a regular file\n", common/output_paths.h) and one that is also an
// input, before any input is read, with status 1; reads the headers, checks that every input has the first
// one's reference-file list ("Reference sequence files does not match:
// reference file %d is %s in %s and %s in %s.\n", the first entry that
// differs, as each input lists it or "none", with the first input and the
// one that differs; status 1), joins and returns 0. An output that is a
// character device (/dev/null) takes the joined file as it is written.
int merge_run(const merge_options_t *options);
