// Global memory, the way TWAIN hosts and sources hand containers, bitmaps and transfer
// buffers to each other. A block is either fixed, whose handle is the block's own address
// (a host may read it directly), or movable, whose handle is an opaque value that is
// locked to get the address and unlocked after use. The blocks are kept in one registry
// for the whole process (this layer is a shared library, so a host and the data source it
// loads see the same blocks); a lock of anything that is not a live handle fails instead
// of touching it.
#pragma once

#include <cstddef>

namespace tavro::globalmem {

typedef void *Handle;

// A zero-filled fixed block of size bytes: the handle is its address. Null when it cannot
// be had (size 0 included).
Handle AllocFixed(size_t size);
// A zero-filled movable block of size bytes; null when it cannot be had (size 0 included).
Handle AllocMovable(size_t size);
// The block's address, counting one lock (a fixed block's address is its handle); null
// when handle is not a live block.
void *Lock(Handle handle);
// Drops one lock; false when handle is not a live block or was not locked.
bool Unlock(Handle handle);
// The block's size, 0 when handle is not a live block.
size_t Size(Handle handle);
// True for a live fixed block.
bool IsFixed(Handle handle);
// Frees the block, fixed or movable; false when handle is not a live block.
bool Free(Handle handle);

}  // namespace tavro::globalmem
