// The open-image list and the small helpers of the core.
#include "tavroimagelist.h"

#include <gtest/gtest.h>

#include "tavrofilmterm.h"
#include "testhome.h"

namespace {

// A document that counts its deletions.
class CountedImage : public TavroImage {
 public:
  CountedImage(const void *owner, int *deleted) : TavroImage(owner), m_deleted(deleted) {}
  ~CountedImage() override { ++*m_deleted; }

 private:
  int *m_deleted;
};

class ImageListTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    for (int i = 0; i < 3; ++i) {
      // Documents 0, 1 and 2 get owners 0, 1 and 1, so owner 1 has two documents and owner 2 has
      // none. The lookup test needs both situations.
      ImageList.push_back(std::make_unique<CountedImage>(&m_owners[i == 2 ? 1 : i], &m_deleted));
      // The list owns the documents. These raw pointers stay good while it grows, since growth
      // moves the unique_ptr objects and not the documents they hold, but they dangle once the
      // list is cleared.
      m_docs[i] = ImageList.back().get();
    }
  }
  void TearDown() override {
    // The documents write to m_deleted when they are destroyed, so they have to go while this
    // fixture still exists. The list and the index are globals that would otherwise carry over
    // into the next test.
    ClearImageList();
    CurrentImageIndex = 0;
    TestHome::TearDown();
  }

  int m_owners[3] = {};
  TavroImage *m_docs[3] = {};
  int m_deleted = 0;
};

TEST_F(ImageListTest, CurrentImageIsTheDocumentAtTheIndexInsideTheList) {
  struct Case {
    int index;
    int expected;  // -1: null
  };
  // Index 3 equals the size of the list and is the first one outside it; -1 covers the negative
  // side. After the clear below, even index 0 has to give null.
  for (Case c : {Case{0, 0}, Case{2, 2}, Case{3, -1}, Case{-1, -1}, Case{1000, -1}}) {
    CurrentImageIndex = c.index;
    EXPECT_EQ(GetCurrentImage(), c.expected < 0 ? nullptr : m_docs[c.expected]) << "index " << c.index;
  }
  ClearImageList();
  CurrentImageIndex = 0;
  EXPECT_EQ(GetCurrentImage(), nullptr);
}

TEST_F(ImageListTest, FindByOwnerGivesTheFirstDocumentOfThatOwner) {
  EXPECT_EQ(FindImageByOwner(&m_owners[0]), m_docs[0]);
  EXPECT_EQ(FindImageByOwner(&m_owners[1]), m_docs[1]);  // docs 1 and 2 share this owner
  EXPECT_EQ(FindImageByOwner(&m_owners[2]), nullptr);
  EXPECT_EQ(FindImageByOwner(nullptr), nullptr);
}

TEST_F(ImageListTest, ClearDeletesEveryDocumentThroughItsDestructor) {
  ClearImageList();
  EXPECT_EQ(m_deleted, 3);
  EXPECT_TRUE(ImageList.empty());
  // Clearing an empty list is allowed and destroys nothing more, so the count stays at 3.
  ClearImageList();
  EXPECT_EQ(m_deleted, 3);
}

TEST(DiskSpaceTest, NeedIsTwoSixteenBitCopiesWithoutWrapping) {
  struct Case {
    int width, height;
    uint64_t mebibytes;
  };
  // Two copies of three 2-byte samples make 12 bytes a pixel: 4000 x 6000 x 12 = 288,000,000
  // bytes, which is 274 whole mebibytes. For 60000 x 60000 the pixel count alone is 3.6 billion,
  // past a signed 32-bit int, so the product has to be formed in 64 bits.
  for (Case c :
       {Case{4000, 6000, 274}, Case{15000, 12000, 2059}, Case{60000, 60000, 41198}, Case{0, 100, 0}}) {
    EXPECT_EQ(ScanDiskSpaceNeeded(c.width, c.height) / 0x100000, c.mebibytes) << c.width << " x " << c.height;
  }
}

class HelpersTest : public TestHome {};

TEST_F(HelpersTest, DiskSpaceIsMeasuredOnTheWorkFolder) {
  WorkFolder = m_work;
  EXPECT_FALSE(CheckDiskSpace(100, 100));  // the folder does not exist yet
  std::filesystem::create_directories(m_work);
  EXPECT_TRUE(CheckDiskSpace(100, 100));
  // About 43 TB: above any disk of the machines, and past the 32-bit products.
  EXPECT_FALSE(CheckDiskSpace(2000000, 2000000));
}

TEST_F(HelpersTest, LocalAppDataPathHasNoTrailingSeparator) {
  setenv("XDG_DATA_HOME", (m_data.string() + "/").c_str(), 1);
  EXPECT_EQ(GetLocalAppDataPath(), wxString::FromUTF8(m_data.string()));
}

TEST_F(HelpersTest, FilmTermPatternIsTheSelectedModelsPattern) {
  // The pattern is a global, so it is put back by hand. The check in between is an EXPECT, which
  // lets the test run on to the restoring line even when it fails.
  const IPString saved = FilmTermPattern;
  FilmTermPattern = "./data/ZK58/*.ft";
  EXPECT_EQ(GetFilmTermPattern(), wxString("./data/ZK58/*.ft"));
  FilmTermPattern = saved;
}

TEST_F(HelpersTest, ReleaseNotesAreTheItemValuesInDocumentOrder) {
  WorkFolder = m_work;
  // The stale entry shows that a load that fails for want of the file still empties the list.
  ReleaseNoteList = {"stale"};
  EXPECT_FALSE(LoadReleaseNotes());
  EXPECT_TRUE(ReleaseNoteList.empty());

  WriteFile(m_work / "ReleaseNote.xml",
            "<?xml version=\"1.0\" ?>\n<root><Item Value=\"a\"/><Note Value=\"n\"/><Item Value=\"b\"/>"
            "<Item/></root>\n");
  ASSERT_TRUE(LoadReleaseNotes());
  // The Note element is skipped, and an Item without a Value still takes a place, as an empty
  // string.
  EXPECT_EQ(ReleaseNoteList, (std::vector<wxString>{"a", "b", ""}));
  // A second load replaces the list; appending would give 6 entries.
  ASSERT_TRUE(LoadReleaseNotes());
  EXPECT_EQ(ReleaseNoteList.size(), 3u);
}

}  // namespace
