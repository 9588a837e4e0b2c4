// The nyr file object: construction, round trips, the streaming writer's
// failures, the fields rewrite, and every malformed-file case of the
// readers, including a file cut at every byte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/input_stream.h"
#include "nyr_test_data.h"
#include "seqio/nyr_file.h"
#include "seqio/seq_record.h"
#include "test_support.h"

namespace {

using nyr_test::StreamOver;
using nyr_test::written_bytes;
using ryx_test::hex_bytes;
using ryx_test::hex_fixture;
using ryx_test::ScratchDir;

// The message pattern of a damaged file: "%P" stands for the file's path,
// which the message names (escaped here for the pattern).
std::string named(const std::string &pattern, const std::string &path) {
  // Every regex metacharacter in the path gets a backslash so the path matches literally; for
  // example "/tmp/a/in.nyr" becomes "/tmp/a/in\.nyr". Only the first "%P" is replaced, and a
  // pattern without one comes back unchanged.
  std::string escaped;
  for (char c : path) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  std::string out = pattern;
  const size_t at = out.find("%P");
  if (at != std::string::npos) out.replace(at, 2, escaped);
  return out;
}

// Each pattern is anchored at both ends and includes the trailing newline, so a death test passes
// only when the process prints exactly this one line. named() fills in the "%P" for each test.
const std::string kBadFile = "^Error reading assembly file %P\n$";
const std::string kCutFile = "^Error reading assembly file %P: early termination\n$";
const std::string kUnfinished = "^Error reading assembly file %P: the file was never finished\n$";
const std::string kNewer = "^Error reading assembly file %P: file version newer than this program\\.\n$";
const std::string kAfterTheEnd = "^Error reading assembly file %P: bytes after the end of its fields block\n$";

// The fixtures are decoded from their hex files on each call, so every caller gets its own copy to
// patch.
std::string one_contig() { return hex_fixture("seqio/one_contig_two_reads_v3.nyr.hex"); }
std::string two_contigs() { return hex_fixture("seqio/two_contigs_multi_hit_wrap_v3.nyr.hex"); }

// Replaces `removed` bytes at pos with the bytes of hex; a change inside the
// record section moves the fields offset with it.
std::string patched(std::string bytes, size_t pos, const std::string &hex, size_t removed) {
  const std::string with = hex_bytes(hex);
  // Bytes 8 to 15 hold the fields offset as a little-endian 64-bit number. It is read before the
  // splice, so a patch at a position below 16 never moves it.
  uint64_t offset = 0;
  for (int i = 0; i < 8; i++) offset |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[8 + i])) << (8 * i);
  bytes.replace(pos, removed, with);
  // Only a splice inside the record section, from byte 16 up to the old offset, shifts the fields
  // block. The size difference is unsigned, but adding it wraps back to the right value when the
  // splice shrinks. For example, one_contig has its offset at 22; patched(one, 21, "09 00", 1)
  // grows the section by one byte, so the offset becomes 23.
  if (pos >= 16 && pos < offset) {
    offset += with.size() - removed;
    for (int i = 0; i < 8; i++) bytes[8 + i] = static_cast<char>(offset >> (8 * i));
  }
  return bytes;
}

// Overwrites the offset alone, so tests can fake an unfinished file (0) or an offset inside the
// header or past the end.
std::string with_offset(std::string bytes, uint64_t offset) {
  for (int i = 0; i < 8; i++) bytes[8 + i] = static_cast<char>(offset >> (8 * i));
  return bytes;
}

// Throws with the hex when a pattern is missing, so a changed fixture stops the test instead of
// patching the wrong place.
size_t find(const std::string &bytes, const std::string &hex) {
  const size_t at = bytes.find(hex_bytes(hex));
  if (at == std::string::npos) throw std::runtime_error("pattern not in fixture: " + hex);
  return at;
}

// In a child: limits the address space so that an allocation sized by a
// corrupt count fails with status 69 instead of succeeding. The address
// sanitizer reserves far more address space up front, so it goes without.
void limit_memory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // 256u << 20 is 256 MiB, applied as both the soft and the hard limit.
  struct rlimit limit = {256u << 20, 256u << 20};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

// --- Construction ---

TEST(NyrFileObject, ConstructorsInstallTheirSlots) {
  const uint32_t lengths[] = {10, 30, 20};
  // With a final 0 the constructor leaves the match slots and slot_zero unset but still installs
  // the contig length getter.
  nyr_file_t *none = nyr_file_new(3, lengths, 0);
  EXPECT_EQ(none->sources->matches, nullptr);
  EXPECT_EQ(none->get_match, nullptr);
  EXPECT_EQ(none->slot_zero, nullptr);
  EXPECT_NE(none->contig_get_length, nullptr);
  // The longest of 10, 30 and 20 is 30, and the getter answers 20 for the third contig.
  EXPECT_EQ(nyr_file_get_longest_contig(none), 30u);
  EXPECT_EQ(none->contig_get_length(none, none->contigs[2]), 20u);

  // The copy made by nyr_file_new_like keeps the three contig lengths. nyr_file_get_contig_lengths
  // returns a separate buffer, which the caller frees with ryx_free.
  nyr_file_t *like = nyr_file_new_like(none);
  EXPECT_EQ(like->contig_count, 3u);
  uint32_t *copied = nyr_file_get_contig_lengths(like);
  EXPECT_EQ(std::vector<uint32_t>(copied, copied + 3), (std::vector<uint32_t>{10, 30, 20}));
  ryx_free(copied);

  // A file built empty has neither sources nor a length getter, so the longest contig comes out as
  // 0.
  nyr_file_t *empty = nyr_file_new_empty();
  EXPECT_EQ(empty->sources, nullptr);
  EXPECT_EQ(empty->contig_get_length, nullptr);
  EXPECT_EQ(nyr_file_get_longest_contig(empty), 0u);
  // read_count is set before nyr_file_alloc_matches. Afterwards slot 1 exists and starts empty,
  // and slot_zero reports 0.
  empty->read_count = 2;
  nyr_file_alloc_matches(empty);
  ASSERT_NE(empty->get_match, nullptr);
  EXPECT_EQ(empty->get_match(empty, 1), nullptr);
  EXPECT_EQ(empty->slot_zero(empty), 0);
  // A heap record stored in the handle goes with it.
  nyr_file_set_match(empty, 1, nyr_match_new(nullptr, 0, 0, 0, 0, 1, nyr_test::owned_code({0})));

  seq_record_t *records[] = {seq_record_new(7), seq_record_new(9)};
  // Lengths 7 and 9 give a longest contig of 9. The two records are freed while from_seqs is still
  // alive.
  nyr_file_t *from_seqs = nyr_file_new_from_seqs(2, records, 1);
  EXPECT_EQ(nyr_file_get_longest_contig(from_seqs), 9u);
  EXPECT_NE(from_seqs->get_match, nullptr);
  seq_record_free(records[0]);
  seq_record_free(records[1]);

  nyr_file_t *blank = nyr_file_new_blank();
  EXPECT_NE(blank->sources, nullptr);
  EXPECT_EQ(blank->get_match, nullptr);

  // nyr_file_free returns nullptr for each kind of file and for a null pointer.
  for (nyr_file_t *file : {none, like, empty, from_seqs, blank}) EXPECT_EQ(nyr_file_free(file), nullptr);
  EXPECT_EQ(nyr_file_free(nullptr), nullptr);
}

TEST(NyrFileObject, RecordsLoadedIntoTheArenaGoWithIt) {
  // Freeing arena records one by one would be an invalid free under the
  // sanitizer build; a multi-hit heap block stored by hand is freed whole.
  ScratchDir dir;
  const std::string path = dir.file("in.nyr");
  ryx_test::write_file(path, two_contigs());
  // A file read from disk keeps its records in an arena, which records_in_arena marks with 1.
  nyr_file_t *file = nyr_file_read(path.c_str(), 1);
  EXPECT_EQ(file->records_in_arena, 1);
  nyr_file_free(file);

  file = nyr_test::two_contigs_fields();
  nyr_file_set_match(file, 0, nyr_test::multi_hit_block());
  nyr_file_free(file);
}

TEST(NyrFileObject, AccessorsOfListsAndContigs) {
  nyr_file_t *file = nyr_test::two_contigs_fields();
  EXPECT_EQ(nyr_file_get_read_file_sequence_count(file, 0), 4u);
  EXPECT_EQ(nyr_file_get_reference_file_sequence_count(file, 0), 2u);
  // A contig made with length 5 and a final 0 is not circular until nyr_contig_set_circular marks
  // it.
  nyr_contig_t *contig = nyr_contig_new(5, 0);
  EXPECT_EQ(nyr_contig_is_circular(contig), 0);
  nyr_contig_set_circular(contig);
  EXPECT_EQ(nyr_contig_is_circular(contig), 1);
  EXPECT_EQ(nyr_contig_get_length(file, contig), 5u);
  // The contig is written as its length in four little-endian bytes, followed by the bytes 01 00
  // once it is circular.
  EXPECT_EQ(written_bytes([&](FILE *out) { nyr_contig_write(out, contig); }), hex_bytes("05000000 0100"));
  nyr_contig_free(contig);
  nyr_file_free(file);
}

// --- Round trips ---

TEST(NyrFileRoundTrip, WriteReadWriteKeepsTheBytes) {
  ScratchDir dir;
  const std::string first = dir.file("first.nyr"), second = dir.file("second.nyr");
  nyr_file_t *file = nyr_test::two_contigs_fields();
  file->command_line = nyr_test::owned("ryx_refmap -x");
  // The last argument, 3, is what the scheme's mode reads back as below.
  file->scheme = nyr_scoring_scheme_new(4, 4, 4, 4, 1, -2, -2, -2, 3);
  // A hit one wrap beyond the circular contig, with a quality.
  nyr_match_t *hit = nyr_match_new(nullptr, 0, 2999, 1, 0, 2, nyr_test::owned_code({255, 2}));
  hit->quality = 17;
  nyr_file_set_match(file, 1, hit);
  nyr_file_save(first.c_str(), file);
  nyr_file_free(file);

  nyr_file_t *back = nyr_file_read(first.c_str(), 1);
  // The match read back from slot 1 keeps both its position past the contig length and its
  // quality, while slot 0 stays empty.
  const nyr_match_t *read = nyr_file_get_match(back, 1);
  EXPECT_EQ(uint32_t(read->position), 2999u);
  EXPECT_EQ(read->quality, 17);
  EXPECT_EQ(nyr_file_get_match(back, 0), nullptr);
  EXPECT_STREQ(back->command_line, "ryx_refmap -x");
  EXPECT_EQ(back->scheme->mode, 3);
  nyr_file_write(second.c_str(), back);
  nyr_file_free(back);
  // The second write, made from the read-back object, must equal the first byte for byte, so any
  // field the reader loses or the writer reorders fails here.
  EXPECT_EQ(ryx_test::read_file(first), ryx_test::read_file(second));
}

TEST(NyrFileRoundTrip, GzipFilesReadLikePlainOnes) {
  ScratchDir dir;
  const std::string path = dir.file("in.nyr.gz");
  // The same bytes, gzip-compressed, must read back the same, with the match in slot 0 at 1500.
  ryx_test::write_gzip_file(path, two_contigs());
  nyr_file_t *file = nyr_file_read(path.c_str(), 1);
  EXPECT_EQ(nyr_file_get_match(file, 0)->position, 1500u);
  nyr_file_free(file);
  // An offset of 5000 lies past the end of the decompressed data, so even the header reader
  // rejects it as early termination with status 65.
  ryx_test::write_gzip_file(path, with_offset(two_contigs(), 5000));
  EXPECT_EXIT(nyr_file_read_header(path.c_str()), testing::ExitedWithCode(65), named(kCutFile, path));
}

TEST(NyrFileRoundTrip, RecordsSizeOfFinishedAndUnfinishedFiles) {
  ScratchDir dir;
  const std::string path = dir.file("in.nyr");
  ryx_test::write_file(path, one_contig());
  FILE *file = fopen(path.c_str(), "rb");
  // The offset of 22 less the 16-byte header leaves 6 record bytes. The call leaves the file
  // positioned at 16, just after the header.
  EXPECT_EQ(nyr_file_get_records_size(file), 6);
  EXPECT_EQ(ftell(file), 16);
  fclose(file);
  input_stream_t *stream = input_stream_open(path.c_str(), "rb");
  // The stream version gives the same size and the same position.
  EXPECT_EQ(nyr_file_get_records_size_stream(stream), 6);
  EXPECT_EQ(input_stream_tell(stream), 16);
  input_stream_close(stream);
  // A file whose writer never patched the offset is a bad file, not -16;
  // an open stdio file has no name to give.
  ryx_test::write_file(path, with_offset(one_contig(), 0));
  // Offset 0 is rejected with status 65 instead of yielding a size of -16. The stdio version has
  // no path, so the message names no file.
  EXPECT_EXIT(
      {
        FILE *f = fopen(path.c_str(), "rb");
        nyr_file_get_records_size(f);
      },
      testing::ExitedWithCode(65), "^Error reading assembly file: the file was never finished\n$");
}

TEST(NyrFileRoundTrip, LegacyPairCount) {
  // A hand-built legacy file: after the header, strings, flag block and two contigs, the bytes FE
  // 34 12 give the count 0x1234, its two bytes taken little-endian.
  const std::string bytes = hex_bytes(
      "52 59 58 80 00 00 00 00"  // header bytes 0-7
      "02 00 00 00  AA BB CC DD"  // contig count 2, 4 skipped bytes
      "01 61  00  02 62 63  00  00"  // five strings
      "01  00112233445566778899AABBCCDDEEFF"  // a flag of 1 and 16 bytes
      "000000000000 000000000000"  // two contigs of 6 bytes
      "FE 34 12");  // the count
  ScratchDir dir;
  const std::string path = dir.file("legacy");
  ryx_test::write_file(path, bytes);
  FILE *file = fopen(path.c_str(), "rb");
  EXPECT_EQ(nyr_file_read_legacy_pair_count(file), 0x1234u);
  fclose(file);
}

// --- Writer failures ---

TEST(NyrFileWriterDeath, OutputProblemsAreErrors) {
  // A failure to open exits with status 73 and a failure to write with status 74. Each message
  // ends with the system's error text.
  nyr_file_t *file = nyr_test::one_contig_two_reads();
  EXPECT_EXIT(nyr_file_write("/nonexistent-dir/out.nyr", file), testing::ExitedWithCode(73),
              "^Error opening assembly file /nonexistent-dir/out\\.nyr for writing: No such file or directory\n$");
  // A full device: the flush after the fields block fails.
  EXPECT_EXIT(nyr_file_write("/dev/full", file), testing::ExitedWithCode(74),
              "^Error writing assembly file /dev/full: No space left on device\n$");
  // Given only the stream, the writer gives the reason; the caller names
  // the file.
  EXPECT_EXIT(
      {
        FILE *out = fopen("/dev/full", "wb");
        nyr_file_write_start(out, file);
        nyr_file_write_finish(out, file);
        _exit(0);
      },
      testing::ExitedWithCode(74), "^Error writing assembly file: No space left on device\n$");
  // An output that cannot seek back to the header: an error, not a note.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) _exit(3);
        FILE *out = fdopen(fds[1], "wb");
        nyr_file_write_start(out, file);
        nyr_file_write_finish(out, file);
        _exit(0);
      },
      testing::ExitedWithCode(74), "^Error writing assembly file: could not write the fields offset - seek failed\\.\n$");
  nyr_file_free(file);
}

// A character device takes the whole file as it is written, with nothing
// to patch: both writers finish on /dev/null.
TEST(NyrFileWriterDeath, DevicesTakeTheWholeFile) {
  nyr_file_t *file = nyr_test::one_contig_two_reads();
  // Two zero bytes are written between start and finish as a record section. The child exits 0
  // with no output only if both writers and the final fclose succeed.
  EXPECT_EXIT(
      {
        nyr_file_write("/dev/null", file);
        FILE *out = fopen("/dev/null", "wb");
        nyr_file_write_start(out, file);
        fwrite("\x00\x00", 1, 2, out);
        nyr_file_write_finish(out, file);
        _exit(fclose(out) == 0 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "^$");
  nyr_file_free(file);
}

TEST(NyrFileWriter, FinishLeavesTheOffsetOfTheFieldsBlock) {
  nyr_file_t *file = nyr_test::one_contig_two_reads();
  const std::string bytes = written_bytes([&](FILE *out) {
    // Started without a file, the writer still writes the 16-byte header. After three record
    // bytes, finish patches the offset to 16 + 3 = 19, which is 0x13 in byte 8.
    nyr_file_write_start(out, nullptr);
    fwrite("\x00\x00\x00", 1, 3, out);  // three unmatched reads' records
    nyr_file_write_finish(out, file);
  });
  // Byte 7 is the version, 3 here, and bytes 8 to 15 hold the offset.
  EXPECT_EQ(bytes.substr(0, 16), hex_bytes("52 59 58 80 00 00 00 03 13 00 00 00 00 00 00 00"));
  const std::string fields = written_bytes([&](FILE *out) { nyr_fields_write(out, file); });
  // From byte 19 on, the output is exactly the fields block written on its own.
  EXPECT_EQ(bytes.substr(19), fields);
  nyr_file_free(file);
}

// --- Fields rewrite ---

TEST(NyrFileRewrite, ReplacesTheFieldsAndStampsVersion2) {
  // A version-3 file and a version-1 file are rewritten the same way.
  for (int version : {3, 1}) {
    SCOPED_TRACE(version);
    ScratchDir dir;
    const std::string path = dir.file("in.nyr");
    const std::string original = hex_fixture("seqio/one_contig_two_reads_v" + std::to_string(version) + ".nyr.hex");
    ryx_test::write_file(path, original);
    nyr_file_t *file = nyr_file_read(path.c_str(), 1);
    ryx_free(file->program_name);
    // A longer program name makes the new fields block larger than the old one.
    file->program_name = nyr_test::owned("a longer program name");
    nyr_file_rewrite_fields(path.c_str(), file);
    const std::string bytes = ryx_test::read_file(path);
    // Byte 7 becomes 2 whichever version the file had.
    EXPECT_EQ(bytes[7], 2);
    // Bytes 8 to 21 are the offset and the six record bytes. Comparing from byte 22 to the end
    // also shows that nothing of the old fields block remains.
    EXPECT_EQ(bytes.substr(8, 14), original.substr(8, 14));  // offset and records untouched
    EXPECT_EQ(bytes.substr(22), written_bytes([&](FILE *out) { nyr_fields_write(out, file); }));
    nyr_file_free(file);
    // Reading the rewritten file again gives the new name and still finds the match in slot 1 at
    // position 10.
    file = nyr_file_read(path.c_str(), 1);
    EXPECT_STREQ(file->program_name, "a longer program name");
    EXPECT_EQ(nyr_file_get_match(file, 1)->position, 10u);
    nyr_file_free(file);
  }
}

TEST(NyrFileRewriteDeath, ChecksTheFileBeforeWritingAnything) {
  // Each case gives the file bytes, the expected exit status and the message pattern.
  struct Case {
    const char *name;
    std::string bytes;
    int status;
    std::string message;
  } cases[] = {
      {"unfinished file", with_offset(one_contig(), 0), 65, kUnfinished},
      {"offset beyond the end", with_offset(one_contig(), 4000), 65, kCutFile},
      {"offset at the end", with_offset(one_contig(), one_contig().size()), 65, kCutFile},
      {"cut inside the header", one_contig().substr(0, 12), 65, kCutFile},
      {"bad magic", patched(one_contig(), 1, "58", 1), 65, kBadFile},
      {"newer version", patched(one_contig(), 7, "04", 1), 65, kNewer},
      {"version 0 records", hex_fixture("seqio/one_contig_two_reads_v0.nyr.hex"), 65,
       "^Cannot rewrite the fields of a version 0 assembly file\n$"},
  };
  // One valid object is written over each damaged file. The check after each death test requires
  // the file to be byte-for-byte what it was.
  nyr_file_t *file = nyr_test::one_contig_two_reads();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("in.nyr");
    ryx_test::write_file(path, c.bytes);
    EXPECT_EXIT(nyr_file_rewrite_fields(path.c_str(), file), testing::ExitedWithCode(c.status),
                named(c.message, path));
    EXPECT_EQ(ryx_test::read_file(path), c.bytes);
  }
  // A missing directory fails when the rewrite opens the file for writing, with status 73.
  EXPECT_EXIT(nyr_file_rewrite_fields("/nonexistent-dir/x.nyr", file), testing::ExitedWithCode(73),
              "^Error opening assembly file /nonexistent-dir/x\\.nyr for writing: No such file or directory\n$");
  nyr_file_free(file);
}

// --- Malformed files ---

struct BadFile {
  const char *name;
  std::string bytes;
  int status;
  std::string message;
};

// Each entry is a damaged file with its message pattern, and every one of them expects status 65.
std::vector<BadFile> bad_files() {
  const std::string one = one_contig();
  const std::string two = two_contigs();
  const std::string v1 = hex_fixture("seqio/one_contig_two_reads_v1.nyr.hex");
  // Offsets inside the header or of all ones, bad magic bytes, and counts or indexes that
  // contradict the sections give the plain bad-file message. Offsets at or past the end, cut
  // tables and huge counts or lengths give early termination. The last four entries require the
  // fields block to end the file, even when what follows is a single zero byte or a whole second
  // copy.
  return {
      {"empty file", "", 65, kBadFile},
      {"seven header bytes", one.substr(0, 7), 65, kBadFile},
      {"bad letter", patched(one, 0, "51", 1), 65, kBadFile},
      {"byte 3 not 0x80", patched(one, 3, "81", 1), 65, kBadFile},
      {"non-zero byte 5", patched(one, 5, "01", 1), 65, kBadFile},
      {"version 4", patched(one, 7, "04", 1), 65, kNewer},
      {"header cut in the offset", one.substr(0, 12), 65, kCutFile},
      {"offset 0: unfinished", with_offset(one, 0), 65, kUnfinished},
      {"offset 15", with_offset(one, 15), 65, kBadFile},
      {"offset at the end", with_offset(one, one.size()), 65, kCutFile},
      {"offset beyond the end", with_offset(one, one.size() + 100), 65, kCutFile},
      {"offset of all ones", with_offset(one, UINT64_MAX), 65, kBadFile},
      {"read count beyond the records", patched(one, 26, "07", 1), 65, kBadFile},
      {"scheme type 5", patched(one, find(one, "03 0500 0200 0500"), "05", 1), 65,
       "^Unsupported scoring scheme, type 5, in assembly file %P\n$"},
      {"contig pairs", patched(v1, v1.size() - 1, "01", 1), 65,
       "^Read error: contig pairs not implemented in assembly file %P\n$"},
      {"list count beyond 2^31 - 1", patched(one, find(one, "01 00 0100000000000000 64"), "FF 00000080", 1), 65,
       kBadFile},
      {"contig index not below the count", patched(two, find(two, "02 01 2B 01") + 1, "02", 1), 65, kBadFile},
      {"contig index in a skipped hit", patched(two, find(two, "01 01 14 00") + 1, "07", 1), 65, kBadFile},
      {"code past the record section", patched(one, 18, "02", 1), 65, kBadFile},
      {"hit count past the record section", patched(two, 16, "07 03 10", 3), 65, kBadFile},
      {"records short of the section", patched(one, 21, "09 00", 1), 65, kBadFile},
      {"wrap beyond 32 bits", patched(two, find(two, "05 00 09") + 1, "FF FFFFFFFF", 1), 65, kBadFile},
      {"contig table cut", one.substr(0, one.size() - 3), 65, kCutFile},
      {"huge contig count", patched(one, 22, "FFFFFFFF", 4), 65, kCutFile},
      {"huge string length", patched(one, 34, "FF FFFFFFFF", 1), 65, kCutFile},
      // The fields block ends the file.
      {"bytes after the fields block", hex_fixture("seqio/one_contig_two_reads_v3_trailing_bytes.nyr.hex"), 65,
       kAfterTheEnd},
      {"one byte 0 after the fields block", one + std::string(1, '\0'), 65, kAfterTheEnd},
      {"a second copy of the file", one + one, 65, kAfterTheEnd},
      {"a second copy of a version-1 file", v1 + v1, 65, kAfterTheEnd},
  };
}

TEST(NyrFileReadDeath, EveryMalformedFileGivesItsMessageAndStatus) {
  // Each case runs in a fresh directory, in a child whose address space is limited. A reader that
  // allocates by a corrupt count therefore exits with another status and fails the case.
  for (const BadFile &c : bad_files()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("bad.nyr");
    ryx_test::write_file(path, c.bytes);
    EXPECT_EXIT(
        {
          limit_memory();
          nyr_file_read(path.c_str(), 1);
        },
        testing::ExitedWithCode(c.status), named(c.message, path));
  }
  // A missing file gives status 66 for both the full reader and the header reader.
  const std::string missing = "^Error opening assembly file /nonexistent-dir/in\\.nyr for reading: "
                              "No such file or directory\n$";
  EXPECT_EXIT(nyr_file_read("/nonexistent-dir/in.nyr", 1), testing::ExitedWithCode(66), missing);
  EXPECT_EXIT(nyr_file_read_header("/nonexistent-dir/in.nyr"), testing::ExitedWithCode(66), missing);
}

// A file cut anywhere is a damaged file named in the message: status 65,
// never a short read taken for the end of a field. Up to byte 8 the magic is
// missing; after that the header or the fields block is cut.
TEST(NyrFileReadDeath, FileCutAtEveryByteEndsWithAClearError) {
  for (const std::string &whole : {one_contig(), two_contigs()}) {
    ScratchDir dir;
    const std::string path = dir.file("cut.nyr");
    // Every prefix is tried, from the empty one up to one byte short of the whole file, for both
    // fixtures.
    for (size_t cut = 0; cut < whole.size(); cut++) {
      SCOPED_TRACE(cut);
      ryx_test::write_file(path, whole.substr(0, cut));
      // The empty prefix also gets the bad-file message, matching the "empty file" case in
      // bad_files.
      EXPECT_EXIT(nyr_file_read(path.c_str(), 1), testing::ExitedWithCode(65),
                  named(cut < 8 ? kBadFile : kCutFile, path));
    }
  }
}

}  // namespace
