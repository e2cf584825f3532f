// The image-operation base: the contract every member keeps (one TEST_P over the member
// list) and the file application the base does for the members with pixel kernels,
// through the base's test member.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgbox.h"
#include "orientgrid.h"
#include "tavroglobals.h"
#include "tavroimage.h"
#include "tavroimagemodify.h"
#include "tavroimagemodify_members.h"

namespace fs = std::filesystem;
using modifytest::AllMembers;
using modifytest::CloneKind;
using modifytest::Level;
using modifytest::Member;
using modifytest::TestInvert;

namespace {

std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed = 7) {
  std::vector<uint8_t> data(bytes);
  uint32_t x = seed * 2654435761u + 1u;
  for (auto &b : data) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return data;
}

void WriteFile(const fs::path &p, const std::vector<uint8_t> &data) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
}

std::vector<uint8_t> ReadFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A private work folder, a small stand-in for the shared work buffer and the seams of the
// file application at their program values.
class ModifyTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    m_dir = fs::temp_directory_path() /
            ("tavro_modify_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "work");
    WorkFolder = m_dir / "work";
    m_buffer.assign(1 << 20, 0);
    SharedImageBuffer = m_buffer.data();
    SharedImageBufferSize = m_buffer.size();
  }
  void TearDown() override {
    ImageModifySeams() = ImageModifyFileSeams{kWorkBufferSize, {}};
    SharedImageBuffer = nullptr;
    SharedImageBufferSize = 0;
    WorkFolder.clear();
    std::error_code ignored;
    fs::permissions(m_dir / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(m_dir, ignored);
  }

  // Counts the write-opens of the whole-file path.
  void CountOpens() {
    ImageModifySeams().openForWrite = [this](const std::string &path, const char *mode) {
      ++m_opens;
      return std::fopen(path.c_str(), mode);
    };
  }

  fs::path m_dir;
  std::vector<uint8_t> m_buffer;
  int m_opens = 0;
};

// ---- The contract of every member ----

// A document of a 12 x 8 picture with three frames of distinct rectangles.
class MemberContract : public ModifyTestBase, public ::testing::WithParamInterface<Member> {
 protected:
  void SetUp() override {
    ModifyTestBase::SetUp();
    const std::vector<uint8_t> pixels = Pattern(12 * 8 * 3);
    m_image.m_imgLoaded = wxImage(12, 8, false);
    std::copy(pixels.begin(), pixels.end(), m_image.m_imgLoaded.GetData());
    const int rects[3][4] = {{1, 1, 6, 5}, {5, 0, 12, 4}, {2, 3, 11, 8}};
    for (const auto &r : rects) {
      m_image.AddFrame(12, 8, 300);
      TavroImageFrame *f = m_image.m_listFrame.back();
      f->m_nLeft = r[0], f->m_nTop = r[1], f->m_nRight = r[2], f->m_nBottom = r[3];
    }
  }

  struct Snapshot {
    std::vector<TavroImageFrame *> frames;
    std::vector<std::array<int, 7>> values;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool operator==(const Snapshot &o) const {
      return frames == o.frames && values == o.values && width == o.width && height == o.height &&
             pixels == o.pixels;
    }
  };
  Snapshot Take() {
    Snapshot s;
    for (TavroImageFrame *f : m_image.m_listFrame) {
      s.frames.push_back(f);
      s.values.push_back({f->m_nLeft, f->m_nTop, f->m_nRight, f->m_nBottom, f->m_nRefWidth, f->m_nRefHeight,
                          f->m_nResolution});
    }
    const wxImage &img = m_image.m_imgLoaded;
    s.width = img.GetWidth();
    s.height = img.GetHeight();
    s.pixels.assign(img.GetData(), img.GetData() + static_cast<size_t>(s.width) * s.height * 3);
    return s;
  }

  TavroImage m_image;
};

TEST_P(MemberContract, CloneFollowsTheTable) {
  const Member &m = GetParam();
  std::unique_ptr<TavroImageModify> op(m.make());
  if (m.beforeDo) m.beforeDo(m_image);
  op->Do(&m_image);
  std::unique_ptr<TavroImageModify> clone(op->Clone());
  switch (m.clone) {
    case CloneKind::Null: EXPECT_EQ(clone, nullptr); break;
    case CloneKind::SameParameters:
      ASSERT_NE(clone, nullptr);
      EXPECT_TRUE(m.sameParameters(*op, *clone));
      EXPECT_EQ(clone->m_pFrame, nullptr) << "a clone is unattached";
      EXPECT_EQ(clone->m_nUseCount, 1);
      break;
    case CloneKind::FreshGeometry: {
      ASSERT_NE(clone, nullptr);
      auto *geometry = dynamic_cast<TavroImageModifyGeometry *>(clone.get());
      ASSERT_NE(geometry, nullptr);
      EXPECT_FALSE(geometry->m_imgKept.IsOk()) << "a clone keeps nothing";
      EXPECT_EQ(typeid(*clone), typeid(*op));
      break;
    }
  }
  std::unique_ptr<TavroImageModify> geometry(op->NewGeometry());
  EXPECT_EQ(geometry != nullptr, m.clone == CloneKind::FreshGeometry);
  op->Undo(&m_image);
}

TEST_P(MemberContract, DoThenUndoRestoresFramesAndPicture) {
  const Member &m = GetParam();
  const Snapshot before = Take();
  std::unique_ptr<TavroImageModify> op(m.make());
  if (m.beforeDo) m.beforeDo(m_image);
  op->Do(&m_image);
  if (m.afterDo) m.afterDo(m_image);
  op->Undo(&m_image);
  EXPECT_TRUE(Take() == before);
  EXPECT_EQ(m_image.m_nCurrentFrame, 0);
  for (TavroImageFrame *f : m_image.m_listFrame) EXPECT_TRUE(f->m_listModify.empty());
}

// A frame-level operation done on frame 2 is held by that frame's list and the undo list
// (use count 2); crop and geometry operations only by the undo list (1).
TEST_P(MemberContract, UseCountTellsWhoHoldsTheOperation) {
  const Member &m = GetParam();
  m_image.m_nCurrentFrame = 2;
  std::unique_ptr<TavroImageModify> op(m.make());
  EXPECT_EQ(op->m_nUseCount, 1);
  if (m.beforeDo) m.beforeDo(m_image);
  op->Do(&m_image);
  int holders = 0;
  for (TavroImageFrame *f : m_image.m_listFrame)
    holders += static_cast<int>(std::count(f->m_listModify.begin(), f->m_listModify.end(), op.get()));
  if (m.level == Level::Frame) {
    EXPECT_EQ(op->m_nUseCount, 2);
    EXPECT_EQ(holders, 1);
    EXPECT_EQ(m_image.GetCurrentFrame()->m_listModify.back(), op.get());
  } else {
    EXPECT_EQ(op->m_nUseCount, 1);
    EXPECT_EQ(holders, 0);
  }
  op->Undo(&m_image);
}

// The file forms equal the preview form on the same pixels, and the whole-file and
// streamed paths write the same bytes (members without a file form leave both as they
// are).
TEST_P(MemberContract, FileFormsEqualThePreviewAndEachOther) {
  const Member &m = GetParam();
  std::unique_ptr<TavroImageModify> op(m.make());
  int width = 12, height = 8;
  const std::vector<uint8_t> pixels8 = Pattern(12 * 8 * 3, 3);
  const std::vector<uint8_t> pixels16 = Pattern(12 * 8 * 6, 4);

  wxImage preview(width, height, false);
  std::copy(pixels8.begin(), pixels8.end(), preview.GetData());
  op->ApplyPreview(preview);
  const std::vector<uint8_t> expected(preview.GetData(), preview.GetData() + pixels8.size());

  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    const std::vector<uint8_t> &input = bits == 8 ? pixels8 : pixels16;
    const fs::path whole = m_dir / "whole.raw", streamed = m_dir / "streamed.raw";
    WriteFile(whole, input);
    WriteFile(streamed, input);
    auto apply = [&](const fs::path &p) {
      int progress = -1;
      if (bits == 8)
        op->ApplyToFile8(&width, &height, wxString(p.string()), &progress);
      else
        op->ApplyToFile16(&width, &height, wxString(p.string()), &progress);
    };
    ImageModifySeams().wholeFileLimit = kWorkBufferSize;
    apply(whole);
    ImageModifySeams().wholeFileLimit = 0;
    apply(streamed);
    EXPECT_EQ(ReadFile(whole), ReadFile(streamed));
    if (bits == 8) {
      EXPECT_EQ(ReadFile(whole), expected);
    }
    EXPECT_EQ(width, 12);
    EXPECT_EQ(height, 8);
  }
  EXPECT_FALSE(fs::exists(WorkFolder / "temp.raw"));
}

// A failing write leaves every member's file byte for byte as it was: a read-only folder
// and a full disk on the whole-file path, no "temp.raw" on the streamed path, a file
// shorter than its geometry on either. The eye-droppers always stream and the curves write
// through their own file pass, so only the cases on their path reach them.
TEST_P(MemberContract, FailedWriteLeavesTheFileAsItWas) {
  const Member &m = GetParam();
  const bool streamsOnly = m.name == "BlackEyeDrop" || m.name == "WhiteEyeDrop";
  const bool ownFilePass = m.name == "Curve";
  struct Case {
    const char *name;
    bool wholeFile;  // the case is on the whole-file path of the base
    bool readOnly, fullDisk, noWorkFolder, shortFile;
  };
  const Case cases[] = {{"read-only folder", true, true, false, false, false},
                        {"disk full", true, false, true, false, false},
                        {"no temp.raw", false, false, false, true, false},
                        {"short file, whole file", true, false, false, false, true},
                        {"short file, streamed", false, false, false, false, true}};
  tavro::msgbox::Recorder recorder;
  std::unique_ptr<TavroImageModify> op(m.make());
  wxImage preview(4, 3);
  op->ApplyPreview(preview);  // a mapping computed by the preview is in place
  const fs::path locked = m_dir / "locked";
  fs::create_directories(locked);
  const fs::path file = locked / "scan.raw";
  for (const Case &c : cases) {
    if (c.wholeFile && streamsOnly && !c.shortFile) continue;
    if (ownFilePass && !c.shortFile) continue;
    SCOPED_TRACE(c.name);
    for (int bits : {8, 16}) {
      SCOPED_TRACE(bits);
      fs::permissions(locked, fs::perms::owner_all);
      const std::vector<uint8_t> data = Pattern(6 * 4 * (bits / 8) * 3, 11);
      WriteFile(file, data);
      if (c.readOnly) fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
      ImageModifySeams().wholeFileLimit = c.wholeFile ? kWorkBufferSize : 0;
      ImageModifySeams().openForWrite = [&](const std::string &path, const char *mode) -> std::FILE * {
        if (c.fullDisk) return std::fopen("/dev/full", "wb");
        // The superuser may write anywhere: refuse as the folder's permissions would.
        if (c.readOnly) {
          errno = EACCES;
          return nullptr;
        }
        return std::fopen(path.c_str(), mode);
      };
      WorkFolder = c.noWorkFolder ? m_dir / "missing" : m_dir / "work";
      int width = 6, height = c.shortFile ? 5 : 4;
      if (bits == 8)
        op->ApplyToFile8(&width, &height, wxString(file.string()), nullptr);
      else
        op->ApplyToFile16(&width, &height, wxString(file.string()), nullptr);
      EXPECT_EQ(ReadFile(file), data);
    }
  }
  fs::permissions(locked, fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(AllMembers, MemberContract, ::testing::ValuesIn(AllMembers()),
                         [](const auto &info) { return info.param.name; });

// ---- The file application of the base ----

class FileApplication : public ModifyTestBase {};

TEST_F(FileApplication, WholeFilePathBelowTheLimitOnly) {
  uint8_t byte = 0;
  SharedImageBuffer = &byte;  // the predicate only looks at the buffer's presence and size
  SharedImageBufferSize = kSharedImageBufferSize;
  EXPECT_TRUE(TavroImageModify::TakesWholeFilePath(0xD200000 - 1));
  EXPECT_FALSE(TavroImageModify::TakesWholeFilePath(0xD200000));
  EXPECT_FALSE(TavroImageModify::TakesWholeFilePath(0x100000000ull + 1000));
  SharedImageBuffer = nullptr;
  EXPECT_FALSE(TavroImageModify::TakesWholeFilePath(1000));
}

// Both paths, at both depths: the pixels inverted, progress after the last row
// int((height - 1) / height x 100).
TEST_F(FileApplication, BothPathsInvertAndReportProgress) {
  TestInvert op(255);
  for (uint64_t limit : {uint64_t{kWorkBufferSize}, uint64_t{0}}) {
    for (int bits : {8, 16}) {
      SCOPED_TRACE(std::to_string(limit) + " " + std::to_string(bits));
      int width = 5, height = 4, progress = -1;
      const std::vector<uint8_t> input = Pattern(5 * 4 * (bits / 8) * 3);
      const fs::path file = m_dir / "scan.raw";
      WriteFile(file, input);
      ImageModifySeams().wholeFileLimit = limit;
      if (bits == 8)
        op.ApplyToFile8(&width, &height, wxString(file.string()), &progress);
      else
        op.ApplyToFile16(&width, &height, wxString(file.string()), &progress);
      std::vector<uint8_t> inverted = input;
      for (auto &b : inverted) b = static_cast<uint8_t>(255 - b);
      EXPECT_EQ(ReadFile(file), inverted);
      EXPECT_EQ(progress, 75);
    }
  }
  int one = 1, progress = -1;
  WriteFile(m_dir / "one.raw", {1, 2, 3});
  op.ApplyToFile8(&one, &one, wxString((m_dir / "one.raw").string()), &progress);
  EXPECT_EQ(progress, 0);
}

// A file of 65536 x 10923 16-bit pixels has 2^32 + 131072 bytes: the size must not wrap
// to 131072 and send the file down the whole-file path, which would rewrite its first
// bytes. The file is shorter than that, so it stays as it is.
TEST_F(FileApplication, SizeIsSixtyFourBit) {
  CountOpens();
  m_buffer.assign(1 << 19, 0);
  SharedImageBuffer = m_buffer.data();
  SharedImageBufferSize = m_buffer.size();
  const fs::path file = m_dir / "big.raw";
  const std::vector<uint8_t> data = Pattern(131072 * 2);
  WriteFile(file, data);
  TestInvert op;
  int width = 65536, height = 10923;
  op.ApplyToFile16(&width, &height, wxString(file.string()), nullptr);
  EXPECT_EQ(m_opens, 0) << "the whole-file path was taken";
  EXPECT_EQ(ReadFile(file), data);
  EXPECT_FALSE(fs::exists(WorkFolder / "temp.raw"));
}

// Failures leave the scan's raw file byte for byte as it was.
TEST_F(FileApplication, ReadOnlyFolderShowsTheMessageAfterSixAttempts) {
  const fs::path locked = m_dir / "locked";
  fs::create_directories(locked);
  const fs::path file = locked / "scan.raw";
  const std::vector<uint8_t> data = Pattern(4 * 3 * 3);
  WriteFile(file, data);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  ImageModifySeams().openForWrite = [this](const std::string &path, const char *mode) -> std::FILE * {
    ++m_opens;
    // The superuser may write anywhere: refuse as the folder's permissions would.
    struct stat st {};
    if (::geteuid() == 0 && ::stat(fs::path(path).parent_path().c_str(), &st) == 0 &&
        !(st.st_mode & S_IWUSR)) {
      errno = EACCES;
      return nullptr;
    }
    return std::fopen(path.c_str(), mode);
  };
  tavro::msgbox::Recorder recorder;
  TestInvert op;
  for (int bits : {8, 16}) {
    m_opens = 0;
    int width = bits == 8 ? 4 : 2, height = 3;
    if (bits == 8)
      op.ApplyToFile8(&width, &height, wxString(file.string()), nullptr);
    else
      op.ApplyToFile16(&width, &height, wxString(file.string()), nullptr);
    EXPECT_EQ(m_opens, 6);
    EXPECT_EQ(ReadFile(file), data);
  }
  const auto shown = recorder.Requests();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "open file failed 98");
  EXPECT_EQ(shown[1].text, "open file failed 99");
  EXPECT_EQ(shown[0].caption, "Message");
  EXPECT_EQ(shown[0].style, tavro::msgbox::kOk);
}

TEST_F(FileApplication, WriteFailureShortFileAndNoTempRawChangeNothing) {
  tavro::msgbox::Recorder recorder;
  TestInvert op;
  const fs::path file = m_dir / "scan.raw";
  const std::vector<uint8_t> data = Pattern(6 * 4 * 3);
  struct Case {
    const char *name;
    int width, height;
    uint64_t limit;
    bool fullDisk;
    bool noWorkFolder;
  };
  for (const Case &c :
       {Case{"write fails", 6, 4, kWorkBufferSize, true, false},
        Case{"short, whole file", 6, 5, kWorkBufferSize, false, false},
        Case{"short, streamed", 6, 5, 0, false, false}, Case{"no temp.raw", 6, 4, 0, false, true}}) {
    SCOPED_TRACE(c.name);
    WriteFile(file, data);
    ImageModifySeams().wholeFileLimit = c.limit;
    ImageModifySeams().openForWrite =
        c.fullDisk ? [](const std::string &, const char *) { return std::fopen("/dev/full", "wb"); }
                   : std::function<std::FILE *(const std::string &, const char *)>();
    WorkFolder = c.noWorkFolder ? m_dir / "missing" : m_dir / "work";
    int width = c.width, height = c.height;
    op.ApplyToFile8(&width, &height, wxString(file.string()), nullptr);
    EXPECT_EQ(ReadFile(file), data);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(m_dir)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"scan.raw", "work"})) << "no temporary is left behind";
    for (const auto &e : fs::directory_iterator(m_dir / "work"))
      EXPECT_EQ(e.path().filename(), "Debug.log") << "no temporary is left behind";
  }
  // Each failure is in the log.
  const std::vector<uint8_t> log = ReadFile(m_dir / "work" / "Debug.log");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("writing " + file.string() + " failed, left unchanged"), std::string::npos) << text;
  EXPECT_NE(text.find(file.string() + " is shorter than"), std::string::npos) << text;
  EXPECT_EQ(recorder.Count(), 0u);
  // A missing source is no error either.
  int width = 2, height = 2;
  op.ApplyToFile8(&width, &height, wxString((m_dir / "none.raw").string()), nullptr);
  EXPECT_FALSE(fs::exists(m_dir / "none.raw"));
}

// The defaults of the base, through a member that overrides none of them.
TEST_F(FileApplication, DefaultsOfTheBase) {
  TavroImage image;
  TestInvert op;
  // Never done: no frame, Undo does nothing.
  op.Undo(&image);
  EXPECT_EQ(op.m_pFrame, nullptr);
  // No frame at the current index: Do leaves the operation unattached.
  op.Do(&image);
  EXPECT_EQ(op.m_pFrame, nullptr);
  EXPECT_EQ(op.m_nUseCount, 1);

  TavroImageFrame frame(200, 100, 300);
  frame.m_nLeft = 10, frame.m_nTop = 20, frame.m_nRight = 110, frame.m_nBottom = 70;
  frame.m_dLeft = 1001, frame.m_dTop = 2002, frame.m_dRight = 11003, frame.m_dBottom = 7004;
  frame.m_dResolution = 30005;
  frame.m_nSyncLeft = 9;
  frame.m_imgSub = wxImage(4, 4);
  frame.m_listModify.push_back(&op);
  TavroImageFrame record(1, 1, 1);
  TavroImageFrame &filled = op.MapFrame(record, frame);
  EXPECT_EQ(&filled, &record);
  EXPECT_EQ((std::array<int, 7>{record.m_nLeft, record.m_nTop, record.m_nRight, record.m_nBottom,
                                record.m_nRefWidth, record.m_nRefHeight, record.m_nResolution}),
            (std::array<int, 7>{10, 20, 110, 70, 200, 100, 300}));
  EXPECT_EQ((std::array<double, 5>{record.m_dLeft, record.m_dTop, record.m_dRight, record.m_dBottom,
                                   record.m_dResolution}),
            (std::array<double, 5>{1001, 2002, 11003, 7004, 30005}));
  EXPECT_EQ(record.m_nSyncLeft, 0);
  EXPECT_FALSE(record.m_imgSub.IsOk());
  EXPECT_TRUE(record.m_listModify.empty());

  // Nothing else does anything by default.
  OrientGrid grid;
  op.TransformGrid(grid);
  EXPECT_TRUE(std::equal(grid.Cells(), grid.Cells() + 9, OrientGrid().Cells()));
  std::unique_ptr<TavroImageModify> geometry(op.NewGeometry());
  EXPECT_EQ(geometry, nullptr);
}

}  // namespace
