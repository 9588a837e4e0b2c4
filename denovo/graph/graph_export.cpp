/*
 * Writes the fragment graph out for viewing: Graphviz DOT files of the whole graph, of its contigs
 * and of the neighbourhood of one node, GEXF files at contig or node level, and a text listing of
 * every node with its edges and letters. Each file is opened as an output_file_t, written through
 * its FILE and then committed, which checks the writes. The DOT writers return -1 on failure,
 * while the GEXF and listing writers end the run. Most writers write each edge once by leaving it
 * to the endpoint with the smaller index, and DOT edges attach to a node's '-' or '+' record port
 * to show which end they use.
 */
#include "denovo/graph/graph_export.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/memory.h"
#include "common/output_file.h"
#include "common/ryx_exit.h"
#include "denovo/graph/fragment_graph_bubbles.h"
#include "denovo/reads/generic_hash_map.h"
#include "denovo/reads/read_pair_info.h"
#include "seqio/seq_db_memory.h"
#include "seqio/seq_record.h"

namespace {

constexpr oriented_id_t kNone = kOrientedIdNone;
// Residue code of A in the fragment store; fragment_letters maps this code and the four after it
// to A, C, G, T and N.
constexpr uint8_t kFragmentBase = 63;

oriented_id_t flip(oriented_id_t id) { return fragment_graph_reverse_node(id); }
uint32_t index_of(oriented_id_t id) { return fragment_graph_node_index(id); }
// Picks the first character for a reverse id and the second for a forward one.
char sign(oriented_id_t id, char reverse, char forward) { return fragment_graph_node_is_reverse(id) ? reverse : forward; }

// A missing table leaves edge support and read-pair lookups without read data.
const read_info_t *info_of(const read_table_t *table) { return table == nullptr ? nullptr : table->read_info; }

// Opens path for writing; null, after the message on standard error, when
// it cannot be created.
output_file_t *open_output(const char *path) {
  output_file_t *output = output_file_open(path);
  // errno may still be 0 after a failed open; EIO is shown then, so the message always names an
  // error.
  if (output == nullptr) fprintf(stderr, "Unable to open file %s: %s\n", path, strerror(errno != 0 ? errno : EIO));
  return output;
}

// Flushes, checks every write and the close, and puts the file under its
// name; false, after the message on standard error, when any of it failed.
bool commit_output(output_file_t *output, const char *path) {
  // Cleared first so that a value left by earlier calls is not reported for this commit.
  errno = 0;
  if (output_file_commit(output) == 0) return true;
  fprintf(stderr, "Unable to write file %s: %s\n", path, strerror(errno != 0 ? errno : EIO));
  return false;
}

// The files the driver writes end the run when they cannot be written.
void commit_output_or_exit(output_file_t *output, const char *path) {
  if (!commit_output(output, path)) ryx_exit(1);
}

void write_preamble(FILE *file) {
  // Opens the graph block; each DOT writer closes it with a final "}".
  fputs("graph G {\n", file);
  fputs("\tgraph [K=1]", file);
  fputs("\tnode[shape=Mrecord,height=0.2];\n", file);
}

// Ports are named by the end character and the node id, matching the <-id> and <+id> fields of the
// node labels, so an edge line attaches to one end of a node: for example a=5 with a_port '+'
// gives "00000005":"+00000005".
void write_edge_line(FILE *file, uint32_t a, char a_port, uint32_t b, char b_port, uint32_t support) {
  fprintf(file, "\t\"%8.8x\":\"%c%8.8x\" -- \"%8.8x\":\"%c%8.8x\" [weight=100, penwidth=1.5, label=%i];\n", a, a_port,
          a, b, b_port, b, static_cast<int>(support));
}

int32_t count_prev_edges(const fragment_graph_t *graph, oriented_id_t node) {
  // A node's prev edges are kept as the next edges of its reverse.
  return fragment_graph_count_next_edges(graph, flip(node));
}

// The fragment of a read-pair end: the end's own fragment, or for a path
// end the first element of the path in the read_ptr's direction.
oriented_id_t pair_end_fragment(const read_info_t *info, oriented_id_t fragment, read_ptr_t read_ptr) {
  if (read_ptr == kReadPtrNone) return fragment;
  if (info == nullptr) return kNone;
  read_ptr_t p = read_ptr;
  while (read_info_has_prev(info, p)) p = read_info_get_prev(info, p);
  return read_info_get_fragment(info, p);
}

bool node_exists(const fragment_graph_t *graph, oriented_id_t node) {
  return node != kNone && index_of(node) < static_cast<uint32_t>(graph->node_count) &&
         !fragment_graph_is_disabled(graph, node);
}

// Gray DOT lines for read pairs. Both ends are resolved to graph nodes, and pairs whose ends lack
// a fragment or a live node are dropped. Each distinct pair of oriented nodes becomes one line,
// labelled with how many read pairs join them.
void write_read_pair_links(FILE *file, const fragment_graph_t *graph, const read_table_t *table) {
  const read_pair_info_t *pairs = table == nullptr ? nullptr : table->read_pair_info;
  if (pairs == nullptr || pairs->count == 0) return;
  const read_info_t *info = info_of(table);
  std::vector<std::pair<oriented_id_t, oriented_id_t>> links;
  const int32_t fragment_count = fragment_graph_get_fragment_count(graph);
  for (int32_t f = 0; f < fragment_count; f++) {
    for (int strand = 0; strand < 2; strand++) {
      const oriented_id_t fragment = strand ? flip(static_cast<oriented_id_t>(f)) : static_cast<oriented_id_t>(f);
      uint64_t n = 0;
      // Each fragment is looked up on both strands as the pair's first end.
      const read_pair_t *found = read_pair_info_find_by_fragment1(pairs, fragment, &n);
      for (uint64_t i = 0; i < n; i++) {
        const read_pair_t *pair = found + i;
        const oriented_id_t f1 = pair_end_fragment(info, read_pair_info_get_fragment1(pairs, pair),
                                                   read_pair_info_get_read_ptr1(pairs, pair));
        const oriented_id_t f2 = pair_end_fragment(info, read_pair_info_get_fragment2(pairs, pair),
                                                   read_pair_info_get_read_ptr2(pairs, pair));
        if (f1 == kNone || f2 == kNone) continue;
        const oriented_id_t n1 = fragment_graph_get_fragment_node(graph, f1);
        const oriented_id_t n2 = fragment_graph_get_fragment_node(graph, f2);
        if (!node_exists(graph, n1) || !node_exists(graph, n2)) continue;
        // The end with the smaller index goes first, so two pairs joining the same two oriented
        // nodes in either order make the same key.
        if (index_of(n2) < index_of(n1)) {
          links.emplace_back(n2, n1);
        } else {
          links.emplace_back(n1, n2);
        }
      }
    }
  }
  std::sort(links.begin(), links.end());
  // Counts runs of equal keys in the sorted list: for keys (1,5), (1,5), (1,5), (2,3) it writes
  // 1-5 with label 3 and pen width 1.5, then 2-3 with label 1 and width 0.75.
  for (size_t i = 0; i < links.size();) {
    size_t j = i;
    while (j < links.size() && links[j] == links[i]) j++;
    const int count = static_cast<int>(j - i);
    const oriented_id_t a = links[i].first;
    const oriented_id_t b = links[i].second;
    fprintf(file, "\t\"%8.8x\":\"%c%8.8x\" -- \"%8.8x\":\"%c%8.8x\" [weight=1, color=gray, label=\"%i\", penwidth=%f]\n",
            index_of(a), sign(a, '-', '+'), index_of(a), index_of(b), sign(b, '-', '+'), index_of(b), count,
            count > 2 ? 1.5 : 0.75);
    i = j;
  }
}

// GEXF values: degree capped at 16, node size from the length, grey from the
// degree, edge weight from the read count.
int32_t gexf_degree(const fragment_graph_t *graph, oriented_id_t left, oriented_id_t right) {
  // For a contig, left is its first node and right its last: the next edges at the right end plus
  // the prev edges at the left end, for example 3 + 2 = 5, capped at 16 so the grey scale stays in
  // range.
  const int32_t d = fragment_graph_count_next_edges(graph, right) + count_prev_edges(graph, left);
  return d > 16 ? 16 : d;
}
unsigned gexf_size(int64_t length) {
  // The bit length of the length: 1000 gives floor(9.97 + 1) = 10; lengths of 0 or less give 0.
  if (length <= 0) return 0;
  return static_cast<unsigned>(std::floor(std::log2(static_cast<double>(length)) + 1));
}
// 255 minus degree/16 of 255, rounded down: degree 0 gives 255 (white, as red is 255), 5 gives 255
// - 79 = 176, and 16 gives 0 (pure red).
unsigned gexf_grey(int32_t degree) { return static_cast<unsigned>(255 - std::floor(degree * 0.0625 * 255)); }
unsigned gexf_weight(uint32_t reads) {
  // (log2 + 1) * 10 rounded down: 1 read gives 10 and 8 reads give 40; no reads give 0.
  if (reads == 0) return 0;
  return static_cast<unsigned>(std::floor((std::log2(static_cast<double>(reads)) + 1) * 10));
}

void write_gexf_header(FILE *file) {
  fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", file);
  fputs("<gexf xmlns=\"http://www.gexf.net/1.2draft\" version=\"1.2\" "
        "xmlns:viz=\"http://www.gexf.net/1.2draft/viz\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://www.gexf.net/1.2draft http://www.gexf.net/1.2draft/gexf.xsd\">\n",
        file);
  fputs("<graph mode=\"static\">\n", file);
}

// Closes the edges block as well, so callers must have opened "<edges>" first.
void write_gexf_end(FILE *file) {
  fputs("</edges>\n", file);
  fputs("</graph>\n", file);
  fputs("</gexf>\n", file);
}

void write_gexf_viz(FILE *file, int64_t length, int32_t degree) {
  const unsigned g = gexf_grey(degree);
  fprintf(file, "<viz:size value=\"%u\"></viz:size>\n", gexf_size(length));
  fprintf(file, "<viz:color r=\"255\" g=\"%u\" b=\"%u\"></viz:color>\n", g, g);
}

void write_gexf_edge_close(FILE *file) {
  fputs("<attvalues></attvalues>\n", file);
  fputs("</edge>\n", file);
}

// The edge lines of one element (a contig or a node) with index c, whose
// left end is left and right end right; element_of maps a graph node to the
// oriented element it belongs to (-1: none).
template <typename ElementOf>
void write_gexf_edges(FILE *file, const fragment_graph_t *graph, const read_info_t *info, uint32_t c,
                      oriented_id_t left, oriented_id_t right, ElementOf element_of) {
  for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, left); e != kNone;
       e = fragment_graph_get_sibling_prev_edge(graph, e)) {
    const oriented_id_t k = element_of(fragment_graph_get_edge_from_node(graph, e));
    // An edge to an element with a smaller index is written when that element is c, so each
    // appears once; a none element has no endpoint to write.
    if (k == kNone || index_of(k) < c) continue;
    const uint32_t support = fragment_graph_get_edge_support(graph, info, e);
    const unsigned weight = gexf_weight(support);
    // A reverse element on a prev edge gets an extra directed edge from c to it, then the labelled
    // edge from it to c.
    if (fragment_graph_node_is_reverse(k)) {
      fprintf(file, "<edge source=\"%8.8x\" target=\"%8.8x\" type=\"directed\" weight=\"%u\">\n", c, index_of(k),
              weight);
      write_gexf_edge_close(file);
    }
    fprintf(file, "<edge source=\"%8.8x\" target=\"%8.8x\" type=\"directed\" label=\"dist: %d reads: %u\" weight=\"%u\">\n",
            index_of(k), c, fragment_graph_get_edge_distance(graph, e), support, weight);
    write_gexf_edge_close(file);
  }
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, right); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    const oriented_id_t k = element_of(fragment_graph_get_edge_to_node(graph, e));
    if (k == kNone || index_of(k) < c) continue;
    const uint32_t support = fragment_graph_get_edge_support(graph, info, e);
    // A next edge to a reverse element is marked undirected.
    fprintf(file, "<edge source=\"%8.8x\" target=\"%8.8x\" type=\"%s\" label=\"dist: %d reads: %u\" weight=\"%u\">\n", c,
            index_of(k), fragment_graph_node_is_reverse(k) ? "undirected" : "directed",
            fragment_graph_get_edge_distance(graph, e), support, gexf_weight(support));
    write_gexf_edge_close(file);
  }
}

// The names of the contigs: "%8.8x" below min_length, else "contig_%i"
// numbered from 1 in contig order.
std::vector<std::string> contig_names(const fragment_graph_t *graph, const contig_info_t *contigs,
                                      int32_t min_length) {
  // For lengths 500, 2000, 100, 3000 and min_length 1000 the names are 00000000, contig_1,
  // 00000002, contig_2.
  std::vector<std::string> names;
  int running = 0;
  char buffer[32];
  for (int32_t c = 0; c < contigs->contig_count; c++) {
    const int32_t length = contig_info_get_contig_length(contigs, graph, static_cast<oriented_id_t>(c));
    if (length < min_length) {
      snprintf(buffer, sizeof(buffer), "%8.8x", static_cast<unsigned>(c));
    } else {
      snprintf(buffer, sizeof(buffer), "contig_%i", ++running);
    }
    names.emplace_back(buffer);
  }
  return names;
}

// The fragment's residues as letters: 63 to 67 print as A, C, G, T, N, other
// bytes are skipped.
std::string fragment_letters(seq_db_t *fragments, uint32_t index) {
  std::string out;
  // An absent store, an index past its sequences or a failed fetch give an empty string.
  if (fragments == nullptr || index >= static_cast<uint64_t>(fragments->sequence_count)) return out;
  seq_record_t *record = fragments->get(fragments, index);
  if (record == nullptr) return out;
  out.reserve(record->length);
  for (uint32_t i = 0; i < record->length; i++) {
    const uint8_t b = record->residues[i];
    if (b >= kFragmentBase && b <= kFragmentBase + 4) out.push_back("ACGTN"[b - kFragmentBase]);
  }
  // The fetched record is handed back once its letters are copied.
  seq_db_release_fetched(fragments, record);
  return out;
}

void free_name(void *item) { ryx_free(item); }

}  // namespace

// Ends the run when the file cannot be opened, so callers use the result without a check.
output_file_t *fragment_graph_open_export(const char *path) {
  output_file_t *output = open_output(path);
  if (output == nullptr) ryx_exit(1);
  return output;
}

extern "C" {

// Writes every node that has an edge, then the edges and the read-pair links; 0 on success, -1
// when the file cannot be opened or written.
int fragment_graph_write_dot(const fragment_graph_t *graph, const read_table_t *table, const char *path) {
  output_file_t *output = open_output(path);
  if (output == nullptr) return -1;
  FILE *file = output->file;
  const read_info_t *info = info_of(table);
  write_preamble(file);
  for (int32_t i = 0; i < graph->node_count; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    const uint32_t ui = static_cast<uint32_t>(i);
    // Nodes without any edge are left out.
    if (fragment_graph_get_first_next_edge(graph, node) == kNone &&
        fragment_graph_get_first_prev_edge(graph, node) == kNone) {
      continue;
    }
    // Nodes with mark 1 are filled green.
    const char *style = fragment_graph_get_mark1(graph, node) ? "style = filled, fillcolor = green, " : "";
    const oriented_id_t fragment = graph->nodes[i].fragment;
    const int length = fragment_graph_get_node_length(graph, node);
    // The fragment is shown after the index only when it differs from the node's own id.
    if (fragment == node) {
      fprintf(file, "\t\"%8.8x\" [%slabel=\"<-%8.8x> -| %4.4x (%i) |<+%8.8x> +\"]\n", ui, style, ui, ui, length, ui);
    } else {
      fprintf(file, "\t\"%8.8x\" [%slabel=\"<-%8.8x> -| %4.4x/%4.4x (%i) |<+%8.8x> +\"]\n", ui, style, ui, ui,
              fragment, length, ui);
    }
    for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, node); e != kNone;
         e = fragment_graph_get_sibling_prev_edge(graph, e)) {
      const oriented_id_t other = fragment_graph_get_edge_from_node(graph, e);
      if (index_of(other) < ui) continue;
      // A prev edge enters this node's left port; it leaves a forward neighbour at its right port
      // and a reverse one at its left.
      write_edge_line(file, index_of(other), sign(other, '-', '+'), ui, '-',
                      fragment_graph_get_edge_support(graph, info, e));
    }
    for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, node); e != kNone;
         e = fragment_graph_get_sibling_next_edge(graph, e)) {
      const oriented_id_t other = fragment_graph_get_edge_to_node(graph, e);
      if (index_of(other) < ui) continue;
      // A next edge leaves this node's right port and enters a forward neighbour at its left port,
      // a reverse one at its right.
      write_edge_line(file, ui, '+', index_of(other), sign(other, '+', '-'),
                      fragment_graph_get_edge_support(graph, info, e));
    }
  }
  // Pair links follow the graph edges, before the closing brace.
  write_read_pair_links(file, graph, table);
  fputs("}\n", file);
  return commit_output(output, path) ? 0 : -1;
}

// The same layout with contigs as nodes: a contig's prev edges come from its first node and its
// next edges from its last, with each other end mapped to its contig; returns 0 or -1 as for the
// node graph.
int fragment_graph_write_contig_dot(const fragment_graph_t *graph, const read_table_t *table,
                                    const contig_info_t *contigs, const char *path) {
  output_file_t *output = open_output(path);
  if (output == nullptr) return -1;
  FILE *file = output->file;
  const read_info_t *info = info_of(table);
  write_preamble(file);
  for (int32_t i = 0; i < contigs->contig_count; i++) {
    const auto c = static_cast<oriented_id_t>(i);
    const int32_t length = contig_info_get_contig_length(contigs, graph, c);
    const oriented_id_t first = contig_info_get_first_node(contigs, c);
    const oriented_id_t last = contig_info_get_last_node(contigs, c);
    // A contig shorter than kContigDotMinLength is left out only when neither of its ends has an
    // edge.
    if (length < kContigDotMinLength && fragment_graph_get_first_prev_edge(graph, first) == kNone &&
        fragment_graph_get_first_next_edge(graph, last) == kNone) {
      continue;
    }
    fprintf(file, "\t\"%8.8x\" [label=\"<-%8.8x> -| %4.4x (%i) |<+%8.8x> +\"]\n", c, c, c, length, c);
    for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, first); e != kNone;
         e = fragment_graph_get_sibling_prev_edge(graph, e)) {
      const oriented_id_t k = contig_info_get_node_contig(contigs, fragment_graph_get_edge_from_node(graph, e));
      if (k == kNone || index_of(k) < c) continue;
      write_edge_line(file, index_of(k), sign(k, '-', '+'), c, '-', fragment_graph_get_edge_support(graph, info, e));
    }
    for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, last); e != kNone;
         e = fragment_graph_get_sibling_next_edge(graph, e)) {
      const oriented_id_t k = contig_info_get_node_contig(contigs, fragment_graph_get_edge_to_node(graph, e));
      if (k == kNone || index_of(k) < c) continue;
      write_edge_line(file, c, '+', index_of(k), sign(k, '+', '-'), fragment_graph_get_edge_support(graph, info, e));
    }
  }
  fputs("}\n", file);
  return commit_output(output, path) ? 0 : -1;
}

int partial_graph_compare_nodes(const void *a, const void *b) {
  // Nodes compare by id alone, so the node tree keeps one item per oriented node.
  const oriented_id_t x = static_cast<const partial_graph_item_t *>(a)->a;
  const oriented_id_t y = static_cast<const partial_graph_item_t *>(b)->a;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int partial_graph_compare_edges(const void *a, const void *b) {
  const auto *x = static_cast<const partial_graph_item_t *>(a);
  const auto *y = static_cast<const partial_graph_item_t *>(b);
  if (x->a != y->a) return x->a < y->a ? -1 : 1;
  if (x->b != y->b) return x->b < y->b ? -1 : 1;
  // Distances compare as unsigned, so negative ones sort after positive ones: -19 ranks above 5.
  // Equal a, b and distance mark a duplicate.
  const auto dx = static_cast<uint32_t>(x->distance);
  const auto dy = static_cast<uint32_t>(y->distance);
  return dx < dy ? -1 : (dx > dy ? 1 : 0);
}

void partial_graph_free_item(void *item) { ryx_free(item); }

namespace {

void insert_once(rb_tree_t *set, const partial_graph_item_t &record) {
  // Only an item not yet in the tree is copied to the heap; the tree then owns it and frees it
  // through partial_graph_free_item.
  if (rb_tree_find(set, &record) != nullptr) return;
  auto *item = static_cast<partial_graph_item_t *>(ryx_malloc(sizeof(partial_graph_item_t)));
  *item = record;
  rb_tree_insert(set, item);
}

// What the rb_tree_walk callbacks need to write one item.
struct partial_write_context_t {
  FILE *file;
  const fragment_graph_t *graph;
  const read_info_t *info;
};

void write_node_item(void *item, void *context) {
  const auto *ctx = static_cast<partial_write_context_t *>(context);
  partial_graph_write_node(ctx->file, ctx->graph, static_cast<partial_graph_item_t *>(item)->a);
}

void write_edge_item(void *item, void *context) {
  const auto *ctx = static_cast<partial_write_context_t *>(context);
  partial_graph_write_edge(ctx->file, ctx->graph, ctx->info, static_cast<partial_graph_item_t *>(item));
}

}  // namespace

void partial_graph_collect(const fragment_graph_t *graph, rb_tree_t *nodes, rb_tree_t *edges, oriented_id_t node,
                           oriented_id_t previous, int32_t depth, int32_t max_depth) {
  // What a step adds depends on the node and on the node it came from (that
  // edge is not taken back), and a step taken at a smaller depth goes at
  // least as far as the same step taken later. So each (node, previous)
  // pair is expanded once, breadth first at its least depth: the work grows
  // with the edges near the node, not with the paths through them.
  std::vector<std::pair<oriented_id_t, oriented_id_t>> level{{node, previous}};
  // A pair is keyed by packing the node into the high 32 bits and the previous node into the low
  // 32.
  std::unordered_set<uint64_t> seen{(static_cast<uint64_t>(node) << 32) | previous};
  std::vector<std::pair<oriented_id_t, oriented_id_t>> next_level;
  for (int64_t d = depth; !level.empty(); d++) {
    next_level.clear();
    for (const auto &[at, from] : level) {
      // Only a step at depth 0, which is the starting node when called with depth 0, is added for
      // its own sake; other nodes are added as edge targets.
      if (d == 0) insert_once(nodes, {at, kNone, 0});
      for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, at); e != kNone;
           e = fragment_graph_get_sibling_next_edge(graph, e)) {
        const oriented_id_t to = fragment_graph_get_edge_to_node(graph, e);
        if (to == from) continue;
        const int32_t distance = fragment_graph_get_edge_distance(graph, e);
        // The edge at->to and flip(to)->flip(at) are the same link seen from either strand;
        // keeping the form whose first id is the smaller of at and flip(to) gives both one item.
        if (at > flip(to)) {
          insert_once(edges, {flip(to), flip(at), distance});
        } else {
          insert_once(edges, {at, to, distance});
        }
        insert_once(nodes, {to, kNone, 0});
        // Targets reached in the last step are recorded but not expanded. With depth 0 and
        // max_depth 1, only the start, its next edges and their targets are collected; max_depth 2
        // also walks on from those targets.
        if (d >= static_cast<int64_t>(max_depth) - 1) continue;
        // The walk goes on past to in both directions: forward from to, and through flip(to) back
        // over to's prev edges, each time excluding the edge just taken.
        for (const auto &step : {std::make_pair(to, at), std::make_pair(flip(to), flip(at))}) {
          if (seen.insert((static_cast<uint64_t>(step.first) << 32) | step.second).second) next_level.push_back(step);
        }
      }
    }
    level.swap(next_level);
  }
}

void partial_graph_write_node(FILE *file, const fragment_graph_t *graph, oriented_id_t node) {
  const uint32_t i = index_of(node);
  // Bubble states become label marks: an escaped > before the left end for a bubble end, " ="
  // after the length for a bubble node, and an escaped < after the right end for a bubble start.
  const char *end = fragment_graph_is_bubble_end(graph, node) ? "\\>" : "";
  const char *inner = fragment_graph_is_bubble_node(graph, node) ? " =" : "";
  const char *start = fragment_graph_is_bubble_start(graph, node) ? "\\<" : "";
  // The label uses the index only, so both strands of a node share one DOT node.
  const oriented_id_t fragment = graph->nodes[i].fragment;
  const int length = fragment_graph_get_node_length(graph, node);
  if (fragment == i) {
    fprintf(file, "\t\"%8.8x\" [label=\"<-%8.8x> %s-| %4.4x (%i)%s |<+%8.8x> +%s\"]\n", i, i, end, i, length, inner, i,
            start);
  } else {
    fprintf(file, "\t\"%8.8x\" [label=\"<-%8.8x> %s-| %4.4x/%4.4x (%i)%s |<+%8.8x> +%s\"]\n", i, i, end, i, fragment,
            length, inner, i, start);
  }
}

void partial_graph_write_edge(FILE *file, const fragment_graph_t *graph, const read_info_t *read_info,
                              const partial_graph_item_t *edge) {
  uint32_t support = 0;
  // Support is found by scanning a's next edges for the same target and distance; it is 0 when
  // none matches.
  for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, edge->a); e != kNone;
       e = fragment_graph_get_sibling_next_edge(graph, e)) {
    if (fragment_graph_get_edge_to_node(graph, e) == edge->b &&
        fragment_graph_get_edge_distance(graph, e) == edge->distance) {
      support = fragment_graph_get_edge_support(graph, read_info, e);
      break;
    }
  }
  write_edge_line(file, index_of(edge->a), sign(edge->a, '-', '+'), index_of(edge->b), sign(edge->b, '+', '-'),
                  support);
}

int fragment_graph_write_partial_dot(const fragment_graph_t *graph, const read_table_t *table, const char *path,
                                     oriented_id_t node, int32_t depth) {
  output_file_t *output = open_output(path);
  if (output == nullptr) return -1;
  // Both trees own their items and free them with partial_graph_free_item.
  rb_tree_t *nodes = rb_tree_new(partial_graph_compare_nodes, partial_graph_free_item);
  rb_tree_t *edges = rb_tree_new(partial_graph_compare_edges, partial_graph_free_item);
  // The walk starts at node with depth 0 and no previous node, so no edge of node is excluded;
  // depth is the step limit.
  partial_graph_collect(graph, nodes, edges, node, kNone, 0, depth);
  partial_write_context_t context{output->file, graph, info_of(table)};
  write_preamble(output->file);
  // Nodes are written before edges, each in its tree's order.
  rb_tree_walk(nodes, write_node_item, &context);
  rb_tree_walk(edges, write_edge_item, &context);
  fputs("}\n", output->file);
  // The trees are freed before the commit, so they are released even when the write fails.
  rb_tree_free_with_items(nodes);
  rb_tree_free_with_items(edges);
  return commit_output(output, path) ? 0 : -1;
}

void fragment_graph_write_contig_gexf(const fragment_graph_t *graph, const read_table_t *table,
                                      const contig_info_t *contigs, const char *path, int32_t min_length) {
  // Ends the run when the file cannot be opened or written.
  output_file_t *output = fragment_graph_open_export(path);
  fragment_graph_print_contig_gexf(output->file, graph, table, contigs, min_length);
  commit_output_or_exit(output, path);
}

void fragment_graph_print_contig_gexf(FILE *file, const fragment_graph_t *graph, const read_table_t *table,
                                      const contig_info_t *contigs, int32_t min_length) {
  const std::vector<std::string> names = contig_names(graph, contigs, min_length);
  write_gexf_header(file);
  fputs("<nodes>\n", file);
  for (int32_t i = 0; i < contigs->contig_count; i++) {
    const auto c = static_cast<oriented_id_t>(i);
    const int32_t length = contig_info_get_contig_length(contigs, graph, c);
    fprintf(file, "<node id=\"%8.8x\" label=\"%s (%u)\">\n", c, names[i].c_str(), static_cast<unsigned>(length));
    fputs("<attvalues></attvalues>\n", file);
    // The degree counts the prev edges of the first node and the next edges of the last.
    write_gexf_viz(file, length,
                   gexf_degree(graph, contig_info_get_first_node(contigs, c), contig_info_get_last_node(contigs, c)));
    fputs("</node>\n", file);
  }
  fputs("</nodes>\n", file);
  fputs("<edges>\n", file);
  const read_info_t *info = info_of(table);
  for (int32_t i = 0; i < contigs->contig_count; i++) {
    const auto c = static_cast<oriented_id_t>(i);
    // Each graph node maps to the contig that holds it, or to none.
    write_gexf_edges(file, graph, info, c, contig_info_get_first_node(contigs, c),
                     contig_info_get_last_node(contigs, c),
                     [contigs](oriented_id_t n) { return contig_info_get_node_contig(contigs, n); });
  }
  write_gexf_end(file);
}

int contig_name_compare(const void *a, const void *b) {
  // Tells only equal keys from unequal ones.
  return *static_cast<const int32_t *>(a) == *static_cast<const int32_t *>(b) ? 0 : -1;
}

// The key's bits as an unsigned value.
uint64_t contig_name_hash(const void *key) { return static_cast<uint32_t>(*static_cast<const int32_t *>(key)); }

void fragment_graph_write_fragment_gexf(const fragment_graph_t *graph, const read_table_t *table,
                                        const contig_info_t *contigs, const char *path, int32_t min_length) {
  output_file_t *output = fragment_graph_open_export(path);
  fragment_graph_print_fragment_gexf(output->file, graph, table, contigs, min_length);
  commit_output_or_exit(output, path);
}

void fragment_graph_print_fragment_gexf(FILE *file, const fragment_graph_t *graph, const read_table_t *table,
                                        const contig_info_t *contigs, int32_t min_length) {
  // Contig index -> its name (an owned C string).
  generic_hash_map_t *names = nullptr;
  if (contigs != nullptr) {
    // Built only with contig data: the key is the 4-byte contig index and the value is the pointer
    // to a heap copy of its name, which the map copies in.
    names = generic_hash_map_new(4, sizeof(char *), contig_name_compare, contig_name_hash);
    const std::vector<std::string> list = contig_names(graph, contigs, min_length);
    for (int32_t c = 0; c < contigs->contig_count; c++) {
      char *name = static_cast<char *>(ryx_malloc(list[c].size() + 1));
      memcpy(name, list[c].c_str(), list[c].size() + 1);
      generic_hash_map_insert(names, &c, &name);
    }
  }
  write_gexf_header(file);
  fputs("<attributes class=\"node\" mode=\"static\">\n", file);
  fputs("<attribute id=\"test\" title=\"sequence\" type=\"string\"></attribute>\n", file);
  fputs("</attributes>\n", file);
  fputs("<nodes>\n", file);
  for (int32_t i = 0; i < graph->node_count; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    const unsigned length = static_cast<unsigned>(fragment_graph_get_node_length(graph, node));
    char *name = nullptr;
    if (names != nullptr) {
      const oriented_id_t contig = contig_info_get_node_contig(contigs, node);
      if (contig != kNone) {
        // Looked up by index, so a node on either strand of a contig gets the contig's name.
        const auto key = static_cast<int32_t>(index_of(contig));
        // Values follow the 4-byte keys unaligned: copied out.
        const void *found = generic_hash_map_find(names, &key);
        if (found != nullptr) memcpy(&name, found, sizeof(name));
      }
    }
    if (name != nullptr) {
      fprintf(file, "<node id=\"%8.8x\" label=\"%s (%u)\">\n", node, name, length);
    } else {
      // Nodes outside any named contig are labelled by their hex id.
      fprintf(file, "<node id=\"%8.8x\" label=\"%8.8x (%u)\">\n", node, node, length);
    }
    fputs("<attvalues>\n", file);
    fputs("<attvalue for=\"sequence\" value=\"", file);
    // The sequence attribute holds the letters of the node's fragment, read by index, so a reverse
    // fragment still gives the stored letters.
    fputs(fragment_letters(graph->fragments, index_of(graph->nodes[i].fragment)).c_str(), file);
    fputs("\"></attvalue>\n", file);
    fputs("</attvalues>\n", file);
    write_gexf_viz(file, length, gexf_degree(graph, node, node));
    fputs("</node>\n", file);
  }
  fputs("</nodes>\n", file);
  fputs("<edges>\n", file);
  const read_info_t *info = info_of(table);
  for (int32_t i = 0; i < graph->node_count; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    // Each node is its own element: its left and right end are the node itself.
    write_gexf_edges(file, graph, info, node, node, node, [](oriented_id_t n) { return n; });
  }
  write_gexf_end(file);
  // The names are freed through the map's values before the map itself.
  if (names != nullptr) {
    generic_hash_map_iterator_t *it = generic_hash_map_iterator_new(names);
    while (generic_hash_map_iterator_next(it)) {
      char *name = nullptr;
      memcpy(&name, it->value, sizeof(name));
      free_name(name);
    }
    generic_hash_map_iterator_free(it);
    generic_hash_map_free(names);
  }
}

void fragment_graph_write_nodes(const fragment_graph_t *graph, seq_db_t *fragments, const read_table_t *table,
                                const char *path) {
  (void)table;
  output_file_t *output = fragment_graph_open_export(path);
  FILE *file = output->file;
  for (int32_t i = 0; i < graph->node_count; i++) {
    const auto node = static_cast<oriented_id_t>(i);
    // Bubble state as one digit: 4 for a bubble end, 2 for a bubble start, 1 for a bubble node;
    // when these calls give 1 or 0, a node that is both start and node prints 3.
    const int bubble = 4 * fragment_graph_is_bubble_end(graph, node) + 2 * fragment_graph_is_bubble_start(graph, node) +
                       fragment_graph_is_bubble_node(graph, node);
    // The header line lists the distance and neighbour index of each prev and next edge, with a
    // trailing ' marking a reverse neighbour.
    fprintf(file, ">node %x fragment %x bubble %d prev_edges %d (", node, graph->nodes[i].fragment, bubble,
            count_prev_edges(graph, node));
    const char *separator = "";
    for (oriented_id_t e = fragment_graph_get_first_prev_edge(graph, node); e != kNone;
         e = fragment_graph_get_sibling_prev_edge(graph, e)) {
      const oriented_id_t from = fragment_graph_get_edge_from_node(graph, e);
      fprintf(file, "%s%d %x%s", separator, fragment_graph_get_edge_distance(graph, e), index_of(from),
              fragment_graph_node_is_reverse(from) ? "'" : "");
      separator = " ";
    }
    fprintf(file, ") next_edges %d (", fragment_graph_count_next_edges(graph, node));
    separator = "";
    for (oriented_id_t e = fragment_graph_get_first_next_edge(graph, node); e != kNone;
         e = fragment_graph_get_sibling_next_edge(graph, e)) {
      const oriented_id_t to = fragment_graph_get_edge_to_node(graph, e);
      fprintf(file, "%s%d %x%s", separator, fragment_graph_get_edge_distance(graph, e), index_of(to),
              fragment_graph_node_is_reverse(to) ? "'" : "");
      separator = " ";
    }
    fputs(")", file);
    const std::string letters = fragment_letters(fragments, index_of(graph->nodes[i].fragment));
    for (size_t j = 0; j < letters.size(); j++) {
      // Letters follow on lines of 70, each started by a newline; a node without letters ends its
      // header with the final newline alone.
      if (j % 70 == 0) fputc('\n', file);
      fputc(letters[j], file);
    }
    fputc('\n', file);
  }
  commit_output_or_exit(output, path);
}

}  // extern "C"
