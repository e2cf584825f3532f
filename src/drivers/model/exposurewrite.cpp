// The exposure record writer of the older line (vendor request 0xDC), which the scan
// strategies and the ZT71 factory command 1009 use: 29 bytes, or 53 with the high and low
// exposure times of a multi-exposure scan; it tells the transport which bracket a
// two-exposure read carries. The scanner streams one exposure for each set of times that is
// not 0, so the high bracket alone sends its low times as 0.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "driverglobals.h"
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

int CScannerDevice::WriteExposureRecord(ExposureLimitsBlock *record) {
  uint8_t *r = reinterpret_cast<uint8_t *>(record);
  if (!m_bMultiExposure) {
    std::memset(r + kRecordLength, 0, kMultiRecordLength - kRecordLength);
    return VendorWrite(scsi::kWriteExposure, 0, r, kRecordLength);
  }
  const uint16_t *low = m_ExposureSet;
  const uint16_t *high = m_ExposureSet + 3;
  // Without low values the scan takes the high bracket alone: its low times stay 0 (a low
  // time raised to the minimum would make the scanner stream a third exposure that the
  // two-exposure read does not expect).
  const bool noLow = AllZero(low);
  const bool highOnly = noLow && !AllZero(high);
  for (int k = 0; k < 3; ++k) {
    // A balance not set yet (0 before the first scan) counts as neutral.
    const uint32_t balance = m_Balance[k] ? m_Balance[k] : kNeutralBalance;
    const uint64_t time = uint64_t(record->integrationTimeHigh[k]) << 16 | record->integrationTimeLow[k];
    const uint32_t full = static_cast<uint32_t>(time * 100 / balance);
    record->highExposureTime[k] = static_cast<uint32_t>(high[k] / 100.0 * full);
    record->lowExposureTime[k] =
        highOnly ? 0
                 : std::max<uint32_t>(static_cast<uint32_t>(low[k] / 100.0 * full), zk58::minIntegrationTime);
  }
  if (m_bLogEnabled) {
    WriteModelLog("=============== High & Low Exposure Time ===============\n");
    WriteModelLog("High Exposure Time\t\t  = %d %d %d\n", record->highExposureTime[0],
                  record->highExposureTime[1], record->highExposureTime[2]);
    WriteModelLog("Low Exposure Time           = %d %d %d\n", record->lowExposureTime[0],
                  record->lowExposureTime[1], record->lowExposureTime[2]);
    WriteModelLog("========================================================\n");
  }
  if (noLow || AllZero(high)) {
    m_TransferMode = 2;
    // The transport then takes the one extra exposure of the stream as the high one.
    if (noLow) TransportReadShared().secondExposure = true;
  } else {
    m_TransferMode = 3;
  }
  return VendorWrite(scsi::kWriteExposure, 0, r, kMultiRecordLength);
}
