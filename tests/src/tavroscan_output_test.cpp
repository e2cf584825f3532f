// The scan's output names, the writers by file type and colour depth with no partial
// output on a failure, the hand-over to a TWAIN host (taken, host exited, cancelled, timed
// out), the uploads through a recorded launcher, and the reports.
#include "tavroscan_output.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <thread>

#include "clock.h"
#include "failwrite.h"
#include "httpsserver.h"
#include "msgbox.h"
#include "rawsteptest.h"
#include "tavroglobals.h"
#include "tavroimagesave_tif.h"
#include "tavrolang.h"
#include "tavroscan.h"
#include "tavroscan_chain.h"
#include "tavroscanshared.h"
#include "tavrofetch.h"
#include "tavrosettings.h"
#include "updatecheck.h"

namespace fs = std::filesystem;

namespace {

class ScanOutputTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    savedWork = WorkFolder;
    savedPictures = PicturesFolder;
    WorkFolder = m_dir;
    PicturesFolder = m_dir / "out";
    fs::create_directories(PicturesFolder);
    ImageName = "scan";
    TrailingIndex = true;
    Digits = 2;
    StartNumber = 7;
    FileType = 1;
    ColorDepth = 1;
    FilmTypeIndex = 0;
    IR[0] = false;
    MultipleExposure[0] = false;
    HandOverMode = 0;
    ScanCancel = 0;
    ScanFailedFlag = 0;
  }
  void TearDown() override {
    HandOverMode = 0;
    ScanCancel = 0;
    ScanFailedFlag = 0;
    WorkFolder = savedWork;
    PicturesFolder = savedPictures;
    tavro::clock::SetTimeScale(0);
    RawStepTestBase::TearDown();
  }

  // A frame's raw files in the work folder, 16-bit like every scan.
  ScanChainResult GivenImage(int width = 64, int height = 48) {
    SetGeometry(width, height, 16);
    for (const char *name :
         {"scan_crop00_sdkRGB.raw", "scan_crop00_isdr.raw", "scan_export_image.raw", "cur.raw"})
      WriteBytes(Path(name), Pattern(width, height, 16, 3, 3));
    WriteBytes(Path("scan_crop00_sdkIR.raw"), Pattern(width, height, 16, 1, 4));
    ScanChainResult r;
    r.current = Path("cur.raw");
    r.width = width;
    r.height = height;
    r.bits = 16;
    r.dpi = 1200;
    return r;
  }
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(PicturesFolder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  struct TiffFields {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0;
    float xres = 0;
  };
  static bool ReadTiff(const fs::path &path, TiffFields *f) {
    TIFF *tif = TIFFOpen(path.string().c_str(), "r");
    if (!tif) return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f->height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &f->bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &f->samples);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f->xres);
    TIFFClose(tif);
    return true;
  }

  ScanStatus status;
  fs::path savedWork, savedPictures;
};

// The output names: index, frame number, extension per type, the raw set's extra names,
// and the names taken when the main file exists.
TEST_F(ScanOutputTest, NamesFollowTheSettings) {
  struct Case {
    const char *name;
    int fileType;
    bool trailing;
    int startNumber, filmIndex, frame, frames;
    bool multi, tooLarge, writeTime;
    const char *main, *ir;
  } cases[] = {
      {"TwoFramesFirst", 1, true, 7, 0, 0, 2, false, false, false, "scan007_1.tif", ""},
      {"TwoFramesSecond", 1, true, 7, 0, 1, 2, false, false, false, "scan007_2.tif", ""},
      {"OneFrameNoNumber", 1, true, 7, 0, 0, 1, false, false, false, "scan007.tif", ""},
      {"FilmIndexWhenMinusOne", 0, true, -1, 4, 0, 1, false, false, false, "scan005.jpg", ""},
      {"NoTrailingIndex", 0, false, 7, 0, 0, 1, false, false, false, "scan.jpg", ""},
      {"DngScanningTo", 2, true, 7, 0, 0, 1, false, false, false, "scan007.dng", ""},
      {"DngWriteTimeHasNoExtension", 2, true, 7, 0, 0, 1, false, false, true, "scan007", ""},
      {"DngTooLargeIsTiff", 2, true, 7, 0, 0, 1, false, true, true, "scan007.tif", ""},
      {"RawSet", 3, true, 7, 0, 0, 1, false, false, false, "scan007_raw.tif", "scan007_ir.tif"},
      {"RawSetMultiExposure", 3, true, 7, 0, 0, 1, true, false, false, "scan007_hdr_tonemapping.tif",
       "scan007_ir.tif"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScanOutputNameInput in;
    in.directory = PicturesFolder;
    in.imageName = "scan";
    in.trailingIndex = c.trailing;
    in.digits = 2;
    in.startNumber = c.startNumber;
    in.filmIndex = c.filmIndex;
    in.frameIndex = c.frame;
    in.frameCount = c.frames;
    in.fileType = c.fileType;
    in.multipleExposure = c.multi;
    in.tooLargeForDng = c.tooLarge;
    in.writeTime = c.writeTime;
    const ScanOutputNames n = FormScanOutputNames(in);
    EXPECT_EQ(n.main.utf8_string(), (PicturesFolder / c.main).string());
    EXPECT_EQ(n.ir.utf8_string(), *c.ir ? (PicturesFolder / c.ir).string() : "");
    EXPECT_FALSE(n.alternatives);
  }
}

// An existing main file is never overwritten: the dialog's names, else the first free
// numbered name; an existing DNG is found by its extension in either case.
TEST_F(ScanOutputTest, ExistingMainFileTakesOtherNames) {
  ScanOutputNameInput in;
  in.directory = PicturesFolder;
  in.imageName = "scan";
  in.digits = 2;
  in.startNumber = 7;
  in.fileType = 3;
  std::ofstream(PicturesFolder / "scan007_raw.tif") << "x";
  in.alternatives = {"a_raw.tif", "a_ir.tif", "a_hdr.tif", "a_isdr.tif"};
  ScanOutputNames n = FormScanOutputNames(in);
  EXPECT_TRUE(n.alternatives);
  EXPECT_EQ(n.main, "a_raw.tif");
  EXPECT_EQ(n.isdr, "a_isdr.tif");

  in.alternatives.clear();
  n = FormScanOutputNames(in);
  EXPECT_EQ(n.main.utf8_string(), (PicturesFolder / "scan007(2)_raw.tif").string());
  EXPECT_EQ(n.ir.utf8_string(), (PicturesFolder / "scan007(2)_ir.tif").string());

  in.fileType = 2;
  in.writeTime = true;
  std::ofstream(PicturesFolder / "scan007.DNG") << "x";
  n = FormScanOutputNames(in);
  EXPECT_TRUE(n.alternatives);
  EXPECT_EQ(n.main.utf8_string(), (PicturesFolder / "scan007(2)").string());
}

// Every file of the raw set counts: an existing infrared, HDR or ISDR sibling moves the
// whole set to the next free number, and the sibling is left as it was.
TEST_F(ScanOutputTest, ExistingSiblingOfTheRawSetIsNotOverwritten) {
  for (const char *sibling : {"scan007_ir.tif", "scan007_hdr.tif", "scan007_isdr.tif"}) {
    SCOPED_TRACE(sibling);
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(PicturesFolder)) fs::remove(e.path(), ec);
    std::ofstream(PicturesFolder / sibling) << "the person's file";
    ScanOutputNameInput in;
    in.directory = PicturesFolder;
    in.imageName = "scan";
    in.digits = 2;
    in.startNumber = 7;
    in.fileType = 3;
    const ScanOutputNames n = FormScanOutputNames(in);
    EXPECT_TRUE(n.alternatives);
    EXPECT_EQ(n.main.utf8_string(), (PicturesFolder / "scan007(2)_raw.tif").string());
    for (const wxString *name : {&n.main, &n.ir, &n.hdr, &n.isdr})
      EXPECT_FALSE(fs::exists(fs::path(name->utf8_string()))) << name->utf8_string();
    std::ifstream kept(PicturesFolder / sibling);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the person's file");
  }
}

// The writers by file type and colour depth, read back with libtiff: size, depth, samples
// and resolution.
TEST_F(ScanOutputTest, WritersFollowFileTypeAndDepth) {
  struct Case {
    const char *name;
    int fileType, depth;
    bool ir, multi;
    std::vector<std::string> files;
    uint16_t bits;
  } cases[] = {
      {"Tiff8", 1, 0, false, false, {"scan007.tif"}, 8},
      {"Tiff16", 1, 1, false, false, {"scan007.tif"}, 16},
      {"Jpeg", 0, 1, false, false, {"scan007.jpg"}, 0},
      {"RawSetPlain", 3, 1, false, false, {"scan007_raw.tif"}, 8},
      {"RawSetInfrared", 3, 1, true, false, {"scan007_ir.tif", "scan007_isdr.tif", "scan007_raw.tif"}, 8},
      {"RawSetMultiExposure", 3, 1, false, true, {"scan007_hdr.tif", "scan007_hdr_tonemapping.tif"}, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &e : fs::directory_iterator(PicturesFolder)) fs::remove(e.path());
    FileType = c.fileType;
    ColorDepth = c.depth;
    IR[0] = c.ir;
    MultipleExposure[0] = c.multi;
    const ScanChainResult image = GivenImage();
    TavroScan scan(&status);
    EXPECT_EQ(WriteScanFrameOutputs(scan, ScanOutputFrame{}, image), ScanOutputEnd::Done);
    EXPECT_EQ(OutFiles(), c.files);
    const fs::path main = PicturesFolder / c.files.back();
    if (c.bits == 0) {
      std::ifstream f(main, std::ios::binary);
      EXPECT_EQ(f.get(), 0xFF);
      EXPECT_EQ(f.get(), 0xD8);
      continue;
    }
    TiffFields t;
    ASSERT_TRUE(ReadTiff(main, &t));
    EXPECT_EQ(t.width, 64u);
    EXPECT_EQ(t.height, 48u);
    EXPECT_EQ(t.bits, c.bits);
    EXPECT_EQ(t.samples, 3);
    EXPECT_FLOAT_EQ(t.xres, 1200.0f);
    if (c.ir) {
      ASSERT_TRUE(ReadTiff(PicturesFolder / "scan007_ir.tif", &t));
      EXPECT_EQ(t.samples, 1);
    }
  }
}

// A writer that fails removes what the frame wrote and ends the run as failed; a DNG
// export that is not available and an unknown file type fail the frame the same way. The
// disk has room, so none of them is told as a full disk: each notes its own cause.
TEST_F(ScanOutputTest, FailedWriteLeavesNoOutput) {
  const auto told = [] {
    std::string text;
    EXPECT_TRUE(TakeRunFailure(&text)) << "no cause noted";
    return text;
  };
  ClearRunFailure();
  FileType = 3;
  IR[0] = true;
  ScanChainResult image = GivenImage();
  fs::remove(Path("scan_crop00_sdkRGB.raw"));
  {
    TavroScan scan(&status);
    EXPECT_EQ(WriteScanFrameOutputs(scan, ScanOutputFrame{}, image), ScanOutputEnd::Failed);
  }
  EXPECT_TRUE(OutFiles().empty());
  EXPECT_EQ(ScanFailedFlag.load(), 0);
  EXPECT_EQ(told(), "writing " + (PicturesFolder / "scan007_raw.tif").string() + " failed");
  EXPECT_EQ(ScanCancel.load(), 1);
  EXPECT_EQ(status.cancelled.load(), 1);

  ScanCancel = 0;
  FileType = 2;
  image = GivenImage();
  {
    TavroScan scan(&status);
    EXPECT_EQ(WriteScanFrameOutputs(scan, ScanOutputFrame{}, image), ScanOutputEnd::Failed);
  }
  EXPECT_TRUE(OutFiles().empty());
  EXPECT_EQ(ScanFailedFlag.load(), 0);
  EXPECT_EQ(told(), "the DNG export failed");

  ScanCancel = 0;
  FileType = 9;
  image = GivenImage();
  {
    TavroScan scan(&status);
    EXPECT_EQ(WriteScanFrameOutputs(scan, ScanOutputFrame{}, image), ScanOutputEnd::Failed);
  }
  EXPECT_TRUE(OutFiles().empty());
  EXPECT_EQ(ScanFailedFlag.load(), 0);
  EXPECT_EQ(told(), "unknown file type 9");
  FileType = 2;

  // A German session is told in German.
  TavroLang german;
  ASSERT_TRUE(
      german.Load((std::filesystem::path(TAVRO_SOURCE_DIR) / "assets/lang/TavroScope/German.inf").string()));
  TavroLang *const language = CurrentLanguage;
  CurrentLanguage = &german;
  for (const auto &[type, cause] :
       {std::pair{2, "der DNG-Export ist fehlgeschlagen"}, std::pair{9, "unbekannter Dateityp 9"}}) {
    SCOPED_TRACE(cause);
    ScanCancel = 0;
    FileType = type;
    image = GivenImage();
    {
      TavroScan scan(&status);
      EXPECT_EQ(WriteScanFrameOutputs(scan, ScanOutputFrame{}, image), ScanOutputEnd::Failed);
    }
    EXPECT_EQ(told(), cause);
  }
  CurrentLanguage = language;
  FileType = 2;

  // A frame too large for DNG is written as TIFF.
  ScanCancel = 0;
  ScanFailedFlag = 0;
  TavroScan scan(&status);
  ScanOutputFrame large;
  large.tooLargeForDng = true;
  EXPECT_EQ(WriteScanFrameOutputs(scan, large, image), ScanOutputEnd::Done);
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"scan007.tif"});
}

// A write of the output that the disk refuses (a failing disk, a used-up quota; the
// write-failing interposer stands for them in the real calls of libjpeg and libtiff) ends
// the run as failed with the file and the cause the write reported, not as a full disk, and
// leaves no part of the file.
TEST_F(ScanOutputTest, AFailedWriteNamesTheFileAndItsCause) {
  const struct {
    const char *name;
    int fileType, error;
    const char *file, *cause;
  } cases[] = {
      {"jpeg, input/output error", 0, EIO, "scan007.jpg", "the disk reports an input/output error (EIO)"},
      {"jpeg, quota used up", 0, EDQUOT, "scan007.jpg", "your disk quota is used up (EDQUOT)"},
      {"tiff, input/output error", 1, EIO, "scan007.tif", "the disk reports an input/output error (EIO)"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ClearRunFailure();
    ScanCancel = 0;
    ScanFailedFlag = 0;
    FileType = c.fileType;
    const ScanChainResult image = GivenImage();
    {
      tavrotest::FailingWrites failing(c.error, c.file);
      TavroScan scan(&status);
      EXPECT_EQ(WriteScanFrameOutputs(scan, ScanOutputFrame{}, image), ScanOutputEnd::Failed);
    }
    EXPECT_EQ(OutFiles(), std::vector<std::string>{});
    EXPECT_EQ(ScanFailedFlag.load(), 0) << "told as a full disk";
    std::string text;
    EXPECT_TRUE(TakeRunFailure(&text));
    EXPECT_EQ(text, "writing " + (PicturesFolder / c.file).string() + " failed because " + c.cause);
  }
}

// The hand-over: the host takes the image, the host has exited, a cancel, the time-out and
// a failed write; every end but the first removes both files.
TEST_F(ScanOutputTest, HandOverEndsEveryWay) {
  const ScanChainResult image = GivenImage(20, 10);
  const fs::path tmp = m_dir / "image.tmp", ok = m_dir / "image_ok.tmp", exitFile = m_dir / "image_exit.tmp";

  // A host that reads the header and takes the image (real 100 ms polls).
  tavro::clock::SetTimeScale(1);
  int32_t header[4] = {};
  std::thread host([&] {
    while (!fs::exists(ok)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream(tmp, std::ios::binary).read(reinterpret_cast<char *>(header), sizeof header);
    fs::remove(ok);
  });
  EXPECT_EQ(HandOverScanImage(image.current, 20, 10, kBits16As8, 600, false, 60000), HandOverEnd::Taken);
  host.join();
  EXPECT_EQ(header[0], 20);
  EXPECT_EQ(header[1], 10);
  EXPECT_EQ(header[2], 1);
  EXPECT_EQ(header[3], 600);
  tavro::clock::SetTimeScale(0);

  struct Case {
    const char *name;
    bool exitMarker, cancel;
    const char *raw;
    HandOverEnd end;
  } cases[] = {
      {"HostExited", true, false, "cur.raw", HandOverEnd::HostExited},
      {"Cancelled", false, true, "cur.raw", HandOverEnd::Cancelled},
      {"TimedOut", false, false, "cur.raw", HandOverEnd::TimedOut},
      {"WriteFailed", false, false, "missing.raw", HandOverEnd::WriteFailed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(exitFile);
    if (c.exitMarker) std::ofstream(exitFile) << "";
    ScanCancel = c.cancel ? 1 : 0;
    const uint32_t before = tavro::clock::TickCount();
    EXPECT_EQ(HandOverScanImage(Path(c.raw), 20, 10, 16, 600, false, 5000), c.end);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(fs::exists(ok));
    if (c.end == HandOverEnd::TimedOut) {
      EXPECT_GE(tavro::clock::TickCount() - before, 5000u);
    }
  }
}

// In hand-over mode the frame goes to the host and to no output file.
TEST_F(ScanOutputTest, HandOverModeWritesNoOutputFile) {
  HandOverMode = 1;
  std::ofstream(m_dir / "image_exit.tmp") << "";
  const ScanChainResult image = GivenImage();
  TavroScan scan(&status);
  EXPECT_EQ(WriteScanFrameOutputs(scan, ScanOutputFrame{}, image), ScanOutputEnd::Done);
  EXPECT_TRUE(OutFiles().empty());
}

// A host that never takes the image ends the run once the wait has timed out, leaving
// neither hand-over file.
TEST_F(ScanOutputTest, HandOverTimeOutEndsTheRun) {
  HandOverMode = 1;
  const ScanChainResult image = GivenImage();
  TavroScan scan(&status);
  EXPECT_EQ(WriteScanFrameOutputs(scan, ScanOutputFrame{}, image), ScanOutputEnd::Failed);
  EXPECT_EQ(ScanCancel.load(), 1);
  EXPECT_EQ(status.cancelled.load(), 1);
  EXPECT_FALSE(fs::exists(m_dir / "image.tmp"));
  EXPECT_FALSE(fs::exists(m_dir / "image_ok.tmp"));
}

// The uploads: a copy in the work folder under the output's own extension, the tools
// started with an argument vector, nothing for a name with a separator, a missing output or
// no internet.
TEST_F(ScanOutputTest, UploadsStartTheToolsWithAnArgumentVector) {
  struct Launch {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Launch> launches;
  const auto savedLauncher = UploadLauncher;
  const auto savedCheck = UploadInternetCheck;
  bool online = true;
  UploadLauncher = [&](const std::string &p, const std::vector<std::string> &a) {
    launches.push_back({p, a});
    return true;
  };
  UploadInternetCheck = [&] { return online; };

  struct Case {
    const char *name;
    const char *output;   // the file written ("" none)
    const char *request;  // LastOutputPath
    const char *imageName;
    bool sharing, cloud, show, online;
    int launches;
    const char *copy;
  } cases[] = {
      {"TiffToSocial", "scan007.tif", "scan007.tif", "scan", true, false, false, true, 1, "scan007.tif"},
      {"JpegToBoth", "scan007.jpg", "scan007.jpg", "scan", true, true, true, true, 2, "scan007.jpg"},
      {"DngKeepsItsExtension", "scan007.DNG", "scan007.dng", "scan", false, true, false, true, 1,
       "scan007.DNG"},
      {"RawSetKeepsTif", "scan007_raw.tif", "scan007_raw.tif", "scan", true, false, false, true, 1,
       "scan007.tif"},
      {"SeparatorInName", "scan007.tif", "scan007.tif", "../evil", true, false, false, true, 0, ""},
      {"NoOutput", "", "scan007.tif", "scan", true, false, false, true, 0, ""},
      {"Offline", "scan007.tif", "scan007.tif", "scan", true, false, false, false, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    launches.clear();
    for (const auto &e : fs::directory_iterator(PicturesFolder)) fs::remove(e.path());
    if (*c.output) std::ofstream(PicturesFolder / c.output) << "image";
    online = c.online;
    tavro::msgbox::Recorder messages;
    UploadRequest r;
    r.sharing = c.sharing;
    r.cloudStorage = c.cloud;
    r.showSuccess = c.show;
    r.lastOutput = wxString::FromUTF8((PicturesFolder / c.request).string());
    r.imageName = c.imageName;
    r.digits = 2;
    r.startNumber = 7;
    r.language = "English";
    r.workFolder = m_dir;
    RunUploads(r);
    ASSERT_EQ(static_cast<int>(launches.size()), c.launches);
    EXPECT_EQ(messages.Count(), c.online ? 0u : 1u);
    if (c.launches == 0) continue;
    const std::string copy = (m_dir / c.copy).string();
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(launches[0].program, c.sharing ? kSocialTool : kCloudTool);
    EXPECT_EQ(launches[0].args,
              (std::vector<std::string>{"TavroScope", "uploader", copy,
                                        c.show ? "ShowSuccessMsg" : "NoShowSuccessMsg", "English"}));
    if (c.launches == 2) {
      EXPECT_EQ(launches[1].program, kCloudTool);
    }
  }
  UploadLauncher = savedLauncher;
  UploadInternetCheck = savedCheck;
}

// The internet check asks the update server's test file under UpdateServerBase, then the
// public site of InternetCheckSite, both over verified HTTPS: either answering is enough,
// an http address is not asked at all.
TEST_F(ScanOutputTest, InternetCheckAsksTheUpdateServerThenThePublicSite) {
  struct Case {
    const char *name;
    bool serverFile, publicSite;
    const char *serverScheme;  // the scheme UpdateServerBase is given
    bool answers;
    std::vector<std::string> requested;
  } cases[] = {
      {"UpdateServerAnswers", true, true, "https", true, {"/Software/Firmware/InternetTest.txt"}},
      {"PublicSiteAnswers", false, true, "https", true, {"/Software/Firmware/InternetTest.txt", "/public/"}},
      {"NeitherAnswers", false, false, "https", false, {"/Software/Firmware/InternetTest.txt", "/public/"}},
      {"PlainHttpServerIsNotAsked", true, true, "http", true, {"/public/"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tavro::test::HttpsServer server(4);
    ASSERT_TRUE(server.Ok());
    const auto reply = [](std::string body) {
      tavro::test::HttpsReply r;
      r.body = std::move(body);
      return r;
    };
    if (c.serverFile) server.Route("/Software/Firmware/InternetTest.txt", reply("ok"));
    // The public site's page is longer than the check reads: it has answered all the same.
    if (c.publicSite) server.Route("/public/", reply(std::string(0x20000, 'x')));
    std::string base = server.Base();
    base.replace(0, 5, c.serverScheme);
    UpdateServerBase = base + "/Software/";
    InternetCheckSite = server.Base() + "/public/";
    FetchOptions options;
    options.timeoutSeconds = 2;
    options.testTrustedCertificate = server.CertificateFile();
    CurlFetcher fetcher(options);
    EXPECT_EQ(InternetAnswers(fetcher), c.answers);
    EXPECT_EQ(server.Requested(), c.requested);
  }
  UpdateServerBase = kDefaultUpdateServerBase;
  InternetCheckSite = kDefaultInternetCheckSite;
}

// The settings report and the memory report.
TEST_F(ScanOutputTest, ReportsHoldTheSettings) {
  FilmTypeIndex = 1;
  ScanMode = 2;
  DPI = 3600;
  IR[0] = true, IR[1] = false, IR[2] = true;
  ColorRestore = true;
  g_iImageWidth = 1000, g_iImageHeight = 700;
  ASSERT_TRUE(WriteScanProcessInfo());
  std::ifstream f(m_dir / "ScanProcessInfo.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "------------------------- Scan Settings (52080) -------------------------");
  EXPECT_EQ(lines[2], "Film Type : 1 (0:CP . 1:CN , 2:BW)");
  EXPECT_EQ(lines[4], "Scan dpi : 3600");
  EXPECT_EQ(lines[5], "Fleck Away or ICE : 1  0  1");
  EXPECT_EQ(lines[14], "The Final Image Size : Width = 1000\t,\tHeight = 700");
  EXPECT_EQ(lines[15], "Fading Film : 1");
  ColorRestore = false;
  FilmTypeIndex = 0;

  ASSERT_TRUE(WriteMemoryInfo());
  std::ifstream m(m_dir / "memory_info.txt");
  std::string text((std::istreambuf_iterator<char>(m)), std::istreambuf_iterator<char>());
  int total = 0, free = 0;
  ASSERT_EQ(
      std::sscanf(text.c_str(), "Total physical memory : %d MB. \r\nTotal free physical memory : %d MB.",
                  &total, &free),
      2);
  EXPECT_GT(total, 0);
  EXPECT_LE(free, total);
}

}  // namespace
