// A reversed scan area through each of the four staged driver libraries and the main
// program's scanner wrapper: the scan is refused at once, without a line, and the next
// ordinary scan of the same area gives the picture it gave before.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "filmmatch.h"
#include "simfilm.h"
#include "stagedscanner.h"
#include "tavroscanner.h"

namespace {

namespace fs = std::filesystem;

// One plug-in library with its simulated scanner profile, and a scan area that must be given in
// the right order: left below right and top below bottom, because the test makes its reversed
// areas by swapping these values.
struct LineCase {
  const char *name;
  const char *library;  // the file under plugins/
  const char *driver;
  const char *profile;
  bool strip;  // an HX strip that the status poll loads first
  int dpi;
  float left, top, right, bottom;
};
void PrintTo(const LineCase &c, std::ostream *os) {
  *os << c.name;
}

class StagedScanArea : public tavrotest::StagedFilmTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  void SetUp() override {
    StagedFilmTest::SetUp();
    const LineCase &c = GetParam();
    const std::string library = std::string(TAVRO_STAGE_DIR) + "/plugins/" + c.library;
    if (c.strip) {
      // A fatal failure inside a helper returns only from that helper, so the macro is needed to
      // stop SetUp as well.
      ASSERT_NO_FATAL_FAILURE(OpenProfile(library.c_str(), c.driver,
                                          std::string("profile = ") + c.profile + "\ninsert_strip = 1\n", 1));
      // The wait is limited by the simulated clock, 600,000,000 microseconds or ten simulated
      // minutes, while the sleep only yields real time to the poller. The loop also ends on
      // timeout, hence the assertion after it.
      const uint64_t from = tavro::clock::SimulatedTimeUs();
      while (scanner.m_nHolderState.load() != 1 && tavro::clock::SimulatedTimeUs() - from < 600'000'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(scanner.m_nHolderState.load(), 1) << "the status poll loads the strip";
    } else {
      ASSERT_NO_FATAL_FAILURE(CreateScene());
      const tavro::simfilm::Rect frame = scene->Frames().at(0);
      ASSERT_NO_FATAL_FAILURE(
          OpenFilm(library.c_str(), c.driver, c.profile, frame.left - 2.0, frame.top - 2.0, 96));
    }
    // The poller may stop only here, since the strip case depends on it to load the film.
    scanner.StopPoller();
  }

  // The case's area, or the area given, into rgb.raw; the samples, empty when refused.
  std::vector<uint16_t> Scan(float left, float top, float right, float bottom, bool *ok) {
    std::error_code ec;
    // Without the removal, a scan that reports success but writes nothing would hand back the
    // samples of the scan before.
    fs::remove(m_work / "rgb.raw", ec);
    *ok = ScanArea(GetParam().dpi, left, top, right, bottom, kColorRGB16);
    if (!*ok || !fs::exists(m_work / "rgb.raw")) return {};
    return tavrotest::ReadSamples16(m_work / "rgb.raw");
  }

  // The samples are interleaved, so index modulo 3 is the channel and a third of the size is the
  // pixel count. An empty vector would divide by zero, so callers check the size first.
  static std::vector<double> Means(const std::vector<uint16_t> &rgb) {
    std::vector<double> m(3, 0.0);
    for (size_t i = 0; i < rgb.size(); ++i) m[i % 3] += rgb[i];
    for (double &v : m) v /= rgb.size() / 3.0;
    return m;
  }
};

TEST_P(StagedScanArea, ReversedAreaIsRefusedAtOnceAndTheNextScanIsRight) {
  const LineCase &c = GetParam();
  bool ok = false;
  const std::vector<uint16_t> before = Scan(c.left, c.top, c.right, c.bottom, &ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(before.empty());
  // Copied now because the later scans use the same scanner object.
  const int width = scanner.m_nWidth, height = scanner.m_nHeight;
  const std::vector<double> expected = Means(before);
  // Two black pictures would agree with each other, so the reference must show real signal.
  ASSERT_GT(expected[1], 2000.0) << "the ordinary scan sees the film";

  struct Reversed {
    const char *name;
    float left, top, right, bottom;
  };
  // Each pass swaps one axis only; for ZT71 the first asks for top 0.6 and bottom 0.2.
  for (const Reversed &r : {Reversed{"bottomAboveTop", c.left, c.bottom, c.right, c.top},
                            Reversed{"rightLeftOfLeft", c.right, c.top, c.left, c.bottom}}) {
    SCOPED_TRACE(r.name);
    const std::vector<uint16_t> refused = Scan(r.left, r.top, r.right, r.bottom, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(scanner.m_nLinesReceived.load(), 0) << "not a line";
    EXPECT_TRUE(refused.empty());

    // Repeated after each refusal on the same open scanner, so that state left by the refused
    // request would show. The tolerance is 5 percent plus 200: an expected mean of 10000 may
    // differ by 700.
    const std::vector<uint16_t> after = Scan(c.left, c.top, c.right, c.bottom, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(scanner.m_nWidth, width);
    EXPECT_EQ(scanner.m_nHeight, height);
    ASSERT_EQ(after.size(), before.size());
    const std::vector<double> means = Means(after);
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(means[ch], expected[ch], 0.05 * expected[ch] + 200) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StagedScanArea,
    ::testing::Values(
        LineCase{"ZK58", "libZK58.so", "ZK58", "zk58-65", false, 900, 0.2f, 0.2f, 0.7f, 0.6f},
        LineCase{"ZM41QK", "libZM41QK.so", "ZM41QK", "zm41qk-44", false, 1800, 0.2f, 0.2f, 0.5f, 0.45f},
        LineCase{"ZT71", "libZT71.so", "ZT71", "zt71-58", false, 1000, 0.2f, 0.2f, 0.7f, 0.6f},
        LineCase{"HX", "libHXZM41QK.so", "HXZM41QK", "hx-93", true, 1000, 0.3f, 0.2f, 0.8f, 0.6f}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
