// ryx_readalign on index files end to end: the checksum trailer of a saved
// index (also one saved to standard output and loaded from a pipe), an
// index file saved before the trailer existed mapping reads to the records
// that release wrote, and damaged or foreign index files refused by name
// with status 1, no result file appearing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "readalign_data.h"
#include "test_support.h"

namespace {

using readalign_test::records_of;
using ryx_test::file_exists;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::run_program;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::shell_word;
using ryx_test::write_file;

RunResult readalign(std::vector<std::string> words) { return ryx_test::run_tool("ryx_readalign", std::move(words)); }

// Runs ryx_readalign with the words in directory dir, so that the reference
// names it stores are the relative names given.
RunResult readalign_in(const std::string &dir, const std::vector<std::string> &words) {
  std::string command = "cd " + shell_word(dir) + " && exec " + shell_word(program_path("ryx_readalign"));
  for (const std::string &w : words) command += " " + shell_word(w);
  return run_program({"/bin/sh", "-c", command});
}

std::string data_file(const std::string &relative) { return read_file(std::string(RYX_TEST_DATA_DIR) + "/" + relative); }

// The trailer a file of these bytes gets: the marker, then the crc32 of
// the bytes and the marker, as zlib counts it.
std::string trailer_for(const std::string &bytes) {
  const std::string covered = bytes + "RYXc";
  const auto crc = static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef *>(covered.data()),
                                               static_cast<uInt>(covered.size())));
  return std::string("RYXc") + static_cast<char>(crc) + static_cast<char>(crc >> 8) + static_cast<char>(crc >> 16) +
         static_cast<char>(crc >> 24);
}

// The committed index file has no trailer; ref.fa, reads.fq and the records
// are those it was saved and mapped with.
struct UncheckedFixture {
  UncheckedFixture()
      : index(ryx_test::hex_fixture("fm/index/unchecked_index.idx.hex")),
        records(ryx_test::hex_fixture("fm/index/unchecked_index_records.hex")) {
    write_file(dir.file("ref.fa"), data_file("fm/index/unchecked_index_ref.fa"));
    write_file(dir.file("reads.fq"), data_file("fm/index/unchecked_index_reads.fq"));
    write_file(dir.file("old.idx"), index);
  }
  ScratchDir dir;
  std::string index;
  std::string records;
};

// An index file of the release before the trailer loads and maps the reads
// to the records that release wrote; the file saved now from the same FASTA
// holds the same bytes with the trailer after them, and maps alike.
TEST(ReadalignIndexFile, FileWithoutTrailerMapsTheRecordsItAlwaysDid) {
  UncheckedFixture f;
  RunResult r = readalign_in(f.dir.path(), {"-d", "ref.fa", "-n", "new.idx", "--noprogress"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string saved = read_file(f.dir.file("new.idx"));
  EXPECT_TRUE(saved == f.index + trailer_for(f.index)) << "the saved index differs beyond the trailer";

  for (const char *index : {"old.idx", "new.idx"}) {
    SCOPED_TRACE(index);
    const std::string out = f.dir.file(std::string(index) + ".nyr");
    r = readalign({"-d", f.dir.file(index), "-q", f.dir.file("reads.fq"), "-o", out, "--noprogress"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(records_of(read_file(out)) == f.records) << "other records than the fixture's";
    readalign_test::expect_reference_file(out, "ref.fa", {300, 200});
  }
}

// An index saved to standard output is the file saved under a name, and it
// loads from a pipe with its check.
TEST(ReadalignIndexFile, IndexThroughPipesKeepsItsTrailer) {
  UncheckedFixture f;
  const std::string expected = f.index + trailer_for(f.index);
  for (const char *sink : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(sink);
    const RunResult r = readalign_in(f.dir.path(), {"-d", "ref.fa", "-n", sink, "--noprogress"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected) << "the piped index differs from the saved one: " << r.out.size() << " bytes, "
                                    << expected.size() << " expected; " << r.err;
  }
  const std::string out = f.dir.file("piped.nyr");
  const RunResult r = run_program({program_path("ryx_readalign"), "-d", "/dev/stdin", "-q", f.dir.file("reads.fq"),
                                   "-o", out, "--noprogress"},
                                  expected);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(records_of(read_file(out)) == f.records);

  // Damage that only the check sees is found on a pipe too.
  std::string damaged = expected;
  damaged[33] ^= 0x01;  // "ref.fa" becomes "reg.fa"
  const RunResult refused = run_program({program_path("ryx_readalign"), "-d", "/dev/stdin", "-q",
                                         f.dir.file("reads.fq"), "-o", out + "2", "--noprogress"},
                                        damaged);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Index file '/dev/stdin' is corrupt.\n");
  EXPECT_FALSE(file_exists(out + "2"));
}

// A small index saved now, with a read of its one sequence.
struct SmallIndex {
  SmallIndex() {
    std::mt19937 random(5);
    std::string bases;
    for (int i = 0; i < 40; i++) bases += "ACGT"[random() % 4];
    write_file(dir.file("small.fa"), ">small\n" + bases + "\n");
    write_file(dir.file("read.fq"), "@r\n" + bases.substr(5, 30) + "\n+\n" + std::string(30, 'I') + "\n");
    const RunResult r = readalign({"-d", dir.file("small.fa"), "-n", dir.file("small.idx"), "--noprogress"});
    EXPECT_EQ(r.status, 0) << r.err;
    bytes = read_file(dir.file("small.idx"));
  }
  // Maps the read on an index file of these bytes; the result file must
  // not appear.
  RunResult map_with(const std::string &index_bytes) {
    write_file(dir.file("given.idx"), index_bytes);
    RunResult r = readalign({"-d", dir.file("given.idx"), "-q", dir.file("read.fq"), "-o", dir.file("out.nyr"),
                             "--noprogress"});
    EXPECT_FALSE(file_exists(dir.file("out.nyr")));
    return r;
  }
  ScratchDir dir;
  std::string bytes;
};

TEST(ReadalignIndexFile, DamagedOrForeignIndexFilesAreRefused) {
  SmallIndex small;
  const std::string &good = small.bytes;
  ASSERT_GT(good.size(), 200u);
  const std::string name = small.dir.file("given.idx");
  const std::string corrupt = "Index file '" + name + "' is corrupt.\n";
  const std::string cut = "Unexpected end of file while reading file " + name + "\n";
  const RunResult mapped = readalign(
      {"-d", small.dir.file("small.idx"), "-q", small.dir.file("read.fq"), "-o", small.dir.file("nyr.nyr"), "--noprogress"});
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  const std::string nyr = read_file(small.dir.file("nyr.nyr"));
  ASSERT_EQ(nyr.substr(0, 4), good.substr(0, 4));
  struct Case {
    const char *name;
    std::string bytes;
    std::string err;
  };
  const Case cases[] = {
      {"empty file", "", "The reference file contains no sequences: " + name + "\n"},
      {"cut after the magic", good.substr(0, 4), cut},
      {"cut in the file infos", good.substr(0, 20), cut},
      {"cut in the text array", good.substr(0, 100), cut},
      {"cut in the middle", good.substr(0, good.size() / 2), cut},
      {"cut in the last record", good.substr(0, good.size() - 10), cut},
      {"cut in the marker", good.substr(0, good.size() - 6), cut},
      {"cut in the crc", good.substr(0, good.size() - 1), cut},
      {"two copies joined", good + good, corrupt},
      {"a line end appended", good + "\n", corrupt},
      {"a kilobyte of zeros appended", good + std::string(1024, '\0'), corrupt},
      {"an nyr mapping file", nyr, "File '" + name + "' is not an index file.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = small.map_with(c.bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// Every byte of a small index flipped in turn: each file is refused with a
// message naming it and status 1, and no result appears. Most are caught by
// the crc; the header's bytes by what they turn the header into. The
// sanitizer builds, where each of the some 800 runs takes several times as
// long, flip every byte of the first 64 (the header with the reference's
// name) and every third byte after them.
TEST(ReadalignIndexFile, EveryFlippedByteIsRefused) {
  SmallIndex small;
  const std::string name = small.dir.file("given.idx");
  int flipped = 0, by_checksum = 0;
  for (size_t at = 0; at < small.bytes.size(); at++) {
    if (ryx_test::kSanitized && at >= 64 && at % 3 != 0) continue;
    flipped++;
    std::string bytes = small.bytes;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    const RunResult r = small.map_with(bytes);
    ASSERT_EQ(r.status, 1) << "byte " << at << ": " << r.err;
    ASSERT_NE(r.err.find(name), std::string::npos) << "byte " << at << ": " << r.err;
    ASSERT_EQ(r.err.find('\n'), r.err.size() - 1) << "byte " << at << ": " << r.err;
    if (r.err == "Index file '" + name + "' is corrupt.\n") by_checksum++;
  }
  // Only a few bytes of the header turn the file into something else (no
  // index magic, another version, the bisulphite flag, a longer name);
  // every other flip says corrupt.
  EXPECT_GT(by_checksum, flipped - 16);
}

}  // namespace
