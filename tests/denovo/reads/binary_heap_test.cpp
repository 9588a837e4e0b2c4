// Binary heap: growth from capacity 1, pops in compare order against a
// sorted model, positions and heap sort.
#include "denovo/reads/binary_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/memory.h"

namespace {

// Returns -1, 0 or 1 by comparison rather than x - y, so widely apart values cannot overflow; the
// pops below come out smallest first under this order.
int compare_ints(const void *a, const void *b) {
  const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Positions are 1-based (slot 0 is never read here), so position 1 is the top item.
int value_at(const binary_heap_t *heap, uint32_t position) { return *static_cast<const int *>(heap->items[position]); }

// No child compares below its parent.
void expect_heap_order(const binary_heap_t *heap) {
  // Starts at 2 because position 1 has no parent; count is the last occupied position, so every
  // child from 2 to count is checked against binary_heap_parent(i).
  for (uint32_t i = 2; i <= heap->count; i++) {
    ASSERT_LE(value_at(heap, binary_heap_parent(i)), value_at(heap, i)) << "position " << i;
  }
}

// Parent is i / 2, children 2i and 2i + 1: for example 10 has parent 5 and children 20 and 21, and
// the top's parent is 0.
TEST(BinaryHeap, PositionArithmeticIsOneBased) {
  const struct {
    uint32_t i, parent, left, right;
  } cases[] = {{1, 0, 2, 3}, {2, 1, 4, 5}, {3, 1, 6, 7}, {10, 5, 20, 21}};
  for (const auto &c : cases) {
    EXPECT_EQ(binary_heap_parent(c.i), c.parent);
    EXPECT_EQ(binary_heap_left(c.i), c.left);
    EXPECT_EQ(binary_heap_right(c.i), c.right);
  }
}

TEST(BinaryHeap, CapacityOneDoublesAsItemsArriveAndPopsInOrder) {
  binary_heap_t *heap = binary_heap_new(1, compare_ints);
  std::vector<int> values = {9, 4, 7, 1, 8, 2, 6, 3, 5};
  // A push that finds the heap full doubles the capacity: the second item grows 1 to 2, the third
  // 2 to 4, the fifth 4 to 8, the ninth 8 to 16.
  const uint32_t capacity_after[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  EXPECT_TRUE(binary_heap_is_empty(heap));
  for (size_t i = 0; i < values.size(); i++) {
    binary_heap_push(heap, &values[i]);
    EXPECT_EQ(heap->capacity, capacity_after[i]);
    EXPECT_EQ(binary_heap_get_count(heap), i + 1);
  }
  EXPECT_FALSE(binary_heap_is_empty(heap));
  // Nine items in a capacity of 16 leave room, so the heap is not full.
  EXPECT_FALSE(binary_heap_is_full(heap));
  for (int expected = 1; expected <= 9; expected++) {
    EXPECT_EQ(*static_cast<int *>(binary_heap_peek(heap)), expected);
    EXPECT_EQ(*static_cast<int *>(binary_heap_pop(heap)), expected);
  }
  EXPECT_TRUE(binary_heap_is_empty(heap));
  // Freeing returns nullptr, also when given nullptr, so a caller can clear its pointer in one
  // step.
  EXPECT_EQ(binary_heap_free(heap), nullptr);
  EXPECT_EQ(binary_heap_free(nullptr), nullptr);
}

TEST(BinaryHeap, RandomPushesAndPopsFollowASortedModel) {
  std::mt19937 rng(21);
  for (int round = 0; round < 20; round++) {
    const int n = 1 + static_cast<int>(rng() % 400);
    std::vector<int> values(static_cast<size_t>(n));
    for (int &v : values) v = static_cast<int>(rng() % 50);  // many repeats
    // Starting capacities of 1 to 8 make the doubling begin from different sizes in each round.
    binary_heap_t *heap = binary_heap_new(1 + rng() % 8, compare_ints);
    std::multiset<int> model;
    size_t next = 0;
    while (next < values.size() || !model.empty()) {
      // Pushes outnumber pops until the input is used up.
      if (next < values.size() && (model.empty() || rng() % 3 != 0)) {
        binary_heap_push(heap, &values[next]);
        model.insert(values[next]);
        next++;
      } else {
        // The model's smallest value must match the heap's top; erasing begin() removes just one
        // copy of a repeated value.
        ASSERT_EQ(*static_cast<int *>(binary_heap_pop(heap)), *model.begin());
        model.erase(model.begin());
      }
      ASSERT_EQ(binary_heap_get_count(heap), model.size());
      expect_heap_order(heap);
    }
    binary_heap_free(heap);
  }
}

TEST(BinaryHeap, PushFixedReturnsTheFinalPositionAndSiftDownRepairs) {
  std::vector<int> values = {5, 3, 8, 1, 9, 2};
  // Capacity equals the number of values, so push_fixed is never asked to grow the array.
  binary_heap_t *heap = binary_heap_new(static_cast<uint32_t>(values.size()), compare_ints);
  for (int &v : values) {
    const uint32_t at = binary_heap_push_fixed(heap, &v);
    // The returned position is where the item rests after moving up, so the stored pointer there
    // is the one just pushed.
    EXPECT_EQ(heap->items[at], &v);
  }
  EXPECT_TRUE(binary_heap_is_full(heap));
  // Raising the top item by hand, then sifting it down, restores the order.
  int big = 100;
  heap->items[1] = &big;
  binary_heap_sift_down(heap, 1);
  expect_heap_order(heap);
  // With 1 replaced by 100 the smallest left among 5, 3, 8, 9, 2 and 100 is 2, which sift down
  // brings to the top.
  EXPECT_EQ(value_at(heap, 1), 2);
  binary_heap_free(heap);
}

TEST(BinaryHeap, SortFreeLeavesTheTopMostItemLastAndTakeItemsKeepsPositions) {
  std::mt19937 rng(4);
  std::vector<int> values(100);
  for (int &v : values) v = static_cast<int>(rng() % 30);
  binary_heap_t *heap = binary_heap_new(4, compare_ints);
  for (int &v : values) binary_heap_push(heap, &v);
  const uint32_t count = binary_heap_get_count(heap);
  void **items = binary_heap_sort_free(heap);
  std::vector<int> got;
  for (uint32_t i = 1; i <= count; i++) got.push_back(*static_cast<int *>(items[i]));
  std::vector<int> expected = values;
  std::sort(expected.rbegin(), expected.rend());
  // Positions 1 to count hold the values largest first, so the smallest sits at position count;
  // the returned array is the caller's to free.
  EXPECT_EQ(got, expected);
  ryx_free(items);

  heap = binary_heap_new(2, compare_ints);
  int a = 2, b = 1;
  binary_heap_push(heap, &a);
  binary_heap_push(heap, &b);
  items = binary_heap_take_items(heap);
  // The smaller value b stays at position 1 and a at its child 2, just as they were in the heap.
  EXPECT_EQ(items[1], &b);
  EXPECT_EQ(items[2], &a);
  ryx_free(items);
}

// Positions are 32-bit: a full heap of more than 2^31 items cannot double,
// which ends the run as out of memory (the doubled array, status 69), not
// as a failure of its own. The capacity is set by hand: no test could hold
// that many items.
TEST(BinaryHeapDeath, HeapBeyond32BitPositionsIsOutOfMemory) {
  // The expected size is 2^32 + 3 pointers: twice the capacity of 2^31 + 1 positions plus the
  // unused slot 0.
  EXPECT_EXIT(
      {
        binary_heap_t *heap = binary_heap_new(1, compare_ints);
        heap->capacity = heap->count = (UINT32_C(1) << 31) + 1;
        int a = 0;
        binary_heap_push(heap, &a);
      },
      testing::ExitedWithCode(69),
      "^Out of memory allocating " + std::to_string(((uint64_t{1} << 32) + 3) * sizeof(void *)) + " bytes\\.\n$");
}

}  // namespace
