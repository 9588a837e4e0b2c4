// ryx_denovo's explorer on the graph that the paired stage hands over,
// driven from standard input: every command of its help once, with valid
// arguments, and the run then writes its contigs; a session that only looks,
// on the paired graph saved by a run and loaded again, leaves the contigs
// and their annotation as that run wrote them; a Graphviz file that cannot
// be written, that would replace a file of the run, or that is a stream
// (a pipe, a socket, a terminal, standard output), fails its command only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/read_simulation.h"
#include "test_support.h"
#include "tests/denovo/app/denovo_program_util.h"

namespace {

using namespace denovo_program;
using ryx_test::file_exists;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;

constexpr uint64_t kGenomeLength = 20000;
// Stretches of the genome that no read covers: the paired stage leaves a
// scaffold gap across each.
constexpr uint64_t kHoles[] = {6500, 13500};
constexpr uint64_t kHoleLength = 150;

bool in_hole(uint64_t start, uint64_t length) {
  for (uint64_t h : kHoles) {
    if (start < h + kHoleLength && h < start + length) return true;
  }
  return false;
}

// 4000 "fb" pairs of 2 x 100 bases, 500 +- 25 apart with 2 % substitutions,
// over a genome with six copies of a 300-base repeat and two holes. On such
// data the paired stage joins contigs across the repeats, removes edges at
// contig ends and scaffolds across the holes, and leaves the marks of all
// three on the nodes for the contig writer.
void write_paired_reads(const std::string &path1, const std::string &path2) {
  GenomeSettings g;
  g.size = kGenomeLength;
  g.sequences = 1;
  g.repeats = 6;
  g.repeat_length = 300;
  g.seed = 3;
  const SimulatedGenome genome = simulate_genome(g);
  ReadSettings r;
  r.pairs = true;
  r.fragment_mean = 500;
  r.fragment_sd = 25;
  r.substitution = 0.02;
  r.indel = 0;
  r.seed = 4;
  FILE *out1 = fopen(path1.c_str(), "w");
  FILE *out2 = fopen(path2.c_str(), "w");
  ASSERT_TRUE(out1 != nullptr && out2 != nullptr);
  uint64_t written = 0;
  for (uint64_t i = 0; written < 4000; i++) {
    SimulatedRead a, b;
    simulate_read(genome, r, i, &a, &b);
    if (in_hole(a.start, a.codes.size()) || in_hole(b.start, b.codes.size())) continue;
    ASSERT_TRUE(write_fastq_record(a, out1) && write_fastq_record(b, out2));
    written++;
  }
  fclose(out1);
  fclose(out2);
}

// The explorer writes its Graphviz files into the working directory: the
// program runs in the scratch directory.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string &dir) {
    if (getcwd(saved_, sizeof(saved_)) == nullptr || chdir(dir.c_str()) != 0) abort();
  }
  ~WorkingDirectory() {
    if (chdir(saved_) != 0) abort();
  }

 private:
  char saved_[4096];
};

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The dialogue part of the standard output: from the explorer's greeting
// to its last line end.
std::string session_of(const RunResult &r) {
  const std::string out = without_progress(r.out);
  const size_t at = out.find("\nExplore database:\n");
  return at == std::string::npos ? std::string() : out.substr(at);
}

// The commands that only look. Nodes 1 and 2 are live in the paired graph
// of these reads, and fragment 1 carries reads that leave it.
const std::string kLooking =
    "h\ni\nn 1\nr 1\np 1\nj 1\nf ACGTACGT\nd 1\ng 1\nw 1,2\nc 1,2 0 3\nm 1,2\nl 1\nt 1 2\nz 2\nv\nv 1\ns\n"
    "s 1 2\nsc\n";
// The commands that change the graph come after them, so that the ids
// above still name live nodes; the graph is checked at the end.
const std::string kEditing = "e 20\nb 1,2 3 3\na 3 3\nu 1,2\nx\ny\nk\no\nv\nq\n";

TEST(DenovoExplorerProgram, EveryCommandOnThePairedGraph) {
  ScratchDir dir;
  write_paired_reads(dir.file("r1.fq"), dir.file("r2.fq"));
  const std::vector<std::string> input = {"-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"),
                                          dir.file("r2.fq")};
  std::vector<std::string> words = {"-o", dir.file("plain.fa"), "-f", dir.file("plain.gff"), "--savepairedgraph",
                                    dir.file("paired.rdn")};
  words.insert(words.end(), input.begin(), input.end());
  ASSERT_EQ(denovo(words).status, 0);
  // The annotation shows what the paired stage marked: joins and scaffold
  // gaps.
  const std::string gff = read_file(dir.file("plain.gff"));
  ASSERT_NE(gff.find("\tContigs joined\t"), std::string::npos) << gff;
  ASSERT_NE(gff.find("\tScaffold\t"), std::string::npos) << gff;

  WorkingDirectory here(dir.path());
  {
    // Looking only, on the paired graph loaded as that run saved it, marks
    // and all: the contigs and the annotation are those of the run without
    // the explorer, whatever the commands did with the marks.
    words = {"-o", dir.file("looked.fa"), "-f", dir.file("looked.gff"), "--loadpairedgraph", dir.file("paired.rdn"),
             "--explore"};
    words.insert(words.end(), input.begin(), input.end());
    const RunResult r = denovo_with_input(words, kLooking + "q\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string session = session_of(r);
    ASSERT_FALSE(session.empty()) << r.out;
    EXPECT_EQ(count_of(session, "contig graph is valid\n"), 2u) << session;
    EXPECT_EQ(count_of(session, "not valid"), 0u) << session;
    for (const char *refusal : {"Unknown command", "syntax:", "out of range", "has been removed",
                                "No read information", "given twice"}) {
      EXPECT_EQ(count_of(session, refusal), 0u) << refusal << "\n" << session;
    }
    EXPECT_NE(session.find("> Fragment count: "), std::string::npos);
    EXPECT_NE(session.find("> window information, nodes 1 2\n"), std::string::npos);
    EXPECT_NE(session.find("> Path 00000001 00000002\n"), std::string::npos);
    EXPECT_NE(session.find("> Average neighbour count "), std::string::npos);
    EXPECT_NE(session.find("> Full graph saved to graph.dot\n"), std::string::npos);
    EXPECT_NE(session.find("> Partial graph for node 00000001 saved to graph.dot\n"), std::string::npos);
    EXPECT_NE(session.find("> Full contig graph saved to graph.dot, start and end nodes of contigs saved to "
                           "contigs.txt\n"),
              std::string::npos);
    EXPECT_TRUE(file_exists(dir.file("graph.dot")));
    EXPECT_FALSE(read_file(dir.file("contigs.txt")).empty());
    EXPECT_EQ(session.substr(session.size() - 4), "> \n\n");
    EXPECT_EQ(read_file(dir.file("looked.fa")), read_file(dir.file("plain.fa")));
    EXPECT_EQ(read_file(dir.file("looked.gff")), gff);
  }
  {
    // Every command of the help on the graph as the paired stage of the run
    // hands it over: those that look, then those that change the graph,
    // ending with the check of the whole graph; the run goes on to write
    // its contigs.
    words = {"-o", dir.file("edited.fa"), "--explore"};
    words.insert(words.end(), input.begin(), input.end());
    const RunResult r = denovo_with_input(words, kLooking + kEditing);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string session = session_of(r);
    ASSERT_FALSE(session.empty()) << r.out;
    for (const char *refusal : {"Unknown command", "syntax:", "out of range", "has been removed",
                                "No read information", "not valid", "not available"}) {
      EXPECT_EQ(count_of(session, refusal), 0u) << refusal << "\n" << session;
    }
    EXPECT_NE(session.find(" changes\n> "), std::string::npos) << session;
    EXPECT_NE(session.find("no changes made\n> "), std::string::npos) << session;
    EXPECT_NE(session.find("contig graph is valid\n> \n"), std::string::npos) << session;
    const auto contigs = read_fasta(dir.file("edited.fa"));
    ASSERT_FALSE(contigs.empty());
    size_t bases = 0;
    for (const Contig &c : contigs) bases += c.sequence.size();
    EXPECT_GT(bases, kGenomeLength / 2);
  }
}

// One line of a scripted session and the start of its answer. A refused
// line answers with its refusal and nothing else; a line carried out may
// answer anything but a refusal.
struct Line {
  std::string command;
  std::string answer;
  bool refused;
};

const std::string kError = "Unknown command. Try 'h' for help.\n";
const char *const kRefusals[] = {"Unknown command", "syntax:", "out of range", "Negative id", "too large",
                                 "Unexpected", "has been removed", "given twice", "not available"};

std::string negative(const std::string &id) {
  return "Negative id " + id + ": ids are hexadecimal, 0 to ffffffff (-1 for none).\n";
}

// Runs the lines and a final q through the explorer of a run of the words
// and checks each answer; returns the run.
RunResult run_lines(const std::vector<std::string> &words, const std::vector<Line> &lines) {
  std::string input;
  for (size_t i = 0; i < lines.size(); i++) {
    // An answer carried out is told from the next one by that one's
    // refusal, so no two lines carried out follow each other.
    if (i > 0 && !lines[i - 1].refused) {
      EXPECT_TRUE(lines[i].refused) << lines[i].command;
    }
    input += lines[i].command + "\n";
  }
  const RunResult r = denovo_with_input(words, input + "q\n");
  const std::string session = session_of(r);
  size_t at = session.find("> ");
  if (at == std::string::npos) {
    ADD_FAILURE() << r.out;
    return r;
  }
  at += 2;
  for (size_t i = 0; i < lines.size(); i++) {
    const Line &line = lines[i];
    // A refusal ends where the next prompt starts a line; refusals never
    // start a line with "> ".
    size_t end = line.refused || i + 1 == lines.size() ? session.find("\n> ", at)
                                                        : session.find("> " + lines[i + 1].answer, at);
    if (end == std::string::npos) {
      ADD_FAILURE() << line.command << "\n" << session.substr(at);
      return r;
    }
    if (line.refused || i + 1 == lines.size()) end++;
    const std::string answer = session.substr(at, end - at);
    EXPECT_EQ(answer.compare(0, line.answer.size(), line.answer), 0) << line.command << ": " << answer;
    if (!line.refused) {
      for (const char *refusal : kRefusals) EXPECT_EQ(answer.find(refusal), std::string::npos) << line.command;
    }
    at = end + 2;
  }
  // The prompt that q answers, and the line end of the explorer's end.
  EXPECT_EQ(session.substr(at - 2, 3), "> \n");
  return r;
}

// Every command of the help (and l, t, u) with a valid argument, one beyond
// the graph, a negative one and an unreadable one, on the paired graph of
// simulated reads: each bad argument gets its message, the sizes that used
// to crash or hang the run ('z 99999999', 'z 3fffffff', 'z a3', 'e 99999999',
// 's 1 99999999') answer at once, 'm' works on a node list, and the run
// writes its contigs with status 0. The refused edits change nothing: with
// only looking commands besides, the contigs are those of the run without
// the explorer.
TEST(DenovoExplorerProgram, EveryCommandWithGoodAndBadArguments) {
  ScratchDir dir;
  write_paired_reads(dir.file("r1.fq"), dir.file("r2.fq"));
  const std::vector<std::string> input = {"-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"),
                                          dir.file("r2.fq")};
  std::vector<std::string> words = {"-o", dir.file("plain.fa"), "--savepairedgraph", dir.file("paired.rdn")};
  words.insert(words.end(), input.begin(), input.end());
  ASSERT_EQ(denovo(words).status, 0);
  WorkingDirectory here(dir.path());

  const std::string node = "Node 99999999 is out of range (0 to ";
  const std::string fragment = "Fragment 99999999 is out of range (0 to ";
  const std::vector<Line> looking = {
      {"h", " h ", false}, {"h 99999999", kError, true}, {"h -5", kError, true}, {"h x", kError, true},
      {"i", "Fragment count: ", false}, {"i 99999999", kError, true}, {"i -5", kError, true},
      {"n 1", "", false}, {"n 99999999", fragment, true}, {"n -5", negative("-5"), true}, {"n zz", kError, true},
      {"r 1", "", false}, {"r 3fffffff", "Fragment 3fffffff is out of range (0 to ", true},
      {"r -5", negative("-5"), true}, {"r 1 zz", "Unexpected 'zz' after the arguments.\n", true},
      {"p 1", "", false}, {"p 99999999'", "Fragment 99999999' is out of range (0 to ", true},
      {"p -1'", negative("-1'"), true},
      {"p 123456789", "Id 123456789 is too large: ids have at most 8 hexadecimal digits.\n", true},
      {"j 1", "       1\n", false}, {"j 99999999", fragment, true}, {"j -5", negative("-5"), true},
      {"j x", kError, true},
      {"f ACGTACGT", "", false}, {"f ACGU", kError, true}, {"f -5", kError, true}, {"f 12", kError, true},
      {"d 1", "previous edge count ", false}, {"d 99999999", node, true}, {"d -5", negative("-5"), true},
      {"d 1x", "Unexpected 'x' after the arguments.\n", true},
      {"g 1", "\n", false}, {"g 99999999", node, true}, {"g -5", negative("-5"), true}, {"g zz", kError, true},
      {"l 1", "", false}, {"l 99999999", node, true}, {"l -5", negative("-5"), true}, {"l zz", kError, true},
      {"w 1,2", "window information, nodes 1 2\n", false}, {"w 1,99999999", node, true},
      {"w 1,-5", negative("-5"), true}, {"w 1,,2", "syntax: w <node1,node2,...>\n", true},
      // A line of 8 kB is one command, read whole.
      {"w 1,2" + std::string(8000, ' '), "window information, nodes 1 2\n", false},
      {"w 1,2" + std::string(8000, ' ') + "3", "Unexpected '3' after the arguments.\n", true},
      {"c 1,2 0 3", "", false}, {"c 1,99999999 0 3", node, true},
      {"c 1,2 0 -3", "max_depth -3 is out of range (0 to 100).\n", true},
      {"c 1,2 0 101", "max_depth 101 is out of range (0 to 100).\n", true},
      {"c 1,2 zz 3", "syntax: c <node1,node2,...> <max_against> <max_depth>\n", true},
      {"m 1,2", "", false}, {"m 99999999", node, true}, {"m -5", negative("-5"), true},
      {"m", kError + "syntax: m <node1,node2,...>\n", true},
      {"t 1 2", "Path 00000001 00000002\n", false}, {"t 1 99999999", node, true},
      {"t -5 2", negative("-5"), true}, {"t 1", kError, true},
      {"z 2", "Average neighbour count ", false}, {"z 99999999", "depth 99999999 is out of range (0 to ", true},
      {"z -5", negative("-5"), true}, {"z zz", kError, true},
      {"z a3", "Average neighbour count ", false}, {"z 3fffffff", "depth 3fffffff is out of range (0 to ", true},
      {"z 1'", "depth 1' is out of range (0 to ", true}, {"z 1 2", "Unexpected '2' after the arguments.\n", true},
      {"v", "contig graph is valid\n", false}, {"v 99999999", node, true}, {"v -5", negative("-5"), true},
      {"v zz", kError + "syntax: v [node]\n", true},
      {"v 1", "contig graph is valid\n", false}, {"v -1", "syntax: v [node]\n", true},
      {"v 1 1", "Unexpected '1' after the arguments.\n", true},
      {"s 1 2", "Partial graph for node 00000001 saved to graph.dot\n", false}, {"s 99999999 2", node, true},
      {"s 1 -2", "depth -2 is out of range (0 to 2147483647).\n", true}, {"s 1", kError, true},
      {"s 1 99999999", "Partial graph for node 00000001 saved to graph.dot\n", false},
      {"s -5 2", negative("-5"), true},
      {"s 1 99999999999", "Number 99999999999 is too large: numbers are decimal, -2147483648 to 2147483647.\n",
       true},
      {"s", "Full graph saved to graph.dot\n", false}, {"s x", kError, true},
      {"sc", "Full contig graph saved to graph.dot", false}, {"sc 99999999 2", node, true},
      {"sc -5 2", negative("-5"), true},
      // The editing commands refused: nothing changes.
      {"a 3 -3", "max_depth -3 is out of range (0 to 100).\n", true},
      {"a -1 2147483647", "max_depth 2147483647 is out of range (0 to 100).\n", true},
      {"a 3 99999999999", "Number 99999999999 is too large", true},
      {"a x 3", "syntax: a <max_against> <max_depth>\n", true},
      {"b 99999999 3 3", node, true}, {"b -5 3 3", negative("-5"), true},
      {"b 1,2 3 -3", "max_depth -3 is out of range (0 to 100).\n", true},
      {"b 1,2 -1 101", "max_depth 101 is out of range (0 to 100).\n", true},
      {"b zz 3 3", kError + "syntax: b <node1,node2,...> <max_against> <max_depth>\n", true},
      {"u 99999999", node, true}, {"u -5", negative("-5"), true},
      {"u 1,zz", "syntax: u <node1,node2,...>\n", true},
      {"y 99999999", node, true}, {"y -5", negative("-5"), true}, {"y zz", kError, true},
      {"y 1 2", "Unexpected '2' after the arguments.\n", true},
      {"k -5 40", "minimum_for -5 is out of range (-1 to 2147483647).\n", true},
      {"k 3 0", "weak_factor 0 is out of range (1 to 2147483647).\n", true},
      {"k zz", "syntax: k <minimum_for> <weak_factor>\n", true},
      {"e 99999999", "size 99999999 is out of range (1 to ", true},
      {"e -5", "size -5 is out of range (1 to ", true},
      {"e 2147483648", "Number 2147483648 is too large", true}, {"e x", kError, true},
      {"x 99999999", kError, true}, {"o -5", kError, true}, {"q 1", kError, true},
  };
  words = {"-o", dir.file("looked.fa"), "--loadpairedgraph", dir.file("paired.rdn"), "--explore"};
  words.insert(words.end(), input.begin(), input.end());
  RunResult r = run_lines(words, looking);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("looked.fa")), read_file(dir.file("plain.fa")));

  // The edits carried out, each followed by its refusals; the graph is
  // checked at the end and the run writes its contigs.
  const std::vector<Line> editing = {
      {"e 20", "", false}, {"e 99999999", "size 99999999 is out of range (1 to ", true},
      {"e 0", "size 0 is out of range (1 to ", true},
      {"b 1,2 3 3", "", false}, {"b 1,2 3 -3", "max_depth -3 is out of range (0 to 100).\n", true},
      {"b 99999999 3 3", node, true},
      {"a 3 3", "", false}, {"a 3 -3", "max_depth -3 is out of range (0 to 100).\n", true},
      {"u 1,2", "", false}, {"u 99999999", node, true}, {"u -5", negative("-5"), true},
      {"x", "", false}, {"x 1", kError, true},
      {"y", "", false}, {"y 99999999", node, true},
      {"k", "", false}, {"k 3 0", "weak_factor 0 is out of range (1 to 2147483647).\n", true},
      {"o", "", false}, {"o 1", kError, true},
      {"z 3", "Average neighbour count ", false}, {"z 3fffffff", "depth 3fffffff is out of range (0 to ", true},
      {"v", "contig graph is valid\n", false}, {"v 99999999", node, true},
  };
  words = {"-o", dir.file("edited.fa"), "--loadpairedgraph", dir.file("paired.rdn"), "--explore"};
  words.insert(words.end(), input.begin(), input.end());
  r = run_lines(words, editing);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(read_fasta(dir.file("edited.fa")).empty());
}

// A Graphviz file that cannot be created fails its command only: the
// message names the file with the system's reason on standard error,
// nothing claims it was saved, and the run writes its contigs with status 0.
TEST(DenovoExplorerProgram, UnwritableGraphvizFileEndsOnlyTheCommand) {
  ScratchDir dir;
  write_paired_reads(dir.file("r1.fq"), dir.file("r2.fq"));
  const std::vector<std::string> input = {"-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"),
                                          dir.file("r2.fq")};
  std::vector<std::string> words = {"-o", dir.file("plain.fa"), "--savepairedgraph", dir.file("paired.rdn")};
  words.insert(words.end(), input.begin(), input.end());
  ASSERT_EQ(denovo(words).status, 0);
  ASSERT_EQ(mkdir(dir.file("graph.dot").c_str(), 0755), 0);
  WorkingDirectory here(dir.path());
  words = {"-o", dir.file("looked.fa"), "--loadpairedgraph", dir.file("paired.rdn"), "--explore"};
  words.insert(words.end(), input.begin(), input.end());
  const RunResult r = denovo_with_input(words, "s\ns 1 2\nsc\ni\nq\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "Unable to open file graph.dot: Is a directory\n"), 3u) << r.err;
  const std::string session = session_of(r);
  EXPECT_EQ(session.find("saved"), std::string::npos) << session;
  EXPECT_NE(session.find("> > > > Fragment count: "), std::string::npos) << session;
  EXPECT_FALSE(file_exists(dir.file("contigs.txt")));
  EXPECT_EQ(read_file(dir.file("looked.fa")), read_file(dir.file("plain.fa")));
}

// The files of 's' and 'sc' never replace a file of the run: one that is
// the stage file loaded or a read file (by name or through a link), or
// that is the same file as another output of the run (by another spelling
// of its name), is refused with the message of the run's start checks on
// standard error; only that command fails, the file it names keeps its
// bytes, and the run writes its contigs with status 0. Written files are
// whole under their names, with no temporary file beside them; a write
// that fails leaves no partial file.
TEST(DenovoExplorerProgram, GraphvizFilesNeverReplaceTheRunsFiles) {
  ScratchDir dir;
  write_paired_reads(dir.file("r1.fq"), dir.file("r2.fq"));
  const std::vector<std::string> input = {"-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"),
                                          dir.file("r2.fq")};
  std::vector<std::string> words = {"-o", dir.file("plain.fa"), "--savepairedgraph", dir.file("paired.rdn")};
  words.insert(words.end(), input.begin(), input.end());
  ASSERT_EQ(denovo(words).status, 0);
  const std::string reads = read_file(dir.file("r1.fq"));
  const std::string contigs = read_file(dir.file("plain.fa"));

  struct Case {
    std::string commands;
    std::vector<std::string> words;  // before --loadpairedgraph and the reads
    std::string stage;               // the stage file loaded, in the case's folder
    std::function<void(const std::string &folder)> setup;
    std::string message;             // on standard error
    std::vector<std::string> saved;  // answers that say a file was saved
    std::vector<std::string> names;  // the case's folder after the run
    std::vector<std::string> kept;   // files there whose bytes the commands leave alone
  };
  const std::string full = "Full graph saved to graph.dot\n";
  const std::string contig_full =
      "Full contig graph saved to graph.dot, start and end nodes of contigs saved to contigs.txt\n";
  const std::string r1 = dir.file("r1.fq");
  const auto none = [](const std::string &) {};
  const std::vector<Case> cases = {
      {"s\n", {"-o", "out.fa"}, "graph.dot", none, "The output file graph.dot is also an input file.\n", {},
       {"graph.dot", "out.fa"}, {"graph.dot"}},
      {"sc\n", {"-o", "out.fa"}, "paired.rdn",
       [&](const std::string &folder) { ASSERT_EQ(symlink(r1.c_str(), (folder + "/contigs.txt").c_str()), 0); },
       "The output file contigs.txt is also an input file.\n", {}, {"contigs.txt", "out.fa", "paired.rdn"}, {}},
      {"s 1 2\n", {"-o", "./graph.dot"}, "paired.rdn", none,
       "The outputs of --explore (graph.dot) and -o are the same file graph.dot.\n", {},
       {"graph.dot", "paired.rdn"}, {}},
      {"sc\n", {"-o", "out.fa", "-e", "contigs.txt"}, "paired.rdn", none,
       "The outputs of --explore (contigs.txt) and -e are the same file contigs.txt.\n", {},
       {"contigs.txt", "out.fa", "paired.rdn"}, {}},
      {"s\n", {"-o", "out.fa", "-f", "sub/../graph.dot"}, "paired.rdn",
       [](const std::string &folder) { ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0); },
       "The outputs of --explore (graph.dot) and -f are the same file graph.dot.\n", {},
       {"graph.dot", "out.fa", "paired.rdn", "sub"}, {}},
      {"s\nsc\n", {"-o", "out.fa", "-e", "estimates.txt"}, "paired.rdn", none, "", {full, contig_full},
       {"contigs.txt", "estimates.txt", "graph.dot", "out.fa", "paired.rdn"}, {}},
      {"s\n", {"-o", "out.fa"}, "paired.rdn",
       [](const std::string &folder) {
         ASSERT_EQ(symlink("/dev/full", (folder + "/graph.dot").c_str()), 0);
       },
       "Unable to write file graph.dot: No space left on device\n", {}, {"graph.dot", "out.fa", "paired.rdn"}, {}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    if (c.message.find("No space") != std::string::npos && !ryx_test::file_exists("/dev/full")) continue;
    const std::string folder = dir.file("case" + std::to_string(i));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ryx_test::write_file(folder + "/" + c.stage, read_file(dir.file("paired.rdn")));
    c.setup(folder);
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string &name : c.kept) before.emplace_back(name, read_file(folder + "/" + name));
    WorkingDirectory here(folder);
    words = c.words;
    words.insert(words.end(), {"--loadpairedgraph", c.stage, "--explore"});
    words.insert(words.end(), input.begin(), input.end());
    const RunResult r = denovo_with_input(words, c.commands + "i\nq\n");
    const std::string trace = c.commands + " " + c.message;
    ASSERT_EQ(r.status, 0) << trace << r.err;
    EXPECT_EQ(r.err, c.message) << trace;
    const std::string session = session_of(r);
    EXPECT_NE(session.find("> Fragment count: "), std::string::npos) << trace << session;
    EXPECT_EQ(count_of(session, " saved to graph.dot"), c.saved.size()) << trace << session;
    for (const std::string &answer : c.saved) EXPECT_NE(session.find("> " + answer), std::string::npos) << trace;
    EXPECT_EQ(ryx_test::dir_names(folder), c.names) << trace;
    for (const auto &[name, bytes] : before) EXPECT_EQ(read_file(folder + "/" + name), bytes) << trace << name;
    EXPECT_EQ(read_file(r1), reads) << trace;
    // The run's own outputs are written as without the explorer.
    const std::string output = c.words[1];
    EXPECT_EQ(read_file(folder + "/" + output), contigs) << trace;
    if (!c.saved.empty()) {
      // Whole files: the dot graph closed, the contig list up to the line
      // of its last contig.
      const std::string dot = read_file(folder + "/graph.dot");
      EXPECT_EQ(dot.substr(dot.size() - 2), "}\n") << trace;
      const std::string list = read_file(folder + "/contigs.txt");
      const size_t lines = count_of(list, "\n");
      ASSERT_GT(lines, 0u) << trace;
      char last[16];
      snprintf(last, sizeof(last), "\n%8.8zx: ", lines - 1);
      EXPECT_NE(list.find(last), std::string::npos) << trace << list;
      EXPECT_EQ(list.back(), '\n') << trace;
    }
  }
}

// The files of 's' and 'sc' are judged by name before anything is opened,
// as the run's start judges its outputs: one that is a pipe, a socket or a
// terminal (a named pipe, a link to /dev/stdout while standard output is a
// pipe, the far end of a pseudo-terminal) is refused with the start's
// message on standard error, and so is one that is standard output, where
// the dialogue goes, while that is a regular file (on a device it takes
// the file in place), or the regular file of another descriptor the run
// was given for writing. Nothing reaches the stream, 'sc' writes neither file
// when either is refused, only the command fails, and the next command is
// answered. A regular file, also through a link, takes the graph and the
// contig list whole, as a folder of their own gets them. Every run has a
// deadline: one that waited on a pipe would fail rather than hang.
TEST(DenovoExplorerProgram, GraphvizFilesThatAreStreamsAreRefused) {
  ScratchDir dir;
  write_paired_reads(dir.file("r1.fq"), dir.file("r2.fq"));
  const std::vector<std::string> input = {
      "-p", "fb", "ss", "400", "600", "-q", "-i", dir.file("r1.fq"), dir.file("r2.fq")};
  std::vector<std::string> words = {"-o", dir.file("plain.fa"), "--savepairedgraph", dir.file("paired.rdn")};
  words.insert(words.end(), input.begin(), input.end());
  ASSERT_EQ(denovo_within_deadline(words).status, 0);
  words = {"-o", "out.fa", "--loadpairedgraph", dir.file("paired.rdn"), "--explore"};
  words.insert(words.end(), input.begin(), input.end());

  // The two files as 'sc' writes them into a folder of their own.
  const std::string plain = dir.file("plain");
  ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
  {
    WorkingDirectory here(plain);
    const RunResult r = denovo_within_deadline(words, "sc\nq\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
  }
  const std::string dot = read_file(plain + "/graph.dot");
  const std::string list = read_file(plain + "/contigs.txt");
  ASSERT_EQ(dot.substr(0, 9), "graph G {");
  ASSERT_FALSE(list.empty());

  const auto refused = [](const std::string &name, const std::string &kind) {
    return "The output " + name + " after --explore is " + kind + "; the file must be a regular file\n";
  };
  const auto standard_output = [](const std::string &name) {
    return "The output " + name +
           " after --explore is standard output, where the dialogue goes; the file must be a file of its own\n";
  };
  const auto link_to = [](const std::string &target, const std::string &name) {
    return [target, name](const std::string &folder) {
      ASSERT_EQ(symlink(target.c_str(), (folder + "/" + name).c_str()), 0);
    };
  };
  const auto none = [](const std::string &) {};
  const std::string full = "Full graph saved to graph.dot\n";
  const std::string contig_full =
      "Full contig graph saved to graph.dot, start and end nodes of contigs saved to contigs.txt\n";
  struct Case {
    std::string commands;
    std::string fifo;    // a named pipe of this name, its reader held open by the test
    std::string socket;  // a socket file of this name
    std::function<void(const std::string &folder)> setup;
    std::string redirections;  // of standard output, for the shell that starts the run
    std::string dialogue;      // the file the dialogue goes to ("": the test's pipe)
    std::string err;
    std::vector<std::string> saved;  // answers that say a file was saved
    std::vector<std::string> names;  // the folder after the run
  };
  std::vector<Case> cases = {
      {"s\ns 1 2\nsc\n",
       "graph.dot",
       "",
       none,
       "",
       "",
       refused("graph.dot", "a pipe") + refused("graph.dot", "a pipe") + refused("graph.dot", "a pipe"),
       {},
       {"graph.dot", "out.fa"}},
      // Both files are judged before either is written.
      {"sc\n", "contigs.txt", "", none, "", "", refused("contigs.txt", "a pipe"), {}, {"contigs.txt", "out.fa"}},
      {"sc\ns\n",
       "contigs.txt",
       "",
       none,
       "",
       "",
       refused("contigs.txt", "a pipe"),
       {full},
       {"contigs.txt", "graph.dot", "out.fa"}},
      {"s\ns 1 2\n",
       "",
       "",
       link_to("/dev/stdout", "graph.dot"),
       "",
       "",
       refused("graph.dot", "a pipe") + refused("graph.dot", "a pipe"),
       {},
       {"graph.dot", "out.fa"}},
      {"sc\n",
       "",
       "",
       link_to("/dev/stdout", "contigs.txt"),
       "",
       "",
       refused("contigs.txt", "a pipe"),
       {},
       {"contigs.txt", "out.fa"}},
      {"s\n", "", "graph.dot", none, "", "", refused("graph.dot", "a socket"), {}, {"graph.dot", "out.fa"}},
      // Standard output a regular file: the graph under its other name, or
      // standard output sent to the file of that name.
      {"s\n",
       "",
       "",
       link_to("/dev/stdout", "graph.dot"),
       " > dialogue.txt",
       "dialogue.txt",
       standard_output("graph.dot"),
       {},
       {"dialogue.txt", "graph.dot", "out.fa"}},
      {"sc\n",
       "",
       "",
       none,
       " > contigs.txt",
       "contigs.txt",
       standard_output("contigs.txt"),
       {},
       {"contigs.txt", "out.fa"}},
      // Another descriptor given for writing on a regular file: the graph
      // would replace what was written there.
      {"s\n",
       "",
       "",
       none,
       " 3>> graph.dot",
       "",
       ryx_test::descriptor_refusal("graph.dot", "--explore", 3) + "\n",
       {},
       {"graph.dot", "out.fa"}},
      // Regular files take the graph whole, a link leading to its file.
      {"s\nsc\n",
       "",
       "",
       [](const std::string &folder) {
         ryx_test::write_file(folder + "/graph.dot", "old");
         ryx_test::write_file(folder + "/list", "old");
         ASSERT_EQ(symlink("list", (folder + "/contigs.txt").c_str()), 0);
       },
       "",
       "",
       "",
       {full, contig_full},
       {"contigs.txt", "graph.dot", "list", "out.fa"}},
  };
  // A terminal: the far end of a pseudo-terminal, where the system has them.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
    cases.push_back({"s\n",
                     "",
                     "",
                     link_to(ptsname(master), "graph.dot"),
                     "",
                     "",
                     refused("graph.dot", "a terminal"),
                     {},
                     {"graph.dot", "out.fa"}});
  }
  const std::string contigs = read_file(dir.file("plain.fa"));
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    const std::string trace = std::to_string(i) + ": " + c.commands + c.redirections + " " + c.err;
    const std::string folder = dir.file("case" + std::to_string(i));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::unique_ptr<ryx_test::WatchedFifo> fifo;
    if (!c.fifo.empty()) fifo = std::make_unique<ryx_test::WatchedFifo>(folder + "/" + c.fifo);
    std::unique_ptr<ryx_test::BoundSocket> socket;
    if (!c.socket.empty()) socket = std::make_unique<ryx_test::BoundSocket>(folder + "/" + c.socket);
    c.setup(folder);
    WorkingDirectory here(folder);
    const RunResult r = denovo_within_deadline(words, c.commands + "i\nq\n", c.redirections);
    ASSERT_EQ(r.status, 0) << trace << r.err;
    EXPECT_EQ(r.err, c.err) << trace;
    RunResult shown = r;
    if (!c.dialogue.empty()) shown.out = read_file(folder + "/" + c.dialogue);
    const std::string session = session_of(shown);
    // The command after the refused ones is answered, then q.
    EXPECT_NE(session.find("> Fragment count: "), std::string::npos) << trace << session;
    EXPECT_EQ(session.substr(session.size() - 4), "> \n\n") << trace << session;
    EXPECT_EQ(count_of(session, " saved to graph.dot"), c.saved.size()) << trace << session;
    for (const std::string &answer : c.saved) EXPECT_NE(session.find("> " + answer), std::string::npos) << trace;
    // No graph reached standard output.
    EXPECT_EQ(shown.out.find("graph G {"), std::string::npos) << trace;
    if (fifo != nullptr) {
      EXPECT_EQ(fifo->drain(), "") << trace;
    }
    EXPECT_EQ(ryx_test::dir_names(folder), c.names) << trace;
    EXPECT_EQ(read_file(folder + "/out.fa"), contigs) << trace;
    if (c.saved.size() == 2) {
      EXPECT_EQ(read_file(folder + "/graph.dot"), dot) << trace;
      EXPECT_EQ(read_file(folder + "/list"), list) << trace;
    } else if (c.saved.size() == 1) {
      EXPECT_EQ(read_file(folder + "/graph.dot").substr(0, 9), "graph G {") << trace;
    }
  }
  if (master >= 0) close(master);

  // Standard output on a device takes a file sent there in place, as any
  // output on a device: graph.dot leading to the same /dev/null is written.
  const std::string folder = dir.file("device");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", (folder + "/graph.dot").c_str()), 0);
  WorkingDirectory here(folder);
  const RunResult r = denovo_within_deadline(words, "s\nsc\ni\nq\n", " > /dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(folder + "/contigs.txt"), list);
  EXPECT_EQ(ryx_test::dir_names(folder), (std::vector<std::string>{"contigs.txt", "graph.dot", "out.fa"}));
}

}  // namespace
