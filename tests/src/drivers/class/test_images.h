// Small synthetic images for the driver image library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cip_rawimg.h"

namespace tavro::drvimg::test {

struct Rgb {
  int r, g, b;
};

// An 8- or 16-bit three-channel image filled with one colour.
inline void MakeImage(CIP_RawImg &img, int bits, int width, int height, Rgb fill) {
  ASSERT_EQ(img.Create("synthetic.raw", bits, 3, width, height), kIpOk);
  img.bgrFlag = 0;
  for (int i = 0; i < width * height; ++i) {
    const int v[3] = {fill.r, fill.g, fill.b};
    for (int c = 0; c < 3; ++c) {
      if (bits == 8) {
        img.data[3 * i + c] = static_cast<uint8_t>(v[c]);
      } else {
        img.data[6 * i + 2 * c] = static_cast<uint8_t>(v[c] & 0xFF);
        img.data[6 * i + 2 * c + 1] = static_cast<uint8_t>(v[c] >> 8);
      }
    }
  }
}

inline void SetPixel(CIP_RawImg &img, int x, int y, Rgb c) {
  const size_t i = static_cast<size_t>(y) * img.width + x;
  const int v[3] = {c.r, c.g, c.b};
  for (int k = 0; k < 3; ++k) {
    if (img.bits == 8) {
      img.data[3 * i + k] = static_cast<uint8_t>(v[k]);
    } else {
      img.data[6 * i + 2 * k] = static_cast<uint8_t>(v[k] & 0xFF);
      img.data[6 * i + 2 * k + 1] = static_cast<uint8_t>(v[k] >> 8);
    }
  }
}

inline void FillRect(CIP_RawImg &img, int left, int top, int right, int bottom, Rgb c) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) SetPixel(img, x, y, c);
}

inline Rgb GetPixel(const CIP_RawImg &img, int x, int y) {
  const size_t i = static_cast<size_t>(y) * img.width + x;
  return Rgb{static_cast<int>(img.Sample(3 * i)), static_cast<int>(img.Sample(3 * i + 1)),
             static_cast<int>(img.Sample(3 * i + 2))};
}

// A fresh folder under the test temporary directory.
inline std::filesystem::path TempFolder(const std::string &leaf) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("drvclass_" + leaf);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteBytes(const std::filesystem::path &p, const std::vector<uint8_t> &bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavro::drvimg::test
