// Bump allocator over 256 KiB blocks, freed as a whole.
//
// Pieces are handed out back to back from the current block; a request that
// does not fit the rest of it starts a new block, and the rest is never used.
// A request larger than a block gets a block of exactly its size to itself.
// Memory is neither zeroed nor aligned beyond what earlier request sizes
// give, and pieces are never freed one by one; a mark taken earlier lets
// the arena take back, at once, everything handed out after it (its blocks
// are kept for the pieces that follow).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t kChunkArenaBlockSize = 0x40000;

struct chunk_arena_t {
  int32_t table_capacity;  // entries the block tables can hold
  int32_t current_block;   // index of the block being filled
  int64_t used;            // bytes handed out from the current block
  uint8_t **blocks;        // blocks 0 to current_block, then the kept ones
  int64_t *block_sizes;    // the size of each block
  int32_t block_count;     // blocks held: in use, and kept after a release
};

// A place in the arena: the block being filled and the bytes handed out
// from it.
struct chunk_arena_mark_t {
  int32_t block;
  int64_t used;
};

// New arena with a one-entry table and one block.
chunk_arena_t *chunk_arena_new();
// n bytes from the arena; never null (an exhausted heap ends the process
// with status 69).
void *chunk_arena_alloc(chunk_arena_t *arena, size_t n);
// The arena's place now.
chunk_arena_mark_t chunk_arena_mark(const chunk_arena_t *arena);
// Bytes taken since mark: those handed out, the unused ends of the blocks
// left behind, and every block started since at its normal size (a larger
// one counts as a normal one).
int64_t chunk_arena_bytes_since(const chunk_arena_t *arena, chunk_arena_mark_t mark);
// Takes back everything handed out since mark, which must have been taken
// from this arena and not released past: the next piece starts where the
// mark stood, and the blocks started after it serve the pieces that follow
// (a block larger than normal is freed). Pieces handed out after the mark
// must no longer be used.
void chunk_arena_release(chunk_arena_t *arena, chunk_arena_mark_t mark);
// Frees the kept blocks and shrinks the block table to the blocks in use.
void chunk_arena_trim(chunk_arena_t *arena);
// Frees every block, the table and the arena (null allowed); returns null.
chunk_arena_t *chunk_arena_free(chunk_arena_t *arena);
// Reads one byte per 4096-byte page of the first 256 KiB of every block in
// use, faulting the pages in; returns the sum of those bytes taken as
// signed, 0 for a null arena.
int32_t chunk_arena_touch_pages(const chunk_arena_t *arena);
