// ZEL_FwFunction: construction, the step log, the data folder, the line-read priming and
// the measuring procedures that no command reaches. The warm-up, calibration, film
// transport and film-hole procedures live in files of their own.
#include "zel_fwfunction.h"

#include <cstring>
#include <string>
#include <vector>

using tavro::drvimg::CIP_RawImg;
using tavro::drvimg::Rect;

namespace {

// Carriage speed of every carriage move of the procedures.
constexpr float kCarriageSpeed = 0.7f;

int LevelMax(const CIP_RawImg &image) {
  return (1 << image.bits) - 1;
}

// Stops at the terminator or at the end of the buffer, and gives an empty string when no folder
// has been set.
std::u16string WideFolder() {
  size_t n = 0;
  while (n < kHXPathChars && g_wszChipDataFolder[n] != 0) ++n;
  return std::u16string(g_wszChipDataFolder, n);
}

void SetBalance(int value) {
  for (int &b : ScanCommand().m_iBalance) b = value;
}

// Replaces the active gains, such as the fixed 15 the warm-up starts with, by the calibrated ones;
// a calibration must have filled those first.
void UseCalibratedGains() {
  for (int c = 0; c < 3; ++c) m_ScanInfo.iGain[c] = m_ScanInfo.m_iCalibGain[c];
}

}  // namespace

ZEL_FwFunction::ZEL_FwFunction()
    : m_bCalibrated(0), m_iFilm135MachineEdge(0), m_bSlideOut(0), m_bStepLog(1), m_bStoredPositions(0) {}

ZEL_FwFunction::~ZEL_FwFunction() {
  if (m_pLog) std::fclose(m_pLog);
}

// Opens and closes the file for every line, so the lines written so far are on disk even if a
// later step hangs. The first line of a run starts the file afresh and later ones append unless
// truncate is set. A file that cannot be opened is ignored.
void ZEL_FwFunction::StepLog(const char *text, bool truncate) {
  if (!m_bStepLog) return;
  const std::u16string folder = WideFolder();
  const char *mode = (!g_bStepLogWritten || truncate) ? "w+" : "a+";
  g_bStepLogWritten = 1;
  // Without a data folder there is nowhere to put the log: the line is lost.
  if (folder.empty()) return;
  const std::filesystem::path path = std::filesystem::path(folder) / "InitialStep.txt";
  std::FILE *file = std::fopen(path.c_str(), mode);
  if (!file) return;
  std::fprintf(file, "%s\n", text);
  std::fclose(file);
}

void ZEL_FwFunction::LogUsbIds() {
  char text[128];
  std::snprintf(text, sizeof text, "USB VID PID : 0x%x , 0x%x , 0x%x, Model Code: %d\n", ChipUsbVendorId(),
                ChipUsbProductId(), ChipUsbDeviceRelease(), g_iChipModelCode);
  StepLog(text, true);
}

// Converts the narrow path to UTF-16 and fills the whole global buffer, so nothing of a longer
// earlier path remains.
void ZEL_FwFunction::SetDataFolder(const char *folder) {
  const std::string narrow(folder, strnlen(folder, kHXPathChars));
  std::u16string wide;
  try {
    wide = std::filesystem::path(narrow).u16string();
  } catch (...) {
    // Not UTF-8: one wide character per byte.
    wide.assign(narrow.begin(), narrow.end());
    // Where char is signed, a byte such as 0xE9 widens to 0xFFE9; the mask brings it back to
    // 0x00E9.
    for (char16_t &c : wide) c &= 0xFF;
  }
  // Leaves room for the terminator: of 260 characters at most 259 are used.
  if (wide.size() >= kHXPathChars) wide.resize(kHXPathChars - 1);
  std::fill(std::begin(g_wszChipDataFolder), std::end(g_wszChipDataFolder), u'\0');
  std::copy(wide.begin(), wide.end(), g_wszChipDataFolder);
}

// Needs the machine edge and the calibrated gains to be known already. The scan settings it
// changes are not restored; only line output is switched back on at the end.
void ZEL_FwFunction::PrimeLineReads() {
  m_ScanInfo.iScanXPos = m_iMachineEdge;
  ScanCommand().m_iScanMode = 1;
  SetBalance(100);
  UseCalibratedGains();
  m_ScanInfo.iEdgeOffset = 0;
  m_wLineWidth = kFwLinePixels;
  // The lines are read and discarded; the chip layer keeps lines again afterwards.
  ScanCommand().m_bLineOutput = 0;
  std::vector<uint8_t> line(kFwLineBytes);
  for (int i = 0; i < 5; ++i) ScanCommand().ScanLines(line.data(), 0);
  ScanCommand().m_bLineOutput = 1;
}

// Frees the data the image held before it takes the new buffer. The buffer must hold three bytes
// for each pixel of m_wLineWidth, which is 21600 bytes for 7200 pixels.
int ZEL_FwFunction::WrapLine(uint8_t *buffer, CIP_RawImg *image) {
  image->Release(CIP_RawImg::kReleaseData);
  image->width = m_wLineWidth;
  image->height = 1;
  image->totalHeight = 1;
  image->bits = 8;
  image->channels = 3;
  image->data = buffer;
  image->dataSize = static_cast<uint32_t>(m_wLineWidth) * 3;
  return 1;
}

// Builds the name from the current settings, for example out_x7200_y1000_b24.raw for 7200 pixels,
// 1000 lines and depth 8. Pixels, lines and depth must therefore not change between a test scan
// and the loading of its file.
std::filesystem::path ZEL_FwFunction::TestScanFile() {
  const std::string folder(g_szChipDataFolder, strnlen(g_szChipDataFolder, kHXPathChars));
  char name[96];
  std::snprintf(name, sizeof name, "out_x%d_y%d_b%d.raw", m_ScanInfo.iPixels, m_ScanInfo.iLines,
                3 * m_ScanInfo.iDepth);
  return std::filesystem::path(folder) / name;
}

// The -1 lies below every brightness limit, so a search for bright rows may compare it directly,
// but a search for dark rows must rule out negative means or it would take missing data for
// darkness.
float ZEL_FwFunction::RegionMean(CIP_RawImg *image, int left, int top, int right, int bottom) {
  if (image->ComputeGrayHistogram(Rect{left, top, right, bottom}, 0, -1.0f, 0) != 0) return -1.0f;
  return image->grayMean;
}

// Sets up the 3000-line test scan after moving the carriage back. The results of the move and the
// scan are not passed on: it returns 0 in either case.
int ZEL_FwFunction::ResetTestScan() {
  ScanCommand().MotorMoveBack(kCarriageSpeed);
  ScanCommand().m_iScanMode = 1;
  m_ScanInfo.iDepth = 8;
  m_ScanInfo.iScanBeginLine = 0;
  m_ScanInfo.iColorMode = 0;
  m_ScanInfo.iLines = 3000;
  m_ScanInfo.iAutoReturn = 0;
  m_ScanInfo.bKeepBeginLine = 0;
  m_ScanInfo.iXRes = 600;
  m_ScanInfo.iYRes = 5000;
  m_ScanInfo.iPixels = 7200;
  SetBalance(100);
  ScanCommand().ResetRegisters();
  ScanCommand().TestScanBlack();
  return 0;
}

// Runs two test scans, searching the first downward and the second upward for a dark run. It uses
// the pixel count and depth already in m_ScanInfo, and a scan that fails or does not load leaves
// m_iStartLine as it was.
int ZEL_FwFunction::FindEdgePositions() {
  ScanCommand().SetLampPower(true);
  SetBalance(120);
  m_ScanInfo.iLines = 1000;
  m_ScanInfo.iAutoReturn = 0;
  m_ScanInfo.bKeepBeginLine = 0;
  {
    CIP_RawImg image;
    if (ScanCommand().TestScanBlack() &&
        image.LoadRaw(TestScanFile(), 8, 3, m_ScanInfo.iPixels, m_ScanInfo.iLines) == 0)
      FindDarkRun(&image, false);
  }
  // Copied now because the second search overwrites m_iStartLine.
  m_ScanInfo.iStartScanPosition = m_iStartLine;

  m_ScanInfo.iAutoReturn = 1;
  m_ScanInfo.bKeepBeginLine = 1;
  {
    CIP_RawImg image;
    if (ScanCommand().TestScanBlack() &&
        image.LoadRaw(TestScanFile(), 8, 3, m_ScanInfo.iPixels, m_ScanInfo.iLines) == 0)
      FindDarkRun(&image, true);
  }
  ScanCommand().MotorMoveBack(kCarriageSpeed);
  m_ScanInfo.iMotorGap = 38;
  return 0;
}

// The answer is in m_iStartLine; the return value is kFwNotYet on every path. A row is judged by
// its middle columns, 30 to 70 percent, against 20 percent of full scale, which is 51 for 8 bits.
int ZEL_FwFunction::FindDarkRun(CIP_RawImg *image, bool upward) {
  const int threshold = LevelMax(*image) * 20 / 100;
  const int left = image->width * 30 / 100;
  const int right = image->width * 70 / 100;
  const int h = image->height;
  int count = 0;

  // A row counts when its mean is dark; ten counting rows in a row end the search.
  auto step = [&](bool dark) {
    // The 0 written here does not last: both searches set the start line when they end, found or
    // not.
    if (!dark) {
      count = 0;
      m_iStartLine = 0;
      return false;
    }
    return ++count == 10;
  };

  if (upward) {
    m_iStartLine = h * 80 / 100;
    for (int row = h * 80 / 100; row > h * 30 / 100; --row) {
      const float mean = RegionMean(image, left, row, right, row + 1);
      if (step(mean >= 0.0f && mean < threshold)) {
        // With row 600 as the first dark one going up, the tenth is 591 and the result 601, the
        // last row before the run.
        m_iStartLine = row + 10;
        return kFwNotYet;
      }
    }
    m_iStartLine = h * 80 / 100;
  } else {
    for (int row = h * 30 / 100; row < h; ++row) {
      const float mean = RegionMean(image, left, row, right, row + 1);
      if (step(mean >= 0.0f && mean <= threshold)) {
        // With row 400 as the first dark one going down, the tenth is 409 and the result 399. A
        // search without a run gives the image height instead.
        m_iStartLine = row - 10;
        return kFwNotYet;
      }
    }
    m_iStartLine = h;
  }
  return kFwNotYet;
}

// Looks in the middle columns for the place where the line turns dark and then bright again, the
// reverse of the bright band in FindStartLineAndEdge. The first row whose two edges lie at least
// 200 pixels apart decides.
int ZEL_FwFunction::FindMachineEdge(CIP_RawImg *image) {
  const int threshold = image->data ? LevelMax(*image) * 10 / 100 : 0;
  const int first = image->width * 35 / 100;
  const int last = image->width * 65 / 100;
  const int channel = image->channels >= 3 ? 2 : image->channels - 1;
  bool found = false;
  int left = -1, right = -1;

  // The guards keep an image without data or channels from being sampled; it then counts as not
  // found.
  for (int row = 0; image->data && channel >= 0 && row < image->height && !found; ++row) {
    int count = 0;
    left = right = -1;
    for (int x = first; x < last; ++x) {
      const size_t pixel = static_cast<size_t>(row) * image->width + x;
      const int v = static_cast<int>(image->Sample(pixel * image->channels + channel));
      if (left < 0) {
        if (v < threshold && ++count == 10) {
          left = x - 10;
          count = 0;
        }
      } else if (v > threshold && ++count == 10) {
        right = x - 10;
        break;
      }
    }
    found = left >= 0 && right >= 0 && right - left >= 200;
  }

  // Left 3200 and right 4400 give 3200 + 600 - 3600 = 200. When nothing is found, 350 is within
  // the accepted range, so the result is 0; a measured edge outside 0 to 600 is replaced by 123
  // and reported.
  m_iMachineEdge = found ? left + (right - left) / 2 - 3600 : 350;
  if (m_iMachineEdge > 600 || m_iMachineEdge < 0) {
    m_iMachineEdge = 123;
    return kFwEdgeOutOfRange;
  }
  return 0;
}

// Meant to be called once per reading: the tenth dark reading in a row returns 0, and a bright or
// unreadable one restarts the count. The count is not cleared at ten, so the eleventh dark reading
// returns kFwNotYet again.
int ZEL_FwFunction::CheckLampDark(CIP_RawImg *image) {
  const int threshold = LevelMax(*image) * 30 / 100;
  const float mean = RegionMean(image, image->width * 30 / 100, 0, image->width * 70 / 100, image->height);
  if (mean < 0.0f || mean > static_cast<float>(threshold)) {
    m_iDarkChecks = 0;
    return kFwNotYet;
  }
  return ++m_iDarkChecks == 10 ? 0 : kFwNotYet;
}

// Finds the darkest and brightest level of each channel in the 50 pixels around the brightest
// white window's start. A failed histogram also returns 0 and writes nothing, so the caller must
// initialise the three arrays.
int ZEL_FwFunction::MeasureWindowLevels(CIP_RawImg *image, float means[3], int minima[3], int maxima[3]) {
  const Rect window{m_iCCDMaxPixelLocWhite - 25, 0, m_iCCDMaxPixelLocWhite + 25, 1};
  if (image->ComputeHistogram(window, 0, nullptr, nullptr, -1) != 0) return 0;
  const int levels = 1 << image->bits;
  // For 50 counted pixels this is 0, so a single pixel is enough to set the minimum or maximum.
  const int limit = static_cast<int>(image->pixelCount * 0.05 / 100);
  const int channels = image->channels < 3 ? image->channels : 3;
  for (int c = 0; c < channels; ++c) {
    const int32_t *h = image->histogram + static_cast<size_t>(c) * levels;
    means[c] = image->channelMean[c];
    int run = 0;
    for (int level = 0; level < levels; ++level) {
      run += h[level];
      if (run > limit) {
        minima[c] = level;
        break;
      }
    }
    run = 0;
    // Level 0 is not tested, so a channel that is entirely 0 leaves the caller's maximum
    // unchanged.
    for (int level = levels - 1; level >= 1; --level) {
      run += h[level];
      if (run > limit) {
        maxima[c] = level;
        break;
      }
    }
  }
  return 0;
}

// Does nothing while the path is empty or the file cannot be opened.
void ZEL_FwFunction::AppendWarmUpLog(const char *text) {
  size_t n = 0;
  while (n < kHXPathChars && m_szWarmUpLogPath[n] != 0) ++n;
  if (n == 0) return;
  const std::filesystem::path path(std::u16string(m_szWarmUpLogPath, n));
  m_pLog = std::fopen(path.c_str(), "a+");
  if (!m_pLog) return;
  std::fputs(text, m_pLog);
  std::fclose(m_pLog);
  // Cleared so that the destructor does not close the same file a second time.
  m_pLog = nullptr;
}

// Runs a 4740-line test scan with the calibrated gains and then logs the balance and the exposure
// values that m_ScanInfo holds after it. The scan's image is not loaded, and the result is 0
// whether or not the scan completed.
int ZEL_FwFunction::DumpScanStrategy() {
  ScanCommand().SetLampPower(true);
  ScanCommand().m_iScanMode = 1;
  m_ScanInfo.iAutoReturn = 1;
  m_ScanInfo.bKeepBeginLine = 0;
  m_ScanInfo.iScanBeginLine = 2100;
  SetBalance(100);
  UseCalibratedGains();
  ScanCommand().ResetRegisters();
  m_ScanInfo.iXRes = 600;
  m_ScanInfo.iYRes = 5000;
  m_ScanInfo.iPixels = 7200;
  m_ScanInfo.iLines = 4740;
  m_ScanInfo.iColorMode = 0;
  ScanCommand().TestScanBlack();
  ScanCommand().MotorMoveBack(kCarriageSpeed);

  char text[512];
  const int *b = ScanCommand().m_iBalance;
  std::snprintf(text, sizeof text,
                "=====ScanStratagy DATA=====\n"
                "ColorBalance R G B\t  = %d %d %d\n"
                "ScanExpLperiod = %.4f\n"
                "ScanExp_0 = %.4f\n"
                "ScanExp_1 = %.4f\n"
                "ScanExp_2 = %.4f\n"
                "ScanExp_Dummy = %.4f\n",
                b[0], b[1], b[2], m_ScanInfo.fScanExpLperiod, m_ScanInfo.fScanExp[0], m_ScanInfo.fScanExp[1],
                m_ScanInfo.fScanExp[2], m_ScanInfo.fScanExpDummy);
  AppendWarmUpLog(text);
  return 0;
}
