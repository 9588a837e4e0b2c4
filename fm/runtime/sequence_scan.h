// Line scanners of the FASTA/FASTQ parser: letters to symbol codes,
// quality characters to values, and the search for a line end, sixteen
// bytes at a time (the kernels of sequence_scan_ssse3.h).
//
// Every scanner reads its input in whole 16-byte loads: in[] must be
// readable up to available + 15 bytes (the parser's buffer keeps zeroed
// slack behind its data), and out[] writable up to available + 16 bytes.
// Bytes past available never change the result. A carriage return or a
// line feed ends a scan of a line; the parser decides whether it ends the
// line (a line feed, or a carriage return before one) or is white space.
//
// The symbol and quality scanners check every byte with the classes of
// common/sequence_text.h in the loop that converts it: white space (space,
// tab, vertical tab, form feed) is skipped without output, and a byte that
// may not stand in the line stops the scan.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ScanStop {
  kLineEnd,  // stopped at a CR or LF, which is not consumed
  kDataEnd,  // all available bytes were taken
  kBadByte,  // stopped at a byte that may not stand in the line, not consumed
};

struct ScanResult {
  size_t consumed;  // input bytes taken
  size_t produced;  // output bytes written (symbols or qualities)
  ScanStop stop;
};

// Symbol codes of one line: A C G T U N of either case give 0 1 2 3 3 4,
// every other residue (letters, '-', '*', '.') gives 4.
ScanResult scan_symbol_line(uint8_t const *in, size_t available, uint8_t *out);

// Quality values of one line: byte - offset (modulo 256) for the quality
// bytes from lowest up to '~', 0 for those from '!' below lowest.
ScanResult scan_quality_line(uint8_t const *in, size_t available, uint8_t *out, uint8_t offset, uint8_t lowest);

// Index of the first CR or LF among the available bytes, or available.
size_t find_line_end(uint8_t const *in, size_t available);
