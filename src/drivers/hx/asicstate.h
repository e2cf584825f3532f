// AsicState: the one global record of the HX chip layer, alive as long as the library.
// The transport fields belong to the USB access layer (asicusb), the register mirror to
// the register layer (asicreg), the clock, shading and gamma fields to the controller
// initialisation (asicinit). AsicConfig is the built-in controller configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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

// The scan parameter record: filled by the HX command object for every scan and
// programmed into the controller by AsicProgramScan (asicscan).
struct AsicScanParams {
  uint32_t startX = 0;  // first pixel, at the optical resolution
  uint32_t startY = 0;  // distance to the first line, at the optical resolution
  uint32_t width = 0;   // pixels per line, at the scan resolution
  uint32_t lines = 0;
  uint16_t xDpi = 0;
  uint16_t yDpi = 0;
  uint8_t mono = 0;    // 1: one channel, 0: three
  uint8_t filter = 0;  // channel of a one-channel scan
  uint8_t bitsPerSample = 8;
  float scanExpLperiod = 0.0f;  // line period, ms
  float scanExp0 = 0.0f, scanExp1 = 0.0f, scanExp2 = 0.0f;
  float scanExpDummy = 0.0f;
  uint8_t pixelMode = 1;  // 1, 2, 4 or 8
  uint8_t dummyLines = 0;
  uint8_t stationary = 0;
  uint8_t register2Bit5 = 0;  // the carriage returns home by itself after the scan
  uint8_t register2Bit6Mode = 0;
  uint8_t colourShift = 0;  // correct the colour line shift in software
  uint8_t shadingOn = 0;
  uint8_t register5Bit3 = 0;
  uint8_t register6Mode = 0;
  uint8_t feederMode = 0;
  uint8_t backwardScan = 0;
  uint8_t register23Mode = 0;
  uint8_t doubleRead = 0;  // each line read twice (colour and infrared)
  uint8_t infraredPass = 0;
  uint8_t bitOutput = 0;
  uint32_t scanStepType = 1;
  uint32_t fastStepType = 1;
  uint8_t motorCurrentScan = 14;
  uint8_t motorCurrent = 14;
  float movePps = 0.0f;
  uint8_t forceBackward = 0;

  // Programs the controller for this scan (AsicProgramScan). 1 on success.
  int AsicSetupScan();
};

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

  // Motors (asicmotor).
  uint32_t scanStepType = 0;
  uint32_t fastStepType = 0;
  uint32_t stepFactor = 0;
  uint32_t slopeSum = 0;       // total of the scan slope entries x step factor
  uint32_t lastStep = 0;       // last scan slope entry x step factor
  uint16_t lastStepValue = 0;  // last scan slope entry
  // Set while the threaded image read runs: a new scan slope then rewrites the line period.
  int32_t imageReadRunning = 0;

  // Scan programming (asicscan).
  AsicScanParams scanParams;
  uint32_t tgLinePeriod = 0;  // line period in pixel clocks, truncated
  uint32_t linePeriod = 0;    // the same rounded; registers 125-127
  uint8_t pixelMode = 0;
  int32_t dummyLines = 0;
  int32_t dummyLinesPlusOne = 0;
  uint16_t exposureBase = 0;
  uint8_t lineMode = 0;
  uint32_t bytesPerLine = 0;
  uint32_t bytesRemaining = 0;
  int32_t doubleRead = 0;
  int32_t is16Bit = 0;
  int32_t useRing = 0;
  int32_t stationary = 0;
  uint16_t xDpi = 0;
  int32_t shiftLines = 0;
  int32_t ringLines = 0;
  int32_t ringPosition = 0;
  int32_t shiftOrder = 0;
  int32_t finalPps = 0;
  uint8_t alignLinePeriod = 0;  // set by the driver core before a scan
  uint32_t memorySegment = 0;   // length of one memory segment

  // Line reading (asicread): the colour-shift ring of ringLines lines (one buffer of
  // bytesPerLine x ringLines + 512 bytes; ring16's line step is bytesPerLine rounded down
  // to even) and the block just read with its read cursor.
  std::vector<uint8_t> ringBuffer;
  std::vector<uint8_t *> ring8;
  std::vector<uint16_t *> ring16;
  std::vector<uint8_t> blockBuffer;
  size_t ring8Cursor = 0;
  size_t ring16Cursor = 0;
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
