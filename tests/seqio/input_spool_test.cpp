// Inputs that can be read only once are copied once, decompressed when they
// are gzip, and every later opening of the same input gets the copy.
#include "seqio/input_spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/input_stream.h"
#include "seqio/nyr_file.h"
#include "test_support.h"

namespace {

using ryx_test::FedFifo;

using ryx_test::read_file;
using ryx_test::ScratchDir;
using ryx_test::write_file;

// gzip bytes of text, made by the test support's writer.
std::string gzip_of(const ScratchDir &dir, const std::string &text) {
  const std::string path = dir.file("made.gz");
  ryx_test::write_gzip_file(path, text);
  std::string bytes = read_file(path);
  unlink(path.c_str());
  return bytes;
}

// In a child: files may grow to bytes, and a write beyond fails as on a
// full disk (the signal it raises is ignored).
void limit_file_size(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

std::string drain(input_stream_t *stream) {
  std::string bytes;
  char buffer[65536];
  for (size_t got; (got = input_stream_read(buffer, 1, sizeof buffer, stream)) > 0;) bytes.append(buffer, got);
  return bytes;
}

// Text larger than a pipe's buffer and than one read of the copier.
std::string large_text() {
  std::string text;
  for (int i = 0; text.size() < (size_t{3} << 20); i++) text += "@r" + std::to_string(i) + "\nACGTTGCA\n+\nIIIIIIII\n";
  return text;
}

TEST(InputSpool, RegularFilesDirectoriesAndMissingNamesAreOpenedAsTheyAre) {
  ScratchDir dir;
  write_file(dir.file("reads.fq"), "@a\nAC\n+\nII\n");
  ASSERT_EQ(symlink(dir.file("reads.fq").c_str(), dir.file("link.fq").c_str()), 0);
  for (const std::string &path : {dir.file("reads.fq"), dir.file("link.fq"), dir.path(), dir.file("missing")}) {
    EXPECT_STREQ(input_spool_path(path.c_str()), path.c_str());
  }
}

// Opening refuses what cannot be read as an input, with the system's reason
// and no message of its own; a regular file opens under the name given.
TEST(InputSpool, OpeningRefusesMissingNamesAndDirectories) {
  ScratchDir dir;
  write_file(dir.file("reads.fq"), "@a\nAC\n+\nII\n");
  const struct {
    std::string path;
    int error;
  } cases[] = {{dir.file("missing"), ENOENT}, {dir.path(), EISDIR}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(input_spool_open(c.path.c_str()), nullptr);
    EXPECT_EQ(errno, c.error);
  }
  const std::string path = dir.file("reads.fq");
  input_stream_t *stream = input_spool_open(path.c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_STREQ(stream->path, path.c_str());
  EXPECT_EQ(drain(stream), "@a\nAC\n+\nII\n");
  input_stream_close(stream);
}

// A pipe's bytes arrive once; the copy holds all of them, whatever the
// content (plain text, gzip members one after another, gzip with bytes
// behind its data, nothing at all), and is plain text.
TEST(InputSpool, PipeIsCopiedOnceAndDecompressed) {
  ScratchDir dir;
  const std::string text = large_text();
  const std::string half = text.substr(0, text.size() / 2);
  const std::string rest = text.substr(text.size() / 2);
  struct Case {
    const char *name;
    std::string bytes;
    std::string copied;
  } cases[] = {
      {"plain", text, text},
      {"gzip", gzip_of(dir, text), text},
      {"two gzip members", gzip_of(dir, half) + gzip_of(dir, rest), text},
      {"gzip and bytes behind it", gzip_of(dir, "@a\nAC\n+\nII\n") + "not a member", "@a\nAC\n+\nII\n"},
      {"one byte", "@", "@"},
      {"empty", "", ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("pipe" + std::to_string(n++));
    FedFifo fifo(path, c.bytes);
    const char *copy = input_spool_path(path.c_str());
    ASSERT_STRNE(copy, path.c_str());
    struct stat info;
    ASSERT_EQ(stat(copy, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read_file(copy), c.copied);
    // The pipe is empty now; every later opening gets the same copy.
    EXPECT_STREQ(input_spool_path(path.c_str()), copy);
    input_stream_t *stream = input_spool_open(path.c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_STREQ(stream->path, path.c_str());
    EXPECT_EQ(drain(stream), c.copied);
    input_stream_close(stream);
  }
}

// Another name of the same pipe (a link to it) finds the same copy.
TEST(InputSpool, OtherNameOfTheSamePipeGetsTheSameCopy) {
  ScratchDir dir;
  FedFifo fifo(dir.file("pipe"), "@a\nAC\n+\nII\n");
  ASSERT_EQ(symlink(dir.file("pipe").c_str(), dir.file("other").c_str()), 0);
  const std::string copy = input_spool_path(dir.file("pipe").c_str());
  EXPECT_EQ(input_spool_path(dir.file("other").c_str()), copy);
  EXPECT_EQ(read_file(copy), "@a\nAC\n+\nII\n");
}

// A device is no regular file either: /dev/null gives an empty copy.
TEST(InputSpool, DeviceIsCopiedToo) {
  const char *copy = input_spool_path("/dev/null");
  EXPECT_STRNE(copy, "/dev/null");
  EXPECT_EQ(read_file(copy), "");
}

// In a death test's child: a pipe holding bytes (at most a pipe buffer's
// worth) whose writing end is closed, named by its /dev/fd path.
std::string pipe_holding(const std::string &bytes) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
  close(fds[1]);
  return "/dev/fd/" + std::to_string(fds[0]);
}

// A damaged gzip input fails as a gzip file read directly does, naming the
// input; a temporary directory that takes no more bytes names the input and
// the system's reason.
TEST(InputSpoolDeath, DamagedGzipAndFullTemporaryDirectory) {
  ScratchDir dir;
  const std::string whole = gzip_of(dir, large_text().substr(0, 40000));
  ASSERT_LT(whole.size(), 60000u);
  std::string corrupt = whole;
  for (size_t i = 20; i < 60; i++) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  struct Case {
    const char *name;
    std::string bytes;
    const char *reason;  // zlib's, as the gzip readers give it
  } cases[] = {
      {"cut", whole.substr(0, whole.size() / 2), "unexpected end of file"},
      {"cut before its check value", whole.substr(0, whole.size() - 3), "unexpected end of file"},
      {"corrupt", corrupt, "invalid code -- missing end-of-block"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(input_spool_path(pipe_holding(c.bytes).c_str()), testing::ExitedWithCode(1),
                std::string("^Problem reading file /dev/fd/[0-9]+: ") + c.reason + "\n$");
    // The same bytes in a regular file, read through its stream.
    const std::string path = dir.file("damaged.gz");
    write_file(path, c.bytes);
    EXPECT_EXIT(
        {
          input_stream_t *in = input_spool_open(path.c_str());
          while (input_stream_getc(in) >= 0) {
          }
        },
        testing::ExitedWithCode(1), "^Problem reading file " + path + ": " + c.reason + "\n$");
    // A kind of file whose damage has a status of its own (nyr files: 65)
    // gets that status, for a pipe's copy and a file's stream alike, with
    // the same message.
    EXPECT_EXIT(input_spool_open_checked_status(pipe_holding(c.bytes).c_str(), input_spool_check_sequence, 65),
                testing::ExitedWithCode(65), std::string("^Problem reading file /dev/fd/[0-9]+: ") + c.reason + "\n$");
    EXPECT_EXIT(
        {
          input_stream_t *in = input_spool_open_checked_status(path.c_str(), input_spool_check_sequence, 65);
          while (input_stream_getc(in) >= 0) {
          }
        },
        testing::ExitedWithCode(65), "^Problem reading file " + path + ": " + c.reason + "\n$");
  }
  // 2 MiB of FASTA that compress to a few kilobytes, copied under a 1 MiB
  // limit.
  const std::string compressed = gzip_of(dir, ">a\n" + std::string(size_t{2} << 20, 'A'));
  ASSERT_LT(compressed.size(), 60000u);
  EXPECT_EXIT(
      {
        limit_file_size(1 << 20);
        input_spool_path(pipe_holding(compressed).c_str());
      },
      testing::ExitedWithCode(1), "^Problem writing temporary file for /dev/fd/[0-9]+: File too large\n$");
}

// The first block of an input that is not a regular file is checked before
// anything is copied: an endless device or pipe of bytes that cannot start
// the file the caller reads is refused at once, by the name given, and no
// temporary file is made. The checks: content detection of sequence files,
// the magic of an nyr file. (Under a file-size limit, a copy made after all
// would fail with another message.)
TEST(InputSpoolDeath, ForeignFirstBlockIsRefusedBeforeCopying) {
  ScratchDir dir, temp;
  const std::string zeros_gz = gzip_of(dir, std::string(size_t{1} << 20, '\0'));
  const std::string nyr_magic("RYX\x80\0\0\0\x03", 8);
  const std::string fifo = dir.file("endless");
  struct Case {
    const char *name;
    std::string bytes;  // fed for ever through a named pipe; empty: /dev/zero itself
    bool nyr;           // opened as an nyr file, else as a sequence file
    int status;
    const char *message;  // before the input's name
  } cases[] = {
      {"/dev/zero as a sequence file", "", false, 1, "Unsupported sequence file format in "},
      {"text as a sequence file", "no sequence here\n", false, 1, "Unsupported sequence file format in "},
      {"gzip members of zeros as a sequence file", zeros_gz, false, 1, "Unsupported sequence file format in "},
      {"blank lines, then text", std::string(2 << 20, '\n') + "text\n", false, 1,
       "Unsupported sequence file format in "},
      {"/dev/zero as an nyr file", "", true, 65, "Error reading assembly file "},
      {"FASTQ as an nyr file", "@r\nACGT\n+\nIIII\n", true, 65, "Error reading assembly file "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = c.bytes.empty() ? "/dev/zero" : fifo;
    std::unique_ptr<FedFifo> feeder;
    if (!c.bytes.empty()) feeder = std::make_unique<FedFifo>(fifo, c.bytes, true);
    EXPECT_EXIT(
        {
          setenv("TMPDIR", temp.path().c_str(), 1);
          limit_file_size(64 << 20);
          if (c.nyr)
            nyr_file_open_stream(input.c_str());
          else
            input_spool_path(input.c_str());
        },
        testing::ExitedWithCode(c.status), "^" + std::string(c.message) + input + "\n$");
    EXPECT_TRUE(ryx_test::dir_names(temp.path()).empty());
  }
  // A block that starts as a sequence file (or an nyr file) is copied,
  // whatever follows it.
  const std::string fasta = ">a\nACGT\n" + std::string(size_t{3} << 20, 'x');
  FedFifo sequence(fifo, fasta);
  EXPECT_EQ(read_file(input_spool_path(fifo.c_str())), fasta);
  const std::string nyr_fifo = dir.file("nyr");
  FedFifo nyr(nyr_fifo, nyr_magic + "rest");
  input_stream_t *stream = nyr_file_open_stream(nyr_fifo.c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(drain(stream), nyr_magic + "rest");
  input_stream_close(stream);
}

// "-" is standard input, exactly what /dev/stdin gives: a pipe is copied,
// a regular file opened as it is; a file named "-" is never opened.
TEST(InputSpool, DashIsStandardInput) {
  ScratchDir dir;
  write_file(dir.file("reads.fq"), "@a\nAC\n+\nII\n");
  write_file(dir.file("-"), "@decoy\nTT\n+\nII\n");
  FedFifo fifo(dir.file("pipe"), "@p\nGG\n+\nII\n");
  struct Case {
    std::string standard_input;
    std::string bytes;
    bool copied;
  } cases[] = {{dir.file("reads.fq"), "@a\nAC\n+\nII\n", false}, {dir.file("pipe"), "@p\nGG\n+\nII\n", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.standard_input);
    // The copy goes into a folder of the test's: the child ends with _exit,
    // which skips the removal of the copy at exit.
    ScratchDir temp;
    EXPECT_EXIT(
        {
          setenv("TMPDIR", temp.path().c_str(), 1);
          if (chdir(dir.path().c_str()) != 0) _exit(3);
          const int fd = open(c.standard_input.c_str(), O_RDONLY);
          if (fd < 0 || dup2(fd, 0) < 0) _exit(4);
          input_stream_t *stream = input_spool_open("-");
          if (stream == nullptr || strcmp(stream->path, "-") != 0) _exit(5);
          if (ryx_test::has_name_starting(temp.path(), "ryx_") != c.copied) _exit(7);
          _exit(drain(stream) == c.bytes ? 0 : 6);
        },
        testing::ExitedWithCode(0), "");
  }
  EXPECT_EQ(read_file(dir.file("-")), "@decoy\nTT\n+\nII\n");
}

}  // namespace
