// The orientation grid and the raw-file transforms: grid permutations, each transform
// against a reference permutation through all three paths (whole file in memory, rows
// written one by one, single pixels through temp.raw), and failures that must leave the
// original file and its size untouched.
#include "orientgrid.h"
#include "msgbox.h"
#include "tavroglobals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TempFolder {
 public:
  TempFolder() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char &c : name)
      if (c == '/') c = '_';
    path_ = fs::temp_directory_path() / ("tavro_orient_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<uint8_t> ReadFile(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path &p, const std::vector<uint8_t> &data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A picture whose pixels are the letters of `rows` (rows separated by '/'), each pixel a
// distinct value in every byte of its bpp bytes.
std::vector<uint8_t> Picture(const std::string &rows, int bpp) {
  std::vector<uint8_t> data;
  for (char c : rows) {
    if (c == '/' || c == ' ') continue;
    for (int i = 0; i < bpp; ++i) data.push_back(static_cast<uint8_t>((c - 'a' + 1) * 16 + i));
  }
  return data;
}

// The letters of a picture file back, rows of `width` pixels separated by '/'.
std::string Letters(const std::vector<uint8_t> &data, int width, int bpp) {
  std::string s;
  for (size_t p = 0; p * bpp < data.size(); ++p) {
    if (p > 0 && p % width == 0) s += '/';
    s += static_cast<char>('a' + data[p * bpp] / 16 - 1);
  }
  return s;
}

using Member = bool (*)(int *, int *, const fs::path &, std::atomic<int> *);

// The transforms' scratch space and work folder, as start-up sets them.
void UseScratch(std::vector<uint8_t> &buffer, const fs::path &work) {
  SharedImageBuffer = buffer.data();
  SharedImageBufferSize = buffer.size();
  WorkFolder = work;
}

void ResetScratch() {
  SharedImageBuffer = nullptr;
  SharedImageBufferSize = kSharedImageBufferSize;
  WorkFolder.clear();
}

enum class Route { Whole, Rows, TempFile };
const char *RouteName(Route r) {
  return r == Route::Whole ? "Whole" : r == Route::Rows ? "Rows" : "TempFile";
}

// A work buffer that sends a picture of `size` bytes, output rows of `rowBytes`,
// down the chosen path.
uint64_t BufferSizeFor(Route route, uint64_t size, uint64_t rowBytes) {
  switch (route) {
    case Route::Whole: return size * 2 + 2;
    case Route::Rows: return size + rowBytes + 1;  // size >= half of it, size < it - R
    case Route::TempFile: return size;
  }
  return 0;
}

struct TransformCase {
  const char *name;
  Member member;
  int bpp;
  const char *expected;  // the 3 x 2 picture "abc/def" afterwards
  int width, height;     // the sizes afterwards
};

const TransformCase kTransforms[] = {
    {"RotateRight", OrientGrid::RawRotateRight, 6, "da/eb/fc", 2, 3},
    {"RotateLeft", OrientGrid::RawRotateLeft, 6, "cf/be/ad", 2, 3},
    {"Rotate180", OrientGrid::RawRotate180, 6, "fed/cba", 3, 2},
    {"MirrorLeftRight", OrientGrid::RawMirrorLeftRight, 6, "cba/fed", 3, 2},
    {"MirrorTopBottom", OrientGrid::RawMirrorTopBottom, 6, "def/abc", 3, 2},
    {"TransposeAnti", OrientGrid::RawTransposeAnti, 6, "fc/eb/da", 2, 3},
    // The scanning side's quarter turns: grey 8-bit and grey 16-bit keep the sizes they
    // are given, RGB 8-bit swaps them.
    {"TransformA_Grey8", OrientGrid::RawTransformA, 1, "cf/be/ad", 3, 2},
    {"TransformB_Rgb8", OrientGrid::RawTransformB, 3, "cf/be/ad", 2, 3},
    {"TransformC_Grey16", OrientGrid::RawTransformC, 2, "cf/be/ad", 3, 2},
};

void PrintTo(const TransformCase &c, std::ostream *os) {
  *os << c.name;
}
void PrintTo(Route r, std::ostream *os) {
  *os << RouteName(r);
}

class RawTransformTest : public ::testing::TestWithParam<std::tuple<TransformCase, Route>> {
 protected:
  void TearDown() override { ResetScratch(); }
  std::vector<uint8_t> buffer_;
};

TEST_P(RawTransformTest, MatchesReferencePermutation) {
  const auto &[c, route] = GetParam();
  TempFolder dir;
  const fs::path file = dir.path() / "scan.raw";
  WriteFile(file, Picture("abc/def", c.bpp));
  const uint64_t size = 6ull * c.bpp;
  const uint64_t rowBytes = static_cast<uint64_t>(std::string(c.expected).find('/')) * c.bpp;
  buffer_.assign(BufferSizeFor(route, size, rowBytes), 0);
  UseScratch(buffer_, dir.path());

  int width = 3, height = 2;
  std::atomic<int> progress{-1};
  ASSERT_TRUE(c.member(&width, &height, file, &progress));
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(progress, 100);
  const int outWidth = static_cast<int>(rowBytes / c.bpp);
  EXPECT_EQ(Letters(ReadFile(file), outWidth, c.bpp), c.expected);
  // Every byte of every pixel moved together.
  EXPECT_EQ(ReadFile(file), Picture(c.expected, c.bpp));
  EXPECT_FALSE(fs::exists(dir.path() / "temp.raw"));
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RawTransformTest,
                         ::testing::Combine(::testing::ValuesIn(kTransforms),
                                            ::testing::Values(Route::Whole, Route::Rows, Route::TempFile)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  RouteName(std::get<1>(info.param));
                         });

// Tests that set the scratch space themselves.
class RawTransformInput : public ::testing::Test {
 protected:
  void TearDown() override { ResetScratch(); }
};
using OrientGridTest = RawTransformInput;

class RawTransformFailureTest : public ::testing::TestWithParam<Route> {
 protected:
  void TearDown() override { ResetScratch(); }
};

// The temporary output cannot be created (its folder does not exist): the original keeps
// its bytes, the sizes keep their values, the status says so; the in-memory paths show
// the member's message after all retries.
TEST_P(RawTransformFailureTest, FailedWriteLeavesOriginalIntact) {
  const Route route = GetParam();
  TempFolder dir;
  const fs::path file = dir.path() / "scan.raw";
  const std::vector<uint8_t> original = Picture("abc/def", 6);
  WriteFile(file, original);
  std::vector<uint8_t> buffer(BufferSizeFor(route, 36, 12));
  tavro::msgbox::Recorder recorder;
  UseScratch(buffer, dir.path() / "missing");
  int width = 3, height = 2;
  EXPECT_FALSE(OrientGrid::RawRotateLeft(&width, &height, file, nullptr));
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(ReadFile(file), original);
  const std::vector<tavro::msgbox::Request> shown = recorder.Requests();
  if (route == Route::TempFile) {
    EXPECT_TRUE(shown.empty());
  } else {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, route == Route::Whole ? "open file failed 11" : "open file failed 12");
    EXPECT_EQ(shown[0].caption, "Message");
    EXPECT_EQ(shown[0].style, tavro::msgbox::kOk);
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RawTransformFailureTest,
                         ::testing::Values(Route::Whole, Route::Rows, Route::TempFile),
                         [](const auto &info) { return std::string(RouteName(info.param)); });

TEST_F(RawTransformInput, MissingShortOrNoBufferChangesNothing) {
  TempFolder dir;
  std::vector<uint8_t> buffer(1024);
  UseScratch(buffer, dir.path());
  int width = 3, height = 2;
  EXPECT_FALSE(OrientGrid::RawRotateRight(&width, &height, dir.path() / "none.raw", nullptr));

  // A file shorter than its stated size is not turned into a picture of garbage.
  const fs::path file = dir.path() / "short.raw";
  std::vector<uint8_t> shortData = Picture("abc/de", 6);
  WriteFile(file, shortData);
  EXPECT_FALSE(OrientGrid::RawRotateRight(&width, &height, file, nullptr));
  EXPECT_EQ(ReadFile(file), shortData);

  SharedImageBuffer = nullptr;
  WriteFile(file, Picture("abc/def", 6));
  EXPECT_FALSE(OrientGrid::RawRotateRight(&width, &height, file, nullptr));
  EXPECT_EQ(ReadFile(file), Picture("abc/def", 6));
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  ResetScratch();
}

// The infrared turn leaves the global raw-image size to the RGB turn that follows it.
TEST_F(RawTransformInput, TransformAThenBSwapsTheSizeOnce) {
  TempFolder dir;
  std::vector<uint8_t> buffer(1024);
  UseScratch(buffer, dir.path());
  WriteFile(dir.path() / "ir.raw", Picture("abc/def", 1));
  WriteFile(dir.path() / "rgb.raw", Picture("abc/def", 3));
  int rawWidth = 3, rawHeight = 2;
  ASSERT_TRUE(OrientGrid::RawTransformA(&rawWidth, &rawHeight, dir.path() / "ir.raw", nullptr));
  EXPECT_EQ(rawWidth, 3);
  EXPECT_EQ(rawHeight, 2);
  ASSERT_TRUE(OrientGrid::RawTransformB(&rawWidth, &rawHeight, dir.path() / "rgb.raw", nullptr));
  EXPECT_EQ(rawWidth, 2);
  EXPECT_EQ(rawHeight, 3);
  EXPECT_EQ(Letters(ReadFile(dir.path() / "ir.raw"), 2, 1), "cf/be/ad");
  ResetScratch();
}

// A transform of the file "temp.raw" itself must not write its result over its input.
TEST_F(RawTransformInput, FileNamedTempRawInTheWorkFolder) {
  TempFolder dir;
  std::vector<uint8_t> buffer(1024);
  UseScratch(buffer, dir.path());
  const fs::path file = dir.path() / "temp.raw";
  WriteFile(file, Picture("abc/def", 6));
  int width = 3, height = 2;
  ASSERT_TRUE(OrientGrid::RawMirrorLeftRight(&width, &height, file, nullptr));
  EXPECT_EQ(Letters(ReadFile(file), 3, 6), "cba/fed");
  ResetScratch();
}

// The work folder on another file system than the raw file: the result still replaces
// the original by a rename of a complete copy.
TEST_F(RawTransformInput, WorkFolderOnAnotherFileSystem) {
  std::error_code ec;
  const fs::path work = fs::path("/dev/shm") / ("tavro_orient_work_" + std::to_string(::getpid()));
  if (!fs::create_directories(work, ec) || ec) GTEST_SKIP() << "no second file system";
  TempFolder dir;
  std::vector<uint8_t> buffer(1024);
  UseScratch(buffer, work);
  const fs::path file = dir.path() / "scan.raw";
  WriteFile(file, Picture("abc/def", 6));
  int width = 3, height = 2;
  EXPECT_TRUE(OrientGrid::RawRotateRight(&width, &height, file, nullptr));
  EXPECT_EQ(Letters(ReadFile(file), 2, 6), "da/eb/fc");
  EXPECT_FALSE(fs::exists(work / "temp.raw"));
  EXPECT_FALSE(fs::exists(dir.path() / "scan.raw.part"));
  ResetScratch();
  fs::remove_all(work, ec);
}

std::vector<int> Grid(const OrientGrid &g) {
  return std::vector<int>(g.Cells(), g.Cells() + 9);
}

TEST_F(OrientGridTest, PermutationsOfTheStartingGrid) {
  struct Case {
    const char *name;
    void (*apply)(OrientGrid &);
    std::vector<int> expected;
  } cases[] = {
      {"start", [](OrientGrid &) {}, {6, 1, 8, 7, 5, 3, 2, 9, 4}},
      {"RotateL", [](OrientGrid &g) { g.RotateL(); }, {8, 3, 4, 1, 5, 9, 6, 7, 2}},
      {"RotateR", [](OrientGrid &g) { g.RotateR(); }, {2, 7, 6, 9, 5, 1, 4, 3, 8}},
      {"MirrorX", [](OrientGrid &g) { g.MirrorX(); }, {2, 9, 4, 7, 5, 3, 6, 1, 8}},
      {"MirrorY", [](OrientGrid &g) { g.MirrorY(); }, {8, 1, 6, 3, 5, 7, 4, 9, 2}},
      {"RotateL_twice",
       [](OrientGrid &g) {
         g.RotateL();
         g.RotateL();
       },
       {4, 9, 2, 3, 5, 7, 8, 1, 6}},
      {"MirrorX_MirrorY",
       [](OrientGrid &g) {
         g.MirrorX();
         g.MirrorY();
       },
       {4, 9, 2, 3, 5, 7, 8, 1, 6}},
  };
  for (const auto &c : cases) {
    OrientGrid g;
    c.apply(g);
    EXPECT_EQ(Grid(g), c.expected) << c.name;
  }
}

// The operations done on the preview select the one transform of the raw file.
TEST_F(OrientGridTest, ApplyToRawFileReplaysTheOperations) {
  struct Case {
    const char *name;
    void (*apply)(OrientGrid &);
    bool changed;
    const char *expected;
    int width, height;
  } cases[] = {
      {"fresh", [](OrientGrid &) {}, false, "abc/def", 3, 2},
      {"left_then_right",
       [](OrientGrid &g) {
         g.RotateL();
         g.RotateR();
       },
       false, "abc/def", 3, 2},
      {"mirror_twice",
       [](OrientGrid &g) {
         g.MirrorY();
         g.MirrorY();
       },
       false, "abc/def", 3, 2},
      {"MirrorY", [](OrientGrid &g) { g.MirrorY(); }, true, "cba/fed", 3, 2},
      {"MirrorX", [](OrientGrid &g) { g.MirrorX(); }, true, "def/abc", 3, 2},
      {"half_turn",
       [](OrientGrid &g) {
         g.RotateR();
         g.RotateR();
       },
       true, "fed/cba", 3, 2},
      {"RotateR", [](OrientGrid &g) { g.RotateR(); }, true, "da/eb/fc", 2, 3},
      {"RotateL", [](OrientGrid &g) { g.RotateL(); }, true, "cf/be/ad", 2, 3},
      {"anti_diagonal",
       [](OrientGrid &g) {
         g.RotateL();
         g.MirrorY();
       },
       true, "fc/eb/da", 2, 3},
      {"main_diagonal",
       [](OrientGrid &g) {
         g.RotateL();
         g.MirrorX();
       },
       true, "ad/be/cf", 2, 3},
      {"three_lefts",
       [](OrientGrid &g) {
         g.RotateL();
         g.RotateL();
         g.RotateL();
       },
       true, "da/eb/fc", 2, 3},
  };
  TempFolder dir;
  std::vector<uint8_t> buffer(1024);
  UseScratch(buffer, dir.path());
  for (const auto &c : cases) {
    const fs::path file = dir.path() / "scan.raw";
    WriteFile(file, Picture("abc/def", 6));
    const auto before = fs::last_write_time(file);
    OrientGrid g;
    c.apply(g);
    int width = 3, height = 2;
    EXPECT_EQ(g.ApplyToRawFile(&width, &height, file), c.changed) << c.name;
    EXPECT_EQ(Letters(ReadFile(file), width, 6), c.expected) << c.name;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
    if (!c.changed) {
      EXPECT_EQ(fs::last_write_time(file), before) << c.name;
    }
  }
  ResetScratch();
}

// A larger picture through the three paths gives the same bytes.
TEST_F(OrientGridTest, PathsAgreeOnALargerPicture) {
  TempFolder dir;
  const int w = 37, h = 23;
  std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 6);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::vector<std::vector<uint8_t>> results;
  for (Route route : {Route::Whole, Route::Rows, Route::TempFile}) {
    for (Member m : {OrientGrid::RawRotateRight, OrientGrid::RawTransposeAnti, OrientGrid::RawRotate180}) {
      const fs::path file = dir.path() / "big.raw";
      WriteFile(file, picture);
      std::vector<uint8_t> buffer(
          BufferSizeFor(route, picture.size(), static_cast<uint64_t>(std::max(w, h)) * 6));
      UseScratch(buffer, dir.path());
      int width = w, height = h;
      ASSERT_TRUE(m(&width, &height, file, nullptr)) << RouteName(route);
      results.push_back(ReadFile(file));
    }
  }
  ResetScratch();
  for (size_t i = 3; i < results.size(); ++i) EXPECT_EQ(results[i], results[i % 3]) << i;
}

// The temporary-file path of the quarter turns gathers as many output rows as the work
// buffer holds from one sweep over the input. Every buffer size, from a single output row
// to nearly the whole picture, gives the picture the in-memory path gives.
struct BandCase {
  const char *name;
  Member member;
  int bpp;
};

const BandCase kBandTurns[] = {
    {"RotateRight_Rgb16", OrientGrid::RawRotateRight, 6},
    {"RotateLeft_Rgb16", OrientGrid::RawRotateLeft, 6},
    {"TransposeAnti_Rgb16", OrientGrid::RawTransposeAnti, 6},
    {"TransformA_Grey8", OrientGrid::RawTransformA, 1},
    {"TransformB_Rgb8", OrientGrid::RawTransformB, 3},
    {"TransformC_Grey16", OrientGrid::RawTransformC, 2},
};

void PrintTo(const BandCase &c, std::ostream *os) {
  *os << c.name;
}

class RawTurnBandTest : public ::testing::TestWithParam<BandCase> {
 protected:
  void TearDown() override { ResetScratch(); }
};

TEST_P(RawTurnBandTest, EveryBufferSizeGivesTheInMemoryPicture) {
  const BandCase &c = GetParam();
  constexpr int kW = 37, kH = 23;  // output rows of kH pixels
  std::vector<uint8_t> picture(static_cast<size_t>(kW) * kH * c.bpp);
  uint32_t seed = 99;
  for (uint8_t &b : picture) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  TempFolder dir;
  const fs::path file = dir.path() / "scan.raw";
  const uint64_t size = picture.size(), rowBytes = static_cast<uint64_t>(kH) * c.bpp;
  const auto turn = [&](uint64_t bufferSize, std::vector<uint8_t> *result) {
    WriteFile(file, picture);
    std::vector<uint8_t> buffer(bufferSize);
    UseScratch(buffer, dir.path());
    int width = kW, height = kH;
    std::atomic<int> progress{-1};
    const bool ok = c.member(&width, &height, file, &progress);
    ResetScratch();
    *result = ReadFile(file);
    return ok && progress == 100;
  };
  std::vector<uint8_t> inMemory;
  ASSERT_TRUE(turn(BufferSizeFor(Route::Whole, size, rowBytes), &inMemory));
  ASSERT_NE(inMemory, picture);
  // One output row exactly (pixels read one by one), one row and one pixel, then bands
  // of 2, 3, 7 and 22 rows of the 37.
  for (uint64_t bufferSize : {rowBytes, rowBytes + c.bpp, 2 * (rowBytes + c.bpp), 3 * (rowBytes + c.bpp) + 5,
                              7 * (rowBytes + c.bpp), size / 2 + rowBytes}) {
    if (bufferSize >= size) continue;  // would take another path
    std::vector<uint8_t> result;
    ASSERT_TRUE(turn(bufferSize, &result)) << bufferSize;
    EXPECT_EQ(result, inMemory) << "buffer of " << bufferSize << " bytes";
    EXPECT_FALSE(fs::exists(dir.path() / "temp.raw"));
  }
}

INSTANTIATE_TEST_SUITE_P(TempFile, RawTurnBandTest, ::testing::ValuesIn(kBandTurns),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
