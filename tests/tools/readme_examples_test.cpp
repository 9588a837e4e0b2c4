// The examples of the README's "Programs" section run as written, one after
// the other, in a folder holding the input files that
// scripts/example_files.sh makes (here at a twentieth of their size), with
// the built programs on PATH, as the "Running the examples" section tells a
// reader to do: every line ends with status 0 and leaves the outputs it
// names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "readme_sections.h"
#include "test_support.h"

namespace {

using readme_test::run_script;
using readme_test::section_blocks;
using ryx_test::RunResult;
using ryx_test::ScratchDir;

std::string project_file(const std::string &name) { return std::string(RYX_TEST_DATA_DIR) + "/../../" + name; }

int64_t file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

TEST(ReadmeExamples, ProgramsRunAsWrittenOnTheExampleFiles) {
  // The reader is told to make the files with scripts/examples.sh, which
  // writes them with scripts/example_files.sh into the folder to go to.
  const std::vector<std::vector<std::string>> setup = section_blocks("Running the examples");
  ASSERT_EQ(setup.size(), 1u);
  ASSERT_EQ(setup[0].size(), 3u);
  EXPECT_EQ(setup[0][0].rfind("bash scripts/examples.sh", 0), 0u);
  EXPECT_EQ(setup[0][1].rfind("export PATH=\"$PWD/build/release/bin:$PATH\"", 0), 0u);
  EXPECT_EQ(setup[0][2], "cd examples");
  const std::string examples_script = ryx_test::read_file(project_file("scripts/examples.sh"));
  EXPECT_NE(examples_script.find("folder=${1:-examples}"), std::string::npos);
  EXPECT_NE(examples_script.find("scripts/example_files.sh \"$PWD/build/release/bin\" \"$folder\""),
            std::string::npos);

  ScratchDir dir;
  const std::string merge = ryx_test::program_path("ryx_merge");
  const std::string bin = merge.substr(0, merge.rfind('/'));
  const RunResult made =
      ryx_test::run_program({"/bin/bash", project_file("scripts/example_files.sh"), bin, dir.path(), "small"});
  ASSERT_EQ(made.status, 0) << made.err;

  const std::vector<std::vector<std::string>> blocks = section_blocks("Programs");
  int32_t lines = 0;
  for (const std::vector<std::string> &block : blocks) {
    for (const std::string &line : block) {
      if (line.empty() || line[0] == '#') continue;
      lines++;
      const RunResult r = run_script(dir, line);
      EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    }
  }
  EXPECT_GE(lines, 14) << "every program's examples";
  for (const char *output : {"genome.idx", "reads.nyr", "pairs.nyr", "short.nyr", "short_pairs.nyr", "contigs.fa",
                             "reads.stage", "scaffolds.fa", "scaffolds.gff", "distances.txt", "sample.fq",
                             "all.nyr", "run.log", "genome.fa.gz", "tags.tally"}) {
    EXPECT_GT(file_size(dir.file(output)), 0) << output;
  }
}

}  // namespace
