// Simple stack: growth from 10 by doubling, last-in first-out copies, and
// the guard against a buffer size beyond 2^63 bytes.
#include "denovo/reads/simple_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

struct Pair {
  int64_t a;
  int32_t b;
};

TEST(SimpleStack, GrowsTo10ThenDoublesAndPopsLastInFirstOut) {
  simple_stack_t *stack = simple_stack_new(sizeof(Pair));
  EXPECT_EQ(stack->elements, nullptr);
  EXPECT_EQ(simple_stack_get_count(stack), 0u);
  const uint64_t capacity_after[] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 20, 20};
  for (int i = 0; i < 12; i++) {
    Pair p{i * 1000, -i};
    simple_stack_push(stack, &p);
    EXPECT_EQ(stack->capacity, capacity_after[i]) << "push " << i + 1;
    EXPECT_EQ(simple_stack_get_count(stack), static_cast<uint64_t>(i + 1));
  }
  for (int i = 11; i >= 0; i--) {
    const auto *p = static_cast<const Pair *>(simple_stack_pop(stack));
    EXPECT_EQ(p->a, i * 1000);
    EXPECT_EQ(p->b, -i);
  }
  EXPECT_EQ(simple_stack_get_count(stack), 0u);
  // A popped element stays readable until the next push.
  Pair p{42, 7};
  simple_stack_push(stack, &p);
  const auto *top = static_cast<const Pair *>(simple_stack_pop(stack));
  EXPECT_EQ(top->a, 42);
  EXPECT_EQ(simple_stack_free(stack), nullptr);
  EXPECT_EQ(simple_stack_free(nullptr), nullptr);
}

// A buffer no system can give ends the run as any failed allocation does:
// the size asked for (the largest size when it does not fit in 64 bits) and
// status 69. The sizes are caught before they could wrap, and nothing is
// copied.
TEST(SimpleStackDeath, BufferBeyondMemoryIsOutOfMemory) {
  struct Case {
    const char *what;
    uint64_t element_size;
    uint64_t count;  // elements already held, the buffer full
    const char *message;
  };
  const Case cases[] = {
      // Ten elements of 2^61 bytes: 2^64 + 2^62 bytes, beyond 64 bits.
      {"first buffer beyond 64 bits", UINT64_C(1) << 61, 0,
       "^Out of memory allocating 18446744073709551615 bytes\\.\n$"},
      // Doubling a count beyond 2^63 would wrap.
      {"doubled count beyond 64 bits", 1, UINT64_C(1) << 63,
       "^Out of memory allocating 18446744073709551615 bytes\\.\n$"},
      // 2^63 + 2^62 bytes fit in 64 bits: the allocator refuses them.
      {"doubled buffer beyond any machine", 3, UINT64_C(1) << 61,
       "Out of memory allocating 13835058055282163712 bytes\\.\n$"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          simple_stack_t *stack = simple_stack_new(c.element_size);
          stack->count = stack->capacity = c.count;
          char element[3] = {};
          simple_stack_push(stack, element);
        },
        testing::ExitedWithCode(69), c.message);
  }
}

}  // namespace
