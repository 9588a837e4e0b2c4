// Frame stack of the depth-first walks over the fragment graph and along
// read paths.
//
// The assembler's walks go as deep as the input: a read path of thousands
// of elements, a chain of thousands of nodes, a bubble of any length. They
// keep one frame per level here instead of on the thread's stack, so that
// their depth is bounded by memory, not by the 8 MiB of the main thread or
// the 4 MiB of a worker.
//
// Frames are plain data (trivially copyable). The first kBlock frames live
// inside the stack object itself, so a shallow walk allocates nothing; the
// later ones go to blocks of kBlock frames taken with ryx_malloc (a failed
// allocation ends the process with status 69). A frame never moves while
// it is on the stack, so a frame may point at one below it. Blocks are kept
// until the stack is destroyed. One walk, one thread.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "common/memory.h"

template <typename T, size_t kBlock = 32>
struct walk_stack_t {
  static_assert(std::is_trivially_copyable_v<T>, "walk frames are plain data");
  static_assert(kBlock > 0 && (kBlock & (kBlock - 1)) == 0, "block size is a power of two");

  walk_stack_t() = default;
  walk_stack_t(const walk_stack_t &) = delete;
  walk_stack_t &operator=(const walk_stack_t &) = delete;
  ~walk_stack_t() {
    for (T *block : blocks) ryx_free(block);
  }

  // Puts a copy of frame on top and returns where it stays until popped.
  T *push(const T &frame) {
    const size_t b = count / kBlock;
    if (b > blocks.size()) blocks.push_back(static_cast<T *>(ryx_malloc(kBlock * sizeof(T))));
    T *slot = b == 0 ? &first[count] : &blocks[b - 1][count % kBlock];
    *slot = frame;
    count++;
    return slot;
  }
  // The top frame; the stack must not be empty.
  T *top() { return at(count - 1); }
  // The frame k levels up from the bottom (0 is the bottom).
  T *at(size_t k) { return k < kBlock ? &first[k] : &blocks[k / kBlock - 1][k % kBlock]; }
  // Drops the top frame; the stack must not be empty.
  void pop() { count--; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }

 private:
  T first[kBlock];
  std::vector<T *> blocks;  // block b (from 1) holds frames b * kBlock ...
  size_t count = 0;
};
