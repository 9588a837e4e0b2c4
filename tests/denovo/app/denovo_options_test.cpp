// Command line of the assembler: entries with their paired setting and
// fragment mode, the per-entry flags the stages get, number values and
// empty file names, stage bookkeeping, the automatic word size and the
// feature format by name. Bad command lines of every other kind are checked
// end to end on the program itself.
#include "common/cpus.h"
#include "denovo/app/denovo_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Parses the words (after a program name) into options.
struct Parsed {
  // Owns the text of every word, the program name included; argv points into these strings, so
  // they must stay unchanged for as long as argv is used.
  std::vector<std::string> words;
  // Filled only after the program name is inserted, so no later insert can move the strings these
  // pointers lead to.
  std::vector<char *> argv;
  // Value-initialized, so every field starts at zero before the parse fills it.
  denovo_options_t options{};

  // The parse expects a program name in argv[0], as main receives it; derive runs after the parse
  // because the tests read values that need both.
  explicit Parsed(std::vector<std::string> w) : words(std::move(w)) {
    words.insert(words.begin(), "ryx_denovo");
    for (auto &word : words) argv.push_back(word.data());
    denovo_options_parse(static_cast<int>(argv.size()), argv.data(), &options);
    denovo_options_derive(&options);
  }
  // Frees the options when each test's Parsed leaves scope.
  ~Parsed() { denovo_options_free(&options); }
};

TEST(DenovoOptions, EntriesTakeTheSettingAndModeInForce) {
  // Traced: "-p d fb ss 180 250" pairs a.fa and b.fa and keeps them out of the fragments; "-p no"
  // ends the pairing for c.fa; "-g ignore" keeps d.fa out; "-p ff ee 10 20" with "-g use" pairs
  // e1.fa with e2.fa through -i, which makes one entry, so five in all.
  Parsed p({"-o", "out.fa", "-p", "d", "fb", "ss", "180", "250", "-q", "a.fa", "b.fa", "-p", "no", "c.fa", "-g",
            "ignore", "d.fa", "-p", "ff", "ee", "10", "20", "-g", "use", "-i", "e1.fa", "e2.fa"});
  const denovo_options_t &o = p.options;
  ASSERT_EQ(o.entry_count, 5);
  struct Want {
    const char *first;
    const char *second;
    int32_t paired;
    int32_t use;
  } want[] = {
      // "d" keeps the reads out of the fragments, for every later file too.
      {"a.fa", nullptr, 1, 0},
      {"b.fa", nullptr, 1, 0},
      {"c.fa", nullptr, 0, 1},
      {"d.fa", nullptr, 0, 0},
      {"e1.fa", "e2.fa", 1, 1},
  };
  for (int32_t i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(o.name_pairs[i].path, want[i].first);
    if (want[i].second == nullptr) {
      EXPECT_EQ(o.name_pairs[i].second_path, nullptr);
    } else {
      EXPECT_STREQ(o.name_pairs[i].second_path, want[i].second);
    }
    EXPECT_EQ(o.paired_flags[i], want[i].paired);
    EXPECT_EQ(o.use_flags[i], want[i].use);
    // A setting exists exactly for the paired entries.
    EXPECT_EQ(o.settings[i] != nullptr, want[i].paired == 1);
  }
  // fb gives orientation 1 and ff gives 0, as checked here.
  EXPECT_EQ(o.settings[0]->orientation, 1);
  EXPECT_EQ(o.settings[0]->min_distance, 180);
  EXPECT_EQ(o.settings[0]->max_distance, 250);
  EXPECT_EQ(o.settings[4]->orientation, 0);
  EXPECT_EQ(o.settings[4]->distance_mode, 3);
  // Each entry owns its own setting.
  EXPECT_NE(o.settings[0], o.settings[1]);
  EXPECT_EQ(o.any_paired, 1);
}

TEST(DenovoOptions, DefaultsAndValues) {
  Parsed d({"-o", "x", "-q", "r.fa"});
  EXPECT_EQ(d.options.min_length, 200);
  EXPECT_EQ(d.options.word_size, -1);
  EXPECT_EQ(d.options.bubble_size, 50);
  EXPECT_EQ(d.options.cpus, 0);
  EXPECT_EQ(d.options.scaffolding, 1);
  EXPECT_EQ(d.options.any_paired, 0);
  // With no save and no load, the last stage and the earliest save are both 6.
  EXPECT_EQ(d.options.last_stage, 6);
  EXPECT_EQ(d.options.earliest_save, 6);

  // -n turns scaffolding off; --showcontigs after "--reads r.fa" is still taken as an option, not
  // as another read file.
  Parsed v({"--output", "x", "-m", "500", "-w", "31", "-b", "7", "--cpus", "1", "-n", "-v", "--reads", "r.fa",
            "--showcontigs"});
  EXPECT_EQ(v.options.min_length, 500);
  EXPECT_EQ(v.options.word_size, 31);
  EXPECT_EQ(v.options.bubble_size, 7);
  EXPECT_EQ(v.options.cpus, 1);
  EXPECT_EQ(v.options.scaffolding, 0);
  EXPECT_EQ(v.options.verbose, 1);
  EXPECT_EQ(v.options.show_contigs, 1);
}

// The edges of every number option's range are values it takes, written
// with a sign or leading zeros as well.
TEST(DenovoOptions, NumbersAtTheEdgesOfTheirRanges) {
  // The lowest value of each range: 0 for -m and --cpus, 12 for -w, 1 for -b.
  Parsed low({"-o", "x", "-m", "0", "-w", "12", "-b", "1", "--cpus", "0", "-q", "r.fa"});
  EXPECT_EQ(low.options.min_length, 0);
  EXPECT_EQ(low.options.word_size, 12);
  EXPECT_EQ(low.options.bubble_size, 1);
  EXPECT_EQ(low.options.cpus, 0);
  // The highest: INT32_MAX for the minimum length, 64 for the word size, 10000 for the bubble
  // size.
  Parsed high({"-o", "x", "--min-length", "2147483647", "--wordsize", "64", "--bubblesize", "10000", "-q",
               "r.fa"});
  EXPECT_EQ(high.options.min_length, INT32_MAX);
  EXPECT_EQ(high.options.word_size, 64);
  EXPECT_EQ(high.options.bubble_size, 10000);
  // Leading zeros give decimal, not octal: "0013" is 13.
  Parsed signs({"-o", "x", "-m", "+5", "-w", "0013", "-q", "r.fa"});
  EXPECT_EQ(signs.options.min_length, 5);
  EXPECT_EQ(signs.options.word_size, 13);
}

// Parses the words (after a program name) with standard output sent to
// standard error, where a death test sees the message of a problem.
void parse_showing_problems(const std::vector<std::string> &words) {
  std::vector<std::string> all = words;
  all.insert(all.begin(), "ryx_denovo");
  std::vector<char *> argv;
  for (auto &word : all) argv.push_back(word.data());
  // Flushed first, so text already buffered for standard output is written before the descriptor
  // is redirected.
  fflush(stdout);
  // Standard output now goes to standard error, where EXPECT_EXIT matches its pattern; the
  // statement runs in a child process, so the test itself keeps its own standard output.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  denovo_options_t options;
  denovo_options_parse(static_cast<int>(argv.size()), argv.data(), &options);
}

// text as a regular expression that matches only itself.
std::string literal(const std::string &text) {
  std::string out;
  for (char c : text) {
    // Each regex metacharacter gets a backslash: "'1.5'" becomes "'1\.5'", so the dot matches only
    // a dot.
    if (strchr(".[]{}()*+?^$|\\", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

// Every number option refuses a value that is missing, no whole number or
// out of range, and a second use; every option that names a file, and
// every read-file name, refuses an empty name. Each problem is its message
// and the usage text, status 1.
TEST(DenovoOptionsDeath, NumbersAndEmptyNames) {
  // --cpus takes 0 (every processor) up to the processors the run may use.
  const std::string cpus = std::to_string(get_system_number_of_cpus());
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-o", "x", "--min-length", ""}, "The value '' of --min-length is not a whole number from 0 to 2147483647\n"},
      {{"-o", "x", "-m", " 7"}, "The value ' 7' of -m is not a whole number from 0 to 2147483647\n"},
      {{"-o", "x", "-m", "7 "}, "The value '7 ' of -m is not a whole number from 0 to 2147483647\n"},
      {{"-o", "x", "--cpus", "1.5"}, "The value '1.5' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      {{"-o", "x", "--cpus", ""}, "The value '' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      {{"-o", "x", "--wordsize", "-"}, "The value '-' of --wordsize is not a whole number from 12 to 64\n"},
      {{"-o", "x", "-w", "0x10"}, "The value '0x10' of -w is not a whole number from 12 to 64\n"},
      {{"-o", "x", "--bubblesize", "0x10"},
       "The value '0x10' of --bubblesize is not a whole number from 1 to 10000\n"},
      {{"-o", "x", "-m", "2147483648"}, "The value '2147483648' of -m is not a whole number from 0 to 2147483647\n"},
      {{"-o", "x", "-m", "99999999999999999999999"},
       "The value '99999999999999999999999' of -m is not a whole number from 0 to 2147483647\n"},
      {{"-o", "x", "-b", "99999999999999999999999"},
       "The value '99999999999999999999999' of -b is not a whole number from 1 to 10000\n"},
      {{"-o", "x", "--bubblesize", "10001"}, "The value '10001' of --bubblesize is not a whole number from 1 to 10000\n"},
      {{"-o", "x", "-b", "-5"}, "The value '-5' of -b is not a whole number from 1 to 10000\n"},
      {{"-o", "x", "-w", "-1"}, "The value '-1' of -w is not a whole number from 12 to 64\n"},
      {{"-o", "x", "-w", "99999999999"}, "The value '99999999999' of -w is not a whole number from 12 to 64\n"},
      {{"-o", "x", "--cpus", "-1", "-q", "r.fa"}, "The value '-1' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      {{"-o", "x", "--cpus", "99999999999", "-q", "r.fa"},
       "The value '99999999999' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      {{"-o", "x", "--cpus", "99999999999999999999999", "-q", "r.fa"},
       "The value '99999999999999999999999' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      {{"-o", "x", "--cpus", "-99999999999999999999999", "-q", "r.fa"},
       "The value '-99999999999999999999999' of --cpus is not a whole number from 0 to " + cpus + "\n"},
      {{"-o", "x", "-m"}, "No value set after -m option\n"},
      {{"-o", "x", "--cpus"}, "No value set after --cpus option\n"},
      {{"-o", "x", "-w", "21", "--wordsize", "21"}, "Option --wordsize given twice\n"},
      {{"-o", "x", "-b", "5", "-b", "5"}, "Option -b given twice\n"},
      {{"-o", "x", "--cpus", "0", "--cpus", "0"}, "Option --cpus given twice\n"},
      {{"-o", ""}, "Empty file name after -o option\n"},
      {{"--output", ""}, "Empty file name after --output option\n"},
      {{"-o", "x", "-f", ""}, "Empty file name after -f option\n"},
      {{"-o", "x", "--estimatedistances", ""}, "Empty file name after --estimatedistances option\n"},
      {{"-o", "x", "--memoryusage", ""}, "Empty file name after --memoryusage option\n"},
      {{"-o", "x", "--savegraph", ""}, "Empty file name after --savegraph option\n"},
      {{"-o", "x", "--reference", ""}, "Empty file name after --reference option\n"},
      {{"--savefragments", ""}, "Empty file name after --savefragments option\n"},
      {{"--savereads", ""}, "Empty file name after --savereads option\n"},
      {{"--saveinitialgraph", ""}, "Empty file name after --saveinitialgraph option\n"},
      {{"--savereadgraph", ""}, "Empty file name after --savereadgraph option\n"},
      {{"--savepairedgraph", ""}, "Empty file name after --savepairedgraph option\n"},
      {{"-o", "x", "--loadfragments", ""}, "Empty file name after --loadfragments option\n"},
      {{"-o", "x", "--loadpairedgraph", ""}, "Empty file name after --loadpairedgraph option\n"},
      {{"-o", "x", "--reads", "r.fa", ""}, "Empty file name after --reads option\n"},
      {{"-o", "x", "-q", "-i", "r.fa", ""}, "Empty file name after -i option\n"},
      {{"-o", "x", "-q", "--interleaved", "", "r.fa"}, "Empty file name after --interleaved option\n"},
  };
  for (const auto &c : cases) {
    // Each word in quotes, so that empty values and values with spaces show in the trace.
    std::string shown;
    for (const auto &w : c.words) shown += "'" + w + "' ";
    SCOPED_TRACE(shown);
    // The message must open the output, followed by any run of digits and dots up to a newline and
    // then the usage heading.
    EXPECT_EXIT(parse_showing_problems(c.words), testing::ExitedWithCode(1),
                "^" + literal(c.message) + "[0-9.]*\nusage: ryx_denovo");
  }
}

// Stages count fragments 1, reads 2, initial graph 3, read graph 4, paired graph 5, contigs 6.
// "--savereads" alone stops at 2; "--loadreads" with "--saveinitialgraph" and "-o" loads 2, saves
// from 3 and runs to 6 for the contigs.
TEST(DenovoOptions, StageBookkeeping) {
  struct Case {
    std::vector<std::string> words;
    int32_t load, earliest, last;
  } cases[] = {
      {{"--savereads", "s", "-q", "r"}, 0, 2, 2},
      {{"--savefragments", "f", "--savereadgraph", "g", "-q", "r"}, 0, 1, 4},
      {{"--loadreads", "l", "--saveinitialgraph", "g", "-o", "x", "-q", "r"}, 2, 3, 6},
      {{"--loadpairedgraph", "l", "-o", "x"}, 5, 6, 6},
      {{"--loadfragments", "l", "--savepairedgraph", "p", "-q", "r"}, 1, 5, 5},
  };
  for (const auto &c : cases) {
    Parsed p(c.words);
    SCOPED_TRACE(c.words[0]);
    EXPECT_EQ(p.options.load_stage, c.load);
    EXPECT_EQ(p.options.earliest_save, c.earliest);
    EXPECT_EQ(p.options.last_stage, c.last);
  }
}

TEST(DenovoOptions, AutomaticWordSize) {
  struct Case {
    uint64_t nucleotides;
    int32_t word_size;
  } cases[] = {
      {0, 12},          {30000, 12},       {30001, 13},  {90002, 13}, {90003, 14}, {100000, 14},
      {270008, 14},     {270009, 15},      {810026, 15}, {810027, 16}, {UINT64_MAX, 43},
  };
  // The count is passed to the chooser as it stands; no file is read here.
  for (const auto &c : cases) EXPECT_EQ(denovo_choose_word_size(c.nucleotides), c.word_size) << c.nucleotides;
}

TEST(DenovoOptions, FeatureFormatByName) {
  struct Case {
    const char *path;
    int agp;
  } cases[] = {
      {"out.agp", 1}, {"out.AGP", 1}, {"out.agp.txt", 1}, {"x.AGP.gz", 1},
      {"out.gff", 0}, {"out.Agp", 0}, {"agp", 0},         {"out", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(denovo_feature_path_is_agp(c.path), c.agp) << c.path;
}

}  // namespace
