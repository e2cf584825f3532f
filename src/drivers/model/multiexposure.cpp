// The exposures of a multi-exposure scan after the transfer: the streams the engines
// fill, the merge of the whole image in the driver (written to "FinalMultiExpoImage.raw"
// and summed up in the scan block's information record) and the dumps of every exposure
// while the log is on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cip_imageprocess.h"
#include "cip_rawimg.h"
#include "driverglobals.h"
#include "folders.h"
#include "imageread.h"
#include "lineutil.h"
#include "msgbox.h"
#include "scanengine.h"
#include "scannerdevice.h"

namespace {

constexpr const char *kProgramFolder = "TavroScope5";
constexpr const char *kFinalImageName = "FinalMultiExpoImage.raw";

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

// Writes bytes to a file created for writing; false when it cannot be created or
// written.
bool WriteWhole(const std::filesystem::path &path, const uint8_t *data, size_t bytes, bool exclusive) {
  std::FILE *f = std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
  if (!f) return false;
  const bool ok = bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
  return std::fclose(f) == 0 && ok;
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
  using tavro::drvimg::CIP_ImageProcess;
  using tavro::drvimg::CIP_RawImg;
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
  std::vector<uint8_t> outBytes(bytes, 0);
  CIP_RawImg normal, high, low, output;
  auto lend = [&](CIP_RawImg &img, std::vector<uint8_t> &buffer) {
    img.bits = bits;
    img.channels = 3;
    img.width = static_cast<int32_t>(width);
    img.height = img.totalHeight = static_cast<int32_t>(height);
    img.data = buffer.data();
    img.dataSize = static_cast<uint32_t>(buffer.size());
  };
  lend(normal, images[MX::kNormal]);
  lend(high, images[MX::kHigh]);
  lend(low, images[MX::kLow]);
  lend(output, outBytes);

  tavro::drvimg::MergeParams &params = zk58::mergeParams;
  const int polarity = (m_ModeSelect & 0xF0) < 0x20 ? 1 : 2;
  params.polarity = polarity;
  const bool noLow = TransportReadShared().secondExposure.load();
  params.exposureSet = m_TransferMode == 3 ? 2 : (noLow ? 1 : 0);
  tavro::drvimg::ExposurePair &e = zk58::mergeExposures;
  e = {m_Balance[0],     m_Balance[1],     m_Balance[2],     m_ExposureSet[3], m_ExposureSet[4],
       m_ExposureSet[5], m_ExposureSet[0], m_ExposureSet[1], m_ExposureSet[2]};
  {
    CIP_ImageProcess engine;
    engine.InitMergeParams(normal, low, high, output, params, MergeModelGroup(ModelCode()),
                           static_cast<int>(zk58::holder120), polarity, e);
  }
  params.extraChannel = 0;
  normal.MergeExposuresFwd(low, high, output, params);

  const std::filesystem::path folder = tavro::folders::LocalAppData() / kProgramFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path file = folder / kFinalImageName;
  std::filesystem::remove(file, ec);
  if (reverse) {
    std::vector<uint8_t> flipped(bytes);
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(flipped.data() + size_t(y) * colourLine,
                  outBytes.data() + size_t(height - 1 - y) * colourLine, colourLine);
    if (m_bLargeArea) MirrorLines3(flipped.data(), width, height, type);
    WriteWhole(file, flipped.data(), bytes, true);
  } else {
    WriteWhole(file, outBytes.data(), bytes, true);
  }
  for (CIP_RawImg *img : {&normal, &high, &low, &output}) {
    img->data = nullptr;
    img->dataSize = 0;
  }
  zk58::StoreInfoRecord(infoRecord);
  return 1;
}

void CScannerDevice::DumpMultiExposureImages() {
  if (!m_bLogEnabled) return;
  using MX = zk58::MultiExposureBuffers;
  MX &mx = zk58::MultiExposure();
  const size_t whole = m_bRawMode ? mx.colourLineBytes * mx.height : mx.lineBytes * mx.height;
  struct Dump {
    int stream;
    const std::filesystem::path *path;
    const char *message;
  };
  const Dump dumps[] = {
      {MX::kNormal, &mx.normalDump, "Open FinalNormalImageName file failed (write) ."},
      {MX::kHigh, &mx.highDump, "Open FinalHighImageName file failed (write) ."},
      {MX::kLow, &mx.lowDump, "Open FinalLowImageName file failed (write) ."},
      {MX::kMerged, &mx.finalDump, "Open FinalImage file failed (write) ."},
  };
  for (const Dump &d : dumps) {
    if (d.stream == MX::kMerged && zk58::mergeInDriver) continue;
    if (d.path->empty()) continue;
    const zk58::ExposureStream &s = mx.stream[d.stream];
    std::vector<uint8_t> bytes(whole, 0);
    std::memcpy(bytes.data(), s.data.data(), std::min(whole, s.data.size()));
    if (!WriteWhole(*d.path, bytes.data(), bytes.size(), false))
      tavro::msgbox::Show(d.message, "", tavro::msgbox::kOk);
  }
}
