// Scarf (format bit 32): one read per line in colon-separated fields,
//
//   name (five fields, four inner colons) : sequence : qualities
//
// with content tests, the record-at-a-time reader behind the stream-indexed
// database and the chunk reader of the streaming parser. Quality values are
// the file byte minus the Scarf reader offset (fastq_quality_offset.h); a
// value outside 0 to 127 is stored as 0. White space inside the sequence
// and quality fields is dropped on every path, the last line needs no final
// line feed, and blank lines before, between and after the records belong
// to no record (a record starts at the first byte of a line past white
// space).
//
// Every reader walks the same scanner (scarf_scan_t), so the record reader,
// the splitter and the chunk parser agree on every line. The sequence field
// holds residues (common/sequence_text.h), the quality field exactly as many
// quality bytes '!' to '~' up to the line's end (a colon there is a quality
// byte like any other). A line is refused, naming the file and the record
// ("Scarf format error in file %s, record %lld: ...", status 1), when it
// ends before its quality field, when its sequence holds a byte that is no
// residue, when its quality field holds a byte outside '!' to '~' or more
// or fewer quality bytes than the sequence has residues, or when the file
// ends inside it (before all its quality bytes).
#pragma once

#include <zlib.h>

#include <cstdint>

#include "common/array_list.h"
#include "common/input_stream.h"
#include "common/sequence_text.h"
#include "seqio/seq_format.h"

struct seq_record_t;

extern const seq_format_ops_t kScarfFormatOps;
extern const seq_chunk_ops_t kScarfChunkOps;

// Content tests on the first line past blank lines: a letter or digit
// first; fields 2 to 4 digits only, field 5 digits, '/' and '#', field 6
// letters; yes when the sixth colon is reached.
bool scarf_detect(input_stream_t *stream);
bool scarf_detect_gz(gzFile gz, const char *path);

// The scanner of Scarf text, one byte at a time.
struct scarf_scan_t {
  int32_t state;
  int32_t colons;       // colons of the name so far
  int64_t letters;      // residues of the line
  int64_t qualities;    // quality bytes of the line
  int64_t records;      // records started: the number of the current record
  SequenceFault fault;  // after kScarfFault
};

// What a byte was to the scanner.
enum scarf_event_t : int32_t {
  kScarfNone = 0,     // nothing a reader keeps
  kScarfStart,        // the record's first byte, also the first byte of its name
  kScarfName,         // a byte of the name (inner colons included)
  kScarfNameEnd,      // the fifth colon
  kScarfResidue,      // a residue
  kScarfSequenceEnd,  // the sixth colon
  kScarfQuality,      // a quality byte
  kScarfEnd,          // the line feed that completes the record
  kScarfFault,        // the record breaks a rule: scan->fault says which
};

// A scanner before the first record; records counts the records before it.
void scarf_scan_init(scarf_scan_t *scan, int64_t records);
scarf_event_t scarf_scan_byte(scarf_scan_t *scan, uint8_t c);
// At the end of the input: kScarfNone between records, kScarfEnd when the
// last line is complete without its line feed, kScarfFault otherwise.
scarf_event_t scarf_scan_finish(scarf_scan_t *scan);

// Reads one line (blank lines before and after it are passed, so that the
// stream stops in front of the next record); fills record (empty) when
// given: with the letters, or with the quality values when qualities is
// true. Returns the residue count, or -1 when nothing but blank lines is
// left. A line that breaks the rules is refused with the record number of
// seq_format_record, status 1.
int32_t scarf_read(input_stream_t *stream, seq_record_t *record, bool qualities);
// Passes n record starts (the first byte past white space of a line; the
// byte at the starting position never counts) and stops in front of the
// next, or at the end of the input.
void scarf_skip(input_stream_t *stream, int32_t n);

// Chunk reader. The split state is the scanner, carried from block to
// block; every record start is found and every line checked on the way, a
// refusal naming the record. The end-of-input check refuses a file that
// stops inside a line.
void *scarf_new_split_state();
void scarf_free_split_state(void *split_state);
void scarf_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state,
                             void *format_state, const char *path);
void scarf_end_of_input(void *split_state, void *format_state, const char *path);
// Parses one line that the splitter has checked, in place. A slice that is
// no record still prints "Scarf file format error in file %s\n" and ends
// with status 1.
bool scarf_chunk_parse(uint8_t *data, int32_t length, void *format_state, seq_record_t *record,
                       seq_record_t *quality, const char *path);
