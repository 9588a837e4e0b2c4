// The assembler's outputs and reference end to end: two outputs that are
// one file and a reference that cannot serve the report are refused before
// any work, references too short to map give a report of no match,
// outputs and temporary files that cannot be written are named with the
// system's reason, with nothing claimed as finished left behind, every
// output is taken by a character device and refused as a pipe or a
// terminal, and the outputs of a run appear together, also when a signal
// meets the commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commit_watch.h"
#include "test_support.h"
#include "tests/denovo/app/denovo_program_util.h"

namespace {

using ryx_test::dir_names;
using ryx_test::file_exists;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;
using namespace denovo_program;

// Reads of a 5 kb random genome, error free, enough to assemble it in a
// fraction of a second.
std::string small_genome_reads(const std::string &path) {
  SimRandom random(41);
  const std::string genome = random_letters(random, 5000);
  std::string fasta;
  for (int i = 0; i < 1500; i++) {
    const size_t at = random.below(genome.size() - 100);
    fasta += ">r" + std::to_string(i) + "\n" + genome.substr(at, 100) + "\n";
  }
  write_file(path, fasta);
  return genome;
}

// Two outputs that are one file (by the same name, another spelling of it,
// a link, or one of the files --savegraph makes) would end with one
// replacing the other: refused before any work, nothing written, and a
// file of that name left as it was.
TEST(DenovoOutputsProgram, OutputsThatAreOneFileAreRefused) {
  ScratchDir dir;
  const std::string reads = dir.file("reads.fa");
  write_file(reads, ">r1\nACGTACGTACGTACGTACGTAAACCCGGGTTT\n");
  const std::string old = dir.file("old.fa");
  write_file(old, "old\n");
  ASSERT_EQ(symlink(old.c_str(), dir.file("link.fa").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  const std::string c = dir.file("c.fa");
  const std::vector<std::string> paired = {"-p", "fb", "ss", "100", "300", "-q", reads};
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-o", c, "-f", c}, "The outputs of -o and -f are the same file " + c + ".\n"},
      {{"-o", c, "-e", c}, "The outputs of -o and -e are the same file " + c + ".\n"},
      {{"--output", c, "--memoryusage", c}, "The outputs of -o and --memoryusage are the same file " + c + ".\n"},
      {{"-o", c, "--savereads", c}, "The outputs of -o and --savereads are the same file " + c + ".\n"},
      {{"--savefragments", c, "--savepairedgraph", c},
       "The outputs of --savefragments and --savepairedgraph are the same file " + c + ".\n"},
      {{"-o", c, "-e", dir.file("sub/../c.fa")}, "The outputs of -o and -e are the same file " + c + ".\n"},
      {{"-o", old, "--memoryusage", dir.file("link.fa")},
       "The outputs of -o and --memoryusage are the same file " + old + ".\n"},
      {{"-o", dir.file("g_contig.gexf"), "--savegraph", dir.file("g")},
       "The outputs of -o and --savegraph are the same file " + dir.file("g_contig.gexf") + ".\n"},
      // An output that is an input is refused as before.
      {{"-o", c, "--savereads", dir.file("reads.fa")}, "The output file " + reads + " is also an input file.\n"},
  };
  for (const auto &k : cases) {
    std::vector<std::string> words = k.words;
    words.insert(words.end(), paired.begin(), paired.end());
    SCOPED_TRACE(shown(words));
    const RunResult r = denovo(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, k.message);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"link.fa", "old.fa", "reads.fa", "sub"}));
  EXPECT_EQ(read_file(old), "old\n");
}

// A character device takes every output sent to it in place, so outputs
// may share one.
TEST(DenovoOutputsProgram, OutputsMayShareACharacterDevice) {
  ScratchDir dir;
  small_genome_reads(dir.file("reads.fa"));
  const RunResult r = denovo({"-o", "/dev/null", "--memoryusage", "/dev/null", "-e", "/dev/null", "-q",
                              dir.file("reads.fa")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A reference that cannot be opened, holds no sequence, or whose first
// sequence (the one the report compares with) holds no bases is refused
// before any work, also when the mapped reads are loaded and no report is
// made.
TEST(DenovoOutputsProgram, ReferenceThatCannotServeIsRefusedBeforeAnyWork) {
  ScratchDir dir;
  const std::string reads = dir.file("reads.fa");
  write_file(reads, ">r1\nACGTACGTACGTACGTACGTAAACCCGGGTTT\n");
  const std::string empty = dir.file("empty.fa");
  write_file(empty, "");
  const std::string names = dir.file("names.fa");
  write_file(names, ">a\n>b\n");
  const std::string first_empty = dir.file("first_empty.fa");
  write_file(first_empty, ">a\n\n>b\nACGTTGCA\n");
  const std::string missing = dir.file("missing.fa");
  const std::string out = dir.file("out.fa");
  struct Case {
    std::string reference;
    bool loaded;  // a run that loads the mapped reads, which makes no report
    std::string message;
  } cases[] = {
      {missing, false, "Could not open file " + missing + " for reading: No such file or directory\n"},
      {empty, false, "The reference file contains no sequences: " + empty + "\n"},
      {empty, true, "The reference file contains no sequences: " + empty + "\n"},
      {names, false, "The reference file contains no sequences: " + names + "\n"},
      {first_empty, false, "The first sequence of the reference file " + first_empty + " holds no bases.\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words = {"-o", out, "--reference", c.reference, "-q", reads};
    if (c.loaded) words.insert(words.end(), {"--loadreads", dir.file("none.stage")});
    SCOPED_TRACE(shown(words));
    const RunResult r = denovo(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(dir_names(dir.path()),
            (std::vector<std::string>{"empty.fa", "first_empty.fa", "names.fa", "reads.fa"}));
}

// A reference of one base, or of fewer bases than the word size, maps onto
// no fragment: the run ends well with the same contigs, and the report
// finds no contig on the empty reference path.
TEST(DenovoOutputsProgram, ReferenceTooShortToMapGivesAReportOfNoMatch) {
  ScratchDir dir;
  small_genome_reads(dir.file("reads.fa"));
  ASSERT_EQ(denovo({"-o", dir.file("plain.fa"), "-q", dir.file("reads.fa")}).status, 0);
  const std::string contigs = read_file(dir.file("plain.fa"));
  ASSERT_FALSE(contigs.empty());
  write_file(dir.file("one.fa"), ">one\nA\n");
  write_file(dir.file("short.fa"), ">short\nACGTTGCAAGT\n");
  for (const char *reference : {"one.fa", "short.fa"}) {
    SCOPED_TRACE(reference);
    const RunResult r =
        denovo({"-o", dir.file("c.fa"), "--reference", dir.file(reference), "-q", dir.file("reads.fa")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("c.fa")), contigs);
    const std::string out = without_progress(r.out);
    EXPECT_NE(out.find("Reference:\n"), std::string::npos) << out;
    const size_t total = out.find("Total score:");
    ASSERT_NE(total, std::string::npos) << out;
    // Score and reference coverage 0; the contig lengths still count.
    const std::string line = out.substr(total, out.find('\n', total) - total);
    EXPECT_NE(line.find(" 0/"), std::string::npos) << line;
    EXPECT_NE(line.find("/0 (score, contig_score, ref_score)"), std::string::npos) << line;
  }
}

// An output that cannot take its bytes fails the run with the file and the
// system's reason; the finished outputs of the same run do not appear.
TEST(DenovoOutputsProgram, OutputsThatCannotBeWrittenNameTheFileAndTheReason) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no device that is always full";
  ScratchDir dir;
  // Pairs across a hole no read covers make a scaffold, so that the feature
  // file has a line to write.
  const Genome genome = make_genome(43, 6000, 0, {}, {3000});
  write_pairs(genome, 900, 500, 25, 44, dir.file("r1.fq"), dir.file("r2.fq"));
  const std::vector<std::string> input = {"-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"),
                                          dir.file("r2.fq")};
  const std::string out = dir.file("out.fa");
  // --savegraph makes its files from a prefix: a link stands for the device.
  ASSERT_EQ(symlink("/dev/full", dir.file("graph_fragment.gexf").c_str()), 0);
  const std::string full = ": No space left on device\n";
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-o", "/dev/full"}, "Problem closing file: /dev/full" + full},
      {{"-o", out, "--memoryusage", "/dev/full"}, "Problem closing file: /dev/full" + full},
      {{"-o", out, "-f", "/dev/full"}, "Problem closing feature file: /dev/full" + full},
      {{"-o", out, "-e", "/dev/full"}, "Problem closing file: /dev/full" + full},
      {{"--savefragments", "/dev/full"}, "Unable to write file /dev/full" + full},
      {{"--savereads", "/dev/full"}, "Unable to write file /dev/full" + full},
      {{"-o", out, "--savepairedgraph", "/dev/full"}, "Unable to write file /dev/full" + full},
      {{"-o", out, "--savegraph", dir.file("graph")}, "Unable to write file " + dir.file("graph_fragment.gexf") + full},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.end(), input.begin(), input.end());
    SCOPED_TRACE(shown(words));
    const RunResult r = denovo(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"graph_fragment.gexf", "r1.fq", "r2.fq"}));
}

// Reads of 1000 bases every 500 bases of a 60 kb random genome: the packed
// reads take less room than the fragments, written one byte a base.
void tiled_long_reads(const std::string &path) {
  SimRandom random(43);
  const std::string genome = random_letters(random, 60000);
  std::string fasta;
  for (size_t at = 0; at + 1000 <= genome.size(); at += 500)
    fasta += ">r" + std::to_string(at) + "\n" + genome.substr(at, 1000) + "\n";
  write_file(path, fasta);
}

// A temporary file that cannot take its bytes ends the run with the
// temporary directory and the system's reason, and the output does not
// appear. A limit on the size of the files the program writes stands for a
// full disk: it binds a program run as root too. The shell ignores the
// signal a write past the limit raises, so that the write fails instead,
// and limits files to the given number of 512-byte blocks (the unit of a
// POSIX shell).
TEST(DenovoOutputsProgram, TemporaryFilesThatCannotBeWrittenNameTheDirectoryAndTheReason) {
  struct Case {
    const char *what;
    void (*write_reads)(const std::string &path);
    const char *blocks;
  } cases[] = {
      // More than the contigs, less than the packed reads (also at 1024
      // bytes a block).
      {"the packed reads", [](const std::string &path) { small_genome_reads(path); }, "32"},
      // More than the packed reads (about 44 kB), less than the fragments
      // (about 64 kB).
      {"the fragments", tiled_long_reads, "104"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.write_reads(dir.file("reads.fa"));
    const std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const RunResult r = ryx_test::run_program(
        {"/bin/sh", "-c", std::string("trap '' XFSZ; ulimit -f ") + c.blocks + "; exec \"$0\" \"$@\"",
         ryx_test::program_path("ryx_denovo"), "-o", dir.file("out.fa"), "-q", dir.file("reads.fa")},
        "", {"TMPDIR=" + tmp});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Problem writing temporary file in " + tmp + ", error File too large\n");
    EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"reads.fa", "tmp"}));
    EXPECT_EQ(dir_names(tmp), std::vector<std::string>{});
  }
}

// Every output of a run, the stage files included, may be a character
// device that is no terminal: /dev/null and /dev/zero take what is written
// in place, and the run ends as it would with a regular file, with status
// 0, nothing on standard error and, where both are written, the contigs of
// a run without that output. A stage file reaches a device written from
// front to back, since a device can neither go back nor be read back. A
// name that leads to a pipe (a named pipe, /dev/stdout while standard
// output is a pipe) is refused before any work: status 1, the message on
// standard error, no progress shown and nothing written to the pipe, and
// so is a terminal. No run leaves a file behind.
TEST(DenovoOutputsProgram, EveryOutputOnADeviceOrAPipe) {
  ScratchDir dir;
  const Genome genome = make_genome(43, 6000, 0, {}, {3000});
  write_pairs(genome, 900, 500, 25, 44, dir.file("r1.fq"), dir.file("r2.fq"));
  const std::vector<std::string> input = {
      "-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"), dir.file("r2.fq")};
  const std::string out = dir.file("out.fa");
  std::vector<std::string> words = {"-o", out};
  words.insert(words.end(), input.begin(), input.end());
  const RunResult plain = denovo_within_deadline(words);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string contigs = read_file(out);
  ASSERT_FALSE(contigs.empty());
  ASSERT_EQ(unlink(out.c_str()), 0);

  const std::string fifo = dir.file("fifo");
  ryx_test::WatchedFifo watched(fifo);
  const std::string prefix = dir.file("graph");
  const std::vector<std::string> graph_files = {"graph_contig.gexf", "graph_fragment.gexf"};
  struct Option {
    std::vector<std::string> words;  // "@" where the name goes; --savegraph's files are links to it
    std::string last_line;           // the line the run ends with on standard output, after a save
  };
  const Option options[] = {
      {{"-o", "@"}, ""},
      {{"-o", out, "-f", "@"}, ""},
      {{"-o", out, "-e", "@"}, ""},
      {{"-o", out, "--memoryusage", "@"}, ""},
      {{"--savefragments", "@"}, "Fragment file saved. Quitting...\n"},
      {{"--savereads", "@"}, "Read file saved. Quitting...\n"},
      {{"--saveinitialgraph", "@"}, "Initial de Bruijn graph file saved. Quitting...\n"},
      {{"--savereadgraph", "@"}, "Read optimized de Bruijn graph file saved. Quitting...\n"},
      {{"--savepairedgraph", "@"}, "Paired optimized de Bruijn graph file saved. Quitting...\n"},
      // Saves that do not end the run.
      {{"-o", out, "--savereads", "@", "--savepairedgraph", "@"}, ""},
      {{"-o", out, "--savegraph", prefix}, ""},
  };
  struct Name {
    std::string path;
    const char *kind;  // null: taken
  };
  std::vector<Name> names = {
      {"/dev/null", nullptr}, {"/dev/zero", nullptr}, {fifo, "a pipe"}, {"/dev/stdout", "a pipe"}};
  // A terminal: the far end of a pseudo-terminal, where the system has them.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) names.push_back({ptsname(master), "a terminal"});
  const std::vector<std::string> before = dir_names(dir.path());
  for (const Option &option : options) {
    for (const auto &name : names) {
      std::vector<std::string> words = option.words;
      std::string refused_path, refused_option;
      for (size_t i = 0; i < words.size(); i++) {
        if (words[i] != "@") continue;
        words[i] = name.path;
        if (refused_option.empty()) refused_option = words[i - 1];
        refused_path = name.path;
      }
      std::vector<std::string> expected_names = before;
      const bool graph = words.back() == prefix;
      if (graph) {
        for (const std::string &file : graph_files) {
          ASSERT_EQ(symlink(name.path.c_str(), dir.file(file).c_str()), 0);
          expected_names.push_back(file);
        }
        refused_path = dir.file("graph_fragment.gexf");
        refused_option = "--savegraph";
      }
      words.insert(words.end(), input.begin(), input.end());
      SCOPED_TRACE(shown(words));
      const RunResult r = denovo_within_deadline(words);
      if (name.kind == nullptr) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string shown_out = without_progress(r.out);
        if (!option.last_line.empty()) {
          ASSERT_GE(shown_out.size(), option.last_line.size());
          EXPECT_EQ(shown_out.substr(shown_out.size() - option.last_line.size()), option.last_line);
        }
        if (std::find(words.begin(), words.end(), out) != words.end()) {
          EXPECT_EQ(read_file(out), contigs);
          expected_names.push_back("out.fa");
        }
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "The output " + refused_path + " after " + refused_option + " is " + name.kind +
                             "; the file must be a regular file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(watched.drain(), "");
      }
      std::sort(expected_names.begin(), expected_names.end());
      EXPECT_EQ(dir_names(dir.path()), expected_names);
      unlink(out.c_str());
      for (const std::string &file : graph_files) unlink(dir.file(file).c_str());
    }
  }
  if (master >= 0) close(master);
}

// A descriptor the run was given appended (>>) to a regular file that
// already holds some text: standard output, standard error or descriptor 3.
// Every output of a run, written under a hidden name and renamed into
// place, would replace that file whole, losing the text and what the run
// wrote there (the progress, its messages). Named by any name of that file
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, its own path, a
// symbolic or hard link to it; for --savegraph one of the files it makes
// leading there), the output is refused before any work: status 1, the
// message on standard error (into the file when that is standard error),
// the file holding its earlier text and no file made in the folder. With
// the descriptor on /dev/null, its name takes the contigs in place as
// before.
TEST(DenovoOutputsProgram, OutputOnADescriptorsFileIsRefused) {
  ScratchDir dir;
  write_file(dir.file("r1.fq"), "@a/1\nACGTACGTACGTACGTACGTAAACCCGGGTTT\n+\nIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n");
  write_file(dir.file("r2.fq"), "@a/2\nTTTGGGCCCAAACGTACGTACGTACGTACGTA\n+\nIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n");
  const std::vector<std::string> input = {
      "-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"), dir.file("r2.fq")};
  const std::string sink = dir.file("sink.txt"), out = dir.file("out.fa");
  const std::string earlier = "earlier text\n";
  write_file(sink, earlier);
  const std::vector<ryx_test::DescriptorName> names =
      ryx_test::descriptor_names({1, 2, 3}, sink, dir.file("link.txt"), dir.file("hard.txt"));
  const std::vector<std::vector<std::string>> options = {
      {"-o", "@"},
      {"-o", out, "-f", "@"},
      {"-o", out, "-e", "@"},
      {"-o", out, "--memoryusage", "@"},
      {"--savefragments", "@"},
      {"--savereads", "@"},
      {"--saveinitialgraph", "@"},
      {"--savereadgraph", "@"},
      {"--savepairedgraph", "@"},
      {"-o", out, "--savereads", dir.file("reads.stage"), "--savepairedgraph", "@"},
  };
  const std::vector<std::string> before = dir_names(dir.path());
  const auto expect_refused = [&](const std::vector<std::string> &words, int fd, const std::string &path,
                                  const std::string &option) {
    const ryx_test::AppendedRun r = ryx_test::run_appending(words, fd, sink, earlier);
    EXPECT_TRUE(r.kept);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ryx_test::descriptor_refusal(path, option, fd) + "\n");
    if (fd != 2) {
      EXPECT_EQ(r.added, "");
    }
  };
  // -o meets every name; each other option, for each descriptor, one name
  // of the descriptor and one of the file, taken in turn, so that every
  // kind of name meets several options and the runs stay few.
  const auto names_for = [&names](size_t k) {
    if (k == 0) return names;
    std::vector<ryx_test::DescriptorName> some;
    for (const int fd : {1, 2, 3}) {
      for (const bool of_descriptor : {true, false}) {
        std::vector<ryx_test::DescriptorName> kind;
        for (const ryx_test::DescriptorName &name : names) {
          if (name.fd == fd && name.of_descriptor == of_descriptor) kind.push_back(name);
        }
        some.push_back(kind[k % kind.size()]);
      }
    }
    return some;
  };
  for (size_t k = 0; k < options.size(); k++) {
    const std::vector<std::string> &option = options[k];
    for (const ryx_test::DescriptorName &name : names_for(k)) {
      std::vector<std::string> words = {ryx_test::program_path("ryx_denovo")};
      std::string refused_option;
      for (const std::string &word : option) {
        if (word == "@") refused_option = words.back();
        words.push_back(word == "@" ? name.path : word);
      }
      words.insert(words.end(), input.begin(), input.end());
      SCOPED_TRACE(shown(words) + " on descriptor " + std::to_string(name.fd));
      expect_refused(words, name.fd, name.path, refused_option);
      EXPECT_EQ(dir_names(dir.path()), before);
    }
  }
  // --savegraph writes two files beside its prefix: the second leads to
  // the descriptor's file.
  const std::string contig_gexf = dir.file("g_contig.gexf");
  ASSERT_EQ(symlink(sink.c_str(), contig_gexf.c_str()), 0);
  std::vector<std::string> words = {ryx_test::program_path("ryx_denovo"), "-o", out, "--savegraph", dir.file("g")};
  words.insert(words.end(), input.begin(), input.end());
  for (const int fd : {1, 2, 3}) {
    SCOPED_TRACE("--savegraph on descriptor " + std::to_string(fd));
    expect_refused(words, fd, contig_gexf, "--savegraph");
  }
  std::vector<std::string> expected_names = before;
  expected_names.push_back("g_contig.gexf");
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(dir_names(dir.path()), expected_names);
  ASSERT_EQ(unlink(contig_gexf.c_str()), 0);

  // A descriptor on a device takes the contigs in place.
  const std::string reads = dir.file("reads.fa");
  small_genome_reads(reads);
  const struct {
    const char *name, *redirection;
  } devices[] = {{"/dev/stdout", " > /dev/null"}, {"/dev/fd/3", " 3> /dev/null"}};
  for (const auto &device : devices) {
    SCOPED_TRACE(device.name);
    const RunResult r = ryx_test::run_program_redirected(
        {ryx_test::program_path("ryx_denovo"), "-o", device.name, "-q", reads}, device.redirection);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(read_file(sink), earlier);
  expected_names = before;
  expected_names.push_back("reads.fa");
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(dir_names(dir.path()), expected_names);
}

// A paired run that writes every kind of output into a scratch directory
// (the contigs, the feature file, GFF or AGP by its name, the estimates,
// the memory report and the two GEXF graphs), each over an earlier file of
// its name.
struct EveryOutputRun {
  explicit EveryOutputRun(const std::string &feature_name = "out.gff")
      : feature(feature_name),
        outputs({"est.txt", "g_contig.gexf", "g_fragment.gexf", "mem.txt", "out.fa", feature_name}) {
    const Genome genome = make_genome(43, 6000, 0, {}, {3000});
    write_pairs(genome, 900, 500, 25, 44, dir.file("r1.fq"), dir.file("r2.fq"));
    for (const std::string &name : outputs) write_file(dir.file(name), "earlier " + name);
  }
  // The command line with the named output replaced by another path.
  std::vector<std::string> words(const std::string &name = "", const std::string &instead = "") const {
    auto path = [&](const std::string &output) { return output == name ? instead : dir.file(output); };
    return {"-o", path("out.fa"), "-f", path(feature), "-e", path("est.txt"), "--memoryusage", path("mem.txt"),
            "--savegraph", dir.file("g"), "-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"),
            dir.file("r2.fq")};
  }
  // A run that stops once it has saved the paired graph: its outputs are
  // the estimates and the memory report.
  std::vector<std::string> stopping_words(const std::string &name, const std::string &instead) const {
    auto path = [&](const std::string &output) { return output == name ? instead : dir.file(output); };
    return {"--savepairedgraph", dir.file("paired.stage"), "-e", path("est.txt"), "--memoryusage", path("mem.txt"),
            "-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"), dir.file("r2.fq")};
  }
  // Every output still holds its earlier text, and nothing else is there.
  void expect_all_earlier() const {
    for (const std::string &name : outputs) EXPECT_EQ(read_file(dir.file(name)), "earlier " + name) << name;
    expect_no_other_file();
  }
  void expect_no_other_file() const {
    std::vector<std::string> names = outputs;
    names.insert(names.end(), {"r1.fq", "r2.fq"});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir_names(dir.path()), names);
  }
  ScratchDir dir;
  const std::string feature;
  const std::vector<std::string> outputs;
};

// A run that fails at its end, while its outputs are finished, leaves every
// output as it was: the estimates, written in the paired stage, and the
// graph files, written before the contigs, do not appear beside the earlier
// contigs, whichever output fails; nor, in a run that stops after saving
// the paired graph, beside the earlier memory report (the stage file, which
// a resume needs, is saved as its stage ends). Here a device that is
// always full takes the place of one output (the contig graph through a
// link, as --savegraph makes its names from a prefix).
TEST(DenovoOutputsProgram, RunThatFailsAtItsEndLeavesEveryOutputAsItWas) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no device that is always full";
  const std::string full = ": No space left on device\n";
  struct Case {
    std::string failing;  // the output written to the device
    std::string message;
    bool stops = false;  // the run stops after saving the paired graph
    std::string feature = "out.gff";
  } cases[] = {
      {"mem.txt", "Problem closing file: /dev/full" + full},
      {"out.fa", "Problem closing file: /dev/full" + full},
      {"out.gff", "Problem closing feature file: /dev/full" + full},
      {"est.txt", "Problem closing file: /dev/full" + full},
      {"g_contig.gexf", ""},
      {"mem.txt", "Problem closing file: /dev/full" + full, true},
      {"est.txt", "Problem closing file: /dev/full" + full, true},
      {"out.fa", "Problem closing file: /dev/full" + full, false, "out.agp"},
      {"out.agp", "Problem closing feature file: /dev/full" + full, false, "out.agp"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failing + (c.stops ? " in a run that stops after the paired stage" : "") + ", features in " +
                 c.feature);
    EveryOutputRun run(c.feature);
    std::vector<std::string> words =
        c.stops ? run.stopping_words(c.failing, "/dev/full") : run.words(c.failing, "/dev/full");
    std::string message = c.message;
    if (c.failing == "g_contig.gexf") {
      const std::string link = run.dir.file(c.failing);
      unlink(link.c_str());
      ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
      message = "Unable to write file " + link + full;
    }
    ScratchDir temp;
    words.insert(words.begin(), ryx_test::program_path("ryx_denovo"));
    const RunResult r = ryx_test::run_program(words, "", {"TMPDIR=" + temp.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    if (c.failing == "g_contig.gexf") {
      unlink(run.dir.file(c.failing).c_str());
      write_file(run.dir.file(c.failing), "earlier " + c.failing);
    }
    if (c.stops) {
      EXPECT_TRUE(file_exists(run.dir.file("paired.stage")));
      unlink(run.dir.file("paired.stage").c_str());
    }
    run.expect_all_earlier();
    EXPECT_EQ(dir_names(temp.path()), std::vector<std::string>{});
  }
}

// A signal that meets the commit of the outputs, as the first is finished
// or as the first is moved to its name, ends the run by that signal with
// every output earlier or every output new (the bytes of a run left
// alone), never a mix, and no hidden or temporary file left.
TEST(DenovoOutputsProgram, SignalAtTheCommitLeavesEveryOutputEarlierOrEveryOneNew) {
  EveryOutputRun reference;
  ScratchDir temp;
  const std::vector<std::string> env = {"TMPDIR=" + temp.path()};
  std::vector<std::string> words = reference.words();
  words.insert(words.begin(), ryx_test::program_path("ryx_denovo"));
  ASSERT_EQ(ryx_test::run_program(words, "", env).status, 0);
  std::vector<std::string> fresh;
  for (const std::string &name : reference.outputs) fresh.push_back(read_file(reference.dir.file(name)));
  for (const ryx_test::CommitSignal &c : ryx_test::kCommitSignals) {
    const bool finished = c.moment == ryx_test::CommitMoment::kFirstFinished;
    SCOPED_TRACE(
        testing::Message() << strsignal(c.signal_number)
                           << (finished ? " as the first output is finished" : " as the first output is moved"));
    // Each run starts from the earlier files.
    for (const std::string &name : reference.outputs) write_file(reference.dir.file(name), "earlier " + name);
    ScratchDir err;
    // The memory report is the first output finished.
    const std::vector<std::string> watched = finished ? std::vector<std::string>{"mem.txt"} : reference.outputs;
    const int status = ryx_test::run_and_signal_at_commit(words, env, reference.dir.path(), watched, c.moment,
                                                          c.signal_number, err.file("err.txt"));
    // A run that ended before the signal came ends well.
    EXPECT_TRUE(status == 128 + c.signal_number || status == 0) << status;
    EXPECT_EQ(read_file(err.file("err.txt")), "");
    std::vector<std::string> paths;
    for (const std::string &name : reference.outputs) paths.push_back(reference.dir.file(name));
    ryx_test::expect_all_earlier_or_all_new(paths, reference.outputs, fresh, status);
    reference.expect_no_other_file();
    EXPECT_EQ(dir_names(temp.path()), std::vector<std::string>{});
  }
}

}  // namespace
