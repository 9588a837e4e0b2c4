// Exit helper, fail-fast allocation, worker counts, memory size and clocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include "common/clock.h"
#include "common/cpus.h"
#include "common/memory.h"
#include "common/platform.h"
#include "common/ryx_exit.h"
#include "common/temp_file.h"
#include "common/thread_group.h"
#include "tests/support/test_support.h"

namespace {

TEST(Allocation, ZeroSizesNeverEndTheProcess) {
  void *p = ryx_malloc(0);
  p = ryx_free(p);
  EXPECT_EQ(p, nullptr);
  void *q = ryx_malloc(16);
  q = ryx_realloc(q, 0);  // may free and return null: no exit either way
  ryx_free(q);
  ryx_malloc_check(nullptr, 0);
  EXPECT_EQ(ryx_free(nullptr), nullptr);
}

TEST(Allocation, CallocZeroesAndReallocKeepsContents) {
  auto *p = static_cast<unsigned char *>(ryx_calloc(4096));
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0) << i;
  for (int i = 0; i < 4096; i++) p[i] = static_cast<unsigned char>(i);
  p = static_cast<unsigned char *>(ryx_realloc(p, 1 << 20));
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], static_cast<unsigned char>(i)) << i;
  ryx_free(p);
}

TEST(AllocationDeath, FailureEndsWithStatus69AndTheSize) {
  const size_t huge = SIZE_MAX - 4095;
  // The sanitizer build may print its own warning first; the message ends the output.
  const std::string expected = "Out of memory allocating " + std::to_string(huge) + " bytes\\.\n$";
  EXPECT_EXIT(ryx_malloc(huge), testing::ExitedWithCode(69), expected);
  EXPECT_EXIT(ryx_calloc(huge), testing::ExitedWithCode(69), expected);
  EXPECT_EXIT(ryx_realloc(nullptr, huge), testing::ExitedWithCode(69), expected);
  EXPECT_EXIT(ryx_malloc_check(nullptr, 7), testing::ExitedWithCode(69),
              "Out of memory allocating 7 bytes\\.\n$");
  EXPECT_EXIT(ryx_malloc_aligned(huge, 0), testing::ExitedWithCode(69), expected);
  EXPECT_EXIT(ryx_malloc_aligned(huge, 4096), testing::ExitedWithCode(69), expected);
  // Memory that did not come through the allocation functions, from
  // another thread too.
  EXPECT_EXIT(std::thread([] { ryx_out_of_memory(4194304); }).join(), testing::ExitedWithCode(69),
              "^Out of memory allocating 4194304 bytes\\.\n$");
  // zlib's hook asks for items x size bytes, beyond 32 bits too.
  EXPECT_EXIT(ryx_zlib_alloc(nullptr, 1u << 31, 1u << 31), testing::ExitedWithCode(69),
              "Out of memory allocating 4611686018427387904 bytes\\.\n$");
}

// ryx_array_bytes: the product when it fits, out of memory (the largest
// size) when it does not.
TEST(Allocation, ArrayBytesOrOutOfMemory) {
  EXPECT_EQ(ryx_array_bytes(0, 24), 0u);
  EXPECT_EQ(ryx_array_bytes(1000, 24), 24000u);
  EXPECT_EQ(ryx_array_bytes(uint64_t{1} << 32, 1u << 31), size_t{1} << 63);
  EXPECT_EQ(ryx_array_bytes(SIZE_MAX, 1), SIZE_MAX);
  const char *beyond = "^Out of memory allocating 18446744073709551615 bytes\\.\n$";
  EXPECT_EXIT(ryx_array_bytes(uint64_t{1} << 32, size_t{1} << 32), testing::ExitedWithCode(69), beyond);
  EXPECT_EXIT(ryx_array_bytes(SIZE_MAX / 3 + 1, 3), testing::ExitedWithCode(69), beyond);
}

// The terminate handler of the programs: a size beyond any allocation that
// nothing catches, on another thread too, ends the run as out of memory
// (status 69) instead of an abort that leaves the outputs behind; anything
// else still aborts. Each case throws from a thread of its own with no
// handler on its way, as an exception escaping a worker would.
TEST(AllocationDeath, UncaughtSizeBeyondMemoryIsOutOfMemory) {
  struct Case {
    const char *what;
    void (*thrower)();
  };
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }},
      {"bad_array_new_length", [] { throw std::bad_array_new_length(); }},
      {"length_error of a container", [] { std::vector<uint64_t>().reserve(SIZE_MAX / 4); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          std::set_terminate(ryx_uncaught_exception);
          std::thread(c.thrower).join();
        },
        testing::ExitedWithCode(69), "Out of memory allocating 18446744073709551615 bytes\\.\n$");
  }
  EXPECT_EXIT(
      {
        std::set_terminate(ryx_uncaught_exception);
        std::thread([] { throw std::runtime_error("other"); }).join();
      },
      testing::KilledBySignal(SIGABRT), "");
}

// zlib working through the hooks: a round trip of compressible and
// incompressible bytes, whose window and state come from them.
TEST(Allocation, ZlibHooksServeDeflateAndInflate) {
  std::string data;
  for (int i = 0; i < 200000; i++) data.push_back(static_cast<char>(i % 7 == 0 ? (i * 2654435761u) >> 24 : 'A' + i % 5));
  z_stream z;
  memset(&z, 0, sizeof z);
  z.zalloc = ryx_zlib_alloc;
  z.zfree = ryx_zlib_free;
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string packed(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(packed.size() - z.avail_out);
  ASSERT_EQ(deflateEnd(&z), Z_OK);

  memset(&z, 0, sizeof z);
  z.zalloc = ryx_zlib_alloc;
  z.zfree = ryx_zlib_free;
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string unpacked(data.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef *>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef *>(unpacked.data());
  z.avail_out = static_cast<uInt>(unpacked.size());
  ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  unpacked.resize(unpacked.size() - z.avail_out);
  ASSERT_EQ(inflateEnd(&z), Z_OK);
  EXPECT_EQ(unpacked, data);
}

// Blocks for a program's operator new: every call a distinct block, size 0
// included, at the alignment asked for.
TEST(Allocation, AlignedBlocksAreDistinctAndAligned) {
  void *a = ryx_malloc_aligned(0, 0);
  void *b = ryx_malloc_aligned(0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  free(a);
  free(b);
  for (size_t alignment : {size_t{8}, size_t{16}, size_t{64}, size_t{4096}, size_t{1} << 21}) {
    auto *p = static_cast<unsigned char *>(ryx_malloc_aligned(100, alignment));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
    memset(p, 0xA5, 100);
    free(p);
  }
}

// The leak flag is observed from an atexit handler, as a leak checker would.
void report_leak_flag() { fprintf(stderr, "flag=%d\n", __lsan_is_turned_off()); }

// A normal exit runs the exit handlers with the leak flag clear; a failed
// one ends at once, without them (other threads may still be running), and
// still delivers what was written to the standard streams.
TEST(ExitDeath, NormalExitRunsHandlersFailedExitEndsAtOnce) {
  EXPECT_EXIT(
      {
        atexit(report_leak_flag);
        ryx_exit(0);
      },
      testing::ExitedWithCode(0), "^flag=0\n$");
  EXPECT_EXIT(
      {
        atexit(report_leak_flag);
        setvbuf(stderr, nullptr, _IOFBF, 1024);
        fputs("buffered", stderr);
        ryx_exit(2);
      },
      testing::ExitedWithCode(2), "^buffered$");
  EXPECT_EXIT(ryx_exit(74), testing::ExitedWithCode(74), "");
}

// Failures are told on standard error, also those of the graph checks that
// run between progress lines (which get a line end of their own); standard
// output, sent nowhere here, holds none of it.
TEST(ExitDeath, FailureMessagesGoToStandardError) {
  const struct {
    void (*fail)(const char *);
    const char *message;
    const char *expected;
  } cases[] = {
      {ryx_fail, "Problem with x\n", "^Problem with x\n$"},
      {ryx_fail_check, "error, search_for_bubble_end 1", "^error, search_for_bubble_end 1\n$"},
      {ryx_fail_check, "component sanity check\n", "^component sanity check\n$"},
  };
  for (const auto &c : cases) {
    EXPECT_EXIT(
        {
          fputs("Progress:  12.0 %  \r", stdout);
          const int null = open("/dev/null", O_WRONLY);
          dup2(null, STDOUT_FILENO);
          c.fail(c.message);
        },
        testing::ExitedWithCode(1), c.expected);
  }
}

// Only the first exit decides the status, even when a second thread fails
// with another status while the first ends the process. The second thread
// fails once the first exit is under way: once the run's temporary file,
// which that exit removes, is gone.
TEST(ExitDeath, FirstExitDecides) {
  const ryx_test::ScratchDir dir;
  const std::string dir_path = dir.path();
  EXPECT_EXIT(
      {
        char *path = nullptr;
        fclose(temp_file_create(dir_path.c_str(), &path));
        std::thread other([path] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
          while (access(path, F_OK) == 0 && std::chrono::steady_clock::now() < deadline) usleep(100);
          ryx_exit(5);
        });
        ryx_exit(4);
      },
      testing::ExitedWithCode(4), "");
}

// A run that fails on several threads at once says one thing: a thread
// that claimed the end prints its message alone, and the failures that
// come while it does (out of memory, a thread that cannot start, a failed
// file or check) wait for the end without printing, whatever status they
// would have given. Each failing thread is started once the end is
// claimed and given a tenth of a second to print, which it must not do.
// An exit handler of the ending thread that fails in turn still says why.
TEST(ExitDeath, FirstFailureAloneIsTold) {
  const struct {
    const char *what;
    void (*fail)();
  } cases[] = {
      {"out of memory", [] { ryx_out_of_memory(5); }},
      {"thread start", [] { thread_group_start_failed(EAGAIN); }},
      {"failure", [] { ryx_fail("Problem with y\n"); }},
      {"check", [] { ryx_fail_check("check failed"); }},
      {"file", [] { ryx_fail_file("Problem opening", "f", ENOENT, 66); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          ryx_exit_claim();
          std::thread(c.fail).detach();
          usleep(100000);
          fputs("first\n", stderr);
          ryx_exit(3);
        },
        testing::ExitedWithCode(3), "^first\n$");
  }
  EXPECT_EXIT(
      {
        atexit([] { ryx_fail("Problem at the end\n"); });
        ryx_exit(0);
      },
      testing::ExitedWithCode(1), "^Problem at the end\n$");
}

// Once a signal has claimed the end, neither a failure nor a normal end of
// another thread decides the status: its ryx_exit waits, and the process
// ends by the signal (here one with its default action, raised a little
// later). A signal that comes once an end is under way does not claim it.
TEST(ExitDeath, SignalThatClaimedTheEndDecides) {
  for (int status : {4, 0}) {
    SCOPED_TRACE(status);
    EXPECT_EXIT(
        {
          std::atomic<bool> claimed{false};
          std::thread watcher([&claimed] {
            if (ryx_exit_claim_for_signal() != 1) _exit(5);
            claimed.store(true);
            usleep(100000);
            raise(SIGTERM);
          });
          while (!claimed.load()) usleep(1000);
          if (ryx_exit_under_way() != 1) _exit(6);
          ryx_exit(status);
        },
        testing::KilledBySignal(SIGTERM), "");
  }
  EXPECT_EXIT(
      {
        if (ryx_exit_under_way() != 0) _exit(5);
        ryx_exit_claim();
        std::thread late_signal([] { _exit(ryx_exit_claim_for_signal() == 0 ? 3 : 6); });
        late_signal.join();
      },
      testing::ExitedWithCode(3), "");
}

// Every case sets both counts and puts them back, so no case depends on
// another's leftovers.
struct CpuCase {
  int requested;
  int maximum;
  int expected;  // -1: the hardware thread count
};

TEST(Cpus, RequestedCountAndCap) {
  const int hw = get_system_number_of_cpus();
  ASSERT_GE(hw, 1);
  const CpuCase cases[] = {
      {0, 0, -1}, {-3, 0, -1}, {8, 4, 4}, {8, 16, 8}, {8, 0, 8}, {8, -1, 8}, {1, 0, 1},
  };
  for (const CpuCase &c : cases) {
    set_number_of_cpus(c.requested);
    set_max_number_of_cpus(c.maximum);
    EXPECT_EQ(get_max_number_of_cpus(), c.maximum);
    EXPECT_EQ(get_number_of_cpus(), c.expected < 0 ? hw : c.expected)
        << "requested " << c.requested << " max " << c.maximum;
  }
  set_number_of_cpus(0);
  set_max_number_of_cpus(0);
}

TEST(Cpus, HardwareCapAppliesToTheHardwareCount) {
  set_number_of_cpus(0);
  set_max_number_of_cpus(1);
  EXPECT_EQ(get_number_of_cpus(), 1);
  set_max_number_of_cpus(0);
}

// The counts of a thread whose affinity mask holds the given processors
// (a mask set on one thread leaves the test's other threads as they were).
struct MaskedCounts {
  int set_result = -1;
  int usable = 0;
  int workers = 0;
  int system = 0;
  int machine = 0;
};

MaskedCounts counts_under_mask(const std::vector<int> &processors) {
  MaskedCounts counts;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int p : processors) CPU_SET(p, &set);
    counts.set_result = sched_setaffinity(0, sizeof set, &set);
    counts.usable = platform_usable_threads();
    counts.workers = get_number_of_cpus();
    counts.system = get_system_number_of_cpus();
    counts.machine = platform_hardware_threads();
  }).join();
  return counts;
}

// The default worker count is the number of processors the process may
// run on, as nproc counts them; the machine's count stays what it is.
TEST(Cpus, DefaultCountFollowsTheAffinityMask) {
  set_number_of_cpus(0);
  set_max_number_of_cpus(0);
  FILE *nproc = popen("nproc", "r");
  ASSERT_NE(nproc, nullptr);
  int counted = 0;
  EXPECT_EQ(fscanf(nproc, "%d", &counted), 1);
  pclose(nproc);
  EXPECT_EQ(platform_usable_threads(), counted);
  EXPECT_EQ(get_number_of_cpus(), counted);
  EXPECT_LE(counted, platform_hardware_threads());

  // The processors this process may use, in order.
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> allowed;
  for (int p = 0; p < CPU_SETSIZE; p++)
    if (CPU_ISSET(p, &mine)) allowed.push_back(p);
  ASSERT_FALSE(allowed.empty());
  const MaskedCounts one = counts_under_mask({allowed.back()});
  ASSERT_EQ(one.set_result, 0);
  EXPECT_EQ(one.usable, 1);
  EXPECT_EQ(one.workers, 1);
  EXPECT_EQ(one.system, 1);
  EXPECT_EQ(one.machine, platform_hardware_threads());
  if (allowed.size() >= 2) {
    const MaskedCounts two = counts_under_mask({allowed.front(), allowed.back()});
    ASSERT_EQ(two.set_result, 0);
    EXPECT_EQ(two.usable, 2);
    EXPECT_EQ(two.workers, 2);
  }
  // A requested count stands whatever the mask.
  set_number_of_cpus(5);
  EXPECT_EQ(counts_under_mask({allowed.back()}).workers, 5);
  set_number_of_cpus(0);
  // The test's own thread kept its mask.
  EXPECT_EQ(platform_usable_threads(), counted);
}

// The physical memory size agrees with the kernel's own MemTotal line.
TEST(Memory, PhysicalMemoryMatchesTheKernelTotal) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  long long kb = -1;
  while (std::getline(in, line)) {
    if (line.rfind("MemTotal:", 0) == 0) {
      std::istringstream(line.substr(9)) >> kb;
      break;
    }
  }
  ASSERT_GT(kb, 0);
  EXPECT_EQ(get_phys_mem_size_mb(), kb / 1024);
  EXPECT_EQ(get_memory_usage_kb(), 0);
}

TEST(Clock, ThirtyTwoBitClockIsTheLowBitsOfTheWideOne) {
  int64_t wide = time_get_usec();
  uint32_t narrow = time_get_usec32();
  int64_t later = time_get_usec();
  // The narrow reading comes between the two wide ones; compare modulo 2^32.
  uint32_t diff = narrow - static_cast<uint32_t>(wide);
  EXPECT_LE(diff, static_cast<uint64_t>(later - wide));
  EXPECT_GT(wide, INT64_C(1600000000) * 1000000);  // after 2020
  int64_t before = time_get_usec();
  time_sleep_ms(20);
  EXPECT_GE(time_get_usec() - before, 19000);
}

TEST(Platform, SteadyClockAdvances) {
  uint64_t a = platform_steady_clock_ns();
  time_sleep_ms(2);
  uint64_t b = platform_steady_clock_ns();
  EXPECT_GE(b - a, 1000000u);
  EXPECT_GE(platform_hardware_threads(), 1);
}

}  // namespace
