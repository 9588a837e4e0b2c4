// SOLiD colour-space FASTA (format bit 16): content tests, the
// record-at-a-time reader behind the stream-indexed database and the chunk
// reader of the streaming parser.
//
// The file may begin with comment lines starting with '#' and blank lines.
// A record is a '>' header line and the sequence lines up to the next '>'
// that directly follows a line feed; the sequence's non-whitespace bytes
// are the primer and the colours (colour_code.h), decoded at once into
// nucleotide codes 0 to 4. A record whose sequence part holds no primer is
// a record of length 0. Reads with a '.' colour become all N and are
// counted; the count is reported at the end of the file.
//
// The record reader and the splitter of the streaming parser check every
// record alike (common/sequence_text.h): a primer other than a, c, g or t
// in either case, a byte among the colours that is no colour call ('0' to
// '3', '.') or white space, and a file that ends inside a header line are
// refused, naming the file and the record ("Solid format error in file %s,
// record %lld: ...", status 1).
#pragma once

#include <zlib.h>

#include <cstdint>

#include "common/array_list.h"
#include "common/input_stream.h"
#include "seqio/seq_format.h"

struct seq_record_t;

extern const seq_format_ops_t kSolidFormatOps;
extern const seq_chunk_ops_t kSolidChunkOps;

// Content tests: after the '#' lines and blank lines, a '>' line, then a
// primer letter,
// optional dots, and a digit (or, when there were dots, a line end or the
// end of the input).
bool solid_detect(input_stream_t *stream);
bool solid_detect_gz(gzFile gz, const char *path);

// Reads one record; fills record (empty) when given. state is the format's
// colour_state_t, whose ignored count grows for a dotted record on every
// call. Returns the number of colours, or -1 at the end of the input. A
// record that breaks the rules is refused with the record number of
// seq_format_record, status 1.
int32_t solid_read(void *state, input_stream_t *stream, seq_record_t *record);
// "In file %s: Ignored %lld sequences out of %lld due to dots in Solid data
// format.\n" on standard error when the ignored count is above 0.
void solid_report(int64_t count, void *state, const char *path);

// Chunk reader. The split state holds a line-start flag, where the scanner
// stands in a record (header, before the primer, colours) and the number
// of records started, carried from block to block. Every '>' at the start
// of a line is a record start; every byte of the sequence lines is checked
// on the way, a refusal naming the record. The end-of-input check refuses
// a file that ends inside a header line.
void *solid_new_split_state();
void solid_free_split_state(void *split_state);
void solid_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state,
                             void *format_state, const char *path);
void solid_end_of_input(void *split_state, void *format_state, const char *path);
// Chunk parse of a slice that the splitter has checked; a slice that still
// does not fit prints "Solid format error in file %s\n", status 1.
bool solid_chunk_parse(uint8_t *data, int32_t length, void *format_state, seq_record_t *record,
                       seq_record_t *quality, const char *path);
