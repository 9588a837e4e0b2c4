// What the explorer prints about fragments and reads: ids, help, fragment
// sequences, read rows, symbol search and the contig end list.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/memory.h"
#include "common/output_file.h"
#include "denovo/graph/explorer.h"
#include "denovo/graph/weak_edges.h"
#include "seqio/seq_db_memory.h"
#include "seqio/seq_record.h"

namespace {

// Printed line by line by explorer_print_help, in this order.
const char *const kHelpLines[] = {
    " h                                      help",
    " q                                      quit",
    " i                                      general info",
    " n <frag>                               print fragment sequence",
    " r <frag>                               print read info",
    " p <frag>                               print paired info",
    " j <frag>                               print nodes containing fragment",
    " f <symbols>                            find fragments with symbols",
    " d <node>                               describe node",
    " g [<node>]                             print fragment_graph for node or the whole graph",
    " a <max_against> <max_depth>                    apply unfold to all nodes",
    " b <node1,node2,...> <max_against> <max_depth>  apply unfold to window node1,node2,...",
    " c <node1,node2,...> <max_against> <max_depth>  show components (no changes made)",
    " w <node1,node2,...>                            describe window",
    " x                                              set other nodes",
    " y <node>                                       remove tips (removes all if no node)",
    " k <minimum_for> <weak_factor>                  remove_weak_edges",
    " v [node]  check if graph or node is valid",
    " o optimize graph from paired information",
    " s save graph to file in graphviz format",
    " e [<size>] set bubbles",
    " z <depth> analyze graph",
    " m <node1,node2,...> check if reads are part of next",
};

// Letter of a fragment residue byte (63 to 67 for A, C, G, T, N), read on
// the given strand; any other byte shows as N.
char residue_letter(uint8_t byte, bool reverse) {
  // The byte is mapped onto a code from 0 to 4: for 65 the code is 2, which gives 'G' on the
  // forward strand and 'C', its complement, on the reverse.
  const int code = byte - 63;
  if (code < 0 || code > 4) return 'N';
  return (reverse ? "TGCAN" : "ACGTN")[code];
}

// Residue byte of the other strand.
uint8_t complement_byte(uint8_t byte) { return byte >= 63 && byte <= 66 ? static_cast<uint8_t>(129 - byte) : byte; }

// Prints every start at which the symbols occur in the residues.
void print_matches(const uint8_t *residues, int64_t length, const uint8_t *symbols, int32_t count, int64_t index,
                   char strand_mark) {
  // Every start j with j + count <= length is tried, overlapping ones included; starts are 0-based
  // and are printed beside the record index in hex and the strand mark.
  for (int64_t j = 0; j + count <= length; j++) {
    if (memcmp(residues + j, symbols, static_cast<size_t>(count)) != 0) continue;
    printf("%8llx%c %8lld / %8lld\n", static_cast<unsigned long long>(index), strand_mark, static_cast<long long>(j),
           static_cast<long long>(length));
  }
}

}  // namespace

extern "C" {

// Also the fallback message of the parsers whose refusal is absent.
void explorer_print_command_error(void) { printf("Unknown command. Try 'h' for help.\n"); }

void explorer_print_help(void) {
  for (const char *line : kHelpLines) printf("%s\n", line);
}

void explorer_print_fragment_count(const explorer_t *context) {
  const long long n = context->fragments->sequence_count;
  // The count is printed in decimal and again in hex, the form in which ids are typed.
  printf("Fragment count:   %10lld (%llx)\n", n, static_cast<unsigned long long>(n));
}

// Width 0 prints the bare hex index, 1 pads it to 4 columns and 2 or more to 8; a trailing
// apostrophe or space always follows, so strands line up in columns.
void explorer_print_id(oriented_id_t id, int32_t width) {
  if (id == kOrientedIdNone) {
    // The none id gets its own text, with a two-space lead when a width is asked for.
    printf(width == 0 ? "[none]" : "  [none]");
    return;
  }
  const unsigned index = oriented_id_get_index(id);
  if (width >= 2) {
    printf("%8x", index);
  } else if (width == 1) {
    printf("%4x", index);
  } else {
    printf("%x", index);
  }
  printf(oriented_id_is_reverse(id) ? "'" : " ");
}

// A record of 66 letters or more prints as its first 30, " ... " and its last 30 (65 characters),
// so only sequences of at most 65 letters are printed whole.
void explorer_print_fragment_sequence(const explorer_t *context, oriented_id_t fragment) {
  seq_db_t *db = context->fragments;
  seq_record_t *record = db->get(db, oriented_id_get_index(fragment));
  const bool reverse = oriented_id_is_reverse(fragment) != 0;
  const int64_t n = record->length;
  printf("%lld:\n", static_cast<long long>(n));
  // Letter i of the strand asked for.
  auto letter = [&](int64_t i) {
    // The reverse strand is read from the end of the record toward the start, each letter
    // complemented.
    return reverse ? residue_letter(record->residues[n - 1 - i], true) : residue_letter(record->residues[i], false);
  };
  if (n >= 66) {
    for (int64_t i = 0; i < 30; i++) putchar(letter(i));
    printf(" ... ");
    for (int64_t i = n - 30; i < n; i++) putchar(letter(i));
  } else {
    for (int64_t i = 0; i < n; i++) putchar(letter(i));
  }
  printf("\n");
  // The fetched record is handed back to the database once printing is done.
  seq_db_release_fetched(db, record);
}

void explorer_print_read_row(const explorer_t *context, read_ptr_t p, oriented_id_t follow_node) {
  const read_info_t *info = context->table->read_info;
  read_ptr_t first = p;
  int32_t k = 0;
  // The walk goes back at most 6 reads from p, so that the row starts up to 6 links before the
  // read asked for.
  while (k < 6 && read_info_has_prev(info, first)) {
    first = read_info_get_prev(info, first);
    k++;
  }
  // The count and the slot value printed are those of the first read reached, not of p itself; the
  // slot is 2 * index + 1.
  const int count = static_cast<int>(read_info_get_count(info, read_ptr_get_index(first)));
  const auto slot = static_cast<unsigned long long>(2 * read_ptr_get_index(first) + 1);
  if (follow_node == kOrientedIdNone) {
    // Without a node to follow, the low 32 bits of p are printed in hex in place of the two follow
    // results.
    printf("%3d %llx %x: ", count, slot, static_cast<unsigned>(p & 0xffffffffu));
  } else {
    printf("%3d %llx %d <-> %d: ", count, slot,
           fragment_graph_read_follows_graph_reverse(context->graph, info, p, follow_node),
           fragment_graph_read_follows_graph(context->graph, info, p, follow_node));
  }
  // "..." marks a row whose start has more predecessors than the 6 that are shown.
  printf(read_info_has_prev(info, first) ? "..." : "   ");
  if (k <= 5) {
    // 13 spaces stand for each missing predecessor, the width of one " (dddd) " gap plus a width-1
    // id, so the ids of the read asked for line up across rows.
    for (int32_t i = 0; i < 6 - k; i++) printf("             ");
  }
  printf(" ");
  explorer_print_id(read_info_get_fragment(info, first), 1);
  read_ptr_t at = first;
  // After the first read, up to k + 10 following reads are printed with the distance to each,
  // which puts the read asked for at most 6 places from the start.
  for (int32_t i = 0; i < k + 10 && read_info_has_next(info, at); i++) {
    const int32_t distance = read_info_get_next_distance(info, at);
    at = read_info_get_next(info, at);
    printf(" (%4d) ", distance);
    explorer_print_id(read_info_get_fragment(info, at), 1);
  }
  if (read_info_has_next(info, at)) printf(" ...");
  printf("\n");
}

// The symbols are compared with the residue bytes as they are stored, so they must already be in
// the fragment byte code; each fragment is searched on both strands.
void explorer_find_fragments(const explorer_t *context, const uint8_t *symbols, int32_t count) {
  seq_db_t *db = context->fragments;
  uint8_t *reverse = nullptr;
  int64_t reverse_capacity = 0;
  for (int64_t i = 0; i < db->sequence_count; i++) {
    seq_record_t *record = db->get(db, i);
    const int64_t n = record->length;
    print_matches(record->residues, n, symbols, count, i, ' ');
    // One reverse buffer is grown to the longest record met so far and reused for every later
    // fragment.
    if (n > reverse_capacity) {
      reverse_capacity = n;
      reverse = static_cast<uint8_t *>(ryx_realloc(reverse, static_cast<size_t>(n)));
    }
    // The reverse strand is built by reading the residues backwards and complementing each byte,
    // then searched like the forward strand.
    for (int64_t j = 0; j < n; j++) reverse[j] = complement_byte(record->residues[n - 1 - j]);
    print_matches(reverse, n, symbols, count, i, '\'');
    seq_db_release_fetched(db, record);
  }
  ryx_free(reverse);
}

// Writes one line per contig with its first and last node; returns 0, or -1 after printing the
// error to stderr.
int explorer_write_contig_ends(const fragment_graph_t *graph, const contig_info_t *contigs, const char *path) {
  output_file_t *out = output_file_open(path);
  if (out == nullptr) {
    // EIO stands in for the error text when the open failed but left errno at 0.
    fprintf(stderr, "Unable to open file %s: %s\n", path, strerror(errno != 0 ? errno : EIO));
    return -1;
  }
  for (int32_t c = 0; c < contig_info_get_contig_count(contigs); c++) {
    const auto contig = static_cast<oriented_id_t>(c);
    const oriented_id_t first = contig_info_get_first_node(contigs, contig);
    const oriented_id_t last = contig_info_get_last_node(contigs, contig);
    const oriented_id_t first_fragment = fragment_graph_get_node_fragment(graph, first);
    const oriented_id_t last_fragment = fragment_graph_get_node_fragment(graph, last);
    // The fragments are added in parentheses only when an end node carries a fragment id different
    // from its own id.
    if (first_fragment == first && last_fragment == last) {
      fprintf(out->file, "%8.8x: %8.8x - %8.8x\n", contig, first, last);
    } else {
      fprintf(out->file, "%8.8x: %8.8x - %8.8x (%8.8x - %8.8x)\n", contig, first, last, first_fragment,
              last_fragment);
    }
  }
  // errno is reset to 0 so that a failed commit which sets no errno of its own reports EIO instead
  // of an older, unrelated error.
  errno = 0;
  if (output_file_commit(out) != 0) {
    fprintf(stderr, "Unable to write file %s: %s\n", path, strerror(errno != 0 ? errno : EIO));
    return -1;
  }
  return 0;
}

}  // extern "C"
