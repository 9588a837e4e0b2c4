// FASTA quality file (format bit 256): FASTA-shaped records whose "residues"
// are decimal quality values separated by whitespace, after optional
// leading comment lines that begin with '#' and blank lines. It gives the
// qualities of a FASTA file of reads, record by record
// (fasta_qual_check_values).
//
// A token is a run of non-whitespace bytes: each digit updates the value as
// value * 10 + digit in 8-bit arithmetic and '-' marks the token negative; a
// token stores one byte, 0 when negative, else the value modulo 256. A token
// that ends the file without whitespace after it is stored too.
//
// The database of such a file has no alphabet and delivers the values as
// quality records; streaming delivers them as the main records.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "common/input_stream.h"
#include "seqio/seq_format.h"

struct seq_db_t;
struct seq_record_t;

extern const seq_format_ops_t kFastaQualFormatOps;
extern const seq_chunk_ops_t kFastaQualChunkOps;

// Content tests: comment and blank lines skipped, then '>', the rest of that line,
// spaces (byte 32 only), and a '-' or a decimal digit.
bool fasta_qual_detect(input_stream_t *stream);
bool fasta_qual_detect_gz(gzFile gz, const char *path);

// Seeks to 0 and skips the leading comment and blank lines; the format has
// no state (returns null).
void *fasta_qual_open(input_stream_t *stream, seq_db_t *db);
// Reads one record of values; fills record when it is not null. Returns the
// number of values, or -1 at the end of the input. A first byte other than
// '>', a header without a line feed, or a byte among the values that is
// neither a digit, '-' nor white space is refused (common/sequence_text.h:
// "Fasta qual format error in file %s, record %lld: ...", the record number
// of seq_format_record), status 1. The streaming splitter refuses the same
// records alike (its end-of-input check a file cut inside a header line).
int32_t fasta_qual_read(input_stream_t *stream, seq_record_t *record);

// The values of record `record` (counted from 1) of the quality file path
// for a read of `residues` residues: fewer or more values than residues are
// refused, naming the quality file and the record, status 1.
void fasta_qual_check_values(const seq_record_t *values, uint32_t residues, const char *path, int64_t record);

// Chunk parse of a slice the splitter has checked: the name as in FASTA,
// then the values in place. A slice that still does not fit prints "Fasta
// qual format error in file %s\n" (no line feed in the slice) or "Fasta
// qual file format error in file %s\n" (a bad byte); status 1 for both.
bool fasta_qual_chunk_parse(uint8_t *data, int32_t length, void *format_state, seq_record_t *record,
                            seq_record_t *quality, const char *path);
