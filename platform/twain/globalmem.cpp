#include "globalmem.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#define TAVRO_GLOBALMEM_API __attribute__((visibility("default")))

namespace tavro::globalmem {
namespace {

struct Block {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
  unsigned locks = 0;
  bool fixed = false;
};

// A fixed block is found under its address. A movable block's handle is an odd token,
// never the data address: no allocation is at an odd address, so a token cannot be
// mistaken for a fixed block, and a caller cannot use a movable handle as a pointer.
struct Registry {
  std::mutex mutex;
  std::unordered_map<Handle, Block> blocks;
  uintptr_t next = 0x11;
};

Registry &TheRegistry() {
  static Registry *registry = new Registry;  // lives until the process ends
  return *registry;
}

Handle Alloc(size_t size, bool fixed) {
  if (size == 0) return nullptr;
  Block block;
  block.data.reset(new (std::nothrow) unsigned char[size]());
  if (!block.data) return nullptr;
  block.size = size;
  block.fixed = fixed;
  Registry &r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Handle h = block.data.get();
  if (!fixed) {
    h = reinterpret_cast<Handle>(r.next);
    r.next += 0x10;
  }
  r.blocks.emplace(h, std::move(block));
  return h;
}

}  // namespace

TAVRO_GLOBALMEM_API Handle AllocFixed(size_t size) {
  return Alloc(size, true);
}

TAVRO_GLOBALMEM_API Handle AllocMovable(size_t size) {
  return Alloc(size, false);
}

TAVRO_GLOBALMEM_API void *Lock(Handle handle) {
  Registry &r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.blocks.find(handle);
  if (it == r.blocks.end()) return nullptr;
  ++it->second.locks;
  return it->second.data.get();
}

TAVRO_GLOBALMEM_API bool Unlock(Handle handle) {
  Registry &r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.blocks.find(handle);
  if (it == r.blocks.end() || it->second.locks == 0) return false;
  --it->second.locks;
  return true;
}

TAVRO_GLOBALMEM_API size_t Size(Handle handle) {
  Registry &r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.blocks.find(handle);
  return it == r.blocks.end() ? 0 : it->second.size;
}

TAVRO_GLOBALMEM_API bool IsFixed(Handle handle) {
  Registry &r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.blocks.find(handle);
  return it != r.blocks.end() && it->second.fixed;
}

TAVRO_GLOBALMEM_API bool Free(Handle handle) {
  Registry &r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.blocks.erase(handle) == 1;
}

}  // namespace tavro::globalmem
