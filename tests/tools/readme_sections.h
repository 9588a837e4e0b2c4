// The shell examples of the README, for the tests that run them as written:
// the ```sh blocks of a section, and a script run with the built programs
// on PATH.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace readme_test {

// The README of the project.
inline std::string readme_text() { return ryx_test::read_file(std::string(RYX_TEST_DATA_DIR) + "/../../README.md"); }

// The ```sh blocks of the README section with the given heading (a "## "
// heading; its "### " subsections belong to it), each as its lines.
inline std::vector<std::vector<std::string>> section_blocks(const std::string &heading) {
  const std::string readme = readme_text();
  const size_t start = readme.find("\n## " + heading + "\n");
  if (start == std::string::npos) return {};
  const size_t end = readme.find("\n## ", start + 1);
  const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::vector<std::vector<std::string>> blocks;
  size_t at = 0;
  while ((at = section.find("```sh\n", at)) != std::string::npos) {
    at += 6;
    const size_t close = section.find("```", at);
    std::vector<std::string> lines;
    for (size_t line = at; line < close;) {
      const size_t next = section.find('\n', line);
      lines.push_back(section.substr(line, next - line));
      line = next + 1;
    }
    blocks.push_back(lines);
    at = close + 3;
  }
  return blocks;
}

// Runs script with bash (errors end it) in dir, with the folder of the
// built programs first on PATH.
inline ryx_test::RunResult run_script(const ryx_test::ScratchDir &dir, const std::string &script) {
  const std::string merge = ryx_test::program_path("ryx_merge");
  const std::string bin = merge.substr(0, merge.rfind('/'));
  return ryx_test::run_program(
      {"/bin/bash", "-c", "set -euo pipefail; export PATH=\"$0:$PATH\"; cd \"$1\"; " + script, bin, dir.path()});
}

}  // namespace readme_test
