// Movable global memory, the way TWAIN hosts and sources hand containers and transfer
// buffers to each other: a handle that is locked to get its address and unlocked after
// use. The blocks are kept in one registry for the whole process (this layer is a shared
// library, so a host and the data source it loads see the same blocks); a lock of
// anything that is not a live handle fails instead of touching it.
#pragma once

#include <cstddef>

namespace tavro::globalmem {

typedef void *Handle;

// A zero-filled block of size bytes; null when it cannot be had (size 0 included).
Handle AllocZeroed(size_t size);
// The block's address, counting one lock; null when handle is not a live block.
void *Lock(Handle handle);
// Drops one lock; false when handle is not a live block or was not locked.
bool Unlock(Handle handle);
// The block's size, 0 when handle is not a live block.
size_t Size(Handle handle);
// Frees the block; false when handle is not a live block.
bool Free(Handle handle);

}  // namespace tavro::globalmem
