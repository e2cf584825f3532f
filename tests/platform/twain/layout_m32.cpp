// Compiled with -m32 only: the layouts a 32-bit TWAIN host and source agree on.
#include "twain.h"

static_assert(sizeof(void *) == 4);
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(sizeof(TW_CAPABILITY) == 8);
static_assert(sizeof(TW_EVENT) == 6);
static_assert(sizeof(TW_USERINTERFACE) == 8);
static_assert(sizeof(TW_MEMORY) == 12);
static_assert(sizeof(TW_IMAGEMEMXFER) == 38);
