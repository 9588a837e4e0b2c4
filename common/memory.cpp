/*
 * Routes every allocation through malloc or realloc, then ryx_malloc_check, which turns a null
 * result for a non-zero size into ryx_out_of_memory. That function claims the exit first, so only
 * one thread prints its message, then exits with 69. Array sizes that overflow size_t and uncaught
 * bad_alloc or length_error exceptions reach the same exit, naming SIZE_MAX.
 */
#include "common/memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "common/platform.h"
#include "common/ryx_exit.h"

namespace {
constexpr int64_t kFallbackMemoryMb = 4096;
}

extern "C" void ryx_out_of_memory(size_t size) {
  // Several threads may run out at once: one says so.
  ryx_exit_claim();
  fprintf(stderr, "Out of memory allocating %zu bytes.\n", size);
  ryx_exit(69);
}

extern "C" void ryx_malloc_check(const void *p, size_t size) {
  if (p == nullptr && size != 0) ryx_out_of_memory(size);
}

extern "C" size_t ryx_array_bytes(uint64_t count, size_t size) {
  size_t bytes = 0;
  // The count check matters where size_t is narrower than 64 bits; otherwise the multiply catches
  // overflow, e.g. count 2^62 times size 8 exceeds 2^64.
  if (count > SIZE_MAX || __builtin_mul_overflow(static_cast<size_t>(count), size, &bytes)) ryx_out_of_memory(SIZE_MAX);
  return bytes;
}

extern "C" void ryx_uncaught_exception(void) {
  // With no active exception (std::terminate called directly), this falls straight through to
  // abort.
  if (std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc &) {
      ryx_out_of_memory(SIZE_MAX);
    } catch (const std::length_error &) {
      ryx_out_of_memory(SIZE_MAX);
    } catch (...) {
    }
  }
  abort();
}

extern "C" void *ryx_malloc_aligned(size_t size, size_t alignment) {
  const size_t n = size == 0 ? 1 : size;
  void *p = nullptr;
  // Alignment 0, as operator new passes it, takes the malloc branch.
  if (alignment <= alignof(std::max_align_t)) {
    p = malloc(n);
  } else if (posix_memalign(&p, alignment, n) != 0) {
    p = nullptr;
  }
  if (p == nullptr) ryx_out_of_memory(n);
  return p;
}

extern "C" void *ryx_malloc(size_t size) {
  void *p = malloc(size);
  ryx_malloc_check(p, size);
  return p;
}

extern "C" void *ryx_calloc(size_t size) {
  void *p = malloc(size);
  ryx_malloc_check(p, size);
  // A size-0 block that malloc returned as null is left alone, so memset never sees null.
  if (p != nullptr) memset(p, 0, size);
  return p;
}

extern "C" void *ryx_realloc(void *p, size_t size) {
  void *q = realloc(p, size);
  ryx_malloc_check(q, size);
  return q;
}

extern "C" void *ryx_free(void *p) {
  free(p);
  return nullptr;
}

extern "C" void *ryx_zlib_alloc(void *, unsigned items, unsigned size) {
  // Both factors are below 2^32: the product fits in 64 bits.
  return ryx_malloc(static_cast<size_t>(items) * size);
}

extern "C" void ryx_zlib_free(void *, void *block) { free(block); }

extern "C" int64_t get_phys_mem_size_mb(void) {
  uint64_t bytes = platform_physical_memory_bytes();
  if (bytes == 0) return kFallbackMemoryMb;
  // Shifting by 20 rounds down to whole MiB: 17179869184 bytes gives 16384.
  return static_cast<int64_t>(bytes >> 20);
}

extern "C" int64_t get_memory_usage_kb(void) { return 0; }
