// The promises of the raw-step frame, checked over every step: a missing or short input
// gives false, writes nothing and changes no state; in == out works; a failed write
// leaves no file; steps whose library operation is missing fail cleanly; the banded form
// writes the whole-image result byte for byte; an operation that the library lacks, or a
// step that cannot go on, fails without a file.
#include "tavrorawstep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>

#include "ipcore.h"
#include "ipexport.h"
#include "ipimageprocess.h"
#include "ipparallel.h"
#include "rawsteptest.h"
#include "tavrofilmterm.h"
#include "tavrorawsteps.h"

namespace {

CropRecord Frame(int x0, int y0, int x1, int y1) {
  CropRecord r;
  r.x0 = x0;
  r.y0 = y0;
  r.x1 = x1;
  r.y1 = y1;
  return r;
}

enum class Output { File, InPlace, None };

struct StepCase {
  const char *name;
  std::function<bool(const char *in, const char *out)> run;
  Output output;
  const BandPlan *bands;  // pointwise steps streamed in bands
  RawStepOp op;           // their operation, for the band comparison
  std::function<void()> prepare = [] {};
  int channels = 3;     // samples a pixel of the input
  bool changes = true;  // the step changes the test pattern
};

// Test names and failure messages show the step's name.
void PrintTo(const StepCase &c, std::ostream *os) {
  *os << c.name;
}

int HueSaturationOp(CIP_RawImg &image) {
  return image.ShiftHueSaturation(0.0f, 0.1f, 0.0f);
}

const CropRecord kFrame = Frame(2, 3, 30, 20);

// The folder of the second inputs of the running case (reference, infrared file).
std::string g_given;
std::string GivenFile(const char *name) {
  std::filesystem::create_directories(g_given);
  return g_given + "/" + name;
}

std::vector<StepCase> AllSteps() {
  auto fixedFrameModel = [] {
    CurrentModelCode = 58;
    FilmTypeForTerms = 1;
  };
  auto searchModel = [] {
    CurrentModelCode = 95;
    FilmTypeForTerms = 0;
  };
  auto saturating = [] { g_ImageProcess.m_iModelId = 20; };  // a model whose saturation is raised
  auto negative120 = [] {
    HolderKind = 1;
    FilmTypeForTerms = 1;
  };
  // A quarter-size reference image of the colour restore.
  auto reference = [] {
    CropImageWidth = 20;
    CropImageHeight = 15;
    CropImageBits = 16;
    const std::vector<uint8_t> data = RawStepTestBase::Pattern(20, 15, 16, 3, 5);
    RawStepTestBase::WriteBytes(GivenFile("reference.raw"), data);
  };
  auto infrared = [] {
    RawStepTestBase::WriteBytes(GivenFile("ir.raw"), RawStepTestBase::Pattern(40, 30, 16, 1));
  };
  // The export's writer succeeds without writing.
  auto dngWriter = [] { IPCore().exportDng = [](const DngExportRequest &) { return 0; }; };
  // A yellowed negative for the balance-parameter step.
  auto yellowed = [] {
    g_ImageProcess.m_bYellowedFilm = 1;
    FilmTypeForTerms = 1;
  };
  static uint16_t meanLevel = 0;  // lives for the test program
  uint16_t *mean = &meanLevel;
  return {
      {"InvertColor", RawStepInvertColor, Output::File, &kInvertBands, InvertImageOp},
      {"IT8HSB", RawStepIT8HSB, Output::File, &kHueSaturationBands, HueSaturationOp},
      {"Saturation", RawStepSaturation, Output::File, &kSaturationBands, SaturationOp, saturating},
      {"ColorRestore",
       [](const char *i, const char *o) {
         return RawStepColorRestore(i, o, kFrame, GivenFile("reference.raw").c_str());
       },
       Output::File, nullptr, nullptr, reference},
      {"ColorRestoreWithoutReference",
       [](const char *i, const char *o) { return RawStepColorRestore(i, o, kFrame, "none.raw"); },
       Output::File, nullptr, nullptr, [] {}, 3, false},
      {"YellowingFactor", [](const char *i, const char *o) { return RawStepYellowingFactor(i, o, kFrame); },
       Output::File, nullptr, nullptr, [] {}, 3, false},
      {"ReadBalanceParameters", RawStepReadBalanceParameters, Output::File, nullptr, nullptr, yellowed},
      {"AutoRGBBalance", [](const char *i, const char *o) { return RawStepAutoRGBBalance(i, o, kFrame); },
       Output::File, nullptr, nullptr},
      {"AutoColor", [](const char *i, const char *o) { return RawStepAutoColor(i, o, kFrame); }, Output::File,
       nullptr, nullptr},
      {"GammaCurve", [](const char *i, const char *o) { return RawStepGammaCurve(i, o, kFrame, true); },
       Output::File, nullptr, nullptr},
      {"AutoContrast", [](const char *i, const char *o) { return RawStepAutoContrast(i, o, kFrame); },
       Output::File, nullptr, nullptr},
      {"MidtoneCurve", [](const char *i, const char *o) { return RawStepMidtoneCurve(i, o, kFrame); },
       Output::File, nullptr, nullptr},
      {"ToneMappingCurve", RawStepToneMappingCurve, Output::File, nullptr, nullptr},
      {"UniformColor", [](const char *i, const char *o) { return RawStepUniformColor(i, o, 3); },
       Output::File, nullptr, nullptr},
      {"MedianFilter", RawStepMedianFilter, Output::File, nullptr, nullptr},
      {"ExportDNG", [](const char *i, const char *o) { return RawStepExportDNG(i, o, 0, 300); }, Output::File,
       nullptr, nullptr, dngWriter, 3, false},
      {"AutoExposure", [](const char *i, const char *) { return RawStepAutoExposure(i, kFrame); },
       Output::None, nullptr, nullptr},
      {"CheckFilmPresence",
       [](const char *i, const char *) {
         bool present = false;
         return CheckFilmPresenceInRawFile(i, &present);
       },
       Output::None, nullptr, nullptr},
      // True when the film area replaced the whole-image answer of a failure.
      {"IRAutoCrop",
       [](const char *i, const char *) {
         const CropRecord r = RawStepIRAutoCrop(i, GivenFile("ir.raw").c_str(), 300);
         return !(r.x0 == 0 && r.y0 == 0 && r.x1 == g_iImageWidth - 1 && r.y1 == g_iImageHeight - 1);
       },
       Output::None, nullptr, nullptr, infrared},
      {"MeanLevel", [mean](const char *i, const char *) { return RawStepMeanLevel(i, mean, kFrame); },
       Output::None, nullptr, nullptr},
      {"MeanLevelWithoutRectangle",
       [mean](const char *i, const char *) { return RawStepMeanLevel(i, mean, CropRecord()); }, Output::None,
       nullptr, nullptr},
      {"DetectFramesFixedFrame", [](const char *i, const char *) { return DetectFramesInRawFile(i); },
       Output::None, nullptr, nullptr, fixedFrameModel},
      {"DetectFramesSearch", [](const char *i, const char *) { return DetectFramesInRawFile(i); },
       Output::None, nullptr, nullptr, searchModel},
      {"DetectFramesInIR", [](const char *i, const char *) { return DetectFramesInIRFile(i); }, Output::None,
       nullptr, nullptr, searchModel, 1},
      {"MaskOutsideFrame120", [](const char *i, const char *) { return RawStepMaskOutsideFrame(i, 95); },
       Output::InPlace, nullptr, nullptr, negative120},
  };
}

class RawStepFrameTest : public RawStepTestBase, public ::testing::WithParamInterface<StepCase> {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    m_saved = {CurrentModelCode, FilmTypeForTerms, HolderKind, g_ImageProcess.m_iModelId,
               g_ImageProcess.m_bYellowedFilm};
    m_savedWriter = IPCore().exportDng;
    g_given = (m_dir / kGiven).string();
    SetGeometry(40, 30, 16);
    GetParam().prepare();
    CropRecordList = {Frame(1, 2, 3, 4)};
    m_in = Path("in.raw");
    m_out = Path("out.raw");
    m_image = Pattern(40, 30, 16, GetParam().channels);
    WriteBytes(m_in, m_image);
  }
  void TearDown() override {
    CurrentModelCode = m_saved[0];
    FilmTypeForTerms = m_saved[1];
    HolderKind = m_saved[2];
    g_ImageProcess.m_iModelId = m_saved[3];
    g_ImageProcess.m_bYellowedFilm = static_cast<uint8_t>(m_saved[4]);
    IPCore().exportDng = m_savedWriter;
    CropRecordList.clear();
    RawStepTestBase::TearDown();
  }
  void ExpectStateUnchanged() {
    EXPECT_EQ(g_iImageWidth, 40);
    EXPECT_EQ(g_iImageHeight, 30);
    EXPECT_EQ(g_iImageBits, 16);
    ASSERT_EQ(CropRecordList.size(), 1u);
    EXPECT_EQ(CropRecordList[0].x1, 3);
  }

  std::array<int, 5> m_saved{};
  std::function<int(const DngExportRequest &)> m_savedWriter;
  std::string m_in, m_out;
  std::vector<uint8_t> m_image;
};

TEST_P(RawStepFrameTest, MissingInputGivesFalseAndNoFile) {
  std::filesystem::remove(m_in);
  EXPECT_FALSE(GetParam().run(m_in.c_str(), m_out.c_str()));
  EXPECT_TRUE(Files().empty());
  ExpectStateUnchanged();
}

TEST_P(RawStepFrameTest, ShortInputGivesFalseAndNoFile) {
  std::vector<uint8_t> shorter(m_image.begin(), m_image.end() - 1);
  WriteBytes(m_in, shorter);
  EXPECT_FALSE(GetParam().run(m_in.c_str(), m_out.c_str()));
  EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"});
  EXPECT_EQ(ReadBytes(m_in), shorter);
  ExpectStateUnchanged();
}

TEST_P(RawStepFrameTest, SameFileAsInputAndOutputIsReplacedByTheResult) {
  if (GetParam().output != Output::File) GTEST_SKIP() << "no file of its own";
  ASSERT_TRUE(GetParam().run(m_in.c_str(), m_out.c_str()));
  ASSERT_TRUE(GetParam().run(m_in.c_str(), m_in.c_str()));
  EXPECT_EQ(ReadBytes(m_in), ReadBytes(m_out));
  if (GetParam().changes) {
    EXPECT_NE(ReadBytes(m_in), m_image);
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.raw", "out.raw"}));
}

TEST_P(RawStepFrameTest, FailedWriteLeavesNoFile) {
  if (GetParam().output != Output::File) GTEST_SKIP() << "no file of its own";
  const std::string out = Path("missing/out.raw");
  EXPECT_FALSE(GetParam().run(m_in.c_str(), out.c_str()));
  EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"});
  // A full disk: the write or the close fails, the output is dropped.
  if (Exists("/dev/full")) {
    std::filesystem::create_symlink("/dev/full", Path("full.raw.part"));
    EXPECT_FALSE(GetParam().run(m_in.c_str(), Path("full.raw").c_str()));
    EXPECT_FALSE(Exists(Path("full.raw")));
  }
}

TEST_P(RawStepFrameTest, BandsWriteTheWholeImageResult) {
  if (!GetParam().bands || !GetParam().op) GTEST_SKIP() << "not banded";
  // Bands of a few lines on a small image: the same plan with a small numerator.
  SetGeometry(40, 1000, 16);
  m_image = Pattern(40, 1000, 16, 3, 7);
  WriteBytes(m_in, m_image);
  const uint64_t lineBytes = 40 * 2;
  for (uint64_t lines : {151u, 160u, 400u, 2000u}) {
    BandPlan plan = *GetParam().bands;
    plan.numerator = lineBytes * lines;
    ASSERT_TRUE(RunWholeImageStep(m_in.c_str(), Path("whole.raw").c_str(), GetParam().op));
    ASSERT_TRUE(RunBandsAlways(m_in.c_str(), m_out.c_str(), plan, GetParam().op)) << lines;
    EXPECT_EQ(g_iImageHeight, 1000);
    EXPECT_TRUE(ReadBytes(Path("whole.raw")) == ReadBytes(m_out)) << "bands of " << lines << " lines";
  }
  // Bands into the file they read.
  BandPlan plan = *GetParam().bands;
  plan.numerator = lineBytes * 160;
  ASSERT_TRUE(RunBandsAlways(m_in.c_str(), m_in.c_str(), plan, GetParam().op));
  EXPECT_TRUE(ReadBytes(m_in) == ReadBytes(Path("whole.raw")));
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.raw", "out.raw", "whole.raw"}));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, RawStepFrameTest, ::testing::ValuesIn(AllSteps()),
                         [](const ::testing::TestParamInfo<StepCase> &info) { return info.param.name; });

class RawStepFailureTest : public RawStepTestBase {};

TEST_F(RawStepFailureTest, OperationThatCannotGoOnFailsWithoutAFile) {
  SetGeometry(8, 4, 8);
  const std::vector<uint8_t> image = Pattern(8, 4, 8);
  WriteBytes(Path("in.raw"), image);
  const RawStepOp failed = [](CIP_RawImg &) { return kStepFailed; };
  EXPECT_FALSE(RunWholeImageStep(Path("in.raw").c_str(), Path("out.raw").c_str(), failed));
  EXPECT_FALSE(
      RunBandsAlways(Path("in.raw").c_str(), Path("out.raw").c_str(), BandPlan{8 * 60, 0, 50, 100}, failed));
  EXPECT_FALSE(RunWholeImageStep(Path("in.raw").c_str(), Path("in.raw").c_str(), failed));
  EXPECT_EQ(Files(), std::vector<std::string>{"in.raw"});
  EXPECT_EQ(ReadBytes(Path("in.raw")), image);
  // Any other status passes the image on.
  EXPECT_TRUE(
      RunWholeImageStep(Path("in.raw").c_str(), Path("out.raw").c_str(), [](CIP_RawImg &) { return 603; }));
  EXPECT_EQ(ReadBytes(Path("out.raw")), image);
}

// The banded steps at the size where they leave the whole-image form.
class RawStepLargeTest : public RawStepTestBase {};

TEST_F(RawStepLargeTest, BandPlansFromTheLimitOnWriteTheWholeImageResult) {
  // 5120 x 7168 16-bit RGB is exactly 0xD200000 bytes, the first size streamed in bands;
  // a line more ends on a part band. Each plan of the three banded steps streams the
  // inversion, whose whole-image result is the complement of every sample (the steps' own
  // operations go through the same plans in the band test above): every line is written
  // once, in order.
  struct Case {
    const char *name;
    const BandPlan *plan;
    int height;
  };
  const std::vector<uint8_t> image = Pattern(5120, 7169, 16, 3, 3);
  for (const Case &c : {Case{"InvertColor", &kInvertBands, 7168}, Case{"Saturation", &kSaturationBands, 7169},
                        Case{"IT8HSB", &kHueSaturationBands, 7168}}) {
    SCOPED_TRACE(c.name);
    SetGeometry(5120, c.height, 16);
    ASSERT_GE(RawImageBytes(), kWholeImageLimit);
    WriteBytes(Path("in.raw"), std::vector<uint8_t>(image.begin(), image.begin() + RawImageBytes()));
    ASSERT_TRUE(RunBandedStep(Path("in.raw").c_str(), Path("banded.raw").c_str(), *c.plan, InvertImageOp));
    EXPECT_EQ(g_iImageHeight, c.height);
    const std::vector<uint8_t> banded = ReadBytes(Path("banded.raw"));
    ASSERT_EQ(banded.size(), RawImageBytes());
    bool complement = true;
    for (size_t i = 0; i < banded.size() && complement; ++i) complement = (image[i] ^ banded[i]) == 0xFF;
    EXPECT_TRUE(complement);
  }
  // The inversion step itself takes the banded path at the limit.
  SetGeometry(5120, 7168, 16);
  ASSERT_TRUE(RawStepInvertColor(Path("in.raw").c_str(), Path("step.raw").c_str()));
  EXPECT_TRUE(ReadBytes(Path("step.raw")) == ReadBytes(Path("banded.raw")));
}

TEST_F(RawStepLargeTest, HeapPathFromTheLimitOnAndWorkBufferBelowIt) {
  // The whole-image form reads into the large work buffer strictly below the limit.
  for (int height : {7167, 7168}) {
    SetGeometry(5120, height, 16);
    WriteBytes(Path("in.raw"), std::vector<uint8_t>(RawImageBytes(), 0x11));
    const uint8_t *seen = nullptr;
    ASSERT_TRUE(RunWholeImageStep(Path("in.raw").c_str(), nullptr, [&](CIP_RawImg &image) {
      seen = image.pImageData;
      return 0;
    }));
    EXPECT_EQ(seen == SharedImageBuffer, height == 7167) << height;
  }
}

}  // namespace

// The hue and saturation step's line goes to the engine's SaveLog.txt in its own file: the
// engine's log pointer (the scan's open report during a scan) stays as it was.
TEST_F(RawStepFailureTest, HueSaturationLogLineKeepsTheEnginesOpenLog) {
  CIP_ImageProcess &engine = g_ImageProcess;
  const uint8_t savedFlag = engine.m_bSaveLog;
  const IPString savedFolder = engine.m_strLogFolder;
  std::FILE *report = std::tmpfile();
  ASSERT_NE(report, nullptr);
  std::FILE *savedLog = engine.m_fpSaveLog;
  engine.m_fpSaveLog = report;
  engine.m_bSaveLog = 1;
  engine.m_strLogFolder = (m_dir.string() + "/").c_str();
  SetGeometry(8, 4, 8);
  WriteBytes(Path("in.raw"), Pattern(8, 4, 8));
  EXPECT_TRUE(RawStepIT8HSB(Path("in.raw").c_str(), Path("out.raw").c_str()));
  EXPECT_EQ(engine.m_fpSaveLog, report);
  const std::vector<uint8_t> log = ReadBytes(Path("SaveLog.txt"));
  EXPECT_NE(std::string(log.begin(), log.end()).find("fSaturation= 0.10"), std::string::npos);
  // Without a log folder nothing is written anywhere.
  engine.m_strLogFolder = "";
  std::filesystem::remove(Path("SaveLog.txt"));
  EXPECT_TRUE(RawStepIT8HSB(Path("in.raw").c_str(), Path("out.raw").c_str()));
  EXPECT_FALSE(std::filesystem::exists(Path("SaveLog.txt")));
  EXPECT_FALSE(std::filesystem::exists("SaveLog.txt"));
  engine.m_fpSaveLog = savedLog;
  engine.m_bSaveLog = savedFlag;
  engine.m_strLogFolder = savedFolder;
  std::fclose(report);
}

// A read large enough to be made in pieces at once gives the file's bytes in order and
// leaves the stream after them, wherever it started; a file that ends inside it fails.
class ReadExactlyTest : public RawStepTestBase {};

TEST_F(ReadExactlyTest, ALargeReadInPiecesKeepsTheStreamInStep) {
  std::vector<uint8_t> data((uint64_t{40} << 20) + 12345);
  uint32_t seed = 7;
  for (uint8_t &b : data) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  WriteBytes(Path("big.raw"), data);
  FILE *fp = std::fopen(Path("big.raw").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  uint8_t head[100];
  ASSERT_TRUE(ReadExactly(fp, head, sizeof head));  // a small read fills the stream's buffer
  const uint64_t large = (uint64_t{36} << 20) + 7;
  std::vector<uint8_t> got(large);
  ASSERT_TRUE(ReadExactly(fp, got.data(), large));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + sizeof head));
  uint8_t next[16];
  ASSERT_TRUE(ReadExactly(fp, next, sizeof next));
  EXPECT_TRUE(std::equal(next, next + sizeof next, data.begin() + sizeof head + large));
  // What is left is shorter than another large read.
  EXPECT_FALSE(ReadExactly(fp, got.data(), large));
  std::fclose(fp);
}

// An output committed over a file of the same name takes its place whole, leaves no
// temporary beside it, and a reader that opened the old file before keeps reading the
// old bytes; a commit onto a new name and onto a name that is not a regular file works too.
class RawOutputFileTest : public RawStepTestBase {};

TEST_F(RawOutputFileTest, ACommitTakesThePlaceOfTheOldFileWhole) {
  const std::vector<uint8_t> before = Pattern(64, 32, 16, 3, 1), after = Pattern(64, 16, 16, 3, 2);
  const std::string path = Path("out.raw");
  const auto commit = [](const std::string &to, const std::vector<uint8_t> &data) {
    RawOutputFile out(to.c_str());
    return out.IsOpen() && out.Write(data.data(), data.size()) && out.Commit();
  };
  ASSERT_TRUE(commit(path, before));
  EXPECT_EQ(ReadBytes(path), before);
  FILE *old = std::fopen(path.c_str(), "rb");
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(commit(path, after));
  EXPECT_EQ(ReadBytes(path), after);
  std::vector<uint8_t> held(before.size());
  EXPECT_TRUE(ReadExactly(old, held.data(), held.size()));
  std::fclose(old);
  EXPECT_EQ(held, before);
  EXPECT_EQ(Files(), std::vector<std::string>{"out.raw"});
  // A symbolic link in the output's place is replaced by the file, its target untouched.
  WriteBytes(Path("target.raw"), before);
  std::filesystem::create_symlink(Path("target.raw"), Path("link.raw"));
  ASSERT_TRUE(commit(Path("link.raw"), after));
  EXPECT_FALSE(std::filesystem::is_symlink(Path("link.raw")));
  EXPECT_EQ(ReadBytes(Path("link.raw")), after);
  EXPECT_EQ(ReadBytes(Path("target.raw")), before);
}

// An output left with a hand-over while its pieces are still being written: a reader that
// follows the writer finds every byte once WaitWritten says it is there, the file takes
// its name only when finished, following another name finishes it, and the hand-over's
// end finishes what is left. A write that fails on the way is told once and leaves no
// file. The writer runs on a thread of its own (two band threads).
class RawHandOverTest : public RawStepTestBase {
 protected:
  void SetUp() override {
    RawStepTestBase::SetUp();
    m_threads = IPBandThreads().exchange(2);
    m_data = Pattern((1 << 20) + 13, 6, 8, 1, 3);  // 6 MB and bytes that end inside a page
  }
  void TearDown() override {
    IPBandThreads() = m_threads;
    RawStepTestBase::TearDown();
  }
  // Leaves m_data for path with handOver, queued in pieces that end inside the stream's
  // buffer. With writerAhead the writer's thread has written each piece before the next
  // is queued. A file that takes no more than limit bytes (0: no limit) refuses a piece
  // past it, and the writer then takes no more pieces: a queueing may fail once the bytes
  // queued before it are past the limit, and no earlier.
  void Leave(RawHandOver &handOver, const std::string &path, bool writerAhead = false, uint64_t limit = 0) {
    auto file = std::make_unique<RawOutputFile>(path.c_str());
    ASSERT_TRUE(file->IsOpen());
    auto writer = std::make_unique<RawOrderedWriter>(*file);
    constexpr uint64_t kPiece = (uint64_t{1} << 20) + 7;
    for (uint64_t at = 0; at < m_data.size(); at += kPiece) {
      if (!writer->Write(m_data.data() + at, std::min<uint64_t>(kPiece, m_data.size() - at))) {
        ASSERT_NE(limit, 0u) << "a piece was refused without a limit";
        ASSERT_GT(at, limit) << "a piece was refused before the limit was met";
        break;
      }
      if (writerAhead) writer->Wait();
    }
    handOver.Leave(std::move(file), std::move(writer), m_data.size(), m_data.data(), m_data.size());
  }
  int m_threads = 0;
  std::vector<uint8_t> m_data;
};

TEST_F(RawHandOverTest, AFollowerReadsTheFileAsItArrivesAndAFinishCommitsIt) {
  const std::string path = Path("left.raw"), second = Path("second.raw");
  {
    RawHandOver handOver;
    EXPECT_EQ(RawHandOver::Current(), &handOver);
    Leave(handOver, path);
    const RawHandOver::InFlight *flight = handOver.Follow(path.c_str());
    ASSERT_NE(flight, nullptr);
    EXPECT_TRUE(flight->Overlaps(m_data.data() + 10, 1));
    EXPECT_FALSE(flight->Overlaps(m_data.data() + m_data.size(), 4096));
    const int fd = ::open(flight->file->TemporaryPath().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    constexpr uint64_t kStep = 1000003;  // steps that do not meet the pieces' ends
    std::vector<uint8_t> got(m_data.size());
    for (uint64_t at = 0; at < m_data.size(); at += kStep) {
      const uint64_t end = std::min<uint64_t>(m_data.size(), at + kStep);
      ASSERT_TRUE(flight->writer->WaitWritten(end));
      ASSERT_TRUE(ReadExactlyAt(fd, got.data() + at, end - at, at));
    }
    ::close(fd);
    EXPECT_EQ(got, m_data);
    EXPECT_FALSE(flight->writer->WaitWritten(m_data.size() + 1));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(handOver.Finish());
    EXPECT_EQ(ReadBytes(path), m_data);
    EXPECT_EQ(handOver.Follow(path.c_str()), nullptr);
    // Following another name finishes the output left.
    Leave(handOver, second);
    EXPECT_EQ(handOver.Follow(Path("other.raw").c_str()), nullptr);
    EXPECT_EQ(ReadBytes(second), m_data);
    // The hand-over's end finishes what is left.
    std::filesystem::remove(second);
    Leave(handOver, second);
  }
  EXPECT_EQ(RawHandOver::Current(), nullptr);
  EXPECT_EQ(ReadBytes(second), m_data);
  EXPECT_EQ(Files(), (std::vector<std::string>{"left.raw", "second.raw"}));
}

// The file limit is met while the pieces are still being queued or only after: the writer
// behind the queueing, or ahead of it, having written each piece before the next comes.
TEST_F(RawHandOverTest, AWriteThatFailsOnTheWayIsToldOnceAndLeavesNoFile) {
  const std::string path = Path("left.raw");
  constexpr uint64_t kLimit = 2 << 20;
  for (const bool writerAhead : {false, true}) {
    SCOPED_TRACE(writerAhead ? "writer ahead of the queueing" : "writer behind the queueing");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool arrived = true, finished = true, again = false;
    std::string told;
    {
      RawHandOver handOver;
      Leave(handOver, path, writerAhead, kLimit);
      const RawHandOver::InFlight *flight = handOver.Follow(path.c_str());
      if (flight) arrived = flight->writer->WaitWritten(m_data.size());
      finished = handOver.Finish(&told);
      again = handOver.Finish();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(arrived);
    EXPECT_FALSE(finished);
    EXPECT_EQ(told, path);
    EXPECT_TRUE(again);
    EXPECT_TRUE(Files().empty());
  }
}
