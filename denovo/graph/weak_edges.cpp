/*
 * Prunes the fragment graph and checks reads against it. remove_weak_edges visits each enabled
 * node that branches, gives each of its candidate edges a support (the summed counts of the reads
 * on the node's fragment that take it), and removes every candidate at or below a fixed or derived
 * threshold. remove_tips starts from nodes that have no previous edges and a single next target,
 * walks forward, and disables the walked nodes once a competing branch into the path is at least
 * twice as long. fragment_graph_read_follows_graph runs a depth-first search, using an explicit
 * stack, to see whether a read's chain of elements exists as edges.
 */
#include "denovo/graph/weak_edges.h"

#include <climits>
#include <cmath>

#include "common/memory.h"
#include "denovo/reads/rb_tree.h"
#include "denovo/reads/walk_stack.h"

namespace {

constexpr oriented_id_t kNone = kOrientedIdNone;

oriented_id_t flip(oriented_id_t id) { return fragment_graph_reverse_node(id); }

// One candidate edge of a node and the reads that take it.
struct edge_support_t {
  oriented_id_t edge;
  // Sum of the read counts credited to edge; candidates start at 0.
  int32_t support;
};

// A duplicate edge id is ignored, so each candidate is supported once per read step and not once
// per list it appeared in.
void add_candidate(rb_tree_t *table, oriented_id_t edge) {
  const edge_support_t key{edge, 0};
  if (rb_tree_find(table, &key) != nullptr) return;
  auto *item = static_cast<edge_support_t *>(ryx_malloc(sizeof(edge_support_t)));
  *item = key;
  rb_tree_insert(table, item);
}

// Steps that are not among the node's candidates, such as edges on a bubble side, get no credit.
void add_support(rb_tree_t *table, oriented_id_t edge, uint32_t count) {
  if (edge == kNone) return;
  const edge_support_t key{edge, 0};
  rb_tree_node_t *found = rb_tree_find(table, &key);
  if (found != nullptr) static_cast<edge_support_t *>(found->item)->support += static_cast<int32_t>(count);
}

// The single target all next edges of a lead to, or -1 (also for none).
oriented_id_t single_target(const fragment_graph_t *graph, oriented_id_t a) {
  oriented_id_t target = kNone;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, a); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    const oriented_id_t t = fragment_graph_get_edge_to_node(graph, e);
    // Parallel edges to one node still count as a single target; no edges at all leaves kNone.
    if (target == kNone) {
      target = t;
    } else if (t != target) {
      return kNone;
    }
  }
  return target;
}

void free_item(void *item) { ryx_free(item); }

// One element of the read being followed: the node it stands on, its next
// element with the distance and fragment of that step, the next edge of
// the node to try, the node the read was followed to, and whether the read
// passed a branching edge of the node.
struct follow_frame_t {
  oriented_id_t node;
  read_ptr_t next;
  int32_t distance;
  oriented_id_t fragment;
  // The edge to resume scanning from. After a match it holds the match's next sibling, so a child
  // that fails lets the search try the remaining edges.
  oriented_id_t edge;
  oriented_id_t child;
  // Set while scanning once an edge has a later sibling. For a non-bubble-start node with two or
  // more next edges, this happens on the first scan.
  int branch;
};

// The read at position on node: 1 when its path ends there, else 0 with a
// frame for its next step on the stack.
int enter_follow(const fragment_graph_t *graph, const read_info_t *read_info, walk_stack_t<follow_frame_t> *stack,
                 read_ptr_t position, oriented_id_t node) {
  // A read that ends here has followed the graph; no frame is pushed.
  if (!read_info_has_next(read_info, position)) return 1;
  const int32_t distance = read_info_get_next_distance(read_info, position);
  const read_ptr_t next = read_info_get_next(read_info, position);
  stack->push({node, next, distance, read_info_get_fragment(read_info, next),
               fragment_graph_get_first_next_edge(graph, node), kNone, 0});
  return 0;
}

}  // namespace

extern "C" {

// Orders edge_support_t items by edge id only, which makes the candidate tree a set of edges.
int fragment_graph_compare_edge_ids(const void *a, const void *b) {
  const oriented_id_t x = static_cast<const edge_support_t *>(a)->edge;
  const oriented_id_t y = static_cast<const edge_support_t *>(b)->edge;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Lexicographic order on pairs of 32-bit unsigned values.
int fragment_graph_compare_edge_pairs(const void *a, const void *b) {
  const auto *x = static_cast<const uint32_t *>(a);
  const auto *y = static_cast<const uint32_t *>(b);
  if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
  if (x[1] != y[1]) return x[1] < y[1] ? -1 : 1;
  return 0;
}

void fragment_graph_count_node_edges(const fragment_graph_t *graph, oriented_id_t node, int32_t *prev_count,
                                     int32_t *next_count, int32_t *prev_from_others, int32_t *next_to_others,
                                     int32_t *prev_from_reverse, int32_t *next_to_reverse, int32_t *prev_from_itself) {
  *prev_count = *next_count = *prev_from_others = *next_to_others = 0;
  *prev_from_reverse = *next_to_reverse = *prev_from_itself = 0;
  for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, node); e != kNone;
       e = fragment_graph_get_sibling_prev_edge(graph, e)) {
    const oriented_id_t from = fragment_graph_get_edge_from_node(graph, e);
    (*prev_count)++;
    // A self loop is counted in both lists, but only the prev loop tallies it under itself. In the
    // next loop it raises only next_count.
    if (from == flip(node)) {
      (*prev_from_reverse)++;
    } else if (from == node) {
      (*prev_from_itself)++;
    } else {
      (*prev_from_others)++;
    }
  }
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, node); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    const oriented_id_t to = fragment_graph_get_edge_to_node(graph, e);
    (*next_count)++;
    if (to == flip(node)) {
      (*next_to_reverse)++;
    } else if (to != node) {
      (*next_to_others)++;
    }
  }
}

// Returns the first next edge of node, in list order, whose distance equals the read's next
// distance and whose target carries the fragment of the read's next element. Returns kNone when
// the read ends at position or no edge matches.
oriented_id_t fragment_graph_find_read_edge(const fragment_graph_t *graph, const read_info_t *read_info,
                                            read_ptr_t position, oriented_id_t node) {
  if (!read_info_has_next(read_info, position)) return kNone;
  const int32_t distance = read_info_get_next_distance(read_info, position);
  const oriented_id_t fragment = read_info_get_fragment(read_info, read_info_get_next(read_info, position));
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, node); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    if (fragment_graph_get_edge_distance(graph, e) == distance &&
        fragment_graph_get_node_fragment(graph, fragment_graph_get_edge_to_node(graph, e)) == fragment) {
      return e;
    }
  }
  return kNone;
}

int32_t remove_weak_edges_threshold(const int32_t *supports, int32_t count, int32_t weak_factor) {
  if (count <= 0) return -1;
  int64_t sum = 0;
  for (int32_t i = 0; i < count; i++) sum += supports[i];
  // Integer division, so the mean is truncated. The largest support is never below it, which keeps
  // upper_count at least 1 below.
  const int64_t mean = sum / count;
  int64_t upper_sum = 0;
  int64_t upper_count = 0;
  for (int32_t i = 0; i < count; i++) {
    if (supports[i] >= mean) {
      upper_sum += supports[i];
      upper_count++;
    }
  }
  const double m = static_cast<double>(upper_sum) / static_cast<double>(upper_count);
  // ln 0 is minus infinity: the threshold then lies below every support.
  if (!(m > 0)) return -1;
  // Example: supports {2, 10, 12} give a mean of 8 and an upper mean m of 11. With weak_factor 4,
  // 0.5*ln 11 + 11/4 = 1.20 + 2.75 = 3.95, so t is 3 and only the edge with support 2 falls at or
  // under it.
  const double t = std::floor(0.5 * std::log(m) + m / weak_factor);
  if (std::isnan(t)) return -1;
  // Clamped so that the cast to int32_t stays in range.
  if (t >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (t <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(t);
}

void remove_weak_edges_at_node(fragment_graph_t *graph, const read_table_t *table, oriented_id_t node,
                               int32_t minimum, int32_t weak_factor, int32_t prev_count, int32_t next_count) {
  (void)prev_count;
  (void)next_count;
  // Nodes inside a bubble are left untouched.
  if (fragment_graph_is_bubble_node(graph, node)) return;
  rb_tree_t *candidates = rb_tree_new(fragment_graph_compare_edge_ids, free_item);
  // A bubble start keeps its next edges and a bubble end keeps its prev edges; only the other side
  // is judged.
  if (!fragment_graph_is_bubble_start(graph, node)) {
    for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, node); e != kNone;
         e = fragment_graph_get_sibling_next_edge(graph, e)) {
      add_candidate(candidates, e);
    }
  }
  if (!fragment_graph_is_bubble_end(graph, node)) {
    for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, node); e != kNone;
         e = fragment_graph_get_sibling_prev_edge(graph, e)) {
      add_candidate(candidates, e);
    }
  }
  if (rb_tree_is_empty(candidates)) {
    rb_tree_free_with_items(candidates);
    return;
  }
  const read_info_t *info = table == nullptr ? nullptr : table->read_info;
  // Without read offsets every support stays 0.
  if (info != nullptr && info->offsets != nullptr) {
    const oriented_id_t fragment = fragment_graph_get_node_fragment(graph, node);
    const uint64_t n = read_info_get_occurrence_count(info, fragment);
    for (uint64_t i = 0; i < n; i++) {
      const read_ptr_t p = read_info_get_occurrence(info, fragment, i);
      const uint32_t count = read_info_get_count(info, read_ptr_get_index(p));
      // The step the read takes into node, found from the reverse strand.
      const oriented_id_t in = fragment_graph_find_read_edge(graph, info, read_ptr_flip(p), flip(node));
      // The in-step is a next edge of the reverse strand. Its reverse is matched against node's
      // candidates, and the out-step is credited directly.
      add_support(candidates, fragment_graph_reverse_edge(in), count);
      add_support(candidates, fragment_graph_find_read_edge(graph, info, p, node), count);
    }
  }
  void **items = rb_tree_to_array(candidates);
  const auto count = static_cast<int32_t>(rb_tree_get_count(candidates));
  int32_t threshold = minimum;
  // A minimum of -1 asks for a threshold derived from this node's supports; any other value is
  // used as is.
  if (minimum == -1) {
    auto *supports = static_cast<int32_t *>(ryx_malloc(static_cast<size_t>(count) * sizeof(int32_t)));
    for (int32_t i = 0; i < count; i++) supports[i] = static_cast<edge_support_t *>(items[i])->support;
    threshold = remove_weak_edges_threshold(supports, count, weak_factor);
    ryx_free(supports);
  }
  for (int32_t i = 0; i < count; i++) {
    const auto *c = static_cast<edge_support_t *>(items[i]);
    // The test is inclusive, and an edge already removed is not removed twice.
    if (c->support <= threshold && !fragment_graph_edge_is_removed(graph, c->edge)) {
      fragment_graph_remove_edge(graph, c->edge);
    }
  }
  ryx_free(items);
  rb_tree_free_with_items(candidates);
}

int32_t remove_weak_edges(fragment_graph_t *graph, const read_table_t *table, int32_t minimum, int32_t weak_factor,
                          progress_meter_t *meter) {
  const int32_t node_count = graph->node_count;
  for (int32_t i = 0; i < node_count; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    if (fragment_graph_is_disabled(graph, node)) continue;
    int32_t prev, next, prev_others, next_others, prev_reverse, next_reverse, prev_itself;
    fragment_graph_count_node_edges(graph, node, &prev, &next, &prev_others, &next_others, &prev_reverse,
                                    &next_reverse, &prev_itself);
    // Nodes whose edges all lead to themselves or their reverse, and simple one-in, one-out nodes,
    // are skipped and keep mark7. The progress meter moves only for the nodes that are judged.
    if (next_others == 0 && prev_others == 0) continue;
    if (next_others == 1 && prev_others == 1 && prev_reverse == 0 && next_reverse == 0) continue;
    remove_weak_edges_at_node(graph, table, node, minimum, weak_factor, prev, next);
    progress_meter_update(meter, static_cast<double>(i) / node_count);
    fragment_graph_clear_mark7(graph, node);
  }
  progress_meter_update(meter, 1.0);
  // The result is always 0.
  return 0;
}

int fragment_graph_reaches_length(const fragment_graph_t *graph, oriented_id_t a, int32_t length, int32_t target,
                                  int32_t *budget) {
  // The 64-bit sum avoids overflow before the comparison with target.
  const int64_t reached = static_cast<int64_t>(length) + fragment_graph_get_node_length(graph, a);
  // The budget is shared across the whole recursion and counts every call. A call past kTipBudget
  // can still succeed on its own length but does not expand further.
  const int32_t b = (*budget)++;
  if (reached >= target) return 1;
  if (b >= kTipBudget) return 0;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, a); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    const int64_t next = reached + fragment_graph_get_edge_distance(graph, e);
    if (fragment_graph_reaches_length(graph, fragment_graph_get_edge_to_node(graph, e),
                                      static_cast<int32_t>(next), target, budget)) {
      return 1;
    }
  }
  return 0;
}

int fragment_graph_tip_walk(fragment_graph_t *graph, oriented_id_t a, oriented_id_t arrival, int32_t length,
                            int32_t *budget) {
  const int32_t b = (*budget)++;
  // A walk longer than kTipMaxLength, or one whose shared budget is spent, is not a tip.
  if (length > kTipMaxLength || b >= kTipBudget) return 0;
  for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, a); e != kNone;
       e = fragment_graph_get_sibling_prev_edge(graph, e)) {
    if (e == arrival) continue;
    // A competing branch into a, measured backwards from its source.
    if (fragment_graph_reaches_length(graph, flip(fragment_graph_get_edge_from_node(graph, e)),
                                      fragment_graph_get_edge_distance(graph, e), 2 * length, budget)) {
      return 1;
    }
  }
  // The walk only continues through nodes whose next edges all lead to one node.
  const oriented_id_t g = single_target(graph, a);
  if (g == kNone) return 0;
  oriented_id_t last = kNone;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, a); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    last = e;
  }
  // With parallel edges, the distance comes from the last one in the list. Example: a start node
  // of length 100 and an edge distance of -20 reach g with walked 80. A competing prev edge into g
  // must then reach 160.
  const int32_t walked = length + fragment_graph_get_node_length(graph, a) + fragment_graph_get_edge_distance(graph, last);
  if (fragment_graph_tip_walk(graph, g, last, walked, budget)) {
    // Nodes are disabled on the way back out of the recursion, from the node that met the branch
    // back to the start. The node where the branch joins stays enabled.
    fragment_graph_disable_node(graph, a);
    return 1;
  }
  return 0;
}

void remove_tip_at(fragment_graph_t *graph, oriented_id_t s) {
  // Only a node with no previous edges can start a tip.
  if (fragment_graph_get_first_prev_edge(graph, s) != kNone) return;
  if (single_target(graph, s) == kNone) return;
  int32_t budget = 0;
  // Each start gets a fresh budget.
  fragment_graph_tip_walk(graph, s, kNone, 0, &budget);
}

void remove_tips(fragment_graph_t *graph, progress_meter_t *meter) {
  const int32_t node_count = graph->node_count;
  for (int32_t i = 0; i < node_count; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    if (fragment_graph_is_disabled(graph, node)) continue;
    remove_tip_at(graph, node);
    // Each strand is tried, so a tip can hang off either end of the fragment.
    remove_tip_at(graph, flip(node));
    progress_meter_update(meter, static_cast<double>(i) / node_count);
  }
  progress_meter_update(meter, 1.0);
}

int fragment_graph_read_follows_graph(const fragment_graph_t *graph, const read_info_t *read_info,
                                      read_ptr_t position, oriented_id_t node) {
  // Depth first along the read, one frame per element: the edges of the
  // node are tried in list order, and the first one whose whole remaining
  // path is present decides; a frame whose edges are used up fails.
  walk_stack_t<follow_frame_t> stack;
  int result = enter_follow(graph, read_info, &stack, position, node);
  while (!stack.empty()) {
    follow_frame_t *level = stack.top();
    // result is nonzero when the child subtree reached the read's end. The nonzero value travels
    // up through every frame, and each frame may add bit 2.
    if (result != 0) {
      // The read went on from level->child to its end.
      const int unmarked = fragment_graph_get_mark1(graph, level->child) ? 0 : 1;
      if (unmarked && level->branch && !fragment_graph_is_bubble_node(graph, level->node) &&
          !fragment_graph_is_bubble_node(graph, level->child)) {
        result |= 2;
      }
      stack.pop();
      continue;
    }
    oriented_id_t e = level->edge;
    for (; e != kNone; e = fragment_graph_get_sibling_next_edge(graph, e)) {
      const oriented_id_t g = fragment_graph_get_edge_to_node(graph, e);
      // Siblings of a bubble start are not counted as a branch.
      if (fragment_graph_get_sibling_next_edge(graph, e) != kNone && !fragment_graph_is_bubble_start(graph, level->node)) {
        level->branch = 1;
      }
      if (fragment_graph_get_edge_distance(graph, e) == level->distance &&
          fragment_graph_get_node_fragment(graph, g) == level->fragment) {
        break;
      }
    }
    if (e == kNone) {
      stack.pop();  // no edge carries the read on: result stays 0
      continue;
    }
    // Must be saved before descending, because enter_follow may push and move the top of the
    // stack.
    level->edge = fragment_graph_get_sibling_next_edge(graph, e);
    level->child = fragment_graph_get_edge_to_node(graph, e);
    result = enter_follow(graph, read_info, &stack, level->next, level->child);
  }
  // 0 when no path holds the whole read, 1 when one does, and 3 when that path also took an
  // unmarked branch.
  return result;
}

int fragment_graph_read_follows_graph_reverse(const fragment_graph_t *graph, const read_info_t *read_info,
                                              read_ptr_t position, oriented_id_t node) {
  // The same test run on the reverse strand, which follows the read in the opposite direction.
  return fragment_graph_read_follows_graph(graph, read_info, read_ptr_flip(position), flip(node));
}

}  // extern "C"
