// The large-block memory pool: first-fit reuse of freed blocks, then carving from the
// chunks in list order.
#include "ipmempool.h"

#include <cstdlib>

CZEL_Mem_Pool LargeBlockPool;

namespace {

// The block of the lists that starts at p, lent blocks first.
CZEL_Mem_Entry *FindBlock(std::vector<CZEL_Mem_Entry> &lent, std::vector<CZEL_Mem_Entry> &owned,
                          const void *p) {
  for (std::vector<CZEL_Mem_Entry> *list : {&lent, &owned})
    for (CZEL_Mem_Entry &block : *list)
      if (block.pBase == p) return &block;
  return nullptr;
}

}  // namespace

CZEL_Mem_Pool::~CZEL_Mem_Pool() {
  for (CZEL_Mem_Entry &chunk : m_OwnedChunks) std::free(chunk.pBase);
  Clear();
}

int CZEL_Mem_Pool::SetChunks(std::vector<CZEL_Mem_Chunk> &&chunks) {
  Clear();
  for (const CZEL_Mem_Chunk &chunk : chunks)
    m_LentChunks.push_back(CZEL_Mem_Entry{0, static_cast<uint8_t *>(chunk.pBase), chunk.dwSize, 0});
  chunks.clear();
  return 0;
}

void *CZEL_Mem_Pool::Alloc(size_t n) {
  if (n > UINT32_MAX) return nullptr;
  const uint32_t size = static_cast<uint32_t>(n);

  for (std::vector<CZEL_Mem_Entry> *blocks : {&m_LentBlocks, &m_OwnedBlocks})
    for (CZEL_Mem_Entry &block : *blocks)
      if (!block.bInUse && block.dwSize >= size) {
        block.bInUse = 1;
        return block.pBase;
      }

  struct Kind {
    std::vector<CZEL_Mem_Entry> *chunks;
    std::vector<CZEL_Mem_Entry> *blocks;
  };
  for (Kind kind : {Kind{&m_LentChunks, &m_LentBlocks}, Kind{&m_OwnedChunks, &m_OwnedBlocks}})
    for (CZEL_Mem_Entry &chunk : *kind.chunks) {
      const uint32_t remaining = chunk.dwSize - chunk.dwUsed;
      if (remaining < size) continue;
      // A remainder under half the chunk goes with the block, so no sliver is left.
      const uint32_t half = static_cast<uint32_t>(chunk.dwSize * 0.5);
      const uint32_t take = (remaining - size < half) ? remaining : size;
      uint8_t *start = chunk.pBase + chunk.dwUsed;
      chunk.dwUsed += take;
      chunk.bInUse = 1;
      kind.blocks->push_back(CZEL_Mem_Entry{1, start, take, 0});
      return start;
    }
  return nullptr;
}

int CZEL_Mem_Pool::Free(void **p) {
  CZEL_Mem_Entry *block = FindBlock(m_LentBlocks, m_OwnedBlocks, *p);
  *p = nullptr;
  if (!block) return IP_ERR_POOL_BLOCK_NOT_FOUND;
  block->bInUse = 0;
  return 0;
}

void CZEL_Mem_Pool::Clear() {
  m_LentChunks.clear();
  m_OwnedChunks.clear();
  m_LentBlocks.clear();
  m_OwnedBlocks.clear();
}
