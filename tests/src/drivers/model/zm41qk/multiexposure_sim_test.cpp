// The exposure brackets of the 5000-dpi ZM41QK passes against the simulated scanner with
// the synthetic film: merged block by block, the delivered lines are the merge kernel's
// result on the normal, low and high lines of each block (the exposures the log keeps),
// with logging and the later merge off too; high files of no lines (a colour delay longer
// than a block) are skipped, low ones leave the block to the next file; a bracket file
// that cannot be opened is told once and the merge goes on without it. With the later merge the callback gets
// the normal exposure and "FinalMultiExpoImage.raw" the merged image, bottom-up on a reversed holder, with
// the merge-result area filled. A memory that cannot hold the exposures of the whole image turns the log off
// and merges block by block, or fails the pass with the later merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "clock.h"
#include "failalloc.h"
#include "filmmatch.h"
#include "folders.h"
#include "imageread.h"
#include "msgbox.h"
#include "scan_fixture.h"
#include "scanengine.h"

namespace zm41qk_test {
namespace {

namespace fs = std::filesystem;

class Zm41qkBracketTest : public Zm41qkScanTest {
 protected:
  std::shared_ptr<sim::OlderLineScanner> Open(std::map<std::string, std::string> values = {}) {
    values["inquiry_50"] = "4";
    return OpenFilm("zm41qk-91", values);
  }
  // A bracket scan of the area: the caller's low and high percentages, merge later or
  // not.
  ScanBlock Brackets(bool later) const {
    ScanBlock b = AreaBlock(1000, 0.1f, 0.1f, 0.5f, 0.45f, 7);
    b.flags = 0x04;
    b.singleSample = later ? 2 : 0;
    for (int c = 0; c < 3; ++c) {
      b.lowExposure[c] = 50;
      b.highExposure[c] = 400;
    }
    return b;
  }
  static fs::path FinalImage() {
    return tavro::folders::LocalAppData() / "TavroScope5" / "FinalMultiExpoImage.raw";
  }
};

TEST_F(Zm41qkBracketTest, PerBlockMergeDeliversTheMergedExposures) {
  auto scanner = Open();
  // A merge after the pass sets the merge record up, as a first bracket scan does.
  ScanBlock first = Brackets(true);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&first), 1);

  // With the log on, the pass keeps the three exposures whole and writes them out.
  const fs::path logFolder = tavro::folders::LocalAppData() / "zm41qkBracketLog";
  fs::create_directories(logFolder);
  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  ScanBlock logged = Brackets(false);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&logged), 1);
  const Delivery logDelivery = Delivery::Get();
  const uint32_t w = logDelivery.width, h = logDelivery.height;
  ASSERT_EQ(logDelivery.Lines(), h);
  auto dump = [&](const char *kind) {
    return tavrotest::ReadSamples16(logFolder / (std::string(kind) + "ExpoImage_16_W" + std::to_string(w) +
                                                 "_H" + std::to_string(h) + ".raw"));
  };
  const std::vector<uint16_t> normal = dump("Normal"), high = dump("High"), low = dump("Low"),
                              final = dump("Final");
  const size_t samples = size_t(w) * h * 3;
  ASSERT_EQ(normal.size(), samples);
  ASSERT_EQ(high.size(), samples);
  ASSERT_EQ(low.size(), samples);
  EXPECT_NE(high, normal);
  EXPECT_NE(low, normal);
  // The brackets are the scene at their times: brighter and darker than the normal one.
  double sums[3] = {};
  for (size_t i = 0; i < samples; ++i) {
    sums[0] += normal[i];
    sums[1] += high[i];
    sums[2] += low[i];
  }
  EXPECT_GT(sums[1], 1.5 * sums[0]);
  EXPECT_LT(sums[2], sums[0]);
  // Each delivered line is the kernel's merge of its three exposures.
  std::vector<uint16_t> expected(samples);
  tavro::drvimg::MergeParams params = zm41qk::Scanning().mergeParams;
  for (uint32_t y = 0; y < h; ++y) {
    const size_t o = size_t(y) * w * 3;
    tavro::drvimg::MergeExposureLine16(16, 3, static_cast<int>(w), 1, normal.data() + o, low.data() + o,
                                       high.data() + o, expected.data() + o, params);
  }
  EXPECT_NE(expected, normal);
  EXPECT_EQ(logDelivery.Words(), expected);
  EXPECT_EQ(final, expected);

  // Without the log, the brackets are kept block by block only; the blocks come merged the
  // same way.
  ASSERT_EQ(device->SetLogFolder(""), 1);
  ScanBlock b = Brackets(false);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&b), 1);
  const Delivery &d = Delivery::Get();
  ASSERT_EQ(d.Lines(), h);
  EXPECT_EQ(d.Words(), expected);
  // No bracket file is left behind.
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(TransportSpoolFolder(), ec))
    EXPECT_EQ(e.path().filename().string().find("MultiExpoImage"), std::string::npos) << e.path();
}

// Positive film with a normal exposure twice the calibrated one (ColorBalance 200, the
// scanner taking the block's times) clips the film's highlights; the low bracket, at the
// shortest integration time (1000 here, about a third of the normal one), does not. Where
// the normal exposure clipped, the merged picture follows the clean one: the film's
// brightness estimated from the picture's through the best straight line is off by a
// fraction of what the flat normal exposure leaves (a merge that took the high bracket for
// the highlights, which clips there too, or copied the normal lines, leaves as much). The
// per-block merge and the later merge both do.
TEST_F(Zm41qkBracketTest, MergedHighlightsFollowTheFilmWhereTheNormalExposureClips) {
  auto scanner = Open({{"exposure_gain", "1"}, {"min_integration", "1000"}});
  auto clipping = [this](bool later) {
    ScanBlock b = Brackets(later);
    b.left = 0.1f;
    b.top = 0.3f;
    b.right = 0.7f;
    b.bottom = 0.55f;
    for (int c = 0; c < 3; ++c) {
      b.colorBalance[c] = 200;
      b.lowExposure[c] = 40;
      b.highExposure[c] = 300;
    }
    return b;
  };
  std::error_code ec;
  fs::remove(FinalImage(), ec);
  ScanBlock later = clipping(true);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&later), 1);
  const std::vector<uint16_t> normal = Delivery::Get().Words();
  const std::vector<uint16_t> final = tavrotest::ReadSamples16(FinalImage());
  ScanBlock perBlock = clipping(false);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&perBlock), 1);
  const Delivery &d = Delivery::Get();
  ASSERT_EQ(d.Lines(), d.height);
  const std::vector<uint16_t> merged = d.Words();
  const film::FrameImage truth = Truth(*scanner);
  const size_t pixels = truth.defectMask.size();
  ASSERT_EQ(normal.size(), pixels * 3);
  ASSERT_EQ(merged.size(), pixels * 3);
  ASSERT_EQ(final.size(), pixels * 3);
  // The clipped highlights: the normal exposure at full scale in a channel.
  auto bright = [](const uint16_t *v) { return std::max({v[0], v[1], v[2]}); };
  std::vector<size_t> clipped;
  for (size_t p = 0; p < pixels; ++p)
    if (!truth.defectMask[p] && bright(&normal[3 * p]) >= 65535) clipped.push_back(p);
  ASSERT_GT(clipped.size(), pixels / 50);
  // The film's brightness there against its best straight-line estimate from a picture's.
  auto error = [&](const std::vector<uint16_t> &picture) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (size_t p : clipped) {
      const double x = bright(&picture[3 * p]), y = bright(&truth.rgbi[4 * p]);
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
      syy += y * y;
    }
    const double n = static_cast<double>(clipped.size());
    const double vx = sxx / n - sx * sx / n / n, vy = syy / n - sy * sy / n / n,
                 cxy = sxy / n - sx * sy / n / n;
    const double residual = vx > 0 ? vy - cxy * cxy / vx : vy;
    return std::sqrt(std::max(0.0, residual));
  };
  const double flat = error(normal);
  ASSERT_GT(flat, 1000) << "the clipped highlights hold no detail to restore";
  EXPECT_LT(error(merged), 0.3 * flat);
  EXPECT_LT(error(final), 0.3 * flat);
  fs::remove(FinalImage(), ec);
}

// With a colour delay longer than a block the first blocks' bracket files hold no lines
// (their lines are still held back) while their normal lines come later: the high files
// of no lines are skipped, and every block is merged from the files of its own lines.
TEST_F(Zm41qkBracketTest, HighFilesOfNoLinesAreSkipped) {
  auto scanner = Open();
  sim::ImageStreamSpec stream;
  stream.lineDistance = 30;
  scanner->SetImageStream(stream);
  const fs::path logFolder = tavro::folders::LocalAppData() / "zm41qkDelayLog";
  fs::create_directories(logFolder);
  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  ScanBlock b = Brackets(false);
  tavro::msgbox::Recorder boxes;
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&b), 1);
  EXPECT_EQ(boxes.Count(), 0u);
  const std::vector<int32_t> &counts = TransportReadShared().highLineCounts;
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), 0);
  const Delivery &d = Delivery::Get();
  const uint32_t w = d.width, h = d.height;
  ASSERT_EQ(d.Lines(), h);
  auto dump = [&](const char *kind) {
    return tavrotest::ReadSamples16(logFolder / (std::string(kind) + "ExpoImage_16_W" + std::to_string(w) +
                                                 "_H" + std::to_string(h) + ".raw"));
  };
  const std::vector<uint16_t> normal = dump("Normal"), high = dump("High"), low = dump("Low");
  const size_t samples = size_t(w) * h * 3;
  ASSERT_EQ(high.size(), samples);
  ASSERT_EQ(low.size(), samples);
  // The normal lines follow the clean picture; each bracket line is the same line at its
  // time (four times as bright where that does not clip), so the merge joins matching
  // lines.
  const CleanMatch m = MatchClean(Truth(*scanner), normal, 3);
  EXPECT_EQ(m.bad, 0u) << "worst excess " << m.worstExcess;
  size_t unmatched = 0, compared = 0;
  for (size_t i = 0; i < samples; ++i) {
    if (normal[i] < 4000 || normal[i] > 15000) continue;
    ++compared;
    unmatched += std::fabs(high[i] / 4.0 - normal[i]) > 0.15 * normal[i];
  }
  EXPECT_GT(compared, samples / 10);
  EXPECT_LT(unmatched, compared / 100);
  std::vector<uint16_t> expected(samples);
  tavro::drvimg::MergeParams params = zm41qk::Scanning().mergeParams;
  for (uint32_t y = 0; y < h; ++y) {
    const size_t o = size_t(y) * w * 3;
    tavro::drvimg::MergeExposureLine16(16, 3, static_cast<int>(w), 1, normal.data() + o, low.data() + o,
                                       high.data() + o, expected.data() + o, params);
  }
  EXPECT_EQ(d.Words(), expected);
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(TransportSpoolFolder(), ec))
    EXPECT_EQ(e.path().filename().string().find("MultiExpoImage"), std::string::npos) << e.path();
  ASSERT_EQ(device->SetLogFolder(""), 1);
}

// A bracket file the pass cannot open: after the retry (none for the one-bracket file) its
// message, once, and the merge goes on without it to the whole image; no bracket or spool
// file is left, and the next scan works.
struct MissingCase {
  const char *name;
  bool lowBracket;  // false: the high bracket alone ("~MultiExpoImage")
  const char *message;
  bool retried;
};
void PrintTo(const MissingCase &c, std::ostream *os) {
  *os << c.name;
}
class MissingBracketFile : public Zm41qkBracketTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingBracketFile, IsToldAndTheMergeGoesOnWithoutIt) {
  const MissingCase &c = GetParam();
  auto scanner = Open();
  ScanBlock b = Brackets(false);
  if (!c.lowBracket) {
    std::fill(b.highExposure, b.highExposure + 3, uint16_t(0));
    std::fill(device->m_ExposureSet + 3, device->m_ExposureSet + 6, uint16_t(0));
  }
  // After the first block the pass looks for the next block's files in an empty folder;
  // the message box puts the folder back, so the pass cleans up where the files are.
  ImageReadShared &shared = TransportReadShared();
  const fs::path spool = TransportSpoolFolder();
  const fs::path empty = tavro::folders::LocalAppData() / "zm41qkNoBrackets";
  fs::create_directories(empty);
  std::vector<std::string> messages;
  uint64_t hiddenAt = 0, shownAt = 0;
  const tavro::msgbox::Presenter previous = tavro::msgbox::SetPresenter([&](const tavro::msgbox::Request &r) {
    messages.push_back(r.text);
    shownAt = tavro::clock::SimulatedTimeUs();
    shared.spoolFolder = spool;
    return tavro::msgbox::kIdOk;
  });
  Delivery::Reset(6);
  Delivery::Get().afterChunk = [&](size_t) {
    if (hiddenAt || Delivery::Get().Lines() == 0) return;
    shared.spoolFolder = empty;
    hiddenAt = tavro::clock::SimulatedTimeUs();
  };
  const int result = device->Scan(&b);
  tavro::msgbox::SetPresenter(previous);
  shared.spoolFolder = spool;
  Delivery::Get().afterChunk = nullptr;
  EXPECT_EQ(result, 1);
  EXPECT_EQ(messages, std::vector<std::string>{c.message});
  // The retry waits 2000 ms first (the wait for the next block adds to it: only the
  // least is sure).
  if (c.retried) {
    EXPECT_GE((shownAt - hiddenAt) / 1000, 2000u);
  }
  // Every line came.
  const Delivery &d = Delivery::Get();
  EXPECT_EQ(d.Lines(), d.height);
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(spool, ec))
    EXPECT_EQ(e.path().filename().string().find("MultiExpoImage"), std::string::npos) << e.path();
  // The next scan works.
  b = Brackets(false);
  if (!c.lowBracket) std::fill(b.highExposure, b.highExposure + 3, uint16_t(0));
  Delivery::Reset(6);
  EXPECT_EQ(device->Scan(&b), 1);
  EXPECT_EQ(Delivery::Get().Lines(), Delivery::Get().height);
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, MissingBracketFile,
    ::testing::Values(
        MissingCase{"LowFileOfThree", true, "Open ~LowMultiExpoImage file failed (Get1BlockImage) .", true},
        MissingCase{"OneBracketFile", false, "Open ~MultiExpoImage file failed (Get1BlockImage) .", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The low bracket alone with a colour delay longer than two blocks: the first bracket
// files hold no lines. A file of no lines, read or missing (its message, once), leaves the
// block's lines to the next file, and the pass goes on to every line.
struct NoLinesCase {
  const char *name;
  bool missing;  // the first file cannot be opened
};
void PrintTo(const NoLinesCase &c, std::ostream *os) {
  *os << c.name;
}
class LowFilesOfNoLines : public Zm41qkBracketTest, public ::testing::WithParamInterface<NoLinesCase> {};

TEST_P(LowFilesOfNoLines, LeaveTheBlockToTheNextFile) {
  const NoLinesCase &c = GetParam();
  auto scanner = Open();
  sim::ImageStreamSpec stream;
  stream.lineDistance = 100;
  scanner->SetImageStream(stream);
  ScanBlock b = Brackets(false);
  std::fill(b.highExposure, b.highExposure + 3, uint16_t(0));
  std::fill(device->m_ExposureSet + 3, device->m_ExposureSet + 6, uint16_t(0));
  // While the first blocks come without lines the pass looks for the files in an empty
  // folder; the message box puts the folder back.
  ImageReadShared &shared = TransportReadShared();
  const fs::path spool = TransportSpoolFolder();
  const fs::path empty = tavro::folders::LocalAppData() / "zm41qkNoLowBrackets";
  fs::create_directories(empty);
  std::vector<std::string> messages;
  const tavro::msgbox::Presenter previous = tavro::msgbox::SetPresenter([&](const tavro::msgbox::Request &r) {
    messages.push_back(r.text);
    shared.spoolFolder = spool;
    return tavro::msgbox::kIdOk;
  });
  bool hidden = false;
  Delivery::Reset(6);
  Delivery::Get().afterChunk = [&](size_t) {
    if (!c.missing || hidden) return;
    ASSERT_EQ(Delivery::Get().Lines(), 0u) << "a block without lines comes first";
    shared.spoolFolder = empty;
    hidden = true;
  };
  const int result = device->Scan(&b);
  tavro::msgbox::SetPresenter(previous);
  shared.spoolFolder = spool;
  Delivery::Get().afterChunk = nullptr;
  const std::vector<int32_t> &counts = shared.lowLineCounts;
  ASSERT_GE(counts.size(), 3u);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 0);
  EXPECT_EQ(hidden, c.missing);
  EXPECT_EQ(result, 1);
  if (c.missing) {
    EXPECT_EQ(messages, std::vector<std::string>{"Open ~MultiExpoImage file failed (Get1BlockImage) ."});
  } else {
    EXPECT_TRUE(messages.empty());
  }
  const Delivery &d = Delivery::Get();
  EXPECT_EQ(d.Lines(), d.height);
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(spool, ec))
    EXPECT_EQ(e.path().filename().string().find("MultiExpoImage"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Brackets, LowFilesOfNoLines,
                         ::testing::Values(NoLinesCase{"Read", false}, NoLinesCase{"Missing", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// One bracket (the other triple at 0 in the block and in the scanner object): the pass
// streams two exposures and merges each block with the one bracket; every line comes,
// without a message, and the next scan works.
struct OneBracketCase {
  const char *name;
  bool high;  // the high bracket; false: the low one
};
void PrintTo(const OneBracketCase &c, std::ostream *os) {
  *os << c.name;
}
class OneBracket : public Zm41qkBracketTest, public ::testing::WithParamInterface<OneBracketCase> {};

TEST_P(OneBracket, DeliversEveryMergedLine) {
  const OneBracketCase &c = GetParam();
  auto scanner = Open();
  for (int scan = 0; scan < 2; ++scan) {
    SCOPED_TRACE(scan);
    ScanBlock b = Brackets(false);
    uint16_t *off = c.high ? b.lowExposure : b.highExposure;
    std::fill(off, off + 3, uint16_t(0));
    std::fill(device->m_ExposureSet + (c.high ? 0 : 3), device->m_ExposureSet + (c.high ? 3 : 6),
              uint16_t(0));
    tavro::msgbox::Recorder boxes;
    Delivery::Reset(6);
    EXPECT_EQ(device->Scan(&b), 1);
    EXPECT_EQ(boxes.Count(), 0u);
    const Delivery &d = Delivery::Get();
    EXPECT_GT(d.height, 0u);
    EXPECT_EQ(d.Lines(), d.height);
    EXPECT_EQ(d.lastChunks, 1u);
    // The bracket came through the files of its own kind.
    const ImageReadShared &shared = TransportReadShared();
    EXPECT_FALSE((c.high ? shared.highLineCounts : shared.lowLineCounts).empty());
    EXPECT_TRUE((c.high ? shared.lowLineCounts : shared.highLineCounts).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Brackets, OneBracket,
                         ::testing::Values(OneBracketCase{"HighOnly", true},
                                           OneBracketCase{"LowOnly", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A memory that cannot hold an exposure of the whole image (every request of its size
// refused). With the log on, the pass switches the log off and keeps the exposures of a
// block only: every line comes merged as a pass without the log merges it, and no
// exposure file is written. With the later merge, which reads the whole exposures after
// the pass, it fails, and nothing of it is left; the next scan works.
struct NoRoomCase {
  const char *name;
  bool later;
};
void PrintTo(const NoRoomCase &c, std::ostream *os) {
  *os << c.name;
}
class NoRoomForTheWholeImage : public Zm41qkBracketTest, public ::testing::WithParamInterface<NoRoomCase> {};

TEST_P(NoRoomForTheWholeImage, TurnsTheLogOffOrFailsTheLaterMerge) {
  const NoRoomCase &c = GetParam();
  auto scanner = Open();
  // The merged lines of a pass without the log.
  ScanBlock reference = Brackets(false);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&reference), 1);
  const std::vector<uint16_t> merged = Delivery::Get().Words();
  const size_t wholeImage = size_t(Delivery::Get().width) * 6 * Delivery::Get().height;
  ASSERT_EQ(merged.size() * 2, wholeImage);

  std::error_code ec;
  fs::remove(FinalImage(), ec);
  const fs::path logFolder = tavro::folders::LocalAppData() / "zm41qkNoRoomLog";
  fs::remove_all(logFolder, ec);
  fs::create_directories(logFolder);
  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  ScanBlock b = Brackets(c.later);
  tavro::msgbox::Recorder boxes;
  Delivery::Reset(6);
  Delivery::Get().bytes.reserve(wholeImage);  // the callback's own record needs no room later
  int result = 0;
  size_t refused = 0;
  {
    const tavrotest::FailingAllocations noRoom(wholeImage);
    result = device->Scan(&b);
    refused = noRoom.Refused();
  }
  EXPECT_GE(refused, 1u) << "the pass asked for no exposure of the whole image";
  EXPECT_EQ(device->m_bLogEnabled, 0u);
  EXPECT_EQ(boxes.Count(), 0u);
  const Delivery &d = Delivery::Get();
  if (c.later) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(d.Lines(), 0u);
    EXPECT_FALSE(fs::exists(FinalImage()));
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(d.Lines(), d.height);
    EXPECT_EQ(d.Words(), merged);
  }
  size_t logFiles = 0;
  for (const auto &e : fs::directory_iterator(logFolder, ec))
    logFiles += e.path().filename().string().find("ExpoImage") != std::string::npos;
  EXPECT_EQ(logFiles, 0u);
  for (const auto &e : fs::directory_iterator(TransportSpoolFolder(), ec))
    EXPECT_EQ(e.path().filename().string().find("MultiExpoImage"), std::string::npos) << e.path();
  // The next scan works.
  ASSERT_EQ(device->SetLogFolder(""), 1);
  b = Brackets(false);
  Delivery::Reset(6);
  EXPECT_EQ(device->Scan(&b), 1);
  EXPECT_EQ(Delivery::Get().Words(), merged);
  fs::remove(FinalImage(), ec);
}

INSTANTIATE_TEST_SUITE_P(Brackets, NoRoomForTheWholeImage,
                         ::testing::Values(NoRoomCase{"LogOn", false}, NoRoomCase{"MergeLater", true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct LaterCase {
  const char *name;
  bool reversed;
};
void PrintTo(const LaterCase &c, std::ostream *os) {
  *os << c.name;
}
class MergeLater : public Zm41qkBracketTest, public ::testing::WithParamInterface<LaterCase> {};

TEST_P(MergeLater, WritesTheMergedImageAndFillsTheArea) {
  std::map<std::string, std::string> values;
  if (GetParam().reversed) values["status_6"] = std::to_string(0x80 | 5);
  auto scanner = Open(values);
  std::error_code ec;
  fs::remove(FinalImage(), ec);
  const fs::path logFolder = tavro::folders::LocalAppData() / "zm41qkMergeLog";
  fs::create_directories(logFolder);
  ASSERT_EQ(device->SetLogFolder(logFolder.c_str()), 1);
  ScanBlock b = Brackets(true);
  std::memset(b.infoRecord, 0, sizeof b.infoRecord);
  Delivery::Reset(6);
  ASSERT_EQ(device->Scan(&b), 1);
  const Delivery &d = Delivery::Get();
  ASSERT_EQ(d.Lines(), d.height);
  EXPECT_EQ(d.status, GetParam().reversed ? 1u : 0u);
  // The callback got the normal exposure (last line first on a reversed holder, as the
  // host turns it).
  std::vector<uint16_t> normal = d.Words();
  const size_t line = size_t(d.width) * 3;
  const size_t h = d.height;
  std::vector<uint16_t> upright(normal.size());
  for (size_t y = 0; y < h; ++y)
    std::copy_n(normal.begin() + (d.status ? h - 1 - y : y) * line, line, upright.begin() + y * line);
  const CleanMatch m = MatchClean(Truth(*scanner), upright, 3);
  EXPECT_EQ(m.bad, 0u) << "worst excess " << m.worstExcess;
  // The merged image: the kernel's merge of the three whole exposures the log kept, last
  // line first on a reversed holder.
  auto dump = [&](const char *kind) {
    return tavrotest::ReadSamples16(
        logFolder /
        (std::string(kind) + "ExpoImage_16_W" + std::to_string(d.width) + "_H" + std::to_string(h) + ".raw"));
  };
  const std::vector<uint16_t> kept = dump("Normal"), high = dump("High"), low = dump("Low");
  EXPECT_EQ(kept, normal);
  ASSERT_EQ(high.size(), normal.size());
  ASSERT_EQ(low.size(), normal.size());
  EXPECT_FALSE(fs::exists(
      logFolder / ("FinalExpoImage_16_W" + std::to_string(d.width) + "_H" + std::to_string(h) + ".raw")));
  tavro::drvimg::MergeParams params = zm41qk::Scanning().mergeParams;
  std::vector<uint16_t> merged(normal.size());
  for (size_t y = 0; y < h; ++y)
    tavro::drvimg::MergeExposureLine16(16, 3, static_cast<int>(d.width), 1, normal.data() + y * line,
                                       low.data() + y * line, high.data() + y * line,
                                       merged.data() + y * line, params);
  EXPECT_NE(merged, normal);
  const std::vector<uint16_t> final = tavrotest::ReadSamples16(FinalImage());
  ASSERT_EQ(final.size(), normal.size());
  size_t wrongLines = 0;
  for (size_t y = 0; y < h; ++y) {
    const size_t from = GetParam().reversed ? h - 1 - y : y;
    wrongLines +=
        !std::equal(final.begin() + y * line, final.begin() + (y + 1) * line, merged.begin() + from * line);
  }
  EXPECT_EQ(wrongLines, 0u);
  // The merge-result area: the merge record as the merge left it, then the nine exposure
  // values from the normal 100s and the brackets.
  uint8_t area[zm41qk::kMergeAreaSize];
  zm41qk::StoreMergeArea(area);
  EXPECT_EQ(0, std::memcmp(area, b.infoRecord, sizeof area));
  int32_t exposures[9];
  std::memcpy(exposures, b.infoRecord + zm41qk::kMergeAreaParams, sizeof exposures);
  EXPECT_EQ(std::vector<int32_t>(exposures, exposures + 3), (std::vector<int32_t>{100, 100, 100}));
  EXPECT_EQ(exposures[3], 400);
  EXPECT_EQ(exposures[6], 50);
  EXPECT_NE(std::count(area, area + zm41qk::kMergeAreaParams, 0),
            static_cast<long>(zm41qk::kMergeAreaParams));
  fs::remove(FinalImage(), ec);
}

INSTANTIATE_TEST_SUITE_P(Brackets, MergeLater,
                         ::testing::Values(LaterCase{"NormalHolder", false},
                                           LaterCase{"ReversedHolder", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zm41qk_test
