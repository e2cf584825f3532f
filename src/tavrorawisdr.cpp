// The infrared dust-removal step: the colour raw file and the one-channel infrared raw
// file of a frame stream through the large work buffer in bands of lines (a seventh of
// the buffer for the infrared band, three sevenths each for the colour band and the
// cleaned band); the engine's iMergeFinalImage_ISDR cleans each band and the middle of
// the band, without its 50-line overlaps, goes to the output.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ipimageprocess.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawsize.h"
#include "tavrorawsteps.h"

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE *)>;

FilePtr Open(const char *path, const char *mode) {
  return FilePtr(path ? std::fopen(path, mode) : nullptr, std::fclose);
}

void LendBand(CIP_RawImg &image, uint8_t *data, int lines, int channels) {
  image.iWidth = g_iImageWidth;
  image.iHeight = lines;
  image.iBits = g_iImageBits;
  image.iChannels = channels;
  image.bTwoSample = 0;
  image.bBGR = 0;
  image.dwDataSize = CIP_RawImg::DataSizeFor(g_iImageBits, channels, g_iImageWidth, lines);
  image.pImageData = data;
}

// The three band images over the regions of the work buffer; the regions are taken back
// before the images release the rest (the mask file name, statistics).
struct BandImages {
  CIP_RawImg colour, infrared, output;
  ~BandImages() {
    for (CIP_RawImg *image : {&colour, &infrared, &output}) {
      image->pImageData = nullptr;
      image->dwDataSize = 0;
    }
  }
};

// A debug band file: the width and the band's line count as 32-bit little-endian ints,
// then the band's samples. A file that cannot be created is skipped.
void WriteDebugBand(const std::string &path, const uint8_t *data, uint64_t bytes, int lines) {
  FilePtr fp = Open(path.c_str(), "w+b");
  if (!fp) return;
  uint8_t header[8];
  const uint32_t values[2] = {static_cast<uint32_t>(g_iImageWidth), static_cast<uint32_t>(lines)};
  for (int v = 0; v < 2; ++v)
    for (int i = 0; i < 4; ++i) header[v * 4 + i] = static_cast<uint8_t>(values[v] >> (8 * i));
  if (std::fwrite(header, 1, sizeof header, fp.get()) != sizeof header ||
      std::fwrite(data, 1, bytes, fp.get()) != bytes)
    TAVRO_LOGF(1, "ISDR: the debug band %s is incomplete", path.c_str());
}

std::string BandName(const char *prefix, const char *format, int band) {
  char name[32];
  std::snprintf(name, sizeof name, format, band);
  return std::string(prefix ? prefix : "") + name;
}

// Bytes of the cleaned lines that go to the output at once while the fill goes on.
constexpr uint64_t kIsdrOutputPieceBytes = uint64_t{1} << 20;

}  // namespace

float IsdrThresholdFactor(int option, float engineFactor) {
  if (option == 0) return engineFactor;
  return option == 2 ? 0.9f : 0.99f;
}

IsdrBandLayout IsdrBandsFor(int width, int bits) {
  IsdrBandLayout layout{};
  layout.regionBytes = static_cast<uint64_t>(kSharedImageBufferSize) / 7;
  layout.lineBytes = static_cast<uint64_t>(bits / 8) * static_cast<uint64_t>(width > 0 ? width : 0);
  layout.linesPerBand =
      layout.lineBytes ? static_cast<int64_t>(layout.regionBytes / layout.lineBytes) - kIsdrBandOverlap * 2
                       : 0;
  return layout;
}

int RawStepISDR(const char *colourIn, const char *irIn, const char *out, CropRecord /*record*/,
                const char *prefix, int dpi, int * /*progress*/, bool plusModel, bool restoreInversion) {
  TavroAutoMutex lock(PipelineLock);
  if (StepCancel) return 0;
  FilePtr ir = Open(irIn, "rb");
  if (!ir) return 0;
  FilePtr colour = Open(colourIn, "rb");
  if (!colour) return 0;
  auto output = std::make_unique<RawOutputFile>(out);
  if (!output->IsOpen()) return 0;
  auto writer = std::make_unique<RawOrderedWriter>(*output);

  const int W = g_iImageWidth, H = g_iImageHeight;
  const IsdrBandLayout layout = IsdrBandsFor(W, g_iImageBits);
  const int64_t R = layout.linesPerBand;
  uint8_t *buffer = SharedImageBuffer;
  const uint64_t b = layout.regionBytes;
  if (H <= 0) {
    // No lines: an empty output and no band.
    output->Commit();
    ScanProgress = 100;
    return 0;
  }
  if (W <= 0 || g_iImageBits < 8 || R <= 0 || !buffer || SharedImageBufferSize < 7 * b) {
    TAVRO_LOGF(1, "ISDR: no bands for %d x %d at %d bits", W, H, g_iImageBits);
    return 0;
  }
  uint8_t *irRegion = buffer, *colourRegion = buffer + b, *outRegion = buffer + 4 * b;

  BandImages images;
  // The engine names each band's mask file after it (prefix + "aaa_test.tif"); the file is
  // written only with the debug files of the step.
  images.infrared.strFileName = (std::string(prefix ? prefix : "") + "aaa.raw").c_str();
  CIP_ImageProcess &engine = g_ImageProcess;
  // The analysis of the frame (the Kodachrome test before this step) is every band's
  // start: each band's mask stores its own threshold in iIrLevel, which must not become
  // the next band's level.
  const IsdrParams analysed = engine.m_IsdrParams;
  const uint64_t lineBytes = layout.lineBytes;

  int bands = 0;
  uint64_t queuedBytes = 0;  // bytes handed to the writer
  for (int64_t s = 0; s < H; s += R) {
    const int64_t e = s == 0 ? 0 : s - kIsdrBandOverlap;
    int64_t r = s == 0 ? R + kIsdrBandOverlap : R + 2 * kIsdrBandOverlap;
    if (e + r > H) r = H - e;
    const uint64_t irBytes = static_cast<uint64_t>(r) * lineBytes, colourBytes = 3 * irBytes;
    if (fseeko(ir.get(), static_cast<off_t>(e * lineBytes), SEEK_SET) != 0 ||
        fseeko(colour.get(), static_cast<off_t>(e * lineBytes * 3), SEEK_SET) != 0 ||
        !ReadExactly(ir.get(), irRegion, irBytes) || !ReadExactly(colour.get(), colourRegion, colourBytes)) {
      TAVRO_LOGF(1, "ISDR: %s or %s is shorter than its geometry", colourIn, irIn);
      return 0;
    }
    // The output region still holds lines of the band before that are being written.
    if (!writer->Wait()) return 0;
    LendBand(images.colour, colourRegion, static_cast<int>(r), 3);
    LendBand(images.infrared, irRegion, static_cast<int>(r), 1);
    LendBand(images.output, outRegion, static_cast<int>(r), 3);
    if (DebugDumpFlag) {
      WriteDebugBand(BandName(prefix, "RGB_%02d.raw", bands), colourRegion, colourBytes, static_cast<int>(r));
      WriteDebugBand(BandName(prefix, "IR_%02d.raw", bands), irRegion, irBytes, static_cast<int>(r));
    }
    const bool inverted = engine.m_bInvertedData != 0;
    if (inverted) InvertSamples(colourRegion, W, static_cast<int>(r), g_iImageBits);

    IsdrParams &p = engine.m_IsdrParams;
    p.iIrLevel = analysed.iIrLevel;
    p.iIrHigh = analysed.iIrHigh;
    p.iIrLow = analysed.iIrLow;
    p.iRadius = analysed.iRadius;
    p.iFilmKind = engine.m_iFilmKind;
    p.iDpi = dpi;
    for (int &m : p.iMargin) m = 0;
    p.fAreaPercent[0] = p.fAreaPercent[1] = 0.0f;
    p.fAreaPercent[2] = p.fAreaPercent[3] = 100.0f;
    p.fThresholdFactor = IsdrThresholdFactor(engine.m_iIsdrOption, engine.m_fIsdrFactor);
    p.fEdgePercent = 8.0f;
    p.iRadiusBase = plusModel && (p.iFilmKind == 2 || p.iFilmKind == 4) ? 1 : 0;
    p.iRadiusBaseKodachrome = 1;
    p.iRampWidthX = p.iRampWidthY = 150;
    p.iRampKeepX = p.iRampKeepY = 980;
    p.fNoisePercent = 0.1f;
    p.iNeighbourDistance = 1;

    // The lines this band writes: without its overlaps, and at most a stride.
    const int64_t from = s == 0 ? 0 : kIsdrBandOverlap;
    int64_t w = s == 0 ? r : r - kIsdrBandOverlap;
    if (w > R) w = R;
    const uint64_t outLine = lineBytes * 3;
    int64_t queued = from;
    const auto queue = [&](int64_t end) {
      if (end <= queued) return true;
      const uint64_t bytes = static_cast<uint64_t>(end - queued) * outLine;
      const bool ok = writer->Write(outRegion + queued * outLine, bytes);
      queuedBytes += bytes;
      queued = end;
      return ok;
    };
    // Unless the band is inverted back after the fill, the lines the fill has left go to
    // the file while it goes on, a piece at a time.
    const int64_t pieceLines = std::max<int64_t>(1, static_cast<int64_t>(kIsdrOutputPieceBytes / outLine));
    bool streamed = true;
    IsdrRowsDone rowsDone;
    if (!(inverted && restoreInversion))
      rowsDone = [&](int rows) {
        const int64_t end = std::min<int64_t>(rows, from + w);
        if (end - queued >= pieceLines || end == from + w) streamed = queue(end) && streamed;
      };
    const int status = engine.iMergeFinalImage_ISDR(&images.colour, &images.infrared, &images.output, &p,
                                                    rowsDone, DebugDumpFlag != 0);
    if (status != 0) {
      // A band that could not be cleaned goes out as it came in.
      TAVRO_LOGF(1, "ISDR: band %d was not cleaned (%d)", bands, status);
      std::memcpy(outRegion, colourRegion, colourBytes);
    }
    if (inverted && restoreInversion) {
      InvertSamples(colourRegion, W, static_cast<int>(r), g_iImageBits);
      InvertSamples(outRegion, W, static_cast<int>(r), g_iImageBits);
    }
    if (DebugDumpFlag)
      WriteDebugBand(BandName(prefix, "ISDR_%02d.raw", bands), outRegion, colourBytes, static_cast<int>(r));

    if (!queue(from + w) || !streamed) return 0;
    ++bands;
    ScanProgress = static_cast<int>(static_cast<float>(s) / static_cast<float>(H) * 100.0f);
    if (StepCancel) break;
  }
  ScanProgress = 100;
  // In a chain the last band's lines go on to the file while the next step starts, which
  // reads them as they arrive; the output region holds them until they are written.
  if (RawHandOver *handOver = RawHandOver::Current(); handOver && !writer->Failed()) {
    handOver->Leave(std::move(output), std::move(writer), queuedBytes, outRegion, b * 3);
    return bands;
  }
  if (!writer->Wait()) return 0;
  if (!output->Commit()) return 0;
  return bands;
}
