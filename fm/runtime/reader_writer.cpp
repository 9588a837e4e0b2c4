/*
 * Default behaviour shared by readers and writers: neither is buffered, a writer reports no system
 * error, and the exact transfers turn any short count into a message and process exit with status
 * 1.
 */
#include "fm/runtime/reader_writer.h"

#include <cstdio>
#include <cstring>

#include "common/ryx_exit.h"

Reader::~Reader() = default;

bool Reader::is_buffered() { return false; }

void Reader::read_exact(void *buffer, long long count) {
  // Any shortfall from attempt_read, a partial read included, is reported as an unexpected end.
  if (count != 0 && attempt_read(buffer, count) != count) read_error();
}

void Reader::read_error() {
  fprintf(stderr, "Unexpected end of file while reading file %s\n", name());
  fflush(stderr);
  ryx_exit(1);
}

Writer::~Writer() = default;

bool Writer::is_buffered() { return false; }

int Writer::error_number() const { return 0; }

void Writer::write_exact(void const *buffer, long long count) {
  if (count != 0 && attempt_write(buffer, count) != count) write_error();
}

void Writer::write_error() {
  // FilePointerFile overrides this with its stored errno; a sink that gives 0 gets the message
  // without a reason.
  const int error = error_number();
  if (error != 0)
    fprintf(stderr, "Error while writing file %s: %s\n", name(), strerror(error));
  else
    fprintf(stderr, "Error while writing file %s\n", name());
  fflush(stderr);
  ryx_exit(1);
}
