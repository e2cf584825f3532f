// Retinex tone mapping: strip counts, clip points, zeros, constant channels and the
// measuring pass on a preview of another depth.
#include "tavroretinex.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

// Each sample follows a pattern of period 50 that runs from 0.3 to 0.888 of scale, a tenth of that
// in the left half. With scale 60000, channel 1 spans 18000 to 53280 on the right. Channels 0 and
// 2 are fixed fractions of it, so the hue stays constant.
cv::Mat Scene(int rows, int cols, int type, double scale) {
  cv::Mat m(rows, cols, CV_32FC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const float dark = x < cols / 2 ? 0.1f : 1.0f;  // a dark and a bright half
      const float v = dark * (0.3f + 0.6f * static_cast<float>((x * 7 + y * 13) % 50) / 50.0f);
      m.at<cv::Vec3f>(y, x) = cv::Vec3f(v * 0.9f, v, v * 0.8f) * static_cast<float>(scale);
    }
  cv::Mat out;
  m.convertTo(out, type);
  return out;
}

TEST(RetinexTest, StripCounts) {
  struct Case {
    const char *name;
    int rows, cols, least;
    uint64_t workingSet;
    int strips;
  };
  // The expected count is the largest demand. With 200000 bytes left below 1 GiB, a tenth is
  // 20000, so 1000 x 1000 pixels need 51 strips, more than the 41 from the rows. With 500 left, a
  // tenth is 50, less than a 100-pixel line, and the count stops at the 100 rows.
  const Case cases[] = {
      {"24 rows in one pass", 24, 3000, 1, 100u << 20, 1},
      {"1000 rows: at least rows / 25 + 1", 1000, 500, 1, 100u << 20, 41},
      {"the caller's least count", 100, 100, 9, 100u << 20, 9},
      {"rows / 25 + 1 above the memory's count", 10000, 10000, 1, 0, 401},
      {"memory for a tenth of what is left", 1000, 1000, 1, (1u << 30) - 200000, 1000 * 1000 / 20000 + 1},
      {"working set above 1 GiB wraps", 1000, 500, 1, (1u << 30) + 4096, 41},
      {"budget below a line: one strip a row", 100, 100, 1, (1u << 30) - 500, 100},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RetinexStripCount(c.rows, c.cols, c.least, c.workingSet), c.strips) << c.name;
  EXPECT_GT(ProcessWorkingSetBytes(), 0u);
}

TEST(RetinexTest, ClipPointsCountLargeValuesInTheLastBin) {
  struct Case {
    float value, factor, low, high;
  };
  for (Case c : {Case{300.0f, 1.0f, 250.88f, 255.99f}, Case{-2.0f, 0.2f, 0.0f, 1.02f},
                 Case{1.005f, 1.0f, 0.98f, 6.09f}}) {
    // No case expects -1, so an output left unwritten fails the comparison.
    float lo = -1, hi = -1;
    RetinexClipPoints(cv::Mat(10, 10, CV_32F, cv::Scalar(c.value)), c.factor, &lo, &hi);
    EXPECT_FLOAT_EQ(lo, c.low) << c.value;
    EXPECT_FLOAT_EQ(hi, c.high) << c.value;
  }
}

TEST(RetinexTest, ZerosStayAndConstantChannelsMapToAConstant) {
  cv::Mat image(24, 60, CV_16UC3, cv::Scalar(1000, 0, 20000));
  // The hole covers columns and rows 5 to 14, zero in channels that are otherwise constant.
  image(cv::Rect(5, 5, 10, 10)).setTo(cv::Scalar(0, 0, 0));
  RetinexOptions options;
  ToneMapALTMRetinex(image, options, nullptr);
  EXPECT_EQ(options.iStrips, 1);
  std::vector<cv::Mat> ch;
  cv::split(image, ch);
  EXPECT_EQ(cv::countNonZero(ch[1]), 0);
  EXPECT_EQ(cv::countNonZero(ch[0](cv::Rect(5, 5, 10, 10))), 0);
  double lo, hi;
  cv::minMaxLoc(ch[2](cv::Rect(40, 0, 20, 24)), &lo, &hi);  // beyond the filters' reach of the hole
  EXPECT_EQ(lo, hi);
}

TEST(RetinexTest, MapsShadowsUpAndKeepsTheRange) {
  cv::Mat image = Scene(300, 400, CV_16UC3, 60000.0);
  // Tone mapping overwrites its input, so the comparison needs a copy.
  const cv::Mat before = image.clone();
  RetinexOptions options;
  ToneMapALTMRetinex(image, options, nullptr);
  // Only a lower bound of 13, because the process's working set at run time can raise the count.
  EXPECT_GE(options.iStrips, 300 / 25 + 1);
  // Both rectangles keep at least 20 columns from the brightness step at column 200. Their 150
  // columns hold three whole pattern periods, so channel 1 starts with means near 3564 and 35640.
  const cv::Rect shadow(20, 100, 150, 100);
  const cv::Rect highlight(220, 100, 150, 100);
  EXPECT_GT(cv::mean(image(shadow))[1], 1.1 * cv::mean(before(shadow))[1]);
  // Stretched to the sample range: the highlights reach the top.
  EXPECT_GT(cv::mean(image(highlight))[1], 0.8 * 65535);
  EXPECT_GT(cv::mean(image(highlight))[1], 1.4 * cv::mean(before(highlight))[1]);
}

TEST(RetinexTest, EightBitPreviewOfASixteenBitImageIsScaledBy257) {
  const cv::Mat preview8 = Scene(60, 80, CV_8UC3, 250.0);
  cv::Mat preview16;
  // 257 is 65535 / 255, so both previews hold the same picture, including its 8-bit rounding.
  preview8.convertTo(preview16, CV_16UC3, 257.0);
  cv::Mat image;
  cv::resize(preview16, image, cv::Size(400, 300), 0, 0, cv::INTER_NEAREST);
  cv::Mat a = image.clone(), b = image.clone();
  RetinexOptions oa, ob;
  ToneMapALTMRetinex(a, oa, &preview8);
  ToneMapALTMRetinex(b, ob, &preview16);
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double worst;
  // minMaxLoc needs a single channel to search, hence the reshape.
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  EXPECT_LT(worst, 0.01 * 65535);
}

}  // namespace
