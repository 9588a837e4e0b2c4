// ryx_refmap <options>
// Maps reads of 15 to 55 bases onto reference sequences with hashed spaced
// seeds and writes an nyr mapping file.
#include <cstdlib>
#include <new>

#include "common/memory.h"
#include "common/signal_cleanup.h"
#include "refmap/refmap_options.h"
#include "refmap/refmap_program.h"

// The program's operator new: a block the system cannot give ends the run
// with the out-of-memory message and status 69 on whatever thread asked,
// as every other allocation of the program does, instead of an exception
// that nothing catches and that would abort the process. The blocks come
// from malloc and go back to free, which is all new and delete must agree
// on.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t n) { return ryx_malloc_aligned(n, 0); }
void *operator new[](size_t n) { return ryx_malloc_aligned(n, 0); }
void *operator new(size_t n, std::align_val_t a) { return ryx_malloc_aligned(n, static_cast<size_t>(a)); }
void *operator new[](size_t n, std::align_val_t a) { return ryx_malloc_aligned(n, static_cast<size_t>(a)); }
// The forms that may fail give null, as their callers expect.
void *operator new(size_t n, std::nothrow_t const &) noexcept { return malloc(n == 0 ? 1 : n); }
void *operator new[](size_t n, std::nothrow_t const &) noexcept { return malloc(n == 0 ? 1 : n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, std::nothrow_t const &) noexcept { free(p); }
void operator delete[](void *p, std::nothrow_t const &) noexcept { free(p); }

int main(int argc, char **argv) {
  // Before any thread starts, so that an interrupt removes the partial
  // output and the temporary batch files.
  signal_cleanup_install();
  refmap_options_t *options = refmap_options_parse(argc, argv);
  return refmap_program_run(options);
}
