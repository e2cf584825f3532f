// The scanner-procedure object: the step log, the data folder, the line-read priming and
// the measuring procedures, on synthetic lines and test scans of the recording chip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asicstate.h"
#include "fake_hxchip.h"
#include "zel_fwfunction.h"

namespace fs = std::filesystem;
using tavro::drvimg::CIP_RawImg;

namespace {

// A file that is missing or can't be opened reads as an empty string, so tests that care about
// existence ask fs::exists instead. Binary mode keeps the bytes exact for comparison.
std::string ReadText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh data folder and chip state as after the library loads.
class FwFunctionTest : public ::testing::Test {
 protected:
  // The chip folder, the step-log flag, the scan info and the scan command are globals shared by
  // all tests in the process, so each is put back here; a value left by one test would change the
  // next one's outcome.
  void SetUp() override {
    // Process id plus test name keeps test processes that run side by side apart. The name of a
    // parameterised test contains a slash, which is why create_directories is used and not
    // create_directory.
    dir_ = fs::temp_directory_path() / ("hxfw_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::memset(g_szChipDataFolder, 0, sizeof g_szChipDataFolder);
    // The buffer was zeroed and the copy stops one short of its size, so a terminator remains even
    // for a very long path.
    std::strncpy(g_szChipDataFolder, dir_.c_str(), kHXPathChars - 1);
    fw_.SetDataFolder(g_szChipDataFolder);
    // Zero means that no line has been logged since the library loaded, so the next StepLog call
    // starts the file afresh.
    g_bStepLogWritten = 0;
    m_ScanInfo = HXScanInfo{};
    fakechip::Reset();
    for (int &b : ScanCommand().m_iBalance) b = 100;
    ScanCommand().m_iScanMode = 0;
    ScanCommand().m_bLampSelect = 1;
    ScanCommand().m_bLineOutput = 1;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path StepLogPath() const { return dir_ / "InitialStep.txt"; }

  fs::path dir_;
  ZEL_FwFunction fw_;
};

// An 8-bit RGB image the test owns, handed to the procedures.
struct TestImage {
  CIP_RawImg image;
  // Each byte gets the same value, so the image is a flat grey whose three channels all have that
  // level.
  TestImage(int width, int height, uint8_t value) {
    image.width = width;
    image.height = height;
    image.bits = 8;
    image.channels = 3;
    image.dataSize = static_cast<uint32_t>(width * height * 3);
    image.data = new uint8_t[image.dataSize];
    std::memset(image.data, value, image.dataSize);
  }
  // Sets all three channels of the row. The cast widens the row before the multiplication, so the
  // offset is not computed in int.
  void SetRow(int row, uint8_t value) {
    std::memset(image.data + static_cast<size_t>(row) * image.width * 3, value, image.width * 3);
  }
  // Channels are interleaved: in an image 100 wide, row 1, x 2, channel 2 is byte (100 + 2) * 3 +
  // 2 = 308. Channel 2 is the one the machine-edge tests treat as blue.
  void SetPixel(int row, int x, int channel, uint8_t value) {
    image.data[(static_cast<size_t>(row) * image.width + x) * 3 + channel] = value;
  }
};

// ---------------------------------------------------------------------------------------
// Construction and the step log.

TEST_F(FwFunctionTest, ConstructionValues) {
  // A separate object is checked because SetUp has already called SetDataFolder on fw_.
  ZEL_FwFunction fw;
  EXPECT_EQ(fw.m_bCalibrated, 0);
  EXPECT_EQ(fw.m_bSlideOut, 0);
  EXPECT_EQ(fw.m_bStepLog, 1);
  EXPECT_EQ(fw.m_iFilm135MachineEdge, 0);
  EXPECT_EQ(fw.m_bStoredPositions, 0);
  EXPECT_TRUE(fw.m_HolePositions.empty());
  EXPECT_EQ(fw.m_szWarmUpLogPath[0], u'\0');
}

// Truncation has two triggers: the cleared g_bStepLogWritten flag, which drops the old text
// although the argument is false, and the argument true, which restarts the file at any time. With
// neither, the line is appended.
TEST_F(FwFunctionTest, FirstLineOfTheLibraryTruncatesThenLinesAppend) {
  { std::ofstream(StepLogPath()) << "left over from an earlier run\n"; }
  fw_.StepLog("__first()", false);
  fw_.StepLog("__second()", false);
  EXPECT_EQ(ReadText(StepLogPath()), "__first()\n__second()\n");
  fw_.StepLog("__again()", true);
  EXPECT_EQ(ReadText(StepLogPath()), "__again()\n");
}

// The switch wins even over a requested restart. The written flag stays 0 as well, so the
// truncation due on the first real line is still pending.
TEST_F(FwFunctionTest, StepLogOffTouchesNoFile) {
  fw_.m_bStepLog = 0;
  fw_.StepLog("__DoCalibration()", true);
  EXPECT_FALSE(fs::exists(StepLogPath()));
  EXPECT_EQ(g_bStepLogWritten, 0);
}

// The earlier line is gone afterwards, so the ids restart the log. They print as lower-case hex
// without padding (0x05E3 gives 0x5e3), the model code as decimal, and a blank line closes the
// entry.
TEST_F(FwFunctionTest, UsbIdsStartANewStepLog) {
  fw_.StepLog("__earlier()", false);
  AsicState.vendorId = 0x05E3;
  AsicState.productId = 0x0144;
  AsicState.deviceRelease = 0x0702;
  g_iChipModelCode = 93;
  fw_.LogUsbIds();
  EXPECT_EQ(ReadText(StepLogPath()), "USB VID PID : 0x5e3 , 0x144 , 0x702, Model Code: 93\n\n");
}

TEST_F(FwFunctionTest, UnwritableFolderLosesTheLineSilently) {
  char missing[kHXPathChars] = {};
  std::strncpy(missing, (dir_ / "no" / "such").c_str(), kHXPathChars - 1);
  fw_.SetDataFolder(missing);
  fw_.StepLog("__lost()", true);
  // Checks the first missing level and not the log file, which shows that logging does not create
  // folders on the way to its target.
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

// ---------------------------------------------------------------------------------------
// Data folder.

struct FolderCase {
  const char *name;
  // Raw bytes, not necessarily UTF-8, and possibly as long as the whole buffer, in which case no
  // terminator is left.
  std::string narrow;
  std::u16string wide;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FolderCase. Without it a failing case would be printed as a byte dump.
void PrintTo(const FolderCase &c, std::ostream *os) {
  *os << c.name;
}

class FwDataFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FwDataFolder, WideCopy) {
  std::vector<char> buffer(kHXPathChars, '\0');
  // For the longest case all kHXPathChars bytes are filled and the zero fill is overwritten
  // completely, so SetDataFolder has to limit its read by the buffer size and not by a terminator.
  std::memcpy(buffer.data(), GetParam().narrow.data(), std::min(GetParam().narrow.size(), buffer.size()));
  ZEL_FwFunction fw;
  fw.SetDataFolder(buffer.data());
  EXPECT_EQ(std::u16string(g_wszChipDataFolder), GetParam().wide);
}

// Valid UTF-8 is decoded, so the two bytes C3 BC become the single unit U+00FC. In the third path
// E9 is followed by a plain letter, which is no valid sequence, and each byte is then widened to
// the code unit of the same value. The full buffer loses its last character to the terminator.
INSTANTIATE_TEST_SUITE_P(
    Paths, FwDataFolder,
    ::testing::Values(FolderCase{"Ascii", "/home/u/.local/share/TavroScope5",
                                 u"/home/u/.local/share/TavroScope5"},
                      FolderCase{"Utf8", "/home/J\xC3\xBCrgen/TavroScope5", u"/home/J\u00FCrgen/TavroScope5"},
                      FolderCase{"NotUtf8", "/tmp/\xE9t\xE9", u"/tmp/\u00E9t\u00E9"},
                      FolderCase{"FullBufferKeepsATerminator", std::string(kHXPathChars, 'a'),
                                 std::u16string(kHXPathChars - 1, u'a')}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Line reads.

TEST_F(FwFunctionTest, PrimeLineReadsTakesFiveDiscardedWhiteLines) {
  // The starting values differ from the expected ones on purpose: edge offset 9 must end as 0 and
  // balance 120 must be 100 during the reads. Three distinct gains would expose a mixed-up
  // channel.
  fw_.m_iMachineEdge = 312;
  m_ScanInfo.m_iCalibGain[0] = 11;
  m_ScanInfo.m_iCalibGain[1] = 22;
  m_ScanInfo.m_iCalibGain[2] = 33;
  m_ScanInfo.iEdgeOffset = 9;
  ScanCommand().m_iBalance[1] = 120;
  fw_.PrimeLineReads();

  ASSERT_EQ(fakechip::Ops(), std::vector<std::string>(5, "ScanLines"));
  for (const fakechip::Call &c : fakechip::calls) {
    EXPECT_EQ(c.arg, 0);
    // Line output is off during each read and on again after the last one, as the final check of
    // this test shows; leaving it off would affect whatever reads lines next.
    EXPECT_EQ(c.lineOutput, 0);
    EXPECT_EQ(c.balance[1], 100);
  }
  EXPECT_EQ(m_ScanInfo.iScanXPos, 312);
  EXPECT_EQ(m_ScanInfo.iGain[2], 33);
  EXPECT_EQ(m_ScanInfo.iEdgeOffset, 0);
  EXPECT_EQ(ScanCommand().m_iScanMode, 1);
  EXPECT_EQ(fw_.m_wLineWidth, 7200);
  EXPECT_EQ(ScanCommand().m_bLineOutput, 1);
}

TEST_F(FwFunctionTest, WrappedLineIsMeasuredInPlaceAndOwnedByTheImage) {
  // WrapLine takes the image width from this member, so it has to be set before the call.
  fw_.m_wLineWidth = 7200;
  auto *line = new uint8_t[kFwLineBytes];
  // The remainder of i by 3 is the channel, so the first channel is 30 throughout and the other
  // two are 60, which the histogram means below must reproduce.
  for (size_t i = 0; i < kFwLineBytes; ++i) line[i] = static_cast<uint8_t>(i % 3 == 0 ? 30 : 60);
  CIP_RawImg image;
  EXPECT_EQ(fw_.WrapLine(line, &image), 1);
  EXPECT_EQ(image.data, line);
  EXPECT_EQ(image.width, 7200);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(image.bits, 8);
  EXPECT_EQ(image.channels, 3);
  ASSERT_EQ(image.ComputeHistogram({0, 0, 7200, 1}, 0, nullptr, nullptr, -1), 0);
  EXPECT_FLOAT_EQ(image.channelMean[0], 30.0f);
  EXPECT_FLOAT_EQ(image.channelMean[1], 60.0f);
  // Wrapping again gives the old buffer back to the image's release.
  EXPECT_EQ(fw_.WrapLine(new uint8_t[kFwLineBytes](), &image), 1);
}

// ---------------------------------------------------------------------------------------
// Dark-run search over test-scan rows: threshold 51 at 8 bits.

TEST_F(FwFunctionTest, DarkRunDownwardStopsTenRowsIntoTheRun) {
  TestImage img(100, 100, 200);
  for (int row = 60; row < 100; ++row) img.SetRow(row, 51);  // at the threshold counts
  EXPECT_EQ(fw_.FindDarkRun(&img.image, false), kFwNotYet);
  // The tenth dark row is 69, and ten is taken off it: 59, the last bright row before the run that
  // starts at 60.
  EXPECT_EQ(fw_.m_iStartLine, 69 - 10);
}

// Rows 40 to 47 are dark and row 48 is bright, which clears the count. The second run starts at 70
// and is complete at row 79, giving 69. Had the count carried over, the search would have ended at
// row 71.
TEST_F(FwFunctionTest, DarkRunDownwardBrokenRunRestarts) {
  TestImage img(100, 100, 200);
  for (int row = 40; row < 48; ++row) img.SetRow(row, 0);  // nine rows are too few
  for (int row = 70; row < 100; ++row) img.SetRow(row, 0);
  fw_.FindDarkRun(&img.image, false);
  EXPECT_EQ(fw_.m_iStartLine, 79 - 10);
}

// Without a run the start line is the image height, one past the last row, so it can't be mistaken
// for a row of the image.
TEST_F(FwFunctionTest, DarkRunDownwardNotFoundGivesTheHeight) {
  TestImage img(100, 100, 200);
  fw_.FindDarkRun(&img.image, false);
  EXPECT_EQ(fw_.m_iStartLine, 100);
}

TEST_F(FwFunctionTest, DarkRunUpwardFromEightyPercent) {
  TestImage img(100, 100, 200);
  for (int row = 0; row < 76; ++row) img.SetRow(row, 50);  // below the threshold counts
  img.SetRow(76, 51);                                      // at it does not, upward
  EXPECT_EQ(fw_.FindDarkRun(&img.image, true), kFwNotYet);
  // Going up, row 75 is the first dark one and row 66 the tenth. Ten is added here, giving 76,
  // again the row just outside the run.
  EXPECT_EQ(fw_.m_iStartLine, 66 + 10);
}

// Level 51 counts as dark downward but not upward, so this image has no run in this direction and
// the answer falls back to 80 percent of the 100 rows.
TEST_F(FwFunctionTest, DarkRunUpwardNotFoundGivesEightyPercent) {
  TestImage img(100, 100, 51);
  fw_.FindDarkRun(&img.image, true);
  EXPECT_EQ(fw_.m_iStartLine, 80);
}

// Geometry is filled in but no pixels are supplied. Both directions then give their not-found
// answers, 100 and 80, instead of reading through the pointer.
TEST_F(FwFunctionTest, DarkRunWithoutPixelDataFindsNothing) {
  CIP_RawImg image;
  image.width = 100;
  image.height = 100;
  image.bits = 8;
  image.channels = 3;
  fw_.FindDarkRun(&image, false);
  EXPECT_EQ(fw_.m_iStartLine, 100);
  fw_.FindDarkRun(&image, true);
  EXPECT_EQ(fw_.m_iStartLine, 80);
}

// Columns 30 to 69 are black and the sides stay at 200. A mean over the full row would be 60 * 200
// / 100 = 120, far above 51, and no run would be found. The tenth dark row is 39.
TEST_F(FwFunctionTest, DarkRunLooksOnlyAtTheMiddleColumns) {
  TestImage img(100, 100, 200);
  for (int row = 30; row < 100; ++row)
    for (int x = 30; x < 70; ++x)
      for (int c = 0; c < 3; ++c) img.SetPixel(row, x, c, 0);
  fw_.FindDarkRun(&img.image, false);
  EXPECT_EQ(fw_.m_iStartLine, 39 - 10);
}

// ---------------------------------------------------------------------------------------
// Machine edge: the blue channel of a row against 25, columns 2520 to 4679 of 7200.

struct EdgeCase {
  const char *name;
  int darkFrom;    // first dark column of row 0, -1 none
  // Exclusive end of the dark strip, so 3200 and 4200 darken columns 3200 to 4199.
  int brightFrom;  // first bright column after it
  // Puts a strip of 150 columns in row 0 and moves the main strip to row 1, so the search has to
  // reject the first row and go on.
  bool shortRowFirst;
  // Expected m_iMachineEdge after the call, also for the cases that return an error.
  int edge;
  int result;
};
void PrintTo(const EdgeCase &c, std::ostream *os) {
  *os << c.name;
}

// Takes the parameter through WithParamInterface because FwFunctionTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class FwMachineEdge : public FwFunctionTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(FwMachineEdge, EdgeAndResult) {
  const EdgeCase &c = GetParam();
  TestImage img(7200, 3, 200);
  const int row = c.shortRowFirst ? 1 : 0;
  if (c.shortRowFirst)
    for (int x = 3000; x < 3150; ++x) img.SetPixel(0, x, 2, 10);  // edges only 150 apart
  if (c.darkFrom >= 0)
    for (int x = c.darkFrom; x < c.brightFrom; ++x) img.SetPixel(row, x, 2, 10);
  EXPECT_EQ(fw_.FindMachineEdge(&img.image), c.result);
  // An edge sits on the last pixel before the level changes, and the middle of the two edges minus
  // 3600, half the line, is the offset. Finding no edges is not an error: the result is 0 with
  // offset 350. Out of range, the computed sum is not stored and the member reads 123.
  EXPECT_EQ(fw_.m_iMachineEdge, c.edge);
}

INSTANTIATE_TEST_SUITE_P(Rows, FwMachineEdge,
                         ::testing::Values(
                             // Left edge 3199, right edge 4199: 3199 + 500 - 3600.
                             EdgeCase{"Centred", 3200, 4200, false, 99, 0},
                             EdgeCase{"SecondRowWhenFirstTooNarrow", 3200, 4200, true, 99, 0},
                             EdgeCase{"NoEdges", -1, 0, false, 350, 0},
                             // Left 2999, right 3999: 3499 - 3600 is below 0.
                             EdgeCase{"BelowZero", 3000, 4000, false, 123, kFwEdgeOutOfRange},
                             // Left 3999, right 4599: 4299 - 3600 is above 600.
                             EdgeCase{"AboveSixHundred", 4000, 4600, false, 123, kFwEdgeOutOfRange}),
                         [](const auto &info) { return std::string(info.param.name); });

// Red and green are dark exactly where the Centred case darkens blue. Reading either of them would
// give 99; with blue bright throughout, the no-edge value 350 remains.
TEST_F(FwFunctionTest, MachineEdgeReadsOnlyTheBlueChannel) {
  TestImage img(7200, 1, 200);
  for (int x = 3200; x < 4200; ++x) {
    img.SetPixel(0, x, 0, 10);
    img.SetPixel(0, x, 1, 10);
  }
  fw_.FindMachineEdge(&img.image);
  EXPECT_EQ(fw_.m_iMachineEdge, 350);
}

// ---------------------------------------------------------------------------------------
// Lamp-dark check: threshold 76 at 8 bits; the tenth dark call in a row answers 0.

TEST_F(FwFunctionTest, LampDarkAnswersOnTheTenthDarkCallInARow) {
  // Levels 76 and 77 straddle the threshold, so 76 itself still counts as dark.
  TestImage dark(100, 10, 76), bright(100, 10, 77);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fw_.CheckLampDark(&dark.image), kFwNotYet);
  EXPECT_EQ(fw_.CheckLampDark(&bright.image), kFwNotYet);  // restarts the count
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fw_.CheckLampDark(&dark.image), kFwNotYet) << i;
  EXPECT_EQ(fw_.CheckLampDark(&dark.image), 0);
  // The answer also clears the count, which lives in the object between calls: an eleventh dark
  // call is the first of a new series.
  EXPECT_EQ(fw_.CheckLampDark(&dark.image), kFwNotYet);
}

// ---------------------------------------------------------------------------------------
// Window levels: 50 pixels around the brightest white window.

TEST_F(FwFunctionTest, WindowLevelsOverFiftyPixels) {
  TestImage img(7200, 1, 255);
  // The window runs from 25 below this position to 24 above it, columns 975 to 1024. Everything
  // outside is 255, so a window shifted by one pixel would show up in the maxima.
  fw_.m_iCCDMaxPixelLocWhite = 1000;
  for (int x = 975; x < 1025; ++x) {
    // A ramp makes both ends of the window visible: the mean of 100 to 149 is 124.5.
    img.SetPixel(0, x, 0, static_cast<uint8_t>(100 + (x - 975)));  // 100 to 149
    img.SetPixel(0, x, 1, 80);
    img.SetPixel(0, x, 2, 0);
  }
  // The value -1 can't come from pixels, so it reveals an output that was not written.
  float means[3] = {-1, -1, -1};
  int minima[3] = {-1, -1, -1}, maxima[3] = {-1, -1, -1};
  EXPECT_EQ(fw_.MeasureWindowLevels(&img.image, means, minima, maxima), 0);
  EXPECT_FLOAT_EQ(means[0], 124.5f);
  EXPECT_FLOAT_EQ(means[1], 80.0f);
  EXPECT_EQ(minima[0], 100);
  EXPECT_EQ(maxima[0], 149);
  EXPECT_EQ(minima[1], 80);
  EXPECT_EQ(maxima[1], 80);
  // Level 0 is never a maximum: the all-dark channel leaves its maximum untouched.
  EXPECT_EQ(minima[2], 0);
  EXPECT_EQ(maxima[2], -1);
}

// ---------------------------------------------------------------------------------------
// Procedures over test scans.

TEST_F(FwFunctionTest, ResetTestScanSettings) {
  m_ScanInfo.bKeepBeginLine = 1;
  EXPECT_EQ(fw_.ResetTestScan(), 0);
  // Order matters to the hardware procedure: the carriage goes back and the registers are reset
  // before the scan starts.
  EXPECT_EQ(fakechip::Ops(), (std::vector<std::string>{"MotorMoveBack", "ResetRegisters", "TestScanBlack"}));
  EXPECT_EQ(m_ScanInfo.iLines, 3000);
  EXPECT_EQ(m_ScanInfo.iPixels, 7200);
  EXPECT_EQ(m_ScanInfo.iXRes, 600);
  EXPECT_EQ(m_ScanInfo.iYRes, 5000);
  EXPECT_EQ(m_ScanInfo.iDepth, 8);
  EXPECT_EQ(m_ScanInfo.bKeepBeginLine, 0);
  EXPECT_EQ(fakechip::calls.back().balance[2], 100);
  EXPECT_TRUE(fs::exists(dir_ / "out_x7200_y3000_b24.raw"));
}

TEST_F(FwFunctionTest, EdgePositionsFromTwoTestScans) {
  // SetUp has zeroed the scan info and no ResetTestScan runs here, so width and depth would
  // otherwise be 0.
  m_ScanInfo.iPixels = 200;
  m_ScanInfo.iDepth = 8;
  // The scan index selects the picture: the first is dark towards the bottom, for the downward
  // search, and the second dark at the top, for the upward one.
  fakechip::testScanImage = [](int scan, std::vector<uint8_t> &rgb, int pixels, int lines) {
    std::fill(rgb.begin(), rgb.end(), 200);
    // First scan dark from row 500 down; second scan dark up to row 700.
    for (int row = 0; row < lines; ++row)
      if ((scan == 0 && row >= 500) || (scan == 1 && row <= 700))
        std::fill(rgb.begin() + static_cast<size_t>(row) * pixels * 3,
                  rgb.begin() + static_cast<size_t>(row + 1) * pixels * 3, 0);
  };
  EXPECT_EQ(fw_.FindEdgePositions(), 0);
  EXPECT_EQ(fakechip::Ops(),
            (std::vector<std::string>{"SetLampPower", "TestScanBlack", "TestScanBlack", "MotorMoveBack"}));
  EXPECT_EQ(fakechip::calls[1].balance[0], 120);
  EXPECT_EQ(fakechip::calls[1].arg, 1000);
  // The first search finds its tenth row at 509 and yields 499. Both searches report through
  // m_iStartLine, so this result has to be saved before the second one overwrites it with 701,
  // from tenth row 691.
  EXPECT_EQ(m_ScanInfo.iStartScanPosition, 509 - 10);
  EXPECT_EQ(fw_.m_iStartLine, 691 + 10);
  EXPECT_EQ(m_ScanInfo.iAutoReturn, 1);
  EXPECT_EQ(m_ScanInfo.bKeepBeginLine, 1);
  EXPECT_EQ(m_ScanInfo.iMotorGap, 38);
}

TEST_F(FwFunctionTest, ScanStrategyDumpOnlyWithAWarmUpLogPath) {
  m_ScanInfo.fScanExpLperiod = 1.5f;
  m_ScanInfo.fScanExp[0] = 3.1f;
  // With an empty log path the procedure still scans and returns 0; just the dump is left out.
  EXPECT_EQ(fw_.DumpScanStrategy(), 0);
  EXPECT_EQ(m_ScanInfo.iLines, 4740);
  EXPECT_EQ(m_ScanInfo.iScanBeginLine, 2100);
  EXPECT_EQ(fakechip::Ops(),
            (std::vector<std::string>{"SetLampPower", "ResetRegisters", "TestScanBlack", "MotorMoveBack"}));
  // No warm-up log path: nothing is written anywhere in the data folder but the test scan.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  const fs::path log = dir_ / "warmup.txt";
  const std::u16string wide = log.u16string();
  std::copy(wide.begin(), wide.end(), fw_.m_szWarmUpLogPath);
  fw_.DumpScanStrategy();
  const std::string text = ReadText(log);
  // rfind with start position 0 matches at the beginning of the text or not at all, so a result of
  // 0 means that the log starts with this block.
  EXPECT_EQ(text.rfind("=====ScanStratagy DATA=====\nColorBalance R G B\t  = 100 100 100\n"
                       "ScanExpLperiod = 1.5000\nScanExp_0 = 3.1000\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("ScanExp_Dummy = 0.0000\n"), std::string::npos);
  // The log handle must be null again once the dump is over, so that no later call writes through
  // a stale one.
  EXPECT_EQ(fw_.m_pLog, nullptr);
}

}  // namespace
