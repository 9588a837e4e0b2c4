/*
 * Parses the mapper's command line into a mapper_parser_t: each option has a handler that consumes
 * its words through CmdLineArgs and either stores a value in the options' MapperParameters or
 * opens and collects reference and read files. Settings that apply to the next file (-z for the
 * next -d; -p, --type and --readoffset for the next -q, and -p also for -i) are held as pending
 * values together with the place of their option. The file handler that takes them clears that
 * place, and mapper_check_pending_settings reports the places still set once the whole command
 * line was read. Output files are only checked and named here, never created. Helpers recognise
 * index files by their first bytes, derive a thread count from a memory budget and free what the
 * parser opened.
 */
#include "fm/mapper/mapper_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "common/cpus.h"
#include "common/number_word.h"
#include "common/output_paths.h"
#include "common/stdio_name.h"
#include "common/string_builder.h"
#include "fm/index/index_file.h"
#include "fm/mapper/mapper.h"
#include "fm/mapper/mapper_output.h"
#include "fm/mapper/mapper_parameters.h"
#include "fm/runtime/buffered_reader.h"
#include "fm/runtime/file.h"

// BOLD and PLAIN are the ANSI escape sequences that switch to bold text and back; problem messages
// wrap option and file names in them.
#define BOLD "\33[1m"
#define PLAIN "\33[0m"

namespace {

// Largest --readoffset: 10^18, beyond the 32-bit integers of the parser.
constexpr int64_t kMaxReadOffset = 1000000000000000000LL;

// An integer within [min, max]; false after the consumer recorded the
// problem.
bool bounded(CmdLineArgs *args, long long min, long long max, long long *value) {
  // The consumer returns 0 when it took a value in range; any other result means it already
  // recorded the problem, so handlers just return without storing anything.
  return args->internal_consume_bounded_integer(min, max, value) == 0;
}

// ---- references and reads

// True when path names a regular file, through any symbolic links.
bool is_regular_file(std::string const &path) {
  std::error_code error;
  // The error_code overload does not throw: a missing path or a failed status gives false, which
  // the caller treats as not a regular file.
  return std::filesystem::is_regular_file(path, error);
}

// The place of the handler's option and the words it consumed so far.
pending_option_t option_place(CmdLineArgs const *args) {
  pending_option_t place;
  // first is the word after the option, so first - 1 is the option word itself and last is the
  // final word it consumed; for "-p fb ss 50 250" with -p at word 5 and 4 words consumed, the
  // place is word 5, last 9. A default place has word 0, the program name, which never marks an
  // option.
  place.word = args->first - 1;
  place.last = args->first - 1 + args->consumed;
  return place;
}

void handle_references(mapper_parser_t *o, CmdLineArgs *args) {
  // The word was meant as the reference file -z waits for, even when it
  // cannot be opened (that problem is reported on its own).
  o->circular_option = {};
  File *file = nullptr;
  if (args->internal_consume_file(&file) != 0) {
    // A -z is spent by the word that followed it, even when that word could not be opened.
    o->pending_circular = false;
    return;
  }
  Reader *source = file;
  // is_mapping_index peeks at the first bytes through a BufferedReader, so an unbuffered file is
  // wrapped; the cast below treats a buffered File as one.
  if (!file->is_buffered()) source = new BufferedReader(file);
  reference_file_t entry;
  entry.name = file->name();
  entry.source = source;
  entry.circular = o->pending_circular;
  // Clearing the flag makes -z apply to the next reference only.
  o->pending_circular = false;
  if (is_mapping_index(static_cast<BufferedReader *>(source))) {
    o->index_references.push_back(std::move(entry));
  } else if (stdio_name_is_dash(entry.name.c_str()) || !is_regular_file(entry.name)) {
    // A FASTA reference is opened here to tell its kind and again, by its
    // name, when it is indexed: a pipe or a device would give nothing the
    // second time (an index file is read once, from this opening). "-",
    // standard input, is no FASTA reference, whatever it is.
    if (const char *refusal = stdio_name_refusal(entry.name.c_str(), args->option_word, kStdioNameInputFile))
      args->user_add_problem("%s: a FASTA reference is read twice.", refusal);
    else
      args->user_add_problem("FASTA reference " BOLD "%s" PLAIN " must be a regular file: it is read twice.",
                             entry.name.c_str());
    args->argument_was_invalid();
    // A refused reference goes into neither list, so its reader is deleted here rather than by
    // mapper_parser_release.
    delete source;
  } else {
    o->fasta_references.push_back(std::move(entry));
  }
}

void handle_circular(mapper_parser_t *o, CmdLineArgs *args) {
  o->pending_circular = true;
  // The place lets mapper_check_pending_settings report a -z that no -d follows.
  o->circular_option = option_place(args);
}

// An output is only named here; the file is made once the whole command
// line and the references were accepted, so a rejected run never truncates
// an existing file. "-" is refused where use needs a regular file, and any
// name that leads to a standard stream closed at the start is refused, as
// is a name of the regular file of a descriptor the run was given for
// writing (standard output, standard error, "3>> file") that the output
// would be renamed over (for the index, one other than the descriptor's own
// names, which take it in place). False after recording the problem.
bool take_output_path(CmdLineArgs *args, std::string *path, stdio_name_use_t use) {
  char const *word = nullptr;
  if (args->internal_consume_file_name(&word) != 0) return false;
  const char *refusal = stdio_name_refusal(word, args->option_word, use);
  // The descriptor refusal is checked only when the stdio-name check found nothing, so one problem
  // is reported per name.
  if (refusal == nullptr) refusal = output_paths_descriptor_refusal(word, args->option_word, use);
  if (refusal != nullptr) {
    args->user_add_problem("%s.", refusal);
    args->argument_was_invalid();
    return false;
  }
  // Only checks that the name could be opened, passing true for stream use (the index output); the
  // result is an errno code, shown through strerror.
  const int error = MapperOutput::check(word, use == kStdioNameOutputStream);
  if (error != 0) {
    args->user_add_problem("Could not open " BOLD "%s" PLAIN ": %s.", word, strerror(error));
    args->argument_was_invalid();
    return false;
  }
  *path = word;
  return true;
}

void handle_index_output(mapper_parser_t *o, CmdLineArgs *args) {
  // The index output may be a stream; the result file gets the file use and the further checks of
  // handle_output.
  take_output_path(args, &o->index_output, kStdioNameOutputStream);
}

// The result file is completed by writing its header last, after going
// back to its start: a pipe, a terminal or a device cannot take it, and
// would fail only after all the mapping.
void handle_output(mapper_parser_t *o, CmdLineArgs *args) {
  if (!take_output_path(args, &o->output, kStdioNameOutputFile)) return;
  // A refusal specific to result files; on it, as on the stat check below, the accepted name is
  // cleared again so a refused path is never kept.
  if (const char *refusal = output_paths_stream_refusal(o->output.c_str(), args->option_word)) {
    args->user_add_problem("%s.", refusal);
    args->argument_was_invalid();
    o->output.clear();
    return;
  }
  struct stat st;
  // stat fails for a file not made yet, which is accepted: only an existing path of another kind,
  // such as a pipe, device or directory, is refused.
  if (stat(o->output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    args->user_add_problem("The result file " BOLD "%s" PLAIN " of " BOLD "%s" PLAIN
                           " must be a regular file: its header is written last.",
                           o->output.c_str(), args->option_word);
    args->argument_was_invalid();
    o->output.clear();
  }
}

// A -q word: also when it cannot be opened it was meant as the read file
// that pending settings wait for.
void handle_reads(mapper_parser_t *o, CmdLineArgs *args) {
  // This -q satisfies pending -p, --type and --readoffset, so their places are cleared for the
  // final check.
  o->paired_option = {};
  o->technology_option = {};
  o->read_offset_option = {};
  File *file = nullptr;
  if (args->internal_consume_file(&file) != 0) {
    // The read offset applies to one file only and is reset even when the file failed to open; the
    // pending technology and paired settings are not reset and carry on to every later -q until
    // changed.
    o->pending_read_offset = 0;
    return;
  }
  read_file_t entry;
  entry.first = file;
  entry.technology = o->pending_technology;
  entry.paired = o->pending_paired;
  entry.paired_settings = o->pending_paired_settings;
  entry.read_offset = o->pending_read_offset;
  o->pending_read_offset = 0;
  o->read_files.push_back(entry);
}

void handle_paired(mapper_parser_t *o, CmdLineArgs *args) {
  static char const *modes[] = {"ff", "fb", "bf", "bb", "no"};
  static char const *distances[] = {"ss", "se", "es", "ee"};
  long long mode = 0, distance = 0, minimum = 0, maximum = 0;
  // Set before consuming so that any refused word leaves it true; handle_interleave reads it to
  // avoid a second problem about a missing -p.
  o->paired_refused = true;
  if (args->internal_consume_specific_string(5, modes, &mode) != 0) return;
  // "no" (position 4) turns pairing off for the following read files and takes no further words.
  if (mode == 4) {
    o->paired_refused = false;
    o->pending_paired = false;
    o->paired_option = option_place(args);
    return;
  }
  if (args->internal_consume_specific_string(4, distances, &distance) != 0) return;
  if (!bounded(args, 0, 100000, &minimum)) return;
  // The maximum is bounded below by the minimum, so max >= min; "fb ss 50 250" gives mode 1,
  // distance mode 0, distances 50 and 250.
  if (!bounded(args, minimum, 100000, &maximum)) return;
  o->paired_refused = false;
  o->pending_paired = true;
  o->paired_option = option_place(args);
  // Settings are stored only after all four words were accepted, so a refused -p leaves the
  // previous ones in force.
  o->pending_paired_settings.mode = static_cast<uint32_t>(mode);
  o->pending_paired_settings.distance_mode = static_cast<uint32_t>(distance);
  o->pending_paired_settings.min_distance = static_cast<uint32_t>(minimum);
  o->pending_paired_settings.max_distance = static_cast<uint32_t>(maximum);
}

void handle_interleave(mapper_parser_t *o, CmdLineArgs *args) {
  File *first = nullptr, *second = nullptr;
  // Both files are consumed even when the first fails, so both words are taken from the command
  // line either way.
  const int a = args->internal_consume_file(&first);
  const int b = args->internal_consume_file(&second);
  // After a refused -p only that value's problem is shown: the -i did
  // have its -p.
  if (!o->pending_paired && !o->paired_refused)
    args->user_add_problem("The -i/--interleave parameter must have a preceding -p/--paired parameter.");
  // The pair took the paired settings (the technology and the read offset
  // apply to -q files only).
  o->paired_option = {};
  // A failed or unpaired interleave keeps no entry, so the files opened here are deleted; delete
  // on a null pointer does nothing.
  if (a != 0 || b != 0 || !o->pending_paired) {
    delete first;
    delete second;
    return;
  }
  read_file_t entry;
  entry.first = first;
  entry.second = second;
  // Interleaved pairs always use the normal technology and offset 0, whatever --type or
  // --readoffset is pending.
  entry.technology = kMapperReadNormal;
  entry.paired = true;
  entry.paired_settings = o->pending_paired_settings;
  entry.read_offset = 0;
  o->read_files.push_back(entry);
}

// A whole number up to 10^18: offsets reach past the 32-bit integers of
// the generic consumer.
void handle_read_offset(mapper_parser_t *o, CmdLineArgs *args) {
  char const *word = nullptr;
  if (args->internal_consume_string(&word) != 0) return;
  int64_t value = 0;
  // Accepts 0 to kMaxReadOffset; any status other than ok or malformed is reported as out of
  // range.
  const number_word_status_t status = number_word_parse_int(word, 0, kMaxReadOffset, &value);
  if (status == kNumberWordMalformed) {
    args->argument_had_a_problem("must be an integer.");
    return;
  }
  if (status != kNumberWordOk) {
    args->argument_had_a_problem("must be an integer between 0 and %llu.",
                                 static_cast<unsigned long long>(kMaxReadOffset));
    return;
  }
  // The range check keeps value non-negative, so the conversion to unsigned keeps its value.
  o->pending_read_offset = static_cast<uint64_t>(value);
  o->read_offset_option = option_place(args);
}

void handle_type(mapper_parser_t *o, CmdLineArgs *args) {
  static char const *types[] = {"normal", "pacbio"};
  long long type = 0;
  if (args->internal_consume_specific_string(2, types, &type) != 0) return;
  // The word's position is the MapperReadType value: normal 0, pacbio 1.
  o->pending_technology = static_cast<uint32_t>(type);
  o->technology_option = option_place(args);
}

// ---- scoring

void handle_normal_type_limit(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (bounded(args, 500, 15000, &v)) o->parameters->normal_type_limit = static_cast<uint32_t>(v);
}

void handle_match_score(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (bounded(args, 1, 10, &v)) o->parameters->match_score = static_cast<uint32_t>(v);
}

void handle_mismatch_cost(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (bounded(args, 1, 10, &v)) o->parameters->mismatch_cost = static_cast<uint32_t>(v);
}

void handle_gap_cost(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (!bounded(args, 1, 3, &v)) return;
  o->parameters->gap_cost = static_cast<uint32_t>(v);
  // The deletion cost follows -g unless -e was given; both are once-only, so order does not
  // matter: "-e 1 -g 2" and "-g 2 -e 1" both give gap cost 2 and deletion cost 1.
  if (!o->deletion_cost_given) o->parameters->deletion_cost = static_cast<uint32_t>(v);
}

void handle_gap_open(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (!bounded(args, 0, 10, &v)) return;
  o->parameters->gap_open = static_cast<uint32_t>(v);
  // Same rule for the open cost and -E.
  if (!o->deletion_open_given) o->parameters->deletion_open = static_cast<uint32_t>(v);
}

void handle_deletion_cost(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (!bounded(args, 1, 3, &v)) return;
  o->parameters->deletion_cost = static_cast<uint32_t>(v);
  o->deletion_cost_given = true;
}

void handle_deletion_open(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (!bounded(args, 0, 10, &v)) return;
  o->parameters->deletion_open = static_cast<uint32_t>(v);
  o->deletion_open_given = true;
}

void handle_align_mode(mapper_parser_t *o, CmdLineArgs *args) {
  // The position of a word is the align mode itself: 0 local, 3 global.
  static char const *modes[] = {"local", nullptr, nullptr, "global"};
  long long mode = 0;
  if (args->internal_consume_specific_string(4, modes, &mode) == 0)
    o->parameters->align_mode = static_cast<uint32_t>(mode);
}

void handle_forward_only(mapper_parser_t *o, CmdLineArgs *args) {
  // Bit 0 of strand_mask is the forward strand and bit 1 the backward one; after --backwardonly
  // the mask is 2, so a later --forwardonly finds bit 0 clear and is refused, and the mirror check
  // below covers the other order.
  if ((o->parameters->strand_mask & 1) == 0) {
    args->user_add_problem("Unable to combine the " BOLD "--forwardonly" PLAIN " option with the " BOLD
                           "--backwardonly" PLAIN " option.");
    return;
  }
  o->parameters->strand_mask = 1;
}

void handle_backward_only(mapper_parser_t *o, CmdLineArgs *args) {
  if ((o->parameters->strand_mask & 2) == 0) {
    args->user_add_problem("Unable to combine the " BOLD "--backwardonly" PLAIN " option with the " BOLD
                           "--forwardonly" PLAIN " option.");
    return;
  }
  o->parameters->strand_mask = 2;
}

void handle_bisulphite(mapper_parser_t *o, CmdLineArgs *) { o->parameters->bisulphite = true; }
void handle_non_directional(mapper_parser_t *o, CmdLineArgs *) { o->parameters->non_directional = true; }
void handle_longest_only(mapper_parser_t *o, CmdLineArgs *) { o->parameters->longest_only = true; }
void handle_mapq(mapper_parser_t *o, CmdLineArgs *) { o->parameters->mapping_quality = true; }
void handle_sensitive(mapper_parser_t *o, CmdLineArgs *) { o->parameters->sensitive = true; }

void handle_min_seed_length(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (bounded(args, 10, 99, &v)) o->parameters->min_seed_length = static_cast<uint32_t>(v);
}

// ---- reporting

void handle_repeat(mapper_parser_t *o, CmdLineArgs *args) {
  static char const *modes[] = {"random", "ignore"};
  long long mode = 0;
  if (args->internal_consume_specific_string(2, modes, &mode) == 0)
    o->parameters->repeat_mode = static_cast<uint32_t>(mode);
}

void handle_max_align(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (bounded(args, 1, 1000000, &v)) o->parameters->max_align = static_cast<uint32_t>(v);
}

void handle_similarity(mapper_parser_t *o, CmdLineArgs *args) {
  r32 v;
  if (args->internal_consume_rational(&v) == 0) o->parameters->similarity = v;
}

void handle_length_fraction(mapper_parser_t *o, CmdLineArgs *args) {
  r32 v;
  if (args->internal_consume_rational(&v) == 0) o->parameters->length_fraction = v;
}

// ---- resources

void handle_no_progress(mapper_parser_t *o, CmdLineArgs *) { o->parameters->progress_off = true; }

void handle_cpus(mapper_parser_t *, CmdLineArgs *args) {
  long long v;
  // The thread count is set globally, not in the parameters.
  if (bounded(args, 1, kCpusOptionMax, &v)) set_number_of_cpus(static_cast<int>(v));
}

void handle_index_memory(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  if (bounded(args, 1, 1000000, &v)) o->parameters->index_memory_mb = static_cast<uint64_t>(v);
}

void handle_mapper_memory(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  // At least 4000 MB, because mapper_memory_threads keeps 3 GiB aside before sharing the rest
  // among threads.
  if (bounded(args, 4000, 1000000, &v)) o->parameters->mapper_memory_mb = static_cast<uint64_t>(v);
}

void force_extender_use(mapper_parser_t *o, CmdLineArgs *args) {
  static char const *extenders[] = {nullptr, "full", "dropoff"};
  long long choice = 0;
  // The words give 1 for full and 2 for dropoff; position 0 holds no word.
  if (args->internal_consume_specific_string(3, extenders, &choice) == 0)
    o->parameters->forced_extender = static_cast<uint32_t>(choice);
}

void handle_index_pos_rate(mapper_parser_t *o, CmdLineArgs *args) {
  long long v;
  // The value is a shift: 4 stores 4, meaning every 16th position as the help text puts it.
  if (bounded(args, 1, 16, &v)) o->parameters->position_sampling_shift = static_cast<uint8_t>(v);
}

using HandlerFunction = void (*)(mapper_parser_t *, CmdLineArgs *);

CmdLineParser<mapper_parser_t>::Handler bind(HandlerFunction f) {
  // Adapts a plain handler to the parser's handler type, which passes the options by reference; f
  // is captured by value.
  return [f](mapper_parser_t &o, CmdLineArgs *args) { f(&o, args); };
}

}  // namespace

std::string build_version_string() {
  StringBuilder text;
  text.printf("%d.%d.%d.%d", 23, 0, 0, 263791);
  return text.take();
}

bool is_mapping_index(BufferedReader *source) {
  // Needs four bytes at the current position; when fewer are buffered a new block is requested,
  // and fewer than four after that, as in a shorter file, means no index. The position is not
  // advanced, so later reading starts from the file's first byte.
  if (source->end() - source->position() < 4 && source->reserveNewBlock(4) < 4) return false;
  return is_index_file_magic(source->buffer() + source->position());
}

void mapper_register_options(CmdLineParser<mapper_parser_t> &p) {
  constexpr unsigned once = kCmdLineOnce;
  constexpr unsigned collect = kCmdLineCollecting;
  constexpr unsigned hidden = kCmdLineHidden;
  p.add("references", 'd', "", collect, bind(handle_references), "Reference database file(s) to use.");
  p.add("circular", 'z', "d", 0, bind(handle_circular),
        "Indicate that the following reference file contains circular sequences, eg. -d -z mito.fa.");
  p.add("indexoutput", 'n', "d", once, bind(handle_index_output), "Save index to file, eg. hg19.idx.");
  p.add_spacer();
  p.add("reads", 'q', "do", collect, bind(handle_reads), "Read file(s) to use, eg. read.fastq.");
  p.add("paired", 'p', "q", 0, bind(handle_paired), "Set paired parameters, eg. fb ss 50 250.");
  p.add("interleave", 'i', "p", 0, bind(handle_interleave),
        "Form read pairs by interleaving two files, eg. -i mate1.fastq mate2.fastq.");
  p.add("readoffset", ' ', "", 0, bind(handle_read_offset),
        "Add an offset to the read indexes of the next read file.");
  p.add("type", ' ', "", 0, bind(handle_type),
        "Set technology hint to " BOLD "normal" PLAIN " or " BOLD "pacbio" PLAIN " (default is normal).");
  p.add("normaltypelimit", 'S', "qM", once, bind(handle_normal_type_limit),
        "Switch to long read mapping for reads beyond this length (default is 500).");
  p.add_spacer();
  p.add("output", 'o', "q", once, bind(handle_output), "Resulting alignments, eg. result.nyr.");
  p.add_spacer();
  p.add("matchscore", 'm', "q", once, bind(handle_match_score), "Set match score (integer range 1 to 10, default 1).");
  p.add("mismatchcost", 'x', "q", once, bind(handle_mismatch_cost),
        "Set mismatch cost (integer range 1 to 10, default 2).");
  p.add("gapcost", 'g', "q", once, bind(handle_gap_cost),
        "Set insertion and deletion cost (integer range 1 to 3, default 3).");
  p.add("gapopen", 'G', "q", once, bind(handle_gap_open),
        "Set affine insertion and deletion open cost (integer from 0 to 10, default 0 (linear)).");
  p.add("deletioncost", 'e', "q", once, bind(handle_deletion_cost),
        "Set deletion cost (integer range 1 to 3, default is gapcost).");
  p.add("deletionopen", 'E', "q", once, bind(handle_deletion_open),
        "Set affine deletion open cost (integer from 0 to 10, default is gapopen).");
  p.add_spacer();
  p.add("alignmode", 'a', "q", once, bind(handle_align_mode),
        "Set " BOLD "local" PLAIN " or " BOLD "global" PLAIN " alignment mode (default local).");
  p.add("forwardonly", 'f', "q", once, bind(handle_forward_only), "Restrict mapping to the forward strand.");
  p.add("backwardonly", 'b', "q", once, bind(handle_backward_only), "Restrict mapping to the backward strand.");
  p.add("bisulphite", ' ', "", once, bind(handle_bisulphite), "Enable bisulphite indexing/mapping mode.");
  p.add("nondirectional", ' ', "", once | hidden, bind(handle_non_directional),
        "Map bisulphite reads in all four conversions.");
  p.add("longestonly", ' ', "", once | hidden, bind(handle_longest_only), "Keep only the longest seeds.");
  p.add("mapq", ' ', "", once, bind(handle_mapq), "Calculate mapping quality scores.");
  p.add("min-seed-length", ' ', "", once, bind(handle_min_seed_length), "Minimum seed length for the read mapper");
  p.add("sensitive", ' ', "", once, bind(handle_sensitive), "Enable sensitive mode to improve read mapper sensitivity");
  p.add_spacer();
  p.add("repeat", 'r', "q", once, bind(handle_repeat),
        "Report " BOLD "random" PLAIN " hits for multi-hits or " BOLD "ignore" PLAIN " them (default random).");
  p.add("maxalign", 't', "q", once, bind(handle_max_align),
        "Set the maximum number of hits to report for each read (default 1).");
  p.add("similarity", 's', "q", once, bind(handle_similarity), "Set similarity score (default 0.8).");
  p.add("lengthfraction", 'l', "q", once, bind(handle_length_fraction), "Set length fraction (default 0.5).");
  p.add_spacer();
  p.add("noprogress", ' ', "", once, bind(handle_no_progress), "Hide progress indicator.");
  p.add("cpus", ' ', "", once, bind(handle_cpus),
        "Restrict the number of threads to be used, eg. --cpus 20 (default one per processor the run may use).");
  p.add("indexmemory", ' ', "", once | hidden, bind(handle_index_memory),
        "Restrict the amount of memory (MB) to use while building indexes.");
  p.add("mappermemory", 'M', "q", once, bind(handle_mapper_memory),
        "Restrict the amount of memory (MB) to use during mapping. Overrides --cpus parameter.");
  p.add("force-extender", ' ', "", hidden, bind(force_extender_use), "Force the full or the drop-off extender.");
  p.add("index-pos-rate", ' ', "", hidden, bind(handle_index_pos_rate), "Sample every 2^n-th index position.");
  p.add("help", 'h', "", kCmdLineHelp | hidden, nullptr, "Print this usage text.");
  // The final check runs after the whole command line, so pending options left without their file
  // are found.
  p.set_final_check(mapper_check_pending_settings);
}

void mapper_check_pending_settings(mapper_parser_t &options, CmdLineParserBase &parser) {
  struct Pending {
    pending_option_t place;
    char const *needs;
  };
  // Each entry pairs the place of an option that waits for a file with the kind of file it needs;
  // a file handler that took the setting has cleared the place to zero.
  Pending pending[] = {{options.circular_option, "a reference file"},
                       {options.paired_option, "a read file"},
                       {options.technology_option, "a read file"},
                       {options.read_offset_option, "a read file"}};
  // In command-line order.
  std::sort(std::begin(pending), std::end(pending),
            [](const Pending &a, const Pending &b) { return a.place.word < b.place.word; });
  for (const Pending &p : pending) {
    // An entry is reported only when its option was seen and its last consumed word lies inside
    // argv; the missing argument is marked after that last word.
    if (p.place.word == 0 || static_cast<int>(p.place.last) >= parser.argc()) continue;
    parser.add_problem("Option " BOLD "%s" PLAIN " needs %s after it.", parser.argv()[p.place.word], p.needs);
    parser.add_missing_argument(p.place.last);
  }
}

uint64_t mapper_memory_threads(uint64_t mapper_memory_mb, uint32_t normal_type_limit) {
  // 3 GiB is kept aside and each thread needs 48 * limit^2 bytes: with 4000 MB and limit 500,
  // (4194304000 - 3221225472) / 12000000 gives 81 threads.
  const uint64_t fixed = 3ULL << 30;
  const uint64_t budget = mapper_memory_mb << 20;
  const uint64_t limit = normal_type_limit;
  const uint64_t threads = budget > fixed ? (budget - fixed) / (48 * limit * limit) : 0;
  // A budget at or below the fixed part, or smaller than one thread's share (limit 15000 needs
  // 10.8e9 bytes), still gives one thread.
  return threads < 1 ? 1 : threads;
}

void mapper_parser_release(mapper_parser_t *options) {
  // Every source and both files of each read entry are deleted, then the lists cleared, so a
  // second call deletes nothing twice.
  for (reference_file_t &r : options->fasta_references) delete r.source;
  for (reference_file_t &r : options->index_references) delete r.source;
  options->fasta_references.clear();
  options->index_references.clear();
  for (read_file_t &f : options->read_files) {
    delete f.first;
    delete f.second;
  }
  options->read_files.clear();
}
