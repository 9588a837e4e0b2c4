// ryx_refmap on inputs that are pipes: read files, references, pairs of two
// pipes and gzip through a pipe give the very mapping file that the same
// inputs as regular files give, and the copies the pipes were read into
// are gone after the run.
//
// Both runs name their inputs /dev/fd/<n>: bash opens descriptor n on the
// regular file in one run and on a pipe fed by cat in the other, so the
// command lines and file names stored in the two mapping files agree and
// the files can be compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refmap_data.h"
#include "test_support.h"

namespace {

using refmap_test::make_read;
using refmap_test::random_bases;
using refmap_test::Read;
using refmap_test::Reference;
using refmap_test::Rng;
using ryx_test::dir_names;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::shell_word;
using ryx_test::write_file;

// One input of a run: the descriptor it is given on and how bash opens it.
struct Input {
  int fd;
  std::string file;  // the regular file
  std::string pipe;  // the command whose output is piped in its place
};

// Runs ryx_refmap with words, where "@<n>" stands for /dev/fd/<n>; each
// input is opened on its descriptor as the regular file or as a pipe.
RunResult run_refmap(const std::vector<std::string> &words, const std::vector<Input> &inputs, bool pipes,
              const std::string &temp_dir) {
  std::string command;
  for (const Input &in : inputs)
    command += "exec " + std::to_string(in.fd) + "<" + (pipes ? " <(" + in.pipe + ")" : shell_word(in.file)) + "; ";
  command += "exec " + shell_word(program_path("ryx_refmap")) + " --no-progress -r ignore";
  for (const std::string &w : words) command += " " + (w[0] == '@' ? "/dev/fd/" + w.substr(1) : shell_word(w));
  return ryx_test::run_program({"/bin/bash", "-c", command}, "", {"TMPDIR=" + temp_dir});
}

struct Data {
  ScratchDir dir;
  std::string genome, reads, first, second;
};

// A 6 kbp genome, 300 reads of 36 bases from both strands with up to one
// mismatch, and 150 pairs of them in two files, the second mate backward.
void make_data(Data *d) {
  Rng rng(11);
  Reference ref;
  ref.names = {"chr1", "chr2"};
  ref.sequences = {random_bases(rng, 4000), random_bases(rng, 2000)};
  std::string reads, first, second;
  auto record = [](const std::string &name, const Read &r) {
    return "@" + name + "\n" + r.bases + "\n+\n" + std::string(r.bases.size(), 'I') + "\n";
  };
  for (int i = 0; i < 300; i++) {
    const int32_t s = static_cast<int32_t>(rng.below(2));
    const int64_t start = rng.below(static_cast<int64_t>(ref.sequences[s].size()) - 36);
    const std::vector<int32_t> errors = i % 3 == 0 ? std::vector<int32_t>{static_cast<int32_t>(rng.below(36))}
                                                   : std::vector<int32_t>{};
    reads += record("r" + std::to_string(i), make_read(rng, ref, s, start, 36, i % 2 == 1, errors));
  }
  for (int i = 0; i < 150; i++) {
    const int64_t start = rng.below(3500);
    first += record("p" + std::to_string(i), make_read(rng, ref, 0, start, 36, false, {}));
    second += record("p" + std::to_string(i), make_read(rng, ref, 0, start + 250, 36, true, {}));
  }
  d->genome = d->dir.file("genome.fa");
  d->reads = d->dir.file("reads.fq");
  d->first = d->dir.file("first.fq");
  d->second = d->dir.file("second.fq");
  write_file(d->genome, refmap_test::fasta(ref));
  write_file(d->reads, reads);
  write_file(d->first, first);
  write_file(d->second, second);
  ryx_test::write_gzip_file(d->dir.file("reads.fq.gz"), reads);
}

TEST(RefmapPipeProgram, PipesGiveTheRegularFilesMappingFile) {
  Data d;
  make_data(&d);
  ScratchDir temp;
  const std::string out = d.dir.file("out.nyr");
  const Input genome{3, d.genome, "cat " + shell_word(d.genome)};
  const Input reads{4, d.reads, "cat " + shell_word(d.reads)};
  const Input first{5, d.first, "cat " + shell_word(d.first)};
  const Input second{6, d.second, "cat " + shell_word(d.second)};
  // The regular file is gzip, and so are the bytes through the pipe.
  const Input gzip{4, d.dir.file("reads.fq.gz"), "gzip -c " + shell_word(d.reads)};
  struct Case {
    const char *name;
    std::vector<std::string> words;
    std::vector<Input> inputs;
  } cases[] = {
      {"reads", {"-o", out, "-d", d.genome, "-q", "@4"}, {reads}},
      {"reference", {"-o", out, "-d", "@3", "-q", d.reads}, {genome}},
      {"both", {"-o", out, "-d", "@3", "-q", "@4"}, {genome, reads}},
      {"a pair of two pipes", {"-o", out, "-d", d.genome, "-q", "-p", "fb", "ss", "200", "320", "-i", "@5", "@6"},
       {first, second}},
      {"gzip", {"-o", out, "-d", "@3", "-q", "@4"}, {genome, gzip}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult files = run_refmap(c.words, c.inputs, false, temp.path());
    ASSERT_EQ(files.status, 0) << files.err;
    const std::string expected = read_file(out);
    const RunResult pipes = run_refmap(c.words, c.inputs, true, temp.path());
    EXPECT_EQ(pipes.status, 0) << pipes.err;
    EXPECT_EQ(pipes.err, "");
    EXPECT_EQ(read_file(out), expected);
    // The run mapped reads: its records are not all the one byte of an
    // unmapped read.
    EXPECT_NE(expected.substr(16, 64).find_first_not_of(std::string(1, '\0')), std::string::npos);
    EXPECT_TRUE(dir_names(temp.path()).empty());
  }
}

// A temporary directory that takes no more bytes stops the run before the
// output appears, naming the input and the reason: for a pipe, and for the
// gzip file that is decompressed into the temporary directory.
TEST(RefmapPipeProgram, FullTemporaryDirectoryNamesTheInput) {
  Data d;
  make_data(&d);
  // Enough reads that their copy exceeds the limit below (8 blocks of 512
  // bytes; the signal a larger write raises is ignored, so it fails).
  std::string many;
  for (int i = 0; i < 40; i++) many += read_file(d.reads);
  write_file(d.reads, many);
  ryx_test::write_gzip_file(d.dir.file("reads.fq.gz"), many);
  ScratchDir temp;
  const std::string limit = "ulimit -f 8; trap '' XFSZ; ";
  const std::string refmap = shell_word(program_path("ryx_refmap")) + " --no-progress -o " +
                             shell_word(d.dir.file("out.nyr")) + " -d " + shell_word(d.genome) + " -q ";
  RunResult r = ryx_test::run_program({"/bin/bash", "-c", limit + "exec 4< <(cat " + shell_word(d.reads) + "); exec " +
                                                              refmap + "/dev/fd/4"},
                                      "", {"TMPDIR=" + temp.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Problem writing temporary file for /dev/fd/4: File too large\n");
  r = ryx_test::run_program({"/bin/bash", "-c", limit + "exec " + refmap + shell_word(d.dir.file("reads.fq.gz"))}, "",
                            {"TMPDIR=" + temp.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Problem writing temporary file for " + d.dir.file("reads.fq.gz") + ": File too large\n");
  EXPECT_FALSE(ryx_test::file_exists(d.dir.file("out.nyr")));
  EXPECT_TRUE(dir_names(temp.path()).empty());
}

}  // namespace
