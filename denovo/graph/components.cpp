// Window test, read path grouping and the component search.
#include "denovo/graph/components.h"

#include <cstdio>

#include "common/memory.h"
#include "common/ryx_exit.h"
#include "denovo/graph/component_threading.h"
#include "denovo/reads/generic_sort.h"
#include "denovo/reads/walk_stack.h"

namespace {

// Prints the message with the node id to standard error and ends the process with status 1.
[[noreturn]] void fail_node(const char *format, oriented_id_t node) {
  fprintf(stderr, format, node);
  fflush(stdout);
  ryx_exit(1);
}

// One row of the component search and the next of its groups to take.
struct row_frame_t {
  // Index into the context's group_rows of the row this frame walks.
  int32_t row;
  // Position in that row's sorted indices of the next group to take; the frame is popped once it
  // reaches the row's count.
  int32_t next;
};

// Target of the node's first next edge; a node with no next edge ends the process with the "node
// is -1" message.
oriented_id_t first_target(const fragment_graph_t *graph, oriented_id_t node) {
  const oriented_id_t e = fragment_graph_get_first_next_edge(graph, node);
  if (e == kOrientedIdNone) ryx_fail_check("error, component_get_components node is -1\n");
  return fragment_graph_get_edge_to_node(graph, e);
}

// Walks from start along first next edges through bubble nodes to the first
// bubble end; 1 when that end has the node index of `node`. The walk is
// bounded by the node count, so a cycle of bubble nodes cannot hang it.
bool bubble_walk_returns(const fragment_graph_t *graph, oriented_id_t start, oriented_id_t node) {
  oriented_id_t n = first_target(graph, start);
  // At most node_count + 1 steps; leaving the loop by the step bound or at a node that is neither
  // a bubble node nor a bubble end falls through to the failure below.
  for (int64_t steps = 0; steps <= graph->node_count; steps++) {
    if (fragment_graph_is_bubble_end(graph, n)) return fragment_graph_node_index(n) == fragment_graph_node_index(node);
    if (!fragment_graph_is_bubble_node(graph, n)) break;
    n = first_target(graph, n);
  }
  ryx_fail_check("error, search_for_bubble_end 1\n");
}

// 1 when the window cannot be resolved and no components are looked for.
bool window_not_worth_resolving(const component_window_t *c) {
  const fragment_graph_t *graph = c->graph;
  // An empty window or one holding kOrientedIdNone ends the process instead of giving an answer.
  if (c->component_node_count == 0) ryx_fail_check("component sanity check, component_node_count is 0\n");
  for (int32_t i = 0; i < c->component_node_count; i++)
    if (c->component_nodes[i] == kOrientedIdNone) ryx_fail_check("error, component_get_components node is -1\n");
  const oriented_id_t w = c->component_nodes[0];
  // Only the first window node is tested for being a bubble node.
  if (fragment_graph_is_bubble_node(graph, w)) return true;
  // Every window of two or more nodes whose first node is not a bubble node is resolved; the
  // remaining tests apply to single-node windows.
  if (c->component_node_count != 1) return false;
  const bool start = fragment_graph_is_bubble_start(graph, w) != 0;
  const bool end = fragment_graph_is_bubble_end(graph, w) != 0;
  if (start && end) return true;
  if (start && bubble_walk_returns(graph, w, w)) return true;
  // Walks from the reverse strand of w; the bubble must close on the node index of w, in either
  // orientation.
  if (end && bubble_walk_returns(graph, fragment_graph_reverse_node(w), w)) return true;
  const component_edge_counts_t k = component_node_edge_counts(graph, w);
  // A node whose only edges are u-turns or self loops has no pair of outside neighbours for reads
  // to connect.
  if (k.real_prev == 0 && k.real_next == 0) return true;
  // Edges enter on the prev side only and the next side offers no u-turn, so reads cannot pass
  // through the node.
  if (k.real_prev > 0 && k.real_next == 0 && k.next_u_turns == 0) return true;
  if (k.real_next > 0 && k.real_prev == 0 && k.prev_u_turns == 0) return true;
  // A plain pass-through node with one real neighbour on each side: every read through it joins
  // the same two neighbours, so there is nothing to separate.
  if (k.real_prev == 1 && k.real_next == 1 && k.prev_u_turns == 0 && k.next_u_turns == 0 && k.loops == 0) return true;
  return false;
}

// Maps an index in the doubled group array to its mirror and back; with g = 3, index 1 gives 4 and
// 4 gives 1.
inline int32_t counterpart(int32_t index, int32_t g) { return index < g ? index + g : index - g; }

void print_reads(const read_ptr_t *reads, int32_t n) {
  // Only the low 32 bits of each pointer are printed, in hex, separated by commas.
  for (int32_t i = 0; i < n; i++) printf(i == 0 ? "%x" : ", %x", static_cast<uint32_t>(reads[i]));
}

}  // namespace

// Classifies a's edges by their other end: the reverse strand of a is a u-turn, a itself is a loop
// and anything else is real; self edges in the next list are skipped rather than counted a second
// time.
component_edge_counts_t component_node_edge_counts(const fragment_graph_t *graph, oriented_id_t a) {
  component_edge_counts_t k{0, 0, 0, 0, 0};
  const oriented_id_t ra = fragment_graph_reverse_node(a);
  for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, a); e != kOrientedIdNone;
       e = fragment_graph_get_sibling_prev_edge(graph, e)) {
    const oriented_id_t from = fragment_graph_get_edge_from_node(graph, e);
    if (from == ra) {
      k.prev_u_turns++;
    } else if (from == a) {
      k.loops++;
    } else {
      k.real_prev++;
    }
  }
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, a); e != kOrientedIdNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    const oriented_id_t to = fragment_graph_get_edge_to_node(graph, e);
    if (to == ra) {
      k.next_u_turns++;
    } else if (to != a) {
      k.real_next++;
    }
  }
  return k;
}

void component_window_clear_path_groups(component_window_t *c) { c->path_group_count = 0; }

void component_window_add_path_group(component_window_t *c, uint32_t prev_node, uint32_t next_node, int32_t count,
                                     read_ptr_t *prev_read_list, read_ptr_t *next_read_list, int32_t list_length) {
  // Doubling needs a nonzero starting capacity; the pointer array grows in step so it can hold one
  // entry per group.
  if (c->path_group_count == c->path_group_capacity) {
    c->path_group_capacity *= 2;
    // Growth may move the groups, so pointers into the old array, such as the pointer array's
    // entries, are stale after this call.
    c->path_groups = static_cast<component_path_group_t *>(
        ryx_realloc(c->path_groups, static_cast<size_t>(c->path_group_capacity) * sizeof(component_path_group_t)));
    c->path_group_ptrs = static_cast<component_path_group_t **>(ryx_realloc(
        c->path_group_ptrs, static_cast<size_t>(c->path_group_capacity) * sizeof(component_path_group_t *)));
  }
  component_path_group_t *g = &c->path_groups[c->path_group_count++];
  g->link = component_path_group_unlinked();
  g->prev_node = prev_node;
  g->next_node = next_node;
  g->count = count;
  g->more_info_prev = 0;
  g->more_info_next = 0;
  g->prev_read_list = prev_read_list;
  g->next_read_list = next_read_list;
  g->list_length = list_length;
  g->row = -1;
}

// a and b point to group indices, not to groups; they are compared unsigned by prev_node and then
// next_node, and equal pairs compare 0.
int component_path_group_compare(const void *a, const void *b, void *context) {
  const auto *c = static_cast<const component_window_t *>(context);
  const component_path_group_t *x = c->path_group_ptrs[*static_cast<const int32_t *>(a)];
  const component_path_group_t *y = c->path_group_ptrs[*static_cast<const int32_t *>(b)];
  if (x->prev_node != y->prev_node) return x->prev_node < y->prev_node ? -1 : 1;
  if (x->next_node != y->next_node) return x->next_node < y->next_node ? -1 : 1;
  return 0;
}

void component_sort_group_indices(component_window_t *c, int32_t *indices, int32_t n) {
  // Refreshes the pointer array, because the groups may have moved since it was last filled and
  // the compare function reads through it.
  for (int32_t i = 0; i < c->path_group_count; i++) c->path_group_ptrs[i] = &c->path_groups[i];
  generic_sort(indices, static_cast<uint64_t>(n), sizeof(int32_t), component_path_group_compare, c);
}

void component_window_print_path_groups(const component_window_t *c) {
  for (int32_t i = 0; i < c->path_group_count; i++) {
    const component_path_group_t *g = &c->path_groups[i];
    printf("prev_node %x, next_node %x, count %d\n", g->prev_node, g->next_node, g->count);
  }
}

// Needs the read path pointers sorted by component_read_path_compare, so that records of one node
// pair are adjacent and, within them, the passages of one read follow by start index.
void component_window_group_read_paths(component_window_t *c, const read_info_t *info) {
  const int32_t n = c->read_path_count;
  // The buffers are replaced without copying because their old content is not kept; each record
  // adds at most one entry, so n entries always suffice.
  if (c->group_read_capacity < n) {
    ryx_free(c->group_prev_reads);
    ryx_free(c->group_next_reads);
    c->group_prev_reads = static_cast<read_ptr_t *>(ryx_malloc(static_cast<size_t>(n) * sizeof(read_ptr_t)));
    c->group_next_reads = static_cast<read_ptr_t *>(ryx_malloc(static_cast<size_t>(n) * sizeof(read_ptr_t)));
    c->group_read_capacity = n;
  }
  c->path_group_count = 0;
  int32_t used = 0;  // entries of the group read lists taken so far
  int32_t i = 0;
  // Each pass of the outer loop takes one run of records with the same (prev_node, next_node) and
  // turns it into one path group.
  while (i < n) {
    const component_read_path *first = c->read_path_ptrs[i];
    const uint32_t prev_node = first->prev_node, next_node = first->next_node;
    const int32_t list_start = used;
    int32_t count = 0;
    uint64_t current = 0, end_index = 0;
    bool have_current = false;
    for (; i < n; i++) {
      const component_read_path *r = c->read_path_ptrs[i];
      if (r->prev_node != prev_node || r->next_node != next_node) break;
      // A second passage of the same read counts only where it does not
      // overlap the passage counted last.
      if (have_current && r->read_start_ptr == current && r->read_start_index < end_index) continue;
      have_current = true;
      current = r->read_start_ptr;
      end_index = r->read_end_index;
      // The group count adds up the read counts of the counted passages, not the number of
      // records.
      count += static_cast<int32_t>(read_info_get_count(info, r->read_start_ptr));
      // A passage without read pointers still adds to the count but gives no list entry.
      if (r->prev_read_ptr != kReadPtrNone) {
        c->group_prev_reads[used] = r->prev_read_ptr;
        c->group_next_reads[used] = r->next_read_ptr;
        used++;
      }
    }
    read_ptr_t *prev_list = c->group_prev_reads + list_start;
    read_ptr_t *next_list = c->group_next_reads + list_start;
    const int32_t length = used - list_start;
    // The two lists are sorted separately, so entry i of the prev list is no longer paired with
    // entry i of the next list.
    read_info_sort_read_ptrs(const_cast<read_info_t *>(info), prev_list, static_cast<uint64_t>(length));
    read_info_sort_read_ptrs(const_cast<read_info_t *>(info), next_list, static_cast<uint64_t>(length));
    component_window_add_path_group(c, prev_node, next_node, count, prev_list, next_list, length);
  }
}

void component_collect_component(component_window_t *c, int32_t row, int32_t component) {
  // Original groups are at [0, g) and their mirrors at [g, 2g), so g is half the current count.
  const int32_t g = c->path_group_count / 2;  // the mirrors are appended while the search runs
  // Depth first over the rows, one frame per row on the path: the row and
  // its next group to take (a window may have as many rows as border nodes).
  walk_stack_t<row_frame_t> stack;
  c->group_rows[row].visited = 1;
  stack.push({row, 0});
  while (!stack.empty()) {
    row_frame_t *level = stack.top();
    const component_group_row_t *r = &c->group_rows[level->row];
    if (level->next >= r->count) {
      stack.pop();
      continue;
    }
    const int32_t index = r->indices[level->next++];
    component_path_group_t *group = &c->path_groups[index < g ? index : index - g];
    // Both an original and its mirror link the original group, once, at the head of the
    // component's list; sizes therefore count original groups.
    if (group->link == component_path_group_unlinked()) {
      group->link = c->components.first_groups[component];
      c->components.first_groups[component] = group;
      c->components.sizes[component]++;
    }
    // A group's row is the row of its next_node, so the search moves from node to node along
    // groups. Example: groups A(x,y) and B(y,z) give rows x{A}, y{A', B} and z{B'}, and one
    // component of size 2.
    const int32_t next_row = c->path_groups[index].row;
    if (!c->group_rows[next_row].visited) {
      c->group_rows[next_row].visited = 1;
      stack.push({next_row, 0});
    }
  }
}

component_list_t *component_window_collect_components(component_window_t *c, int32_t row_count) {
  component_list_t *list = &c->components;
  // A component starts at an unvisited row, so there are never more components than rows.
  if (list->capacity < row_count) {
    list->sizes = static_cast<int32_t *>(ryx_realloc(list->sizes, static_cast<size_t>(row_count) * sizeof(int32_t)));
    list->first_groups = static_cast<component_path_group_t **>(
        ryx_realloc(list->first_groups, static_cast<size_t>(row_count) * sizeof(component_path_group_t *)));
    list->capacity = row_count;
  }
  list->component_count = 0;
  for (int32_t r = 0; r < row_count; r++) {
    // A row already reached from an earlier start belongs to an earlier component.
    if (c->group_rows[r].visited) continue;
    const int32_t i = list->component_count++;
    list->sizes[i] = 0;
    list->first_groups[i] = nullptr;
    component_collect_component(c, r, i);
  }
  return list;
}

component_list_t *component_window_make_components(component_window_t *c, int32_t threshold) {
  const int32_t g = c->path_group_count;
  // A rebuild with another threshold starts from unlinked groups.
  for (int32_t j = 0; j < g; j++) c->path_groups[j].link = component_path_group_unlinked();
  for (int32_t j = 0; j < g; j++) {
    // A copy, because appending the mirror may move the array under a reference.
    const component_path_group_t group = c->path_groups[j];
    // The mirror swaps the two nodes, so each pair of nodes can be found from either end; mirrors
    // get no read lists.
    component_window_add_path_group(c, group.next_node, group.prev_node, group.count, nullptr, nullptr, 0);
  }
  int32_t *indices = component_window_alloc_ints(c, 2 * g);
  int32_t m = 0;
  // A mirror has its original's count, so both pass the threshold together and every chosen group
  // has a chosen counterpart to take its row from.
  for (int32_t j = 0; j < 2 * g; j++)
    if (c->path_groups[j].count > threshold) indices[m++] = j;
  component_sort_group_indices(c, indices, m);
  if (c->group_row_capacity < m) {
    c->group_rows = static_cast<component_group_row_t *>(
        ryx_realloc(c->group_rows, static_cast<size_t>(m) * sizeof(component_group_row_t)));
    c->group_row_capacity = m;
  }
  int32_t rows = 0;
  // Each row is one run of sorted indices with the same prev_node, that is, one exterior border
  // node.
  for (int32_t k = 0; k < m;) {
    const uint32_t node = c->path_groups[indices[k]].prev_node;
    int32_t end = k;
    while (end < m && c->path_groups[indices[end]].prev_node == node) {
      c->path_groups[counterpart(indices[end], g)].row = rows;
      end++;
    }
    // The rows point into the scratch block, so they are valid only until it is released below.
    c->group_rows[rows] = {indices + k, end - k, 0};
    rows++;
    k = end;
  }
  component_list_t *list = component_window_collect_components(c, rows);
  component_window_release_ints(c, indices, 2 * g);
  // Drops the mirrors; the component lists link only original groups, so they stay valid.
  c->path_group_count = g;
  return list;
}

component_list_t *component_get_components(component_window_t *c, int32_t threshold) {
  c->components.component_count = 0;
  // Returns before any node is marked, so there are no marks to clear on this path.
  if (window_not_worth_resolving(c)) return &c->components;
  fragment_graph_t *graph = c->graph;
  // The threading walks take mark 1 to mean "in the window".
  for (int32_t i = 0; i < c->component_node_count; i++) fragment_graph_set_mark1(graph, c->component_nodes[i]);
  component_window_clear_read_paths(c);
  component_read_list_t *list = c->read_list;
  const window_info_t *info = c->window_info;
  for (int32_t i = 0; i < info->interior_border_node_count; i++) {
    const oriented_id_t b = info->interior_border_nodes[i];
    // Each interior border node gets one pass: its fragment's reads are walked forward to their
    // exits, the list is turned into the reversed fragment's list keeping only reads that exited,
    // and the read paths are collected from the reverse strand.
    component_read_list_set_fragment(list, fragment_graph_get_node_fragment(graph, b));
    component_read_list_fill(list, c->read_info);
    component_window_clear_crossings(c);
    component_get_crossings_sub(c, graph, c->read_info, b, list->entries, list->flags, list->count);
    component_read_list_reverse(c, list, c->read_info);
    component_get_read_paths(c, fragment_graph_reverse_node(b), list, i == 0 ? 0 : ~UINT64_C(0));
  }
  component_window_sort_read_paths(c);
  component_window_group_read_paths(c, c->read_info);
  component_list_t *result = component_window_make_components(c, threshold);
  for (int32_t i = 0; i < c->component_node_count; i++) fragment_graph_clear_mark1(graph, c->component_nodes[i]);
  return result;
}

// The list argument is ignored; components are rebuilt from the path groups of the last
// component_get_components with a new threshold, overwriting the context's list.
component_list_t *component_get_components_above_count(component_window_t *c, component_list_t *, int32_t threshold) {
  return component_window_make_components(c, threshold);
}

void component_list_print(const component_list_t *components) {
  if (components->component_count == 0) {
    printf("no components found\n");
    return;
  }
  printf("components\n");
  for (int32_t i = 0; i < components->component_count; i++) {
    printf("  component %d, size %d:\n", i, components->sizes[i]);
    // Groups of one component are chained through link, and null ends the chain.
    for (const component_path_group_t *g = components->first_groups[i]; g != nullptr; g = g->link) {
      printf("    %08x <-> %08x, count %d, %d <-> %d (", g->prev_node, g->next_node, g->count, g->more_info_prev,
             g->more_info_next);
      print_reads(g->prev_read_list, g->list_length);
      printf(") <=> (");
      print_reads(g->next_read_list, g->list_length);
      printf(")\n\n");
    }
  }
}

// Every group gives both of its end nodes the component's index and size; the index must have been
// reset to -1 beforehand, and a node already given another component ends the process.
void component_set_component_index_sizes(component_window_t *c, const component_list_t *components) {
  for (int32_t i = 0; i < components->component_count; i++) {
    const int32_t size = components->sizes[i];
    for (const component_path_group_t *g = components->first_groups[i]; g != nullptr; g = g->link) {
      const int32_t at_prev = get_component_index(c, g->prev_node);
      if (at_prev != -1 && at_prev != i)
        fail_node("error in component_set_component_index_sizes 1, node %x belongs to two components\n", g->prev_node);
      set_component_index_and_size(c, g->prev_node, i, size);
      const int32_t at_next = get_component_index(c, g->next_node);
      if (at_next != -1 && at_next != i)
        fail_node("error in component_set_component_index_sizes 2, node %x belongs to two components\n", g->next_node);
      set_component_index_and_size(c, g->next_node, i, size);
    }
  }
}
