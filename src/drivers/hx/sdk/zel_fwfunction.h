// ZEL_FwFunction: the HX driver's holder of multi-step scanner procedures (lamp warm-up
// and position search, gain and offset calibration, film transport, film-hole analysis)
// with the shared step log InitialStep.txt. The library has one instance,
// g_FwFunction. It reaches the scanner only through the chip layer (hxchipif.h) and
// measures the lines it reads with the driver image library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <list>

#include "cip_rawimg.h"
#include "hxchipif.h"

// Results of the measuring steps.
constexpr int kFwEdgeOutOfRange = 2003;  // machine edge outside 0 to 600
constexpr int kFwNotYet = 2004;          // search or check without a final answer
constexpr int kFwHolesMismatch = 3101;   // the hole pattern is not where it should be

class ZEL_FwFunction {
 public:
  ZEL_FwFunction();
  virtual ~ZEL_FwFunction();
  ZEL_FwFunction(const ZEL_FwFunction &) = delete;
  ZEL_FwFunction &operator=(const ZEL_FwFunction &) = delete;

  // One line of the step log; truncate starts the file afresh.
  void StepLog(const char *text, bool truncate);
  // Called by the chip layer's device open once it has read the model code.
  void LogUsbIds();
  // The driver's data folder (260 bytes of narrow path) as the chip layer's wide copy.
  void SetDataFolder(const char *folder);
  // Five discarded white line reads with the calibrated gains, before the device closes.
  void PrimeLineReads();
  // Lends a 21,600-byte line (allocated with new[]) to the image, which owns it from now on.
  int WrapLine(uint8_t *buffer, tavro::drvimg::CIP_RawImg *image);

  // Lamp warm-up and position search (warmup.cpp): the first procedure of every open.
  // 0 when the lamp passed, kFwWarmUpLampDark (2006) when a channel is too dark,
  // kFwMoveIncomplete when a move or test scan did not complete.
  int iCCDWarmUpCheck();
  int iCheckLightness(tavro::drvimg::CIP_RawImg *image);
  // The settle test of one warm-up reading: 0 settled, 2002 not yet stable, 2001 out of
  // range. Its counters start again on the first reading of a warm-up.
  int CheckLampSettle(tavro::drvimg::CIP_RawImg *image);
  // The brightest 50-pixel window of a line, mode 1 white, 2 infrared.
  void FindMaxPixelWindow(tavro::drvimg::CIP_RawImg *image, int mode);
  // The holder's start line of the 5000-line test scan (its height when not found) and,
  // with a start line, the machine edge (1850 when not found).
  int FindStartLineAndEdge(tavro::drvimg::CIP_RawImg *image);
  // The first bright rows of the test scan from the holder sensor: m_iStartLine and
  // iSensorStartPosition.
  void FindSensorStartRow(tavro::drvimg::CIP_RawImg *image);

  // Gain and offset calibration (calibration.cpp): type 1 white, 2 infrared. 0, or
  // kFwCalibTooBright (2101), kFwCalibTooDark (2103), kFwMoveIncomplete when the carriage
  // did not reach the calibration area.
  int fnAdjustCalibParam(int type);
  int AdjustGainStep(tavro::drvimg::CIP_RawImg *image, const int gains[3], int newGains[3]);
  // 2105 while a channel still searches, 0 when all have settled.
  int AdjustOffsetStep(tavro::drvimg::CIP_RawImg *image);
  int AdjustExposureTimes(tavro::drvimg::CIP_RawImg *image, const int exposures[3], int newExposures[3],
                          bool high);
  // The 50-pixel measuring window around m_iCCDMaxPixelLocWhite, cut to a line of width.
  tavro::drvimg::Rect CalibrationWindow(int width) const;

  // Procedures that no command of the library reaches.
  int ResetTestScan();
  int FindEdgePositions();
  int FindDarkRun(tavro::drvimg::CIP_RawImg *image, bool upward);
  int FindMachineEdge(tavro::drvimg::CIP_RawImg *image);
  int CheckLampDark(tavro::drvimg::CIP_RawImg *image);
  int MeasureWindowLevels(tavro::drvimg::CIP_RawImg *image, float means[3], int minima[3], int maxima[3]);
  int DumpScanStrategy();

  // Film-hole analysis (filmholes.cpp) on one wrapped line: the transitions of the
  // bright and dark bands in pixels 2520-4679 as the reference, and the checks of a
  // line after a move against it (0 match, kFwHolesMismatch mismatch).
  int AnalyseFilmHoles(tavro::drvimg::CIP_RawImg *image);
  int AnalyseFilmHolesLoad(tavro::drvimg::CIP_RawImg *image);
  int iCheckMoveFrame(tavro::drvimg::CIP_RawImg *image, int direction);
  int iCheckMoveStep(tavro::drvimg::CIP_RawImg *image);
  bool IsWindowDark(tavro::drvimg::CIP_RawImg *image);
  // The transition walk: up to four positions (rise, fall, rise, fall) at threshold t.
  static void WalkFilmHoles(tavro::drvimg::CIP_RawImg *image, int threshold, std::list<int> &out);
  // One line of the model log "HXZMQA.TXT" of the data folder.
  void ModelLog(const char *text);

  // Film transport (filmtransport.cpp). A failed motor move or line reading ends a
  // procedure with 0.
  int PositionCarriage();
  bool IsFilmAtWindow();
  int UnloadFilm(int direction);
  int MoveFrame(int direction);  // 1 previous, 2 next
  int MoveOneFrame(int direction);
  int LoadFirstFrame();
  // The focus image of the auto focus: 0, or kFwMoveIncomplete when a move or the focus
  // scan did not complete (the procedure ends there).
  int ScanFocusTestImage(bool stripHolder);
  int SlideEject();
  int SlideLoad();
  int SlideStep(int type);
  int CheckSlideAndFeed();
  bool IsSlideLineDark();
  // Their common steps: white line settings, the frame-move banner, one line at the
  // machine edge wrapped into image, the carriage to the holder sensor, a film move.
  void LineSetup();
  void FilmPreamble();
  bool ReadFilmLine(tavro::drvimg::CIP_RawImg *image);
  void CheckCarriage();
  bool MoveFilm(bool forward, int steps);

  int m_bCalibrated;
  int m_bWarmUpStarted = 0;
  int m_bOffsetSettled[3] = {0, 0, 0};
  int m_iCCDMaxPixelLocWhite = 0;
  int m_iCCDMaxPixelLocIR = 0;
  int m_iStartLine = 0;
  int m_iMachineEdge = 0;
  int m_iFilm135MachineEdge;
  int m_iOffsetUpper[3] = {0, 0, 0};
  int m_iOffsetLower[3] = {0, 0, 0};
  int m_iOffsetCode[3] = {0, 0, 0};
  // Settle-test state of the warm-up, and the count of dark lamp checks in a row.
  int m_iSettleReadings = 0;
  int m_iSettleWithin = 0;
  int m_iSettleStable = 0;
  float m_fSettleLastChange = 0.0f;
  float m_fSettleLastMean = 0.0f;
  int m_iDarkChecks = 0;
  uint16_t m_wLineWidth = 0;
  uint8_t m_bSlideOut;
  uint8_t m_bKeepReference = 0;
  uint8_t m_bStepLog;
  float m_fLevel[3] = {0.0f, 0.0f, 0.0f};
  float m_fUpperLimit = 0.0f;
  float m_fLowerLimit = 0.0f;
  uint8_t m_bStoredPositions;
  uint8_t m_bWarmUpDone = 0;
  std::list<int> m_HolePositions;
  std::FILE *m_pLog = nullptr;
  // Path of the warm-up log; empty, so the warm-up log is not written.
  char16_t m_szWarmUpLogPath[kHXPathChars] = {};

 private:
  // The data folder's file of the last test scan of the chip layer.
  static std::filesystem::path TestScanFile();
  // Mean of the per-pixel channel averages over a rectangle, or -1 without pixel data.
  static float RegionMean(tavro::drvimg::CIP_RawImg *image, int left, int top, int right, int bottom);
  void AppendWarmUpLog(const char *text);
  // The test scan of the position search (5000 or 1000 lines) loaded into image; loaded
  // tells whether its file was. False when the test scan itself did not complete.
  bool PositionTestScan(int lines, tavro::drvimg::CIP_RawImg *image, bool *loaded);
  void WaitWhileSlideIn();
  int FineFramePosition(bool forward, bool rename, tavro::drvimg::CIP_RawImg *image);
  int FrameMove(bool forward, int coarseSteps, tavro::drvimg::CIP_RawImg *image, bool *atEnd);
  int HandleFilmEnd();
  bool HolePatternFits() const;
  bool WhiteLineMeans(float means[3]);
};

// Film steps: the first in single steps until the holes are seen to move (the drive's
// play), the rest in one move.
int fnMoveFilmStep(bool forward, int steps);

// The library's one instance, constructed at load.
extern ZEL_FwFunction g_FwFunction;

// Pixels and bytes of one procedure line reading.
constexpr uint16_t kFwLinePixels = 7200;
constexpr size_t kFwLineBytes = kFwLinePixels * 3;
