#include "fm/runtime/out_of_memory.h"

#include <pthread.h>

#include <cstddef>

#include "common/memory.h"

namespace {
// glibc's default when the stack limit is unlimited; used only when the
// attributes cannot be read.
constexpr size_t kFallbackStackSize = size_t{8} << 20;
}  // namespace

void OutOfMemory::fail(size_t bytes) { ryx_out_of_memory(bytes); }

size_t OutOfMemory::thread_stack_size() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_attr_init(&attributes) != 0) return kFallbackStackSize;
  if (pthread_attr_getstacksize(&attributes, &size) != 0 || size == 0) size = kFallbackStackSize;
  pthread_attr_destroy(&attributes);
  return size;
}
