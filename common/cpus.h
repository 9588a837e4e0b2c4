// Worker-count settings read by every threaded stage.
//
// The counts are plain process-wide values, set by a program's main while it
// is still single-threaded and only read afterwards.
#pragma once

extern "C" {

// The largest thread count a --cpus option takes (ryx_readalign,
// ryx_refmap), well above the hardware threads of a machine. Every thread
// holds buffers of its own, so a mistyped count would only exhaust the
// memory.
constexpr int kCpusOptionMax = 1000;

// Processors the process may run on (platform_usable_threads: its affinity
// mask, as nproc counts; at least 1). The machine's own count, which logs
// report, is platform_hardware_threads.
int get_system_number_of_cpus(void);
// Requested worker count; 0 or less means one per processor the process may
// run on.
void set_number_of_cpus(int n);
// The worker count: the requested count (or the usable processor count when
// none was requested), capped by the maximum when one is set.
int get_number_of_cpus(void);
// Cap on the worker count; 0 or less means no cap.
void set_max_number_of_cpus(int m);
int get_max_number_of_cpus(void);

}  // extern "C"
