// Raw test scans of the HX command object, outside the threaded image read: one line of
// the current window (ScanLines), a full-window block with carriage pre-positioning
// (TestScanBlack), the white reference at the calibration position (ScanWhiteReference)
// and the focus test image (ScanFocusImage). The outer methods prepare lamp, outputs and
// carriage; the inner ones fill the scan record, program it, read it one line per request
// and hand the data back or write it as headerless files into the data folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

#include "asicmotor.h"
#include "asicread.h"
#include "asicreg.h"
#include "asicscan.h"
#include "asicusb.h"
#include "chipdiag.h"
#include "hxcommand.h"

namespace {

// Registers of the lamp and motor outputs.
constexpr uint16_t kRegLampGpio = 25;      // b0, b1 lamp output enables (0 = on)
constexpr uint16_t kRegOutputEnable = 54;  // b2 motor outputs, b5-7 lamp outputs
constexpr uint16_t kRegOutputLevel = 51;   // b2 carriage/feeder, b5-7 lamp levels

constexpr float kHomeMoveSpeed = 1666.67f;
constexpr uint32_t kHomeMoveSteps = 40000;
constexpr int kBackward = 0;
constexpr float kMotorBaseDpi = 5000.0f;
constexpr float kCarriageSpeed = 0.7f;

constexpr int kLinePixels = 7200;
constexpr int kWhiteLines = 20;
constexpr uint32_t kLineSlack = 512;

void Fatal() {
  AsicClose();
  ChipPrintf("......Test Error !!\n");
}

void LampOn() {
  AsicSetRegisterBits(kRegLampGpio, 0, 1, 0);
  AsicSetRegisterBits(kRegOutputEnable, 5, 3, 1);
  AsicSetRegisterBits(kRegOutputLevel, 5, 3, 7);
  AsicSetRegisterBits(kRegLampGpio, 1, 1, 0);
  AsicSetRegisterBits(kRegLamp, 4, 1, 1);
}

// The white lamp is lit, or lit now. False when the controller does not answer.
bool LampCheck() {
  int lit = 0;
  if (!AsicReadLampOn(0, &lit)) return false;
  return lit || AsicSelectLamp(0, 1);
}

void CarriageOutputs(int level) {
  AsicSetRegisterBits(kRegOutputEnable, 2, 1, 1);
  AsicSetRegisterBits(kRegOutputLevel, 2, 1, static_cast<uint8_t>(level));
}

// The wait at a scan's end, for the carriage's return among others, is not repeated: the
// longest return takes seconds, and a motor that still runs after the controller's limit
// (stuck) would only cost each repeat the same limit; the scan then counts as failed.
// Either wait that ends with the motor still running marks the command's moves as not
// completed.
bool WaitMotorStopped() {
  if (AsicWaitMotorStop()) return true;
  MarkMotorMoveIncomplete();
  return false;
}

void HomeMove() {
  AsicMoveMotor(kHomeMoveSpeed, kHomeMoveSteps, kBackward);
  WaitMotorStopped();
}

// The record fields every raw scan shares; the caller sets its own column after.
void FillCommon(AsicScanParams &p) {
  p = AsicScanParams();
  AsicState.scanXMotor =
      static_cast<int32_t>(static_cast<double>(AsicState.scanX) * AsicConfig.opticalDpi / 600);
  p.startX = static_cast<uint32_t>(std::max(0, AsicState.scanXMotor));
  p.mono = 0;
  p.filter = 0;
  p.bitsPerSample = static_cast<uint8_t>(AsicState.bitsPerSample);
  p.scanExpLperiod = AsicState.lampTiming[0];
  p.scanExp0 = AsicState.lampTiming[1];
  p.scanExp1 = AsicState.lampTiming[2];
  p.scanExp2 = AsicState.lampTiming[3];
  p.scanExpDummy = AsicState.lampTiming[4];
  p.pixelMode = 4;
  p.doubleRead = AsicState.scanChannels == 1 ? 1 : 0;
  p.infraredPass = AsicState.scanChannels == 2 ? 1 : 0;
  p.bitOutput = 0;
  p.shadingOn = p.register5Bit3 = p.register6Mode = p.feederMode = 0;
  p.fastStepType = 2;
  p.motorCurrentScan = 14;
  p.motorCurrent = 8;
  p.movePps = 1250.0f;
  AsicState.flag77 = 0;
}

// The window's record of the block and focus scans.
void FillWindow(AsicScanParams &p) {
  p.width = static_cast<uint32_t>(std::max(0, AsicState.scanPixels));
  p.lines = static_cast<uint32_t>(std::max(0, AsicState.scanLines));
  p.xDpi = static_cast<uint16_t>(AsicState.windowXDpi);
  p.yDpi = static_cast<uint16_t>(AsicState.windowYDpi);
  p.stationary = static_cast<uint8_t>(AsicState.stationaryScan);
  p.backwardScan = AsicState.backwardScan;
  p.register23Mode = static_cast<uint8_t>(AsicState.lampMode);
  p.scanStepType = static_cast<uint32_t>(AsicState.plannedStepType);
}

uint32_t LineBytes(const AsicScanParams &p) {
  uint32_t bytes = static_cast<uint32_t>(p.bitsPerSample) * (p.mono ? 1u : 3u) / 8u * p.width;
  if (p.doubleRead) bytes *= 2;
  if (p.bitOutput) bytes /= 8;
  return bytes;
}

uint32_t OutputPixels(const AsicScanParams &p) {
  return p.doubleRead ? 2 * p.width : p.width;
}

bool ProgramFrontEnd(const int32_t *gain, const int32_t *offset) {
  return AsicSetAfeGain(static_cast<uint16_t>(gain[0]), static_cast<uint16_t>(gain[1]),
                        static_cast<uint16_t>(gain[2])) &&
         AsicSetAfeOffset(static_cast<uint16_t>(offset[0]), static_cast<uint16_t>(offset[1]),
                          static_cast<uint16_t>(offset[2]));
}

std::filesystem::path DataFile(const char *name) {
  return std::filesystem::path(AsicState.dataFolder) / name;
}

struct FileCloser {
  void operator()(std::FILE *f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const std::filesystem::path &path) {
  return File(std::fopen(path.c_str(), "wb"));
}

// The line buffer of a scan: one line and the slack the reads may use.
std::unique_ptr<uint8_t[]> LineBuffer(uint32_t bytes) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes + kLineSlack]);
}

void PrintTransfer(uint32_t lines, uint32_t lineBytes, uint32_t startMs) {
  const uint32_t ms = NowMs() - startMs;
  const double bytes = static_cast<double>(lines) * lineBytes;
  ChipPrintf("\n Transfer size %d ", static_cast<int>(bytes));
  ChipPrintf("\n Transfer time %d ", static_cast<int>(ms));
  ChipPrintf("\n Transfer rate %f \n", ms ? bytes / 1024 / 1024 / ms * 1000 : 0.0);
}

// The text listing of one line: three bytes a listed pixel, whatever the sample depth.
void WriteLineCsv(const std::filesystem::path &path, const uint8_t *line, uint32_t pixels, uint32_t bytes) {
  File csv = OpenFile(path);
  if (!csv) return;
  for (uint32_t i = 0; i < pixels && 3 * i + 2 < bytes; ++i) {
    const uint8_t *v = line + 3 * i;
    std::fprintf(csv.get(), "R[%05d],    %04d,    G[%05d],    %04d,    B[%05d],    %04d,    \n", i, v[0], i,
                 v[1], i, v[2]);
  }
}

// Reads the record's lines one by one into the file, stopping before a line when cancel
// is set. True when every line arrived.
bool ReadLinesToFile(const AsicScanParams &p, uint8_t *buffer, uint32_t bytes, std::FILE *file,
                     const std::atomic<uint8_t> *cancel, uint32_t *read) {
  *read = 0;
  for (uint32_t line = 0; line < p.lines; ++line) {
    if (cancel && *cancel) return false;
    if (!AsicReadScanLines(buffer, 1)) return false;
    ChipPrintf(".");
    std::fwrite(buffer, 1, bytes, file);
    ++*read;
  }
  return true;
}

// Once the scan has started: reads its lines into the data file `name`, the cancel byte
// polled before each line, and prints the transfer. False, with the scan ended, when the
// line buffer or the file cannot be had or a line did not arrive.
bool ScanToDataFile(const AsicScanParams &p, const char *name, const std::atomic<uint8_t> *cancel) {
  const uint32_t bytes = LineBytes(p);
  std::unique_ptr<uint8_t[]> line = LineBuffer(bytes);
  File file = line ? OpenFile(DataFile(name)) : File();
  if (!file) {
    if (line) ChipPrintf("......File open error!!!\n");
    AsicEndScan();
    return false;
  }
  ChipPrintf("......press any key to cancel scan ..\n");
  const uint32_t start = NowMs();
  uint32_t read = 0;
  const bool complete = ReadLinesToFile(p, line.get(), bytes, file.get(), cancel, &read);
  PrintTransfer(read, bytes, start);
  file.reset();
  if (!complete) {
    AsicEndScan();
    return false;
  }
  return true;
}

}  // namespace

int BeginLinePastSensor() {
  // The begin line counts lines of the optical resolution, the sensor's position motor
  // base steps: the begin line is taken to base steps before the position comes off.
  return static_cast<int>(static_cast<float>(AsicState.scanY) / AsicConfig.opticalDpi * kMotorBaseDpi -
                          static_cast<float>(AsicState.home2Position));
}

int32_t BeginLineFromSensor(int pastSensor) {
  return static_cast<int32_t>(static_cast<float>(pastSensor) / kMotorBaseDpi * AsicConfig.opticalDpi);
}

void UseScanInfo() {
  const HXScanInfo &s = AsicState.scanInfo;
  AsicState.scanX = s.iScanXPos;
  AsicState.scanY = s.iScanBeginLine;
  AsicState.scanPixels = s.iPixels;
  AsicState.scanLines = s.iLines;
  AsicState.windowXDpi = s.iXRes;
  AsicState.windowYDpi = s.iYRes;
  AsicState.bitsPerSample = s.iDepth;
  AsicState.scanChannels = s.iColorMode;
  AsicState.autoReturn = s.iAutoReturn;
  AsicState.targetPosition = s.iCalibrationPosition;
  for (int c = 0; c < 3; ++c) {
    AsicState.rgbGain[c] = AsicState.refGain[c] = s.iGain[c];
    AsicState.irGain[c] = AsicState.refIrGain[c] = s.iGainIR[c];
    AsicState.rgbOffset[c] = AsicState.refOffset[c] = s.iOffset[c];
    AsicState.irOffset[c] = AsicState.refIrOffset[c] = s.iOffsetIR[c];
  }
}

bool HXCommand::ScanToFile(uint8_t *data, float, float, int index) {
  AsicScanParams &p = AsicState.scanParams;
  FillCommon(p);
  p.startY = 1;
  p.width = kLinePixels;
  p.lines = 1;
  p.xDpi = 600;
  p.yDpi = 5000;
  p.dummyLines = static_cast<uint8_t>(dummyLines);
  p.stationary = 1;
  p.register2Bit5 = 0;
  p.register2Bit6Mode = 0;
  p.colourShift = 1;
  p.backwardScan = 0;
  p.register23Mode = 0;
  p.forceBackward = 0;
  p.scanStepType = 2;
  const bool infrared = AsicState.scanChannels == 2;
  if (!p.AsicSetupScan()) return false;
  if (!ProgramFrontEnd(infrared ? AsicState.irGain : AsicState.rgbGain,
                       infrared ? AsicState.irOffset : AsicState.rgbOffset))
    return false;
  if (!AsicSelectLamp(0, lampSelect) || !AsicStartScan()) return false;

  const uint32_t bytes = LineBytes(p);
  std::unique_ptr<uint8_t[]> line = LineBuffer(bytes);
  if (!line) {
    AsicEndScan();
    return false;
  }
  File raw;
  if (saveDumps) {
    char name[64];
    std::snprintf(name, sizeof name, "out_x%u_y%u_d%u_%d.raw", OutputPixels(p), p.lines, p.bitsPerSample * 3u,
                  index);
    raw = OpenFile(DataFile(name));
    if (!raw) {
      ChipPrintf("......File open error!!!\n");
      AsicEndScan();
      return false;
    }
  }
  ChipPrintf("......press any key to cancel scan ..\n");
  const uint32_t start = NowMs();
  if (!AsicReadScanLines(line.get(), 1)) {
    AsicEndScan();
    return false;
  }
  if (saveDumps) {
    std::copy_n(line.get(), bytes, data);
    char name[64];
    std::snprintf(name, sizeof name, "ScanLineData_%d.csv", index);
    WriteLineCsv(DataFile(name), line.get(), OutputPixels(p), bytes);
    std::fwrite(line.get(), 1, bytes, raw.get());
  }
  PrintTransfer(p.lines, bytes, start);
  return AsicEndScan() != 0;
}

bool HXCommand::ScanWhiteFile() {
  AsicScanParams &p = AsicState.scanParams;
  FillCommon(p);
  p.startY = 0;
  p.width = kLinePixels;
  p.lines = kWhiteLines;
  p.xDpi = 600;
  p.yDpi = 5000;
  p.bitsPerSample = 16;
  const float e = AsicState.channelExposure[0];
  p.scanExp0 = e - 0.1f + 3.0f;
  p.scanExpLperiod = p.scanExp0 + 0.1f;
  p.scanExp1 = AsicState.lampTiming[2];
  p.scanExp2 = AsicState.lampTiming[3];
  p.scanExpDummy = 3.0f;
  p.dummyLines = 0;
  p.stationary = 1;
  p.register2Bit5 = 0;
  p.register2Bit6Mode = 1;
  p.colourShift = 0;
  p.backwardScan = 0;
  p.register23Mode = 0;
  p.forceBackward = 0;
  p.scanStepType = 2;
  AsicState.flag77 = 1;
  const bool infrared = AsicState.scanChannels == 2;
  if (!p.AsicSetupScan()) return false;
  if (!ProgramFrontEnd(infrared ? AsicState.refIrGain : AsicState.refGain,
                       infrared ? AsicState.refIrOffset : AsicState.refOffset))
    return false;
  if (!AsicSelectLamp(0, 1) || !AsicStartScan()) return false;

  const uint32_t bytes = LineBytes(p);
  std::unique_ptr<uint8_t[]> line = LineBuffer(bytes);
  char name[64];
  std::snprintf(name, sizeof name, "white_x%u_y%u.raw", OutputPixels(p), p.lines);
  File file = line ? OpenFile(DataFile(name)) : File();
  if (!file) {
    if (line) ChipPrintf("......File open error!!!\n");
    AsicEndScan();
    return false;
  }
  uint32_t read = 0;
  if (!ReadLinesToFile(p, line.get(), bytes, file.get(), nullptr, &read)) {
    AsicEndScan();
    return false;
  }
  file.reset();
  if (!AsicEndScan() || !WaitMotorStopped()) return false;
  CarriageOutputs(1);
  return true;
}

bool HXCommand::ScanBlockFile(float, float) {
  AsicScanParams &p = AsicState.scanParams;
  FillCommon(p);
  FillWindow(p);
  p.startY = static_cast<uint32_t>(std::max(0, AsicState.scanY));
  p.dummyLines = 0;
  p.register2Bit5 = static_cast<uint8_t>(AsicState.autoReturn);
  p.register2Bit6Mode = 0;
  p.colourShift = 1;
  p.forceBackward = 0;
  if (!p.AsicSetupScan()) return false;
  if (!ProgramFrontEnd(AsicState.rgbGain, AsicState.rgbOffset)) return false;
  if (!AsicStartScan()) return false;

  char name[64];
  std::snprintf(name, sizeof name, "out_x%u_y%u_b%u.raw", OutputPixels(p), p.lines, p.bitsPerSample * 3u);
  if (!ScanToDataFile(p, name, &cancel)) return false;
  if (!AsicEndScan() || !WaitMotorStopped()) return false;
  if (p.register2Bit5) {
    AsicState.carriagePosition = 0;
    position = 0;
    AsicState.backwardScan = 0;
  }
  CarriageOutputs(1);
  return true;
}

bool HXCommand::ScanFocusFile() {
  AsicScanParams &p = AsicState.scanParams;
  FillCommon(p);
  FillWindow(p);
  p.startY = 0;
  p.dummyLines = 2;
  p.register2Bit5 = 0;
  p.register2Bit6Mode = 0;
  p.colourShift = 0;
  p.forceBackward = 1;
  if (!p.AsicSetupScan()) return false;
  if (!ProgramFrontEnd(AsicState.rgbGain, AsicState.rgbOffset)) return false;
  FocusMotorOutputs();
  if (!AsicWriteMotorTableC()) {
    ChipClose();
    ChipPrintf("......Test Error !!\n");
    return false;
  }
  if (!AsicStartScan()) return false;

  if (!ScanToDataFile(p, "AutoFocusImage.raw", &cancel)) return false;
  const bool ended = AsicEndScan() != 0;
  return WaitMotorStopped() && ended;
}

int HXCommand::ScanLines(uint8_t *buffer, int channels) {
  bool ok = true;
  auto step = [&ok](bool result) {
    if (!result) {
      Fatal();
      ok = false;
    }
  };
  AsicState.scanInfo.iColorMode = channels;
  AsicState.scanX = AsicState.scanInfo.iScanXPos;
  // A sensor line is always read at 8 bits, whatever depth the last scan had.
  AsicState.bitsPerSample = 8;
  const HXScanInfo &s = AsicState.scanInfo;
  for (int c = 0; c < 3; ++c) {
    AsicState.rgbGain[c] = s.iGain[c];
    AsicState.irGain[c] = s.iGainIR[c];
    AsicState.rgbOffset[c] = s.iOffset[c];
    AsicState.irOffset[c] = s.iOffsetIR[c];
  }
  LampOn();
  step(LampCheck());
  AsicState.scanChannels = channels;
  step(LampCheck());
  step(ScanToFile(buffer, 3.1f, 3.0f, dumpIndex));
  AsicNoOperation();
  AsicWaitMotorStop();
  return ok ? 1 : 0;
}

bool HXCommand::TestScanBlack() {
  UseScanInfo();
  bool ok = true;
  if (!AsicWriteInitRegisters()) {
    Fatal();
    ok = false;
  }
  LampOn();
  SetIRLamp(0);
  CarriageOutputs(0);
  if (!AsicWriteMotorTableB()) {
    ChipClose();
    ChipPrintf("......Test Error !!\n");
    return false;
  }
  if (!AsicState.backwardScan && AsicState.home2Position == AsicState.carriagePosition) {
    // Standing at the holder sensor: a begin line past the sensor's position becomes its
    // distance past it; one short of it is left as it is while the sensor reads set.
    const int d = BeginLinePastSensor();
    if (d > 0) {
      AsicState.scanY = BeginLineFromSensor(d);
    } else if (d == 0) {
      AsicState.scanY = 0;
    } else {
      int home2 = 0;
      AsicReadInput3Select1(&home2);
      if (home2 == 0) HomeMove();
    }
  }
  if (!LampCheck()) {
    Fatal();
    ok = false;
  }
  if (!ScanBlockFile(3.1f, 3.0f)) {
    cancel = 0;
    Fatal();
    ok = false;
  }
  if (!AsicNoOperation()) {
    Fatal();
    ok = false;
  }
  SetIRLamp(1);
  return ok;
}

bool HXCommand::ScanWhiteReference(int type) {
  UseScanInfo();
  bool ok = true;
  LampOn();
  SetIRLamp(0);
  if (!LampCheck()) {
    Fatal();
    ok = false;
  }
  CarriageOutputs(0);
  if (!AsicWriteMotorTableB()) {
    ChipClose();
    ChipPrintf("......Test Error !!\n");
    return false;
  }
  const int target = AsicState.targetPosition;
  if (target != AsicState.carriagePosition) {
    int steps;
    if (target < AsicState.carriagePosition) {
      int home = 0;
      AsicReadInput3(&home);
      if (home == 0 && AsicState.carriagePosition != 0) HomeMove();
      // From home the target is the whole way.
      AsicState.carriagePosition = position = 0;
      steps = target;
    } else {
      steps = target - AsicState.carriagePosition;
    }
    if (steps > 0) {
      MotorMoveForward(steps, kCarriageSpeed);
      AsicWaitMotorStop();
    }
  }
  if (!LampCheck()) {
    Fatal();
    ok = false;
  }
  refColorFlag = type == 1 ? 1 : 0;
  refIrFlag = type == 2 ? 1 : 0;
  AsicState.scanChannels = type;
  if (!ScanWhiteFile()) {
    Fatal();
    ok = false;
  }
  AsicNoOperation();
  AsicWaitMotorStop();
  SetIRLamp(1);
  DelayMs(2000);
  return ok;
}

bool HXCommand::ScanFocusImage() {
  UseScanInfo();
  bool ok = true;
  if (!AsicWriteInitRegisters()) {
    Fatal();
    ok = false;
  }
  LampOn();
  FocusMotorOutputs();
  if (!AsicWriteMotorTableC()) {
    ChipClose();
    ChipPrintf("......Test Error !!\n");
    return false;
  }
  if (!LampCheck()) {
    Fatal();
    ok = false;
  }
  if (!ScanFocusFile()) {
    cancel = 0;
    Fatal();
    ok = false;
  }
  if (!AsicNoOperation()) {
    Fatal();
    ok = false;
  }
  return ok;
}
