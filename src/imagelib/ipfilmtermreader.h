// Reader of film-term files (".ft"): one film stock per file, one statement per line,
// describing its class, default level, film-base colour, balance, levels, a 3 × 4 colour
// matrix and a tone table of up to 65536 red-green-blue triples. The program only reads
// these files. A line that starts with no known key makes the whole file invalid, and so
// does a value beyond the format's limits (255 characters, 4 for a level, more list values
// than elements, more table values than the table holds) or outside its range: a number
// that is not finite or does not fit an int, a film base outside 0 .. 255 (an 8-bit
// colour), a table value outside 0 .. 65535 (a 16-bit sample).
#pragma once

#include "iputil.h"

class CIP_FilmTermReader {
 public:
  static constexpr int kLutValues = 196608;  // 3 × 65536
  static constexpr unsigned kValueMax = 255;
  static constexpr unsigned kLevelValueMax = 4;

  // Film classes.
  enum { kClassNegative = 1, kClassReversal = 2, kClassBlackWhite = 3, kClassKft = 4, kClassPho = 5 };

  CIP_FilmTermReader();
  CIP_FilmTermReader(const CIP_FilmTermReader &) = delete;
  CIP_FilmTermReader &operator=(const CIP_FilmTermReader &) = delete;

  // Parses one line and, for statements over several lines, the following lines of file.
  virtual bool DispatchCommand(IPStdioFile &file, IPString &line);
  // The "FilmLevel" statement.
  virtual bool ParseFilmLevel(IPStdioFile &file, IPString &line);
  virtual ~CIP_FilmTermReader();

  // Parses the file into this reader; false when it cannot be opened or is invalid.
  bool ReadFile(const char *path);

  IPString Version;
  IPString ModelName;
  int FilmDefalut = 250;
  float DMinValue[3] = {0.0f, 0.0f, 0.0f};
  int FilmClass = kClassNegative;
  int ColorBit = 8;
  IPString FilmMfgr;
  IPString FilmName;
  int CreationDate[3] = {1, 1, 2000};
  float DMinHSV[3] = {0.0f, 0.0f, 0.0f};
  int FilmExposure = 0;
  int FilmGain = 0;
  int LutCount = 0;
  float *FilmLut = nullptr;  // kLutValues floats, red, green, blue interleaved
  float FilmMat[3][4] = {};
  int FilmBalance[3] = {100, 100, 100};
  int FilmLevel[3] = {-1, -1, -1};

 private:
  bool ParseText(IPStdioFile &file, const char *valuePart, IPString &out);
  bool ParseSingleInt(const char *valuePart, int &out);
  bool ParseFloatList(const char *valuePart, float *out, int count, double low, double high);
  bool ParseIntList(const char *valuePart, int *out, int count, unsigned maxLength);
  bool ParseLut(IPStdioFile &file, const char *valuePart);
};
