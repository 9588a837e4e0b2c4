#include "fm/mapper/mapper_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/memory.h"
#include "common/output_file.h"
#include "common/ryx_exit.h"
#include "common/stdio_name.h"
#include "fm/runtime/file.h"

namespace {

// The directory part of path ("." when it has none).
std::string directory_of(std::string const &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

MapperOutput::MapperOutput(std::string path, bool may_be_stream)
    : path_(std::move(path)), may_be_stream_(may_be_stream) {}

int MapperOutput::check(char const *path, bool may_be_stream) {
  // "-" is standard output, written as it is: it must be open.
  if (stdio_name_is_dash(path)) return fcntl(STDOUT_FILENO, F_GETFL) < 0 ? errno : 0;
  // A descriptor the run inherited open for writing is written in place
  // under its own names, whatever folder its file is (or was) in: one whose
  // folder was removed since still takes what is written.
  if (may_be_stream && output_file_stream_descriptor(path) >= 0) return 0;
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno != ENOENT) return errno;
    // A new file, or a symbolic link to a missing one: the directory must
    // exist and take it.
    return access(directory_of(path).c_str(), W_OK | X_OK) == 0 ? 0 : errno;
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (access(path, W_OK) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;  // written in place
  // The output replaces the file a symbolic link leads to, in that file's
  // directory.
  char *target = output_file_link_target(path);
  if (target == nullptr) return errno;
  const int error = access(directory_of(target).c_str(), W_OK | X_OK) == 0 ? 0 : errno;
  ryx_free(target);
  return error;
}

bool MapperOutput::same_file(char const *a, char const *b) { return output_file_same_file(a, b) != 0; }

File *MapperOutput::open() {
  output_ = may_be_stream_ ? output_file_open_stream(path_.c_str()) : output_file_open(path_.c_str());
  if (output_ == nullptr) return nullptr;
  return new FilePointerFile(output_->file, path_.c_str(), 0);
}

void MapperOutput::commit() { commit_together({this}); }

void MapperOutput::commit_together(std::initializer_list<MapperOutput *> outputs) {
  output_set_t *set = output_set_new();
  std::vector<MapperOutput const *> members;
  for (MapperOutput *output : outputs) {
    if (output->output_ == nullptr) continue;
    output_set_add_closed(set, output->output_);
    output->output_ = nullptr;
    members.push_back(output);
  }
  size_t failed = 0;
  if (output_set_commit(set, &failed) != 0) {
    const int error = errno;
    fprintf(stderr, "Could not create output file %s: %s\n", members[failed]->path_.c_str(), strerror(error));
    fflush(stderr);
    ryx_exit(73);
  }
}
