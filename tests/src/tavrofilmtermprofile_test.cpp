// Tone-table files, composition and the table pass.
#include "tavrofilmtermprofile.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "rawsteptest.h"
#include "tavrofilmterm.h"

namespace {

// Checks tone tables of 65536 16-bit entries per channel: saving and loading them, composing them
// with film profiles, and running a raw image through them. The engine tables live in the global
// g_ImageProcess and are filled before each test with the identity for red, the inverse for green
// and half for blue, so that mixed-up channels show. A second fixture adds the shipped film
// profiles, loaded into global lists that the profile calls search. Those lists have to be filled
// first, or a search by mode reports an empty list.
class FilmTermProfileTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    for (int i = 0; i < kToneTableEntries; ++i) {
      g_ImageProcess.m_wToneLutR[i] = static_cast<uint16_t>(i);
      g_ImageProcess.m_wToneLutG[i] = static_cast<uint16_t>(65535 - i);
      g_ImageProcess.m_wToneLutB[i] = static_cast<uint16_t>(i / 2);
    }
  }
};

TEST_F(FilmTermProfileTest, ToneTableFileRoundTripAndShortFileRefused) {
  ASSERT_TRUE(SaveGammaTable(Path("t.tab").c_str()));
  const std::vector<uint8_t> file = ReadBytes(Path("t.tab"));
  ASSERT_EQ(file.size(), kToneTableFileSize);
  // Each table takes 65536 entries of two bytes, so green starts at byte 131072 and its entry 1 at
  // 131074; 65534 is 0xFFFE, whose low byte comes first.
  EXPECT_EQ(file[2 * 65536 + 2 * 1], 0xFE);  // green entry 1 = 65534, little-endian
  EXPECT_EQ(file[2 * 65536 + 2 * 1 + 1], 0xFF);

  std::memset(g_ImageProcess.m_wToneLutG, 0, sizeof g_ImageProcess.m_wToneLutG);
  ASSERT_TRUE(LoadGammaTable(Path("t.tab").c_str()));
  EXPECT_EQ(g_ImageProcess.m_wToneLutG[1], 65534);
  EXPECT_EQ(g_ImageProcess.m_wToneLutB[65535], 32767);

  // Only the red table: refused, the tables stay.
  WriteBytes(Path("short.tab"), std::vector<uint8_t>(file.begin(), file.begin() + 131072));
  // A marker the full file does not hold, as its blue entry 7 is 3, so a refused load that wrote
  // anything here would show.
  g_ImageProcess.m_wToneLutB[7] = 1234;
  EXPECT_FALSE(LoadGammaTable(Path("short.tab").c_str()));
  EXPECT_FALSE(LoadGammaTable(Path("none.tab").c_str()));
  EXPECT_EQ(g_ImageProcess.m_wToneLutB[7], 1234);
  EXPECT_FALSE(SaveGammaTable(Path("no/t.tab").c_str()));
}

TEST_F(FilmTermProfileTest, ComposingAppliesTheEngineTablesAfterTheSet) {
  std::vector<uint16_t> R(kToneTableEntries, 10), G(kToneTableEntries, 10), B(kToneTableEntries, 10);
  // The set's values index the engine tables and the result replaces the set in place: 10 gives 10
  // in red, 65535 - 10 = 65525 in green and 10 / 2 = 5 in blue.
  ComposeToneTables(R.data(), G.data(), B.data());
  EXPECT_EQ(R[0], 10);
  EXPECT_EQ(G[0], 65525);
  EXPECT_EQ(B[0], 5);
}

TEST_F(FilmTermProfileTest, EightBitSamplesTakeTheHighByteOfTheirTableEntry) {
  std::vector<uint16_t> R(kToneTableEntries), G(kToneTableEntries), B(kToneTableEntries);
  for (int i = 0; i < kToneTableEntries; ++i) R[i] = G[i] = B[i] = static_cast<uint16_t>(i);
  SetGeometry(2, 1, 8);
  WriteBytes(Path("in.raw"), {255, 255, 255, 10, 20, 30});
  for (auto [entry, expected] : {std::pair{65535, 255}, std::pair{256, 1}}) {
    // An 8-bit sample v looks up entry v * 256, so 255 reads entry 65280 and not 65535. The high
    // byte of what it finds is written: 65535 gives 255 and 256 gives 1.
    R[65280] = static_cast<uint16_t>(entry);
    ASSERT_TRUE(
        ApplyTablesToRawFile(R.data(), G.data(), B.data(), Path("in.raw").c_str(), Path("out.raw").c_str()));
    EXPECT_EQ(ReadBytes(Path("out.raw")),
              (std::vector<uint8_t>{static_cast<uint8_t>(expected), 255, 255, 10, 20, 30}));
  }
  EXPECT_EQ(ScanProgress, 100);
}

TEST_F(FilmTermProfileTest, SixteenBitPassAndItsRefusals) {
  std::vector<uint16_t> R(kToneTableEntries), G(kToneTableEntries), B(kToneTableEntries);
  for (int i = 0; i < kToneTableEntries; ++i) {
    R[i] = static_cast<uint16_t>(65535 - i);
    G[i] = static_cast<uint16_t>(i);
    B[i] = 7;
  }
  SetGeometry(40, 30, 16);
  const std::vector<uint8_t> image = Pattern(40, 30, 16);
  WriteBytes(Path("in.raw"), image);
  ASSERT_TRUE(
      ApplyTablesToRawFile(R.data(), G.data(), B.data(), Path("in.raw").c_str(), Path("out.raw").c_str()));
  const std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
  ASSERT_EQ(out.size(), image.size());
  // Six bytes make a pixel, and p, p + 2 and p + 4 are the low bytes of red, green and blue.
  // Taking a value from 65535 flips all its bits, hence the XOR of 0xFF.
  for (size_t p = 0; p < out.size(); p += 6) {
    ASSERT_EQ(out[p] ^ image[p], 0xFF);
    ASSERT_EQ(out[p + 2], image[p + 2]);
    ASSERT_EQ(out[p + 4], 7);
  }
  // The good output goes first, so the file list at the end shows that neither refusal left one
  // behind.
  std::filesystem::remove(Path("out.raw"));
  WriteBytes(Path("short.raw"), std::vector<uint8_t>(image.begin(), image.end() - 1));
  EXPECT_FALSE(
      ApplyTablesToRawFile(R.data(), G.data(), B.data(), Path("short.raw").c_str(), Path("out.raw").c_str()));
  SetGeometry(0, 30, 16);
  EXPECT_FALSE(
      ApplyTablesToRawFile(R.data(), G.data(), B.data(), Path("in.raw").c_str(), Path("out.raw").c_str()));
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.raw", "short.raw"}));
}

// A frame of several pieces: the pieces are mapped and written in the file's order at any
// number of threads, each sample through its channel's table.
TEST_F(FilmTermProfileTest, APassOfManyPiecesIsTheSameAtAnyThreadCount) {
  std::vector<uint16_t> R(kToneTableEntries), G(kToneTableEntries), B(kToneTableEntries);
  for (int i = 0; i < kToneTableEntries; ++i) {
    R[i] = static_cast<uint16_t>(65535 - i);
    // The product wraps at 65536, so entry 10000 holds 70000 - 65536 = 4464 and the table does not
    // simply rise.
    G[i] = static_cast<uint16_t>(i * 7);
    B[i] = static_cast<uint16_t>(i / 3);
  }
  constexpr int kW = 2600, kH = 2600;  // about 40 MB of 16-bit samples
  SetGeometry(kW, kH, 16);
  std::vector<uint16_t> image(static_cast<size_t>(kW) * kH * 3);
  // The product is taken before the shift and then cut to 16 bits, which scatters the values, so a
  // piece written in the wrong place would not match.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  std::vector<uint8_t> bytes(image.size() * 2);
  std::memcpy(bytes.data(), image.data(), bytes.size());
  WriteBytes(Path("in.raw"), bytes);
  std::vector<uint16_t> mapped(image.size());
  const uint16_t *tables[3] = {R.data(), G.data(), B.data()};
  // Samples are interleaved, so the remainder by 3 picks the table; this plain loop is the
  // reference each thread count is held to.
  for (size_t i = 0; i < image.size(); ++i) mapped[i] = tables[i % 3][image[i]];
  // The thread count holds for the whole process, so it is kept here and put back after the loop.
  const int saved = cv::getNumThreads();
  for (int threads : {1, 3, 8}) {
    cv::setNumThreads(threads);
    ASSERT_TRUE(
        ApplyTablesToRawFile(R.data(), G.data(), B.data(), Path("in.raw").c_str(), Path("out.raw").c_str()));
    const std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
    ASSERT_EQ(out.size(), bytes.size()) << threads << " threads";
    EXPECT_EQ(0, std::memcmp(out.data(), mapped.data(), out.size())) << threads << " threads";
  }
  cv::setNumThreads(saved);
}

TEST_F(FilmTermProfileTest, EmptyCatalogueGivesResultFourAndLeavesTheNameZeroed) {
  ClearFilmTermLists();
  char name[50] = {};
  // No in.raw exists here, yet the answer is the empty list, so an empty catalogue is reported
  // ahead of a missing input.
  EXPECT_EQ(RawStepFilmTermGamma(Path("in.raw").c_str(), Path("out.raw").c_str(), 0, 0, name),
            kFilmTermListEmpty);
  EXPECT_EQ(name[0], 0);
  std::vector<uint16_t> R(kToneTableEntries, 3), G(R), B(R);
  EXPECT_FALSE(ComposeFilmTermProfile(R.data(), G.data(), B.data(), 0));
  EXPECT_EQ(R[0], 3);
}

}  // namespace

namespace {

// The stage's data/ZK58 folder loaded as the dialog set-ups load it.
class ShippedProfileTest : public FilmTermProfileTest {
 protected:
  void SetUp() override {
    FilmTermProfileTest::SetUp();
    m_savedFilm = FilmTypeForTerms;
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
    SelectModelData(64);  // the model of data/ZK58 with the brand profiles
    ClearFilmTermLists();
    std::vector<std::string> found;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::filesystem::path(FilmTermPattern.c_str()).parent_path()))
      if (entry.path().extension() == ".ft") found.push_back(entry.path().string());
    // The order of a directory listing is not defined, and a test below picks a term by its
    // position in the list.
    std::sort(found.begin(), found.end());
    for (const std::string &p : found) FilmTermPathList.emplace_back(p.c_str());
    LoadFilmTerms();
    SetGeometry(8, 4, 16);
    WriteBytes(Path("in.raw"), Pattern(8, 4, 16));
  }
  void TearDown() override {
    ClearFilmTermLists();
    FilmTypeForTerms = m_savedFilm;
    BrandTypeForTerms = FilmTermTypeForTerms = 0;
    SelectedFilmTermName.clear();
    IPCore().programFolder = "./";
    FilmTermProfileTest::TearDown();
  }
  int m_savedFilm = 0;
};

TEST_F(ShippedProfileTest, EveryShippedProfileIsFoundByName) {
  ASSERT_FALSE(FilmTermList.empty());
  g_ImageProcess.m_iModelId = 5;
  struct Case {
    int filmType, mode;
    const char *name;
  };
  for (Case c :
       {Case{0, 0, "Generic Positive"}, Case{1, 0, "Generic Negative"}, Case{0, 1, "Default Positive"},
        Case{2, 1, "Default Negative"}, Case{0, 2, "Generic Positive 2"}, Case{0, 3, "Default Positive 2"}}) {
    // The film type reaches the search through a global while the mode is an argument; mode 0
    // gives the positive or the negative profile depending on it.
    FilmTypeForTerms = c.filmType;
    char name[50] = {};
    EXPECT_EQ(RawStepFilmTermGamma(Path("in.raw").c_str(), Path("out.raw").c_str(), c.mode, 0, name),
              kFilmTermDone)
        << c.name;
    EXPECT_STREQ(name, c.name);
    std::vector<uint16_t> R(kToneTableEntries, 30000), G(R), B(R);
    EXPECT_TRUE(ComposeFilmTermProfile(R.data(), G.data(), B.data(), c.mode)) << c.name;
  }
  FilmTypeForTerms = 0;
  // Mode 5 finds no shipped profile for film type 0; the log test has to rename a term before this
  // mode matches.
  EXPECT_EQ(RawStepFilmTermGamma(Path("in.raw").c_str(), Path("out.raw").c_str(), 5, 0, nullptr),
            kFilmTermNotFound);
  EXPECT_EQ(RawStepFilmTermGamma(Path("none.raw").c_str(), Path("out.raw").c_str(), 0, 0, nullptr),
            kFilmTermNoInput);
  EXPECT_EQ(RawStepFilmTermGamma(Path("in.raw").c_str(), Path("no/out.raw").c_str(), 0, 0, nullptr),
            kFilmTermNoOutput);
}

TEST_F(ShippedProfileTest, SearchLogListsTheTermsUpToTheMatch) {
  std::filesystem::create_directories(m_dir / "log");
  // Match the third term of the catalogue, in another letter case.
  ASSERT_GE(FilmTermList.size(), 3u);
  std::string third = FilmTermList[2]->m_pReader->Version.c_str();
  for (char &ch : third) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  IPString saved = FilmTermList[2]->m_pReader->Version;
  FilmTermList[2]->m_pReader->Version = "Positive IT8";
  FilmTypeForTerms = 0;
  g_ImageProcess.m_bSaveLog = 1;
  ASSERT_EQ(RawStepFilmTermGamma(Path("in.raw").c_str(), Path("out.raw").c_str(), 5, 0, nullptr),
            kFilmTermDone);
  // Only the letter case changes, and the search must succeed as before.
  FilmTermList[2]->m_pReader->Version = "positive it8";
  ASSERT_EQ(RawStepFilmTermGamma(Path("in.raw").c_str(), Path("out.raw").c_str(), 5, 0, nullptr),
            kFilmTermDone);
  FilmTermList[2]->m_pReader->Version = saved;
  const std::vector<uint8_t> log = ReadBytes(Path("log/FilmTermList.txt"));
  const std::string text(log.begin(), log.end());
  // Each search lists three terms, the match being the third, and the second search adds to the
  // log instead of replacing it: 2 * 3 = 6 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
  EXPECT_NE(text.find("positive it8\r\n"), std::string::npos);
}

TEST_F(ShippedProfileTest, SelectedFilmTermOnlyForChosenBrandsOfNegativeFilm) {
  FilmTypeForTerms = 1;
  BrandTypeForTerms = 1;
  SelectedFilmTermName = "Fuji 200";
  ASSERT_TRUE(RawStepSelectedFilmTerm(Path("in.raw").c_str(), Path("out.raw").c_str()))
      << FilmTermFolder.c_str() << " " << Tb2FilmTermList.size();
  EXPECT_EQ(Tb2FilmTermList.size(), 1u);
  std::vector<uint16_t> R(kToneTableEntries, 30000), G(R), B(R);
  EXPECT_TRUE(ComposeSelectedFilmTerm(R.data(), G.data(), B.data()));
  EXPECT_NE(R[0], 30000);

  SelectedFilmTermName = "No Such Film";
  // A new output name is used because out.raw is still there from the successful pass and would
  // hide a wrongly written file.
  EXPECT_FALSE(RawStepSelectedFilmTerm(Path("in.raw").c_str(), Path("out2.raw").c_str()));
  EXPECT_FALSE(Exists(Path("out2.raw")));

  // Positive film: nothing is touched.
  SelectedFilmTermName = "Fuji 200";
  // Run once more so that both lists hold one entry; if the refused call for positive film cleared
  // them, the counts below would be 0.
  ASSERT_TRUE(RawStepSelectedFilmTerm(Path("in.raw").c_str(), Path("out.raw").c_str()));
  FilmTypeForTerms = 0;
  EXPECT_FALSE(RawStepSelectedFilmTerm(Path("in.raw").c_str(), Path("out3.raw").c_str()));
  EXPECT_EQ(Tb2FilmTermList.size(), 1u);
  EXPECT_EQ(Tb2FilmTermPathList.size(), 1u);
}

}  // namespace
