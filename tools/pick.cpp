#include "tools/pick.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "common/arg_cursor.h"
#include "common/clock.h"
#include "common/cpus.h"
#include "common/memory.h"
#include "common/output_file.h"
#include "common/output_paths.h"
#include "common/random_state.h"
#include "common/ryx_exit.h"
#include "common/stdio_name.h"
#include "seqio/fasta_quality_reader.h"
#include "seqio/seq_for_each.h"
#include "seqio/seq_format.h"
#include "seqio/seq_reader.h"
#include "seqio/seq_record.h"
#include "seqio/seq_write.h"
#include "tools/tool_usage.h"

namespace {

// Reads keep the letters of the file: no alphabet is applied.
constexpr uint32_t kLetters = 0;

// The usage text: each entry one paragraph, its lines separated by '\n'.
const char *const kUsageParagraphs[] = {
    "usage: ryx_pick [options] <sequence file>",
    "  Extract a random subset from a sequence file.",
    "Options:",
    "  -h / --help: Display this message.",
    "  -f <fraction> / --fraction <fraction>: The fraction determines the\n"
    "     probability of a given sequence being included in the output.",
    "  -o <file> / --output <file>: Output the result in fasta format.",
    "  -q <file> / --fastq <file>: Output the result in fastq format.",
    "  -p / --paired: Keep pairs together.",
    "  -r <seed> / --seed <seed>: Specify a random seed (integer).",
    "  -s <file> / --quality <file>: Specify separate input quality file.",
    "  -i <file1> <file2> / --interleave <file1> <file2>: Interleave two sequence\n"
    "     files with the same number of sequences. May be used instead of a single\n"
    "     file. This option automatically sets the \"-p\" option.",
};

// A usage problem when a file name given on the command line is empty: the
// run would fail only after reading its input. option names the word the
// name followed, or is null for the sequence file itself.
void refuse_empty_name(const char *path, const char *option) {
  if (path == nullptr || path[0] != '\0') return;
  if (option != nullptr) tool_usage_problem(pick_print_usage, "Empty file name after %s option\n", option);
  tool_usage_problem(pick_print_usage, "The sequence file name is empty.\n");
}

// A usage problem when a file name leads to a standard stream that was
// closed when the program started (common/stdio_name.h); option as above.
void refuse_closed_stream(const char *path, const char *option, stdio_name_use_t use) {
  if (path == nullptr) return;
  if (const char *refusal = stdio_name_refusal(path, option, use)) tool_usage_problem(pick_print_usage, "%s\n", refusal);
}

// The quality record of read, or null without a quality reader. Every
// read's record is checked, kept or not, so that a quality file out of step
// with the reads fails whatever the seed: a record whose values are not as
// many as the read's residues is refused naming its file and number (the
// two files of -s -i give their records in turn).
seq_record_t *next_quality(pick_state_t *state, const seq_record_t *read) {
  if (state->qualities == nullptr) return nullptr;
  seq_record_t *quality = seq_reader_next(state->qualities);
  if (quality == nullptr) ryx_fail("More nucleotide sequences than quality sequences.\n");
  const int64_t files = state->quality_paths[1] != nullptr ? 2 : 1;
  const int64_t taken = state->quality_taken++;
  fasta_qual_check_values(quality, read->length, state->quality_paths[taken % files], taken / files + 1);
  return quality;
}

bool keep(pick_state_t *state) { return random_state_draw_double(state->random) < state->fraction; }

void write_read(pick_state_t *state, const seq_record_t *read, const seq_record_t *quality) {
  if (state->fastq != 0)
    seq_record_write_fastq(state->out, read, quality);
  else
    seq_record_write_fasta(state->out, read);
  // A full disk shows here as soon as a buffer could not be written, long
  // before the end of a large input.
  if (ferror(state->out)) ryx_fail_file("Error writing output file", state->out_path, errno, 1);
}

seq_reader_t *open_quality_reader(const pick_options_t *options) {
  if (options->quality_paths[0] == nullptr) return nullptr;
  seq_reader_t *first =
      seq_reader_open(options->quality_paths[0], 0, kLetters, kSeqFormatFastaQuality, 1, 1, 0);
  if (options->quality_paths[1] == nullptr) return first;
  auto **parts = static_cast<seq_reader_t **>(ryx_malloc(2 * sizeof(seq_reader_t *)));
  parts[0] = first;
  parts[1] = seq_reader_open(options->quality_paths[1], 0, kLetters, kSeqFormatFastaQuality, 1, 1, 0);
  return seq_reader_new_interleaved(parts, 2);
}

// Replacing an input by the output would destroy it; refused before
// anything is written.
void refuse_output_among_inputs(const pick_options_t *options) {
  const char *inputs[] = {options->sequence_paths[0], options->sequence_paths[1], options->quality_paths[0],
                          options->quality_paths[1]};
  for (const char *input : inputs) {
    if (input != nullptr && stdio_name_output_is_input(options->output_path, input)) {
      fprintf(stderr, "The output file %s is also an input file.\n", options->output_path);
      ryx_exit(1);
    }
  }
}

void stream_reads(const pick_options_t *options, pick_state_t *state) {
  // FASTQ output takes the input's own qualities unless a quality file
  // gives them.
  const bool raw = options->fastq != 0 && state->qualities == nullptr;
  const char *first = options->sequence_paths[0];
  if (options->interleave != 0) {
    const char *second = options->sequence_paths[1];
    if (raw)
      seq_for_each_interleaved_with_raw(first, second, kLetters, kSeqMaskReads, 0, pick_on_pair_with_qualities,
                                        state);
    else
      seq_for_each_interleaved(first, second, kLetters, kSeqMaskReads, 0, pick_on_pair, state);
  } else if (options->paired != 0) {
    if (raw)
      seq_for_each_pair_with_raw(first, kLetters, kSeqMaskReads, 0, pick_on_pair_with_qualities, state);
    else
      seq_for_each_pair(first, kLetters, kSeqMaskReads, 0, pick_on_pair, state);
  } else {
    if (raw)
      seq_for_each_with_raw(first, kLetters, kSeqMaskReads, 0, pick_on_read_with_quality, state);
    else
      seq_for_each(first, kLetters, kSeqMaskReads, 0, pick_on_read, state);
  }
}

}  // namespace

void pick_print_usage() {
  tool_usage_print(kUsageParagraphs, std::size(kUsageParagraphs), "ryx_assembly_version");
}

void pick_parse_command_line(int argc, char **argv, pick_options_t *options) {
  memset(options, 0, sizeof *options);
  options->fraction = kPickFractionUnset;
  arg_cursor_t *cursor = arg_cursor_new(argc, argv);
  bool fraction_given = false;
  // The words the file names followed, for the messages about empty names.
  const char *output_option = nullptr, *quality_option = nullptr, *interleave_option = nullptr;

  char *word;
  while ((word = arg_cursor_next_option(cursor)) != nullptr) {
    if (tool_usage_option_is(word, "-h", "--help")) {
      pick_print_usage();
    } else if (tool_usage_option_is(word, "-o", "--output") || tool_usage_option_is(word, "-q", "--fastq")) {
      const bool fastq = tool_usage_option_is(word, "-q", "--fastq");
      if (fastq && options->fastq != 0) tool_usage_problem(pick_print_usage, "Fastq option used twice.\n");
      if (options->output_path != nullptr) tool_usage_problem(pick_print_usage, "Only one output file allowed.\n");
      output_option = word;
      options->output_option = word;
      options->output_path = arg_cursor_next(cursor);
      if (options->output_path == nullptr)
        tool_usage_problem(pick_print_usage, "No output file set after %s option.\n", word);
      options->fastq = fastq ? 1 : 0;
    } else if (tool_usage_option_is(word, "-f", "--fraction")) {
      if (fraction_given) tool_usage_problem(pick_print_usage, "Fraction file option used twice.\n");
      fraction_given = true;
      // Strictly between 0 and 1: a fraction of 0 or 1 would keep no read
      // or every read.
      char text[kArgProblemSize];
      if (arg_cursor_value_double(cursor, word, 0.0, 1.0, 1, &options->fraction, text) != kNumberWordOk)
        tool_usage_problem(pick_print_usage, "Wrong fraction given. %s.\n", text);
    } else if (tool_usage_option_is(word, "-p", "--paired")) {
      if (options->paired != 0) tool_usage_problem(pick_print_usage, "Paired option used twice.\n");
      options->paired = 1;
    } else if (tool_usage_option_is(word, "-r", "--seed")) {
      if (options->seed_given != 0) tool_usage_problem(pick_print_usage, "Seed option used twice.\n");
      // The seed is 32 bits wide: 0 to 4294967295, and the negative
      // numbers that earlier runs took as their two's-complement values.
      int64_t seed = 0;
      char text[kArgProblemSize];
      if (arg_cursor_value_int(cursor, word, INT32_MIN, UINT32_MAX, &seed, text) != kNumberWordOk)
        tool_usage_problem(pick_print_usage, "Wrong seed given. %s.\n", text);
      options->seed = static_cast<uint32_t>(seed);
      options->seed_given = 1;
    } else if (tool_usage_option_is(word, "-s", "--quality")) {
      if (options->quality_paths[0] != nullptr)
        tool_usage_problem(pick_print_usage, "Quality file option used twice.\n");
      quality_option = word;
      const char *path = arg_cursor_next(cursor);
      if (path == nullptr) tool_usage_problem(pick_print_usage, "No quality file given.\n");
      if (tool_usage_option_is(path, "-i", "--interleave")) {
        quality_option = path;
        options->quality_paths[0] = arg_cursor_next(cursor);
        options->quality_paths[1] = options->quality_paths[0] != nullptr ? arg_cursor_next(cursor) : nullptr;
        if (options->quality_paths[1] == nullptr)
          tool_usage_problem(pick_print_usage, "Two sequence files should be given for interleaved option.\n");
      } else {
        options->quality_paths[0] = path;
      }
    } else if (tool_usage_option_is(word, "-i", "--interleave")) {
      interleave_option = word;
      options->interleave = 1;
      options->paired = 1;
      break;
    } else {
      tool_usage_problem(pick_print_usage, "Unknown option %s\n", word);
    }
  }

  options->sequence_paths[0] = arg_cursor_next(cursor);
  if (options->interleave != 0 && options->sequence_paths[0] != nullptr)
    options->sequence_paths[1] = arg_cursor_next(cursor);
  const char *extra = arg_cursor_next(cursor);
  arg_cursor_free(cursor);

  if (options->sequence_paths[0] == nullptr) tool_usage_problem(pick_print_usage, "No sequence file given.\n");
  if (!fraction_given) tool_usage_problem(pick_print_usage, "No fraction parameter provided.\n");
  if (options->interleave != 0 && options->sequence_paths[1] == nullptr)
    tool_usage_problem(pick_print_usage, "Two sequence files should be given for interleaved option.\n");
  if (extra != nullptr) tool_usage_problem(pick_print_usage, "Too many options.\n");
  if (options->quality_paths[0] != nullptr && options->fastq == 0)
    tool_usage_problem(pick_print_usage,
                       "Quality file given, but output has no quality (fastq format not used for\noutput).\n");
  if (options->output_path == nullptr)
    tool_usage_problem(pick_print_usage,
                       "No output file specified. Use the -o or -q option to specify an output file\n");
  refuse_empty_name(options->output_path, output_option);
  for (const char *path : options->quality_paths) refuse_empty_name(path, quality_option);
  for (const char *path : options->sequence_paths) refuse_empty_name(path, interleave_option);
  // Every name may be "-"; one that leads to a standard stream closed at
  // the start is refused.
  refuse_closed_stream(options->output_path, output_option, kStdioNameOutputStream);
  for (const char *path : options->quality_paths) refuse_closed_stream(path, quality_option, kStdioNameInputStream);
  for (const char *path : options->sequence_paths)
    refuse_closed_stream(path, interleave_option, kStdioNameInputStream);
}

int pick_run(const pick_options_t *options) {
  // A name of the regular file of a descriptor the run was given for
  // writing (standard output, "2>> log", "3>> file") other than those of the
  // descriptor itself (the file's own path, a link to it) would be renamed
  // over it, taking the place of what the file held.
  const output_path_t output_path = {options->output_option, options->output_path};
  output_paths_refuse_descriptor_files(&output_path, 1, kStdioNameOutputStream);
  refuse_output_among_inputs(options);
  output_file_t *output = output_file_open_stream(options->output_path);
  if (output == nullptr) {
    fprintf(stderr, "Problem opening output file %s: %s\n", options->output_path, strerror(errno));
    ryx_exit(1);
  }

  pick_state_t state;
  state.out = output->file;
  state.out_path = options->output_path;
  state.fraction = options->fraction;
  state.fastq = options->fastq;
  state.random = random_state_new_seeded(options->seed_given != 0 ? options->seed : time_get_usec32());
  state.qualities = open_quality_reader(options);
  state.quality_paths[0] = options->quality_paths[0];
  state.quality_paths[1] = options->quality_paths[1];
  state.quality_taken = 0;

  if (get_number_of_cpus() > kPickMaxWorkers) set_number_of_cpus(kPickMaxWorkers);
  stream_reads(options, &state);

  if (state.qualities != nullptr) {
    seq_record_t *left = seq_reader_next(state.qualities);
    if (left != nullptr) ryx_fail("More quality sequences than nucleotide sequences\n");
  }
  // Every input is closed before the output is committed: a failing close
  // ends the run with the earlier output file as it was.
  state.qualities = seq_reader_free(state.qualities);
  state.random = random_state_free(state.random);
  errno = 0;
  if (output_file_commit(output) != 0) ryx_fail_file("Error closing output file", options->output_path, errno, 1);
  return 0;
}

void pick_on_read(seq_record_t *read, void *user) {
  auto *state = static_cast<pick_state_t *>(user);
  seq_record_t *quality = next_quality(state, read);
  if (keep(state)) write_read(state, read, quality);
  seq_record_release(quality);
}

void pick_on_read_with_quality(seq_record_t *read, seq_record_t *quality, void *user) {
  auto *state = static_cast<pick_state_t *>(user);
  if (keep(state)) write_read(state, read, quality);
}

void pick_on_pair(seq_record_t *read1, seq_record_t *read2, void *user) {
  auto *state = static_cast<pick_state_t *>(user);
  seq_record_t *quality1 = next_quality(state, read1);
  seq_record_t *quality2 = next_quality(state, read2);
  if (keep(state)) {
    write_read(state, read1, quality1);
    write_read(state, read2, quality2);
  }
  seq_record_release(quality1);
  seq_record_release(quality2);
}

void pick_on_pair_with_qualities(seq_record_t *read1, seq_record_t *quality1, seq_record_t *read2,
                                 seq_record_t *quality2, void *user) {
  auto *state = static_cast<pick_state_t *>(user);
  if (keep(state)) {
    write_read(state, read1, quality1);
    write_read(state, read2, quality2);
  }
}
