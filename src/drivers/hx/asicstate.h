// AsicState: the one global record of the HX chip layer, alive as long as the library.
// The transport fields belong to the USB access layer (asicusb), the register mirror to
// the register layer (asicreg), the clock, shading and gamma fields to the controller
// initialisation (asicinit). AsicConfig is the built-in controller configuration.
#pragma once

#include <cstdint>
#include <memory>

#include "threads.h"
#include "usbscan.h"

// One entry of a register list and of the register mirror.
struct AsicRegisterPair {
  uint16_t reg;
  uint8_t value;
};
static_assert(sizeof(AsicRegisterPair) == 4, "register lists are passed as 4-byte entries");

inline constexpr int kAsicRegisterCount = 512;
inline constexpr int kAsicShadingAreas = 6;

struct AsicStateRecord {
  // Transport.
  AsicRegisterPair registerMirror[kAsicRegisterCount] = {};
  uint16_t deviceRelease = 0;
  uint8_t highSpeed = 0;
  uint16_t productId = 0;
  uint16_t vendorId = 0;
  // Serialises control requests. A request holds its own reference while it waits and
  // sends, so a mutex discarded after a time-out is released by its holder safely.
  std::shared_ptr<tavro::threads::RecursiveMutex> deviceMutex;
  std::unique_ptr<tavro::usbscan::Device> deviceHandle;  // the opened still-image device

  // Controller initialisation.
  float pixelTime = 0.0f;
  int32_t shadingGainScale = 0;
  int32_t shadingSize = 0;
  uint32_t shadingAddress[kAsicShadingAreas] = {};
  int32_t opticalDpi = 0;
};

extern AsicStateRecord AsicState;

// The built-in configuration of the controller; nothing changes it at run time.
struct AsicConfigRecord {
  int sensorLayout;  // colour layout of the sensor data: 0, 1 or 2
  int systemClock;   // clock code of register 11 bits 5-7 and control selector 16
  int memoryClock;   // clock code of control selector 19
  int pixelClocks;   // pixel-depth code of registers 20 and 6
  int opticalDpi;
  int gainMode;     // 8: shading gain scale 0x2000, else 0x4000
  int ramSize;      // RAM size code of register 11 bits 0-2
  int ramMode;      // 1, 2 or 3: register 8 bits 7 and 1
  int dualShading;  // 1: shading tables also go to a second set of areas
};

inline constexpr AsicConfigRecord AsicConfig = {1, 30, 30, 12, 2400, 4, 2, 1, 1};
