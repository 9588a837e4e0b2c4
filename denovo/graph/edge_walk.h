// Depth-first walks along the next edges of the fragment graph, with their
// levels on the heap (denovo/reads/walk_stack.h), so that a path of any
// length is followed without deepening the thread's stack.
//
// The stack of such a walk holds, for every node on the current path, the
// next of that node's edges still to follow (kOrientedIdNone once all are
// followed). edge_walk_enter opens a level for a node; edge_walk_next takes
// the next edge of the deepest open level and gives its target, so the
// targets come in the order a recursion over the edge lists would meet
// them. Whether a target's own edges are followed is the caller's choice:
// it enters the target or not.
#pragma once

#include <cstddef>

#include "denovo/graph/fragment_graph.h"
#include "denovo/reads/walk_stack.h"

using edge_walk_t = walk_stack_t<oriented_id_t>;

// The most levels a path through the graph holds before it must have gone
// round a cycle: more than the graph has oriented nodes. Walks that follow
// bubble marks stop there, since marks that make a cycle describe no bubble.
inline size_t edge_walk_longest(const fragment_graph_t *graph) { return 2 * static_cast<size_t>(graph->node_count) + 1; }

// Opens a level for node: its next edges are followed from the first.
inline void edge_walk_enter(const fragment_graph_t *graph, edge_walk_t *walk, oriented_id_t node) {
  walk->push(fragment_graph_get_first_next_edge(graph, node));
}

// Closes the levels whose edges are all followed, moves the deepest open
// level on to its next edge and returns that edge's target;
// kOrientedIdNone when every level is closed.
inline oriented_id_t edge_walk_next(const fragment_graph_t *graph, edge_walk_t *walk) {
  while (!walk->empty()) {
    oriented_id_t *level = walk->top();
    const oriented_id_t edge = *level;
    if (edge == kOrientedIdNone) {
      walk->pop();
      continue;
    }
    *level = fragment_graph_get_sibling_next_edge(graph, edge);
    return fragment_graph_get_edge_to_node(graph, edge);
  }
  return kOrientedIdNone;
}
