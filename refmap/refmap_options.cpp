/*
 * Turns the ryx_refmap command line into a refmap_options_t, validates it once the whole line is
 * known, derives the scoring values and frees it again. refmap_options_parse walks the words with
 * an arg_cursor. Option words set fields or switch the current file type. Bare words become read
 * or reference entries queued on pending lists, and each read entry is paired with its own copy of
 * the current -p setting. refmap_options_check applies the rules that span several options, moves
 * the pending lists into file lists and a settings array, and fills in the colour cost, error
 * unit, deletion cost and score limit. Every usage problem prints its message and ends through
 * refmap_print_usage, and refmap_options_free releases whichever of the pending or built lists
 * still exist.
 */
#include "refmap/refmap_options.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "common/arg_cursor.h"
#include "common/cpus.h"
#include "common/linked_list.h"
#include "common/memory.h"
#include "common/ryx_exit.h"
#include "common/stdio_name.h"
#include "common/string_util.h"
#include "common/version.h"
#include "refmap/map_context.h"
#include "refmap/ref_block.h"
#include "seqio/paired_setting.h"
#include "seqio/seq_file_list.h"

namespace {

// File types of the names that follow -q and -d.
constexpr int32_t kFileTypeNone = 0;
// Set by -q: names after it become read entries that take the current paired setting.
constexpr int32_t kFileTypeReads = 1;
// Set by -d: names after it become reference entries with no paired setting.
constexpr int32_t kFileTypeReferences = 2;

// The usage text, one entry per paragraph, lines separated by '\n'.
const char *const kUsageParagraphs[] = {
    "usage: ryx_refmap <options>",
    "  Reference some reads to some reference sequences. Maximum read\n"
    "  length is 55.",
    "Options:",
    "  -h / --help: Display this message",
    "  -q / --reads: The files following this option are read files. (may be used\n"
    "     several times)",
    "  -d / --reference: The files following this option are reference files. Fasta\n"
    "     and GenBank formats are allowed. (may be used several times)",
    "  -o <file> / --output <file>: Output mapping result to a nyr file (required)",
    "  -i <file1> <file2> / --interleave <file1> <file2>: Interleave the sequences\n"
    "     in two files immediately following the \"-i\" option, alternating between\n"
    "     the two files when reading the sequences. Only valid for read files. (may\n"
    "     be used several times).",
    "  -x <n> / --mismatchcost <n>: Set the mismatch cost (integer range 1 to 3, default 2)",
    "  -g <n> / --gapcost <n>: Set the gap cost (integer range 1 to 3, default 3)",
    "  -e <n> / --deletioncost <n>: Set the deletion cost in which case the gap cost\n"
    "     setting only applies to insertions. (integer range 1 to 3, default 3)",
    "  -c / --colorspace: Use color space when aligning.",
    "  -y <n> / --colorerrorcost <n>: Set the cost of an error in a color when using\n"
    "     color space. Can only be used with the \"-c\" option. (range 1 to 3, default\n"
    "     3)",
    "  -u / --ungapped: Use ungapped alignment (default is gapped alignment)",
    "  -r <mode> / --repeat <mode>: Set the behavior for reads that match more than\n"
    "     once, i.e. ignore such reads or place them randomly among the valid\n"
    "     locations (ignore / random) (default random)",
    "  -s <n> / --scorelimit <n>: Set the limit for the score. The limit is defined\n"
    "     as the number of points below the read length to accept (default is 8 for\n"
    "     default scoring scheme).",
    "  -n <n> / --movelimit <n>: Move the length limit for short sequences that are\n"
    "     not aligned. By default it is 22, 26, and 30 for 1, 2, and 3 errors,\n"
    "     respectively. By using this option, it is lowered by n.",
    "  -p <par> / --paired <par>: Set the paired read mode for the read files\n"
    "     following this option. (may be used several times)",
    "     par consists of four strings: <mode> <dist_mode> <min_dist> <max_dist>",
    "     mode is ff, fb, bf, bb and sets the relative orientation of read one and\n"
    "     two in a pair (f = forward, b = backward)",
    "     dist_mode is ss, se, es, ee and sets the place on read one and two to\n"
    "     measure the distance (s = start, e = end)",
    "     A typical use would be \"-p fb ss 180 250\" which means that the reads are\n"
    "     inverted and pointing towards each other. The distance includes both the\n"
    "     reads and the sequence between them. The distance may be between 180 and\n"
    "     250, both included.",
    "     To explicitly say that the following reads are not paired, use \"no\" for\n"
    "     par, i.e. \"-p no\".",
    "     For paired end reads split in two files, use the -i option.",
    "  -m <n> / --memory <n>: Set the maximum amount of memory to use as a fraction\n"
    "     of the available memory (default is 1.0).",
    "  -t <n> / --maxalign <n>: Set the maximum number of alignments to report for\n"
    "     each read (default is 1).",
    "  -a <mode> / --alignmode <mode>: Set the alignment mode to one of the\n"
    "     following:",
    "       local: perform local alignment (default)",
    "       global: perform global alignment",
    "       semi-global: perform semi-global alignment",
    "  -f / --forwardonly: Only match reads in the forward direction",
    "  -b / --backwardonly: Only match reads in the backward direction",
    "  --cpus <n>: Set the number of cpus to use (default one per processor the run\n"
    "     may use).",
    "  --no-progress: Disable progress bar.",
    "Examples:",
    "  Reference assembly a single file with reads to a single file with reference\n"
    "  sequences:",
    "    ryx_refmap -o assembly.nyr -q reads.fasta -d reference.fasta",
    "  Reference assemble reads from two unpaired runs and a paired end run split\n"
    "  across two files. Use two reference sequences:",
    "    ryx_refmap -o assembly.nyr -q unpaired1.fasta unpaired2.fasta\n"
    "                         -p fb ss 180 250 -i paired_1.qf paired_2.qf -d\n"
    "                         reference1.gb reference2.gb",
};

// A usage problem: the message line, then the usage text.
[[noreturn]] void usage_problem(const char *message) {
  // puts adds the newline. refmap_print_usage never returns, which is what lets this function be
  // marked noreturn.
  puts(message);
  refmap_print_usage();
}

// A usage problem whose message names an option or a value.
[[noreturn]] __attribute__((format(printf, 1, 2))) void usage_problemf(const char *format, ...) {
  // vprintf writes no newline of its own, so one is added before the usage text follows.
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
  refmap_print_usage();
}

// Either form may be null for an option with a single spelling. Matches are exact, so no prefix or
// abbreviation of an option is accepted.
bool is_option(const char *word, const char *short_form, const char *long_form) {
  return (short_form != nullptr && strcmp(word, short_form) == 0) ||
         (long_form != nullptr && strcmp(word, long_form) == 0);
}

// The value of a number option from low to high, else a usage problem
// naming the option and the value.
int32_t next_int_option(arg_cursor_t *cursor, const char *option, int32_t low, int32_t high) {
  // The next word must lie in low..high inclusive. On any other status, text holds the message
  // naming the option and value, and usage_problem ends the process, so the narrowing cast only
  // sees in-range values. For example, -x 4 against the range 1..3 ends the run.
  int64_t value = 0;
  char text[kArgProblemSize];
  if (arg_cursor_value_int(cursor, option, low, high, &value, text) != kNumberWordOk) usage_problem(text);
  return static_cast<int32_t>(value);
}

// A file name of the command line: an empty one could only fail once the
// work is done, so it is a usage problem naming the option it follows, and
// so is one that leads to a standard stream closed at the start ("-" is
// standard input for the read and reference files).
const char *checked_name(const char *name, const char *option, stdio_name_use_t use) {
  // name is dereferenced, so it must not be null; callers pass only words they have already
  // checked.
  if (*name == '\0') usage_problemf("Empty file name after %s option", option);
  // A non-null result is the refusal message; it goes through "%s" so that a '%' in a file name is
  // not read as a format.
  if (const char *refusal = stdio_name_refusal(name, option, use)) usage_problemf("%s", refusal);
  return name;
}

// Adds a read-file entry with the current paired setting; the entry keeps
// that setting and the current setting becomes a copy of it.
void add_read_entry(refmap_options_t *options, seq_file_info_t *entry, paired_setting_t **current) {
  // A null current (no -p yet, or "-p no") leaves the entry unpaired.
  if (*current != nullptr) seq_file_info_set_paired(entry);
  // The two appends keep pending_settings index-aligned with pending_reads, which read_settings
  // relies on after the check. The entry keeps the pointer it was given and the next entry gets a
  // fresh copy, so no two entries share a setting. With "-p fb ss 180 250 -q a b", a takes the
  // parsed setting, b a copy, and current ends as a third one.
  linked_list_append(options->pending_reads, entry);
  linked_list_append(options->pending_settings, *current);
  *current = paired_setting_copy(*current);
}

// -p: "no", or orientation, distance mode, minimum and maximum distance.
// Distances above the block limit would break the reference blocks'
// overlap.
paired_setting_t *parse_paired(arg_cursor_t *cursor, const char *option) {
  // Only the first word is read before testing for "no", so "-p no" consumes a single word.
  const char *words[4] = {arg_cursor_next(cursor), nullptr, nullptr, nullptr};
  if (words[0] != nullptr && strcmp(words[0], "no") == 0) return nullptr;
  // Reading stops at the first missing word, so the words past the end stay null for
  // paired_setting_from_words to report.
  for (int i = 1; i < 4 && words[i - 1] != nullptr; i++) words[i] = arg_cursor_next(cursor);
  char text[kArgProblemSize];
  // The maximum distance allowed is refmap_max_pair_distance(); on failure, text holds the
  // message.
  paired_setting_t *setting = paired_setting_from_words(words, option, refmap_max_pair_distance(), text);
  if (setting == nullptr) usage_problem(text);
  return setting;
}

// Returns null when no words follow the program name. Each word counts one byte extra, which pays
// for the separating spaces (one fewer than the words) and the final NUL. For example, "-o x"
// needs 2+1 + 1+1 = 5 bytes.
char *join_command_line(int argc, char **argv) {
  if (argc < 2) return nullptr;
  size_t length = 0;
  for (int i = 1; i < argc; i++) length += strlen(argv[i]) + 1;
  auto *text = static_cast<char *>(ryx_malloc(length));
  char *at = text;
  for (int i = 1; i < argc; i++) {
    if (i > 1) *at++ = ' ';
    const size_t n = strlen(argv[i]);
    memcpy(at, argv[i], n);
    at += n;
  }
  *at = '\0';
  return text;
}

}  // namespace

// The spacer and the overlap are multiples of kMapLengthBound. The result is what remains of the
// largest block once the minimum block size for that spacer and overlap is taken out.
int32_t refmap_max_pair_distance(void) {
  const int32_t spacer = 2 * kMapLengthBound + 128;
  return static_cast<int32_t>(kRefBlockMaxSize - ref_block_min_size(spacer, 6 * kMapLengthBound));
}

// Every caller, -h included, ends here with status 1; stdout is flushed so that the text is
// written before the exit.
void refmap_print_usage(void) {
  fputs("\n", stdout);
  for (const char *paragraph : kUsageParagraphs) printf("%s\n\n", paragraph);
  char *version = version_get_string("ryx_assembly_version");
  printf("Version: %s\n\n", version);
  version_free_string(version);
  fflush(stdout);
  ryx_exit(1);
}

refmap_options_t *refmap_options_parse(int argc, char **argv) {
  // The zeroed allocation leaves every field not set below at 0: no output path, move_limit and
  // block_size 0 (none given), cpus 0, align_mode 0 (local), and colour space, forward-only and
  // backward-only off. The -1 fields mark values that refmap_options_check derives when they are
  // not given.
  auto *options = static_cast<refmap_options_t *>(ryx_calloc(sizeof(refmap_options_t)));
  options->mismatch_cost = 2;
  options->gap_cost = 3;
  options->deletion_cost = -1;
  options->colour_error_cost = -1;
  options->gapped = 1;
  options->repeat_mode = kRefmapRepeatRandom;
  options->score_limit = -1;
  options->memory_fraction = 1.0;
  options->report_limit = 1;
  options->progress = 1;
  options->colour_cost = -1;
  options->pending_reads = linked_list_new();
  options->pending_settings = linked_list_new();
  options->pending_references = linked_list_new();
  // Joined before parsing, so the mapping file can record the words exactly as they were typed.
  options->command_line = join_command_line(argc, argv);

  arg_cursor_t *cursor = arg_cursor_new(argc, argv);
  int32_t file_type = kFileTypeNone;
  const char *type_option = nullptr;  // the option word that set the file type
  // The setting the next read entry takes; null means unpaired.
  paired_setting_t *current = nullptr;
  // The -p word whose setting no read file has taken up yet, or null: one
  // with no read file after it would change nothing, silently.
  const char *pending_paired = nullptr;
  bool cpus_given = false, no_progress_given = false;
  for (;;) {
    const char *word = arg_cursor_next_option(cursor);
    // When no option word comes next, the next word, if any, is a file name; when there is none,
    // parsing ends.
    if (word == nullptr) {
      const char *name = arg_cursor_next(cursor);
      if (name == nullptr) break;
      // A file name before any -q or -d is a usage problem.
      if (file_type == kFileTypeNone) {
        printf("File type not set for %s\n", name);
        refmap_print_usage();
      }
      seq_file_info_t *entry =
          seq_file_info_new(string_duplicate(checked_name(name, type_option, kStdioNameInputStream)), -1, -1);
      if (file_type == kFileTypeReads) {
        add_read_entry(options, entry, &current);
        // A read file takes up the pending -p setting, so it no longer needs a warning.
        pending_paired = nullptr;
      } else {
        linked_list_append(options->pending_references, entry);
      }
      continue;
    }
    if (is_option(word, "-h", "--help")) {
      refmap_print_usage();
    } else if (is_option(word, "-q", "--reads")) {
      file_type = kFileTypeReads;
      type_option = word;
    } else if (is_option(word, "-d", "--references")) {
      file_type = kFileTypeReferences;
      type_option = word;
    } else if (is_option(word, "-o", "--output")) {
      // A second -o is refused instead of overriding the first.
      if (options->output_path != nullptr) usage_problem("Only one output file allowed");
      const char *path = arg_cursor_next(cursor);
      if (path == nullptr) {
        printf("No output file set after %s option\n", word);
        refmap_print_usage();
      }
      // The mapping file's header is completed last: it must be a file.
      if (const char *refusal = stdio_name_refusal(path, word, kStdioNameOutputFile)) usage_problemf("%s", refusal);
      // checked_name adds the empty-name test to the refusal check.
      options->output_path = string_duplicate(checked_name(path, word, kStdioNameOutputFile));
    } else if (is_option(word, "-i", "--interleave") || strcmp(word, "--interleaved") == 0) {
      // -i is accepted only after -q, because the pair becomes a read entry.
      if (file_type != kFileTypeReads) usage_problem("Interleaved files only valid for reads");
      const char *first = arg_cursor_next(cursor);
      // The second word is read only when the first exists, and a missing name in either place
      // gives the same problem.
      const char *second = first != nullptr ? arg_cursor_next(cursor) : nullptr;
      if (second == nullptr) usage_problem("Give two file names for the interleaved option");
      // Both names form one entry that takes the current paired setting, just like a single read
      // file.
      add_read_entry(options,
                     seq_file_info_new_pair(string_duplicate(checked_name(first, word, kStdioNameInputStream)),
                                            string_duplicate(checked_name(second, word, kStdioNameInputStream)), -1,
                                            -1),
                     &current);
      pending_paired = nullptr;
    } else if (is_option(word, "-x", "--mismatchcost")) {
      options->mismatch_cost = next_int_option(cursor, word, 1, 3);
    } else if (is_option(word, "-c", "--colorspace")) {
      options->colour_space = 1;
    } else if (is_option(word, "-y", "--colorerrorcost")) {
      // Stays -1 unless given, so the check can tell that -y was used without -c.
      options->colour_error_cost = next_int_option(cursor, word, 1, 3);
    } else if (is_option(word, "-g", "--gapcost")) {
      options->gap_cost = next_int_option(cursor, word, 1, 3);
    } else if (is_option(word, "-e", "--deletioncost")) {
      // Left at -1 when absent, so the check copies gap_cost into it.
      options->deletion_cost = next_int_option(cursor, word, 1, 3);
    } else if (is_option(word, "-u", "--ungapped")) {
      options->gapped = 0;
    } else if (is_option(word, "-r", "--repeat")) {
      const char *mode = arg_cursor_next(cursor);
      // A missing mode word gets the same problem as an unknown one.
      if (mode != nullptr && strcmp(mode, "ignore") == 0)
        options->repeat_mode = kRefmapRepeatIgnore;
      else if (mode != nullptr && strcmp(mode, "random") == 0)
        options->repeat_mode = kRefmapRepeatRandom;
      else
        usage_problem("wrong repeat mode");
    } else if (is_option(word, "-s", "--scorelimit")) {
      // 0 is allowed; the upper bound depends on the costs and is checked in refmap_options_check.
      options->score_limit = next_int_option(cursor, word, 0, INT32_MAX);
    } else if (is_option(word, "-n", "--movelimit")) {
      // The minimum of 1 keeps 0 meaning "none given"; kRefmapMaxMoveLimit is checked later.
      options->move_limit = next_int_option(cursor, word, 1, INT32_MAX);
    } else if (is_option(word, "-p", "--paired")) {
      // Entries already added hold their own copies, so freeing the old setting does not touch
      // them; "-p no" leaves current null.
      current = paired_setting_free(current);
      current = parse_paired(cursor, word);
      // Remembered until a read file takes the setting up; checked after the loop.
      pending_paired = word;
    } else if (is_option(word, "-m", "--memory")) {
      char text[kArgProblemSize];
      if (arg_cursor_value_double(cursor, word, 0.0, 1.0, 0, &options->memory_fraction, text) != kNumberWordOk)
        usage_problem(text);
    } else if (is_option(word, "-t", "--maxalign")) {
      // At least one: a matched record must carry a hit to be readable.
      options->report_limit = next_int_option(cursor, word, 1, INT32_MAX);
    } else if (is_option(word, "-a", "--alignmode")) {
      const char *mode = arg_cursor_next(cursor);
      // The stored codes are 0 for local, 3 for global and 1 for semi-global, as the header's
      // field comment gives them.
      if (mode != nullptr && strcmp(mode, "local") == 0)
        options->align_mode = 0;
      else if (mode != nullptr && strcmp(mode, "global") == 0)
        options->align_mode = 3;
      else if (mode != nullptr && strcmp(mode, "semi-global") == 0)
        options->align_mode = 1;
      else
        usage_problem("wrong align mode");
    } else if (is_option(word, "-f", "--forwardonly")) {
      options->forward_only = 1;
    } else if (is_option(word, "-b", "--backwardonly")) {
      options->backward_only = 1;
    } else if (strcmp(word, "--blocksize") == 0) {
      // Not in the usage text; 0 leaves the block size to be derived.
      options->block_size = next_int_option(cursor, word, 0, INT32_MAX);
    } else if (strcmp(word, "--cpus") == 0) {
      if (cpus_given) usage_problem("Number of cpus set twice");
      cpus_given = true;
      int64_t n = 0;
      char text[kArgProblemSize];
      // The status tells a value above kCpusOptionMax apart from other failures, so that case can
      // add the reason to the message.
      const number_word_status_t status = arg_cursor_value_int(cursor, word, 1, kCpusOptionMax, &n, text);
      // Every thread gets its own matcher and batch buffers, so an
      // unbounded count would only exhaust the memory.
      if (status == kNumberWordAbove) usage_problemf("%s: each thread takes memory of its own", text);
      if (status != kNumberWordOk) usage_problem(text);
      options->cpus = static_cast<int32_t>(n);
    } else if (strcmp(word, "--no-progress") == 0) {
      // Like --cpus, this option may be given only once.
      if (no_progress_given) usage_problem("No progress option defined twice");
      no_progress_given = true;
      options->progress = 0;
    } else {
      usage_problemf("Unknown option %s", word);
    }
  }
  // current is never held by an entry (it is a fresh copy, a newly parsed setting or null), so it
  // is freed here.
  paired_setting_free(current);
  arg_cursor_free(cursor);
  // For example, "-q a -p fb ss 180 250" with nothing after it ends the run here instead of
  // silently doing nothing.
  if (pending_paired != nullptr) usage_problemf("Option %s needs a read file after it", pending_paired);
  return options;
}

void refmap_options_check(refmap_options_t *options) {
  // Must run after refmap_options_parse, while the pending lists still exist.
  if (options->output_path == nullptr) usage_problem("No output file set");
  // The counts come from the pending lists before they are moved.
  options->reference_file_count = linked_list_get_count(options->pending_references);
  options->read_file_count = linked_list_get_count(options->pending_reads);
  if (options->reference_file_count == 0) usage_problem("No reference files set");
  if (options->read_file_count == 0) usage_problem("No read files set");
  if (options->forward_only && options->backward_only) usage_problem("-f and -b options cannot be used together");
  // For example, -n 13 is refused.
  if (options->move_limit > kRefmapMaxMoveLimit)
    usage_problem("You cannot move the minimum length by more than 12 (-n / --movelimit option).");
  if (options->colour_error_cost != -1 && !options->colour_space)
    usage_problem("Color error cost option can only be used with the \"-c\" option set.");

  // The lists keep the pending order, so read_settings[i] belongs to entry i of read_files. Once
  // the items have moved, the pending lists themselves are freed.
  options->read_files = seq_file_info_list_new(options->pending_reads);
  options->reference_files = seq_file_info_list_new(options->pending_references);
  options->read_settings =
      static_cast<paired_setting_t **>(linked_list_to_array(options->pending_settings, sizeof(paired_setting_t *)));
  options->pending_reads = linked_list_free(options->pending_reads);
  options->pending_references = linked_list_free(options->pending_references);
  options->pending_settings = linked_list_free(options->pending_settings);

  // colour_cost is -y when given, 3 in colour space without -y, and -1 in nucleotide space.
  const int32_t x = options->mismatch_cost;
  if (options->colour_error_cost != -1)
    options->colour_cost = options->colour_error_cost;
  else
    options->colour_cost = options->colour_space ? 3 : -1;
  const int32_t c = options->colour_cost;
  // u is c only when c is given and no more than x, else x+1. For example, x=2 in nucleotide space
  // gives u=3; x=2 with -c -y 1 gives u=1; x=2 with -c alone gives c=3>2, so u=3.
  options->error_unit = (c == -1 || c > x) ? x + 1 : c;
  // Without -e, deletions cost the same as insertions.
  if (options->deletion_cost == -1) options->deletion_cost = options->gap_cost;
  const int32_t u = options->error_unit;
  if (options->score_limit == -1) {
    // The default is 3u-1: with the default x=2 in nucleotide space, u=3 and the limit is 8, as
    // the usage text states.
    options->score_limit = 3 * u - 1;
    return;
  }
  // In colour space a given limit must stay below 3u; x=2 with -y 2 gives u=2, so at most 5.
  if (options->colour_space && options->score_limit >= 3 * u) {
    fprintf(stderr, "Maximum score limit is %d for a mismatch cost of %d and color error cost of %d.\n", 3 * u - 1,
            x, c);
    ryx_exit(1);
  }
  // In either space a given limit must stay below 4(x+1); x=2 allows up to 11.
  if (options->score_limit >= 4 * (x + 1)) {
    fprintf(stderr, "Maximum score limit is %d for a mismatch cost of %d.\n", 4 * (x + 1) - 1, x);
    ryx_exit(1);
  }
}

// Handles the options both after the check (read_settings and the file lists built) and before it
// (entries and settings still on the pending lists).
refmap_options_t *refmap_options_free(refmap_options_t *options) {
  if (options == nullptr) return nullptr;
  // read_file_count is set by the check together with read_settings, so the loop walks exactly the
  // built array.
  for (int32_t i = 0; options->read_settings != nullptr && i < options->read_file_count; i++)
    paired_setting_free(options->read_settings[i]);
  ryx_free(options->read_settings);
  if (options->pending_settings != nullptr) {
    for (linked_list_node_t *node = options->pending_settings->head; node != nullptr; node = node->next)
      paired_setting_free(static_cast<paired_setting_t *>(node->item));
    linked_list_free(options->pending_settings);
  }
  // Any pending list still present owns its entries, so they are freed before the list itself.
  for (linked_list_t *pending : {options->pending_reads, options->pending_references}) {
    if (pending == nullptr) continue;
    for (linked_list_node_t *node = pending->head; node != nullptr; node = node->next)
      seq_file_info_free(static_cast<seq_file_info_t *>(node->item));
    linked_list_free(pending);
  }
  seq_file_info_list_free(options->read_files);
  seq_file_info_list_free(options->reference_files);
  ryx_free(options->output_path);
  ryx_free(options->command_line);
  ryx_free(options);
  return nullptr;
}
