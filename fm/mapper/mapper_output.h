// Result and index files that appear under their name only once complete:
// the shared output files of common/output_file.h behind the File class of
// the mapper's runtime. Until commit() the output is a hidden temporary file
// on the remove-at-exit list, so a run that fails through ryx_exit leaves
// neither a partial file nor a changed earlier file of that name.
#pragma once

#include <initializer_list>
#include <string>

class File;
struct output_file_t;

class MapperOutput {
 public:
  // An output that may be a stream (an index file) is written to standard
  // output in place under any of its names (common/output_file.h); the
  // result file, whose header is written last, never is.
  explicit MapperOutput(std::string path, bool may_be_stream = false);
  MapperOutput(const MapperOutput &) = delete;
  MapperOutput &operator=(const MapperOutput &) = delete;

  // 0 when path could be created now, else the errno value that tells why
  // not: an existing file must be writable and no directory, and the
  // directory it is written in (beside the file a symbolic link leads to)
  // must be writable for a new file or for the hidden file that replaces a
  // regular one; "-", standard output, must be open. An output that may be
  // a stream passes under a name of a descriptor it is written to in place
  // (output_file_stream_descriptor). Creates nothing.
  static int check(char const *path, bool may_be_stream = false);
  // True when both paths exist and name the same file (device and inode).
  static bool same_file(char const *a, char const *b);

  // The file to write, named after the final path (its messages name that
  // path); its owner closes it by deleting it. Null, with errno telling
  // why, when it cannot be created.
  File *open();
  // Moves the finished file (deleted by its owner) to its name. A failed
  // rename prints "Could not create output file <path>: <reason>" and ends
  // the process with status 73, the temporary file removed.
  void commit();
  // commit for the outputs of one run together (common/output_file.h,
  // output_set_commit): every one appears under its name or none does, and
  // a signal that comes meanwhile ends the run only once all are in place.
  // Outputs never opened are skipped. A failure names the output that
  // failed as commit does, status 73, every name keeping what it held.
  static void commit_together(std::initializer_list<MapperOutput *> outputs);

  std::string const &path() const { return path_; }

 private:
  std::string path_;
  bool may_be_stream_;
  output_file_t *output_ = nullptr;  // open and not yet committed
};
