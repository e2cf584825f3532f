// The film-base balance of a slide holder against the simulated HX scanner: a scan with
// the D-min flag runs it first and succeeds, its band dump goes to the data folder while
// no log folder is set, and the exposures that reach the block are the library's D-min
// balance of that dump: the band inverted once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cip_imageprocess.h"
#include "hxdriverfixture.h"

namespace {

extern "C" void IgnoreLines(ScanLineInfo *) {}

class FilmBaseSimTest : public HxDriverSimTest {};

TEST_F(FilmBaseSimTest, ScanWithTheDminFlagBalancesTheFilmBaseFirst) {
  HXScanBlock b{};
  b.block.flags = kScanDminAlignment | kScanNoInfrared;
  b.block.dpi = 500;
  b.block.colorMode = 3;
  b.block.left = 0.4f;
  b.block.top = 0.3f;
  b.block.right = 0.9f;
  b.block.bottom = 0.5f;
  for (int c = 0; c < 3; ++c) b.block.colorBalance[c] = b.block.highlight[c] = 100;
  b.block.mediaType = 32;
  b.block.chunkLines = 255;
  b.block.lineCallback = &IgnoreLines;
  ASSERT_EQ(driver_->Dispatch(ID_Scan, &b), 1);

  // The band dump: 500 dpi over 0.4639 to 1.019 inch and 0.1111 inch, inverted.
  std::vector<std::filesystem::path> dumps;
  for (const auto &e : std::filesystem::directory_iterator(dataFolder_))
    if (e.path().filename().string().rfind("DMin1_", 0) == 0) dumps.push_back(e.path());
  ASSERT_EQ(dumps.size(), 1u) << "the dump goes to the data folder without a log folder";
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(dumps[0].filename().c_str(), "DMin1_%d_%d.Raw", &width, &height), 2);
  EXPECT_NEAR(width, (1.019 - 0.4639) * 500, 2);
  EXPECT_NEAR(height, 0.1111 * 500, 2);
  std::ifstream in(dumps[0], std::ios::binary);
  const std::vector<uint8_t> band((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(band.size(), size_t(width) * height * 3);

  // The exposures are the D-min colour balance of the inverted band.
  tavro::drvimg::CIP_RawImg image;
  std::vector<uint8_t> copy = band;
  image.width = width;
  image.height = image.totalHeight = height;
  image.bits = 8;
  image.channels = 3;
  image.data = copy.data();
  image.dataSize = uint32_t(copy.size());
  tavro::drvimg::CIP_ImageProcess process;
  tavro::drvimg::FilmBaseGains gains;
  process.DminColourBalance(image, 0, 2, gains);
  image.data = nullptr;
  EXPECT_EQ(b.block.colorBalance[0], gains.red);
  EXPECT_EQ(b.block.colorBalance[1], gains.green);
  EXPECT_EQ(b.block.colorBalance[2], gains.blue);
}

}  // namespace
