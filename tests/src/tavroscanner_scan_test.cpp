// Scan requests against the scripted chunk driver: raw files, reverse scans, cancel, read
// failures, the scan block's exposures and area, and the scan error messages.
#include <memory>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "chunkdriver.h"
#include "driverlibrary.h"
#include "failwrite.h"
#include "msgbox.h"
#include "smalldisk.h"
#include "scannerio.h"
#include "tavroglobals.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"
#include "testhome.h"

namespace fs = std::filesystem;

namespace {

// Runs TavroScanner scans against a scripted driver library and checks the files, flags, messages
// and scan block they leave. The fixture opens the library itself, keeps its control functions in
// one table shared by the tests, and then has the scanner load the same path, so a test scripts an
// image or a refusal through the table and the scanner meets it in its next scan. A test must
// therefore script the driver before it calls Scan, and teardown resets the hook and buffer
// globals that tests change.
struct ChunkControl {
  decltype(&ChunkDriver_Script) Script = nullptr;
  decltype(&ChunkDriver_SetScanResult) SetScanResult = nullptr;
  decltype(&ChunkDriver_SetHook) SetHook = nullptr;
  decltype(&ChunkDriver_Delivered) Delivered = nullptr;
};
// SetUp fills this anew for each test. The addresses belong to the library held by m_handle, so
// none may be called after TearDown lets that handle go.
ChunkControl chunk;
// The driver's hook is a plain function without a context argument, so the scanner to cancel and
// the chunk count reach it through these globals.
TavroScanner *g_cancelTarget = nullptr;
int g_cancelAfter = 0;

// Compares for equality, so the flag is set at one delivery count only; with a null target the
// hook does nothing.
void CancelHook(int delivered) {
  if (g_cancelTarget && delivered == g_cancelAfter) g_cancelTarget->m_bCancel = 1;
}

// The bytes of the scripted image: line y, byte k.
uint8_t Pixel(size_t y, size_t k) {
  return static_cast<uint8_t>((y * 7 + k) & 0xFF);
}

class ScanTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    WorkFolder = m_work;
    fs::create_directories(m_work);
    m_handle = std::make_unique<DriverLibrary>(CHUNK_DRIVER_PATH);
    ASSERT_TRUE(m_handle->Loaded()) << m_handle->Error();
    chunk.Script = reinterpret_cast<decltype(chunk.Script)>(m_handle->Symbol("ChunkDriver_Script"));
    chunk.SetScanResult =
        reinterpret_cast<decltype(chunk.SetScanResult)>(m_handle->Symbol("ChunkDriver_SetScanResult"));
    chunk.SetHook = reinterpret_cast<decltype(chunk.SetHook)>(m_handle->Symbol("ChunkDriver_SetHook"));
    chunk.Delivered = reinterpret_cast<decltype(chunk.Delivered)>(m_handle->Symbol("ChunkDriver_Delivered"));
    // The calls below go through these pointers at once, so a symbol that was not found must end
    // the setup here.
    ASSERT_TRUE(chunk.Script && chunk.SetScanResult && chunk.SetHook && chunk.Delivered);
    // The starting script is an empty image with normal status, 255 lines a chunk and no read
    // failure (-1); tests replace it before they scan.
    chunk.Script(kColorRGB8, 0, 0, 0, 255, -1);
    chunk.SetScanResult(0, 0);
    chunk.SetHook(nullptr);
    ASSERT_TRUE(m_scanner.Init(CHUNK_DRIVER_PATH, "Chunk"));
    // The scanner keeps a pointer into the fixture. Members are destroyed in reverse order,
    // m_device before m_scanner, which is why TearDown closes the scanner explicitly while the
    // descriptor still exists.
    m_scanner.m_pDevice = &m_device;
    m_scanner.m_Inquiry.modelCode = 45;
    // These settings are process-wide globals, so they are put back to known values lest one
    // test's choice decide the next one's exposure or area.
    ScanMode = 0;
    FilmTypeIndex = 0;
    ExposurePass = 5;
    for (int i = 0; i < kFilmTypes; ++i) MultipleExposure[i] = MultipleSampling[i] = AutoExposure[i] = false;
    PrescanRunning = 0;
  }
  void TearDown() override {
    chunk.SetHook(nullptr);
    g_cancelTarget = nullptr;
    m_scanner.Close();
    m_handle.reset();
    // Tests point this at a vector local to their body, which is already gone when teardown runs;
    // the pointer must not outlive it.
    SharedImageBuffer = nullptr;
    SharedImageBufferSize = kSharedImageBufferSize;
    TestHome::TearDown();
  }

  // Sets the colour mode in both the driver's script and the scan block, since the two must agree
  // for the split into files to fit the data. A status of 1 delivers a reversed scan, and
  // failAfter is the number of chunks before a read fails, -1 for none. The resolution is fixed at
  // 300 dpi.
  bool ScanImage(uint32_t mode, uint32_t width, uint32_t height, uint32_t status = 0, int failAfter = -1) {
    chunk.Script(mode, width, height, status, 255, failAfter);
    m_scanner.m_ScanParam.colorMode = static_cast<int32_t>(mode);
    m_scanner.m_ScanParam.dpi = 300;
    return m_scanner.Scan("rgb.raw", "ir.raw", 0);
  }

  // The RGB and infrared files the image must split into, lines in the given order.
  static void Expected(uint32_t mode, size_t width, size_t height, bool reversed, std::string &rgb,
                       std::string &ir) {
    const size_t s = (mode == kColorRGB16 || mode == kColorRGBI16) ? 2 : 1;
    const bool hasIR = mode == kColorRGBI8 || mode == kColorRGBI16;
    // Bytes per pixel: 16-bit RGBI has 4 * 2 = 8, of which the first 6 go to the RGB file and the
    // last 2 to the infrared file.
    const size_t bpp = (hasIR ? 4 : 3) * s;
    rgb.clear();
    ir.clear();
    for (size_t i = 0; i < height; ++i) {
      const size_t y = reversed ? height - 1 - i : i;
      for (size_t x = 0; x < width; ++x) {
        for (size_t k = 0; k < bpp; ++k) {
          const char b = static_cast<char>(Pixel(y, x * bpp + k));
          (k < 3 * s ? rgb : ir) += b;
        }
      }
    }
  }

  TavroScanner m_scanner;
  ScannerDescriptor m_device{};
  std::unique_ptr<DriverLibrary> m_handle;
};

struct RawCase {
  uint32_t mode;
  uint32_t width, height;
};

class RawFileTest : public ScanTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawFileTest, ChunksLandInTheRawFilesInOrder) {
  const RawCase c = GetParam();
  // The split goes through the large work buffer when there is one.
  std::vector<uint8_t> buffer(1 << 20);
  SharedImageBuffer = buffer.data();
  SharedImageBufferSize = buffer.size();
  fs::create_directories(m_work);
  // Leftovers of an earlier scan: the first must be gone afterwards, and the old infrared must be
  // replaced, or removed when the new scan has none, so that it cannot pass for part of this
  // image.
  std::ofstream(m_work / "sdkRGBD.raw") << "old";
  std::ofstream(m_work / "ir.raw") << "old infrared";

  ASSERT_TRUE(ScanImage(c.mode, c.width, c.height));
  std::string rgb, ir;
  Expected(c.mode, c.width, c.height, false, rgb, ir);
  EXPECT_EQ(ReadFile(m_work / "rgb.raw"), rgb);
  EXPECT_FALSE(fs::exists(m_work / "sdkRGBD.raw"));
  const bool hasIR = c.mode == kColorRGBI8 || c.mode == kColorRGBI16;
  EXPECT_EQ(m_scanner.m_bHasIR, hasIR ? 1 : 0);
  if (hasIR) {
    EXPECT_EQ(ReadFile(m_work / "ir.raw"), ir);
  } else {
    EXPECT_FALSE(fs::exists(m_work / "ir.raw"));
  }
  EXPECT_EQ(m_scanner.m_nWidth, static_cast<int>(c.width));
  EXPECT_EQ(m_scanner.m_nHeight, static_cast<int>(c.height));
  // The line count and the progress are back at zero once the scan has ended, although the size of
  // the image stays available.
  EXPECT_EQ(m_scanner.m_nLinesReceived, 0);
  EXPECT_EQ(m_scanner.m_fpRGB, nullptr);
  EXPECT_EQ(ScanProgress.load(), 0);
}

// At 255 lines a chunk the heights cover full chunks with a remainder (600 = 255 + 255 + 90), a
// last chunk of a single line (256 = 255 + 1) and an image smaller than one chunk (3).
INSTANTIATE_TEST_SUITE_P(Modes, RawFileTest,
                         ::testing::Values(RawCase{kColorRGB8, 7, 600}, RawCase{kColorRGB16, 5, 300},
                                           RawCase{kColorRGBI8, 6, 256}, RawCase{kColorRGBI16, 1000, 3}));

// A scan that arrived backwards is reversed in memory or line by line; RGB and infrared
// end up reversed together.
class ReverseTest : public ScanTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReverseTest, ReverseScanEndsWithReversedFiles) {
  // The RGB file is 9 * 6 * 300 = 16200 bytes. A megabyte holds it whole, while 64 bytes hold just
  // one line of 54, which forces the way line by line.
  std::vector<uint8_t> buffer(GetParam() ? (1 << 20) : 64);
  SharedImageBuffer = buffer.data();
  SharedImageBufferSize = buffer.size();
  ASSERT_TRUE(ScanImage(kColorRGBI16, 9, 300, 1));
  // Scan only notes that the lines came backwards; the files are turned by the separate
  // ProcessBackScan call that follows.
  EXPECT_EQ(m_scanner.m_bReverseScan, 1);
  m_scanner.ProcessBackScan();
  std::string rgb, ir;
  Expected(kColorRGBI16, 9, 300, true, rgb, ir);
  EXPECT_EQ(ReadFile(m_work / "rgb.raw"), rgb);
  EXPECT_EQ(ReadFile(m_work / "ir.raw"), ir);
  EXPECT_FALSE(fs::exists(m_work / "temp.raw"));
  EXPECT_FALSE(fs::exists(m_work / "tempIR.raw"));
  EXPECT_EQ(ScanProgress.load(), 100);
}

INSTANTIATE_TEST_SUITE_P(InMemoryOrByLine, ReverseTest, ::testing::Bool());

TEST_F(ScanTest, ReverseKeepsThePairWhenTheInfraredFileIsMissing) {
  ASSERT_TRUE(ScanImage(kColorRGBI8, 4, 10, 1));
  // Removed after the scan, so the scanner still expects an infrared file. Reversing the RGB file
  // alone would leave the two out of step, hence the unreversed lines expected below.
  fs::remove(m_work / "ir.raw");
  m_scanner.ProcessBackScan();
  std::string rgb, ir;
  Expected(kColorRGBI8, 4, 10, false, rgb, ir);
  EXPECT_EQ(ReadFile(m_work / "rgb.raw"), rgb) << "the RGB file stays as scanned";
  EXPECT_FALSE(fs::exists(m_work / "temp.raw"));
}

TEST_F(ScanTest, ReverseWithoutTheRgbFileTellsTheUser) {
  tavro::msgbox::Recorder boxes;
  // No scan runs here; the test sets the fields the reversal works from by hand.
  m_scanner.m_ScanParam.colorMode = kColorRGB8;
  m_scanner.m_strRGBFile = "missing.raw";
  m_scanner.ProcessBackScan();
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, "ProcessBackScan : open file failed - read");
  EXPECT_EQ(boxes.Requests()[0].caption, "Message");
}

TEST_F(ScanTest, ReverseOfAnEmptyImageWritesAnEmptyFile) {
  std::ofstream(m_work / "rgb.raw") << "";
  m_scanner.m_ScanParam.colorMode = kColorRGB8;
  m_scanner.m_strRGBFile = "rgb.raw";
  m_scanner.m_nWidth = 10;
  // Zero lines with a non-zero width: the reversal must still finish, with progress at 100 and an
  // empty file in place.
  m_scanner.m_nHeight = 0;
  m_scanner.m_bHasIR = 0;
  m_scanner.ProcessBackScan();
  EXPECT_TRUE(fs::exists(m_work / "rgb.raw"));
  EXPECT_EQ(fs::file_size(m_work / "rgb.raw"), 0u);
  EXPECT_EQ(ScanProgress.load(), 100);
}

TEST_F(ScanTest, CancelStopsDelivery) {
  g_cancelTarget = &m_scanner;
  // 1000 lines would take four chunks of 255, so a count of two shows that delivery really stopped
  // early.
  g_cancelAfter = 1;
  chunk.SetHook(&CancelHook);
  EXPECT_FALSE(ScanImage(kColorRGB8, 4, 1000));
  // The cancel set after the first chunk reaches the driver with the second one; the part
  // of the image written before it goes with the cancelled scan.
  EXPECT_EQ(chunk.Delivered(), 2);
  EXPECT_FALSE(fs::exists(m_work / "rgb.raw"));
  EXPECT_EQ(m_scanner.m_bCancel, 1);
  EXPECT_EQ(m_scanner.m_bScanning, 0);
}

TEST_F(ScanTest, ReadFailureChunkEndsTheScanWithAnError) {
  ScanFailedFlag = 0;
  EXPECT_FALSE(ScanImage(kColorRGB8, 4, 1000, 0, 2));
  // A failed read is the device's fault, not the disk's: no "disk full" report.
  EXPECT_EQ(ScanFailedFlag, 0);
  EXPECT_EQ(chunk.Delivered(), 2);
  // No part of the image stays behind under the finished file's name.
  EXPECT_FALSE(fs::exists(m_work / "rgb.raw"));
  // The cancel flag is also raised by a failure, so a value of 1 does not by itself mean that the
  // user cancelled.
  EXPECT_EQ(m_scanner.m_bCancel, 1);
  EXPECT_EQ(m_scanner.m_fpRGB, nullptr);
}

// The raw files are written through buffers: a write that fails shows when they are
// closed, and the scan must fail then rather than leave truncated files behind as a success.
// A file-size limit, a failing disk (the write-failing interposer) and a disk without a
// file entry left are no full disk: the scan's dialog is left the write failure to say,
// with the file and the cause the write (or the file's creation) reported.
TEST_F(ScanTest, AFailedRawWriteFailsTheScanWithItsCause) {
  enum Fault { SizeLimit, Failing, NoFileEntries };
  const struct {
    const char *name;
    Fault fault;
    const char *cause;
  } cases[] = {{"file-size limit", SizeLimit, "the file would grow larger than the system allows (EFBIG)"},
               {"input/output error", Failing, "the disk reports an input/output error (EIO)"},
               {"no file entry left", NoFileEntries, "the disk can hold no more files (ENOSPC)"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A work disk that holds a few files only, all taken: the raw file cannot be made.
    std::optional<tavrotest::SmallDisk> disk;
    if (c.fault == NoFileEntries) {
      disk.emplace(m_work, 4, 8);
      // Records the failure but goes on, so the remaining causes are still tested where no disk
      // can be mounted.
      if (!disk->Mounted()) {
        ADD_FAILURE() << "no small disk can be mounted here";
        continue;
      }
      // Creates files until one cannot be opened. Each stream is a temporary that closes at once,
      // so it is the disk's file entries that run out and not the process's open files.
      for (int i = 0; std::ofstream(m_work / ("taken" + std::to_string(i))); ++i) {
      }
    }
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // EFBIG instead and the scan can report it.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the saved value can be
    // restored without privileges.
    struct rlimit small = saved;
    small.rlim_cur = 64;  // the 120 bytes of the image stay in the file buffer until the close
    ScanFailedFlag = 0;
    ClearRunFailure();
    std::optional<tavrotest::FailingWrites> failing;
    if (c.fault == SizeLimit) ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    if (c.fault == Failing) failing.emplace(EIO, "rgb.raw");
    const bool ok = ScanImage(kColorRGB8, 4, 10);
    // The faults are lifted before the checks, because the file-size limit and the signal handler
    // apply to the whole process, the test's own output included.
    failing.reset();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ScanFailedFlag, 0);
    std::string cause;
    EXPECT_TRUE(TakeRunFailure(&cause));
    EXPECT_EQ(cause, "writing " + (m_work / "rgb.raw").string() + " failed because " + c.cause);
    EXPECT_EQ(m_scanner.m_fpRGB, nullptr);
    EXPECT_EQ(m_scanner.m_bScanning, 0);
    EXPECT_EQ(m_scanner.m_bCancel, 1);
    // All cases share one scanner, so the flag is cleared to make the next case prove that its own
    // failure sets it.
    m_scanner.m_bCancel = 0;
    disk.reset();
  }
}

// A driver error code with what it must lead to: whether a message box appears and whether the
// film counts as stuck.
struct ErrorCase {
  uint32_t code;
  bool box;
  bool stuck;
};
class ScanErrorTest : public ScanTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ScanErrorTest, RefusedScanShowsTheMessageOfItsCode) {
  tavro::msgbox::Recorder boxes;
  // A result of 0 refuses the scan with the given code; other tests pass 1 and 0 for a scan that
  // succeeds.
  chunk.SetScanResult(0, GetParam().code);
  EXPECT_FALSE(ScanImage(kColorRGB8, 0, 0));
  EXPECT_EQ(boxes.Count(), GetParam().box ? 1u : 0u);
  EXPECT_EQ(m_scanner.m_bFilmStuck, GetParam().stuck ? 1 : 0);
  EXPECT_EQ(m_scanner.m_bCancel, 1);
}

// Of these codes only 0x98083 marks the film as stuck. The last one has no message of its own: the
// scan still fails and raises the cancel flag, but no box is shown.
INSTANTIATE_TEST_SUITE_P(Codes, ScanErrorTest,
                         ::testing::Values(ErrorCase{0x92001, true, false}, ErrorCase{0x93001, true, false},
                                           ErrorCase{0x98083, true, true}, ErrorCase{0x98084, true, false},
                                           ErrorCase{0x98085, true, false}, ErrorCase{0x98086, true, false},
                                           ErrorCase{0x12345, false, false}));

// The older-line drivers' word of a calibration that failed on the scanner's data: the
// run's dialog names the calibration.
TEST_F(ScanTest, RefusedCalibrationTellsTheCause) {
  tavro::msgbox::Recorder boxes;
  ClearRunFailure();
  chunk.SetScanResult(0, 0x94001);
  EXPECT_FALSE(ScanImage(kColorRGB8, 0, 0));
  std::string cause;
  EXPECT_TRUE(TakeRunFailure(&cause));
  EXPECT_EQ(cause, "the scanner's calibration failed: the scanner reported error 0x94001");
}

// The red, green and blue values expected in the scan block for one model and film type.
struct ExposureCase {
  int model;
  int film;
  uint16_t balance[3];
  uint16_t high[3];
  uint16_t low[3];
};
class ExposureTest : public ScanTest, public ::testing::WithParamInterface<ExposureCase> {};

TEST_P(ExposureTest, DefaultExposureAndPlusSets) {
  const ExposureCase c = GetParam();
  m_scanner.m_Inquiry.modelCode = static_cast<uint16_t>(c.model);
  // Must follow the change of model code, since the default exposures it sets depend on the model;
  // SetUp left the scanner at model 45.
  m_scanner.UpdateExposure();
  FilmTypeIndex = c.film;
  chunk.SetScanResult(1, 0);
  ASSERT_TRUE(ScanImage(kColorRGB8, 0, 0));
  const ScanBlock &b = m_scanner.m_ScanParam;
  EXPECT_EQ(std::vector<uint16_t>(b.colorBalance, b.colorBalance + 3),
            std::vector<uint16_t>(c.balance, c.balance + 3));
  EXPECT_EQ(std::vector<uint16_t>(b.highExposure, b.highExposure + 3),
            std::vector<uint16_t>(c.high, c.high + 3));
  EXPECT_EQ(std::vector<uint16_t>(b.lowExposure, b.lowExposure + 3), std::vector<uint16_t>(c.low, c.low + 3));
  // The film index maps to (index + 1) * 16: 0 gives 16, 1 gives 32 and 2 gives 48.
  EXPECT_EQ(b.mediaType, c.film == 0 ? 16 : c.film == 1 ? 32 : 48);
  EXPECT_EQ(b.chunkLines, 255);
  EXPECT_EQ(b.threshold, 0x80);
}

// For models 97 and 98 the high and low sets follow the balance: 330 is 3 * 110 and 88 is 0.8 *
// 110, while film 1 on model 98 has a high set of 1.5 * 100. Models 96 and 45 keep 100 in both
// sets whatever their balance.
INSTANTIATE_TEST_SUITE_P(
    Models, ExposureTest,
    ::testing::Values(ExposureCase{97, 0, {110, 110, 110}, {330, 330, 330}, {88, 88, 88}},
                      ExposureCase{96, 1, {114, 114, 114}, {100, 100, 100}, {100, 100, 100}},
                      ExposureCase{45, 1, {114, 244, 415}, {100, 100, 100}, {100, 100, 100}},
                      ExposureCase{98, 0, {100, 100, 100}, {300, 300, 300}, {80, 80, 80}},
                      ExposureCase{98, 1, {100, 100, 100}, {150, 150, 150}, {80, 80, 80}},
                      ExposureCase{45, 2, {180, 180, 180}, {100, 100, 100}, {100, 100, 100}}));

struct AreaCase {
  int dpi;
  float left, top, right, bottom;
  int margin;
  int pass;
};
class AreaTest : public ScanTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(AreaTest, PlusModelsEnlargeTheAreaByAnEvenMargin) {
  const AreaCase c = GetParam();
  chunk.SetScanResult(1, 0);
  m_scanner.m_Inquiry.modelCode = 98;
  // A value no computed margin takes, so that pass 5 can be seen to leave the field alone.
  m_scanner.m_nAreaMargin = -1;
  ExposurePass = c.pass;
  ScanBlock &b = m_scanner.m_ScanParam;
  b.left = c.left;
  b.top = c.top;
  b.right = c.right;
  b.bottom = c.bottom;
  chunk.Script(kColorRGB8, 0, 0, 0, 255, -1);
  b.dpi = c.dpi;
  // Calls Scan directly because ScanImage would overwrite the resolution with 300.
  ASSERT_TRUE(m_scanner.Scan("rgb.raw", "ir.raw", 0));
  if (c.pass == 5) {
    EXPECT_EQ(m_scanner.m_nAreaMargin, -1);
    EXPECT_FLOAT_EQ(b.left, c.left);
    return;
  }
  EXPECT_EQ(m_scanner.m_nAreaMargin, c.margin);
  // The edges are turned into whole pixels, moved by the margin and turned back into inches. At
  // 3600 dpi with margin 36, the left edge 0.5 becomes (1800 - 36) / 3600 = 0.49 and the right
  // edge 1.5 becomes (5400 + 36) / 3600 = 1.51.
  const int d = c.dpi, n = c.margin;
  EXPECT_FLOAT_EQ(b.left, static_cast<float>(static_cast<int>(d * c.left) - n) / d);
  EXPECT_FLOAT_EQ(b.right, static_cast<float>(static_cast<int>(c.right * d) + n) / d);
  EXPECT_FLOAT_EQ(b.top, static_cast<float>(static_cast<int>(d * c.top) - n) / d);
  EXPECT_FLOAT_EQ(b.bottom, static_cast<float>(static_cast<int>(d * c.bottom) + n) / d);
  // The area as requested is kept apart, since the scan block now holds the enlarged one.
  EXPECT_FLOAT_EQ(m_scanner.m_pOriginalScanArea.fScanAreaLeft, c.left);
}

// The margin 36 is a hundredth of 3600, and 6 is the even number just below a hundredth of 700. An
// area that starts at the left edge, 0.0, gets no margin. The margin in the pass 5 case is not
// read, as the test returns before comparing it.
INSTANTIATE_TEST_SUITE_P(Areas, AreaTest,
                         ::testing::Values(AreaCase{3600, 0.5f, 0.5f, 1.5f, 1.5f, 36, 0},
                                           AreaCase{300, 0.0f, 0.5f, 1.5f, 1.5f, 0, 0},
                                           AreaCase{700, 0.5f, 0.5f, 1.5f, 1.5f, 6, 1},
                                           AreaCase{3600, 0.5f, 0.5f, 1.5f, 1.5f, 0, 5}));

TEST_F(ScanTest, CalibrationTimeGoesToSaveTimeLog) {
  EXPECT_TRUE(m_scanner.DoCalibration());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // log begins with this text.
  EXPECT_EQ(ReadFile(m_work / "SaveTime.log").rfind("Do Calibration : ", 0), 0u);
}

TEST_F(ScanTest, DminAlignmentSetsTheExposure) {
  // A value other than the expected 100, so the check below shows that the alignment wrote the
  // exposure.
  m_scanner.m_Exposure[0] = 7;
  FilmTypeIndex = 0;
  EXPECT_TRUE(m_scanner.DminAlignment());
  EXPECT_EQ(m_scanner.m_Exposure[0], 100);
  EXPECT_EQ(m_scanner.m_bDminBusy, 0);
}

}  // namespace
