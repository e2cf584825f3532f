// The update server's transfers against a loopback HTTPS server with a certificate the
// test makes: what is kept, what is refused, and that a refused transfer leaves nothing.
#include "tavrofetch.h"

#include <gtest/gtest.h>

#include "httpsserver.h"
#include "testhome.h"

namespace fs = std::filesystem;
using tavro::test::HttpsReply;
using tavro::test::HttpsServer;

namespace {

// Runs the HTTPS fetcher against a local server with prepared replies per route, so that short,
// stalled, redirected or oversized transfers can be produced at will. Fetch reads a document into
// a string under a size cap, while Download writes a file that must match a given size and SHA-256
// digest. Routes are set before the fetcher asks for them, and it is handed the server's
// certificate unless the lack of trust is the point. After a failed download neither the target
// nor its partial file may exist.
HttpsReply Reply(int status, std::string body, std::string location = "",
                 size_t sendBytes = std::string::npos, bool stall = false) {
  HttpsReply r;
  r.status = status;
  r.body = std::move(body);
  r.location = std::move(location);
  r.sendBytes = sendBytes;
  r.stall = stall;
  return r;
}

// The bytes start 7, 138, 13 and run through all 256 values before repeating, as 131 is odd, so
// lost or shifted data changes the digest.
std::string Body(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

class FetchTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
  }
  // Names this server's own certificate as the trusted one; without it the transfer fails, as the
  // NoTrust case shows.
  FetchOptions Trusting(const HttpsServer &server, int timeout = 2) {
    FetchOptions o;
    o.timeoutSeconds = timeout;
    o.testTrustedCertificate = server.CertificateFile();
    return o;
  }
  // No file of that name, and no partial file either.
  void ExpectNothing(const fs::path &target) {
    EXPECT_FALSE(fs::exists(target)) << target;
    fs::path part = target;
    part += ".part";
    EXPECT_FALSE(fs::exists(part)) << part;
  }
};

}  // namespace

TEST(FetchDigest, Sha256OfKnownTexts) {
  EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(IsSha256Text(std::string(64, 'A')));
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a')));
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a') + "g"));
  EXPECT_TRUE(IsHttpsAddress("HTTPS://host/"));
  EXPECT_FALSE(IsHttpsAddress("http://host/"));
  EXPECT_FALSE(IsHttpsAddress("ftp://host/"));
}

TEST_F(FetchTest, DocumentsAreReadWithinTheirCap) {
  HttpsServer server(4);
  ASSERT_TRUE(server.Ok());
  const std::string small = "<list/>";
  // One byte past the cap is the smallest body that must be refused.
  const std::string over = std::string(kUpdateDocumentCap + 1, 'x');
  server.Route("/small", Reply(200, small));
  server.Route("/over", Reply(200, over));
  server.Route("/missing", Reply(404, "no"));
  CurlFetcher fetcher(Trusting(server));
  std::string body = "old";
  EXPECT_EQ(fetcher.Fetch(server.Base() + "/small", kUpdateDocumentCap, body), FetchStatus::Ok);
  EXPECT_EQ(body, small);
  EXPECT_EQ(fetcher.Fetch(server.Base() + "/over", kUpdateDocumentCap, body), FetchStatus::TooLarge);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(fetcher.Fetch(server.Base() + "/missing", kUpdateDocumentCap, body), FetchStatus::Failed);
  // Plain HTTP is refused before any connection is made.
  EXPECT_EQ(
      fetcher.Fetch("http://127.0.0.1:" + std::to_string(server.Port()) + "/small", kUpdateDocumentCap, body),
      FetchStatus::Refused);
  EXPECT_EQ(server.Requested().size(), 3u);
}

// Each case: the server's reply for the download, the check it is held to, and the status.
struct DownloadCase {
  const char *name;
  // A location in the reply only marks a redirect; the test fills in the real address, as the port
  // is known only once the server runs.
  HttpsReply reply;
  bool trust;
  int64_t sizeDelta;  // added to the true size in the check
  bool wrongDigest;
  FetchStatus expected;
};

class DownloadTest : public FetchTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, KeepsOnlyAVerifiedFile) {
  const DownloadCase &c = GetParam();
  HttpsServer server(2);
  ASSERT_TRUE(server.Ok());
  HttpsReply reply = c.reply;
  const std::string payload = reply.body;
  if (!reply.location.empty()) reply.location = "http://127.0.0.1:" + std::to_string(server.Port()) + "/file";
  server.Route("/file", reply);
  CurlFetcher fetcher(c.trust ? Trusting(server, 1) : FetchOptions{1, {}});
  DownloadCheck check{static_cast<int64_t>(payload.size()) + c.sizeDelta,
                      Sha256Hex(payload.data(), payload.size())};
  // Swaps the first hex digit for a different one, so the text stays a well-formed digest and only
  // the comparison can fail.
  if (c.wrongDigest) check.sha256[0] = check.sha256[0] == '0' ? '1' : '0';
  const fs::path target = m_work / "sw.msi";
  // The older file makes the failing cases stricter, as it too has to be gone afterwards.
  TestHome::WriteFile(target, "an older file");
  // Starts at a value that is no byte count, so the final number must come from Download.
  std::atomic<int64_t> received{-1};
  EXPECT_EQ(fetcher.Download(server.Base() + "/file", target, check, nullptr, &received), c.expected);
  if (c.expected == FetchStatus::Ok) {
    EXPECT_EQ(TestHome::ReadFile(target), payload);
    EXPECT_EQ(received.load(), static_cast<int64_t>(payload.size()));
    EXPECT_TRUE(FileMatches(target, check));
  } else {
    ExpectNothing(target);
  }
}

// With 5000 bytes sent, a listed size of 4999 is exceeded and gives TooLarge, whereas 5001 is
// never reached and gives Mismatch. Truncated sends 100000 of 300000 bytes, and Stalled goes quiet
// after 1000 until the one-second timeout.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTest,
    ::testing::Values(
        DownloadCase{"Good", Reply(200, Body(700000)), true, 0, false, FetchStatus::Ok},
        DownloadCase{"BadChecksum", Reply(200, Body(5000)), true, 0, true, FetchStatus::Mismatch},
        DownloadCase{"Truncated", Reply(200, Body(300000), "", 100000), true, 0, false, FetchStatus::Failed},
        DownloadCase{"Stalled", Reply(200, Body(300000), "", 1000, true), true, 0, false,
                     FetchStatus::Failed},
        DownloadCase{"RedirectToHttp", Reply(302, Body(100), "http"), true, 0, false, FetchStatus::Refused},
        DownloadCase{"NoTrust", Reply(200, Body(5000)), false, 0, false, FetchStatus::Failed},
        DownloadCase{"LongerThanListed", Reply(200, Body(5000)), true, -1, false, FetchStatus::TooLarge},
        DownloadCase{"ShorterThanListed", Reply(200, Body(5000)), true, 1, false, FetchStatus::Mismatch}),
    [](const ::testing::TestParamInfo<DownloadCase> &i) { return std::string(i.param.name); });

TEST_F(FetchTest, StopFlagEndsADownload) {
  HttpsServer server(1);
  ASSERT_TRUE(server.Ok());
  server.Route("/file", Reply(200, Body(300000), "", 1000, true));
  CurlFetcher fetcher(Trusting(server, 10));
  // The flag is up before the download begins, and the size and digest are right, so Stopped can
  // come only from the flag. The ten-second timeout leaves it time to act before the stalled reply
  // would count as Failed.
  std::atomic<bool> stop{true};
  const fs::path target = m_work / "fw_60.bin";
  const std::string payload = Body(300000);
  EXPECT_EQ(fetcher.Download(server.Base() + "/file", target,
                             {300000, Sha256Hex(payload.data(), payload.size())}, &stop, nullptr),
            FetchStatus::Stopped);
  ExpectNothing(target);
}
