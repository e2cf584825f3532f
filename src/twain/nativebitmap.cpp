/*
 * Loads a bitmap file whole into memory, checks that its header's claims fit the bytes present,
 * and hands back everything after the 14-byte file header. The check runs on the same buffer that
 * is copied out, so a later change to the file cannot slip past it. The caller's vector is
 * replaced only on success.
 */
#include "nativebitmap.h"

#include <fstream>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The layout of a bitmap file: its file header, then the device-independent bitmap.
constexpr size_t kBmpFileHeaderSize = 14;
constexpr size_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint64_t kBitfieldMasksSize = 12;

uint32_t ReadLe32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool IsSoundBitmapFile(const uint8_t *bytes, size_t size) {
  if (!bytes || size < kBmpFileHeaderSize + kBmpInfoHeaderSize) return false;
  if (bytes[0] != 'B' || bytes[1] != 'M') return false;
  const uint8_t *info = bytes + kBmpFileHeaderSize;
  const uint64_t available = size - kBmpFileHeaderSize;
  const uint32_t headerSize = ReadLe32(info);
  const int32_t width = int32_t(ReadLe32(info + 4));
  const int32_t height = int32_t(ReadLe32(info + 8));
  const uint32_t bitCount = uint32_t(info[14]) | uint32_t(info[15]) << 8;
  const uint32_t compression = ReadLe32(info + 16);
  const uint32_t colorsUsed = ReadLe32(info + 32);
  // Bounding headerSize here keeps the later available - headerSize from wrapping below zero.
  if (headerSize < kBmpInfoHeaderSize || headerSize > available || width <= 0 || height == 0) return false;
  switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return false;
  }
  uint64_t colors = colorsUsed;
  // Zero means a full palette at these depths: 8 bits give 256 entries, so 1024 bytes of table.
  if (colors == 0 && bitCount <= 8) colors = uint64_t(1) << bitCount;
  uint64_t table = colors * 4;
  // Only the 40-byte header has its three colour masks after it, ahead of the table.
  if (compression == kBiBitfields && headerSize == kBmpInfoHeaderSize) table += kBitfieldMasksSize;
  if (table > available - headerSize) return false;
  const uint64_t room = available - headerSize - table;
  // Compressed bits are shorter than the rows they decode to; their size is not checked.
  if (compression != kBiRgb && compression != kBiBitfields) return true;
  // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, hence 16 bytes.
  const uint64_t rowBytes = (uint64_t(width) * bitCount + 31) / 32 * 4;
  // A negative height marks top-down rows; widening before negating keeps the lowest int32_t from
  // overflowing.
  const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  return rowBytes <= room / rows;  // by division, so that no product can wrap
}

bool ReadNativeBitmap(const fs::path &file, std::vector<uint8_t> *dib) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  if (ec || size < kBmpFileHeaderSize + kBmpInfoHeaderSize || size > std::numeric_limits<uint32_t>::max())
    return false;
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes(size_t(size), 0);
  if (!in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(size)).good()) return false;
  if (!IsSoundBitmapFile(bytes.data(), bytes.size())) return false;
  dib->assign(bytes.begin() + kBmpFileHeaderSize, bytes.end());
  return true;
}
