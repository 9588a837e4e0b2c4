// Output files that appear under their name only once they are complete.
//
// A regular file (or a name that does not exist yet) is written under a
// hidden temporary name beside it, ".<name>.XXXXXX" in the same directory,
// and renamed over the name when the program commits it. Until then the
// temporary file is on the remove-at-exit list of common/temp_file.h, so
// every failure that ends the process through ryx_exit takes the partial
// output with it and leaves an earlier file of that name as it was. A name
// that is a terminal, a pipe or another device is written in place, since
// such an output cannot be replaced, and so is the name "-", the process's
// standard output (common/stdio_name.h). A program with several outputs
// commits them together as one set (output_set_commit), so that they
// appear all at once or not at all.
//
// Where ".<name>.XXXXXX" would be longer than the file system takes, a
// shorter hidden name in the same directory stands in for it (see
// output_file_temp_template), so any name the system accepts can be an
// output.
#pragma once

#include <cstdio>

struct output_file_t {
  FILE *file;       // the stream to write to
  char *path;       // the name the output ends up under (a symbolic link followed to its file)
  char *temp_path;  // the temporary name it is written under; null when written in place
  int directory_fd;  // the output's directory when temp_path leads there through it, else -1
};

// Opens path for writing. An existing regular file must be writable; the
// finished output takes over its permission bits (else those of a new file
// under the process's umask). Returns null, with errno set and no message,
// when the output cannot be created.
output_file_t *output_file_open(const char *path);

// Flushes and closes the output and moves it to its name (a set of one,
// see output_set_commit); frees the handle. Returns 0, or -1 with errno set
// to the system's reason when a write, the close or the rename failed, in
// which case the temporary file is removed and the name keeps what it held.
// A write that failed earlier (its error flag set) is reported with the
// reason the file gives now, e.g. EFBIG past a file-size limit.
int output_file_commit(output_file_t *output);

// The descriptor that output_file_open_stream writes in place for the
// output named path, else -1: standard output for a name that leads to it,
// "-" or another (/dev/stdout, /dev/fd/1, /proc/self/fd/1; see
// stdio_name_stream), whatever it holds; and any other descriptor a name
// leads to (/dev/stderr, /dev/fd/3, /proc/self/fd/3) while it is one the run
// inherited open for writing on a regular file (inherited_fds_writes_file:
// "2>> run.log", "3>> trace.txt"). Another descriptor (a pipe, a terminal, a
// device) is opened by its name, as any output.
int output_file_stream_descriptor(const char *path);

// output_file_open for an output that may be a stream (ryx_pick's output,
// an index file, a run log): a name for which
// output_file_stream_descriptor gives a descriptor is written to that
// descriptor as it stands, as "-" is written to standard output. Opened by
// such a name while the descriptor is on a regular file, the output would
// replace that file by a rename, losing what was written there before it (a
// command's own output, a log) and turning an append (>>) into a new file.
output_file_t *output_file_open_stream(const char *path);

// Flushes the output's stream and returns 0 when every byte written to it
// so far reached the file, else the system's reason (EIO when none can be
// learned). A write that failed earlier is reported as the commit reports
// it; the output stays open, to be given up.
int output_file_flush_error(output_file_t *output);

// For an output whose stream was handed to an owner that has closed it
// (after checking its own writes): moves the output to its name and frees
// the handle without touching the stream. Returns 0, or -1 when the rename
// failed, in which case the temporary file is removed.
int output_file_commit_closed(output_file_t *output);

// The outputs of one run, committed together: either every one of them
// appears under its name, or none does and every name keeps what it held.
//
//   output_set_t *set = output_set_new();
//   output_set_add(set, contigs);       // in the order of their messages
//   output_set_add_closed(set, index);  // one whose owner closed its stream
//   if (output_set_commit(set, &failed) != 0) ...  // member failed, errno
//
// The commit first finishes every output: flushes it, checks that every
// byte reached the file and closes it. A failure there (a full disk, a
// file-size limit, a failed close) gives up all of them before any is
// moved. Then it moves them to their names one after another while it
// holds off the end of the process (temp_file_hold_end): a signal or a
// failure of another thread that comes meanwhile ends the process only once
// every output is in place, by that signal or with that status. A name
// that holds a regular file has it swapped with the finished output in one
// step, the earlier file kept under the hidden name until all are in
// place; a name that is free gets the output without replacing anything
// that appears there meanwhile. Should a move fail, those done are undone,
// so the names hold the earlier files again. Only where the file system
// cannot swap two names, or where a name no longer holds a regular file,
// is the output moved by a plain rename, after all the others and without
// a way back: when two such outputs are in one set and the second cannot
// be moved, the first stays new.
//
// Outputs written in place (devices, standard output) are finished with
// the others and have nothing to move. The set owns the handles added to
// it and frees them, and itself, whatever the commit's outcome.
struct output_set_t;

// An empty set.
output_set_t *output_set_new(void);

// Adds an open output; the set finishes it at the commit.
void output_set_add(output_set_t *set, output_file_t *output);

// Adds an output whose stream an owner has already closed after checking
// its writes; the set only moves it.
void output_set_add_closed(output_set_t *set, output_file_t *output);

// Finishes and moves every output of the set, as above, then frees it.
// Returns 0; or -1 with errno set to the system's reason and *failed set
// to the place (from 0, in the order of adding) of the output that could
// not be finished or moved, every output given up and every name keeping
// what it held.
int output_set_commit(output_set_t *set, size_t *failed);

// Gives up every output of the set (closed, temporary files removed) and
// frees it (null allowed); returns null.
output_set_t *output_set_abandon(output_set_t *set);

// Test hook: called by the commit, with the end held, after each output is
// moved, with the number moved so far (null removes it). Lets a test send a
// signal between two moves; set it before the commit, from one thread.
typedef void (*output_set_move_hook_t)(size_t moved);
void output_set_set_move_hook(output_set_move_hook_t hook);

// Closes the output, removes the temporary file and frees the handle (null
// allowed); returns null.
output_file_t *output_file_abandon(output_file_t *output);

// 1 when both paths exist and name the same file (same device and inode,
// whatever links lead there), else 0.
int output_file_same_file(const char *a, const char *b);

// The template (for mkstemp) of the temporary name an output is written
// under before it is renamed to target, a new string: ".<name>.XXXXXX" in
// the directory of target, name being target's last name. Where that name
// would be longer than name_max bytes, or the whole path longer than
// path_max - 1 bytes (room for the terminating null), a shorter hidden name
// in the same directory takes its place, ".ryx.XXXXXX" or else ".XXXXXX":
// the rename must stay within the directory to replace the output in one
// step. Null, with errno ENAMETOOLONG, when target itself is too long by
// these bounds, or when not even the shortest name fits (a name of a few
// bytes at the end of a path of nearly path_max bytes).
char *output_file_temp_template(const char *target, size_t name_max, size_t path_max);

// The file an existing output name leads to, a new string: the name itself,
// or for a symbolic link the name its chain of links ends at (a relative
// link read from the link's directory), so that the output replaces that
// file and the link keeps leading to it. The name is not made absolute,
// which keeps it within the path length the system takes. Null, with errno
// set, when a link cannot be read or the chain is too long (ELOOP).
char *output_file_link_target(const char *path);
