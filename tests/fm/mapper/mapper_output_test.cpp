// The start-of-run check of ryx_readalign's outputs on names the system
// takes only relative to a deep working directory.
#include "fm/mapper/mapper_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_support.h"

namespace {

using ryx_test::ScratchDir;

// Below a working directory whose absolute path is about 4000 bytes long,
// a relative name reaches files whose absolute path passes PATH_MAX: an
// existing output, a link to one and a new name are all accepted, and a
// 256-byte name is refused with the system's reason. 0 when all went as it
// should, else the step that failed.
int check_below(const std::string &sub) {
  int result = 0;
  if (MapperOutput::check((sub + "/out").c_str()) != 0) result = 4;
  if (MapperOutput::check((sub + "/link").c_str()) != 0) result = 5;
  if (MapperOutput::check((sub + "/" + std::string(255, 'n')).c_str()) != 0) result = 6;
  if (MapperOutput::check((sub + "/" + std::string(256, 'n')).c_str()) != ENAMETOOLONG) result = 7;
  return result;
}

TEST(MapperOutput, CheckTakesNamesBelowADeepWorkingDirectory) {
  ScratchDir root;
  const std::string deep = ryx_test::make_nested_directories(root.path(), 4000);
  EXPECT_EXIT(_exit(ryx_test::with_files_in_deep_directory(deep, check_below)), testing::ExitedWithCode(0), "");
}

}  // namespace
