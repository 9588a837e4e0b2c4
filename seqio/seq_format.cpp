/*
 * Holds the format table in detection order and the lookups over it, the alphabet choosers that
 * table entries point at, and a per-thread record number the readers use in their messages. It
 * also has the byte-level helpers the content tests share: a gzgetc that ends the process on a
 * read error, and blank and comment skippers. The skippers are written once as templates over any
 * byte source and used for both input streams and gzip handles.
 */
#include "seqio/seq_format.h"

#include <cstdio>

#include "common/memory.h"
#include "common/ryx_exit.h"
#include "common/sequence_text.h"
#include "seqio/abi_reader.h"
#include "seqio/colour_space_reader.h"
#include "seqio/fasta_offset_reader.h"
#include "seqio/fasta_quality_reader.h"
#include "seqio/fasta_reader.h"
#include "seqio/fastq_reader.h"
#include "seqio/genbank_reader.h"
#include "seqio/scarf_reader.h"
#include "seqio/seq_alphabet.h"
#include "seqio/sff_reader.h"
#include "seqio/solid_reader.h"

namespace {

// The colour-space readers turn their codes into letters for residue type 0
// and keep the codes for every other type.
seq_alphabet_t *alphabet_colour(uint32_t residue_type) {
  return seq_alphabet_dna_letters_unless(static_cast<int>(residue_type));
}

// Detection order: the first format whose content test fits wins. ABI and
// the offset file are never streamed.
const seq_format_t kFormats[] = {
    {kSeqFormatSolid, "SOLiD", solid_detect, solid_detect_gz, &kSolidFormatOps, &kSolidChunkOps, alphabet_colour},
    {kSeqFormatFastaQuality, "FASTA quality", fasta_qual_detect, fasta_qual_detect_gz, &kFastaQualFormatOps,
     &kFastaQualChunkOps, seq_format_alphabet_none},
    {kSeqFormatFasta, "FASTA", fasta_detect, fasta_detect_gz, &kFastaFormatOps, &kFastaChunkOps,
     seq_format_alphabet_by_type},
    {kSeqFormatCsfastq, "colour-space FASTQ", csfastq_detect, csfastq_detect_gz, &kCsfastqFormatOps,
     &kCsfastqChunkOps, alphabet_colour},
    {kSeqFormatFastq, "FASTQ", fastq_detect, fastq_detect_gz, &kFastqFormatOps, &kFastqChunkOps,
     seq_format_alphabet_by_type},
    {kSeqFormatGenbank, "GenBank", genbank_detect, genbank_detect_gz, &kGenbankFormatOps, &kGenbankChunkOps,
     seq_format_alphabet_by_type},
    {kSeqFormatSff, "SFF", sff_detect, sff_detect_gz, &kSffFormatOps, &kSffChunkOps, seq_format_alphabet_by_type},
    {kSeqFormatScarf, "Scarf", scarf_detect, scarf_detect_gz, &kScarfFormatOps, &kScarfChunkOps,
     seq_format_alphabet_by_type},
    {kSeqFormatAbi, "ABI", abi_detect, nullptr, &kAbiFormatOps, nullptr, seq_format_alphabet_by_type},
    {kSeqFormatFastaOffset, "FASTA offset", fof_detect, nullptr, &kFofFormatOps, nullptr,
     seq_format_alphabet_by_type},
};

// Computed from the array itself, so seq_format_table's count follows any entry added to kFormats.
constexpr int32_t kFormatCount = static_cast<int32_t>(sizeof kFormats / sizeof kFormats[0]);

}  // namespace

const seq_format_t *seq_format_table(int32_t *count) {
  *count = kFormatCount;
  return kFormats;
}

const seq_format_t *seq_format_by_bit(uint32_t bit) {
  for (const seq_format_t &format : kFormats)
    if (format.bit == bit) return &format;
  return nullptr;
}

// The first test that fits wins, so table order decides: a file that both the SOLiD and the FASTA
// tests accept is reported as SOLiD.
uint32_t seq_format_detect(input_stream_t *stream) {
  for (const seq_format_t &format : kFormats) {
    if (format.detect == nullptr) continue;
    // Each test starts from offset 0, because a failed test leaves the stream wherever it stopped
    // reading.
    input_stream_seek(stream, 0, SEEK_SET);
    if (format.detect(stream)) return format.bit;
  }
  return 0;
}

seq_alphabet_t *seq_format_alphabet_by_type(uint32_t residue_type) { return seq_alphabet_for_type(residue_type); }

seq_alphabet_t *seq_format_alphabet_none(uint32_t) { return nullptr; }

const char *seq_stream_name(const input_stream_t *stream) {
  return stream->path != nullptr ? stream->path : kInputStreamUnnamed;
}

namespace {
// Per thread: a database is read by one thread at a time, and the number is
// set right before each read.
thread_local int64_t next_record = 1;
}  // namespace

// The database calls this before each read, so the number a reader prints matches the record
// fetched by index.
void seq_format_set_record(int64_t number) { next_record = number; }

int64_t seq_format_record() { return next_record; }

// Reading from the start after setting 1 numbers the records 1, 2, 3, ... as each read completes.
void seq_format_record_done() { next_record++; }

void seq_gz_check_memory(gzFile gz) {
  int state = Z_OK;
  // gzerror writes zlib's error code into state; only Z_MEM_ERROR matters here, and it is reported
  // as a failure to allocate 3 × 65536 = 196608 bytes.
  gzerror(gz, &state);
  if (state == Z_MEM_ERROR) ryx_out_of_memory(3 * size_t{kSeqGzReadAhead});
}

int seq_gz_getc(gzFile gz, const char *path) {
  int c = gzgetc(gz);
  // gzgetc gives -1 both at the end and on an error; gzerror's state tells them apart, and Z_OK
  // means a clean end, so -1 is returned.
  if (c < 0) {
    // The memory check comes first, so a failed allocation is reported as out of memory and not as
    // a damaged file.
    seq_gz_check_memory(gz);
    int state = Z_OK;
    gzerror(gz, &state);
    if (state != Z_OK) {
      fprintf(stderr, "Problem reading sequence file %s: %s\n", path, input_stream_gz_reason(gz));
      ryx_exit(1);
    }
  }
  return c;
}

namespace {

// The skips over any byte source: next() gives the next byte or -1.
template <typename Next>
int skip_blank(Next next) {
  int c = next();
  while (c >= 0 && sequence_byte_is_blank(static_cast<uint8_t>(c))) c = next();
  return c;
}

template <typename Next>
int skip_comments(Next next) {
  // '#' starts a comment only as the first byte after blanks; the comment runs through its line
  // feed, and the next line's blanks are then skipped again.
  int c = skip_blank(next);
  while (c == '#') {
    do c = next();
    while (c >= 0 && c != '\n');
    // End of input inside a comment returns -1 at once, before any further blank skipping.
    if (c < 0) return c;
    c = skip_blank(next);
  }
  return c;
}

}  // namespace

int seq_skip_blank(input_stream_t *stream) {
  // Each public skipper wraps its byte source in a lambda that returns the next byte or -1.
  return skip_blank([stream] { return input_stream_getc(stream); });
}

int seq_skip_blank_gz(gzFile gz, const char *path) {
  return skip_blank([gz, path] { return seq_gz_getc(gz, path); });
}

int seq_skip_comments(input_stream_t *stream) {
  return skip_comments([stream] { return input_stream_getc(stream); });
}

int seq_skip_comments_gz(gzFile gz, const char *path) {
  return skip_comments([gz, path] { return seq_gz_getc(gz, path); });
}

void seq_format_print_unsupported(const char *path) {
  fprintf(stderr, "Unsupported sequence file format in %s\n", path);
}
