// ZK58's scanner status (command 21), which also keeps the driver's idea of the film
// holder in the scanner; the counters (1010 to 1016, 1030) and the register access of
// 1031; the counting after a scan; and the D-min frame test of the alignment.
//
// Model '0' carries a bridge that keeps its counters in a serial memory the transport
// reaches with RegisterOp; every other model keeps them behind vendor requests.
#include <cstring>

#include "clock.h"
#include "cusbinterface.h"
#include "driverglobals.h"
#include "lineutil.h"
#include "scannerdevice.h"
#include "scsirequest.h"

using tavro::models::Is120Film;

namespace {

constexpr uint16_t kModelSerialMemory = 48;  // model '0'

// Status record bytes.
constexpr int kStatusReadyWord = 0;  // u16: 1 = ready
constexpr int kStatusLamp = 5;       // 0 with byte 12 bit 1 clear: initial calibration wanted
constexpr int kStatusHolder135 = 6;
constexpr int kStatusHolder120 = 10;
constexpr int kStatusHolderKind = 11;
constexpr int kStatusCalibration = 12;
constexpr int kStatusClock = 17;
constexpr uint8_t kCalibrationValid = 0x02;
// This bit and kHolder135In belong to byte 10, kNew120Holder is a value of byte 11, and the
// kHolder135 masks after it apply to byte 6. kHolder135In and kHolder135Present must therefore not
// be swapped.
constexpr uint8_t kHolder120In = 0x01;
constexpr uint8_t kHolder135In = 0x02;
constexpr uint8_t kNew120Holder = 1;
constexpr uint8_t kHolder135Mask = 0x03;
constexpr uint8_t kHolder135Present = 0x01;
constexpr uint8_t kHolder135InPlace = 0x04;
constexpr uint8_t kHolder135LastFrame = 0x20;

// Retry of a failed status read.
constexpr uint32_t kStatusRetryMs = 2000;

// RegisterOp codes and sub-codes.
constexpr int kOpSetCounter = 0xE3;
// Reading and clearing take the counter's own number as sub-code. Setting does not: the scan
// counter is written through kOpSetCounter with sub-code 2 and the third counter through
// kOpSetCounter3 with sub-code 1.
constexpr int kOpReadCounter = 0xE7;
constexpr int kOpClearCounter = 0xE8;
constexpr int kOpDate = 0xE9;
constexpr int kOpSetCounter3 = 0xEC;
constexpr int kScanCounter = 1;
constexpr int kCounter2 = 2;
constexpr int kCounter3 = 3;
constexpr int kDateRead = 0;
constexpr int kDateWrite = 1;
constexpr uint32_t kNeverWritten = 0xFFFFFFFF;
// Counter 2 counts as unwritten at 16 bits of ones, while the scan counter, the date and counter 3
// are compared with 32 bits of ones.
constexpr uint32_t kNeverWritten16 = 0xFFFF;

}  // namespace

// ---------------------------------------------------------------------------------------
// Status.

int CScannerDevice::GetScannerStatus(ScannerStatusBlock *block) {
  // Cleared before the first read, so that every return of 0 leaves the caller with no flags set.
  block->status = 0;
  uint8_t s[scsi::kStatusLength] = {};
  const uint32_t start = tavro::clock::TickCount();
  int zeroWords = 0;
  while (!__GetScannerStatus(s)) {
    tavro::clock::SleepMs(kStatusRetryMs);
    if (!m_Aspiemu) return 0;
    const uint32_t word = m_Aspiemu->GetLastErrorCode();
    if (word == scsi::kErrorBecomingReady) {
      // Only failures in a row without an error word add up; an answer of "becoming ready" starts
      // that count again. This state is retried every 2 seconds until the time limit, measured
      // from the start of the call.
      zeroWords = 0;
      if (tavro::clock::TickCount() - start > scsi::kStatusBecomingReadyLongestMs) {
        WriteModelLog("GetScannerStatus : scanner still becoming ready after %u s, giving up .\n",
                      scsi::kStatusBecomingReadyLongestMs / 1000);
        return 0;
      }
    } else if (word == 0 || m_Aspiemu->LastFailureWithoutSense()) {
      // One such failure is retried, the second in a row ends the call.
      if (++zeroWords >= 2) return 0;
    } else {
      return 0;  // a transport failure (-1) or any other error word
    }
  }

  m_StatusByte17 = s[kStatusClock];
  const bool film120 = Is120Film(ModelCode());
  uint32_t status = 0;

  // Reported whether or not the caller asked for it. Byte 5 must be 0, and then either a clear
  // valid bit in byte 12 or a pending calibrationDue is enough.
  if (zk58::cacheCapable == 1 && s[kStatusLamp] == 0 &&
      (!(s[kStatusCalibration] & kCalibrationValid) || zk58::calibrationDue == 1)) {
    status |= kStatusNeedsCalibration;
    WriteModelLog(" FW need to do initial by calibrating .\n");
  }

  // The holder, whatever was asked.
  const uint8_t h = s[kStatusHolder120];
  // With no 120 holder in, only a 120 film model clears the area flags; other models keep the
  // values they had. A new-type holder sets them on every model, the older type only on 120 film
  // models.
  if (!(h & kHolder120In)) {
    if (film120) m_bLargeArea = m_bSmallArea = m_bMirrorFrame = 0;
  } else if (s[kStatusHolderKind] == kNew120Holder) {
    m_bMirrorFrame = 1;
    m_bLargeArea = 1;
    m_bSmallArea = 0;
    status |= kStatusNew120Holder;
  } else if (film120) {
    m_bLargeArea = 0;
    m_bSmallArea = 1;
    m_bMirrorFrame = 0;
  }
  // Must follow the holder decision above and precede the presence test below, which reads
  // m_bLargeArea. kStatusNew120Holder may already be set and stays set.
  if (zk58::cacheCapable == 0) m_bLargeArea = 0;

  const uint32_t asked = block->request;
  // The ready word is low byte first: bytes 1, 0 give 1 and mean ready, while 0, 1 give 256 and do
  // not.
  if ((asked & kStatusReady) && (s[kStatusReadyWord] | s[kStatusReadyWord + 1] << 8) == 1)
    status |= kStatusReady;
  uint32_t present = 0;
  // A change of holder type makes the next scan calibrate afresh.
  auto noteHolderType = [] {
    if (zk58::holder120 != zk58::holder120Saved) {
      zk58::recalibrationNeeded = 1;
      zk58::holder120Saved = zk58::holder120;
    }
  };
  if (asked & kStatusHolderPresent) {
    if (film120) {
      if ((h & (kHolder120In | kHolder135In)) || m_bLargeArea == 1) {
        status |= kStatusHolderPresent;
        present = 1;
        // A 135 holder alone (byte 10 = 0x02) gives 0 here. If the saved type was 1,
        // noteHolderType then requests a calibration and saves 0, so the same change is not
        // reported again by the next poll.
        zk58::holder120 = (h & kHolder120In) || m_bLargeArea == 1 ? 1 : 0;
        noteHolderType();
      }
      // When the holder is taken out, holder120 keeps its last type. Putting the same type back
      // therefore causes no recalibration by itself.
      if (zk58::holderPresent != present) {
        zk58::holderPresent = present;
        noteHolderType();
      }
    } else if ((s[kStatusHolder135] & kHolder135Mask) == kHolder135Present) {
      // The low two bits of byte 6 must be exactly 01; 11 does not count as present. In place is
      // reported along with presence here, even if only presence was asked for.
      status |= kStatusHolderPresent | kStatusHolderInPlace;
    }
  }
  if (asked & kStatusHolderInPlace) {
    if (film120) {
      // On these models the in-place answer depends on the presence test above, so a caller must
      // ask for both flags in the same request to get it.
      if ((asked & kStatusHolderPresent) && present == 1 && (h & kHolder135In))
        status |= kStatusHolderInPlace;
    } else if (s[kStatusHolder135] & kHolder135InPlace) {
      status |= kStatusHolderInPlace;
    }
  }
  if (asked & kStatusAnswered) status |= kStatusAnswered;
  if ((asked & kStatusLastFrame) && (s[kStatusHolder135] & kHolder135LastFrame)) status |= kStatusLastFrame;
  block->status = status;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Counters.

int CScannerDevice::GetScanCounter(uint32_t *value) {
  if (ModelCode() != kModelSerialMemory) {
    return VendorRead(scsi::kReadCounter, kScanCounter, value, scsi::kCounterLength);
  }
  uint32_t counter = 0;
  if (!m_Aspiemu || !m_Aspiemu->RegisterOp(kOpReadCounter, kScanCounter, &counter)) {
    *value = 0;
    return 0;
  }
  // A date word that could not be read is not taken as erased: that would write 1 over
  // a real count.
  uint32_t date = 0;
  const bool dateRead = m_Aspiemu->RegisterOp(kOpDate, kDateRead, &date) == 1;
  if (dateRead) zk58::bridgeDateWord = date;
  // Either word being erased is enough: a count of 500 beside an erased date also comes back as 1.
  // An unreadable date only drops the date half of the test.
  if (counter == kNeverWritten || (dateRead && date == kNeverWritten)) {
    // An erased memory: the count starts at 1 and the next scan stamps the date.
    counter = 1;
    m_Aspiemu->RegisterOp(kOpSetCounter, kCounter2, &counter);
    zk58::dateStampPending = 1;
  }
  // Reading a count of 0 or 1 also marks the date as due, so this getter has a side effect that
  // CountScan relies on.
  if (counter == 0 || counter == 1) zk58::dateStampPending = 1;
  *value = counter;
  return 1;
}

// In the serial memory 0xFFFF stands for a counter never written and is returned as 0. On failure
// the value is 0 too, so only the return value tells the two apart.
int CScannerDevice::GetCounter2(uint32_t *value) {
  if (ModelCode() != kModelSerialMemory) {
    return VendorRead(scsi::kReadCounter, kCounter2, value, scsi::kCounterLength);
  }
  uint32_t counter = 0;
  if (!m_Aspiemu || !m_Aspiemu->RegisterOp(kOpReadCounter, kCounter2, &counter)) {
    *value = 0;
    return 0;
  }
  *value = counter == kNeverWritten16 ? 0 : counter;
  return 1;
}

int CScannerDevice::GetCounter3(uint32_t *value) {
  if (ModelCode() != kModelSerialMemory) {
    return VendorRead(scsi::kReadCounter, kCounter3, value, scsi::kCounterLength);
  }
  uint32_t counter = 0;
  if (!m_Aspiemu || !m_Aspiemu->RegisterOp(kOpReadCounter, kCounter3, &counter)) {
    *value = 0;
    return 0;
  }
  *value = counter == kNeverWritten ? 0 : counter;
  return 1;
}

namespace {

// Shared by the four clear commands; counter goes out as the sub-code on both paths. Without a
// transport, model '0' gets 0, the same as a failed operation.
int ClearCounter(CScannerDevice &s, int counter) {
  if (s.ModelCode() != kModelSerialMemory) {
    return s.VendorNoData(scsi::kClearCounter, static_cast<uint8_t>(counter));
  }
  uint32_t zero = 0;
  return m_Aspiemu ? m_Aspiemu->RegisterOp(kOpClearCounter, counter, &zero) : 0;
}

}  // namespace

int CScannerDevice::ClearScanCounter() {
  return ClearCounter(*this, kScanCounter);
}
int CScannerDevice::ClearCounter2() {
  return ClearCounter(*this, kCounter2);
}
int CScannerDevice::ClearCounter3() {
  return ClearCounter(*this, kCounter3);
}
int CScannerDevice::ClearCounter0() {
  return ClearCounter(*this, 0);
}

// Sub-code 2 is the one GetScanCounter and CountScan also use to write the scan count, although
// the count is read with sub-code 1.
int CScannerDevice::SetScanCounter(uint32_t value) {
  if (ModelCode() != kModelSerialMemory) {
    return VendorWrite(scsi::kSetCounter, scsi::kSet, &value, scsi::kCounterLength);
  }
  return m_Aspiemu ? m_Aspiemu->RegisterOp(kOpSetCounter, kCounter2, &value) : 0;
}

// Only the date word is ever read here, whatever the request holds, and nothing but model '0' is
// served. The request must have room for 4 bytes; memcpy lets it have any alignment. The word is
// copied back even when the operation fails.
int CScannerDevice::RegisterAccess(void *request) {
  if (ModelCode() != kModelSerialMemory || !m_Aspiemu) return 0;
  uint32_t word = 0;
  std::memcpy(&word, request, sizeof word);
  const int result = m_Aspiemu->RegisterOp(kOpDate, kDateRead, &word);
  std::memcpy(request, &word, sizeof word);
  return result;
}

// Reading through GetScanCounter comes first because it repairs an erased memory and sets
// dateStampPending, which is tested below. On an erased memory it returns 1, so 2 is stored after
// the first scan. If the count cannot be read, nothing is written.
void CScannerDevice::CountScan() {
  if (ModelCode() != kModelSerialMemory || !m_Aspiemu) return;
  uint32_t counter = 0;
  if (!GetScanCounter(&counter)) return;
  uint32_t next = counter + 1;
  m_Aspiemu->RegisterOp(kOpSetCounter, kCounter2, &next);
  if (zk58::dateStampPending == 1) {
    const tavro::clock::LocalTime now = tavro::clock::Now();
    // Packs the date as decimal digits, year first: month 3 and day 7 add 307 to the year times
    // 10000.
    uint32_t date = static_cast<uint32_t>(now.year * 10000 + now.month * 100 + now.day);
    m_Aspiemu->RegisterOp(kOpDate, kDateWrite, &date);
  }
  uint32_t third = 0;
  if (!m_Aspiemu->RegisterOp(kOpReadCounter, kCounter3, &third)) return;
  // Without this an unwritten counter would wrap to 0 when incremented; with it the first scan
  // stores 1.
  if (third == kNeverWritten) third = 0;
  uint32_t thirdNext = third + 1;
  m_Aspiemu->RegisterOp(kOpSetCounter3, 1, &thirdNext);
}

// ---------------------------------------------------------------------------------------
// D-min frame test.

int CScannerDevice::DminFrameCheck(const uint8_t *first, const uint8_t *second, uint32_t width,
                                   uint32_t lines, int type, uint32_t threshold, double edgeLimit,
                                   uint32_t columns) {
  // The second image is examined only when the first passes. The pixel count is multiplied as
  // size_t so that it is not cut to 32 bits where size_t is wider, and columns serves as the limit
  // for both edges.
  return BelowThreshold(first, size_t(width) * lines, type, threshold) == 1 &&
                 DarkEdges(second, width, lines, type, columns, columns, edgeLimit) == 1
             ? 1
             : 0;
}
