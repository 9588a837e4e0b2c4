// The ryx_merge program end to end: joined files against hand-written
// bytes, the header checks, the usage problems and the file errors, each
// leaving no output behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/linked_list.h"
#include "common/memory.h"
#include "common/string_util.h"
#include "common/version.h"
#include "seqio/nyr_file.h"
#include "test_support.h"

namespace {

using ryx_test::dir_names;
using ryx_test::hex_fixture;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::run_program;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;
using ryx_test::write_gzip_file;

RunResult merge(std::vector<std::string> words) { return ryx_test::run_tool("ryx_merge", std::move(words)); }

std::string usage_text() {
  char *version = version_get_string("ryx_assembly_version");
  std::string text =
      "\n"
      "usage: ryx_merge <options> <input nyr file 1> <input nyr file 2> ...\n\n"
      "  Joins any number of mappings with identical reference files into one.\n\n"
      "Options:\n\n"
      "  -h / --help: Display this message.\n\n"
      "  -o <file> / --output <file>: Set the output nyr file (required).\n\n"
      "Version: " +
      std::string(version) + "\n\n";
  version_free_string(version);
  return text;
}

void expect_only(const ScratchDir &dir, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dir_names(dir.path()), names);
}

// Writes the hand-written fixture tests/data/<relative> as a binary file.
std::string fixture_file(const ScratchDir &dir, const std::string &relative, const std::string &name) {
  write_file(dir.file(name), hex_fixture(relative));
  return dir.file(name);
}

// The record section of an nyr file's bytes: from byte 16 to the fields
// offset stored at byte 8.
std::string records_of(const std::string &bytes) {
  uint64_t offset = 0;
  for (int i = 7; i >= 0; i--) offset = offset * 256 + static_cast<uint8_t>(bytes[8 + i]);
  return bytes.substr(16, offset - 16);
}

// A version-3 file written through the nyr writer: the given contigs, the
// reference files, one read file and n reads, read i matched on contig
// i mod (contig count) at position i unless i is a multiple of 3.
void write_nyr(const std::string &path, const std::vector<uint32_t> &lengths,
               const std::vector<std::string> &references, const std::string &reads_name, uint64_t reads) {
  nyr_file_t *file = nyr_file_new(static_cast<uint32_t>(lengths.size()), lengths.data(), reads);
  linked_list_t *entries = linked_list_new();
  for (const std::string &r : references)
    linked_list_append(entries, seq_file_info_new(string_duplicate(r.c_str()), 1, lengths[0]));
  file->reference_files = seq_file_info_list_new(entries);
  linked_list_free(entries);
  file->read_files =
      seq_file_info_list_new_single(seq_file_info_new(string_duplicate(reads_name.c_str()), int64_t(reads), -1));
  for (uint64_t i = 0; i < reads; i++) {
    if (i % 3 == 0) continue;
    auto *code = static_cast<uint8_t *>(ryx_malloc(1));
    code[0] = 9;
    const uint32_t contig = static_cast<uint32_t>(i % lengths.size());
    nyr_file_set_match(file, static_cast<int64_t>(i),
                       nyr_match_new_counted(nullptr, contig, static_cast<uint32_t>(i % (lengths[contig] - 10)),
                                             i % 2, 1, 1, code));
  }
  nyr_file_write(path.c_str(), file);
  nyr_file_free(file);
}

void put_u64(std::string *bytes, uint64_t value) {
  for (int i = 0; i < 8; i++) bytes->push_back(static_cast<char>(value >> (8 * i)));
}

// The hand-written file a.nyr with its first record (7 bytes) for each of
// reads reads, and the given command line (at most 65535 bytes) in its
// fields block.
std::string repeated_record(uint64_t reads, const std::string &command_line) {
  const std::string a = hex_fixture("tools/merge_a.nyr.hex");
  std::string bytes = a.substr(0, 8);
  put_u64(&bytes, 16 + 7 * reads);
  for (uint64_t i = 0; i < reads; i++) bytes += a.substr(16, 7);
  // Contig count, read count, program name and version, command line, then
  // the rest of a.nyr's fields block from its reference files on.
  bytes += a.substr(24, 4);
  put_u64(&bytes, reads);
  bytes += a.substr(36, 7);
  if (command_line.size() < 254) {
    bytes.push_back(static_cast<char>(command_line.size()));
  } else {
    bytes += "\xFE";
    bytes.push_back(static_cast<char>(command_line.size() & 0xFF));
    bytes.push_back(static_cast<char>(command_line.size() >> 8));
  }
  return bytes + command_line + a.substr(48);
}

// The hand-written file a.nyr cut down to one read whose record is a
// single hit with code_bytes bytes of code (09 each): the record section is
// one long record, which is checked whole before any byte of it is copied.
std::string one_long_record(uint32_t code_bytes) {
  const std::string a = hex_fixture("tools/merge_a.nyr.hex");
  // Matched, one hit: the code length as a 4-byte flex number (FF, then
  // the value), contig 0, position 10, flags 0; then the code.
  std::string record = "\x01\xFF";
  for (int i = 0; i < 4; i++) record.push_back(static_cast<char>(code_bytes >> (8 * i)));
  record += std::string("\x00\x0A\x00\x00", 4);
  record.append(code_bytes, '\x09');
  std::string bytes = a.substr(0, 8);
  put_u64(&bytes, 16 + record.size());
  bytes += record;
  // Contig count, read count 1, then the rest of a.nyr's fields block.
  bytes += a.substr(24, 4);
  put_u64(&bytes, 1);
  return bytes + a.substr(36);
}

// The size of the file in dir whose name starts with prefix (a hidden
// output being written), -1 when there is none.
long long size_of_name_starting(const ScratchDir &dir, const std::string &prefix) {
  for (const std::string &name : dir_names(dir.path())) {
    struct stat st;
    if (name.compare(0, prefix.size(), prefix) == 0 && stat(dir.file(name).c_str(), &st) == 0) return st.st_size;
  }
  return -1;
}

// Waits until the child pid has stopped (true) or ended (false), for as
// long as a test waits for a program (false past it). Its end is left to
// be collected by whoever waits for it.
bool wait_until_stopped(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + ryx_test::kProgramDeadline;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (info.si_pid == pid) return info.si_code == CLD_STOPPED;
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(1000);
  }
}

TEST(MergeProgram, JoinsTwoFilesIntoTheHandWrittenResult) {
  ScratchDir dir;
  const std::string a = fixture_file(dir, "tools/merge_a.nyr.hex", "a.nyr");
  const std::string b = fixture_file(dir, "tools/merge_b.nyr.hex", "b.nyr");
  RunResult r = merge({"-o", dir.file("ab.nyr"), a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("ab.nyr")), hex_fixture("tools/merge_ab.nyr.hex"));
  // Compressed inputs join the same way, and a path after the first input
  // is an input whatever it begins with (run from the scratch directory to
  // name it relatively).
  write_gzip_file(dir.file("a.nyr.gz"), read_file(a));
  write_file(dir.file("-b.nyr"), read_file(b));
  r = run_program({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --output gz.nyr a.nyr.gz -b.nyr", dir.path(),
                   program_path("ryx_merge")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("gz.nyr")), hex_fixture("tools/merge_ab.nyr.hex"));
}

TEST(MergeProgram, RecordsFollowEachOtherInCommandLineOrder) {
  ScratchDir dir;
  write_nyr(dir.file("x.nyr"), {500, 70000}, {"r1.fa", "r2.fa"}, "x.fq", 1000);
  write_nyr(dir.file("y.nyr"), {500, 70000}, {"r1.fa", "r2.fa"}, "y.fq", 37);
  write_nyr(dir.file("z.nyr"), {500, 70000}, {"r1.fa", "r2.fa"}, "z.fq", 0);
  RunResult r = merge({"-o", dir.file("out.nyr"), dir.file("y.nyr"), dir.file("x.nyr"), dir.file("z.nyr"),
                       dir.file("y.nyr")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string x = read_file(dir.file("x.nyr")), y = read_file(dir.file("y.nyr"));
  const std::string out = read_file(dir.file("out.nyr"));
  EXPECT_EQ(records_of(out), records_of(y) + records_of(x) + records_of(y));

  nyr_file_t *joined = nyr_file_read(dir.file("out.nyr").c_str(), 1);
  EXPECT_EQ(joined->version, 3);
  EXPECT_EQ(joined->read_count, 37u + 1000u + 0u + 37u);
  ASSERT_EQ(joined->read_files->count, 4);
  const char *names[] = {"y.fq", "x.fq", "z.fq", "y.fq"};
  for (int i = 0; i < 4; i++) EXPECT_STREQ(joined->read_files->entries[i]->names[0], names[i]);
  // Read 37 + 4 of the joined file is read 4 of x: contig 0, position 4.
  nyr_match_t *hit = joined->get_match(joined, 41);
  ASSERT_NE(hit, nullptr);
  // The record is packed: its fields are read by value.
  const uint32_t contig = hit->contig, position = hit->position;
  EXPECT_EQ(contig, 0u);
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(joined->get_match(joined, 37 + 3), nullptr);
  nyr_file_free(joined);
}

// One input is copied, rewritten as version 3 with the same fields:
// versions 1 and 2 hold the records of version 3.
TEST(MergeProgram, OneInputIsCopiedAsVersion3) {
  ScratchDir dir;
  const std::string v3 = hex_fixture("seqio/one_contig_two_reads_v3.nyr.hex");
  for (const char *version : {"v1", "v2", "v3"}) {
    const std::string in =
        fixture_file(dir, std::string("seqio/one_contig_two_reads_") + version + ".nyr.hex", "in.nyr");
    RunResult r = merge({"-o", dir.file("out.nyr"), in});
    EXPECT_EQ(r.status, 0) << version << r.err;
    EXPECT_EQ(read_file(dir.file("out.nyr")), v3) << version;
  }
  const std::string wide = fixture_file(dir, "seqio/two_contigs_multi_hit_wrap_v3.nyr.hex", "wide.nyr");
  RunResult r = merge({"-o", dir.file("copy.nyr"), wide});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("copy.nyr")), read_file(wide));
}

// Inputs that cannot be joined: the message, status 1, no output.
TEST(MergeProgram, MismatchedInputsAreRefused) {
  ScratchDir dir;
  write_nyr(dir.file("base.nyr"), {1000, 300}, {"r1.fa", "r2.fa"}, "a.fq", 10);
  write_nyr(dir.file("swapped.nyr"), {1000, 300}, {"r2.fa", "r1.fa"}, "b.fq", 10);
  write_nyr(dir.file("fewer.nyr"), {1000, 300}, {"r1.fa"}, "b.fq", 10);
  write_nyr(dir.file("longer.nyr"), {1000, 301}, {"r1.fa", "r2.fa"}, "b.fq", 10);
  write_nyr(dir.file("more.nyr"), {1000, 300, 20}, {"r1.fa", "r2.fa"}, "b.fq", 10);
  fixture_file(dir, "seqio/one_contig_two_reads_v0.nyr.hex", "v0.nyr");
  fixture_file(dir, "seqio/one_contig_two_reads_v2.nyr.hex", "v2.nyr");
  fixture_file(dir, "seqio/one_contig_two_reads_v3.nyr.hex", "v3.nyr");
  const std::vector<std::string> inputs{"base.nyr", "swapped.nyr", "fewer.nyr", "longer.nyr",
                                        "more.nyr", "v0.nyr",      "v2.nyr",    "v3.nyr"};
  // Each refusal names the first input and the first that differs from it,
  // and what differs.
  auto refs = [&](int number, const char *first, const char *a, const char *second, const char *b) {
    return "Reference sequence files does not match: reference file " + std::to_string(number) + " is " + first +
           " in " + dir.file(a) + " and " + second + " in " + dir.file(b) + ".\n";
  };
  auto versions = [&](const char *a, int va, const char *b, int vb) {
    return "File versions do not match, so join cannot be performed: " + dir.file(a) + " is of version " +
           std::to_string(va) + ", " + dir.file(b) + " of version " + std::to_string(vb) + ".\n";
  };
  const std::string contigs = "Contig tables do not match, so join cannot be performed: ";
  struct Case {
    std::vector<std::string> inputs;
    std::string message;
  } cases[] = {
      {{"base.nyr", "swapped.nyr"}, refs(1, "r1.fa", "base.nyr", "r2.fa", "swapped.nyr")},
      {{"base.nyr", "base.nyr", "fewer.nyr"}, refs(2, "r2.fa", "base.nyr", "none", "fewer.nyr")},
      {{"fewer.nyr", "base.nyr"}, refs(2, "none", "fewer.nyr", "r2.fa", "base.nyr")},
      {{"base.nyr", "v3.nyr"}, refs(1, "r1.fa", "base.nyr", "ref.fa", "v3.nyr")},
      {{"v3.nyr", "v2.nyr"}, versions("v3.nyr", 3, "v2.nyr", 2)},
      {{"v2.nyr", "v2.nyr", "v3.nyr"}, versions("v2.nyr", 2, "v3.nyr", 3)},
      {{"base.nyr", "longer.nyr"},
       contigs + "contig 2 is 300 bases long in " + dir.file("base.nyr") + " and 301 in " + dir.file("longer.nyr") +
           ".\n"},
      {{"longer.nyr", "base.nyr"},
       contigs + "contig 2 is 301 bases long in " + dir.file("longer.nyr") + " and 300 in " + dir.file("base.nyr") +
           ".\n"},
      {{"base.nyr", "more.nyr"},
       contigs + dir.file("base.nyr") + " has 2 contigs, " + dir.file("more.nyr") + " has 3.\n"},
      {{"v0.nyr"}, "Assembly file " + dir.file("v0.nyr") + " is of version 0, whose records cannot be joined.\n"},
      {{"v3.nyr", "v0.nyr"},
       "Assembly file " + dir.file("v0.nyr") + " is of version 0, whose records cannot be joined.\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words{"-o", dir.file("out.nyr")};
    for (const std::string &in : c.inputs) words.push_back(dir.file(in));
    RunResult r = merge(words);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
    expect_only(dir, inputs);
  }
}

TEST(MergeProgram, UsageProblems) {
  ScratchDir dir;
  const std::string a = fixture_file(dir, "tools/merge_a.nyr.hex", "a.nyr");
  const std::string out = dir.file("out.nyr");
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{}, "No output nyr file (must be specified before input files)\n"},
      {{a}, "No output nyr file (must be specified before input files)\n"},
      // -o after an input is an input path.
      {{a, "-o", out}, "No output nyr file (must be specified before input files)\n"},
      {{"-o", out}, "No input nyr files specified\n"},
      {{"-o"}, "Output file set wrong\n"},
      {{"--output", out, "-o", out, a}, "Only one output file allowed\n"},
      {{"-z", a}, "Unrecognized option -z\n"},
      {{"-o", out, "--out", a}, "Unrecognized option --out\n"},
      {{"-h", "-o", out, a}, ""},
      {{"-o", out, "--help", a}, ""},
      // Empty names are refused before any input is read.
      {{"-o", "", a}, "Empty file name after -o option\n"},
      {{"--output", "", a}, "Empty file name after --output option\n"},
      {{"-o", out, a, ""}, "The name of input nyr file 2 is empty.\n"},
  };
  const std::string usage = usage_text();
  for (const Case &c : cases) {
    RunResult r = merge(c.words);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, c.message + usage);
    EXPECT_EQ(r.err, "");
  }
  expect_only(dir, {"a.nyr"});
}

TEST(MergeProgram, FileErrorsLeaveNoOutput) {
  ScratchDir dir;
  const std::string a = fixture_file(dir, "tools/merge_a.nyr.hex", "a.nyr");
  write_file(dir.file("text.nyr"), "not a mapping file\n");
  // A writer that never finished leaves the fields offset 0.
  std::string unfinished = read_file(a);
  unfinished.replace(8, 8, std::string(8, '\0'));
  write_file(dir.file("unfinished.nyr"), unfinished);
  // Cut inside the program version string of the fields block, inside the
  // fields offset of the header, and inside the record section (which
  // leaves the fields offset beyond the end).
  write_file(dir.file("cut.nyr"), read_file(a).substr(0, 40));
  write_file(dir.file("cut_header.nyr"), read_file(a).substr(0, 12));
  write_file(dir.file("cut_records.nyr"), read_file(a).substr(0, 20));
  const std::string out = dir.file("out.nyr");
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  } cases[] = {
      {{"-o", out, a, dir.file("missing.nyr")}, 66,
       "Error opening assembly file " + dir.file("missing.nyr") + " for reading: No such file or directory\n"},
      // A directory opens but cannot be read: it is an input that cannot be
      // opened all the same.
      {{"-o", out, a, dir.path()}, 66, "Error opening assembly file " + dir.path() + " for reading: Is a directory\n"},
      {{"-o", out, a, dir.file("text.nyr")}, 65, "Error reading assembly file " + dir.file("text.nyr") + "\n"},
      {{"-o", out, dir.file("unfinished.nyr")}, 65,
       "Error reading assembly file " + dir.file("unfinished.nyr") + ": the file was never finished\n"},
      {{"-o", out, a, dir.file("cut.nyr")}, 65,
       "Error reading assembly file " + dir.file("cut.nyr") + ": early termination\n"},
      {{"-o", out, dir.file("cut_header.nyr"), a}, 65,
       "Error reading assembly file " + dir.file("cut_header.nyr") + ": early termination\n"},
      {{"-o", out, a, dir.file("cut_records.nyr")}, 65,
       "Error reading assembly file " + dir.file("cut_records.nyr") + ": early termination\n"},
      {{"-o", dir.file("no/such/dir/out.nyr"), a}, 1,
       "Problem opening assembly file " + dir.file("no/such/dir/out.nyr") + ": No such file or directory\n"},
  };
  for (const Case &c : cases) {
    RunResult r = merge(c.words);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    expect_only(dir, {"a.nyr", "text.nyr", "unfinished.nyr", "cut.nyr", "cut_header.nyr", "cut_records.nyr"});
  }
}

// A damaged record section is found while the records are copied: the
// run fails naming the input, and no output appears. Each case changes the
// hand-written file a.nyr, whose records are 01 | 01 00 0A 00 00 09 | 00
// (bytes 16 to 23) for a header of two reads.
TEST(MergeProgram, DamagedRecordsAreRefused) {
  ScratchDir dir;
  const std::string a = fixture_file(dir, "tools/merge_a.nyr.hex", "a.nyr");
  const std::string good = read_file(a);
  auto damaged = [&](const std::string &name, size_t at, const std::string &bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    write_file(dir.file(name), copy);
    return dir.file(name);
  };
  // The read count of the fields block lies 4 bytes into it, at byte 28.
  const std::string three_reads(std::string("\x03", 1));
  // The fields block ends the file: a second copy appended to it (also the
  // second member of a gzip file) or any other bytes after it.
  write_file(dir.file("twice.nyr"), good + good);
  write_gzip_file(dir.file("twice_gz.nyr"), good);
  write_file(dir.file("twice_gz.nyr"), read_file(dir.file("twice_gz.nyr")) + read_file(dir.file("twice_gz.nyr")));
  const std::string trailing = fixture_file(dir, "seqio/one_contig_two_reads_v3_trailing_bytes.nyr.hex", "junk.nyr");
  auto after_the_end = [&](const std::string &name) {
    return "Error reading assembly file " + dir.file(name) + ": bytes after the end of its fields block\n";
  };
  struct Case {
    std::string path;
    std::string err;
  } cases[] = {
      {dir.file("twice.nyr"), after_the_end("twice.nyr")},
      {dir.file("twice_gz.nyr"), after_the_end("twice_gz.nyr")},
      {trailing, after_the_end("junk.nyr")},
      {damaged("contig.nyr", 18, "\x05"), "Error reading assembly file " + dir.file("contig.nyr") + "\n"},
      {damaged("code.nyr", 17, "\x07"), "Error reading assembly file " + dir.file("code.nyr") + "\n"},
      {damaged("second.nyr", 23, "\x01"), "Error reading assembly file " + dir.file("second.nyr") + "\n"},
      {damaged("more.nyr", 16, std::string(8, '\0')),
       "Assembly file " + dir.file("more.nyr") + " is damaged: it holds more records than its header states.\n"},
      {damaged("fewer.nyr", 28, three_reads),
       "Assembly file " + dir.file("fewer.nyr") + " is damaged: it holds fewer records than its header states.\n"},
  };
  std::vector<std::string> names{"a.nyr"};
  for (const Case &c : cases) names.push_back(c.path.substr(dir.path().size() + 1));
  for (const Case &c : cases) {
    write_file(dir.file("out.nyr"), "earlier result");
    RunResult r = merge({"-o", dir.file("out.nyr"), a, c.path});
    EXPECT_EQ(r.status, 65) << c.path;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir.file("out.nyr")), "earlier result");
    std::vector<std::string> expected = names;
    expected.push_back("out.nyr");
    expect_only(dir, expected);
  }
}

// An input cut after its records were checked, while they are copied, is
// damaged too (status 65, naming it), and no output appears. The input is
// one record of 32 MiB, checked whole before anything is written: the
// program stops itself once its hidden output has taken more than the
// header's 16 bytes, when only the copy still reads the input. The test
// cuts the input there and lets it go on; the copy's next read of the
// input finds nothing where the checked record went on.
TEST(MergeProgram, InputCutWhileItIsCopiedIsDamaged) {
  ScratchDir dir, errors;
  const std::string input = dir.file("big.nyr"), out = dir.file("out.nyr"), err = errors.file("err.txt");
  constexpr uint32_t kCode = 32u << 20;
  write_file(input, one_long_record(kCode));
  write_file(out, "earlier result");
  const long long section_end = 16 + 10 + static_cast<long long>(kCode);
  // Stopped with at most this much written, the copy still has to read at
  // least 8 MiB of the input, far more than the input's buffer (1 MiB) and
  // the output's buffer hold between them: a read of the cut input is still
  // to come.
  const long long stop_before = section_end - (8 << 20);
  ryx_test::ActStreams streams;
  streams.err = err;
  const std::string hidden = std::filesystem::canonical(dir.path()).string() + "/.out.nyr.*";
  bool stopped = false;
  long long written_at_stop = -1;
  const int status = ryx_test::run_and_act(
      {program_path("ryx_merge"), "-o", out, input}, ryx_test::stop_at_write_env(hidden, 16), [] { return true; },
      [&](int pid) {
        stopped = wait_until_stopped(pid);
        if (!stopped) return;
        written_at_stop = size_of_name_starting(dir, ".out.nyr.");
        EXPECT_EQ(truncate(input.c_str(), 1000), 0);
        kill(pid, SIGCONT);
      },
      streams);
  ASSERT_TRUE(stopped) << "the run ended (status " << status << ") without stopping at its output";
  EXPECT_LE(written_at_stop, stop_before);
  EXPECT_EQ(status, 65);
  EXPECT_EQ(read_file(err),
            "Error reading assembly file " + input + ": the record section is shorter than its header states\n");
  // (The file is compared in one piece: a joined file in its place would
  // fill pages with its 32 MiB.)
  const std::string left = read_file(out);
  EXPECT_TRUE(left == "earlier result") << "the output holds " << left.size() << " bytes";
  expect_only(dir, {"big.nyr", "out.nyr"});
}

// A gzip input whose data is cut short or corrupt is a damaged input
// (status 65), whether it is read as a file or copied from a pipe first
// (standard input, a named pipe): the message names the input as given and
// keeps zlib's reason, and no output appears.
TEST(MergeProgram, CutOrCorruptGzipInputIsDamaged) {
  ScratchDir dir;
  // A good input before the damaged one.
  const std::string a = dir.file("a.nyr");
  write_nyr(a, {1000, 300}, {"r.fa"}, "0.fq", 10);
  write_nyr(dir.file("big.nyr"), {1000, 300}, {"r.fa"}, "1.fq", 20000);
  write_gzip_file(dir.file("big.nyr.gz"), read_file(dir.file("big.nyr")));
  const std::string gz = read_file(dir.file("big.nyr.gz"));
  ASSERT_GT(gz.size(), 1000u);
  // The gzip trailer: the check value of the data (4 bytes), then its size.
  const size_t check_value = gz.size() - 8;
  auto flipped = [&](size_t at) {
    std::string bytes = gz;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
  };
  struct Case {
    const char *name;
    std::string bytes;
    const char *reason;  // zlib's reason, or null where it depends on the bytes zlib meets
  } cases[] = {
      {"cut inside the gzip header", gz.substr(0, 6), "unexpected end of file"},
      {"cut inside the data", gz.substr(0, gz.size() / 2), "unexpected end of file"},
      {"cut inside the trailer", gz.substr(0, gz.size() - 3), "unexpected end of file"},
      {"changed check value", flipped(check_value), "incorrect data check"},
      {"changed data", flipped(gz.size() / 3), nullptr},
  };
  const std::string out = dir.file("out.nyr");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("damaged.nyr.gz"), c.bytes);
    write_file(out, "earlier result");
    struct Run {
      const char *how;
      std::string input;  // the name the message gives
      RunResult result;
    } runs[] = {
        {"file", dir.file("damaged.nyr.gz"), {}}, {"standard input", "-", {}}, {"named pipe", dir.file("pipe"), {}}};
    runs[0].result = merge({"-o", out, a, runs[0].input});
    runs[1].result = run_program({program_path("ryx_merge"), "-o", out, a, "-"}, c.bytes);
    {
      ryx_test::FedFifo fifo(runs[2].input, c.bytes);
      runs[2].result = merge({"-o", out, a, runs[2].input});
    }
    for (const Run &run : runs) {
      SCOPED_TRACE(run.how);
      EXPECT_EQ(run.result.status, 65);
      EXPECT_EQ(run.result.out, "");
      const std::string start = "Problem reading file " + run.input + ": ";
      if (c.reason != nullptr) {
        EXPECT_EQ(run.result.err, start + c.reason + "\n");
      } else {
        EXPECT_EQ(run.result.err.rfind(start, 0), 0u) << run.result.err;
        EXPECT_GT(run.result.err.size(), start.size() + 1) << "no reason given";
      }
      EXPECT_EQ(read_file(out), "earlier result");
    }
    unlink(dir.file("pipe").c_str());
    expect_only(dir, {"a.nyr", "big.nyr", "big.nyr.gz", "damaged.nyr.gz", "out.nyr"});
  }
  // The whole gzip file joins as the plain one does.
  const RunResult plain = merge({"-o", out, a, dir.file("big.nyr")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string joined = read_file(out);
  const RunResult packed = merge({"-o", out, a, dir.file("big.nyr.gz")});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(records_of(read_file(out)), records_of(joined));
}

// A character device takes the joined file as it is written, with nothing
// to patch: /dev/null works as for the other programs' outputs.
TEST(MergeProgram, DeviceOutputTakesTheJoinedFile) {
  ScratchDir dir;
  const std::string a = fixture_file(dir, "tools/merge_a.nyr.hex", "a.nyr");
  const std::string b = fixture_file(dir, "tools/merge_b.nyr.hex", "b.nyr");
  const RunResult r = merge({"-o", "/dev/null", a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_only(dir, {"a.nyr", "b.nyr"});
}

// A descriptor the run was given appended (>>) to a regular file that holds
// earlier text (standard output, standard error or descriptor 3): the
// joined file, renamed into place, would replace it whole. Named by any name
// of that file (/dev/stderr, /dev/fd/N, /proc/self/fd/N, its own path, a
// symbolic or hard link), the output is refused before any input is read,
// with status 1 and the message on standard error (into the file when that
// is standard error); the file keeps its text and nothing is left beside
// it. On /dev/null the descriptor's name takes the joined file in place,
// and on a pipe it is refused as a pipe, as before.
TEST(MergeProgram, OutputOnADescriptorsFileIsRefused) {
  ScratchDir dir;
  const std::string a = fixture_file(dir, "tools/merge_a.nyr.hex", "a.nyr");
  const std::string b = fixture_file(dir, "tools/merge_b.nyr.hex", "b.nyr");
  const std::string sink = dir.file("sink.txt"), earlier = "earlier text\n";
  write_file(sink, earlier);
  const std::vector<std::string> files = {"a.nyr", "b.nyr", "hard.txt", "link.txt", "sink.txt"};
  for (const ryx_test::DescriptorName &name :
       ryx_test::descriptor_names({1, 2, 3}, sink, dir.file("link.txt"), dir.file("hard.txt"))) {
    SCOPED_TRACE(name.path + " on descriptor " + std::to_string(name.fd));
    const ryx_test::AppendedRun r =
        ryx_test::run_appending({program_path("ryx_merge"), "-o", name.path, a, b}, name.fd, sink, earlier);
    EXPECT_TRUE(r.kept);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ryx_test::descriptor_refusal(name.path, "-o", name.fd) + "\n");
    if (name.fd != 2) {
      EXPECT_EQ(r.added, "");
    }
    expect_only(dir, files);
  }
  struct Stream {
    std::string name, redirection;
    int status;
    std::string err;
  };
  const Stream streams[] = {
      {"/dev/stdout", " > /dev/null", 0, ""},
      {"/dev/fd/3", " 3> /dev/null", 0, ""},
      {"/dev/fd/3", " 3>&2", 1, "The output /dev/fd/3 after -o is a pipe; the file must be a regular file\n"},
  };
  for (const Stream &stream : streams) {
    SCOPED_TRACE(stream.name + stream.redirection);
    const RunResult r =
        ryx_test::run_program_redirected({program_path("ryx_merge"), "-o", stream.name, a, b}, stream.redirection);
    EXPECT_EQ(r.status, stream.status);
    EXPECT_EQ(r.err, stream.err);
  }
  expect_only(dir, files);
}

// The output may not be one of the inputs under any name; the input stays
// as it was.
TEST(MergeProgram, RefusesToWriteOverAnInput) {
  ScratchDir dir;
  const std::string a = fixture_file(dir, "tools/merge_a.nyr.hex", "a.nyr");
  const std::string b = fixture_file(dir, "tools/merge_b.nyr.hex", "b.nyr");
  ASSERT_EQ(link(b.c_str(), dir.file("hard.nyr").c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), dir.file("soft.nyr").c_str()), 0);
  for (const std::string &output : {a, dir.file("hard.nyr"), dir.file("soft.nyr"), dir.path() + "/../" +
                                                                                       std::filesystem::path(dir.path()).filename().string() + "/b.nyr"}) {
    RunResult r = merge({"-o", output, a, b});
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "The output file " + output + " is also an input file.\n");
    EXPECT_EQ(read_file(a), hex_fixture("tools/merge_a.nyr.hex"));
    EXPECT_EQ(read_file(b), hex_fixture("tools/merge_b.nyr.hex"));
  }
}

// A write that fails part way ends the run; the earlier output of that name
// stays and nothing else is left behind.
TEST(MergeProgram, FailedWriteKeepsTheEarlierOutput) {
  ScratchDir dir;
  write_nyr(dir.file("big1.nyr"), {1000, 300}, {"r.fa"}, "1.fq", 30000);
  write_nyr(dir.file("big2.nyr"), {1000, 300}, {"r.fa"}, "2.fq", 30000);
  write_file(dir.file("out.nyr"), "earlier");
  RunResult r = run_program({"/bin/sh", "-c", "ulimit -f 16; trap '' XFSZ; exec \"$0\" \"$@\"",
                             program_path("ryx_merge"), "-o", dir.file("out.nyr"), dir.file("big1.nyr"),
                             dir.file("big2.nyr")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Problem writing output file " + dir.file("out.nyr") + ": File too large\n");
  EXPECT_EQ(read_file(dir.file("out.nyr")), "earlier");
  expect_only(dir, {"big1.nyr", "big2.nyr", "out.nyr"});

  // The last buffered block cannot be written: the joined file cannot be
  // finished.
  fixture_file(dir, "tools/merge_a.nyr.hex", "a.nyr");
  r = merge({"-o", "/dev/full", dir.file("a.nyr")});
  EXPECT_EQ(r.status, 74);
  EXPECT_EQ(r.err, "Problem finishing assembly file /dev/full: No space left on device\n");

  // The records fit under the size limit (512 or 1024 bytes, by the shell's
  // unit) and the fields block, with its long command line, does not: the
  // shared writer gives the system's reason, and the file is named after it.
  write_file(dir.file("long.nyr"), repeated_record(70, std::string(600, 'c')));
  r = run_program({"/bin/sh", "-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$@\"", program_path("ryx_merge"), "-o",
                   dir.file("out.nyr"), dir.file("long.nyr")});
  EXPECT_EQ(r.status, 74);
  EXPECT_EQ(r.err, "Error writing assembly file: File too large\nThe joined file " + dir.file("out.nyr") +
                       " could not be finished.\n");
  EXPECT_EQ(read_file(dir.file("out.nyr")), "earlier");
  expect_only(dir, {"a.nyr", "big1.nyr", "big2.nyr", "long.nyr", "out.nyr"});
}

}  // namespace
