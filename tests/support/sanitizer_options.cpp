// Options for the sanitizers in test programs: an allocation that cannot be
// had returns null instead of aborting, so the tests can check the suite's
// own out-of-memory message and status.
//
// Under the data-race checker, a program that ends through its fatal-error
// exit leaves its worker threads running on purpose (the process ends at
// once, from whichever thread found the fault); the checker would report
// each such end as a leak of those threads and add the report to the
// standard error the tests compare. Leak reports are turned off for the test
// programs and, through the environment, for the programs they start;
// races are still reported.
#include <cstdlib>

extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char *__tsan_default_options() { return "allocator_may_return_null=1 report_thread_leaks=0"; }

#if defined(__SANITIZE_THREAD__)
namespace {
const bool kChildOptionsSet = setenv("TSAN_OPTIONS", "report_thread_leaks=0", 0) == 0;
}  // namespace
#endif
