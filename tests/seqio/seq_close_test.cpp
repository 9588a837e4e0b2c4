// A sequence file whose close fails ends the run, named alike by every
// reader path of the sequence readers: the database, the stream, the pull
// reader, plain or gzip, and the database over a temporary file, named as
// every temporary file is. The close is made to fail by closing the
// reader's descriptor behind its back (EBADF).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/temp_file.h"
#include "seqio/seq_db.h"
#include "seqio/seq_format.h"
#include "seqio/seq_reader.h"
#include "seqio/seq_record.h"
#include "seqio/seq_stream.h"
#include "test_support.h"

// A namespace of its own: the file is compiled together with others.
namespace seq_close {
namespace {

using ryx_test::ScratchDir;

constexpr const char *kReads = "@r1\nACGTACGTAC\n+\nIIIIIIIIII\n@r2\nGGGTTTCCCA\n+\nIIIIIIIIII\n";

// Ends the child with 3 when the reader held no descriptor on path, which
// the test reports as such rather than as a missing message.
void close_behind_or_quit(const std::string &path) {
  if (ryx_test::close_behind(path) != 1) exit(3);
}

TEST(SeqCloseDeath, EveryReaderNamesTheFileAndTheReason) {
  ScratchDir dir;
  const std::string plain = dir.file("reads.fq");
  const std::string gz = dir.file("reads.fq.gz");
  ryx_test::write_file(plain, kReads);
  ryx_test::write_gzip_file(gz, kReads);
  struct Reader {
    const char *name;
    std::function<void(const std::string &path)> read_and_free;
  };
  const Reader readers[] = {
      {"database",
       [](const std::string &path) {
         seq_db_t *db = seq_db_open(path.c_str(), 0, kSeqMaskReads, 0, 0);
         seq_record_release(db->get(db, 1));
         close_behind_or_quit(path);
         seq_db_free(db);
       }},
      {"stream",
       [](const std::string &path) {
         seq_stream_t *stream = seq_stream_open(path.c_str(), 0, kSeqMaskReads, 0, 0);
         close_behind_or_quit(path);
         seq_stream_close(stream);
       }},
      {"pull reader",
       [](const std::string &path) {
         seq_reader_t *reader = seq_reader_open(path.c_str(), 0, 0, kSeqMaskReads, 0, 0, 0);
         seq_record_release(seq_reader_next(reader));
         close_behind_or_quit(path);
         seq_reader_free(reader);
       }},
  };
  for (const std::string &path : {plain, gz}) {
    for (const Reader &reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " of " + path);
      EXPECT_EXIT(
          {
            reader.read_and_free(path);
            exit(0);
          },
          testing::ExitedWithCode(1), "^Problem closing file: " + path + ": Bad file descriptor\n$");
    }
  }
}

// A database over an open file has no name of its own; over an anonymous
// temporary file it is named by the temporary directory, as every
// temporary file is.
TEST(SeqCloseDeath, DatabaseOverAnOpenFile) {
  ScratchDir dir;
  const std::string path = dir.file("reads.fq");
  ryx_test::write_file(path, kReads);
  EXPECT_EXIT(
      {
        FILE *file = fopen(path.c_str(), "rb");
        seq_db_t *db = seq_db_open_file(file, 0, kSeqMaskReads, 0, 0);
        close(fileno(file));
        seq_db_free(db);
        exit(0);
      },
      testing::ExitedWithCode(1), "^Problem closing file: \\(unnamed input\\): Bad file descriptor\n$");
  EXPECT_EXIT(
      {
        FILE *file = temp_file_create_anonymous();
        fputs(kReads, file);
        rewind(file);
        seq_db_t *db = seq_db_open_temp_file(file, 0, kSeqMaskReads, 0, 0);
        if (db->sequence_count != 2) exit(3);
        close(fileno(file));
        seq_db_free(db);
        exit(0);
      },
      testing::ExitedWithCode(1),
      "^Problem closing temporary file in " + std::string(temp_file_directory()) + ", error Bad file descriptor\n$");
}

}  // namespace
}  // namespace seq_close
