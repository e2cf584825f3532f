// The HX command objects: construction, defaults, the device check and the outputs that
// never fail towards the caller.
#include "hxcommand.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "asicreg.h"
#include "asicusb.h"
#include "chipdiag.h"

// The chip record first, then the two command objects whose constructors set its
// defaults: one translation unit fixes the order of their initialisation.
// They are made before, and so outlive, the driver core's objects of default priority,
// whose destructors still reach the scanner when the library unloads.
AsicStateRecord AsicState __attribute__((init_priority(1000)));
namespace {
HXCommand g_ScanCommand __attribute__((init_priority(1000)));
HXCommand g_DriverCommand __attribute__((init_priority(1000)));
HXCommand *g_pScanCommand = &g_ScanCommand;
HXCommand *g_pDriverCommand = &g_DriverCommand;
}  // namespace
std::atomic<int> lastChipStatus{1};

HXCommand &ScanCommand() {
  return *g_pScanCommand;
}
HXCommand &DriverCommand() {
  return *g_pDriverCommand;
}
void InstallCommandObjects(HXCommand *scan, HXCommand *driver) {
  g_pScanCommand = scan ? scan : &g_ScanCommand;
  g_pDriverCommand = driver ? driver : &g_DriverCommand;
}

namespace {

constexpr int kDefaultGain[3] = {39, 21, 34};
constexpr int kDefaultOffset[3] = {4, 36, 11};
constexpr float kDefaultLampTiming[5] = {3.1f, 3.0f, 0.5f, 0.5f, 0.01f};
constexpr float kNominalExposureMs = 3.1f;

// The scan window and mode defaults (set by the constructor and InitDefaults).
void SetScanDefaults() {
  AsicState.windowXDpi = 600;
  AsicState.windowYDpi = 5000;
  AsicState.scanY = 2100;
  AsicState.scanPixels = 7200;
  AsicState.scanLines = 4786;
  AsicState.bitsPerSample = 8;
  AsicState.bitsSpare = 0;
  AsicState.stationaryScan = 0;
  AsicState.autoReturn = 1;
  AsicState.backwardScan = 0;
  AsicState.plannedStepType = 2;
  AsicState.lampMode = 0;
  AsicState.scanChannels = 0;
  AsicState.scanSpare = 0;
}

void SetPlanDefaults() {
  std::copy(std::begin(kDefaultLampTiming), std::end(kDefaultLampTiming), AsicState.lampTiming);
  AsicState.home2Mode = 0;
  std::fill(std::begin(AsicState.scanGain), std::end(AsicState.scanGain), 0);
  std::fill(std::begin(AsicState.channelExposure), std::end(AsicState.channelExposure), kNominalExposureMs);
  std::fill(std::begin(AsicState.exposureSpare), std::end(AsicState.exposureSpare), kNominalExposureMs);
}

void SetFilmDefaults() {
  AsicState.frameIndex = 0;
  AsicState.holderState = 0;
  AsicState.filmAtFirstFrame = 0;
  AsicState.filmAtLastFrame = 0;
  AsicState.filmEndReached = 0;
  AsicState.focusPosition = 0;
  AsicState.focusBottomSteps = 80;
  AsicState.focusSpare = 0;
}

bool FactoryToolPresent() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return false;
  return std::filesystem::is_regular_file(folder / kFactoryToolFile, error);
}

}  // namespace

HXCommand::HXCommand() {
  SetScanDefaults();
  SetPlanDefaults();
  SetFilmDefaults();
  AsicState.filmCleared = 0;
  AsicState.filmBackedOff = 0;
  AsicState.filmReversed = 0;
  std::fill(std::begin(AsicState.flagBytes), std::end(AsicState.flagBytes), 0);
  AsicState.aflInSeen = 0;
  AsicState.filmMoveFlag = 0;
  AsicState.lastFrameEntryState = 0;
  AsicState.flagSpare = 0;
}

HXCommand::~HXCommand() = default;

void HXCommand::InitDefaults() {
  resolutionClass = 7200;
  lampSelect = 1;
  SetScanDefaults();
  if (FactoryToolPresent()) AsicWriteInitRegisters();
  SetPlanDefaults();
  for (int c = 0; c < 3; ++c) {
    AsicState.rgbGain[c] = AsicState.irGain[c] = AsicState.refGain[c] = AsicState.refIrGain[c] =
        kDefaultGain[c];
    AsicState.rgbOffset[c] = AsicState.irOffset[c] = AsicState.refOffset[c] = AsicState.refIrOffset[c] =
        kDefaultOffset[c];
  }
  dummyLines = 0;
  SetFilmDefaults();
  AsicState.carriagePosition = 0;
  position = 0;
  cancel = 0;
  reservedB = 0;
}

bool HXCommand::CheckDevice() {
  m_bDeviceSeen = false;
  if (!ChipOpen()) {
    ChipPrintf("......Device not found !\n");
    return false;
  }
  m_bDeviceSeen = true;
  if (!AsicWriteInitRegisters()) {
    ChipClose();
    ChipPrintf("......Test Error !!\n");
    return false;
  }
  return true;
}

int HXCommand::SetLampAux(int value) {
  AsicSetRegisterBits(53, 5, 1, 1);
  AsicSetRegisterBits(50, 5, 1, value ? 1 : 0);
  return 1;
}

int HXCommand::SetDataFolder(const char *path) {
  // Up to the terminator, at most one character less than the buffer, so the copy never
  // reads past a short caller's string and always ends in a terminator.
  const size_t n = path ? strnlen(path, sizeof(AsicState.dataFolder) - 1) : 0;
  std::memcpy(AsicState.dataFolder, path ? path : "", n);
  AsicState.dataFolder[n] = '\0';
  return 1;
}

int HXCommand::CallNoOperation() {
  if (!AsicNoOperation()) {
    AsicClose();
    ChipPrintf("......Test Error !!\n");
  }
  return 1;
}

int HXCommand::AbsValue(int v) {
  return v < 0 ? -v : v;
}
