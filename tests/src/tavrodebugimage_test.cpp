// Debug step images of the prescan: names, counter, description, the disk-space rule; the
// files read back with tiffinfo.
#include "tavrodebugimage.h"

#include <cstdio>
#include <memory>
#include <string>

#include "tavroglobals.h"
#include "tavroimagelist.h"
#include "tavroprescan.h"
#include "tavroscanner.h"
#include "tavrosettings.h"
#include "testhome.h"

namespace {

// Checks the saving of prescan step images by writing small raw files, calling the save methods
// and looking for the TIFF each should leave. The fixture swaps in its own scanner, image geometry
// and debug flag through globals and puts the scanner and geometry back afterwards. A prescan
// object's counter moves on with each save call, so the file names a test expects depend on the
// calls before. What a TIFF holds is judged from the text the tiffinfo tool prints.
class TestPrescan : public TavroPrescan {
 public:
  TestPrescan() : TavroPrescan(nullptr) {}
  void Entry() override {}
};

// A command that cannot be started gives an empty string, and the exit status is dropped, so a
// failing tool shows up only as text the caller does not find.
std::string RunCommand(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

class DebugImageTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    std::filesystem::create_directories(m_work);
    WorkFolder = m_work;
    m_savedScanner = TheScanner;
    m_scanner = std::make_unique<TavroScanner>();
    m_scanner->m_Inquiry.modelCode = 93;
    m_scanner->m_strFirmwareVersion = "1.06";
    m_scanner->m_nImageOwnerKey = 3;
    // The global only borrows the scanner; m_scanner keeps the ownership and has to outlive its
    // use.
    TheScanner = m_scanner.get();
    // TearDown reads this array by index, so the order of the four values has to match there.
    m_savedGeometry = {g_iImageWidth, g_iImageHeight, g_iImageBits, DPI};
    g_iImageWidth = 4;
    g_iImageHeight = 3;
    g_iImageBits = 8;
    DPI = 1200;
    DebugFlag = 1;
    ScanProgress = 55;
  }
  void TearDown() override {
    DebugFlag = 0;
    // One test replaces this hook with a lambda, which would otherwise decide for later tests too.
    DebugImageDiskSpaceCheck = CheckDiskSpace;
    TheScanner = m_savedScanner;
    g_iImageWidth = m_savedGeometry[0];
    g_iImageHeight = m_savedGeometry[1];
    g_iImageBits = m_savedGeometry[2];
    DPI = m_savedGeometry[3];
    TestHome::TearDown();
  }
  // A raw step file of the current geometry in the work folder.
  void WriteStep(const std::string &step, int channels) {
    // At 4 by 3 pixels and one byte a sample this is 36 bytes for three channels and 12 for one.
    WriteFile(m_work / (step + ".raw"), std::string(4 * 3 * channels, '\x40'));
  }
  std::string TiffInfo(const std::string &name) {
    return RunCommand("tiffinfo '" + (m_work / name).string() + "' 2>&1");
  }

  TavroScanner *m_savedScanner = nullptr;
  std::unique_ptr<TavroScanner> m_scanner;
  std::array<int, 4> m_savedGeometry{};
};

TEST_F(DebugImageTest, NamedByOwnerKeyAndCounterWithTheScannersDescription) {
  WriteStep("preview_sdkRGB", 3);
  TestPrescan prescan;
  prescan.DebugStepCounter = 7;
  prescan.SaveDebugStep("preview_sdkRGB");
  // The file name takes the value before the step, 07, and the counter then moves to 8.
  EXPECT_EQ(prescan.DebugStepCounter, 8);
  EXPECT_EQ(GetStatusText(), "Output Debug Image-preview_sdkRGB");
  EXPECT_EQ(ScanProgress.load(), 0);
  ASSERT_TRUE(std::filesystem::exists(m_work / "preview_03_07_preview_sdkRGB.tif"));
  const std::string info = TiffInfo("preview_03_07_preview_sdkRGB.tif");
  EXPECT_NE(info.find("Image Width: 4 Image Length: 3"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
  EXPECT_NE(info.find("Resolution: 1200, 1200 pixels/inch"), std::string::npos) << info;
  EXPECT_NE(info.find("TavroScope v5.20.80\nModel Code=93\nF/W Version=1.06"), std::string::npos) << info;
}

TEST_F(DebugImageTest, DebugOffWritesNothingButTheCounterAdvances) {
  DebugFlag = 0;
  WriteStep("preview_sdkRGB", 3);
  WriteStep("preview_sdkIR", 1);
  TestPrescan prescan;
  prescan.SaveDebugStep("preview_sdkRGB");
  prescan.SaveDebugStepIR("preview_sdkIR");
  prescan.SaveDebugStepFile((m_work / "preview_sdkRGB.raw").string(), "copy");
  EXPECT_EQ(prescan.DebugStepCounter, 3);
  // SetUp's 55 is still there, whereas a save that writes an image sets the progress to 0.
  EXPECT_EQ(ScanProgress.load(), 55);
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(m_work))
    files += entry.path().extension() == ".tif";
  EXPECT_EQ(files, 0);
  // The next image written carries the number of every step that ran.
  DebugFlag = 1;
  prescan.SaveDebugStep("preview_sdkRGB");
  EXPECT_TRUE(std::filesystem::exists(m_work / "preview_03_03_preview_sdkRGB.tif"));
}

TEST_F(DebugImageTest, LowDiskSpaceSkipsOnlyTheInfraredImage) {
  WriteStep("rgb", 3);
  WriteStep("ir", 1);
  TestPrescan prescan;
  DebugImageDiskSpaceCheck = [](int, int) { return false; };
  prescan.SaveDebugStepIR("ir");
  prescan.SaveDebugStep("rgb");
  // The skipped infrared call has still used up number 00, which is why the RGB image gets 01.
  EXPECT_FALSE(std::filesystem::exists(m_work / "preview_03_00_ir.tif"));
  EXPECT_TRUE(std::filesystem::exists(m_work / "preview_03_01_rgb.tif"));
  DebugImageDiskSpaceCheck = [](int, int) { return true; };
  prescan.SaveDebugStepIR("ir");
  const std::string info = TiffInfo("preview_03_02_ir.tif");
  EXPECT_NE(info.find("Samples/Pixel: 1"), std::string::npos) << info;
}

TEST_F(DebugImageTest, RawFileGivenByPath) {
  const std::filesystem::path raw = m_home / "elsewhere.raw";
  WriteFile(raw, std::string(4 * 3 * 3, '\x10'));
  TestPrescan prescan;
  prescan.SaveDebugStepFile(raw.string(), "preview_final");
  EXPECT_TRUE(std::filesystem::exists(m_work / "preview_03_00_preview_final.tif"));
  prescan.SaveDebugStepFile((m_home / "missing.raw").string(), "missing");  // simply missing
  EXPECT_FALSE(std::filesystem::exists(m_work / "preview_03_01_missing.tif"));
  EXPECT_EQ(prescan.DebugStepCounter, 2);
}

TEST(DebugImageDescription, NonAsciiBecomesUnderscore) {
  EXPECT_EQ(FormatDebugTiffDescription(kDebugTiffDescriptionFormat, 93),
            "TavroScope v5.20.80\nModel Code=93\nF/W Version=");
  // The accented letter and the sign take five bytes of UTF-8 but are two characters, hence two
  // underscores.
  EXPECT_EQ(DebugTiffDescription(93, wxString::FromUTF8("1.0\xC3\xA9\xE2\x82\xAC")),
            "TavroScope v5.20.80\nModel Code=93\nF/W Version=1.0__");
  EXPECT_EQ(DebugStepFileName(3, 7, "preview_sdkRGB"), "preview_03_07_preview_sdkRGB.tif");
  // Two digits is the least width, not a limit: 123 stays whole and 5 becomes 05.
  EXPECT_EQ(DebugStepFileName(123, 5, "x"), "preview_123_05_x.tif");
}

}  // namespace
