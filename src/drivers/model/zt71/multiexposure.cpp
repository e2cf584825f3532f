/*
 * Keeps the one driver-wide set of exposure buffers and turns it into log dumps or a merged image.
 * Lines are appended through Extend, which moves `used` on; the consumers read only up to that
 * mark. fnWriteExpoImages passes the buffers on in place, while fnMergeFinalMultiExpo first copies
 * them into three images of equal size and merges those with the frame's record from the device
 * state. Both need the buffers still filled, so they must run before a Release. The merge also
 * leaves its result area in lastResult, from which a later CScannerDevice::Scan fills the caller's
 * block.
 */
#include "multiexposure.h"

#include <algorithm>
#include <cstring>

#include "exposuremerge.h"
#include "lineutil.h"
#include "zt71.h"

namespace zt71 {

namespace {

constexpr int kMergeKind = 5;
constexpr int kMergeKindMirrored = 7;  // model '/'
constexpr size_t kResultRecordBytes = 105;
constexpr int kPagePassFlags = 14;

// Writes the low byte first: 258 becomes 2, 1, 0, 0. The unsigned copy keeps the shifts well
// defined for negative values.
void PutU32(uint8_t *at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(u >> (8 * k));
}

}  // namespace

// Grows the vector only when the n bytes do not fit, so a buffer sized beforehand is never
// reallocated. A resize can move the data, so a place returned earlier must not be used after the
// next call.
uint8_t *ExposureBuffer::Extend(size_t n) {
  if (used + n > data.size()) data.resize(used + n);
  uint8_t *at = data.data() + used;
  used += n;
  return at;
}

MultiExposureBuffers &MultiExposure() {
  static MultiExposureBuffers buffers;
  return buffers;
}

void fnWriteExpoImages(CScannerDevice &s) {
  if (!s.m_bLogEnabled) return;
  using MX = MultiExposureBuffers;
  MX &mx = MultiExposure();
  const DeviceState &st = State();
  const char *messages[4] = {
      "Open FinalLowImage file failed (write) .", "Open FinalHighImageName file failed (write) .",
      "Open FinalLowImageName file failed (write) .", "Open FinalImage file failed (write) ."};
  multiexpo::ExpoDump dumps[4];
  for (int k = 0; k < 4; ++k) {
    if (k == MX::kFinal && st.mergeAtEnd) continue;
    // The final buffer has no RGB copy; the test k < 3 also keeps the index inside rgb.
    const ExposureBuffer &e = k < 3 && mx.rgb[k].exists ? mx.rgb[k] : mx.exposure[k];
    if (!e.exists) continue;
    dumps[k] = {&mx.dumpNames[k], e.data.data(), e.used, messages[k]};
  }
  const size_t bytes = st.infoReturn ? mx.rgbLineBytes * mx.height : 0;
  multiexpo::WriteExpoDumps(dumps, 4, bytes, Caption());
}

int fnMergeFinalMultiExpo(CScannerDevice &s, uint8_t *area, int flip, int infrared) {
  using MX = MultiExposureBuffers;
  MX &mx = MultiExposure();
  DeviceState &st = State();
  if (mx.width == 0 || mx.height == 0) return 0;
  // 1. Three-sample images of the scan's size; an exposure the scan did not take is the
  // normal one.
  const size_t bytes = mx.rgbLineBytes * mx.height;
  const int type = mx.wide ? 7 : 3;
  std::vector<uint8_t> images[3];
  for (int e = 0; e < 3; ++e) {
    // A two-exposure scan thus merges the normal image in place of the missing one.
    const int from = mx.exposure[e].exists ? e : MX::kNormal;
    // Zero filling gives every image the full size, so a scan that ended early leaves black lines
    // instead of a short buffer.
    images[e].assign(bytes, 0);
    const ExposureBuffer &b = mx.exposure[from];
    if (infrared && mx.rgb[from].exists) {
      std::memcpy(images[e].data(), mx.rgb[from].data.data(), std::min(bytes, mx.rgb[from].used));
    } else if (mx.lineBytes != mx.rgbLineBytes) {
      // Counts whole lines only, since a part of a line cannot be reduced to three samples a
      // pixel.
      const uint32_t lines = static_cast<uint32_t>(std::min<size_t>(mx.height, b.used / mx.lineBytes));
      DropFourthSample(b.data.data(), images[e].data(), mx.width, lines, type);
    } else {
      std::memcpy(images[e].data(), b.data.data(), std::min(bytes, b.used));
    }
  }
  s.m_ColorMode = 3;

  // 2. The frame's record, remembered for the merges line by line of later scans.
  uint8_t status[kStatusLength] = {};
  uint8_t index = st.mergeFrameIndex;
  // Without a holder in place the frame is 0; when the status cannot be read, the index of the
  // last merge stays.
  if (GetScannerStatus12(s, status) == 1) index = HolderInPlace(status) ? status[kStatusFrameIndex] : 0;
  st.mergeFrameIndex = index;
  tavro::drvimg::MergeParams &record = st.resultTable[index];
  // Media type 48 put 0x20 in this page byte and gives 2; media type 16 put 0x10 there and gives
  // 1.
  const int filmKind = (s.m_ModeSelectPage[kPagePassFlags] & 0xF0) > 31 ? 2 : 1;
  record.polarity = filmKind;
  record.exposureSet = s.m_TransferMode == 3 ? 2 : (mx.highBracket ? 1 : 0);
  record.extraChannel = 0;
  const int kind = s.ModelCode() == kModel47 ? kMergeKindMirrored : kMergeKind;
  tavro::drvimg::ExposurePair &e = st.mergeExposures;
  e = multiexpo::NineExposures(s.m_Balance, s.m_ExposureSet);

  // 3. The merge; 4. its file.
  const multiexpo::WholeImages whole(images, mx.width, mx.height, mx.wide ? 16 : 8);
  const std::vector<uint8_t> merged = multiexpo::MergeWholeImage(whole, record, kind, 0, filmKind, e);
  const bool written = multiexpo::WriteFinalImage(merged.data(), mx.rgbLineBytes, mx.height, flip != 0);

  // 5. The result area: record 0, then the nine exposure values.
  uint8_t result[sizeof st.lastResult] = {};
  std::memcpy(result, &st.resultTable[0], kResultRecordBytes);
  const int32_t nine[9] = {e.normalR, e.normalG, e.normalB, e.highR, e.highG,
                           e.highB,   e.lowR,    e.lowG,    e.lowB};
  // The values fill bytes 105 to 140, the last one starting at 105 + 4 x 8 = 137.
  for (int k = 0; k < 9; ++k) PutU32(result + kResultRecordBytes + 4 * k, nine[k]);
  // Kept even when the file could not be written, because the values themselves are valid by then.
  std::memcpy(st.lastResult, result, sizeof result);
  if (area) std::memcpy(area, result, sizeof result);
  return written ? 1 : 0;
}

}  // namespace zt71
