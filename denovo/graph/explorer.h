// The graph explorer: a console dialogue for inspecting and editing the
// fragment graph by hand. It prints the prompt "> ", reads one command line
// at a time (one lower-case letter and its arguments) and prints what the
// command finds on standard output; most commands call an operation of the
// graph or read modules and print its result. 'h' lists the commands, 'q'
// or the end of the input ends the dialogue.
//
// Identifiers on command lines are hexadecimal; an apostrophe right after
// the digits selects the reverse strand (bit 31 toggled); -1 is ffffffff,
// "none" where a command gives it a meaning. A node list is such ids joined
// by commas; other numbers are decimal. Every command reads its arguments
// with the one reader of explorer_text.h. Every id is checked against the
// graph (node ids, live nodes only) or the fragment database (fragment ids)
// before use, and every number against what its command accepts: a value
// outside prints "<what> <value as typed> is out of range (<low> to
// <high>)." and the command changes nothing. A negative id, an id or number
// too large for 32 bits and text after the arguments each print a message
// of their own; any other line that cannot be read prints "Unknown command.
// Try 'h' for help." or the command's syntax line. The walks behind the
// commands are bounded: 'z' takes depths up to the node count - 1 (deeper
// walks find nothing more) and its analysis has a work budget
// (fragment_graph_check.h); 'e' takes bubble sizes up to the bases of all
// live nodes (a larger bubble cannot exist, and the search would walk round
// the graph's cycles until the size is used up); 'a', 'b' and 'c' take
// unfold depths up to kExplorerMaxUnfoldDepth. A command line is read
// whole, however long (a node list may name every node of the graph).
//
// Files: 's' writes "graph.dot" and 'sc' also "contigs.txt" in the working
// folder, each under a temporary name that takes the file's name once it
// is complete. Before writing, each is checked with the rules of
// common/output_paths.h, without being opened: one that is a pipe, a
// socket or a terminal under any name (a named pipe, a link to /dev/stdout
// while standard output is a pipe) is refused as the run's start refuses
// such an output, with its message on standard error ("The output
// graph.dot after --explore is a pipe; the file must be a regular file"),
// and so is one that is standard output as a regular file, where the
// dialogue goes (a device there takes the file in place). Then
// each is checked against the files of the run (explorer_run_files_t): one
// that is an input of the run, the same file as another output of the run,
// or, for "contigs.txt", the same file as "graph.dot" (through a link), is
// refused with that module's message on standard error. A refused file, or
// one that cannot be created or written, fails only its command: nothing
// is written, the file of that name keeps what it held, and the dialogue
// goes on.
//
// Calling order: explorer_run with everything loaded; it returns when the
// user quits. The caller keeps ownership of the fragments, the read table,
// the graph (edited in place) and the contig info it passes; what the
// explorer makes for itself (window context, contig info, neighbourhood
// context) it frees before returning. The commands use marks 1 to 6 of the
// graph as scratch bits, so the explorer takes the marks a caller's stage
// left (the paired stage leaves them for the contig writer) off the graph
// for the dialogue and puts them back when it returns, on every node slot
// that still holds the same live fragment; after 'o' the marks of that
// optimisation are the ones put back. The paired optimisation lives above
// the graph library, so the caller hands it in as a function pointer
// (explorer_paired_optimize_fn). Single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/array_list.h"
#include "common/output_paths.h"
#include "common/progress_meter.h"
#include "denovo/graph/component_unfold.h"
#include "denovo/graph/contig_info.h"
#include "denovo/graph/fragment_graph.h"
#include "denovo/reads/read_table.h"
#include "seqio/seq_db.h"

extern "C" {

// The paired optimisation of the assembler's driver: (graph, read table,
// bubble size, scaffolding flag, progress meter or null, join-list slot or
// null) -> the contig info of the resulting graph, owned by the caller.
typedef contig_info_t *(*explorer_paired_optimize_fn)(fragment_graph_t *graph, read_table_t *table,
                                                     int32_t bubble_size, int32_t scaffolding,
                                                     progress_meter_t *progress, array_list_t **joins);

// The files of the run that the explorer's own files must not replace:
// its inputs (read files, the stage file loaded, the reference) and its
// other outputs, each with the option that names it. Null paths are
// skipped. Borrowed.
struct explorer_run_files_t {
  const char *const *inputs;
  size_t input_count;
  const output_path_t *outputs;
  size_t output_count;
};

struct explorer_t {
  seq_db_t *fragments;  // borrowed
  read_table_t *table;  // borrowed
  fragment_graph_t *graph;  // borrowed, edited in place
  explorer_paired_optimize_fn paired_optimize;  // null: the 'o' command is refused
  FILE *input;  // command lines; standard input for explorer_run
  const explorer_run_files_t *run_files;  // borrowed; null: a run without files to keep
};

// Radius of the neighbourhood searches of the 't' command.
constexpr int32_t kExplorerPathRadius = 600;
// Largest max_depth of 'a', 'b' and 'c'. Each level of depth lets the
// unfolding grow a window that it could not rebuild by one more chain of
// nodes (up to the next branching point that reads run past) and try
// again. Every chain proposed at a level is tried in turn, so the windows
// tried can multiply with each level, and each level is one more nested
// attempt: with no bound the nesting could follow a long repeat through
// the whole graph and run out of stack. The assembler's own read
// optimisation stops at 10; ten times that leaves room for searches by
// hand while both stay small.
constexpr int32_t kExplorerMaxUnfoldDepth = 100;

// Runs the dialogue on standard input and output until the user quits.
// decision is the caller's decision function for unfolding (used when a
// command's max_against is negative); contigs may be null. Fatal errors of
// the operations called end the process as they do elsewhere.
// run_files (null allowed) are the run's files that 's' must not replace.
void explorer_run(seq_db_t *fragments, read_table_t *table, fragment_graph_t *graph, component_max_function decision,
                  int32_t bubble_size, contig_info_t *contigs, explorer_paired_optimize_fn paired_optimize,
                  const explorer_run_files_t *run_files);
// The command loop on context->input; returns at 'q' or the end of the input.
void explorer_loop(explorer_t *context, component_max_function decision, int32_t bubble_size,
                   contig_info_t *contigs);

// The decision function of the 'a' and 'b' commands with max_against >= 0:
// max_against is a read-count threshold. With a positive threshold the
// components are rebuilt from the path groups above it and the window is
// built from them; returns nonzero only when the graph changed. With 0 it
// returns 0 and changes nothing.
int explorer_constant_decision(component_window_t *context, component_list_t *components);
// Sets the threshold that explorer_constant_decision uses.
void explorer_set_decision_value(int32_t value);

// Parsers of command arguments, on the reader the commands use. Ids are
// hexadecimal with an optional apostrophe, numbers decimal and within 32
// bits; leading blanks are skipped and trailing blanks accepted where the
// line must end.
//
// One id that must end the line: 0 and the id; else the reader's message
// for a negative id, an id too large or text after it, or the command-error
// message, and -1.
int explorer_parse_id(const char *text, oriented_id_t *out);
// Two or three ids, the last ending the line: 0, or -1 without a message.
int explorer_parse_two_ids(const char *text, oriented_id_t *a, oriented_id_t *b);
int explorer_parse_three_ids(const char *text, oriented_id_t *a, oriented_id_t *b, oriented_id_t *c);
// A decimal number that ends the line, or -1.
int32_t explorer_parse_int(const char *text);
// Two decimal numbers ending the line: 0, or -1 without a message.
int explorer_parse_two_ints(const char *text, int32_t *a, int32_t *b);
// An id and a decimal number ending the line: 0, or -1 without a message.
int explorer_parse_id_and_int(const char *text, oriented_id_t *id, int32_t *n);
// A node list ending the line: 0 and a new array (ryx_free) of *count ids;
// when not even a first id can be read, the command-error message (the
// reader's message for a negative or too large first id) and -1. Anything
// else wrong with the list is -1 without a message.
int explorer_parse_node_list(const char *text, oriented_id_t **ids, int32_t *count);
// A node list followed by two decimal numbers ending the line; failures as
// explorer_parse_node_list (no array is left to free).
int explorer_parse_node_list_and_two_ints(const char *text, oriented_id_t **ids, int32_t *count, int32_t *first,
                                          int32_t *second);

// Prints "Unknown command. Try 'h' for help." and a line end.
void explorer_print_command_error(void);
void explorer_print_help(void);
// "Fragment count:   %10lld (%llx)\n".
void explorer_print_fragment_count(const explorer_t *context);
// An id as "%8x" (width 2), "%4x" (width 1) or "%x" (width 0) of its index
// and "'" for the reverse strand or a space; -1 as "[none]", after two
// spaces unless width is 0.
void explorer_print_id(oriented_id_t id, int32_t width);
// "%d:" with the fragment length, a line end, the sequence (letters of the
// id's strand; 66 or more letters as the first 30, " ... " and the last 30)
// and a line end.
void explorer_print_fragment_sequence(const explorer_t *context, oriented_id_t fragment);
// One read row of the 'r' (follow_node -1) or 'l' (the node whose fragment
// the occurrence p lies on) command: up to 6 elements before p and the path
// after it, with distances.
void explorer_print_read_row(const explorer_t *context, read_ptr_t p, oriented_id_t follow_node);
// Prints every place where the residue bytes of the symbols (63 to 67 for
// A, C, G, T, N) occur in a fragment or its reverse complement.
void explorer_find_fragments(const explorer_t *context, const uint8_t *symbols, int32_t count);
// Writes "contigs.txt" in the current directory: one line per contig with
// its first and last node (and their fragments when a node does not carry
// its own). A path that cannot be created prints "Unable to open file %s:
// %s\n", a failed write "Unable to write file %s: %s\n" (the path and the
// system's reason), both on standard error as the graph writers do, and
// returns -1; 0 on success.
int explorer_write_contig_ends(const fragment_graph_t *graph, const contig_info_t *contigs, const char *path);

}  // extern "C"
