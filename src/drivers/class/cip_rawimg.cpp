// CIP_RawImg: life cycle, raw and BMP files and the pixel-layout conversions.
#include "cip_rawimg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace tavro::drvimg {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so fclose is not reached after a
// failed fopen, and the early returns of the load and save functions still close the file.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const std::filesystem::path &p, const char *mode) {
  return File(std::fopen(p.c_str(), mode));
}

// Nulling the pointer makes a second release harmless, since delete[] on null does nothing. The
// buffer must come from new[], so a lent pixel buffer has to be taken out of data before anything
// releases it.
void FreeBuffer(uint8_t *&p) {
  delete[] p;
  p = nullptr;
}
void FreeBuffer(int32_t *&p) {
  delete[] p;
  p = nullptr;
}

uint32_t ReadLe16(const uint8_t *p) {
  return p[0] | (p[1] << 8);
}
// The top byte is widened to unsigned before the shift, because a value of 128 or more moved up by
// 24 bits would not fit a signed int.
uint32_t ReadLe32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

CIP_RawImg::CIP_RawImg() = default;

CIP_RawImg::~CIP_RawImg() {
  Release(kReleaseAll);
}

// An unknown selector frees nothing, and the result is 1 in every case. Geometry and dataSize stay
// as they were, so code that may run after a release has to test data itself, as SaveRaw does.
int CIP_RawImg::Release(int selector) {
  if (selector == kReleaseAll || selector == kReleaseData) FreeBuffer(data);
  if (selector == kReleaseAll || selector == kReleaseHistogram) FreeBuffer(histogram);
  if (selector == kReleaseAll || selector == kReleaseGray) FreeBuffer(grayHistogram);
  if (selector == kReleaseAll || selector == kReleaseEqualize) FreeBuffer(equalizeMap);
  if (selector == kReleaseAll || selector == kReleaseHsb) FreeBuffer(hsbHistogram);
  return 1;
}

int CIP_RawImg::SetHueRange(int low, int high) {
  hueLow = low;
  hueHigh = high;
  return 0;
}
// The value -1 means that no range is set. The histograms look for it only in hueLow, satLow and
// hueCentre, not in the other filter members.
int CIP_RawImg::ResetHueRange() {
  return SetHueRange(-1, -1);
}
int CIP_RawImg::SetSaturationRange(float low, float high) {
  satLow = low;
  satHigh = high;
  return 0;
}
int CIP_RawImg::ResetSaturationRange() {
  return SetSaturationRange(-1.0f, -1.0f);
}
int CIP_RawImg::SetHueWeight(float centre, float halfWidth, float gain) {
  hueCentre = centre;
  hueHalfWidth = halfWidth;
  satGain = gain;
  return 0;
}
int CIP_RawImg::ResetHueWeight() {
  return SetHueWeight(-1.0f, -1.0f, -1.0f);
}

// The raster size (bits x channels x width x height + 7) / 8, computed wide enough that a
// large 16-bit scan cannot wrap round to a small buffer.
int64_t CIP_RawImg::RasterBytes(int bits, int channels, int width, int height) {
  // A zero width or height is accepted and gives 0 bytes, not an error.
  if (bits <= 0 || bits > 16 || channels <= 0 || width < 0 || height < 0) return -1;
  // A 16-bit, 3-channel scan of 30000 x 40000 pixels needs 7,200,000,000 bytes. That is more than
  // the 32-bit dataSize can hold, so the result is -1.
  const unsigned __int128 product = static_cast<unsigned __int128>(bits) * channels * width * height;
  const unsigned __int128 bytes = (product + 7) / 8;
  if (bytes > std::numeric_limits<uint32_t>::max()) return -1;
  return static_cast<int64_t>(bytes);
}

int CIP_RawImg::SampleBytes() const {
  return bits == 8 ? 1 : (bits == 16 ? 2 : 0);
}

// Takes the size from bits, channels, width and height, which must be set first. It overwrites
// data without freeing it, so callers release the old buffer beforehand. The new bytes are not
// initialised.
int CIP_RawImg::AllocateData() {
  const int64_t bytes = RasterBytes(bits, channels, width, height);
  if (bytes < 0) {
    dataSize = 0;
    return kIpNoMemory;
  }
  dataSize = static_cast<uint32_t>(bytes);
  // An empty raster still gets one byte, so a null data after this call means failure and not a
  // size of zero.
  data = new (std::nothrow) uint8_t[dataSize ? dataSize : 1];
  return data ? kIpOk : kIpNoMemory;
}

int CIP_RawImg::Create(const std::filesystem::path &fileName, int bits_, int channels_, int width_,
                       int height_) {
  Release(kReleaseAll);
  name = fileName;
  bits = bits_;
  channels = channels_;
  width = width_;
  height = height_;
  // For two channels bgrFlag holds the packing, and 0 is the layout that RGBToYUV422 writes. For
  // other channel counts the old value stays, so YUV422ToRGB and MosaicToRGB set it after this
  // call.
  if (channels == 2) bgrFlag = 0;
  return AllocateData();
}

int CIP_RawImg::CopyFrom(const CIP_RawImg &source) {
  // Without this test the release below would free the very pixels that are to be copied.
  if (&source == this) return kIpOk;
  Release(kReleaseAll);
  name = source.name;
  bits = source.bits;
  channels = source.channels;
  height = source.height;
  width = source.width;
  const int status = AllocateData();
  if (status != kIpOk) return status;
  // The length comes from the copied geometry, so the source buffer must hold at least that many
  // bytes. This matters when its pixels are a lent buffer.
  if (source.data) std::memcpy(data, source.data, dataSize);
  return kIpOk;
}

int CIP_RawImg::ToGray(const CIP_RawImg &source) {
  if (source.channels == 1) return CopyFrom(source);
  if (source.channels != 3 || source.SampleBytes() == 0) return kIpUnsupported;
  // Converting in place needs a temporary copy, because the release below frees the pixels that
  // the loop reads. The inner call sees two different objects, so it goes only one level deep.
  if (&source == this) {
    CIP_RawImg copy;
    const int status = copy.CopyFrom(source);
    return status != kIpOk ? status : ToGray(copy);
  }
  Release(kReleaseAll);
  name = source.name;
  bits = source.bits;
  height = source.height;
  width = source.width;
  channels = 1;
  const int status = AllocateData();
  if (status != kIpOk) return status;
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i) {
    // The weights add up to 1000, so the result stays in the input range: 200, 100, 50 gives
    // 124200 / 1000 = 124. At 16 bits the sum is at most 65,535,000 and fits 32 bits.
    const uint32_t g =
        (299u * source.Sample(3 * i) + 587u * source.Sample(3 * i + 1) + 114u * source.Sample(3 * i + 2)) /
        1000u;
    if (bits == 8) {
      data[i] = static_cast<uint8_t>(g);
    } else {
      data[2 * i] = static_cast<uint8_t>(g & 0xFF);
      data[2 * i + 1] = static_cast<uint8_t>(g >> 8);
    }
  }
  return kIpOk;
}

int CIP_RawImg::LoadRaw(const std::filesystem::path &fileName, int bits_, int channels_, int width_,
                        int height_) {
  Release(kReleaseAll);
  name = fileName;
  bits = bits_;
  channels = channels_;
  width = width_;
  height = height_;
  bgrFlag = 0;
  if (int status = AllocateData(); status != kIpOk) return status;
  File f = OpenFile(fileName, "rb");
  if (!f) return kIpFileNotReadable;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return kIpFileNotReadable;
  const long length = std::ftell(f.get());
  // A raw file carries no geometry, so its length is the only check on the caller's numbers and
  // must match exactly. On failure the new geometry and an unfilled buffer remain, so callers test
  // the status before they use the pixels.
  if (length < 0 || static_cast<uint64_t>(length) != dataSize) return kIpUnsupported;
  std::rewind(f.get());
  if (std::fread(data, 1, dataSize, f.get()) != dataSize) return kIpShortRead;
  return kIpOk;
}

int CIP_RawImg::LoadRawYUV(const std::filesystem::path &fileName, int bits_, int packing, int width_,
                           int height_) {
  const int status = LoadRaw(fileName, bits_, 2, width_, height_);
  // LoadRaw clears bgrFlag, so the packing has to be stored after it.
  bgrFlag = packing;
  return status;
}

int CIP_RawImg::SaveRaw(const std::filesystem::path &fileName) const {
  File f = OpenFile(fileName, "wb");
  if (!f) return kIpFileNotWritable;
  // An empty raster writes an empty file, while a size without pixels counts as a write error.
  if (dataSize > 0 && (!data || std::fwrite(data, 1, dataSize, f.get()) != dataSize))
    return kIpFileNotWritable;
  // Buffered bytes may meet a full disk only here. The file closer ignores the result of fclose,
  // so the flush is what reports such an error.
  if (std::fflush(f.get()) != 0) return kIpFileNotWritable;
  return kIpOk;
}

int CIP_RawImg::LoadBmp(const std::filesystem::path &fileName) {
  constexpr size_t kFileHeader = 14, kInfoHeader = 40;
  Release(kReleaseAll);
  name = fileName;
  bgrFlag = 1;
  File f = OpenFile(fileName, "rb");
  if (!f) return kIpFileNotReadable;
  uint8_t header[kFileHeader + kInfoHeader];
  if (std::fread(header, 1, sizeof header, f.get()) != sizeof header) return kIpUnsupported;
  // The file has to start with the letters BM, read here as one little-endian number.
  if (ReadLe16(header) != 0x4D42) return kIpUnsupported;
  const uint8_t *info = header + kFileHeader;
  const int32_t bmpWidth = static_cast<int32_t>(ReadLe32(info + 4));
  const int32_t bmpHeight = static_cast<int32_t>(ReadLe32(info + 8));
  const int planes = static_cast<int>(ReadLe16(info + 12));
  const int bitCount = static_cast<int>(ReadLe16(info + 14));
  bits = bitCount;
  channels = planes;
  height = bmpHeight;
  width = bmpWidth;
  // A 24-bit file with one plane becomes 24 / 8 = 3 channels of 24 / 3 = 8 bits. Depths of 8 and
  // below keep the header's numbers and are refused by the next test.
  if (bitCount > 8 && planes == 1) {
    channels = bitCount / 8;
    bits = bitCount / channels;
  }
  // Only bottom-up 24-bit files are read: one plane of exactly 24 bits a pixel (a header
  // with 3 planes of 8 bits, or 25 to 31 bits, would give the same bits and channels).
  if (bits != 8 || channels != 3 || planes != 1 || bitCount != 24 || width <= 0 || height <= 0)
    return kIpUnsupported;
  const uint64_t rowBytes = static_cast<uint64_t>(width) * 3;
  // File rows are padded to a multiple of 4 bytes. A width of 5 has 15 bytes of pixels and a
  // stride of (120 + 31) / 32 * 4 = 16, so one padding byte follows each row.
  const uint64_t rowStride = (uint64_t{24} * static_cast<uint64_t>(width) + 31) / 32 * 4;
  const uint64_t padding = rowStride - rowBytes;  // 0 to 3
  // The header is checked against the file before it drives any allocation.
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return kIpFileNotReadable;
  const long length = std::ftell(f.get());
  if (length < 0) return kIpFileNotReadable;
  // The headers were read in full, so the length is at least 54 and the subtraction cannot go
  // below zero.
  if (static_cast<uint64_t>(length) - sizeof header < rowStride * static_cast<uint64_t>(height))
    return kIpShortRead;
  // The length check left the position at the end of the file, so it must go back to the byte
  // after the headers.
  if (std::fseek(f.get(), static_cast<long>(sizeof header), SEEK_SET) != 0) return kIpFileNotReadable;
  if (int status = AllocateData(); status != kIpOk) return status;
  size_t read = 0;
  for (int row = 0; row < height; ++row) {
    // The first row in the file is the bottom of the picture, so the raster is filled from its
    // last line upwards. Its lines carry no padding.
    uint8_t *line = data + static_cast<size_t>(height - 1 - row) * rowBytes;
    read += std::fread(line, 1, rowBytes, f.get());
    uint8_t pad[4];
    if (padding && std::fread(pad, 1, padding, f.get()) != padding) break;
  }
  return read == dataSize ? kIpOk : kIpShortRead;
}

std::filesystem::path CIP_RawImg::ConvertedName() const {
  std::filesystem::path out = name;
  out.replace_extension(".RAW");
  return out;
}

// The conversions index samples in one fixed order, so an image with another packing or in B, G, R
// order is refused, as is one without pixels.
int CIP_RawImg::CheckConversionSource(int wantChannels) const {
  if (bgrFlag != 0 || SampleBytes() == 0 || channels != wantChannels || !data) return kIpUnsupported;
  return kIpOk;
}

namespace {

// Keeps only the low 8 or 16 bits, so callers limit v to the range of the depth first. At 16 bits
// 0x1234 is stored as 0x34, 0x12.
void PutSample(CIP_RawImg &img, size_t i, int32_t v) {
  if (img.bits == 8) {
    img.data[i] = static_cast<uint8_t>(v);
  } else {
    img.data[2 * i] = static_cast<uint8_t>(v & 0xFF);
    img.data[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
}

}  // namespace

int CIP_RawImg::YUV422ToRGB(CIP_RawImg &out) const {
  if (int status = CheckConversionSource(2); status != kIpOk) return status;
  if (int status = out.Create(ConvertedName(), bits, 3, width, height); status != kIpOk) return status;
  out.bgrFlag = 0;
  // For 8 bits m is 255 and h is 128, the chroma value of a colourless pixel.
  const int32_t m = (1 << bits) - 1;
  const int32_t h = (m + 1) / 2;
  for (int y = 0; y < height; ++y) {
    const size_t line = static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      // Pixel x holds (chroma, Y): U on even pixels, V on odd ones.
      const size_t s = 2 * (line + x);
      const int32_t lum = static_cast<int32_t>(Sample(s + 1));
      int32_t u, v;
      if (x % 2 == 0) {
        u = static_cast<int32_t>(Sample(s));
        if (x + 1 < width)
          v = static_cast<int32_t>(Sample(s + 2));
        else if (x >= 2)
          v = static_cast<int32_t>(Sample(s - 2));  // a half pair takes the V before it
        else
          v = h;
      } else {
        u = static_cast<int32_t>(Sample(s - 2));
        v = static_cast<int32_t>(Sample(s));
      }
      // The weights are in thousandths, and 1058 is 344 + 714, so u = v = h leaves all three
      // channels at lum. At 8 bits, lum 100, u 128 and v 228 give r = 240, g = 29 and b = 100.
      const int32_t r = lum + 1402 * (v - h) / 1000;
      const int32_t g = lum - (344 * u + 714 * v - 1058 * h) / 1000;
      const int32_t b = lum + 1772 * (u - h) / 1000;
      const size_t o = 3 * (line + x);
      PutSample(out, o, std::clamp(r, 0, m));
      PutSample(out, o + 1, std::clamp(g, 0, m));
      PutSample(out, o + 2, std::clamp(b, 0, m));
    }
  }
  return kIpOk;
}

int CIP_RawImg::RGBToYUV422(CIP_RawImg &out) const {
  if (int status = CheckConversionSource(3); status != kIpOk) return status;
  if (int status = out.Create(ConvertedName(), bits, 2, width, height); status != kIpOk) return status;
  const int32_t m = (1 << bits) - 1;
  const int32_t h = (m + 1) / 2;
  for (int y = 0; y < height; ++y) {
    const size_t line = static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const size_t i = 3 * (line + x);
      const int32_t r = static_cast<int32_t>(Sample(i));
      const int32_t g = static_cast<int32_t>(Sample(i + 1));
      const int32_t b = static_cast<int32_t>(Sample(i + 2));
      const int32_t lum = std::min((299 * r + 587 * g + 114 * b) / 1000, m);
      // Each pixel stores one chroma value, U for even x and V for odd x, taken from that pixel
      // alone and not averaged over the pair. Pure blue of 255 at an even x gives 128 + 127 = 255.
      const int32_t chroma =
          x % 2 == 0 ? h - (169 * r + 331 * g - 499 * b) / 1000 : h - (418 * g + 81 * b - 499 * r) / 1000;
      const size_t o = 2 * (line + x);
      PutSample(out, o, std::clamp(chroma, 0, m));
      PutSample(out, o + 1, lum);
    }
  }
  return kIpOk;
}

int CIP_RawImg::MosaicToRGB(CIP_RawImg &out) const {
  if (channels != 1 || bits != 8 || !data) return kIpUnsupported;
  if (int status = out.Create(ConvertedName(), 8, 3, width, height); status != kIpOk) return status;
  out.bgrFlag = 0;
  for (int y = 0; y < height; ++y) {
    // Clearing the lowest bit finds the corner of the cell: the pixel at x 5, y 3 belongs to the
    // cell that starts at 4, 2. With an odd width or height the last cell has no neighbour on that
    // side, so the limits make it reuse its own column or row.
    const int top = y & ~1;
    const int below = std::min(top + 1, height - 1);
    for (int x = 0; x < width; ++x) {
      const int left = x & ~1;
      const int right = std::min(left + 1, width - 1);
      uint8_t *o = out.data + 3 * (static_cast<size_t>(y) * width + x);
      o[0] = data[static_cast<size_t>(top) * width + left];
      o[1] = data[static_cast<size_t>(top) * width + right];
      o[2] = data[static_cast<size_t>(below) * width + right];
    }
  }
  return kIpOk;
}

}  // namespace tavro::drvimg
