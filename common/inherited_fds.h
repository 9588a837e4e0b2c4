// The descriptors a run inherited from whoever started it, which of them
// write to a regular file, and which a name such as /dev/fd/N may lead to.
//
// A shell hands a program more than its standard streams: "2>> run.log" or
// "3>> trace.txt" leave a regular file open for writing, which the program's
// messages or the shell's later commands go on appending to. An output that
// is renamed over such a file takes its place whole, and what the file held
// is lost (common/output_paths.h refuses such an output; common/output_file.h
// writes one that may be a stream into the descriptor in place).
//
// inherited_fds_note runs once, first thing in main (std_streams_secure
// calls it), before the program opens anything of its own: the descriptors
// open then, each with the file it holds, are the inherited ones. Later a
// descriptor counts only while it is still open on the file it held then, so
// a file the program opened itself never counts, not even under the number
// of an inherited descriptor it closed. Where no note was taken (a test of
// the library, which never ran std_streams_secure) every open descriptor
// without the close-on-exec flag counts instead: exec closes those that
// carry it, so no inherited descriptor does.
//
// A descriptor open only for reading does not count: renaming over its file
// loses nothing a descriptor writes, and an output that is one of the run's
// inputs is refused by the checks of common/output_paths.h that compare the
// two. Standard output counts whatever its mode, as the program writes its
// own text there.
#pragma once

#include <sys/types.h>

// Takes note of the descriptors open now and of the files they hold. They
// are read from /proc/self/fd; where that folder cannot be read, every
// descriptor number below the process's descriptor limit is asked in turn.
// A later call takes the note again.
void inherited_fds_note(void);

// 1 when descriptor fd is one the run inherited (see above), still open on
// the file it held when the note was taken, that file is a regular file and
// the descriptor was opened for writing (write-only or read-write; standard
// output in any mode). Else 0, also for a descriptor that is not open.
int inherited_fds_writes_file(int fd);

// 1 when descriptor fd is one the run inherited, still open on the file it
// held when the note was taken, whatever its mode and kind of file; else 0,
// also for a descriptor that was closed when the note was taken, though the
// program may have opened a file of its own on that number since. Where no
// note was taken, 1 for any open descriptor. A name that leads to a
// descriptor (/dev/fd/N, common/stdio_name.h) is taken to lead there only
// while this holds.
int inherited_fds_holds(int fd);

// The lowest descriptor counted by inherited_fds_writes_file that is open on
// the file of the given device and inode, else -1.
int inherited_fds_find(dev_t device, ino_t inode);

// Test hook: the folder read for the open descriptors instead of
// /proc/self/fd (null restores it; the name is borrowed until then). A
// folder that cannot be read makes the note ask every descriptor number, as
// on a system without /proc.
void inherited_fds_set_listing(const char *folder);
