// ryx_merge's joined header and its byte copy, on headers built in memory.
#include "tools/merge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/input_stream.h"
#include "common/string_util.h"
#include "seqio/nyr_file.h"
#include "test_support.h"

namespace {

using ryx_test::read_file;
using ryx_test::ScratchDir;
using ryx_test::write_file;

// The defaults describe a version-3 header with two contigs of 1000 and 300 bases, both flags 0,
// and 2 reads, so each test changes only the fields it varies. Two such defaults pass every layout
// check.
struct HeaderFields {
  int version = 3;
  std::vector<uint32_t> lengths{1000, 300};
  std::vector<uint16_t> flags{0, 0};
  uint64_t reads = 2;
  const char *name = "rx";
  const char *program_version = "1.0";
  const char *command = "rx run";
  std::string read_file = "reads.fq";
};

// Wraps one duplicated file name in a single-entry list. The two -1 arguments are passed through
// as they stand.
seq_file_info_list_t *one_entry(const std::string &name) {
  return seq_file_info_list_new_single(seq_file_info_new(string_duplicate(name.c_str()), -1, -1));
}

// Builds one input header from fields. Every header gets the same reference entry "ref.fa", so
// joined reference lists can be checked against one name.
nyr_file_t *make_header(const HeaderFields &fields) {
  nyr_file_t *h = nyr_file_new(static_cast<uint32_t>(fields.lengths.size()), fields.lengths.data(), fields.reads);
  // Flags are copied only where both vectors have an index. With fewer.lengths = {1000} and the
  // default two flags, only flags[0] is written. With more.lengths = {1000, 300, 50}, contig 2
  // keeps whatever nyr_file_new gave it.
  for (size_t i = 0; i < fields.flags.size() && i < fields.lengths.size(); i++) h->contigs[i]->flags = fields.flags[i];
  h->version = fields.version;
  h->program_name = string_duplicate(fields.name);
  h->program_version = string_duplicate(fields.program_version);
  h->command_line = string_duplicate(fields.command);
  h->reference_files = one_entry("ref.fa");
  h->read_files = one_entry(fields.read_file);
  return h;
}

// Joins the headers of the inputs and hands the joined header to check.
template <typename Check>
void join(const std::vector<HeaderFields> &inputs, Check check) {
  std::vector<nyr_file_t *> headers;
  std::vector<std::string> names;
  for (const HeaderFields &s : inputs) {
    headers.push_back(make_header(s));
    // Names run in0.nyr, in1.nyr, … by input position; the refusal messages in
    // LayoutMismatchesAreRefused are written against these names.
    names.push_back("in" + std::to_string(names.size()) + ".nyr");
  }
  std::vector<char *> paths;
  // The pointers point into the strings in names, so names must stay unchanged until the join
  // returns. data() is non-const here because merge_join_headers takes char *.
  for (std::string &n : names) paths.push_back(n.data());
  nyr_file_t *joined = merge_join_headers(headers.data(), static_cast<int32_t>(headers.size()), paths.data());
  check(joined);
  // The joined header is freed on its own, apart from the inputs; CountsListsContigsAndScheme
  // checks that the join leaves the inputs unchanged.
  nyr_file_free(joined);
  for (nyr_file_t *h : headers) nyr_file_free(h);
}

// Maps null to "(none)" so that EXPECT_EQ compares strings and a null prints readably; no case
// uses "(none)" as a real value.
std::string text_or_none(const char *text) { return text != nullptr ? text : "(none)"; }

TEST(MergeJoinHeaders, StringsAreKeptOnlyWhenAllInputsAgree) {
  struct Case {
    std::vector<const char *> names;
    const char *joined;
  } cases[] = {
      {{"rx"}, "rx"},
      {{"rx", "rx", "rx"}, "rx"},
      {{"rx", "rx", "ry"}, nullptr},
      {{"rx", "ry", "rx"}, nullptr},
      {{"rx", nullptr}, nullptr},
      {{nullptr, "rx"}, nullptr},
      {{nullptr, nullptr}, nullptr},
      {{"rx", "RX"}, nullptr},
  };
  // Each case builds one header per name, and every other field keeps its default. The table shows
  // that a null in any input, or a difference in letter case alone ("rx" against "RX"), gives
  // null.
  for (const Case &c : cases) {
    std::vector<HeaderFields> inputs;
    for (const char *name : c.names) {
      HeaderFields s;
      s.name = name;
      inputs.push_back(s);
    }
    join(inputs, [&](nyr_file_t *joined) {
      EXPECT_EQ(text_or_none(joined->program_name), text_or_none(c.joined)) << c.names.size();
      // The other two strings agree in every input here.
      EXPECT_EQ(text_or_none(joined->program_version), "1.0");
      EXPECT_EQ(text_or_none(joined->command_line), "rx run");
    });
  }
  // The names agree here, while the version and command differ in the second input, so each string
  // is judged on its own.
  HeaderFields a, b;
  b.program_version = "1.1";
  b.command = "rx other";
  join({a, b}, [](nyr_file_t *joined) {
    EXPECT_EQ(text_or_none(joined->program_name), "rx");
    EXPECT_EQ(joined->program_version, nullptr);
    EXPECT_EQ(joined->command_line, nullptr);
  });
}

// Three inputs: read counts add up to 2 + 5 + 0 = 7, and read files are listed in input order. For
// the flags, contig 0 is 0, 0, 1 and contig 1 is 0, 1, 0 across the inputs, so both come out 1.
TEST(MergeJoinHeaders, CountsListsContigsAndScheme) {
  HeaderFields a, b, c;
  a.reads = 2;
  b.reads = 5;
  c.reads = 0;
  a.read_file = "a.fq";
  b.read_file = "b.fq";
  c.read_file = "c.fq";
  b.flags = {0, 1};
  c.flags = {1, 0};
  std::vector<nyr_file_t *> headers{make_header(a), make_header(b), make_header(c)};
  headers[0]->scheme = nyr_scoring_scheme_new(6, 1, 7, 2, 1, -4, -5, -6, 3);
  // The second scheme has different values, so taking it instead of the first input's scheme would
  // fail the field checks below.
  headers[1]->scheme = nyr_scoring_scheme_new(1, 1, 1, 1, 1, -1, -1, -1, 0);
  // Writable arrays, because merge_join_headers takes char * paths.
  char p0[] = "a.nyr", p1[] = "b.nyr", p2[] = "c.nyr";
  char *paths[] = {p0, p1, p2};
  nyr_file_t *joined = merge_join_headers(headers.data(), 3, paths);

  EXPECT_EQ(joined->read_count, 7u);
  ASSERT_EQ(joined->read_files->count, 3);
  EXPECT_STREQ(joined->read_files->entries[0]->names[0], "a.fq");
  EXPECT_STREQ(joined->read_files->entries[1]->names[0], "b.fq");
  EXPECT_STREQ(joined->read_files->entries[2]->names[0], "c.fq");
  ASSERT_EQ(joined->reference_files->count, 1);
  EXPECT_STREQ(joined->reference_files->entries[0]->names[0], "ref.fa");
  ASSERT_EQ(joined->contig_count, 2u);
  EXPECT_EQ(joined->contigs[0]->length, 1000u);
  EXPECT_EQ(joined->contigs[1]->length, 300u);
  // Circular in any input makes it circular.
  EXPECT_EQ(joined->contigs[0]->flags, 1);
  EXPECT_EQ(joined->contigs[1]->flags, 1);
  // The first input's scheme, whole.
  ASSERT_NE(joined->scheme, nullptr);
  // A different pointer shows the scheme is a copy, so freeing joined and then the inputs frees
  // each scheme once.
  EXPECT_NE(joined->scheme, headers[0]->scheme);
  EXPECT_EQ(joined->scheme->insertion_first, 6);
  EXPECT_EQ(joined->scheme->deletion_further, 2);
  EXPECT_EQ(joined->scheme->mismatch[2], -6);
  EXPECT_EQ(joined->scheme->mode, 3);
  EXPECT_EQ(joined->scheme->colour_error, -1);
  // Freed first, then input 0's contig 1 is checked: it must still be 0, although the joined value
  // became 1.
  nyr_file_free(joined);
  // The inputs are untouched by the join.
  EXPECT_EQ(headers[0]->contigs[1]->flags, 0);
  for (nyr_file_t *h : headers) nyr_file_free(h);

  // No scheme in the first input: none in the joined file.
  HeaderFields plain;
  join({plain}, [](nyr_file_t *joined) { EXPECT_EQ(joined->scheme, nullptr); });
}

TEST(MergeJoinHeaders, VersionsOneToThreeJoinAmongThemselves) {
  for (int version : {1, 2, 3}) {
    HeaderFields a, b;
    a.version = b.version = version;
    // Two inputs of 2 reads each, so 4.
    join({a, b}, [](nyr_file_t *joined) { EXPECT_EQ(joined->read_count, 4u); });
  }
}

// The layout checks: each ends the process with its message and status 1
// before anything is written.
TEST(MergeJoinHeaders, LayoutMismatchesAreRefused) {
  // The cases show that version 0 is refused even alone, and the first such input is named. A
  // version mismatch names in0.nyr and the first input that differs from it. Contigs are counted
  // from 1 in the messages, so index 1 is "contig 2".
  HeaderFields v0;
  v0.version = 0;
  HeaderFields v2;
  v2.version = 2;
  HeaderFields v3;
  HeaderFields longer;
  longer.lengths = {1000, 301};
  HeaderFields more;
  more.lengths = {1000, 300, 50};
  HeaderFields fewer;
  fewer.lengths = {1000};
  struct Case {
    std::vector<HeaderFields> inputs;
    std::string message;
  } cases[] = {
      {{v0}, "Assembly file in0.nyr is of version 0, whose records cannot be joined.\n"},
      {{v0, v0}, "Assembly file in0.nyr is of version 0, whose records cannot be joined.\n"},
      {{v3, v0}, "Assembly file in1.nyr is of version 0, whose records cannot be joined.\n"},
      {{v3, v2}, "File versions do not match, so join cannot be performed: in0.nyr is of version 3, in1.nyr of "
                 "version 2.\n"},
      {{v2, v3, v3}, "File versions do not match, so join cannot be performed: in0.nyr is of version 2, in1.nyr of "
                     "version 3.\n"},
      {{v3, longer}, "Contig tables do not match, so join cannot be performed: contig 2 is 300 bases long in in0.nyr "
                     "and 301 in in1.nyr.\n"},
      {{longer, v3, v3}, "Contig tables do not match, so join cannot be performed: contig 2 is 301 bases long in "
                         "in0.nyr and 300 in in1.nyr.\n"},
      {{v3, more}, "Contig tables do not match, so join cannot be performed: in0.nyr has 2 contigs, in1.nyr has 3.\n"},
      {{v3, v3, fewer}, "Contig tables do not match, so join cannot be performed: in0.nyr has 2 contigs, in2.nyr has "
                        "1.\n"},
  };
  for (const Case &c : cases) {
    // The message is matched whole: the regular expression escapes its dots.
    std::string pattern = "^";
    // Only '.' is escaped, since the messages hold no other character that the death-test matcher
    // treats specially.
    for (char ch : c.message) {
      if (ch == '.') pattern += "\\";
      pattern += ch;
    }
    pattern += "$";
    // The join runs in a child process; the check does nothing because exit comes before it would
    // be called.
    EXPECT_EXIT(join(c.inputs, [](nyr_file_t *) {}), testing::ExitedWithCode(1), pattern) << c.message;
  }
}

TEST(MergeCopyBytes, CopiesExactlyTheStatedBytes) {
  ScratchDir dir;
  std::string bytes;
  // The byte i * 7 varies along the file, so a shifted or repeated copy would not match the
  // prefix.
  for (int i = 0; i < 200000; i++) bytes += static_cast<char>(i * 7);
  write_file(dir.file("in"), bytes);
  // The counts cover nothing, one byte, either side of 65536, one short of the whole file and the
  // whole file.
  for (int64_t count : {int64_t{0}, int64_t{1}, int64_t{65536}, int64_t{65537}, int64_t{199999}, int64_t{200000}}) {
    input_stream_t *in = input_stream_open(dir.file("in").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // Opening with "wb" truncates the previous round's copy.
    FILE *out = fopen(dir.file("out").c_str(), "wb");
    merge_copy_bytes(in, count, out, "in", "out");
    fclose(out);
    // The stream's position must equal count: exactly the stated bytes are consumed.
    EXPECT_EQ(input_stream_tell(in), count);
    input_stream_close(in);
    EXPECT_EQ(read_file(dir.file("out")), bytes.substr(0, static_cast<size_t>(count))) << count;
  }
}

// A source shorter than its stated record section is an error, never a
// shorter copy.
TEST(MergeCopyBytes, ShortSourceIsAReadError) {
  // The file is 70000 bytes and 70001 are asked for. The message names the source as passed
  // ("short.nyr"), not the path, and the status is 65.
  ScratchDir dir;
  write_file(dir.file("in"), std::string(70000, 'r'));
  EXPECT_EXIT(
      {
        input_stream_t *in = input_stream_open(dir.file("in").c_str(), "rb");
        FILE *out = fopen(dir.file("out").c_str(), "wb");
        merge_copy_bytes(in, 70001, out, "short.nyr", "out");
      },
      testing::ExitedWithCode(65),
      "^Error reading assembly file short\\.nyr: the record section is shorter than its header states\n$");
}

// /dev/full opens, but writes to it fail with ENOSPC, so the run ends with status 1 and the
// system's error text.
TEST(MergeCopyBytes, FailedWriteEndsTheRun) {
  ScratchDir dir;
  write_file(dir.file("in"), std::string(200000, 'r'));
  EXPECT_EXIT(
      {
        input_stream_t *in = input_stream_open(dir.file("in").c_str(), "rb");
        FILE *out = fopen("/dev/full", "wb");
        merge_copy_bytes(in, 200000, out, "in", "/dev/full");
      },
      testing::ExitedWithCode(1), "^Problem writing output file /dev/full: No space left on device\n$");
}

}  // namespace
