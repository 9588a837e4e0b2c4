// Walks whose depth follows the input, each run on a thread with a small
// stack over an input far deeper than that stack would hold as recursion:
// a bubble whose branches have thousands of nodes, a bubble of thousands of
// diamonds in series (as many paths as 2 to that power), a read path along
// thousands of nodes, and bubble marks that run round a cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <random>

#include "component_test_util.h"
#include "denovo/graph/component_build.h"
#include "denovo/graph/component_expansion.h"
#include "denovo/graph/fragment_graph_bubbles.h"
#include "denovo/graph/fragment_graph_build.h"
#include "denovo/graph/fragment_graph_check.h"
#include "denovo/graph/weak_edges.h"
#include "test_support.h"

namespace {

using namespace graph_test;
using ryx_test::run_with_stack;

// A bubble from s = 0 to t = 2n + 1 through an upper branch 1 ... n and a
// lower branch n + 1 ... 2n. Nodes have 30 bases and edges overlap by 20,
// except the last edge of the lower branch (19), so the gap from s to t is
// 10n - 20 along the upper branch and 10n - 19 along the lower one. Reads
// support every upper edge 5 times except the middle one (2 times), and
// every lower edge 3 times.
struct LongBubble : WindowFixture {
  int32_t n;
  explicit LongBubble(int32_t branch)
      : WindowFixture(std::vector<uint32_t>(2 * branch + 2, 30), edges(branch), reads(branch)), n(branch) {}
  oriented_id_t upper(int32_t i) const { return static_cast<oriented_id_t>(1 + i); }
  oriented_id_t lower(int32_t i) const { return static_cast<oriented_id_t>(1 + n + i); }
  oriented_id_t t() const { return static_cast<oriented_id_t>(2 * n + 1); }

  static std::vector<Edge> edges(int32_t n) {
    std::vector<Edge> out;
    const auto t = static_cast<oriented_id_t>(2 * n + 1);
    for (oriented_id_t first : {1u, static_cast<oriented_id_t>(n + 1)}) {
      out.emplace_back(0, first, -20);
      for (int32_t i = 0; i + 1 < n; i++) out.emplace_back(first + i, first + i + 1, -20);
      out.emplace_back(first + n - 1, t, first == 1 ? -20 : -19);
    }
    return out;
  }
  static std::vector<PathReads> reads(int32_t n) {
    std::vector<PathReads> out;
    int32_t k = 0;
    for (const auto &[from, to, d] : edges(n)) {
      const bool upper = k <= n;
      out.push_back({{from, to}, {d}, upper ? (k == n / 2 ? 2 : 5) : 3});
      k++;
    }
    return out;
  }
  // s's edge into the upper or the lower branch.
  oriented_id_t edge_into(oriented_id_t first) const {
    for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, 0); e != kOrientedIdNone;
         e = fragment_graph_get_sibling_next_edge(graph, e))
      if (fragment_graph_get_edge_to_node(graph, e) == first) return e;
    return kOrientedIdNone;
  }
  void mark_by_hand() {
    graph->nodes[0].flags |= kGraphBubbleStartBit;
    for (int32_t i = 1; i <= 2 * n; i++) graph->nodes[i].flags |= kGraphBubbleNodeBit;
    graph->nodes[t()].flags |= kGraphBubbleEndBit;
  }
  // The nodes met following first next edges from s up to t.
  std::vector<oriented_id_t> first_edge_walk() const {
    std::vector<oriented_id_t> out;
    for (oriented_id_t x = 0; x != t() && out.size() <= static_cast<size_t>(2 * n + 2);) {
      const oriented_id_t e = fragment_graph_get_first_next_edge(graph, x);
      if (e == kOrientedIdNone) break;
      x = fragment_graph_get_edge_to_node(graph, e);
      out.push_back(x);
    }
    return out;
  }
};

constexpr int32_t kBranch = 2500;

// The path search, the bubble marking and check, branch support and the
// best-branch order over branches of kBranch nodes.
TEST(DeepWalks, LongBubbleIsMarkedAndOrdered) {
  LongBubble b(kBranch);
  const int32_t n = b.n;
  run_with_stack(kSmallStack, [&] {
    int32_t low = 0, high = 0, budget = 0;
    EXPECT_EQ(fragment_graph_path_search(b.graph, 0, b.t(), 10 * n, &low, &high, &budget), 1);
    EXPECT_EQ(low, 10 * n - 20);
    EXPECT_EQ(high, 10 * n - 19);
    EXPECT_EQ(budget, 2);
    // One base short for the lower branch.
    EXPECT_EQ(fragment_graph_path_search(b.graph, 0, b.t(), 10 * n - 20, &low, &high, &budget), 0);

    fragment_graph_set_bubbles(b.graph, b.info, 10 * n, 2 * n, 0);
    EXPECT_TRUE(fragment_graph_is_bubble_start(b.graph, 0));
    EXPECT_TRUE(fragment_graph_is_bubble_end(b.graph, b.t()));
    int32_t inside = 0;
    for (int32_t i = 1; i <= 2 * n; i++) inside += fragment_graph_is_bubble_node(b.graph, static_cast<oriented_id_t>(i));
    EXPECT_EQ(inside, 2 * n);
    EXPECT_EQ(fragment_graph_check_bubbles(b.graph, kOrientedIdNone), 1);
    EXPECT_EQ(fragment_graph_reaches_bubble_end(b.graph, 0), 1);
    EXPECT_EQ(fragment_graph_reaches_bubble_end(b.graph, rev(b.t())), 1);

    // The upper branch is as strong as its middle edge (2), the lower as
    // its edges (3), although the upper branch starts stronger.
    EXPECT_EQ(fragment_graph_get_branch_support(b.graph, b.info, b.edge_into(b.upper(0))), 2);
    EXPECT_EQ(fragment_graph_get_branch_support(b.graph, b.info, b.edge_into(b.lower(0))), 3);
    fragment_graph_keep_best_branch(b.graph, b.info, 0);
    std::vector<oriented_id_t> lower_walk;
    for (int32_t i = 0; i < n; i++) lower_walk.push_back(b.lower(i));
    lower_walk.push_back(b.t());
    EXPECT_EQ(b.first_edge_walk(), lower_walk);
  });
  EXPECT_TRUE(b.marks_clear());
}

// A branch that runs into a node whose only next edge is a loop onto
// itself (as a tandem repeat at the end of what the reads cover leaves):
// with a size near the 32-bit limit the search goes round the loop until
// its depth bound, 100000 levels, and fails; no bubble is marked.
TEST(DeepWalks, SearchRoundALoopWithoutExit) {
  WindowFixture f({30, 30, 30, 30}, {{0, 1, -20}, {0, 2, -20}, {2, 3, -20}, {3, 3, -27}});
  run_with_stack(kSmallStack, [&] {
    int32_t low = 0, high = 0, budget = 0;
    EXPECT_EQ(fragment_graph_path_search(f.graph, 0, 1, INT32_MAX, &low, &high, &budget), 0);
    fragment_graph_set_bubbles(f.graph, f.info, INT32_MAX, INT32_MAX / 5, 0);
  });
  for (int32_t i = 0; i < 4; i++) EXPECT_EQ(f.graph->nodes[i].flags & 0x1C, 0) << i;
}

// The window builder's walks through the same bubble: the bubble's nodes,
// the re-marking list, the branches that only run into the window, and the
// component index of the border nodes it reaches.
TEST(DeepWalks, LongBubbleWindowBuilderWalks) {
  LongBubble b(kBranch);
  b.mark_by_hand();
  const int32_t n = b.n;
  std::vector<oriented_id_t> upper, lower;
  for (int32_t i = 0; i < n; i++) {
    upper.push_back(b.upper(i));
    lower.push_back(b.lower(i));
  }
  run_with_stack(kSmallStack, [&] {
    int32_t count = 0, capacity = 1;
    auto *buffer = static_cast<oriented_id_t *>(ryx_malloc(sizeof(oriented_id_t)));
    EXPECT_EQ(get_bubble_nodes2(b.graph, 0, &buffer, &count, &capacity), b.t());
    std::vector<oriented_id_t> expected = upper;
    expected.insert(expected.end(), lower.begin(), lower.end());
    EXPECT_EQ(std::vector<oriented_id_t>(buffer, buffer + count), expected);
    for (int32_t i = 0; i < count; i++) fragment_graph_clear_mark6(b.graph, buffer[i]);
    ryx_free(buffer);

    component_set_outer_bubble_check_nodes_sub2(b.context, b.graph, 0);
    expected = upper;
    expected.push_back(b.t());
    expected.insert(expected.end(), lower.begin(), lower.end());
    EXPECT_EQ(std::vector<oriented_id_t>(b.context->bubble_check_nodes,
                                         b.context->bubble_check_nodes + b.context->bubble_check_count),
              expected);
    component_window_clear_bubble_check_marks(b.context);
    component_window_clear_bubble_check_nodes(b.context);

    // With t in the window every branch runs into it: the nodes in the
    // order the walk leaves them, s last, and the two edges into t.
    for (const bool t_in_window : {true, false}) {
      if (t_in_window) fragment_graph_set_mark1(b.graph, b.t());
      int32_t nodes = 0, node_capacity = 1, edges = 0, edge_capacity = 1;
      auto *node_list = static_cast<oriented_id_t *>(ryx_malloc(sizeof(oriented_id_t)));
      auto *edge_list = static_cast<oriented_id_t *>(ryx_malloc(sizeof(oriented_id_t)));
      const int reaches_outside = component_remove_bubble_death_end(b.graph, 0, &node_list, &nodes, &node_capacity,
                                                                    &edge_list, &edges, &edge_capacity);
      expected.assign(upper.rbegin(), upper.rend());
      expected.insert(expected.end(), lower.rbegin(), lower.rend());
      expected.push_back(0);
      if (!t_in_window) expected.clear();
      EXPECT_EQ(reaches_outside != 0, !t_in_window);
      EXPECT_EQ(std::vector<oriented_id_t>(node_list, node_list + nodes), expected);
      EXPECT_EQ(edges, t_in_window ? 2 : 0);
      for (int32_t i = 0; i < edges; i++) EXPECT_EQ(fragment_graph_get_edge_to_node(b.graph, edge_list[i]), b.t());
      for (int32_t i = 0; i < nodes; i++) fragment_graph_clear_mark2(b.graph, node_list[i]);
      fragment_graph_clear_mark1(b.graph, b.t());
      ryx_free(node_list);
      ryx_free(edge_list);
    }

    // Window {t}: the ends of both branches are its border nodes on the
    // prev side, and both belong to the bubble's component.
    b.set({b.t()});
    component_window_reset_component_index(b.context);
    fragment_graph_set_mark1(b.graph, b.t());
    component_set_bubble_component_index(b.context, b.graph, 0, 7);
    fragment_graph_clear_mark1(b.graph, b.t());
    EXPECT_EQ(get_component_index(b.context, rev(b.upper(n - 1))), 7);
    EXPECT_EQ(get_component_index(b.context, rev(b.lower(n - 1))), 7);
  });
  EXPECT_TRUE(b.marks_clear());
}

// One bubble of k diamonds in series: a_i -> {u_i, l_i} -> a_i+1, with
// a_0 the start and a_k the end. Branch support takes the best of 2^k
// paths; the model adds the diamonds up from the end.
TEST(DeepWalks, BranchSupportOfDiamondsInSeries) {
  constexpr int32_t k = 3000;
  auto a = [](int32_t i) { return static_cast<oriented_id_t>(3 * i); };
  auto u = [](int32_t i) { return static_cast<oriented_id_t>(3 * i + 1); };
  auto l = [](int32_t i) { return static_cast<oriented_id_t>(3 * i + 2); };
  std::mt19937 rng(5);
  std::vector<Edge> edges;
  std::vector<PathReads> reads;
  std::vector<std::array<int32_t, 4>> support(k);  // a-u, u-a', a-l, l-a'
  for (int32_t i = 0; i < k; i++) {
    const oriented_id_t from[4] = {a(i), u(i), a(i), l(i)};
    const oriented_id_t to[4] = {u(i), a(i + 1), l(i), a(i + 1)};
    for (int j = 0; j < 4; j++) {
      support[i][j] = 1 + static_cast<int32_t>(rng() % 9);
      edges.emplace_back(from[j], to[j], -20);
      reads.push_back({{from[j], to[j]}, {-20}, support[i][j]});
    }
  }
  WindowFixture f(std::vector<uint32_t>(3 * k + 1, 30), edges, reads);
  f.graph->nodes[0].flags |= kGraphBubbleStartBit;
  for (int32_t x = 1; x < 3 * k; x++) f.graph->nodes[x].flags |= kGraphBubbleNodeBit;
  f.graph->nodes[3 * k].flags |= kGraphBubbleEndBit;

  // best[i]: the best branch support from a_i on (none past the end).
  std::vector<int32_t> up(k), low(k), best(k + 1, INT_MAX);
  for (int32_t i = k - 1; i >= 0; i--) {
    up[i] = std::min({support[i][0], support[i][1], best[i + 1]});
    low[i] = std::min({support[i][2], support[i][3], best[i + 1]});
    best[i] = std::max(up[i], low[i]);
  }
  std::vector<oriented_id_t> chosen;
  for (int32_t i = 0; i < k; i++) {
    chosen.push_back(low[i] > up[i] ? l(i) : u(i));  // the earlier edge keeps a tie
    chosen.push_back(a(i + 1));
  }
  const oriented_id_t into_upper = fragment_graph_get_first_next_edge(f.graph, 0);
  const oriented_id_t into_lower = fragment_graph_get_sibling_next_edge(f.graph, into_upper);
  ASSERT_EQ(fragment_graph_get_edge_to_node(f.graph, into_upper), u(0));
  ASSERT_EQ(fragment_graph_get_edge_to_node(f.graph, into_lower), l(0));
  run_with_stack(kSmallStack, [&] {
    EXPECT_EQ(fragment_graph_get_branch_support(f.graph, f.info, into_upper), up[0]);
    EXPECT_EQ(fragment_graph_get_branch_support(f.graph, f.info, into_lower), low[0]);
    fragment_graph_keep_best_branch(f.graph, f.info, 0);
  });
  std::vector<oriented_id_t> walked;
  for (oriented_id_t x = 0; x != a(k) && walked.size() < chosen.size();) {
    x = fragment_graph_get_edge_to_node(f.graph, fragment_graph_get_first_next_edge(f.graph, x));
    walked.push_back(x);
  }
  EXPECT_EQ(walked, chosen);
}

// A read path of n elements along a chain 0 -> 1 -> ... -> n - 1 (edges
// at -20), with the variations of the table.
TEST(DeepWalks, ReadFollowsALongChain) {
  constexpr int32_t n = 20000;
  struct Case {
    const char *what;
    int32_t last_distance;   // of the read's last step
    int32_t branch_at;       // a second next edge at this node (-1: none)
    int32_t dead_copy_at;    // a copy of this node's fragment without next edges, tried first (-1: none)
    int expected;
  } cases[] = {
      {"the whole path is there", -20, -1, -1, 1},
      {"the last step is one base off", -21, -1, -1, 0},
      {"a branch outside bubbles on the way", -20, n / 2, -1, 3},
      {"a copy that ends is tried first", -20, -1, n / 3, 3},
  };
  for (const Case &c : cases) {
    std::vector<Edge> edges;
    for (int32_t i = 0; i + 1 < n; i++) edges.emplace_back(i, i + 1, -20);
    if (c.branch_at >= 0) edges.emplace_back(c.branch_at, n, -20);
    PathReads path;
    for (int32_t i = 0; i < n; i++) path.fragments.push_back(static_cast<oriented_id_t>(i));
    path.distances.assign(n - 1, -20);
    path.distances.back() = c.last_distance;
    WindowFixture f(std::vector<uint32_t>(n + 1, 30), edges, {path});
    if (c.dead_copy_at >= 0) {
      const oriented_id_t copy = fragment_graph_new_node(f.graph, static_cast<oriented_id_t>(c.dead_copy_at));
      fragment_graph_add_edge(f.graph, static_cast<oriented_id_t>(c.dead_copy_at - 1), copy, -20);
      ASSERT_EQ(fragment_graph_get_edge_to_node(
                    f.graph, fragment_graph_get_first_next_edge(f.graph, static_cast<oriented_id_t>(c.dead_copy_at - 1))),
                copy)
          << c.what;
    }
    const read_ptr_t start = read_info_get_occurrence(f.info, 0, 0);
    int got = -1;
    run_with_stack(kSmallStack, [&] { got = fragment_graph_read_follows_graph(f.graph, f.info, start, 0); });
    EXPECT_EQ(got, c.expected) << c.what;
    // Backwards from the last element along the reverse strand.
    const read_ptr_t last = read_info_get_occurrence(f.info, static_cast<oriented_id_t>(n - 1), 0);
    run_with_stack(kSmallStack, [&] {
      got = fragment_graph_read_follows_graph_reverse(f.graph, f.info, last, static_cast<oriented_id_t>(n - 1));
    });
    EXPECT_EQ(got != 0, c.last_distance == -20) << c.what;
  }
}

// Bubble marks round a cycle (1 -> 2 -> 3 -> 1 after the start 0, no end):
// a recursion would never come back. The test says the end is not reached,
// branch support and the best-branch walk finish, and the window builder's
// walks end with their failure messages.
TEST(DeepWalksDeathTest, BubbleMarksRoundACycle) {
  WindowFixture f({30, 30, 30, 30}, {{0, 1, -20}, {1, 2, -20}, {2, 3, -20}, {3, 1, -20}},
                  {{{0, 1, 2, 3, 1}, {-20, -20, -20, -20}, 4}, {{0, 1}, {-20}, 2}});
  f.graph->nodes[0].flags |= kGraphBubbleStartBit;
  for (int32_t x = 1; x <= 3; x++) f.graph->nodes[x].flags |= kGraphBubbleNodeBit;
  EXPECT_EQ(fragment_graph_reaches_bubble_end(f.graph, 0), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(fragment_graph_check_bubbles(f.graph, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Node 0 is bubble start node but bubble end could not be reached\n");
  // Supports: 0 -> 1 six reads, every other edge four.
  EXPECT_EQ(fragment_graph_get_branch_support(f.graph, f.info, fragment_graph_get_first_next_edge(f.graph, 0)), 4);
  fragment_graph_keep_best_branch(f.graph, f.info, 0);

  struct Case {
    const char *what;
    std::function<void()> walk;
    const char *message;
  } cases[] = {
      {"outer bubble check", [&] { component_set_outer_bubble_check_nodes_sub2(f.context, f.graph, 0); },
       "error, component_set_outer_bubble_check_nodes_sub2"},
      {"branches into the window",
       [&] {
         int32_t nc = 0, ncap = 1, ec = 0, ecap = 1;
         auto *nodes = static_cast<oriented_id_t *>(ryx_malloc(sizeof(oriented_id_t)));
         auto *edges = static_cast<oriented_id_t *>(ryx_malloc(sizeof(oriented_id_t)));
         component_remove_bubble_death_end(f.graph, 0, &nodes, &nc, &ncap, &edges, &ec, &ecap);
       },
       "error, component_remove_bubble_death_end"},
      {"component index", [&] { component_set_bubble_component_index(f.context, f.graph, 0, 0); },
       "error, component_set_bubble_component_index 1"},
      {"bubble nodes",
       [&] {
         int32_t count = 0, capacity = 1;
         auto *buffer = static_cast<oriented_id_t *>(ryx_malloc(sizeof(oriented_id_t)));
         get_bubble_nodes2(f.graph, 0, &buffer, &count, &capacity);
       },
       "error, get_bubble_nodes2"},
  };
  for (const Case &c : cases) EXPECT_EXIT(ON_STDOUT(c.walk()), testing::ExitedWithCode(1), c.message) << c.what;
}

}  // namespace
