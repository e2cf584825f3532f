// HXCommand: the device-operation layer of the HX driver library. Every lamp switch,
// motor move, sensor read, test scan, exposure plan and device-memory access is a method
// of this class, on the chip API of the layers below. Two instances live as long as the
// library: ScanCommand() for the scanner procedures and DriverCommand() for the driver's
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
#include <atomic>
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
  std::atomic<uint8_t> cancel{0};  // set by the command thread, read between lines
  uint8_t driverFlag = 0;
  uint8_t dminSection = 0;  // raised by the D-min colour balance while it runs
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
  // Whether the last CheckDevice found a controller to open (its check may still have
  // failed): a find tells a scanner that failed from no scanner at all.
  bool DeviceSeen() const { return m_bDeviceSeen; }
  virtual bool CloseDevice();
  virtual int SetLampPower(bool on);
  int SetLampAux(int value);
  virtual int SetIRLamp(int value);
  int SetDataFolder(const char *path);
  int CallNoOperation();
  static int AbsValue(int v);

  // Exposure planning. ResetRegisters is the driver core's name for UpdateExposureTimes
  // and SetupScanRegisters its name for PlanExposureAndGain.
  int UpdateExposureTimes();
  void PlanExposureAndGain(int mode);
  virtual void ResetRegisters();
  void SetupScanRegisters(int mode);

  // Motor moves (hxmotors). Speeds x are milliseconds per step.
  bool MotorMoveForward(int n, float x);
  bool MotorMoveBackward(int n, float x);
  bool MotorMoveForwardEx(int n, float x, int flag);
  virtual int MotorMoveBack(float x);
  bool MotorMoveBackToSensor(float x);
  bool MotorMoveBackwardEx(int stopAtHome2, float x, int readBack);
  bool MotorOutputsOn();
  bool MotorStop();
  bool MotorRelease();
  bool FocusMotorMove(int n, float x);
  bool FocusMoveToTop(int n, float x, int leave);
  bool FocusMoveTo(int n, float x);
  bool FilmMotorPrepare();
  bool FilmMotorStep() { return FilmMotorPrepare(); }  // the driver core's name
  bool FilmMotorForward(int n, float x);
  bool FilmMotorBackward(int n, float x);
  bool FilmMotorEject(float x);
  bool FilmFeedToMidSensor(int n, float x);
  bool FilmFeedToOutSensor(int n, float x);
  bool SlideFeed(int type);

  // Sensors, status parts and sequences (hxsensors). A failed register read makes a
  // sensor read return false and leaves the fields and the holder state as they were.
  bool ReadHome2Sensor();
  bool ReadAFLOutSensor(int *out);
  bool ReadAFLInSensor(int *out);
  bool ReadAFLMidSensor(int *out);
  bool ReadAFLInMidSensors();
  bool ReadAFTopSensor(int *out);
  bool ReadSlideInSensor(int *out);
  bool ReadSlideFeedSensor();
  bool ReadSlideUpSensor();
  void ReadFilmSensors();
  bool ReadSlideState();
  bool ReadFilmState();
  bool ReadExtraStatus();
  bool ReadGpio15To18();
  bool LoadFilm(int mode);
  bool PositionInsertedFilm(float x);
  int SlideMotorOn();
  int SlideMotorOff();
  bool SlideFeedIn();
  bool SlideFeedInOut();

  // Device memory and the register dump (hxmemory).
  bool WriteDeviceMemory(const uint8_t *data, int address, int length, int type);
  bool ReadDeviceMemory(uint8_t *data, int address, int length, int type);
  int DumpRegisters(int infrared);

  // The threaded scan (hxscanread): positioning before the read, programming and start,
  // line reads on the reader thread, and the finish after it. PrepareScanPosition and
  // FinishScanReturn run on the command thread, the other two on the reader thread.
  bool PrepareScanPosition();
  bool SetScanParameter();
  int ReadScanLines(uint8_t *data, int lines);
  int FinishScanReturn();
  static long ReadClockMs();
  void AppendInitialStepLog(const char *text, bool overwrite);

  // Raw test scans (hxrawscan): one line, a full-window block, the white reference and
  // the focus image, read line by line and handed back or written as headerless files
  // into the data folder. The window, the front-end sets and the positions come from the
  // driver core's scan-state record (UseScanInfo). A failing chip step closes the
  // controller and prints "......Test Error !!\n"; the outer methods then go on and
  // answer false.
  virtual int ScanLines(uint8_t *buffer, int channels);
  virtual bool TestScanBlack();
  bool ScanWhiteReference(int type);  // 0 colour, 1 colour with infrared, 2 infrared
  bool ScanFocusImage();
  bool ScanToFile(uint8_t *data, float, float, int index);
  bool ScanWhiteFile();
  bool ScanBlockFile(float, float);
  bool ScanFocusFile();

 private:
  bool m_bDeviceSeen = false;
  // The sensor reads that give a value: set-up, read, field.
  bool ReadSensorValue(int select, uint16_t reg, uint8_t bit, int *value);
};

// The result of the last chip step of a scan or motor release (0 failure).
extern std::atomic<int> lastChipStatus;

// The two instances: ScanCommand for the scanner procedures, DriverCommand for the
// command handlers, the device interface and its reader thread. Tests of the driver core
// that run without a controller install a recording subclass in their place (the
// device operations marked virtual above are the ones it replaces); null restores the
// library's own objects.
HXCommand &ScanCommand();
HXCommand &DriverCommand();
void InstallCommandObjects(HXCommand *scan, HXCommand *driver);

// The focus motor's outputs, as a focus move sets them up (hxmotors).
void FocusMotorOutputs();

// A move whose wait for the motor ended with the motor still running (a motor that never
// came to rest within the chip layer's limit) marks the driver command it belongs to: the
// later moves of that command are not started (each would wait out the same limit with
// nothing moving), and the command ends as failed. Each driver command starts unmarked.
// The scans' own waits for the carriage mark the command the same way.
bool MotorMoveIncomplete();
void MarkMotorMoveIncomplete();
void ClearMotorMoveIncomplete();

// Copies the driver core's scan-state record into the chip state the raw scans read:
// window, depth, line mode, return flag, front-end sets and the calibration position.
void UseScanInfo();

// The distance of the begin line (AsicState.scanY, lines of AsicConfig.opticalDpi) past
// the holder sensor's position (AsicState.home2Position, motor base steps, 5000 an inch),
// in motor base steps, truncated; and the begin line, in lines of the optical resolution,
// of a positive distance. The scans standing at the sensor position use it (hxrawscan,
// hxscanread).
int BeginLinePastSensor();
int32_t BeginLineFromSensor(int pastSensor);

// The factory tool whose presence in the current folder makes InitDefaults initialise
// the controller.
inline constexpr const char *kFactoryToolFile = "Norvane.exe";

// The gain factor of a 6-bit front-end code and its inverse (exposure planning).
float GainFactor(int code);
int GainCode(float factor);
