// STImage: image buffer, pixel operations and the focus sharpness measure.
#include "stimage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Number of difference groups of the sharpness measure; a group index is 1020 minus a
// luminance difference (line mode) or the distance of a response from 1020 (area mode).
constexpr int kGroups = 2048;
// The area response weights neighbours by the sum of both kernels, whose positive weights are 1, 1
// and 2, so a response peaks at 4 x 255 = 1020. Counting down from that peak puts the strongest
// difference at the lowest index, and a difference of 1 at index 1019.
constexpr int kGroupBase = 1020;

// Prewitt kernels of the area mode: vertical response (line below minus line above)
// and horizontal response (right column minus left column), row-major 3 x 3.
constexpr int iPrewX[9] = {-1, -1, -1, 0, 0, 0, 1, 1, 1};
constexpr int iPrewY[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};

// One bin of pixels that share a difference: how many there are, and the sum of their largest
// neighbour steps. The single steps are lost here, so a part of a group cannot be taken from this
// record alone.
struct Group {
  int32_t count;
  int64_t sum;
};

// The weights add up to 1000, so a grey pixel keeps its value and the result stays within 0 to
// 255. The division truncates.
inline int Luminance(const uint8_t *rgb) {
  return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000;
}

// Takes whole groups, from the lowest index up, as long as they fit within k pixels.
// Returns the number of pixels taken; total receives their summed steps and stopIndex
// the group at which the walk stopped (-1 when every group fitted).
int32_t TakeGroups(const Group *groups, int32_t k, int64_t &total, int &stopIndex) {
  int32_t cum = 0;
  total = 0;
  stopIndex = -1;
  for (int i = 0; i < kGroups; ++i) {
    if (groups[i].count == 0) continue;
    // The walk ends at the first group that does not fit, even if a later, smaller one would. With
    // counts 3, 5, 1 and k = 6 it takes 3 pixels and stops at the group of 5.
    if (cum + groups[i].count > k) {
      stopIndex = i;
      break;
    }
    cum += groups[i].count;
    total += groups[i].sum;
  }
  return cum;
}

}  // namespace

FocusInfo::FocusInfo() {
  // Clearing the raw bytes works only while the record holds plain numbers; a member with its own
  // constructor or a virtual method would be overwritten.
  std::memset(this, 0, sizeof(*this));
}

STImage::STImage() {
  szName[0] = 0;
  szDescription[0] = 0;
  std::memset(nInfo, 0, sizeof(nInfo));
}

// Delegating to the default constructor first gives Create a null pointer and zero geometry to
// compare with. The names and nInfo are not taken over from the other image.
STImage::STImage(const STImage &other) : STImage() {
  Create(other.nWidth, other.nHeight, other.nBits, other.nChannels);
  const int64_t size = BufferSize();
  if (pData && other.pData && size > 0) std::memcpy(pData, other.pData, static_cast<size_t>(size));
  nTag = other.nTag;
  bTagFlag = other.bTagFlag;
  nTag2 = other.nTag2;
}

STImage::~STImage() {
  FreeBuffer();
}

void STImage::FreeBuffer() {
  // Whatever pData points to here must come from malloc. The null afterwards keeps a later call,
  // such as the destructor's, from freeing the block twice.
  std::free(pData);
  pData = nullptr;
}

int64_t STImage::BufferSize() const {
  // The cast comes first so that the whole product is computed in 64 bits. A 100 x 50 image of 16
  // bits and 3 channels gives 100 x 50 x 16 / 8 x 3 = 30000 bytes.
  return static_cast<int64_t>(nWidth) * nHeight * nBits / 8 * nChannels;
}

bool STImage::Create(int32_t width, int32_t height, int32_t bits, int32_t channels) {
  if (width == nWidth && height == nHeight && bits == nBits && channels == nChannels) return true;
  FreeBuffer();
  nWidth = width;
  nHeight = height;
  nBits = bits;
  nChannels = channels;
  const int64_t size = BufferSize();
  if (size > 0) pData = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
  return true;
}

void STImage::CopyTo(STImage &target) const {
  // The target must be a different image, because its buffer is released before the pixels are
  // read. Names, tags and nInfo of the target stay as they were.
  target.FreeBuffer();
  target.nWidth = nWidth;
  target.nHeight = nHeight;
  target.nBits = nBits;
  target.nChannels = nChannels;
  const int64_t size = BufferSize();
  if (size > 0) {
    target.pData = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
    if (target.pData && pData) std::memcpy(target.pData, pData, static_cast<size_t>(size));
  }
}

bool STImage::Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int64_t pixelBytes = static_cast<int64_t>(nBits) / 8 * nChannels;
  // Both corners belong to the result: columns 10 to 19 give a width of 10.
  const int32_t newWidth = x2 - x1 + 1;
  const int32_t newHeight = y2 - y1 + 1;
  const int64_t lineBytes = newWidth * pixelBytes;
  // Lines move from top to bottom because each destination lies at or before its source, so no
  // line is overwritten before it is read. Source offsets use the old nWidth, which is why the
  // geometry changes only after the loop.
  for (int32_t i = 0; i < newHeight; ++i) {
    const uint8_t *from = pData + ((static_cast<int64_t>(y1) + i) * nWidth + x1) * pixelBytes;
    uint8_t *to = pData + i * lineBytes;
    std::memmove(to, from, static_cast<size_t>(lineBytes));
  }
  nWidth = newWidth;
  nHeight = newHeight;
  return true;
}

bool STImage::CropRatio(float fx1, float fy1, float fx2, float fy2) {
  return Crop(static_cast<int32_t>(nWidth * fx1), static_cast<int32_t>(nHeight * fy1),
              static_cast<int32_t>(nWidth * fx2), static_cast<int32_t>(nHeight * fy2));
}

void STImage::To8Bit() {
  if (nBits != 16) return;
  const int64_t samples = static_cast<int64_t>(nWidth) * nHeight * nChannels;
  // Keeps the second byte of each sample, the high one in little-endian order: 0x1234 becomes
  // 0x12. The write position stays behind the read position, so no second buffer is needed.
  for (int64_t i = 0; i < samples; ++i) pData[i] = pData[2 * i + 1];
  nBits = 8;
}

void STImage::ToGray() {
  // A three-channel image is compacted to one sample per pixel, as the 4:2:2 case is,
  // so that the buffer always matches nChannels afterwards.
  const int64_t pixels = static_cast<int64_t>(nWidth) * nHeight;
  if (nChannels == 1) return;
  if (nBits == 8 && nChannels == 2) {
    // The odd bytes are the luminance samples, in the same byte order that FromYUV422 reads.
    for (int64_t k = 0; k < pixels; ++k) pData[k] = pData[2 * k + 1];
  } else if (nBits == 8 && nChannels == 3) {
    for (int64_t k = 0; k < pixels; ++k)
      pData[k] = static_cast<uint8_t>(std::min(Luminance(pData + 3 * k), 255));
  } else if (nBits == 16 && nChannels == 3) {
    uint16_t *s = reinterpret_cast<uint16_t *>(pData);
    for (int64_t k = 0; k < pixels; ++k) {
      const int64_t y = (299LL * s[3 * k] + 587LL * s[3 * k + 1] + 114LL * s[3 * k + 2]) / 1000;
      s[k] = static_cast<uint16_t>(std::min<int64_t>(y, 65535));
    }
  }
  nChannels = 1;
}

void STImage::Threshold(int32_t level) {
  const int64_t pixels = static_cast<int64_t>(nWidth) * nHeight;
  if (nBits == 8 && nChannels == 1) {
    // A sample equal to the level turns black; only values above it turn white.
    for (int64_t k = 0; k < pixels; ++k) pData[k] = pData[k] > level ? 255 : 0;
  } else if (nBits == 8 && nChannels == 3) {
    for (int64_t k = 0; k < pixels; ++k) {
      uint8_t *p = pData + 3 * k;
      // The mean of the three channels decides for the whole pixel, so the result is pure black or
      // white. The 16-bit branch below tests every sample by itself, and channels of one pixel may
      // differ there.
      const uint8_t v = (p[0] + p[1] + p[2]) / 3 > level ? 255 : 0;
      p[0] = p[1] = p[2] = v;
    }
  } else if (nBits == 16 && (nChannels == 1 || nChannels == 3)) {
    uint16_t *s = reinterpret_cast<uint16_t *>(pData);
    for (int64_t k = 0; k < pixels * nChannels; ++k) s[k] = s[k] > level ? 65535 : 0;
  }
}

int32_t STImage::RegionDeviation(int32_t x, int32_t y, int32_t w, int32_t h, int32_t *mean) const {
  if (nBits != 8) return 0;
  const int64_t n = static_cast<int64_t>(w) * h;
  if (n <= 0) return 0;  // an empty area has no mean
  const uint8_t *base = pData + x + static_cast<int64_t>(y) * nWidth;
  int64_t sum = 0;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) sum += base[static_cast<int64_t>(r) * nWidth + c];
  const int64_t m = sum / n;
  if (mean) *mean = static_cast<int32_t>(m);
  if (n == 1) return 0;  // one pixel has no spread
  int64_t squares = 0;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      const int64_t d = base[static_cast<int64_t>(r) * nWidth + c] - m;
      squares += d * d;
    }
  // The factor 100 under the root becomes the factor 10 of the result. Samples 10 and 14 have mean
  // 12 and squares 4 + 4 = 8; 8 / 1 x 100 = 800, whose root truncates to 28.
  return static_cast<int32_t>(std::sqrt(static_cast<double>(squares / (n - 1)) * 100.0));
}

int32_t STImage::BlockDeviation(const uint8_t *p, int32_t cols, int32_t rows) const {
  const int64_t n = static_cast<int64_t>(cols) * rows;
  if (n <= 1) return 0;  // no spread without two samples
  int64_t sum = 0, squares = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t v = p[static_cast<int64_t>(r) * nWidth + c];
      sum += v;
      squares += v * v;
    }
  const int64_t m = (sum + 50) / n;
  int64_t q = (squares - n * m * m) * 10000 / (n - 1);
  if (q < 0) q = 0;
  // The factor 10000 under the root yields the hundredfold deviation. The cap must come before the
  // narrowing to 32 bits and limits the result to 46341.
  return ISqrt(static_cast<int32_t>(std::min<int64_t>(q, INT32_MAX)));
}

int32_t STImage::ISqrt(int32_t n) {
  // A negative argument has no root; the search below would step away from it for ever.
  if (n <= 0) return 0;
  auto nearer = [n](int64_t a, int64_t b) {
    // Comparing distances between squares picks the same neighbour as rounding the real root,
    // without floating point.
    return std::llabs(a * a - n) <= std::llabs(b * b - n) ? static_cast<int32_t>(a) : static_cast<int32_t>(b);
  };
  int64_t r = 0;
  int64_t s = n / 2;
  // The step halves while r moves towards the root from either side. For n = 10, r goes 0, 5, 3, 4
  // with steps 5, 2, 1; 16 then exceeds 10, and 3 wins over 4 because 9 is nearer than 16.
  for (;;) {
    if (n < r * r) {
      r -= s;
      if (s == 1 && r * r < n) return nearer(r, r + 1);
    } else if (r * r == n) {
      return static_cast<int32_t>(r);
    } else {
      r += s;
      if (s == 1 && r * r > n) return nearer(r - 1, r);
    }
    // The step must not reach 0, or r would stop moving and the loop would not end.
    s = std::max<int64_t>(s / 2, 1);
  }
}

bool STImage::FromYUV422(int32_t width, int32_t height, const uint8_t *source) {
  Create(width, height, 8, 3);
  const int64_t pairs = static_cast<int64_t>(width) * height / 2;
  auto clamp = [](float v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255)); };
  for (int64_t g = 0; g < pairs; ++g) {
    // Four source bytes, Cb Y Cr Y, describe two neighbouring pixels that share their colour and
    // become six output bytes.
    const uint8_t *s = source + 4 * g;
    const float cb = static_cast<float>(s[0]) - 128.0f;
    const float cr = static_cast<float>(s[2]) - 128.0f;
    const uint8_t ys[2] = {s[1], s[3]};
    for (int k = 0; k < 2; ++k) {
      const float y = ys[k];
      uint8_t *d = pData + 6 * g + 3 * k;
      // The sum can leave the byte range: y = 200 with cr = 100 gives 340.2, which is stored as
      // 255.
      d[0] = clamp(y + 1.402f * cr);
      d[1] = clamp(y - 0.344f * cb - 0.714f * cr);
      d[2] = clamp(y + 1.772f * cb);
    }
  }
  return true;
}

int32_t STImage::Sharpness(int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode, FocusInfo *info) {
  if (nBits != 8 && nBits != 16) return kBadDepth;
  if (!pData) return kNoBuffer;
  // This bound protects the fixed arrays of LineSharpness and FocusInfo, which hold kMaxLines
  // values; it applies to both modes.
  if (h > kMaxLines) return kTooManyLines;

  uint8_t *region = pData + x + static_cast<int64_t>(y) * nWidth;
  if (nBits == 16) {
    const int64_t samples = static_cast<int64_t>(w) * h * nChannels;
    for (int64_t i = 0; i < samples; ++i) region[i] = region[2 * i + 1];
    nBits = 8;
  }
  if (mode == kLineMode) return LineSharpness(region, w, h, info);
  if (mode == kAreaMode) return AreaSharpness(region, x, y, w, h, info);
  return 0;
}

int32_t STImage::LineSharpness(const uint8_t *region, int32_t w, int32_t h, FocusInfo *info) {
  if (h <= 0) return -1;
  std::vector<Group> groups(kGroups);
  int32_t lineValue[kMaxLines];
  // At most 2 percent of the line's pixels count, 40 for a width of 2000. Below a width of 50 the
  // cap is 0, every line scores 0 and the result is -1.
  const int32_t kmax = (2 * w) / 100;
  for (int32_t r = 0; r < h; ++r) {
    // Lines are read as packed three-byte pixels, w to a line, without regard to nWidth.
    const uint8_t *line = region + static_cast<int64_t>(r) * 3 * w;
    std::fill(groups.begin(), groups.end(), Group{0, 0});
    int32_t k = 0;
    for (int32_t p = 1; p <= w - 2; ++p) {
      const int yl = Luminance(line + 3 * (p - 1));
      const int ym = Luminance(line + 3 * p);
      const int yr = Luminance(line + 3 * (p + 1));
      const int d = std::abs(yr - yl);
      const int u = std::max(std::abs(ym - yl), std::abs(ym - yr));
      // The step must reach a tenth of the pixel's own luminance, which must be at least 10.
      // Requiring d > 0 leaves out a lone peak between equal neighbours.
      if (ym / 10 >= 1 && u >= ym / 10 && u != 0 && d > 0) {
        // Only k is capped; the groups still collect every qualifying pixel, and TakeGroups later
        // picks the strongest.
        if (k < kmax) ++k;
        Group &g = groups[kGroupBase - d];
        g.count += 1;
        g.sum += u;
      }
    }
    int64_t total = 0;
    int stop = -1;
    TakeGroups(groups.data(), k, total, stop);
    // The divisor is k, even when fewer pixels were taken. With k = 4, a group of 3 pixels with
    // step 50 followed by a group of 2 gives 150 x 100 / 4 = 3750.
    lineValue[r] = static_cast<int32_t>(total * 100 / std::max(k, 1));
  }
  if (info) std::memcpy(info->LineValue, lineValue, sizeof(int32_t) * h);
  int32_t best = -1;
  int32_t bestValue = 0;
  for (int32_t r = 0; r < h; ++r) {
    // The strict comparison lets the first of equal lines win and leaves -1 when no line scores
    // above 0.
    if (lineValue[r] > bestValue) {
      bestValue = lineValue[r];
      best = r;
    }
  }
  return best;
}

int32_t STImage::AreaSharpness(const uint8_t *region, int32_t x, int32_t y, int32_t w, int32_t h,
                               FocusInfo *info) {
  std::vector<Group> groups(kGroups, Group{0, 0});
  int32_t hisP[256] = {};
  const int64_t stride = nWidth;
  const int32_t kmax = static_cast<int32_t>((2LL * w * h) / 100);
  int32_t k = 0, centre = 0, outer = 0, largest = 0, smallest = 255;

  // Response and largest neighbour step of the pixel at line i, column j of the area.
  auto measure = [&](int32_t i, int32_t j, int &g, int &u) {
    // The kernel reads one pixel beyond (i, j) on each side, so the area needs a margin of one
    // pixel inside the image.
    const uint8_t *c = region + i * stride + j;
    int gv = 0, gh = 0;
    u = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int n = c[dy * stride + dx];
        const int t = (dy + 1) * 3 + (dx + 1);
        gv += iPrewX[t] * n;
        gh += iPrewY[t] * n;
        if (dx || dy) u = std::max(u, std::abs(*c - n));
      }
    g = gv + gh;
  };

  for (int32_t i = 0; i < h; ++i) {
    for (int32_t j = 0; j < w; ++j) {
      const int v = region[i * stride + j];
      if (v < 5 || v > 253) continue;
      int g, u;
      measure(i, j, g, u);
      // Only a positive response counts, meaning brightness that grows downwards or to the right
      // on balance; it also keeps the group index between 0 and 1019.
      if (u >= v / 10 && g > 0) {
        if (k < kmax) ++k;
        // The window covers at most 199 x 99 pixels around the middle. Both counts are uncapped
        // and only reported; they do not affect the value.
        if (j > w / 2 - 100 && j < w / 2 + 100 && i > h / 2 - 50 && i < h / 2 + 50)
          ++centre;
        else
          ++outer;
        Group &grp = groups[std::abs(g - kGroupBase)];
        grp.count += 1;
        grp.sum += u;
        largest = std::max(largest, u);
        smallest = std::min(smallest, u);
      }
    }
  }

  int64_t total = 0;
  int stop = -1;
  const int32_t cum = TakeGroups(groups.data(), k, total, stop);
  int32_t remaining = k - cum;
  // The group that did not fit fills the rest of the quota. Its pixels need a second pass over the
  // area, since the groups kept only sums.
  if (remaining > 0 && stop >= 0) {
    // Turns the group index back into the response: index 20 stands for a response of 1000.
    const int gcut = kGroupBase - stop;
    for (int32_t i = 0; i < h; ++i) {
      for (int32_t j = 0; j < w; ++j) {
        const int v = region[i * stride + j];
        if (v < 5 || v > 253) continue;
        int g, u;
        measure(i, j, g, u);
        if (g == gcut && u >= v / 10 && g > 0) ++hisP[u];
      }
    }
    int64_t extra = 0;
    // The largest steps are taken first. With 3 places left and steps 40, 30, 30, 20, 10 in the
    // group, extra becomes 40 + 30 + 30 = 100.
    for (int u = 255; u >= 1 && remaining > 0; --u) {
      const int32_t c = hisP[u];
      if (c == 0) continue;
      const int32_t taken = std::min(c, remaining);
      extra += static_cast<int64_t>(taken) * u;
      remaining -= taken;
    }
    if (extra != 0) total += extra;
  }

  // At least 1, so that an area without edges gives 0 instead of a division by zero.
  const int32_t edges = std::max(k, 1);
  const int32_t value = static_cast<int32_t>(total * 100 / edges);
  if (info) {
    info->nEdgeCount = edges;
    info->nValue = value;
    info->nCentreCount = centre;
    info->nOuterCount = outer;
    info->nX = x;
    info->nY = y;
    info->nW = w;
    info->nH = h;
    info->nLargestStep = largest;
    info->nSmallestStep = smallest;
    // Computed afresh because remaining has been used up by the loop above. Without any edge pixel
    // this reads 1, as edges is raised to 1.
    info->nCutCount = edges - cum;
  }
  return value;
}
