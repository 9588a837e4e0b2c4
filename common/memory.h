// Fail-fast allocation and the machine's memory size.
//
// A failed allocation of a non-zero size prints
// "Out of memory allocating <n> bytes." to standard error and ends the
// process with status 69, so callers never test the result for null.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// malloc; size 0 returns whatever malloc gave (possibly null).
void *ryx_malloc(size_t size);
// malloc followed by zero-filling the block.
void *ryx_calloc(size_t size);
// realloc; size 0 returns whatever realloc gave.
void *ryx_realloc(void *p, size_t size);
// free unless null; always returns null so callers can store it back.
void *ryx_free(void *p);
// The failure rule on its own: exits with 69 when p is null and size is not 0.
void ryx_malloc_check(const void *p, size_t size);
// Ends the process as a failed allocation of size bytes does (the message,
// then status 69), from any thread. For memory that does not come through
// the functions here: a thread's stack, the blocks of a program's operator
// new, a stream the C library could not allocate.
[[noreturn]] void ryx_out_of_memory(size_t size);
// The size in bytes of an array of count items of size bytes each. A
// product beyond size_t is a block no system can give: the process ends as
// out of memory, the message naming the largest size (SIZE_MAX), status 69.
size_t ryx_array_bytes(uint64_t count, size_t size);
// For a program's replacement of operator new: a block of at least one byte
// (so that every call gives a distinct pointer) aligned to alignment (0 or
// at most malloc's own alignment: malloc's), to be freed with free. A block
// the system cannot give ends the process as ryx_malloc does.
void *ryx_malloc_aligned(size_t size, size_t alignment);
// The terminate handler of every program (common/operator_new.cpp installs
// it): an exception that nothing catches and that reports a size beyond any
// allocation (std::bad_alloc, with its std::bad_array_new_length of a new
// expression whose size wraps, and std::length_error of a container asked
// to pass its largest size) ends the process as out of memory, naming the
// largest size (SIZE_MAX), status 69, from whatever thread threw it, so
// that the unfinished outputs are removed. Anything else ends it by abort,
// as the default handler does.
[[noreturn]] void ryx_uncaught_exception(void);
// zlib's allocation hooks (the zalloc and zfree of a z_stream) over
// ryx_malloc and ryx_free: a block of items x size bytes that zlib cannot
// get ends the process as ryx_malloc does (status 69), so that it never
// comes back as a zlib error taken for damaged data. opaque is not used.
void *ryx_zlib_alloc(void *opaque, unsigned items, unsigned size);
void ryx_zlib_free(void *opaque, void *block);

// Physical memory in whole MiB (rounded down). When the system cannot tell,
// 4096 MiB is assumed so that memory budgets derived from it stay sane.
int64_t get_phys_mem_size_mb(void);
// No measurement is made; always 0.
int64_t get_memory_usage_kb(void);

}  // extern "C"
