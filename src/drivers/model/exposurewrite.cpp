// The exposure record writer of the older line (vendor request 0xDC), which the scan
// strategies and the ZT71 factory command 1009 use: 29 bytes, or 53 with the high and low
// exposure times of a multi-exposure scan; it tells the transport which bracket a
// two-exposure read carries. The bracket times follow the rule every library shares
// (exposurewrite.h).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "driverglobals.h"
#include "exposurewrite.h"
#include "imageread.h"
#include "scannerdevice.h"
#include "scsirequest.h"

namespace {

constexpr uint32_t kRecordLength = 29;
constexpr uint32_t kMultiRecordLength = 53;
constexpr uint16_t kNeutralBalance = 100;

bool AllZero(const uint16_t *v) {
  return v[0] == 0 && v[1] == 0 && v[2] == 0;
}

}  // namespace

BracketTimes ComputeBracketTimes(const uint16_t exposureSet[6], const double full[3], uint32_t minTime) {
  const uint16_t *low = exposureSet, *high = exposureSet + 3;
  BracketTimes t;
  t.noLow = AllZero(low);
  const bool highAlone = t.noLow && !AllZero(high);
  for (int k = 0; k < 3; ++k) {
    t.high[k] = static_cast<uint32_t>(high[k] / 100.0 * full[k]);
    t.low[k] = highAlone ? 0 : std::max<uint32_t>(static_cast<uint32_t>(low[k] / 100.0 * full[k]), minTime);
  }
  t.exposures = t.noLow || AllZero(high) ? 2 : 3;
  return t;
}

int CScannerDevice::WriteExposureRecord(ExposureLimitsBlock *record) {
  uint8_t *r = reinterpret_cast<uint8_t *>(record);
  if (!m_bMultiExposure) {
    std::memset(r + kRecordLength, 0, kMultiRecordLength - kRecordLength);
    return VendorWrite(scsi::kWriteExposure, 0, r, kRecordLength);
  }
  double full[3];
  for (int k = 0; k < 3; ++k) {
    // A balance not set yet (0 before the first scan) counts as neutral.
    const uint32_t balance = m_Balance[k] ? m_Balance[k] : kNeutralBalance;
    const uint64_t time = uint64_t(record->integrationTimeHigh[k]) << 16 | record->integrationTimeLow[k];
    full[k] = static_cast<uint32_t>(time * 100 / balance);
  }
  const BracketTimes t = ComputeBracketTimes(m_ExposureSet, full, zk58::minIntegrationTime);
  for (int k = 0; k < 3; ++k) {
    record->highExposureTime[k] = t.high[k];
    record->lowExposureTime[k] = t.low[k];
  }
  if (m_bLogEnabled) {
    WriteModelLog("=============== High & Low Exposure Time ===============\n");
    WriteModelLog("High Exposure Time\t\t  = %d %d %d\n", record->highExposureTime[0],
                  record->highExposureTime[1], record->highExposureTime[2]);
    WriteModelLog("Low Exposure Time           = %d %d %d\n", record->lowExposureTime[0],
                  record->lowExposureTime[1], record->lowExposureTime[2]);
    WriteModelLog("========================================================\n");
  }
  m_TransferMode = static_cast<uint32_t>(t.exposures);
  // The transport then takes the one extra exposure of the stream as the high one.
  if (t.noLow) TransportReadShared().secondExposure = true;
  return VendorWrite(scsi::kWriteExposure, 0, r, kMultiRecordLength);
}
