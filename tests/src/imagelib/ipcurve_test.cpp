// The tone curve: interpolation, tables, buffers and raw files (whole, streamed, failing).
#include "ipcurve.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "ipcore.h"
#include "iptestutil.h"

namespace {

// Adds the points in the order given, so a list that is not ascending also exercises the ordering
// done by AddPoint.
IP_Curve CurveOf(std::initializer_list<IP_CurvePos> points) {
  IP_Curve c;
  for (const IP_CurvePos &p : points) c.AddPoint(p);
  return c;
}

// A file that cannot be opened gives an empty vector, not an error, so callers compare the size or
// the content.
std::vector<char> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

struct MapCase {
  const char *name;
  std::vector<IP_CurvePos> points;
  // Cast to uint8_t before the call, so it must lie in 0..255.
  int in;
  int expect8;
};

class CurveMap8Test : public ::testing::TestWithParam<MapCase> {};

TEST_P(CurveMap8Test, MapsTheSample) {
  IP_Curve c;
  for (const IP_CurvePos &p : GetParam().points) c.AddPoint(p);
  EXPECT_EQ(c.Map8(static_cast<uint8_t>(GetParam().in)), GetParam().expect8);
}

// With three points the sample 128 sits on the middle one, so the result is that point's y,
// clamped to 0..255: 400 gives 255 and -60 gives 0. OwnCoordinates has a line that ends beyond the
// 8-bit range: 255 × 300 / 400 = 191.25, cut to 191. Fewer than two points define no curve and
// give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurveMap8Test,
    ::testing::Values(MapCase{"Parabola", {{0, 0}, {128, 192}, {255, 255}}, 128, 192},
                      MapCase{"RisesAboveTheRange", {{0, 0}, {128, 400}, {255, 255}}, 128, 255},
                      MapCase{"FallsBelowTheFirstPoint", {{0, 0}, {128, -60}, {255, 255}}, 128, 0},
                      MapCase{"OwnCoordinates", {{0, 0}, {400, 300}}, 255, 191},
                      MapCase{"NoPoints", {}, 200, 0}, MapCase{"OnePoint", {{10, 200}}, 200, 0},
                      MapCase{"FallingLine", {{0, 255}, {255, 0}}, 0, 255}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Curve, TwoPointIdentityMapsEverySampleToItself) {
  IP_Curve c8 = CurveOf({{0, 0}, {255, 255}});
  for (int v = 0; v < 256; ++v) ASSERT_EQ(c8.Map8(static_cast<uint8_t>(v)), v) << v;
  IP_Curve c16 = CurveOf({{0, 0}, {65535, 65535}});
  for (int v = 0; v < 65536; ++v) ASSERT_EQ(c16.Map16(static_cast<uint16_t>(v)), v) << v;
}

TEST(Curve, EqualXReplacesYAndPointsStayAscending) {
  // The points come in out of order, and the later (128, 192) must overwrite (128, 10) instead of
  // adding a fourth point.
  IP_Curve c = CurveOf({{255, 255}, {0, 0}, {128, 10}});
  c.AddPoint({128, 192});
  ASSERT_EQ(c.Points().size(), 3u);
  EXPECT_EQ(c.Points()[0].x, 0);
  EXPECT_EQ(c.Points()[1].y, 192);
  EXPECT_EQ(c.Points()[2].x, 255);
  EXPECT_DOUBLE_EQ(c.GetValue(128), 192);
  EXPECT_EQ(IP_Curve().GetValue(5), 0);
}

TEST(CurveBuffer, ChannelOneChangesOnlyGreen) {
  IP_Curve c = CurveOf({{0, 255}, {255, 0}});
  std::vector<uint8_t> px = {10, 20, 30, 40, 50, 60};
  // Channel 1 inverts the middle sample of each pixel only: 255 - 20 = 235 and 255 - 50 = 205.
  // Channel 3, used below for 16 bits, inverts all three.
  ASSERT_TRUE(c.ApplyToBuffer8(2, 1, px.data(), 1));
  EXPECT_EQ(px, (std::vector<uint8_t>{10, 235, 30, 40, 205, 60}));
  std::vector<uint16_t> px16 = {10, 20, 30, 40, 50, 60};
  ASSERT_TRUE(CurveOf({{0, 65535}, {65535, 0}}).ApplyToBuffer16(2, 1, px16.data(), 3));
  EXPECT_EQ(px16, (std::vector<uint16_t>{65525, 65515, 65505, 65495, 65485, 65475}));
}

TEST(CurveBuffer, NoPointsOrUnknownChannelChangesNothing) {
  std::vector<uint8_t> px = {1, 2, 3};
  EXPECT_FALSE(IP_Curve().ApplyToBuffer8(1, 1, px.data(), 3));
  // Channel 4 is beyond the three channels and the "all" value 3, so the call is refused before a
  // sample changes.
  EXPECT_FALSE(CurveOf({{0, 255}, {255, 0}}).ApplyToBuffer8(1, 1, px.data(), 4));
  EXPECT_EQ(px, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(CurveOf({{9, 9}}).ApplyToBuffer8(1, 1, px.data(), 3));  // one point: all 0
  EXPECT_EQ(px, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(CurveBuffer, LargeBufferInBandsEqualsTheTable) {
  IP_Curve c = CurveOf({{0, 0}, {100, 160}, {255, 255}});
  // Both sides are odd, so the rows do not split evenly into bands. The expected buffer is mapped
  // sample by sample through Map8 before the call, which exposes rows that a band misses.
  const int w = 1031, h = 777;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7919 >> 3);
  std::vector<uint8_t> expect = px;
  for (uint8_t &v : expect) v = static_cast<uint8_t>(c.Map8(v));
  ASSERT_TRUE(c.ApplyToBuffer8(w, h, px.data(), 3));
  EXPECT_EQ(px, expect);
}

// Raw files, with the program's large work buffer reserved (untouched pages cost nothing).
class CurveFileTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Pointer and size are saved before the assertion on the allocation, because GoogleTest runs
    // TearDown even when SetUp fails, and TearDown writes them back.
    saved_ = IPCore().largeWorkBuffer;
    savedSize_ = IPCore().largeWorkBufferSize;
    buffer_ = static_cast<uint8_t *>(std::malloc(kLargeWorkBufferSize));
    ASSERT_NE(buffer_, nullptr);
    IPCore().largeWorkBuffer = buffer_;
    IPCore().largeWorkBufferSize = kLargeWorkBufferSize;
  }
  void TearDown() override {
    // The shared pointer is put back before the free, so IPCore() is not left with a released
    // buffer. The free goes through buffer_, so a test may set largeWorkBuffer to null without
    // losing the memory.
    IPCore().largeWorkBuffer = saved_;
    IPCore().largeWorkBufferSize = savedSize_;
    std::free(buffer_);
    TempFolderTest::TearDown();
  }
  // Only the given file is in the folder: no temporary is left.
  void ExpectOnlyFile(const std::string &path) {
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().string(), path);
      ++n;
    }
    // An empty folder would pass the loop above, so the count also demands that the file itself
    // still exists.
    EXPECT_EQ(n, 1);
  }
  uint8_t *buffer_ = nullptr;
  uint8_t *saved_ = nullptr;
  size_t savedSize_ = 0;
};

// Maps v to 255 - v. Applied twice it restores the input, so a doubled pass would show up as an
// unchanged file.
const IP_Curve kInvert8 = CurveOf({{0, 255}, {255, 0}});

TEST_F(CurveFileTest, EightBitWholeAndStreamedGiveTheMappedFile) {
  const int w = 50, h = 40;
  std::string bytes(w * h * 3, '\0');
  // 251 shares no factor with 3, so the pattern drifts against the channels and each channel meets
  // every value from 0 to 250.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  // The first pass has the work buffer and handles the file whole; the second takes it away, which
  // forces streaming. Write puts the original bytes back before each pass.
  for (bool withBuffer : {true, false}) {
    std::string path = Write("img.raw", bytes);
    if (!withBuffer) IPCore().largeWorkBuffer = nullptr;
    ASSERT_TRUE(kInvert8.ApplyToRawFile8(w, h, path.c_str(), 0)) << withBuffer;
    std::vector<char> got = ReadAll(path);
    ASSERT_EQ(got.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
      ASSERT_EQ(static_cast<uint8_t>(got[i]),
                i % 3 == 0 ? 255 - static_cast<uint8_t>(bytes[i]) : static_cast<uint8_t>(bytes[i]))
          << i;
    ExpectOnlyFile(path);
  }
}

TEST_F(CurveFileTest, SixteenBitFileOfTheLimitIsStreamedInPlace) {
  // 7168 x 5120 pixels x 6 bytes = 0xD200000 bytes: not below the limit, so streamed.
  const int w = 7168, h = 5120;
  const size_t samples = static_cast<size_t>(w) * h * 3;
  ASSERT_EQ(samples * 2, 0xD200000u);
  std::string path = Path("big.raw");
  {
    std::vector<uint16_t> px(samples);
    // The odd multiplier makes the low 16 bits run through all 65536 values before they repeat.
    for (size_t i = 0; i < samples; ++i) px[i] = static_cast<uint16_t>(i * 40503u);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char *>(px.data()), samples * 2);
  }
  ASSERT_TRUE(CurveOf({{0, 65535}, {65535, 0}}).ApplyToRawFile16(w, h, path.c_str(), 3));
  std::ifstream in(path, std::ios::binary);
  std::vector<uint16_t> got(samples);
  in.read(reinterpret_cast<char *>(got.data()), samples * 2);
  ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(samples * 2));
  // A step of 9973 is no multiple of 3, so the sampled checks visit all three channels; the very
  // last sample is checked separately for a cut-off tail.
  for (size_t i = 0; i < samples; i += 9973)
    ASSERT_EQ(got[i], 65535 - static_cast<uint16_t>(i * 40503u)) << i;
  EXPECT_EQ(got.back(), 65535 - static_cast<uint16_t>((samples - 1) * 40503u));
  ExpectOnlyFile(path);
}

TEST_F(CurveFileTest, MissingShortOrUnwritableFileGivesFalseAndLeavesItUnchanged) {
  EXPECT_FALSE(kInvert8.ApplyToRawFile8(4, 4, Path("missing.raw").c_str(), 3));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  // 47 bytes, one less than the 48 needed by both calls below: 4 × 4 × 3 at 8 bits and 2 × 4 × 3 ×
  // 2 at 16 bits.
  std::string shortBytes(4 * 4 * 3 - 1, 'x');
  std::string path = Write("short.raw", shortBytes);
  EXPECT_FALSE(kInvert8.ApplyToRawFile8(4, 4, path.c_str(), 3));
  EXPECT_FALSE(kInvert8.ApplyToRawFile16(2, 4, path.c_str(), 3));
  EXPECT_EQ(ReadAll(path), std::vector<char>(shortBytes.begin(), shortBytes.end()));
  ExpectOnlyFile(path);
  std::filesystem::remove(path);

  // A write that fails half-way (a file size limit below the image).
  std::string bytes(200 * 200 * 3, 'y');
  path = Write("limited.raw", bytes);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process; when it is ignored, the
  // write fails with an error that the code under test can report.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again afterwards. 65536 lies below the
  // 120000 bytes of the image, which was written before the limit applied.
  small.rlim_cur = 65536;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool result = kInvert8.ApplyToRawFile8(200, 200, path.c_str(), 3);
  // Limit and handler are restored before the expectations, so neither a failure report nor a
  // later test runs under them.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(result);
  EXPECT_EQ(ReadAll(path), std::vector<char>(bytes.begin(), bytes.end()));
  ExpectOnlyFile(path);
}

TEST_F(CurveFileTest, ReadOnlyFolderGivesFalse) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  std::string bytes(12, 'z');
  std::string path = Write("ro.raw", bytes);
  // Without write permission on the folder no entry can be created or renamed in it, although the
  // file keeps its own mode.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  bool result = kInvert8.ApplyToRawFile8(2, 2, path.c_str(), 3);
  // Restored before the checks, since the file could not be deleted from a folder without write
  // permission.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  EXPECT_FALSE(result);
  EXPECT_EQ(ReadAll(path), std::vector<char>(bytes.begin(), bytes.end()));
}

}  // namespace
