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
// removed when the process ends, on an interrupt too; the inputs copied
// stay open until then, so that no later file can take one's place (its
// inode) and be mistaken for it. All functions may be
// called from any thread; a copy is made by one caller while the others
// wait for it.
//
// Before anything is copied, the first block of the input's content (1 MiB,
// decompressed when the input is gzip; less only when the input ends there)
// is shown to a check of what the caller reads: the format detection of
// sequence files, or the magic of an nyr file. An endless device
// (/dev/zero) or a stream of foreign bytes is so refused at once, by name,
// instead of being copied until the temporary directory is full. The input
// named "-" is standard input (common/stdio_name.h), what /dev/stdin gives.
#pragma once

#include <cstddef>
#include <cstdint>

struct input_stream_t;

// The size of the first block that is checked.
constexpr size_t kInputSpoolBlock = size_t{1} << 20;

// A check of the first block of an input (head, length bytes; length is
// below kInputSpoolBlock only when the input ends there) named input:
// returns when the bytes can start the kind of file the caller reads, else
// ends the process with the caller's message and status.
typedef void (*input_spool_check_t)(const char *input, const uint8_t *head, size_t length);

// The check of sequence inputs: content detection (seq_format_detect) over
// the block from its first byte that is not white space; no format found
// prints "Unsupported sequence file format in %s\n" with the input's name
// on standard error and ends the process with status 1. An input of white
// space only passes (an empty file is empty FASTA), a whole block of it
// does not (an endless stream of line ends).
void input_spool_check_sequence(const char *input, const uint8_t *head, size_t length);

// The path to open for the input named path: path itself when it names a
// regular file or a directory, or when it cannot be examined or opened (the
// caller's opener then reports it as before), "/dev/stdin" for "-" when
// that is a regular file; otherwise the path of the input's temporary
// copy, made on the first call after its first block passed check (a later
// call for the same input gets the copy without a check). Failures while
// copying end the process with status 1 and a message on standard error:
// "Problem reading file %s: %s\n" (the input and the system's reason; for
// a corrupt or cut gzip input zlib's, as its reader gives it) and "Problem
// writing temporary file for %s: %s\n" (the input and the system's reason,
// e.g. a full temporary directory or a file-size limit). Memory zlib cannot
// get ends it as ryx_malloc does (status 69).
const char *input_spool_path_checked(const char *path, input_spool_check_t check);

// input_spool_path_checked with the check of sequence inputs.
const char *input_spool_path(const char *path);

// input_stream_open(input_spool_path_checked(path, check), "rb") whose
// stream names path (borrowed) in the readers' messages. Null, with errno
// set and no message, when the input cannot be opened or is a directory
// (EISDIR).
input_stream_t *input_spool_open_checked(const char *path, input_spool_check_t check);

// input_spool_open_checked for a kind of file whose damage has a status of
// its own (an nyr file: 65): a corrupt or cut gzip input, found while a
// pipe is copied or while the stream reads it, ends the process with
// damaged_status instead of 1, with the same message ("Problem reading
// file %s: %s\n", zlib's reason). Other failures keep their statuses.
input_stream_t *input_spool_open_checked_status(const char *path, input_spool_check_t check, int damaged_status);

// input_spool_open_checked with the check of sequence inputs.
input_stream_t *input_spool_open(const char *path);

// Writes the n bytes to the temporary copy open as fd, made from the input
// named input (the gzip spool's copies too): a write that fails, or stores
// nothing (a full device), prints "Problem writing temporary file for %s:
// %s\n" (input and the system's reason) and ends the process with status 1.
void input_spool_write_all(int fd, const uint8_t *bytes, size_t n, const char *input);
