/*
 * Checks that a stage file being loaded was saved from the same read files and the same per-file
 * settings as this run. denovo_resume_new records each entry's paired setting and fragment mode
 * from the options. denovo_resume_identify_reads adds each file's read count, base count and
 * checksum from the read store, once. denovo_resume_check compares that record with the one stored
 * in the stage file. Any mismatch prints a message naming the file and the differing values on
 * standard error and ends the process with status 1.
 */
#include "denovo/app/denovo_resume.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "common/memory.h"
#include "common/ryx_exit.h"

namespace {

// Read file i as the command line names it.
std::string file_name(const denovo_options_t *options, int32_t i) {
  // Returns "?" when name_pairs is not yet filled or the index is past the entries, so an error
  // message can still be printed.
  if (options->name_pairs == nullptr || i >= options->entry_count) return "?";
  const read_store_file_t &f = options->name_pairs[i];
  std::string name = f.path != nullptr ? f.path : "?";
  // A pair is named as both files, e.g. "a.fq and b.fq".
  if (f.second_path != nullptr) name = name + " and " + f.second_path;
  return name;
}

[[noreturn]] void other_reads(const char *path, const std::string &what) {
  fprintf(stderr, "Error, stage file %s was saved from other reads: %s\n", path, what.c_str());
  ryx_exit(1);
}

[[noreturn]] void other_setting(const char *path, const denovo_options_t *options, int32_t i, const std::string &what) {
  fprintf(stderr, "Error, stage file %s was saved with other settings: read file %d (%s) %s\n", path, i + 1,
          file_name(options, i).c_str(), what.c_str());
  ryx_exit(1);
}

std::string differs(const char *setting, const std::string &stored, const std::string &given) {
  return std::string("has ") + setting + " " + stored + " in it and " + given + " on this command line";
}

// Only indexes 0 to 3 are looked up. Any other value, such as one read from a stage file, prints
// "?" instead of indexing the word table.
const char *word_of(const char *const *words, int32_t value) { return value >= 0 && value < 4 ? words[value] : "?"; }

void check_reads(const char *path, const denovo_options_t *options, const denovo_stage_origin_t *run,
                 const denovo_stage_origin_t *stored) {
  // Indexes stored->files by the run's file count, so the caller must have found both counts
  // equal.
  for (int32_t i = 0; i < run->file_count; i++) {
    const read_store_identity_t &have = run->files[i].reads;
    const read_store_identity_t &made = stored->files[i].reads;
    char text[512];
    // Counts are checked before the checksum, so a file of another size is reported with its
    // numbers. Only equal counts with other bases reach the checksum message.
    if (have.read_count != made.read_count || have.base_count != made.base_count) {
      snprintf(text, sizeof(text),
               "read file %d (%s) holds %" PRIu64 " reads of %" PRIu64 " bases, the stage was made from %" PRIu64
               " reads of %" PRIu64 " bases",
               i + 1, file_name(options, i).c_str(), have.read_count, have.base_count, made.read_count,
               made.base_count);
      other_reads(path, text);
    }
    if (have.checksum != made.checksum) {
      snprintf(text, sizeof(text),
               "read file %d (%s) holds other bases than the %" PRIu64 " reads the stage was made from", i + 1,
               file_name(options, i).c_str(), made.read_count);
      other_reads(path, text);
    }
  }
}

void check_settings(const char *path, const denovo_options_t *options, const denovo_stage_origin_t *run,
                    const denovo_stage_origin_t *stored) {
  for (int32_t i = 0; i < run->file_count; i++) {
    const denovo_read_file_record_t &given = run->files[i];
    const denovo_read_file_record_t &made = stored->files[i];
    // Compares only whether each value is nonzero, so any nonzero paired value counts as paired.
    if ((given.paired != 0) != (made.paired != 0)) {
      other_setting(path, options, i,
                    std::string("is ") + (made.paired != 0 ? "paired" : "not paired") + " in it and " +
                        (given.paired != 0 ? "paired" : "not paired") + " on this command line");
    }
    // The pair settings are compared only when this run pairs the file. By this point a stage that
    // disagrees about pairing has already ended the run.
    if (given.paired != 0) {
      const paired_setting_t &g = given.setting;
      const paired_setting_t &m = made.setting;
      if (g.orientation != m.orientation) {
        other_setting(path, options, i,
                      differs("orientation", word_of(kPairedOrientationWords, m.orientation),
                              word_of(kPairedOrientationWords, g.orientation)));
      }
      if (g.distance_mode != m.distance_mode) {
        other_setting(path, options, i,
                      differs("distance mode", word_of(kPairedDistanceModeWords, m.distance_mode),
                              word_of(kPairedDistanceModeWords, g.distance_mode)));
      }
      if (g.min_distance != m.min_distance) {
        other_setting(path, options, i,
                      differs("minimum distance", std::to_string(m.min_distance), std::to_string(g.min_distance)));
      }
      if (g.max_distance != m.max_distance) {
        other_setting(path, options, i,
                      differs("maximum distance", std::to_string(m.max_distance), std::to_string(g.max_distance)));
      }
      if ((g.pair_info_only != 0) != (m.pair_info_only != 0)) {
        other_setting(path, options, i,
                      differs("the pair-information-only flag (-p d)", m.pair_info_only != 0 ? "set" : "not set",
                              g.pair_info_only != 0 ? "set" : "not set"));
      }
    }
    // Fragment mode 0 is reported as use and any other value as ignore.
    if (given.fragment_mode != made.fragment_mode) {
      other_setting(path, options, i,
                    differs("fragment mode", made.fragment_mode != 0 ? "ignore" : "use",
                            given.fragment_mode != 0 ? "ignore" : "use"));
    }
  }
}

}  // namespace

extern "C" {

denovo_resume_t *denovo_resume_new(const denovo_options_t *options) {
  auto *resume = static_cast<denovo_resume_t *>(ryx_calloc(sizeof(denovo_resume_t)));
  resume->origin = denovo_stage_origin_new(-1, options->entry_count);
  for (int32_t i = 0; i < options->entry_count; i++) {
    denovo_read_file_record_t &r = resume->origin->files[i];
    const paired_setting_t *setting = options->settings[i];
    r.paired = setting != nullptr ? 1 : 0;
    // The setting is copied by value, so the record no longer refers to the options' setting.
    if (setting != nullptr) r.setting = *setting;
    r.fragment_mode = options->fragment_modes[i];
  }
  return resume;
}

denovo_resume_t *denovo_resume_free(denovo_resume_t *resume) {
  if (resume == nullptr) return nullptr;
  denovo_stage_origin_free(resume->origin);
  ryx_free(resume);
  return nullptr;
}

void denovo_resume_identify_reads(denovo_resume_t *resume, const read_store_t *store) {
  // Identifies only once. A null store returns with reads_identified left at 0, so the check later
  // skips the read comparison.
  if (resume->reads_identified != 0 || store == nullptr) return;
  // Sized at least 1, so the identify call always gets storage even for a store with no files.
  std::vector<read_store_identity_t> identities(static_cast<size_t>(store->file_count > 0 ? store->file_count : 1));
  read_store_identify(store, identities.data());
  denovo_stage_origin_t *origin = resume->origin;
  // Copies only as many identities as both the record and the store have files.
  for (int32_t i = 0; i < origin->file_count && i < store->file_count; i++) origin->files[i].reads = identities[i];
  resume->reads_identified = 1;
}

void denovo_resume_check(const denovo_resume_t *resume, const denovo_options_t *options, const char *path,
                         const denovo_stage_origin_t *stored) {
  // A stage file with no recorded origin cannot be compared and is refused.
  if (stored == nullptr) {
    fprintf(stderr, "Error, stage file %s does not record the reads and settings it was made from\n", path);
    ryx_exit(1);
  }
  const denovo_stage_origin_t *run = resume->origin;
  // Without reads (a paired-graph load) only the files named are compared,
  // and only when the command line names any.
  if (resume->reads_identified == 0 && run->file_count == 0) return;
  // A count mismatch reads, for example, "it was made from 1 read file, this run names 2". It is
  // checked before the per-file loops, which index the stored files by the run's count.
  if (stored->file_count != run->file_count) {
    char text[160];
    snprintf(text, sizeof(text), "it was made from %d read file%s, this run names %d", stored->file_count,
             stored->file_count == 1 ? "" : "s", run->file_count);
    other_reads(path, text);
  }
  // Reads are compared only once they have been identified, while settings are compared in either
  // case.
  if (resume->reads_identified != 0) check_reads(path, options, run, stored);
  check_settings(path, options, run, stored);
}

}  // extern "C"
