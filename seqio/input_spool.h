// Inputs that can be read only once (a pipe, a process substitution such
// as <(zcat reads.fq.gz), a device), copied once into a temporary file that
// every later opening reads instead.
//
// A pipe gives its bytes to the first reader only, yet the sequence
// databases seek, the streaming parser opens a file several times (content
// test, quality offset scan, size), ryx_tally reads its tag file twice and
// ryx_merge reads each input three times. So every opening of an input by
// path in seqio (and ryx_merge's) goes through input_spool_path: a regular
// file is opened as it is; anything else is read to its end into a
// temporary file the first time, and every opening after that, of the same
// name or of another name of the same pipe, gets the copy. A gzip input is
// copied decompressed, so the copy is plain text that seeks freely; the
// readers then see exactly the bytes a regular file of that content gives,
// and name the input as the user gave it in their messages.
//
// The copies live in the temporary directory (common/temp_file.h) and are
// removed when the process ends, on an interrupt too. All functions may be
// called from any thread; a copy is made by one caller while the others
// wait for it.
#pragma once

#include <cstddef>
#include <cstdint>

struct input_stream_t;

// The path to open for the input named path: path itself when it names a
// regular file or a directory, or when it cannot be examined or opened (the
// caller's opener then reports it as before); otherwise the path of the
// input's temporary copy, made on the first call. Failures while copying
// end the process with status 1 and a message on standard error: "Problem
// reading file %s: %s\n" (the input and the system's reason; for a corrupt
// or cut gzip input zlib's, as its reader gives it) and "Problem writing
// temporary file for %s: %s\n" (the input and the system's reason, e.g. a
// full temporary directory). Memory zlib cannot get ends it as
// ryx_malloc does (status 69).
const char *input_spool_path(const char *path);

// input_stream_open(input_spool_path(path), "rb") whose stream names path
// (borrowed) in the readers' messages. Null, with errno set and no
// message, when the input cannot be opened or is a directory (EISDIR).
input_stream_t *input_spool_open(const char *path);

// Writes the n bytes to the temporary copy open as fd, made from the input
// named input (the gzip spool's copies too): a write that fails, or stores
// nothing (a full device), prints "Problem writing temporary file for %s:
// %s\n" (input and the system's reason) and ends the process with status 1.
void input_spool_write_all(int fd, const uint8_t *bytes, size_t n, const char *input);
