// The noise-reduction and median-filter steps: strips, the unfiltered tail, cancel, the
// despeckle through the frame.
#include <vector>

#include "ipfilters.h"
#include "rawsteptest.h"
#include "tavrorawsteps.h"

namespace {

class FilterStepTest : public RawStepTestBase {};

TEST_F(FilterStepTest, UniformColorFiltersStripsOfFiftyAndCopiesAShortTail) {
  const int W = 24, H = 60;
  SetGeometry(W, H, 8);
  std::vector<uint8_t> image = Pattern(W, H, 8);
  WriteBytes(Path("in.raw"), image);
  ASSERT_TRUE(RawStepUniformColor(Path("in.raw").c_str(), Path("out.raw").c_str(), 100));
  EXPECT_EQ(ScanProgress.load(), 100);

  std::vector<uint8_t> expect = image;
  TavroUniformColor filter;
  filter.Init();
  filter.InitAlternate(100);
  filter.Process(50, expect.data());  // the last 10 lines are a strip of 10: copied
  EXPECT_EQ(ReadBytes(Path("out.raw")), expect);
  EXPECT_NE(expect, image);
}

TEST_F(FilterStepTest, UniformColorStopsAfterTheStripOfACancel) {
  const int W = 16, H = 120;
  SetGeometry(W, H, 16);
  WriteBytes(Path("in.raw"), Pattern(W, H, 16));
  StepCancel = 1;
  ASSERT_TRUE(RawStepUniformColor(Path("in.raw").c_str(), Path("out.raw").c_str(), 100));
  EXPECT_EQ(ReadBytes(Path("out.raw")).size(), static_cast<size_t>(W) * 50 * 6);
  StepCancel = 0;
}

TEST_F(FilterStepTest, ShortInputGivesFalseAndNoOutput) {
  SetGeometry(16, 60, 8);
  WriteBytes(Path("in.raw"), Pattern(16, 59, 8));
  EXPECT_FALSE(RawStepUniformColor(Path("in.raw").c_str(), Path("out.raw").c_str(), 100));
  EXPECT_FALSE(RawStepMedianFilter(Path("in.raw").c_str(), Path("out.raw").c_str()));
  EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"});
}

TEST_F(FilterStepTest, MedianFilterDespecklesTheImage) {
  for (int bits : {8, 16}) {
    const int W = 40, H = 30;
    SetGeometry(W, H, bits);
    std::vector<uint8_t> image(static_cast<size_t>(W) * H * 3 * bits / 8, 100);
    if (bits == 16)
      for (size_t i = 0; i < image.size(); i += 2) image[i] = 0;  // 0x6400 little-endian
    const size_t speck = (10 * W + 20) * 3 * (bits / 8) + (bits / 8 - 1);
    image[speck] = 255;  // 8 bits: 255 in 100; 16 bits: 0xFF00 in 0x6400
    WriteBytes(Path("in.raw"), image);
    ASSERT_TRUE(RawStepMedianFilter(Path("in.raw").c_str(), Path("out.raw").c_str()));
    std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
    ASSERT_EQ(out.size(), image.size());
    if (bits == 8) {
      EXPECT_EQ(out[speck], 177);
    } else {
      EXPECT_EQ(out[speck - 1] | out[speck] << 8, (0xFF00 + 0x6400) / 2);
    }
    out[speck - (bits / 8 - 1)] = image[speck - (bits / 8 - 1)];
    out[speck] = image[speck];
    EXPECT_EQ(out, image) << bits;
  }
}

}  // namespace
