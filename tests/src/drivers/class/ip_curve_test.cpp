// Tone curves: points, evaluation, tables, buffers and raw files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "ip_curve.h"
#include "ip_rawfile.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

// The identity curve, given by its two end points in 8-bit units. Tests add points to it or use it
// where the data should come out unchanged.
IP_Curve Diagonal() {
  IP_Curve c;
  c.AddPoint({0, 0});
  c.AddPoint({255, 255});
  return c;
}

TEST(Curve, PointsStaySortedAndUnique) {
  IP_Curve c = Diagonal();
  c.AddPoint({128, 140});
  // A second point at the same x replaces the first, so the count stays at 3 and y becomes 120.
  c.AddPoint({128, 120});
  ASSERT_EQ(c.Points().size(), 3u);
  EXPECT_EQ(c.Points()[1].x, 128);
  EXPECT_EQ(c.Points()[1].y, 120);

  IP_Curve order;
  // Added out of order on purpose: the points must be sorted on insertion, not by the caller.
  for (double x : {200.0, 50.0, 100.0}) order.AddPoint({x, x});
  ASSERT_EQ(order.Points().size(), 3u);
  EXPECT_EQ(order.Points()[0].x, 50);
  EXPECT_EQ(order.Points()[1].x, 100);
  EXPECT_EQ(order.Points()[2].x, 200);
}

TEST(Curve, TablesCases) {
  const IP_Curve diagonal = Diagonal();
  uint8_t t8[256];
  ASSERT_TRUE(diagonal.BuildTable8(t8));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t8[i], i);
  // The points end at 255, yet the 65536-entry table is the identity too, so a curve in 8-bit
  // units also serves 16-bit data.
  std::vector<uint16_t> t16(65536);
  ASSERT_TRUE(diagonal.BuildTable16(t16.data()));
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(t16[i], i);
  EXPECT_EQ(t16[65535], 65535);

  IP_Curve one;
  one.AddPoint({100, 50});
  // Filled with 9 first, so the zeros checked below must come from the call.
  std::fill(std::begin(t8), std::end(t8), 9);
  ASSERT_TRUE(one.BuildTable8(t8));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t8[i], 0) << "one point: a table of zeros";
  EXPECT_EQ(one.GetValue(3.0), 0.0);

  // No points at all is a failure, unlike the single point above, which succeeds with zeros.
  // Callers have to check the result before using a table.
  IP_Curve empty;
  EXPECT_FALSE(empty.BuildTable8(t8));
  EXPECT_FALSE(empty.BuildTable16(t16.data()));
  uint8_t px[3] = {1, 2, 3};
  EXPECT_FALSE(empty.ApplyToBuffer8(1, 1, px, 3));

  // A curve above the diagonal clamps at the top.
  IP_Curve lift = Diagonal();
  lift.AddPoint({128, 200});
  EXPECT_GT(lift.GetValue8(128), 128);
  EXPECT_EQ(lift.GetValue8(255), 255);
  EXPECT_NEAR(lift.GetValue(128), 200.0, 1e-9);
}

// Channel 3 applies the curve to all three colours, while 0, 1 and 2 touch one and leave its
// neighbours as they were. Inverting turns 10, 20, 30 into 245, 235, 225.
TEST(Curve, BuffersByChannel) {
  IP_Curve invert;
  invert.AddPoint({0, 255});
  invert.AddPoint({255, 0});
  const struct {
    int channel;
    uint8_t expect[3];
  } cases[] = {{3, {245, 235, 225}}, {0, {245, 20, 30}}, {1, {10, 235, 30}}, {2, {10, 20, 225}}};
  for (const auto &c : cases) {
    std::vector<uint8_t> data(3 * 100 * 70);
    for (size_t i = 0; i < data.size(); i += 3) {
      data[i] = 10;
      data[i + 1] = 20;
      data[i + 2] = 30;
    }
    ASSERT_TRUE(invert.ApplyToBuffer8(100, 70, data.data(), c.channel));
    // The first and last pixels are compared, which shows that the curve reached both ends of the
    // buffer.
    for (size_t i : {size_t{0}, data.size() - 3})
      for (int k = 0; k < 3; ++k) EXPECT_EQ(data[i + k], c.expect[k]) << "channel " << c.channel;
  }
  IP_Curve inv16;
  inv16.AddPoint({0, 65535});
  inv16.AddPoint({65535, 0});
  std::vector<uint16_t> d16 = {0, 1000, 65535};
  ASSERT_TRUE(inv16.ApplyToBuffer16(1, 1, d16.data(), 3));
  EXPECT_EQ(d16[0], 65535);
  EXPECT_EQ(d16[1], 64535);
  EXPECT_EQ(d16[2], 0);
}

class CurveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::TempFolder("curvefile");
    path = dir / "img.raw";
  }
  // The raw job outlives a test, and the work buffer handed to it is local to the test body.
  // Resetting it to null keeps later tests from using freed memory.
  void TearDown() override { SetRawJob(0, 0, 8, 1, 0, nullptr, 0); }
  std::vector<uint8_t> Read() {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  std::filesystem::path dir, path;
};

TEST_F(CurveFile, WholeFileAndLinePathsAgree) {
  IP_Curve invert;
  invert.AddPoint({0, 255});
  invert.AddPoint({255, 0});
  const int w = 31, h = 17;
  std::vector<uint8_t> bytes(3 * w * h);
  // The product wraps at 256. As 7 and 3 share no factor with 256, the 527 green samples take
  // every byte value, so the whole table is exercised.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> expect = bytes;
  // Starting at 1 in steps of 3 picks the green bytes, matching channel 1 in the call below. The
  // first of them, 7, becomes 248.
  for (size_t i = 1; i < expect.size(); i += 3) expect[i] = static_cast<uint8_t>(255 - expect[i]);

  std::vector<uint8_t> work(bytes.size());
  for (bool whole : {true, false}) {
    // With a work buffer the file is handled in one piece, and without one line by line. Both must
    // give identical bytes.
    SetRawJob(w, h, 8, 1, 0, whole ? work.data() : nullptr, work.size());
    // The file is rewritten for each pass because the curve is applied in place, and a second
    // inversion would bring back the original.
    test::WriteBytes(path, bytes);
    ASSERT_TRUE(invert.ApplyToRawFile8(w, h, path, 1)) << whole;
    EXPECT_EQ(Read(), expect) << (whole ? "whole file" : "line by line");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary left";
}

TEST_F(CurveFile, MissingOrShortFileIsRefusedAndKept) {
  IP_Curve c = Diagonal();
  EXPECT_FALSE(c.ApplyToRawFile8(4, 4, dir / "none.raw", 3));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.raw"));
  // One byte short of the 48 that 4 x 4 RGB pixels need. The 16-bit call needs 54 for 3 x 3 and is
  // refused as well, and neither may alter the file.
  const std::vector<uint8_t> shortFile(3 * 4 * 4 - 1, 77);
  test::WriteBytes(path, shortFile);
  EXPECT_FALSE(c.ApplyToRawFile8(4, 4, path, 3));
  EXPECT_FALSE(c.ApplyToRawFile16(3, 3, path, 3));
  EXPECT_EQ(Read(), shortFile);
  IP_Curve empty;
  // A single pixel needs 3 bytes and the file has 47, so it is not too short here: the curve has
  // no points.
  EXPECT_FALSE(empty.ApplyToRawFile8(1, 1, path, 3));
}

TEST_F(CurveFile, SixteenBitFile) {
  // Halves each sample. 2000 becomes 1000, and 65535 gives 32767.5, whose fraction is dropped.
  IP_Curve half;
  half.AddPoint({0, 0});
  half.AddPoint({65535, 32767.5});
  std::vector<uint8_t> bytes(6 * 2);
  const uint16_t v[6] = {0, 2000, 4000, 65535, 100, 7};
  // Samples are copied in the machine's byte order, which is how the file is written and read
  // back.
  std::memcpy(bytes.data(), v, sizeof v);
  test::WriteBytes(path, bytes);
  ASSERT_TRUE(half.ApplyToRawFile16(2, 1, path, 3));
  const auto out = Read();
  ASSERT_EQ(out.size(), 12u);
  uint16_t r[6];
  std::memcpy(r, out.data(), sizeof r);
  EXPECT_EQ(r[1], 1000);
  EXPECT_EQ(r[3], 32767);
}

}  // namespace
}  // namespace tavro::drvimg
