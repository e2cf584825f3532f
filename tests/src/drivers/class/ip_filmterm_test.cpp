// The film-term service: folder selection, the list, the generic film term on raw files
// and the automatic crop of raw images.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "ip_filmterm.h"
#include "ip_rawfile.h"
#include "test_images.h"

namespace tavro::drvimg {
namespace {

using test::Rgb;

// A film-term file whose tables are R: 65535 - v, G: v / 2, B: v.
void WriteFilmTerm(const std::filesystem::path &path, const std::string &name) {
  // Writes 65536 triplets, sixteen to a line, as one list that the semicolon after the last line
  // closes. The stream is closed on return, so the file is complete when the test reads it.
  std::ofstream f(path);
  f << "ModelName ZK58;\nFilmClass NEG;\nFilmName " << name << ";\nFilmLut";
  for (int v = 0; v < 65536; ++v)
    f << ' ' << 65535 - v << ',' << v / 2 << ',' << v << (v % 16 == 15 ? "\n" : "");
  f << ";\n";
}

// The folder patterns are relative paths and the job and list are reached through free functions,
// so the fixture gives each test its own working folder and clears the shared state afterwards.
class FilmTerms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::TempFolder("filmterms");
    here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    // The working folder belongs to the whole process; left changed, it would redirect the
    // relative paths of later tests.
    std::filesystem::current_path(here);
    ClearFilmTermList();
    SetRawJob(0, 0, 8, 1, 0, nullptr, 0);
  }
  // Returns the whole file as bytes. A file that cannot be opened gives an empty vector, so
  // callers compare the size or the content.
  std::vector<uint8_t> Read(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  std::filesystem::path dir, here;
};

TEST_F(FilmTerms, FolderSelection) {
  const struct {
    int code;
    const char *pattern;
    int modelClass;
  } cases[] = {{58, "./data/ZT71/*.ft", 5}, {0, "./data/ZK58/*.ft", 4}, {57, "./data/ZK58/*.ft", 4}};
  for (const auto &c : cases) {
    // The cancel flag is raised first, so the check below shows that choosing a folder clears it.
    RawJob().cancel = 1;
    RawJob().filmKindIndex = 1;
    EXPECT_EQ(SelectFilmTermFolder(c.code), 2) << c.code;
    EXPECT_EQ(FilmTermPattern(), c.pattern) << c.code;
    EXPECT_EQ(FilmTermModelClass(), c.modelClass) << c.code;
    EXPECT_EQ(RawJob().cancel.load(), 0);
  }
}

TEST_F(FilmTerms, ListAndGenericProfile) {
  std::filesystem::create_directories("data/ZK58");
  WriteFilmTerm("data/ZK58/a_negative.ft", "generic NEGATIVE");
  WriteFilmTerm("data/ZK58/b_grey.ft", "Generic B&W");
  WriteFilmTerm("data/ZK58/c_lower.ft", "generic b&w");
  // The name matches the pattern but the reader refuses the unknown keyword. The file therefore
  // counts among the four names and not among the three loaded terms, while notes.txt is in
  // neither.
  std::ofstream("data/ZK58/d_broken.ft") << "FilmSpeed 100;\n";
  std::ofstream("data/ZK58/notes.txt") << "x";
  SelectFilmTermFolder(0);
  ASSERT_TRUE(LoadFilmTermList());
  EXPECT_EQ(FilmTermNames().size(), 4u);
  ASSERT_EQ(FilmTermList().size(), 3u) << "the broken file is skipped";
  EXPECT_FALSE(FilmTermList()[0]->IsGrey());
  EXPECT_TRUE(FilmTermList()[1]->IsGrey());
  EXPECT_FALSE(FilmTermList()[2]->IsGrey()) << "the grey name is compared exactly";
  EXPECT_EQ(FilmTermList()[0]->Table(0)[65535], 0);
  EXPECT_EQ(FilmTermList()[0]->Table(1)[1000], 500);

  // 16 bits: every sample through its channel's table; 65535 through the last entry.
  const int w = 3, h = 2;
  // Six pixels of three samples, with both ends of the range in the first two pixels.
  std::vector<uint16_t> img = {0, 0, 0, 65535, 65535, 65535, 100, 200, 300, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  test::WriteBytes("in16.raw", std::vector<uint8_t>(reinterpret_cast<uint8_t *>(img.data()),
                                                    reinterpret_cast<uint8_t *>(img.data() + img.size())));
  SetRawJob(w, h, 16, 1, 0, nullptr, 0);
  ASSERT_TRUE(ApplyGenericFilmTerm("in16.raw", "out16.raw", false));
  const auto out = Read("out16.raw");
  ASSERT_EQ(out.size(), img.size() * 2);
  const auto *o = reinterpret_cast<const uint16_t *>(out.data());
  // Samples 0, 3, 4, 5 and 7 are red, red, green, blue and green: 0 becomes 65535 - 0, 65535
  // becomes 0, 65535 / 2 gives 32767, blue stays, and 200 is halved to 100.
  EXPECT_EQ(o[0], 65535);
  EXPECT_EQ(o[3], 0);
  EXPECT_EQ(o[4], 32767);
  EXPECT_EQ(o[5], 65535);
  EXPECT_EQ(o[7], 100);
  EXPECT_FALSE(ApplyGenericFilmTerm("in16.raw", "none.raw", true)) << "no Default Negative";
  RawJob().filmKindIndex = 0;
  EXPECT_FALSE(ApplyGenericFilmTerm("in16.raw", "none.raw", false)) << "no Generic Positive";

  // 8 bits: entry at v x 256, divided by 256.
  RawJob().filmKindIndex = 1;
  SetRawJob(2, 1, 8, 1, 0, nullptr, 0);
  test::WriteBytes("in8.raw", {10, 20, 30, 255, 128, 0});
  ASSERT_TRUE(ApplyGenericFilmTerm("in8.raw", "out8.raw", false));
  // Red 10 looks up entry 2560, which holds 62975, and 62975 / 256 gives 245. Green 128 looks up
  // entry 32768, which holds 16384 and gives 64. The fractions are dropped.
  EXPECT_EQ(Read("out8.raw"), (std::vector<uint8_t>{245, 10, 30, 0, 64, 0}));

  // A cancelled job fails before an output file is left behind.
  CancelRawJob();
  EXPECT_FALSE(ApplyGenericFilmTerm("in8.raw", "cancelled.raw", false));
  EXPECT_FALSE(std::filesystem::exists("cancelled.raw"));
  EXPECT_EQ(Read("in8.raw"), (std::vector<uint8_t>{10, 20, 30, 255, 128, 0})) << "the input never changes";
}

TEST_F(FilmTerms, AutoCropOfRawFiles) {
  const int w = 300, h = 200;
  CIP_RawImg img;
  test::MakeImage(img, 8, w, h, Rgb{3, 3, 3});
  test::FillRect(img, 40, 30, 260, 170, Rgb{150, 120, 100});
  // Stripes three pixels wide, one every seven, give the picture area detail in all its height;
  // the border stays an even near-black.
  for (int x = 40; x < 260; x += 7) test::FillRect(img, x, 30, x + 3, 170, Rgb{60, 160, 40});
  test::WriteBytes("frame.raw", std::vector<uint8_t>(img.data, img.data + img.dataSize));
  SetRawJob(w, h, 8, 0, 0, nullptr, 0);
  RawJob().engine.dataFolder = dir / "data";
  ASSERT_TRUE(AutoCropRawFile("frame.raw", 0));
  ASSERT_EQ(CropList().size(), 1u);
  // Entries 0 and 2 are the left and right edges, here 40 and 260, found to within six pixels.
  EXPECT_NEAR(CropList()[0][0], 40, 6);
  EXPECT_NEAR(CropList()[0][2], 260, 6);
  EXPECT_EQ(CropList()[0][4], 0);
  EXPECT_EQ(CropList()[0][6], 2);
  EXPECT_FALSE(AutoCropRawFile("missing.raw", 0));

  const auto before = Read("frame.raw");
  // With holder index 0 the call reports success but leaves the file byte for byte as it was.
  EXPECT_TRUE(AutoCropAndWhitenRawFile("frame.raw", 0)) << "holder index 0";
  EXPECT_EQ(Read("frame.raw"), before);
  // With both indices at 1 the same call rewrites the file in place: the size stays, the border
  // turns white and the picture keeps its samples.
  RawJob().holderIndex = 1;
  RawJob().filmKindIndex = 1;
  EXPECT_TRUE(AutoCropAndWhitenRawFile("frame.raw", 0));
  const auto after = Read("frame.raw");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[(100 * w + 0) * 3], 255) << "left of the crop is white";
  EXPECT_EQ(after[(100 * w + 150) * 3 + 1], before[(100 * w + 150) * 3 + 1]) << "inside kept";
}

}  // namespace
}  // namespace tavro::drvimg
