// The chip steps of a threaded scan on the HX command object: lamp, phase table and
// carriage before the read (PrepareScanPosition), the scan record built from the
// window, the exposure plan and the front-end sets, programmed and started with its
// programming time in the step log (SetScanParameter), the line reads of the reader
// thread (ReadScanLines), and the scan end with the positions settled
// (FinishScanReturn). lastChipStatus carries a failed step to the reader and the finish.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>

#include "asicmotor.h"
#include "asicread.h"
#include "asicreg.h"
#include "asicscan.h"
#include "asicusb.h"
#include "chipdiag.h"
#include "clock.h"
#include "hxcommand.h"

namespace {

// Registers of the lamp outputs, the motor outputs and the sensor selection.
constexpr uint16_t kRegLampGpio = 25;      // b0, b1 lamp output enables (0 = on)
constexpr uint16_t kRegOutputEnable = 54;  // b2 motor outputs, b5-7 lamp outputs
constexpr uint16_t kRegOutputLevel = 51;   // b2 carriage/feeder, b5-7 lamp levels
constexpr uint16_t kRegHomeSelect = 55;    // b0: the moves stop at HOME2
constexpr uint16_t kRegHomeEnable = 56;    // b0
constexpr uint16_t kRegScanOption = 21;    // b5
constexpr uint16_t kRegMotorHold = 158;    // b0, b1
constexpr uint16_t kRegPhaseSelectOut = 187;
constexpr uint16_t kRegPhaseTableOut = 188;

// The carriage's way home before a scan: fast, far enough for any position, backward.
constexpr float kHomeMoveSpeed = 1666.67f;
constexpr uint32_t kHomeMoveSteps = 40000;
constexpr int kBackward = 0;

constexpr int kStartLinesEarly = 10;     // colour scans start this much before scanY
constexpr int kShiftedStartLines = 260;  // and this much more with shiftStartLine
constexpr uint32_t kLampSettleCap = 450;

void HomeMove() {
  AsicMoveMotor(kHomeMoveSpeed, kHomeMoveSteps, kBackward);
  if (!AsicWaitMotorStop()) MarkMotorMoveIncomplete();
}

bool SensorClear(int (*read)(int *)) {
  int value = 0;
  read(&value);
  return value == 0;
}

void Fatal() {
  AsicClose();
  ChipPrintf("......Test Error !!\n");
}

// Fills the scan record from the window, the plan and the flags.
void FillScanRecord(const HXCommand &cmd, AsicScanParams &p) {
  p = AsicScanParams();
  AsicState.scanXMotor =
      static_cast<int32_t>(static_cast<int64_t>(AsicState.scanX) * AsicConfig.opticalDpi / 600);
  p.startX = static_cast<uint32_t>(std::max(0, AsicState.scanXMotor));
  int startY = AsicState.scanY;
  if ((cmd.colorMode == 2 || cmd.colorMode == 4) && !AsicState.backwardScan) startY -= kStartLinesEarly;
  if (cmd.shiftStartLine) startY -= kShiftedStartLines;
  // A window that starts less than the early lines from home starts at home.
  p.startY = static_cast<uint32_t>(std::max(0, startY));
  p.width = static_cast<uint32_t>(AsicState.scanPixels);
  p.lines = static_cast<uint32_t>(AsicState.scanLines);
  p.xDpi = static_cast<uint16_t>(AsicState.windowXDpi);
  p.yDpi = static_cast<uint16_t>(AsicState.windowYDpi);
  p.mono = 0;
  p.filter = 0;
  p.bitsPerSample = static_cast<uint8_t>(AsicState.bitsPerSample);
  p.scanExpLperiod = AsicState.lampTiming[0];
  p.scanExp0 = AsicState.lampTiming[1];
  p.scanExp1 = AsicState.lampTiming[2];
  p.scanExp2 = AsicState.lampTiming[3];
  p.scanExpDummy = AsicState.lampTiming[4];
  p.pixelMode = 4;
  p.dummyLines = static_cast<uint8_t>(cmd.dummyLines);
  p.stationary = static_cast<uint8_t>(AsicState.stationaryScan);
  p.register2Bit5 = static_cast<uint8_t>(AsicState.autoReturn);
  p.register2Bit6Mode = 0;
  p.colourShift = 1;
  p.shadingOn = p.register5Bit3 = p.register6Mode = p.feederMode = 0;
  p.backwardScan = AsicState.backwardScan;
  p.register23Mode = static_cast<uint8_t>(AsicState.lampMode);
  p.doubleRead = AsicState.scanChannels == 1 ? 1 : 0;
  p.infraredPass = AsicState.scanChannels == 2 ? 1 : 0;
  p.bitOutput = 0;
  p.scanStepType = AsicState.fixedExposure && cmd.colorMode == 1 ? 4 : 2;
  p.fastStepType = 2;
  p.motorCurrentScan = 14;
  p.motorCurrent = 8;
  p.movePps = 1250.0f;
  p.forceBackward = 0;
  AsicState.flag77 = 0;
}

uint32_t ReadLineBytes(const AsicScanParams &p) {
  uint32_t bytes = static_cast<uint32_t>(p.bitsPerSample) * (p.mono ? 1u : 3u) / 8u * p.width;
  if (p.doubleRead) bytes *= 2;
  if (p.bitOutput) bytes /= 8;
  return bytes;
}

// The next change of the millisecond clock and the number of reads it took.
long NextClockEdge(long from, long *reads) {
  long n = 0, now;
  do {
    now = HXCommand::ReadClockMs();
    ++n;
  } while (now == from);
  if (reads) *reads = n;
  return now;
}

}  // namespace

long HXCommand::ReadClockMs() {
  long ms;
  do {
    ms = static_cast<long>(tavro::clock::TickCount());
  } while (ms == -1);
  return ms;
}

void HXCommand::AppendInitialStepLog(const char *text, bool overwrite) {
  const std::filesystem::path path = std::filesystem::path(AsicState.dataFolder) / "InitialStep.txt";
  std::FILE *f = std::fopen(path.c_str(), overwrite ? "w+" : "a+");
  if (!f) return;
  std::fprintf(f, "%s\n", text);
  std::fclose(f);
}

bool HXCommand::PrepareScanPosition() {
  if (!AsicWriteInitRegisters()) Fatal();
  AsicSetRegisterBits(kRegLampGpio, 0, 1, 0);
  AsicSetRegisterBits(kRegOutputEnable, 5, 3, 1);
  AsicSetRegisterBits(kRegOutputLevel, 5, 3, 7);
  AsicSetRegisterBits(kRegLampGpio, 1, 1, 0);
  AsicSetRegisterBits(kRegLamp, 4, 1, 1);
  AsicSetRegisterBits(kRegOutputEnable, 2, 1, 1);
  AsicSetRegisterBits(kRegOutputLevel, 2, 1, 0);
  if (!AsicWriteMotorTableB()) {
    ChipClose();
    ChipPrintf("......Test Error !!\n");
    return false;
  }
  AsicSetRegisterBits(kRegHomeEnable, 0, 1, 1);
  AsicSetRegisterBits(kRegHomeSelect, 0, 1, AsicState.home2Mode ? 1 : 0);

  if (!AsicState.backwardScan) {
    if (AsicState.home2Position == AsicState.carriagePosition) {
      const int d = BeginLinePastSensor();
      if (d > 0) {
        AsicState.scanY = BeginLineFromSensor(d);
      } else if (d == 0) {
        AsicState.scanY = 0;
      } else if (SensorClear(AsicReadInput3Select1)) {
        HomeMove();
        AsicState.carriagePosition = position = AsicState.home2Position;
      }
    } else if (!AsicState.home2Mode && SensorClear(AsicReadInput3)) {
      HomeMove();
    } else if (AsicState.carriagePosition != 0 && SensorClear(AsicReadInput3Select1)) {
      HomeMove();
      AsicState.carriagePosition = position = AsicState.home2Position;
    } else if (SensorClear(AsicReadInput3)) {
      HomeMove();
      AsicState.carriagePosition = position = 0;
    }
  }
  // A carriage that did not come to rest on its way is not scanned from.
  if (MotorMoveIncomplete()) return false;

  int lit = 0;
  if (!AsicReadLampOn(0, &lit) || (!lit && !AsicSelectLamp(0, 1))) Fatal();
  return true;
}

bool HXCommand::SetScanParameter() {
  cancel = 0;
  AsicSetRegisterBits(kRegHomeEnable, 0, 1, 1);
  if (AsicState.home2Mode) {
    AsicSetRegisterBits(kRegHomeSelect, 0, 1, 1);
  } else {
    AsicSetRegisterBits(kRegHomeSelect, 0, 1, 0);
    if (!AsicState.skipPreMove) {
      MotorMoveForwardEx(2000, 5, 0);
      DelayMs(500);
    }
  }
  SetIRLamp(0);

  AsicScanParams &p = AsicState.scanParams;
  FillScanRecord(*this, p);
  AsicState.carriagePosition -= static_cast<int32_t>(p.lines);
  AsicState.readLineBytes = ReadLineBytes(p);

  // The clock's step and the reads one step takes, to time the programming below the
  // clock's granularity.
  long reads = 0;
  const long a = NextClockEdge(ReadClockMs(), nullptr);
  const long b = NextClockEdge(a, &reads);
  const long c = NextClockEdge(b, nullptr);
  const double step = std::abs(static_cast<double>(b - a));

  lastChipStatus = p.AsicSetupScan();
  if (!lastChipStatus) return false;
  const long t = ReadClockMs();
  long after = 0;
  NextClockEdge(t, &after);
  const double ms = std::abs(static_cast<double>(t - c)) +
                    (reads > 0 ? step * static_cast<double>(std::max(0L, reads - after)) / reads : 0.0);
  char text[64];
  std::snprintf(text, sizeof text, "SetScanParameter time : %f ms", ms);
  AppendInitialStepLog(text, false);

  AsicSetRegisterBits(kRegScanOption, 5, 1, 0);
  if (AsicState.scanChannels == 2) {
    lastChipStatus = AsicSetAfeGain(AsicState.irGain[0], AsicState.irGain[1], AsicState.irGain[2]);
    if (lastChipStatus)
      lastChipStatus = AsicSetAfeOffset(AsicState.irOffset[0], AsicState.irOffset[1], AsicState.irOffset[2]);
  } else {
    lastChipStatus = AsicSetAfeGain(AsicState.scanGain[0], AsicState.scanGain[1], AsicState.scanGain[2]);
    if (lastChipStatus)
      lastChipStatus =
          AsicSetAfeOffset(AsicState.rgbOffset[0], AsicState.rgbOffset[1], AsicState.rgbOffset[2]);
  }
  if (!lastChipStatus) return false;

  uint32_t settle = static_cast<uint32_t>(static_cast<float>(p.lines) * p.scanExpLperiod / 1000.0f);
  settle *= p.dummyLines + 1u;
  if (AsicState.scanChannels == 1) settle *= 2;
  AsicSetRegister1Bit6(1);
  AsicSetLampSettle(std::min((settle + 10) * 30, kLampSettleCap));

  lastChipStatus = AsicStartScan();
  return lastChipStatus != 0;
}

int HXCommand::ReadScanLines(uint8_t *data, int lines) {
  const uint32_t bytes = AsicState.readLineBytes;
  AsicState.lineBuffer.reset(new (std::nothrow) uint8_t[bytes + kBlockSlack]);
  if (!AsicState.lineBuffer) {
    AsicEndScan();
    return 0;
  }
  AsicState.linesLeft = lines;
  while (AsicState.linesLeft > 0) {
    if (cancel) {
      lastChipStatus = 0;
      break;
    }
    AsicState.linesThisRead = 1;
    lastChipStatus = AsicReadScanLines(AsicState.lineBuffer.get(), 1);
    if (!lastChipStatus) break;
    std::copy_n(AsicState.lineBuffer.get(), bytes, data);
    data += bytes;
    --AsicState.linesLeft;
  }
  AsicState.lineBuffer.reset();
  return 1;
}

int HXCommand::FinishScanReturn() {
  if (!lastChipStatus) {
    AsicEndScan();
    return 0;
  }
  lastChipStatus = AsicEndScan();
  if (!lastChipStatus) return 0;
  // A motor that never reports its stop (a device gone, a stuck motor) within the
  // controller's limit does not within a second one: the scan ends as failed, and the
  // command's later moves are not started.
  lastChipStatus = AsicWaitMotorStop();
  if (!lastChipStatus) {
    MarkMotorMoveIncomplete();
    ChipPrintf("......Test Error !!\n");
    return 0;
  }
  if (AsicState.autoReturn) {
    AsicState.carriagePosition = position = AsicState.home2Mode ? AsicState.home2Position : 0;
    AsicState.backwardScan = 0;
  }
  AsicSetRegisterBits(kRegOutputEnable, 2, 1, 1);
  AsicSetRegisterBits(kRegOutputLevel, 2, 1, 1);
  AsicWriteRegister(kRegPhaseSelectOut, 0);
  AsicWriteRegister(kRegPhaseTableOut, 5);
  AsicSetRegisterBits(kRegMotorHold, 0, 1, 1);
  AsicSetRegisterBits(kRegMotorHold, 1, 1, 1);
  return 1;
}
