// The command-line parser on a small option set: golden problem reports
// (usage text, highlighted command line and numbered problems, byte for
// byte with the ANSI codes, and without them for an output that is no
// terminal), the help option, the program's final check, the value
// consumers and a successful parse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fm/runtime/cmdline_parser.h"
#include "fm/runtime/file.h"
#include "test_support.h"

namespace {

// Target of every handler below; a field keeps its default when its option is absent or rejected,
// e.g. mode stays -1, and the final check acts only on mode 2.
struct DemoOptions {
  long long threads = 0;
  double ratio = 0;
  r32 fraction = {0, 0};
  long long mode = -1;
  std::vector<long long> scores;
  bool pair = false;
  long long insert = 0;
  std::vector<std::string> reads;
  File *output = nullptr;
  File *input = nullptr;
  bool verbose = false;
  int last_mode_word = 0;  // argv index of the last -m word, for the final check
};

// What one parse leaves behind: finalize's problem count, everything written to the output, the
// recorded command line and the filled options, with the input file already deleted.
struct RunResult {
  int problems;
  std::string printed;
  std::string commandline;
  DemoOptions options;
};

// Parses words with the demo options. colour: the report keeps its ANSI
// codes (as on a terminal); otherwise the parser decides by the output,
// which is no terminal here.
RunResult run_parser(std::vector<std::string> words, char const *required = "", bool colour = true) {
  // argv points into the by-value words, so the strings stay alive for the whole parse and the
  // parser never sees the caller's vector.
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  RunResult result;
  DemoOptions &o = result.options;
  // The last argument lists the short letters of options of which at least one must appear: "i"
  // gives "You must provide the mandatory option -i", "iq" gives "either -i or -q" and "iqr" gives
  // "either -i, -q, or -r".
  CmdLineParser<DemoOptions> parser(o, static_cast<int>(argv.size()), argv.data(), "demo", "1.2.3", required);
  // kCmdLineOnce: a second -t block is reported as "can only be used once" and is not consumed, so
  // threads keeps the first value.
  parser.add("threads", 't', "", kCmdLineOnce,
             [](DemoOptions &d, CmdLineArgs *a) { a->internal_consume_bounded_integer(1, 64, &d.threads); },
             "Number of worker threads");
  // A word outside 0..1 gets a range message printed with %f-style bounds (0.000000 and 1.000000),
  // while a word that is no number gets "must be a number."
  parser.add("ratio", 'r', "", 0,
             [](DemoOptions &d, CmdLineArgs *a) { a->internal_consume_bounded_float(0.0, 1.0, &d.ratio); },
             "Share of hits to report");
  // Accepts values from 0 to 1 as an integer, a fraction or a decimal, stored reduced: "6/8"
  // becomes 3/4 and "0.125" becomes 1/8.
  parser.add("fraction", 'f', "", 0, [](DemoOptions &d, CmdLineArgs *a) { a->internal_consume_rational(&d.fraction); },
             "Fraction of reads to keep");
  parser.add("mode", 'm', "", 0,
             [](DemoOptions &d, CmdLineArgs *a) {
               // The null entry holds index 1 but is never offered, so "slow" yields 2 and "exact"
               // yields 3, and the error lists only fast, slow and exact.
               static char const *modes[] = {"fast", nullptr, "slow", "exact"};
               // A return of 0 means the word matched; a->first - 1 is then the argv index of the
               // -m word itself, which the final check prints (4 in the golden case, printed as
               // "-m"). A rejected choice leaves the earlier index.
               if (a->internal_consume_specific_string(4, modes, &d.mode) == 0) d.last_mode_word = a->first - 1;
             },
             "Alignment mode");
  // Consumes a run of single digits: the loop ends at the first word outside 0..9, and that word
  // and the rest of the block are reported. A bare -s consumes nothing and is accepted.
  parser.add("scores", 's', "", 0,
             [](DemoOptions &d, CmdLineArgs *a) {
               long long v;
               while (a->remaining() > 0 && a->internal_consume_bounded_integer(0, 9, &v) == 0) d.scores.push_back(v);
             },
             "Up to twelve digits");
  // Puts the empty line between the -s and -p entries of the usage text.
  parser.add_spacer();
  // The third argument names companion letters: -p without -q is reported as "requires presence of
  // -q option".
  parser.add("pair", 'p', "q", 0, [](DemoOptions &d, CmdLineArgs *) { d.pair = true; }, "Reads are paired");
  parser.add("insert", 'q', "", 0,
             [](DemoOptions &d, CmdLineArgs *a) { a->internal_consume_bounded_integer(0, 100000, &d.insert); },
             "Insert size");
  // kCmdLineCollecting: once -i has been seen, surplus words after later options are handed back
  // to this handler one at a time, so "-i a.fq b.fq -t 8 c.fq" collects a.fq, b.fq and c.fq.
  parser.add("reads", 'i', "", kCmdLineCollecting,
             [](DemoOptions &d, CmdLineArgs *a) {
               char const *word;
               if (a->internal_consume_string(&word) == 0) d.reads.push_back(word);
             },
             "Read files");
  // A path that cannot be created is reported with the system's reason; an empty word gets "is an
  // empty file name". The created File belongs to the caller.
  parser.add("output", 'o', "", kCmdLineOnce,
             [](DemoOptions &d, CmdLineArgs *a) { a->internal_consume_file_create(&d.output); }, "Output file");
  // An existing directory is refused with "Is a directory". run_parser deletes this File before
  // returning.
  parser.add("input", 'n', "", kCmdLineOnce,
             [](DemoOptions &d, CmdLineArgs *a) { a->internal_consume_file(&d.input); }, "Input file");
  // A blank short letter gives the option no short form, so its usage line starts with spaces in
  // place of "-v".
  parser.add("verbose", ' ', "", 0, [](DemoOptions &d, CmdLineArgs *) { d.verbose = true; }, "Talk more");
  // kCmdLineHidden keeps the option out of the usage text, but -d is still accepted on the command
  // line.
  parser.add("debug-dump", 'd', "", kCmdLineHidden, [](DemoOptions &, CmdLineArgs *) {}, "Hidden");
  // The help flag needs no handler: it makes finalize print the usage text alone and report one
  // problem, whatever else was given.
  parser.add("help", 'h', "", kCmdLineHelp | kCmdLineHidden, nullptr, "Hidden as well");
  // "-m slow" must be followed by a read file somewhere after it.
  parser.set_final_check([](DemoOptions &d, CmdLineParserBase &p) {
    // Mode 2 is "slow", the third entry of the modes table.
    if (d.mode != 2) return;
    // Only words after the last accepted -m count, so "-i" before it does not satisfy the check.
    for (int i = d.last_mode_word + 1; i < p.argc(); i++)
      if (std::string(p.argv()[i]) == "-i") return;
    // A printf-style message; in the report it comes after the option blocks' problems and before
    // the companion check (-p needs -q).
    p.add_problem("Option \33[1m%s\33[0m needs read files after it.", p.argv()[d.last_mode_word]);
    // Draws the red "___" placeholder in the highlighted command line, in the golden case right
    // after "slow".
    p.add_missing_argument(static_cast<unsigned int>(d.last_mode_word + 1));
  });

  char *text = nullptr;
  size_t size = 0;
  // The report goes to memory; text and size become valid at the fflush or fclose of this stream.
  FILE *out = open_memstream(&text, &size);
  parser.set_output(out);
  // A memory stream is no terminal, so colour starts off; the golden texts need it turned on.
  EXPECT_FALSE(parser.colour());
  if (colour) parser.set_colour(true);
  // The count of numbered problems, 0 on success and 1 for help.
  result.problems = parser.finalize();
  // Closing before reading is needed: only then do text and size hold the final bytes.
  fclose(out);
  result.printed.assign(text, size);
  free(text);
  // The words after the program name joined by single spaces, or the program name alone when there
  // are none.
  result.commandline = parser.get_commandline();
  // Output stays open for the caller to check and delete; a path that never gets deleted is never
  // flushed.
  delete result.options.input;
  result.options.input = nullptr;
  return result;
}

// The usage text of the demo parser: the column is 7 + 8 ("fraction")
// wide; a name is followed by 15 - 3 - its length blanks.
const std::string kUsage =
    "demo - Version 1.2.3\n\nUsage information:\n\n"
    "  \33[36m-t\33[0m \33[32m--threads\33[0m     Number of worker threads\n"
    "  \33[36m-r\33[0m \33[32m--ratio\33[0m       Share of hits to report\n"
    "  \33[36m-f\33[0m \33[32m--fraction\33[0m    Fraction of reads to keep\n"
    "  \33[36m-m\33[0m \33[32m--mode\33[0m        Alignment mode\n"
    "  \33[36m-s\33[0m \33[32m--scores\33[0m      Up to twelve digits\n"
    "\n"
    "  \33[36m-p\33[0m \33[32m--pair\33[0m        Reads are paired\n"
    "  \33[36m-q\33[0m \33[32m--insert\33[0m      Insert size\n"
    "  \33[36m-i\33[0m \33[32m--reads\33[0m       Read files\n"
    "  \33[36m-o\33[0m \33[32m--output\33[0m      Output file\n"
    "  \33[36m-n\33[0m \33[32m--input\33[0m       Input file\n"
    "     \33[32m--verbose\33[0m     Talk more\n"
    "\n";

// One command line with its mandatory letters and the exact report expected after kUsage.
struct GoldenCase {
  const char *title;
  std::vector<std::string> words;
  const char *required;
  std::string report;  // everything after the usage text
};

// Each case checks the full output byte for byte, including where the ANSI codes go and the order
// of the numbered problems.
TEST(CmdLineParser, GoldenProblemReports) {
  // Problems are numbered in this order: the blocks from left to right, then the final check, the
  // companion options and the mandatory letters.
  const GoldenCase cases[] = {
      {"unknown option and its arguments",
       {"demo", "-t", "4", "--colour", "red", "-i", "a.fq"},
       "",
       "There is an issue with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-t\33[0m \33[32m4\33[0m \33[1;31m--colour\33[0m \33[1;31mred\33[0m"
       " \33[36m-i\33[0m \33[32ma.fq\33[0m\n\n"
       "  1. Unknown option \33[1m--colour\33[0m provided.\n\n"},
      {"missing argument at the end",
       {"demo", "-i", "a.fq", "-t"},
       "",
       "There is an issue with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-i\33[0m \33[32ma.fq\33[0m \33[36m-t\33[0m \33[31m___\33[0m\n\n"
       "  1. Option \33[1m-t\33[0m needs more arguments.\n\n"},
      {"value out of range, a negative number is an argument",
       {"demo", "--threads", "-5", "-i", "a.fq"},
       "",
       "There is an issue with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m--threads\33[0m \33[1;31m-5\33[0m \33[36m-i\33[0m \33[32ma.fq\33[0m\n\n"
       "  1. The first argument of \33[1m--threads\33[0m must be an integer between 1 and 64.\n\n"},
      {"companion option missing",
       {"demo", "-p", "-i", "a.fq"},
       "",
       "There is an issue with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-p\33[0m \33[36m-i\33[0m \33[32ma.fq\33[0m\n\n"
       "  1. Option \33[1m-p\33[0m requires presence of \33[1m-q\33[0m option.\n\n"},
      {"once-only option given twice: the second block is ignored",
       {"demo", "-t", "2", "-t", "3", "-i", "a.fq"},
       "",
       "There is an issue with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-t\33[0m \33[32m2\33[0m \33[36m-t\33[0m \33[32m3\33[0m \33[36m-i\33[0m"
       " \33[32ma.fq\33[0m\n\n"
       "  1. Option \33[1m-t\33[0m can only be used once.\n\n"},
      {"surplus words with no collecting option seen yet",
       {"demo", "-t", "2", "3", "4", "--verbose", "x", "-i", "a.fq"},
       "",
       "There are a few issues with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-t\33[0m \33[32m2\33[0m \33[1;31m3\33[0m \33[1;31m4\33[0m \33[36m--verbose\33[0m"
       " \33[1;31mx\33[0m \33[36m-i\33[0m \33[32ma.fq\33[0m\n\n"
       "  1. Option \33[1m-t\33[0m only needed one argument, three given.\n"
       "  2. Option \33[1m--verbose\33[0m did not use any arguments, one given.\n\n"},
      {"no mandatory option, a stray word and a bad choice",
       {"demo", "extra", "-m", "quick", "-f", "3/2"},
       "i",
       "There are a few issues with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[1;31mextra\33[0m \33[36m-m\33[0m \33[1;31mquick\33[0m \33[36m-f\33[0m"
       " \33[1;31m3/2\33[0m\n\n"
       "  1. Stray argument \"\33[1mextra\33[0m\" encountered.\n"
       "  2. The first argument of \33[1m-m\33[0m must be either \33[1mfast\33[0m, \33[1mslow\33[0m, or"
       " \33[1mexact\33[0m.\n"
       "  3. The first argument of \33[1m-f\33[0m must be a number between 0.0 and 1.0\n"
       "  4. You must provide the mandatory option \33[1m-i\33[0m.\n\n"},
      {"the twelfth word rejected, the rest of the block with it",
       {"demo", "-i", "a", "-s", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "1", "12", "3"},
       "",
       "There is an issue with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-i\33[0m \33[32ma\33[0m \33[36m-s\33[0m \33[32m1\33[0m \33[32m2\33[0m \33[32m3\33[0m"
       " \33[32m4\33[0m \33[32m5\33[0m \33[32m6\33[0m \33[32m7\33[0m \33[32m8\33[0m \33[32m9\33[0m \33[32m0\33[0m"
       " \33[32m1\33[0m \33[1;31m12\33[0m \33[1;31m3\33[0m\n\n"
       "  1. The 12nd argument of \33[1m-s\33[0m must be an integer between 0 and 9.\n\n"},
      {"either of two mandatory options; bad number, rational and file",
       {"demo", "-r", "abc", "-f", "0.5x", "-x5", "-o", "/nonexistent-dir/out.nyr", "-", "-1"},
       "iq",
       "There are a few issues with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-r\33[0m \33[1;31mabc\33[0m \33[36m-f\33[0m \33[1;31m0.5x\33[0m"
       " \33[1;31m-x5\33[0m \33[36m-o\33[0m \33[1;31m/nonexistent-dir/out.nyr\33[0m \33[1;31m-\33[0m"
       " \33[1;31m-1\33[0m\n\n"
       "  1. The first argument of \33[1m-r\33[0m must be a number.\n"
       "  2. The first argument of \33[1m-f\33[0m is not a valid number.\n"
       "  3. Unknown option \33[1m-x5\33[0m provided.\n"
       "  4. Could not open \33[1m/nonexistent-dir/out.nyr\33[0m: No such file or directory.\n"
       "  5. Option \33[1m-o\33[0m only needed one argument, three given.\n"
       "  6. You must provide either \33[1m-i\33[0m or \33[1m-q\33[0m.\n\n"},
      {"three mandatory letters",
       {"demo", "--verbose"},
       "iqr",
       "There is an issue with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m--verbose\33[0m\n\n"
       "  1. You must provide either \33[1m-i\33[0m, \33[1m-q\33[0m, or \33[1m-r\33[0m.\n\n"},
      {"empty file names, named by option and place; the rest of the block stays for the handler",
       {"demo", "-o", "", "-n", "", "-i", "a.fq"},
       "",
       "There are a few issues with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-o\33[0m \33[1;31m\33[0m \33[36m-n\33[0m \33[1;31m\33[0m \33[36m-i\33[0m"
       " \33[32ma.fq\33[0m\n\n"
       "  1. The first argument of \33[1m-o\33[0m is an empty file name.\n"
       "  2. The first argument of \33[1m-n\33[0m is an empty file name.\n\n"},
      {"an input that is a directory, with the system's reason",
       {"demo", "-n", "/", "-i", "a.fq"},
       "",
       "There is an issue with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-n\33[0m \33[1;31m/\33[0m \33[36m-i\33[0m \33[32ma.fq\33[0m\n\n"
       "  1. Could not open \33[1m/\33[0m: Is a directory.\n\n"},
      {"the final check comes after the blocks and before the dependencies",
       {"demo", "-p", "-i", "a.fq", "-m", "slow", "-t", "0"},
       "",
       "There are a few issues with the command you entered:\n\n"
       "  \33[36mdemo\33[0m \33[36m-p\33[0m \33[36m-i\33[0m \33[32ma.fq\33[0m \33[36m-m\33[0m \33[32mslow\33[0m"
       " \33[31m___\33[0m \33[36m-t\33[0m \33[1;31m0\33[0m\n\n"
       "  1. The first argument of \33[1m-t\33[0m must be an integer between 1 and 64.\n"
       "  2. Option \33[1m-m\33[0m needs read files after it.\n"
       "  3. Option \33[1m-p\33[0m requires presence of \33[1m-q\33[0m option.\n\n"},
  };
  for (const GoldenCase &c : cases) {
    SCOPED_TRACE(c.title);
    // Colour is forced, so every report carries its escape codes.
    RunResult r = run_parser(c.words, c.required);
    EXPECT_GT(r.problems, 0);
    EXPECT_EQ(r.printed, kUsage + c.report);
  }
  // The final check is satisfied when "-i" comes after "-m slow".
  EXPECT_EQ(run_parser({"demo", "-m", "slow", "-i", "a.fq"}).problems, 0);
}

// Written to a file or a pipe (no terminal), the usage text and the report
// say the same without a single colour code.
TEST(CmdLineParser, NoColourCodesWithoutATerminal) {
  // The empty -o word still takes its place, which shows as two blanks between "-o" and "-x".
  const RunResult r = run_parser({"demo", "extra", "-t", "0", "-o", "", "-x"}, "i", false);
  // Five problems: stray word, range, empty file name, unknown option and missing -i.
  EXPECT_EQ(r.problems, 5);
  EXPECT_EQ(r.printed,
            "demo - Version 1.2.3\n\nUsage information:\n\n"
            "  -t --threads     Number of worker threads\n"
            "  -r --ratio       Share of hits to report\n"
            "  -f --fraction    Fraction of reads to keep\n"
            "  -m --mode        Alignment mode\n"
            "  -s --scores      Up to twelve digits\n"
            "\n"
            "  -p --pair        Reads are paired\n"
            "  -q --insert      Insert size\n"
            "  -i --reads       Read files\n"
            "  -o --output      Output file\n"
            "  -n --input       Input file\n"
            "     --verbose     Talk more\n"
            "\n"
            "There are a few issues with the command you entered:\n\n"
            "  demo extra -t 0 -o  -x\n\n"
            "  1. Stray argument \"extra\" encountered.\n"
            "  2. The first argument of -t must be an integer between 1 and 64.\n"
            "  3. The first argument of -o is an empty file name.\n"
            "  4. Unknown option -x provided.\n"
            "  5. You must provide the mandatory option -i.\n\n");
}

// The help option prints the usage text alone, whatever else the command
// line holds, and finalize reports it as a failure for the caller to end
// with status 1; it opens no file of its own.
TEST(CmdLineParser, HelpPrintsTheUsageTextAlone) {
  // Help wins in every position: before other problems, after a bad value, and with the mandatory
  // -i missing or present.
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"demo", "-h"}, {"demo", "--help"}, {"demo", "-t", "99", "-h", "extra", "-q"},
        {"demo", "-i", "a.fq", "-h"}}) {
    // "i" is required, yet no "must provide" problem appears: the help report replaces all the
    // others.
    const RunResult r = run_parser(words, "i");
    EXPECT_EQ(r.problems, 1) << words[1];
    EXPECT_EQ(r.printed, kUsage) << words[1];
  }
}

TEST(CmdLineParser, CollectingOptionTakesSurplusWords) {
  ryx_test::ScratchDir dir;
  const std::string out = dir.file("out.nyr");
  // "io" is met because -i is present; -d is hidden but still accepted, and "-s" at the end takes
  // no digits.
  RunResult r = run_parser({"demo", "-i", "a.fq", "b.fq", "-t", "8", "c.fq", "--pair", "d.fq", "-q", "300", "-o",
                            out, "-m", "exact", "-f", "0.25", "-r", "0.5", "-s", "-d"},
                           "io");
  EXPECT_EQ(r.problems, 0);
  // A parse without problems prints nothing, not even the usage text.
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(r.options.reads, (std::vector<std::string>{"a.fq", "b.fq", "c.fq", "d.fq"}));
  EXPECT_EQ(r.options.threads, 8);
  EXPECT_TRUE(r.options.pair);
  EXPECT_EQ(r.options.insert, 300);
  EXPECT_EQ(r.options.mode, 3);
  // "0.25" is stored reduced as 1/4.
  EXPECT_EQ(r.options.fraction.numerator, 1);
  EXPECT_EQ(r.options.fraction.denominator, 4);
  EXPECT_DOUBLE_EQ(r.options.ratio, 0.5);
  // The File created for -o is handed over and must be deleted here.
  ASSERT_NE(r.options.output, nullptr);
  delete r.options.output;
  // create puts the file on disk while the parse runs.
  EXPECT_TRUE(ryx_test::file_exists(out));
  EXPECT_EQ(r.commandline, "-i a.fq b.fq -t 8 c.fq --pair d.fq -q 300 -o " + out +
                               " -m exact -f 0.25 -r 0.5 -s -d");
  // With no words after the program name, the command line falls back to the name itself.
  EXPECT_EQ(run_parser({"demo"}).commandline, "demo");
}

TEST(CmdLineParser, RationalForms) {
  const struct {
    const char *word;
    int32_t numerator;  // 0 with denominator 0: rejected
    int32_t denominator;
  } cases[] = {
      {"0", 0, 1},     {"1", 1, 1},        {"0/7", 0, 1},  {"6/8", 3, 4},  {"0.125", 1, 8},    {"1.0", 1, 1},
      {"2", 0, 0},     {"3/2", 0, 0},      {"1/0", 0, 0},  {"1.5", 0, 0},  {".5", 0, 0},       {"0.", 0, 0},
      {"a", 0, 0},     {"1/2/3", 0, 0},    {"99999999999", 0, 0},           {"0.0000000001", 0, 0},
  };
  for (const auto &c : cases) {
    RunResult r = run_parser({"demo", "-f", c.word});
    // Rejected forms include values above 1, a zero denominator, a missing leading or trailing
    // digit, and numbers with too many digits or decimal places.
    if (c.denominator == 0) {
      EXPECT_EQ(r.problems, 1) << c.word;
    } else {
      EXPECT_EQ(r.problems, 0) << c.word;
      EXPECT_EQ(r.options.fraction.numerator, c.numerator) << c.word;
      EXPECT_EQ(r.options.fraction.denominator, c.denominator) << c.word;
    }
  }
}

// Numbers are read as in every other program of the suite: a sign and
// digits (a point and an exponent for a float), and nothing else.
TEST(CmdLineParser, IntegerAndFloatForms) {
  // Every word goes to -t, whose range is 1..64, so both malformed numbers and in-range failures
  // such as "0" or "65" are rejected.
  const struct {
    const char *word;
    bool accepted;
  } integers[] = {{"1", true},   {"64", true},  {"+5", true},   {"007", true},         {"0", false},
                  {"65", false}, {"5x", false}, {"", false},    {"4294967297", false}, {"-0", false},
                  {" 5", false}, {"5 ", false}, {"\t5", false}, {"0x10", false},       {"-", false}};
  for (const auto &c : integers)
    EXPECT_EQ(run_parser({"demo", "-t", c.word}).problems == 0, c.accepted) << "'" << c.word << "'";
  // Words go to -r with range 0..1; "1" passes as a float and "1.5" fails only on the range.
  const struct {
    const char *word;
    bool accepted;
  } floats[] = {{"1e-3", true},  {".5", true},   {"1.", true},    {"+0.25", true}, {"1", true},
                {"nan", false},  {"inf", false}, {"-inf", false}, {"", false},     {" 0.5", false},
                {"0.5 ", false}, {"0x0.8", false}, {"1e", false}, {".", false},    {"1.5", false}};
  for (const auto &c : floats)
    EXPECT_EQ(run_parser({"demo", "-r", c.word}).problems == 0, c.accepted) << "'" << c.word << "'";
  // The float range message prints its bounds with %f, six decimals each.
  EXPECT_NE(run_parser({"demo", "-r", "1.5"}).printed.find("must be a number between 0.000000 and 1.000000."),
            std::string::npos);
  // Without colour, the message for a word that is no number has no escape codes and ends the
  // line.
  EXPECT_NE(run_parser({"demo", "-r", "nan"}, "", false).printed.find("The first argument of -r must be a number.\n"),
            std::string::npos);
}

}  // namespace
