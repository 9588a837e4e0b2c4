/*
 * Turns paired links, each a from node, a to node and a signed gap, into gap edges that join
 * contigs. A link is kept only when a partner on the other strand, running from the reverse of to
 * to the reverse of from, agrees on the gap. Links inside confirmed paths are then moved to the
 * path ends; bubbles and contig info are rebuilt, and links that cannot join two distinct contigs
 * are dropped. Passes then move links to contig ends, add edges, rebuild contigs and drop again,
 * as long as each pass shrinks the pending list. The link records are changed in place through
 * pointers held in several lists, and the context's contig info is freed and rebuilt between
 * stages.
 */
#include "denovo/app/scaffolding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_set>
#include <vector>

#include "common/progress_meter.h"
#include "common/ryx_exit.h"
#include "denovo/app/paired_optimize_records.h"
#include "denovo/graph/contig_info.h"
#include "denovo/graph/fragment_graph.h"
#include "denovo/graph/fragment_graph_bubbles.h"
#include "denovo/graph/fragment_graph_build_by_path.h"

namespace {

using Link = paired_optimize_result_t;

// Each list item is a pointer to a link record, so sorting and removal reorder pointers, while
// edits made through them change the shared records.
Link **items_of(const array_list_t *list) { return reinterpret_cast<Link **>(list->items); }
uint64_t count_of(const array_list_t *list) { return array_list_get_count(list); }

// Link orders. Node ids compare unsigned, gaps signed.
bool by_from_to_gap(const Link *a, const Link *b) {
  if (a->link.from != b->link.from) return a->link.from < b->link.from;
  if (a->link.to != b->link.to) return a->link.to < b->link.to;
  return a->link.gap < b->link.gap;
}
bool by_from_gap_to(const Link *a, const Link *b) {
  if (a->link.from != b->link.from) return a->link.from < b->link.from;
  if (a->link.gap != b->link.gap) return a->link.gap < b->link.gap;
  return a->link.to < b->link.to;
}

// Sorts in place; a list of zero or one link is left as it is.
void sort_list(array_list_t *list, bool (*less)(const Link *, const Link *)) {
  Link **items = items_of(list);
  if (count_of(list) > 1) std::sort(items, items + count_of(list), less);
}

// The run [first, last) of links with that from and to in a list sorted by
// (from, to, gap).
std::pair<uint64_t, uint64_t> run_of(const array_list_t *list, oriented_id_t from, oriented_id_t to) {
  Link **items = items_of(list);
  const uint64_t n = count_of(list);
  auto before = [](const Link *l, std::pair<oriented_id_t, oriented_id_t> key) {
    return std::make_pair(l->link.from, l->link.to) < key;
  };
  auto after = [](std::pair<oriented_id_t, oriented_id_t> key, const Link *l) {
    return key < std::make_pair(l->link.from, l->link.to);
  };
  const auto key = std::make_pair(from, to);
  // Binary search on (from, to) alone; a pair with no links gives an empty run, with first equal
  // to last.
  Link **lo = std::lower_bound(items, items + n, key, before);
  Link **hi = std::upper_bound(lo, items + n, key, after);
  return {static_cast<uint64_t>(lo - items), static_cast<uint64_t>(hi - items)};
}

// The run of links with that from in a list sorted by from first.
std::pair<uint64_t, uint64_t> run_of_from(const array_list_t *list, oriented_id_t from) {
  Link **items = items_of(list);
  const uint64_t n = count_of(list);
  // Only from is compared, so a list sorted by (from, to, gap) or by (from, gap, to) works alike.
  Link **lo = std::lower_bound(items, items + n, from, [](const Link *l, oriented_id_t f) { return l->link.from < f; });
  Link **hi = std::upper_bound(lo, items + n, from, [](oriented_id_t f, const Link *l) { return f < l->link.from; });
  return {static_cast<uint64_t>(lo - items), static_cast<uint64_t>(hi - items)};
}

// The link equal to {from, to, gap} in a list sorted by (from, to, gap).
Link *find_exact(const array_list_t *list, oriented_id_t from, oriented_id_t to, int32_t gap) {
  const auto [lo, hi] = run_of(list, from, to);
  Link **items = items_of(list);
  // Scans the run linearly and returns the first link with exactly that gap.
  for (uint64_t i = lo; i < hi; i++) {
    if (items[i]->link.gap == gap) return items[i];
  }
  return nullptr;
}

// The test is inclusive on both sides and symmetric: b lies within the tolerance of a exactly when
// a lies within that of b.
bool within(int32_t a, int32_t b) { return b >= a - kScaffoldPairTolerance && b <= a + kScaffoldPairTolerance; }

// Moves the last pointer into slot i, so the list loses its order and must be re-sorted before any
// search; a loop calling this must examine slot i again.
void remove_at(array_list_t *list, uint64_t i) {
  Link **items = items_of(list);
  items[i] = items[list->count - 1];
  list->count--;
}

oriented_id_t contig_of(const paired_context_t *context, oriented_id_t node) {
  if (node == kOrientedIdNone) return kOrientedIdNone;
  return contig_info_get_node_contig(context->contigs, node);
}

// A contig counts as existing when its id is set, its index is below the contig count and it has a
// first node.
bool contig_exists(const paired_context_t *context, oriented_id_t contig) {
  return contig != kOrientedIdNone &&
         contig_info_get_contig_index(contig) < static_cast<uint32_t>(context->contigs->contig_count) &&
         contig_info_get_first_node(context->contigs, contig) != kOrientedIdNone;
}

// Bases after the end of node to the end of its contig, whose last node is
// last: the edge distances and node lengths along first next edges. A walk
// that comes back to node (a circle) gives -1 - the node's length.
int32_t bases_to_contig_end(const fragment_graph_t *graph, oriented_id_t node, oriented_id_t last) {
  // Example: from node, an edge of distance 5 to X of length 40, then an edge of distance -10 to
  // last of length 60, gives 45 + 50 = 95. A node with no next edge before last stops the walk
  // with the sum so far.
  int64_t sum = 0;
  oriented_id_t at = node;
  while (at != last) {
    const oriented_id_t e = fragment_graph_get_first_next_edge(graph, at);
    if (e == kOrientedIdNone) break;
    at = fragment_graph_get_edge_to_node(graph, e);
    if (at == node) return -1 - fragment_graph_get_node_length(graph, node);
    sum += fragment_graph_get_edge_distance(graph, e) + fragment_graph_get_node_length(graph, at);
  }
  return static_cast<int32_t>(sum);
}

// Mark4 on the node's first gap edge, mark5 on a later one.
void set_scaffold_end_mark(fragment_graph_t *graph, oriented_id_t node) {
  if (fragment_graph_get_mark4(graph, node)) {
    fragment_graph_set_mark5(graph, node);
  } else {
    fragment_graph_set_mark4(graph, node);
  }
}

void rebuild_contigs(paired_optimize_job_t *job) {
  paired_context_t *context = job->context;
  // The contig info is released before bubbles are recomputed; the caller must build it again
  // before any contig lookup.
  context->contigs = contig_info_free(context->contigs);
  fragment_graph_set_bubbles(context->graph, context->table->read_info, job->bubble_size, job->bubble_size / 5, 0);
}

}  // namespace

extern "C" {

array_list_t *scaffold_links_pair(array_list_t *list) {
  // Sorting by (from, to, gap) lets run_of find partners and puts near-equal links for the same
  // join next to each other.
  sort_list(list, by_from_to_gap);
  Link **items = items_of(list);
  const uint64_t n = count_of(list);
  array_list_t *kept = array_list_new(sizeof(Link *));
  const Link *last_handled = nullptr;
  for (uint64_t i = 0; i < n; i++) {
    Link *r = items[i];
    // Duplicates are judged against the last handled link, which moves on even when that link
    // finds no partner.
    if (last_handled != nullptr && last_handled->link.from == r->link.from && last_handled->link.to == r->link.to &&
        within(last_handled->link.gap, r->link.gap)) {
      continue;  // the same join as the link handled before
    }
    last_handled = r;
    // The partner of a link from A to B is a link from the reverse of B to the reverse of A: the
    // same join seen from the other strand.
    const auto [lo, hi] =
        run_of(list, fragment_graph_reverse_node(r->link.to), fragment_graph_reverse_node(r->link.from));
    if (lo == hi) continue;  // not confirmed from the other strand
    // Start at the partner nearest above r's gap (the last one when all lie
    // below) and step toward r's gap until one lies within the tolerance.
    uint64_t p = lo;
    while (p + 1 < hi && items[p]->link.gap < r->link.gap) p++;
    bool found = false;
    // Example: r's gap 100 with partners at 90 and 120: p stops at 120, which is above r's gap, so
    // the scan steps down, trying 120 and then 90.
    if (items[p]->link.gap == r->link.gap) {
      found = true;
    } else {
      const bool up = r->link.gap > items[p]->link.gap;
      for (int64_t q = static_cast<int64_t>(p); q >= static_cast<int64_t>(lo) && q < static_cast<int64_t>(hi);
           q += up ? 1 : -1) {
        if (within(r->link.gap, items[q]->link.gap)) {
          Link *partner = items[q];
          // Both gaps become the mean, truncated toward zero: 100 and 106 give 103, and -3 and 4
          // give 0. Whichever of the two is handled second then finds the other at an exactly
          // equal gap.
          const int32_t mean = static_cast<int32_t>((static_cast<int64_t>(r->link.gap) + partner->link.gap) / 2);
          r->link.gap = mean;
          partner->link.gap = mean;
          found = true;
          break;
        }
      }
    }
    // Only r is added here; its partner enters kept on its own turn if it finds r. The input list
    // stays the caller's.
    if (found) array_list_add(kept, &r);
  }
  array_list_trim(kept);
  return kept;
}

// Walks the graph's first edges, not path->ids. Forward, it goes from the last node back m-1-j
// steps, adding each left node's length and the edge before it: for path A, B, C and j = 0 the
// result is the lengths of B and C plus both edge distances. Reverse, it goes from the first node
// forward j steps and counts the bases before node j, which are those after its reverse on the
// reversed path. A missing edge gives -1.
int32_t contig_path_distance_to_end(const fragment_graph_t *graph, const contig_path_t *path, int32_t j, int reverse) {
  const int32_t m = path->count;
  int64_t sum = 0;
  if (!reverse) {
    if (j >= m - 1) return 0;
    oriented_id_t at = path->ids[m - 1];
    for (int32_t step = 0; step < m - 1 - j; step++) {
      const oriented_id_t e = fragment_graph_get_first_prev_edge(graph, at);
      if (e == kOrientedIdNone) return -1;
      sum += fragment_graph_get_node_length(graph, at) + fragment_graph_get_edge_distance(graph, e);
      at = fragment_graph_get_edge_from_node(graph, e);
    }
  } else {
    if (j <= 0) return 0;
    oriented_id_t at = path->ids[0];
    for (int32_t step = 0; step < j; step++) {
      const oriented_id_t e = fragment_graph_get_first_next_edge(graph, at);
      if (e == kOrientedIdNone) return -1;
      sum += fragment_graph_get_node_length(graph, at) + fragment_graph_get_edge_distance(graph, e);
      at = fragment_graph_get_edge_to_node(graph, e);
    }
  }
  return static_cast<int32_t>(sum);
}

void scaffold_links_move_to_path_ends(paired_context_t *context, array_list_t *list, const array_list_t *paths) {
  sort_list(list, by_from_to_gap);
  const int32_t k = context->graph->word_size;
  // A null path list counts as empty, and then no link is moved.
  const uint64_t path_count = paths != nullptr ? count_of(paths) : 0;
  Link **path_items = path_count > 0 ? items_of(paths) : nullptr;

  // Nodes inside two or more confirmed paths (the inner nodes but the last
  // of every valid path of at least 4 nodes).
  std::map<oriented_id_t, int32_t> seen_in;
  for (uint64_t i = 0; i < path_count; i++) {
    const contig_path_t *p = path_items[i]->path;
    if (p->count < 4 || p->ids[0] == kOrientedIdNone) continue;
    // Copies ids[1] up to ids[count-3] and removes repeats, so each path counts a node once; a
    // path of 4 nodes contributes ids[1] alone.
    std::vector<oriented_id_t> nodes(p->ids + 1, p->ids + p->count - 2);
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    for (oriented_id_t node : nodes) seen_in[node]++;
  }
  auto shared = [&](oriented_id_t node) {
    auto it = seen_in.find(node);
    return it != seen_in.end() && it->second >= 2;
  };

  // Marks first, moves afterwards: moving changes the keys the partner
  // lookups search by. A link is moved by its first mark only.
  struct Move {
    Link *link;
    Link *partner;
    bool drop;
    oriented_id_t to;
    int32_t distance;
  };
  std::vector<Move> moves;
  std::unordered_set<const Link *> marked;
  Link **items = items_of(list);
  for (uint64_t i = 0; i < path_count; i++) {
    const contig_path_t *p = path_items[i]->path;
    const int32_t m = p->count;
    if (m < 2 || p->ids[0] == kOrientedIdNone) continue;
    // Every node but the last is tried, on both strands, so a link leaving the path in either
    // direction is moved to the end in that direction.
    for (int32_t j = 0; j <= m - 2; j++) {
      for (int reverse = 0; reverse < 2; reverse++) {
        const oriented_id_t g = reverse ? fragment_graph_reverse_node(p->ids[j]) : p->ids[j];
        const auto [lo, hi] = run_of_from(list, g);
        for (uint64_t x = lo; x < hi; x++) {
          Link *l = items[x];
          Link *partner = find_exact(list, fragment_graph_reverse_node(l->link.to),
                                     fragment_graph_reverse_node(l->link.from), l->link.gap);
          if (partner == nullptr) continue;
          // Only links with an exact partner are moved, and a link reached from two paths or
          // positions keeps its first move.
          if (!marked.insert(l).second) continue;
          Move move{l, partner, false, kOrientedIdNone, 0};
          if (shared(p->ids[j]) || shared(fragment_graph_reverse_node(p->ids[j]))) {
            move.drop = true;
          } else {
            // Forward, the new start is the path's last node; reverse, it is the reverse of the
            // first node, which is the last node of the reversed path.
            move.to = reverse ? fragment_graph_reverse_node(p->ids[0]) : p->ids[m - 1];
            // A link already pointing at that end would become a link from a node to itself, so it
            // is dropped.
            if (move.to == l->link.to) {
              move.drop = true;
            } else {
              move.distance = contig_path_distance_to_end(context->graph, p, j, reverse);
            }
          }
          moves.push_back(move);
        }
      }
    }
  }
  for (const Move &move : moves) {
    Link *l = move.link;
    // Dropping clears from on the link and to on the partner; scaffold_links_drop_unusable removes
    // such links later. A move that leaves an overlap of k or more bases is dropped too: with k
    // 31, gap 20 and distance 60, the new gap would be -40.
    if (move.drop || l->link.gap - move.distance <= -k) {
      l->link.from = kOrientedIdNone;
      move.partner->link.to = kOrientedIdNone;
    } else {
      // The partner takes the same gap and the reversed end as its target, so the pair stays
      // mirrored.
      l->link.gap -= move.distance;
      move.partner->link.gap = l->link.gap;
      l->link.from = move.to;
      move.partner->link.to = fragment_graph_reverse_node(move.to);
    }
  }
}

void scaffold_links_drop_unusable(paired_context_t *context, array_list_t *list) {
  const contig_info_t *info = context->contigs;
  for (uint64_t i = 0; i < list->count;) {
    const Link *l = items_of(list)[i];
    // A link is dropped when an end was cleared, when both ends lie in contigs of the same index,
    // or when either end's contig starts at the reverse of its own last node.
    bool drop = l->link.from == kOrientedIdNone || l->link.to == kOrientedIdNone;
    if (!drop) {
      const oriented_id_t b = contig_of(context, l->link.from);
      const oriented_id_t a = contig_of(context, l->link.to);
      if (b != kOrientedIdNone && a != kOrientedIdNone &&
          contig_info_get_contig_index(b) == contig_info_get_contig_index(a)) {
        drop = true;
      }
      // Ends that lie in no contig skip these contig checks.
      for (oriented_id_t c : {b, a}) {
        if (c == kOrientedIdNone) continue;
        if (contig_info_get_first_node(info, c) == fragment_graph_reverse_node(contig_info_get_last_node(info, c))) {
          drop = true;
        }
      }
    }
    if (drop) {
      remove_at(list, i);
    } else {
      i++;
    }
  }
}

void scaffold_links_move_to_contig_ends(paired_context_t *context, array_list_t *list) {
  const fragment_graph_t *graph = context->graph;
  const contig_info_t *info = context->contigs;
  const int32_t k = graph->word_size;
  // The loop advances only when a link is kept, since remove_at fills slot i with the last link.
  for (uint64_t i = 0; i < list->count;) {
    Link *l = items_of(list)[i];
    const oriented_id_t b = contig_of(context, l->link.from);
    const oriented_id_t a = contig_of(context, l->link.to);
    // Both ends must lie in existing contigs here; otherwise the link and both contigs are printed
    // and the run ends with status 1.
    if (!contig_exists(context, b) || !contig_exists(context, a)) {
      auto first = [&](oriented_id_t c) {
        return contig_exists(context, c) ? contig_info_get_first_node(info, c) : kOrientedIdNone;
      };
      auto last = [&](oriented_id_t c) {
        return contig_exists(context, c) ? contig_info_get_last_node(info, c) : kOrientedIdNone;
      };
      fprintf(stderr, "Internal error: ");
      fprintf(stderr, "Pair %8.8x -> %8.8x (%i) is part of contig %8.8x (%8.8x - %8.8x) and %8.8x (%8.8x - %8.8x)\n",
             l->link.from, l->link.to, l->link.gap, b, first(b), last(b), a, first(a), last(a));
      fflush(stdout);
      ryx_exit(1);
    }
    const int64_t length_b = contig_info_get_contig_length(info, graph, b);
    const int64_t length_a = contig_info_get_contig_length(info, graph, a);
    // Moving over o bases is refused when it would make the link overlap by
    // more than the word size and the stretch is long or most of a contig.
    auto refuse = [&](int64_t o) {
      return l->link.gap < o - k &&
             (o > kScaffoldMaxEndMove || 2 * o > l->link.gap + length_b || 2 * o > l->link.gap + length_a);
    };
    // Example: k 31, gap 100, o 200: since 100 < 169, moving would overlap; with length_b 250, 400
    // > 350, so the move is refused and the link dropped. refuse reads the current gap, so the
    // test for the to end sees the gap the from move left.
    bool drop = false;
    const oriented_id_t b_last = contig_info_get_last_node(info, b);
    // The from end moves to the last node of its contig, and the gap shrinks by the bases passed
    // over.
    if (l->link.from != b_last) {
      const int32_t o = bases_to_contig_end(graph, l->link.from, b_last);
      if (refuse(o)) {
        drop = true;
      } else {
        l->link.gap -= o;
        l->link.from = b_last;
      }
    }
    if (!drop) {
      // The to end moves to the first node of its contig; the bases before to are counted as those
      // after its reverse on the reversed contig.
      const oriented_id_t to_reverse = fragment_graph_reverse_node(l->link.to);
      const oriented_id_t a_reverse_last = contig_info_get_last_node(info, contig_info_reverse_contig(a));
      if (to_reverse != a_reverse_last) {
        const int32_t u = bases_to_contig_end(graph, to_reverse, a_reverse_last);
        if (refuse(u)) {
          drop = true;
        } else {
          l->link.gap -= u;
          l->link.to = contig_info_get_first_node(info, a);
        }
      }
    }
    if (drop) {
      remove_at(list, i);
    } else {
      i++;
    }
  }
}

int scaffold_link_apply(fragment_graph_t *graph, const paired_optimize_result_t *link) {
  const oriented_id_t from = link->link.from;
  const oriented_id_t to = link->link.to;
  int added = 0;
  // Bit 2 adds the gap edge when from has no next edge to to yet; the function returns 1 only when
  // an edge was added.
  if (link->kind & 2) {
    if (fragment_graph_find_next_edge_to(graph, from, to) == kOrientedIdNone) {
      fragment_graph_add_edge(graph, from, to, link->link.gap);
      added = 1;
    }
  }
  if (link->kind & 4) {
    // Every other way out of both ends goes: the gap edge is the only
    // continuation of the two contigs.
    auto prune = [&](oriented_id_t node, oriented_id_t keep_target) {
      // Edges are gathered first and removed afterwards, so removal does not disturb the sibling
      // walk. Only the first edge to the target is kept, so any duplicate goes too.
      std::vector<oriented_id_t> doomed;
      bool kept = false;
      for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, node); e != kOrientedIdNone;
           e = fragment_graph_get_sibling_next_edge(graph, e)) {
        if (!kept && fragment_graph_get_edge_to_node(graph, e) == keep_target) {
          kept = true;
        } else {
          doomed.push_back(e);
        }
      }
      for (oriented_id_t e : doomed) {
        // An edge that is already removed is skipped.
        if (!fragment_graph_edge_is_removed(graph, e)) fragment_graph_remove_edge(graph, e);
      }
    };
    prune(from, to);
    // The reverse side is pruned the same way, keeping its edge from the reverse of to to the
    // reverse of from.
    prune(fragment_graph_reverse_node(to), fragment_graph_reverse_node(from));
  }
  return added;
}

void scaffold_links_join(paired_context_t *context, array_list_t *list, array_list_t *joins) {
  fragment_graph_t *graph = context->graph;
  // Sorting by (from, gap, to) puts each node's nearest links first and lets find_partner
  // binary-search for an exact link.
  sort_list(list, by_from_gap_to);
  Link **items = items_of(list);
  const uint64_t n = count_of(list);
  auto find_partner = [&](oriented_id_t from, int32_t gap, oriented_id_t to) -> int64_t {
    Link key{};
    key.link = {from, to, gap};
    Link *key_ptr = &key;
    // The key is a link on the stack that holds only from, to and gap, which is all by_from_gap_to
    // reads.
    Link **at = std::lower_bound(items, items + n, key_ptr, by_from_gap_to);
    if (at == items + n || (*at)->link.from != from || (*at)->link.gap != gap || (*at)->link.to != to) return -1;
    return at - items;
  };
  oriented_id_t handled = kOrientedIdNone;
  for (uint64_t i = 0; i < n; i++) {
    const Link *l = items[i];
    const oriented_id_t from = l->link.from;
    const oriented_id_t to = l->link.to;
    // Once a from node is handled, its later, farther links are skipped, so each node joins at
    // most once per pass.
    if (from == handled) continue;
    // Only the strand whose from has the larger or equal node index adds the edge, so a pair is
    // not applied twice.
    if (fragment_graph_node_index(from) < fragment_graph_node_index(to)) {
      handled = from;  // its partner adds the edge
      continue;
    }
    const int64_t p = find_partner(fragment_graph_reverse_node(to), l->link.gap, fragment_graph_reverse_node(from));
    // A link without an exact partner is passed over without marking its node as handled, so the
    // node's next link is tried.
    if (p < 0) continue;
    // The partner must be its node's first link: every link of its node
    // sorted before it leads to the same node.
    bool first = true;
    for (int64_t q = p - 1; q >= 0 && items[q]->link.from == items[p]->link.from; q--) {
      if (items[q]->link.to != items[p]->link.to) first = false;
    }
    if (!first) {
      handled = from;
      continue;
    }
    // When an edge is added, both ends get an end mark; gaps shorter than twice the word size
    // (under 62 for word size 31) are also recorded as joins, with 0 in the first field.
    if (scaffold_link_apply(graph, l)) {
      set_scaffold_end_mark(graph, from);
      set_scaffold_end_mark(graph, to);
      if (l->link.gap < 2 * graph->word_size) {
        const scaffold_join_t join{0, from, to, l->link.gap};
        array_list_add(joins, &join);
      }
    }
    handled = from;
  }
}

void paired_scaffold(paired_optimize_job_t *job, array_list_t *links, const array_list_t *paths,
                     progress_meter_t *meter, array_list_t **join_slot) {
  paired_context_t *context = job->context;
  fragment_graph_t *graph = context->graph;
  progress_meter_t *step = progress_meter_new_child(meter, 0.0, 1.0);

  // pending is a new list of pointers into the same records; links stays the caller's, now sorted.
  array_list_t *pending = scaffold_links_pair(links);
  progress_meter_update(step, 0.01);
  scaffold_links_move_to_path_ends(context, pending, paths);
  progress_meter_update(step, 0.02);

  // Marks 1 to 6 survive; bubbles, end marks and the rest are recomputed.
  // The disabled bit is kept so that a free slot never comes back to life.
  context->contigs = contig_info_free(context->contigs);
  fragment_graph_clear_flags(graph, static_cast<uint16_t>(0xF03F & ~kGraphDisabledBit));
  fragment_graph_set_bubbles(graph, context->table->read_info, job->bubble_size, job->bubble_size / 5, 0);
  progress_meter_update(step, 0.04);
  // Contig info is built after the bubbles are set, the same order each pass keeps through
  // rebuild_contigs and contig_info_build.
  context->contigs = contig_info_build(graph, 1, 1);
  progress_meter_update(step, 0.06);
  scaffold_links_drop_unusable(context, pending);
  progress_meter_update(step, 0.07);

  array_list_t *joins = array_list_new(sizeof(scaffold_join_t));
  double pass_start = 0.07;
  double pass_end = 0.465;
  progress_meter_t *pass = nullptr;
  // Once a join's two contigs are rebuilt as one, its links fall to the same-contig rule, so a
  // pass that neither joins nor drops leaves the count unchanged and ends the loop.
  while (count_of(pending) > 0) {
    const uint64_t before = count_of(pending);
    if (pass == nullptr) {
      pass = progress_meter_new_child(meter, pass_start, pass_end);
    } else {
      progress_meter_set_range(meter, pass, pass_start, pass_end);
    }
    scaffold_links_move_to_contig_ends(context, pending);
    progress_meter_update(pass, 0.1);
    scaffold_links_join(context, pending, joins);
    progress_meter_update(pass, 0.3);
    rebuild_contigs(job);
    progress_meter_update(pass, 0.6);
    context->contigs = contig_info_build(graph, 1, 1);
    progress_meter_update(pass, 0.9);
    scaffold_links_drop_unusable(context, pending);
    progress_meter_update(pass, 1.0);
    if (count_of(pending) >= before) break;
    // Each next pass gets half of the progress left: 0.07 to 0.465, then 0.465 to 0.7325, then
    // 0.7325 to 0.86625.
    pass_start = pass_end;
    pass_end = (1.0 - pass_start) * 0.5 + pass_start;
  }
  progress_meter_update(meter, 1.0);
  progress_meter_free(pass);
  progress_meter_free(step);
  array_list_free(pending);
  // The joins list goes to the caller when a slot is given and is freed otherwise; pending is
  // freed here in either case.
  if (join_slot != nullptr) {
    *join_slot = joins;
  } else {
    array_list_free(joins);
  }
}

}  // extern "C"
