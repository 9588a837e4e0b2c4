/*
 * Splits the fragment graph into contigs, which are chains of node ends joined by forced steps,
 * and stores each contig's start and end node ends, with kNone as the end of a circular contig.
 * contig_info_next_node defines one forced step, and walk repeats it. contig_info_build walks
 * backward and then forward from each unassigned node, marks the chain and its bubbles done, and,
 * when asked, fills node_map. The getters derive oriented ends, lengths and node counts by
 * following first edges between the stored ends. contig_info_update_contig redoes one contig,
 * labelling its nodes with mark 6, which the clear pass resets afterwards.
 */
#include "denovo/graph/contig_info.h"

#include <cstdio>

#include "common/array_list.h"
#include "common/memory.h"
#include "common/ryx_exit.h"
#include "denovo/graph/edge_walk.h"

namespace {

constexpr oriented_id_t kNone = kOrientedIdNone;

oriented_id_t flip(oriented_id_t id) { return fragment_graph_reverse_node(id); }
uint32_t index_of(oriented_id_t id) { return fragment_graph_node_index(id); }

// Gives the target of node's first outgoing edge, or kNone when node has no outgoing edge.
oriented_id_t first_target(const fragment_graph_t *graph, oriented_id_t node) {
  const oriented_id_t e = fragment_graph_get_first_next_edge(graph, node);
  return e == kNone ? kNone : fragment_graph_get_edge_to_node(graph, e);
}

// The map entry for node lying in contig c as the walk sees it.
oriented_id_t entry_for(oriented_id_t node, oriented_id_t c) {
  // node_map is indexed by node index alone, so the entry is the contig as the forward strand sees
  // it. A reverse node end stores the reversed contig, and contig_info_get_node_contig reverses it
  // back.
  return fragment_graph_node_is_reverse(node) ? contig_info_reverse_contig(c) : c;
}

// A forced walk never visits more node ends than the graph has; the bound
// only keeps a graph with broken marks from looping.
int64_t walk_limit(const fragment_graph_t *graph) { return 2 * static_cast<int64_t>(graph->node_count) + 2; }

// Walks from start until a step fails or the walk is back at start; *back is
// set when it came back.
oriented_id_t walk(const fragment_graph_t *graph, oriented_id_t start, int pass_bubbles, bool *back) {
  oriented_id_t x = start;
  // palindrome carries contig_info_next_node's bubble state from step to step, and it starts
  // cleared for each walk.
  int palindrome = 0;
  *back = false;
  for (int64_t steps = 0; steps < walk_limit(graph); steps++) {
    if (!contig_info_next_node(graph, &x, pass_bubbles, &palindrome)) break;
    if (x == start) {
      *back = true;
      break;
    }
  }
  return x;
}

// Appends to the caller's stack, doubling its capacity when full. *stack may move, so callers
// reread it through the pointer after each push.
void push_edge(oriented_id_t **stack, int32_t *capacity, int32_t *count, oriented_id_t edge) {
  if (*count == *capacity) {
    *capacity *= 2;
    *stack = static_cast<oriented_id_t *>(ryx_realloc(*stack, static_cast<size_t>(*capacity) * sizeof(oriented_id_t)));
  }
  (*stack)[(*count)++] = edge;
}

}  // namespace

extern "C" {

// Follows first edges from s until it meets a bubble end. Every node met before that must be a
// bubble node. A missing edge, any other kind of node, or more steps than walk_limit allows stops
// the program.
oriented_id_t search_for_bubble_end(const fragment_graph_t *graph, oriented_id_t s) {
  oriented_id_t a = s;
  for (int64_t steps = 0; steps < walk_limit(graph); steps++) {
    const oriented_id_t t = first_target(graph, a);
    if (t == kNone) ryx_fail_check("error, search_for_bubble_end 1");
    if (fragment_graph_is_bubble_end(graph, t)) return t;
    if (!fragment_graph_is_bubble_node(graph, t)) ryx_fail_check("error, search_for_bubble_end 2");
    a = t;
  }
  ryx_fail_check("error, search_for_bubble_end 2");
}

// Advances *node by one forced step and returns 1, or leaves *node unchanged and returns 0.
// Outside bubbles, a step is forced only when every outgoing edge of a leads to one target t, t is
// not a's reverse, and every incoming edge of t comes from a. With pass_bubbles set, bubble starts
// and bubble nodes follow their first edge despite branching, so a whole bubble counts as part of
// the chain.
int contig_info_next_node(const fragment_graph_t *graph, oriented_id_t *node, int pass_bubbles, int *palindrome) {
  const oriented_id_t a = *node;
  const oriented_id_t t = first_target(graph, a);
  if (t == kNone) return 0;
  if (pass_bubbles) {
    if (fragment_graph_is_bubble_start(graph, a)) {
      *palindrome = flip(search_for_bubble_end(graph, a)) == a ? 1 : 0;
      if (*palindrome && t == flip(a)) return 0;
      *node = t;
      return 1;
    }
    if (fragment_graph_is_bubble_node(graph, a)) {
      // Leaving a palindromic bubble would continue along the reverse of the chain already walked,
      // so the walk ends inside the bubble.
      if (*palindrome && !fragment_graph_is_bubble_node(graph, t)) return 0;
      *node = t;
      return 1;
    }
  }
  // A hairpin edge onto a's own reverse strand ends the chain.
  if (t == flip(a)) return 0;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, a); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    // Parallel edges to t are allowed; an edge to any other target makes a a branch point.
    if (fragment_graph_get_edge_to_node(graph, e) != t) return 0;
  }
  for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, t); e != kNone;
       e = fragment_graph_get_sibling_prev_edge(graph, e)) {
    if (fragment_graph_get_edge_from_node(graph, e) != a) return 0;
  }
  *node = t;
  return 1;
}

// Walks back along flip(node) and flips the stopping node to get first, then walks forward from
// node to get last. If the backward walk returns to its start, the chain is a cycle and both ends
// are node, with no forward walk.
void contig_info_find_ends(const fragment_graph_t *graph, oriented_id_t node, oriented_id_t *first,
                           oriented_id_t *last, int pass_bubbles) {
  bool back = false;
  const oriented_id_t f = walk(graph, flip(node), pass_bubbles, &back);
  if (back) {
    *first = node;
    *last = node;
    return;
  }
  *first = flip(f);
  *last = walk(graph, node, pass_bubbles, &back);
}

// Marks every node end in the bubble starting at s, depth first, on the shared stack. Each frame
// holds the edge being followed at that level; a kNone frame is popped, and its parent moves on to
// its sibling edge. Each node has two done bits, 1 for the forward strand and 2 for the reverse,
// so a node is descended once per strand. The function returns the bubble end it met and stops the
// program if no end is met.
oriented_id_t set_bubble_done_rec(const fragment_graph_t *graph, oriented_id_t s, bit_field_array_t *done,
                                  oriented_id_t *map, oriented_id_t c, oriented_id_t **stack, int32_t *stack_capacity) {
  oriented_id_t bubble_end = kNone;
  int32_t count = 0;
  push_edge(stack, stack_capacity, &count, fragment_graph_get_first_next_edge(graph, s));
  while (count > 0) {
    const oriented_id_t e = (*stack)[count - 1];
    if (e == kNone) {
      count--;
      if (count > 0) (*stack)[count - 1] = fragment_graph_get_sibling_next_edge(graph, (*stack)[count - 1]);
      continue;
    }
    const oriented_id_t d = fragment_graph_get_edge_to_node(graph, e);
    if (fragment_graph_is_bubble_end(graph, d)) {
      bubble_end = d;
      (*stack)[count - 1] = fragment_graph_get_sibling_next_edge(graph, e);
      continue;
    }
    if (!fragment_graph_is_bubble_node(graph, d)) ryx_fail("error, set_bubble_done_rec\n");
    const uint64_t bit = fragment_graph_node_is_reverse(d) ? 2 : 1;
    const uint64_t field = bit_field_array_get(done, index_of(d));
    if (field & bit) {
      (*stack)[count - 1] = fragment_graph_get_sibling_next_edge(graph, e);
      continue;
    }
    bit_field_array_set(done, index_of(d), field | bit);
    // Only the first strand to reach a node writes that node's map entry.
    if (field == 0 && map != nullptr) map[index_of(d)] = entry_for(d, c);
    push_edge(stack, stack_capacity, &count, fragment_graph_get_first_next_edge(graph, d));
  }
  if (bubble_end == kNone) ryx_fail("error, set_bubble_done_rec, bubble_end_node == -1\n");
  return bubble_end;
}

// Marks the chain from a to b done and, when map is given, labels it with contig c. A bubble start
// hands its whole bubble to set_bubble_done_rec and jumps to the bubble end. If that end is
// already done, the walk stops there.
void set_done_rec(const fragment_graph_t *graph, oriented_id_t a, oriented_id_t b, bit_field_array_t *done,
                  oriented_id_t *map, oriented_id_t c, oriented_id_t **stack, int32_t *stack_capacity) {
  for (int64_t steps = 0; steps <= walk_limit(graph); steps++) {
    if (map != nullptr) map[index_of(a)] = entry_for(a, c);
    // Writes 1 over both strand bits, so this node counts as done whichever strand reached it.
    bit_field_array_set(done, index_of(a), 1);
    if (a == b) return;
    oriented_id_t g;
    if (fragment_graph_is_bubble_start(graph, a)) {
      g = set_bubble_done_rec(graph, a, done, map, c, stack, stack_capacity);
      if (bit_field_array_get(done, index_of(g)) != 0) return;
    } else {
      g = first_target(graph, a);
      if (g == kNone) ryx_fail("error, set_done_rec edge != -1\n");
    }
    // b is kNone for a circular contig. After the first node, b becomes that start node, so the
    // walk stops when it comes back round.
    if (b == kNone) b = a;
    a = g;
  }
}

void contig_info_set_done(const fragment_graph_t *graph, oriented_id_t a, oriented_id_t b, bit_field_array_t *done,
                          oriented_id_t *map, oriented_id_t c, oriented_id_t **stack, int32_t *stack_capacity) {
  set_done_rec(graph, a, b, done, map, c, stack, stack_capacity);
}

// Each enabled node that is neither done nor a bubble node seeds one contig. The contig's start is
// flip(f), or node itself when circular, and its end is kNone when circular. The forward half is
// marked as contig k and the backward half as k reversed, so both strands of each node map to the
// same contig. pass_bubbles decides whether walks pass through bubbles; with_map allocates
// node_map and checks it at the end.
contig_info_t *contig_info_build(fragment_graph_t *graph, int pass_bubbles, int with_map) {
  const int32_t node_count = graph->node_count;
  bit_field_array_t *done = bit_field_array_new(static_cast<uint64_t>(node_count), 2);
  array_list_t *starts = array_list_new(sizeof(oriented_id_t));
  array_list_t *ends = array_list_new(sizeof(oriented_id_t));
  int32_t stack_capacity = 20;
  auto *stack = static_cast<oriented_id_t *>(ryx_malloc(static_cast<size_t>(stack_capacity) * sizeof(oriented_id_t)));
  auto *info = static_cast<contig_info_t *>(ryx_calloc(sizeof(contig_info_t)));
  if (with_map) {
    info->node_map = static_cast<oriented_id_t *>(ryx_malloc((node_count > 0 ? node_count : 1) * sizeof(oriented_id_t)));
    for (int32_t i = 0; i < node_count; i++) info->node_map[i] = kNone;
  }
  for (int32_t i = 0; i < node_count; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    if (fragment_graph_is_disabled(graph, node) || bit_field_array_get(done, i) != 0) continue;
    // Bubble nodes get their contig when a walk passes their bubble.
    if (fragment_graph_is_bubble_node(graph, node)) continue;
    bool circular = false;
    const oriented_id_t f = walk(graph, flip(node), pass_bubbles, &circular);
    oriented_id_t end = kNone;
    if (!circular) {
      bool back = false;
      end = walk(graph, node, pass_bubbles, &back);
    }
    const oriented_id_t start = circular ? node : flip(f);
    array_list_add(starts, &start);
    array_list_add(ends, &end);
    const auto k = static_cast<oriented_id_t>(info->contig_count);
    set_done_rec(graph, node, end, done, info->node_map, k, &stack, &stack_capacity);
    // The forward marking set the seed's field. It is reset before marking from flip(node), and
    // the first step of that call sets it again.
    bit_field_array_set(done, i, 0);
    set_done_rec(graph, flip(node), f, done, info->node_map, contig_info_reverse_contig(k), &stack, &stack_capacity);
    info->contig_count++;
  }
  info->start_nodes = static_cast<oriented_id_t *>(array_list_take_items(starts));
  info->end_nodes = static_cast<oriented_id_t *>(array_list_take_items(ends));
  // Every enabled node should now be done. A bubble node is excused when both of its strands lead
  // to the same bubble end; any other node is reported without stopping.
  for (int32_t i = 0; i < node_count; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    if (fragment_graph_is_disabled(graph, node) || bit_field_array_get(done, i) != 0) continue;
    const bool bubble = fragment_graph_is_bubble_node(graph, node) != 0;
    if (bubble && search_for_bubble_end(graph, node) == search_for_bubble_end(graph, flip(node))) continue;
    fprintf(stderr, "error, contig_info node %x not set\n", node);
    fprintf(stderr, "is_bubble_node %s\n\n", bubble ? "yes" : "no");
    if (bubble) {
      printf("bubble end node %x\n", search_for_bubble_end(graph, node));
      printf("bubble start node %x\n", search_for_bubble_end(graph, flip(node)));
    }
  }
  ryx_free(stack);
  bit_field_array_free(done);
  if (with_map) contig_info_check(info, graph);
  return info;
}

// Accepts a null info. It returns nullptr so that callers can free and clear their pointer in one
// statement.
contig_info_t *contig_info_free(contig_info_t *info) {
  if (info == nullptr) return nullptr;
  ryx_free(info->start_nodes);
  ryx_free(info->end_nodes);
  ryx_free(info->node_map);
  ryx_free(info);
  return nullptr;
}

int32_t contig_info_get_contig_count(const contig_info_t *info) { return info->contig_count; }

int contig_info_is_circular(const contig_info_t *info, oriented_id_t contig) {
  return info->end_nodes[contig_info_get_contig_index(contig)] == kNone ? 1 : 0;
}

// A reverse contig begins at the reverse of the stored end. A circular contig has no stored end,
// so its first and last node ends are the same.
oriented_id_t contig_info_get_first_node(const contig_info_t *info, oriented_id_t contig) {
  const uint32_t k = contig_info_get_contig_index(contig);
  const oriented_id_t start = info->start_nodes[k];
  const oriented_id_t end = info->end_nodes[k];
  if (!contig_info_contig_is_reverse(contig)) return start;
  return flip(end == kNone ? start : end);
}

oriented_id_t contig_info_get_last_node(const contig_info_t *info, oriented_id_t contig) {
  const uint32_t k = contig_info_get_contig_index(contig);
  const oriented_id_t start = info->start_nodes[k];
  const oriented_id_t end = info->end_nodes[k];
  if (contig_info_contig_is_reverse(contig)) return flip(start);
  return end == kNone ? start : end;
}

// Returns kNone when no map was built or the node was never assigned. Otherwise it undoes
// entry_for for a reverse node end.
oriented_id_t contig_info_get_node_contig(const contig_info_t *info, oriented_id_t node) {
  if (info->node_map == nullptr) return kNone;
  const oriented_id_t entry = info->node_map[index_of(node)];
  if (entry == kNone) return kNone;
  return fragment_graph_node_is_reverse(node) ? contig_info_reverse_contig(entry) : entry;
}

// Adds node lengths and first-edge distances from the first node to the last. A negative distance
// is an overlap, and the sum is kept at or above 0. Example: a first node of length 100, an edge
// of -20 and a last node of length 50 give 80 and then 130. In a circular contig the last node is
// the first node, already counted, so the closing distance counts only if it is at most 0. A lone
// node of 100 with a self edge of -30 gives 70; with +10 it gives 100.
int32_t contig_info_get_contig_length(const contig_info_t *info, const fragment_graph_t *graph,
                                      oriented_id_t contig) {
  const oriented_id_t a = contig_info_get_first_node(info, contig);
  const oriented_id_t z = contig_info_get_last_node(info, contig);
  const bool circular = contig_info_is_circular(info, contig) != 0;
  int64_t length = fragment_graph_get_node_length(graph, a);
  if (a == z && !circular) return static_cast<int32_t>(length);
  oriented_id_t x = a;
  for (int64_t steps = 0; steps < walk_limit(graph); steps++) {
    const oriented_id_t e = fragment_graph_get_first_next_edge(graph, x);
    if (e == kNone) break;
    const int32_t distance = fragment_graph_get_edge_distance(graph, e);
    const int64_t before = length;
    length += distance;
    if (length < 0) length = 0;
    const oriented_id_t t = fragment_graph_get_edge_to_node(graph, e);
    if (t == z) {
      if (circular) return static_cast<int32_t>(distance > 0 ? before : length);
      return static_cast<int32_t>(length + fragment_graph_get_node_length(graph, z));
    }
    length += fragment_graph_get_node_length(graph, t);
    x = t;
  }
  ryx_fail("error, contig_info_get_contig_length\n");
}

// A circular contig does not count its first node twice; a lone linear node counts as 1.
int32_t contig_info_get_contig_node_count(const contig_info_t *info, const fragment_graph_t *graph,
                                          oriented_id_t contig) {
  const oriented_id_t a = contig_info_get_first_node(info, contig);
  const oriented_id_t z = contig_info_get_last_node(info, contig);
  const bool circular = contig_info_is_circular(info, contig) != 0;
  if (a == z && !circular) return 1;
  int32_t count = 1;
  oriented_id_t x = a;
  for (int64_t steps = 0; steps < walk_limit(graph); steps++) {
    const oriented_id_t t = first_target(graph, x);
    if (t == kNone) break;
    if (t == z) return circular ? count : count + 1;
    count++;
    x = t;
  }
  ryx_fail("error, contig_info_get_contig_length\n");
}

// Labels node, and every node end the walk reaches from it, with contig. The walk does not go past
// stop, and it skips node ends that already carry mark 6, which it sets on each one it labels.
// Each visit prints the node to stdout. The marks stay set until contig_info_clear_relabel_rec
// runs with the same node and stop.
void contig_info_relabel_rec(fragment_graph_t *graph, oriented_id_t node, oriented_id_t stop, oriented_id_t *map,
                             oriented_id_t contig) {
  // Depth first from node, one frame (the next edge to follow) per node on
  // the path, so that a contig of any length is walked; mark 6 stops the
  // walk at a node met before.
  edge_walk_t walk;
  auto visit = [&](oriented_id_t n) {
    printf("Update: %8.8x for contig %8.8x\n", n, contig);
    if (fragment_graph_get_mark6(graph, n)) return;
    if (map != nullptr) map[index_of(n)] = entry_for(n, contig);
    fragment_graph_set_mark6(graph, n);
    if (n != stop) edge_walk_enter(graph, &walk, n);
  };
  visit(node);
  for (oriented_id_t t; (t = edge_walk_next(graph, &walk)) != kNone;) {
    printf("Next: %8.8x\n", t);
    visit(t);
  }
}

// Repeats the traversal, entering only node ends that still carry mark 6 and clearing the mark on
// each.
void contig_info_clear_relabel_rec(fragment_graph_t *graph, oriented_id_t node, oriented_id_t stop) {
  edge_walk_t walk;
  auto visit = [&](oriented_id_t n) {
    if (!fragment_graph_get_mark6(graph, n)) return;
    fragment_graph_clear_mark6(graph, n);
    if (n != stop) edge_walk_enter(graph, &walk, n);
  };
  visit(node);
  for (oriented_id_t t; (t = edge_walk_next(graph, &walk)) != kNone;) visit(t);
}

// Recomputes the contig's ends from its current first node, always passing bubbles, then stores
// them and relabels node_map from the new start. The relabel must run before the clear, because
// the clear enters only marked nodes.
void contig_info_update_contig(fragment_graph_t *graph, contig_info_t *info, oriented_id_t contig) {
  const uint32_t k = contig_info_get_contig_index(contig);
  const oriented_id_t node = index_of(contig_info_get_first_node(info, contig));
  bool circular = false;
  const oriented_id_t f = walk(graph, flip(node), 1, &circular);
  bool back = false;
  const oriented_id_t last = circular ? kNone : walk(graph, node, 1, &back);
  const oriented_id_t start = circular ? node : flip(f);
  info->start_nodes[k] = start;
  info->end_nodes[k] = last;
  // A circular contig has no stop node: the walk goes round until it meets
  // the start again, which mark 6 then stops.
  const oriented_id_t stop = last;
  contig_info_relabel_rec(graph, start, stop, info->node_map, k);
  contig_info_clear_relabel_rec(graph, start, stop);
}

// Prints the header and the node ends to stdout by following first edges. A missing edge flushes
// stdout first, so the printed part survives the program stopping.
void contig_info_print_contig(const contig_info_t *info, const fragment_graph_t *graph, oriented_id_t contig) {
  const oriented_id_t first = contig_info_get_first_node(info, contig);
  const oriented_id_t last = contig_info_get_last_node(info, contig);
  const bool circular = contig_info_is_circular(info, contig) != 0;
  printf("Contig %8.8x (%i) [%8.8x-%8.8x] circular=(%s): ", contig, contig_info_get_contig_length(info, graph, contig),
         first, last, circular ? "yes" : "no ");
  printf("%8.8x", first);
  oriented_id_t x = first;
  for (int64_t steps = 0; steps < walk_limit(graph); steps++) {
    if (!circular && x == last) break;
    const oriented_id_t t = first_target(graph, x);
    if (t == kNone) {
      fflush(stdout);
      ryx_fail("error, contig_info_get_contig_length\n");
    }
    if (circular && t == first) break;
    if (t != last || circular) printf(" %8.8x", t);
    x = t;
  }
  if (!circular) printf(" %8.8x", last);
  printf("\n");
}

// Walks each forward contig from its first node to its last, printing any node whose map entry
// names another contig and any walk that runs out of edges early. It always returns 1.
int contig_info_check(const contig_info_t *info, const fragment_graph_t *graph) {
  for (int32_t k = 0; k < info->contig_count; k++) {
    const auto contig = static_cast<oriented_id_t>(k);
    const oriented_id_t first = contig_info_get_first_node(info, contig);
    const oriented_id_t last = contig_info_get_last_node(info, contig);
    oriented_id_t x = first;
    for (int64_t steps = 0; steps < walk_limit(graph); steps++) {
      const oriented_id_t entry = info->node_map == nullptr ? kNone : info->node_map[index_of(x)];
      if (info->node_map != nullptr && contig_info_get_contig_index(entry) != static_cast<uint32_t>(k)) {
        printf("\nNode %8.8x is supposed to be contained in contig %8.8x but was in %8.8x\n", x, contig, entry);
        contig_info_print_contig(info, graph, contig);
        contig_info_print_contig(info, graph, contig);
      }
      // A circular contig starts at its last node, so the stop applies only after at least one
      // step.
      if (x == last && (steps > 0 || !contig_info_is_circular(info, contig))) break;
      const oriented_id_t t = first_target(graph, x);
      if (t == kNone) {
        printf("\nContig %8.8x ended prematurely with node %8.8x\n", contig, x);
        contig_info_print_contig(info, graph, contig);
        break;
      }
      x = t;
    }
  }
  return 1;
}

}  // extern "C"
