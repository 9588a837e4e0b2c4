// Contig links from read pairs, and the placement test over them.
#include "denovo/app/contig_links.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "common/memory.h"
#include "denovo/reads/read_pair_info.h"
#include "denovo/reads/walk_stack.h"

namespace {

// Walks along first next edges never take more steps than there are node
// slots (twice, for a circular contig listed round once more).
int64_t walk_limit(const fragment_graph_t *graph) { return 2 * static_cast<int64_t>(graph->node_count) + 2; }

// 1 when the fragment's own node is the only node carrying it.
bool fragment_is_unique(const fragment_graph_t *graph, oriented_id_t fragment) {
  // Two lookups: the node that carries the fragment, then whether a second node carries it too;
  // kOrientedIdNone there means only one node does.
  const oriented_id_t node = fragment_graph_get_fragment_node(graph, fragment);
  return fragment_graph_get_other_node(graph, node) == kOrientedIdNone;
}

int32_t fragment_limit(const fragment_graph_t *graph, const read_info_t *read_info) {
  const int32_t n = fragment_graph_get_fragment_count(graph);
  // The graph's fragment count bounds fragment indices; when the graph reports zero or fewer, the
  // read table's count is used instead.
  return n > 0 ? n : static_cast<int32_t>(read_info->fragment_count);
}

// The contig's nodes in walk order with the bases from each node's start to
// the contig's end. A circular contig lists its start node again at the
// end (offset 0). Empty for a contig that no longer exists.
std::vector<contig_node_offset_t> walk_offsets(const paired_context_t *context, oriented_id_t contig) {
  const fragment_graph_t *graph = context->graph;
  const contig_info_t *info = context->contigs;
  std::vector<contig_node_offset_t> walk;
  const oriented_id_t first = contig_info_get_first_node(info, contig);
  const oriented_id_t last = contig_info_get_last_node(info, contig);
  if (first == kOrientedIdNone || last == kOrientedIdNone) return walk;
  const bool circular = contig_info_is_circular(info, contig) != 0;
  // position is the base at which each node starts, counted from the contig's first base; edge
  // distances may be negative where nodes overlap, which pulls the next start back.
  int64_t position = 0;
  walk.push_back({first, 0});
  // A linear contig of one node needs no walk; a circular contig still steps round until it
  // reaches its start node again.
  if (circular || first != last) {
    oriented_id_t node = first;
    for (int64_t steps = 0; steps < walk_limit(graph); steps++) {
      const oriented_id_t edge = fragment_graph_get_first_next_edge(graph, node);
      // A node with no next edge ends the walk early, and the contig is measured only up to that
      // node.
      if (edge == kOrientedIdNone) break;
      position += fragment_graph_get_node_length(graph, node) + fragment_graph_get_edge_distance(graph, edge);
      node = fragment_graph_get_edge_to_node(graph, edge);
      walk.push_back({node, static_cast<int32_t>(position)});
      if (node == last) break;
    }
  }
  // Example: nodes of 100 and 50 bases joined by an edge of distance -20 start at 0 and 80; total
  // is 80 + 50 = 130, so the offsets become 130 and 50. For a ring, the repeated start node's
  // position already equals the ring's length, so its offset comes out as 0.
  const int64_t total = circular ? position : position + fragment_graph_get_node_length(graph, walk.back().node);
  for (contig_node_offset_t &n : walk) n.offset = static_cast<int32_t>(total - n.offset);
  return walk;
}

// A contig counts as bubble-ended when either of its end nodes is a bubble node; mates that land
// on such contigs are dropped when pairs are added.
bool bubble_ended(const paired_context_t *context, oriented_id_t contig) {
  return fragment_graph_is_bubble_node(context->graph, contig_info_get_first_node(context->contigs, contig)) != 0 ||
         fragment_graph_is_bubble_node(context->graph, contig_info_get_last_node(context->contigs, contig)) != 0;
}

// Bases from the start of node to the end of contig along first next edges;
// -1 when the walk comes back to node.
int64_t bases_to_contig_end(const paired_context_t *context, oriented_id_t node, oriented_id_t contig) {
  const fragment_graph_t *graph = context->graph;
  const oriented_id_t last = contig_info_get_last_node(context->contigs, contig);
  int64_t bases = 0;
  oriented_id_t at = node;
  // Each step adds the node's length, then the gap or overlap to the next node; reaching the
  // contig's last node, or a node with no next edge, ends the count.
  for (int64_t steps = 0; steps < walk_limit(graph); steps++) {
    bases += fragment_graph_get_node_length(graph, at);
    if (at == last) return bases;
    const oriented_id_t edge = fragment_graph_get_first_next_edge(graph, at);
    if (edge == kOrientedIdNone) return bases;
    bases += fragment_graph_get_edge_distance(graph, edge);
    at = fragment_graph_get_edge_to_node(graph, edge);
    // Coming back to the start node means a loop that never reaches the last node; running out of
    // steps is treated the same way.
    if (at == node) return -1;
  }
  return -1;
}

const paired_setting_t *pair_setting(const read_table_t *table, int32_t db_num) {
  // An out-of-range library number, or a table without distance data, gives null, and the caller
  // skips the pair.
  if (db_num < 0 || db_num >= table->file_count || table->pair_dist_info == nullptr) return nullptr;
  const pair_dist_info_t *info = table->pair_dist_info[db_num];
  return info != nullptr ? info->setting : nullptr;
}

// Before contig_links_average, centre is compared against the library number, so this order groups
// links by target and then library; after averaging it orders them by target and then midpoint.
bool by_target(const paired_link_t *a, const paired_link_t *b) {
  if (a->target != b->target) return a->target < b->target;
  return a->centre < b->centre;
}

// The list is made with pointer-sized items, so its storage is an array of link pointers.
paired_link_t **link_array(array_list_t *links) { return reinterpret_cast<paired_link_t **>(links->items); }

// Keeps the links for which keep() holds, in order; frees the others.
template <typename Keep>
void compact_links(array_list_t *links, Keep keep) {
  // Survivors move down in their original order; kept never passes i, so no slot is overwritten
  // before it has been read.
  paired_link_t **items = link_array(links);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < links->count; i++) {
    if (keep(items[i])) {
      items[kept++] = items[i];
    } else {
      ryx_free(items[i]);
    }
  }
  links->count = kept;
}

// One step of a read being followed through the graph: the next element,
// the distance and fragment of the step to it, and the next edge of the
// node to try.
struct read_step_t {
  read_ptr_t next;
  int32_t distance;
  oriented_id_t fragment;
  // The sibling edge from which the search resumes after backtracking; it starts as the node's
  // first next edge.
  oriented_id_t edge;
};

// The step from element (which has a next element) out of node.
read_step_t read_step_at(const fragment_graph_t *graph, const read_info_t *read_info, read_ptr_t element,
                         oriented_id_t node) {
  // Called only for an element that has a next element; the next element's distance and fragment
  // are what an edge must match.
  const read_ptr_t next = read_info_get_next(read_info, element);
  return {next, read_info_get_next_distance(read_info, element), read_info_get_fragment(read_info, next),
          fragment_graph_get_first_next_edge(graph, node)};
}

}  // namespace

extern "C" {

// Each item points to a link allocated with ryx_malloc; paired_link_list_free releases the links
// together with the list.
array_list_t *paired_link_list_new(void) { return array_list_new(sizeof(paired_link_t *)); }

array_list_t *paired_link_list_free(array_list_t *links) {
  if (links == nullptr) return nullptr;
  for (uint64_t i = 0; i < links->count; i++) ryx_free(paired_link_list_get(links, i));
  return array_list_free(links);
}

contig_links_t *contig_links_new(paired_context_t *context, array_list_t *links, oriented_id_t last_node,
                                 int32_t repeat_cut, int32_t budget) {
  auto *record = static_cast<contig_links_t *>(ryx_malloc(sizeof(contig_links_t)));
  record->context = context;
  record->links = links;
  record->last_node = last_node;
  int32_t limit = 0;
  // search_limit is the widest max_gap among the links, or 0 for an empty list; the record keeps
  // the list and frees it in contig_links_free.
  for (uint64_t i = 0; i < links->count; i++) limit = std::max(limit, paired_link_list_get(links, i)->max_gap);
  record->search_limit = limit;
  record->repeat_cut = repeat_cut;
  record->budget = budget;
  return record;
}

contig_links_t *contig_links_free(contig_links_t *links) {
  if (links == nullptr) return nullptr;
  paired_link_list_free(links->links);
  ryx_free(links);
  return nullptr;
}

contig_links_t *contig_links_build(paired_context_t *context, oriented_id_t contig) {
  array_list_t *links = contig_links_collect(context, contig);
  contig_links_sort_by_target(links);
  // The collected links are re-sorted by target and wrapped with a repeat cut of 1 and
  // kContigLinksBudget, keyed by the contig's last node.
  return contig_links_new(context, links, contig_info_get_last_node(context->contigs, contig), 1, kContigLinksBudget);
}

contig_node_offset_t *contig_node_offsets(const paired_context_t *context, oriented_id_t contig, int32_t *count) {
  std::vector<contig_node_offset_t> walk = walk_offsets(context, contig);
  *count = static_cast<int32_t>(walk.size());
  if (walk.empty()) return nullptr;
  // Sorted by node, then offset, so contig_node_offset_find can binary search; a ring's start node
  // appears twice, and its offset-0 entry sorts first and is the one found.
  std::sort(walk.begin(), walk.end(), [](const contig_node_offset_t &a, const contig_node_offset_t &b) {
    return a.node != b.node ? a.node < b.node : a.offset < b.offset;
  });
  auto *out = static_cast<contig_node_offset_t *>(ryx_malloc(sizeof(contig_node_offset_t) * walk.size()));
  std::copy(walk.begin(), walk.end(), out);
  return out;
}

// Requires offsets sorted as contig_node_offsets leaves them; returns -1 for a node that is not on
// the contig.
int32_t contig_node_offset_find(const contig_node_offset_t *offsets, int32_t count, oriented_id_t node) {
  const contig_node_offset_t *end = offsets + count;
  const contig_node_offset_t *at = std::lower_bound(
      offsets, end, node, [](const contig_node_offset_t &a, oriented_id_t n) { return a.node < n; });
  return at != end && at->node == node ? at->offset : -1;
}

array_list_t *contig_links_collect(const paired_context_t *context, oriented_id_t contig) {
  array_list_t *links = paired_link_list_new();
  const std::vector<contig_node_offset_t> walk = walk_offsets(context, contig);
  const bool circular = contig_info_is_circular(context->contigs, contig) != 0;
  // A circular contig's walk lists its start node twice; its pairs count once.
  const size_t nodes = circular && walk.size() > 1 ? walk.size() - 1 : walk.size();
  for (size_t i = 0; i < nodes; i++) contig_links_add_node_pairs(context, links, contig, walk[i].node, walk[i].offset);
  // Order matters: the support filter sees raw sums and counts, averaging then turns the sums into
  // means, and merging compares those means.
  contig_links_filter_support(links);
  contig_links_average(links);
  contig_links_merge(links);
  return links;
}

void contig_links_add_node_pairs(const paired_context_t *context, array_list_t *links, oriented_id_t contig,
                                 oriented_id_t node, int32_t offset) {
  const fragment_graph_t *graph = context->graph;
  const read_table_t *table = context->table;
  const read_pair_info_t *pairs = table->read_pair_info;
  const read_info_t *read_info = table->read_info;
  // Without pair data there is nothing to link.
  if (pairs == nullptr || pairs->count == 0) return;
  const oriented_id_t fragment = fragment_graph_get_node_fragment(graph, node);
  const bool unique = fragment_is_unique(graph, fragment);
  uint64_t n = 0;
  // Pairs recorded against the fragment itself are used only when one node alone carries it;
  // element kReadPtrNone makes the read offset 0.
  if (unique) {
    const read_pair_t *range = read_pair_info_find_by_fragment1(pairs, fragment, &n);
    contig_links_add_pairs(context, links, contig, range, n, kReadPtrNone, 1, offset);
    range = read_pair_info_find_by_fragment2(pairs, fragment, &n);
    contig_links_add_pairs(context, links, contig, range, n, kReadPtrNone, 2, offset);
  }
  if (read_info == nullptr || read_info->offsets == nullptr) return;
  const bool first_node = contig_info_get_first_node(context->contigs, contig) == node;
  const uint64_t occurrences = read_info_get_occurrence_count(read_info, fragment);
  for (uint64_t i = 0; i < occurrences; i++) {
    const read_ptr_t f = read_info_get_occurrence(read_info, fragment, i);
    // Reverse-oriented occurrences are skipped.
    if (read_ptr_is_reverse(f)) continue;
    // g becomes the read's first element, which is what the pairs are looked up by; f stays at
    // this node and sets the read offset.
    read_ptr_t g = f;
    if (read_info_has_prev(read_info, f)) {
      // A read that starts before this node is taken only at the contig's
      // first node; elsewhere it was taken at the node where it starts.
      if (!first_node) continue;
      while (read_info_has_prev(read_info, g)) g = read_info_get_prev(read_info, g);
    }
    // On a fragment carried by several nodes, a read is used only if some element of it is unique
    // and its path matches the graph both backward (the flipped read from the reversed node) and
    // forward from this node.
    if (!unique && (read_path_find_unique(graph, read_info, f) == kReadPtrNone ||
                    !read_path_follows_graph(graph, read_info, read_ptr_flip(f), fragment_graph_reverse_node(node)) ||
                    !read_path_follows_graph(graph, read_info, f, node))) {
      continue;
    }
    const read_pair_t *range = read_pair_info_find_by_read_ptr1(pairs, g, &n);
    contig_links_add_pairs(context, links, contig, range, n, f, 1, offset);
    range = read_pair_info_find_by_read_ptr2(pairs, g, &n);
    contig_links_add_pairs(context, links, contig, range, n, f, 2, offset);
  }
}

void contig_links_add_pairs(const paired_context_t *context, array_list_t *links, oriented_id_t contig,
                            const read_pair_t *pairs, uint64_t count, read_ptr_t element, int end, int32_t offset) {
  if (count == 0) return;
  const fragment_graph_t *graph = context->graph;
  const read_table_t *table = context->table;
  const read_pair_info_t *info = table->read_pair_info;
  const read_info_t *read_info = table->read_info;
  // s is the number of bases from the start of the read to this element's start; it is 0 for pairs
  // keyed by fragment.
  const int64_t s = read_path_element_offset(graph, read_info, element);
  const int32_t node_slots = fragment_graph_get_node_count(graph);
  for (uint64_t p = 0; p < count; p++) {
    const read_pair_t *pair = &pairs[p];
    const int32_t db_num = read_pair_info_get_db_num(pair);
    const paired_setting_t *setting = pair_setting(table, db_num);
    if (setting == nullptr) continue;
    const oriented_id_t mate_fragment =
        end == 1 ? read_pair_info_get_fragment2(info, pair) : read_pair_info_get_fragment1(info, pair);
    oriented_id_t mate_node;
    read_ptr_t mate_element = kReadPtrNone;
    if (mate_fragment != kOrientedIdNone) {
      // A mate fragment whose index is at or beyond the graph's node count is skipped before any
      // node lookup uses it.
      if (static_cast<int32_t>(oriented_id_get_index(mate_fragment)) >= node_slots) continue;
      if (!fragment_is_unique(graph, mate_fragment)) continue;
      mate_node = fragment_graph_get_fragment_node(graph, mate_fragment);
    } else {
      if (read_info == nullptr) continue;
      const read_ptr_t mate = end == 1 ? read_pair_info_get_read_ptr2(info, pair) : read_pair_info_get_read_ptr1(info, pair);
      // The mate is placed by the first element of its path that only one
      // node carries; its offset below is that element's, so that the node's
      // distance to the contig end and the element's place in the path
      // measure from the same point.
      mate_element = read_path_find_unique(graph, read_info, mate);
      if (mate_element == kReadPtrNone) continue;
      mate_node = fragment_graph_get_fragment_node(graph, read_info_get_fragment(read_info, mate_element));
    }
    const oriented_id_t mate_contig = contig_info_get_node_contig(context->contigs, mate_node);
    if (mate_contig == kOrientedIdNone) continue;
    // Mates whose contig has the same index as this contig are dropped.
    if (contig_info_get_contig_index(mate_contig) == contig_info_get_contig_index(contig)) continue;
    if (bubble_ended(context, mate_contig)) continue;
    // v is 0 when the mate was placed by its fragment, since mate_element stays kReadPtrNone.
    const int64_t v = read_path_element_offset(graph, read_info, mate_element);
    const int64_t d = bases_to_contig_end(context, mate_node, mate_contig);
    if (d < 0) continue;
    const int32_t this_offset = end == 1 ? read_pair_info_get_offset1(pair) : read_pair_info_get_offset2(pair);
    const int32_t mate_offset = end == 1 ? read_pair_info_get_offset2(pair) : read_pair_info_get_offset1(pair);
    // x and y each combine a side's read position with its distance to its contig's end, less the
    // pair's offset for that side; the library's insert range minus both gives the gap range.
    // Example: min 300, max 500, x 120, y 80 give lo 100 and hi 300.
    const int64_t x = s + offset - this_offset;
    const int64_t y = d + v - mate_offset;
    const int64_t hi = setting->max_distance - x - y;
    // A range lying wholly at or below zero is dropped.
    if (hi <= 0) continue;
    const int64_t lo = setting->min_distance - x - y;
    // Ranges that do not fit in 32 bits are dropped rather than truncated.
    if (lo < INT32_MIN || hi > INT32_MAX) continue;
    contig_links_add(links, mate_contig, static_cast<int32_t>(lo), static_cast<int32_t>(hi), db_num);
  }
}

void contig_links_add(array_list_t *links, oriented_id_t target, int32_t lo, int32_t hi, int32_t library) {
  for (uint64_t i = 0; i < links->count; i++) {
    paired_link_t *l = paired_link_list_get(links, i);
    // Only a link to the same target whose centre holds the same library number can absorb the
    // pair.
    if (l->target != target || l->centre != library) continue;
    // min_gap and max_gap hold sums over support pairs, so dividing gives the running mean range,
    // which must overlap the new range. Example: support 2 with sums 200 and 800 gives [100, 400];
    // a pair with [350, 600] overlaps, giving support 3 and sums 550 and 1400.
    if (!(l->min_gap / l->support < hi && l->max_gap / l->support > lo)) continue;
    const int64_t min_sum = static_cast<int64_t>(l->min_gap) + lo;
    const int64_t max_sum = static_cast<int64_t>(l->max_gap) + hi;
    // A link so well supported that its sums fill 32 bits needs no more pairs.
    if (min_sum < INT32_MIN || min_sum > INT32_MAX || max_sum < INT32_MIN || max_sum > INT32_MAX) return;
    l->support++;
    l->min_gap = static_cast<int32_t>(min_sum);
    l->max_gap = static_cast<int32_t>(max_sum);
    return;
  }
  // When no link overlaps, a new one starts with support 1 and the pair's range as its sums.
  auto *l = static_cast<paired_link_t *>(ryx_malloc(sizeof(paired_link_t)));
  *l = {target, 1, lo, hi, library};
  array_list_add(links, &l);
}

int32_t contig_links_support_threshold(int64_t total) {
  if (total <= 0) return 0;
  // The threshold grows with the logarithm of the total support and is never below 3. Example:
  // total 100 gives trunc(2 × 4.605 − 5) = 4; total 20 gives trunc(0.99) = 0, which is raised to
  // 3.
  const double t = std::trunc(2.0 * std::log(static_cast<double>(total)) - 5.0);
  return t > 3.0 ? static_cast<int32_t>(t) : 3;
}

void contig_links_filter_support(array_list_t *links) {
  int64_t total = 0;
  // total is the sum of all supports, so the bar rises with the contig's overall pair count.
  for (uint64_t i = 0; i < links->count; i++) total += paired_link_list_get(links, i)->support;
  if (total <= 0) return;
  const int32_t threshold = contig_links_support_threshold(total);
  compact_links(links, [threshold](const paired_link_t *l) { return l->support >= threshold; });
}

void contig_links_average(array_list_t *links) {
  for (uint64_t i = 0; i < links->count; i++) {
    paired_link_t *l = paired_link_list_get(links, i);
    // Sums become means by integer division; the centre is the midpoint, summed in 64 bits.
    // Example: sums 550 and 1400 over support 3 give 183 and 466, with centre 324.
    l->min_gap /= l->support;
    l->max_gap /= l->support;
    l->centre = static_cast<int32_t>((static_cast<int64_t>(l->min_gap) + l->max_gap) / 2);
  }
}

void contig_links_sort_by_target(array_list_t *links) {
  std::sort(link_array(links), link_array(links) + links->count, by_target);
}

void contig_links_merge(array_list_t *links) {
  if (links->count < 2) return;
  // After sorting, links to one target lie next to each other, so each group is one run.
  contig_links_sort_by_target(links);
  paired_link_t **items = link_array(links);
  // Sums of a group are taken in 64 bits and divided back when it closes.
  struct group_t {
    paired_link_t *head;
    int64_t min, max, centre;
    int32_t size;
  };
  group_t g{items[0], items[0]->min_gap, items[0]->max_gap, items[0]->centre, 1};
  auto close = [](group_t &group) {
    group.head->min_gap = static_cast<int32_t>(group.min / group.size);
    group.head->max_gap = static_cast<int32_t>(group.max / group.size);
    group.head->centre = static_cast<int32_t>(group.centre / group.size);
  };
  uint64_t kept = 1;
  for (uint64_t i = 1; i < links->count; i++) {
    paired_link_t *r = items[i];
    // A link joins the open group when it has the same target and its range overlaps the group's
    // mean range; it is then freed and only its values are kept. The head keeps its own support.
    if (r->target == g.head->target && r->min_gap < g.max / g.size && g.min / g.size < r->max_gap) {
      g.min += r->min_gap;
      g.max += r->max_gap;
      g.centre += r->centre;
      g.size++;
      ryx_free(r);
      continue;
    }
    // Closing writes the group's means into its head before a new group starts at r.
    close(g);
    g = {r, r->min_gap, r->max_gap, r->centre, 1};
    items[kept++] = r;
  }
  close(g);
  links->count = kept;
}

paired_link_t *contig_links_check_placement(const paired_context_t *context, array_list_t *links,
                                            array_list_t *collect, oriented_id_t target, int32_t min_length) {
  const fragment_graph_t *graph = context->graph;
  const contig_info_t *info = context->contigs;
  const int32_t k = graph->word_size;
  paired_link_t **items = link_array(links);
  const int64_t n = static_cast<int64_t>(links->count);
  // Links are reordered in place by centre, so the caller's list order changes.
  std::sort(items, items + n, [](const paired_link_t *a, const paired_link_t *b) { return a->centre < b->centre; });
  uint64_t known = 0;
  if (collect != nullptr) {
    contig_links_sort_by_target(collect);
    // known fixes the sorted prefix: links appended below are unsorted, so the duplicate search
    // covers only the entries present on entry.
    known = collect->count;
  }
  int64_t from = 0;
  int64_t to = n;
  int64_t g = -9999;
  // With a target, only the first link to it in centre order is tested, and g starts high so its
  // left neighbours are scored when its centre is below 9999 − k; without a target, g starts low,
  // so the first link has none.
  if (target != kOrientedIdNone) {
    from = 0;
    while (from < n && items[from]->target != target) from++;
    if (from == n) return nullptr;
    to = from + 1;
    g = 9999;
  }
  // Lengths are needed for neighbours on both sides; look each up once.
  std::vector<int32_t> lengths(static_cast<size_t>(n), -1);
  auto length_of = [&](int64_t j) {
    if (lengths[j] < 0) lengths[j] = contig_info_get_contig_length(info, graph, items[j]->target);
    return lengths[j];
  };
  // A contig of length 0 still weighs as one base: the shares below divide
  // by the capped lengths.
  auto cap_of = [](int64_t len) { return static_cast<float>(std::max<int64_t>(1, std::min<int64_t>(len, 2000))); };
  // s is the index of the last link that pushed the furthest end g forward; left scans stop there.
  int64_t s = 0;
  for (int64_t i = from; i < to; i++) {
    paired_link_t *l = items[i];
    const int64_t len = length_of(i);
    const float lcap = cap_of(len);
    // end is where the link's contig would end, given its centre.
    const int64_t end = static_cast<int64_t>(l->centre) + len;
    // Only links whose contig reaches min_length and whose support is at least 4 are tested; all
    // links still move g and s.
    if (len >= min_length && l->support >= 4) {
      float score = 0.0f;
      // Left neighbours are scored only when this link starts more than k bases before the
      // furthest end seen so far.
      if (l->centre < g - k) {
        for (int64_t j = i - 1; j >= s; j--) {
          const int64_t len_j = length_of(j);
          const float cap_j = cap_of(len_j);
          const int64_t end_j = items[j]->centre + len_j;
          if (end_j < end) {
            const int64_t ov = end_j - l->centre - k;
            if (ov > 0) {
              // The two cap factors cancel to support × min(ov, 2000) / lcap: the neighbour's
              // overlap beyond k, as a share of this contig's capped length.
              score += static_cast<float>(items[j]->support) * (cap_j / lcap) *
                       (static_cast<float>(std::min<int64_t>(ov, 2000)) / cap_j);
            }
          } else {
            // A neighbour reaching to or past this end spans the whole link and adds support × its
            // capped length / lcap.
            score += static_cast<float>(items[j]->support) * cap_j / lcap;
          }
        }
      }
      // Right neighbours start at or before this link's end; contained ones add by their capped
      // length, and the rest by their overlap beyond k, clamped to 0 to 2000.
      for (int64_t j = i + 1; j < n && items[j]->centre <= end; j++) {
        const int64_t len_j = length_of(j);
        const float cap_j = cap_of(len_j);
        if (items[j]->centre + len_j < end) {
          score += static_cast<float>(items[j]->support) * cap_j / lcap;
        } else {
          const int64_t ov = std::min<int64_t>(2000, std::max<int64_t>(0, end - items[j]->centre - k));
          score += static_cast<float>(items[j]->support) * (cap_j / lcap) * (static_cast<float>(ov) / cap_j);
        }
      }
      // The link qualifies when the weighted support overlapping it is under a quarter of its own.
      // Example: support 8, length 1000, and one right neighbour of support 4 overlapping 300
      // bases past k give a score of 1.2, under 2.
      if (score < 0.25f * static_cast<float>(l->support)) {
        // Without a collect list, the first qualifying link is returned; with one, each qualifying
        // link whose target is not already listed is appended, and the call ends with null.
        if (collect == nullptr) return l;
        const auto begin = reinterpret_cast<paired_link_t **>(collect->items);
        const bool present = std::binary_search(
            begin, begin + known, l, [](const paired_link_t *a, const paired_link_t *b) { return a->target < b->target; });
        if (!present) array_list_add(collect, &l);
      }
    }
    // g only grows, so left scans always measure against the furthest end reached.
    if (end > g) s = i;
    g = std::max(g, end);
  }
  return nullptr;
}

read_ptr_t read_path_find_unique(const fragment_graph_t *graph, const read_info_t *read_info, read_ptr_t element) {
  // The index check keeps fragment_is_unique from being asked about an index beyond the known
  // fragments.
  const int32_t limit = fragment_limit(graph, read_info);
  auto unique = [&](read_ptr_t p) {
    const oriented_id_t f = read_info_get_fragment(read_info, p);
    return static_cast<int64_t>(oriented_id_get_index(f)) < limit && fragment_is_unique(graph, f);
  };
  // Search order is the element itself, then earlier elements nearest first, then later ones; the
  // first unique element wins.
  if (unique(element)) return element;
  for (read_ptr_t p = element; read_info_has_prev(read_info, p);) {
    p = read_info_get_prev(read_info, p);
    if (unique(p)) return p;
  }
  for (read_ptr_t p = element; read_info_has_next(read_info, p);) {
    p = read_info_get_next(read_info, p);
    if (unique(p)) return p;
  }
  // No element of the read is carried by a single node.
  return kReadPtrNone;
}

int read_path_follows_graph(const fragment_graph_t *graph, const read_info_t *read_info, read_ptr_t element,
                            oriented_id_t node) {
  // Depth first along the read, one frame per element on the heap (the
  // read may be far longer than a worker's stack allows levels): the edges
  // of its step are tried in list order, and the first that carries the
  // read to its end decides.
  if (!read_info_has_next(read_info, element)) return 1;
  // One frame per matched step; frames live on the heap, not the call stack.
  walk_stack_t<read_step_t> stack;
  stack.push(read_step_at(graph, read_info, element, node));
  while (!stack.empty()) {
    read_step_t *step = stack.top();
    oriented_id_t e = step->edge;
    oriented_id_t to = kOrientedIdNone;
    // Among the remaining sibling edges, one must have exactly the read's distance and lead to a
    // node carrying the read's next fragment.
    for (; e != kOrientedIdNone; e = fragment_graph_get_sibling_next_edge(graph, e)) {
      if (fragment_graph_get_edge_distance(graph, e) != step->distance) continue;
      to = fragment_graph_get_edge_to_node(graph, e);
      if (fragment_graph_get_node_fragment(graph, to) == step->fragment) break;
    }
    // With no such edge this branch fails, and the search returns to the previous step's next
    // sibling.
    if (e == kOrientedIdNone) {
      stack.pop();
      continue;
    }
    // Saved before descending, so a later backtrack resumes with the next sibling rather than
    // retrying this edge.
    step->edge = fragment_graph_get_sibling_next_edge(graph, e);
    const read_ptr_t next = step->next;
    // The read's final element has been matched, so the whole read fits the graph.
    if (!read_info_has_next(read_info, next)) return 1;
    stack.push(read_step_at(graph, read_info, next, to));
  }
  // Every branch failed.
  return 0;
}

int32_t read_path_element_offset(const fragment_graph_t *graph, const read_info_t *read_info, read_ptr_t element) {
  if (element == kReadPtrNone || read_info == nullptr) return 0;
  int64_t offset = 0;
  // Each backward step adds the distance to the previous element and that element's fragment
  // length, which yields where this element starts within the read. Example: one earlier fragment
  // of 60 bases at distance -20 gives 40.
  for (read_ptr_t p = element; read_info_has_prev(read_info, p);) {
    offset += read_info_get_prev_distance(read_info, p);
    p = read_info_get_prev(read_info, p);
    offset += fragment_graph_get_fragment_length(graph, read_info_get_fragment(read_info, p));
  }
  return static_cast<int32_t>(offset);
}

}  // extern "C"
