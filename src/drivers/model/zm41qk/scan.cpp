// The ZM41QK scan command (32, and 19 through the dispatcher): it normalises the caller's
// scan block, takes over or hands back the exposure-bracket values, chooses the passes
// and runs each through the engine of the model (the standard engines, or the 5000-dpi
// engines with their exposure brackets).
#include <algorithm>
#include <cstring>

#include "scanarea.h"
#include "scanengine.h"
#include "scannerdevice.h"
#include "zm41qk.h"

namespace zm41qk {

namespace {

constexpr uint32_t kFlagSinglePass = 0x01;
constexpr uint32_t kFlagFailResult = 0x02;
constexpr uint32_t kFlagBrackets = 0x04;
constexpr uint32_t kFlagFixedExposures = 0x08;
constexpr uint32_t kFlagInfraredPass = 0x20;
constexpr int32_t kMaxChunkLines = 255;
constexpr int32_t kDpiHardwareVariantFilm = 5000;
constexpr uint8_t kFilmTypeHardwareVariant = 3;
constexpr uint8_t kFilmType9 = 9;
constexpr uint32_t kClassDpi = 3600;
constexpr uint32_t kDpi5000 = 5000;
constexpr uint8_t kInquiryCapabilities = 50;
constexpr uint8_t kCapabilityBrackets = 0x04;
constexpr uint8_t kFilmCodeMonochrome = 48;
constexpr uint16_t kMonochromeExposure = 180;
constexpr uint16_t kFixedExposures[3] = {194, 416, 707};
constexpr uint16_t kNeutral = 100;

int ColourPass(CScannerDevice &s, ScanBlock *p, int kind) {
  return Is5000DpiModel(s.ModelCode()) ? fnScanImageData(s, p, kind) : fnScanImageDataStd(s, p, kind);
}

int InfraredPass(CScannerDevice &s, ScanBlock *p, int kind) {
  return Is5000DpiModel(s.ModelCode()) ? DICEScanAndProcess(s, p, kind) : DICEScanAndProcessStd(s, p, kind);
}

}  // namespace

ScanState &Scanning() {
  static ScanState state;
  return state;
}

void StoreMergeArea(uint8_t *area) {
  const ScanState &sc = Scanning();
  std::memcpy(area, &sc.mergeParams, kMergeAreaParams);
  std::memcpy(area + kMergeAreaParams, &sc.mergeExposures, kMergeAreaSize - kMergeAreaParams);
}

}  // namespace zm41qk

int CScannerDevice::Scan(ScanBlock *block) {
  using namespace zm41qk;
  if (!block) return 0;
  if (!ScanAreaIsSound(*block)) {
    WriteModelLog(kScanAreaRefused, block->left, block->top, block->right, block->bottom);
    return 0;
  }
  DeviceState &st = State();
  ScanState &sc = Scanning();
  const bool model5000 = Is5000DpiModel(ModelCode());
  // 1.
  if (st.newDram && block->dpi >= kDpiHardwareVariantFilm) block->imageQuality = kFilmTypeHardwareVariant;
  // 2.
  if (block->chunkLines > kMaxChunkLines || block->chunkLines < 0) block->chunkLines = kMaxChunkLines;
  // 3.
  if (block->singleSample == 1) {
    st.resultMerge = 1;
    m_MultiSample = 1;
  } else {
    st.resultMerge = 0;
  }
  // 4.
  if (block->imageQuality == kFilmType9) block->imageQuality = 0;
  block->imageQuality &= 0x0F;
  // 5.
  const uint16_t dpi = static_cast<uint16_t>(block->dpi);
  const bool crossed = (sc.previousDpi > kClassDpi) != (dpi > kClassDpi);
  if (crossed) block->calibrationEnable = model5000 ? 0 : 1;
  sc.previousDpi = dpi;
  // 6.
  st.calibrationDue = 0;
  st.calibrationDueEngine = 0;
  sc.singlePassInfrared = 0;
  sc.infraredInMode = 0;
  // 7.
  if (block->imageQuality == 0) block->flags &= ~kFlagBrackets;
  // 8. The block's bracket values pair crosswise with the scanner object's triples: the
  // values at 92 (lowExposure) with the low triple the strategy sends, those at 86
  // (highExposure) with the high triple.
  uint16_t *low = m_ExposureSet, *high = m_ExposureSet + 3;
  if (block->flags & kFlagBrackets) {
    st.multiExposure = 1;
    for (int c = 0; c < 3; ++c) {
      if (block->lowExposure[c])
        low[c] = block->lowExposure[c];
      else
        block->lowExposure[c] = low[c];
      if (block->highExposure[c])
        high[c] = block->highExposure[c];
      else
        block->highExposure[c] = high[c];
    }
    if (block->colorBalance[0] == 0) {
      std::copy(m_Balance, m_Balance + 3, block->colorBalance);
      StoreMergeArea(block->infoRecord);
    }
    sc.mergeLater = block->singleSample != 0 ? 1 : 0;
    block->flags = 0;
  } else {
    st.multiExposure = 0;
    sc.mergeLater = 0;
  }
  // 9.
  if (!(m_InquiryData[kInquiryCapabilities] & kCapabilityBrackets)) st.multiExposure = 0;
  if (st.multiExposure) m_MultiSample = 1;
  if (model5000 && dpi > kDpi5000) st.multiExposure = 0;
  if (!st.multiExposure) {
    std::fill(block->lowExposure, block->lowExposure + 3, kNeutral);
    std::fill(block->highExposure, block->highExposure + 3, kNeutral);
    std::fill(m_ExposureSet, m_ExposureSet + 6, kNeutral);
  }
  // 10.
  if ((block->flags & kFlagFixedExposures) && !st.holderVariant) {
    for (int c = 0; c < 3; ++c) {
      const uint16_t v = block->filmType == kFilmCodeMonochrome ? kMonochromeExposure : kFixedExposures[c];
      m_Balance[c] = v;
      block->colorBalance[c] = v;
    }
  }
  // 11.
  if (block->flags & kFlagSinglePass) return ColourPass(*this, block, 1);
  if (block->colorMode >= kFirstInfraredMode) {
    ScanBlock copy = *block;
    sc.singlePassInfrared = 1;
    const int result = InfraredPass(*this, &copy, 2);
    if (st.resultMerge) std::memcpy(block->infoRecord, copy.infoRecord, kMergeAreaSize);
    st.multiExposure = 0;
    return result;
  }
  int result = 1;
  if (block->flags == 0) result = ColourPass(*this, block, 0);
  // Both passes make the scan: after a failed or cancelled colour pass no infrared pass
  // runs, and a failed infrared pass fails the scan.
  if ((block->flags & kFlagInfraredPass) && result) {
    ScanBlock copy = *block;
    sc.singlePassInfrared = 0;
    result = InfraredPass(*this, &copy, 2);
  }
  st.multiExposure = 0;
  if (block->flags & (kFlagFailResult | kFlagBrackets)) result = 0;
  return result;
}
