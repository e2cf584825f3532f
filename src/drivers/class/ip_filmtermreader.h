// CIP_FilmTermReader of the driver image library: reads a film-term file (".ft"), one key
// per line describing a film stock. The program's image library has its own reader; this
// one lives in tavro::drvimg.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::drvimg {

class CIP_FilmTermReader {
 public:
  static constexpr size_t kTableValues = 0xC0000 / 4;  // 196608
  static constexpr size_t kValueBuffer = 255;          // characters of one value

  CIP_FilmTermReader();
  explicit CIP_FilmTermReader(const std::filesystem::path &file);
  virtual ~CIP_FilmTermReader() = default;

  void SetDefaults();
  // True when the end of the file is reached with every line accepted; reading stops at
  // the first rejected line (what was parsed before stays).
  bool ReadFile(const std::filesystem::path &file);
  bool ReadFileInline(const std::filesystem::path &file) { return ReadFile(file); }
  // Chooses the parser by the start of the line; a parser may read further lines.
  virtual bool DispatchCommand(std::FILE *file, const std::string &line);
  virtual bool FilmLevel(std::FILE *file, const std::string &line);
  // Only the first "FilmLevel" line of the file.
  bool FindFilmLevel(const std::filesystem::path &file);

  void GetFilmLevel(int32_t out[3]) const;
  int32_t GetTableLength() const { return tableLength; }
  void CopyFilmTable(float *out, size_t count) const;

  std::string modelName;
  int32_t defaultLevel = 250;
  float dmin[3] = {0, 0, 0};
  int32_t filmClass = 1;  // NEG 1, REV 2, B&&W 3, KFT 4, PHO 5
  std::string maker;
  std::string filmName;
  int32_t creationDate[3] = {1, 1, 2000};
  float dminHue = 0;
  int32_t exposure = 0;
  int32_t gain = 0;
  bool hasGain = false;
  int32_t tableLength = 0;
  std::vector<float> table;
  float matrix[3][4] = {};
  int32_t balance[3] = {100, 100, 100};
  int32_t levels[3] = {-1, -1, -1};
};

}  // namespace tavro::drvimg
