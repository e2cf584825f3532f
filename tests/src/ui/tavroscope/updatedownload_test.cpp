// The update window's download sequence against a loopback HTTPS server with its own
// certificate: the addresses, the gauge, both downloads in turn, and the failures that
// must leave neither file nor marker.
#include "updatedownload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "httpsserver.h"
#include "maintimer.h"
#include "testhome.h"
#include "updatecheck.h"

namespace fs = std::filesystem;
using tavro::test::HttpsReply;
using tavro::test::HttpsServer;

// The version float carries the subversion in its third and fourth decimals, so the two-decimal
// part of a package name must be cut, not rounded: 5.2185 has to give 5.21, where rounding would
// give 5.22.
TEST(UpdateDownload, AddressesAndGauge) {
  EXPECT_EQ(SoftwarePackageUrl("https://h:8888/Software/", "A", 5.2185f, 85),
            "https://h:8888/Software/TavroScope/A/TavroScope_Windows_5.21.85.msi");
  EXPECT_EQ(SoftwarePackageUrl("https://h/S/", "QORV", 5.2099f, 99),
            "https://h/S/TavroScope/QORV/TavroScope_Windows_5.20.99.msi");
  // The image name needs the opposite care: 1.05f is stored slightly below 1.05, so plain cutting
  // would ask for V1.04.
  EXPECT_EQ(FirmwareImageUrl("https://h:8888/Software/", 60, 1.05f),
            "https://h:8888/Software/Firmware/Model60/MC60_V1.05.bin");
  // An expected size of zero must give 0 instead of dividing by it. A part is rounded down, so 999
  // of 1000 stays at 99, and 70000 of 65536 is capped at 100.
  const struct {
    int64_t done;
    double expected;
    int gauge;
  } cases[] = {{0, 0, 0},       {10, 0, 0},      {0, 100, 0},        {50, 100, 50},
               {999, 1000, 99}, {100, 100, 100}, {70000, 65536, 100}};
  for (const auto &c : cases)
    EXPECT_EQ(DownloadGauge(c.done, c.expected), c.gauge) << c.done << "/" << c.expected;
}

namespace {

// The pattern is fixed, so sizes and digests are the same in every run. The seeds 3 and 5 used
// below make package and image differ at every offset, so one delivered in place of the other is
// noticed.
std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + seed);
  return s;
}

HttpsReply Ok(const std::string &body) {
  HttpsReply r;
  r.body = body;
  return r;
}

// Both paths must match what the sequence builds from the values in Offer and the model code 93; a
// version or class changed there has to be changed here too.
const char *kPackagePath = "/Software/TavroScope/A/TavroScope_Windows_5.21.85.msi";
const char *kImagePath = "/Software/Firmware/Model93/MC93_V1.06.bin";

class DownloadSequenceTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    // The offer, the record of verified downloads and both flags are global, so anything left by
    // an earlier test would otherwise influence this one.
    ResetUpdateState();
    ForgetVerifiedDownloads();
    DownloadFinished = 0;
    ConnectionError = 0;
    m_package = Bytes(0x80000 * 2 + 17, 3);
    m_image = Bytes(65536, 5);
  }
  void TearDown() override {
    UpdateServerBase = kDefaultUpdateServerBase;
    ResetUpdateState();
    ForgetVerifiedDownloads();
    DownloadFinished = 0;
    ConnectionError = 0;
    TestHome::TearDown();
  }
  // The offer of the update check for model 93, from the server.
  void Offer(const HttpsServer &server, bool software, bool firmware) {
    UpdateServerBase = server.Base() + "/Software/";
    SoftwareUpdateAvailable = software;
    FirmwareUpdateAvailable = firmware;
    NewSoftwareVersion = 5.2185f;
    NewSoftwareSubversion = 85;
    NewFirmwareVersion = 1.06f;
    UpdateModelClass = "A";
    SoftwarePackageSize = static_cast<int64_t>(m_package.size());
    // Size and digest are taken from the same buffers the server sends, so an intact reply passes
    // and a test only has to spoil the reply or the digest.
    SoftwarePackageSha256 = Sha256Hex(m_package.data(), m_package.size());
    FirmwareImageSize = static_cast<int64_t>(m_image.size());
    FirmwareImageSha256 = Sha256Hex(m_image.data(), m_image.size());
  }
  static CurlFetcher Fetcher(const HttpsServer &server, int timeout = 2) {
    FetchOptions o;
    o.timeoutSeconds = timeout;
    o.testTrustedCertificate = server.CertificateFile();
    return CurlFetcher(o);
  }
  // Ticks until the sequence reports something other than Running.
  static UpdateDownloadSequence::Tick Settle(UpdateDownloadSequence &s) {
    // 3000 rounds of 10 ms bound the wait to about 30 seconds of sleep. A sequence that hangs
    // comes back as Running and fails the caller's comparison instead of blocking the run.
    for (int i = 0; i < 3000; ++i) {
      const auto t = s.OnTick();
      if (t != UpdateDownloadSequence::Tick::Running) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return UpdateDownloadSequence::Tick::Running;
  }
  void ExpectNoFirmwareFiles() {
    EXPECT_FALSE(fs::exists(m_work / "fw_93.bin"));
    EXPECT_FALSE(fs::exists(m_work / "fw_93.bin.part"));
    EXPECT_FALSE(fs::exists(m_work / "fw_93.ok"));
  }
  std::string m_package, m_image;
};

}  // namespace

TEST_F(DownloadSequenceTest, SoftwareThenFirmware) {
  HttpsServer server(2);
  ASSERT_TRUE(server.Ok());
  server.Route(kPackagePath, Ok(m_package));
  server.Route(kImagePath, Ok(m_image));
  Offer(server, true, true);
  CurlFetcher fetcher = Fetcher(server);
  UpdateDownloadSequence seq(fetcher, m_work, 93);
  ASSERT_TRUE(seq.Update());
  EXPECT_TRUE(seq.SoftwareDownload());
  EXPECT_FALSE(seq.Update());  // a second click while it runs does nothing
  // One tick closes the package and starts the image, so NextStarted is reported between the two
  // and Completed only after the last.
  EXPECT_EQ(Settle(seq), UpdateDownloadSequence::Tick::NextStarted);
  EXPECT_FALSE(DownloadFinished);  // not before the whole sequence has ended
  EXPECT_FALSE(SoftwareUpdateAvailable);
  EXPECT_FALSE(seq.SoftwareDownload());
  EXPECT_EQ(Settle(seq), UpdateDownloadSequence::Tick::Completed);
  EXPECT_TRUE(DownloadFinished);
  EXPECT_EQ(seq.Gauge(), 100);
  EXPECT_EQ(seq.OnTick(), UpdateDownloadSequence::Tick::Idle);  // reported once
  EXPECT_EQ(server.Requested(), (std::vector<std::string>{kPackagePath, kImagePath}));
  EXPECT_EQ(ReadFile(m_work / "sw.msi"), m_package);
  EXPECT_EQ(ReadFile(m_work / "fw_93.bin"), m_image);
  EXPECT_TRUE(fs::exists(m_work / "sw.ok"));
  EXPECT_TRUE(fs::exists(m_work / "fw_93.ok"));
  DownloadCheck check;
  ASSERT_TRUE(VerifiedDownload(m_work / "fw_93.bin", check));
  EXPECT_EQ(check.sha256, FirmwareImageSha256);
  ASSERT_TRUE(VerifiedDownload(m_work / "sw.msi", check));
  EXPECT_FALSE(ConnectionError);
}

namespace {
struct FailCase {
  const char *name;
  HttpsReply reply;
  bool trust;
  bool wrongDigest;
};
class DownloadFailTest : public DownloadSequenceTest, public ::testing::WithParamInterface<FailCase> {};

HttpsReply Make(const std::string &body, size_t send, bool stall, int status = 200,
                const char *location = "") {
  HttpsReply r;
  r.status = status;
  r.body = body;
  r.sendBytes = send;
  r.stall = stall;
  r.location = location;
  return r;
}
}  // namespace

TEST_P(DownloadFailTest, LeavesNoFileOrMarker) {
  const FailCase &c = GetParam();
  HttpsServer server(1);
  ASSERT_TRUE(server.Ok());
  HttpsReply reply = c.reply;
  // The case table is built before a fixture or server exists, so it cannot hold m_image or the
  // port. An empty body stands for the image, and a non-empty location for this server's plain
  // HTTP address.
  if (reply.body.empty()) reply.body = m_image;
  if (!reply.location.empty())
    reply.location = "http://127.0.0.1:" + std::to_string(server.Port()) + kImagePath;
  server.Route(kImagePath, reply);
  Offer(server, false, true);
  // The digest keeps its proper length of 64 digits, so the refusal has to come from comparing it
  // with the bytes received.
  if (c.wrongDigest) FirmwareImageSha256 = std::string(64, '0');
  CurlFetcher fetcher = c.trust ? Fetcher(server, 1) : CurlFetcher(FetchOptions{1, {}});
  UpdateDownloadSequence seq(fetcher, m_work, 93);
  ASSERT_TRUE(seq.Update());
  EXPECT_EQ(Settle(seq), UpdateDownloadSequence::Tick::Failed);
  EXPECT_TRUE(ConnectionError);
  EXPECT_FALSE(DownloadFinished);
  // The gauge must drop back after partial progress: the 40000 bytes of the Truncated case would
  // count as 61 of 100.
  EXPECT_EQ(seq.Gauge(), 0);
  ExpectNoFirmwareFiles();
  DownloadCheck check;
  EXPECT_FALSE(VerifiedDownload(m_work / "fw_93.bin", check));
}

// RedirectToHttp has the body "x" only to keep the image from being filled in, and sends none of
// it. Stalled sends 1000 bytes and then holds the reply open, so the one-second timeout has to end
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailTest,
    ::testing::Values(FailCase{"BadChecksum", Make("", std::string::npos, false), true, true},
                      FailCase{"Truncated", Make("", 40000, false), true, false},
                      FailCase{"Stalled", Make("", 1000, true), true, false},
                      FailCase{"RedirectToHttp", Make("x", 0, false, 302, "http"), true, false},
                      FailCase{"NoTrust", Make("", std::string::npos, false), false, false}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

TEST_F(DownloadSequenceTest, SkipStopsARunningDownload) {
  HttpsServer server(1);
  ASSERT_TRUE(server.Ok());
  server.Route(kImagePath, Make(m_image, 1000, true));
  Offer(server, false, true);
  CurlFetcher fetcher = Fetcher(server, 20);
  UpdateDownloadSequence seq(fetcher, m_work, 93);
  ASSERT_TRUE(seq.Update());
  // Waits up to 5 seconds for the first bytes, so that Stop meets a transfer under way. The
  // stalled reply cannot complete, and the 20-second timeout is long enough not to end it during
  // this wait.
  for (int i = 0; i < 500 && seq.Downloaded() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  seq.Stop();
  EXPECT_EQ(Settle(seq), UpdateDownloadSequence::Tick::Failed);
  // This state marks the end of the sequence whatever its outcome; the failure shows in the tick.
  EXPECT_EQ(seq.State(), kDownloadFinished);
  ExpectNoFirmwareFiles();
}
