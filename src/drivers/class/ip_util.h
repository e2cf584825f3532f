// Small services of the driver image library: the stopwatch CEstimateTime for measuring
// processing steps, the INI value helpers over the profile layer, and the path, memory
// and text helpers of the library's service set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "cip_rawimg.h"

namespace tavro::drvimg {

class CEstimateTime {
 public:
  enum State : int32_t { kIdle = 0, kRunning = 1, kStopped = 2, kAccumulating = 3, kAccumulated = 4 };
  enum Error : int32_t {
    kErrNotRunning = 1,
    kErrNotStartable = 2,
    kErrNotAccumulating = 3,
    kErrAccumulateRefused = 4
  };

  CEstimateTime() = default;
  virtual ~CEstimateTime() = default;

  int Start();
  int Stop();
  int StartAccumulate();
  int StopAccumulate();
  void ResetTotal();
  int GetElapsed() const;
  int GetTotal() const;
  int GetCounter() const { return m_counter; }
  int GetLastError() const { return m_lastError; }
  int GetState() const { return m_state; }
  // Shows the measurement after prefix in a message box (through the msgbox layer);
  // with an error set shows nothing. Returns the last error.
  int Report(const std::string &prefix) const;

 private:
  uint32_t m_startTick = 0;
  uint32_t m_stopTick = 0;
  int32_t m_total = 0;
  int32_t m_state = kIdle;
  int32_t m_lastError = 0;
  int32_t m_counter = 0;
};

// INI values through the profile layer. Section, key and file are UTF-8.
float ReadIniFloat(const std::string &section, const std::string &key, float defaultValue,
                   const std::filesystem::path &file);
int WriteIniFloat(const std::string &section, const std::string &key, float value,
                  const std::filesystem::path &file);
int ReadIniInt(const std::string &section, const std::string &key, int defaultValue,
               const std::filesystem::path &file);
int WriteIniInt(const std::string &section, const std::string &key, int value,
                const std::filesystem::path &file);
// Up to four comma-separated integers fill left, top, right, bottom in that order;
// missing ones keep what out held; an empty or missing value gives the default.
void ReadIniRect(const std::string &section, const std::string &key, const Rect &defaultValue,
                 const std::filesystem::path &file, Rect &out);
int WriteIniRect(const std::string &section, const std::string &key, const Rect &rect,
                 const std::filesystem::path &file);

// The library's string table: the INI key names by resource number. An unknown number
// gives an empty text.
enum IniKeyId : int {
  kIdsCropLeft = 1001,
  kIdsCropTop,
  kIdsCropRight,
  kIdsCropBottom,
  kIdsBorderLeft,
  kIdsBorderTop,
  kIdsBorderRight,
  kIdsBorderBottom,
  kIdsMinLeft,
  kIdsMinTop,
  kIdsMinRight,
  kIdsMinBottom,
  kIdsFilmHoleType,
  kIdsSkipFilmHolePercent,
  kIdsShadowCropPercent = 1101,
  kIdsHighlightCropPercent,
  kIdsExtendLevel,
  kIdsMaxContrastLevel,
  kIdsAutoLevelFactor,
};
std::string LoadKeyString(int id);

float ReadIniFloatById(const std::string &section, int keyId, float defaultValue,
                       const std::filesystem::path &file);
int WriteIniFloatById(const std::string &section, int keyId, float value, const std::filesystem::path &file);
int ReadIniIntById(const std::string &section, int keyId, int defaultValue,
                   const std::filesystem::path &file);
int WriteIniIntById(const std::string &section, int keyId, int value, const std::filesystem::path &file);
void ReadIniRectById(const std::string &section, int keyId, const Rect &defaultValue,
                     const std::filesystem::path &file, Rect &out);
int WriteIniRectById(const std::string &section, int keyId, const Rect &rect,
                     const std::filesystem::path &file);

// kind 1 (i32) and kind 2 (f32): count four-byte elements; any other kind: count bytes.
// Not cleared; free with FreeArray. Null when the memory is not there.
void *AllocArray(int kind, size_t count);
void FreeArray(void *p);
// -1, 0 or 1 for sorting floats ascending (qsort form).
int CompareFloat(const void *a, const void *b);
// 1 when the file opens for reading and writing, else 0.
int CanOpenForUpdate(const std::filesystem::path &path);
// 1 when path is not null and becomes the current directory.
int ChangeDirectory(const char *path);
// There is no message queue of a thread here: nothing to pump.
void PumpMessages(void *window, int rounds);
// Every character XORed with 0xFF in place; returns 1.
int ToggleLowBits(char *text);
// The folder of the library's own module file, ending in a separator.
std::filesystem::path GetModuleFolder();
// The handle of the library's own module (a dlopen handle of it), or null.
void *GetModuleHandleOfLibrary();
// Shortens a text longer than limit to its head, "..." and its tail in place. The
// result never goes past bufferSize (terminator included); returns the new length.
size_t AbbreviateText(char *buffer, size_t bufferSize, size_t limit);

}  // namespace tavro::drvimg
