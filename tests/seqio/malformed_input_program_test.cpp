// Every program that reads sequence files refuses a malformed one alike:
// one message naming the file and the record, status 1, and no output,
// not even a hidden temporary beside where the output would have gone.
// Paired reads whose records do not pair are refused alike too, naming the
// files.
// ryx_pick, ryx_tally and ryx_denovo stream their reads, ryx_refmap opens
// them as a database, and ryx_readalign reads them with its own parser;
// references are read by ryx_refmap and ryx_readalign (FASTA) and by
// ryx_refmap and ryx_denovo --reference (GenBank). Every format any of
// them reads is here: FASTA, FASTQ, colour-space FASTQ, SOLiD, GenBank,
// Scarf and the FASTA quality file of ryx_pick -s; so are a file of no
// format they read, and blank lines before the first record, which are
// valid and change no output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "seqio/nyr_file.h"
#include "test_support.h"

namespace {

using ryx_test::dir_names;
using ryx_test::RunResult;
using ryx_test::ScratchDir;

// One program reading one input: the words of its command line for the
// input, a good reference (or good reads, when the input is the
// reference) and the folder its output goes to.
struct Reader {
  const char *program;
  std::vector<std::string> (*words)(const std::string &input, const std::string &other, const std::string &out);
};

const Reader kReadReaders[] = {
    {"ryx_pick",
     [](const std::string &input, const std::string &, const std::string &out) {
       return std::vector<std::string>{"-f", "0.5", "-r", "3", "-o", out + "/picked.fa", input};
     }},
    {"ryx_tally", [](const std::string &input, const std::string &, const std::string &) {
       return std::vector<std::string>{input};
     }},
    {"ryx_refmap",
     [](const std::string &input, const std::string &reference, const std::string &out) {
       return std::vector<std::string>{"--no-progress", "-d", reference, "-o", out + "/hits.nyr", "-q", input};
     }},
    {"ryx_denovo",
     [](const std::string &input, const std::string &, const std::string &out) {
       return std::vector<std::string>{"-o", out + "/contigs.fa", "-q", input};
     }},
    {"ryx_readalign",
     [](const std::string &input, const std::string &reference, const std::string &out) {
       return std::vector<std::string>{"--noprogress", "-d", reference, "-q", input, "-o", out + "/hits.nyr"};
     }},
};

// The programs that read colour-space FASTQ reads (ryx_readalign reads
// none).
const Reader kColourReaders[] = {
    kReadReaders[0],
    kReadReaders[1],
    {"ryx_refmap",
     [](const std::string &input, const std::string &reference, const std::string &out) {
       return std::vector<std::string>{"--no-progress", "-c", "-d", reference, "-o", out + "/hits.nyr", "-q", input};
     }},
    kReadReaders[3],
};

// The programs that read SOLiD colour reads besides colour-space FASTQ.
const Reader (&kSolidReaders)[4] = kColourReaders;

// The programs that read Scarf reads (every read format but ryx_readalign).
const Reader kScarfReaders[] = {kReadReaders[0], kReadReaders[1], kReadReaders[2], kReadReaders[3]};

// GenBank is read as reads by ryx_pick, ryx_tally and ryx_denovo (the
// first three), and as a reference by ryx_refmap and ryx_denovo (the last
// two, whose other file is good reads).
const Reader kGenbankReaders[] = {
    kReadReaders[0],
    kReadReaders[1],
    kReadReaders[3],
    {"ryx_refmap",
     [](const std::string &input, const std::string &reads, const std::string &out) {
       return std::vector<std::string>{"--no-progress", "-d", input, "-o", out + "/hits.nyr", "-q", reads};
     }},
    {"ryx_denovo",
     [](const std::string &input, const std::string &reads, const std::string &out) {
       return std::vector<std::string>{"-o", out + "/contigs.fa", "--reference", input, "-q", reads};
     }},
};

// The FASTA quality file is read by ryx_pick -s beside the FASTA reads
// (the other file).
const Reader kQualityReaders[] = {
    {"ryx_pick",
     [](const std::string &input, const std::string &reads, const std::string &out) {
       return std::vector<std::string>{"-f", "0.5", "-r", "3", "-q", out + "/picked.fq", "-s", input, reads};
     }},
};

const Reader kReferenceReaders[] = {
    {"ryx_refmap",
     [](const std::string &input, const std::string &reads, const std::string &out) {
       return std::vector<std::string>{"--no-progress", "-d", input, "-o", out + "/hits.nyr", "-q", reads};
     }},
    {"ryx_readalign",
     [](const std::string &input, const std::string &reads, const std::string &out) {
       return std::vector<std::string>{"--noprogress", "-d", input, "-q", reads, "-o", out + "/hits.nyr"};
     }},
};

// A malformed input and the refusal it must get.
struct Case {
  const char *what;
  std::string text;
  const char *format;  // the format name of the refusal (common/sequence_text.h)
  int record;
  const char *reason;
  bool cut = false;  // the file ends inside the record
  bool gzip = false;
};

std::string refusal(const Case &c, const std::string &path) {
  return std::string(c.format) + " format error" + (c.cut ? " EOF" : "") + " in file " + path + ", record " +
         std::to_string(c.record) + ": " + c.reason + ".\n";
}

const char *kBadByte = "a byte that cannot belong to a sequence";
const char *kMarker = "a '@' or '+' inside the sequence";
const char *kBadQuality = "a quality byte outside '!' to '~'";
const char *kCut = "the file ends inside the record";
const char *kLonger = "the quality line is longer than the sequence";
const char *kShorter = "the quality line is shorter than the sequence";
const char *kNoHeader = "a record does not start with its header line";

// A file name whose extension matches the format, for readable traces.
std::string file_name(const char *format) {
  const std::string f = format;
  if (f == "Fasta") return "bad.fa";
  if (f == "Fasta qual") return "bad.qual";
  if (f == "Solid") return "bad.csfasta";
  if (f == "GenBank") return "bad.gb";
  if (f == "Scarf") return "bad.txt";
  return "bad.fq";
}

// A genome and reads of 40 bases drawn from it, the same in every run.
struct Data {
  std::string genome;
  std::vector<std::string> reads;

  Data() {
    std::mt19937 random(2024);
    for (int i = 0; i < 3000; i++) genome.push_back("ACGT"[random() % 4]);
    for (int i = 0; i < 4000; i++) reads.push_back(genome.substr(random() % 2900, 40));
  }

  std::string fastq(int from, int count) const {
    std::string text;
    for (int i = from; i < from + count; i++) text += "@r" + std::to_string(i) + "\n" + reads[i] + "\n+\n" + std::string(40, 'I') + "\n";
    return text;
  }
  std::string fasta(int from, int count) const {
    std::string text;
    for (int i = from; i < from + count; i++) text += ">r" + std::to_string(i) + "\n" + reads[i] + "\n";
    return text;
  }
  std::string reference() const {
    std::string text = ">chr1 the first\n";
    for (size_t i = 0; i < 1500; i += 60) text += genome.substr(i, 60) + "\n";
    text += ">chr2\n";
    for (size_t i = 1500; i < genome.size(); i += 70) text += genome.substr(i, 70) + "\n";
    return text;
  }
};

const Data &data() {
  static const Data kData;
  return kData;
}

// Runs every reader on every case: the refusal on standard error, status
// 1, an empty output folder, and (for ryx_tally, which lists on standard
// output) nothing on standard output.
void run_table(const std::vector<Case> &cases, const Reader *readers, size_t reader_count, const std::string &other_text) {
  ScratchDir dir;
  const std::string other = dir.file(other_text[0] == '>' ? "other.fa" : "other.fq");
  ryx_test::write_file(other, other_text);
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  for (const Case &c : cases) {
    const std::string input = dir.file(file_name(c.format) + (c.gzip ? ".gz" : ""));
    if (c.gzip) {
      ryx_test::write_gzip_file(input, c.text);
    } else {
      ryx_test::write_file(input, c.text);
    }
    for (size_t k = 0; k < reader_count; k++) {
      const Reader &reader = readers[k];
      SCOPED_TRACE(std::string(c.what) + ", " + reader.program);
      const RunResult r = ryx_test::run_tool(reader.program, reader.words(input, other, out));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, refusal(c, input));
      EXPECT_EQ(dir_names(out), std::vector<std::string>{});
      if (std::string(reader.program) == "ryx_tally") {
        EXPECT_EQ(r.out, "");
      }
    }
  }
}

// FASTQ reads whose third record breaks a rule, and the records around it.
struct FastqText {
  const Data &d = data();
  const std::string read = d.reads[2];
  const std::string quals = std::string(40, 'I');

  std::string record3(const std::string &sequence, const std::string &qualities) const {
    return d.fastq(0, 2) + "@r2\n" + sequence + "\n+\n" + qualities + "\n" + d.fastq(3, 2);
  }
  std::string cut(const std::string &rest) const { return d.fastq(0, 2) + rest; }
};

TEST(MalformedInputProgram, FastqSequenceBytes) {
  const FastqText t;
  std::string with_nul = t.read;
  with_nul[17] = '\0';
  const std::vector<Case> cases = {
      {"NUL in a sequence", t.record3(with_nul, t.quals), "Fastq", 3, kBadByte},
      {"control byte in a sequence", t.record3(t.read.substr(0, 5) + "\x01" + t.read.substr(6), t.quals), "Fastq", 3,
       kBadByte},
      {"bytes above 0x7F in a sequence", t.record3(t.read.substr(0, 38) + "\xc3\xa9", t.quals), "Fastq", 3, kBadByte},
      {"a digit in a sequence", t.record3(t.read.substr(0, 20) + "7" + t.read.substr(21), t.quals), "Fastq", 3,
       kBadByte},
      {"'+' inside a sequence", t.record3(t.read.substr(0, 20) + "+" + t.read.substr(21), t.quals), "Fastq", 3,
       kMarker},
      // The lengths line up: without the check the next header would be
      // read as sequence.
      {"the '+' line is missing", "@a\nACGTACGTAC\nIIIIIIIIII\n@b\nACGTACGTAC\n+\nIIIIIIIIII\n", "Fastq", 1,
       kMarker},
  };
  run_table(cases, kReadReaders, std::size(kReadReaders), t.d.reference());
}

TEST(MalformedInputProgram, FastqQualities) {
  const FastqText t;
  std::string nul_quality = t.quals;
  nul_quality[39] = '\0';
  const std::vector<Case> cases = {
      {"NUL in the qualities", t.record3(t.read, nul_quality), "Fastq", 3, kBadQuality},
      {"DEL in the qualities", t.record3(t.read, t.quals.substr(0, 9) + "\x7f" + t.quals.substr(10)), "Fastq", 3,
       kBadQuality},
      {"qualities longer than the sequence", t.record3(t.read, t.quals + "II"), "Fastq", 3, kLonger},
      // Two short: the next header's first bytes make up the count.
      {"qualities shorter than the sequence", t.record3(t.read, t.quals.substr(2)), "Fastq", 3, kShorter},
  };
  run_table(cases, kReadReaders, std::size(kReadReaders), t.d.reference());
}

TEST(MalformedInputProgram, FastqCutAndTrailingBytes) {
  const FastqText t;
  const std::vector<Case> cases = {
      {"cut right after a header line", t.cut("@r2\n"), "Fastq", 3, kCut, true},
      {"cut after a header without its line feed", t.cut("@r2"), "Fastq", 3, kCut, true},
      {"cut before the '+' line", t.cut("@r2\n" + t.read + "\n"), "Fastq", 3, kCut, true},
      {"cut inside the qualities", t.cut("@r2\n" + t.read + "\n+\n" + t.quals.substr(0, 30)), "Fastq", 3, kCut, true},
      {"garbage after the last record", t.d.fastq(0, 5) + "garbage\n", "Fastq", 6, kNoHeader},
      {"NUL bytes after the last record", t.d.fastq(0, 5) + std::string(4, '\0'), "Fastq", 6, kNoHeader},
      // Past the first block of the streaming parser, compressed.
      {"a high byte deep in a gzip file",
       t.d.fastq(0, 3500) + "@x\n" + t.read.substr(0, 39) + "\xff\n+\n" + t.quals + "\n" + t.d.fastq(3500, 10), "Fastq",
       3501, kBadByte, false, true},
  };
  run_table(cases, kReadReaders, std::size(kReadReaders), t.d.reference());
}

// Colour-space reads: colour calls and '.' stand in the sequence lines
// besides the primer, every other rule is FASTQ's.
TEST(MalformedInputProgram, ColourSpaceFastq) {
  std::mt19937 random(31);
  auto record = [&random](int i) {
    std::string colours;
    for (int k = 0; k < 40; k++) colours.push_back("0123"[random() % 4]);
    return "@c" + std::to_string(i) + "\nT" + colours + "\n+\n" + std::string(41, 'I') + "\n";
  };
  std::string two, rest;
  for (int i = 0; i < 2; i++) two += record(i);
  for (int i = 3; i < 6; i++) rest += record(i);
  const std::string colours = "T0123012301230123";
  const std::string quals(colours.size(), 'I');
  auto record3 = [&](const std::string &sequence, const std::string &qualities) {
    return two + "@c2\n" + sequence + "\n+\n" + qualities + "\n" + rest;
  };
  std::string with_nul = colours;
  with_nul[5] = '\0';
  const char *format = "Color space fastq";
  const std::vector<Case> cases = {
      {"NUL among the colours", record3(with_nul, quals), format, 3, kBadByte},
      {"a digit that is no colour call", record3("T01234", "IIIIII"), format, 3, kBadByte},
      {"a byte above 0x7F among the colours", record3("T012\x80" "3", "IIIIII"), format, 3, kBadByte},
      // The '+' line is missing: the quality line and the next header land
      // among the colours, where a quality letter is the first byte that
      // cannot stand, and the header's '@' after quality bytes that are
      // colour calls too.
      {"the '+' line is missing", two + "@c2\nT0123\nIIIII\n@c3\nT0123\n+\nIIIII\n" + rest, format, 3, kBadByte},
      {"the '+' line is missing, qualities like colours", two + "@c2\nT0123\n01230\n@c3\nT0123\n+\nIIIII\n" + rest,
       format, 3, kMarker},
      {"DEL in the qualities", record3(colours, quals.substr(1) + "\x7f"), format, 3, kBadQuality},
      {"cut before the '+' line", two + "@c2\n" + colours + "\n", format, 3, kCut, true},
      {"garbage after the last record", two + "garbage\n", format, 3, kNoHeader},
  };
  run_table(cases, kColourReaders, std::size(kColourReaders), data().reference());
}

TEST(MalformedInputProgram, FastaReads) {
  const Data &d = data();
  const std::string two = d.fasta(0, 2);
  const std::string read = d.reads[2];
  std::string with_nul = read;
  with_nul[0] = '\0';
  const std::vector<Case> cases = {
      {"NUL in a sequence", two + ">r2\n" + with_nul + "\n" + d.fasta(3, 2), "Fasta", 3, kBadByte},
      {"control byte in a sequence", two + ">r2\n" + read.substr(0, 30) + "\x1b" + read.substr(31) + "\n", "Fasta", 3,
       kBadByte},
      {"'>' inside a line", two + ">r2\n" + read.substr(0, 30) + ">" + read.substr(31) + "\n", "Fasta", 3, kBadByte},
      {"a header line that does not start the line", two + ">r2\n" + read + "\n >r3\n" + read + "\n", "Fasta", 3,
       kBadByte},
      {"cut inside a header line", two + ">r2", "Fasta", 3, kCut, true},
      {"binary bytes after the last record", d.fasta(0, 5) + "\x80\x81\x82", "Fasta", 5, kBadByte},
  };
  run_table(cases, kReadReaders, std::size(kReadReaders), d.reference());
}

TEST(MalformedInputProgram, References) {
  const Data &d = data();
  const std::string reference = d.reference();
  const size_t second = reference.find(">chr2");
  auto damaged = [&](size_t at, const std::string &bytes) { return reference.substr(0, at) + bytes + reference.substr(at + 1); };
  const std::vector<Case> cases = {
      {"NUL in a reference line", damaged(second + 20, std::string(1, '\0')), "Fasta", 2, kBadByte},
      {"control byte in the first reference", damaged(100, "\x02"), "Fasta", 1, kBadByte},
      {"a digit in a reference line", damaged(second + 100, "5"), "Fasta", 2, kBadByte},
      {"'>' inside a reference line", damaged(second + 100, ">"), "Fasta", 2, kBadByte},
      {"cut inside a header line", reference + ">chr3", "Fasta", 3, kCut, true},
  };
  run_table(cases, kReferenceReaders, std::size(kReferenceReaders), d.fastq(0, 20));
}

// SOLiD reads: a primer base and colour calls in FASTA shape.
TEST(MalformedInputProgram, Solid) {
  std::mt19937 random(41);
  auto record = [&random](int i) {
    std::string colours;
    for (int k = 0; k < 40; k++) colours.push_back("0123"[random() % 4]);
    return ">s" + std::to_string(i) + "\nT" + colours + "\n";
  };
  std::string two, rest;
  for (int i = 0; i < 2; i++) two += record(i);
  for (int i = 3; i < 6; i++) rest += record(i);
  auto record3 = [&](const std::string &sequence) { return "# comment\n" + two + ">s2\n" + sequence + "\n" + rest; };
  const char *format = "Solid";
  const std::vector<Case> cases = {
      {"a primer that is no base", record3("N0123012301"), format, 3,
       "the colours do not start with a primer base A, C, G or T"},
      {"a letter among the colours", record3("T0123A12301"), format, 3, kBadByte},
      {"a digit that is no colour call", record3("T0123412301"), format, 3, kBadByte},
      {"NUL among the colours", record3(std::string("T01\0" "3", 5)), format, 3, kBadByte},
      {"a byte above 0x7F among the colours", record3("T012\xc3\xa9"), format, 3, kBadByte},
      {"cut inside a header line", "# comment\n" + two + ">s2", format, 3, kCut, true},
  };
  run_table(cases, kSolidReaders, std::size(kSolidReaders), data().reference());
}

// Scarf reads: one line each, the sequence field of residues and the
// quality field of as many quality bytes.
TEST(MalformedInputProgram, Scarf) {
  const Data &d = data();
  auto line = [&d](int i, const std::string &sequence, const std::string &qualities) {
    return "HWI-EAS1:4:1:" + std::to_string(i) + ":7#0/1:" + sequence + ":" + qualities + "\n";
  };
  std::string two, rest;
  for (int i = 0; i < 2; i++) two += line(i, d.reads[i], std::string(40, 'h'));
  for (int i = 3; i < 6; i++) rest += line(i, d.reads[i], std::string(40, 'h'));
  const std::string read = d.reads[2];
  const std::string quals(40, 'h');
  auto record3 = [&](const std::string &sequence, const std::string &qualities) {
    return two + line(2, sequence, qualities) + rest;
  };
  std::string with_nul = read;
  with_nul[10] = '\0';
  const char *format = "Scarf";
  const std::vector<Case> cases = {
      {"NUL in a sequence", record3(with_nul, quals), format, 3, kBadByte},
      {"a control byte in a sequence", record3(read.substr(0, 5) + "\x02" + read.substr(6), quals), format, 3,
       kBadByte},
      {"a byte above 0x7F in a sequence", record3(read.substr(0, 39) + "\x90", quals), format, 3, kBadByte},
      {"a digit in a sequence", record3(read.substr(0, 20) + "3" + read.substr(21), quals), format, 3, kBadByte},
      {"DEL in the qualities", record3(read, quals.substr(1) + "\x7f"), format, 3, kBadQuality},
      {"qualities shorter than the sequence", record3(read, quals.substr(2)), format, 3, kShorter},
      {"qualities longer than the sequence", record3(read, quals + "hh"), format, 3, kLonger},
      {"cut inside the qualities", two + "HWI-EAS1:4:1:2:7#0/1:" + read + ":" + quals.substr(0, 25), format, 3,
       kCut, true},
      {"cut inside the sequence", two + "HWI-EAS1:4:1:2:7#0/1:" + read.substr(0, 30), format, 3, kCut, true},
  };
  run_table(cases, kScarfReaders, std::size(kScarfReaders), d.reference());
}

// GenBank, as reads and as a reference: a record must hold the residues its
// LOCUS line gives and end with its "//" line, which only a last record
// that holds them all may lack.
TEST(MalformedInputProgram, Genbank) {
  const Data &d = data();
  auto record = [](const std::string &name, size_t declared, const std::string &residues) {
    char locus[128];
    snprintf(locus, sizeof locus, "LOCUS       %-16s %11zu bp    DNA     linear   UNK 01-JAN-2000\n", name.c_str(),
             declared);
    std::string text = std::string(locus) + "DEFINITION  a test record.\nORIGIN\n";
    for (size_t i = 0; i < residues.size(); i += 60) {
      char number[32];
      snprintf(number, sizeof number, "%9zu", i + 1);
      text += number;
      for (size_t k = i; k < residues.size() && k < i + 60; k += 10) text += " " + residues.substr(k, 10);
      text += "\n";
    }
    return text;
  };
  const std::string first = d.genome.substr(0, 1500), second = d.genome.substr(1500);
  const std::string head = record("chr1", first.size(), first) + "//\n";
  std::string with_nul = second;
  with_nul[700] = '\0';
  // The same record short of five residues, its LOCUS line in the older
  // layout (the length ends in column 28).
  std::string older_short = record("chr2", second.size() + 5, second);
  char older_locus[128];
  snprintf(older_locus, sizeof older_locus, "LOCUS       %-10s%7zu bp    DNA             UNK       01-JAN-2000", "chr2",
           second.size() + 5);
  older_short.replace(0, older_short.find('\n'), older_locus);
  const char *format = "GenBank";
  const std::vector<Case> cases = {
      {"cut inside the sequence", head + record("chr2", second.size(), second.substr(0, 1000)), format, 2, kCut, true},
      // Without its "//" line the last record must hold every residue its
      // LOCUS line gives; short of one, or without a length, it is cut.
      {"one residue short of its length, no end line", head + record("chr2", second.size() + 1, second), format, 2,
       kCut, true},
      {"one residue short of its length, no end line, compressed",
       head + record("chr2", second.size() + 1, second) + "\n\n", format, 2, kCut, true, true},
      {"no length on the LOCUS line, no end line",
       head + "LOCUS       chr2\nORIGIN\n        1 " + second.substr(0, 60) + "\n", format, 2, kCut, true},
      {"cut before the ORIGIN line", head + "LOCUS       chr2 0 bp    DNA\nDEFINITION  nothing yet.\n", format, 2, kCut,
       true},
      // The end line missing before the next record: that record's LOCUS
      // line is read as more sequence.
      {"no end line before the next record", head + record("chr2", second.size(), second) + head, format, 2,
       "the sequence is longer than its LOCUS line says"},
      {"NUL in the sequence", head + record("chr2", second.size(), with_nul) + "//\n", format, 2, kBadByte},
      {"fewer residues than the LOCUS line gives", head + record("chr2", second.size() + 5, second) + "//\n",
       format, 2, "the sequence is shorter than its LOCUS line says"},
      {"more residues than the LOCUS line gives", head + record("chr2", second.size() - 5, second) + "//\n", format,
       2, "the sequence is longer than its LOCUS line says"},
      {"a LOCUS line whose unit has no length before it", head + "LOCUS       chr2 bp\nORIGIN\n        1 acgt\n//\n",
       format, 2, "the LOCUS line gives no sequence length"},
      {"fewer residues than an older LOCUS line gives", head + older_short + "//\n", format, 2,
       "the sequence is shorter than its LOCUS line says"},
      {"text that is no record", head + "chr2 acgt\n", format, 2, kNoHeader},
  };
  run_table(cases, kGenbankReaders, std::size(kGenbankReaders), d.fastq(0, 20));
}

// The quality file of ryx_pick -s: decimal values, as many per record as
// the read in the FASTA file beside it has residues.
TEST(MalformedInputProgram, FastaQualityFile) {
  const Data &d = data();
  auto values = [](int n) {
    std::string text;
    for (int i = 0; i < n; i++) text += std::to_string(20 + i % 20) + (i % 20 == 19 || i == n - 1 ? "\n" : " ");
    return text;
  };
  std::string two, rest;
  for (int i = 0; i < 2; i++) two += ">r" + std::to_string(i) + "\n" + values(40);
  for (int i = 3; i < 5; i++) rest += ">r" + std::to_string(i) + "\n" + values(40);
  const char *format = "Fasta qual";
  const std::vector<Case> cases = {
      {"a letter among the values", two + ">r2\n10 20 3O\n" + values(37) + rest, format, 3,
       "a byte that cannot belong to a quality value"},
      {"NUL among the values", two + ">r2\n" + values(20) + std::string(1, '\0') + values(20) + rest, format, 3,
       "a byte that cannot belong to a quality value"},
      {"fewer values than residues", two + ">r2\n" + values(38) + rest, format, 3,
       "fewer quality values than the read has residues"},
      {"more values than residues", two + ">r2\n" + values(41) + rest, format, 3,
       "more quality values than the read has residues"},
      {"cut inside a header line", two + ">r2", format, 3, kCut, true},
  };
  run_table(cases, kQualityReaders, std::size(kQualityReaders), d.fasta(0, 5));
}

// A file of no format a program reads is refused by every program in one
// message naming it, before any output.
TEST(MalformedInputProgram, UnsupportedFormat) {
  ScratchDir dir;
  const std::string reads = dir.file("reads.fq"), reference = dir.file("ref.fa");
  ryx_test::write_file(reads, data().fastq(0, 20));
  ryx_test::write_file(reference, data().reference());
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  const std::string texts[] = {
      "not a sequence file\n",
      "\n\n  \nnot a sequence file after blank lines\n",
      ">q\n10 20 30 40\n",  // a quality file, which no program takes as reads or reference
      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
  };
  for (const std::string &text : texts) {
    const std::string input = dir.file("input.txt");
    ryx_test::write_file(input, text);
    for (bool reference_side : {false, true}) {
      const Reader *readers = reference_side ? kReferenceReaders : kReadReaders;
      const size_t count = reference_side ? std::size(kReferenceReaders) : std::size(kReadReaders);
      for (size_t k = 0; k < count; k++) {
        SCOPED_TRACE(text + readers[k].program);
        const RunResult r =
            ryx_test::run_tool(readers[k].program, readers[k].words(input, reference_side ? reads : reference, out));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Unsupported sequence file format in " + input + "\n");
        EXPECT_EQ(dir_names(out), std::vector<std::string>{});
      }
    }
  }
}

// Every file in a folder, by name, and the folder emptied.
std::vector<std::string> take_outputs(const std::string &out) {
  std::vector<std::string> files;
  for (const std::string &name : dir_names(out)) {
    const std::string path = out + "/" + name;
    files.push_back(name + ":" + ryx_test::read_file(path));
    unlink(path.c_str());
  }
  return files;
}

// Runs each reader on a file of the given text, then of the variant text
// (both gzip-compressed when gzip is set): both runs end with status 0 and
// give the same messages and outputs (on standard output too for
// ryx_tally, which lists there; the progress that ryx_denovo shows there
// counts input bytes).
void expect_same_outputs(const std::string &text, const std::string &variant, const Reader *readers, size_t count,
                         const std::string &other_text, bool gzip = false) {
  ScratchDir dir;
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  const std::string input = dir.file("input"), other = dir.file("other");
  ryx_test::write_file(other, other_text);
  for (size_t k = 0; k < count; k++) {
    const Reader &reader = readers[k];
    SCOPED_TRACE(reader.program);
    auto write = gzip ? ryx_test::write_gzip_file : ryx_test::write_file;
    write(input, text);
    const RunResult plain = ryx_test::run_tool(reader.program, reader.words(input, other, out));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<std::string> outputs = take_outputs(out);
    ASSERT_FALSE(outputs.empty() && plain.out.empty());
    write(input, variant);
    const RunResult second = ryx_test::run_tool(reader.program, reader.words(input, other, out));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, plain.err);
    if (std::string(reader.program) == "ryx_tally") {
      EXPECT_EQ(second.out, plain.out);
    }
    EXPECT_EQ(take_outputs(out), outputs);
  }
}

// Blank lines before the first record are valid in every text format: each
// program that reads the format gives the output it gives without them.
TEST(MalformedInputProgram, LeadingBlankLinesChangeNoOutput) {
  const Data &d = data();
  std::string scarf, solid = "# colour reads\n", genbank;
  auto code = [](char base) { return std::string("ACGT").find(base); };
  for (int i = 0; i < 60; i++) {
    scarf += "HWI:4:1:" + std::to_string(i) + ":7#0/1:" + d.reads[i] + ":" + std::string(40, 'h') + "\n";
    // The read in colours from the primer T: each colour is the XOR of two
    // neighbouring base codes.
    std::string colours;
    size_t previous = code('T');
    for (char base : d.reads[i]) {
      colours.push_back(static_cast<char>('0' + (previous ^ code(base))));
      previous = code(base);
    }
    solid += ">s" + std::to_string(i) + "\nT" + colours + "\n";
  }
  // The reads as GenBank records, and the reference.
  for (int i = 0; i < 60; i++) {
    genbank += "LOCUS       r" + std::to_string(i) + std::string(i < 10 ? 17 : 16, ' ') + "40 bp    DNA\nORIGIN\n" +
               "        1 " + d.reads[i] + "\n//\n";
  }
  std::string genbank_reference;
  for (const size_t from : {size_t{0}, size_t{1500}}) {
    genbank_reference += "LOCUS       chr" + std::to_string(from / 1500 + 1) + "                  1500 bp    DNA\nORIGIN\n";
    for (size_t i = from; i < from + 1500; i += 60) genbank_reference += "        1 " + d.genome.substr(i, 60) + "\n";
    genbank_reference += "//\n";
  }
  struct Input {
    const char *what;
    std::string text;
    const Reader *readers;
    size_t count;
    std::string other;  // the other file the readers take
  };
  const Input inputs[] = {
      {"FASTQ reads", d.fastq(0, 60), kReadReaders, std::size(kReadReaders), d.reference()},
      {"FASTA reads", d.fasta(0, 60), kReadReaders, std::size(kReadReaders), d.reference()},
      {"FASTA reference", d.reference(), kReferenceReaders, std::size(kReferenceReaders), d.fastq(0, 60)},
      {"Scarf reads", scarf, kScarfReaders, std::size(kScarfReaders), d.reference()},
      {"SOLiD reads", solid, kSolidReaders, std::size(kSolidReaders), d.reference()},
      {"GenBank reads", genbank, kGenbankReaders, 3, d.reference()},
      {"GenBank reference", genbank_reference, kGenbankReaders + 3, 2, d.fastq(0, 60)},
  };
  ScratchDir dir;
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  for (const Input &in : inputs) {
    const std::string input = dir.file("input"), other = dir.file("other");
    ryx_test::write_file(other, in.other);
    for (size_t k = 0; k < in.count; k++) {
      const Reader &reader = in.readers[k];
      SCOPED_TRACE(std::string(in.what) + ", " + reader.program);
      ryx_test::write_file(input, in.text);
      const RunResult plain = ryx_test::run_tool(reader.program, reader.words(input, other, out));
      ASSERT_EQ(plain.status, 0) << plain.err;
      const std::vector<std::string> outputs = take_outputs(out);
      ryx_test::write_file(input, "\n \r\n\t\n\n" + in.text);
      const RunResult blank = ryx_test::run_tool(reader.program, reader.words(input, other, out));
      EXPECT_EQ(blank.status, 0) << blank.err;
      EXPECT_EQ(blank.err, plain.err);
      if (std::string(reader.program) == "ryx_tally") {
        EXPECT_EQ(blank.out, plain.out);
      }
      EXPECT_EQ(take_outputs(out), outputs);
    }
  }
}

// GenBank records in the LOCUS layout given: the current one (length
// ending in column 39), the older one (length ending in column 28, here
// with CR LF line ends too) or a LOCUS line without a length. The
// sequences are the same in each.
enum class Locus { kCurrent, kOlder, kOlderCrlf, kNoLength };

std::string genbank_text(const std::vector<std::pair<std::string, std::string>> &records, Locus layout) {
  const std::string eol = layout == Locus::kOlderCrlf ? "\r\n" : "\n";
  std::string text;
  for (const auto &[name, residues] : records) {
    char line[128];
    if (layout == Locus::kCurrent) {
      snprintf(line, sizeof line, "LOCUS       %-16s %11zu bp    DNA     linear   UNK 01-JAN-2000", name.c_str(),
               residues.size());
    } else if (layout == Locus::kNoLength) {
      snprintf(line, sizeof line, "LOCUS       %s", name.c_str());
    } else {
      snprintf(line, sizeof line, "LOCUS       %-10s%7zu bp    DNA             UNK       01-JAN-2000", name.c_str(),
               residues.size());
    }
    text += line + eol + "DEFINITION  a test record." + eol + "ORIGIN" + eol;
    for (size_t i = 0; i < residues.size(); i += 60) {
      char number[32];
      snprintf(number, sizeof number, "%9zu", i + 1);
      text += number;
      for (size_t k = i; k < residues.size() && k < i + 60; k += 10) text += " " + residues.substr(k, 10);
      text += eol;
    }
    text += "//" + eol;
  }
  return text;
}

// The older LOCUS layout, with LF or CR LF line ends, and a LOCUS line
// without a length are read as the current layout is, by every program
// that reads GenBank, as reads and as a reference.
TEST(MalformedInputProgram, GenbankLocusLayoutsChangeNoOutput) {
  const Data &d = data();
  std::vector<std::pair<std::string, std::string>> reads, reference;
  for (int i = 0; i < 60; i++) reads.emplace_back("r" + std::to_string(i), d.reads[i]);
  reference.emplace_back("chr1", d.genome.substr(0, 1500));
  reference.emplace_back("chr2", d.genome.substr(1500));
  for (Locus layout : {Locus::kOlder, Locus::kOlderCrlf, Locus::kNoLength}) {
    SCOPED_TRACE(layout == Locus::kOlder ? "older layout" : layout == Locus::kOlderCrlf ? "older, CR LF" : "no length");
    {
      SCOPED_TRACE("GenBank reads");
      expect_same_outputs(genbank_text(reads, Locus::kCurrent), genbank_text(reads, layout), kGenbankReaders, 3,
                          d.reference());
    }
    {
      SCOPED_TRACE("GenBank reference");
      expect_same_outputs(genbank_text(reference, Locus::kCurrent), genbank_text(reference, layout),
                          kGenbankReaders + 3, 2, d.fastq(0, 60));
    }
  }
}

// A last record without its "//" line that holds every residue its LOCUS
// line gives is read whole: every program that reads GenBank, as reads and
// as a reference, gives what it gives for the file with the end line, also
// with CR LF lines, blank lines after the record and compressed.
TEST(MalformedInputProgram, GenbankWithoutEndLineChangesNoOutput) {
  const Data &d = data();
  std::vector<std::pair<std::string, std::string>> reads, reference;
  for (int i = 0; i < 60; i++) reads.emplace_back("r" + std::to_string(i), d.reads[i]);
  reference.emplace_back("chr1", d.genome.substr(0, 1500));
  reference.emplace_back("chr2", d.genome.substr(1500));
  // The text with its last end line taken off and the given bytes after it.
  auto unended = [](const std::string &text, const std::string &after) {
    const size_t end = text.rfind("//");
    return text.substr(0, end) + after;
  };
  struct Variant {
    const char *what;
    Locus layout;
    const char *after;
    bool gzip;
  };
  const Variant variants[] = {
      {"no end line", Locus::kCurrent, "", false},
      {"no end line, older layout, CR LF, blank lines after", Locus::kOlderCrlf, "\r\n  \r\n\r\n", false},
      {"no end line, compressed", Locus::kCurrent, "\n", true},
  };
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.what);
    const std::string read_text = genbank_text(reads, v.layout), reference_text = genbank_text(reference, v.layout);
    {
      SCOPED_TRACE("GenBank reads");
      expect_same_outputs(read_text, unended(read_text, v.after), kGenbankReaders, 3, d.reference(), v.gzip);
    }
    {
      SCOPED_TRACE("GenBank reference");
      expect_same_outputs(reference_text, unended(reference_text, v.after), kGenbankReaders + 3, 2, d.fastq(0, 60),
                          v.gzip);
    }
  }
}

// A reference set of names without bases holds no sequence to map
// against: both mappers refuse it before any work with the same words,
// naming the file, with status 1 and no output.
TEST(MalformedInputProgram, ReferenceOfNamesWithoutBases) {
  const Data &d = data();
  ScratchDir dir;
  const std::string reads = dir.file("reads.fq");
  ryx_test::write_file(reads, d.fastq(0, 20));
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  for (const std::string text : {">chr1\n", ">chr1\n>chr2 second\n\n"}) {
    const std::string input = dir.file("names.fa");
    ryx_test::write_file(input, text);
    for (const Reader &reader : kReferenceReaders) {
      SCOPED_TRACE(text + reader.program);
      const RunResult r = ryx_test::run_tool(reader.program, reader.words(input, reads, out));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "The reference file contains no sequences: " + input + "\n");
      EXPECT_EQ(dir_names(out), std::vector<std::string>{});
    }
  }
}

// The programs that read SFF reads: ryx_pick keeping every read (a
// fraction just below 1), ryx_tally, ryx_refmap and ryx_denovo.
const Reader kSffReaders[] = {
    {"ryx_pick",
     [](const std::string &input, const std::string &, const std::string &out) {
       return std::vector<std::string>{"-f", "0.9999999999999999", "-r", "1", "-o", out + "/picked.fa", input};
     }},
    kReadReaders[1],
    kReadReaders[2],
    kReadReaders[3],
};

// After the reads its header declares an SFF file holds its index or
// nothing. Hand-written files with the index at the start, in the middle
// and (moved there) at the end are read whole by every program that reads
// SFF; garbage after the last read, a second copy of the file and a header
// that declares fewer reads than the file holds are refused alike, naming
// the file and the declared count, with status 1 and no output.
TEST(MalformedInputProgram, SffAfterTheDeclaredReads) {
  const std::string start = ryx_test::hex_fixture("seqio/sff_index_start.sff.hex");
  const std::string middle = ryx_test::hex_fixture("seqio/sff_index_middle.sff.hex");
  // The start fixture's 16-byte index, at 40, moved behind its two reads
  // (which then start at 40 and end at 232).
  std::string end = start.substr(0, 40) + start.substr(56) + start.substr(40, 16);
  end[15] = static_cast<char>(232);
  auto declaring = [](std::string file, char reads) {
    file[23] = reads;
    return file;
  };
  const std::string read = "ACGTTGCAAGGCTTACCGAT";
  struct SffCase {
    const char *what;
    std::string bytes;
    int declared;  // reads the header declares when the file is refused, else -1
    bool gzip;
  } cases[] = {
      {"the index at the start", start, -1, false},
      {"the index in the middle", middle, -1, false},
      {"the index at the end", end, -1, true},
      {"garbage after the last read", ryx_test::hex_fixture("seqio/sff_trailing_garbage.sff.hex"), 2, false},
      {"a second copy of the file", start + start, 2, false},
      {"a second copy of the file, compressed", end + end, 2, true},
      {"one read declared of two", declaring(middle, 1), 1, false},
  };
  ScratchDir dir;
  const std::string reference = dir.file("ref.fa");
  ryx_test::write_file(reference, data().reference());
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  for (const SffCase &c : cases) {
    const std::string input = dir.file(std::string("reads.sff") + (c.gzip ? ".gz" : ""));
    if (c.gzip) {
      ryx_test::write_gzip_file(input, c.bytes);
    } else {
      ryx_test::write_file(input, c.bytes);
    }
    for (const Reader &reader : kSffReaders) {
      SCOPED_TRACE(std::string(c.what) + ", " + reader.program);
      const std::string program = reader.program;
      const RunResult r = ryx_test::run_tool(reader.program, reader.words(input, reference, out));
      if (c.declared >= 0) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error reading sff file " + input + ": bytes after the " + std::to_string(c.declared) +
                             " reads its header declares are not its index\n");
        EXPECT_EQ(dir_names(out), std::vector<std::string>{});
        if (program == "ryx_tally") {
          EXPECT_EQ(r.out, "");
        }
        continue;
      }
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // Both reads, whole: picked, counted as one tag twice, mapped.
      if (program == "ryx_pick") {
        EXPECT_EQ(ryx_test::read_file(out + "/picked.fa"), ">r1\n" + read + "\n>r2\n" + read + "\n");
      } else if (program == "ryx_tally") {
        EXPECT_EQ(r.out, read + " 2\n  0 \n  1 \n\n");
      } else if (program == "ryx_refmap") {
        nyr_file_t *hits = nyr_file_read_header((out + "/hits.nyr").c_str());
        EXPECT_EQ(hits->read_count, 2u);
        nyr_file_free(hits);
      }
      for (const std::string &name : dir_names(out)) std::remove((out + "/" + name).c_str());
    }
  }
}

// One program reading paired reads: the words for one file of consecutive
// mates, or (second not empty) for the two files of a pair.
struct PairReader {
  const char *program;
  std::vector<std::string> (*words)(const std::string &first, const std::string &second, const std::string &reference,
                                    const std::string &out);
};

// The mates of one file follow the paired option; two files follow -i.
std::vector<std::string> mate_files(const std::string &first, const std::string &second) {
  if (second.empty()) return {first};
  return {"-i", first, second};
}

std::vector<std::string> joined(std::vector<std::string> words, const std::vector<std::string> &more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

const PairReader kPairReaders[] = {
    {"ryx_pick",
     [](const std::string &first, const std::string &second, const std::string &, const std::string &out) {
       std::vector<std::string> words{"-f", "0.5", "-r", "3", "-o", out + "/picked.fa"};
       if (second.empty()) words.push_back("-p");
       return joined(words, mate_files(first, second));
     }},
    {"ryx_refmap",
     [](const std::string &first, const std::string &second, const std::string &reference, const std::string &out) {
       return joined({"--no-progress", "-d", reference, "-o", out + "/hits.nyr", "-q", "-p", "fb", "ss", "180", "250"},
                     mate_files(first, second));
     }},
    {"ryx_denovo",
     [](const std::string &first, const std::string &second, const std::string &, const std::string &out) {
       return joined({"-o", out + "/contigs.fa", "-p", "fb", "ss", "180", "250", "-q"}, mate_files(first, second));
     }},
    {"ryx_readalign",
     [](const std::string &first, const std::string &second, const std::string &reference, const std::string &out) {
       return joined(joined({"--noprogress", "-d", reference, "-q", "-p", "fb", "ss", "180", "250"},
                            mate_files(first, second)),
                     {"-o", out + "/hits.nyr"});
     }},
};

// Pairs must come whole: a file of consecutive mates with an odd number of
// records, and the two files of a pair with different numbers (whichever
// runs out first), are refused alike by every program that pairs reads,
// naming the file or both files, with status 1 and no output.
TEST(MalformedInputProgram, RecordsThatDoNotPair) {
  const Data &d = data();
  ScratchDir dir;
  const std::string reference = dir.file("ref.fa");
  ryx_test::write_file(reference, d.reference());
  const std::string five = dir.file("five.fq"), four = dir.file("four.fq"), one = dir.file("one.fa");
  ryx_test::write_file(five, d.fastq(0, 5));
  ryx_test::write_file(four, d.fastq(100, 4));
  ryx_test::write_file(one, d.fasta(200, 1));
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  const std::string odd = "Error: odd number of sequences in paired file ";
  const std::string unequal = "Interleaved databases should have the same number of sequences: ";
  struct PairCase {
    std::string first, second;
    std::string err;
  } cases[] = {
      {five, "", odd + five + "\n"},
      {one, "", odd + one + "\n"},
      {five, four, unequal + five + " and " + four + "\n"},
      {four, five, unequal + four + " and " + five + "\n"},
  };
  for (const PairCase &c : cases) {
    for (const PairReader &reader : kPairReaders) {
      SCOPED_TRACE(c.err + reader.program);
      const RunResult r = ryx_test::run_tool(reader.program, reader.words(c.first, c.second, reference, out));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(dir_names(out), std::vector<std::string>{});
    }
  }
}

}  // namespace
