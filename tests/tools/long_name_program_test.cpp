// Output names at the system's limits, end to end. Every program writes its
// outputs under names of 255 bytes, and at the end of paths of 4095 bytes
// (the longest the system takes), as completely as under short names; the
// hidden file an output is written to first leaves no trace. A name one
// byte longer is refused with the system's reason before anything is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/tools/program_inputs.h"

// A namespace of its own: the file is compiled together with others.
namespace long_name {
namespace {

using program_inputs::Inputs;
using ryx_test::dir_names;
using ryx_test::make_nested_directories;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;

// One run of a program with output_count outputs: words gives the command
// line (the program's name first) for the outputs' paths.
struct Case {
  const char *name;
  size_t output_count;
  std::function<std::vector<std::string>(const std::vector<std::string> &outputs)> words;
  long long limit;  // a file-size limit (bytes) that stops the run after its outputs are opened
};

std::vector<Case> cases(const Inputs &in) {
  const std::vector<std::string> pairs = {"-p", "fb", "ss", "150", "300", "-i", in.mates1, in.mates2};
  auto denovo = [pairs](std::vector<std::string> more) {
    std::vector<std::string> words = {"ryx_denovo", "-q"};
    words.insert(words.end(), pairs.begin(), pairs.end());
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  return {
      {"ryx_pick", 1,
       [&in](const auto &o) {
         return std::vector<std::string>{"ryx_pick", "-f", "0.5", "-r", "3", "-q", o[0], in.reads};
       },
       4096},
      {"ryx_readalign index", 1,
       [&in](const auto &o) {
         return std::vector<std::string>{"ryx_readalign", "-d", in.genome, "-n", o[0], "--noprogress"};
       },
       4096},
      {"ryx_readalign mapping", 1,
       [&in](const auto &o) {
         return std::vector<std::string>{"ryx_readalign", "-d", in.index, "-q", in.reads, "-o", o[0], "--noprogress"};
       },
       4096},
      {"ryx_refmap", 1,
       [&in](const auto &o) {
         return std::vector<std::string>{"ryx_refmap", "-d", in.genome, "-q", in.reads, "-o", o[0], "--no-progress"};
       },
       4096},
      {"ryx_merge", 1,
       [&in](const auto &o) { return std::vector<std::string>{"ryx_merge", "-o", o[0], in.mapped, in.mapped}; },
       4096},
      {"ryx_denovo contigs, features and distances", 3,
       [denovo](const auto &o) { return denovo({"-o", o[0], "-f", o[1], "-e", o[2]}); }, 8192},
      {"ryx_denovo stage file", 1, [denovo](const auto &o) { return denovo({"--savereads", o[0]}); }, 65536},
  };
}

RunResult run(std::vector<std::string> words, long long limit = 0) {
  words[0] = program_path(words[0]);
  return limit > 0 ? ryx_test::run_program_with_file_limit(words, limit) : ryx_test::run_program(words);
}

// Output names of length bytes, different in their last byte.
std::vector<std::string> names_of(size_t count, size_t length) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; i++) names.push_back(std::string(length - 1, 'n') + static_cast<char>('a' + i));
  return names;
}

std::vector<std::string> paths_of(const std::string &directory, const std::vector<std::string> &names) {
  std::vector<std::string> paths;
  for (const std::string &name : names) paths.push_back(directory + "/" + name);
  return paths;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The arguments of a command line as a mapping file records them.
std::string arguments_line(const std::vector<std::string> &words) {
  std::string line;
  for (size_t i = 1; i < words.size(); i++) line += (i > 1 ? " " : "") + words[i];
  return line;
}

// Expects two outputs to be equal, apart from the command line a mapping
// file records (which names the output) and the few bytes before it that
// give its length.
void expect_same_output(const std::string &actual, const std::string &expected, const std::string &actual_line,
                        const std::string &expected_line) {
  const size_t a = actual.find(actual_line), e = expected.find(expected_line);
  if (a == std::string::npos || e == std::string::npos) {
    EXPECT_EQ(actual, expected);
    return;
  }
  const size_t head = e >= 3 ? e - 3 : 0;
  EXPECT_EQ(actual.substr(0, head), expected.substr(0, head));
  EXPECT_EQ(actual.substr(a + actual_line.size()), expected.substr(e + expected_line.size()));
}

// Long names and long paths give the outputs the short names give.
TEST(LongNameProgram, OutputsUnderNamesAndPathsAtTheLimit) {
  const Inputs in;
  for (const Case &c : cases(in)) {
    SCOPED_TRACE(c.name);
    ScratchDir reference;
    const std::vector<std::string> expected = paths_of(reference.path(), names_of(c.output_count, 1));
    const std::string expected_line = arguments_line(c.words(expected));
    const RunResult first = run(c.words(expected));
    ASSERT_EQ(first.status, 0) << first.err;

    ScratchDir flat, deep, deeper;
    struct Placement {
      const char *what;
      std::string directory;
      size_t name_length;
    };
    const std::vector<Placement> placements = {
        {"255-byte names", flat.path(), 255},
        {"255-byte names ending 4095-byte paths", make_nested_directories(deep.path(), 4095 - 256), 255},
        {"1-byte names ending 4095-byte paths", make_nested_directories(deeper.path(), 4093), 1},
    };
    for (const Placement &p : placements) {
      SCOPED_TRACE(p.what);
      const std::vector<std::string> names = names_of(c.output_count, p.name_length);
      const std::vector<std::string> outputs = paths_of(p.directory, names);
      if (p.directory != flat.path()) {
        ASSERT_EQ(outputs[0].size(), 4095u);
      }
      const RunResult r = run(c.words(outputs));
      EXPECT_EQ(r.status, 0) << r.err;
      for (size_t i = 0; i < outputs.size(); i++) {
        SCOPED_TRACE("output " + std::to_string(i));
        expect_same_output(read_file(outputs[i]), read_file(expected[i]), arguments_line(c.words(outputs)),
                           expected_line);
      }
      // Only the finished outputs are there, no hidden file beside them.
      EXPECT_EQ(dir_names(p.directory), sorted(names));
    }
  }
}

// A name of 256 bytes, or a path of 4096, is the system's refusal: the
// program gives the system's reason, fails and writes nothing. A run that
// fails after its outputs were opened (here at a file-size limit) leaves
// nothing beside them either.
TEST(LongNameProgram, NamesPastTheLimitAreRefusedAndFailuresLeaveNothing) {
  const Inputs in;
  for (const Case &c : cases(in)) {
    SCOPED_TRACE(c.name);
    ScratchDir flat, deep;
    const std::string deep_directory = make_nested_directories(deep.path(), 4096 - 256);
    struct Refusal {
      const char *what;
      std::string directory;
      size_t first_length;  // of the first output's name; the others have 255 bytes
    };
    const std::vector<Refusal> refusals = {{"256-byte name", flat.path(), 256},
                                           {"4096-byte path", deep_directory, 255}};
    for (const Refusal &refusal : refusals) {
      SCOPED_TRACE(refusal.what);
      std::vector<std::string> names = names_of(c.output_count, 255);
      names[0] = std::string(refusal.first_length, 'x');
      const RunResult r = run(c.words(paths_of(refusal.directory, names)));
      EXPECT_NE(r.status, 0);
      // ryx_readalign reports a refused option on standard output.
      const std::string said = r.out + r.err;
      EXPECT_NE(said.find("File name too long"), std::string::npos) << said.substr(0, 300);
      EXPECT_TRUE(dir_names(refusal.directory).empty()) << testing::PrintToString(dir_names(refusal.directory));
    }

    SCOPED_TRACE("stopped at a file-size limit");
    const RunResult r = run(c.words(paths_of(flat.path(), names_of(c.output_count, 255))), c.limit);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err.substr(0, 300);
    EXPECT_TRUE(dir_names(flat.path()).empty()) << testing::PrintToString(dir_names(flat.path()));
  }
}

// The graph files of ryx_denovo take their names from a prefix: a prefix
// that makes a 255-byte name is written, one byte more is refused.
TEST(LongNameProgram, GraphFilesNamedAfterALongPrefix) {
  const Inputs in;
  auto words = [&in](const std::string &directory, const std::string &prefix) {
    return std::vector<std::string>{"ryx_denovo", "-q", "-p", "fb", "ss", "150", "300", "-i", in.mates1, in.mates2,
                                    "-o", directory + "/c.fa", "--savegraph", directory + "/" + prefix};
  };
  ScratchDir reference, flat, refused;
  ASSERT_EQ(run(words(reference.path(), "g")).status, 0);
  // "_fragment.gexf" adds 14 bytes, "_contig.gexf" 12.
  const std::string prefix(241, 'g');
  const RunResult r = run(words(flat.path(), prefix));
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
  EXPECT_EQ(dir_names(flat.path()), sorted({"c.fa", prefix + "_contig.gexf", prefix + "_fragment.gexf"}));
  for (const char *suffix : {"_contig.gexf", "_fragment.gexf"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(read_file(flat.file(prefix + suffix)), read_file(reference.file(std::string("g") + suffix)));
  }
  EXPECT_EQ(read_file(flat.file("c.fa")), read_file(reference.file("c.fa")));

  const RunResult past = run(words(refused.path(), prefix + "g"));
  EXPECT_NE(past.status, 0);
  EXPECT_NE(past.err.find("File name too long"), std::string::npos) << past.err.substr(0, 300);
  EXPECT_TRUE(dir_names(refused.path()).empty()) << testing::PrintToString(dir_names(refused.path()));
}

}  // namespace
}  // namespace long_name
