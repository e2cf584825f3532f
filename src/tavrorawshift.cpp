// The shift measurement step: how far the second pass of a frame lies off the first,
// measured by the engine's iEqualize on two raw RGB files of the same geometry and limited
// by the scan resolution. The form follows the size of one file: both whole images in the
// shared buffers, 8-bit copies of two 16-bit images that would not fit, or bands of lines.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include "ipimageprocess.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavrorawsize.h"
#include "tavrorawsteps.h"

// Loads two raw files of one geometry into WorkBuffer2 and SharedImageBufferHigh and has the
// engine measure the offset between them. RawStepMeasureShift checks its input, lets ShiftFormFor
// choose a form by byte size, and sends each form through Measure, which works on buffers that
// LendShiftImage only lends to the image objects. The result is stored in MeasuredShiftX and
// MeasuredShiftY before LimitShift may zero the caller's values. That limit comes from
// ShiftDetectDpi, so the dpi has to be set before the call.
int ShiftDetectDpi = 0;
int MeasuredShiftX = 0;
int MeasuredShiftY = 0;

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE *)>;

// A failed fopen gives an empty pointer, and unique_ptr does not run its deleter on null, so
// fclose is never handed one.
FilePtr Open(const std::string &path, const char *mode) {
  return FilePtr(std::fopen(path.c_str(), mode), std::fclose);
}

// Lends data to image as a W x H RGB image of bits named after its file.
void LendShiftImage(CIP_RawImg &image, const std::string &name, uint8_t *data, int width, int height,
                    int bits) {
  image.strFileName = name.c_str();
  image.iWidth = width;
  image.iHeight = height;
  image.iBits = bits;
  image.iChannels = 3;
  image.bBGR = 0;
  image.bTwoSample = 0;
  image.dwDataSize = CIP_RawImg::DataSizeFor(bits, 3, width, height);
  image.pImageData = data;
}

// The two images of a measurement; their buffers are taken back on every way out, before
// the images release what else they hold.
struct ShiftImages {
  CIP_RawImg first, second;
  ~ShiftImages() {
    for (CIP_RawImg *image : {&first, &second}) {
      image->pImageData = nullptr;
      image->dwDataSize = 0;
    }
  }
};

// Unless the film code is kPositiveFilmCode, both buffers are inverted in place first, so their
// samples differ from the files afterwards. Only status 0 from the engine counts as success.
bool Measure(ShiftImages &images, int *x, int *y, uint8_t filmCode, uint8_t searchOff) {
  if (filmCode != kPositiveFilmCode)
    for (CIP_RawImg *image : {&images.first, &images.second})
      InvertSamples(image->pImageData, image->iWidth, image->iHeight, image->iBits);
  const int status = g_ImageProcess.iEqualize(&images.first, &images.second, x, y, searchOff);
  if (status != 0) TAVRO_LOGF(1, "MeasureShift: the measurement failed (%d)", status);
  return status == 0;
}

}  // namespace

// Cuts the path at the first ".raw" in any letter case and appends the suffix: "Scan.RAW" with
// "_8bit.raw" gives "Scan_8bit.raw". A path without ".raw" is kept whole.
std::string ShiftDerivedName(const std::string &path, const char *suffix) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t at = lower.find(".raw");
  return (at == std::string::npos ? path : path.substr(0, at)) + suffix;
}

// In effect a hundredth of the dpi, truncated: 5000 gives 1.0 x 100 x 0.5 = 50 pixels.
int ShiftLimit(int dpi) {
  return static_cast<int>(static_cast<float>(dpi) / 5000.0f * 100.0f * 0.5f);
}

// A shift beyond the limit is dropped to 0, not clamped, and each axis is judged alone. At 5000
// dpi x = 51 becomes 0, while y = 55 stays because y is allowed 5 pixels more.
void LimitShift(int dpi, int *x, int *y) {
  const int m = ShiftLimit(dpi);
  if (std::abs(*x) > m) *x = 0;
  if (std::abs(*y) > m + 5) *y = 0;
}

// An invalid geometry counts as 0 bytes and would land in Whole, so the caller has to rule it out
// first.
ShiftForm ShiftFormFor(int width, int height, int bits) {
  const uint64_t K = RawShiftImageBytes(width, height, bits);
  if (K < kShiftWholeLimit) return ShiftForm::Whole;
  // An 8-bit image would make 8-bit copies as large as itself: it goes in bands.
  if (K < kShiftEightBitLimit && bits == 16) return ShiftForm::EightBit;
  return ShiftForm::Banded;
}

// Widens before multiplying so that large scans do not overflow int. 1000 x 1000 at 16 bits gives
// 2 x 1000 x 1000 x 3 = 6,000,000.
uint64_t RawShiftImageBytes(int width, int height, int bits) {
  if (width <= 0 || height <= 0 || bits < 8) return 0;
  return static_cast<uint64_t>(bits / 8) * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
}

bool RawStepMeasureShift(const char *first, const char *second, int width, int height, int bits, int *x,
                         int *y, uint8_t filmCode, uint8_t searchOff, int * /*progress*/) {
  TavroAutoMutex lock(PipelineLock);
  if (StepCancel) return false;
  if (!first || !second || !x || !y) return false;
  {
    // Both files are opened only to prove that they exist, and are closed again before any buffer
    // or derived file is touched.
    FilePtr b = Open(second, "rb");
    if (!b) return false;
    FilePtr a = Open(first, "rb");
    if (!a) return false;
  }
  const uint64_t K = RawShiftImageBytes(width, height, bits);
  if (K == 0 || !WorkBuffer2 || !SharedImageBufferHigh) return false;
  const int bps = bits / 8;
  ShiftImages images;
  bool eightBit = false;

  switch (ShiftFormFor(width, height, bits)) {
    case ShiftForm::Whole:
      if (!ReadRawFile(first, WorkBuffer2, K) || !ReadRawFile(second, SharedImageBufferHigh, K)) return false;
      LendShiftImage(images.first, first, WorkBuffer2, width, height, bits);
      LendShiftImage(images.second, second, SharedImageBufferHigh, width, height, bits);
      if (!Measure(images, x, y, filmCode, searchOff)) return false;
      break;

    case ShiftForm::EightBit: {
      const int w0 = g_iImageWidth, h0 = g_iImageHeight, b0 = g_iImageBits;
      // ResizeRawFileTo8Bit takes the sample depth from g_iImageBits, so the globals must describe
      // this image before the copies are made. It also takes PipelineLock, which this thread
      // already holds, so the lock has to allow re-entry.
      g_iImageWidth = width;
      g_iImageHeight = height;
      g_iImageBits = bits;
      const std::string first8 = ShiftDerivedName(first, "_8bit.raw");
      const std::string second8 = ShiftDerivedName(second, "_8bit.raw");
      ResizeRawFileTo8Bit(first, first8.c_str(), width, height, 1.0f, 1.0f);
      ResizeRawFileTo8Bit(second, second8.c_str(), width, height, 1.0f, 1.0f);
      const uint64_t bytes8 = RawShiftImageBytes(width, height, 8);
      if (!ReadRawFile(first8.c_str(), WorkBuffer2, bytes8) ||
          !ReadRawFile(second8.c_str(), SharedImageBufferHigh, bytes8))
        return false;
      LendShiftImage(images.first, first8, WorkBuffer2, width, height, 8);
      LendShiftImage(images.second, second8, SharedImageBufferHigh, width, height, 8);
      g_iImageWidth = w0;
      g_iImageHeight = h0;
      g_iImageBits = b0;
      eightBit = true;
      if (!Measure(images, x, y, filmCode, searchOff)) return false;
      break;
    }

    case ShiftForm::Banded: {
      const uint64_t lineBytes = static_cast<uint64_t>(bps) * width * 3;
      const ShiftBand plan = ShiftBandPlan(width, bits);
      // The loop below advances by the stride, so a stride of 0 or less would never reach the
      // height.
      if (plan.stride <= 0) {
        TAVRO_LOGF(1, "MeasureShift: lines of %d pixels are too long for bands", width);
        return false;
      }
      const std::string bandFile = ShiftDerivedName(first, "_resize.raw");
      for (int s = 0; s < height; s += plan.stride) {
        const ShiftBand band = ShiftBandAt(plan, s, height);
        const uint64_t offset = static_cast<uint64_t>(band.start) * lineBytes;
        const uint64_t bytes = static_cast<uint64_t>(band.lines) * lineBytes;
        {
          // The file is truncated for each band and holds just the current one. The scope closes
          // it before Measure, which moves stdio's buffered bytes into the file.
          FilePtr in = Open(first, "rb");
          FilePtr out = Open(bandFile, "w+b");
          if (!in || !out) return false;
          if (fseeko(in.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
              !ReadExactly(in.get(), WorkBuffer2, bytes)) {
            TAVRO_LOGF(1, "MeasureShift: %s is shorter than its geometry", first);
            return false;
          }
          if (std::fwrite(WorkBuffer2, 1, bytes, out.get()) != bytes) return false;
        }
        {
          FilePtr in = Open(second, "rb");
          if (!in) return false;
          if (fseeko(in.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
              !ReadExactly(in.get(), SharedImageBufferHigh, bytes)) {
            TAVRO_LOGF(1, "MeasureShift: %s is shorter than its geometry", second);
            return false;
          }
        }
        LendShiftImage(images.first, bandFile, WorkBuffer2, width, band.lines, bits);
        LendShiftImage(images.second, second, SharedImageBufferHigh, width, band.lines, bits);
        if (!Measure(images, x, y, filmCode, searchOff)) return false;
      }
      break;
    }
  }

  MeasuredShiftX = eightBit ? 2 * *x : *x;
  MeasuredShiftY = eightBit ? 2 * *y : *y;
  // Must follow the two assignments above: they keep the values that the limit may set to 0 here.
  LimitShift(ShiftDetectDpi, x, y);
  // The images' other parts go with them (their buffers taken back first).
  return true;
}

// The divisor is held at 1 or more, so a zero width cannot divide by zero. The stride is 100 lines
// short of the band, which makes neighbouring bands overlap.
ShiftBand ShiftBandPlan(int width, int bits) {
  const uint64_t lineBytes = static_cast<uint64_t>(std::max(bits / 8, 1)) * std::max(width, 1);
  const int N = static_cast<int>(kShiftBandNumerator / lineBytes);
  return ShiftBand{0, N, N - 100};
}

ShiftBand ShiftBandAt(const ShiftBand &plan, int s, int height) {
  ShiftBand band{};
  band.start = s == 0 ? 0 : s - 50;
  band.lines = s == 0 ? plan.lines - 50 : plan.lines;
  if (band.start + band.lines > height) band.lines = height - band.start;
  band.stride = plan.stride;
  return band;
}
