// What a run that saves or loads a stage file says it was made from, and
// the checks that let a run go on from a stage file only when that file was
// made from the same reads with the same settings.
//
// The origin of a run (denovo_stage_origin_t, denovo/graph/denovo_file.h)
// holds its word size, and per read file its paired setting and fragment
// mode as the command line gave them and, once identified, the identity of
// its reads (count, bases, checksum of the codes, from the read store). The
// settings are copied when the record is made, so that a distance estimate
// put into a setting later in the run is not recorded; the identity of the
// reads is what the read store added up while it loaded them.
//
// Calling order: denovo_resume_new (after denovo_options_derive and before
// the paired stage may change the settings), denovo_resume_identify_reads
// once the reads are loaded and a stage is to be saved or loaded, then any
// number of denovo_resume_check calls, then denovo_resume_free. The record
// belongs to its creator; the options are borrowed.
#pragma once

#include <cstdint>

#include "denovo/app/denovo_options.h"
#include "denovo/graph/denovo_file.h"
#include "denovo/reads/read_store.h"

extern "C" {

struct denovo_resume_t {
  denovo_stage_origin_t *origin;  // the run's word size (-1 until the caller sets it), settings and reads
  int32_t reads_identified;       // 1 once origin holds the identity of the reads
};

// The record of a run: one read-file record per entry of the options, with
// its setting and fragment mode as given; the word size -1.
denovo_resume_t *denovo_resume_new(const denovo_options_t *options);
// Frees the record (null allowed); returns null.
denovo_resume_t *denovo_resume_free(denovo_resume_t *resume);

// Takes the identity of the reads of every read file of the store
// (read_store_identify) unless that was done before; a null store (no reads
// were read) does nothing.
void denovo_resume_identify_reads(denovo_resume_t *resume, const read_store_t *store);

// Checks the origin a stage file records against the run's and returns when
// the run may go on from it; otherwise prints one line naming the stage
// file on standard error and ends the process with status 1:
// - no origin: "Error, stage file %s does not record the reads and settings
//   it was made from\n";
// - other reads, when the run's reads are identified: "Error, stage file %s
//   was saved from other reads: " and "it was made from %d read file(s),
//   this run names %d", "read file %d (%s) holds %llu reads of %llu bases,
//   the stage was made from %llu reads of %llu bases" or "read file %d (%s)
//   holds other bases than the %llu reads the stage was made from". A run
//   that read no reads (a paired-graph load) compares the number of read
//   files only when it names any, and never their bases;
// - other settings, checked only when the reads match, file by file:
//   "Error, stage file %s was saved with other settings: read file %d (%s)
//   is paired in it and not paired on this command line" (or the other way
//   round), or "... has <setting> <stored> in it and <given> on this command
//   line" for the orientation, the distance mode, the minimum and maximum
//   distance, the pair-information-only flag (-p d) and the fragment mode.
// The word size is left to the caller, to be compared after these.
void denovo_resume_check(const denovo_resume_t *resume, const denovo_options_t *options, const char *path,
                         const denovo_stage_origin_t *stored);

}  // extern "C"
