// The window builder: copies per component, the reachable build, disabling
// the window and re-marking the bubbles around it.
#include "denovo/graph/component_build.h"

#include <cstdio>
#include <vector>

#include "common/memory.h"
#include "common/ryx_exit.h"
#include "denovo/graph/component_builder_trees.h"
#include "denovo/graph/component_paths.h"
#include "denovo/graph/component_threading.h"
#include "denovo/graph/components.h"
#include "denovo/graph/fragment_graph_bubbles.h"
#include "denovo/reads/generic_sort.h"
#include "denovo/graph/edge_walk.h"
#include "denovo/reads/walk_stack.h"

namespace {

// Walks from start along first next edges through bubble nodes to the first
// bubble end. A step without a next edge ends the walk with -1, or with
// missing_edge_message when one is given; a step to a node that is neither
// a bubble node nor a bubble end is fatal. The walk is bounded by the node
// count, so a cycle of bubble nodes cannot hang it.
oriented_id_t bubble_end_from(const fragment_graph_t *graph, oriented_id_t start, const char *missing_edge_message) {
  oriented_id_t n = start;
  for (int64_t steps = 0; steps <= graph->node_count; steps++) {
    const oriented_id_t e = fragment_graph_get_first_next_edge(graph, n);
    if (e == kOrientedIdNone) {
      if (missing_edge_message != nullptr) ryx_fail_check(missing_edge_message);
      return kOrientedIdNone;
    }
    n = fragment_graph_get_edge_to_node(graph, e);
    if (fragment_graph_is_bubble_end(graph, n)) return n;
    if (!fragment_graph_is_bubble_node(graph, n)) break;
  }
  ryx_fail_check("error, search_for_bubble_end 1");
}

// One node of a walk through bubble branches and its next edge to look at.
struct node_edge_frame_t {
  oriented_id_t node;
  oriented_id_t edge;
};

void mark_window(component_window_t *c) {
  for (int32_t i = 0; i < c->component_node_count; i++) fragment_graph_set_mark1(c->graph, c->component_nodes[i]);
}

void unmark_window(component_window_t *c) {
  for (int32_t i = 0; i < c->component_node_count; i++) fragment_graph_clear_mark1(c->graph, c->component_nodes[i]);
}

// Runs a forward walk from every interior border node, then the backward
// write walk from its reverse with the chain rooted at the node.
template <typename Forward, typename Backward>
void thread_interior_border_nodes(component_window_t *c, component_read_list_t *list, Forward forward,
                                  Backward backward) {
  const window_info_t *info = c->window_info;
  for (int32_t i = 0; i < info->interior_border_node_count; i++) {
    const oriented_id_t b = info->interior_border_nodes[i];
    component_read_list_set_fragment(list, fragment_graph_get_node_fragment(c->graph, b));
    component_read_list_fill(list, c->read_info);
    forward(c, c->graph, c->read_info, b, list->entries, list->flags, list->count, nullptr);
    component_read_list_reverse(c, list, c->read_info);
    component_chain_link_t root{nullptr, b, 0};
    backward(c, c->graph, c->read_info, fragment_graph_reverse_node(b), list->entries, list->flags, list->count, &root,
             c->builder_trees);
    component_window_clear_partial_paths(c);
  }
}

// Disables the window nodes and marks the bubbles around the rebuilt area.
int finish_rebuild(component_window_t *c) {
  unmark_window(c);
  for (int32_t i = 0; i < c->component_node_count; i++) fragment_graph_disable_node(c->graph, c->component_nodes[i]);
  component_window_remark_bubbles(c);
  c->bubble_check_count = 0;
  return 1;
}

void outer_bubble_check(component_window_t *c) {
  fragment_graph_t *graph = c->graph;
  const window_info_t *info = c->window_info;
  for (int32_t i = 0; i < info->interior_border_node_count; i++) {
    const oriented_id_t a = info->interior_border_nodes[i];
    if (fragment_graph_is_bubble_node(graph, a)) {
      const oriented_id_t e = bubble_end_from(graph, a, "error, component_set_outer_bubble_check_nodes node is -1");
      component_set_outer_bubble_check_nodes_sub(c, graph, fragment_graph_reverse_node(e));
      continue;
    }
    if (fragment_graph_is_bubble_start(graph, a)) component_set_outer_bubble_check_nodes_sub(c, graph, a);
    if (fragment_graph_is_bubble_end(graph, a))
      component_set_outer_bubble_check_nodes_sub(c, graph, fragment_graph_reverse_node(a));
  }
}

// Lists node (marks 3 for reverse, 2 for forward ids as listing flags)
// unless it is a window node or listed already.
void collect_once(fragment_graph_t *graph, std::vector<oriented_id_t> *out, oriented_id_t node) {
  if (fragment_graph_get_mark1(graph, node)) return;
  if (fragment_graph_node_is_reverse(node)) {
    if (fragment_graph_get_mark3(graph, node)) return;
    fragment_graph_set_mark3(graph, node);
  } else {
    if (fragment_graph_get_mark2(graph, node)) return;
    fragment_graph_set_mark2(graph, node);
  }
  out->push_back(node);
}

// The outside ends of the bubbles that reach into the window, and the
// branches from them that now run only into the window: when some branch of
// such a bubble still reaches an end outside, the others are cut off.
void remove_bubble_branches_into_window(component_window_t *c) {
  fragment_graph_t *graph = c->graph;
  const window_info_t *info = c->window_info;
  std::vector<oriented_id_t> ends;
  for (int32_t i = 0; i < info->interior_border_node_count; i++) {
    const oriented_id_t a = info->interior_border_nodes[i];
    const bool node = fragment_graph_is_bubble_node(graph, a) != 0;
    if (node || fragment_graph_is_bubble_start(graph, a)) {
      const oriented_id_t e = bubble_end_from(graph, a, nullptr);
      if (e != kOrientedIdNone) collect_once(graph, &ends, fragment_graph_reverse_node(e));
    }
    if (node || fragment_graph_is_bubble_end(graph, a)) {
      const oriented_id_t e = bubble_end_from(graph, fragment_graph_reverse_node(a), nullptr);
      if (e != kOrientedIdNone) collect_once(graph, &ends, fragment_graph_reverse_node(e));
    }
  }
  for (oriented_id_t x : ends) {
    fragment_graph_clear_mark2(graph, x);
    fragment_graph_clear_mark3(graph, x);
  }
  int32_t node_capacity = 16, edge_capacity = 16;
  auto *nodes = static_cast<oriented_id_t *>(ryx_malloc(16 * sizeof(oriented_id_t)));
  auto *edges = static_cast<oriented_id_t *>(ryx_malloc(16 * sizeof(oriented_id_t)));
  for (oriented_id_t x : ends) {
    // An end cut off by an earlier one has no branches left to look at.
    if (fragment_graph_is_disabled(graph, x)) continue;
    int32_t node_count = 0, edge_count = 0;
    const int reaches_outside = component_remove_bubble_death_end(graph, x, &nodes, &node_count, &node_capacity, &edges,
                                                                  &edge_count, &edge_capacity);
    for (int32_t i = 0; i < node_count; i++) fragment_graph_clear_mark2(graph, nodes[i]);
    if (!reaches_outside) continue;
    generic_sort(edges, static_cast<uint64_t>(edge_count), sizeof(oriented_id_t), component_edge_index_compare,
                 nullptr);
    for (int32_t i = 0; i < edge_count; i++)
      if (i == 0 || edges[i] != edges[i - 1]) fragment_graph_remove_edge(graph, edges[i]);
    for (int32_t i = 0; i < node_count; i++) {
      fragment_graph_clear_mark4(graph, nodes[i]);
      fragment_graph_disable_node(graph, nodes[i]);
    }
  }
  ryx_free(nodes);
  ryx_free(edges);
}

// Every remaining exterior border node becomes its own component, except
// that the border nodes of one bubble share one.
void number_exterior_border_nodes(component_window_t *c) {
  fragment_graph_t *graph = c->graph;
  const window_info_t *info = c->window_info;
  component_window_reset_component_index(c);
  int32_t j = 0;
  for (int32_t i = 0; i < info->exterior_border_node_count; i++) {
    if (info->component_index[i][0] != -1) continue;
    const oriented_id_t y = info->exterior_border_nodes[i];
    const oriented_id_t toward = fragment_graph_reverse_node(y);
    if (fragment_graph_is_bubble_start(graph, toward)) {
      component_set_bubble_component_index(c, graph, toward, j);
    } else if (fragment_graph_is_bubble_node(graph, toward)) {
      const oriented_id_t e = bubble_end_from(graph, y, "error, search_for_bubble_end 1");
      component_set_bubble_component_index(c, graph, fragment_graph_reverse_node(e), j);
    } else {
      set_component_index(c, y, j);
    }
    j++;
  }
  for (int32_t i = 0; i < info->exterior_border_node_count; i++) {
    if (info->component_index[i][0] != -1) continue;
    fprintf(stderr, "error, component_the_builder_build_reachable_paths index %d, node %x\n", i,
            info->exterior_border_nodes[i]);
    fflush(stdout);
    ryx_exit(1);
  }
}

}  // namespace

int component_build(component_window_t *c, component_list_t *components) {
  if (components == nullptr || components->component_count == 0) return 0;
  const component_tree_set_t *trees = c->builder_trees;
  if (trees->node_count != 0 || trees->edge_count != 0 || trees->border_edge_count != 0)
    ryx_fail_check("red black tree contains elements");
  if (c->component_node_count == 0) ryx_fail_check("component sanity check, component_node_count is 0");
  mark_window(c);
  component_window_reset_component_index(c);
  component_set_component_index_sizes(c, components);
  thread_interior_border_nodes(c, c->read_list, component_get_next_build_sub, component_get_next_build_and_write_sub);
  const int rebuilt = component_build_window(c, components);
  component_window_free_paths(c);
  // After a rebuild the window nodes are disabled with their marks cleared.
  if (!rebuilt) unmark_window(c);
  return rebuilt;
}

int component_build_window(component_window_t *c, component_list_t *components) {
  component_tree_set_t *trees = c->builder_trees;
  const window_info_t *info = c->window_info;
  outer_bubble_check(c);
  if (components->component_count == 1) {
    if (component_build_component_paths(c, trees, 0)) {
      component_tree_set_clear(trees);
      component_the_builder_build_reachable_paths(c, c->read_list);
      return finish_rebuild(c);
    }
    if (trees->border_edge_count == info->border_edge_count && trees->edge_count == info->interior_edge_count) {
      // Nothing to gain: the component's reads use the whole window. The
      // listed bubble check nodes lose marks 4 and, for the outside nodes
      // listed by the outer check, 2.
      component_tree_set_clear(trees);
      for (int32_t i = 0; i < c->bubble_check_count; i++) {
        fragment_graph_clear_mark4(c->graph, c->bubble_check_nodes[i]);
        fragment_graph_clear_mark2(c->graph, c->bubble_check_nodes[i]);
      }
      c->bubble_check_count = 0;
      return 0;
    }
  } else {
    component_build_component_paths(c, trees, 1);
  }
  component_the_builder_build(c);
  component_the_builder_build_reachable_paths(c, c->read_list);
  return finish_rebuild(c);
}

int component_the_builder_build_reachable_paths(component_window_t *c, component_read_list_t *list) {
  remove_bubble_branches_into_window(c);
  component_window_compact_bubble_check_nodes(c);
  // Border edges moved onto copies no longer reach the window.
  component_window_update_exterior_border_nodes(c);
  number_exterior_border_nodes(c);
  thread_interior_border_nodes(c, list, component_get_next_build_reachable_sub,
                               component_get_next_build_reachable_and_write_sub);
  component_the_builder_build(c);
  return 0;
}

void component_set_outer_bubble_check_nodes_sub(component_window_t *c, fragment_graph_t *graph, oriented_id_t x) {
  if (!fragment_graph_get_mark1(graph, x)) {
    component_window_add_bubble_check_node(c, x);
    fragment_graph_set_mark2(graph, x);
  }
  component_set_outer_bubble_check_nodes_sub2(c, graph, x);
}

void component_set_outer_bubble_check_nodes_sub2(component_window_t *c, fragment_graph_t *graph, oriented_id_t x) {
  // Depth first through the bubble branches after x, one frame per level
  // holding the next edge to look at; every node met is listed in the
  // order the branches reach it.
  const size_t longest = edge_walk_longest(graph);
  edge_walk_t walk;
  edge_walk_enter(graph, &walk, x);
  for (oriented_id_t t; (t = edge_walk_next(graph, &walk)) != kOrientedIdNone;) {
    if (!fragment_graph_get_mark1(graph, t) && !fragment_graph_get_mark4(graph, t))
      component_window_add_bubble_check_node(c, t);
    if (fragment_graph_is_bubble_end(graph, t)) continue;
    if (!fragment_graph_is_bubble_node(graph, t) || walk.size() >= longest)
      ryx_fail_check("error, component_set_outer_bubble_check_nodes_sub2");
    edge_walk_enter(graph, &walk, t);
  }
}

namespace {

// One node of a walk through bubble branches: the node, the next edge to
// look at, and (where the walk adds up what the branches give) the sum so
// far.
struct death_end_frame_t {
  oriented_id_t node;
  oriented_id_t edge;
  int result;
};

void push(oriented_id_t **array, int32_t *count, int32_t *capacity, oriented_id_t value) {
  if (*count == *capacity) {
    *capacity *= 2;
    *array = static_cast<oriented_id_t *>(ryx_realloc(*array, static_cast<size_t>(*capacity) * sizeof(oriented_id_t)));
  }
  (*array)[(*count)++] = value;
}

}  // namespace

int component_remove_bubble_death_end(fragment_graph_t *graph, oriented_id_t a, oriented_id_t **nodes,
                                      int32_t *node_count, int32_t *node_capacity, oriented_id_t **edges,
                                      int32_t *edge_count, int32_t *edge_capacity) {
  // After its branches, a node that reaches no outside end joins the node
  // list (once, unless it is a window node).
  auto finish = [&](oriented_id_t node, int result) {
    if (result != 0) return result;
    if (fragment_graph_get_mark1(graph, node) || fragment_graph_get_mark2(graph, node)) return 0;
    push(nodes, node_count, node_capacity, node);
    fragment_graph_set_mark2(graph, node);
    return 0;
  };
  if (fragment_graph_get_first_next_edge(graph, a) == kOrientedIdNone) return finish(a, 0);
  // Depth first through the branches, one frame per bubble node on the
  // path: the node, its next edge to look at and the sum of what its
  // branches gave so far.
  const size_t longest = edge_walk_longest(graph);
  walk_stack_t<death_end_frame_t> stack;
  stack.push({a, fragment_graph_get_first_next_edge(graph, a), 0});
  for (;;) {
    death_end_frame_t *level = stack.top();
    const oriented_id_t e = level->edge;
    if (e == kOrientedIdNone) {
      const int result = finish(level->node, level->result);
      stack.pop();
      if (stack.empty()) return result;
      stack.top()->result += result;
      continue;
    }
    level->edge = fragment_graph_get_sibling_next_edge(graph, e);
    const oriented_id_t t = fragment_graph_get_edge_to_node(graph, e);
    if (!fragment_graph_is_bubble_end(graph, t)) {
      if (!fragment_graph_is_bubble_node(graph, t) || stack.size() >= longest) {
        fputs("error, component_remove_bubble_death_end\n", stderr);
        ryx_exit(1);
      }
      const oriented_id_t first = fragment_graph_get_first_next_edge(graph, t);
      if (first == kOrientedIdNone) {
        level->result += finish(t, 0);
      } else {
        stack.push({t, first, 0});
      }
    } else if (fragment_graph_get_mark1(graph, t)) {
      push(edges, edge_count, edge_capacity, fragment_graph_edge_index(e));
    } else {
      level->result = 1;
    }
  }
}

int component_edge_index_compare(const void *a, const void *b, void *) {
  const uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void component_set_bubble_component_index(component_window_t *c, fragment_graph_t *graph, oriented_id_t a, int32_t k) {
  // Depth first through the bubble branches after a, one frame per level:
  // the node and its next edge to look at.
  const size_t longest = edge_walk_longest(graph);
  walk_stack_t<node_edge_frame_t> stack;
  stack.push({a, fragment_graph_get_first_next_edge(graph, a)});
  while (!stack.empty()) {
    node_edge_frame_t *level = stack.top();
    const oriented_id_t e = level->edge;
    if (e == kOrientedIdNone) {
      stack.pop();
      continue;
    }
    level->edge = fragment_graph_get_sibling_next_edge(graph, e);
    const oriented_id_t d = fragment_graph_get_edge_to_node(graph, e);
    if (fragment_graph_get_mark1(graph, d)) {
      const oriented_id_t ra = fragment_graph_reverse_node(level->node);
      const int32_t index = get_component_index(c, ra);
      if (index != -1 && index != k) {
        fflush(stdout);
        fprintf(stderr, "error, component_set_bubble_component_index 0, rev_node %x, component_index %d\n", ra, k);
        ryx_exit(1);
      }
      set_component_index(c, ra, k);
      continue;
    }
    if (fragment_graph_is_bubble_end(graph, d)) continue;
    if (!fragment_graph_is_bubble_node(graph, d) || stack.size() >= longest)
      ryx_fail_check("error, component_set_bubble_component_index 1");
    stack.push({d, fragment_graph_get_first_next_edge(graph, d)});
  }
}

void component_window_clear_bubble_check_nodes(component_window_t *c) { c->bubble_check_count = 0; }

void component_window_add_bubble_check_node(component_window_t *c, oriented_id_t node) {
  if (fragment_graph_get_mark4(c->graph, node)) return;
  fragment_graph_set_mark4(c->graph, node);
  if (c->bubble_check_count == c->bubble_check_capacity) {
    c->bubble_check_capacity *= 2;
    c->bubble_check_nodes = static_cast<oriented_id_t *>(
        ryx_realloc(c->bubble_check_nodes, static_cast<size_t>(c->bubble_check_capacity) * sizeof(oriented_id_t)));
  }
  c->bubble_check_nodes[c->bubble_check_count++] = fragment_graph_node_index(node);
}

void component_window_compact_bubble_check_nodes(component_window_t *c) {
  int32_t kept = 0;
  for (int32_t i = 0; i < c->bubble_check_count; i++) {
    const oriented_id_t node = c->bubble_check_nodes[i];
    if (!fragment_graph_get_mark4(c->graph, node)) continue;
    fragment_graph_clear_mark4(c->graph, node);
    c->bubble_check_nodes[kept++] = node;
  }
  c->bubble_check_count = kept;
}

void component_window_clear_bubble_check_marks(component_window_t *c) {
  for (int32_t i = 0; i < c->bubble_check_count; i++) fragment_graph_clear_mark4(c->graph, c->bubble_check_nodes[i]);
}

void component_window_print_bubble_check_nodes(const component_window_t *c) {
  printf("Bubble check nodes:");
  for (int32_t i = 0; i < c->bubble_check_count; i++) printf(" %x", c->bubble_check_nodes[i]);
  printf("\n");
}

void component_window_remark_bubbles(component_window_t *c) {
  fragment_graph_t *graph = c->graph;
  for (int32_t i = 0; i < c->bubble_check_count; i++) fragment_graph_clear_node_flags(graph, c->bubble_check_nodes[i]);
  for (int32_t i = 0; i < c->bubble_check_count; i++) {
    const oriented_id_t x = c->bubble_check_nodes[i];
    fragment_graph_find_bubble(graph, c->bubble_size, c->bubble_size / 5, x);
    fragment_graph_find_bubble(graph, c->bubble_size, c->bubble_size / 5, fragment_graph_reverse_node(x));
  }
}
