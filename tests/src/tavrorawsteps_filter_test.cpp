// The noise-reduction and median-filter steps: strips, the unfiltered tail, cancel, the
// despeckle through the frame; the DNG hand-over with the work buffers lent to its pool.
#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "ipcore.h"
#include "ipexport.h"
#include "ipfilters.h"
#include "ipimageprocess.h"
#include "rawsteptest.h"
#include "tavrorawsteps.h"

namespace {

class FilterStepTest : public RawStepTestBase {};

// Sixty lines make one full strip of 50 and a tail of 10. The expected image is built by running
// the filter by hand over the first strip and leaving the tail as it was read.
TEST_F(FilterStepTest, UniformColorFiltersStripsOfFiftyAndCopiesAShortTail) {
  const int W = 24, H = 60;
  SetGeometry(W, H, 8);
  std::vector<uint8_t> image = Pattern(W, H, 8);
  WriteBytes(Path("in.raw"), image);
  ASSERT_TRUE(RawStepUniformColor(Path("in.raw").c_str(), Path("out.raw").c_str(), 100));
  EXPECT_EQ(ScanProgress.load(), 100);

  std::vector<uint8_t> expect = image;
  TavroUniformColor filter;
  filter.Init();
  filter.InitAlternate(100);
  filter.Process(50, expect.data());  // the last 10 lines are a strip of 10: copied
  EXPECT_EQ(ReadBytes(Path("out.raw")), expect);
  // Without this, a step that merely copied its input would also satisfy the comparison if the
  // filter had no effect on the pattern.
  EXPECT_NE(expect, image);
}

TEST_F(FilterStepTest, UniformColorStopsAfterTheStripOfACancel) {
  const int W = 16, H = 120;
  SetGeometry(W, H, 16);
  WriteBytes(Path("in.raw"), Pattern(W, H, 16));
  // The flag is raised before the step starts, yet one strip is still filtered and written and the
  // step reports true: 16 * 50 * 6 = 4800 bytes of the 11520 in the input.
  StepCancel = 1;
  ASSERT_TRUE(RawStepUniformColor(Path("in.raw").c_str(), Path("out.raw").c_str(), 100));
  EXPECT_EQ(ReadBytes(Path("out.raw")).size(), static_cast<size_t>(W) * 50 * 6);
  StepCancel = 0;
}

TEST_F(FilterStepTest, ShortInputGivesFalseAndNoOutput) {
  SetGeometry(16, 60, 8);
  // One line is missing: 16 * 59 * 3 = 2832 bytes where the geometry asks for 2880. Both steps
  // must refuse this and leave no partly written output behind.
  WriteBytes(Path("in.raw"), Pattern(16, 59, 8));
  EXPECT_FALSE(RawStepUniformColor(Path("in.raw").c_str(), Path("out.raw").c_str(), 100));
  EXPECT_FALSE(RawStepMedianFilter(Path("in.raw").c_str(), Path("out.raw").c_str()));
  EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"});
}

TEST_F(FilterStepTest, MedianFilterDespecklesTheImage) {
  for (int bits : {8, 16}) {
    const int W = 40, H = 30;
    SetGeometry(W, H, bits);
    std::vector<uint8_t> image(static_cast<size_t>(W) * H * 3 * bits / 8, 100);
    if (bits == 16)
      for (size_t i = 0; i < image.size(); i += 2) image[i] = 0;  // 0x6400 little-endian
    // The index of the most significant byte of the first channel at x = 20, y = 10: 420 * 3 =
    // 1260 for 8 bits, 420 * 6 + 1 = 2521 for 16 bits.
    const size_t speck = (10 * W + 20) * 3 * (bits / 8) + (bits / 8 - 1);
    image[speck] = 255;  // 8 bits: 255 in 100; 16 bits: 0xFF00 in 0x6400
    WriteBytes(Path("in.raw"), image);
    ASSERT_TRUE(RawStepMedianFilter(Path("in.raw").c_str(), Path("out.raw").c_str()));
    std::vector<uint8_t> out = ReadBytes(Path("out.raw"));
    ASSERT_EQ(out.size(), image.size());
    if (bits == 8) {
      // The speck is moved halfway to its surroundings, not replaced by them: (255 + 100) / 2 =
      // 177 in integers.
      EXPECT_EQ(out[speck], 177);
    } else {
      EXPECT_EQ(out[speck - 1] | out[speck] << 8, (0xFF00 + 0x6400) / 2);
    }
    // Putting the speck's sample back lets the next comparison prove that no other sample changed.
    // With 8 bits both assignments address the same byte.
    out[speck - (bits / 8 - 1)] = image[speck - (bits / 8 - 1)];
    out[speck] = image[speck];
    EXPECT_EQ(out, image) << bits;
  }
}

// The step leaves its lent entries in SharedBufferTable, so the fixture saves the whole table
// along with the writer and the export base, and puts them back after the test.
class ExportDngStepTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    m_writer = IPCore().exportDng;
    // The text is copied into a std::string, because the member it comes from is overwritten two
    // lines below.
    m_base = g_ImageProcess.m_strExportBase.c_str();
    std::copy(SharedBufferTable, SharedBufferTable + kSharedBufferCount, m_table);
    g_ImageProcess.m_strExportBase = Path("scan_0001").c_str();
  }
  void TearDown() override {
    IPCore().exportDng = m_writer;
    g_ImageProcess.m_strExportBase = m_base.c_str();
    std::copy(m_table, m_table + kSharedBufferCount, SharedBufferTable);
    RawStepTestBase::TearDown();
  }
  std::function<int(const DngExportRequest &)> m_writer;
  std::string m_base;
  SharedBufferEntry m_table[kSharedBufferCount];
};

TEST_F(ExportDngStepTest, WriterGetsTheImageAndThePoolOfTheFreeWorkBuffers) {
  const int W = 30, H = 20;
  SetGeometry(W, H, 16);
  const std::vector<uint8_t> image = Pattern(W, H, 16);
  WriteBytes(Path("in.raw"), image);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    int calls = 0;
    // The writer is replaced by a lambda that checks the request while the step is still running.
    // Its 0 means success to the step.
    IPCore().exportDng = [&](const DngExportRequest &r) {
      ++calls;
      EXPECT_EQ(r.strBasePath, Path("scan_0001"));
      EXPECT_EQ((std::array<int, 5>{r.iWidth, r.iHeight, r.iBits, r.iResolutionX, r.iResolutionY}),
                (std::array<int, 5>{W, H, 16, 2400, 2400}));
      // Mode 1 announces a single channel, but the file passed on is the same three-channel image
      // in both modes.
      EXPECT_EQ(r.iChannels, mode == 1 ? 1 : 3);
      // The image lies in the lower half of the large work buffer; the pool gets the two
      // half-size buffers and the upper half, none of which holds it.
      if (mode == 0) {
        EXPECT_EQ(r.pPixels, SharedImageBuffer);
      }
      const uint8_t *expected[3] = {WorkBuffer1, WorkBuffer2, SharedImageBufferHigh};
      EXPECT_EQ(r.pool.m_LentChunks.size(), 3u);
      // Bounded by both the real size and 3, so a wrong number of chunks is reported by the check
      // above without reading past either array.
      for (size_t i = 0; i < r.pool.m_LentChunks.size() && i < 3; ++i) {
        EXPECT_EQ(r.pool.m_LentChunks[i].pBase, expected[i]) << i;
        EXPECT_EQ(r.pool.m_LentChunks[i].dwSize, 0xD200000u) << i;
      }
      // The 3600 bytes of the image must end before the upper half begins, or the pool would
      // overwrite pixels that are still being exported.
      EXPECT_GE(SharedImageBufferHigh, SharedImageBuffer + image.size());
      return 0;
    };
    ASSERT_TRUE(RawStepExportDNG(Path("in.raw").c_str(), Path("dng.raw").c_str(), mode, 2400));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ReadBytes(Path("dng.raw")), image);
  }
  // The entries stay lent.
  EXPECT_EQ(SharedBufferTable[2].pBuffer, WorkBuffer2);
  EXPECT_EQ(SharedBufferTable[4].dwSize, 0xD200000u);
}

TEST_F(ExportDngStepTest, FailedExportIsAFailedStep) {
  SetGeometry(8, 4, 16);
  const std::vector<uint8_t> image = Pattern(8, 4, 16);
  WriteBytes(Path("in.raw"), image);
  // No writer bound, and a writer error.
  IPCore().exportDng = DngWriterUnbound;
  EXPECT_FALSE(RawStepExportDNG(Path("in.raw").c_str(), Path("dng.raw").c_str(), 0, 300));
  IPCore().exportDng = [](const DngExportRequest &) { return 3; };
  EXPECT_FALSE(RawStepExportDNG(Path("in.raw").c_str(), Path("dng.raw").c_str(), 0, 300));
  // The image is still passed on unchanged.
  EXPECT_EQ(ReadBytes(Path("dng.raw")), image);
  // No input: nothing handed over.
  int calls = 0;
  // This writer would succeed, so the false result can come only from the missing input.
  IPCore().exportDng = [&](const DngExportRequest &) { return ++calls, 0; };
  EXPECT_FALSE(RawStepExportDNG(Path("none.raw").c_str(), Path("none_dng.raw").c_str(), 0, 300));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(Exists(Path("none_dng.raw")));
}

}  // namespace
