#include "seqio/input_spool.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/input_stream.h"
#include "common/memory.h"
#include "common/ryx_exit.h"
#include "common/stdio_name.h"
#include "common/temp_file.h"
#include "seqio/seq_format.h"

namespace {

// Bytes read from the input, and decompressed bytes written, per call: the
// first call's are the block that is checked.
constexpr size_t kSpoolChunk = kInputSpoolBlock;

// One copied input: the file it was (device and inode, which every name of
// a pipe shares), the path of its copy, and the input, kept open: while it
// is, no other file can take its inode and be mistaken for it.
struct spooled_t {
  dev_t device;
  ino_t inode;
  char *copy;
  int fd;
};

pthread_mutex_t spool_mutex = PTHREAD_MUTEX_INITIALIZER;
spooled_t *spooled = nullptr;
size_t spooled_count = 0;

// The input being copied, for the messages.
struct copy_job_t {
  const char *input;          // the name the user gave
  int in;                     // descriptor of the input
  FILE *copy;                 // the copy, made once the first block has passed the check; else null
  char *copy_path;            // its path
  input_spool_check_t check;  // the caller's test of the first block
  int damaged_status;         // the status of gzip data that does not inflate or is cut short
};

// reason: the system's, or zlib's for gzip data, in the words the readers
// of gzip files use (common/input_stream.h); status 1 for the system's,
// the job's damaged status for zlib's.
[[noreturn]] void read_failed(const copy_job_t *job, const char *reason, int status = 1) {
  fprintf(stderr, "Problem reading file %s: %s\n", job->input, reason);
  ryx_exit(status);
}

// zlib's reason for data that does not inflate.
const char *inflate_reason(const z_stream *z) { return z->msg != nullptr ? z->msg : "compressed data error"; }

[[noreturn]] void write_failed(const char *input, int error) {
  fprintf(stderr, "Problem writing temporary file for %s: %s\n", input, strerror(error));
  ryx_exit(1);
}

// Reads into buffer until it holds at least want bytes or the input ends;
// returns the bytes it holds (have on entry included).
size_t read_some(const copy_job_t *job, uint8_t *buffer, size_t have, size_t want, size_t capacity) {
  while (have < want) {
    const ssize_t got = read(job->in, buffer + have, capacity - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_failed(job, strerror(errno));
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  return have;
}

// The first block of the input's content (at most kSpoolChunk bytes, fewer
// only when the input ends) goes to the caller's check before anything is
// written: an endless device or a stream of foreign bytes is refused at
// once rather than copied until the temporary directory is full.
void start_copy(copy_job_t *job, const uint8_t *first_block, size_t n) {
  job->check(job->input, first_block, n);
  job->copy = temp_file_create(nullptr, &job->copy_path);
  input_spool_write_all(fileno(job->copy), first_block, n, job->input);
}

void write_all(const copy_job_t *job, const uint8_t *bytes, size_t n) {
  input_spool_write_all(fileno(job->copy), bytes, n, job->input);
}

bool gzip_magic(const uint8_t *bytes, size_t n) { return n >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }

// Copies the bytes as they come; the buffer holds the first have of them,
// the whole first block.
void copy_plain(copy_job_t *job, uint8_t *buffer, size_t have) {
  start_copy(job, buffer, have);
  while ((have = read_some(job, buffer, 0, 1, kSpoolChunk)) > 0) write_all(job, buffer, have);
}

// Decompresses gzip members one after another, as the gzip reader of the
// other inputs does: after a member's end, bytes that do not start another
// member end the data and are passed over. Input that ends inside a member,
// or data that does not inflate, is a damaged input.
void copy_gzip(copy_job_t *job, uint8_t *in, size_t have) {
  auto *out = static_cast<uint8_t *>(ryx_malloc(kSpoolChunk));
  z_stream z;
  memset(&z, 0, sizeof z);
  // zlib's state and window come through ryx_malloc: memory it cannot get
  // ends the run as out of memory (status 69), not as a damaged input.
  z.zalloc = ryx_zlib_alloc;
  z.zfree = ryx_zlib_free;
  if (inflateInit2(&z, 15 + 16) != Z_OK) read_failed(job, inflate_reason(&z));
  z.next_in = in;
  z.avail_in = static_cast<uInt>(have);
  // The decompressed bytes gather in out, which is written whenever it is
  // full and once at the end: the first time only once it holds the whole
  // first block (or all there is), which is checked first.
  z.next_out = out;
  z.avail_out = static_cast<uInt>(kSpoolChunk);
  auto write_out = [&] {
    const size_t n = kSpoolChunk - z.avail_out;
    if (job->copy == nullptr)
      start_copy(job, out, n);
    else
      write_all(job, out, n);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(kSpoolChunk);
  };
  for (;;) {
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(read_some(job, in, 0, 1, kSpoolChunk));
      z.next_in = in;
      // The input ended inside a member.
      if (z.avail_in == 0) read_failed(job, kInputStreamCutGzip, job->damaged_status);
    }
    const int ret = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out == 0) write_out();
    if (ret == Z_STREAM_END) {
      // Another member follows only when its magic does.
      memmove(in, z.next_in, z.avail_in);
      z.next_in = in;
      z.avail_in = static_cast<uInt>(read_some(job, in, z.avail_in, 2, kSpoolChunk));
      if (!gzip_magic(in, z.avail_in)) break;
      if (inflateReset(&z) != Z_OK) read_failed(job, inflate_reason(&z));
      continue;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) read_failed(job, inflate_reason(&z), job->damaged_status);
  }
  // What is left of the data (the whole of it when it is shorter than a
  // block, also none at all).
  if (job->copy == nullptr || z.avail_out < kSpoolChunk) write_out();
  inflateEnd(&z);
  ryx_free(out);
  // Whatever trails the data is read to its end, so that a writer at the
  // other end of a pipe finishes normally.
  while (read_some(job, in, 0, 1, kSpoolChunk) > 0) {
  }
}

// Copies the input at path, open as in, into a new temporary file and
// returns the copy's path.
char *make_copy(const char *path, int in, input_spool_check_t check, int damaged_status) {
  copy_job_t job = {path, in, nullptr, nullptr, check, damaged_status};
  auto *buffer = static_cast<uint8_t *>(ryx_malloc(kSpoolChunk));
  // The whole first block, or all there is: what is checked.
  const size_t have = read_some(&job, buffer, 0, kSpoolChunk, kSpoolChunk);
  if (gzip_magic(buffer, have))
    copy_gzip(&job, buffer, have);
  else
    copy_plain(&job, buffer, have);
  ryx_free(buffer);
  // Everything went through the descriptor; the stream's buffer is empty.
  if (fclose(job.copy) != 0) write_failed(path, errno);
  return job.copy_path;
}

// The path to open for the input named name (input_spool_path_checked):
// a pipe or device is copied the first time, its gzip data failing with
// damaged_status when damaged.
const char *spool_path(const char *name, input_spool_check_t check, int damaged_status) {
  // "-" is standard input: what /dev/stdin gives, copied like any pipe or
  // opened as it is when it is a regular file.
  const char *path = stdio_name_input_path(name);
  struct stat info;
  if (stat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return path;
  pthread_mutex_lock(&spool_mutex);
  for (size_t i = 0; i < spooled_count; i++) {
    if (spooled[i].device == info.st_dev && spooled[i].inode == info.st_ino) {
      const char *copy = spooled[i].copy;
      pthread_mutex_unlock(&spool_mutex);
      return copy;
    }
  }
  const int in = stdio_name_open_input(name, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    pthread_mutex_unlock(&spool_mutex);
    return path;
  }
  char *copy = make_copy(name, in, check, damaged_status);
  spooled = static_cast<spooled_t *>(ryx_realloc(spooled, (spooled_count + 1) * sizeof(spooled_t)));
  spooled[spooled_count++] = {info.st_dev, info.st_ino, copy, in};
  pthread_mutex_unlock(&spool_mutex);
  return copy;
}

}  // namespace

void input_spool_write_all(int fd, const uint8_t *bytes, size_t n, const char *input) {
  while (n > 0) {
    const ssize_t wrote = write(fd, bytes, n);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that stores nothing without an error: the device is full.
    if (wrote <= 0) write_failed(input, wrote < 0 ? errno : ENOSPC);
    bytes += wrote;
    n -= static_cast<size_t>(wrote);
  }
}

void input_spool_check_sequence(const char *input, const uint8_t *head, size_t length) {
  // Leading white space (blank lines) is passed over, and an input of
  // nothing else is an empty FASTA file, as a regular file would be; a
  // whole block of it is an endless stream of line ends. The readers decide
  // on the whole file; this only stops what no sequence file starts with.
  const bool whole_block = length >= kInputSpoolBlock;
  while (length > 0 && seq_is_space(*head)) {
    head++;
    length--;
  }
  if (length == 0 && !whole_block) return;
  uint32_t format = 0;
  if (length > 0) {
    FILE *memory = fmemopen(const_cast<uint8_t *>(head), length, "rb");
    if (memory == nullptr) ryx_out_of_memory(length);
    input_stream_t *stream = input_stream_new_file(memory);
    format = seq_format_detect(stream);
    input_stream_close(stream);
  }
  if (format == 0) {
    fprintf(stderr, "Unsupported sequence file format in %s\n", input);
    ryx_exit(1);
  }
}

const char *input_spool_path(const char *path) { return input_spool_path_checked(path, input_spool_check_sequence); }

const char *input_spool_path_checked(const char *name, input_spool_check_t check) { return spool_path(name, check, 1); }

input_stream_t *input_spool_open(const char *path) {
  return input_spool_open_checked(path, input_spool_check_sequence);
}

input_stream_t *input_spool_open_checked(const char *path, input_spool_check_t check) {
  return input_spool_open_checked_status(path, check, 1);
}

input_stream_t *input_spool_open_checked_status(const char *path, input_spool_check_t check, int damaged_status) {
  // zlib opens a directory but cannot read it: refused here, as an input
  // that cannot be opened, rather than at the first read.
  struct stat info;
  if (stat(stdio_name_input_path(path), &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  input_stream_t *stream = input_stream_open(spool_path(path, check, damaged_status), "rb");
  if (stream != nullptr) {
    stream->path = path;
    stream->damaged_status = damaged_status;
  }
  return stream;
}
