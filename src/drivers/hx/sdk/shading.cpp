// White reference and shading calibration of the HX driver: the white reference is
// scanned once per library load (white and infrared halves of 20 lines, 16 bits), reduced
// to one trimmed level per sensor pixel and channel, and turned into the sensor tables'
// gains that lift each level to a common target. The same reference gives the infrared
// maximum exposures while they still hold their start value.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "cip_rawimg.h"
#include "msgbox.h"
#include "scannerdriver.h"
#include "zel_fwfunction.h"

using tavro::drvimg::CIP_RawImg;

namespace {

constexpr int kRefPixels = 7200;
constexpr int kRefLines = 20;
constexpr int kRefEntries = 4;
constexpr size_t kRefFileBytes = size_t{kRefPixels} * 2 * kRefLines * 3 * 2;  // 1,728,000
constexpr size_t kRefRgbBytes = size_t{kRefPixels} * kRefLines * 3 * 2;       // 864,000
constexpr int kIRMaxExposureStart = 325;
constexpr int kIRMaxExposureLeast = 114;
constexpr int kInfraredLevelFloor = 4000;
constexpr float kColourTop = 61440.0f;
constexpr int kTrim = 5;

std::filesystem::path DataFolderFile(const char *name) {
  const std::string folder(g_szChipDataFolder, strnlen(g_szChipDataFolder, kHXPathChars));
  return std::filesystem::path(folder) / name;
}

bool WriteFile(const std::filesystem::path &path, const void *data, size_t bytes) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, bytes, file) == bytes;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int ScannerDriver::ReadReferenceImage(uint16_t *image) {
  if (m_bLogReady && !m_szLogPath.empty()) {
    if (std::FILE *log = std::fopen(m_szLogPath.c_str(), "a+")) {
      std::fprintf(log, "=====Warm up=====\n");
      std::fprintf(log, "Edge = %d\n", g_FwFunction.m_iMachineEdge);
      std::fprintf(log, "StartScanPosition\t  = %d %d\n", g_FwFunction.m_iStartLine,
                   m_ScanInfo.iStartScanPosition);
      std::fclose(log);
    }
  }
  m_ScanInfo.iScanXPos = g_FwFunction.m_iMachineEdge;
  if (!m_bWhiteReferenceScanned) {
    m_bWhiteReferenceScanned = 1;
    DriverCommand().ScanWhiteReference(1);
  }
  DriverCommand().SetLampPower(true);

  m_bReferenceRead = 0;
  char name[64];
  std::snprintf(name, sizeof name, "white_x%d_y%d.raw", 2 * kRefPixels, kRefLines);
  std::vector<uint8_t> raw(kRefFileBytes);
  std::FILE *file = std::fopen(DataFolderFile(name).c_str(), "rb");
  if (!file) {
    tavro::msgbox::Show("Open shading file failed.", "", tavro::msgbox::kOk | tavro::msgbox::kTopmost);
  } else {
    m_bReferenceRead = std::fread(raw.data(), 1, raw.size(), file) == raw.size() ? 1 : 0;
    std::fclose(file);
  }
  // Without a complete reference the buffer keeps what it held, and no reference file
  // of this calibration is written.
  if (!m_bReferenceRead) return 1;

  int largest = 0;
  CombineInfraredHalves(raw.data(), reinterpret_cast<uint8_t *>(image), 12, kRefPixels, kRefLines, &largest);
  m_wMaxWhiteInfrared = static_cast<uint16_t>(std::min(largest, 0xFFFF));
  std::vector<uint8_t> rgb(kRefRgbBytes);
  StripInfrared(reinterpret_cast<const uint8_t *>(image), rgb.data(), 12, kRefPixels, kRefLines);
  WriteFile(DataFolderFile("CalibrationData.raw"), rgb.data(), rgb.size());
  std::snprintf(name, sizeof name, "white_x%d_y%d.raw", kRefPixels, kRefLines);
  WriteFile(DataFolderFile(name), rgb.data(), rgb.size());
  return 1;
}

int ScannerDriver::CalibrateShading(int pixels, int lines, int divisor) {
  // The reference holds 7200 pixels of 20 lines; a larger request has nothing to read.
  pixels = std::clamp(pixels, 0, kRefPixels);
  lines = std::clamp(lines, 0, kRefLines);
  const int target = divisor != 0 ? 61440 / divisor : 61440;
  if (!m_pShadingGain) {
    m_pShadingGain.reset(new float[size_t{kRefPixels} * kRefEntries]);
    m_pShadingOffset.reset(new uint16_t[size_t{kRefPixels} * kRefEntries]);
    std::fill_n(m_pShadingGain.get(), size_t{kRefPixels} * kRefEntries, 1.0f);
    std::fill_n(m_pShadingOffset.get(), size_t{kRefPixels} * kRefEntries, uint16_t{0});
  }
  std::vector<uint16_t> image(size_t{kRefPixels} * kRefEntries * kRefLines);
  ReadReferenceImage(image.data());
  // An unread reference would turn an unfilled buffer into gains: the tables keep their
  // values (unity before the first calibration).
  if (!m_bReferenceRead || pixels == 0 || lines == 0) return 1;

  if (m_iIRMaxExposure[0] == kIRMaxExposureStart) {
    std::vector<uint16_t> grey(size_t{kRefPixels} * 3 * lines);
    InfraredToGrey16(image.data(), grey.data(), kRefPixels, lines);
    CIP_RawImg wrapped;
    wrapped.width = pixels;
    wrapped.height = wrapped.totalHeight = lines;
    wrapped.bits = 16;
    wrapped.channels = 3;
    wrapped.data = reinterpret_cast<uint8_t *>(grey.data());
    wrapped.dataSize = static_cast<uint32_t>(grey.size() * 2);
    const int start[3] = {100, 100, 100};
    g_FwFunction.AdjustExposureTimes(&wrapped, start, m_iIRMaxExposure, false);
    wrapped.data = nullptr;
    for (int &e : m_iIRMaxExposure) e = std::max(e, kIRMaxExposureLeast);
  }

  // Positions kTrim to lines - kTrim - 1 of the sorted values; all of them when the
  // lines are too few to drop any.
  int first = kTrim, last = lines - kTrim - 1;
  if (last < first) {
    first = 0;
    last = lines - 1;
  }
  std::vector<int> levels(size_t{kRefPixels} * kRefEntries, 0);
  std::vector<uint16_t> column(lines);
  for (int i = 0; i < pixels * kRefEntries; ++i) {
    for (int y = 0; y < lines; ++y) column[y] = image[size_t{kRefPixels} * kRefEntries * y + i];
    std::sort(column.begin(), column.end());
    int64_t sum = 0;
    for (int k = first; k <= last; ++k) sum += column[k];
    const int level = static_cast<int>(sum / (last - first + 1));
    levels[i] = level;
    m_pShadingOffset[i] = 0;
    float gain = 1.0f;
    if (i % kRefEntries == 3) {
      if (level > kInfraredLevelFloor) gain = static_cast<float>(m_wMaxWhiteInfrared) / level;
    } else if (level > target) {
      gain = kColourTop / level;
    }
    m_pShadingGain[i] = gain;
  }

  std::FILE *csv = std::fopen(DataFolderFile("ShadingTxtData.csv").c_str(), "w+");
  if (csv) {
    for (int n = 0; n < pixels; ++n) {
      const int *l = &levels[size_t{kRefEntries} * n];
      std::fprintf(csv,
                   "R[%05d],    %04d,    G[%05d],    %04d,    B[%05d],    %04d,    I[%05d],    %04d,    \n",
                   n, l[0], n, l[1], n, l[2], n, l[3]);
    }
    std::fclose(csv);
  }
  return 1;
}
