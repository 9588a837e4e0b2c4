/*
 * Keeps a bidirected graph of fragment nodes in two growable arrays, where bit 31 of every node or
 * edge id picks a strand and each stored record is read through that bit: a reverse edge id sees
 * from and to swapped and flipped, and a node's prev list is the flipped next list of its reverse
 * strand. Each edge slot is threaded into the next list of its from node and that of its to node's
 * reverse, or into one list for a hairpin. Freed slots go on stacks that node and edge creation
 * drain before appending. Save and load write and check every field in one fixed order.
 */
#include "denovo/graph/fragment_graph.h"

#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <vector>

#include "common/bin_codec.h"
#include "common/large_file.h"
#include "common/memory.h"
#include "common/ryx_exit.h"
#include "seqio/seq_db_memory.h"
#include "seqio/seq_record.h"

namespace {

// Starting capacities of a new graph; they are also the minimum size an array grows to from empty.
constexpr int32_t kInitialNodeCapacity = 10;
constexpr int32_t kInitialEdgeCapacity = 10;
constexpr int32_t kInitialFreeCapacity = 16;
constexpr oriented_id_t kNone = kOrientedIdNone;

inline oriented_id_t flip(oriented_id_t id) { return fragment_graph_reverse_node(id); }
// Clears the strand bit: both strands of a node or edge share one array slot.
inline uint32_t index_of(oriented_id_t id) { return id & ~kOrientedIdReverse; }
inline bool is_reverse(oriented_id_t id) { return (id >> 31) != 0; }

// Returns the raw slot whatever the strand; the accessors below apply the strand view to it.
inline fragment_graph_node_t &node_at(const fragment_graph_t *g, oriented_id_t n) { return g->nodes[index_of(n)]; }
inline fragment_graph_edge_t &edge_at(const fragment_graph_t *g, oriented_id_t e) { return g->edges[index_of(e)]; }

template <class T>
void grow_array(T **array, int32_t *capacity, int32_t minimum) {
  // Growth follows fragment_graph_grow_capacity: double, at least the minimum, capped at
  // kGraphMaxSlots.
  const int32_t grown = fragment_graph_grow_capacity(*capacity, minimum);
  *array = static_cast<T *>(ryx_realloc(*array, static_cast<size_t>(grown) * sizeof(T)));
  *capacity = grown;
}

// Pushes a freed slot index; the list grows when it is full.
void push_free(int32_t **list, int32_t *count, int32_t *capacity, int32_t value) {
  if (*count >= *capacity) grow_array(list, capacity, kInitialFreeCapacity);
  (*list)[(*count)++] = value;
}

// The sort key of an edge in a next list: its target's oriented fragment
// (unsigned), then its distance.
inline bool key_at_least(const fragment_graph_t *g, oriented_id_t c, oriented_id_t b) {
  // True when edge c sorts at or after edge b: by target fragment compared as unsigned, so the
  // forward strand comes before the reverse, and then by distance.
  const oriented_id_t fc = fragment_graph_get_node_fragment(g, fragment_graph_get_edge_to_node(g, c));
  const oriented_id_t fb = fragment_graph_get_node_fragment(g, fragment_graph_get_edge_to_node(g, b));
  if (fc != fb) return fc > fb;
  return fragment_graph_get_edge_distance(g, b) <= fragment_graph_get_edge_distance(g, c);
}

// Unlinks the slot of edge (any orientation) from node's next list; false
// when the list does not hold it.
bool unlink_slot(fragment_graph_t *g, oriented_id_t node, oriented_id_t edge) {
  // Edges are matched by slot index, so the edge may be given in either orientation; it is
  // unlinked from this one list only.
  oriented_id_t prev = kNone;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(g, node); e != kNone;
       e = fragment_graph_get_sibling_next_edge(g, e)) {
    if (index_of(e) == index_of(edge)) {
      const oriented_id_t after = fragment_graph_get_sibling_next_edge(g, e);
      if (prev == kNone) {
        fragment_graph_set_first_next_edge(g, node, after);
      } else {
        fragment_graph_set_sibling_next_edge(g, prev, after);
      }
      // The unlinked edge's sibling link in this list is cleared, so it no longer points into the
      // list it left.
      fragment_graph_set_sibling_next_edge(g, e, kNone);
      return true;
    }
    prev = e;
  }
  return false;
}

// A missing edge or list entry ends the program with exit status 1.
[[noreturn]] void remove_error(oriented_id_t a, oriented_id_t b, int32_t distance) {
  fprintf(stderr, "Remove edge error, tried to to remove edge between %x and %x, distance %d\n", a, b, distance);
  ryx_exit(1);
}

// The most recently freed slot is reused first; only when none is free is a new slot appended,
// growing the array as needed.
oriented_id_t take_edge_slot(fragment_graph_t *g) {
  const int32_t reused = fragment_graph_pop_free_edge(g);
  if (reused >= 0) return static_cast<oriented_id_t>(reused);
  // Reaching kGraphMaxSlots edges ends the program rather than growing past the id range.
  if (g->edge_count >= kGraphMaxSlots) {
    fprintf(stderr, "\nError: Too many edges in the de Bruijn graph. Maximum number of edges on your system is %u\n.",
           static_cast<unsigned>(kGraphMaxSlots));
    fflush(stdout);
    ryx_exit(1);
  }
  if (g->edge_count >= g->edge_capacity) grow_array(&g->edges, &g->edge_capacity, kInitialEdgeCapacity);
  return static_cast<oriented_id_t>(g->edge_count++);
}

// Writes the slot in forward terms: for a reverse edge id the edge from -> to is stored as
// reverse(to) -> reverse(from).
void fill_edge(fragment_graph_t *g, oriented_id_t edge, oriented_id_t from, oriented_id_t to, int32_t distance) {
  fragment_graph_edge_t &slot = edge_at(g, edge);
  if (is_reverse(edge)) {
    slot.from = flip(to);
    slot.to = flip(from);
  } else {
    slot.from = from;
    slot.to = to;
  }
  slot.distance = distance;
  // Both sibling links start out empty; link_edge then threads the edge into its lists.
  slot.next_in_from_list = kNone;
  slot.next_in_to_list = kNone;
}

void link_at_head(fragment_graph_t *g, oriented_id_t node, oriented_id_t edge) {
  fragment_graph_set_sibling_next_edge(g, edge, fragment_graph_get_first_next_edge(g, node));
  fragment_graph_set_first_next_edge(g, node, edge);
}

void link_edge(fragment_graph_t *g, oriented_id_t edge, bool sorted) {
  const oriented_id_t from = fragment_graph_get_edge_from_node(g, edge);
  const oriented_id_t to = fragment_graph_get_edge_to_node(g, edge);
  if (sorted) {
    fragment_graph_insert_next_edge(g, from, edge);
    // The second list is the to node's prev list, stored as the next list of its reverse strand; a
    // hairpin, whose to is the reverse of its from, goes in once.
    if (flip(to) != from) fragment_graph_insert_next_edge(g, flip(to), flip(edge));
  } else {
    link_at_head(g, from, edge);
    if (flip(to) != from) link_at_head(g, flip(to), flip(edge));
  }
}

// The record of slot s as read from its reverse strand.
fragment_graph_node_t turned_record(const fragment_graph_node_t &s) {
  // A reverse strand's next list is the flipped prev list of its forward strand, so turning the
  // record swaps the two heads and flips them.
  fragment_graph_node_t t = s;
  t.first_next_edge = flip(s.first_prev_edge);
  t.first_prev_edge = flip(s.first_next_edge);
  t.fragment = flip(s.fragment);
  // Bit 0x01 is swapped with 0x02 and 0x04 with 0x08; all other flag bits are kept as they are.
  const uint16_t f = s.flags;
  t.flags = static_cast<uint16_t>((f & ~0x0F) | ((f & 0x01) << 1) | ((f & 0x02) >> 1) | ((f & 0x04) << 1) |
                                  ((f & 0x08) >> 1));
  return t;
}

}  // namespace

extern "C" {

// For example, capacity 10 grows to 20, capacity 0 with a minimum of 16 grows to 16, and any
// result is capped at kGraphMaxSlots.
int32_t fragment_graph_grow_capacity(int32_t capacity, int32_t minimum) {
  int64_t grown = 2 * static_cast<int64_t>(capacity);
  if (grown < minimum) grown = minimum;
  if (grown > kGraphMaxSlots) grown = kGraphMaxSlots;
  return static_cast<int32_t>(grown);
}

// Node i starts on the forward strand of fragment i with no edges; fragments is left null and the
// free lists empty by the zeroed allocation.
fragment_graph_t *fragment_graph_new(int32_t node_count, int32_t word_size) {
  auto *g = static_cast<fragment_graph_t *>(ryx_calloc(sizeof(fragment_graph_t)));
  g->word_size = word_size;
  g->node_count = node_count;
  g->node_capacity = node_count > kInitialNodeCapacity ? node_count : kInitialNodeCapacity;
  g->nodes = static_cast<fragment_graph_node_t *>(
      ryx_malloc(static_cast<size_t>(g->node_capacity) * sizeof(fragment_graph_node_t)));
  for (int32_t i = 0; i < node_count; i++) {
    fragment_graph_node_t &n = g->nodes[i];
    n.first_prev_edge = kNone;
    n.first_next_edge = kNone;
    n.fragment = static_cast<oriented_id_t>(i);
    // other_node chains each node to the next one, and the last node's link is none.
    n.other_node = i + 1 < node_count ? static_cast<oriented_id_t>(i + 1) : kNone;
    // 0x4000 equals not_done_current_mask, so every node starts in the current not-done set, which
    // not_done_count matches.
    n.flags = 0x4000;
  }
  g->free_node_capacity = kInitialFreeCapacity;
  g->free_nodes = static_cast<int32_t *>(ryx_malloc(kInitialFreeCapacity * sizeof(int32_t)));
  g->not_done_heads[0] = 0;
  g->not_done_heads[1] = -1;
  g->not_done_current = 0;
  g->not_done_next = 1;
  g->not_done_current_mask = 0x4000;
  g->not_done_next_mask = 0x8000;
  g->not_done_keep_mask = 0xC000;
  // The not-done count starts with every node counted.
  g->not_done_count = node_count;
  g->edge_capacity = kInitialEdgeCapacity;
  g->edges = static_cast<fragment_graph_edge_t *>(ryx_malloc(kInitialEdgeCapacity * sizeof(fragment_graph_edge_t)));
  g->free_edge_capacity = kInitialFreeCapacity;
  g->free_edges = static_cast<int32_t *>(ryx_malloc(kInitialFreeCapacity * sizeof(int32_t)));
  return g;
}

// Returns nullptr so that callers can clear their pointer in the same statement; a null graph is
// accepted.
fragment_graph_t *fragment_graph_free(fragment_graph_t *graph) {
  if (graph == nullptr) return nullptr;
  ryx_free(graph->nodes);
  ryx_free(graph->edges);
  ryx_free(graph->free_nodes);
  ryx_free(graph->free_edges);
  ryx_free(graph);
  return nullptr;
}

int32_t fragment_graph_get_node_count(const fragment_graph_t *graph) { return graph->node_count; }

int32_t fragment_graph_get_fragment_count(const fragment_graph_t *graph) {
  // A graph with no fragment database reports 0 fragments.
  return graph->fragments == nullptr ? 0 : static_cast<int32_t>(graph->fragments->sequence_count);
}

fragment_graph_node_t *fragment_graph_get_node_record(fragment_graph_t *graph, oriented_id_t node) {
  return &node_at(graph, node);
}

fragment_graph_edge_t *fragment_graph_get_edge_record(fragment_graph_t *graph, oriented_id_t edge) {
  return &edge_at(graph, edge);
}

oriented_id_t fragment_graph_get_node_fragment(const fragment_graph_t *graph, oriented_id_t node) {
  // The stored fragment belongs to the forward strand; asking through a reverse node id returns it
  // flipped.
  const oriented_id_t f = node_at(graph, node).fragment;
  return is_reverse(node) ? flip(f) : f;
}

// Returns the fragment id unchanged, matching fragment_graph_new, which gives node i fragment i.
oriented_id_t fragment_graph_get_fragment_node(const fragment_graph_t *, oriented_id_t fragment) { return fragment; }

oriented_id_t fragment_graph_get_other_node(const fragment_graph_t *graph, oriented_id_t node) {
  // The link is flipped like the fragment when it is read through a reverse node.
  const oriented_id_t o = node_at(graph, node).other_node;
  return is_reverse(node) ? flip(o) : o;
}

int32_t fragment_graph_get_fragment_length(const fragment_graph_t *graph, oriented_id_t fragment) {
  return static_cast<int32_t>(graph->fragments->get_length(graph->fragments, index_of(fragment)));
}

int32_t fragment_graph_get_node_length(const fragment_graph_t *graph, oriented_id_t node) {
  // A length does not depend on the strand, so the stored fragment is used as it is.
  return fragment_graph_get_fragment_length(graph, node_at(graph, node).fragment);
}

seq_record_t *fragment_graph_get_node_sequence(const fragment_graph_t *graph, oriented_id_t node) {
  return graph->fragments->get(graph->fragments, index_of(node_at(graph, node).fragment));
}

oriented_id_t fragment_graph_get_first_next_edge(const fragment_graph_t *graph, oriented_id_t node) {
  const fragment_graph_node_t &n = node_at(graph, node);
  // For a reverse node the next list is the forward strand's prev list, with the head flipped.
  return is_reverse(node) ? flip(n.first_prev_edge) : n.first_next_edge;
}

oriented_id_t fragment_graph_get_sibling_next_edge(const fragment_graph_t *graph, oriented_id_t edge) {
  const fragment_graph_edge_t &e = edge_at(graph, edge);
  // A reverse edge continues through the to-side list, which is stored flipped; a forward one
  // continues through the from-side list.
  return is_reverse(edge) ? flip(e.next_in_to_list) : e.next_in_from_list;
}

oriented_id_t fragment_graph_get_first_prev_edge(const fragment_graph_t *graph, oriented_id_t node) {
  // A prev list is the next list of the reverse strand with every edge flipped, and is never
  // stored on its own.
  return flip(fragment_graph_get_first_next_edge(graph, flip(node)));
}

oriented_id_t fragment_graph_get_sibling_prev_edge(const fragment_graph_t *graph, oriented_id_t edge) {
  return flip(fragment_graph_get_sibling_next_edge(graph, flip(edge)));
}

oriented_id_t fragment_graph_get_edge_from_node(const fragment_graph_t *graph, oriented_id_t edge) {
  const fragment_graph_edge_t &e = edge_at(graph, edge);
  // Read through a reverse id, the edge starts at the reverse of the stored to node.
  return is_reverse(edge) ? flip(e.to) : e.from;
}

oriented_id_t fragment_graph_get_edge_to_node(const fragment_graph_t *graph, oriented_id_t edge) {
  const fragment_graph_edge_t &e = edge_at(graph, edge);
  return is_reverse(edge) ? flip(e.from) : e.to;
}

int32_t fragment_graph_get_edge_distance(const fragment_graph_t *graph, oriented_id_t edge) {
  return edge_at(graph, edge).distance;
}

void fragment_graph_set_edge_distance(fragment_graph_t *graph, oriented_id_t edge, int32_t distance) {
  edge_at(graph, edge).distance = distance;
}

int fragment_graph_edge_is_removed(const fragment_graph_t *graph, oriented_id_t edge) {
  const fragment_graph_edge_t &e = edge_at(graph, edge);
  // fragment_graph_remove_edge sets both ends to none; no live edge has either end none.
  return e.from == kNone && e.to == kNone;
}

// Walks the whole list, so the cost grows with the list length.
int32_t fragment_graph_count_next_edges(const fragment_graph_t *graph, oriented_id_t node) {
  int32_t n = 0;
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, node); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    n++;
  }
  return n;
}

int fragment_graph_is_disabled(const fragment_graph_t *graph, oriented_id_t node) {
  return (node_at(graph, node).flags & kGraphDisabledBit) != 0;
}

int fragment_graph_is_bubble_node(const fragment_graph_t *graph, oriented_id_t node) {
  return (node_at(graph, node).flags & kGraphBubbleNodeBit) != 0;
}

int fragment_graph_is_bubble_start(const fragment_graph_t *graph, oriented_id_t node) {
  // A node's start read from its reverse strand is its end, so the bit is picked by strand;
  // fragment_graph_is_bubble_end does the opposite.
  const uint16_t bit = is_reverse(node) ? kGraphBubbleEndBit : kGraphBubbleStartBit;
  return (node_at(graph, node).flags & bit) != 0;
}

int fragment_graph_is_bubble_end(const fragment_graph_t *graph, oriented_id_t node) {
  const uint16_t bit = is_reverse(node) ? kGraphBubbleStartBit : kGraphBubbleEndBit;
  return (node_at(graph, node).flags & bit) != 0;
}

void fragment_graph_set_bubble_start(fragment_graph_t *graph, oriented_id_t node) {
  node_at(graph, node).flags |= is_reverse(node) ? kGraphBubbleEndBit : kGraphBubbleStartBit;
}

void fragment_graph_clear_bubble_end(fragment_graph_t *graph, oriented_id_t node) {
  printf("cnode->flags &= ~BUBBLE_END_BIT\n");
  const uint16_t bit = is_reverse(node) ? kGraphBubbleStartBit : kGraphBubbleEndBit;
  node_at(graph, node).flags &= static_cast<uint16_t>(~bit);
}

void fragment_graph_clear_node_flags(fragment_graph_t *graph, oriented_id_t node) {
  // Keeps only the not-done bits and clears every other flag of the node.
  node_at(graph, node).flags &= kGraphNotDoneBits;
}

void fragment_graph_clear_flags(fragment_graph_t *graph, uint16_t mask) {
  // Clears the masked bits on every node slot, disabled ones included.
  for (int32_t i = 0; i < graph->node_count; i++) graph->nodes[i].flags &= static_cast<uint16_t>(~mask);
}

void fragment_graph_clear_all_flags(fragment_graph_t *graph) {
  // Also clears the disabled and not-done bits, unlike fragment_graph_clear_node_flags.
  for (int32_t i = 0; i < graph->node_count; i++) graph->nodes[i].flags = 0;
}

void fragment_graph_set_disabled_flag(fragment_graph_t *graph, oriented_id_t node) {
  node_at(graph, node).flags |= kGraphDisabledBit;
}

void fragment_graph_clear_disabled_flag(fragment_graph_t *graph, oriented_id_t node) {
  node_at(graph, node).flags &= static_cast<uint16_t>(~kGraphDisabledBit);
}

void fragment_graph_set_end_mark(fragment_graph_t *graph, oriented_id_t node) {
  // Forward and reverse strands keep separate end marks; get_other_end_mark reads the opposite
  // one.
  node_at(graph, node).flags |= is_reverse(node) ? kGraphEndMarkReverse : kGraphEndMarkForward;
}

int fragment_graph_get_end_mark(const fragment_graph_t *graph, oriented_id_t node) {
  const uint16_t bit = is_reverse(node) ? kGraphEndMarkReverse : kGraphEndMarkForward;
  return (node_at(graph, node).flags & bit) != 0;
}

int fragment_graph_get_other_end_mark(const fragment_graph_t *graph, oriented_id_t node) {
  const uint16_t bit = is_reverse(node) ? kGraphEndMarkForward : kGraphEndMarkReverse;
  return (node_at(graph, node).flags & bit) != 0;
}

// Defines set, get and clear for each of the marks 1 to 8; these ignore the strand bit, so both
// strands share one mark.
#define RYX_GRAPH_MARK_DEF(n)                                                          \
  void fragment_graph_set_mark##n(fragment_graph_t *graph, oriented_id_t node) {       \
    node_at(graph, node).flags |= kGraphMark##n;                                        \
  }                                                                                    \
  int fragment_graph_get_mark##n(const fragment_graph_t *graph, oriented_id_t node) {  \
    return (node_at(graph, node).flags & kGraphMark##n) != 0;                          \
  }                                                                                    \
  void fragment_graph_clear_mark##n(fragment_graph_t *graph, oriented_id_t node) {     \
    node_at(graph, node).flags &= static_cast<uint16_t>(~kGraphMark##n);                \
  }
RYX_GRAPH_MARK_DEF(1)
RYX_GRAPH_MARK_DEF(2)
RYX_GRAPH_MARK_DEF(3)
RYX_GRAPH_MARK_DEF(4)
RYX_GRAPH_MARK_DEF(5)
RYX_GRAPH_MARK_DEF(6)
RYX_GRAPH_MARK_DEF(7)
RYX_GRAPH_MARK_DEF(8)
#undef RYX_GRAPH_MARK_DEF

oriented_id_t fragment_graph_add_edge(fragment_graph_t *graph, oriented_id_t from, oriented_id_t to,
                                      int32_t distance) {
  // The new edge is inserted in sorted order in both of its lists; the returned id has the strand
  // of the freshly taken slot.
  const oriented_id_t e = take_edge_slot(graph);
  fragment_graph_set_edge(graph, e, from, to, distance);
  return e;
}

oriented_id_t fragment_graph_add_edge_unsorted(fragment_graph_t *graph, oriented_id_t from, oriented_id_t to,
                                               int32_t distance) {
  // The same as fragment_graph_add_edge, but the edge goes at the head of each list, with no
  // ordering kept.
  const oriented_id_t e = take_edge_slot(graph);
  fragment_graph_set_edge_unsorted(graph, e, from, to, distance);
  return e;
}

void fragment_graph_set_edge(fragment_graph_t *graph, oriented_id_t edge, oriented_id_t from, oriented_id_t to,
                             int32_t distance) {
  // Overwrites the slot and links it again, so it expects a slot that lies in no list, as
  // take_edge_slot and remove_edge leave it.
  fill_edge(graph, edge, from, to, distance);
  link_edge(graph, edge, true);
}

void fragment_graph_set_edge_unsorted(fragment_graph_t *graph, oriented_id_t edge, oriented_id_t from,
                                      oriented_id_t to, int32_t distance) {
  fill_edge(graph, edge, from, to, distance);
  link_edge(graph, edge, false);
}

// The slot itself is unlinked (found by its index), so that a parallel edge
// with the same target and distance stays where it is.
void fragment_graph_remove_edge(fragment_graph_t *graph, oriented_id_t edge) {
  // The edge a -> b lies in a's next list and in reverse(b)'s next list; it must be found in each,
  // or the program exits.
  const oriented_id_t a = fragment_graph_get_edge_from_node(graph, edge);
  const oriented_id_t b = fragment_graph_get_edge_to_node(graph, edge);
  const int32_t d = fragment_graph_get_edge_distance(graph, edge);
  if (a == kNone || b == kNone) remove_error(a, b, d);
  if (!unlink_slot(graph, a, edge)) remove_error(a, b, d);
  // A hairpin lies in one list only, so the second unlink is skipped for it.
  if (flip(b) != a && !unlink_slot(graph, flip(b), edge)) remove_error(flip(b), flip(a), d);
  fragment_graph_edge_t &slot = edge_at(graph, edge);
  slot.from = kNone;
  slot.to = kNone;
  slot.next_in_from_list = kNone;
  slot.next_in_to_list = kNone;
  // The slot's fields are cleared first, which marks it removed, and it then becomes the next slot
  // an added edge reuses.
  fragment_graph_push_free_edge(graph, edge);
}

void fragment_graph_unlink_next_edge(fragment_graph_t *graph, oriented_id_t node, oriented_id_t edge) {
  // Unlinks from this one list only, and exits when the edge is not in it.
  if (!unlink_slot(graph, node, edge)) {
    fprintf(stderr, "Remove edge error, tried to to remove next edge %d from node %x\n", static_cast<int32_t>(edge),
            node);
    ryx_exit(1);
  }
}

// Finds the first edge to target with exactly this distance and returns it, or none; that edge is
// unlinked from node's list only.
oriented_id_t fragment_graph_unlink_next_edge_to(fragment_graph_t *graph, oriented_id_t node, int32_t distance,
                                                 oriented_id_t target) {
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, node); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    if (fragment_graph_get_edge_to_node(graph, e) == target && fragment_graph_get_edge_distance(graph, e) == distance) {
      // A hairpin is returned still linked: fragment_graph_redirect_edge_to then removes it whole
      // with fragment_graph_remove_edge.
      if (target != flip(node)) unlink_slot(graph, node, e);
      return e;
    }
  }
  return kNone;
}

oriented_id_t fragment_graph_unlink_prev_edge_from(fragment_graph_t *graph, oriented_id_t node, int32_t distance,
                                                   oriented_id_t source) {
  // Reverse-strand form of the lookup: an edge source -> node is the edge reverse(node) ->
  // reverse(source).
  return flip(fragment_graph_unlink_next_edge_to(graph, flip(node), distance, flip(source)));
}

// Walks the list to the first edge whose key is not below the new one and links it there, ahead of
// equal keys: with targets f3 at distance 5 and f7 at 2, an edge to f7 at 2 goes between them.
void fragment_graph_insert_next_edge(fragment_graph_t *graph, oriented_id_t node, oriented_id_t edge) {
  oriented_id_t prev = kNone;
  oriented_id_t c = fragment_graph_get_first_next_edge(graph, node);
  while (c != kNone && !key_at_least(graph, c, edge)) {
    prev = c;
    c = fragment_graph_get_sibling_next_edge(graph, c);
  }
  fragment_graph_set_sibling_next_edge(graph, edge, c);
  if (prev == kNone) {
    fragment_graph_set_first_next_edge(graph, node, edge);
  } else {
    fragment_graph_set_sibling_next_edge(graph, prev, edge);
  }
}

// A prev list is the next list of the reverse strand, so the insertion goes there with the edge
// flipped.
void fragment_graph_insert_prev_edge(fragment_graph_t *graph, oriented_id_t node, oriented_id_t edge) {
  fragment_graph_insert_next_edge(graph, flip(node), flip(edge));
}

void fragment_graph_resort_next_edge(fragment_graph_t *graph, oriented_id_t node, oriented_id_t edge) {
  // Needed after an edge's target or distance changes, since the list order depends on both.
  fragment_graph_unlink_next_edge(graph, node, edge);
  fragment_graph_insert_next_edge(graph, node, edge);
}

void fragment_graph_resort_prev_edge(fragment_graph_t *graph, oriented_id_t node, oriented_id_t edge) {
  fragment_graph_resort_next_edge(graph, flip(node), flip(edge));
}

// Turns the edge a -> c at this distance into a -> d, moving it from c's prev list to d's and
// keeping a's list sorted.
void fragment_graph_redirect_edge_to(fragment_graph_t *graph, oriented_id_t a, int32_t distance, oriented_id_t c,
                                     oriented_id_t d) {
  // The edge a -> c seen from c's side is reverse(c) -> reverse(a).
  const oriented_id_t seen_from_c = fragment_graph_unlink_next_edge_to(graph, flip(c), distance, flip(a));
  // The edge must exist at this exact distance, or the program exits.
  if (seen_from_c == kNone) remove_error(a, c, distance);
  const oriented_id_t e = flip(seen_from_c);
  // When c is the reverse of a, the edge is a hairpin in a single list, so it is removed and a new
  // edge a -> d is added instead of being edited in place.
  if (c == flip(a)) {
    fragment_graph_remove_edge(graph, e);
    fragment_graph_add_edge(graph, a, d, distance);
    return;
  }
  // Only the to end changes; the edge keeps its place in a's next list until the resort below.
  fragment_graph_set_edge_to_node(graph, e, d);
  // A new hairpin lies in a's next list alone, which it already is in.
  if (d != flip(a)) fragment_graph_insert_prev_edge(graph, d, e);
  // a's list is sorted by target fragment and then distance; the distance is unchanged, so a
  // resort is needed only when the fragment differs.
  if (fragment_graph_get_node_fragment(graph, d) != fragment_graph_get_node_fragment(graph, c)) {
    fragment_graph_resort_next_edge(graph, a, e);
  }
}

// Turns the edge c -> a into d -> a by redirecting the same edge as seen from the reverse strands.
void fragment_graph_redirect_edge_from(fragment_graph_t *graph, oriented_id_t a, int32_t distance, oriented_id_t c,
                                       oriented_id_t d) {
  // c -> a read backwards is reverse(a) -> reverse(c).
  fragment_graph_redirect_edge_to(graph, flip(a), distance, flip(c), flip(d));
}

// Gives a new node with no edges that carries node's fragment on node's strand; the returned id is
// always on the forward strand.
oriented_id_t fragment_graph_new_node(fragment_graph_t *graph, oriented_id_t node) {
  const oriented_id_t fragment = fragment_graph_get_node_fragment(graph, node);
  int32_t slot = fragment_graph_pop_free_node(graph);
  if (slot >= 0) {
    // A reused slot keeps its not-done bits and its other_node link; every other flag, the
    // disabled bit included, is cleared.
    graph->nodes[slot].flags &= graph->not_done_keep_mask;
  } else {
    // Reaching kGraphMaxSlots nodes ends the program rather than growing past the id range.
    if (graph->node_count >= kGraphMaxSlots) {
      fprintf(stderr, "\nError: Too many nodes in the de Bruijn graph. Maximum number of nodes on your system is %u\n.",
             static_cast<unsigned>(kGraphMaxSlots));
      fflush(stdout);
      ryx_exit(1);
    }
    if (graph->node_count >= graph->node_capacity) {
      grow_array(&graph->nodes, &graph->node_capacity, kInitialNodeCapacity);
    }
    slot = graph->node_count++;
    // An appended slot starts with no flags and no other_node link.
    graph->nodes[slot].flags = 0;
    graph->nodes[slot].other_node = kNone;
  }
  fragment_graph_node_t &n = graph->nodes[slot];
  n.first_prev_edge = kNone;
  n.first_next_edge = kNone;
  // The fragment as seen from node's strand, so a copy of a reverse node stores the flipped
  // fragment on its forward strand.
  n.fragment = fragment;
  return static_cast<oriented_id_t>(slot);
}

oriented_id_t fragment_graph_copy_node(fragment_graph_t *graph, oriented_id_t node) {
  // The flags are read before fragment_graph_new_node runs, since growing the node array can move
  // the records.
  const uint16_t source = node_at(graph, node).flags;
  const oriented_id_t copy = fragment_graph_new_node(graph, node);
  uint16_t bits = source & kGraphBubbleNodeBit;
  // The copy's forward strand is node's strand, so for a reverse node the start and end bubble
  // bits change places.
  if (is_reverse(node)) {
    if (source & kGraphBubbleStartBit) bits |= kGraphBubbleEndBit;
    if (source & kGraphBubbleEndBit) bits |= kGraphBubbleStartBit;
  } else {
    bits |= source & (kGraphBubbleStartBit | kGraphBubbleEndBit);
  }
  graph->nodes[copy].flags |= bits;
  return copy;
}

// Removes every edge of the node and then frees its slot; disabling an already disabled node ends
// the program.
void fragment_graph_disable_node(fragment_graph_t *graph, oriented_id_t node) {
  if (fragment_graph_is_disabled(graph, node)) {
    fprintf(stderr, "Node %x is already disabled\n", node);
    fflush(stdout);
    ryx_exit(1);
  }
  // Each removal unlinks the head of the list, so the loop keeps taking the new head until the
  // list is empty; the prev list is emptied the same way.
  for (oriented_id_t e; (e = fragment_graph_get_first_next_edge(graph, node)) != kNone;) {
    fragment_graph_remove_edge(graph, e);
  }
  for (oriented_id_t e; (e = fragment_graph_get_first_prev_edge(graph, node)) != kNone;) {
    fragment_graph_remove_edge(graph, e);
  }
  fragment_graph_release_node(graph, node);
}

void fragment_graph_swap_nodes(fragment_graph_t *graph, oriented_id_t a, oriented_id_t b) {
  if (a == b) return;
  // Every edge slot at either node, once: the forward node's two lists cover
  // both strands.
  std::vector<uint32_t> slots;
  // A disabled node has no edges, so it is skipped.
  for (oriented_id_t n : {a, b}) {
    if (fragment_graph_is_disabled(graph, n)) continue;
    const oriented_id_t forward = n & ~kOrientedIdReverse;
    for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, forward); e != kNone;
         e = fragment_graph_get_sibling_next_edge(graph, e)) {
      slots.push_back(index_of(e));
    }
    for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, forward); e != kNone;
         e = fragment_graph_get_sibling_prev_edge(graph, e)) {
      slots.push_back(index_of(e));
    }
  }
  std::sort(slots.begin(), slots.end());
  // An edge between a and b, or a hairpin, is met in more than one list; duplicates are dropped so
  // that no endpoint is renamed twice.
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  // Exchanges a and b, each on both strands, in an edge end; any other node is left as it is.
  auto rename = [a, b](oriented_id_t x) -> oriented_id_t {
    if (x == kNone) return x;
    if (x == b) return a;
    if (x == flip(b)) return flip(a);
    if (x == a) return b;
    if (x == flip(a)) return flip(b);
    return x;
  };
  for (const uint32_t s : slots) {
    fragment_graph_edge_t &e = graph->edges[s];
    e.from = rename(e.from);
    e.to = rename(e.to);
  }
  // When a and b lie on different strands, each record is turned so that it reads correctly from
  // its new place.
  const bool turn = is_reverse(a) != is_reverse(b);
  fragment_graph_node_t &na = node_at(graph, a);
  fragment_graph_node_t &nb = node_at(graph, b);
  // Here a and b are the two strands of one node: the rename above already exchanged them in the
  // edges, and the record is turned in place.
  if (index_of(a) == index_of(b)) {
    // A node exchanged with its own reverse strand is turned over.
    const oriented_id_t other = na.other_node;
    na = turned_record(na);
    na.other_node = other;
    return;
  }
  fragment_graph_node_t old_a = na;
  fragment_graph_node_t old_b = nb;
  if (turn) {
    old_a = turned_record(old_a);
    old_b = turned_record(old_b);
  }
  // other_node links stay with their slots: only the edge lists, fragment and flags change places.
  const oriented_id_t other_a = na.other_node;
  const oriented_id_t other_b = nb.other_node;
  na = old_b;
  nb = old_a;
  na.other_node = other_a;
  nb.other_node = other_b;
}

// For a reverse node the head is stored flipped in the forward strand's prev head.
void fragment_graph_set_first_next_edge(fragment_graph_t *graph, oriented_id_t node, oriented_id_t edge) {
  fragment_graph_node_t &n = node_at(graph, node);
  if (is_reverse(node)) {
    n.first_prev_edge = flip(edge);
  } else {
    n.first_next_edge = edge;
  }
}

void fragment_graph_set_first_prev_edge(fragment_graph_t *graph, oriented_id_t node, oriented_id_t edge) {
  fragment_graph_set_first_next_edge(graph, flip(node), flip(edge));
}

void fragment_graph_set_sibling_next_edge(fragment_graph_t *graph, oriented_id_t edge, oriented_id_t sibling) {
  // A reverse edge's sibling is stored flipped in its to-side link.
  fragment_graph_edge_t &e = edge_at(graph, edge);
  if (is_reverse(edge)) {
    e.next_in_to_list = flip(sibling);
  } else {
    e.next_in_from_list = sibling;
  }
}

void fragment_graph_set_sibling_prev_edge(fragment_graph_t *graph, oriented_id_t edge, oriented_id_t sibling) {
  fragment_graph_set_sibling_next_edge(graph, flip(edge), flip(sibling));
}

// Rewrites the end only; the caller relinks or resorts the lists, as
// fragment_graph_redirect_edge_to does.
void fragment_graph_set_edge_to_node(fragment_graph_t *graph, oriented_id_t edge, oriented_id_t node) {
  fragment_graph_edge_t &e = edge_at(graph, edge);
  if (is_reverse(edge)) {
    e.from = flip(node);
  } else {
    e.to = node;
  }
}

void fragment_graph_set_edge_from_node(fragment_graph_t *graph, oriented_id_t edge, oriented_id_t node) {
  fragment_graph_edge_t &e = edge_at(graph, edge);
  if (is_reverse(edge)) {
    e.to = flip(node);
  } else {
    e.from = node;
  }
}

// Marks the slot disabled and makes it the next one fragment_graph_new_node reuses; the node's
// edges are not touched, so fragment_graph_disable_node removes them first.
void fragment_graph_release_node(fragment_graph_t *graph, oriented_id_t node) {
  node_at(graph, node).flags |= kGraphDisabledBit;
  push_free(&graph->free_nodes, &graph->free_node_count, &graph->free_node_capacity,
            static_cast<int32_t>(index_of(node)));
}

void fragment_graph_push_free_edge(fragment_graph_t *graph, oriented_id_t edge) {
  push_free(&graph->free_edges, &graph->free_edge_count, &graph->free_edge_capacity,
            static_cast<int32_t>(index_of(edge)));
}

int32_t fragment_graph_pop_free_node(fragment_graph_t *graph) {
  // Returns the most recently freed slot, or -1 when the list is empty.
  return graph->free_node_count == 0 ? -1 : graph->free_nodes[--graph->free_node_count];
}

int32_t fragment_graph_pop_free_edge(fragment_graph_t *graph) {
  return graph->free_edge_count == 0 ? -1 : graph->free_edges[--graph->free_edge_count];
}

// Shrinks both arrays to exactly their live counts, dropping the slack that doubling left.
void fragment_graph_trim_arrays(fragment_graph_t *graph) {
  graph->nodes = static_cast<fragment_graph_node_t *>(
      ryx_realloc(graph->nodes, static_cast<size_t>(graph->node_count) * sizeof(fragment_graph_node_t)));
  graph->edges = static_cast<fragment_graph_edge_t *>(
      ryx_realloc(graph->edges, static_cast<size_t>(graph->edge_count) * sizeof(fragment_graph_edge_t)));
}

void fragment_graph_print_edge(const fragment_graph_t *graph, oriented_id_t edge) {
  printf(" %x (edge %x) %x\n", fragment_graph_get_edge_from_node(graph, edge), edge,
         fragment_graph_get_edge_to_node(graph, edge));
}

void fragment_graph_print_disabled_nodes(const fragment_graph_t *graph) {
  printf("Disabled nodes:");
  // Lists the free-list entries in the order they were freed.
  if (graph->free_node_count == 0) printf(" none");
  for (int32_t i = 0; i < graph->free_node_count; i++) printf(" %x", graph->free_nodes[i]);
  printf("\n");
}

// Prints the low eight flag bits in two groups of four, followed by a fixed zero group for the
// high byte.
void fragment_graph_print_flags(const fragment_graph_t *graph, oriented_id_t node) {
  const uint16_t f = node_at(graph, node).flags;
  for (const uint16_t bit : {0x01, 0x02, 0x04, 0x08}) putchar((f & bit) ? '1' : '0');
  putchar(' ');
  for (const uint16_t bit : {0x10, 0x20, 0x40, 0x80}) putchar((f & bit) ? '1' : '0');
  printf(" 0000 0000");
}

}  // extern "C"

namespace {

// Bytes on disk: a node record is four 32-bit fields and a 16-bit flag word (18), an edge record
// five 32-bit fields (20).
constexpr int64_t kNodeRecordBytes = 18;
constexpr int64_t kEdgeRecordBytes = 20;

// The format takes at most two long long arguments; the program then exits with status 1.
[[noreturn]] void bad_graph(const char *format, long long a = 0, long long b = 0) {
  fprintf(stderr, "fragment_graph_read: ");
  fprintf(stderr, format, a, b);
  fprintf(stderr, "\n");
  ryx_exit(1);
}

// The capacity an array of count slots gets when it is loaded: the count,
// but at least what a new graph starts with. The capacities a save records
// are the saving graph's own (grown by doubling, kept when a free list
// empties, when compaction drops slots or the arrays are trimmed): they
// say nothing about what the piece holds, so nothing is allocated from
// them.
int32_t loaded_capacity(int32_t count, int32_t initial) { return count > initial ? count : initial; }

// Reads a count and a capacity; a save records a capacity at or above the
// count.
int32_t read_count(FILE *file, const char *what, int64_t record_bytes) {
  // Each count is followed in the file by the saved capacity, which is only checked against the
  // count and is not used otherwise.
  const uint32_t c = bin_file_read_u32(file);
  const uint32_t cap = bin_file_read_u32(file);
  if (c > static_cast<uint32_t>(kGraphMaxSlots)) {
    fprintf(stderr, "fragment_graph_read: %s count %u is beyond the limit\n", what, c);
    ryx_exit(1);
  }
  if (cap < c) {
    fprintf(stderr, "fragment_graph_read: %s capacity %u is below the count %u\n", what, cap, c);
    ryx_exit(1);
  }
  // Bounds the count by the bytes left, so that a corrupt count cannot trigger a huge allocation:
  // 1000 nodes need 18000 bytes. A negative result skips this check.
  const int64_t left = large_file_bytes_left(file);
  if (left >= 0 && static_cast<int64_t>(c) * record_bytes > left) {
    fprintf(stderr, "fragment_graph_read: %u %s records do not fit in the %lld bytes left in the file\n", c, what,
            static_cast<long long>(left));
    ryx_exit(1);
  }
  return static_cast<int32_t>(c);
}

// A node id a save records in a node's other-node field or a not-done list
// head: one that names no slot below the node count (a link left behind by
// compaction, which drops slots; the not-done lists are rebuilt before any
// use) is stored as none.
uint32_t node_link_to_save(oriented_id_t id, int32_t node_count) {
  // For example, with 5 nodes an other_node of 7, or of 7 on the reverse strand, is saved as none.
  return id != kNone && (id & ~kOrientedIdReverse) < static_cast<uint32_t>(node_count) ? id : kNone;
}

// -1, or an id (either strand) whose index is below limit.
bool id_fits(oriented_id_t id, int64_t limit) { return id == kNone || static_cast<int64_t>(index_of(id)) < limit; }

// Reads a free list and checks that it names distinct slots below count for
// which is_free holds.
int32_t *read_free_list(FILE *file, const char *what, int32_t count_limit, int32_t *count, int32_t *capacity,
                        const std::vector<bool> &is_free) {
  *count = read_count(file, what, 4);
  *capacity = loaded_capacity(*count, kInitialFreeCapacity);
  // The list is allocated with at least kInitialFreeCapacity slots, so later pushes have room to
  // start with.
  auto *list = static_cast<int32_t *>(ryx_malloc(static_cast<size_t>(*capacity) * sizeof(int32_t)));
  std::vector<bool> seen(static_cast<size_t>(count_limit), false);
  for (int32_t i = 0; i < *count; i++) {
    const uint32_t v = bin_file_read_u32(file);
    // An entry must name an existing slot that is marked free, and no slot may appear twice, since
    // a duplicate would hand one slot out twice.
    if (v >= static_cast<uint32_t>(count_limit) || !is_free[v] || seen[v]) {
      ryx_free(list);
      bad_graph("free-list entry %lld names slot %lld, which cannot be reused", i, v);
    }
    seen[v] = true;
    list[i] = static_cast<int32_t>(v);
  }
  return list;
}

// Walks every next list once and counts how often each edge slot is met:
// each live edge must lie in the lists its ends give (twice, a hairpin
// once), each edge met must leave the node whose list holds it, and no list
// may run into a loop (which would meet some slot too often).
void check_lists(const fragment_graph_t *g) {
  // Counters of one byte are enough, since any count above 2 stops the check at once.
  std::vector<uint8_t> met(static_cast<size_t>(g->edge_count), 0);
  for (int32_t i = 0; i < g->node_count; i++) {
    const bool disabled = (g->nodes[i].flags & kGraphDisabledBit) != 0;
    // A disabled node must have empty lists on both strands.
    if (disabled && (g->nodes[i].first_next_edge != kNone || g->nodes[i].first_prev_edge != kNone)) {
      bad_graph("disabled node %llx has edges", i);
    }
    for (const oriented_id_t n : {static_cast<oriented_id_t>(i), flip(static_cast<oriented_id_t>(i))}) {
      for (oriented_id_t e = fragment_graph_get_first_next_edge(g, n); e != kNone;
           e = fragment_graph_get_sibling_next_edge(g, e)) {
        const uint32_t s = index_of(e);
        // Every edge met in a list must start at the node that owns the list, as seen from that
        // node's strand.
        if (fragment_graph_get_edge_from_node(g, e) != n) bad_graph("edge %llx is listed at node %llx", e, n);
        if (++met[s] > 2) bad_graph("the edge lists of node %llx run into a loop", n);
      }
    }
  }
  for (int32_t s = 0; s < g->edge_count; s++) {
    const fragment_graph_edge_t &e = g->edges[s];
    // A removed edge must be met 0 times, a hairpin once and any other edge twice.
    const int expected = e.from == kNone ? 0 : (e.to == flip(e.from) ? 1 : 2);
    if (met[s] != expected) bad_graph("edge %llx lies in %lld edge lists", s, met[s]);
  }
}

}  // namespace

extern "C" {

// Fields go in the order the reader expects, prev head before next head, 18 bytes in all.
void fragment_graph_write_node_record(FILE *file, const fragment_graph_node_t *node) {
  bin_file_write_u32(file, node->first_prev_edge);
  bin_file_write_u32(file, node->first_next_edge);
  bin_file_write_u32(file, node->fragment);
  bin_file_write_u32(file, node->other_node);
  bin_file_write_u16(file, node->flags);
}

void fragment_graph_read_node_record(FILE *file, fragment_graph_node_t *node) {
  node->first_prev_edge = bin_file_read_u32(file);
  node->first_next_edge = bin_file_read_u32(file);
  node->fragment = bin_file_read_u32(file);
  node->other_node = bin_file_read_u32(file);
  node->flags = bin_file_read_u16(file);
}

// The to-side sibling link is written before the from-side one; the reader keeps the same order.
void fragment_graph_write_edge_record(FILE *file, const fragment_graph_edge_t *edge) {
  bin_file_write_u32(file, edge->from);
  bin_file_write_u32(file, edge->to);
  bin_file_write_u32(file, edge->next_in_to_list);
  bin_file_write_u32(file, edge->next_in_from_list);
  bin_file_write_u32(file, static_cast<uint32_t>(edge->distance));
}

void fragment_graph_read_edge_record(FILE *file, fragment_graph_edge_t *edge) {
  edge->from = bin_file_read_u32(file);
  edge->to = bin_file_read_u32(file);
  edge->next_in_to_list = bin_file_read_u32(file);
  edge->next_in_from_list = bin_file_read_u32(file);
  edge->distance = static_cast<int32_t>(bin_file_read_u32(file));
}

void fragment_graph_write(FILE *file, const fragment_graph_t *graph) {
  // A null graph is saved as a single 0 byte, which fragment_graph_read turns back into nullptr.
  if (graph == nullptr) {
    bin_file_write_u8(file, 0);
    return;
  }
  const int32_t nodes = graph->node_count;
  bin_file_write_u8(file, 1);
  bin_file_write_u32(file, static_cast<uint32_t>(graph->word_size));
  bin_file_write_u32(file, static_cast<uint32_t>(nodes));
  // The capacity is saved but is not used for allocation when loading; see loaded_capacity.
  bin_file_write_u32(file, static_cast<uint32_t>(graph->node_capacity));
  for (int32_t i = 0; i < nodes; i++) {
    fragment_graph_node_t node = graph->nodes[i];
    // Written through a copy, so the graph itself is not changed while an out-of-range link is
    // saved as none.
    node.other_node = node_link_to_save(node.other_node, nodes);
    fragment_graph_write_node_record(file, &node);
  }
  bin_file_write_u32(file, static_cast<uint32_t>(graph->free_node_count));
  bin_file_write_u32(file, static_cast<uint32_t>(graph->free_node_capacity));
  for (int32_t i = 0; i < graph->free_node_count; i++) bin_file_write_u32(file, graph->free_nodes[i]);
  // Both not-done heads are saved, out-of-range ones as none.
  for (const int32_t head : graph->not_done_heads) {
    bin_file_write_u32(file, node_link_to_save(static_cast<oriented_id_t>(head), nodes));
  }
  bin_file_write_u32(file, static_cast<uint32_t>(graph->not_done_current));
  bin_file_write_u32(file, static_cast<uint32_t>(graph->not_done_next));
  bin_file_write_u16(file, graph->not_done_current_mask);
  bin_file_write_u16(file, graph->not_done_next_mask);
  bin_file_write_u16(file, graph->not_done_keep_mask);
  bin_file_write_u32(file, static_cast<uint32_t>(graph->not_done_count));
  bin_file_write_u32(file, static_cast<uint32_t>(graph->edge_count));
  bin_file_write_u32(file, static_cast<uint32_t>(graph->edge_capacity));
  for (int32_t i = 0; i < graph->edge_count; i++) fragment_graph_write_edge_record(file, &graph->edges[i]);
  bin_file_write_u32(file, static_cast<uint32_t>(graph->free_edge_count));
  bin_file_write_u32(file, static_cast<uint32_t>(graph->free_edge_capacity));
  for (int32_t i = 0; i < graph->free_edge_count; i++) bin_file_write_u32(file, graph->free_edges[i]);
}

// Reads what fragment_graph_write saved and exits the program on anything that does not fit;
// fragments may be null, which skips the fragment checks.
fragment_graph_t *fragment_graph_read(FILE *file, seq_db_t *fragments) {
  const uint8_t present = bin_file_read_u8(file);
  if (present == 0) return nullptr;
  // The presence byte must be 0, for a null graph, or 1.
  if (present != 1) bad_graph("presence byte is %lld, not 0 or 1", present);
  const auto word_size = static_cast<int32_t>(bin_file_read_u32(file));
  if (word_size <= 0) bad_graph("word size %lld is not positive", word_size);
  auto *g = static_cast<fragment_graph_t *>(ryx_calloc(sizeof(fragment_graph_t)));
  g->word_size = word_size;
  g->fragments = fragments;
  g->node_count = read_count(file, "node", kNodeRecordBytes);
  g->node_capacity = loaded_capacity(g->node_count, kInitialNodeCapacity);
  const int64_t fragment_count = fragments == nullptr ? -1 : fragments->sequence_count;
  // With fragments given, there must be at least one node per fragment, in line with
  // fragment_graph_get_fragment_node mapping fragment i to node i.
  if (fragment_count > g->node_count) {
    bad_graph("%lld nodes cannot carry the %lld fragments", g->node_count, fragment_count);
  }
  g->nodes = static_cast<fragment_graph_node_t *>(
      ryx_malloc(static_cast<size_t>(g->node_capacity) * sizeof(fragment_graph_node_t)));
  // The edge count is not known yet: edge ids are checked once it is.
  std::vector<bool> disabled(static_cast<size_t>(g->node_count));
  // Edge heads cannot be checked yet, since the edge count is read later; they are checked after
  // the edges.
  for (int32_t i = 0; i < g->node_count; i++) {
    fragment_graph_node_t &n = g->nodes[i];
    fragment_graph_read_node_record(file, &n);
    // The fragment index is checked with the strand bit removed, so a reverse fragment id is
    // accepted too.
    if (fragment_count >= 0 && static_cast<int64_t>(index_of(n.fragment)) >= fragment_count) {
      bad_graph("node %llx carries fragment %llx, which the fragments lack", i, n.fragment);
    }
    if (!id_fits(n.other_node, g->node_count)) bad_graph("node %llx links to node %llx", i, n.other_node);
    disabled[i] = (n.flags & kGraphDisabledBit) != 0;
  }
  // Node free-list entries must be disabled nodes.
  g->free_nodes = read_free_list(file, "node free-list", g->node_count, &g->free_node_count,
                                 &g->free_node_capacity, disabled);
  g->not_done_heads[0] = static_cast<int32_t>(bin_file_read_u32(file));
  g->not_done_heads[1] = static_cast<int32_t>(bin_file_read_u32(file));
  g->not_done_current = static_cast<int32_t>(bin_file_read_u32(file));
  g->not_done_next = static_cast<int32_t>(bin_file_read_u32(file));
  g->not_done_current_mask = bin_file_read_u16(file);
  g->not_done_next_mask = bin_file_read_u16(file);
  g->not_done_keep_mask = bin_file_read_u16(file);
  g->not_done_count = static_cast<int32_t>(bin_file_read_u32(file));
  for (const int32_t head : g->not_done_heads) {
    if (!id_fits(static_cast<oriented_id_t>(head), g->node_count)) bad_graph("not-done list head %llx", head);
  }
  // The two not-done indices must be 0 and 1 in either order.
  if ((g->not_done_current != 0 && g->not_done_current != 1) || g->not_done_next != 1 - g->not_done_current) {
    bad_graph("not-done list indices %lld and %lld", g->not_done_current, g->not_done_next);
  }
  // The current and next masks must be 0x4000 and 0x8000 in either order, together making up
  // kGraphNotDoneBits, which the keep mask must equal.
  const bool masks_fit = (g->not_done_current_mask | g->not_done_next_mask) == kGraphNotDoneBits &&
                         g->not_done_current_mask != g->not_done_next_mask &&
                         (g->not_done_current_mask == 0x4000 || g->not_done_current_mask == 0x8000) &&
                         g->not_done_keep_mask == kGraphNotDoneBits;
  if (!masks_fit) bad_graph("not-done masks %llx and %llx", g->not_done_current_mask, g->not_done_next_mask);
  g->edge_count = read_count(file, "edge", kEdgeRecordBytes);
  g->edge_capacity = loaded_capacity(g->edge_count, kInitialEdgeCapacity);
  g->edges = static_cast<fragment_graph_edge_t *>(
      ryx_malloc(static_cast<size_t>(g->edge_capacity) * sizeof(fragment_graph_edge_t)));
  // An edge is taken as removed only when both of its ends are none, as fragment_graph_remove_edge
  // leaves it; one end alone being none is refused.
  std::vector<bool> removed(static_cast<size_t>(g->edge_count));
  for (int32_t i = 0; i < g->edge_count; i++) {
    fragment_graph_edge_t &e = g->edges[i];
    fragment_graph_read_edge_record(file, &e);
    removed[i] = e.from == kNone && e.to == kNone;
    // A live edge needs two existing ends, and every sibling link must name an existing edge slot
    // or none.
    const bool ends_fit = removed[i] || (e.from != kNone && e.to != kNone && id_fits(e.from, g->node_count) &&
                                         id_fits(e.to, g->node_count));
    if (!ends_fit || !id_fits(e.next_in_from_list, g->edge_count) || !id_fits(e.next_in_to_list, g->edge_count)) {
      bad_graph("edge %llx names a node or edge that does not exist", i);
    }
  }
  // The list heads can be checked now that the edge count is known.
  for (int32_t i = 0; i < g->node_count; i++) {
    if (!id_fits(g->nodes[i].first_next_edge, g->edge_count) || !id_fits(g->nodes[i].first_prev_edge, g->edge_count)) {
      bad_graph("node %llx starts its lists at an edge that does not exist", i);
    }
  }
  // Edge free-list entries must be removed edges.
  g->free_edges = read_free_list(file, "edge free-list", g->edge_count, &g->free_edge_count,
                                 &g->free_edge_capacity, removed);
  // The ids are in range by this point, so the lists can be walked without leaving the arrays;
  // check_lists then proves their threading.
  check_lists(g);
  return g;
}

}  // extern "C"
