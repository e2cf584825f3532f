// The exposure brackets of the 5000-dpi ZM41QK passes against the simulated scanner with
// the synthetic film: merged block by block, the delivered lines are the merge kernel's
// result on the normal, low and high lines of each block (the exposures the log keeps),
// with logging and the later merge off too (blocks above 50 lines included); with the
// later merge the callback gets the normal exposure and "FinalMultiExpoImage.raw" the
// merged image, bottom-up on a reversed holder, with the merge-result area filled.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "folders.h"
#include "scan_fixture.h"
#include "scanengine.h"

namespace zm41qk_test {
namespace {

namespace fs = std::filesystem;

class Zm41qkBracketTest : public Zm41qkScanTest {
 protected:
  std::shared_ptr<sim::OlderLineScanner> Open(std::map<std::string, std::string> values = {}) {
    values["inquiry_50"] = "4";
    return OpenFilm("zm41qk-91", values);
  }
  // A bracket scan of the area: the caller's low and high percentages, merge later or
  // not.
  ScanBlock Brackets(bool later) const {
    ScanBlock b = AreaBlock(1000, 0.1f, 0.1f, 0.5f, 0.45f, 7);
    b.flags = 0x04;
    b.singleSample = later ? 2 : 0;
    for (int c = 0; c < 3; ++c) {
      b.lowExposure[c] = 50;
      b.highExposure[c] = 400;
    }
    return b;
  }
  static fs::path FinalImage() {
    return tavro::folders::LocalAppData() / "TavroScope5" / "FinalMultiExpoImage.raw";
  }
  static std::vector<uint16_t> ReadWords(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint16_t> w(bytes.size() / 2);
    std::memcpy(w.data(), bytes.data(), w.size() * 2);
    return w;
  }
};

TEST_F(Zm41qkBracketTest, PerBlockMergeDeliversTheMergedExposures) {
  auto scanner = Open();
  // A merge after the pass sets the merge record up, as a first bracket scan does.
  ScanBlock first = Brackets(true);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&first), 1);

  // With the log on, the pass keeps the three exposures whole and writes them out.
  const fs::path logFolder = tavro::folders::LocalAppData() / "zm41qkBracketLog";
  fs::create_directories(logFolder);
  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  ScanBlock logged = Brackets(false);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&logged), 1);
  const Delivery logDelivery = Delivery::Get();
  const uint32_t w = logDelivery.width, h = logDelivery.height;
  ASSERT_EQ(logDelivery.Lines(), h);
  auto dump = [&](const char *kind) {
    return ReadWords(logFolder / (std::string(kind) + "ExpoImage_16_W" + std::to_string(w) + "_H" +
                                  std::to_string(h) + ".raw"));
  };
  const std::vector<uint16_t> normal = dump("Normal"), high = dump("High"), low = dump("Low"),
                              final = dump("Final");
  const size_t samples = size_t(w) * h * 3;
  ASSERT_EQ(normal.size(), samples);
  ASSERT_EQ(high.size(), samples);
  ASSERT_EQ(low.size(), samples);
  EXPECT_NE(high, normal);
  EXPECT_NE(low, normal);
  // The brackets are the scene at their times: brighter and darker than the normal one.
  double sums[3] = {};
  for (size_t i = 0; i < samples; ++i) {
    sums[0] += normal[i];
    sums[1] += high[i];
    sums[2] += low[i];
  }
  EXPECT_GT(sums[1], 1.5 * sums[0]);
  EXPECT_LT(sums[2], sums[0]);
  // Each delivered line is the kernel's merge of its three exposures.
  std::vector<uint16_t> expected(samples);
  tavro::drvimg::MergeParams params = zm41qk::Scanning().mergeParams;
  for (uint32_t y = 0; y < h; ++y) {
    const size_t o = size_t(y) * w * 3;
    tavro::drvimg::MergeExposureLine16(16, 3, static_cast<int>(w), 1, normal.data() + o, low.data() + o,
                                       high.data() + o, expected.data() + o, params);
  }
  EXPECT_NE(expected, normal);
  EXPECT_EQ(logDelivery.Words(), expected);
  EXPECT_EQ(final, expected);

  // Without the log, the brackets are kept block by block only; the blocks come merged the
  // same way.
  ASSERT_EQ(device->SetLogFolder(""), 1);
  ScanBlock b = Brackets(false);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&b), 1);
  const Delivery &d = Delivery::Get();
  ASSERT_EQ(d.Lines(), h);
  EXPECT_EQ(d.Words(), expected);
  // No bracket file is left behind.
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(TransportSpoolFolder(), ec))
    EXPECT_EQ(e.path().filename().string().find("MultiExpoImage"), std::string::npos) << e.path();
}

struct LaterCase {
  const char *name;
  bool reversed;
};
void PrintTo(const LaterCase &c, std::ostream *os) {
  *os << c.name;
}
class MergeLater : public Zm41qkBracketTest, public ::testing::WithParamInterface<LaterCase> {};

TEST_P(MergeLater, WritesTheMergedImageAndFillsTheArea) {
  std::map<std::string, std::string> values;
  if (GetParam().reversed) values["status_6"] = std::to_string(0x80 | 5);
  auto scanner = Open(values);
  std::error_code ec;
  fs::remove(FinalImage(), ec);
  const fs::path logFolder = tavro::folders::LocalAppData() / "zm41qkMergeLog";
  fs::create_directories(logFolder);
  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  ScanBlock b = Brackets(true);
  std::memset(b.infoRecord, 0, sizeof b.infoRecord);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&b), 1);
  const Delivery &d = Delivery::Get();
  ASSERT_EQ(d.Lines(), d.height);
  EXPECT_EQ(d.status, GetParam().reversed ? 1u : 0u);
  // The callback got the normal exposure (last line first on a reversed holder, as the
  // host turns it).
  std::vector<uint16_t> normal = d.Words();
  const size_t line = size_t(d.width) * 3;
  const size_t h = d.height;
  std::vector<uint16_t> upright(normal.size());
  for (size_t y = 0; y < h; ++y)
    std::copy_n(normal.begin() + (d.status ? h - 1 - y : y) * line, line, upright.begin() + y * line);
  const CleanMatch m = MatchClean(Truth(*scanner), upright, 3);
  EXPECT_EQ(m.bad, 0u) << "worst excess " << m.worstExcess;
  // The merged image: the kernel's merge of the three whole exposures the log kept, last
  // line first on a reversed holder.
  auto dump = [&](const char *kind) {
    return ReadWords(logFolder / (std::string(kind) + "ExpoImage_16_W" + std::to_string(d.width) + "_H" +
                                  std::to_string(h) + ".raw"));
  };
  const std::vector<uint16_t> kept = dump("Normal"), high = dump("High"), low = dump("Low");
  EXPECT_EQ(kept, normal);
  ASSERT_EQ(high.size(), normal.size());
  ASSERT_EQ(low.size(), normal.size());
  EXPECT_FALSE(fs::exists(
      logFolder / ("FinalExpoImage_16_W" + std::to_string(d.width) + "_H" + std::to_string(h) + ".raw")));
  tavro::drvimg::MergeParams params = zm41qk::Scanning().mergeParams;
  std::vector<uint16_t> merged(normal.size());
  for (size_t y = 0; y < h; ++y)
    tavro::drvimg::MergeExposureLine16(16, 3, static_cast<int>(d.width), 1, normal.data() + y * line,
                                       low.data() + y * line, high.data() + y * line,
                                       merged.data() + y * line, params);
  EXPECT_NE(merged, normal);
  const std::vector<uint16_t> final = ReadWords(FinalImage());
  ASSERT_EQ(final.size(), normal.size());
  size_t wrongLines = 0;
  for (size_t y = 0; y < h; ++y) {
    const size_t from = GetParam().reversed ? h - 1 - y : y;
    wrongLines +=
        !std::equal(final.begin() + y * line, final.begin() + (y + 1) * line, merged.begin() + from * line);
  }
  EXPECT_EQ(wrongLines, 0u);
  // The merge-result area: the merge record as the merge left it, then the nine exposure
  // values from the normal 100s and the brackets.
  uint8_t area[zm41qk::kMergeAreaSize];
  zm41qk::StoreMergeArea(area);
  EXPECT_EQ(0, std::memcmp(area, b.infoRecord, sizeof area));
  int32_t exposures[9];
  std::memcpy(exposures, b.infoRecord + zm41qk::kMergeAreaParams, sizeof exposures);
  EXPECT_EQ(std::vector<int32_t>(exposures, exposures + 3), (std::vector<int32_t>{100, 100, 100}));
  EXPECT_EQ(exposures[3], 400);
  EXPECT_EQ(exposures[6], 50);
  EXPECT_NE(std::count(area, area + zm41qk::kMergeAreaParams, 0),
            static_cast<long>(zm41qk::kMergeAreaParams));
  fs::remove(FinalImage(), ec);
}

INSTANTIATE_TEST_SUITE_P(Brackets, MergeLater,
                         ::testing::Values(LaterCase{"NormalHolder", false},
                                           LaterCase{"ReversedHolder", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zm41qk_test
