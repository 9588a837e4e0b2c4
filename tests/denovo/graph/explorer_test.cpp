// The explorer's command loop on small graphs: a scripted session compared
// with a transcript written by hand, bad ids and unreadable lines that
// change nothing, the editing commands, the files of 's', and the parsers.
#include "denovo/graph/explorer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "denovo/graph/components.h"
#include "denovo/graph/contig_info.h"
#include "denovo/graph/denovo_file.h"
#include "denovo/graph/fragment_graph_build.h"
#include "denovo/graph/fragment_graph_check.h"
#include "denovo/graph/graph_export.h"
#include "denovo/reads/rb_tree.h"
#include "explorer_test_util.h"
#include "test_support.h"

namespace {

using namespace graph_test;

const std::string kF2 = "AAAAAAAAAACCCCCCCCCCGGGGGGGGGG" "TTTTTTTTTT" "ACGTACGTACGTACGTACGTACGTACGTAC";
std::string f3() {
  std::string s;
  for (int i = 0; i < 16; i++) s += "ACGT";
  return s + "A";
}

// 0 (10) -> 1 (6) -> 2 (70) and 4 (5), both -> 3 (65), all at -4; node 5
// is a second node of fragment 2 without edges. Reads: 0 1 2 and 1' 0'.
struct Session : ExplorerFixture {
  Session()
      : ExplorerFixture({"ACGTACGTAC", "GTACCA", kF2, f3(), "CCAGG"},
                        {{0, 1, -4}, {1, 2, -4}, {1, 4, -4}, {2, 3, -4}, {4, 3, -4}},
                        {{{0, 1, 2}, {-4, -4}, 1}, {{R | 1, R | 0}, {-4}, 1}}) {
    fragment_graph_new_node(graph, 2);
  }
};

const char *const kError = "Unknown command. Try 'h' for help.\n";

const char *const kNegative = "Negative id %s: ids are hexadecimal, 0 to ffffffff (-1 for none).\n";
const char *const kIdTooLarge = "Id %s is too large: ids have at most 8 hexadecimal digits.\n";
const char *const kNumberTooLarge = "Number %s is too large: numbers are decimal, -2147483648 to 2147483647.\n";
const char *const kTrailing = "Unexpected '%s' after the arguments.\n";

// One of the messages above about the text.
std::string refusal_text(const char *format, const std::string &text) {
  char buffer[200];
  snprintf(buffer, sizeof(buffer), format, text.c_str());
  return buffer;
}

const char *const kHelp =
    " h                                      help\n"
    " q                                      quit\n"
    " i                                      general info\n"
    " n <frag>                               print fragment sequence\n"
    " r <frag>                               print read info\n"
    " p <frag>                               print paired info\n"
    " j <frag>                               print nodes containing fragment\n"
    " f <symbols>                            find fragments with symbols\n"
    " d <node>                               describe node\n"
    " g [<node>]                             print fragment_graph for node or the whole graph\n"
    " a <max_against> <max_depth>                    apply unfold to all nodes\n"
    " b <node1,node2,...> <max_against> <max_depth>  apply unfold to window node1,node2,...\n"
    " c <node1,node2,...> <max_against> <max_depth>  show components (no changes made)\n"
    " w <node1,node2,...>                            describe window\n"
    " x                                              set other nodes\n"
    " y <node>                                       remove tips (removes all if no node)\n"
    " k <minimum_for> <weak_factor>                  remove_weak_edges\n"
    " v [node]  check if graph or node is valid\n"
    " o optimize graph from paired information\n"
    " s save graph to file in graphviz format\n"
    " e [<size>] set bubbles\n"
    " z <depth> analyze graph\n"
    " m <node1,node2,...> check if reads are part of next\n";

TEST(Explorer, GoldenSession) {
  Session s;
  const auto edges = edge_set(s.graph);
  const std::string input =
      "x\nh\ni\nn 2\nn 1'\nn 3\nf tgg\nf CcTgg1\nf acxt\nd 1\nj 2\nr 1\nt 0 3\nt 3 0\n\n"
      "d 9\nn 7'\nt 0 ffffffff\nw 1,1'\nD 1\n h\nhx\nd 1 2\nd zz\nd ffffffff\n"
      "b 1,2\nb zz 1 2\na 1\nv zz\nv ffffffff\nv\ny zz\nq\n";
  const std::string pad(65, ' ');  // five fillers of 13 spaces
  std::string expected = "\nExplore database:\n";
  expected += "> ";  // x
  expected += std::string("> ") + kHelp;
  expected += "> Fragment count:            5 (5)\n";
  // Fragment 2 has a second node, so its contig is not known.
  expected += "> 70:\nAAAAAAAAAACCCCCCCCCCGGGGGGGGGG ... ACGTACGTACGTACGTACGTACGTACGTAC\ncontig: ?\n";
  // 0 and 1 make contig 0; 1' lies on it backwards.
  expected += "> 6:\nTGGTAC\ncontig: 80000000\n";
  expected += "> 65:\n" + f3() + "\ncontig: 00000002\n";
  expected += "> " "       1'        0 /        6\n" "       4'        2 /        5\n";
  expected += "> " "       4'        0 /        5\n";
  expected += std::string("> ") + kError;
  expected +=
      "> previous edge count  1\nnext edge count      2\nreal_prev_edge_count 1\nreal_next_edge_count 2\n"
      "previous uturn       0\nnext uturn           0\nhas loop             0\n";
  expected += "> " "       2\n" "       5\n";
  // The read 1' 0' read backwards shows 1 with nothing after it and comes
  // first; it starts one step back, at element 4 (slot 9).
  expected += "> " "  1 9 3: " "   " + pad + " " "   0 " " (  -4) " "   1 \n";
  expected += "  1 1 1: " "   " + pad + " " "   0 " " (  -4) " "   1 " " (  -4) " "   2 \n";
  // Back from 3': 2' and 4' at -4, 1' at -4 + 5 - 4 = -3, 0' at -3 + 6 - 4
  // = -1. From 1 the step to 4 costs -4 + 5 - 4, to 2 -4 + 70 - 4.
  expected +=
      "> Path 00000000 00000003\n"
      "path 00000000 (10) 00000003 (65) -1\n"
      "+        00000000 00000001 00000004 00000003\n"
      "  +      -  -  -  -  -  -  00000002 00000003\n"
      "\n";
  expected += "> Path 00000003 00000000\npath 00000003 (65) 00000000 (10) -2147483648\n  -\n";
  expected += "> ";  // empty line
  expected += "> Node 9 is out of range (0 to 5).\n";
  expected += "> Fragment 7' is out of range (0 to 4).\n";
  expected += "> Node ffffffff is out of range (0 to 5).\n";
  expected += "> Node 1' is given twice.\n";
  for (int i = 0; i < 3; i++) expected += std::string("> ") + kError;  // D 1, " h", hx
  expected += "> Unexpected '2' after the arguments.\n";               // d 1 2
  expected += std::string("> ") + kError;                               // d zz
  expected += "> ";  // d ffffffff does nothing
  expected += "> syntax: b <node1,node2,...> <max_against> <max_depth>\n";
  expected += std::string("> ") + kError + "syntax: b <node1,node2,...> <max_against> <max_depth>\n";
  expected += "> syntax: a <max_against> <max_depth>\n";
  expected += std::string("> ") + kError + "syntax: v [node]\n";
  expected += "> syntax: v [node]\n";
  expected += "> contig graph is valid\n";
  expected += std::string("> ") + kError;
  expected += "> \n";
  EXPECT_EQ(s.run(input), expected);
  EXPECT_EQ(edge_set(s.graph), edges);
}

TEST(Explorer, EndOfInputEndsLikeQuit) {
  Session s;
  EXPECT_EQ(s.run("i"), "\nExplore database:\n> Fragment count:            5 (5)\n> \n");
  EXPECT_EQ(s.run(""), "\nExplore database:\n> \n");
}

// A chain of 2 000 nodes of 10 bases each, read by one read per edge.
struct ChainGraph : ExplorerFixture {
  static constexpr int32_t kNodes = 2000;
  ChainGraph() : ExplorerFixture(letters(), edges(), paths()) {}
  static std::vector<std::string> letters() { return std::vector<std::string>(kNodes, "ACGTACGTAC"); }
  static std::vector<Edge> edges() {
    std::vector<Edge> e;
    for (oriented_id_t i = 0; i + 1 < static_cast<oriented_id_t>(kNodes); i++) e.push_back({i, i + 1, -4});
    return e;
  }
  static std::vector<PathReads> paths() {
    std::vector<PathReads> p;
    for (oriented_id_t i = 0; i + 1 < static_cast<oriented_id_t>(kNodes); i++) p.push_back({{i, i + 1}, {-4}, 1});
    return p;
  }
};

// Node ids 0 to n - 1 joined by commas, and the same joined by blanks as
// the window description prints them.
std::pair<std::string, std::string> id_list(int32_t n) {
  std::string commas, blanks;
  for (int32_t i = 0; i < n; i++) {
    char id[16];
    snprintf(id, sizeof(id), "%x", i);
    commas += (i > 0 ? "," : "") + std::string(id);
    blanks += " " + std::string(id);
  }
  return {commas, blanks};
}

// A command line is read whole, however long: a window of 2 000 nodes (a
// line of 8 kB) is described, a refused one names the node at the end of
// the list, and text after 1 000 blanks is still the rest of the same
// command, not a command of its own.
TEST(Explorer, LongLinesAreReadWhole) {
  ChainGraph c;
  const auto [commas, blanks] = id_list(ChainGraph::kNodes);
  const auto [commas_one_more, unused] = id_list(ChainGraph::kNodes + 1);
  struct Case {
    std::string line;
    std::string answer;  // the start of the answer
  };
  const std::vector<Case> cases = {
      {"w " + commas, "window information, nodes" + blanks + "\n"},
      {"w " + commas + std::string(5000, ' '), "window information, nodes" + blanks + "\n"},
      {"w " + commas_one_more, "Node 7d0 is out of range (0 to 7cf).\n> "},
      {"c " + commas + " 0 3", ""},
      {"d 1" + std::string(1000, ' ') + "y" + std::string(200, ' '), refusal_text(kTrailing, "y") + "> "},
      {"i" + std::string(5000, ' '), "Fragment count:         2000 (7d0)\n> "},
  };
  for (const Case &k : cases) {
    ASSERT_GT(k.line.size(), 1000u);
    const auto edges = edge_set(c.graph);
    const std::string out = c.run(k.line + "\nq\n");
    const std::string start = "\nExplore database:\n> ";
    ASSERT_EQ(out.compare(0, start.size(), start), 0) << out.substr(0, 200);
    EXPECT_EQ(out.compare(start.size(), k.answer.size(), k.answer), 0) << k.line.substr(0, 20) << ": "
                                                                        << out.substr(start.size(), 200);
    for (const char *refusal : {"Unknown command", "syntax:"}) EXPECT_EQ(out.find(refusal), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 3), "> \n") << k.line.substr(0, 20);
    EXPECT_EQ(edge_set(c.graph), edges);
  }
}

// 0 -> 1 -> 2 -> 3 with a tip 4 -> 1: 4 has no prev edge and is short, 0 has
// a long way into 1 (lengths 300 and 300 against 30).
struct TipGraph : ExplorerFixture {
  TipGraph()
      : ExplorerFixture({std::string(300, 'A'), std::string(40, 'C'), std::string(40, 'G'), std::string(40, 'T'),
                         std::string(30, 'A')},
                        {{0, 1, -4}, {1, 2, -4}, {2, 3, -4}, {4, 1, -4}}, {}) {}
  bool tip_present() const { return !next_list(graph, 4).empty(); }
};

TEST(Explorer, TipRemovalNeedsReadableId) {
  struct Case {
    const char *line;
    bool tip_left;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"y zz\n", true, kError},                           // unreadable: nothing happens
      {"y 9\n", true, "Node 9 is out of range (0 to 4).\n"},
      {"y 3\n", true, ""},                                // not a tip start
      {"y 4\n", false, ""},
      {"y\n", false, ""},                                 // every tip
      {"y ffffffff\n", false, ""},
  };
  for (const Case &c : cases) {
    TipGraph t;
    ASSERT_TRUE(t.tip_present());
    EXPECT_EQ(t.run(std::string(c.line) + "q\n"), "\nExplore database:\n> " + c.output + "> \n") << c.line;
    EXPECT_EQ(t.tip_present(), c.tip_left) << c.line;
    EXPECT_TRUE(fragment_graph_check_links(t.graph, kOrientedIdNone));
  }
}

// 0 -> 2 carried by 10 reads, 1 -> 2 by none: the automatic threshold of
// 'k' drops 1 -> 2.
struct WeakGraph : ExplorerFixture {
  WeakGraph()
      : ExplorerFixture({std::string(40, 'A'), std::string(40, 'C'), std::string(40, 'G')},
                        {{0, 2, -4}, {1, 2, -4}}, {{{0, 2}, {-4}, 10}}) {}
};

TEST(Explorer, WeakEdgesDefaultsAndBadFactor) {
  {
    WeakGraph w;
    EXPECT_EQ(w.run("k\n"), "\nExplore database:\n> > \n");
    EXPECT_EQ(edge_set(w.graph), (std::vector<Edge>{canonical(0, 2, -4)}));
  }
  {
    WeakGraph w;
    const auto edges = edge_set(w.graph);
    EXPECT_EQ(w.run("k 0 0\n"), "\nExplore database:\n> weak_factor 0 is out of range (1 to 2147483647).\n> \n");
    EXPECT_EQ(edge_set(w.graph), edges);
  }
}

// The unfolding graph: X = 4 between A = 0, C = 1 and B = 2, D = 3, E = 5;
// reads A X B (5), C X D (6), C X E (2). Splitting X needs no decision; the
// copy that C's reads share reaches the decision function with C-D and C-E.
struct UnfoldGraph : ExplorerFixture {
  UnfoldGraph()
      : ExplorerFixture(std::vector<std::string>(6, std::string(30, 'A')),
                        {{0, 4, -5}, {1, 4, -5}, {4, 2, -5}, {4, 3, -5}, {4, 5, -5}},
                        {{{0, 4, 2}, {-5, -5}, 5}, {{1, 4, 3}, {-5, -5}, 6}, {{1, 4, 5}, {-5, -5}, 2}}, 21) {}
};

int g_decision_calls = 0;
int counting_decision(component_window_t *, component_list_t *) {
  g_decision_calls++;
  return 0;
}

TEST(Explorer, UnfoldAllNodesEnds) {
  {
    // A positive max_against is a read-count threshold: C-E (2 reads) goes,
    // and the next round finds nothing to change.
    UnfoldGraph u;
    g_decision_calls = 0;
    const std::string out = u.run("a 3 10\n", counting_decision);
    EXPECT_EQ(out, "\nExplore database:\n> changed 2 nodes\nno changes made\n> \n");
    EXPECT_EQ(g_decision_calls, 0);
    EXPECT_TRUE(next_list(u.graph, 5).empty());
    EXPECT_TRUE(prev_list(u.graph, 5).empty());
  }
  {
    // 0 never claims a change: X is split, C-E stays; the deepest search
    // allowed finds the same.
    for (const char *line : {"a 0 10\n", "a 0 100\n"}) {
      UnfoldGraph u;
      const std::string out = u.run(line, counting_decision);
      EXPECT_EQ(out, "\nExplore database:\n> changed 1 nodes\nno changes made\n> \n") << line;
      EXPECT_EQ(prev_list(u.graph, 5).size(), 1u) << line;
    }
  }
  {
    // A negative max_against hands the decision to the caller's function.
    UnfoldGraph u;
    g_decision_calls = 0;
    u.run("a -1 10\n", counting_decision);
    EXPECT_GT(g_decision_calls, 0);
    EXPECT_EQ(prev_list(u.graph, 5).size(), 1u);
  }
}

TEST(Explorer, WindowCommandsCheckTheirNodes) {
  UnfoldGraph u;
  const auto edges = edge_set(u.graph);
  const std::string out = u.run("b 4,9 0 1\nc 4,4' 0 1\nu 4,zz\nm 4,\nw 7fffffff\nb 4 1\nc 4,1 x 1\n");
  EXPECT_EQ(out, std::string("\nExplore database:\n") + "> Node 9 is out of range (0 to 5).\n" +
                     "> Node 4' is given twice.\n" + "> syntax: u <node1,node2,...>\n" +
                     "> syntax: m <node1,node2,...>\n" + "> Node 7fffffff is out of range (0 to 5).\n" +
                     "> syntax: b <node1,node2,...> <max_against> <max_depth>\n" +
                     "> syntax: c <node1,node2,...> <max_against> <max_depth>\n" + "> \n");
  EXPECT_EQ(edge_set(u.graph), edges);
}

TEST(Explorer, BuildWindowAndShowComponents) {
  UnfoldGraph u;
  const std::string out = u.run("c 4 0 1\nb 4 0 1\n");
  // X alone splits into two components (A-B, and C with D and E).
  EXPECT_NE(out.find("1 changes\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Getting more info"), std::string::npos) << out;
  EXPECT_TRUE(fragment_graph_is_disabled(u.graph, 4));

  UnfoldGraph v;
  const std::string built = v.run("u 4\n");
  EXPECT_TRUE(fragment_graph_is_disabled(v.graph, 4)) << built;
  EXPECT_TRUE(fragment_graph_check_links(v.graph, kOrientedIdNone));
}

// P = 0 after a = 2 and b = 3, Q = 1 after P and before c = 4 and d = 5;
// reads a P Q c and b P Q d: P alone shows one component of two path
// groups, whose reads go on past the branching at Q.
TEST(Explorer, SingleComponentGetsMoreInfo) {
  ExplorerFixture f(std::vector<std::string>(6, std::string(30, 'A')),
                    {{2, 0, -5}, {3, 0, -5}, {0, 1, -5}, {1, 4, -5}, {1, 5, -5}},
                    {{{2, 0, 1, 4}, {-5, -5, -5}, 4}, {{3, 0, 1, 5}, {-5, -5, -5}, 4}}, 21);
  const auto edges = edge_set(f.graph);
  const std::string out = f.run("c 0 0 1\n");
  EXPECT_EQ(out.rfind("\nExplore database:\n> Getting more info\ncomponents\n", 0), 0u) << out;
  // Q (1) is the node to grow the window by.
  EXPECT_NE(out.find("expandable nodes\n  group size 1: 1\n"), std::string::npos) << out;
  EXPECT_EQ(edge_set(f.graph), edges);  // showing changes nothing
}

struct PairedCall {
  int calls = 0;
  int32_t bubble_size = 0, scaffolding = 0;
  bool null_meter = false, null_joins = false;
} g_paired;

contig_info_t *fake_paired_optimize(fragment_graph_t *graph, read_table_t *, int32_t bubble_size, int32_t scaffolding,
                                    progress_meter_t *meter, array_list_t **joins) {
  g_paired = {g_paired.calls + 1, bubble_size, scaffolding, meter == nullptr, joins == nullptr};
  // The explorer owns and frees the result (the leak check sees it).
  return contig_info_build(graph, 1, 1);
}

TEST(Explorer, PairedOptimisationThroughTheCallersFunction) {
  Session s;
  g_paired = {};
  EXPECT_EQ(s.run("o\n", nullptr, 25, nullptr, fake_paired_optimize), "\nExplore database:\n> > \n");
  EXPECT_EQ(g_paired.calls, 1);
  EXPECT_EQ(g_paired.bubble_size, 25);
  EXPECT_EQ(g_paired.scaffolding, 1);
  EXPECT_TRUE(g_paired.null_meter);
  EXPECT_TRUE(g_paired.null_joins);
  EXPECT_EQ(s.run("o\n"), "\nExplore database:\n> Paired optimisation is not available.\n> \n");
  EXPECT_EQ(s.run("o x\n", nullptr, 25, nullptr, fake_paired_optimize), std::string("\nExplore database:\n> ") +
                                                                              kError + "> \n");
  EXPECT_EQ(g_paired.calls, 1);
}

// Bubble 0 -> 1, 2 -> 3 with branches of 30 bases.
struct BubbleGraph : ExplorerFixture {
  BubbleGraph()
      : ExplorerFixture({std::string(40, 'A'), std::string(30, 'C'), std::string(30, 'G'), std::string(40, 'T')},
                        {{0, 1, -4}, {0, 2, -4}, {1, 3, -4}, {2, 3, -4}}, {{{0, 1, 3}, {-4, -4}, 3}}) {}
};

TEST(Explorer, SetBubbles) {
  struct Case {
    const char *line;
    bool marked;
  };
  for (const Case &c : std::vector<Case>{{"e\n", true}, {"e 100\n", true}, {"e 0\n", false}, {"e -5\n", false},
                                         {"e 1\n", false}}) {
    BubbleGraph b;
    b.run(c.line, nullptr, 100);
    EXPECT_EQ(fragment_graph_is_bubble_start(b.graph, 0) != 0, c.marked) << c.line;
    EXPECT_EQ(fragment_graph_is_bubble_node(b.graph, 1) != 0, c.marked) << c.line;
  }
  BubbleGraph b;
  EXPECT_EQ(b.run("e x\n", nullptr, 100), std::string("\nExplore database:\n> ") + kError + "> \n");
  EXPECT_FALSE(fragment_graph_is_bubble_start(b.graph, 0));
}

// Runs the loop with the current directory in a scratch directory.
struct InScratch {
  ryx_test::ScratchDir dir;
  std::string old;
  InScratch() {
    char buf[4096];
    old = getcwd(buf, sizeof(buf));
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  ~InScratch() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

TEST(Explorer, GraphvizFiles) {
  Session s;
  {
    InScratch at;
    EXPECT_EQ(s.run("s\n"), "\nExplore database:\n> Full graph saved to graph.dot\n> \n");
    const std::string dot = ryx_test::read_file(at.dir.file("graph.dot"));
    EXPECT_NE(dot.find("\"00000000\""), std::string::npos) << dot;
    EXPECT_NE(dot.find("\"00000003\""), std::string::npos) << dot;
    EXPECT_EQ(dot.substr(dot.size() - 2), "}\n") << dot;
    // No temporary file is left beside it, and no contig list is written.
    EXPECT_EQ(ryx_test::dir_names(at.dir.path()), std::vector<std::string>{"graph.dot"});
  }
  {
    InScratch at;
    EXPECT_EQ(s.run("s 1' 2\n"), "\nExplore database:\n> Partial graph for node 80000001 saved to graph.dot\n> \n");
    EXPECT_TRUE(ryx_test::file_exists(at.dir.file("graph.dot")));
  }
  {
    InScratch at;
    EXPECT_EQ(s.run("s 9 2\ns 1\ns x\n"), std::string("\nExplore database:\n> Node 9 is out of range (0 to 5).\n> ") +
                                              kError + "> " + kError + "> \n");
    EXPECT_EQ(ryx_test::dir_names(at.dir.path()), std::vector<std::string>{});
  }
  {
    // Contigs without a second node: 0-1, 2, 3, 4, 5 (5 carries fragment 2).
    InScratch at;
    EXPECT_EQ(s.run("x\nsc\n"), "\nExplore database:\n> > Full contig graph saved to graph.dot, start and end nodes "
                                "of contigs saved to contigs.txt\n> \n");
    EXPECT_TRUE(ryx_test::file_exists(at.dir.file("graph.dot")));
    EXPECT_EQ(ryx_test::read_file(at.dir.file("contigs.txt")),
              "00000000: 00000000 - 00000001\n"
              "00000001: 00000002 - 00000002\n"
              "00000002: 00000003 - 00000003\n"
              "00000003: 00000004 - 00000004\n"
              "00000004: 00000005 - 00000005 (00000002 - 00000002)\n");
    EXPECT_EQ(ryx_test::dir_names(at.dir.path()), (std::vector<std::string>{"contigs.txt", "graph.dot"}));
  }
}

// A Graphviz file or contig list that cannot be created or written is named
// on standard error with the system's reason, nothing claims it was saved,
// and the dialogue goes on.
TEST(Explorer, UnwritableGraphvizFilesEndOnlyTheCommand) {
  struct Case {
    const char *line;
    const char *blocked;  // the file made unwritable
    bool directory;       // blocked by a directory of that name, else by a link to a full device
    const char *message;
  };
  const Case cases[] = {
      {"s", "graph.dot", true, "Unable to open file graph.dot: Is a directory\n"},
      {"s 1 2", "graph.dot", true, "Unable to open file graph.dot: Is a directory\n"},
      {"sc", "graph.dot", true, "Unable to open file graph.dot: Is a directory\n"},
      {"sc", "contigs.txt", true, "Unable to open file contigs.txt: Is a directory\n"},
      {"s", "graph.dot", false, "Unable to write file graph.dot: No space left on device\n"},
      {"s 1' 2", "graph.dot", false, "Unable to write file graph.dot: No space left on device\n"},
      {"sc", "graph.dot", false, "Unable to write file graph.dot: No space left on device\n"},
      {"sc", "contigs.txt", false, "Unable to write file contigs.txt: No space left on device\n"},
  };
  for (const Case &c : cases) {
    if (!c.directory && !ryx_test::file_exists("/dev/full")) continue;
    Session s;
    InScratch at;
    const std::string blocked = at.dir.file(c.blocked);
    ASSERT_EQ(c.directory ? mkdir(blocked.c_str(), 0755) : symlink("/dev/full", blocked.c_str()), 0);
    testing::internal::CaptureStderr();
    const std::string out = s.run(std::string(c.line) + "\ni\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.line << " " << c.blocked;
    EXPECT_EQ(out, "\nExplore database:\n> > Fragment count:            5 (5)\n> \n") << c.line << " " << c.blocked;
    // No temporary file is left; the contig graph is whole when only the
    // list failed.
    std::vector<std::string> names = {c.blocked};
    if (std::string(c.blocked) == "contigs.txt") names.push_back("graph.dot");
    EXPECT_EQ(ryx_test::dir_names(at.dir.path()), names) << c.line << " " << c.blocked;
  }
}

// The files of 's' and 'sc' against the files of the run: one that is an
// input (by its name, a symbolic or a hard link) or the same file as
// another output (by another spelling of its name, through a link, or
// "contigs.txt" leading to "graph.dot") is refused with the message of the
// run's own start checks, and so is one that is a stream (a socket file);
// nothing is written, the file it names keeps its bytes, and the dialogue
// goes on. Two outputs may share a character device. A file that may be
// written is complete under its name with no temporary file beside it. A
// link to the name of a descriptor that is not open (which a program may
// open a file of its own on) is refused by name.
TEST(Explorer, GraphvizFilesNeverReplaceTheRunsFiles) {
  const char *const kReads = "@r\nACGT\n+\nIIII\n";
  // A number no descriptor of the test uses.
  const int unused = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 40);
  ASSERT_GE(unused, 0);
  ASSERT_EQ(close(unused), 0);
  const std::string unused_name = "/dev/fd/" + std::to_string(unused);
  struct Case {
    const char *line;
    std::vector<const char *> inputs;
    std::vector<output_path_t> outputs;
    std::function<void(const std::string &dir)> setup;  // beside reads.fq, already there
    std::string message;                                // on standard error
    std::string answer;                                 // on standard output
    std::vector<std::string> names;                     // the folder afterwards
  };
  const auto link_to = [](const char *target, const char *name) {
    return [=](const std::string &dir) {
      ASSERT_EQ(symlink(target, (dir + "/" + name).c_str()), 0);
    };
  };
  // A socket file stays when the socket is closed.
  const auto socket_at = [](const char *name) {
    return [=](const std::string &dir) { const ryx_test::BoundSocket bound(dir + "/" + name); };
  };
  const auto none = [](const std::string &) {};
  const std::string full = "Full graph saved to graph.dot\n";
  const std::string contig_full =
      "Full contig graph saved to graph.dot, start and end nodes of contigs saved to contigs.txt\n";
  const std::vector<Case> cases = {
      {"s", {"graph.dot"}, {},
       [](const std::string &dir) { ryx_test::write_file(dir + "/graph.dot", "@g\nACGT\n+\nIIII\n"); },
       "The output file graph.dot is also an input file.\n", "", {"graph.dot", "reads.fq"}},
      {"sc", {"reads.fq"}, {}, link_to("reads.fq", "contigs.txt"),
       "The output file contigs.txt is also an input file.\n", "", {"contigs.txt", "reads.fq"}},
      {"s 1 2", {"./reads.fq"}, {},
       [](const std::string &dir) {
         ASSERT_EQ(link((dir + "/reads.fq").c_str(), (dir + "/graph.dot").c_str()), 0);
       },
       "The output file graph.dot is also an input file.\n", "", {"graph.dot", "reads.fq"}},
      {"s", {"reads.fq"}, {{"-o", "./graph.dot"}}, none,
       "The outputs of --explore (graph.dot) and -o are the same file graph.dot.\n", "", {"reads.fq"}},
      {"s", {"reads.fq"}, {{"-f", nullptr}, {"--memoryusage", "sub/../graph.dot"}},
       [](const std::string &dir) { ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0); },
       "The outputs of --explore (graph.dot) and --memoryusage are the same file graph.dot.\n", "",
       {"reads.fq", "sub"}},
      {"sc", {"reads.fq"}, {{"-o", "out.fa"}, {"-e", "contigs.txt"}}, none,
       "The outputs of --explore (contigs.txt) and -e are the same file contigs.txt.\n", "", {"reads.fq"}},
      {"sc", {"reads.fq"}, {{"-f", "graph.dot"}}, link_to("graph.dot", "contigs.txt"),
       "The outputs of --explore (graph.dot) and -f are the same file graph.dot.\n", "",
       {"contigs.txt", "reads.fq"}},
      {"sc", {"reads.fq"}, {},
       [](const std::string &dir) {
         ryx_test::write_file(dir + "/graph.dot", "graph G {\n}\n");
         ASSERT_EQ(symlink("graph.dot", (dir + "/contigs.txt").c_str()), 0);
       },
       "The outputs of --explore (contigs.txt) and --explore (graph.dot) are the same file contigs.txt.\n", "",
       {"contigs.txt", "graph.dot", "reads.fq"}},
      {"s", {"reads.fq"}, {{"-o", "/dev/null"}}, link_to("/dev/null", "graph.dot"), "", full,
       {"graph.dot", "reads.fq"}},
      {"s", {"reads.fq"}, {{"-o", "out.fa"}, {"-e", "contigs.txt"}}, none, "", full, {"graph.dot", "reads.fq"}},
      {"sc", {"reads.fq", nullptr}, {{"-o", "graph.dot.fa"}}, none, "", contig_full,
       {"contigs.txt", "graph.dot", "reads.fq"}},
      // A stream under the name is refused as the run's start refuses one;
      // 'sc' judges both files before it writes either.
      {"s", {"reads.fq"}, {}, socket_at("graph.dot"),
       "The output graph.dot after --explore is a socket; the file must be a regular file\n", "",
       {"graph.dot", "reads.fq"}},
      {"sc", {"reads.fq"}, {}, socket_at("contigs.txt"),
       "The output contigs.txt after --explore is a socket; the file must be a regular file\n", "",
       {"contigs.txt", "reads.fq"}},
      {"s", {"reads.fq"}, {}, link_to(unused_name.c_str(), "graph.dot"),
       "The file name graph.dot after --explore means descriptor " + std::to_string(unused) +
           ", which was closed when the program started\n",
       "", {"graph.dot", "reads.fq"}},
  };
  for (const Case &c : cases) {
    Session s;
    InScratch at;
    ryx_test::write_file(at.dir.file("reads.fq"), kReads);
    c.setup(at.dir.path());
    // The bytes of every regular file there before the command.
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string &name : ryx_test::dir_names(at.dir.path())) {
      struct stat st;
      if (stat(at.dir.file(name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        before.emplace_back(name, ryx_test::read_file(at.dir.file(name)));
      }
    }
    const explorer_run_files_t files{c.inputs.data(), c.inputs.size(), c.outputs.data(), c.outputs.size()};
    testing::internal::CaptureStderr();
    const std::string out = s.run(std::string(c.line) + "\ni\n", nullptr, 10, nullptr, nullptr, &files);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.line << " " << c.message;
    EXPECT_EQ(out, "\nExplore database:\n> " + c.answer + "> Fragment count:            5 (5)\n> \n")
        << c.line << " " << c.message;
    EXPECT_EQ(ryx_test::dir_names(at.dir.path()), c.names) << c.line << " " << c.message;
    if (c.message.empty()) continue;
    for (const auto &[name, bytes] : before) {
      EXPECT_EQ(ryx_test::read_file(at.dir.file(name)), bytes) << c.line << " " << name;
    }
  }
}

TEST(Explorer, ContigInfoFollowsEdits) {
  // The contig info made for 'n' is made again after an edit: once the tip
  // is gone, 1's contig starts at 0 and runs to 3.
  TipGraph t;
  const std::string out = t.run("x\nn 0\ny 4\nn 3\n");
  EXPECT_NE(out.find("contig: 00000000\n> > 40:"), std::string::npos) << out;
  EXPECT_NE(out.find("contig: 00000000\n> \n"), std::string::npos) << out;
}

TEST(Explorer, CallersContigInfoIsUsedUntilAnEdit) {
  TipGraph t;
  t.run("x\n");
  // A contig info whose node map claims node 3 for contig 7'.
  contig_info_t *given = contig_info_build(t.graph, 1, 1);
  given->node_map[3] = R | 7;
  const std::string out = t.run("n 3\ny 4\nn 3\n", nullptr, 10, given);
  EXPECT_NE(out.find("contig: 80000007\n"), std::string::npos) << out;
  EXPECT_NE(out.find("contig: 00000000\n"), std::string::npos) << out;
  contig_info_free(given);
}

TEST(Explorer, ReadRowsOfNode) {
  Session s;
  // Node 1 lies on both reads. Each row shows how the read continues from
  // the node on both sides: 1 when the rest is in the graph, plus 2 when it
  // leaves a branching node (1 branches to 2 and 4) past an unmarked
  // successor.
  const std::string pad(65, ' ');
  EXPECT_EQ(s.run("l 1\nl 3\nl zz\n"),
            "\nExplore database:\n"
            "> " "  1 9 1 <-> 1: " "   " + pad + " " "   0 " " (  -4) " "   1 \n"
            "  1 1 1 <-> 3: " "   " + pad + " " "   0 " " (  -4) " "   1 " " (  -4) " "   2 \n"
            "read count 2\n"
            "> read count 0\n" +
                std::string("> ") + kError + "> \n");
}

TEST(Explorer, Parsers) {
  struct IdCase {
    const char *text;
    int status;
    oriented_id_t id;
    std::string output;
  };
  for (const IdCase &c : std::vector<IdCase>{{" 1a", 0, 0x1a, ""},
                                             {"1A'  \n", 0, R | 0x1a, ""},
                                             {"\t7fffffff'", 0, 0xffffffffu, ""},
                                             {" ffffffff", 0, 0xffffffffu, ""},
                                             {" -1", 0, 0xffffffffu, ""},  // the none id as the C library reads it
                                             {" 0x1a'", 0, R | 0x1a, ""},
                                             {" +1a", 0, 0x1a, ""},
                                             {" 000000001a", 0, 0x1a, ""},  // leading zeros are no overflow
                                             {" 100000000", -1, 0, refusal_text(kIdTooLarge, "100000000")},
                                             {" 123456789'", -1, 0, refusal_text(kIdTooLarge, "123456789'")},
                                             {" -5", -1, 0, refusal_text(kNegative, "-5")},
                                             {" -1'", -1, 0, refusal_text(kNegative, "-1'")},
                                             {" -80000000", -1, 0, refusal_text(kNegative, "-80000000")},
                                             {" 1a 2", -1, 0, refusal_text(kTrailing, "2")},
                                             {" 1a''", -1, 0, refusal_text(kTrailing, "'")},
                                             {" 1g x \n", -1, 0, refusal_text(kTrailing, "g x")},
                                             {" 0x", -1, 0, refusal_text(kTrailing, "x")},
                                             {" g", -1, 0, kError},
                                             {" -", -1, 0, kError},
                                             {" 'a", -1, 0, kError},
                                             {"", -1, 0, kError}}) {
    oriented_id_t id = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(explorer_parse_id(c.text, &id), c.status) << c.text;
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.status == 0) {
      EXPECT_EQ(id, c.id) << c.text;
    }
    EXPECT_EQ(out, c.output) << c.text;
  }
  struct IntCase {
    const char *text;
    int32_t value;  // -1 for a refusal
  };
  for (const IntCase &c : std::vector<IntCase>{{" 42", 42},
                                               {" +42 ", 42},
                                               {" -2147483648", INT32_MIN},
                                               {" 2147483647", INT32_MAX},
                                               {" 2147483648", -1},
                                               {" -2147483649", -1},
                                               {" 99999999999999999999", -1},
                                               {" 4x", -1},
                                               {" 1a", -1},
                                               {" x", -1},
                                               {" ", -1}}) {
    EXPECT_EQ(explorer_parse_int(c.text), c.value) << c.text;
  }
  int32_t a = 0, b = 0;
  EXPECT_EQ(explorer_parse_two_ints(" -3 12 ", &a, &b), 0);
  EXPECT_EQ(a, -3);
  EXPECT_EQ(b, 12);
  EXPECT_EQ(explorer_parse_two_ints(" 3", &a, &b), -1);
  EXPECT_EQ(explorer_parse_two_ints(" 3 2147483648", &a, &b), -1);
  oriented_id_t x = 0, y = 0, z = 0;
  EXPECT_EQ(explorer_parse_three_ids(" 1 2' 3", &x, &y, &z), 0);
  EXPECT_EQ(y, R | 2);
  EXPECT_EQ(explorer_parse_three_ids(" 1 2' 3 4", &x, &y, &z), -1);
  int32_t n = 0;
  EXPECT_EQ(explorer_parse_id_and_int(" 5' 9", &x, &n), 0);
  EXPECT_EQ(x, R | 5);
  EXPECT_EQ(n, 9);

  oriented_id_t *ids = nullptr;
  int32_t count = 0;
  ASSERT_EQ(explorer_parse_node_list(" 1,2',a", &ids, &count), 0);
  EXPECT_EQ(std::vector<oriented_id_t>(ids, ids + count), (std::vector<oriented_id_t>{1, R | 2, 0xa}));
  ryx_free(ids);
  EXPECT_EQ(explorer_parse_node_list(" 1,", &ids, &count), -1);
  ASSERT_EQ(explorer_parse_node_list_and_two_ints(" 3,4 -1 6", &ids, &count, &a, &b), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 6);
  ryx_free(ids);
  testing::internal::CaptureStdout();
  EXPECT_EQ(explorer_parse_node_list_and_two_ints(" 3,4 -1", &ids, &count, &a, &b), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // silent without its numbers
  testing::internal::CaptureStdout();
  EXPECT_EQ(explorer_parse_node_list_and_two_ints(" ,3", &ids, &count, &a, &b), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kError);
}

TEST(Explorer, PrintId) {
  struct Case {
    oriented_id_t id;
    int32_t width;
    const char *text;
  };
  for (const Case &c : std::vector<Case>{{0x1a, 2, "      1a "},
                                         {R | 0x1a, 1, "  1a'"},
                                         {0x1a, 0, "1a "},
                                         {kOrientedIdNone, 1, "  [none]"},
                                         {kOrientedIdNone, 0, "[none]"}}) {
    testing::internal::CaptureStdout();
    explorer_print_id(c.id, c.width);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
}

}  // namespace

namespace {

using namespace graph_test;

// The dialogue end to end: a graph saved as a stage file, loaded by a
// program of its own and driven through a pipe.
TEST(ExplorerProgram, SessionOnSavedGraph) {
  ryx_test::ScratchDir dir;
  const std::string stage = dir.file("graph.fof");
  {
    Session s;
    fragment_graph_set_other_nodes(s.graph);
    ASSERT_EQ(denovo_file_write(stage.c_str(), 2, s.db, s.table, s.graph, nullptr), 1);
  }
  const std::string program = std::string(RYX_BINARY_DIR) + "/tests/explorer_stage_session";
  const ryx_test::RunResult r = ryx_test::run_program({program, stage}, "i\nn 1'\nj 2\nd 9\nZ\nt 0 3\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string("\nExplore database:\n") +
                       "> Fragment count:            5 (5)\n"
                       "> 6:\nTGGTAC\ncontig: 80000000\n"
                       "> " "       2\n" "       5\n"
                       "> Node 9 is out of range (0 to 5).\n"
                       "> " + kError +
                       "> Path 00000000 00000003\n"
                       "path 00000000 (10) 00000003 (65) -1\n"
                       "+        00000000 00000001 00000004 00000003\n"
                       "  +      -  -  -  -  -  -  00000002 00000003\n"
                       "\n"
                       "> > \n");

  const ryx_test::RunResult missing = ryx_test::run_program({program, dir.file("none.fof")}, "q\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("Unable to open file"), std::string::npos) << missing.err;
}

}  // namespace

namespace {

using namespace graph_test;

// What a function prints on standard output.
std::string printed(const std::function<void()> &fn) {
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Commands that print what another module's operation prints: the session
// output is that operation's output between the prompts.
TEST(Explorer, CommandsPrintTheirOperation) {
  struct Case {
    const char *line;
    std::function<void(Session &)> direct;
  };
  const std::vector<Case> cases = {
      {"g\n", [](Session &s) { fragment_graph_print(s.graph, kOrientedIdNone); }},
      {"g 1'\n", [](Session &s) { fragment_graph_print(s.graph, R | 1); }},
      {"z 2\n", [](Session &s) { fragment_graph_print_neighbour_average(s.graph, 2); }},
      {"w 1,2\n",
       [](Session &s) {
         component_window_t *w = component_window_new(s.graph, s.table->read_info, 10);
         const oriented_id_t nodes[] = {1, 2};
         component_window_set_nodes(w, nodes, 2);
         component_window_print(w);
         component_window_free(w);
       }},
      {"m 1\n",
       [](Session &s) {
         component_window_t *w = component_window_new(s.graph, s.table->read_info, 10);
         const oriented_id_t nodes[] = {1};
         component_window_set_nodes(w, nodes, 1);
         component_list_print(component_get_components(w, 0));
         component_window_free(w);
       }},
  };
  for (const Case &c : cases) {
    Session s;
    const std::string expected = printed([&] { c.direct(s); });
    ASSERT_FALSE(expected.empty()) << c.line;
    EXPECT_EQ(s.run(c.line), "\nExplore database:\n> " + expected + "> \n") << c.line;
  }
}

TEST(Explorer, PairedReadsOfFragment) {
  Session s;
  EXPECT_EQ(s.run("p 0\n"), "\nExplore database:\n> No read pair information loaded.\n> \n");
  // Pairs 0 - 3 and 4' - 0.
  read_pair_info_t *pairs = read_pair_info_new(5);
  read_pair_info_add(pairs, kReadPtrNone, 0, 2, kReadPtrNone, 3, 5);
  read_pair_info_add(pairs, kReadPtrNone, R | 4, 1, kReadPtrNone, 0, 7);
  read_pair_info_sort(pairs);
  s.table->read_pair_info = pairs;
  uint64_t n = 0;
  const std::string first = printed([&] {
    read_pair_info_print_pair(pairs, read_pair_info_find_by_fragment1(pairs, 0, &n), s.table->read_info);
  });
  const std::string second = printed([&] {
    read_pair_info_print_pair(pairs, read_pair_info_find_by_fragment2(pairs, 0, &n), s.table->read_info);
  });
  ASSERT_NE(first, second);
  EXPECT_EQ(s.run("p 0\np 3\n"),
            "\nExplore database:\n> " + first + "---\n" + second + "> ---\n" + printed([&] {
              read_pair_info_print_pair(pairs, read_pair_info_find_by_fragment2(pairs, 3, &n), s.table->read_info);
            }) + "> \n");
}

// The marks a stage leaves on the graph for the contig writer: each node's
// flag bits among marks 1 to 6.
std::vector<uint16_t> marks_of(const fragment_graph_t *graph) {
  std::vector<uint16_t> marks;
  for (int32_t i = 0; i < graph->node_count; i++) marks.push_back(graph->nodes[i].flags & kGraphScratchMarks);
  return marks;
}

// The window of node 2 in the session graph: one edge in from 1, one out
// to 3.
const char *const kWindowOf2 =
    "window information, nodes 2\n"
    "  interior node count        1\n"
    "  interior edge count        0\n"
    "  border edge count          2\n"
    "  exterior border node count 2\n"
    "  exterior border nodes      3 80000001\n"
    "  interior border node count 1\n"
    "  interior border nodes      2\n";

// A graph as the paired stage hands it over: scaffold ends (marks 4 and 5),
// joined nodes (mark 2) and an end whose alternatives were excluded (mark 1).
// The commands see it without them: the mark check passes, and a window
// beside the node with mark 1 is described as it stands (that mark would
// make node 3 count as a window node, and the window info end the process
// over an odd edge count). The marks are back when the dialogue ends.
TEST(Explorer, MarksOfTheStageAreKeptOffTheCommands) {
  Session s;
  fragment_graph_set_mark1(s.graph, 3);
  fragment_graph_set_mark2(s.graph, 0);
  fragment_graph_set_mark4(s.graph, 2);
  fragment_graph_set_mark5(s.graph, R | 4);
  const std::vector<uint16_t> before = marks_of(s.graph);
  EXPECT_EQ(s.run("v\nw 2\nv\nq\n"), std::string("\nExplore database:\n> contig graph is valid\n> ") + kWindowOf2 +
                                            "> contig graph is valid\n> \n");
  EXPECT_EQ(marks_of(s.graph), before);
  EXPECT_EQ(fragment_graph_check_marks(s.graph, kOrientedIdNone), 0);
}

// A node the session disabled gets no mark back; the others keep theirs.
TEST(Explorer, MarksStayOffNodesTheSessionRemoved) {
  TipGraph t;
  fragment_graph_set_mark4(t.graph, 4);
  fragment_graph_set_mark2(t.graph, 0);
  EXPECT_EQ(t.run("y 4\nq\n"), "\nExplore database:\n> > \n");
  ASSERT_FALSE(t.tip_present());
  ASSERT_TRUE(fragment_graph_is_disabled(t.graph, 4));
  EXPECT_EQ(fragment_graph_get_mark4(t.graph, 4), 0);
  EXPECT_EQ(fragment_graph_get_mark2(t.graph, 0), 1);
}

// The paired optimisation of 'o' starts from a graph without marks and
// leaves its own: those are kept off the later commands and are the ones
// the graph carries at the end.
contig_info_t *marking_paired_optimize(fragment_graph_t *graph, read_table_t *, int32_t, int32_t,
                                       progress_meter_t *, array_list_t **) {
  fragment_graph_clear_all_flags(graph);
  fragment_graph_set_mark4(graph, 0);
  fragment_graph_set_mark1(graph, 3);
  return contig_info_build(graph, 1, 1);
}

TEST(Explorer, PairedOptimisationMarksReplaceTheStages) {
  Session s;
  fragment_graph_set_mark2(s.graph, 2);
  EXPECT_EQ(s.run("o\nv\nw 2\nq\n", nullptr, 10, nullptr, marking_paired_optimize),
            std::string("\nExplore database:\n> > contig graph is valid\n> ") + kWindowOf2 + "> \n");
  std::vector<uint16_t> want(static_cast<size_t>(s.graph->node_count), 0);
  want[0] = kGraphMark4;
  want[3] = kGraphMark1;
  EXPECT_EQ(marks_of(s.graph), want);
}

}  // namespace

namespace {

using namespace graph_test;

// Each node's flag word: bubble bits, marks and the disabled bit.
std::vector<uint16_t> flags_of(const fragment_graph_t *graph) {
  std::vector<uint16_t> flags;
  for (int32_t i = 0; i < graph->node_count; i++) flags.push_back(graph->nodes[i].flags);
  return flags;
}

// Every command refuses an argument beyond the graph, a negative one, one
// too large for its type, text after its arguments and an unreadable one
// with a message of its own, and leaves the graph as it was. The session
// graph has nodes 0 to 5 and fragments 0 to 4; its six live nodes hold 226
// bases, the largest bubble size it can hold.
TEST(Explorer, RefusedArgumentsChangeNothing) {
  const std::string nodes = " is out of range (0 to 5).\n";
  const std::string fragments = " is out of range (0 to 4).\n";
  const std::string numbers = " is out of range (0 to 2147483647).\n";
  const std::string depths = " is out of range (0 to 100).\n";
  const std::string negative = refusal_text(kNegative, "-5");
  struct Case {
    const char *line;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"n 5", "Fragment 5" + fragments},
      {"r 99999999", "Fragment 99999999" + fragments},
      {"p 4'x", refusal_text(kTrailing, "x")},
      {"j -5", negative},
      {"n 123456789", refusal_text(kIdTooLarge, "123456789")},
      {"d 6", "Node 6" + nodes},
      {"d 80000006", "Node 80000006" + nodes},
      {"g 6'", "Node 6'" + nodes},
      {"l -5", negative},
      {"g 1 2", refusal_text(kTrailing, "2")},
      {"d zz", kError},
      {"w 1,99999999", "Node 99999999" + nodes},
      {"w 1,-5", negative},
      {"w 1,,2", "syntax: w <node1,node2,...>\n"},
      {"m", std::string(kError) + "syntax: m <node1,node2,...>\n"},
      {"m 1 2", refusal_text(kTrailing, "2")},
      {"m -1", "Node -1" + nodes},
      {"u 1,-1", "Node -1" + nodes},
      {"u 1,100000000", refusal_text(kIdTooLarge, "100000000")},
      {"b 6 0 1", "Node 6" + nodes},
      {"b 1,2 0 -1", "max_depth -1" + depths},
      {"b 1,2 0 101", "max_depth 101" + depths},
      {"b 1,2 -1 2147483647", "max_depth 2147483647" + depths},
      {"b 1,2 0 2147483648", refusal_text(kNumberTooLarge, "2147483648")},
      {"c 1,2 0", "syntax: c <node1,node2,...> <max_against> <max_depth>\n"},
      {"c -5 0 1", negative},
      {"c 1,2 0 101", "max_depth 101" + depths},
      {"c 1,2 0 -1", "max_depth -1" + depths},
      {"a 0 -1", "max_depth -1" + depths},
      {"a 0 101", "max_depth 101" + depths},
      {"a -1 2147483647", "max_depth 2147483647" + depths},
      {"a 0 1 2", refusal_text(kTrailing, "2")},
      {"a -2147483649 1", refusal_text(kNumberTooLarge, "-2147483649")},
      {"y 6", "Node 6" + nodes},
      {"y -5", negative},
      {"y 1 1", refusal_text(kTrailing, "1")},
      {"k -2 40", "minimum_for -2 is out of range (-1 to 2147483647).\n"},
      {"k 1 -40", "weak_factor -40 is out of range (1 to 2147483647).\n"},
      {"k 1", "syntax: k <minimum_for> <weak_factor>\n"},
      {"k zz", "syntax: k <minimum_for> <weak_factor>\n"},
      {"v 6", "Node 6" + nodes},
      {"v -5", negative},
      {"s 6 2", "Node 6" + nodes},
      {"s 1 -2", "depth -2" + numbers},
      {"sc -5 2", negative},
      {"s 1 99999999999", refusal_text(kNumberTooLarge, "99999999999")},
      {"e 227", "size 227 is out of range (1 to 226).\n"},
      {"e 99999999", "size 99999999 is out of range (1 to 226).\n"},
      {"e 0", "size 0 is out of range (1 to 226).\n"},
      {"e -5", "size -5 is out of range (1 to 226).\n"},
      {"e 2147483648", refusal_text(kNumberTooLarge, "2147483648")},
      {"z 6", "depth 6" + nodes},
      {"z 99999999", "depth 99999999" + nodes},
      {"z 3fffffff", "depth 3fffffff" + nodes},
      {"z a3", "depth a3" + nodes},
      {"z 1'", "depth 1'" + nodes},
      {"z -5", negative},
      {"z 1 2", refusal_text(kTrailing, "2")},
      {"z zz", kError},
      {"t 0 6", "Node 6" + nodes},
      {"t -5 0", negative},
      {"t 0", kError},
      {"x 1", kError},
      {"o -5", kError},
      {"i 99999999", kError},
      {"h -5", kError},
  };
  for (const Case &c : cases) {
    Session s;
    const auto edges = edge_set(s.graph);
    const auto flags = flags_of(s.graph);
    EXPECT_EQ(s.run(std::string(c.line) + "\n", nullptr, 10, nullptr, fake_paired_optimize),
              "\nExplore database:\n> " + c.output + "> \n")
        << c.line;
    EXPECT_EQ(edge_set(s.graph), edges) << c.line;
    EXPECT_EQ(flags_of(s.graph), flags) << c.line;
  }
}

// The largest bubble size the graph holds is taken; the next is refused.
TEST(Explorer, BubbleSizeUpToTheGraphsBases) {
  BubbleGraph b;  // 40 + 30 + 30 + 40 bases
  EXPECT_EQ(b.run("e 141\ne 140\n"), "\nExplore database:\n> size 141 is out of range (1 to 140).\n> > \n");
  EXPECT_TRUE(fragment_graph_is_bubble_start(b.graph, 0));
}

// A node that a command removed is refused by name by every command that
// takes a node; the commands on its fragment still answer.
TEST(Explorer, RemovedNodeIsRefused) {
  const std::string removed = "Node 4 has been removed from the graph.\n";
  for (const char *line : {"d 4", "g 4", "l 4", "y 4", "v 4", "s 4 2", "t 0 4", "w 1,4", "m 4", "u 4", "b 4 0 1",
                           "c 4 0 1"}) {
    TipGraph t;
    ASSERT_EQ(t.run("y 4\n"), "\nExplore database:\n> > \n");
    ASSERT_TRUE(fragment_graph_is_disabled(t.graph, 4));
    const auto edges = edge_set(t.graph);
    EXPECT_EQ(t.run(std::string(line) + "\n"), "\nExplore database:\n> " + removed + "> \n") << line;
    EXPECT_EQ(edge_set(t.graph), edges) << line;
  }
  TipGraph t;
  const std::string out = t.run("y 4\nn 4\nr 4\nj 4\np 4\nz 4\n");
  EXPECT_NE(out.find("> 30:\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\ncontig: "), std::string::npos) << out;
  EXPECT_NE(out.find(">        4\n> No read pair information loaded.\n> Average neighbour count 3\n"),
            std::string::npos)
      << out;
}

// Every command of the help does what its line says with arguments of the
// form the line shows: no refusal of any kind. The table names each
// command of the help once, so a help line without a working command (or a
// command the help does not list) fails here.
TEST(Explorer, EveryHelpLineWorksAsShown) {
  const std::vector<std::string> lines = {
      "h", "q", "i", "n 2", "r 1", "p 0", "j 2", "f acgt", "d 1", "g 1'", "a 0 1", "b 1 0 1", "c 1 0 1",
      "w 1,2", "x", "y 4", "k 3 40", "v 1", "o", "s 1 2", "e 20", "z 2", "m 1,2"};
  std::string letters;
  for (const std::string &line : lines) letters += line[0];
  std::string listed;
  const std::string help = kHelp;
  for (size_t at = 0; at < help.size(); at = help.find('\n', at) + 1) listed += help[at + 1];
  EXPECT_EQ(letters, listed);
  for (const std::string &line : lines) {
    InScratch at;
    Session s;
    const std::string out = s.run(line + "\n", nullptr, 10, nullptr, fake_paired_optimize);
    for (const char *refusal : {"Unknown command", "syntax:", "out of range", "Negative id", "too large",
                                "Unexpected", "has been removed", "given twice", "not available"}) {
      EXPECT_EQ(out.find(refusal), std::string::npos) << line << "\n" << out;
    }
  }
}

}  // namespace

namespace {

using namespace graph_test;

// The neighbour collection as a plain recursion over every path of up to
// maximum - depth steps (next edges' targets, then prev edges' sources),
// listing each index the first time a path meets it unmarked. Its work
// grows with the paths, so it serves as the model on small graphs only.
void model_collect(const fragment_graph_t *g, oriented_id_t a, int32_t depth, int32_t maximum,
                   std::set<uint32_t> *marked, std::vector<oriented_id_t> *list) {
  if (depth >= maximum) return;
  std::vector<oriented_id_t> reached;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(g, a); e != kOrientedIdNone;
       e = fragment_graph_get_sibling_next_edge(g, e)) {
    reached.push_back(fragment_graph_get_edge_to_node(g, e));
  }
  for (oriented_id_t e = fragment_graph_get_first_prev_edge(g, a); e != kOrientedIdNone;
       e = fragment_graph_get_sibling_prev_edge(g, e)) {
    reached.push_back(fragment_graph_get_edge_from_node(g, e));
  }
  for (const oriented_id_t x : reached) {
    if (marked->insert(fragment_graph_node_index(x)).second) list->push_back(x);
    model_collect(g, x, depth + 1, maximum, marked, list);
  }
}

std::string model_average(const fragment_graph_t *g, int32_t depth) {
  long long sum = 0, nodes = 0;
  for (int32_t i = 0; i < g->node_count; i++) {
    if (fragment_graph_is_disabled(g, static_cast<oriented_id_t>(i))) continue;
    std::set<uint32_t> marked{static_cast<uint32_t>(i)};
    std::vector<oriented_id_t> list;
    model_collect(g, static_cast<oriented_id_t>(i), 0, depth, &marked, &list);
    sum += static_cast<long long>(list.size());
    nodes++;
  }
  return "Average neighbour count " + std::to_string(nodes == 0 ? 0 : sum / nodes) + "\n";
}

// The partial graph of 's' as a plain recursion over every path.
using ItemSet = std::set<std::tuple<oriented_id_t, oriented_id_t, int32_t>>;
void model_partial(const fragment_graph_t *g, ItemSet *nodes, ItemSet *edges, oriented_id_t node,
                   oriented_id_t previous, int32_t depth, int32_t max_depth) {
  if (depth == 0) nodes->insert({node, kOrientedIdNone, 0});
  for (oriented_id_t e = fragment_graph_get_first_next_edge(g, node); e != kOrientedIdNone;
       e = fragment_graph_get_sibling_next_edge(g, e)) {
    const oriented_id_t to = fragment_graph_get_edge_to_node(g, e);
    if (to == previous) continue;
    const int32_t d = fragment_graph_get_edge_distance(g, e);
    if (node > rev(to)) {
      edges->insert({rev(to), rev(node), d});
    } else {
      edges->insert({node, to, d});
    }
    nodes->insert({to, kOrientedIdNone, 0});
    if (depth < max_depth - 1) {
      model_partial(g, nodes, edges, to, node, depth + 1, max_depth);
      model_partial(g, nodes, edges, rev(to), rev(node), depth + 1, max_depth);
    }
  }
}

ItemSet items_of(rb_tree_t *tree) {
  ItemSet out;
  for (rb_tree_node_t *n = rb_tree_is_empty(tree) ? nullptr : rb_tree_first(tree); n != nullptr; n = rb_tree_next(n)) {
    const auto *item = static_cast<const partial_graph_item_t *>(n->item);
    out.insert({item->a, item->b, item->distance});
  }
  return out;
}

// The partial graph's node and edge sets from partial_graph_collect.
std::pair<ItemSet, ItemSet> partial_of(const fragment_graph_t *g, oriented_id_t node, int32_t max_depth) {
  rb_tree_t *nodes = rb_tree_new(partial_graph_compare_nodes, partial_graph_free_item);
  rb_tree_t *edges = rb_tree_new(partial_graph_compare_edges, partial_graph_free_item);
  partial_graph_collect(g, nodes, edges, node, kOrientedIdNone, 0, max_depth);
  std::pair<ItemSet, ItemSet> sets{items_of(nodes), items_of(edges)};
  rb_tree_free_with_items(nodes);
  rb_tree_free_with_items(edges);
  return sets;
}

// Small random graphs with branchings, cycles, self loops, edges to the
// reverse strand and a removed node: the walks of 'z' and 's' find what
// the recursion over every path finds.
TEST(ExplorerWalks, MatchTheRecursionOverEveryPath) {
  std::mt19937 rng(17);
  for (int round = 0; round < 20; round++) {
    const int32_t n = 12;
    fragment_graph_t *g = fragment_graph_new(n, 20);
    for (int k = 0; k < 16; k++) {
      const auto a = static_cast<oriented_id_t>(rng() % n) | (rng() % 2 == 0 ? 0 : R);
      const auto b = static_cast<oriented_id_t>(rng() % n) | (rng() % 2 == 0 ? 0 : R);
      fragment_graph_add_edge(g, a, b, -static_cast<int32_t>(rng() % 19));
    }
    fragment_graph_disable_node(g, static_cast<oriented_id_t>(rng() % n));
    for (int32_t depth = 0; depth <= 5; depth++) {
      EXPECT_EQ(printed([&] { fragment_graph_print_neighbour_average(g, depth); }), model_average(g, depth))
          << round << " " << depth;
      for (const oriented_id_t start : {oriented_id_t{0}, oriented_id_t{3} | R}) {
        if (fragment_graph_is_disabled(g, start)) continue;
        std::set<uint32_t> marked{fragment_graph_node_index(start)};
        std::vector<oriented_id_t> model;
        model_collect(g, start, 0, depth, &marked, &model);
        std::set<uint32_t> want;
        for (const oriented_id_t x : model) want.insert(fragment_graph_node_index(x));
        int32_t count = 0, capacity = 4;
        auto *list = static_cast<oriented_id_t *>(ryx_malloc(static_cast<size_t>(capacity) * sizeof(oriented_id_t)));
        fragment_graph_collect_node_neighbours(g, start, depth, &list, &count, &capacity);
        std::set<uint32_t> got;
        for (int32_t i = 0; i < count; i++) got.insert(fragment_graph_node_index(list[i]));
        ryx_free(list);
        EXPECT_EQ(got, want) << round << " " << depth;
        EXPECT_EQ(static_cast<size_t>(count), want.size()) << round << " " << depth;
        EXPECT_EQ(fragment_graph_check_marks(g, kOrientedIdNone), 1);
        ItemSet nodes, edges;
        model_partial(g, &nodes, &edges, start, kOrientedIdNone, 0, depth);
        EXPECT_EQ(partial_of(g, start, depth), std::make_pair(nodes, edges)) << round << " " << depth;
      }
    }
    fragment_graph_free(g);
  }
}

// A node marked before the collection is passed through but not listed; an
// unmarked start is listed when a walk comes back to it.
TEST(ExplorerWalks, CollectionPassesMarkedNodes) {
  fragment_graph_t *g = fragment_graph_new(4, 20);
  fragment_graph_add_edge(g, 0, 1, -19);
  fragment_graph_add_edge(g, 1, 2, -19);
  fragment_graph_add_edge(g, 2, 3, -19);
  fragment_graph_set_mark2(g, 1);
  int32_t count = 0, capacity = 1;
  auto *list = static_cast<oriented_id_t *>(ryx_malloc(sizeof(oriented_id_t)));
  fragment_graph_collect_neighbours(g, 0, 0, 3, &list, &count, &capacity);
  std::vector<oriented_id_t> listed(list, list + count);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<oriented_id_t>{0, 2, 3}));
  EXPECT_TRUE(fragment_graph_get_mark2(g, 0));
  EXPECT_TRUE(fragment_graph_get_mark2(g, 3));
  // Depths at or past the maximum collect nothing.
  count = 0;
  fragment_graph_collect_neighbours(g, 3, 5, 3, &list, &count, &capacity);
  EXPECT_EQ(count, 0);
  ryx_free(list);
  fragment_graph_free(g);
}

// 0 -> 1 -> ... -> 199999: a walk that recursed once per step would need
// some 200 000 stack frames.
struct LongChain {
  static constexpr int32_t kNodes = 200000;
  fragment_graph_t *graph;
  LongChain() : graph(fragment_graph_new(kNodes, 20)) {
    for (int32_t i = 0; i + 1 < kNodes; i++) {
      fragment_graph_add_edge(graph, static_cast<oriented_id_t>(i), static_cast<oriented_id_t>(i + 1), -19);
    }
  }
  ~LongChain() { fragment_graph_free(graph); }
};

TEST(ExplorerWalks, LongChainIsWalkedWithoutRecursion) {
  LongChain c;
  const int32_t n = LongChain::kNodes;
  // Depths that cover the chain cost one pass: every node sees all others.
  for (const int32_t depth : {n - 1, INT32_MAX}) {
    EXPECT_EQ(printed([&] { fragment_graph_print_neighbour_average(c.graph, depth); }),
              "Average neighbour count " + std::to_string(n - 1) + "\n");
  }
  for (const oriented_id_t start : {oriented_id_t{0}, static_cast<oriented_id_t>(n - 1) | R}) {
    int32_t count = 0, capacity = 16;
    auto *list = static_cast<oriented_id_t *>(ryx_malloc(static_cast<size_t>(capacity) * sizeof(oriented_id_t)));
    fragment_graph_collect_node_neighbours(c.graph, start, n, &list, &count, &capacity);
    EXPECT_EQ(count, n - 1);
    ryx_free(list);
  }
  EXPECT_EQ(fragment_graph_check_marks(c.graph, kOrientedIdNone), 1);
  // The partial graph of 's' 50 000 steps deep from the far end, read
  // backwards: its sets are the slow part, the depth is what matters.
  const int32_t steps = 50000;
  rb_tree_t *nodes = rb_tree_new(partial_graph_compare_nodes, partial_graph_free_item);
  rb_tree_t *edges = rb_tree_new(partial_graph_compare_edges, partial_graph_free_item);
  partial_graph_collect(c.graph, nodes, edges, static_cast<oriented_id_t>(n - 1) | R, kOrientedIdNone, 0, steps);
  EXPECT_EQ(rb_tree_get_count(nodes), static_cast<uint64_t>(steps + 1));
  EXPECT_EQ(rb_tree_get_count(edges), static_cast<uint64_t>(steps));
  rb_tree_free_with_items(nodes);
  rb_tree_free_with_items(edges);
}

// Walks of depth 1000 from each of 200 000 nodes would look at 800 million
// edges: the analysis stops at its budget and says so, with the mean of
// the nodes it walked (node i sees min(i, 1000) nodes before it and 1000
// after it near the start of the chain).
TEST(ExplorerWalks, NeighbourAnalysisStopsAtItsBudget) {
  LongChain c;
  const int32_t n = LongChain::kNodes;
  const std::string out =
      printed([&] { fragment_graph_print_neighbour_average_bounded(c.graph, 1000, 1000000); });
  long long average = -1, walked = -1, live = -1;
  int depth = -1;
  ASSERT_EQ(sscanf(out.c_str(),
                   "Average neighbour count %lld\nStopped after %lld of %lld nodes: the walks of depth %d are too "
                   "long for this graph.\n",
                   &average, &walked, &live, &depth),
            4)
      << out;
  EXPECT_EQ(live, n);
  EXPECT_EQ(depth, 1000);
  ASSERT_GT(walked, 0);
  EXPECT_LT(walked, 1000000 / 2000 + 1);
  long long sum = 0;
  for (long long i = 0; i < walked; i++) sum += std::min(i, 1000LL) + 1000;
  EXPECT_EQ(average, sum / walked);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

}  // namespace
