// Stopwatch, INI helpers and small services of the driver image library; see ip_util.h.
#include "ip_util.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "clock.h"
#include "msgbox.h"
#include "profile.h"

namespace tavro::drvimg {

// Single timing runs kIdle or kStopped to kRunning to kStopped, and a refused call leaves the
// state and ticks as they were. Since kStopped does not admit StartAccumulate, nor kAccumulated
// Start, an object stays with the mode it was first used in.
int CEstimateTime::Start() {
  if (m_state != kIdle && m_state != kStopped) {
    m_lastError = kErrNotStartable;
    return m_lastError;
  }
  m_lastError = 0;
  m_startTick = clock::TickCount();
  m_state = kRunning;
  return 0;
}

int CEstimateTime::Stop() {
  if (m_state != kRunning) {
    m_lastError = kErrNotRunning;
    return m_lastError;
  }
  m_lastError = 0;
  m_stopTick = clock::TickCount();
  m_state = kStopped;
  return 0;
}

// Accumulated runs may follow one another: kAccumulated is a valid starting state, and the total
// and counter carry over from run to run.
int CEstimateTime::StartAccumulate() {
  if (m_state != kIdle && m_state != kAccumulated) {
    m_lastError = kErrAccumulateRefused;
    return m_lastError;
  }
  m_lastError = 0;
  m_startTick = clock::TickCount();
  m_state = kAccumulating;
  return 0;
}

int CEstimateTime::StopAccumulate() {
  if (m_state != kAccumulating) {
    m_lastError = kErrNotAccumulating;
    return m_lastError;
  }
  m_lastError = 0;
  m_stopTick = clock::TickCount();
  m_state = kAccumulated;
  // The unsigned subtraction gives the right distance even when the 32-bit tick value wraps
  // between the two readings: start 0xFFFFFFF0 and stop 0x10 give 0x20, so 32.
  m_total += static_cast<int32_t>(m_stopTick - m_startTick);
  ++m_counter;
  return 0;
}

void CEstimateTime::ResetTotal() {
  m_lastError = 0;
  m_total = 0;
}

int CEstimateTime::GetElapsed() const {
  // A refused call hides the measurement until a later call succeeds and clears the error. In
  // accumulated mode the result is a truncated average: a total of 10 over 3 runs gives 3.
  if (m_lastError != 0) return 0;
  if (m_state == kStopped) return static_cast<int>(m_stopTick - m_startTick);
  if (m_state == kAccumulated && m_counter != 0) return m_total / m_counter;
  return 0;
}

int CEstimateTime::GetTotal() const {
  return m_state == kAccumulated && m_lastError == 0 ? m_total : 0;
}

int CEstimateTime::Report(const std::string &prefix) const {
  if (m_lastError != 0) return m_lastError;
  char text[256];
  if (m_state == kAccumulated) {
    // The average is worked out in floating point here, so 10 ms over 3 runs shows as 3.333333
    // where GetElapsed returns 3. A counter of zero gives 0 instead of a division by zero.
    const float average = m_counter ? static_cast<float>(m_total) / static_cast<float>(m_counter) : 0.0f;
    std::snprintf(text, sizeof text,
                  "Avg. EstimateTime = %f ms.\r\n Total counter = %d, Total Elapse time = %d ms.", average,
                  m_counter, m_total);
  } else {
    // This branch also serves a watch that is idle or still running; GetElapsed then yields 0.
    std::snprintf(text, sizeof text, "EstimateTime = %d ms.", GetElapsed());
  }
  msgbox::Show(prefix + text, "", msgbox::kOk | msgbox::kTopmost);
  return m_lastError;
}

// The profile functions read values into buffers of these sizes.
constexpr size_t kIniTextBuffer = 519;

float ReadIniFloat(const std::string &section, const std::string &key, float defaultValue,
                   const std::filesystem::path &file) {
  char text[kIniTextBuffer];
  // The empty default makes a missing key and an empty value look the same, and both lead to
  // defaultValue. Text that is not a number goes on to atof and gives 0, not the default.
  profile::GetString(file, section, key, "", text, sizeof text);
  if (text[0] == '\0') return defaultValue;
  return static_cast<float>(std::atof(text));
}

int WriteIniFloat(const std::string &section, const std::string &key, float value,
                  const std::filesystem::path &file) {
  char text[64];
  // "%f" keeps six decimals, so 0.0000001 is stored as 0.000000. The largest float needs 39 digits
  // before the point, which still fits the 64 bytes.
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  profile::WriteString(file, section, key, text);
  return 1;
}

int ReadIniInt(const std::string &section, const std::string &key, int defaultValue,
               const std::filesystem::path &file) {
  return profile::GetInt(file, section, key, defaultValue);
}

int WriteIniInt(const std::string &section, const std::string &key, int value,
                const std::filesystem::path &file) {
  char text[260];
  std::snprintf(text, sizeof text, "%d", value);
  profile::WriteString(file, section, key, text);
  return 1;
}

void ReadIniRect(const std::string &section, const std::string &key, const Rect &defaultValue,
                 const std::filesystem::path &file, Rect &out) {
  char text[kIniTextBuffer];
  profile::GetString(file, section, key, "", text, sizeof text);
  if (text[0] == '\0') {
    out = defaultValue;
    return;
  }
  // The pointers put the fields in text order, so the loop can stop after any of them and leave
  // the rest of out untouched. "5,,7" sets left to 5 and then ends, because strtol converts
  // nothing at the second comma.
  int32_t *fields[4] = {&out.left, &out.top, &out.right, &out.bottom};
  const char *p = text;
  for (int i = 0; i < 4 && *p; ++i) {
    char *end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) break;
    *fields[i] = static_cast<int32_t>(v);
    // Blanks before a comma are skipped here, and those after it by strtol, so "10 , 20" reads as
    // 10 and 20. Any other character after a number ends the parsing.
    p = end;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != ',') break;
    ++p;
  }
}

int WriteIniRect(const std::string &section, const std::string &key, const Rect &r,
                 const std::filesystem::path &file) {
  char text[kIniTextBuffer];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
  profile::WriteString(file, section, key, text);
  return 1;
}

namespace {

struct KeyString {
  int id;
  const char *text;
};
constexpr KeyString kKeyStrings[] = {
    {kIdsCropLeft, "IDC_CROP_LEFT"},
    {kIdsCropTop, "IDC_CROP_TOP"},
    {kIdsCropRight, "IDC_CROP_RIGHT"},
    {kIdsCropBottom, "IDC_CROP_BOTTOM"},
    {kIdsBorderLeft, "IDC_BORDER_LEFT"},
    {kIdsBorderTop, "IDC_BORDER_TOP"},
    {kIdsBorderRight, "IDC_BORDER_RIGHT"},
    {kIdsBorderBottom, "IDC_BORDER_BOTTOM"},
    {kIdsMinLeft, "IDC_MIN_LEFT"},
    {kIdsMinTop, "IDC_MIN_TOP"},
    {kIdsMinRight, "IDC_MIN_RIGHT"},
    {kIdsMinBottom, "IDC_MIN_BOTTOM"},
    {kIdsFilmHoleType, "IDC_FILMHOLE_TYPE"},
    {kIdsSkipFilmHolePercent, "IDC_SKIP_FILMHOLE_PERCENT"},
    {kIdsShadowCropPercent, "IDC_SHADOW_CROP_PERCENT"},
    {kIdsHighlightCropPercent, "IDC_HIGHLIGHT_CROP_PERCENT"},
    {kIdsExtendLevel, "IDC_EXTEND_LEVEL"},
    {kIdsMaxContrastLevel, "IDC_MAX_CONTRAST_LEVEL"},
    {kIdsAutoLevelFactor, "IDC_AUTO_LEVEL_FACTOR"},
};

}  // namespace

std::string LoadKeyString(int id) {
  // The ids run from 1001 to 1014 and from 1101 to 1105, so the table is searched rather than
  // indexed.
  for (const KeyString &k : kKeyStrings)
    if (k.id == id) return k.text;
  return {};
}

float ReadIniFloatById(const std::string &section, int keyId, float defaultValue,
                       const std::filesystem::path &file) {
  return ReadIniFloat(section, LoadKeyString(keyId), defaultValue, file);
}
int WriteIniFloatById(const std::string &section, int keyId, float value, const std::filesystem::path &file) {
  return WriteIniFloat(section, LoadKeyString(keyId), value, file);
}
int ReadIniIntById(const std::string &section, int keyId, int defaultValue,
                   const std::filesystem::path &file) {
  return ReadIniInt(section, LoadKeyString(keyId), defaultValue, file);
}
int WriteIniIntById(const std::string &section, int keyId, int value, const std::filesystem::path &file) {
  return WriteIniInt(section, LoadKeyString(keyId), value, file);
}
void ReadIniRectById(const std::string &section, int keyId, const Rect &defaultValue,
                     const std::filesystem::path &file, Rect &out) {
  ReadIniRect(section, LoadKeyString(keyId), defaultValue, file, out);
}
int WriteIniRectById(const std::string &section, int keyId, const Rect &rect,
                     const std::filesystem::path &file) {
  return WriteIniRect(section, LoadKeyString(keyId), rect, file);
}

void *AllocArray(int kind, size_t count) {
  const size_t element = kind == 1 || kind == 2 ? 4 : 1;
  // The division tests for overflow before the product is formed. With a 64-bit size_t, 2^62
  // four-byte elements are refused, since SIZE_MAX / 2^62 is 3. A count of 0 skips the test and
  // still asks for a block.
  if (count != 0 && element > SIZE_MAX / count) return nullptr;
  return ::operator new(count *element, std::nothrow);
}

void FreeArray(void *p) {
  ::operator delete(p);
}

int CompareFloat(const void *a, const void *b) {
  const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
  // Comparing instead of subtracting keeps small differences: 0.2 minus 0.0 cast to int would be
  // 0, which means equal.
  return x < y ? -1 : x > y ? 1 : 0;
}

int CanOpenForUpdate(const std::filesystem::path &path) {
  // Mode "r+" neither creates a missing file nor truncates an existing one, so the probe leaves
  // the contents alone.
  std::FILE *f = std::fopen(path.c_str(), "r+");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

int ChangeDirectory(const char *path) {
  // The working directory belongs to the whole process, so relative paths used elsewhere in it
  // change their meaning too.
  return path && ::chdir(path) == 0 ? 1 : 0;
}

void PumpMessages(void *, int) {}

int ToggleLowBits(char *text) {
  for (char *p = text; p && *p; ++p) *p = static_cast<char>(*p ^ 0xFF);
  return 1;
}

namespace {
// An address inside this library for dladdr.
int g_moduleAnchor = 0;
}  // namespace

std::filesystem::path GetModuleFolder() {
  Dl_info info{};
  if (::dladdr(&g_moduleAnchor, &info) == 0 || !info.dli_fname) return {};
  // The loader may report a relative name, which absolute() resolves against the working directory
  // at the time of this call.
  std::filesystem::path p = std::filesystem::absolute(info.dli_fname).parent_path();
  // Appending an empty component adds the trailing separator.
  return p / "";
}

void *GetModuleHandleOfLibrary() {
  Dl_info info{};
  if (::dladdr(&g_moduleAnchor, &info) == 0) return nullptr;
  // The value is the base address at which the module is mapped, as dladdr reports it.
  return info.dli_fbase;
}

size_t AbbreviateText(char *buffer, size_t bufferSize, size_t limit) {
  if (!buffer || bufferSize == 0) return 0;
  // strnlen stops at bufferSize, so a buffer without a terminator is not read past its end.
  const size_t length = strnlen(buffer, bufferSize);
  if (length <= limit) return length;
  // Head and tail take about one and two thirds of limit, each made even. A limit of 20 gives 6
  // and 12; the three dots come on top, so the result has 21 characters.
  const size_t head = (limit / 3 + 1) / 2 * 2;
  const size_t tail = (2 * limit / 3) / 2 * 2;
  // The result is built apart from the buffer because the tail is still to be read from it.
  std::string result(buffer, head);
  result += "...";
  result.append(buffer + length - tail, tail);
  // One byte stays free for the terminator; in a small buffer the end of the tail is cut off.
  const size_t n = std::min(result.size(), bufferSize - 1);
  std::memcpy(buffer, result.data(), n);
  buffer[n] = '\0';
  return n;
}

}  // namespace tavro::drvimg
