// The number values of every program's options, end to end: each program
// reads its numbers by the same rules (no empty value, no blank before or
// after it, nothing after the number, no nan or inf), refuses a reversed
// distance range and bounds --cpus, and says which option and which value
// it refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using ryx_test::run_tool;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;

struct NumberCase {
  std::string program;
  std::vector<std::string> words;
  std::string message;  // a part of the problem report on standard output
};

TEST(NumberOptionsProgram, EveryProgramRefusesTheSameValuesNamingThem) {
  ScratchDir dir;
  const std::string reads = dir.file("reads.fq"), ref = dir.file("ref.fa"), out = dir.file("out");
  write_file(reads, "@r1\nACGTTGCAAGGCTTACCGATAGGC\n+\nIIIIIIIIIIIIIIIIIIIIIIII\n");
  write_file(ref, ">chr\nACGTTGCAAGGCTTACCGATAGGCTTAACGGATCCA\n");
  // The readalign lines name the value in the command line they show.
  const std::vector<std::string> readalign_files = {"-d", ref, "-q", reads, "-o", out, "--noprogress"};
  auto readalign = [&](std::vector<std::string> words) {
    words.insert(words.begin(), readalign_files.begin(), readalign_files.end());
    return words;
  };
  const NumberCase cases[] = {
      // An empty value.
      {"ryx_denovo", {"-o", out, "-m", "", "-q", reads}, "The value '' of -m is not a whole number from 0 to"},
      {"ryx_denovo", {"-o", out, "-p", "fb", "ss", "", "400", "-q", reads},
       "wrong paired parameters: the smallest distance '' of -p is not a whole number from 0 to 1000000\n"},
      {"ryx_refmap", {"-o", out, "-p", "fb", "ss", "", "250", "-q", reads},
       "wrong paired parameters: the smallest distance '' of -p is not a whole number from 0 to "},
      {"ryx_refmap", {"-o", out, "--cpus", ""}, "The value '' of --cpus is not a whole number from 1 to 1000\n"},
      {"ryx_readalign", readalign({"--cpus", ""}), "The first argument of --cpus must be an integer.\n"},
      {"ryx_pick", {"-r", ""}, "Wrong seed given. The value '' of -r is not a whole number from"},
      {"ryx_pick", {"-f", ""}, "Wrong fraction given. The value '' of -f is not a number above 0 and below 1.\n"},
      {"ryx_tally", {"-m", "", "tags.fa"}, "The value '' of -m is not a whole number from 1 to 2147483647\n"},
      // A blank before or after the number.
      {"ryx_denovo", {"-o", out, "--cpus", " 5", "-q", reads}, "The value ' 5' of --cpus is not a whole number from 0 to "},
      {"ryx_denovo", {"-o", out, "-w", "21 ", "-q", reads}, "The value '21 ' of -w is not a whole number from 12 to 64\n"},
      {"ryx_refmap", {"-o", out, "--cpus", " 5"}, "The value ' 5' of --cpus is not a whole number from 1 to 1000\n"},
      {"ryx_refmap", {"-o", out, "--cpus", "5 "}, "The value '5 ' of --cpus is not a whole number from 1 to 1000\n"},
      {"ryx_refmap", {"-o", out, "-m", " 0.5"}, "The value ' 0.5' of -m is not a number from 0 to 1\n"},
      {"ryx_readalign", readalign({"--cpus", " 5"}), "The first argument of --cpus must be an integer.\n"},
      {"ryx_readalign", readalign({"--cpus", "5 "}), "The first argument of --cpus must be an integer.\n"},
      {"ryx_pick", {"-f", "0.5 "}, "Wrong fraction given. The value '0.5 ' of -f is not a number above 0"},
      {"ryx_pick", {"-r", " 7"}, "Wrong seed given. The value ' 7' of -r is not a whole number from"},
      {"ryx_tally", {"-m", "2 ", "tags.fa"}, "The value '2 ' of -m is not a whole number from 1 to 2147483647\n"},
      // Bytes after the number, and the floating-point words that are no
      // numbers.
      {"ryx_denovo", {"-o", out, "-b", "5k", "-q", reads}, "The value '5k' of -b is not a whole number"},
      {"ryx_refmap", {"-o", out, "-m", "nan"}, "The value 'nan' of -m is not a number from 0 to 1\n"},
      {"ryx_refmap", {"-o", out, "-m", "inf"}, "The value 'inf' of -m is not a number from 0 to 1\n"},
      {"ryx_readalign", readalign({"-t", "5k"}), "The first argument of -t must be an integer.\n"},
      {"ryx_pick", {"-f", "nan"}, "Wrong fraction given. The value 'nan' of -f is not a number above 0"},
      {"ryx_pick", {"-f", "0x0.8"}, "Wrong fraction given. The value '0x0.8' of -f is not a number above 0"},
      {"ryx_tally", {"-m", "0x10", "tags.fa"}, "The value '0x10' of -m is not a whole number from 1 to"},
      // A value out of its range names the range.
      {"ryx_pick", {"-f", "1"}, "Wrong fraction given. The value '1' of -f is not a number above 0 and below 1.\n"},
      {"ryx_pick", {"-f", "0"}, "Wrong fraction given. The value '0' of -f is not a number above 0 and below 1.\n"},
      // A reversed distance range.
      {"ryx_denovo", {"-o", out, "-p", "fb", "ss", "500", "200", "-q", reads},
       "wrong paired parameters: the largest distance '200' of -p is not a whole number from 500 to 1000000\n"},
      {"ryx_refmap", {"-o", out, "-p", "fb", "ss", "500", "200", "-q", reads},
       "wrong paired parameters: the largest distance '200' of -p is not a whole number from 500 to "},
      {"ryx_readalign", {"-d", ref, "-q", "-p", "fb", "ss", "500", "200", reads, "-o", out},
       "The fourth argument of -p must be an integer between 500 and 100000.\n"},
      // --cpus: as many as the processors (ryx_denovo, 0 meaning all of them)
      // or at most 1000 threads, each with memory of its own.
      {"ryx_denovo", {"-o", out, "--cpus", "2147483647", "-q", reads},
       "The value '2147483647' of --cpus is not a whole number from 0 to "},
      {"ryx_denovo", {"-o", out, "--cpus", "-1", "-q", reads}, "The value '-1' of --cpus is not a whole number from 0 to "},
      {"ryx_denovo", {"-o", out, "-w", "100", "-q", reads}, "The value '100' of -w is not a whole number from 12 to 64\n"},
      {"ryx_refmap", {"-o", out, "--cpus", "2147483647"},
       "The value '2147483647' of --cpus is not a whole number from 1 to 1000: each thread takes memory of its "
       "own\n"},
      {"ryx_refmap", {"-o", out, "--cpus", "0"}, "The value '0' of --cpus is not a whole number from 1 to 1000\n"},
      {"ryx_readalign", readalign({"--cpus", "2147483647"}),
       "The first argument of --cpus must be an integer between 1 and 1000.\n"},
  };
  for (const NumberCase &c : cases) {
    std::string shown = c.program;
    for (const std::string &w : c.words) shown += " '" + w + "'";
    SCOPED_TRACE(shown);
    const RunResult r = run_tool(c.program, c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(ryx_test::file_exists(out));
  }
}

}  // namespace
