// The start-of-run check of ryx_readalign's outputs on names the system
// takes only relative to a deep working directory.
#include "fm/mapper/mapper_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_support.h"

namespace {

using ryx_test::ScratchDir;
using ryx_test::write_file;

// Below a working directory whose absolute path is about 4000 bytes long,
// a relative name reaches files whose absolute path passes PATH_MAX: an
// existing output, a link to one and a new name are all accepted, and a
// 256-byte name is refused with the system's reason. Run in a child, which
// may change its working directory; 0 when all went as it should, else the
// step that failed.
int check_below(const std::string &deep) {
  if (chdir(deep.c_str()) != 0) return 1;
  const std::string sub(255, 's');
  if (mkdir(sub.c_str(), 0700) != 0) return 2;
  const std::string file = sub + "/out", link = sub + "/link";
  write_file(file, "old");
  if (symlink("out", link.c_str()) != 0) return 3;
  int result = 0;
  if (MapperOutput::check(file.c_str()) != 0) result = 4;
  if (MapperOutput::check(link.c_str()) != 0) result = 5;
  if (MapperOutput::check((sub + "/" + std::string(255, 'n')).c_str()) != 0) result = 6;
  if (MapperOutput::check((sub + "/" + std::string(256, 'n')).c_str()) != ENAMETOOLONG) result = 7;
  // The tree below the working directory is beyond what a path from the
  // scratch directory reaches: it is cleared here.
  unlink(link.c_str());
  unlink(file.c_str());
  rmdir(sub.c_str());
  return result;
}

TEST(MapperOutput, CheckTakesNamesBelowADeepWorkingDirectory) {
  ScratchDir root;
  const std::string deep = ryx_test::make_nested_directories(root.path(), 4000);
  EXPECT_EXIT(_exit(check_below(deep)), testing::ExitedWithCode(0), "");
}

}  // namespace
