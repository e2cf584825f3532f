// The infrared dust removal over a frame of three bands at its real size (16-bit, 10000
// pixels wide): every band repairs its defects as well as the first (the threshold does
// not drift from band to band), the bands read and write the lines of the work-buffer
// layout, and the debug band files say so.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imagelib/isdrbands.h"
#include "rawshifttest.h"
#include "rawsteptest.h"
#include "tavrorawsteps.h"

namespace {

using tavro::simfilm::Scene;

// An area of the scene with its clean picture; a pixel is a defect where the defects
// change any of its samples. Lines are rendered in parallel.
isdrtest::Frame RenderArea(const Scene &scene, double x0, double y0, double dpi, int width, int height) {
  isdrtest::Frame f;
  f.width = width;
  f.height = height;
  f.dpi = static_cast<int>(dpi);
  const size_t pixels = static_cast<size_t>(width) * height;
  f.rgb.resize(pixels * 3);
  f.clean.resize(pixels * 3);
  f.ir.resize(pixels);
  f.defects.assign(pixels, 0);
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range &lines) {
    std::vector<uint16_t> dirty(static_cast<size_t>(width) * 4), clean(dirty.size());
    tavro::simfilm::LineRequest request;
    request.start = x0;
    request.dpi = dpi;
    request.count = width;
    for (int y = lines.start; y < lines.end; ++y) {
      request.position = y0 + (y + 0.5) * 25.4 / dpi;
      request.defects = true;
      scene.RenderLine(request, dirty.data());
      request.defects = false;
      scene.RenderLine(request, clean.data());
      for (int x = 0; x < width; ++x) {
        const size_t i = static_cast<size_t>(y) * width + x;
        bool differs = false;
        for (int c = 0; c < 4; ++c) differs = differs || dirty[x * 4 + c] != clean[x * 4 + c];
        f.defects[i] = differs;
        for (int c = 0; c < 3; ++c) {
          f.rgb[i * 3 + c] = dirty[x * 4 + c];
          f.clean[i * 3 + c] = clean[x * 4 + c];
        }
        f.ir[i] = dirty[x * 4 + 3];
      }
    }
  });
  return f;
}

class RawIsdrLargeTest : public RawStepTestBase {
 protected:
  void TearDown() override {
    DebugDumpFlag = 0;
    RawStepTestBase::TearDown();
  }
};

TEST_F(RawIsdrLargeTest, ThreeBandsEachRepairTheirDefects) {
  shifttest::BindLibraryBuffers();
  auto scene = Scene::Create("slide-135");
  const tavro::simfilm::Rect r = scene->Frames()[1];
  constexpr int kW = 10000, kH = 8400;
  constexpr double kDpi = 9000;
  const isdrtest::Frame f = RenderArea(*scene, r.left + 4.0, r.top + 0.1, kDpi, kW, kH);
  const std::string rgb = Path("scan_crop.raw"), ir = Path("scan_ir_crop.raw"), out = Path("scan_isdr.raw");
  auto write = [](const std::string &path, const std::vector<uint16_t> &words) {
    FILE *fp = std::fopen(path.c_str(), "wb");
    const bool ok = fp && std::fwrite(words.data(), 2, words.size(), fp) == words.size();
    return (fp ? std::fclose(fp) == 0 : false) && ok;
  };
  ASSERT_TRUE(write(rgb, f.rgb));
  ASSERT_TRUE(write(ir, f.ir));
  SetGeometry(kW, kH, 16);
  CIP_ImageProcess &e = g_ImageProcess;
  e.m_iFilmKind = 1;
  e.m_iModelId = 4;
  e.m_iIsdrOption = 1;
  e.m_bInvertedData = 0;
  RawStepIRAutoCrop(rgb.c_str(), ir.c_str(), static_cast<int>(kDpi));
  const IsdrParams analysed = e.m_IsdrParams;
  ASSERT_GT(analysed.iIrLevel, 0);
  DebugDumpFlag = 1;
  const std::string prefix = m_dir.string() + "/";
  ASSERT_EQ(RawStepISDR(rgb.c_str(), ir.c_str(), out.c_str(), CropRecord{}, prefix.c_str(),
                        static_cast<int>(kDpi), nullptr, false, true),
            3);
  // Every band derives its threshold from the analysed level (990 / 1000 of it, and 256
  // more at 16 bits), not from the band before.
  EXPECT_EQ(e.m_IsdrParams.iIrLevel, 990 * analysed.iIrLevel / 1000 + 256);

  // Bands: R = 3045 lines each; the first reads lines 0 to 3094, the second 2995 to
  // 6139, the last 6040 to the end.
  struct Band {
    const char *file;
    int first, lines;
  } bands[] = {{"RGB_00.raw", 0, 3095}, {"RGB_01.raw", 2995, 3145}, {"RGB_02.raw", 6040, kH - 6040}};
  for (const Band &b : bands) {
    FILE *fp = std::fopen(Path(b.file).c_str(), "rb");
    ASSERT_TRUE(fp) << b.file;
    uint32_t header[2] = {0, 0};
    std::vector<uint16_t> line(static_cast<size_t>(kW) * 3);
    ASSERT_EQ(std::fread(header, 4, 2, fp), 2u);
    EXPECT_EQ(header[0], static_cast<uint32_t>(kW)) << b.file;
    EXPECT_EQ(header[1], static_cast<uint32_t>(b.lines)) << b.file;
    // Its first and last lines are those of the image.
    for (int l : {0, b.lines - 1}) {
      ASSERT_EQ(fseeko(fp, 8 + static_cast<off_t>(l) * kW * 6, SEEK_SET), 0);
      ASSERT_EQ(std::fread(line.data(), 2, line.size(), fp), line.size());
      EXPECT_TRUE(
          std::equal(line.begin(), line.end(), f.rgb.begin() + static_cast<size_t>(b.first + l) * kW * 3))
          << b.file << " line " << l;
    }
    std::fclose(fp);
  }

  std::vector<uint16_t> result(f.rgb.size());
  {
    FILE *fp = std::fopen(out.c_str(), "rb");
    ASSERT_TRUE(fp);
    ASSERT_EQ(std::fread(result.data(), 2, result.size(), fp), result.size());
    EXPECT_EQ(std::fgetc(fp), EOF);
    std::fclose(fp);
  }
  const int g = analysed.iRadius + 1;
  cv::Mat truth(kH, kW, CV_8U, const_cast<uint8_t *>(f.defects.data())), grown;
  cv::dilate(truth, grown, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * g + 1, 2 * g + 1)));
  const int written[][2] = {{0, 3045}, {3045, 6090}, {6090, kH}};
  for (const auto &w : written) {
    double repaired = 0, unrepaired = 0;
    size_t defects = 0, outside = 0, changed = 0;
    for (int y = w[0]; y < w[1]; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = static_cast<size_t>(y) * kW + x;
        const bool near = grown.at<uint8_t>(y, x) != 0;
        if (f.defects[i]) {
          ++defects;
          for (int c = 0; c < 3; ++c) {
            repaired += std::abs(static_cast<double>(result[i * 3 + c]) - f.clean[i * 3 + c]);
            unrepaired += std::abs(static_cast<double>(f.rgb[i * 3 + c]) - f.clean[i * 3 + c]);
          }
        } else if (!near) {
          ++outside;
          for (int c = 0; c < 3; ++c) changed += result[i * 3 + c] != f.rgb[i * 3 + c];
        }
      }
    std::printf("lines %d-%d: %zu defect pixels, repaired %.1f unrepaired %.1f, changed outside %.5f\n", w[0],
                w[1], defects, repaired / (3.0 * std::max<size_t>(defects, 1)),
                unrepaired / (3.0 * std::max<size_t>(defects, 1)),
                static_cast<double>(changed) / (3.0 * outside));
    ASSERT_GT(defects, 1000u) << "lines " << w[0];
    EXPECT_LE(repaired, 0.25 * unrepaired) << "lines " << w[0];
    EXPECT_LE(static_cast<double>(changed) / (3.0 * outside), 0.01) << "lines " << w[0];
  }
}

}  // namespace
