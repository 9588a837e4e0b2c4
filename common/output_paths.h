// Start-of-run checks of the files a command line names: outputs with an
// empty name, two outputs that are one file, an output that is one of the
// inputs, outputs that must be regular files but are streams (pipes,
// sockets, terminals), outputs that would replace the regular file an
// inherited descriptor writes (standard output, standard error or another
// sent to a file by the shell), and inputs that can be read only once
// (pipes, sockets, devices).
//
// Each program calls these after parsing its options and before any work,
// so a mistake in the command line costs nothing and no output is touched.
// Two names are the same file when they lead to the same existing file
// (through links too) or, for a name that does not exist yet, when they
// name the same entry of the same directory.
#pragma once

#include <cstddef>

#include "common/stdio_name.h"

// One output of a command line: the option that names it ("-o",
// "--memoryusage") and its path; a null path means the option was not given.
struct output_path_t {
  const char *option;
  const char *path;
};

// The first output given with an empty name, or null when none is. The
// caller reports it as a usage error naming the option.
const output_path_t *output_paths_find_empty(const output_path_t *outputs, size_t count);

// 1 when a and b name the same file: the same existing file (device and
// inode, whatever links lead there), or, when either does not exist, the
// same entry of the same existing directory; else 0.
int output_paths_same(const char *a, const char *b);

// Ends the run with status 1 when two given outputs are the same file
// ("The outputs of %s and %s are the same file %s.\n", the two options and
// the first output's path) or an output is one of the inputs ("The output
// file %s is also an input file.\n"), the message on standard error. Two
// outputs may share a character device (/dev/null, a terminal), which
// takes both in place. Null paths among the outputs and inputs are skipped;
// "-" is compared as standard output among the outputs and as standard
// input among the inputs (common/stdio_name.h).
void output_paths_refuse_clashes(const output_path_t *outputs, size_t count, const char *const *inputs,
                                 size_t input_count);

// The same test for one output against the inputs and the other outputs
// of a run, for a file that a program decides to write after its start:
// 0 when output may be written; else -1 after the message of
// output_paths_refuse_clashes on standard error, output named first. The
// caller decides what the refusal ends.
int output_paths_report_clash(const output_path_t *output, const output_path_t *others, size_t other_count,
                              const char *const *inputs, size_t input_count);

// 1 when path exists and is not a regular file or directory (a pipe, a
// socket, a terminal or another device): such an input can be read only
// once. 0 otherwise, also when path does not exist.
int input_path_is_stream(const char *path);

// Null when the output named path may be written where a regular file is
// needed (a file that is completed by seeking back, or renamed into place):
// a regular file, a name that does not exist yet, or a character device
// other than a terminal (/dev/null), which takes what is written in place.
// For a pipe, a socket or a terminal, under whatever name (/dev/stdout,
// /dev/fd/1, a named pipe; links are followed), the message (without a
// line end) that refuses it, naming the option it followed:
//   "The output <path> after <option> is a pipe; the file must be a regular
//   file"
// and the same with "a socket" and "a terminal". The name is examined
// without opening it, save a character device, which is opened for writing
// without waiting (O_NONBLOCK) to ask whether it is a terminal; a named pipe
// is never opened. "-" is left to stdio_name_refusal. The text lives in a
// buffer of the calling thread until its next call.
const char *output_paths_stream_refusal(const char *path, const char *option);

// Ends the run with status 1 when one of the given outputs is a pipe, a
// socket or a terminal: the message of output_paths_stream_refusal, with a
// line end, on standard error. Null paths are skipped. Called with the
// outputs that must be regular files, before anything is written.
void output_paths_refuse_streams(const output_path_t *outputs, size_t count);

// 1 when the output named path is the process's standard output: "-", or a
// name of the file open as descriptor 1 (the same device and inode, e.g.
// /dev/stdout, /dev/fd/1 or the path of the file standard output was sent
// to). Else 0, also when path does not exist. A program that writes other
// text to standard output keeps it out of such an output.
int output_paths_is_standard_output(const char *path);

// The descriptor whose regular file the output named path would be renamed
// over (common/output_file.h), else -1. Such a descriptor is one the run
// inherited open for writing on a regular file (inherited_fds_writes_file:
// standard output sent to a file, "2>> run.log", "3>> trace.txt"), and path
// is any name of that file: one that leads to the descriptor (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/<pid>/fd/N, a symbolic link
// to one of these), the file's own path, or a symbolic or hard link to it.
// The finished output would take the file's place whole, losing what was
// written there before (a shell's earlier content under >>, the progress or
// messages shown). A name that leads to a descriptor gives that descriptor;
// another name gives the lowest descriptor open on the file. Where use is
// kStdioNameOutputStream, a name that output_file_stream_descriptor writes
// in place gives -1, as "-" does for every use (written in place, or refused
// as a name by stdio_name_refusal). -1 also when path is null or does not
// name a regular file, and when the descriptor is a pipe, a terminal or a
// device (refused as a stream, or written in place) or, standard output
// aside, was opened only for reading (no descriptor writes what the file
// loses).
int output_paths_replaced_descriptor(const char *path, stdio_name_use_t use);

// Null when the output named path replaces no descriptor's file (see
// output_paths_replaced_descriptor); else the message (without a line end)
// that refuses it, naming the option it followed and the descriptor:
//   "The output <path> after <option> is standard output, a regular file
//   it would replace whole; the file must be a file of its own"
// and the same with "standard error" for descriptor 2, "standard input"
// for descriptor 0 opened for writing, and "descriptor <N>" for the others.
// The text lives in a buffer of the calling thread until its next call.
const char *output_paths_descriptor_refusal(const char *path, const char *option, stdio_name_use_t use);

// Ends the run with status 1 when one of the given outputs would replace a
// descriptor's regular file: the message of output_paths_descriptor_refusal,
// with a line end, on standard error. Null paths are skipped. Called before
// anything is written, so that the file keeps what it held and no hidden
// file is made.
void output_paths_refuse_descriptor_files(const output_path_t *outputs, size_t count, stdio_name_use_t use);
