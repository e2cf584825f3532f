// Test-image settings of LOAD_IMAGE.INI and the DNG hand-over to the writer's hook.
#include "ipexport.h"

#include <string>
#include <vector>

#include "ipcore.h"
#include "ipimageprocess.h"
#include "ipinirows.h"
#include "iptestutil.h"

namespace {

class LoadImageIniTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    saved_ = IPCore().programFolder;
    // Joining with an empty name leaves a separator at the end, so a file name can be appended
    // directly to the folder string.
    IPCore().programFolder = (dir_ / "").string();
  }
  void TearDown() override {
    IPCore().programFolder = saved_;
    TempFolderTest::TearDown();
  }
  // A new engine for each read keeps values of an earlier file from hiding a key that was not set.
  // The results are listed in the order of the expected vectors: switch, preview width, height and
  // depth, then the same three for the scan.
  std::vector<int> Read() {
    CIP_ImageProcess engine;
    engine.iReadLoadImageIni();
    return {engine.m_bLoadImageOn,  engine.m_iPreImgWidth,   engine.m_iPreImgHeight, engine.m_iPreColorBit,
            engine.m_iScanImgWidth, engine.m_iScanImgHeight, engine.m_iScanColorBit};
  }
  std::string saved_;
};

// These seven defaults reappear in the cases below wherever a key is absent or refused.
TEST_F(LoadImageIniTest, MissingFileGivesTheDefaults) {
  EXPECT_EQ(Read(), (std::vector<int>{0, 360, 239, 8, 1118, 1687, 16}));
}

TEST_F(LoadImageIniTest, ValuesAreFloatsTruncated) {
  struct Case {
    const char *text;
    std::vector<int> expect;
  };
  // A switch of 0.5 counts as on although it would truncate to 0, while the width 360.9 is cut to
  // 360. The last case shows that a key in a foreign section is ignored.
  for (const Case &c :
       {Case{"[LOAD_IMAGE]\nLOAD_IMAGE_ON=0.5\nPRE_IMG_WIDTH=360.9\n", {1, 360, 239, 8, 1118, 1687, 16}},
        Case{"[LOAD_IMAGE]\nLOAD_IMAGE_ON=abc\nSCAN_IMG_HEIGHT=abc\nSCAN_COLOR_BIT=8\n",
             {0, 360, 239, 8, 1118, 1687, 8}},  // a value that is no number takes the default
        Case{"[OTHER]\nLOAD_IMAGE_ON=1\n", {0, 360, 239, 8, 1118, 1687, 16}}}) {
    // Replaces the file of the previous case, so no key carries over.
    Write("LOAD_IMAGE.INI", c.text);
    EXPECT_EQ(Read(), c.expect) << c.text;  // read again on every call
  }
}

// The sizes must fit an image side and the sample depths 16 bits: a value outside takes
// the key's default instead of an undefined conversion to int.
TEST_F(LoadImageIniTest, SizesOutsideTheirRangeGiveTheDefault) {
  CIP_ImageProcess engine;
  // Turns a member pointer into a reader of the current value. The inner lambda copies f, because
  // that parameter is gone once the outer one returns, and refers to the engine, so it sees each
  // new read.
  auto field = [&](int CIP_ImageProcess::*f) { return [&, f]() { return static_cast<float>(engine.*f); }; };
  // Each row gives a key, its default, the last allowed value at one end and a text beyond that
  // end. "-0.5" is refused even though truncation would make it 0, so the range is tested before
  // the conversion; "2147483648" does not fit an int.
  ExpectValuesOutsideTheRangeGiveTheDefault(
      Path("LOAD_IMAGE.INI"), "LOAD_IMAGE",
      {{"PRE_IMG_WIDTH", 360.0f, 65535.0f, "65536", field(&CIP_ImageProcess::m_iPreImgWidth)},
       {"PRE_IMG_HEIGHT", 239.0f, 0.0f, "-1", field(&CIP_ImageProcess::m_iPreImgHeight)},
       {"PRE_COLOR_BIT", 8.0f, 16.0f, "17", field(&CIP_ImageProcess::m_iPreColorBit)},
       {"SCAN_IMG_WIDTH", 1118.0f, 0.0f, "-0.5", field(&CIP_ImageProcess::m_iScanImgWidth)},
       {"SCAN_IMG_HEIGHT", 1687.0f, 65535.0f, "2147483648", field(&CIP_ImageProcess::m_iScanImgHeight)},
       {"SCAN_COLOR_BIT", 16.0f, 0.0f, "-1", field(&CIP_ImageProcess::m_iScanColorBit)}},
      [&]() { engine.iReadLoadImageIni(); });
}

class ExportDngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks and the buffer table are global to the process, so they are saved here and put
    // back in TearDown for the tests that follow.
    savedHook_ = IPCore().exportDng;
    savedLog_ = IPCore().writeLog;
    for (int i = 0; i < kSharedBufferCount; ++i) savedTable_[i] = SharedBufferTable[i];
    // Entries 0, 2 and 4 are the ones expected in the pool; entry 1 is filled too, to show that it
    // is left out. The sizes are mere markers: each array has only 8 bytes, so a hook must not
    // write through these pointers.
    SharedBufferTable[0] = {buffers_[0], 1000, 0};
    SharedBufferTable[2] = {buffers_[2], 3000, 0};
    SharedBufferTable[4] = {buffers_[4], 5000, 0};
    SharedBufferTable[1] = {buffers_[1], 2000, 0};
    ASSERT_EQ(image_.Allocate("scan", 16, 3, 2, 1, 300), IP_OK);
    uint16_t *px = reinterpret_cast<uint16_t *>(image_.pImageData);
    const uint16_t samples[] = {1000, 2000, 3000, 60000, 50000, 40000};
    std::copy(std::begin(samples), std::end(samples), px);
    engine_.m_strExportBase = "/out/scan_0001";
  }
  void TearDown() override {
    IPCore().exportDng = savedHook_;
    IPCore().writeLog = savedLog_;
    for (int i = 0; i < kSharedBufferCount; ++i) SharedBufferTable[i] = savedTable_[i];
  }
  std::function<int(const DngExportRequest &)> savedHook_;
  std::function<void(int, const char *, int, const char *)> savedLog_;
  SharedBufferEntry savedTable_[kSharedBufferCount];
  uint8_t buffers_[5][8];
  CIP_RawImg image_;
  CIP_ImageProcess engine_;
};

TEST_F(ExportDngTest, UnboundWriterLogsAndGives100000) {
  std::vector<std::string> lines;
  // Collects the log texts, so the test can demand exactly one message and its wording.
  IPCore().writeLog = [&](int level, const char *, int, const char *text) { lines.push_back(text); };
  IPCore().exportDng = DngWriterUnbound;
  EXPECT_EQ(engine_.iExportDNG(&image_, 0, 4000), IP_ERR_DNG_EXPORT);
  EXPECT_EQ(lines, std::vector<std::string>{"no DNG writer bound"});
}

TEST_F(ExportDngTest, WriterSeesTheRequestAndTheLentChunks) {
  for (int mode : {0, 1}) {
    int calls = 0;
    // The hook refers to locals of this loop, so it may run only during the export below; the next
    // pass or TearDown replaces it. The request is checked inside the hook, while the export call
    // is still active.
    IPCore().exportDng = [&](const DngExportRequest &r) {
      ++calls;
      EXPECT_EQ(r.strBasePath, "/out/scan_0001");
      EXPECT_EQ(r.iImageKind, 2);
      EXPECT_EQ(r.iWidth, 2);
      EXPECT_EQ(r.iHeight, 1);
      EXPECT_EQ(r.iBits, 16);
      EXPECT_EQ(r.iResolutionX, 4000);
      EXPECT_EQ(r.iResolutionY, 4000);
      EXPECT_EQ(r.strMaker, "Zelmar Optronics Co., Ltd");
      EXPECT_EQ(r.strModel, "Davav Izada Duvovuz");
      EXPECT_EQ(r.strProfileName, "VA Radevuz profile");
      EXPECT_EQ(r.bWritePreviews, 0);
      EXPECT_EQ(r.bWriteRender, 0);
      EXPECT_TRUE(r.strPoolName.empty());
      EXPECT_EQ(r.pool.m_LentChunks.size(), 3u);
      const int entries[] = {0, 2, 4};
      for (size_t i = 0; i < r.pool.m_LentChunks.size(); ++i) {
        EXPECT_EQ(r.pool.m_LentChunks[i].pBase, buffers_[entries[i]]);
        // The marker sizes follow the entry number: 0 gives 1000, 2 gives 3000 and 4 gives 5000.
        EXPECT_EQ(r.pool.m_LentChunks[i].dwSize, 1000u * (entries[i] + 1));
      }
      const uint16_t *px = reinterpret_cast<const uint16_t *>(r.pPixels);
      // The first pixel gives (299000 + 1174000 + 342000) / 1000 = 1815 and the second 51850. Mode
      // 0 passes the image's own pixels without a copy.
      if (mode == 1) {  // one 16-bit sample a pixel: (299 R + 587 G + 114 B) / 1000
        EXPECT_EQ(r.iChannels, 1);
        EXPECT_EQ(px[0], (1000u * 299 + 2000u * 587 + 3000u * 114) / 1000);
        EXPECT_EQ(px[1], (60000u * 299 + 50000u * 587 + 40000u * 114) / 1000);
      } else {
        EXPECT_EQ(r.iChannels, 3);
        EXPECT_EQ(r.pPixels, image_.pImageData);
      }
      // An arbitrary status that must come back unchanged from iExportDNG.
      return 7;
    };
    EXPECT_EQ(engine_.iExportDNG(&image_, mode, 4000), 7) << mode;
    EXPECT_EQ(calls, 1);
  }
  // Sample 3 is the red of the second pixel; it would differ if the grey conversion had worked in
  // place.
  EXPECT_EQ(reinterpret_cast<uint16_t *>(image_.pImageData)[3], 60000);  // the image is unchanged
}

TEST_F(ExportDngTest, FailedGreyCopyHandsNothingOver) {
  CIP_RawImg twoSamples;
  // Two samples a pixel cannot be weighted as red, green and blue, so mode 1 fails before the
  // writer is called.
  ASSERT_EQ(twoSamples.Allocate("two", 8, 2, 2, 2, 300), IP_OK);
  int calls = 0;
  // Returns the running count, so an unexpected call would show in the status as well as in the
  // counter.
  IPCore().exportDng = [&](const DngExportRequest &) { return ++calls; };
  EXPECT_EQ(engine_.iExportDNG(&twoSamples, 1, 300), IP_ERR_GREY_CHANNELS);
  EXPECT_EQ(calls, 0);
}

}  // namespace
