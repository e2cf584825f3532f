// Controller initialisation of the HX chip layer: the initial register table, the
// analogue front-end defaults, RAM, clock and pixel-depth configuration, the shading
// memory banks, linear gamma tables and flat default shading tables. AsicInitChip runs
// after every open, before threaded and test scans and during the lamp warm-up; it may
// run any number of times on an open device.
#pragma once

#include <cstdint>

#include "asicstate.h"

inline constexpr int kAsicInitRegisterCount = 103;
extern const AsicRegisterPair kAsicInitRegisters[kAsicInitRegisterCount];

// AFE defaults, written in this order: configuration 0 and 1, gains R G B, offsets R G B.
inline constexpr uint16_t kAfeDefaults[8] = {0xD8, 0xF0, 0, 0, 0, 128, 128, 128};

// Control selectors of the clock requests.
inline constexpr uint8_t kControlSystemClock = 16;
inline constexpr uint8_t kControlMemoryClock = 19;

inline constexpr uint16_t kRegShadingBank0 = 208;  // 208 + i for the first areas
inline constexpr uint16_t kRegShadingBank3 = 213;  // 213 + i for areas 3 to 5 (dual)
inline constexpr uint8_t kFirstShadingBank = 10;
inline constexpr uint32_t kShadingBankBytes = 8192;
inline constexpr uint32_t kShadingMemoryBase = 0x10000000;

int AsicInitChip();
int AsicSetRamConfig(int ramSize, int mode);
int AsicSetSensorClock(int clockCode);
int AsicSetMemoryClock(int clockCode);
int AsicSetPixelDepth(int code);
int AsicFinishInit();
int AsicSetShadingBanks();
int AsicLoadLinearGamma(int direction);
int AsicLoadDefaultShading();
