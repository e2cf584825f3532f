// HXCommand: the device-operation layer of the HX driver library. Every lamp switch,
// motor move, sensor read, test scan, exposure plan and device-memory access is a method
// of this class, on the chip API of the layers below. Two instances live as long as the
// library: ScanCommand for the scanner procedures and DriverCommand for the driver's
// command handlers, the device interface and its reader thread. Both share AsicState,
// so chip state is common and the fields below are per instance.
//
// Methods return true (1) on success. A fatal step that fails closes the controller and
// prints "......Test Error !!\n" (chipdiag); plain register writes are not checked.
//
// The driver core knows some fields by its own names: m_iBalance are the three exposures
// in percent (exposureR, exposureG, exposureB), m_bLampSelect is lampSelect and
// m_bLineOutput is saveDumps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asicstate.h"

class HXCommand {
 public:
  HXCommand();
  virtual ~HXCommand();
  HXCommand(const HXCommand &) = delete;
  HXCommand &operator=(const HXCommand &) = delete;

  int resolutionClass = 7200;
  int position = 0;  // carriage position as read back from the controller
  int dummyLines = 0;
  int colorMode = 2;  // 1 for 16 bits per pixel, 4 for 48, 2 otherwise
  int m_iBalance[3] = {100, 100, 100};
  int &exposureR = m_iBalance[0];
  int &exposureG = m_iBalance[1];
  int &exposureB = m_iBalance[2];
  uint8_t reportFlag = 0;
  uint8_t lampSelect = 1;  // 1 lit; 0 for a dark line
  uint8_t &m_bLampSelect = lampSelect;
  uint8_t cancel = 0;
  uint8_t driverFlag = 0;
  uint8_t shiftStartLine = 0;
  uint8_t reservedA = 0, reservedB = 0;
  uint8_t refColorFlag = 0, refIrFlag = 0;
  int gpio16 = 0, gpio18 = 0, gpio17 = 0, gpio15 = 0;
  int homeSensor = 0, home2Sensor = 0, aflIn = 0, aflMid = 0, aflOut = 0, slideIn = 0, afTop = 0,
      afBottom = 0;
  int dumpIndex = 1;
  uint8_t saveDumps = 1;
  uint8_t &m_bLineOutput = saveDumps;
  int m_iScanMode = 0;  // set by the scanner procedures

  // Defaults, device and outputs.
  void InitDefaults();
  bool CheckDevice();
  bool CloseDevice();
  int SetLampPower(bool on);
  int SetLampAux(int value);
  int SetIRLamp(int value);
  int SetDataFolder(const char *path);
  int CallNoOperation();
  static int AbsValue(int v);

  // Exposure planning. ResetRegisters is the driver core's name for UpdateExposureTimes
  // and SetupScanRegisters its name for PlanExposureAndGain.
  int UpdateExposureTimes();
  void PlanExposureAndGain(int mode);
  void ResetRegisters();
  void SetupScanRegisters(int mode);

  // Line and test scans and the home move of the driver core.
  int ScanLines(uint8_t *buffer, int mode);
  bool TestScanBlack();
  int MotorMoveBack(float speed);
};

extern HXCommand ScanCommand;
extern HXCommand DriverCommand;

// The factory tool whose presence in the current folder makes InitDefaults initialise
// the controller.
inline constexpr const char *kFactoryToolFile = "Norvane.exe";

// The gain factor of a 6-bit front-end code and its inverse (exposure planning).
float GainFactor(int code);
int GainCode(float factor);
