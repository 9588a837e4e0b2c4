/*
 * Hands the mapper's out-of-memory failure to the common runtime's ryx_out_of_memory.
 */
#include "fm/runtime/out_of_memory.h"

#include <cstddef>

#include "common/memory.h"

void OutOfMemory::fail(size_t bytes) { ryx_out_of_memory(bytes); }
