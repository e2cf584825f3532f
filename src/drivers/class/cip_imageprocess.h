// CIP_ImageProcess: the automatic adjustment engine of the driver image library. The scan
// engine creates one object on the heap for each D-min alignment and each multi-exposure
// merge and deletes it afterwards. The other operations (automatic crop, exposure, level,
// midtone, RGB balance and colour) work on a CIP_RawImg in memory with parameters from
// the per-model INI files; all but the crop and the exposure change the image through
// three channel lookup tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cip_rawimg.h"
#include "ip_analysis.h"
#include "ip_defect.h"
#include "ip_levels.h"
#include "ip_merge.h"

namespace tavro::drvimg {

// Film kinds of the film-base peak search.
enum FilmKind : int { kFilmKindColour = 1, kFilmKindMono = 2, kFilmKindOther = 3 };

// Histogram peak search of the film-base measurement: per channel the level of the first
// strong peak between low and high - 1 inside region (percent of the image). 0 with peak
// filled; 1001 when low >= high; 1002 when no pixel was counted or a channel has no peak.
int FindChannelPeaks(int kind, CIP_RawImg &image, const float region[4], int low, int high, Rect &rectOut,
                     float peak[3]);

// The per-model INI files the engine reads, relative to the data folder.
struct EngineIniFiles {
  std::string crop;
  std::string balance;
  std::string colour;
};
EngineIniFiles EngineIniFilesFor(int modelClass, int holderKind);

class CIP_ImageProcess {
 public:
  CIP_ImageProcess();
  virtual ~CIP_ImageProcess();
  CIP_ImageProcess(const CIP_ImageProcess &) = delete;
  CIP_ImageProcess &operator=(const CIP_ImageProcess &) = delete;

  // Gains that bring the film base of an 8-bit, 3-channel preview to the fixed level.
  // Always fills out and returns 0. rules: film kind 4 in the areas of the strip modes.
  int MeasureFilmBase(CIP_RawImg &image, int stripMode, int filmType, FilmBaseGains &out,
                      const FilmBaseRules &rules = kReferenceFilmBaseRules);

  // Exposures that bring the film base of an inverted 8-bit, 3-channel film-base image to
  // the fixed level (film code 2 colour, 4 black and white; the settings word is not
  // read). Always fills out and returns 0.
  int DminColourBalance(CIP_RawImg &image, int settings, int filmCode, FilmBaseGains &out);

  // Fills params for a merge of normal, low and high and, for a negative, moves the high
  // exposure's green and blue so that its colour balance matches the normal exposure's.
  // The two unnamed ints are accepted and ignored.
  int InitMergeParams(CIP_RawImg &normal, CIP_RawImg &low, CIP_RawImg &high, CIP_RawImg &output,
                      MergeParams &params, int, int, int polarity, ExposurePair &exposures);

  // Automatic crop: appends the crop found to rects and makes it the measuring window.
  int iAutoCrop(CIP_RawImg &image, int modelClass, int holderKind, int filmType, int flags,
                std::vector<Rect> &rects);
  int iAutoRGBBalance(CIP_RawImg &image, int filmType, bool skipCrop);
  int iAutoColor(CIP_RawImg &image, int filmType);
  int iAutoLevel(CIP_RawImg &image, int filmType);
  // Scales the three exposure values from the image's highlight point.
  int iAutoExposure(CIP_RawImg &image, int holderType, int filmType, const int32_t in[3], int32_t out[3],
                    bool skipCrop);
  int iAutoMidtone(CIP_RawImg &image, int filmType, bool inverted);
  int CheckFilmHoles(CIP_RawImg &image, int modelClass, int holderKind, int32_t &result);
  int CheckFilmHolesAlt(CIP_RawImg &image, int holderKind, int32_t &result);
  // Infrared cleaning: the Kodachrome test (1003 when it fails) and the detection and
  // repair of the lines firstLine .. firstLine + lineCount of a frame into output.
  int iIsKodachrome(CIP_RawImg &infrared, const Rect &rect);
  int iRepairInfraredDefects(CIP_RawImg &colour, CIP_RawImg &infrared, CIP_RawImg &output, int firstLine,
                             int lineCount, const Rect &rect, int dpi);
  void ScaleExposureLimits(const int32_t exposures[3], int32_t upper[3], int32_t lower[3]) const;

  // Channel tables from the R, G and B level sets at the depth given, and their
  // application (the tables follow the image's sample order).
  void BuildLevelTables(int bits);
  void BuildLevelTablesCubic(int bits);
  void BuildLevelTables16From8();
  int ApplyLevelSets(CIP_RawImg &image);
  // The level groups of an analysis become the level sets, with their 16-bit copies.
  void SetLevelSets(const LevelGroups &levels);

  // Reads the crop, balance and colour keys.
  void ReadCropParams(const std::string &section, const std::filesystem::path &file);
  void ReadBalanceParams(const std::string &section, int filmType, const std::filesystem::path &file);
  void ReadColorParams(const std::string &section, const std::filesystem::path &file);
  std::filesystem::path IniPath(const std::string &file) const;

  uint16_t *Lut(int table) { return lutBank.data() + static_cast<size_t>(table) * kLutEntries; }

  std::vector<uint16_t> lutBank;  // R, G, B, then a copy of the three
  LevelSet levelSets[8];          // R, G, B, master; then their 16-bit copies
  int32_t modelClass = 0;
  int32_t holderKind = 0;
  int32_t frameFormat = 0;
  int32_t filmHoleResult = 0;
  Rect mergeWindow;                        // pixels; kept once set
  float filmBaseRegion[4] = {0, 0, 0, 0};  // percent; rewritten before every search
  int32_t mode = 0;
  CropParams cropParams;
  BalanceParams balanceParams;
  ColorParams colorParams;
  float irGain = 1.0f;
  int32_t shortRunCount = 1;
  int32_t infraredMode = 0;
  DefectParams defectParams;
  CIP_RawImg defectMarks;  // the mark image of the last infrared repair (0 = defect)
  // The folder of the per-model INI files ("./data" of the program folder).
  std::filesystem::path dataFolder = "./data";

 private:
  bool LevelTablesInverted(int bits) const;
  Rect MeasuringWindow(const CIP_RawImg &image);
};

}  // namespace tavro::drvimg
