/*
 * Cleans the fragment graph in stages, and each stage is followed by a full consistency check that
 * ends the run on failure. First the flags are cleared, the edges sorted, the nodes optionally
 * dumped, weak edges and dead ends removed and bubbles set. Then one unfolding sweep runs with a
 * callback that never builds, followed by repeated sweeps whose callback thins each
 * single-component window and rebuilds it, until a sweep reports no change. Last come a second
 * weak-edge removal, dead-end removal and the setting of other nodes. All stages share the
 * progress meter and one child step, which is re-ranged for each stage.
 */
#include "denovo/app/read_optimize.h"

#include <cmath>
#include <cstdio>

#include "common/ryx_exit.h"
#include "denovo/graph/component_build.h"
#include "denovo/graph/component_unfold.h"
#include "denovo/graph/components.h"
#include "denovo/graph/dead_ends.h"
#include "denovo/graph/fragment_graph_bubbles.h"
#include "denovo/graph/fragment_graph_build.h"
#include "denovo/graph/fragment_graph_check.h"
#include "denovo/graph/graph_export.h"
#include "denovo/graph/weak_edges.h"

namespace {

// Weak factors of the first clean-up and of the one after the passes.
constexpr int32_t kFirstWeakFactor = 40;
constexpr int32_t kFinalWeakFactor = 20;

// Runs the link, bubble and mark checks over every node (all three, so
// that each prints what it finds); any failure ends the run with message.
void check_graph(const fragment_graph_t *graph, const char *message) {
  const int links = fragment_graph_check_links(graph, -1);
  const int bubbles = fragment_graph_check_bubbles(graph, -1);
  const int marks = fragment_graph_check_marks(graph, -1);
  // Each check reports success as nonzero; the run goes on only when all three pass.
  if (links && bubbles && marks) return;
  fputs(message, stderr);
  ryx_exit(1);
}

}  // namespace

extern "C" {

// The result is half the truncated natural log of x, truncated, plus one sixteenth of x, truncated
// once more: for x = 100, log 4.6 truncates to 4, half is 2, and 100/16 = 6.25, so the threshold
// is 8.
int32_t read_optimize_threshold(int32_t x) {
  // The logarithm of a mean below 1 does not exist; such a window (no
  // reads) keeps every group.
  if (x < 1) return 0;
  const auto log_part = static_cast<int32_t>(static_cast<int32_t>(std::log(static_cast<double>(x))) * 0.5);
  return static_cast<int32_t>(log_part + x * 0.5 * 0.125);
}

// Cuts the band [low, high] into ten equal slices and returns slice r; with low 0.1, high 0.5 and
// r = 3 it gives 0.22 to 0.26.
void read_optimize_pass_range(double low, double high, int32_t r, double *from, double *to) {
  *from = low + r * (high - low) / 10;
  *to = low + (r + 1) * (high - low) / 10;
}

// Returns 0 for every window, so the first sweep builds nothing from its windows.
int read_optimize_zero_function(component_window_t *, component_list_t *) { return 0; }

int read_optimize_max_function(component_window_t *window, component_list_t *components) {
  // The group list read below is that of component 0 only, so any other component count is an
  // internal error that ends the run.
  if (components->component_count != 1) {
    fprintf(stderr, "Error, number of components is not 1\n");
    ryx_exit(1);
  }
  int64_t groups = 0;
  int64_t total = 0;
  int32_t smallest = INT32_MAX;
  // First walk: counts the groups and sums their counts, and keeps the smallest count.
  for (const component_path_group_t *g = components->first_groups[0]; g != nullptr; g = g->link) {
    groups++;
    total += g->count;
    if (g->count < smallest) smallest = g->count;
  }
  if (groups == 0) return 0;
  // Integer mean; the largest group is always at or above it, so strong is at least 1 and the
  // division below is never by zero.
  const int64_t mean = total / groups;
  int64_t strong = 0;
  int64_t strong_total = 0;
  for (const component_path_group_t *g = components->first_groups[0]; g != nullptr; g = g->link) {
    if (g->count < mean) continue;
    strong++;
    strong_total += g->count;
  }
  // Worked example: counts 2, 30 and 40 give mean 24, so the strong groups are 30 and 40 with mean
  // 35; log 35 truncates to 3, half to 1, plus 35/16 = 2.19, truncated gives threshold 3; the
  // smallest, 2, is not above it, so thinning goes ahead.
  const int32_t threshold = read_optimize_threshold(static_cast<int32_t>(strong_total / strong));
  // When even the smallest group is above the threshold nothing would be removed, so the window is
  // left as it is and 0 is returned.
  if (smallest > threshold) return 0;
  component_list_t *kept = component_get_components_above_count(window, components, threshold);
  // A window whose thinning keeps no component is not rebuilt; otherwise the build's result is
  // returned to the sweep.
  if (kept == nullptr || kept->component_count == 0) return 0;
  return component_build(window, kept);
}

void read_optimize_graph(fragment_graph_t *graph, seq_db_t *fragments, read_table_t *table, int32_t bubble_size,
                         const char *dump_path, progress_meter_t *meter) {
  read_info_t *info = table->read_info;
  fragment_graph_clear_all_flags(graph);
  progress_meter_update(meter, 0.011);
  fragment_graph_sort_edges(graph);
  progress_meter_update(meter, 0.015);
  // The dump, when asked for, shows the graph after flag clearing and edge sorting and before any
  // removal.
  if (dump_path != nullptr) fragment_graph_write_nodes(graph, fragments, table, dump_path);
  remove_weak_edges(graph, table, -1, kFirstWeakFactor, nullptr);
  progress_meter_update(meter, 0.018);
  remove_dead_ends(graph, nullptr);
  progress_meter_update(meter, 0.019);
  fragment_graph_set_bubbles(graph, info, bubble_size, bubble_size / 5, 0);
  check_graph(graph, "contig graph is not valid before zero function\n");

  progress_meter_update(meter, 0.02);
  progress_meter_t *step = progress_meter_new_child(meter, 0.02, 0.11);
  // The window is made once, serves the zero sweep and every later pass, and is freed before the
  // final clean-up.
  component_window_t *window = component_window_new(graph, info, bubble_size);
  component_unfold_all_nodes(window, read_optimize_zero_function, kReadOptimizeMaxDepth, step);
  progress_meter_update(step, 1.0);
  check_graph(graph, "contig graph is not valid after zero function\n");

  // Passes until one changes nothing. Ten passes share a band of the
  // progress line; each next band covers three quarters of what is left
  // below 0.98, so the line moves on however many passes it takes.
  double low = kReadOptimizeFirstBandLow;
  double high = kReadOptimizeFirstBandHigh;
  int32_t r = 0;
  int32_t changed = 0;
  char message[64];
  do {
    double from = 0;
    double to = 0;
    read_optimize_pass_range(low, high, r, &from, &to);
    progress_meter_set_range(meter, step, from, to);
    changed = component_unfold_all_nodes(window, read_optimize_max_function, kReadOptimizeMaxDepth, step);
    progress_meter_update(step, 1.0);
    snprintf(message, sizeof(message), "contig graph is not valid after read optimization %d\n", r);
    check_graph(graph, message);
    // r counts passes within the band: after pass r = 9 all ten slices are used, so the band moves
    // on and r restarts; with high 0.5 and a limit of 0.98 the next band would run from 0.5 to
    // 0.86.
    if (r > 8) {
      low = high;
      high = high + 0.75 * (kReadOptimizeBandLimit - high);
      r = 0;
    } else {
      r++;
    }
  } while (changed != 0);
  component_window_free(window);

  progress_meter_set_range(meter, step, 0.98, 0.99);
  remove_weak_edges(graph, table, -1, kFinalWeakFactor, step);
  check_graph(graph, "contig graph is not valid after weak edges");
  progress_meter_set_range(meter, step, 0.99, 0.995);
  remove_dead_ends(graph, step);
  check_graph(graph, "contig graph is not valid after remove dead end\n");
  // Other nodes are set only after every removal, and the result is checked once more.
  fragment_graph_set_other_nodes(graph);
  check_graph(graph, "contig graph is not valid after read optimizations\n");
  progress_meter_update(meter, 1.0);
  progress_meter_free(step);
}

}  // extern "C"
