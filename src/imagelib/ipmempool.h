// The large-block memory pool. The DNG export lends the program's large work buffers to
// the pool before it writes a file, and the DNG writer's allocator takes every block of
// kLargeBlockMin bytes or more from it instead of asking the heap for more memory while
// those buffers are held. The pool carves blocks from the lent chunks, hands freed blocks
// out again whole, and never returns lent memory to the heap. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Free: the pointer is no block of the pool.
constexpr int IP_ERR_POOL_BLOCK_NOT_FOUND = 80002;

// Blocks of this size or more come from the pool.
constexpr size_t kLargeBlockMin = 0xA00001;

// One chunk handed to SetChunks.
struct CZEL_Mem_Chunk {
  void *pBase;
  uint32_t dwSize;
};

// An entry of the pool's lists. For a chunk, dwUsed counts the bytes carved from its start
// and bInUse is set once anything was carved; for a block, bInUse says whether it is handed
// out and dwUsed is 0.
struct CZEL_Mem_Entry {
  int bInUse;
  uint8_t *pBase;
  uint32_t dwSize;
  uint32_t dwUsed;
};

class CZEL_Mem_Pool {
 public:
  CZEL_Mem_Pool() = default;
  CZEL_Mem_Pool(const CZEL_Mem_Pool &) = delete;
  CZEL_Mem_Pool &operator=(const CZEL_Mem_Pool &) = delete;
  // Frees the owned chunks (never the lent ones), then empties every list.
  virtual ~CZEL_Mem_Pool();

  // Forgets every chunk and block, then lends the given chunks in their order. Returns 0.
  int SetChunks(std::vector<CZEL_Mem_Chunk> &&chunks);
  // First free block of at least n bytes, else a block carved from the first chunk with
  // room; null when nothing fits.
  void *Alloc(size_t n);
  // Marks the block *p free; 0, or 80002 when *p is no block. *p is null afterwards.
  int Free(void **p);
  // Empties all lists without freeing anything.
  void Clear();

  std::vector<CZEL_Mem_Entry> m_LentChunks;
  std::vector<CZEL_Mem_Entry> m_OwnedChunks;  // freed by the destructor (with std::free)
  std::vector<CZEL_Mem_Entry> m_LentBlocks;
  std::vector<CZEL_Mem_Entry> m_OwnedBlocks;
};

// The program's one pool (empty until the DNG export lends it the work buffers).
extern CZEL_Mem_Pool LargeBlockPool;
