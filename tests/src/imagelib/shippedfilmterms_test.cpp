// The film terms shipped in the stage's data folder: every model folder parses, and every
// profile the chains look up for its models is there with usable tone tables.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "filmtermgen.h"
#include "ipcore.h"
#include "ipimageprocess.h"
#include "iptestutil.h"
#include "tavrofilmterm.h"

namespace fs = std::filesystem;

namespace {

// The dialog set-ups' search of the model folder: every ".ft" file of FilmTermPattern.
std::vector<IPString> FindFilmTermFiles() {
  // FilmTermPattern is filled by SelectModelData, so that call has to come first. The pattern's
  // last part, "*.ft", is dropped by parent_path() and the extension test below takes its place;
  // it compares case, so "A.FT" is left out.
  fs::path pattern(FilmTermPattern.c_str());
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(pattern.parent_path()))
    if (entry.is_regular_file() && entry.path().extension() == ".ft") found.push_back(entry.path().string());
  // The directory iterator gives entries in no set order. FindFilmTerm returns the first match, so
  // sorting keeps the answer the same on every run when two files carry the same version text.
  std::sort(found.begin(), found.end());
  std::vector<IPString> paths;
  for (const std::string &p : found) paths.emplace_back(p.c_str());
  return paths;
}

}  // namespace

// Points the global program folder at the staged data and the log at the test's temporary folder.
// These globals outlive a test, hence the reset in TearDown.
class ShippedFilmTermsTest : public TempFolderTest, public ::testing::WithParamInterface<ShippedFilmTerms> {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    IPCore().programFolder = std::string(TAVRO_STAGE_DIR) + "/";
    IPCore().logFolder = dir_.string();
  }
  void TearDown() override {
    ClearFilmTermLists();
    IPCore().programFolder = "./";
    IPCore().logFolder.clear();
    TempFolderTest::TearDown();
  }
};

TEST_P(ShippedFilmTermsTest, EveryProfileOfTheFolderIsFound) {
  const ShippedFilmTerms &shipped = GetParam();
  for (int code : ModelCodesOfFolder(shipped.folder)) {
    ClearFilmTermLists();
    SelectModelData(code);
    ASSERT_TRUE(fs::is_directory(FilmTermFolder.c_str())) << FilmTermFolder.c_str();
    FilmTermPathList = FindFilmTermFiles();
    ASSERT_FALSE(FilmTermPathList.empty()) << shipped.folder;
    LoadFilmTerms();
    // A file that fails to parse gets no entry in FilmTermList, so equal sizes mean that each path
    // gave a term.
    EXPECT_EQ(FilmTermList.size(), FilmTermPathList.size()) << "a shipped file does not parse";
    for (const std::string &name : ProfilesLookedUpFor(code)) {
      const TavroIPFilmTerm *term = FindFilmTerm(FilmTermList, name.c_str());
      ASSERT_NE(term, nullptr) << "model " << code << ": " << name;
      ASSERT_TRUE(term->HasColourTables()) << name;
      // Entries beyond a file's own table stay 0, so a short table would send bright samples to
      // black; the full count rules that out.
      EXPECT_EQ(term->m_pReader->LutCount, CIP_FilmTermReader::kLutValues) << name;
      if (term->m_pReader->FilmClass == CIP_FilmTermReader::kClassNegative && name == "Default Negative") {
        // The default negative's table inverts: dense film becomes white, the film base
        // black. The generic negatives work on the balanced, already inverted picture.
        EXPECT_EQ(term->m_pRed[0], 65535) << name;
        EXPECT_EQ(term->m_pGreen[65535], 0) << name;
        EXPECT_GT(term->m_pBlue[1000], term->m_pBlue[20000]) << name;
      } else {
        EXPECT_LE(term->m_pRed[1000], term->m_pRed[20000]) << name;
      }
    }
    for (const std::string &name : shipped.tb2Profiles) {
      // One profile is loaded at a time into an emptied list. The lookup by version text can then
      // succeed only through the file of that name, which ties the text inside the file to its
      // file name.
      Tb2FilmTermList.clear();
      Tb2FilmTermPathList = {(std::string(FilmTermFolder.c_str()) + name + ".ft").c_str()};
      LoadTb2FilmTerms();
      const TavroIPFilmTerm *term = FindFilmTerm(Tb2FilmTermList, name.c_str());
      ASSERT_NE(term, nullptr) << "TB2 " << name;
      EXPECT_TRUE(term->HasColourTables()) << name;
      EXPECT_EQ(term->m_pRed[0], 0) << name;  // a positive adjustment keeps black
    }
  }
  // LoadFilmTerms writes refused files to this log, LoadTb2FilmTerms does not, so the check speaks
  // for the main catalogue.
  EXPECT_FALSE(fs::exists(dir_ / "FilmTermError.txt"));
}

INSTANTIATE_TEST_SUITE_P(Folders, ShippedFilmTermsTest, ::testing::ValuesIn(ShippedFilmTermTable()),
                         [](const auto &info) {
                           std::string name = info.param.folder;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names: "ZW-REEL" becomes "ZW_REEL".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(ShippedFilmTermTableTest, NamesTheProfilesOfTheChains) {
  auto table = ShippedFilmTermTable();
  EXPECT_EQ(table.size(), 22u);
  auto folder = [&](const std::string &name) {
    for (const auto &entry : table)
      if (entry.folder == name) return entry;
    return ShippedFilmTerms{};
  };
  auto zk58 = folder("ZK58").profiles;
  // Vector equality depends on order, so the names are sorted to match the alphabetical list
  // below.
  std::sort(zk58.begin(), zk58.end());
  EXPECT_EQ(zk58, (std::vector<std::string>{"Default Negative", "Default Positive", "Default Positive 2",
                                            "Generic Negative", "Generic Positive", "Generic Positive 2"}));
  EXPECT_EQ(folder("ZK58").tb2Profiles.size(), 25u);
  EXPECT_TRUE(folder("ZT71").tb2Profiles.empty());
  auto plus = folder("ZNQ_Max").profiles;
  for (const char *name :
       {"Positive IT8", "Dark BW", "Generic Negative_Blue_OverExpo", "Generic Negative_Default"})
    EXPECT_NE(std::find(plus.begin(), plus.end(), name), plus.end()) << name;
  EXPECT_EQ(std::find(plus.begin(), plus.end(), "Generic Negative"), plus.end());
  auto reel = folder("ZW-REEL").profiles;
  EXPECT_NE(std::find(reel.begin(), reel.end(), "Generic Negative_Red"), reel.end());
  EXPECT_EQ(std::find(reel.begin(), reel.end(), "Dark BW"), reel.end());
  auto r27 = folder("ZR27").profiles;
  EXPECT_NE(std::find(r27.begin(), r27.end(), "Generic Negative"), r27.end());
}
