/*
 * Keeps the items in one heap buffer, copied in and out with memcpy at offset index times item
 * size. Only array_list_add grows by doubling; array_list_set_capacity and array_list_add_list
 * reallocate to an exact size. array_list_take_items frees the list but not the buffer, which
 * passes to the caller.
 */
#include "common/array_list.h"

#include <cstdint>
#include <cstring>

#include "common/memory.h"

array_list_t *array_list_new(uint64_t item_size) {
  auto *list = static_cast<array_list_t *>(ryx_malloc(sizeof(array_list_t)));
  list->capacity = 0;
  list->count = 0;
  list->item_size = item_size;
  list->items = nullptr;
  return list;
}

array_list_t *array_list_free(array_list_t *list) {
  if (list == nullptr) return nullptr;
  ryx_free(list->items);
  ryx_free(list);
  return nullptr;
}

void array_list_clear(array_list_t *list) {
  list->items = static_cast<uint8_t *>(ryx_free(list->items));
  // Count and capacity both fall to 0, so the next add finds the list full and grows to 10 again.
  list->count = 0;
  list->capacity = 0;
}

void array_list_set_capacity(array_list_t *list, uint64_t n) {
  list->items = static_cast<uint8_t *>(ryx_realloc(list->items, ryx_array_bytes(n, list->item_size)));
  list->capacity = n;
}

void *array_list_add(array_list_t *list, const void *item) {
  if (list->count == list->capacity) {
    // A doubled size beyond 64 bits ends the run as out of memory, as a
    // block the system cannot give does.
    if (list->count > UINT64_MAX / 2) ryx_out_of_memory(SIZE_MAX);
    // Example: capacities run 10, 20, 40, reallocating only when the count reaches the capacity.
    uint64_t capacity = list->count == 0 ? 10 : list->count * 2;
    list->items = static_cast<uint8_t *>(ryx_realloc(list->items, ryx_array_bytes(capacity, list->item_size)));
    list->capacity = capacity;
  }
  // Example: with 12-byte items and a count of 3, the new item goes at byte 36.
  uint8_t *slot = list->items + list->count * list->item_size;
  memcpy(slot, item, list->item_size);
  list->count++;
  return slot;
}

void array_list_set(array_list_t *list, uint64_t index, const void *item) {
  memcpy(list->items + index * list->item_size, item, list->item_size);
}

uint64_t array_list_add_list(array_list_t *list, const array_list_t *other) {
  uint64_t total = list->count + other->count;
  // Grows to the exact sum, not by doubling.
  if (total > list->capacity) array_list_set_capacity(list, total);
  // An empty other may never have had a buffer, so memcpy is skipped rather than handed a null
  // source.
  if (other->count > 0)
    memcpy(list->items + list->count * list->item_size, other->items, other->count * list->item_size);
  list->count = total;
  return other->count;
}

uint64_t array_list_get_count(const array_list_t *list) { return list->count; }

void *array_list_get_item(const array_list_t *list, uint64_t index) {
  return list->items + index * list->item_size;
}

void array_list_trim(array_list_t *list) { array_list_set_capacity(list, list->count); }

void *array_list_copy_items(const array_list_t *list) {
  size_t bytes = list->count * list->item_size;
  void *copy = ryx_malloc(bytes);
  // An empty list may have no buffer to copy from.
  if (bytes > 0) memcpy(copy, list->items, bytes);
  return copy;
}

void *array_list_take_items(array_list_t *list) {
  // Trimming first makes the handed-over buffer exactly count items long.
  array_list_trim(list);
  void *items = list->items;
  ryx_free(list);
  return items;
}
