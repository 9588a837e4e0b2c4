// The replaced operator new and delete of every program of the suite: a
// block the system cannot give (a standard container growing in a worker
// thread, a new expression) ends the run with the out-of-memory message and
// status 69 on whatever thread asked, as every other allocation of the suite
// does, removing the temporary files and the unfinished outputs, instead of
// throwing an exception that nothing catches and that would abort the
// process and leave them. The blocks come from malloc and go back to free,
// which is all new and delete must agree on.
//
// A replacement in a static library would be linked only when the program
// happened to reference something else of its object, so this file is kept
// out of the common library and built as an object library of its own
// (ryx_operator_new), which the CMake helper ryx_program links into every
// program.
#include <cstdlib>
#include <exception>
#include <new>

#include "common/memory.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// An exception for a size beyond any allocation that nothing catches ends
// the run as out of memory too (ryx_uncaught_exception), not by abort.
const std::terminate_handler previous_terminate_handler = std::set_terminate(ryx_uncaught_exception);
}  // namespace

void *operator new(size_t n) { return ryx_malloc_aligned(n, 0); }
void *operator new[](size_t n) { return ryx_malloc_aligned(n, 0); }
void *operator new(size_t n, std::align_val_t a) { return ryx_malloc_aligned(n, static_cast<size_t>(a)); }
void *operator new[](size_t n, std::align_val_t a) { return ryx_malloc_aligned(n, static_cast<size_t>(a)); }
// The forms that may fail give null, as their callers expect (a sort asks
// for a scratch buffer this way and does without when there is none).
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
