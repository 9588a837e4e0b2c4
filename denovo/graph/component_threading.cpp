// The merge walk of reads against edges, written once with a per-member
// action for reads that end and for steps that leave the window.
#include "denovo/graph/component_threading.h"

#include <cstdio>

#include "common/ryx_exit.h"
#include "denovo/graph/component_expansion.h"
#include "denovo/graph/component_paths.h"
#include "denovo/reads/walk_stack.h"

namespace {

enum class Member { kThread, kCrossings, kReadPaths, kBuild, kBuildWrite, kReachable, kReachableWrite, kMoreInfo };

struct Walk {
  component_window_t *context;
  fragment_graph_t *graph;
  const read_info_t *info;
  Member member;
  uint64_t mask;
  component_tree_set_t *trees;  // backward build walks
  int32_t *more_info = nullptr;  // kMoreInfo: reads counted so far
};

// kMoreInfo: a step out of the window from a counts as information when a
// lies in the window or branches outside a bubble; elsewhere the walk
// follows the read on along the chain.
bool more_info_counts_at(const Walk &w, oriented_id_t a) {
  return fragment_graph_get_mark1(w.graph, a) ||
         (component_node_is_branching(w.graph, a) && !fragment_graph_is_bubble_node(w.graph, a));
}

bool is_forward_build(Member m) { return m == Member::kBuild || m == Member::kReachable; }
bool is_backward_build(Member m) { return m == Member::kBuildWrite || m == Member::kReachableWrite; }

// The chain one level down, entered over an edge of distance d to t: a
// forward walk pushes (t, d); a backward walk writes d into the current
// head and pushes (reverse of t, 0), so that read from the head the chain
// runs forward towards the start node.
component_chain_link_t push_step(Member m, component_chain_link_t *chain, oriented_id_t t, int32_t d) {
  if (is_backward_build(m)) {
    if (chain != nullptr) chain->distance = d;
    return {chain, fragment_graph_reverse_node(t), 0};
  }
  return {chain, t, d};
}

const component_crossing_parts_t kWholeCrossing{1, 1, 1, 1};

// Forward half under c: the crossing without the border edge at X.
component_crossing_parts_t forward_half(bool has_x) { return {has_x ? 1 : 0, 0, 1, 1}; }

// Backward half under b: from X to the partial path's last step inside the
// window. A partial path that left the window ends on the exit node Y, which
// is outside: the half stops before it, as the forward half does, so that no
// copy of Y is made.
component_crossing_parts_t backward_half(const component_partial_path_t *p) {
  return {1, 1, p->component_index >= 0 ? 1 : 0, 0};
}

// A read that ended inside the window during the backward reachable walk:
// its forward halves, from the current node (the chain's head) on.
void reachable_write_ended(const Walk &w, component_chain_link_t *chain, component_read_entry_t *entry) {
  for (component_partial_path_t *p = component_window_first_partial_path(w.context, entry); p != nullptr;
       p = component_window_next_partial_path(w.context, p)) {
    if (p->component_index < 0) continue;
    if (chain == nullptr) ryx_fail_check("error component_get_next_build_reachable_and_write_sub 1");
    component_tree_add_crossing(w.context, w.trees, chain, p, forward_half(false), p->component_index);
  }
}

// Entries that the reachable forward walk leaves inside the window.
void reachable_mark_inside(const Walk &w, component_chain_link_t *chain, component_read_entry_t *entries,
                           int32_t *flags, int32_t from, int32_t to) {
  for (int32_t k = from; k < to; k++) {
    component_window_add_partial_path(w.context, &entries[k], chain, -2, 0);
    flags[k] = 1;
  }
}

// The read's start: its entry's path start and, for the exit element, its
// index in path.
inline uint64_t path_start(const read_info_t *info, read_ptr_t p) {
  return read_info_get_path_start(info, read_ptr_get_index(p));
}

// Keys order fragment first (unsigned), then distance (signed).
struct Key {
  oriented_id_t fragment;
  int32_t distance;
};

inline int key_compare(Key a, Key b) {
  if (a.fragment != b.fragment) return a.fragment < b.fragment ? -1 : 1;
  if (a.distance != b.distance) return a.distance < b.distance ? -1 : 1;
  return 0;
}

inline Key edge_key(const fragment_graph_t *graph, oriented_id_t edge) {
  return {fragment_graph_get_node_fragment(graph, fragment_graph_get_edge_to_node(graph, edge)),
          fragment_graph_get_edge_distance(graph, edge)};
}

// Moves the entry to its next element and returns its key.
inline Key advance(const read_info_t *info, component_read_entry_t *entry) {
  const int32_t d = read_info_get_next_distance(info, entry->read_ptr);
  entry->read_ptr = read_info_get_next(info, entry->read_ptr);
  return {read_info_get_fragment(info, entry->read_ptr), d};
}

// A step over an edge of distance d to the outside node exit_node.
void exit_action(const Walk &w, component_chain_link_t *chain, oriented_id_t exit_node, int32_t d,
                 component_read_entry_t *entries, int32_t *flags, int32_t n) {
  if (w.member == Member::kBuild || w.member == Member::kReachable) {
    component_chain_link_t step = push_step(w.member, chain, exit_node, d);
    const int32_t index = get_component_index(w.context, exit_node);
    for (int32_t i = 0; i < n; i++) {
      const uint64_t value = w.member == Member::kBuild ? read_info_get_index_in_path(w.info, entries[i].read_ptr) : 0;
      component_window_add_partial_path(w.context, &entries[i], &step, index, value);
      flags[i] = 1;
    }
    return;
  }
  if (w.member == Member::kBuildWrite) {
    component_chain_link_t step = push_step(w.member, chain, exit_node, d);
    int32_t index_size[2];
    get_component_index_size(w.context, exit_node, index_size);
    const int32_t b = index_size[0];
    for (int32_t i = 0; i < n; i++) {
      const read_ptr_t p = entries[i].read_ptr;
      for (component_partial_path_t *pp = component_window_first_partial_path(w.context, &entries[i]); pp != nullptr;
           pp = component_window_next_partial_path(w.context, pp)) {
        if (pp->component_index != b) continue;
        if (index_size[1] == 1) {
          component_add_path(w.context, &step, pp->first_step, b, path_start(w.info, p), pp->value,
                             read_info_get_index_in_path(w.info, p));
        } else {
          if (chain == nullptr) ryx_fail_check("error component_get_next_build_and_write_sub 2");
          component_tree_add_crossing(w.context, w.trees, &step, pp, kWholeCrossing, b);
        }
      }
      flags[i] = 1;
    }
    return;
  }
  if (w.member == Member::kReachableWrite) {
    component_chain_link_t step = push_step(w.member, chain, exit_node, d);
    const int32_t b = get_component_index(w.context, exit_node);
    for (int32_t i = 0; i < n; i++) {
      for (component_partial_path_t *pp = component_window_first_partial_path(w.context, &entries[i]); pp != nullptr;
           pp = component_window_next_partial_path(w.context, pp)) {
        if (b >= 0) {
          if (chain == nullptr) ryx_fail_check("error component_get_next_build_reachable_and_write_sub 2");
          component_tree_add_crossing(w.context, w.trees, &step, pp, backward_half(pp), b);
        }
        if (pp->component_index >= 0)
          component_tree_add_crossing(w.context, w.trees, &step, pp, forward_half(true), pp->component_index);
      }
      flags[i] = 1;
    }
    return;
  }
  for (int32_t i = 0; i < n; i++) {
    component_read_entry_t *entry = &entries[i];
    const read_ptr_t p = entry->read_ptr;
    if (w.member == Member::kCrossings) {
      component_window_add_crossing(w.context, entry, exit_node, read_info_get_index_in_path(w.info, p), p);
    } else if (w.member == Member::kReadPaths) {
      const uint64_t start = path_start(w.info, p);
      const uint64_t index = read_info_get_index_in_path(w.info, p);
      for (const component_crossing_t *c = component_window_first_crossing(w.context, entry); c != nullptr;
           c = component_window_next_crossing(w.context, c)) {
        component_window_add_read_path(w.context, start, c->index_in_path, index, c->read_ptr | w.mask, p | w.mask,
                                       c->exit_node, exit_node);
      }
    } else if (w.member == Member::kMoreInfo && entry->link == 0) {
      entry->link = 1;
      *w.more_info += static_cast<int32_t>(read_info_get_count(w.info, read_ptr_get_index(p)));
    }
    flags[i] = 1;
  }
}

// One level of a walk: the node a, the entries standing on it (the whole
// list, or the run handed down by the level above) with their flags, and
// where the merge of those entries with a's next edges stands.
struct Level {
  enum State { kScan, kEdge, kNextEdge };
  oriented_id_t a;
  component_chain_link_t *chain;  // build walks: the chain down to a
  component_read_entry_t *entries;
  int32_t *flags;
  int32_t n;
  State state;
  int32_t i;    // first entry of the current run
  int32_t j;    // the entry after the run
  int32_t run;  // j - i
  bool list_ended;
  oriented_id_t e;
  Key ek;
  Key key;       // the run's key
  Key next_key;  // the key of entry j
  int counts_here;  // kMoreInfo: more_info_counts_at(a), computed when first needed
  uint64_t *saved;  // the run's read pointers while parallel edges share its key
  oriented_id_t child;          // the target being walked
  component_chain_link_t step;  // build walks: the chain link of the level below
};

enum class Next { kDescend, kDone };

// Goes on with the level until it must walk a target (kDescend: the target
// is level->child and the run is entries i to j) or is done.
Next resume(const Walk &w, Level *level) {
  Level &l = *level;
  for (;;) {
    switch (l.state) {
      case Level::kScan: {
        // Edges below the entry's key lead nowhere for it.
        while (key_compare(l.ek, l.key) < 0) {
          l.e = fragment_graph_get_sibling_next_edge(w.graph, l.e);
          if (l.e == kOrientedIdNone) return Next::kDone;
          l.ek = edge_key(w.graph, l.e);
        }
        // Entries below the edge's key match no edge.
        if (key_compare(l.key, l.ek) < 0) {
          if (w.member == Member::kReachable) reachable_mark_inside(w, l.chain, l.entries, l.flags, l.i, l.i + 1);
          if (++l.i == l.n) return Next::kDone;
          l.key = advance(w.info, &l.entries[l.i]);
          continue;
        }
        // A run of entries sharing the edge's key.
        l.j = l.i + 1;
        l.next_key = l.key;
        while (l.j < l.n) {
          l.next_key = advance(w.info, &l.entries[l.j]);
          if (key_compare(l.next_key, l.key) != 0) break;
          l.j++;
        }
        l.list_ended = l.j == l.n;
        l.run = l.j - l.i;
        // Each parallel edge with the run's key is walked with the run as it
        // stands now, so the read pointers are kept when there is one.
        l.saved = nullptr;
        const oriented_id_t sibling = fragment_graph_get_sibling_next_edge(w.graph, l.e);
        if (sibling != kOrientedIdNone && key_compare(edge_key(w.graph, sibling), l.key) == 0) {
          l.saved = component_window_alloc_u64s(w.context, l.run);
          for (int32_t k = 0; k < l.run; k++) l.saved[k] = l.entries[l.i + k].read_ptr;
        }
        l.state = Level::kEdge;
        continue;
      }
      case Level::kEdge: {
        const oriented_id_t t = fragment_graph_get_edge_to_node(w.graph, l.e);
        bool entered = w.member == Member::kThread || fragment_graph_get_mark1(w.graph, t);
        if (!entered && w.member == Member::kMoreInfo) {
          if (l.counts_here < 0) l.counts_here = more_info_counts_at(w, l.a) ? 1 : 0;
          entered = l.counts_here == 0;
        }
        l.state = Level::kNextEdge;
        if (entered) {
          l.child = t;
          if (is_forward_build(w.member) || is_backward_build(w.member))
            l.step = push_step(w.member, l.chain, t, l.ek.distance);
          return Next::kDescend;
        }
        exit_action(w, l.chain, t, l.ek.distance, l.entries + l.i, l.flags + l.i, l.run);
        continue;
      }
      case Level::kNextEdge: {
        l.e = fragment_graph_get_sibling_next_edge(w.graph, l.e);
        if (l.e != kOrientedIdNone) l.ek = edge_key(w.graph, l.e);
        if (l.e != kOrientedIdNone && key_compare(l.ek, l.key) == 0) {
          for (int32_t k = 0; k < l.run; k++) l.entries[l.i + k].read_ptr = l.saved[k];
          l.state = Level::kEdge;
          continue;
        }
        if (l.saved != nullptr) component_window_release_u64s(w.context, l.saved, l.run);
        l.saved = nullptr;
        if (l.e == kOrientedIdNone || l.list_ended) return Next::kDone;
        l.i = l.j;
        l.key = l.next_key;
        l.state = Level::kScan;
        continue;
      }
    }
  }
}

// Opens a level: the entries whose read ends on a are passed over (with the
// member's action for them), the first edge and the first entry's key are
// taken, and the merge starts.
Next start(const Walk &w, Level *level) {
  Level &l = *level;
  int32_t i = 0;
  while (i < l.n && !read_info_has_next(w.info, l.entries[i].read_ptr)) {
    if (w.member == Member::kThread) l.flags[i] = 1;
    if (w.member == Member::kReachable) reachable_mark_inside(w, l.chain, l.entries, l.flags, i, i + 1);
    if (w.member == Member::kReachableWrite) reachable_write_ended(w, l.chain, &l.entries[i]);
    i++;
  }
  if (i == l.n) return Next::kDone;
  l.e = fragment_graph_get_first_next_edge(w.graph, l.a);
  if (l.e == kOrientedIdNone) {
    if (w.member == Member::kReachable) reachable_mark_inside(w, l.chain, l.entries, l.flags, i, l.n);
    return Next::kDone;
  }
  l.i = i;
  l.ek = edge_key(w.graph, l.e);
  l.key = advance(w.info, &l.entries[i]);
  l.counts_here = -1;
  l.saved = nullptr;
  l.state = Level::kScan;
  return resume(w, level);
}

Level level_at(oriented_id_t a, component_chain_link_t *chain, component_read_entry_t *entries, int32_t *flags,
               int32_t n) {
  Level l{};
  l.a = a;
  l.chain = chain;
  l.entries = entries;
  l.flags = flags;
  l.n = n;
  return l;
}

// The walk from a, depth first, one level per node on the way, kept on the
// heap: a read path can be as long as the reads, and a walk goes as deep.
// A run is walked into a target with the flags of the level itself: a walk
// only ever sets flags to 1, so the run's flags come out as the OR over the
// targets, as they would from flags of its own ORed in afterwards.
void walk(const Walk &w, oriented_id_t a, component_chain_link_t *chain, component_read_entry_t *entries,
          int32_t *flags, int32_t n) {
  walk_stack_t<Level> stack;
  Level *top = stack.push(level_at(a, chain, entries, flags, n));
  Next next = start(w, top);
  for (;;) {
    if (next == Next::kDone) {
      stack.pop();
      if (stack.empty()) return;
      top = stack.top();
      next = resume(w, top);
      continue;
    }
    Level *parent = top;
    component_chain_link_t *below =
        is_forward_build(w.member) || is_backward_build(w.member) ? &parent->step : nullptr;
    top = stack.push(
        level_at(parent->child, below, parent->entries + parent->i, parent->flags + parent->i, parent->run));
    next = start(w, top);
  }
}

}  // namespace

void component_thread_reads(component_window_t *context, fragment_graph_t *graph, const read_info_t *info,
                            oriented_id_t node, component_read_entry_t *entries, int32_t *flags, int32_t n) {
  walk({context, graph, info, Member::kThread, 0, nullptr}, node, nullptr, entries, flags, n);
}

void component_thread_read_list(component_window_t *context, oriented_id_t node, component_read_list_t *list) {
  component_thread_reads(context, context->graph, context->read_info, node, list->entries, list->flags, list->count);
}

void component_get_crossings_sub(component_window_t *context, fragment_graph_t *graph, const read_info_t *info,
                                 oriented_id_t node, component_read_entry_t *entries, int32_t *flags, int32_t n) {
  walk({context, graph, info, Member::kCrossings, 0, nullptr}, node, nullptr, entries, flags, n);
}

void component_get_crossings(component_window_t *context, oriented_id_t node, component_read_list_t *list) {
  component_get_crossings_sub(context, context->graph, context->read_info, node, list->entries, list->flags,
                              list->count);
}

void component_get_read_paths_sub(component_window_t *context, fragment_graph_t *graph, const read_info_t *info,
                                  oriented_id_t node, component_read_entry_t *entries, int32_t *flags, int32_t n,
                                  uint64_t mask) {
  walk({context, graph, info, Member::kReadPaths, mask, nullptr}, node, nullptr, entries, flags, n);
}

void component_get_read_paths(component_window_t *context, oriented_id_t node, component_read_list_t *list,
                              uint64_t mask) {
  const int32_t n = list->count;
  uint64_t *saved = component_window_alloc_u64s(context, n);
  for (int32_t i = 0; i < n; i++) saved[i] = list->entries[i].read_ptr;
  component_get_read_paths_sub(context, context->graph, context->read_info, node, list->entries, list->flags, n, mask);
  for (int32_t i = 0; i < n; i++) list->entries[i].read_ptr = saved[i];
  component_window_release_u64s(context, saved, n);
}

void component_get_next_build_sub(component_window_t *context, fragment_graph_t *graph, const read_info_t *info,
                                  oriented_id_t node, component_read_entry_t *entries, int32_t *flags, int32_t n,
                                  component_chain_link_t *chain) {
  walk({context, graph, info, Member::kBuild, 0, nullptr}, node, chain, entries, flags, n);
}

void component_get_next_build_and_write_sub(component_window_t *context, fragment_graph_t *graph,
                                            const read_info_t *info, oriented_id_t node,
                                            component_read_entry_t *entries, int32_t *flags, int32_t n,
                                            component_chain_link_t *chain, component_tree_set_t *trees) {
  walk({context, graph, info, Member::kBuildWrite, 0, trees}, node, chain, entries, flags, n);
}

void component_get_next_build_reachable_sub(component_window_t *context, fragment_graph_t *graph,
                                            const read_info_t *info, oriented_id_t node,
                                            component_read_entry_t *entries, int32_t *flags, int32_t n,
                                            component_chain_link_t *chain) {
  walk({context, graph, info, Member::kReachable, 0, nullptr}, node, chain, entries, flags, n);
}

void component_get_next_build_reachable_and_write_sub(component_window_t *context, fragment_graph_t *graph,
                                                      const read_info_t *info, oriented_id_t node,
                                                      component_read_entry_t *entries, int32_t *flags, int32_t n,
                                                      component_chain_link_t *chain, component_tree_set_t *trees) {
  walk({context, graph, info, Member::kReachableWrite, 0, trees}, node, chain, entries, flags, n);
}

int32_t component_get_more_info_sub(component_window_t *context, fragment_graph_t *graph, const read_info_t *info,
                                    oriented_id_t node, component_read_entry_t *entries, int32_t n) {
  int32_t total = 0;
  int32_t *flags = component_window_alloc_ints(context, n);
  Walk w{context, graph, info, Member::kMoreInfo, 0, nullptr};
  w.more_info = &total;
  walk(w, node, nullptr, entries, flags, n);
  component_window_release_ints(context, flags, n);
  return total;
}

int32_t component_get_more_info_sub_list(component_window_t *context, oriented_id_t node,
                                         component_read_list_t *list) {
  return component_get_more_info_sub(context, context->graph, context->read_info, node, list->entries, list->count);
}
