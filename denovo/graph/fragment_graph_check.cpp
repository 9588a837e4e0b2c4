/*
 * Consistency checks, printing, next-edge sorting and neighbour counts for the fragment graph. The
 * link check follows each node's prev and next lists and confirms, for every edge, its end node
 * and that the opposite node's list holds it. The bubble check walks from each bubble node or
 * bubble start to see that every path meets a bubble end, and the mark check reports leftover
 * scratch marks. fragment_graph_compare_edges sets the order that fragment_graph_sort_edges builds
 * and fragment_graph_check_sorted tests. The neighbour functions share a breadth-first walk that
 * tracks visits with a per-walk number, not graph marks; only fragment_graph_collect_neighbours
 * also sets mark2, which fragment_graph_collect_node_neighbours clears again.
 */
#include "denovo/graph/fragment_graph_check.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "common/memory.h"
#include "denovo/reads/generic_sort.h"
#include "denovo/graph/edge_walk.h"

namespace {

constexpr oriented_id_t kNone = kOrientedIdNone;

inline oriented_id_t flip(oriented_id_t id) { return fragment_graph_reverse_node(id); }
inline uint32_t index_of(oriented_id_t id) { return id & ~kOrientedIdReverse; }
inline bool is_reverse(oriented_id_t id) { return (id >> 31) != 0; }

// Calls check(id) for the node range of a check: every slot for -1, else
// the one id; disabled slots are skipped. Returns 1 when every call did.
template <class Check>
int for_range(const fragment_graph_t *g, oriented_id_t node, Check check) {
  int valid = 1;
  // A single disabled node passes without check being called.
  if (node != kNone) return fragment_graph_is_disabled(g, node) ? 1 : check(node);
  for (int32_t i = 0; i < g->node_count; i++) {
    const auto n = static_cast<oriented_id_t>(i);
    // A failure does not stop the loop, so every failing node gets printed.
    if (!fragment_graph_is_disabled(g, n) && !check(n)) valid = 0;
  }
  return valid;
}

// 1 when node's next list holds exactly the id edge.
bool next_list_holds(const fragment_graph_t *g, oriented_id_t node, oriented_id_t edge) {
  // The steps bound stops after edge_count + 1 edges, so a sibling chain that loops back on itself
  // ends with false instead of running forever.
  int64_t steps = 0;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(g, node); e != kNone && steps <= g->edge_count;
       e = fragment_graph_get_sibling_next_edge(g, e), steps++) {
    if (e == edge) return true;
  }
  return false;
}

// The prev list of a node is read as the next list of its reverse strand, looking for the flipped
// edge id.
bool prev_list_holds(const fragment_graph_t *g, oriented_id_t node, oriented_id_t edge) {
  return next_list_holds(g, flip(node), flip(edge));
}

// Prev edges are checked first, then next edges; a mismatched end node is reported and that edge's
// cross-check is skipped.
int check_links_at(const fragment_graph_t *g, oriented_id_t c) {
  int valid = 1;
  for (oriented_id_t e = fragment_graph_get_first_prev_edge(g, c); e != kNone;
       e = fragment_graph_get_sibling_prev_edge(g, e)) {
    if (fragment_graph_get_edge_to_node(g, e) != c) {
      printf("edge %x <--- node %x, but edge %x -!-> node %x\n", e, c, e, c);
      valid = 0;
      continue;
    }
    const oriented_id_t s = fragment_graph_get_edge_from_node(g, e);
    // A disabled from-node is only printed here; it does not change the result.
    if (fragment_graph_is_disabled(g, s)) printf("node %x <--- edge %x, but node %x is disabled\n", s, e, s);
    // When the from-node is the reverse strand of c, the edge joins a node to its own reverse, and
    // the flipped edge id is looked for in s's next list.
    const oriented_id_t listed = flip(s) == c ? flip(e) : e;
    if (!next_list_holds(g, s, listed)) {
      printf("node %x <--- edge %x, but node %x -!-> edge %x (reachable from node %x)\n", s, e, s, e, c);
      valid = 0;
    }
  }
  for (oriented_id_t e = fragment_graph_get_first_next_edge(g, c); e != kNone;
       e = fragment_graph_get_sibling_next_edge(g, e)) {
    if (fragment_graph_get_edge_from_node(g, e) != c) {
      printf("node %x ---> edge %x, but node %x <-!- edge %x\n", c, e, c, e);
      valid = 0;
      continue;
    }
    const oriented_id_t t = fragment_graph_get_edge_to_node(g, e);
    if (fragment_graph_is_disabled(g, t)) printf("edge %x ---> node %x, but node %x is disabled\n", e, t, t);
    const oriented_id_t listed = flip(t) == c ? flip(e) : e;
    if (!prev_list_holds(g, t, listed)) {
      printf("edge %x ---> node %x, but edge %x <-!- node %x (reachable from node %x)\n", e, t, e, t, c);
      valid = 0;
    }
  }
  return valid;
}

// Compares each next edge with the one before it; the const_cast only fits the comparator's void*
// context.
bool out_of_order(const fragment_graph_t *g, oriented_id_t node) {
  oriented_id_t prev = kNone;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(g, node); e != kNone;
       e = fragment_graph_get_sibling_next_edge(g, e)) {
    if (prev != kNone && fragment_graph_compare_edges(&prev, &e, const_cast<fragment_graph_t *>(g)) > 0) return true;
    prev = e;
  }
  return false;
}

// Growth: any capacity under 10 jumps to 20, otherwise it doubles, e.g. 10 -> 20 -> 40 -> 80.
void append(oriented_id_t **list, int32_t *count, int32_t *capacity, oriented_id_t value) {
  if (*count >= *capacity) {
    *capacity = *capacity < 10 ? 20 : 2 * *capacity;
    *list = static_cast<oriented_id_t *>(ryx_realloc(*list, static_cast<size_t>(*capacity) * sizeof(oriented_id_t)));
  }
  (*list)[(*count)++] = value;
}

// Breadth-first walks over the node indices for the neighbour analysis.
// The two strands of a node reach the same indices (the next edges of one
// are the prev edges of the other), so a walk keeps the strand it first
// met a node on and expands each index once, at its least depth. A walk
// needs no marks of the graph: a slot belongs to the current walk when its
// entry in `seen` holds the walk's number.
struct neighbour_walk_t {
  const fragment_graph_t *graph;
  std::vector<uint32_t> seen;
  uint32_t number = 0;
  std::vector<oriented_id_t> queue;  // the nodes of the last walk, start first
  int64_t steps = 0;                 // edges looked at over all walks

  explicit neighbour_walk_t(const fragment_graph_t *g)
      : graph(g), seen(static_cast<size_t>(g->node_count), 0), queue(static_cast<size_t>(g->node_count)) {}

  // Walks up to depth steps from a along next and prev edges, calling
  // reach(node, first time) at the end of every edge looked at. Returns the
  // number of nodes reached, the start included, or -1 once the steps of
  // all walks would pass max_steps.
  template <class Reach>
  int64_t run(oriented_id_t a, int64_t depth, int64_t max_steps, Reach reach) {
    // After 2^32 walks the number wraps to 0; seen is cleared then, so no slot still holds a
    // number a later walk would reuse.
    if (++number == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      number = 1;
    }
    // A start outside the slot range reaches nothing and returns 0.
    if (index_of(a) >= seen.size()) return 0;
    seen[index_of(a)] = number;
    size_t head = 0;
    size_t tail = 0;
    queue[tail++] = a;
    // Each pass of this loop expands one whole depth level, the nodes queued between head and
    // level_end.
    for (int64_t level = 0; level < depth && head < tail; level++) {
      const size_t level_end = tail;
      for (; head < level_end; head++) {
        const oriented_id_t x = queue[head];
        auto visit = [&](oriented_id_t y) {
          // steps is never reset by run, so max_steps caps the edges of all walks together.
          if (++steps > max_steps) return false;
          const uint32_t i = index_of(y);
          // An end node outside the slot range costs a step but is neither queued nor reported.
          if (i >= seen.size()) return true;
          const bool first = seen[i] != number;
          if (first) {
            seen[i] = number;
            // An index is queued only once per walk, so tail never exceeds node_count, the queue's
            // size.
            queue[tail++] = y;
          }
          reach(y, first);
          return true;
        };
        for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, x); e != kNone;
             e = fragment_graph_get_sibling_next_edge(graph, e)) {
          if (!visit(fragment_graph_get_edge_to_node(graph, e))) return -1;
        }
        for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, x); e != kNone;
             e = fragment_graph_get_sibling_prev_edge(graph, e)) {
          if (!visit(fragment_graph_get_edge_from_node(graph, e))) return -1;
        }
      }
    }
    return static_cast<int64_t>(tail);
  }
};

// Every edge gets distance -19 in a graph of 16 fragments with word size 20.
fragment_graph_t *test_graph(const int (*edges)[2], int n) {
  fragment_graph_t *g = fragment_graph_new(16, 20);
  for (int i = 0; i < n; i++) {
    fragment_graph_add_edge(g, static_cast<oriented_id_t>(edges[i][0]), static_cast<oriented_id_t>(edges[i][1]), -19);
  }
  return g;
}

}  // namespace

extern "C" {

// kNone checks every live slot.
int fragment_graph_check_links(const fragment_graph_t *graph, oriented_id_t node) {
  return for_range(graph, node, [graph](oriented_id_t c) { return check_links_at(graph, c); });
}

int fragment_graph_reaches_bubble_end(const fragment_graph_t *graph, oriented_id_t node) {
  // Depth first over every path, one frame per level holding the next edge
  // to look at; the first path that fails fails the whole test. A path
  // longer than the oriented nodes goes round a cycle of bubble nodes and
  // never reaches an end.
  const size_t longest = edge_walk_longest(graph);
  // A node without next edges reaches no bubble end.
  if (fragment_graph_get_first_next_edge(graph, node) == kNone) return 0;
  edge_walk_t walk;
  edge_walk_enter(graph, &walk, node);
  for (oriented_id_t t; (t = edge_walk_next(graph, &walk)) != kNone;) {
    // A bubble end closes this path; the walk does not go past it.
    if (fragment_graph_is_bubble_end(graph, t)) continue;
    // Any node that is neither a bubble end nor a bubble node fails the whole test, as does a path
    // as long as longest.
    if (!fragment_graph_is_bubble_node(graph, t) || walk.size() >= longest) return 0;
    // A bubble node with no next edges is a dead end inside the bubble.
    if (fragment_graph_get_first_next_edge(graph, t) == kNone) return 0;
    edge_walk_enter(graph, &walk, t);
  }
  return 1;
}

int fragment_graph_check_bubbles(const fragment_graph_t *graph, oriented_id_t node) {
  return for_range(graph, node, [graph](oriented_id_t c) {
    int valid = 1;
    // A bubble node must reach a bubble end on both strands; no start or end bit is checked on it.
    if (fragment_graph_is_bubble_node(graph, c)) {
      for (const oriented_id_t n : {c, flip(c)}) {
        if (!fragment_graph_reaches_bubble_end(graph, n)) {
          printf("Node %x is bubble node but bubble end could not be reached\n", n);
          valid = 0;
        }
      }
      return valid;
    }
    // The bubble end of a node is the bubble start of its reverse strand, so testing both strands
    // as starts also checks each end from the other side.
    for (const oriented_id_t n : {c, flip(c)}) {
      if (fragment_graph_is_bubble_start(graph, n) && !fragment_graph_reaches_bubble_end(graph, n)) {
        printf("Node %x is bubble start node but bubble end could not be reached\n", n);
        valid = 0;
      }
    }
    return valid;
  });
}

int fragment_graph_check_marks(const fragment_graph_t *graph, oriented_id_t node) {
  return for_range(graph, node, [graph](oriented_id_t c) {
    const uint16_t flags = graph->nodes[index_of(c)].flags;
    // Only the scratch mark bits count; the whole flags value is printed in decimal when one is
    // set.
    if ((flags & kGraphScratchMarks) == 0) return 1;
    printf("Node %x has mark %d\n", c, static_cast<int>(flags));
    return 0;
  });
}

// Unlike the other checks, this one returns 0 when every list is sorted and 1 otherwise. Forward
// strands of all slots come first, then reverse strands, disabled slots included.
int fragment_graph_check_sorted(const fragment_graph_t *graph) {
  bool any = false;
  for (int32_t i = 0; i < graph->node_count; i++) {
    if (out_of_order(graph, static_cast<oriented_id_t>(i))) {
      printf("Node %x is not sorted\n", static_cast<unsigned>(i));
      any = true;
    }
  }
  for (int32_t i = 0; i < graph->node_count; i++) {
    const oriented_id_t n = flip(static_cast<oriented_id_t>(i));
    if (out_of_order(graph, n)) {
      printf("Node %x is not sorted\n", n);
      any = true;
    }
  }
  if (!any) return 0;
  printf("Edges in graph is not sorted\n");
  return 1;
}

void fragment_graph_print(const fragment_graph_t *graph, oriented_id_t node) {
  if (node != kNone && fragment_graph_is_disabled(graph, node)) {
    printf("Node %8.8x is disabled\n", node);
    return;
  }
  printf("\n");
  auto print_one = [graph](oriented_id_t n) {
    int32_t k = 0;
    for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, n); e != kNone;
         e = fragment_graph_get_sibling_prev_edge(graph, e)) {
      k++;
    }
    // Pads up to four prev-edge columns of 19 characters so that nodes with fewer prev edges still
    // line up; more than four simply push the line right.
    for (int32_t i = k; i < 4; i++) printf("%19s", "");
    for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, n); e != kNone;
         e = fragment_graph_get_sibling_prev_edge(graph, e)) {
      printf("%8.8x %3d %3x%s  ", fragment_graph_get_edge_from_node(graph, e), fragment_graph_get_edge_distance(graph, e),
             index_of(e), is_reverse(flip(e)) ? "'" : " ");
    }
    printf("  %8.8x/%8.8x ", n, fragment_graph_get_node_fragment(graph, n));
    // '=' marks a bubble node, '<' a bubble start, '>' a bubble end, 'X' both, '.' none.
    char bubble = '.';
    if (fragment_graph_is_bubble_node(graph, n)) {
      bubble = '=';
    } else {
      const bool start = fragment_graph_is_bubble_start(graph, n) != 0;
      const bool end = fragment_graph_is_bubble_end(graph, n) != 0;
      bubble = start && end ? 'X' : start ? '<' : end ? '>' : '.';
    }
    const bool own = fragment_graph_get_end_mark(graph, n) != 0;
    const bool other = fragment_graph_get_other_end_mark(graph, n) != 0;
    // The same letters show the node's own end mark and the other end mark.
    const char mark = own && other ? 'X' : other ? '>' : own ? '<' : '.';
    printf("%c (%c) ", bubble, mark);
    for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, n); e != kNone;
         e = fragment_graph_get_sibling_next_edge(graph, e)) {
      printf("  %3d %3x%s %8.8x", fragment_graph_get_edge_distance(graph, e), index_of(e), is_reverse(e) ? "'" : " ",
             fragment_graph_get_edge_to_node(graph, e));
    }
    printf("\n");
  };
  if (node != kNone) {
    print_one(node);
  } else {
    for (int32_t i = 0; i < graph->node_count; i++) {
      if (!fragment_graph_is_disabled(graph, static_cast<oriented_id_t>(i))) print_one(static_cast<oriented_id_t>(i));
    }
  }
  printf("\n");
}

void fragment_graph_collect_neighbours(fragment_graph_t *graph, oriented_id_t a, int32_t depth,
                                       int32_t maximum_depth, oriented_id_t **list, int32_t *count,
                                       int32_t *capacity) {
  // Example: depth 0 and maximum_depth 2 give a walk of two levels; no walk at all when
  // maximum_depth is not above depth.
  const int64_t steps = static_cast<int64_t>(maximum_depth) - depth;
  if (steps <= 0) return;
  neighbour_walk_t walk(graph);
  // Every reach counts, a repeated one too: a node marked before the walk
  // is passed through but not listed, and the start is listed when a walk
  // comes back to it unmarked.
  walk.run(a, steps, INT64_MAX, [&](oriented_id_t x, bool) {
    if (fragment_graph_get_mark2(graph, x)) return;
    append(list, count, capacity, x);
    fragment_graph_set_mark2(graph, x);
  });
}

void fragment_graph_collect_node_neighbours(fragment_graph_t *graph, oriented_id_t a, int32_t maximum_depth,
                                            oriented_id_t **list, int32_t *count, int32_t *capacity) {
  // Only entries this call appends get their mark2 cleared; entries already in the list keep
  // theirs.
  const int32_t first = *count;
  // a is marked first so that it is never listed.
  fragment_graph_set_mark2(graph, a);
  fragment_graph_collect_neighbours(graph, a, 0, maximum_depth, list, count, capacity);
  fragment_graph_clear_mark2(graph, a);
  for (int32_t i = first; i < *count; i++) fragment_graph_clear_mark2(graph, (*list)[i]);
}

void fragment_graph_print_neighbour_average(fragment_graph_t *graph, int32_t depth) {
  // Uses the default step budget kGraphNeighbourWalkBudget.
  fragment_graph_print_neighbour_average_bounded(graph, depth, kGraphNeighbourWalkBudget);
}

void fragment_graph_print_neighbour_average_bounded(const fragment_graph_t *graph, int32_t depth,
                                                    int64_t max_steps) {
  const int32_t n = graph->node_count;
  neighbour_walk_t walk(graph);
  // Component of every slot reached from a live node, and its size. Within
  // a component of c nodes no two are more than c - 1 steps apart, so from
  // a depth of c - 1 on every node sees all c - 1 others without a walk.
  std::vector<int32_t> component(static_cast<size_t>(n), -1);
  std::vector<int64_t> sizes;
  for (int32_t i = 0; i < n; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    if (component[static_cast<size_t>(i)] >= 0 || fragment_graph_is_disabled(graph, node)) continue;
    const auto id = static_cast<int32_t>(sizes.size());
    // An unbounded walk from each live slot not yet in a component gives the whole component;
    // every slot in its queue gets the new id.
    const int64_t reached = walk.run(node, INT64_MAX, INT64_MAX, [](oriented_id_t, bool) {});
    for (int64_t k = 0; k < reached; k++) component[index_of(walk.queue[static_cast<size_t>(k)])] = id;
    sizes.push_back(reached);
  }
  // Steps of the component pass do not count against max_steps.
  walk.steps = 0;
  long long sum = 0;
  long long nodes = 0;
  long long live = 0;
  bool stopped = false;
  for (int32_t i = 0; i < n; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    if (fragment_graph_is_disabled(graph, node)) continue;
    live++;
    if (stopped) continue;
    // Example: in a component of 5 nodes, others is 4, so any depth of 4 or more adds 4 without a
    // walk.
    const int64_t others = sizes[static_cast<size_t>(component[static_cast<size_t>(i)])] - 1;
    if (depth >= others) {
      sum += others;
      nodes++;
      continue;
    }
    const int64_t reached = walk.run(node, depth, max_steps, [](oriented_id_t, bool) {});
    // Once the budget is spent, the remaining nodes are counted as live but left out of the
    // average.
    if (reached < 0) {
      stopped = true;
      continue;
    }
    sum += reached - 1;
    nodes++;
  }
  // Integer division truncates, e.g. a sum of 7 over 2 nodes prints 3.
  printf("Average neighbour count %lld\n", nodes == 0 ? 0LL : sum / nodes);
  if (stopped) {
    printf("Stopped after %lld of %lld nodes: the walks of depth %d are too long for this graph.\n", nodes, live,
           depth);
  }
}

// Orders by the fragment of the to-node, compared as whole oriented ids so strand counts, then by
// distance; equal pairs compare 0.
int fragment_graph_compare_edges(const void *a, const void *b, void *context) {
  const auto *g = static_cast<const fragment_graph_t *>(context);
  const oriented_id_t ea = *static_cast<const oriented_id_t *>(a);
  const oriented_id_t eb = *static_cast<const oriented_id_t *>(b);
  const oriented_id_t fa = fragment_graph_get_node_fragment(g, fragment_graph_get_edge_to_node(g, ea));
  const oriented_id_t fb = fragment_graph_get_node_fragment(g, fragment_graph_get_edge_to_node(g, eb));
  if (fa != fb) return fa < fb ? -1 : 1;
  const int32_t da = fragment_graph_get_edge_distance(g, ea);
  const int32_t db = fragment_graph_get_edge_distance(g, eb);
  return da < db ? -1 : (da > db ? 1 : 0);
}

// buffer and capacity belong to the caller and are reused across calls; append may grow them.
void fragment_graph_sort_next_edges(fragment_graph_t *graph, oriented_id_t node, oriented_id_t **buffer,
                                    int32_t *capacity) {
  int32_t n = 0;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, node); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    append(buffer, &n, capacity, e);
  }
  // Lists of zero or one edge are left untouched.
  if (n < 2) return;
  generic_sort(*buffer, static_cast<uint64_t>(n), sizeof(oriented_id_t), fragment_graph_compare_edges, graph);
  // Only the next list is relinked; the prev lists keep their own order.
  fragment_graph_set_first_next_edge(graph, node, (*buffer)[0]);
  for (int32_t i = 0; i < n; i++) {
    // The last edge in sorted order ends the list with kNone.
    fragment_graph_set_sibling_next_edge(graph, (*buffer)[i], i + 1 < n ? (*buffer)[i + 1] : kNone);
  }
}

void fragment_graph_sort_edges(fragment_graph_t *graph) {
  // One buffer, starting at 10 entries, serves both strands of every slot, disabled ones included.
  int32_t capacity = 10;
  auto *buffer = static_cast<oriented_id_t *>(ryx_malloc(static_cast<size_t>(capacity) * sizeof(oriented_id_t)));
  for (int32_t i = 0; i < graph->node_count; i++) {
    fragment_graph_sort_next_edges(graph, static_cast<oriented_id_t>(i), &buffer, &capacity);
    fragment_graph_sort_next_edges(graph, flip(static_cast<oriented_id_t>(i)), &buffer, &capacity);
  }
  ryx_free(buffer);
}

fragment_graph_t *fragment_graph_new_test_graph1(void) {
  // Four edges lead into 4 and four leave it for 5 to 8; 10 leads into 1, 1 into 11, and 12, 13,
  // 14 lead into 5, 7 and 8.
  static const int kEdges[][2] = {{3, 4},  {2, 4},  {1, 4}, {0, 4},  {4, 8},  {4, 7},  {4, 6},
                                  {4, 5},  {10, 1}, {1, 11}, {12, 5}, {13, 7}, {14, 8}};
  return test_graph(kEdges, static_cast<int>(sizeof(kEdges) / sizeof(kEdges[0])));
}

fragment_graph_t *fragment_graph_new_test_graph2(void) {
  // 4 branches to 2 and 3, both lead to 1, and 1 leads back to 4, so two branches sit on a cycle.
  static const int kEdges[][2] = {{4, 2}, {4, 3}, {2, 1}, {3, 1}, {1, 4}};
  return test_graph(kEdges, static_cast<int>(sizeof(kEdges) / sizeof(kEdges[0])));
}

}  // extern "C"
