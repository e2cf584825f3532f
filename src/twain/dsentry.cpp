// DS_Entry: the one export of the TavroScope data source. Every call goes to the one
// source object, which lives as long as the library is loaded; nothing thrown inside
// ever reaches the host (TWBase::Entry tells it as the triplet's failure).
#include "twbase.h"

namespace {
TWBase g_source;
}

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY *origin, TW_UINT32 group,
                                                                     TW_UINT16 dat, TW_UINT16 msg,
                                                                     TW_MEMREF data) {
  return g_source.Entry(origin, group, dat, msg, data);
}

static_assert(std::is_same_v<decltype(&DS_Entry), DSENTRYPROC>);
