// The ZT71 frame list and film-term folder selection: the model classes of this library,
// the frames of a raw image and the whitening outside the first one.
#include "framelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cip_imageprocess.h"
#include "ip_filmterm.h"
#include "ip_rawfile.h"

namespace {

namespace drvimg = tavro::drvimg;

constexpr int kWidth = 300, kHeight = 200;

// An 8-bit RGB image: dark film base, and with a frame a picture of stripes between
// columns 40 and 260, lines 30 and 170.
std::vector<uint8_t> Image(bool frame) {
  std::vector<uint8_t> img(size_t(kWidth) * kHeight * 3, 3);
  if (!frame) return img;
  for (int y = 30; y < 170; ++y)
    for (int x = 40; x < 260; ++x) {
      uint8_t *p = img.data() + (size_t(y) * kWidth + x) * 3;
      const bool stripe = (x - 40) % 7 < 3;
      p[0] = stripe ? 60 : 150;
      p[1] = stripe ? 160 : 120;
      p[2] = stripe ? 40 : 100;
    }
  return img;
}

class Zt71FrameList : public ::testing::Test {
 protected:
  void TearDown() override { drvimg::SetRawJob(0, 0, 8, 1, 0, nullptr, 0); }
};

TEST_F(Zt71FrameList, ModelClasses) {
  const struct {
    int code;
    const char *pattern;
    int modelClass;
  } cases[] = {{0x55, "./data/ZT71/*.ft", 5}, {0x3A, "./data/ZT71/*.ft", 5}, {0x59, "./data/ZT71/*.ft", 5},
               {0x41, "./data/ZK58/*.ft", 4}, {'/', "./data/ZK58/*.ft", 4},  {0, "./data/ZK58/*.ft", 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    drvimg::RawJob().cancel = 1;
    drvimg::RawJob().filmKindIndex = 1;
    EXPECT_EQ(zt71::SelectFilmTermFolder(c.code), 2);
    EXPECT_EQ(drvimg::FilmTermPattern(), c.pattern);
    EXPECT_EQ(drvimg::FilmTermModelClass(), c.modelClass);
    EXPECT_EQ(drvimg::RawJob().cancel.load(), 0);
  }
  // The image library's own selection still takes 58 alone.
  drvimg::SelectFilmTermFolder(0x55);
  EXPECT_EQ(drvimg::FilmTermPattern(), "./data/ZK58/*.ft");
}

TEST_F(Zt71FrameList, FindsAndBlanksTheFrame) {
  for (int code : {0x55, 0x41}) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> img = Image(true);
    drvimg::SetRawJob(kWidth, kHeight, 8, 1, 1, nullptr, 0);
    ASSERT_TRUE(zt71::FindFrames(img.data(), code));
    ASSERT_EQ(drvimg::CropList().size(), 1u);
    const auto &f = drvimg::CropList()[0];
    EXPECT_NEAR(f[0], 40, 6);
    EXPECT_NEAR(f[2], 260, 6);
    EXPECT_EQ(f[4], 0);
    EXPECT_EQ(f[5], 1);
    EXPECT_EQ(f[6], 2);
    EXPECT_EQ(img, Image(true)) << "finding changes nothing";

    // The frame the whitening crop (mode 1) finds for the model's class.
    std::vector<uint8_t> copy = Image(true);
    drvimg::CIP_RawImg lent;
    lent.width = kWidth;
    lent.height = kHeight;
    lent.bits = 8;
    lent.channels = 3;
    lent.data = copy.data();
    lent.dataSize = static_cast<uint32_t>(copy.size());
    std::vector<drvimg::Rect> rects;
    const int modelClass = code == 0x55 ? 5 : 4;
    const int found = drvimg::RawJob().engine.iAutoCrop(lent, modelClass, drvimg::RawJob().HolderKind(),
                                                        drvimg::RawJob().FilmType(), 1, rects);
    lent.data = nullptr;
    ASSERT_EQ(found, 0);
    ASSERT_FALSE(rects.empty());
    const int L = std::max(0, rects[0].left), R = std::min(kWidth, rects[0].right);

    ASSERT_TRUE(zt71::BlankOutsideFrame(img.data(), code));
    const std::vector<uint8_t> original = Image(true);
    for (int y : {0, 100, 199})
      for (int x = 0; x < kWidth; ++x)
        for (int k = 0; k < 3; ++k) {
          const size_t at = (size_t(y) * kWidth + x) * 3 + k;
          if (x <= L || x >= R) {
            ASSERT_EQ(img[at], 255) << "column " << x << " outside the frame is white";
          } else {
            ASSERT_EQ(img[at], original[at]) << "column " << x << " inside the frame is kept";
          }
        }
  }
}

TEST_F(Zt71FrameList, NoFormatLeavesTheImage) {
  std::vector<uint8_t> img;
  // Film format index 0: true, nothing changed.
  img = Image(true);
  drvimg::SetRawJob(kWidth, kHeight, 8, 1, 0, nullptr, 0);
  EXPECT_TRUE(zt71::BlankOutsideFrame(img.data(), 0x55));
  EXPECT_EQ(img, Image(true));
}

}  // namespace
