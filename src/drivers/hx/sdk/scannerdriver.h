// ScannerDriver: the HX driver's one command object. Every command of ScannerDeviceIO
// runs as a method of the global g_ScannerDriver; Dispatch picks the handler by the
// command code. Handlers reach the scanner through the chip layer and the scanner
// procedures of ZEL_FwFunction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "commandtable.h"
#include "hxscanblock.h"
#include "scannerio.h"

class CUSBInterface;

// The device status record that ReadStatus builds (8 bytes).
#pragma pack(push, 1)
struct DeviceStatus {
  uint16_t statusInput;   // 1 when the GPIO 16 input is set
  uint8_t frameIndex;     // current frame index
  uint8_t focusPosition;  // current focus position of the chip
  uint8_t frameCount;     // frame-count byte of the chip state
  uint8_t zero;
  uint8_t holder;      // holder state, bit 7 the keep-begin-line flag
  uint8_t statusByte;  // status byte of the chip command object
};
#pragma pack(pop)
static_assert(sizeof(DeviceStatus) == 8, "the status record has 8 bytes");

// Button bits of the status word of command 21 (HX line).
constexpr uint32_t kStatusEjectButton = 0x400;
constexpr uint32_t kStatusPreviousButton = 0x800;
constexpr uint32_t kStatusNextButton = 0x1000;

// Size of the scanner's inquiry record.
constexpr size_t kHXInquiryBytes = 164;

// Status codes that the open sets itself.
constexpr uint32_t kStatusLightTooBright = 0x100001;
constexpr uint32_t kStatusLightTooDark = 0x100002;
// Results of the warm-up and calibration procedures that the open maps to them.
constexpr int kFwLampTooDark = 2006;
constexpr int kFwCalibTooBright = 2101;
constexpr int kFwCalibTooDark = 2103;
// A move or test scan of the warm-up or the calibration that did not complete (a motor that
// never came to rest within the chip layer's limit): the procedure ends there, because every
// later step starts from where that one should have left the carriage, and the open ends
// without a status word of its own.
constexpr int kFwMoveIncomplete = 2901;
// The error word of a command whose motor move did not complete: the scanner's internal
// fault (hardware error, internal target failure), which switching it off and on clears.
constexpr uint32_t kStatusMotorStuck = kErrInternalFault;

// The open's steps that the scanner procedures own: the lamp warm-up with its position
// search, the gain and offset calibration (1 white, 2 infrared) and the shading
// calibration (pixels, lines, passes). Each answers 0 when it succeeded, else its result
// code. The library's own entries are the procedures; tests script them.
struct HXOpenSteps {
  std::function<int()> warmUp;
  std::function<int(int mode)> calibrate;
  std::function<int(int pixels, int lines, int passes)> shading;
};
// The library's own steps: the scanner procedures, and the shading calibration of the
// driver object given.
class ScannerDriver;
HXOpenSteps DefaultOpenSteps(ScannerDriver *driver);

class ScannerDriver {
 public:
  ScannerDriver();
  ~ScannerDriver();
  ScannerDriver(const ScannerDriver &) = delete;
  ScannerDriver &operator=(const ScannerDriver &) = delete;

  // Runs one command. Called only from the one-at-a-time entry; unserved codes give 0.
  int Dispatch(int command, void *data);
  // Opens the controller again when a failed chip step closed it while the scanner is
  // open (a command that reaches the device runs it first).
  void ReopenController();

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

  // Device commands (devicecommands.cpp): the status record, with the button logic when
  // asked; the host's progress notifications (type 1 begin, 2 end, 3 progress, 4 end of
  // all open kinds; kinds 1 to 3).
  int ReadStatus(DeviceStatus *out, bool buttons);
  void RunButtonLogic();
  void NotifyProgress(int type, int kind, unsigned value);

  // Scan passes and line delivery (scanpasses.cpp). Pass mode 0 normal, 1 preview type
  // (2 counts as 0). ScanToBuffer hands the whole image, width x height pixels of 3 bytes
  // (colour mode 3) or 6 (colour mode 7), to *image; on failure *image is empty.
  int RunStandardPass(HXScanBlock *block, int passMode);
  int RunInfraredPass(HXScanBlock *block, int passMode);
  int ScanToBuffer(HXScanBlock *block, int passMode, std::unique_ptr<uint8_t[]> *image);
  // The two delivering passes: one set-up and one read loop.
  int RunDeliveringPass(HXScanBlock *block, int passMode, bool infrared);
  void LogScanParameters(const HXScanBlock *block);
  void FinishPass();
  void ScanParkLine();
  void MapColourMode(int colourMode, uint8_t quality);
  void SetModeParameters(const HXScanBlock *block);
  // The direction of a pass from the holder state: sets the chip's return flag and
  // answers whether the pass runs in reverse. A film strip holder counts only in mode 1.
  bool PassDirection(int holder, int passMode);
  // The factory test mode: a factory tool sat in the current folder.
  static bool FactoryMode();

  // Auto focus (autofocus.cpp): the line of the focus image (one line a focus step, width
  // pixels of 8-bit R, G, B) at which red and green, on average sharper than blue, come
  // nearest to it. Writes the sharpness of every line to FocusStepValue.csv.
  uint8_t FindFocusStep(int width, int lines, const uint8_t *image);

  // Auto exposure (autoexposure.cpp): the brightest band of an 8-bit R, G, B image, the
  // first 7 adjacent columns with the largest red mean, and its green and blue means.
  static void MeasureLevels(const uint8_t *image, int width, int height, float *red, float *green,
                            float *blue);

  // Film-base balance, D-min alignment and auto align (alignment.cpp). The film-base
  // balance writes the exposures of the film base (film code 2 colour, 4 black and white)
  // to exposure; 1 once the status could be read.
  int DminColourBalance(uint16_t *exposure, int filmCode);
  static void HalveImage(const uint8_t *image, uint8_t *half, int width, int height, int halfWidth,
                         int halfHeight);
  // Moves the film as the frame analysis asks: s columns of the half-size image, a whole
  // frame forward when s reaches the full scan width. Answers 1
  // when a frame move was made (and succeeded), 0 after a step move or none, -1 when the
  // frame move failed.
  int MoveFromAnalysis(int32_t steps);
  // The D-min alignment's end: the exposures found reach the caller, m_wExposure and
  // m_iDminExposure, and the film moves as the analysis result steps asks (a frame forward
  // is followed by the auto align). 1, or 0 with the fallback exposures when the frame
  // move failed.
  int FinishDminAlignment(const uint16_t found[3], int32_t steps, uint16_t *exposure);

  // The stored model code (device memory type 1, address 5) and the host detection,
  // which the device interface also uses while it opens the device.
  int ReadModelCode(uint8_t *code);
  int WriteModelCode(int code);
  int DetectHost();

  // The stored alignment record in the scanner's parameter memory: the mark at 10, the
  // five position words at 11 to 19 and the flag word at 25. Each answers 1 when every
  // transfer succeeded (and, for the mark, the value read back matches).
  int ReadDeviceWord(int address, uint16_t *value);
  int WriteDeviceWord(int address, uint16_t value);
  int ReadStoreMark(uint8_t *mark);
  int WriteStoreMark(bool invalidate);
  int ReadStoreFlag(uint16_t *flag);
  int WriteStoreFlag(uint16_t flag);
  int LoadAlignment();
  int StoreAlignment();

  // The data folder (local application data + "TavroScope5"), written as wide text of at
  // most 260 characters with the terminator.
  void GetDataFolder(char16_t *path);

  // Driver logs and factory test mode (driverlog.cpp).
  void WriteModelLog();
  // Appends a line to the model log (m_szLogPath); a file that cannot be opened is skipped.
  void AppendModelLog(const char *text);
  void DumpChannelTable(std::FILE *file, unsigned short count, const unsigned short *values);
  void DetectFactoryTools(bool inOpen);
  // The model-log file name for the model code of the inquiry copy: as command 47 joins
  // it, and as the model-log writer does.
  const char *ModelLogName(bool writer) const;
  uint16_t InquiryModelCode() const;

  // Scan area and line geometry (scangeometry.cpp): the requested area in inches into the
  // chip's scan window, the window at the scan resolution (0 for a resolution of 0), the
  // line parameters, the focus motor and the pass's line tables.
  int SetScanArea(float left, float top, float right, float bottom, int flipY);
  int ApplyResolution();
  void ResetLineParams();
  int FocusToPosition(unsigned short position);
  void FreeShadingTables();

  // Line corrections and pixel kernels (linekernels.cpp). Colour modes: 3 8-bit R G B,
  // 7 16-bit R G B, 8 8-bit R G B I, 12 16-bit R G B I. They run in place over bands of
  // lines on several threads and allocate nothing.
  void ResampleShading(int infrared);
  void ApplyShading(uint8_t *data, int width, int lines, int colorMode, bool hold, int filmType);
  void CombineInfraredHalves(const uint8_t *raw, uint8_t *out, int colorMode, int width, int lines,
                             int *maxInfrared);
  void MirrorLinesRGB(uint8_t *data, int colorMode, int width, int lines);
  void MirrorLinesRGBI(uint8_t *data, int colorMode, int width, int lines);
  void InfraredToGrey(const uint8_t *data, uint8_t *grey8, uint16_t *grey16, int colorMode, int width,
                      int lines);
  void InfraredToGrey16(const uint16_t *data, uint16_t *grey16, int width, int lines);
  void ExtractInfraredPlane(const uint8_t *data, uint8_t *plane, int colorMode, int width, int lines);
  void StripInfrared(const uint8_t *data, uint8_t *out, int colorMode, int width, int lines);
  // Writes the 5-byte header (width and lines as 16-bit words, the colour mode as a byte)
  // and the plane of width x lines samples (1 byte for mode 3, 2 for modes 5 and 7) that
  // data holds.
  void WriteInfraredFile(const std::filesystem::path &name, const uint8_t *data, int width, int lines,
                         int colorMode, int unused1, int unused5);
  void InvertImage(uint8_t *data, int bits, size_t bytes);

  // White reference and shading calibration (shading.cpp).
  int ReadReferenceImage(uint16_t *image);
  int CalibrateShading(int pixels, int lines, int divisor);

  // The open's steps; replaced by tests.
  HXOpenSteps m_OpenSteps = DefaultOpenSteps(this);

  // Members with their start values.
  uint8_t m_bLogReady = 0;
  std::string m_strLogFolder;
  int m_bHostReady = 0;
  int m_bMirrorX = 0;
  int m_bFilmStrip = 0;
  uint16_t m_wFocusPos = 1;
  uint16_t m_wExposure[3] = {0, 0, 0};
  uint16_t m_wScanImageWidth = 0;
  uint16_t m_wScanImageHeight = 0;
  uint16_t m_wScanDpi = 0;
  int m_iFindIndex = 0;
  int m_iFindCount = 0;
  uint8_t m_InquiryData[kHXInquiryBytes] = {};
  // The notify callback of command 2000: the warm-up calls it with code 1 while a slide
  // blocks the slide path.
  NotifyCallback m_pfnNotify = nullptr;
  HostBeginFunc m_pfnProgressBegin = nullptr;
  HostEndFunc m_pfnProgressEnd = nullptr;
  HostProgressFunc m_pfnProgress = nullptr;
  // Sensor tables, 4 entries a sensor pixel (R, G, B, infrared), filled by the shading
  // calibration; and the line tables of one pass, 3 or 4 entries an output pixel.
  std::unique_ptr<float[]> m_pShadingGain;
  std::unique_ptr<uint16_t[]> m_pShadingOffset;
  std::unique_ptr<float[]> m_pLineGain;
  std::unique_ptr<uint16_t[]> m_pLineOffset;
  int m_iLineTableEntries = 0;  // entries of the line tables an output pixel (3 or 4)
  int m_iLineTablePixels = 0;
  uint16_t m_wMaxWhiteInfrared = 0;
  // The white reference has been scanned in this library's life (once per load), and the
  // last ReadReferenceImage filled its buffer from the reference file.
  uint8_t m_bWhiteReferenceScanned = 0;
  uint8_t m_bReferenceRead = 0;
  float m_fShadingGainFactor = 1.0f;
  float m_fChannelGain[3] = {1.0f, 1.0f, 1.0f};
  uint16_t m_wLineParamA = 0;
  uint16_t m_wSensorPixels = 0;
  uint16_t m_wLineParamB = 0;
  std::unique_ptr<uint8_t[]> m_pPreLine;
  std::FILE *m_pLogFile = nullptr;
  std::filesystem::path m_szLogPath;
  int m_iSessionScans = 0;
  int m_iIRMaxExposure[3] = {325, 325, 325};
  float m_fBalance[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  int m_iDminExposure[3] = {140, 140, 140};
  int m_iFilmCode = 32;

  // The scan path (scan.cpp, scanpasses.cpp).
  int m_bPreviewScan = 0;
  int m_iPassKind = 0;
  int m_iExposureSet = 0;
  uint16_t m_wNormalExposure[3] = {0, 0, 0};
  uint16_t m_wHighExposure[3] = {0, 0, 0};
  uint16_t m_wLowExposure[3] = {0, 0, 0};
  uint16_t m_wUIExposure[3] = {0, 0, 0};  // the exposures the caller asked for, for the log
  int m_bMultiSampleFinal = 0;
  int m_bInfraredInData = 0;
  int m_bInfraredCapture = 0;
  uint8_t m_cColourMode = 3;
  uint8_t m_cQuality = 0;
  // Progress notifications: which kinds are open, and the last value of kind 3.
  uint8_t m_bProgressOpen[3] = {0, 0, 0};
  unsigned m_uProgressLast = 0;
};

// The focus analysis over one plane of width bytes (autofocus.cpp).
void SmoothLine(uint8_t *plane, int width);
void DifferenceLine(uint8_t *plane, int width);
double SumLine(const uint8_t *plane, int width);
double SumSquares(const uint8_t *plane, int width);
double BisectSqrt(double x);
double LineDeviation(const uint8_t *plane, int width);
// The index of the first largest value; 0 for none.
int ArgMax(const double *values, int count);
// The focus line from the sharpness tables of lines focus lines.
int PickFocusStep(const double *red, const double *green, const double *blue, int lines);
// The step kept for the holder: 5 to 10 for a film strip (else 7), 40 to 75 for a slide
// (else 52).
int PlausibleFocusStep(int step, bool filmStrip);

// The exposure that brings a band level to 180, from the exposure it was measured with;
// 0 for a level of 0 or below, which no exposure can lift.
int ExposureForLevel(int exposure, float level);
// The film-base exposures of the D-min alignment from the base levels measured at
// exposure 100; the fallback 194, 416, 707 when green is above red, blue above green or
// a level is 0. Answers false with the fallback.
bool DminExposures(const float levels[3], uint16_t exposure[3]);
// The film move that an analysis result of steps columns of a half image asks for: a
// frame forward (steps >= width), else trunc(|steps| / 1.125) film steps on model 93 and
// trunc(|steps| / 1.1) on the others, in direction 2 (towards the next frame) or 1.
struct AnalysisMove {
  bool frame = false;
  int16_t direction = 0;
  int16_t count = 0;  // 0: no step move
};
AnalysisMove MoveForAnalysis(int32_t steps, int width, bool mirrorX, int modelCode);

// The passes a scan command runs (scan.cpp): the standard pass as a preview-type pass
// alone, or the standard pass and the infrared pass, from the block's flags and colour
// mode.
constexpr int kPassStandardPreview = 1;
constexpr int kPassStandard = 2;
constexpr int kPassInfrared = 4;
int PassSelection(uint32_t flags, int colourMode);

// The library's one driver object, constructed at load.
extern ScannerDriver g_ScannerDriver;

// The library's command set (dispatch.cpp).
extern const CommandTable<ScannerDriver> kHXCommands;

// Library-wide: command 3 found the scanner and left the USB device open.
extern int g_bDeviceFound;
// Library-wide: the chip interface of the last open, or none.
extern std::unique_ptr<CUSBInterface> g_pScannerInterface;
// Library-wide: the load-image test switch, read when the driver object is made from
// LOAD_IMAGE.INI in the TWAIN install folder, the stage folder above the plug-in folder
// (key LOAD_IMAGE_ON of section LOAD_IMAGE; any number but 0 turns it on). With it on,
// find and open answer at once and unloading writes nothing to the scanner.
extern int g_bLoadImage;
std::filesystem::path LoadImageSwitchFile(const std::filesystem::path &pluginFolder);
int ReadLoadImageSwitch(const std::filesystem::path &file);
// Library-wide: the data folder, narrow (as given to the chip layer) and wide.
extern char g_szDataFolder[260];
extern char16_t g_wszDataFolder[260];
// Library-wide factory flags (set, never cleared): Norvane.exe seen by an open.
extern int g_bAlignmentTool;
// Library-wide focus positions of the slide and the strip holder, 1 at load.
extern uint16_t g_wSlideFocusPos;
extern uint16_t g_wStripFocusPos;
// Library-wide, set by DetectHost: the main program is in the current folder (set or
// cleared at each detection), and the factory test tool is (set, never cleared).
extern int g_bMainProgramFound;
// Library-wide state of the device commands: a film strip holder is ready (set by the
// status command), the one step back after the film first became ready, the hold
// counters of the next-frame and previous-frame buttons and the move guard of the button
// logic.
extern int g_bStripHolder;
extern int g_bFirstReadyStepDone;
extern int g_iNextButtonHold;
extern int g_iPreviousButtonHold;
extern int g_bMoveInProgress;
// Library-wide: the model log's header has been written since the library was loaded.
extern int g_bModelLogHeaderWritten;
// The resolution of the sensor; the line tables cannot serve more.
constexpr int kHXMaxScanDpi = 5000;
extern int g_bFactoryTestTool;
