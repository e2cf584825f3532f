// Linear widening of scan lines above the optical resolution.
#include "lineresample.h"

#include <cstring>

bool BuildResampleTable(ResampleTable &table, uint32_t opticalDpi, uint32_t dpi, uint32_t width,
                        bool enabled) {
  table = ResampleTable{};
  table.inWidth = static_cast<uint16_t>(width);
  table.outWidth = static_cast<uint16_t>(width);
  if (!enabled || dpi <= opticalDpi || width == 0) return false;
  uint32_t step = opticalDpi * 100 / dpi;
  // Above 100 times the optical resolution the step would be 0; no resolution list asks
  // for that, and the lines then stay as they are.
  if (step == 0) return false;
  table.step = static_cast<uint8_t>(step);
  table.outWidth = static_cast<uint16_t>(static_cast<uint32_t>(
      static_cast<float>(dpi) / static_cast<float>(opticalDpi) * static_cast<float>(width)));
  if (table.outWidth == 0) return false;

  size_t n = table.outWidth;
  table.w0.resize(n);
  table.w1.resize(n);
  table.src.resize(n);
  // Output pixel k + 1 lies at (k + 1) x step / 100 input pixels: count runs in 1/100
  // pixel, boundary is the next whole input pixel above the source pixel.
  uint32_t count = table.step;
  uint32_t boundary = 100;
  uint32_t j = 0;
  for (size_t k = 0; k < n; ++k) {
    if (count >= boundary) {
      boundary += 100;
      ++j;
    }
    table.w0[k] = static_cast<float>(boundary - count) / 100.0f;
    table.w1[k] = static_cast<float>(count - boundary + 100) / 100.0f;
    table.src[k] = j;
    count += table.step;
  }
  table.active = true;
  return true;
}

unsigned ResampleBytesPerPixel(int colorMode) {
  switch (colorMode) {
    case 2: return 1;
    case 3: return 3;
    case 6: return 2;
    case 7: return 6;
    case 8: return 4;
    case 12: return 8;
    default: return 0;
  }
}

namespace {

template <typename Sample>
void WidenLine(const ResampleTable &t, unsigned channels, const Sample *in, Sample *out) {
  const uint32_t last = t.inWidth - 1u;
  for (unsigned c = 0; c < channels; ++c) out[c] = in[c];
  for (uint32_t n = 1; n < t.outWidth; ++n) {
    const uint32_t k = n - 1;
    const uint32_t j = t.src[k] < last ? t.src[k] : last;
    // The right-hand neighbour of the last input pixel is the pixel itself, so the
    // interpolation never reaches into the next line or past the buffer.
    const uint32_t j1 = j < last ? j + 1 : last;
    const float w0 = t.w0[k];
    const float w1 = t.w1[k];
    const Sample *a = in + size_t(j) * channels;
    const Sample *b = in + size_t(j1) * channels;
    Sample *o = out + size_t(n) * channels;
    for (unsigned c = 0; c < channels; ++c) {
      o[c] = static_cast<Sample>(static_cast<float>(a[c]) * w0 + static_cast<float>(b[c]) * w1);
    }
  }
}

}  // namespace

uint32_t ResampleLines(const ResampleTable &table, int colorMode, uint32_t lines, const uint8_t *input,
                       uint8_t *output, const uint8_t **inputEnd) {
  const unsigned bpp = ResampleBytesPerPixel(colorMode);
  if (bpp == 0 || table.inWidth == 0) return 0;
  const size_t inLine = size_t(table.inWidth) * bpp;
  if (!table.active) {
    std::memcpy(output, input, inLine * lines);
    if (inputEnd) *inputEnd = input + inLine * lines;
    return table.inWidth;
  }
  const size_t outLine = size_t(table.outWidth) * bpp;
  const bool wide = colorMode == 6 || colorMode == 7 || colorMode == 12;
  const unsigned channels = wide ? bpp / 2 : bpp;
  for (uint32_t line = 0; line < lines; ++line) {
    const uint8_t *in = input + inLine * line;
    uint8_t *out = output + outLine * line;
    if (wide) {
      WidenLine(table, channels, reinterpret_cast<const uint16_t *>(in), reinterpret_cast<uint16_t *>(out));
    } else {
      WidenLine(table, channels, in, out);
    }
  }
  if (inputEnd) *inputEnd = input + inLine * lines;
  return table.outWidth;
}
