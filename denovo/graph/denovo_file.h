// Stage files of the assembler: the state after each of the first five
// stages, saved so that a later run can start from it, together with what
// that state was made from, so that the later run can refuse to go on from
// other reads or other settings.
//
// Kinds (the driver's stage n is kind n - 1):
//   0  the fragments as a plain FASTA file, letters A, C, G, T;
//   1  container: fragments, origin, read table;
//   2, 3  container: fragments, origin, read table, graph;
//   4  container: fragments, origin, read table, graph, gap-sequence map.
//
// Origin: the word size of the saving run and, per read file in
// command-line order, its paired setting and fragment mode as the command
// line gave them (before any distance estimate was put into the setting)
// and the identity of its reads (read_store_identity_t: read count, base
// count, crc32 of the codes). A file saved by denovo_file_write records no
// origin.
//
// Container layout (little-endian):
//   offset 0   4 bytes  ".fof"
//          4   1        0 (the version of the FASTA offset file header)
//          5   8        offset of the fragment section: 37
//          13  8        length of the fragment section in bytes
//          21  4        kind
//          25  4        stage-file version: 2
//          29  8        length of the whole file, trailer included
//          37  length   fragment section: one FASTA record per fragment in
//                       fragment order, residues as stored (bytes 63 to 66),
//                       60 per line
//   then the pieces in the order above, each in its owner's layout, and a
//   4-byte trailer: the zlib crc32 of every byte before it. Bytes 0 to 20
//   are a FASTA offset file header, so the fragment section opens as a
//   sequence database. Every version from 1 on keeps the version at 25, the
//   length at 29 and the trailer, so a file is checked whole before its
//   version is believed.
//
// Origin piece (the first piece after the fragment section):
//   u8   1 when an origin follows; 0 for none, and nothing follows
//   u32  word size (at least 1)
//   u32  read-file count F
//   F records of 33 bytes, one per read file:
//     u8   1 when the file was given under a paired setting, else 0
//     u8   the pair-information-only flag ("d"), 0 or 1
//     u8   orientation: 0 ff, 1 fb, 2 bf, 3 bb
//     u8   distance mode: 0 ss, 1 se, 2 es, 3 ee
//     u32  minimum distance (signed)
//     u32  maximum distance (signed)
//                (these five are 0 for a file that is not paired)
//     u8   fragment mode: 0 use, 1 ignore
//     u64  read count
//     u64  base count
//     u32  crc32 of the reads' codes
//
// A kind-0 file is FASTA that any reader accepts; the name of its first
// fragment carries the file's version, what a load checks the file
// against, and the origin:
//   ">EE_00000000 stage_version=2 fragments=<n> bases=<b> crc32=<c>"
// followed, when the file records an origin, by
//   " word_size=<k> read_files=<F>" and per read file i = 1 .. F
//   " reads<i>=<reads>,<bases>,<crc32> paired<i>=<p> fragments<i>=<m>"
// where p is "no" for a file that is not paired, else the words of its
// paired option joined by commas ("fb,ss,240,360", "d,fb,ss,240,360"), m is
// "use" or "ignore", and every crc32 is 8 lower-case hexadecimal digits. n
// is the number of fragments, b the sum of their lengths, c the zlib crc32
// of the origin text (everything after the c field, from its first space;
// empty without an origin) followed by every fragment in order as its name
// (the first without this tag), a line end, its letters and a line end.
//
// Versions: 0 had neither the version, the file length nor the trailer,
// and its fragments began at offset 25 (a kind-0 file without the tag
// above); 1 recorded no origin. Files of an older or a newer version are
// refused with a message that says so.
//
// Saving writes under a temporary name and renames the file into place only
// once every byte is written and flushed, so a failed save (a full disk)
// never leaves a file that cannot be loaded. The checksum is counted as the
// bytes are written, never read back. A device (/dev/null), which is
// written in place and can neither go back nor be read, gets the same
// bytes from front to back: the container is measured in a first pass that
// writes nothing, so that its header can come first. Loading checks the whole file
// against its length, counts and checksum before it reads a piece, then the
// version, the kind, the header and every piece; a foreign, cut, changed or
// otherwise damaged file ends the process with a message that names it and
// status 1. The caller owns everything it passes in and everything loaded.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/output_file.h"
#include "denovo/app/gap_sequence_map.h"
#include "denovo/graph/fragment_graph.h"
#include "denovo/reads/read_store.h"
#include "denovo/reads/read_table.h"
#include "seqio/paired_setting.h"
#include "seqio/seq_db.h"

extern "C" {

// Size of the container header; the fragment section starts here.
constexpr int64_t kDenovoFileHeaderSize = 37;
// Size of the checksum trailer of a container.
constexpr int64_t kDenovoFileTrailerSize = 4;
// Version of the stage-file layout this code writes and reads.
constexpr uint32_t kDenovoFileVersion = 2;
// Highest kind.
constexpr int32_t kDenovoFileMaxKind = 4;
// Bytes of one read-file record of the origin piece.
constexpr int64_t kDenovoFileReadRecordSize = 33;

// One read file of the run a stage was made by.
struct denovo_read_file_record_t {
  int32_t paired;             // 1 when the file was given under a paired setting
  paired_setting_t setting;   // that setting as given; all 0 when not paired
  int32_t fragment_mode;      // 0 use, 1 ignore
  read_store_identity_t reads;
};

// What a stage was made from.
struct denovo_stage_origin_t {
  int32_t word_size;
  int32_t file_count;
  denovo_read_file_record_t *files;  // file_count records, zeroed by denovo_stage_origin_new
};

// An origin of file_count zeroed records; frees with denovo_stage_origin_free
// (null allowed, returns null).
denovo_stage_origin_t *denovo_stage_origin_new(int32_t word_size, int32_t file_count);
denovo_stage_origin_t *denovo_stage_origin_free(denovo_stage_origin_t *origin);

// Saves a stage file of the given kind that records no origin; pieces the
// kind does not hold may be null. Returns 1. A kind outside 0 to 4 prints
// "Error, unknown de novo file format\n" before anything is created; a file
// that cannot be created prints "Unable to open file %s: %s\n", one that
// cannot be written completely "Unable to write file %s: %s\n" (the path and
// the system's reason); all on standard error with status 1.
int32_t denovo_file_write(const char *path, int32_t kind, seq_db_t *fragments, read_table_t *table,
                          const fragment_graph_t *graph, const gap_sequence_map_t *gaps);
// denovo_file_write that records the origin (null: none).
int32_t denovo_file_write_with_origin(const char *path, int32_t kind, const denovo_stage_origin_t *origin,
                                      seq_db_t *fragments, read_table_t *table, const fragment_graph_t *graph,
                                      const gap_sequence_map_t *gaps);
// Creates the output of a stage file to be saved later (under a hidden name
// until that save is complete), so that a path that cannot be written ends
// the run before the work that leads to the save. Failure: "Unable to open
// file %s: %s\n" (with the system's reason) on standard error, status 1.
output_file_t *denovo_file_create(const char *path);
// denovo_file_write_with_origin into an output made by denovo_file_create
// for path; the save commits and frees the output. Returns 1.
int32_t denovo_file_write_output(output_file_t *output, const char *path, int32_t kind,
                                 const denovo_stage_origin_t *origin, seq_db_t *fragments, read_table_t *table,
                                 const fragment_graph_t *graph, const gap_sequence_map_t *gaps);
// Writes the container header (the file length left 0 for the caller to
// fill in) and the fragment section and leaves the file positioned at the
// end. A seek that fails prints "Unable to write file %s: %s\n" with the
// given name and the system's reason and exits with status 1.
void denovo_file_write_fragments(FILE *file, const char *path, int32_t kind, seq_db_t *fragments);
// Writes every sequence of the database as FASTA, residues 63 to 66 turned
// into A, C, G, T (the records of a kind-0 file, without its tag).
void denovo_file_write_fasta(FILE *file, seq_db_t *fragments);

// A stage file opened for loading, between denovo_file_open and
// denovo_file_load.
typedef struct denovo_file_t denovo_file_t;

// Opens the stage file at path as the given kind (0 to 4) and checks it
// whole before anything of it is used: its length, counts and checksum,
// then its version and kind, then the header and the origin. Failures, each
// on standard error with status 1: "Unable to open file %s: %s\n"; the
// sequence opener's line naming the file and "ERROR: Could not create the
// fragment database.\n" (kind 0); "Error, %s is not a
// de novo stage file\n"; "Error, de novo file %s is not a regular file\n";
// "Error, de novo file %s is damaged: <what is wrong>\n"; "Error, de novo
// file %s was saved by an older version (stage-file version %u; this
// version reads version %u)\n" and the same with "a newer version"; "Error,
// de novo file %s holds another stage: <what it holds> (saved with
// <option>), not <the kind asked for> (loaded with <option>)\n".
denovo_file_t *denovo_file_open(const char *path, int32_t kind);
// The origin an open file records, or null when it records none. Owned by
// the open file.
const denovo_stage_origin_t *denovo_file_origin(const denovo_file_t *file);
// Loads the pieces of an open file into the outputs its kind holds (the
// others are left as they are), closes and frees it, and returns 1. The
// paired settings per read file and the read-file count (-1: unknown,
// nothing compared) are compared with what the stored read table was made
// from ("Error, stage file %s was saved from other reads or settings:
// <what differs>\n", status 1) and, when the count is known, attached to
// its histograms. A piece reader that meets a damaged piece prints its own
// message and then "De novo file %s is damaged.\n", status 1. A close of
// the file that fails ends the process (input_stream_close_failed); the
// fragment database it hands out closes the file at seq_db_free.
int32_t denovo_file_load(denovo_file_t *file, paired_setting_t *const *pair_par_array, int32_t file_count,
                         seq_db_t **fragments, read_table_t **table, fragment_graph_t **graph,
                         gap_sequence_map_t **gaps);
// denovo_file_open and denovo_file_load in one, whatever the file's origin;
// a kind outside 0 to 4 reads nothing and returns 1.
int32_t denovo_file_read(const char *path, int32_t kind, seq_db_t **fragments, read_table_t **table,
                         paired_setting_t *const *pair_par_array, int32_t file_count, fragment_graph_t **graph,
                         gap_sequence_map_t **gaps);

}  // extern "C"
