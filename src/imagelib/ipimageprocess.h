// The automatic adjustment engine. Every automatic adjustment of the program is an
// operation of the one engine object g_ImageProcess, which keeps what those operations
// share: the model and film of the current scan, the process rectangle, the level sets
// and 16-bit lookup tables, the diagnostic log and the two work images of the shift
// measurement. The engine has no lock: the pipeline calls its operations one at a time.
//
// Each operation reads its per-model INI file on every call; ParameterFilePath gives the
// file for the engine's model id, with the fallback folder of that file for ids that have
// no file of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>

#include "ipbalance.h"  // IPRect and the balance records
#include "ipmultiexpo.h"
#include "iprawimg.h"
#include "ipisdr.h"  // IsdrParams
#include "iputil.h"

// Shadow, midtone and highlight input/output levels of one channel.
struct LevelSet {
  int Shadow_In;
  int Shadow_Out;  // -1: the channel is not corrected
  int Midtone_In;
  int Midtone_Out;
  int Highlight_In;
  int Highlight_Out;
};

// Six control points (input level, output level) of a tone-mapping curve, ascending.
struct ToneCurvePoint {
  int iIn;
  int iOut;
};
struct ToneCurve {
  ToneCurvePoint pt[6];
};

// Parameters of the frame search (AUTOCROP_V2.INI, [AUTOCROP_POS] / [AUTOCROP_NEG]) and its
// result. Percentages are of the image width (left/right values) or height (top/bottom).
struct FrameCropParams {
  float fCropLeft, fCropTop, fCropRight, fCropBottom;          // search area
  float fBorderLeft, fBorderTop, fBorderRight, fBorderBottom;  // border reference area
  int iMinLeft, iMinTop, iMinRight, iMinBottom;                // minimum frame, pixels
  int iFilmHoleType;                                           // 0: wide thresholds
  float fBorderRefPercentBright, fBorderRefPercentDark;
  float fBorderIfExistPercentBright, fBorderIfExistPercentDark;
  float fBorderDefaultPercentBright, fBorderDefaultPercentDark;
  float fBorderTolBright, fBorderTolDark;
  float fRefImgPercentWidth, fRefImgPercentHeight;                 // measuring bands
  float fDeflateLeft, fDeflateTop, fDeflateRight, fDeflateBottom;  // all of the width
  float fMinPercentImg, fMinPercentBorder;                         // of the width
  uint8_t bSingleFrame;
  IPRect rtResult;
};

// Parameters of the slide-edge search (AUTOCROP.INI, [AUTOCROP_POS]).
struct SlideCropParams {
  float fCropLeft, fCropTop, fCropRight, fCropBottom;
  int iMinLeft, iMinTop, iMinRight, iMinBottom;
  float fFindImageLimitSkipPercent;
  int iCropSkipFilmholePixel;
  float fRefBkPercent;
  float fTolPercent;
  float fContinueImagePercent;
  float fMinImageWidthPercent;
  float fDetectRulerBeginPercent, fDetectRulerEndPercent;  // stored, unused
  int iCropSpotLight;                                      // stored, unused
  IPRect rtResult;
};

// The per-model parameter files of the engine.
enum class IPParamFile {
  AutoCropV2,          // AUTOCROP_V2.INI (ids 4 and 24: AUTOCROP_V2-ZK58 - 120/135.INI)
  AutoCrop,            // AUTOCROP.INI
  RgbBalanceV3,        // RGB_Balance_V3-CCD.INI
  RgbBalanceV2,        // RGB_Balance_V2-CCD.INI
  AutoColor,           // AUTOCOLOR-CCD.INI
  MultiExpoV2,         // MULTI_EXPO_V2.INI
  ImagePathParameter,  // IMAGE_PATH_PARAMETER.INI
};

// Engine model id of a scanner model code (4 for every code without an id of its own).
int EngineModelIdFromModelCode(int modelCode);
// Folder under data/ from which model id `id` reads `file`; null when it reads none.
const char *EngineParameterFolder(int id, IPParamFile file);

constexpr int kLutSize = 65536;

class CIP_ImageProcess {
 public:
  CIP_ImageProcess();
  CIP_ImageProcess(const CIP_ImageProcess &) = delete;
  CIP_ImageProcess &operator=(const CIP_ImageProcess &) = delete;
  virtual ~CIP_ImageProcess();

  // Program folder + "data/" + folder + "/" + file name for the current model id and film
  // format; empty when this id reads no such file.
  IPString ParameterFilePath(IPParamFile file) const;
  // The same for a given model id and film format.
  IPString ParameterFilePathFor(int id, int filmFormat, IPParamFile file) const;

  // Automatic crop and frame detection (ipautocrop.cpp).
  int iAutoCrop(CIP_RawImg *image, int modelId, int filmFormat, int filmKind, uint8_t singleFrame,
                std::list<IPRect> *rectList, uint8_t measureTilt);
  int iMeasureFrameTilt(CIP_RawImg *image);
  // The frame search over m_FrameCropParams: 0, or 3 when the minimum frame does not fit;
  // the rectangle goes to m_FrameCropParams.rtResult.
  int FindFrame(CIP_RawImg *image, FrameCropParams *params);
  // The slide-edge search of mounted slides (model 22); the rectangle goes to rtResult.
  int FindSlideEdges(CIP_RawImg *image, SlideCropParams *params);

  // Automatic RGB balance (ipbalance.cpp): the first or second generation by model id.
  int iAutoRGBBalance(CIP_RawImg *image, int filmKind, CIP_RawImg *target);

  // Automatic colour (ipautocolour.cpp).
  int iAutoColor(CIP_RawImg *image, int filmKind, CIP_RawImg *target);

  // Yellowed-film correction and the midtone curve (ipyellowing.cpp).
  int iYellowingFactor(CIP_RawImg *image, int filmKind);
  int iReadBalanceParameters(CIP_RawImg *image, CIP_RawImg *target);
  int iAdjustMidtoneCurve(CIP_RawImg *image, int filmKind, CIP_RawImg *target);

  // Multi-exposure parameters and statistics (ipmultiexpo.cpp): reads MULTI_EXPO_V2.INI,
  // fills the merge record and, for negative and black-and-white film, corrects the high
  // exposure's green and blue values in exposures. Returns 0.
  int iGetParameterMulti_Expo(CIP_RawImg *normal, CIP_RawImg *low, CIP_RawImg *high, MultiExpoParams *params,
                              int filmKind, HdrExposureTriples *exposures);

  // Equalised shift measurement, retinex hand-over and the tone-mapping curve
  // (ipequalize.cpp). iEqualize: the shift of image2 against image1 in whole pixels,
  // outX = -xShift and outY = -yShift; 2505 without pixels or work buffers.
  int iEqualize(CIP_RawImg *image1, CIP_RawImg *image2, int *outX, int *outY, uint8_t fixedPatch);
  int iRetinexToneMap(CIP_RawImg *image, int reserved1, int reserved2, CIP_RawImg *reference);
  int iToneMappingCurve(CIP_RawImg *image);
  // The master and channel tables from four curves (all, red, green, blue) for a depth.
  void BuildToneLuts(const ToneCurve *curves, int bits);
  // One table from curve `index` (0 all, 1 red, 2 green, 3 blue): degree 5 through its
  // points P0..P4 and (max, max).
  void BuildToneCurveLut(uint16_t *table, const ToneCurve *curves, int index, int bits);

  // Level sets and channel tables (iplevels.cpp). Level set arrays are red, green, blue,
  // all; index 0 of the single-curve builders takes the all-channels set, 1..3 a channel.
  void BuildCurveLut(uint16_t *table, LevelSet *levelSets, int index, uint8_t invert, int bits);
  void BuildCurveLutSmooth(uint16_t *table, LevelSet *levelSets, int index, uint8_t invert, int bits);
  void BuildChannelLuts(LevelSet *levelSets, int bits);
  void BuildChannelLutsSmooth(LevelSet *levelSets, int bits);
  // mode 2: smooth curves; else the quadratic curves with the master table.
  void ApplyLuts(CIP_RawImg *image, LevelSet *levelSets, int mode);
  void ApplyLut8(uint8_t *data, int width, int height);
  void ApplyLut16(uint16_t *data, int width, int height);
  void iAutoContrast(CIP_RawImg *image, IPRect *rect, uint16_t *table, int filmKind);
  int iBuildLevelsFromTable(CIP_RawImg *image, int filmKind, uint8_t invert);
  int InitLevelTable(int reserved, const int *base, const int *target);
  int iAdjustSaturation(CIP_RawImg *image);

  // The tail shared by the balance, colour and midtone operations: the level record goes
  // into m_LevelSets (image form, then 16-bit form by imageBits) ...
  void SetLevelSetsFromBalance(const BalanceLevels &levels, int imageBits);
  // ... the 16-bit tables are built from the 16-bit form and copied to the tone tables ...
  void BuildToneTablesFromLevelSets(bool smooth);
  // ... and the image-depth tables are built and applied to the image.
  void ApplyLevelSets(CIP_RawImg *image, bool smooth);

  // When right and bottom of the process rectangle are both 0, sets it to 25 % .. 75 %
  // of the image in both directions.
  void DefaultProcessArea(int width, int height);

  // The diagnostic log SaveLog.txt in m_strLogFolder (the current folder while that is
  // empty). Open appends in text mode and keeps the handle in m_fpSaveLog.
  bool OpenSaveLog();
  void CloseSaveLog();
  // Writes a line while m_bSaveLog is 1 and the log is open.
  void SaveLogPrintf(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // Automatic exposure and film checks (ipexposure.cpp). iAutoExposure writes the scaled
  // exposures to IPCore().currentExposure; iCheckBottomBright writes *result for model
  // id 5 only; iIsKodachrome fills m_IsdrParams, runs the infrared analysis on the film
  // area it leaves in *area and returns 1003 when the analysis fails.
  int iAutoExposure(CIP_RawImg *image, CIP_RawImg *target, int filmKind, const int *exposures);
  int iCheckBottomBright(CIP_RawImg *image, CIP_RawImg *reserved, uint8_t *result);
  int iIsKodachrome(CIP_RawImg *rgbImage, CIP_RawImg *irImage, IPRect *area, int dpi);

  // The infrared dust removal of one band (ipisdr.cpp): 0, 805 for a two-sample colour
  // band of odd width, 803 for an infrared band that is not one channel of the colour
  // band's size, 603 when the mask cannot be allocated. Writes the mask file named after
  // the infrared band ("<name>_test.tif") on every call that gets that far, unless saveMask
  // is false (the mask is a debug image of the scan). rowsDone is passed to the fill
  // (FillDefects): once it is called the call returns 0.
  int iMergeFinalImage_ISDR(CIP_RawImg *colour, CIP_RawImg *infrared, CIP_RawImg *output, IsdrParams *params,
                            const IsdrRowsDone &rowsDone = nullptr, bool saveMask = true);

  BalanceParamsV2 m_BalanceV2;
  BalanceParamsV3 m_BalanceV3;
  AutoColorParams m_AutoColor;
  BalanceLevels m_MidtoneLevels;
  float m_fBalanceCropPercent[4];  // left, top, right, bottom of the balance measurement
  IsdrParams m_IsdrParams;         // dust removal and Kodachrome test (ipisdr.h)
  SlideCropParams m_SlideCropParams;
  FrameCropParams m_FrameCropParams;

  // Test-image settings: reads LOAD_IMAGE.INI of the program folder (on every call) into
  // m_bLoadImageOn and the preview and scan image sizes; a missing file or key gives the
  // default.
  void iReadLoadImageIni();
  // Hands image to the DNG writer (IPCore().exportDng) with m_strExportBase as base path
  // and resolution in dots per inch; mode 1 writes a grey DNG. The writer's result, or 605
  // (nothing handed over) when the grey copy cannot be made. The image is not changed.
  int iExportDNG(CIP_RawImg *image, int mode, int resolution);

  LevelSet m_LevelSets[8];         // red, green, blue, all: image depth, then 16-bit
  ToneCurve m_ToneCurvePoints[8];  // all, red, green, blue: image depth, then 16-bit
  uint16_t m_wMasterLut[kLutSize];
  uint16_t m_wLutR[kLutSize];
  uint16_t m_wLutG[kLutSize];
  uint16_t m_wLutB[kLutSize];
  uint16_t m_wToneLutR[kLutSize];
  uint16_t m_wToneLutG[kLutSize];
  uint16_t m_wToneLutB[kLutSize];
  uint16_t m_wFrameLutR[kLutSize];
  uint16_t m_wFrameLutG[kLutSize];
  uint16_t m_wFrameLutB[kLutSize];
  uint16_t m_wReservedLut[4][kLutSize];  // never read or written
  float m_fIsdrFactor;
  IPRect m_rtProcessArea;
  int m_iModelId;
  int m_iFilmFormat;  // 0: 35 mm film or slides; 1, 2: the two 120-film holder kinds
  int m_iScanMode;
  int m_iFilmKind;  // 1 positive, 2 negative, 4 black-and-white
  int m_iFrameIndex;
  int m_iHalfFrame;
  int m_iHolderState;
  int m_iIsdrOption;
  uint8_t m_bInvertedData;
  uint8_t m_bStepFlag;
  int m_iDebugImageIndex;
  uint8_t m_bHdrMerged;
  uint8_t m_bIt8Flag;
  uint8_t m_bLoadImageOn;
  int m_iPreImgWidth;
  int m_iPreImgHeight;
  int m_iPreColorBit;
  int m_iScanImgWidth;
  int m_iScanImgHeight;
  int m_iScanColorBit;
  FILE *m_fpSaveLog;
  IPString m_strImageName;
  IPString m_strSaveLogPath;
  IPString m_strExportBase;
  IPString m_strLogFolder;
  uint8_t m_bSaveLog;
  int m_iFrameTilt;
  float m_fImgSaturation;
  float m_fImgHue;
  float m_fMeanColourHsv[3];
  int m_iS_Curve;
  uint8_t m_bIsOverExposure;
  float m_fYellowingFilmFactor;
  uint8_t m_bYellowedFilm;
  uint8_t m_bColorRestore;
  CIP_RawImg m_imgEqualizeWork;
  CIP_RawImg m_imgEqualizeOut;

 private:
  bool m_bOwnsSaveLog = false;
};

// The engine of the program.
extern CIP_ImageProcess g_ImageProcess;

// Opens the diagnostic log for the duration of one operation and closes it again.
class CIP_SaveLogScope {
 public:
  explicit CIP_SaveLogScope(CIP_ImageProcess &engine) : m_engine(engine), m_opened(engine.OpenSaveLog()) {}
  ~CIP_SaveLogScope() {
    if (m_opened) m_engine.CloseSaveLog();
  }
  CIP_SaveLogScope(const CIP_SaveLogScope &) = delete;
  CIP_SaveLogScope &operator=(const CIP_SaveLogScope &) = delete;

 private:
  CIP_ImageProcess &m_engine;
  bool m_opened;
};
