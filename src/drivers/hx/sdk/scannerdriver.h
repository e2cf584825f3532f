// ScannerDriver: the HX driver's one command object. Every command of ScannerDeviceIO
// runs as a method of the global g_ScannerDriver; Dispatch picks the handler by the
// command code. Handlers reach the scanner through the chip layer and the scanner
// procedures of ZEL_FwFunction.
#pragma once

#include <cstdint>

#include "commandtable.h"
#include "hxscanblock.h"
#include "scannerio.h"

class ScannerDriver {
 public:
  ScannerDriver() = default;
  ScannerDriver(const ScannerDriver &) = delete;
  ScannerDriver &operator=(const ScannerDriver &) = delete;

  // Runs one command. Called only from the one-at-a-time entry; unserved codes give 0.
  int Dispatch(int command, void *data);

  // Handlers, by command code.
  int OnLoadLibrary();                                    // 1
  int OnFreeLibrary();                                    // 2
  int FindFirstScanner(ScannerDescriptor *desc);          // 3
  int FindNextScanner(ScannerDescriptor *desc);           // 4
  int OpenScanner(ScannerDescriptor *desc);               // 5
  int GetDriverVersion(DriverVersionRequest *req);        // 6
  int UpdateFirmware(void *data);                         // 7
  int FilmEject(void *data);                              // 8: i16 side
  int FilmMoveFrame(void *data);                          // 9: {i16 direction; u16 count}
  int FilmMoveStep(void *data);                           // 10: {i16 direction; i16 steps}
  int FilmMoveCheck(void *data);                          // 11: {u16 direction}
  int GetFilmIndex(int32_t *index);                       // 12
  int GetFrameCount(int32_t *count);                      // 13
  int AutoFocus(AutoFocusBlock *block);                   // 14
  int GetFocusPosition(int32_t *pos);                     // 15
  int SetFocusPosition(int32_t pos);                      // 16
  int AutoExposure(uint16_t *exposure);                   // 17: 3 x u16
  LastErrorCode GetLastError();                           // 18
  int ScanLegacy(const void *body);                       // 19
  int SetHostData(const HostCallbackBlock *block);        // 20
  int GetScannerStatus(ScannerStatusBlock *block);        // 21
  int GetInquiryData(InquiryBlock *block);                // 22
  int AutoAlign();                                        // 23
  int GetModelCodes(ModelCodeListRequest *req);           // 24
  int SetMultiSample(uint8_t samples);                    // 25
  int MoveHolderBack();                                   // 26
  int DminAlignment(uint16_t *exposure);                  // 27: 3 x u16
  int Scan(HXScanBlock *block);                           // 32
  int GetScanExposure(uint16_t *exposure);                // 33: 3 x u16 out
  int Reserved34(void *data);                             // 34
  int GetFunctionInfo(FunctionInfoBlock *block);          // 35
  int Reset();                                            // 36
  int SetFilmIndex(int32_t index);                        // 38
  int Reserved41(void *data);                             // 41
  int VendorE804();                                       // 46
  int SetLogFolder(const char *folder);                   // 47: folder or null
  int SetWorkFolder(const char *folder);                  // 48
  int SetInfoBlock(void *data);                           // 49
  int GetInfoBlock(void *data);                           // 50
  int DoCalibration();                                    // 51
  int GetDefaultExposure(uint16_t *exposure);             // 63: 3 x u16 out
  int ScanDone();                                         // 64
  int LampOff();                                          // 65
  int MotorMove(MotorMoveBlock *block);                   // 1001
  int ReadCalibrationInfo(void *data);                    // 1002
  int FocusHome();                                        // 1003
  int FocusGoto();                                        // 1004
  int ReadShadingData(void *buffer);                      // 1005
  int StartScanRaw();                                     // 1006
  int GetExposureLimits(ParamBlock *block);               // 1008: 23 bytes out
  int DumpExposureLimits(const ParamBlock *block);        // 1009: 23 bytes in
  int GetScanCounter(int32_t *counter);                   // 1010
  int GetCounter2(void *data);                            // 1011
  int GetCounter3(void *data);                            // 1012
  int ClearScanCounter();                                 // 1013
  int ClearCounter2();                                    // 1014
  int ClearCounter3();                                    // 1015
  int ClearCounter0();                                    // 1016
  int GetStoredModelCode(uint8_t *code);                  // 1017
  int SetStoredModelCode(int code);                       // 1018
  int LoadCalibrationFiles(void *data);                   // 1020
  int GetParamBlock(ParamBlock *block);                   // 1021: 23 bytes out
  int SetParamBlock10(void *data);                        // 1022
  int GetParamBlock10(void *data);                        // 1023
  int ReadTable128(uint16_t *width);                      // 1025
  int SetScanCounter(int32_t counter);                    // 1030
  int MotorMoveEx(void *data);                            // 1032
  int RefreshFwState();                                   // 1036
  int SetNotifyCallback(const NotifyCallback *callback);  // 2000

  // The stored model code (device memory type 1, address 5) and the host detection,
  // which the device interface also uses while it opens the device.
  int ReadModelCode(uint8_t *code);
  int WriteModelCode(int code);
  int DetectHost();
};

// The library's one driver object, constructed at load.
extern ScannerDriver g_ScannerDriver;

// The library's command set (dispatch.cpp).
extern const CommandTable<ScannerDriver> kHXCommands;

// Library-wide: command 3 found the scanner and left the USB device open.
extern int g_bDeviceFound;
// Library-wide, set by DetectHost: the main program is in the current folder (set or
// cleared at each detection), and the factory test tool is (set, never cleared).
extern int g_bMainProgramFound;
extern int g_bFactoryTestTool;
