// Lossless JPEG decoding, written from the JPEG standard's description of the lossless
// process, without sharing code with the encoder.
#include "ljpegdecoder.h"

#include <array>
#include <map>

namespace {

// One Huffman table: count[len] is the number of codes of len bits (entry 0 stays unused), and
// values lists the symbols in code order. The first codes are not stored; DecodeSymbol derives
// them as it goes through the lengths.
struct Table {
  // Canonical decoding: for each code length the first code, the count and the index of
  // its first value.
  std::array<int, 17> count{};
  std::vector<int> values;
  bool defined = false;
};

// Reads bits from the highest of each byte down. Past the end it delivers zeros and sets failed_,
// so the sample loops need no check per bit and the caller tests the flag once after the scan. It
// also reads p_ to go on from there.
class Bits {
 public:
  Bits(const uint8_t *p, const uint8_t *end) : p_(p), end_(end) {}
  int Bit() {
    if (count_ == 0) {
      if (p_ >= end_) {
        failed_ = true;
        return 0;
      }
      current_ = *p_++;
      // A data byte 0xFF is stored as FF 00; the zero is skipped and the 0xFF is used as data.
      if (current_ == 0xFF) {
        if (p_ < end_ && *p_ == 0x00)
          ++p_;
        else
          failed_ = true;  // a marker inside entropy-coded data
      }
      count_ = 8;
    }
    --count_;
    return (current_ >> count_) & 1;
  }
  int Take(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  bool failed_ = false;
  const uint8_t *p_;
  const uint8_t *end_;

 private:
  int current_ = 0;
  int count_ = 0;
};

// Goes through the code lengths, keeping the first code of each length and the index of its first
// value. With count[2] = 1 and count[3] = 5, the bits 011 miss at length 2 (code 1, first 0), then
// at length 3 code 3 less first 2 gives 1, so the result is values[1 + 1]. If no code of up to 16
// bits matches, it returns -1.
int DecodeSymbol(Bits &bits, const Table &t) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 16; ++len) {
    code |= bits.Bit();
    if (code - first < t.count[len]) return t.values[index + code - first];
    index += t.count[len];
    first = (first + t.count[len]) << 1;
    code <<= 1;
  }
  return -1;
}

// a is the sample to the left, b the one above and c the one above left. The shifts round down:
// for predictor 5 with a = 10, b = 4, c = 7, -3 >> 1 is -2 and the result 8, where a division
// would give 9.
int Predict(int predictor, int a, int b, int c) {
  switch (predictor) {
    case 1: return a;
    case 2: return b;
    case 3: return c;
    case 4: return a + b - c;
    case 5: return a + ((b - c) >> 1);
    case 6: return b + ((a - c) >> 1);
    case 7: return (a + b) / 2;
    default: return 0;
  }
}

}  // namespace

bool DecodeLosslessJpeg(const uint8_t *data, size_t size, LjpegImage &image, std::string &error) {
  // Clears an earlier result; after a failure the image may be partly filled.
  image = LjpegImage{};
  const uint8_t *p = data;
  const uint8_t *end = data + size;
  auto u16 = [&](const uint8_t *q) { return (q[0] << 8) | q[1]; };
  if (size < 4 || u16(p) != 0xFFD8) return error = "no SOI", false;
  p += 2;
  std::map<int, Table> tables;
  std::vector<int> componentIds;
  bool frame = false;
  while (p + 4 <= end) {
    if (p[0] != 0xFF) return error = "marker expected", false;
    const int marker = u16(p);
    const int length = u16(p + 2);
    const uint8_t *seg = p + 4;
    if (p + 2 + length > end) return error = "segment beyond the data", false;
    // The length counts its own two bytes but not the marker. From here p is the end of the
    // segment, which bounds the table loop and is where a scan's coded data begins.
    p += 2 + length;
    if (marker == 0xFFC4) {
      const uint8_t *q = seg;
      // One segment may define several tables; a repeated id replaces the earlier table but still
      // adds to the count.
      while (q < p) {
        Table t;
        const int id = *q++;
        int n = 0;
        for (int len = 1; len <= 16; ++len) n += t.count[len] = *q++;
        for (int i = 0; i < n; ++i) t.values.push_back(*q++);
        t.defined = true;
        tables[id] = t;
        ++image.huffmanTables;
      }
    } else if (marker == 0xFFC3) {
      image.precision = seg[0];
      image.height = u16(seg + 1);
      image.width = u16(seg + 3);
      image.components = seg[5];
      // Each component entry takes three bytes, of which only the id is kept, to check the scan's
      // order.
      for (int k = 0; k < image.components; ++k) componentIds.push_back(seg[6 + 3 * k]);
      frame = true;
    } else if ((marker & 0xFFF0) == 0xFFC0 && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC) {
      return error = "not a lossless Huffman frame", false;
    } else if (marker == 0xFFDA) {
      if (!frame) return error = "scan before frame", false;
      const int ns = seg[0];
      if (ns != image.components) return error = "scan without every component", false;
      std::vector<const Table *> use;
      for (int k = 0; k < ns; ++k) {
        if (seg[1 + 2 * k] != componentIds[k]) return error = "component order", false;
        // The high four bits of the selector name the table for the differences.
        auto it = tables.find(seg[2 + 2 * k] >> 4);
        if (it == tables.end()) return error = "undefined table", false;
        use.push_back(&it->second);
      }
      // The predictor follows the ns two-byte component entries: with two components it is byte 5,
      // and the point transform is the low half of byte 7.
      image.predictor = seg[1 + 2 * ns];
      image.pointTransform = seg[3 + 2 * ns] & 0x0F;
      const int pt = image.pointTransform;
      const int w = image.width, h = image.height, c = image.components;
      image.samples.assign(static_cast<size_t>(w) * h * c, 0);
      Bits bits(p, end);
      // Both rows hold values before the point transform is undone, because prediction works on
      // those.
      std::vector<int> prev(static_cast<size_t>(w) * c), cur(static_cast<size_t>(w) * c);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < c; ++k) {
            // The selected predictor applies only from the second row and column on. The first
            // sample starts from mid-range, 8192 for 14 bits without a point transform; the first
            // row then predicts from the left, the first column from above.
            int pred;
            if (y == 0 && x == 0)
              pred = 1 << (image.precision - pt - 1);
            else if (y == 0)
              pred = cur[(x - 1) * c + k];
            else if (x == 0)
              pred = prev[k];
            else
              pred = Predict(image.predictor, cur[(x - 1) * c + k], prev[x * c + k], prev[(x - 1) * c + k]);
            const int s = DecodeSymbol(bits, *use[k]);
            if (s < 0 || s > 16) return error = "bad Huffman code", false;
            int diff = 0;
            // Category 16 has no extra bits; its difference is always 32768.
            if (s == 16)
              diff = 32768;
            else if (s > 0) {
              diff = bits.Take(s);
              // The lower half of the range stands for negative differences. For s = 3, the bits
              // 101 stay 5, while 010 is 2, below 4, and becomes 2 - 7 = -5.
              if (diff < (1 << (s - 1))) diff -= (1 << s) - 1;
            }
            // Sums wrap modulo 65536: 65535 plus a difference of 2 gives 1.
            const int v = (pred + diff) & 0xFFFF;
            cur[x * c + k] = v;
            image.samples[(static_cast<size_t>(y) * w + x) * c + k] = static_cast<uint16_t>(v << pt);
          }
        std::swap(prev, cur);
      }
      // Checked before the search for EOI, so data that ran out is reported as such.
      if (bits.failed_) return error = "entropy-coded data cut short", false;
      // After the scan: optional fill bytes, then EOI.
      const uint8_t *q = bits.p_;
      while (q + 1 < end && !(q[0] == 0xFF && q[1] == 0xD9)) ++q;
      if (q + 1 >= end) return error = "no EOI", false;
      return true;
    }
  }
  return error = "no scan", false;
}
