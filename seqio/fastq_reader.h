// FASTQ (format bit 2): content tests, the record-at-a-time reader behind
// the stream-indexed database and the chunk reader of the streaming parser.
//
// A record is a header line starting with '@', sequence lines up to a line
// that starts with '+', the rest of that '+' line, and then exactly as many
// non-whitespace quality bytes as the sequence has, across lines if needed.
// A quality line may itself start with '@'; a forward scan for record starts
// cannot tell it from a header, so the record reader reports such bytes as
// markers to the database index. Which bytes each part may hold, and how a
// record that breaks the rules is refused, is common/sequence_text.h; the
// record reader and the splitter of the streaming parser check every
// record the same way.
//
// Quality values are the file byte minus the FASTQ reader offset
// (fastq_quality_offset.h), kept as one byte.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "common/array_list.h"
#include "common/input_stream.h"
#include "common/sequence_text.h"
#include "seqio/seq_format.h"

struct seq_record_t;
struct seq_scratch_t;

extern const seq_format_ops_t kFastqFormatOps;
extern const seq_chunk_ops_t kFastqChunkOps;

// Content tests: the first byte past blank lines is '@'.
bool fastq_detect(input_stream_t *stream);
bool fastq_detect_gz(gzFile gz, const char *path);

// Reads one record. record (empty) is filled when given: with the letters,
// or with the quality values as residues when qualities is true. markers (a
// list of int64_t), when given, receives the file offset of every quality
// line that starts with '@'. Returns the residue count, or -1 at the end of
// the input. A record that breaks the rules of common/sequence_text.h (no
// '@' where a record starts, a cut record, a byte that may not stand in a
// sequence or quality line, a quality line longer than the sequence) is
// refused: "Fastq format error in file %s, record %lld: ..." with the
// record number of seq_format_record, status 1.
int32_t fastq_read(input_stream_t *stream, seq_record_t *record, array_list_t *markers, bool qualities);
// fastq_read's letters of one record into the scratch record (no name, no
// qualities): the same count, letters and errors. Returns the count, or -1
// at the end of the input.
int32_t fastq_read_letters(input_stream_t *stream, seq_scratch_t *scratch);
// fasta_skip with '@' for '>'.
void fastq_skip(input_stream_t *stream, int32_t n);
// After the last quality byte of a record (has_qualities false for a record
// without bases): skips white space and line ends up to the '@' that starts
// the next record at the start of a line, which is left unread, or to the
// end of the input. Anything else is refused with the format name: more
// quality bytes on the last quality line (record number, length_fault:
// sequence_fault_of_quality_length), any other byte (the next record's
// number, whose header is missing); status 1.
void fastq_skip_to_next_record(input_stream_t *stream, const char *format, const char *path, int64_t number,
                               bool has_qualities, SequenceFault length_fault);

// The common record in one piece: a header line, one sequence line of
// residues and one quality line of as many quality bytes, without any
// white space but their line feeds, a '+' line, and the next record's '@'
// right after the quality line. begin is the byte after the record's '@';
// nothing at or after end is read. Returns false for anything else (the
// byte-by-byte reader's case, which also refuses what breaks the rules);
// for such a record fastq_read gives `count` letters and a marker at the
// quality line when it starts with '@'.
struct fastq_common_record_t {
  const uint8_t *header_end;  // the header's line feed
  const uint8_t *sequence;    // first sequence byte
  const uint8_t *quality;     // first quality byte
  size_t count;               // letters (and qualities)
  const uint8_t *next;        // the next record's '@'
};
bool fastq_common_record(const uint8_t *begin, const uint8_t *end, fastq_common_record_t *out);

// Chunk reader. The split state is the state of the scanner below, carried
// from block to block: a state number (0 between records, 1 header, 2
// sequence, 3 '+' line, 4 qualities), a line-start flag, whether the last
// quality byte's line is still going on, the counts of letters and
// qualities of the current record, and the number of records started.
void *fastq_new_split_state();
void fastq_free_split_state(void *split_state);
// End-of-input check of the splitter: a file that stopped inside a record
// is refused as a cut record ("Fastq format error EOF in file %s, record
// %lld: ..."), status 1.
void fastq_end_of_input(void *split_state, void *format_state, const char *path);
// The same with the given format name in the refusal.
void fastq_check_end_of_input(const void *split_state, const char *format, const char *path);
// True when the scanner stands between records: the input may end there.
bool fastq_split_state_complete(const void *split_state);
// Every '@' that starts a line between records is a record start. Every
// byte of a record but its header and '+' lines is checked on the way, by
// the rules of common/sequence_text.h; a record that breaks them is
// refused with its number ("Fastq format error in file %s, record %lld:
// ..."), status 1.
void fastq_chunk_find_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state,
                             void *format_state, const char *path);
// The scanner behind fastq_chunk_find_starts, naming format in its
// refusals. With colour, a read's sequence is a primer base (a, c, g or t in
// either case) and the colour calls '0' to '3' and '.': the colour-space
// FASTQ reader shares the scanner, its primer counting as a letter.
void fastq_scan_starts(const uint8_t *data, int32_t length, array_list_t *starts, void *split_state,
                       const char *format, bool colour, const char *path);
// Parses a slice that begins with '@'; with quality given, the qualities
// become a nameless quality record and true is returned. The splitter has
// checked the record; a slice that still does not fit prints "Fastq format
// error in file %s\n", status 1.
bool fastq_chunk_parse(uint8_t *data, int32_t length, void *format_state, seq_record_t *record,
                       seq_record_t *quality, const char *path);
// The two halves of fastq_chunk_parse, shared with the colour-space FASTQ
// reader. fastq_chunk_letters moves the non-whitespace bytes of the sequence
// lines from body on together at body, stops at the line that starts with
// '+' and stores its offset in *plus; returns the byte count. A slice that
// ends first prints message (with the path), status 1.
int32_t fastq_chunk_letters(uint8_t *data, int32_t length, int32_t body, int32_t *plus, const char *message,
                            const char *path);
// Moves the n quality bytes after the '+' line at plus together right
// behind that line's line feed, each less offset; returns their offset. The
// '+' line of a record with n 0 at the very end may lack its line feed; a
// slice that ends before n bytes prints message (with the path), status 1.
int32_t fastq_chunk_qualities(uint8_t *data, int32_t length, int32_t plus, int32_t n, uint8_t offset,
                              const char *message, const char *path);
