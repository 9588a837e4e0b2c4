// GenBank flat files (format bit 4): content tests, the record-at-a-time
// reader behind the stream-indexed database and the chunk reader of the
// streaming parser.
//
// A record runs from its LOCUS line to a line "//" (white space may follow
// the slashes). The LOCUS line gives the name (column 12 up to the first
// white space or the line end, columns counted from 0 at the record's first
// byte) and the length: the word right before the first word "bp" or "aa"
// that follows the name, wherever the layout puts it (the current layout
// ends it in column 39, older ones in column 28, a long name pushes it
// right). A LOCUS line without such a word gives no length, and its record
// is read without a count check. Lines up to one that starts with "ORIGIN"
// and white space are free text; the lines after the ORIGIN line hold the
// sequence: residues (common/sequence_text.h) among position numbers and
// white space. Blank lines before, between and after records belong to no
// record.
//
// Every reader walks the same scanner (genbank_scan_t) over the bytes, so
// the record reader, the splitter and the chunk parser agree on every
// record. A record is refused, naming the file and the record ("GenBank
// format error in file %s, record %lld: ...", status 1), when it does not
// start with "LOCUS", when the word before the "bp" or "aa" of its LOCUS
// line is no length (no number, a negative one or one beyond 31 bits, or no
// word between the name and the unit), when a sequence line holds a byte
// that is no residue, digit or white space, when the sequence is shorter or
// longer than a length the LOCUS line gives, or when the file ends inside
// a record that is not yet whole ("GenBank format error EOF ..."). The last
// record of a file may lack its "//" line: it is whole when it has its
// ORIGIN line and as many residues as its LOCUS line gives. Without a
// length, or with fewer residues, it is cut.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "common/array_list.h"
#include "common/input_stream.h"
#include "common/sequence_text.h"
#include "seqio/seq_format.h"

struct seq_record_t;

extern const seq_format_ops_t kGenbankFormatOps;
extern const seq_chunk_ops_t kGenbankChunkOps;

// Content tests: the first bytes past blank lines are "LOCUS".
bool genbank_detect(input_stream_t *stream);
bool genbank_detect_gz(gzFile gz, const char *path);

// The scanner of GenBank text, one byte at a time. Before a record it
// passes blank bytes; the first other byte starts a record.
struct genbank_scan_t {
  int32_t state;
  int32_t column;       // column of the byte in its line
  int32_t name_state;   // 0 before column 12, 1 inside the name, 2 after it
  int32_t name_end;     // column where the name ended
  // The words of the LOCUS line after the name, one at a time, until the
  // unit word has been seen.
  int32_t length_state;     // the length: not (yet) given, given, or no length before the unit
  int32_t word_state;       // what the current word can still be
  int32_t word_bytes;       // bytes of the current word
  uint8_t word_first;       // its first byte
  bool word_negative;       // it started with '-'
  bool word_too_long;       // its digits do not fit 31 bits
  bool previous_is_length;  // the word before the current one is a length...
  int64_t word_value;       // the current word's number so far
  int64_t previous_value;   // ... and this is its value
  bool origin;              // the line so far matches "ORIGIN"
  bool slashes;             // the line so far matches "//" and white space
  int64_t declared;         // the LOCUS line's length, -1 when it gives none
  int64_t residues;     // residues seen
  int64_t records;      // records started: the number of the current record
  SequenceFault fault;  // after kGenbankFault
};

// What a byte was to the scanner.
enum genbank_event_t : int32_t {
  kGenbankNone = 0,     // nothing a reader keeps
  kGenbankStart,        // the record's first byte
  kGenbankName,         // a byte of the name
  kGenbankNameEnd,      // the white space or line feed that ends the name (also
                        // the LOCUS line's feed when the line ends before column 12)
  kGenbankResidue,      // a residue
  kGenbankEnd,          // the line feed of the "//" line: the record is complete
  kGenbankFault,        // the record breaks a rule: scan->fault says which
};

// A scanner before the first record; records counts the records before it.
void genbank_scan_init(genbank_scan_t *scan, int64_t records);
genbank_event_t genbank_scan_byte(genbank_scan_t *scan, uint8_t c);
// At the end of the input: kGenbankNone between records, kGenbankEnd when
// the last record ends there (its "//" line without a line feed, or no
// "//" line after a sequence that holds every residue its LOCUS line
// gives), kGenbankFault otherwise (a cut record, or a short one).
genbank_event_t genbank_scan_finish(genbank_scan_t *scan);

// Reads one record (blank lines before it are passed, and those after it,
// so that the stream stops in front of the next record); fills record
// (empty) when given. Returns the residue count, or -1 when nothing but
// blank lines is left. A record that breaks the rules is refused with the
// record number of seq_format_record, status 1.
int32_t genbank_read(input_stream_t *stream, seq_record_t *record);

// Chunk reader. The split state is the scanner, carried from block to
// block; every record start is found and every record checked on the way,
// a refusal naming the record. The end-of-input check refuses a file that
// stops inside a record that is not yet whole.
void *genbank_new_split_state();
void genbank_free_split_state(void *split_state);
void genbank_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state,
                               void *format_state, const char *path);
void genbank_end_of_input(void *split_state, void *format_state, const char *path);
// Parses a slice that the splitter has checked: the name and the residues
// are taken in place. A slice that is no record still prints "GenBank format
// error in file %s\n" and ends with status 1.
bool genbank_chunk_parse(uint8_t *data, int32_t length, void *format_state, seq_record_t *record,
                         seq_record_t *quality, const char *path);
