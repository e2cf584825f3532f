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

// The chip layer's scan-state record: the fields the driver core writes or reads.
struct HXScanInfo {
  int iScanXPos = 0;       // start pixel, sensor pixels
  int iScanBeginLine = 0;  // start line
  int iPixels = 0;         // width at the scan resolution
  int iLines = 0;          // height at the scan resolution
  int iXRes = 0;
  int iYRes = 0;
  int iDepth = 8;       // bits per sample, 8 or 16
  int iColorMode = 0;   // 0 colour or white only, 1 colour and infrared, 2 infrared line
  int iAutoReturn = 0;  // 1: the carriage comes back to its start when the read ends
  int bKeepBeginLine = 0;
  int iMotorGap = 0;
  int iGain[3] = {0, 0, 0};  // live analogue gain codes, 0 to 63
  int iGainIR[3] = {0, 0, 0};
  int iOffset[3] = {0, 0, 0};  // live offset codes, 9-bit sign-magnitude
  int iOffsetIR[3] = {0, 0, 0};
  float fExposure[3] = {3.1f, 3.1f, 3.1f};  // live exposures, ms
  float fExposureIR[3] = {3.1f, 3.1f, 3.1f};
  // The calibrated triples of the last calibration.
  int m_iCalibExpo[3] = {0, 0, 0};
  int m_iCalibGain[3] = {0, 0, 0};  // calibrated white gains
  int m_iCalibDCOffset[3] = {0, 0, 0};
  int m_iCalibExpoIR[3] = {0, 0, 0};
  int m_iCalibGainIR[3] = {0, 0, 0};
  int m_iCalibDCOffsetIR[3] = {0, 0, 0};
  int iEdgeOffset = 0;
  // Motor steps, 0 = home. The carriage position and the holder-sensor position
  // (iCarriagePosition, iSensorPosition) are the chip's own: AsicState.carriagePosition
  // and AsicState.home2Position.
  int iStartScanPosition = 0;    // start line offset away from the sensor position
  int iSensorStartPosition = 0;  // start line offset at the sensor position
  int iCalibrationPosition = 0;  // the calibration area
  int iOrgStartLine = 0;         // the holder's start line as the 5000-line test scan found it
  float fScanExpLperiod = 0.0f;
  float fScanExp[3] = {0.0f, 0.0f, 0.0f};
  float fScanExpDummy = 0.0f;
  // Set by the driver core's scan command and passes for the next scan: the block's film
  // type, film media and colour mode, the multi-sample byte, the normal exposure set R,
  // G, B with its x3 and x0.8 sets, and the infrared maximum exposures.
  uint8_t filmType = 0;
  uint8_t filmMedia = 0;
  int blockColourMode = 0;
  uint8_t bMultiSample = 0;
  int normalExposure[3] = {0, 0, 0};
  int highExposure[3] = {0, 0, 0};
  int lowExposure[3] = {0, 0, 0};
  int irMaxExposure[3] = {0, 0, 0};
};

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
  uint8_t skipPreMove = 0;      // set: the scan starts without the 2000-step move and its wait
  // Set by a move or a scan's wait that ended with the motor still running; the driver
  // command it belongs to starts no further move (hxmotors).
  uint8_t moveIncomplete = 0;
  uint32_t memorySegment = 0;  // length of one memory segment

  // Line reading (asicread): the colour-shift ring of ringLines lines (one buffer of
  // bytesPerLine x ringLines + 512 bytes; ring16's line step is bytesPerLine rounded down
  // to even) and the block just read with its read cursor.
  std::vector<uint8_t> ringBuffer;
  std::vector<uint8_t *> ring8;
  std::vector<uint16_t *> ring16;
  std::vector<uint8_t> blockBuffer;
  size_t ring8Cursor = 0;
  size_t ring16Cursor = 0;

  // The HX command objects' shared state (hxcommand): scan window and mode, exposure
  // plan, front-end gain and offset sets, positions, holder and film state, data folder.
  int32_t windowXDpi = 0;
  int32_t windowYDpi = 0;
  int32_t scanX = 0;       // first pixel at 600 dpi
  int32_t scanXMotor = 0;  // the same at the optical resolution
  int32_t scanY = 0;
  int32_t scanPixels = 0;
  int32_t scanLines = 0;
  int32_t bitsPerSample = 0;
  int32_t bitsSpare = 0;
  int32_t stationaryScan = 0;
  int32_t autoReturn = 0;
  uint8_t backwardScan = 0;
  int32_t plannedStepType = 0;
  int32_t lampMode = 0;      // 0 single, 1 split, 2 staggered
  int32_t scanChannels = 0;  // 0 colour, 1 colour with infrared, 2 infrared only
  int32_t scanSpare = 0;
  float lampTiming[5] = {};  // ms: line period, the three colours, the fourth time
  uint8_t home2Mode = 0;
  int32_t scanGain[3] = {};
  float channelExposure[3] = {};  // ms
  float exposureSpare[9] = {};
  uint8_t fixedExposure = 0;
  int32_t fixedExposurePercent = 0;
  int32_t rgbGain[3] = {}, irGain[3] = {}, refGain[3] = {}, refIrGain[3] = {};
  int32_t rgbOffset[3] = {}, irOffset[3] = {}, refOffset[3] = {}, refIrOffset[3] = {};
  int32_t frameIndex = 0;
  uint8_t frameCount = 0;  // the frame-count byte of the status record; the chip keeps it at 0
  int32_t holderState = 0;
  uint8_t filmAtFirstFrame = 0, filmAtLastFrame = 0, filmEndReached = 0;
  uint8_t filmCleared = 0, filmBackedOff = 0;
  uint8_t filmReversed = 0;  // film strip taken in by the driver core's load procedure
  uint8_t flagBytes[11] = {};
  int32_t aflInSeen = 0;  // film-entry state of the last film move: 2 film seen, 0 not
  int32_t lastAflIn = 0;
  int32_t filmMoveFlag = 0;         // loader state: 1 once the mid sensor saw film without the entry sensor
  int32_t lastFrameEntryState = 0;  // aflInSeen as the last frame move left it
  int32_t flagSpare = 0;
  int32_t focusPosition = 0;
  int32_t focusBottomSteps = 0;
  int32_t focusSpare = 0;
  int32_t carriagePosition = 0;
  int32_t home2Position = 0;
  int32_t targetPosition = 0;  // where the white reference scan reads
  char dataFolder[260] = {};   // narrow, zero-terminated; raw dumps and the step log
  int32_t modelCode = 0;       // the open device's stored model code (device interface)

  // The threaded scan's line reads (hxscanread): bytes of one line as the controller
  // sends it, the lines of the current read and its one-line buffer.
  uint32_t readLineBytes = 0;
  int32_t linesLeft = 0;
  int32_t linesThisRead = 0;
  std::unique_ptr<uint8_t[]> lineBuffer;
  uint8_t flag77 = 0;

  // The driver core's scan-state record (its m_ScanInfo).
  HXScanInfo scanInfo;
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
