// The option handlers of ryx_readalign: what each command line leaves in
// the option state and the parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cpus.h"
#include "fm/mapper/mapper_options.h"
#include "fm/mapper/mapper_parameters.h"
#include "fm/runtime/file.h"
#include "test_support.h"

namespace {

using ryx_test::ScratchDir;
using ryx_test::write_file;

// Parses words (after a program name) into fresh state; returns the
// problem count. The usage report goes to a scratch stream.
struct Parsed {
  // Builds an argv from the program name plus the words and runs the mapper's option handlers over
  // it. argv_ points into the strings held by words_, so words_ must not change once the
  // constructor has run.
  explicit Parsed(std::vector<std::string> words) : words_(std::move(words)) {
    // The handlers write numeric settings through this pointer, so it must refer to this object's
    // own parameters before the parser is built.
    options.parameters = &parameters;
    argv_.push_back(const_cast<char *>("ryx_readalign"));
    for (std::string &w : words_) argv_.push_back(w.data());
    CmdLineParser<mapper_parser_t> parser(options, static_cast<int>(argv_.size()), argv_.data(), "RYX Read Mapper",
                                          build_version_string(), "nq");
    mapper_register_options(parser);
    // The usage and problem report goes to a scratch stream that is closed at once, so failing
    // cases print nothing to the test output.
    FILE *sink = tmpfile();
    parser.set_output(sink);
    // problems holds what finalize returns; the tests compare it with the expected count of
    // problems.
    problems = parser.finalize();
    fclose(sink);
  }
  // Hands the gathered option state to mapper_parser_release before the fields are destroyed.
  ~Parsed() { mapper_parser_release(&options); }
  MapperParameters parameters;
  mapper_parser_t options;
  int problems = 0;

 private:
  std::vector<std::string> words_;
  std::vector<char *> argv_;
};

// Writes small scratch inputs. tiny.idx holds only three bytes, and magic.fa holds eight bytes
// beginning with RYX, so the first-four-bytes check sorts them against their suffixes.
struct Files {
  Files() {
    write_file(dir.file("a.fa"), ">a\nACGT\n");
    write_file(dir.file("b.fa"), ">b\nACGT\n");
    write_file(dir.file("r.fq"), "@r\nACGT\n+\nIIII\n");
    write_file(dir.file("s.fq"), "@s\nACGT\n+\nIIII\n");
    write_file(dir.file("tiny.idx"), "RYX");
    write_file(dir.file("magic.fa"), std::string("RYX\x80\x00\x00\x02\x00", 8));
  }
  // Gives a path in the scratch directory whether or not the file exists, so output names such as
  // out.idx can be passed too.
  std::string operator()(const char *name) const { return dir.file(name); }
  ScratchDir dir;
};

TEST(MapperOptions, CircularAppliesToTheNextReferenceOnly) {
  Files f;
  // The -z comes before a.fa and marks only that file; b.fa, which follows, stays linear.
  Parsed p({"-d", "-z", f("a.fa"), f("b.fa"), "-n", f("out.idx")});
  ASSERT_EQ(p.problems, 0);
  ASSERT_EQ(p.options.fasta_references.size(), 2U);
  EXPECT_EQ(p.options.fasta_references[0].name, f("a.fa"));
  EXPECT_TRUE(p.options.fasta_references[0].circular);
  EXPECT_FALSE(p.options.fasta_references[1].circular);
  EXPECT_EQ(p.options.index_output, f("out.idx"));
  // Only named: the file is made by the run, not by the parser.
  EXPECT_FALSE(ryx_test::file_exists(f("out.idx")));
}

TEST(MapperOptions, IndexFilesAreRecognisedByTheirFirstFourBytes) {
  Files f;
  // magic.fa is listed among the index references and tiny.idx among the FASTA references, so the
  // file suffix plays no part in the choice.
  Parsed p({"-d", f("magic.fa"), f("tiny.idx"), f("a.fa"), "-n", f("out.idx")});
  ASSERT_EQ(p.problems, 0);
  ASSERT_EQ(p.options.index_references.size(), 1U);
  EXPECT_EQ(p.options.index_references[0].name, f("magic.fa"));
  ASSERT_EQ(p.options.fasta_references.size(), 2U);
  EXPECT_EQ(p.options.fasta_references[0].name, f("tiny.idx"));
}

TEST(MapperOptions, PendingReadSettingsInCommandLineOrder) {
  Files f;
  // Traced: --readoffset 100 reaches only the first r.fq, so the s.fq after it has offset 0.
  // pacbio shows on files[2] and files[3], and -p bf ee 10 20 gives mode 2 and distance mode 3. -p
  // no leaves s.fq unpaired, and -i joins the last two words into one entry.
  Parsed p({"-d", f("a.fa"), "-o", f("out.nyr"), "-q", "--readoffset", "100", f("r.fq"), f("s.fq"), "--type",
            "pacbio", "-p", "bf", "ee", "10", "20", f("r.fq"), "-p", "no", f("s.fq"), "-p", "ff", "se", "0", "5",
            "-i", f("r.fq"), f("s.fq")});
  ASSERT_EQ(p.problems, 0);
  const std::vector<read_file_t> &files = p.options.read_files;
  ASSERT_EQ(files.size(), 5U);
  EXPECT_EQ(files[0].read_offset, 100U);
  EXPECT_EQ(files[1].read_offset, 0U);
  EXPECT_EQ(files[0].technology, 0U);
  EXPECT_FALSE(files[1].paired);
  EXPECT_EQ(files[2].technology, 1U);
  EXPECT_TRUE(files[2].paired);
  EXPECT_EQ(files[2].paired_settings.mode, 2U);
  EXPECT_EQ(files[2].paired_settings.distance_mode, 3U);
  EXPECT_EQ(files[2].paired_settings.min_distance, 10U);
  EXPECT_EQ(files[2].paired_settings.max_distance, 20U);
  EXPECT_FALSE(files[3].paired);
  EXPECT_EQ(files[3].technology, 1U);
  // The interleaved pair: both files, normal technology, its own settings.
  EXPECT_TRUE(files[4].paired);
  ASSERT_NE(files[4].second, nullptr);
  EXPECT_EQ(std::string(files[4].second->name()), f("s.fq"));
  EXPECT_EQ(files[4].technology, 0U);
  EXPECT_EQ(files[4].paired_settings.mode, 0U);
  EXPECT_EQ(files[4].paired_settings.distance_mode, 1U);
  // The ff se 0 5 setting becomes mode 0, distance mode 1 and a maximum distance of 5.
  EXPECT_EQ(files[4].paired_settings.max_distance, 5U);
}

// A setting for the files after it (-z, -p, --type, --readoffset) that no
// such file takes up is a problem; a file word that cannot be opened still
// counts as the file meant (its own problem is enough).
TEST(MapperOptions, SettingsNoFileTakesUpAreProblems) {
  Files f;
  const std::string a = f("a.fa"), r = f("r.fq"), s = f("s.fq"), out = f("out.nyr");
  // In the last case, -z, --readoffset, --type and -p no are each followed by no file that takes
  // them up, which gives four problems.
  const struct {
    std::vector<std::string> words;
    int problems;
  } cases[] = {
      {{"-d", a, "-z", "-n", f("out.idx")}, 1},
      {{"-d", "-z", f("missing.fa"), "-n", f("out.idx")}, 1},
      {{"-d", "-z", a, "-n", f("out.idx")}, 0},
      {{"-d", a, "-q", r, "-o", out, "-p", "fb", "ss", "1", "2"}, 1},
      {{"-d", a, "-q", r, "-o", out, "-p", "no"}, 1},
      {{"-d", a, "-q", "-p", "fb", "ss", "1", "2", "-i", r, s, "-o", out}, 0},
      {{"-d", a, "-q", "--type", "pacbio", "-p", "fb", "ss", "1", "2", "-i", r, s, "-o", out}, 1},
      {{"-d", a, "-q", "--readoffset", "5", f("missing.fq"), "-o", out}, 1},
      {{"-d", a, "-q", "--readoffset", "5", r, "--type", "normal", s, "-o", out}, 0},
      {{"-d", a, "-z", "-q", r, "-o", out, "--readoffset", "1", "--type", "pacbio", "-p", "no"}, 4},
  };
  for (const auto &c : cases) {
    Parsed p(c.words);
    std::string joined;
    // The joined words go into the failure message so a failing case can be told apart.
    for (const std::string &w : c.words) joined += w + " ";
    EXPECT_EQ(p.problems, c.problems) << joined;
  }
}

TEST(MapperOptions, GapAndDeletionCostsInEitherOrder) {
  Files f;
  // Both orders must give gap cost 2 and deletion cost 1, so neither option overwrites the other.
  const std::vector<std::vector<std::string>> orders = {{"--gapcost", "2", "--deletioncost", "1"},
                                                        {"--deletioncost", "1", "--gapcost", "2"}};
  for (const auto &order : orders) {
    std::vector<std::string> words = {"-d", f("a.fa"), "-q", f("r.fq"), "-o", f("out.nyr")};
    words.insert(words.end(), order.begin(), order.end());
    Parsed p(words);
    ASSERT_EQ(p.problems, 0);
    EXPECT_EQ(p.parameters.gap_cost, 2U);
    EXPECT_EQ(p.parameters.deletion_cost, 1U);
  }
  // A single -G sets both the gap open and the deletion open values.
  Parsed opens({"-d", f("a.fa"), "-q", f("r.fq"), "-o", f("out.nyr"), "-G", "4"});
  EXPECT_EQ(opens.parameters.gap_open, 4U);
  EXPECT_EQ(opens.parameters.deletion_open, 4U);
}

TEST(MapperOptions, SettingsReachTheParameters) {
  Files f;
  // -s 0.95 is expected back as the fraction 19/20, and -l 3/4 as 3 over 4. -b alone leaves a
  // strand mask of 2.
  Parsed p({"-d", f("a.fa"), "-q", f("r.fq"), "-o", f("out.nyr"), "-m", "2", "-x", "4", "-a", "global", "-b",
            "--bisulphite", "--nondirectional", "--longestonly", "--mapq", "--min-seed-length", "20", "--sensitive",
            "-r", "ignore", "-t", "7", "-s", "0.95", "-l", "3/4", "--noprogress", "--indexmemory", "300", "-M",
            "5000", "-S", "700", "--force-extender", "dropoff", "--index-pos-rate", "6"});
  ASSERT_EQ(p.problems, 0);
  const MapperParameters &m = p.parameters;
  EXPECT_EQ(m.match_score, 2U);
  EXPECT_EQ(m.mismatch_cost, 4U);
  EXPECT_EQ(m.align_mode, kAlignGlobal);
  EXPECT_EQ(m.strand_mask, 2U);
  EXPECT_TRUE(m.bisulphite && m.non_directional && m.longest_only && m.mapping_quality && m.sensitive);
  EXPECT_EQ(m.min_seed_length, 20U);
  EXPECT_EQ(m.repeat_mode, kRepeatIgnore);
  EXPECT_EQ(m.max_align, 7U);
  EXPECT_EQ(m.similarity.numerator, 19);
  EXPECT_EQ(m.similarity.denominator, 20);
  EXPECT_EQ(m.length_fraction.numerator, 3);
  EXPECT_EQ(m.length_fraction.denominator, 4);
  EXPECT_TRUE(m.progress_off);
  EXPECT_EQ(m.index_memory_mb, 300U);
  EXPECT_EQ(m.mapper_memory_mb, 5000U);
  EXPECT_EQ(m.normal_type_limit, 700U);
  EXPECT_EQ(m.forced_extender, kExtenderDropoff);
  EXPECT_EQ(m.position_sampling_shift, 6U);
}

TEST(MapperOptions, CpusSetsTheWorkerCount) {
  Files f;
  Parsed p({"-d", f("a.fa"), "-n", f("out.idx"), "--cpus", "3"});
  ASSERT_EQ(p.problems, 0);
  // The worker count is process-wide, so it is reset to 0 afterwards to keep later tests from
  // inheriting 3.
  EXPECT_EQ(get_number_of_cpus(), 3);
  set_number_of_cpus(0);
}

TEST(MapperOptions, MapperMemoryGivesTheThreadCount) {
  // (4000 MB - 3 GiB) / (48 x 500^2) = 81.
  EXPECT_EQ(mapper_memory_threads(4000, 500), 81U);
  // (4000 MB - 3 GiB) / (48 x 15000^2) is 973078528 / 10800000000, which rounds down to 0, yet the
  // expected count is 1.
  EXPECT_EQ(mapper_memory_threads(4000, 15000), 1U);
  // 48 x 500^2 is 12000000 bytes per thread, and 1 MB is taken as 1048576 bytes.
  EXPECT_EQ(mapper_memory_threads(1000000, 500), (1000000ULL * 1048576 - 3221225472ULL) / 12000000);
}

// The exact version text is expected.
TEST(MapperOptions, VersionText) { EXPECT_EQ(build_version_string(), "23.0.0.263791"); }

}  // namespace
