// The exposures of a multi-exposure scan after the transfer: the streams the engines
// fill, the merge of the whole image in the driver (written to "FinalMultiExpoImage.raw"
// and summed up in the scan block's information record) and the dumps of every exposure
// while the log is on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driverglobals.h"
#include "exposuremerge.h"
#include "imageread.h"
#include "lineutil.h"
#include "scanengine.h"
#include "scannerdevice.h"

namespace {

// The analysis group of a model for the merge.
int MergeModelGroup(uint16_t code) {
  switch (code) {
    case 47: return 7;
    case 48:
    case 82:
    case 83: return 9;
    case 49: return 6;
    case 58:
    case 65:
    case 70:
    case 71:
    case 84:
    case 90:
    case 92: return 5;
    default: return 4;
  }
}

}  // namespace

namespace zk58 {

void ExposureStream::Append(const uint8_t *bytes, size_t n) {
  if (used + n > data.size()) data.resize(used + n);
  if (bytes) std::memcpy(data.data() + used, bytes, n);
  used += n;
}

void MultiExposureBuffers::Release() {
  for (auto &s : stream) s = ExposureStream{};
  for (auto &s : raw) s = ExposureStream{};
  normalDump.clear();
  highDump.clear();
  lowDump.clear();
  finalDump.clear();
}

MultiExposureBuffers &MultiExposure() {
  static MultiExposureBuffers buffers;
  return buffers;
}

}  // namespace zk58

int CScannerDevice::MergeMultiExposureImage(uint8_t *infoRecord, int reverse, int useRawCopies) {
  using MX = zk58::MultiExposureBuffers;
  MX &mx = zk58::MultiExposure();
  const uint32_t width = mx.width, height = mx.height;
  const int bits = mx.wide ? 16 : 8;
  const size_t colourLine = mx.colourLineBytes;
  const size_t bytes = colourLine * height;
  if (width == 0 || height == 0) return 0;
  const bool fourSamples = mx.lineBytes != colourLine;
  const int type = mx.wide ? static_cast<int>(m_ColorMode) : kSample8;

  // The colour-only form of a stream: its raw copy, or the stream without its fourth
  // sample. A missing exposure takes the normal one's place.
  std::vector<uint8_t> images[3];
  for (int s = 0; s < 3; ++s) {
    const int from = mx.stream[s].exists ? s : MX::kNormal;
    std::vector<uint8_t> &img = images[s];
    img.assign(bytes, 0);
    if (useRawCopies && mx.raw[from].exists) {
      std::memcpy(img.data(), mx.raw[from].data.data(), std::min(bytes, mx.raw[from].used));
    } else if (fourSamples) {
      const uint32_t lines =
          static_cast<uint32_t>(std::min<size_t>(height, mx.stream[from].used / mx.lineBytes));
      DropFourthSample(mx.stream[from].data.data(), img.data(), width, lines, type);
    } else {
      std::memcpy(img.data(), mx.stream[from].data.data(), std::min(bytes, mx.stream[from].used));
    }
  }
  tavro::drvimg::MergeParams &params = zk58::mergeParams;
  const int polarity = (m_ModeSelect & 0xF0) < 0x20 ? 1 : 2;
  params.polarity = polarity;
  const bool noLow = TransportReadShared().secondExposure.load();
  params.exposureSet = m_TransferMode == 3 ? 2 : (noLow ? 1 : 0);
  tavro::drvimg::ExposurePair &e = zk58::mergeExposures;
  e = multiexpo::NineExposures(m_Balance, m_ExposureSet);
  const multiexpo::WholeImages whole(images, width, height, bits);
  std::vector<uint8_t> outBytes = multiexpo::MergeWholeImage(whole, params, MergeModelGroup(ModelCode()),
                                                             static_cast<int>(zk58::holder120), polarity, e);
  // A reversed large-area image is also mirrored line by line before it is turned over.
  if (reverse && m_bLargeArea) MirrorLines3(outBytes.data(), width, height, type);
  multiexpo::WriteFinalImage(outBytes.data(), colourLine, height, reverse != 0);
  zk58::StoreInfoRecord(infoRecord);
  return 1;
}

void CScannerDevice::DumpMultiExposureImages() {
  if (!m_bLogEnabled) return;
  using MX = zk58::MultiExposureBuffers;
  MX &mx = zk58::MultiExposure();
  const size_t whole = m_bRawMode ? mx.colourLineBytes * mx.height : mx.lineBytes * mx.height;
  const multiexpo::ExpoDump dumps[] = {
      {&mx.normalDump, mx.stream[MX::kNormal].data.data(), mx.stream[MX::kNormal].data.size(),
       "Open FinalNormalImageName file failed (write) ."},
      {&mx.highDump, mx.stream[MX::kHigh].data.data(), mx.stream[MX::kHigh].data.size(),
       "Open FinalHighImageName file failed (write) ."},
      {&mx.lowDump, mx.stream[MX::kLow].data.data(), mx.stream[MX::kLow].data.size(),
       "Open FinalLowImageName file failed (write) ."},
      {zk58::mergeInDriver ? nullptr : &mx.finalDump, mx.stream[MX::kMerged].data.data(),
       mx.stream[MX::kMerged].data.size(), "Open FinalImage file failed (write) ."},
  };
  multiexpo::WriteExpoDumps(dumps, std::size(dumps), whole, "");
}
