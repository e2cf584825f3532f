// Small synthetic images for the driver image library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cip_rawimg.h"
#include "simfilm.h"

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

// A fresh folder under the test temporary directory, one per test (tests run in parallel
// processes).
inline std::filesystem::path TempFolder(const std::string &leaf) {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "_" + info->name() : "none";
  for (char &c : test)
    if (c == '/') c = '_';
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("drvclass_" + leaf + "_" + test);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteBytes(const std::filesystem::path &p, const std::vector<uint8_t> &bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Linear 16-bit transmission of the synthetic film as a scanner preview shows it: gamma
// 2.2 at the requested depth.
inline int Gamma(uint16_t linear, int bits) {
  const double full = bits == 8 ? 255.0 : 65535.0;
  return static_cast<int>(std::pow(linear / 65535.0, 1.0 / 2.2) * full + 0.5);
}

// The colour planes of a rendered area as a three-channel image.
inline void FromFilm(CIP_RawImg &img, const simfilm::FrameImage &film, int bits) {
  ASSERT_EQ(img.Create("film.raw", bits, 3, film.width, film.height), kIpOk);
  img.bgrFlag = 0;
  for (int y = 0; y < film.height; ++y)
    for (int x = 0; x < film.width; ++x) {
      const size_t i = static_cast<size_t>(y) * film.width + x;
      SetPixel(img, x, y,
               Rgb{Gamma(film.rgbi[4 * i], bits), Gamma(film.rgbi[4 * i + 1], bits),
                   Gamma(film.rgbi[4 * i + 2], bits)});
    }
}

}  // namespace tavro::drvimg::test
