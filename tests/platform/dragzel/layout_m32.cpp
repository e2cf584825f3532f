// Compiled with -m32 only: the parameter record's 32-bit layout, where its field names
// give the offsets, and the size the header names.
#include <cstddef>

#include "dragzel.h"

static_assert(sizeof(void *) == 4, "compile with -m32");
static_assert(sizeof(DRAGImageRef) == 32);
static_assert(offsetof(DRAGParams, reserved28) == 28);
static_assert(offsetof(DRAGParams, readRows) == 32);
static_assert(offsetof(DRAGParams, pass) == 52);
static_assert(offsetof(DRAGParams, statisticsSource) == 56);
static_assert(offsetof(DRAGParams, reserved120) == 120);
static_assert(offsetof(DRAGParams, source) == 124);
static_assert(offsetof(DRAGParams, destination) == 220);
static_assert(offsetof(DRAGParams, rocOn) == 252);
static_assert(offsetof(DRAGParams, reserved268) == 268);
static_assert(offsetof(DRAGParams, reserved280) == 280);
static_assert(sizeof(DRAGParams) == 284 && DRAG_PARAMS_SIZE == 284);
