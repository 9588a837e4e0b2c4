// Temporary files for large intermediate data, and safe replacement of a
// file through a temporary copy.
//
// Files are created in the temporary directory of the environment (TMPDIR,
// TMP, TEMP, else "/var/tmp/") under unpredictable names "<dir>/ryx_<n>".
// They are created exclusively with owner-only permissions, so a path that
// already exists (a planted symbolic link included) is never opened and
// other users cannot read the data. A named file is removed when the process
// exits (normally or through ryx_exit); an anonymous one is made without a
// name where the file system allows (else unlinked at once) and vanishes
// with its last close.
//
// All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <cstdio>

// A new temporary file open in mode "w+b". directory null means the
// temporary directory of the environment. With path_out, the file keeps its
// name, *path_out receives the path (a new string from ryx_malloc that the
// caller frees) and the path is removed at exit; without it the file is
// unlinked before the call returns. When no name can be created, prints
// "Problem opening temporary file <path>, error <reason>" to standard error
// and exits with status 1; when the system has no memory for the stream,
// ends as a failed allocation does (status 69).
FILE *temp_file_create(const char *directory, char **path_out);

// temp_file_create in the environment's temporary directory, unlinked at
// once; same failure.
FILE *temp_file_create_anonymous(void);

// The temporary directory of the environment: the first of TMPDIR, TMP and
// TEMP that is set to a non-empty value, else "/var/tmp/".
const char *temp_file_directory(void);

// Ends the process after a temporary file of the environment's directory
// failed (an anonymous file has no name to show, so the directory stands
// for it): prints "Problem <action> temporary file in <directory>, error
// <reason>\n" on standard error, e.g. action "writing" and reason
// strerror(errno), and exits with status 1.
[[noreturn]] void temp_file_fail(const char *action, const char *reason);

// Adds a copy of path to the list removed at process exit (installing the
// exit handler on first use).
void temp_file_register(const char *path);

// Creates a file with make(path, context), which returns an open
// descriptor or -1 with errno set and may fill in path (as mkstemp does,
// keeping its length). The list's lock is held meanwhile, and the new file
// is registered (keep non-zero) or unlinked (keep 0) before it is released:
// removing the registered files, at exit or on an interrupt, can never fall
// between the file's creation and its registration and leave it behind.
// Returns make's result.
int temp_file_make(char *path, int (*make)(char *path, void *context), void *context, int keep);

// Takes path off that list again (its newest entry), once the name no longer
// refers to this process's file, for instance after it was renamed; a path
// not on the list is ignored.
void temp_file_unregister(const char *path);

// Removes every registered path, newest first, and empties the list; a file
// already gone is no error.
void temp_file_remove_all(void);

// temp_file_remove_all for a process that is ending (the exit handler, a
// failed exit, an interrupt): afterwards the list is closed, and a thread
// that still tries to make a temporary file waits for the end instead of
// leaving a new file behind. While another thread of the process holds the
// end (temp_file_hold_end), it first waits for the release.
void temp_file_remove_all_at_end(void);

// Holds off the end of the process while the caller moves a set of
// finished outputs to their names (common/output_file.h), so that no
// signal or failure ends the process between two of the moves: until
// temp_file_release_end, a thread that ends the process (the signal
// watcher, a failed exit, the exit handler) waits in
// temp_file_remove_all_at_end. One thread holds it at a time; another that
// asks waits for the release. When the process began to end before the
// hold was taken, the caller waits for that end instead and never returns,
// so the outputs it was about to move are given up. The holder must not
// end the process itself while it holds (no allocation, no ryx_exit).
void temp_file_hold_end(void);

// Releases the hold. When an end waited for it, the caller then waits for
// that end and never returns: the process ends as the signal or failure
// decided, with the moved outputs in place, and the program does not go on
// as if nothing had come.
void temp_file_release_end(void);

// 1 when path exists (a dangling symbolic link counts as absent), else 0.
int file_exists(const char *path);

// Replaces destination by a copy of source, written to a temporary file in
// the destination's directory and renamed over it, so the destination is
// never seen half-written. The copy gets the source's permission bits. Ends
// the process with status 1 and a message on standard error on any failure,
// "Problem <action> <file> <path>, error <reason>\n" naming the file that
// failed and the system's reason.
void file_copy_via_temp(const char *source, const char *destination);

// Replaces each computed name number n by hook(n) (null restores the
// computed numbers). Lets a test steer names onto paths it planted; set it
// only while no other thread creates temporary files.
typedef uint32_t (*temp_file_name_hook_t)(uint32_t n);
void temp_file_set_name_hook(temp_file_name_hook_t hook);
