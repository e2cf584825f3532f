// The scan strategy: per colour channel the gain index and integration time of a pass,
// from the scanner's own calibrated exposure record and the scan's balance, and the wait
// units per line (InsertState) that keep the scanner from producing lines faster than
// the USB link carries them; the result is written back as the scan parameter record.
// The LabScan models use a simpler form that keeps the scanner's times.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "driverglobals.h"
#include "gaintable.h"
#include "msgbox.h"
#include "scannerdevice.h"
#include "scsirequest.h"

using tavro::models::Is120Film;

namespace {

// The exposure record's reply (0xD7).
constexpr int kReplyTimes = 60;  // u16 R, G, B
constexpr int kReplyAdc = 66;    // R, G, B, then three passed-through bytes
constexpr int kReplyGains = 72;  // R, G, B
constexpr int kReplyMode = 75;
constexpr int kReplyMinTime = 76;
constexpr int kReplyInfrared = 98;  // u16 time, ADC, passed-through byte, gain
constexpr uint8_t kModeDefault = 7;

constexpr int kInqBaseResolution = 36;
constexpr int kPageResolution = 2;
constexpr int kPageBits = 5;
constexpr int kPageOption = 10;
constexpr uint8_t kOptionNoInsertSearch = 8;

constexpr uint8_t kStartGain = 63;
constexpr uint8_t kStartGainLimited = 60;
constexpr uint8_t kGainStartFromRecord = 3;
constexpr uint8_t kInsertStateCap = 56;
constexpr uint8_t kInsertStateCapped = 15;
// This is 135 * 1048576 less one, so under the strict comparison below an image of exactly 135 MiB
// already counts as large.
constexpr double kLargeImageBytes = 141557759.0;
constexpr uint32_t kDpi5000 = 5000;
constexpr uint16_t kModelNoMinTimeMargin = 'M';
constexpr uint16_t kMinTimeMargin = 3;

constexpr const char *kOldFirmwareText =
    "Your firmware is old , please download new firmware and update it .";

using scsi::U16;

// The models whose scan time counts with the clock divisor v.
bool UsesClockDivisor(uint16_t code) {
  // The code is cut to its low byte before the search, so only that byte decides the match.
  static constexpr char kCodes[] = {'6', 'A', 'F', 'G', 'M', 'T', 'Z', '\\', '<', '=', '@', 'B', 'C', 'V'};
  return std::find(std::begin(kCodes), std::end(kCodes), static_cast<char>(code)) != std::end(kCodes);
}

}  // namespace

// Returns 1 once the record is written and 0 on any failure. The stage affects only the
// exposureMissing flag and the log headings; times, gains and wait units come out the same for
// each stage.
int CScannerDevice::__ScanStratagy(int stage) {
  const uint16_t code = ModelCode();
  const bool lab = zk58::labScanStrategy == 1;
  const double v = m_StatusByte17 == 3 ? 1.0 : 1.5;
  uint32_t bal[3];
  // Both factors are percentages and the fraction is dropped: 110 with 95 gives 104.
  for (int c = 0; c < 3; ++c) bal[c] = uint32_t(m_Exposure[c]) * m_Balance[c] / 100;

  // Shared by the failed read and the failed write. The message is held back when m_bLargeArea is
  // 1, but the result is 0 either way.
  auto fail = [&] {
    if (m_bLargeArea != 1)
      tavro::msgbox::Show(kOldFirmwareText, "", tavro::msgbox::kOk | tavro::msgbox::kTopmost);
    return 0;
  };

  WriteLog("__ScanStratagy -- __GetCalibrationStatus\n", 0);
  if (!lab) zk58::exposureMissing = 0;
  uint8_t reply[scsi::kExposureRecordLength] = {};
  if (!ReadExposureRecord(reply)) return fail();
  // A red time of 0 at stage 2 marks the record as missing, and the run still goes on. The LabScan
  // form leaves the flag as it was.
  if (!lab && stage == 2 && U16(reply + kReplyTimes) == 0) zk58::exposureMissing = 1;
  const uint16_t minTime = U16(reply + kReplyMinTime);
  // w is both the lower time limit handed to the solver and the length of one wait unit in the
  // search below. A reply of 100 gives 103, or 100 for model 'M'.
  const uint32_t w = minTime + (code != kModelNoMinTimeMargin ? kMinTimeMargin : 0);
  zk58::minIntegrationTime = static_cast<uint16_t>(w);

  // The record from the exposure record.
  ExposureLimitsBlock record{};
  uint8_t *r = reinterpret_cast<uint8_t *>(&record);
  // The 16 bytes are the times (6), ADC and passed-through bytes (6), gains (3) and mode (1),
  // reply bytes 60 to 75. The start of ExposureLimitsBlock must keep this layout.
  std::memcpy(r, reply + kReplyTimes, 16);
  if (record.mode == 0) record.mode = kModeDefault;
  // Five bytes from 98 reach exactly the end of the 103-byte reply.
  std::memcpy(r + offsetof(ExposureLimitsBlock, irIntegrationTime), reply + kReplyInfrared, 5);
  uint16_t recordTime[3];
  for (int c = 0; c < 3; ++c) recordTime[c] = U16(reply + kReplyTimes + 2 * c);
  const uint8_t *recordGain = reply + kReplyGains;

  uint32_t it[3] = {};
  if (lab) {
    for (int c = 0; c < 3; ++c) {
      // The scanner's time is scaled by the balance percentage: 5000 at 120 becomes 6000.
      it[c] = uint32_t(recordTime[c]) * bal[c] / 100;
      record.integrationTimeLow[c] = static_cast<uint16_t>(it[c]);
      record.integrationTimeHigh[c] = 0;
      uint8_t g = recordGain[c];
      // The search starts from the scanner's own gain index and replaces g in place. A channel
      // value of 0 means unset and counts as 100 percent.
      GainIndexForPercent(&g, m_ChannelValue[c] ? m_ChannelValue[c] : 100);
      record.gainIndex[c] = g;
    }
  } else {
    // Mode 0 starts at 63, mode 3 at the scanner's recorded gain, and other modes at 60.
    const uint8_t s = m_GainStartMode ? kStartGainLimited : kStartGain;
    int start[3];
    for (int c = 0; c < 3; ++c) start[c] = m_GainStartMode == kGainStartFromRecord ? recordGain[c] : s;
    uint8_t gain[3];
    SolveChannelTimes(recordTime, recordGain, bal, start, w, it, gain);
    for (int c = 0; c < 3; ++c) {
      // The record holds the 32-bit time as two words: 70000 is stored as low 4464 and high 1.
      record.integrationTimeLow[c] = static_cast<uint16_t>(it[c]);
      record.integrationTimeHigh[c] = static_cast<uint16_t>(it[c] >> 16);
      record.gainIndex[c] = gain[c];
      m_LineFactor[c] = 1.0f;
    }
  }

  if (m_bLogEnabled) {
    if (lab) {
      WriteModelLog("=====LabScan ScanStratagy DATA=====\n");
      WriteModelLog("ColorBalance R G B\t  = %d %d %d\n", bal[0], bal[1], bal[2]);
    } else {
      WriteModelLog("=====ScanStratagy DATA=====\n");
      if (stage == 1) {
        WriteModelLog("===== mode select =====\n");
      } else {
        WriteModelLog(stage == 2 ? "===== before read calibration =====\n"
                                 : "===== after read calibratioA =====\n");
        WriteModelLog("Calibration Pixel = %d\n", m_CalPixels);
        WriteModelLog("Calibration Line = %d\n", m_CalLines);
      }
      WriteModelLog(m_bLargeArea ? "New 120 Holder\n" : m_bSmallArea ? "Old 120 Holder\n" : "135 Holder\n");
      WriteModelLog("Normal ColorBalance R G B\t  = %d %d %d\n", bal[0], bal[1], bal[2]);
    }
    WriteModelLog("Gain Factor  R G B  = %d %d %d\n", m_ChannelValue[0], m_ChannelValue[1],
                  m_ChannelValue[2]);
    if (m_bMultiExposure) {
      WriteModelLog("High   ColorBalance R G B\t  = %d %d %d\n", m_ExposureSet[3], m_ExposureSet[4],
                    m_ExposureSet[5]);
      WriteModelLog("Low    ColorBalance R G B\t  = %d %d %d\n", m_ExposureSet[0], m_ExposureSet[1],
                    m_ExposureSet[2]);
    }
    WriteModelLog("FirmWare   MinIT            = %d\n", minTime);
    WriteModelLog("FirmWare   IT_Set[0,1,2,IR] = %d %d %d %d\n", recordTime[0], recordTime[1], recordTime[2],
                  U16(reply + kReplyInfrared));
    WriteModelLog("FirmWare  ADC_Set[0,1,2,IR] = %d %d %d %d\n", reply[kReplyAdc], reply[kReplyAdc + 1],
                  reply[kReplyAdc + 2], reply[kReplyInfrared + 2]);
    WriteModelLog("FirmWare Gain_Set[0,1,2,IR] = %d %d %d %d\n", recordGain[0], recordGain[1], recordGain[2],
                  reply[kReplyInfrared + 4]);
    WriteModelLog("SDK        IT_Set[0,1,2,IR] = %d %d %d %d\n", record.integrationTimeLow[0],
                  record.integrationTimeLow[1], record.integrationTimeLow[2], record.irIntegrationTime);
    WriteModelLog("SDK        Hi_IT_Set[0,1,2] = %d %d %d\n", record.integrationTimeHigh[0],
                  record.integrationTimeHigh[1], record.integrationTimeHigh[2]);
    WriteModelLog("SDK      Gain_Set[0,1,2,IR] = %d %d %d %d\n", record.gainIndex[0], record.gainIndex[1],
                  record.gainIndex[2], record.irGainIndex);
    WriteModelLog("          ReadImageTime     = %f K\n", m_CalScale);
    WriteModelLog("          ColorBalanceIR    = %d\n", 100);
  }

  // The line period and the image the pass delivers.
  uint32_t p = LinePeriod(it, w);
  // The infrared exposure lengthens each line by its own time plus two units of w: 2000 with w =
  // 103 adds 2206.
  if (m_bIRPass == 1) p += record.irIntegrationTime + 2 * w;
  const uint32_t u = U16(m_InquiryData + kInqBaseResolution);
  // u divides both image dimensions below. This exit skips the message box, since the exchange
  // with the scanner itself succeeded.
  if (u == 0) {
    // A scanner that reports no base resolution gives no image size to time.
    WriteModelLog("__ScanStratagy : base resolution 0 in the inquiry data, no scan parameters .\n");
    return 0;
  }
  const uint32_t res = U16(m_ModeSelectPage + kPageResolution);
  // The edges may come in either order; subtracting the smaller from the larger keeps the unsigned
  // result from wrapping.
  const uint32_t across =
      m_FrameRight > m_FrameLeft ? m_FrameRight - m_FrameLeft : m_FrameLeft - m_FrameRight;
  const uint32_t along = m_FrameBottom > m_FrameTop ? m_FrameBottom - m_FrameTop : m_FrameTop - m_FrameBottom;
  // Frame units at the base resolution become pixels: 3600 units at 2400 dpi with u = 7200 give
  // 1200. The width is held to the optical resolution, the line count z is not.
  uint32_t x = static_cast<uint32_t>(static_cast<float>(across) * std::min<uint32_t>(m_OpticalDpi, res) / u);
  // More than 8 bits per sample takes two bytes, and a depth of exactly 8 already doubles; y then
  // multiplies by three or four channels.
  if (m_ModeSelectPage[kPageBits] > 7) x *= 2;
  const double y = double(x) * (m_bIRPass == 1 ? 4 : 3);
  const double z = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<float>(along) * res / u));

  const bool divisor = UsesClockDivisor(code);
  auto scanTime = [&](uint32_t period) {
    // A period of 3000 over 1600 lines gives 4800, or 3200 for a divisor model with v = 1.5.
    const double t = period / 1000.0 * z;
    return divisor ? t / v : t;
  };
  double scan = scanTime(p);
  // A zero m_CalWord yields transfer 0, which avoids the division and also skips the search below.
  const double transfer = m_CalWord ? z * y * m_CalScale / m_CalWord : 0.0;

  uint8_t n = 0;
  if (scan != 0 && transfer != 0 && m_ModeSelectPage[kPageOption] != kOptionNoInsertSearch) {
    if (!lab) WriteModelLog("before : Transfer Time = %f\t,\tScan Time = %f\n", transfer, scan);
    // Each step adds one w to the line period until scanning takes strictly longer than the
    // transfer. With p = 3000, w = 100, 1000 lines, no divisor and a transfer of 3150, the scan
    // goes 3000, 3100, 3200 and n ends at 2.
    while (scan <= transfer) {
      // 56 units are still tried and kept if they suffice. If even they are too short, the search
      // gives up and settles for 15, which also bounds the loop.
      if (n == kInsertStateCap) {
        n = kInsertStateCapped;
        break;
      }
      ++n;
      scan = scanTime(p + n * w);
    }
    if (!lab) WriteModelLog("after  : Transfer Time = %f\t,\tScan Time = %f\n", transfer, scan);
  }
  const bool ir = m_bIRPass == 1;
  // The corrections from here on build on each other, so their order matters. n is at most 58
  // before the multiplications and 176 at the end, which fits the byte.
  if (!ir && !m_bMultiExposure && y * z > kLargeImageBytes) ++n;
  if (ir) n = std::max<uint8_t>(n, 1);
  if (!ir && m_OpticalDpi < m_ScanDpi) ++n;
  // This comes before the multi-sample factors: 15 units without the 120 holder, at 4 samples and
  // 5000 dpi, become 14 and then 42. A single unit is kept.
  if (zk58::holder120 != 1 && n > 1) --n;
  if (m_MultiSample == 2 && !ir && res == kDpi5000) n = static_cast<uint8_t>(n * 2);
  if (m_MultiSample == 4 && res == kDpi5000) n = static_cast<uint8_t>(ir ? n + 2 : n * 3);
  if (m_OpticalDpi < m_ScanDpi && m_bResample == 1) n = std::max<uint8_t>(n, 1);
  if (!lab && Is120Film(code) && zk58::holder120 == 1) {
    if (n == 0)
      n = 1;
    else if (m_bRawMode != 1)
      n = static_cast<uint8_t>(n + 2);
  }
  // Bytes 16 and 17 follow the 16 bytes copied from the reply: the wait units, then the value
  // logged as DoubleSample.
  r[16] = n;
  r[17] = 0;

  if (!lab) {
    WriteModelLog("             InsertState    = %d\n", n);
    WriteModelLog("            DoubleSample    = %d\n", 0);
    WriteModelLog("=====ScanStratagy End=====\n");
  }
  WriteLog("__ScanStratagy -- __SetScanParameter\n", 0);
  if (!WriteExposureRecord(&record)) return fail();
  return 1;
}
