// The window builder: component paths and their dominance rule, builder
// trees, the build walks' crossings, and component_build on small windows
// (separation of components, unchanged windows, bubbles around the window,
// the reachable build), always followed by the graph checks.
#include "denovo/graph/component_build.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "component_test_util.h"
#include "test_support.h"
#include "denovo/graph/component_builder_trees.h"
#include "denovo/graph/component_paths.h"
#include "denovo/graph/components.h"
#include "denovo/graph/fragment_graph_bubbles.h"
#include "denovo/graph/fragment_graph_not_done.h"

namespace {

using namespace graph_test;

// Number of node paths of the live graph that spell the read: nodes
// carrying its fragments joined by edges at its distances.
int runs_from(const fragment_graph_t *g, oriented_id_t n, const std::vector<oriented_id_t> &frags,
              const std::vector<int32_t> &dists, size_t i) {
  // Base case: every fragment of the read has been matched, so this is one complete run. Because
  // each matching branch is counted, a read that can be spelled along two parallel routes returns
  // 2 rather than 1.
  if (i == frags.size()) return 1;
  int found = 0;
  // Walks the sibling list of n's next edges. Only edges whose target carries frags[i] at the
  // oriented level, and whose distance equals dists[i - 1], extend the run.
  for (oriented_id_t e = fragment_graph_get_first_next_edge(g, n); e != kOrientedIdNone;
       e = fragment_graph_get_sibling_next_edge(g, e)) {
    const oriented_id_t t = fragment_graph_get_edge_to_node(g, e);
    if (fragment_graph_get_node_fragment(g, t) == frags[i] && fragment_graph_get_edge_distance(g, e) == dists[i - 1])
      found += runs_from(g, t, frags, dists, i + 1);
  }
  return found;
}

// Counts runs from every possible start. frags[0] must exist, so the read must have at least one
// fragment.
int runs(const fragment_graph_t *g, const std::vector<oriented_id_t> &frags, const std::vector<int32_t> &dists) {
  int found = 0;
  // Iterates over node slots. Each enabled slot is tried as a start on both strands, s and s | R.
  for (int32_t s = 0; s < g->node_count; s++) {
    // Disabled slots are never used as starts, so window nodes that were replaced by copies add
    // nothing here.
    if (fragment_graph_is_disabled(g, static_cast<oriented_id_t>(s))) continue;
    for (oriented_id_t n : {static_cast<oriented_id_t>(s), static_cast<oriented_id_t>(s) | R})
      if (fragment_graph_get_node_fragment(g, n) == frags[0]) found += runs_from(g, n, frags, dists, 1);
  }
  return found;
}

// Live nodes carrying the fragment on either strand.
int live_copies(const fragment_graph_t *g, oriented_id_t fragment) {
  // Compares node indices of the fragments, so a copy on either strand counts. Each enabled slot
  // is counted once.
  int n = 0;
  for (int32_t s = 0; s < g->node_count; s++)
    if (!fragment_graph_is_disabled(g, static_cast<oriented_id_t>(s)) &&
        fragment_graph_node_index(g->nodes[s].fragment) == fragment_graph_node_index(fragment))
      n++;
  return n;
}

// Every node that is listed for the next pass: the current list is drained
// first, then the next one.
std::set<oriented_id_t> drain(fragment_graph_t *g) {
  std::set<oriented_id_t> out;
  // Pulls nodes until the not-done source reports kOrientedIdNone. The set removes any node
  // returned twice.
  for (oriented_id_t n; (n = fragment_graph_get_not_done_node(g)) != kOrientedIdNone;) out.insert(n);
  return out;
}

// Runs the post-build invariants shared by every component_build test. The three graph checks must
// return 1 and the sorted check 0. The window must have given back all its scratch, builder tree
// entries, component paths and bubble check nodes.
void expect_checks_pass(const WindowFixture &f, const char *what) {
  EXPECT_EQ(fragment_graph_check_links(f.graph, kOrientedIdNone), 1) << what;
  EXPECT_EQ(fragment_graph_check_bubbles(f.graph, kOrientedIdNone), 1) << what;
  EXPECT_EQ(fragment_graph_check_marks(f.graph, kOrientedIdNone), 1) << what;
  EXPECT_EQ(fragment_graph_check_sorted(f.graph), 0) << what;
  EXPECT_EQ(f.context->int_scratch.used, 0) << what;
  EXPECT_EQ(f.context->u64_scratch.used, 0) << what;
  const component_tree_set_t *t = f.context->builder_trees;
  // The node, interior edge and border edge counts are summed, so a leftover entry of any kind
  // fails this check.
  EXPECT_EQ(t->node_count + t->edge_count + t->border_edge_count, 0) << what;
  EXPECT_EQ(f.context->component_path_count, 0) << what;
  EXPECT_EQ(f.context->bubble_check_count, 0) << what;
}

// Takes a copy of p and sets how many identical reads it stands for. It returns that copy as a
// one-element vector so that join can concatenate several of them.
std::vector<PathReads> times(PathReads p, int n) {
  p.reads = n;
  return {p};
}

// Concatenates the read groups in the order given. The fixture therefore sees the reads in this
// order.
std::vector<PathReads> join(std::initializer_list<std::vector<PathReads>> parts) {
  std::vector<PathReads> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------
// Component paths

component_path_one *path_of(component_window_t *c, const std::vector<Step> &steps, int32_t component, int32_t count,
                            uint64_t start = 0, uint64_t a = 0, uint64_t b = 0) {
  // Builds a head-first chain over a vector whose size never changes after this line, so the next
  // pointers into it stay valid. steps must not be empty, because links[0] is passed on.
  std::vector<component_chain_link_t> links(steps.size());
  // Fills from the back: links[i] points at links[i + 1], and the last link has a null next. For
  // example, steps {{0,0},{1,-5}} give links[0] -> links[1] -> null.
  for (size_t i = steps.size(); i-- > 0;)
    links[i] = {i + 1 < steps.size() ? &links[i + 1] : nullptr, steps[i].first, steps[i].second};
  // Read start 0 is the fixture's first read; the given start is set after
  // the count lookup so that made-up starts can be compared.
  component_path_one *p = component_path_one_new(c, &links[0], -1, component, 0, a, b);
  p->read_start_ptr = start;
  // Overwrites the count set by component_path_one_new, which is 1 in
  // NewReverseAndStoredOrientation. Tests can then give each path an arbitrary weight.
  p->count = count;
  return p;
}

std::vector<Step> steps_of(const component_path_one *p) {
  std::vector<Step> out;
  for (int32_t i = 0; i < p->length; i++) out.emplace_back(p->steps[i].node, p->steps[i].distance);
  return out;
}

// Appends p to the window's component path list, doubling the capacity when the list is full. For
// example, capacity 4 with 4 paths grows to 8 before the fifth is stored.
void push_path(component_window_t *c, component_path_one *p) {
  // slot is used only for its element size in the realloc below.
  component_path_one **slot = &c->component_paths[0];
  if (c->component_path_count == c->component_path_capacity) {
    c->component_path_capacity *= 2;
    c->component_paths = static_cast<component_path_one **>(
        realloc(c->component_paths, static_cast<size_t>(c->component_path_capacity) * sizeof(*slot)));
  }
  c->component_paths[c->component_path_count++] = p;
}

TEST(ComponentPaths, NewReverseAndStoredOrientation) {
  WindowFixture f({30, 30, 30}, {}, {{{0, 1, 2}, {-5, -5}}});
  component_window_t *c = f.context;
  // The chain (head first) followed by the partial path's steps.
  component_chain_link_t s1{nullptr, 1, -4};
  component_chain_link_t x{&s1, 0, 0};
  component_chain_link_t y{nullptr, 2, -7};
  // Registers y as partial path 0 for the fixture's first read entry, so
  // c->partial_paths[0].first_step refers to it.
  component_window_add_partial_path(c, &c->read_list->entries[0], &y, 0, 9);
  c->read_list->entries[0].link = -1;
  // Arguments 8 and 2 come back as read_start_index 2 and read_end_index 8, as the expectations
  // below show.
  component_path_one *p = component_path_one_new(c, &x, c->partial_paths[0].first_step, 3, 0, 8, 2);
  EXPECT_EQ(steps_of(p), (std::vector<Step>{{0, 0}, {1, -4}, {2, -7}}));
  EXPECT_EQ(p->read_start_index, 2u);
  EXPECT_EQ(p->read_end_index, 8u);
  EXPECT_EQ(p->count, 1);
  component_path_one *r = component_path_one_reverse(p);
  // Reversing flips every node's strand and reverses the order. Each distance moves to the step on
  // the far side of its edge. Forward 0 -(-4)-> 1 -(-7)-> 2 becomes 2R -(-7)-> 1R -(-4)-> 0R, and
  // the first step again has distance 0.
  EXPECT_EQ(steps_of(r), (std::vector<Step>{{2 | R, 0}, {1 | R, -7}, {0 | R, -4}}));
  EXPECT_EQ(r->component_index, 3);
  // component_add_path keeps the smaller orientation: the forward one here,
  // the reverse one for the reversed chain.
  component_add_path(c, &x, c->partial_paths[0].first_step, 3, 0, 8, 2);
  component_chain_link_t rs1{nullptr, 1 | R, -7};
  component_chain_link_t rx{&rs1, 2 | R, 0};
  component_chain_link_t ry{nullptr, 0 | R, -4};
  // Resets the partial path and chain step counters, so the reversed partial path ry is stored
  // again as partial path 0.
  c->partial_path_count = 0;
  c->chain_step_count = 0;
  component_window_add_partial_path(c, &c->read_list->entries[0], &ry, 0, 9);
  // Adding the reverse orientation stores the same forward steps as p. Both stored entries compare
  // equal to p below.
  component_add_path(c, &rx, c->partial_paths[0].first_step, 3, 0, 8, 2);
  ASSERT_EQ(c->component_path_count, 2);
  EXPECT_EQ(steps_of(c->component_paths[0]), steps_of(p));
  EXPECT_EQ(steps_of(c->component_paths[1]), steps_of(p));
  testing::internal::CaptureStdout();
  component_path_one_print(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "component_path_one (1 count, 3 length, 3 component_index, read_start_ptr 0, read_start_index 2, "
            "read_end_index 8): 0 (-4) 1 (-7) 2\n");
  component_path_one_free(p);
  component_path_one_free(r);
  // Besides freeing, this empties the window's list, which the final expectation and the fixture's
  // checks depend on.
  component_window_free_paths(c);
  EXPECT_EQ(c->component_path_count, 0);
}

TEST(ComponentPaths, CompareOrder) {
  WindowFixture f({30, 30, 30}, {}, {{{0, 1, 2}, {-5, -5}}});
  component_window_t *c = f.context;
  // Each case gives two paths and the expected sign of compare(a, b).
  struct Case {
    const char *what;
    component_path_one *a, *b;
    int sign;
  } cases[] = {
      {"component index first", path_of(c, {{5, 0}, {1, 9}}, 0, 1), path_of(c, {{0, 0}, {1, 0}}, 1, 1), -1},
      {"node unsigned: reverse after forward", path_of(c, {{0 | R, 0}}, 0, 1), path_of(c, {{1, 0}}, 0, 1), 1},
      {"distance signed", path_of(c, {{0, 0}, {1, -5}}, 0, 1), path_of(c, {{0, 0}, {1, 3}}, 0, 1), -1},
      {"a prefix first", path_of(c, {{0, 0}, {1, -5}}, 0, 1), path_of(c, {{0, 0}, {1, -5}, {2, 1}}, 0, 1), -1},
      {"read start", path_of(c, {{0, 0}}, 0, 1, 4), path_of(c, {{0, 0}}, 0, 1, 2), 1},
      {"start index ascending", path_of(c, {{0, 0}}, 0, 1, 2, 1, 9), path_of(c, {{0, 0}}, 0, 1, 2, 3, 9), -1},
      {"end index descending", path_of(c, {{0, 0}}, 0, 1, 2, 1, 9), path_of(c, {{0, 0}}, 0, 1, 2, 1, 5), -1},
      {"equal", path_of(c, {{0, 0}, {2, 4}}, 0, 1, 2, 1, 5), path_of(c, {{0, 0}, {2, 4}}, 0, 1, 2, 1, 5), 0},
  };
  // Every case is compared in both directions. This checks that the order is antisymmetric as well
  // as the expected sign.
  for (const Case &k : cases) {
    // The comparator takes the addresses of the path pointers and a null third argument. Its
    // result is reduced to -1, 0 or 1 below.
    const int ab = component_path_one_compare(&k.a, &k.b, nullptr);
    const int ba = component_path_one_compare(&k.b, &k.a, nullptr);
    EXPECT_EQ((ab > 0) - (ab < 0), k.sign) << k.what;
    EXPECT_EQ((ba > 0) - (ba < 0), -k.sign) << k.what;
    component_path_one_free(k.a);
    component_path_one_free(k.b);
  }
}

// Window node 4 with routes at two distances from 0 (to 1) and from 2 (to
// 3); component 0 uses 0 and 1, component 1 uses 2 and 3.
const std::vector<uint32_t> kRouteLengths = {30, 30, 30, 30, 30};
const std::vector<Edge> kRoutes = {{0, 4, -5}, {0, 4, -6}, {4, 1, -5}, {2, 4, -5}, {2, 4, -6}, {4, 3, -5}};

TEST(ComponentPaths, DominantPathOrAllPaths) {
  // Each case fills component 0, and optionally component 1, with two routes through 4 at
  // distances -5 and -6 with the given counts.
  struct Case {
    const char *what;
    std::vector<int32_t> counts0, counts1;  // per route (-5, -6); empty: no component
    int built;                              // return value
    int32_t tree_nodes, tree_border_edges;  // what was registered
  } cases[] = {
      {"95 and 5: the best route is built", {95, 5}, {}, 1, 0, 0},
      {"85 and 15: both routes registered", {85, 15}, {}, 0, 1, 3},
      {"9 of 10 in the component sorting last: registered", {9, 1}, {}, 0, 1, 3},
      {"9 of 10 in an earlier component: built", {9, 1}, {5, 5}, 1, 1, 3},
      {"a later component at 9 of 10 is still registered", {5, 5}, {9, 1}, 0, 2, 6},
      {"both dominant: both built", {10, 0}, {1, 19}, 1, 0, 0},
  };
  // A fresh fixture per case keeps the edges changed by one case out of the next.
  for (const Case &k : cases) {
    WindowFixture f(kRouteLengths, kRoutes, {{{0, 4, 1}, {-5, -5}}});
    component_window_t *c = f.context;
    const auto before = edge_set(f.graph);
    for (int d = 0; d < 2; d++) {
      // Component 0's routes are 0 -> 4 -> 1 with the middle step at -5 (d = 0) or -6 (d = 1).
      // Each path covers read indices 0 to 2.
      if (!k.counts0.empty()) push_path(c, path_of(c, {{0, 0}, {4, -5 - d}, {1, -5}}, 0, k.counts0[d], 0, 0, 2));
      if (!k.counts1.empty()) push_path(c, path_of(c, {{2, 0}, {4, -5 - d}, {3, -5}}, 1, k.counts1[d], 0, 0, 2));
    }
    // Force is on only in the cases with a second component. In the table, a 9-of-10 split is then
    // built for component 0, but is still registered for component 1, and it is registered without
    // force.
    const int force = k.counts1.empty() ? 0 : 1;
    EXPECT_EQ(component_build_component_paths(c, c->builder_trees, force) != 0, k.built != 0) << k.what;
    EXPECT_EQ(c->builder_trees->node_count, k.tree_nodes) << k.what;
    // A registered component yields 1 tree node (4) and 3 border edges. These are 0 -> 4 at -5, 0
    // -> 4 at -6 and 4 -> 1, which is why two registered components give 2 and 6.
    EXPECT_EQ(c->builder_trees->border_edge_count, k.tree_border_edges) << k.what;
    EXPECT_EQ(c->builder_trees->edge_count, 0) << k.what;
    // The graph's edge set changes exactly in the cases that report a build. Registering in the
    // trees alone leaves the graph untouched.
    EXPECT_EQ(edge_set(f.graph) != before, k.built != 0) << k.what;
    // Paths, trees and the bubble check count are emptied before the fixture is destroyed at the
    // end of the iteration.
    component_window_free_paths(c);
    component_tree_set_clear(c->builder_trees);
    c->bubble_check_count = 0;
  }
}

TEST(ComponentPaths, EqualPathsMergeCountingEachPassageOnce) {
  // Two reads; one path of the first read is found three times: twice at
  // overlapping places (counted once), once further on (counted again).
  WindowFixture f(kRouteLengths, kRoutes, {{{0, 4, 1}, {-5, -5}}, {{0, 4, 1}, {-5, -5}}});
  component_window_t *c = f.context;
  // r1 is a different read start from r0, as the assertion requires. This makes the fourth path
  // belong to another read.
  const uint64_t r0 = 0, r1 = read_info_get_path_start(f.info, 3);
  ASSERT_NE(r0, r1);
  const std::vector<Step> route = {{0, 0}, {4, -5}, {1, -5}};
  const std::vector<Step> other = {{0, 0}, {4, -6}, {1, -5}};
  push_path(c, path_of(c, route, 0, 1, r0, 0, 5));
  push_path(c, path_of(c, route, 0, 1, r0, 3, 8));  // overlaps the first
  push_path(c, path_of(c, route, 0, 1, r0, 6, 9));  // after it
  push_path(c, path_of(c, route, 0, 1, r1, 0, 2));  // another read
  push_path(c, path_of(c, other, 0, 1, r1, 5, 7));
  // The build sorts the five paths and merges equal ones. For route: r0 contributes 2, since (0,5)
  // and (3,8) overlap but (6,9) does not overlap (0,5). r1 contributes 1, giving count 3.
  component_build_component_paths(c, c->builder_trees, 0);
  // The route at -6 sorts first.
  ASSERT_EQ(c->component_path_count, 2);
  EXPECT_EQ(steps_of(c->component_paths[0]), other);
  EXPECT_EQ(c->component_paths[0]->count, 1);
  EXPECT_EQ(steps_of(c->component_paths[1]), route);
  EXPECT_EQ(c->component_paths[1]->count, 3);
  component_window_free_paths(c);
}

TEST(ComponentPaths, BuildPath) {
  // A plain chain is left alone without force and copied with it.
  {
    // Plain chain 0 -> 1 -> 2, with the path running along all of it.
    WindowFixture f({30, 30, 30}, {{0, 1, -5}, {1, 2, -5}});
    component_path_one *p = path_of(f.context, {{0, 0}, {1, -5}, {2, -5}}, 0, 1);
    const auto before = edge_set(f.graph);
    // Without force nothing is built and the call returns 0.
    EXPECT_EQ(component_build_path(f.context, p, 0), 0);
    EXPECT_EQ(edge_set(f.graph), before);
    // With force, node 1 is copied into the new slot 3 and the path's edges move onto the copy.
    // Node 1 is left with no next edges.
    EXPECT_EQ(component_build_path(f.context, p, 1), 1);
    EXPECT_EQ(edge_set(f.graph), sorted({canonical(0, 3, -5), canonical(3, 2, -5)}));
    EXPECT_EQ(next_list(f.graph, 1).size(), 0u);
    component_path_one_free(p);
  }
  // A path through a reverse window node copies it on its strand.
  {
    // The extra edge 1 -> 0 at -2 is not on the path. It must stay on the original node 1.
    WindowFixture f({30, 30, 30}, {{0, 1 | R, -5}, {1 | R, 2, -5}, {1, 0, -2}});
    component_path_one *p = path_of(f.context, {{0, 0}, {1 | R, -5}, {2, -5}}, 0, 1);
    EXPECT_EQ(component_build_path(f.context, p, 0), 1);
    EXPECT_EQ(next_list(f.graph, 0), (std::vector<Step>{{3 | R, -5}}));
    EXPECT_EQ(next_list(f.graph, 3 | R), (std::vector<Step>{{2, -5}}));
    // The copy is entered on its reverse strand, so 3 | R carries fragment 1 | R, matching the
    // path step.
    EXPECT_EQ(fragment_graph_get_node_fragment(f.graph, 3 | R), 1 | R);
    EXPECT_EQ(edge_set(f.graph), sorted({canonical(0, 3 | R, -5), canonical(3 | R, 2, -5), canonical(1, 0, -2)}));
    component_path_one_free(p);
  }
  // A path that is its own reverse (a hairpin through the window) gets an
  // added exit edge instead of a moved one.
  {
    // Node 1 loops back onto its own reverse. A path 0, 1, 1R, 0R reads the same as its reverse.
    WindowFixture f({30, 30}, {{0, 1, -5}, {1, 1 | R, -3}});
    component_path_one *p = path_of(f.context, {{0, 0}, {1, -5}, {1 | R, -3}, {0 | R, -5}}, 0, 1);
    EXPECT_EQ(component_build_path(f.context, p, 0), 1);
    // Copies 2 (of 1) and 3 (of 1, read reverse).
    EXPECT_EQ(edge_set(f.graph), sorted({canonical(0, 2, -5), canonical(2, 3 | R, -3), canonical(3 | R, 0 | R, -5),
                                         canonical(1, 1 | R, -3)}));
    component_path_one_free(p);
  }
}

TEST(ComponentPathsDeathTest, BadPaths) {
  WindowFixture f({30, 30, 30}, {{0, 1, -5}});
  // A two-step path 0 -> 1. Both calls below end the process with exit code 1 and the shown
  // message.
  component_path_one *p = path_of(f.context, {{0, 0}, {1, -5}}, 0, 1);
  EXPECT_EXIT(component_build_path(f.context, p, 1), testing::ExitedWithCode(1), "error, component_build_path 1\n");
  // ON_STDOUT wraps the call so that the expected message is matched against what it prints.
  EXPECT_EXIT(ON_STDOUT(component_path_one2component(f.context, f.context->builder_trees, p)),
              testing::ExitedWithCode(1), "error, component_path_one2component");
  // The edge 1 -> 2 does not exist in this graph, and building this path exits with code 3's
  // message.
  component_path_one *q = path_of(f.context, {{0, 0}, {1, -5}, {2, -5}}, 0, 1);
  EXPECT_EXIT(component_build_path(f.context, q, 0), testing::ExitedWithCode(1), "error, component_build_path 3\n");
  component_path_one_free(p);
  component_path_one_free(q);
}

// ---------------------------------------------------------------------------
// Builder trees

TEST(ComponentTrees, DeduplicateAndBuild) {
  WindowFixture f({30, 30, 30, 30}, {{0, 1, -5}, {1, 2 | R, -4}, {2 | R, 3, -5}});
  component_tree_set_t *t = f.context->builder_trees;
  // Node entries are keyed by slot and component. 1 and 1 | R in component 0 count once, and 1 in
  // component 1 counts again, giving 3 nodes.
  component_tree_add_node(t, 1, 0);
  component_tree_add_node(t, 1 | R, 0);  // the same slot
  component_tree_add_node(t, 2, 0);
  component_tree_add_node(t, 1, 1);
  component_tree_add_edge(t, 1, 2 | R, -4, 0);
  // An edge and its reverse (2 -> 1R equals 1 -> 2R read backwards) count once, giving 1 interior
  // edge.
  component_tree_add_edge(t, 2, 1 | R, -4, 0);  // the same edge read backwards
  component_tree_add_border_edge(t, 0, 1, -5, 0);
  component_tree_add_border_edge(t, 3 | R, 2, -5, 0);
  // The repeated border edge adds nothing, giving 2 border edges.
  component_tree_add_border_edge(t, 3 | R, 2, -5, 0);
  EXPECT_EQ(t->node_count, 3);
  EXPECT_EQ(t->edge_count, 1);
  EXPECT_EQ(t->border_edge_count, 2);
  // The not-done list is reset and emptied, so the drains after the build see only the copies it
  // makes.
  fragment_graph_reset_not_done_nodes(f.graph);
  drain(f.graph);
  // The build returns 1 and empties all three kinds of tree entry.
  EXPECT_EQ(component_the_builder_build(f.context), 1);
  EXPECT_EQ(t->node_count + t->edge_count + t->border_edge_count, 0);
  // Copies: node entries in tree order get slots 4, 5, 6; find them by
  // component and fragment.
  std::set<oriented_id_t> made = drain(f.graph);
  const std::set<oriented_id_t> second = drain(f.graph);
  made.insert(second.begin(), second.end());
  // Three node entries yield exactly three new slots. The graph had 4 nodes before, so the new
  // slots are 4, 5 and 6.
  EXPECT_EQ(made, (std::set<oriented_id_t>{4, 5, 6}));
  oriented_id_t c1 = kOrientedIdNone, c2 = kOrientedIdNone;
  for (oriented_id_t n : made) {
    if (fragment_graph_get_node_fragment(f.graph, n) == 2) c2 = n;
    // Two copies carry fragment 1. Only the one in component 0 is joined to the border edge from
    // 0. The copy for component 1 has no edges, so it is told apart by having a predecessor.
    if (fragment_graph_get_node_fragment(f.graph, n) == 1 && !prev_list(f.graph, n).empty()) c1 = n;
  }
  ASSERT_NE(c1, kOrientedIdNone);
  ASSERT_NE(c2, kOrientedIdNone);
  EXPECT_EQ(next_list(f.graph, 0), (std::vector<Step>{{c1, -5}}));
  // The interior edge 1 -> 2R is rebuilt between the copies. The border edge 3R -> 2 is read
  // backwards as c2R -> 3.
  EXPECT_EQ(next_list(f.graph, c1), (std::vector<Step>{{c2 | R, -4}}));
  EXPECT_EQ(next_list(f.graph, c2 | R), (std::vector<Step>{{3, -5}}));
  // The original 2 | R has lost its outgoing edge to the copy.
  EXPECT_TRUE(next_list(f.graph, 2 | R).empty());
  EXPECT_EQ(fragment_graph_check_links(f.graph, kOrientedIdNone), 1);
  f.context->bubble_check_count = 0;
}

TEST(ComponentTreesDeathTest, MissingNodeEntries) {
  WindowFixture f({30, 30, 30}, {{0, 1, -5}});
  // An interior edge whose endpoints have no node entries makes the build exit with the "node not
  // found" message.
  component_tree_add_edge(f.context->builder_trees, 1, 2, -5, 0);
  EXPECT_EXIT(component_the_builder_build(f.context), testing::ExitedWithCode(1),
              "error component_the_builder_build_interior_edges 1: internal error, node not found\n");
  component_tree_set_clear(f.context->builder_trees);
  // A border edge into node 1 with no node entry for 1 exits from a different step, with its own
  // message.
  component_tree_add_border_edge(f.context->builder_trees, 0, 1, -5, 0);
  EXPECT_EXIT(component_the_builder_build(f.context), testing::ExitedWithCode(1),
              "build_group_path6: internal error, node not found, unable to find node 1\n");
  component_tree_set_clear(f.context->builder_trees);
}

// ---------------------------------------------------------------------------
// component_build

// Node 4 between prev neighbours 0, 1 and next neighbours 2, 3, 5.
const std::vector<uint32_t> kLengths = {30, 30, 30, 30, 30, 30};
// Two components' worth of routes through window node 4. Entries 0 and 1 lead in; 2, 3 and 5 lead
// out.
const std::vector<Edge> kCross = {{0, 4, -5}, {1, 4, -5}, {4, 2, -5}, {4, 3, -5}, {4, 5, -5}};
// kA2 is the read 0 -> 4 -> 2 at -5, -5. The other three constants name their start and end nodes
// the same way.
const PathReads kA2{{0, 4, 2}, {-5, -5}}, kA3{{0, 4, 3}, {-5, -5}}, kB3{{1, 4, 3}, {-5, -5}}, kB5{{1, 4, 5}, {-5, -5}};

TEST(ComponentBuild, NoComponentChangesNothing) {
  WindowFixture f(kLengths, kCross, join({times(kA2, 3), times(kB5, 3)}));
  f.set({4});
  const auto before = edge_set(f.graph);
  // A copy of the component list with its count set to 0. Both it and a null list must leave the
  // window as it was.
  component_list_t empty = f.context->components;
  empty.component_count = 0;
  EXPECT_EQ(component_build(f.context, &empty), 0);
  EXPECT_EQ(component_build(f.context, nullptr), 0);
  EXPECT_EQ(edge_set(f.graph), before);
  // The window node stays enabled when nothing is built.
  EXPECT_EQ(fragment_graph_is_disabled(f.graph, 4), 0);
  expect_checks_pass(f, "no component");
}

TEST(ComponentBuild, ComponentUsingTheWholeWindowChangesNothing) {
  const std::vector<Edge> cross = {{0, 4, -5}, {1, 4, -5}, {4, 2, -5}, {4, 3, -5}};
  // A3 and B3 both end at 3. The assertion below expects all three read groups to form a single
  // component.
  WindowFixture f(kLengths, cross, join({times(kA2, 2), times(kA3, 2), times(kB3, 2)}));
  f.set({4});
  component_list_t *list = component_get_components(f.context, 0);
  ASSERT_EQ(list->component_count, 1);
  const auto before = edge_set(f.graph);
  // A component that uses every border of the window is not rebuilt, so the call returns 0 and no
  // edge changes.
  EXPECT_EQ(component_build(f.context, list), 0);
  EXPECT_EQ(edge_set(f.graph), before);
  EXPECT_EQ(fragment_graph_is_disabled(f.graph, 4), 0);
  expect_checks_pass(f, "whole window");
}

TEST(ComponentBuild, ComponentsGetTheirOwnCopies) {
  // Component 0 (0 to 2 and 3, two border pairs) is rebuilt from the trees;
  // component 1 (1 to 5) is one dominant path laid as a chain.
  WindowFixture f(kLengths, kCross, join({times(kA2, 3), times(kA3, 3), times(kB5, 3)}));
  f.set({4});
  component_list_t *list = component_get_components(f.context, 0);
  ASSERT_EQ(list->component_count, 2);
  // Empties the not-done list, so the drains after the build see only what the build requested.
  drain(f.graph);
  EXPECT_NE(component_build(f.context, list), 0);
  // The original window node is disabled, and one live copy per component remains.
  EXPECT_EQ(fragment_graph_is_disabled(f.graph, 4), 1);
  EXPECT_EQ(live_copies(f.graph, 4), 2);
  // Every read still runs; no read runs over the other component's copy.
  EXPECT_EQ(runs(f.graph, kA2.fragments, kA2.distances), 1);
  EXPECT_EQ(runs(f.graph, kA3.fragments, kA3.distances), 1);
  EXPECT_EQ(runs(f.graph, kB5.fragments, kB5.distances), 1);
  // Mixed routes, for example entering from 0 and leaving to 5, must no longer be spelled
  // anywhere.
  EXPECT_EQ(runs(f.graph, {0, 4, 5}, {-5, -5}), 0);
  EXPECT_EQ(runs(f.graph, {1, 4, 2}, {-5, -5}), 0);
  EXPECT_EQ(runs(f.graph, {1, 4, 3}, {-5, -5}), 0);
  // Only the tree-built copy is requested for the next pass.
  std::set<oriented_id_t> requested = drain(f.graph);
  const std::set<oriented_id_t> more = drain(f.graph);
  requested.insert(more.begin(), more.end());
  // Component 1's chain copy is not requested for the next pass. Only component 0's tree-built
  // copy is.
  ASSERT_EQ(requested.size(), 1u);
  const oriented_id_t copy = *requested.begin();
  EXPECT_EQ(prev_list(f.graph, copy), (std::vector<Step>{{0, -5}}));
  // The tree-built copy keeps component 0's single entry and both of its exits, 2 and 3.
  EXPECT_EQ(next_list(f.graph, copy), (std::vector<Step>{{2, -5}, {3, -5}}));
  expect_checks_pass(f, "two components");
}

// The same over a window of a chain of n nodes, on a small stack: reads
// from 0 run along the chain to n + 2, reads from 1 to n + 3; each
// component's dominant path becomes a chain of copies of its own, as deep
// as the window.
TEST(ComponentBuild, ComponentsOfALongWindowGetTheirOwnCopies) {
  // Window nodes are 2 to n + 1, a chain of n = 2000. Slots 0 and 1 feed its first node, and y1 =
  // n + 2 and y2 = n + 3 follow its last.
  constexpr int32_t n = 2000;
  const auto y1 = static_cast<oriented_id_t>(n + 2), y2 = static_cast<oriented_id_t>(n + 3);
  std::vector<Edge> edges = {{0, 2, -5}, {1, 2, -5}, {n + 1, y1, -5}, {n + 1, y2, -5}};
  PathReads a{{0}, {}}, b{{1}, {}};
  std::vector<oriented_id_t> window;
  for (int32_t i = 0; i < n; i++) {
    const auto node = static_cast<oriented_id_t>(2 + i);
    // Consecutive window nodes are joined. The last window node n + 1 gets its exits y1 and y2
    // from the initial edge list instead.
    if (i + 1 < n) edges.emplace_back(node, node + 1, -5);
    window.push_back(node);
    // Both reads walk the entire chain, so they differ only in their first and last fragment.
    for (PathReads *p : {&a, &b}) {
      p->fragments.push_back(node);
      p->distances.push_back(-5);
    }
  }
  a.fragments.push_back(y1);
  b.fragments.push_back(y2);
  a.distances.push_back(-5);
  b.distances.push_back(-5);
  WindowFixture f(std::vector<uint32_t>(n + 4, 30), edges, join({times(a, 3), times(b, 3)}));
  f.set(window);
  // Component finding and building run on a stack of size kSmallStack. An ASSERT inside the lambda
  // returns only from the lambda, not from the test.
  ryx_test::run_with_stack(kSmallStack, [&] {
    component_list_t *list = component_get_components(f.context, 0);
    ASSERT_EQ(list->component_count, 2);
    EXPECT_NE(component_build(f.context, list), 0);
  });
  // Every one of the 2000 window nodes must be replaced, with one copy per component.
  for (oriented_id_t node : window) {
    EXPECT_EQ(fragment_graph_is_disabled(f.graph, node), 1);
    EXPECT_EQ(live_copies(f.graph, node), 2);
  }
  EXPECT_EQ(runs(f.graph, a.fragments, a.distances), 1);
  EXPECT_EQ(runs(f.graph, b.fragments, b.distances), 1);
  // Swapping a's end for y2 gives a read that crosses from one component's copies into the
  // other's. It must have no run.
  a.fragments.back() = y2;
  EXPECT_EQ(runs(f.graph, a.fragments, a.distances), 0);
  expect_checks_pass(f, "long window");
}

TEST(ComponentBuild, DominanceDecidesTheRebuild) {
  struct Case {
    const char *what;
    // Each read is 0 -> 4 -> 1, with the first distance -5 or -6 and then -5.
    int at5, at6;  // reads over 0 -> 4 at -5 and at -6
    int chain;     // distance of the route laid as a chain, 0 = window unchanged
  } cases[] = {
      {"95 and 5 build one chain", 95, 5, -5},
      {"85 and 15 keep both paths", 85, 15, 0},
      {"90 and 10 in the only component keep both", 90, 10, 0},
      {"5 and 95 build the other chain", 5, 95, -6},
  };
  for (const Case &k : cases) {
    // Graph with two parallel edges 0 -> 4, at -5 and -6, and the single exit 4 -> 1.
    WindowFixture f(kRouteLengths, {{0, 4, -5}, {0, 4, -6}, {4, 1, -5}},
                    join({times({{0, 4, 1}, {-5, -5}}, k.at5), times({{0, 4, 1}, {-6, -5}}, k.at6)}));
    f.set({4});
    component_list_t *list = component_get_components(f.context, 0);
    ASSERT_EQ(list->component_count, 1) << k.what;
    const auto before = edge_set(f.graph);
    const int rebuilt = component_build(f.context, list);
    // A rebuild happens exactly in the cases where a chain distance is expected.
    EXPECT_EQ(rebuilt != 0, k.chain != 0) << k.what;
    if (k.chain == 0) {
      EXPECT_EQ(edge_set(f.graph), before) << k.what;
    } else {
      // The distance of the route that lost, for example -6 when the chain was laid at -5.
      const int other = k.chain == -5 ? -6 : -5;
      EXPECT_EQ(runs(f.graph, {0, 4, 1}, {k.chain, -5}), 1) << k.what;
      // The minority route is left as a tip off 0.
      EXPECT_EQ(runs(f.graph, {0, 4, 1}, {other, -5}), 0) << k.what;
      // The minority route still reaches 4 from 0, but can no longer continue to 1.
      EXPECT_EQ(runs(f.graph, {0, 4}, {other}), 1) << k.what;
    }
    expect_checks_pass(f, k.what);
  }
}

TEST(ComponentBuild, ReachableBuildStopsBeforeTheExitNode) {
  // Reads 1 -> 4 -> 3 are below the threshold: their border nodes stay for
  // the reachable build, which gives 1 and 3 their own copies of 4. The copy
  // under 1 ends inside the window: no copy of 3 is made.
  const std::vector<Edge> cross = {{0, 4, -5}, {1, 4, -5}, {4, 2, -5}, {4, 3, -5}};
  WindowFixture f(kLengths, cross, join({times(kA2, 5), times(kB3, 2)}));
  f.set({4});
  // With 3 passed to component_get_components, the two B3 reads fall below it. Only one component
  // is found.
  component_list_t *list = component_get_components(f.context, 3);
  ASSERT_EQ(list->component_count, 1);
  EXPECT_NE(component_build(f.context, list), 0);
  EXPECT_EQ(runs(f.graph, kA2.fragments, kA2.distances), 1);
  EXPECT_EQ(runs(f.graph, kB3.fragments, kB3.distances), 0);
  // Exactly one live node each remains for fragments 1 and 3. Three live nodes carry fragment 4:
  // the component's copy and the two reachable copies.
  EXPECT_EQ(live_copies(f.graph, 1), 1);
  EXPECT_EQ(live_copies(f.graph, 3), 1);
  EXPECT_EQ(live_copies(f.graph, 4), 3);
  // 1's single successor is a copy of 4 with no successors, so it ends inside the window.
  const auto from1 = next_list(f.graph, 1);
  ASSERT_EQ(from1.size(), 1u);
  EXPECT_TRUE(next_list(f.graph, from1[0].first).empty());
  // Likewise, 3's single predecessor is a copy of 4 with no predecessors.
  const auto into3 = prev_list(f.graph, 3);
  ASSERT_EQ(into3.size(), 1u);
  EXPECT_TRUE(prev_list(f.graph, into3[0].first).empty());
  expect_checks_pass(f, "reachable");
}

// Window {4, 5}: 0 and 1 lead into 4, 4 -> 5, and 5 leads on to 2, 3 and 7;
// every edge has its own distance, so a copy joined at a wrong distance
// leaves its read unable to run.
const std::vector<uint32_t> kPairLengths = {30, 30, 30, 30, 30, 30, 30, 30};
// Every edge has its own distance, so each read below names its exact edges.
const std::vector<Edge> kPair = {{0, 4, -3}, {1, 4, -4}, {4, 5, -6}, {5, 2, -7}, {5, 3, -8}, {5, 7, -9}};

TEST(ComponentBuild, TwoNodeWindowChainsAndTrees) {
  // a2 and a3 share the entry 0 and form one component. b7 enters at 1 and forms the other.
  const PathReads a2{{0, 4, 5, 2}, {-3, -6, -7}}, a3{{0, 4, 5, 3}, {-3, -6, -8}}, b7{{1, 4, 5, 7}, {-4, -6, -9}};
  WindowFixture f(kPairLengths, kPair, join({times(a2, 3), times(a3, 3), times(b7, 3)}));
  f.set({4, 5});
  component_list_t *list = component_get_components(f.context, 0);
  ASSERT_EQ(list->component_count, 2);
  drain(f.graph);
  EXPECT_NE(component_build(f.context, list), 0);
  // Each read still runs exactly once, while reads mixing one component's entry with the other's
  // exit do not run.
  for (const PathReads &p : {a2, a3, b7}) EXPECT_EQ(runs(f.graph, p.fragments, p.distances), 1);
  EXPECT_EQ(runs(f.graph, {1, 4, 5, 2}, {-4, -6, -7}), 0);
  EXPECT_EQ(runs(f.graph, {0, 4, 5, 7}, {-3, -6, -9}), 0);
  EXPECT_EQ(live_copies(f.graph, 4), 2);
  EXPECT_EQ(live_copies(f.graph, 5), 2);
  // The tree-built copies of component 0 (4 and 5) are requested again.
  std::set<oriented_id_t> requested = drain(f.graph);
  const std::set<oriented_id_t> more = drain(f.graph);
  requested.insert(more.begin(), more.end());
  // Both copies built from component 0's trees, of 4 and of 5, are requested for the next pass.
  EXPECT_EQ(requested.size(), 2u);
  expect_checks_pass(f, "two-node window");
}

TEST(ComponentBuild, ReachableBuildKeepsReadsEndingInside) {
  // Window {4, 6, 5} (6 has no border edge). Reads from 1 end on 6 inside
  // the window: the reachable build gives 1 copies of 4 and 6 (the partial
  // path's last step lies inside, so it is written), ending there.
  const std::vector<Edge> edges = {{0, 4, -3}, {1, 4, -4}, {4, 6, -6}, {6, 5, -5}, {5, 2, -7}, {5, 3, -8}};
  const PathReads a2{{0, 4, 6, 5, 2}, {-3, -6, -5, -7}}, b{{1, 4, 6}, {-4, -6}};
  WindowFixture f(kPairLengths, edges, join({times(a2, 5), times(b, 2)}));
  f.set({4, 6, 5});
  // The interior lists only window nodes with border edges, so 6 is left out.
  ASSERT_EQ(f.interior(), (std::vector<oriented_id_t>{4, 5}));
  component_list_t *list = component_get_components(f.context, 0);
  ASSERT_EQ(list->component_count, 1);
  EXPECT_NE(component_build(f.context, list), 0);
  EXPECT_EQ(runs(f.graph, a2.fragments, a2.distances), 1);
  // The two reads from 1, ending on 6, still run after the rebuild.
  EXPECT_EQ(runs(f.graph, b.fragments, b.distances), 1);
  const auto from1 = next_list(f.graph, 1);
  ASSERT_EQ(from1.size(), 1u);
  // Following 1 gives a copy of 4 and then a copy of 6. That second copy has no successors.
  const auto on = next_list(f.graph, from1[0].first);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_TRUE(next_list(f.graph, on[0].first).empty());
  EXPECT_EQ(live_copies(f.graph, 4), 2);
  EXPECT_EQ(live_copies(f.graph, 6), 2);
  EXPECT_EQ(live_copies(f.graph, 5), 1);
  // No read runs 5 -> 3, and 3 is left with no incoming edge.
  EXPECT_TRUE(prev_list(f.graph, 3).empty());
  expect_checks_pass(f, "reads ending inside");
}

// A bubble 0 -> {1, 2} -> 3 after 9, and 3 -> 10, 3 -> 11.
const std::vector<uint32_t> kBubbleLengths = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
const std::vector<Edge> kBubble = {{9, 0, -5}, {0, 1, -5},  {0, 2, -5}, {1, 3, -5},
                                   {2, 3, -5}, {3, 10, -5}, {3, 11, -5}};

void mark_bubble(const WindowFixture &f) {
  // Searches for the bubble from node 0 with the given arguments. The assertions require start 0,
  // branch node 1 and end 3 to be marked.
  fragment_graph_find_bubble(f.graph, 100, 20, 0);
  // ASSERT in this helper returns only from the helper. The calling test continues even if a mark
  // is missing.
  ASSERT_TRUE(fragment_graph_is_bubble_start(f.graph, 0));
  ASSERT_TRUE(fragment_graph_is_bubble_node(f.graph, 1));
  ASSERT_TRUE(fragment_graph_is_bubble_end(f.graph, 3));
}

TEST(ComponentBuild, DeclinedRebuildClearsOuterBubbleMarks) {
  // Window {0, 1}: bubble start and a bubble node whose bubble end 3 lies
  // outside. The one component uses the whole window, so nothing is built;
  // the outside node listed by the bubble check must not keep its mark.
  WindowFixture f(kBubbleLengths, kBubble,
                  join({times({{9, 0, 1, 3}, {-5, -5, -5}}, 2), times({{9, 0, 2}, {-5, -5}}, 2)}));
  mark_bubble(f);
  f.set({0, 1});
  component_list_t *list = component_get_components(f.context, 0);
  ASSERT_EQ(list->component_count, 1);
  const auto before = edge_set(f.graph);
  // Nothing is built, yet the final checks require an empty bubble check list and consistent
  // marks.
  EXPECT_EQ(component_build(f.context, list), 0);
  EXPECT_EQ(edge_set(f.graph), before);
  expect_checks_pass(f, "declined");
}

TEST(ComponentBuild, RebuildNextToABubbleKeepsBubbleMarksValid) {
  WindowFixture f(
      kBubbleLengths, kBubble,
      join({times({{1, 3, 10}, {-5, -5}}, 3), times({{2, 3, 11}, {-5, -5}}, 3), times({{9, 0, 1}, {-5, -5}}, 2)}));
  mark_bubble(f);
  f.set({3});
  component_list_t *list = component_get_components(f.context, 0);
  ASSERT_EQ(list->component_count, 2);
  EXPECT_NE(component_build(f.context, list), 0);
  EXPECT_EQ(runs(f.graph, {1, 3, 10}, {-5, -5}), 1);
  EXPECT_EQ(runs(f.graph, {2, 3, 11}, {-5, -5}), 1);
  // Once 3 is split, branch 1 reaches only 11 through no copy.
  EXPECT_EQ(runs(f.graph, {1, 3, 11}, {-5, -5}), 0);
  // The branches no longer meet: no bubble is left.
  EXPECT_FALSE(fragment_graph_is_bubble_start(f.graph, 0));
  EXPECT_FALSE(fragment_graph_is_bubble_node(f.graph, 1));
  expect_checks_pass(f, "bubble");
}

TEST(ComponentBuild, BubbleBorderNodesShareAComponentIndex) {
  // No reads, so the reachable build has nothing to lay and returns 0. It still numbers the border
  // nodes.
  WindowFixture f(kBubbleLengths, kBubble);
  mark_bubble(f);
  f.set({3});
  // The exterior of window {3} is its successors 10 and 11 and its predecessors seen backwards, 1R
  // and 2R.
  ASSERT_EQ(f.exterior(), (std::vector<oriented_id_t>{10, 11, 1 | R, 2 | R}));
  // Window node 3 carries mark1 only for the duration of the call, so the mark checks pass
  // afterwards.
  fragment_graph_set_mark1(f.graph, 3);
  EXPECT_EQ(component_the_builder_build_reachable_paths(f.context, f.context->read_list), 0);
  fragment_graph_clear_mark1(f.graph, 3);
  const int32_t a = get_component_index(f.context, 1 | R), b = get_component_index(f.context, 2 | R);
  const int32_t c = get_component_index(f.context, 10), d = get_component_index(f.context, 11);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::set<int32_t>({a, c, d}).size(), 3u);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(d, 1);
  // 10 and 11 get components 0 and 1. The two bubble branch nodes 1R and 2R share index 2.
  EXPECT_EQ(a, 2);
  expect_checks_pass(f, "numbering");
}

TEST(ComponentBuild, BubbleDeathEnds) {
  // Bubble 0 -> {1, 2}; 1 runs into 3 (a bubble end in the window), 2 into
  // 4 (a bubble end outside) or, in the second case, into 3 as well.
  struct Case {
    // Each case gives the expected return value, the nodes collected in order, and the number of
    // collected edges.
    const char *what;
    oriented_id_t second_end;
    int reaches_outside;
    std::vector<oriented_id_t> nodes;  // the branches that only run into the window
    size_t edges;
  } cases[] = {
      {"one branch still reaches an end outside", 4, 1, {1}, 1},
      {"every branch runs into the window", 3, 0, {1, 2, 0}, 2},
  };
  for (const Case &k : cases) {
    // 0 branches to 1 and 2. 1 always runs into 3, and 2 runs into second_end.
    WindowFixture f({30, 30, 30, 30, 30}, {{0, 1, -5}, {0, 2, -5}, {1, 3, -5}, {2, k.second_end, -5}});
    // Bubble flags are set directly instead of being found by a search.
    f.graph->nodes[0].flags |= kGraphBubbleStartBit;
    f.graph->nodes[1].flags |= kGraphBubbleNodeBit;
    f.graph->nodes[2].flags |= kGraphBubbleNodeBit;
    f.graph->nodes[3].flags |= kGraphBubbleEndBit;
    f.graph->nodes[4].flags |= kGraphBubbleEndBit;
    // mark1 makes 3 the window node that branches run into.
    fragment_graph_set_mark1(f.graph, 3);
    // Both arrays start with capacity 1 and are passed by address with their counts and
    // capacities. The frees below release whatever pointers the call leaves.
    int32_t nc = 0, ncap = 1, ec = 0, ecap = 1;
    auto *nodes = static_cast<oriented_id_t *>(malloc(sizeof(oriented_id_t)));
    auto *edges = static_cast<oriented_id_t *>(malloc(sizeof(oriented_id_t)));
    // The call returns nonzero exactly when some branch still reaches a bubble end outside the
    // window.
    EXPECT_EQ(component_remove_bubble_death_end(f.graph, 0, &nodes, &nc, &ncap, &edges, &ec, &ecap) != 0,
              k.reaches_outside != 0)
        << k.what;
    // In the second case both branches die in the window, and the start 0 is collected after them.
    EXPECT_EQ(std::vector<oriented_id_t>(nodes, nodes + nc), k.nodes) << k.what;
    EXPECT_EQ(static_cast<size_t>(ec), k.edges) << k.what;
    // Every collected edge leads into 3, one per branch that runs into the window.
    for (int32_t i = 0; i < ec; i++) EXPECT_EQ(fragment_graph_get_edge_to_node(f.graph, edges[i]), 3u) << k.what;
    // The collected nodes carry mark2, which is cleared here together with 3's mark1. The test
    // then checks that no mark remains.
    for (int32_t i = 0; i < nc; i++) fragment_graph_clear_mark2(f.graph, nodes[i]);
    fragment_graph_clear_mark1(f.graph, 3);
    EXPECT_TRUE(f.marks_clear()) << k.what;
    free(nodes);
    free(edges);
  }
}

TEST(ComponentBuild, BubbleCheckList) {
  WindowFixture f({30, 30, 30}, {});
  component_window_add_bubble_check_node(f.context, 1 | R);
  // 1 | R and 1 are the same slot. Three additions therefore leave two entries, printed as 1 2.
  component_window_add_bubble_check_node(f.context, 1);
  component_window_add_bubble_check_node(f.context, 2);
  EXPECT_EQ(f.context->bubble_check_count, 2);
  testing::internal::CaptureStdout();
  component_window_print_bubble_check_nodes(f.context);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bubble check nodes: 1 2\n");
  // Clearing mark4 on node 1 makes the compaction drop it, leaving only node 2.
  fragment_graph_clear_mark4(f.graph, 1);
  component_window_compact_bubble_check_nodes(f.context);
  ASSERT_EQ(f.context->bubble_check_count, 1);
  EXPECT_EQ(f.context->bubble_check_nodes[0], 2u);
  EXPECT_TRUE(f.marks_clear());
  component_window_clear_bubble_check_nodes(f.context);
  EXPECT_EQ(f.context->bubble_check_count, 0);
}

TEST(ComponentBuildDeathTest, Failures) {
  WindowFixture f(kLengths, kCross, join({times(kA2, 3), times(kB5, 3)}));
  f.set({4});
  component_list_t *list = component_get_components(f.context, 0);
  ASSERT_EQ(list->component_count, 2);
  // A stray tree entry before the build makes component_build exit, because the trees must be
  // empty on entry.
  component_tree_add_node(f.context->builder_trees, 4, 0);
  EXPECT_EXIT(ON_STDOUT(component_build(f.context, list)), testing::ExitedWithCode(1),
              "red black tree contains elements");
  component_tree_set_clear(f.context->builder_trees);
  // With the trees cleared, an empty window makes the build exit with the node count sanity
  // message.
  f.set({});
  EXPECT_EXIT(ON_STDOUT(component_build(f.context, list)), testing::ExitedWithCode(1),
              "component sanity check, component_node_count is 0");
}

}  // namespace
