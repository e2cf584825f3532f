// CAutoAlign: frame alignment on a low-resolution scan of a film strip. The HX and
// ZM41QK drivers scan a short stretch of the strip, halve it and ask this class by how
// many image columns the strip must move so that a frame edge lands where the scan
// expects it (Steps, its sign the direction), and by which method it found that (Case).
// NeedFilmMove tells from the same scan whether the view shows a film frame at all.
//
// One object serves one image: construct on it, AnalyzeImage once, FindSteps once.
// The image (8-bit RGB, rows without padding) stays owned by the caller.
//
// The one difference between the two drivers is the table of percentages that scales the
// upper level after an analysis; each library passes its own table to the object.
#pragma once

#include <cstdint>
#include <filesystem>

// Percentage of the largest level that becomes the upper level: the first step whose
// bound the largest level exceeds, else the rest.
struct AlignLevels {
  struct Step {
    int32_t above;
    int percent;
  };
  Step steps[3];
  int rest;

  int PercentFor(int32_t largest) const;
};

// The HX driver's table and the ZM41QK driver's.
inline constexpr AlignLevels kHXAlignLevels = {{{200, 90}, {80, 90}, {50, 82}}, 80};
inline constexpr AlignLevels kZM41QKAlignLevels = {{{200, 90}, {80, 95}, {50, 85}}, 80};

class CAutoAlign {
 public:
  explicit CAutoAlign(const AlignLevels &levels = kHXAlignLevels);
  CAutoAlign(const uint8_t *image, int32_t width, int32_t height, const AlignLevels &levels = kHXAlignLevels);
  CAutoAlign(const CAutoAlign &) = delete;
  CAutoAlign &operator=(const CAutoAlign &) = delete;
  virtual ~CAutoAlign();

  bool AnalyzeImage();
  int32_t FindSteps();

  const int32_t *GetDiff() const { return pDiff; }
  int32_t GetCount() const { return nCount; }
  int32_t GetCase() const { return nCase; }
  int32_t GetSteps() const { return nSteps; }

  void SetLength1(int32_t n) { nLength1 = n; }
  void SetLength2(int32_t n) { nLength2 = n; }
  void SetLength3(int32_t n) { nLength3 = n; }
  void SetLimits1(int32_t a, int32_t b) {
    nMinScore1 = a;
    nAux1 = b;
  }
  void SetLimits2(int32_t a, int32_t b) {
    nLevel2 = a;
    nAux2 = b;
  }
  void SetLimits3(int32_t a, int32_t b) {
    nMinScore3 = a;
    nAux3 = b;
  }
  void SetLimits4(int32_t a, int32_t b) {
    nDiffLimit = a;
    nAux4 = b;
  }
  void SetDump(uint8_t dump) { bDump = dump; }

  bool MatchPattern(const int32_t *table, int32_t count, int32_t pattern, int32_t length);

  // Debug dumps (written only while bDump is set); a file that cannot be created is skipped.
  static void SaveValues(const std::filesystem::path &file, const int32_t *table, int32_t count);
  static void SaveResult(const std::filesystem::path &file, int32_t caseValue, int32_t steps);
  static void SaveTiff(const std::filesystem::path &file, int32_t width, int32_t height, const uint8_t *rgb);
  // The dump folder: "vemoinfo" under the system folder root. Nothing creates it.
  static std::filesystem::path DumpPath(const char *name);

  // Case values.
  static constexpr int32_t kCaseNone = 0;
  static constexpr int32_t kCaseBorder = -1;

 protected:
  bool CheckBorder(float *profile);
  bool Pattern1(const int32_t *table, int32_t count, int32_t length);
  bool Pattern2(const int32_t *table, int32_t count, int32_t length);
  bool Pattern3(const int32_t *table, int32_t count, int32_t length);
  bool Pattern4(const int32_t *table, int32_t count, int32_t length);

  const uint8_t *pImage = nullptr;
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t *pDiff = nullptr;
  int32_t *pLevel = nullptr;
  int32_t nCount = 0;
  int32_t nCase = 0;
  int32_t nSteps = 0;
  int32_t nUpper = 250;
  int32_t nLower = 20;
  int32_t nLength1 = 428;
  int32_t nLength2 = 25;
  int32_t nLength3 = 50;
  int32_t nAux1 = 10;
  int32_t nMinScore1 = 210;
  int32_t nAux2 = 10;
  int32_t nLevel2 = 70;
  int32_t nAux3 = 3;
  int32_t nMinScore3 = 30;
  int32_t nAux4 = 5;
  int32_t nDiffLimit = 15;
  uint8_t bDump = 0;
  AlignLevels m_Levels;

 private:
  bool InBand(float level) const { return nLower < level && level < nUpper; }
  void SetBorderLevels(float v);
  bool ColumnTest(int32_t column) const;
  int PixelMean(int32_t line, int32_t column) const;
  int32_t LevelAt(int32_t column) const;
};

// True when the view shows no frame (mostly black or light) and the film must move on.
// level is the highest mean red over 7 adjacent columns; with log set the decision is
// appended to FilmLoad.txt in the TavroScope5 folder of the user's documents.
bool NeedFilmMove(uint32_t width, uint32_t height, const uint8_t *rgb, int32_t level, uint8_t log);
