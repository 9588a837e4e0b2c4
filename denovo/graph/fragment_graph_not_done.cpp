/*
 * Keeps a worklist of nodes still to be processed as two singly linked lists threaded through each
 * node's other_node field: one is drained in the current pass and the other is filled for the
 * next. Two flag bits, 0x4000 and 0x8000, record which list a node is in, and their roles swap
 * with the two list heads when the current list runs dry. fragment_graph_reset_not_done_nodes must
 * run first. After that, set calls queue nodes and get calls hand them out, while the count tracks
 * the nodes held in either list.
 */
#include "denovo/graph/fragment_graph_not_done.h"

#include <cstdio>

#include "common/ryx_exit.h"

extern "C" {

void fragment_graph_reset_not_done_nodes(fragment_graph_t *graph) {
  // Every slot starts in list 0 in index order, each pointing at the next index; an empty graph
  // gets an empty list.
  graph->not_done_heads[0] = graph->node_count > 0 ? 0 : -1;
  graph->not_done_heads[1] = -1;
  graph->not_done_current = 0;
  graph->not_done_next = 1;
  graph->not_done_current_mask = 0x4000;
  graph->not_done_next_mask = 0x8000;
  graph->not_done_keep_mask = kGraphNotDoneBits;
  graph->not_done_count = graph->node_count;
  for (int32_t i = 0; i < graph->node_count; i++) {
    fragment_graph_node_t &n = graph->nodes[i];
    // Keeps the low 14 bits and sets only the current bit, so any stale next mark is cleared.
    n.flags = static_cast<uint16_t>((n.flags & 0x3FFF) | 0x4000);
    n.other_node = i + 1 < graph->node_count ? static_cast<oriented_id_t>(i + 1) : kOrientedIdNone;
  }
}

void fragment_graph_set_not_done_node(fragment_graph_t *graph, oriented_id_t node) {
  const oriented_id_t index = fragment_graph_node_index(node);
  fragment_graph_node_t &n = graph->nodes[index];
  // Already queued for the next pass, so a repeated set does nothing and the count is not raised
  // twice.
  if (n.flags & graph->not_done_next_mask) return;
  n.flags |= graph->not_done_next_mask;
  // A node still waiting in the current list moves over when it is reached.
  if (n.flags & graph->not_done_current_mask) return;
  // Pushes onto the front of the next list, so the next pass sees these nodes in reverse order of
  // setting.
  n.other_node = static_cast<oriented_id_t>(graph->not_done_heads[graph->not_done_next]);
  graph->not_done_heads[graph->not_done_next] = static_cast<int32_t>(index);
  graph->not_done_count++;
}

oriented_id_t fragment_graph_get_not_done_node(fragment_graph_t *graph) {
  for (;;) {
    int32_t &head = graph->not_done_heads[graph->not_done_current];
    // End of a pass: the lists and masks trade roles and none is returned once, so the caller sees
    // where one pass ends; the following call starts on what was queued.
    if (head == -1) {
      const int32_t index = graph->not_done_current;
      graph->not_done_current = graph->not_done_next;
      graph->not_done_next = index;
      const uint16_t mask = graph->not_done_current_mask;
      graph->not_done_current_mask = graph->not_done_next_mask;
      graph->not_done_next_mask = mask;
      return kOrientedIdNone;
    }
    const int32_t n = head;
    fragment_graph_node_t &node = graph->nodes[n];
    // A listed node must carry the current bit; anything else means the lists disagree with the
    // flags, and the run ends.
    if (!(node.flags & graph->not_done_current_mask)) {
      fprintf(stderr, "Error, fragment_graph_get_not_done_node at node %x\n", static_cast<unsigned>(n));
      fprintf(stderr, "  cnode->other_node %x\n", node.other_node);
      fprintf(stderr, "  not_done_nodes_flag_current %d\n", (node.flags & graph->not_done_current_mask) ? 1 : 0);
      fprintf(stderr, "  not_done_nodes_flag_next    %d\n", (node.flags & graph->not_done_next_mask) ? 1 : 0);
      fprintf(stderr, "  graph->not_done_nodes  %x\n", static_cast<unsigned>(head));
      fflush(stdout);
      ryx_exit(1);
    }
    head = static_cast<int32_t>(node.other_node);
    if (node.flags & kGraphDisabledBit) {
      // Unlinked for good: a slot reused later must not look listed.
      node.flags &= static_cast<uint16_t>(~kGraphNotDoneBits);
      graph->not_done_count--;
      continue;
    }
    // Set again while waiting in this pass: it goes to the next list instead of being returned
    // now, and keeps its place in the count.
    if (node.flags & graph->not_done_next_mask) {
      node.flags &= static_cast<uint16_t>(~graph->not_done_current_mask);
      node.other_node = static_cast<oriented_id_t>(graph->not_done_heads[graph->not_done_next]);
      graph->not_done_heads[graph->not_done_next] = n;
      continue;
    }
    node.flags &= static_cast<uint16_t>(~kGraphNotDoneBits);
    graph->not_done_count--;
    return static_cast<oriented_id_t>(n);
  }
}

int32_t fragment_graph_get_not_done_count(const fragment_graph_t *graph) { return graph->not_done_count; }

}  // extern "C"
