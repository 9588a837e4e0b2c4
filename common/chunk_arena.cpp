#include "common/chunk_arena.h"

#include "common/memory.h"

namespace {

// Frees the kept blocks from index first on.
void free_blocks_from(chunk_arena_t *arena, int32_t first) {
  for (int32_t i = first; i < arena->block_count; i++) ryx_free(arena->blocks[i]);
  if (first < arena->block_count) arena->block_count = first;
}

void set_table_capacity(chunk_arena_t *arena, int32_t capacity) {
  arena->blocks = static_cast<uint8_t **>(ryx_realloc(arena->blocks, static_cast<size_t>(capacity) * sizeof(uint8_t *)));
  arena->block_sizes =
      static_cast<int64_t *>(ryx_realloc(arena->block_sizes, static_cast<size_t>(capacity) * sizeof(int64_t)));
  arena->table_capacity = capacity;
}

}  // namespace

chunk_arena_t *chunk_arena_new() {
  auto *arena = static_cast<chunk_arena_t *>(ryx_malloc(sizeof(chunk_arena_t)));
  arena->current_block = 0;
  arena->used = 0;
  arena->blocks = nullptr;
  arena->block_sizes = nullptr;
  set_table_capacity(arena, 1);
  arena->blocks[0] = static_cast<uint8_t *>(ryx_malloc(kChunkArenaBlockSize));
  arena->block_sizes[0] = kChunkArenaBlockSize;
  arena->block_count = 1;
  return arena;
}

void *chunk_arena_alloc(chunk_arena_t *arena, size_t n) {
  if (arena->used < kChunkArenaBlockSize && n <= static_cast<size_t>(kChunkArenaBlockSize - arena->used)) {
    uint8_t *piece = arena->blocks[arena->current_block] + arena->used;
    arena->used += static_cast<int64_t>(n);
    return piece;
  }
  arena->current_block++;
  const size_t block_size = n > static_cast<size_t>(kChunkArenaBlockSize) ? n : kChunkArenaBlockSize;
  // A block kept from before a release serves a request that fits it;
  // otherwise the kept ones go and a block of the size asked for comes.
  if (arena->current_block < arena->block_count &&
      static_cast<size_t>(arena->block_sizes[arena->current_block]) >= block_size) {
    arena->used = static_cast<int64_t>(n);
    return arena->blocks[arena->current_block];
  }
  free_blocks_from(arena, arena->current_block);
  if (arena->current_block >= arena->table_capacity) set_table_capacity(arena, 2 * arena->current_block);
  uint8_t *block = static_cast<uint8_t *>(ryx_malloc(block_size));
  arena->blocks[arena->current_block] = block;
  arena->block_sizes[arena->current_block] = static_cast<int64_t>(block_size);
  arena->block_count = arena->current_block + 1;
  arena->used = static_cast<int64_t>(n);
  return block;
}

chunk_arena_mark_t chunk_arena_mark(const chunk_arena_t *arena) { return {arena->current_block, arena->used}; }

int64_t chunk_arena_bytes_since(const chunk_arena_t *arena, chunk_arena_mark_t mark) {
  if (arena->current_block == mark.block) return arena->used - mark.used;
  // The rest of the marked block, every block in between whole (a block is
  // at least kChunkArenaBlockSize long), and what the current one gave.
  return (kChunkArenaBlockSize - mark.used) +
         static_cast<int64_t>(arena->current_block - mark.block - 1) * kChunkArenaBlockSize + arena->used;
}

void chunk_arena_release(chunk_arena_t *arena, chunk_arena_mark_t mark) {
  // Kept blocks are of the normal size, so that any later request either
  // fits the next one or frees them all.
  for (int32_t i = mark.block + 1; i <= arena->current_block; i++) {
    if (arena->block_sizes[i] != kChunkArenaBlockSize) {
      free_blocks_from(arena, i);
      break;
    }
  }
  arena->current_block = mark.block;
  arena->used = mark.used;
}

void chunk_arena_trim(chunk_arena_t *arena) {
  free_blocks_from(arena, arena->current_block + 1);
  // The capacity follows the table, so a later allocation grows it again
  // instead of writing past its end.
  set_table_capacity(arena, arena->current_block + 1);
}

chunk_arena_t *chunk_arena_free(chunk_arena_t *arena) {
  if (arena == nullptr) return nullptr;
  free_blocks_from(arena, 0);
  ryx_free(arena->blocks);
  ryx_free(arena->block_sizes);
  ryx_free(arena);
  return nullptr;
}

int32_t chunk_arena_touch_pages(const chunk_arena_t *arena) {
  if (arena == nullptr) return 0;
  int32_t sum = 0;
  for (int32_t i = 0; i <= arena->current_block; i++) {
    // Every block is at least one normal block long.
    const volatile int8_t *block = reinterpret_cast<const volatile int8_t *>(arena->blocks[i]);
    for (int64_t offset = 0; offset < kChunkArenaBlockSize; offset += 4096) sum += block[offset];
  }
  return sum;
}
