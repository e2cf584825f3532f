// Lossless JPEG encoding of one tile: two passes over the samples, the first counting the
// difference categories for a table of optimal code lengths (limited to 16 bits), the
// second writing the codes.
#include "tavroljpeg.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Difference categories 0..16 (16: the difference 32768, without extra bits).
constexpr int kCategories = 17;
constexpr int kMaxCodeLength = 16;
// The longest length the unlimited Huffman tree can reach with kCategories + 1 symbols.
constexpr int kMaxTreeLength = 32;
// SOI, DHT (one table of at most 17 values), SOF3 and SOS for four components, EOI.
constexpr size_t kHeaderBound = 2 + (4 + 1 + 16 + kCategories) + (2 + 6 + 4 * 3) + (2 + 4 + 4 * 2 + 3) + 2;

struct Shape {
  int width, height, frameWidth, frameHeight, components, precision;
};

bool ValidShape(const LjpegSource &s, Shape &shape) {
  shape.width = s.width;
  shape.height = s.height;
  shape.frameWidth = s.frameWidth ? s.frameWidth : s.width;
  shape.frameHeight = s.frameHeight ? s.frameHeight : s.height;
  shape.components = s.components;
  shape.precision = s.precision;
  return s.samples && s.width > 0 && s.height > 0 && s.components >= 1 && s.components <= 4 &&
         (s.precision == 8 || s.precision == 16) && shape.frameWidth >= s.width &&
         shape.frameHeight >= s.height && shape.frameWidth <= 65535 && shape.frameHeight <= 65535 &&
         s.rowStride >= static_cast<size_t>(s.width) * s.components;
}

inline int Category(int diff) {
  // diff is the difference modulo 2^16 in -32768..32767; -32768 is category 16.
  const unsigned magnitude = static_cast<unsigned>(diff < 0 ? -diff : diff);
  return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

inline int Difference(unsigned sample, unsigned predicted) {
  return static_cast<int16_t>(static_cast<uint16_t>(sample - predicted));
}

// Calls visit(difference) for every sample of the frame in coding order.
template <typename T, typename Visit>
void ForEachDifference(const LjpegSource &source, const Shape &shape, Visit &&visit) {
  const T *base = static_cast<const T *>(source.samples);
  const int c = shape.components;
  const int w = shape.width;
  std::array<unsigned, 4> left{};
  const T *previous = nullptr;
  for (int y = 0; y < shape.frameHeight; ++y) {
    const T *row = base + static_cast<size_t>(std::min(y, shape.height - 1)) * source.rowStride;
    for (int k = 0; k < c; ++k) {
      // The first pixel of the frame is predicted by half the range, the first of every
      // later row by the pixel above.
      const unsigned predicted = previous ? previous[k] : 1u << (shape.precision - 1);
      visit(Difference(row[k], predicted));
      left[k] = row[k];
    }
    for (int x = 1; x < w; ++x) {
      const T *pixel = row + static_cast<size_t>(x) * c;
      for (int k = 0; k < c; ++k) {
        visit(Difference(pixel[k], left[k]));
        left[k] = pixel[k];
      }
    }
    // The filled columns repeat the last pixel: every difference is 0.
    const size_t filled = static_cast<size_t>(shape.frameWidth - w) * c;
    for (size_t i = 0; i < filled; ++i) visit(0);
    previous = row;
  }
}

template <typename T>
void CountCategories(const LjpegSource &source, const Shape &shape, std::array<long, kCategories> &counts) {
  ForEachDifference<T>(source, shape, [&](int diff) { ++counts[Category(diff)]; });
}

// Code lengths per category from the counts: the Huffman tree with one reserved code point
// (so that no code is all one bits), lengths above 16 folded down, as in the JPEG
// standard's procedure for optimal tables. bits[n] = number of codes of length n;
// values = the categories in order of code length.
void BuildTable(std::array<long, kCategories> counts, std::array<int, kMaxCodeLength + 1> &bits,
                std::array<int, kCategories> &values, int &valueCount) {
  constexpr int kSymbols = kCategories + 1;
  std::array<long, kSymbols> freq{};
  for (int i = 0; i < kCategories; ++i) freq[i] = counts[i];
  freq[kCategories] = 1;
  std::array<int, kSymbols> codesize{};
  std::array<int, kSymbols> others;
  others.fill(-1);
  for (;;) {
    // The two smallest non-zero frequencies; of equal ones the last.
    int c1 = -1, c2 = -1;
    for (int i = 0; i < kSymbols; ++i)
      if (freq[i] && (c1 < 0 || freq[i] <= freq[c1])) c1 = i;
    for (int i = 0; i < kSymbols; ++i)
      if (freq[i] && i != c1 && (c2 < 0 || freq[i] <= freq[c2])) c2 = i;
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    ++codesize[c1];
    while (others[c1] >= 0) c1 = others[c1], ++codesize[c1];
    others[c1] = c2;
    ++codesize[c2];
    while (others[c2] >= 0) c2 = others[c2], ++codesize[c2];
  }
  std::array<int, kMaxTreeLength + 1> count{};
  for (int i = 0; i < kSymbols; ++i)
    if (codesize[i]) ++count[codesize[i]];
  for (int i = kMaxTreeLength; i > kMaxCodeLength; --i)
    while (count[i] > 0) {
      int j = i - 2;
      while (count[j] == 0) --j;
      count[i] -= 2;
      ++count[i - 1];
      count[j + 1] += 2;
      --count[j];
    }
  int longest = kMaxCodeLength;
  while (count[longest] == 0) --longest;
  --count[longest];  // the reserved code point
  bits.fill(0);
  for (int n = 1; n <= kMaxCodeLength; ++n) bits[n] = count[n];
  valueCount = 0;
  for (int n = 1; n <= kMaxTreeLength; ++n)
    for (int i = 0; i < kCategories; ++i)
      if (codesize[i] == n) values[valueCount++] = i;
}

class BitWriter {
 public:
  BitWriter(uint8_t *out, size_t capacity) : out_(out), end_(out + capacity) {}

  void Put(uint32_t code, int length) {
    acc_ = (acc_ << length) | (code & ((1ull << length) - 1));
    count_ += length;
    while (count_ >= 8) {
      count_ -= 8;
      Byte(static_cast<uint8_t>(acc_ >> count_));
    }
  }
  // Pads the last byte with one bits.
  void Flush() {
    if (count_ > 0) Put(0x7F, 8 - count_);
  }
  bool Overflowed() const { return overflow_; }
  uint8_t *Position() const { return out_; }

 private:
  void Byte(uint8_t b) {
    if (out_ + 2 > end_) {
      overflow_ = true;
      return;
    }
    *out_++ = b;
    if (b == 0xFF) *out_++ = 0;
  }

  uint8_t *out_;
  uint8_t *end_;
  uint64_t acc_ = 0;
  int count_ = 0;
  bool overflow_ = false;
};

template <typename T>
bool EncodeScan(const LjpegSource &source, const Shape &shape, const std::array<uint16_t, kCategories> &code,
                const std::array<uint8_t, kCategories> &length, BitWriter &writer) {
  ForEachDifference<T>(source, shape, [&](int diff) {
    const int category = Category(diff);
    if (category == 0 || category == 16) {
      writer.Put(code[category], length[category]);
      return;
    }
    const unsigned extra = static_cast<unsigned>(diff < 0 ? diff - 1 : diff) & ((1u << category) - 1);
    writer.Put((static_cast<uint32_t>(code[category]) << category) | extra, length[category] + category);
  });
  writer.Flush();
  return !writer.Overflowed();
}

class ByteOut {
 public:
  ByteOut(uint8_t *out, size_t capacity) : p_(out), end_(out + capacity) {}
  void U8(int v) {
    if (p_ < end_)
      *p_++ = static_cast<uint8_t>(v);
    else
      overflow_ = true;
  }
  void U16(int v) { U8(v >> 8), U8(v & 0xFF); }
  uint8_t *p_;
  uint8_t *end_;
  bool overflow_ = false;
};

}  // namespace

size_t LjpegMaxEncodedSize(int width, int height, int components, int precision) {
  if (width <= 0 || height <= 0 || components < 1 || components > 4 || (precision != 8 && precision != 16))
    return 0;
  // A difference of 8-bit samples is at most category 8; of 16-bit samples a code of at
  // most 16 bits with at most 15 extra bits.
  const size_t bitsPerSample = precision == 8 ? kMaxCodeLength + 8 : kMaxCodeLength + 15;
  const size_t samples = static_cast<size_t>(width) * height * components;
  return kHeaderBound + 2 * ((samples * bitsPerSample + 7) / 8 + 1);
}

size_t EncodeLosslessJpeg(const LjpegSource &source, uint8_t *out, size_t capacity) {
  Shape shape;
  if (!out || !ValidShape(source, shape)) return 0;
  std::array<long, kCategories> counts{};
  if (shape.precision == 8)
    CountCategories<uint8_t>(source, shape, counts);
  else
    CountCategories<uint16_t>(source, shape, counts);

  std::array<int, kMaxCodeLength + 1> bits;
  std::array<int, kCategories> values{};
  int valueCount = 0;
  BuildTable(counts, bits, values, valueCount);
  std::array<uint16_t, kCategories> code{};
  std::array<uint8_t, kCategories> length{};
  {
    uint32_t next = 0;
    int k = 0;
    for (int n = 1; n <= kMaxCodeLength; ++n) {
      for (int i = 0; i < bits[n]; ++i, ++k) {
        code[values[k]] = static_cast<uint16_t>(next++);
        length[values[k]] = static_cast<uint8_t>(n);
      }
      next <<= 1;
    }
  }

  ByteOut head(out, capacity);
  head.U16(0xFFD8);  // SOI
  head.U16(0xFFC4);  // DHT: one DC-class table, number 0
  head.U16(2 + 1 + 16 + valueCount);
  head.U8(0x00);
  for (int n = 1; n <= kMaxCodeLength; ++n) head.U8(bits[n]);
  for (int i = 0; i < valueCount; ++i) head.U8(values[i]);
  head.U16(0xFFC3);  // SOF3
  head.U16(8 + 3 * shape.components);
  head.U8(shape.precision);
  head.U16(shape.frameHeight);
  head.U16(shape.frameWidth);
  head.U8(shape.components);
  for (int k = 0; k < shape.components; ++k) head.U8(k + 1), head.U8(0x11), head.U8(0);
  head.U16(0xFFDA);  // SOS: every component with table 0, predictor 1, point transform 0
  head.U16(6 + 2 * shape.components);
  head.U8(shape.components);
  for (int k = 0; k < shape.components; ++k) head.U8(k + 1), head.U8(0x00);
  head.U8(1);
  head.U8(0);
  head.U8(0);
  if (head.overflow_) return 0;

  // Two bytes stay free for EOI.
  const size_t used = static_cast<size_t>(head.p_ - out);
  if (capacity < used + 2) return 0;
  BitWriter writer(head.p_, capacity - used - 2);
  const bool ok = shape.precision == 8 ? EncodeScan<uint8_t>(source, shape, code, length, writer)
                                       : EncodeScan<uint16_t>(source, shape, code, length, writer);
  if (!ok) return 0;
  uint8_t *p = writer.Position();
  *p++ = 0xFF;
  *p++ = 0xD9;  // EOI
  return static_cast<size_t>(p - out);
}
