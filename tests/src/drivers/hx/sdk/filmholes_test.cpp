// Film-hole analysis on synthetic 7200-pixel lines: the transition walk, the two
// references, the frame and step checks with their tolerances, the dark window and the
// log lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_hxchip.h"
#include "zel_fwfunction.h"

namespace fs = std::filesystem;
using tavro::drvimg::CIP_RawImg;

namespace {

constexpr int kWidth = 7200;
// 250 lies above and 20 below both thresholds the tests name: 240, and 80 % of the bright level,
// here 200.
constexpr uint8_t kDark = 20, kBright = 250;

// A file that cannot be opened gives an empty string, so a missing log shows up as a text
// mismatch.
std::string ReadText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One line the test owns; positions p give a transition reported at p: the walk takes
// the fifth qualifying pixel less five, so a band that starts at p + 1 reports p.
struct Line {
  CIP_RawImg image;
  explicit Line(uint8_t value, int bits = 8) {
    image.width = kWidth;
    image.height = 1;
    image.totalHeight = 1;
    image.bits = bits;
    image.channels = 3;
    // 8 bits give 7200 * 3 * 1 = 21600 bytes, 16 bits give 43200.
    image.dataSize = static_cast<uint32_t>(kWidth * 3 * (bits / 8));
    image.data = new uint8_t[image.dataSize];
    std::memset(image.data, value, image.dataSize);
  }
  // Bright bands from each rise to the following fall.
  static Line Holes(const std::vector<int> &positions) {
    // Positions alternate rise and fall: {3000, 3200} brightens pixels 3001 to 3200. With an odd
    // count the last rise has no fall, so {4000} stays bright from 4001 to the end of the line.
    Line l(kDark);
    for (size_t i = 0; i + 1 < positions.size(); i += 2)
      for (int x = positions[i] + 1; x <= positions[i + 1]; ++x) l.Fill(x, kBright);
    if (positions.size() % 2)
      for (int x = positions.back() + 1; x < kWidth; ++x) l.Fill(x, kBright);
    return l;
  }
  // Sets the three channel bytes of one pixel. The offset x * 3 fits 8-bit lines only, and x must
  // stay below kWidth because nothing checks it.
  void Fill(int x, uint8_t v) { std::memset(image.data + static_cast<size_t>(x) * 3, v, 3); }
  Line(Line &&other) noexcept {
    image.width = other.image.width;
    image.height = other.image.height;
    image.totalHeight = 1;
    image.bits = other.image.bits;
    image.channels = 3;
    image.dataSize = other.image.dataSize;
    image.data = other.image.data;
    // The buffer now belongs to the new object; clearing the source pointer keeps two images from
    // referring to the same memory.
    other.image.data = nullptr;
  }
};

class FilmHolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the log folders of tests running in parallel apart.
    dir_ = fs::temp_directory_path() / ("hxholes_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::memset(g_szChipDataFolder, 0, sizeof g_szChipDataFolder);
    std::strncpy(g_szChipDataFolder, dir_.c_str(), kHXPathChars - 1);
    fw_.SetDataFolder(g_szChipDataFolder);
    // This global outlives a single test, so it is cleared to let every test start with the step
    // log unwritten.
    g_bStepLogWritten = 0;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<int> Reference() const { return {fw_.m_HolePositions.begin(), fw_.m_HolePositions.end()}; }
  void SetReference(const std::vector<int> &r) { fw_.m_HolePositions.assign(r.begin(), r.end()); }

  fs::path dir_;
  ZEL_FwFunction fw_;
};

const std::vector<int> kReference = {3000, 3200, 3700, 3900};

TEST_F(FilmHolesTest, ReferenceFromTheWalk) {
  const struct {
    const char *name;
    std::vector<int> holes;
  } cases[] = {
      {"four transitions", kReference},
      {"two", {3000, 3200}},
      {"a rise only", {4000}},
      {"beyond the band: only the first two", {2600, 2800, 4700, 4900}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Line line = Line::Holes(c.holes);
    // A transition is reported from its fifth qualifying pixel, at p + 5, which must lie before
    // pixel 4680. 4700 gives 4705 and drops out, while 2800 gives 2805 and stays.
    std::vector<int> inBand;
    for (int p : c.holes)
      if (p + 5 < 4680) inBand.push_back(p);
    EXPECT_EQ(fw_.AnalyseFilmHoles(&line.image), 0);
    EXPECT_EQ(Reference(), inBand);
    // The second analysis must replace the positions of the first, not append to them, for the
    // same list to be expected again.
    EXPECT_EQ(fw_.AnalyseFilmHolesLoad(&line.image), 0);
    EXPECT_EQ(Reference(), inBand) << "80 % of the bright level finds the same edges";
  }
}

TEST_F(FilmHolesTest, UniformBandGivesOneRise) {
  Line line(200);
  fw_.AnalyseFilmHolesLoad(&line.image);
  // The walk's first pixel is 2520, so the fifth qualifying one is 2524, and less five that
  // reports 2519.
  EXPECT_EQ(Reference(), std::vector<int>{2519}) << "T = 160: every pixel rises, none falls";
  fw_.AnalyseFilmHoles(&line.image);
  EXPECT_TRUE(Reference().empty()) << "T = 240: nothing rises";
}

TEST_F(FilmHolesTest, SixteenBitLinesAreNotWalked) {
  Line line(0x80, 16);
  // Start from a filled reference, so that an empty one afterwards proves the analysis cleared it.
  SetReference(kReference);
  fw_.AnalyseFilmHoles(&line.image);
  EXPECT_TRUE(Reference().empty());
  SetReference(kReference);
  fw_.AnalyseFilmHolesLoad(&line.image);
  EXPECT_TRUE(Reference().empty());
  EXPECT_EQ(fw_.iCheckMoveFrame(&line.image, 2), 0) << "empty against empty";
  EXPECT_EQ(fw_.iCheckMoveStep(&line.image), kFwHolesMismatch) << "no pair moved";
}

TEST_F(FilmHolesTest, FrameCheck) {
  // In these cases keep follows the last transition: 3900 against 3860 differs by 40 and sets it,
  // while a difference of 80 at the first transition leaves it 0.
  const struct {
    const char *name;
    std::vector<int> current;
    int result;
    uint8_t keep;
  } cases[] = {
      {"back in place", {3010, 3235, 3705, 3890}, 0, 0},
      {"last off by 40: keep the reference", {3010, 3235, 3705, 3860}, 0, 1},
      {"80 passes", {3080, 3200, 3700, 3900}, 0, 0},
      {"81 fails", {3081, 3200, 3700, 3900}, kFwHolesMismatch, 0},
      {"fewer transitions", {3000, 3200}, kFwHolesMismatch, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetReference(kReference);
    // The second case leaves the flag at 1, which would otherwise carry over into the third.
    fw_.m_bKeepReference = 0;
    Line line = Line::Holes(c.current);
    EXPECT_EQ(fw_.iCheckMoveFrame(&line.image, 2), c.result);
    EXPECT_EQ(fw_.m_bKeepReference, c.keep);
    EXPECT_EQ(Reference(), kReference) << "the check keeps the reference";
  }
  Line empty(kDark);
  fw_.m_HolePositions.clear();
  EXPECT_EQ(fw_.iCheckMoveFrame(&empty.image, 1), 0) << "no pairs: equal";
}

TEST_F(FilmHolesTest, StepCheck) {
  // Here 0 means the film did move, which takes at least two transitions off by more than 5.
  // {3003, 3206, 3702, 3901} differs by 3, 6, 2 and 1, so only one counts; with 3006 in front
  // there are two.
  const struct {
    const char *name;
    std::vector<int> current;
    int result;
  } cases[] = {
      {"one pair moved", {3003, 3206, 3702, 3901}, kFwHolesMismatch},
      {"two pairs moved", {3006, 3206, 3702, 3901}, 0},
      {"all moved", {3050, 3250, 3750, 3950}, 0},
      {"exactly 5 does not count", {3005, 3205, 3700, 3900}, kFwHolesMismatch},
      {"not moved", kReference, kFwHolesMismatch},
      {"different count", {3050, 3250, 3750}, kFwHolesMismatch},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetReference(kReference);
    Line line = Line::Holes(c.current);
    EXPECT_EQ(fw_.iCheckMoveStep(&line.image), c.result);
  }
}

TEST_F(FilmHolesTest, DarkWindow) {
  // The limit is inclusive: 200 is still dark, 201 is not.
  const struct {
    uint8_t level;
    bool dark;
  } cases[] = {{0, true}, {200, true}, {201, false}, {255, false}};
  for (const auto &c : cases) {
    Line line(c.level);
    EXPECT_EQ(fw_.IsWindowDark(&line.image), c.dark) << int(c.level);
  }
  Line line(255);
  // Only pixels 2916 to 3959 are darkened. A mean over the whole line would be about 232, above
  // the limit of 200, so the check has to ignore the bright rest.
  for (int x = 2916; x < 3960; ++x) line.Fill(x, 100);
  EXPECT_TRUE(fw_.IsWindowDark(&line.image)) << "only the window counts";
}

TEST_F(FilmHolesTest, LogLines) {
  Line reference = Line::Holes(kReference);
  // The order of the calls matters: this one sets the reference and writes the step log's first
  // block, which the checks below append to.
  fw_.AnalyseFilmHoles(&reference.image);
  Line current = Line::Holes({3010, 3235, 3705, 3890});
  fw_.iCheckMoveFrame(&current.image, 2);
  // Differences are logged without sign: 3900 against 3890 gives 10.
  EXPECT_EQ(ReadText(dir_ / "HXZMQA.TXT"),
            "iCount,\tiCheckCount\t  = 4\t4\n"
            "FilmHoleValue,\tFilmHoleCheckValue,\tFilmHoleDiff\t  = 3000\t3010\t10\n"
            "FilmHoleValue,\tFilmHoleCheckValue,\tFilmHoleDiff\t  = 3200\t3235\t35\n"
            "FilmHoleValue,\tFilmHoleCheckValue,\tFilmHoleDiff\t  = 3700\t3705\t5\n"
            "FilmHoleValue,\tFilmHoleCheckValue,\tFilmHoleDiff\t  = 3900\t3890\t10\n");
  // The step check logs 3050 against 3000 as 50, not 40 against 3010, because the frame check
  // before it left the reference alone.
  Line moved = Line::Holes({3050, 3250, 3750, 3950});
  fw_.iCheckMoveStep(&moved.image);
  const std::string log = ReadText(dir_ / "InitialStep.txt");
  // With start position 0, rfind matches only at the beginning of the log, so the result is 0
  // exactly when the log opens with this text.
  EXPECT_EQ(log.rfind("Analysis Film Hole\n3000\n3200\n3700\n3900\n"
                      "iCheckMoveStep-FilmHoleValue:3000, FilmHoleCheckValue:3010, iFilmHoleDiff:10\n",
                      0),
            0u)
      << log;
  EXPECT_NE(log.find("*** iCheckMoveStep Start ***\n"
                     "iCheckMoveStep-FilmHoleValue:3000, FilmHoleCheckValue:3050, iDiff:50\n"),
            std::string::npos);
  EXPECT_NE(log.find("*** iCheckMoveStep End ***\n"), std::string::npos);
}

}  // namespace
