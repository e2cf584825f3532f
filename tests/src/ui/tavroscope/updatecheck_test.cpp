// The start-up update check over a scripted fetcher: the leftovers, the models that take
// part, the documents written whole or not at all, the flags and the dialog.
#include "updatecheck.h"

#include <gtest/gtest.h>

#include <map>

#include "maintimer.h"
#include "tavrofetch.h"
#include "tavroscanner.h"
#include "testhome.h"

namespace fs = std::filesystem;

namespace {

class ScriptFetcher : public UpdateFetcher {
 public:
  // Keyed by the full address; one without an entry answers Failed, which is how a test plays an
  // unreachable server.
  std::map<std::string, std::pair<FetchStatus, std::string>> replies;
  std::vector<std::string> asked;
  // Records the request even when it will fail. The body is emptied first and filled only for Ok,
  // so a scripted text cannot leak out with another status. The size limit is ignored; TooLarge
  // has to be scripted.
  FetchStatus Fetch(const std::string &url, int64_t, std::string &body) override {
    asked.push_back(url);
    body.clear();
    const auto it = replies.find(url);
    if (it == replies.end()) return FetchStatus::Failed;
    if (it->second.first == FetchStatus::Ok) body = it->second.second;
    return it->second.first;
  }
  // The check only reads documents, so a package download here just fails.
  FetchStatus Download(const std::string &, const fs::path &, const DownloadCheck &,
                       const std::atomic<bool> *, std::atomic<int64_t> *) override {
    return FetchStatus::Failed;
  }
};

// Supplies the settings and counts the window actions, so a test can tell a skipped step from one
// done twice.
class Host : public UpdateCheckHost {
 public:
  int model = 93;
  fs::path work;
  ScriptFetcher fetcher;
  bool qorv = false, autoCheck = true;
  int hidden = 0, restored = 0, notesLoaded = 0, dialogs = 0;
  int ModelCode() override { return model; }
  fs::path WorkFolder() override { return work; }
  UpdateFetcher &Fetcher() override { return fetcher; }
  bool CustomerIsQorv() override { return qorv; }
  bool AutoUpdateCheck() override { return autoCheck; }
  void HideCompanions() override { ++hidden; }
  void RestoreCompanions() override { ++restored; }
  void LoadReleaseNotes() override { ++notesLoaded; }
  void OpenUpdateDialog() override { ++dialogs; }
};

// Ends in a slash because the document names are appended directly.
const char *kBase = "https://updates.test:8888/Software/";

// A list with a single model 93 entry. Size 100, class A and a digest of 64 letters, the length of
// a SHA-256 in hex, are fixed; the newer-offer test expects exactly these back.
std::string Offer(const char *sw, int sub, const char *fw) {
  return std::string("<update><model code=\"93\" sw_version=\"") + sw + "\" sw_subversion=\"" +
         std::to_string(sub) + "\" fw_version=\"" + fw +
         "\" file_size=\"100\" model_class=\"A\" sw_sha256=\"" + std::string(64, 'a') + "\"/></update>";
}

class UpdateCheckTest : public TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    fs::create_directories(m_work);
    m_host.work = m_work;
    UpdateServerBase = kBase;
    // The update results are globals shared by all tests, so they are cleared before and after
    // each one. The installed versions are set afterwards as the starting point for every
    // comparison.
    ResetUpdateState();
    SoftwareVersionNumber = 5.20f;
    FirmwareVersionNumber = 1.05f;
  }
  void TearDown() override {
    UpdateServerBase = kDefaultUpdateServerBase;
    ResetUpdateState();
    TestHome::TearDown();
  }
  // The status applies to the list only; the release notes are always served.
  void Serve(const std::string &list, FetchStatus status = FetchStatus::Ok) {
    m_host.fetcher.replies[std::string(kBase) + "update.xml"] = {status, list};
    m_host.fetcher.replies[std::string(kBase) + "TavroScope/ReleaseNote.xml"] = {
        FetchStatus::Ok, "<n><Item Value=\"a\"/></n>"};
  }
  // The whole check, its network part on the checker's worker.
  void Check() {
    UpdateChecker checker;
    std::atomic<bool> fetched{false};
    // When Start returns false there is nothing to finish. Otherwise the worker has to be joined
    // before the flag is read and before FinishUpdateCheck uses the same host on this thread.
    if (checker.Start(m_host, [&] { fetched = true; })) {
      checker.Join();
      EXPECT_TRUE(fetched);
      FinishUpdateCheck(m_host);
    }
  }
  Host m_host;
};

// The firmware names carry the model, so this list fits only the host's default 93; the test for
// other models builds its names from the model code.
const char *const kLeftovers[] = {"sw.msi", "sw.ok", "fw_93.bin", "fw_93.ok", "TavroUpdate.exe"};

}  // namespace

TEST_F(UpdateCheckTest, OtherModelsOnlyLoseTheLeftovers) {
  for (int model : {60, 81, 92, 96, 101}) {
    m_host.model = model;
    for (const char *name : {"sw.msi", "sw.ok", "TavroUpdate.exe"}) WriteFile(m_work / name, "x");
    WriteFile(m_work / FirmwareImageName(model), "x");
    WriteFile(m_work / FirmwareMarkerName(model), "x");
    Check();
    for (const char *name : {"sw.msi", "sw.ok", "TavroUpdate.exe"})
      EXPECT_FALSE(fs::exists(m_work / name)) << model;
    EXPECT_FALSE(fs::exists(m_work / FirmwareImageName(model))) << model;
    // The cleaning happens for these models as well, but no request may go out.
    EXPECT_TRUE(m_host.fetcher.asked.empty()) << model;
  }
}

// Covers the full path: leftovers removed, list fetched and then the notes, both stored, flags set
// and the dialog opened once.
TEST_F(UpdateCheckTest, NewerOfferFlagsAndOpensTheDialog) {
  for (const char *name : kLeftovers) WriteFile(m_work / name, "x");
  Serve(Offer("5.21", 85, "1.07"));
  Check();
  for (const char *name : kLeftovers) EXPECT_FALSE(fs::exists(m_work / name)) << name;
  EXPECT_EQ(m_host.fetcher.asked,
            (std::vector<std::string>{std::string(kBase) + "update.xml",
                                      std::string(kBase) + "TavroScope/ReleaseNote.xml"}));
  EXPECT_EQ(ReadFile(m_work / "update.xml"), Offer("5.21", 85, "1.07"));
  EXPECT_TRUE(fs::exists(m_work / "ReleaseNote.xml"));
  EXPECT_TRUE(SoftwareUpdateAvailable);
  EXPECT_TRUE(FirmwareUpdateAvailable);
  EXPECT_EQ(NewVersionText, "5.21.85");
  // The subversion counts in ten-thousandths: 5.21 and 85 make 5.2185.
  EXPECT_FLOAT_EQ(NewSoftwareVersion, 5.2185f);
  EXPECT_EQ(UpdateModelClass, "A");
  EXPECT_EQ(SoftwarePackageSize, 100);
  EXPECT_EQ(SoftwarePackageSha256, std::string(64, 'a'));
  // The installed 5.20 is raised to 5.208, the same scale as the offers, which makes the two
  // comparable.
  EXPECT_FLOAT_EQ(SoftwareVersionNumber, 5.208f);
  EXPECT_EQ(m_host.dialogs, 1);
  EXPECT_EQ(m_host.notesLoaded, 1);
  EXPECT_EQ(m_host.hidden, 1);
  EXPECT_EQ(m_host.restored, 1);
  // A second check does not raise the installed version again.
  Check();
  EXPECT_FLOAT_EQ(SoftwareVersionNumber, 5.208f);
}

TEST_F(UpdateCheckTest, AutomaticCheckOffFlagsWithoutDialog) {
  m_host.autoCheck = false;
  // One subversion above the installed one, 5.2081 against 5.208, so the software flag is set by
  // the smallest step; firmware 1.05 equals the installed version and must not count as newer.
  Serve(Offer("5.20", 81, "1.05"));
  Check();
  EXPECT_TRUE(SoftwareUpdateAvailable);
  EXPECT_FALSE(FirmwareUpdateAvailable);
  EXPECT_EQ(m_host.dialogs, 0);
}

TEST_F(UpdateCheckTest, FailedFetchKeepsTheOldListAndWritesNothing) {
  // An earlier run's list stays in use when the server cannot be reached.
  WriteFile(m_work / "update.xml", Offer("5.20", 80, "1.05"));
  // Nothing was served, so the fetch fails and the stored list is evaluated. Its 5.20 with 80 is
  // 5.208, equal to the installed version, so no flag is set.
  Check();
  EXPECT_EQ(ReadFile(m_work / "update.xml"), Offer("5.20", 80, "1.05"));
  EXPECT_FALSE(SoftwareUpdateAvailable);
  EXPECT_EQ(m_host.dialogs, 0);
  // A refused body leaves no file, not even a partial one.
  fs::remove(m_work / "update.xml");
  // The first check may have hidden the companions already; the count starts again for the second.
  m_host.hidden = 0;
  Serve(std::string(), FetchStatus::TooLarge);
  Check();
  EXPECT_FALSE(fs::exists(m_work / "update.xml"));
  EXPECT_FALSE(fs::exists(m_work / "update.xml.part"));
  EXPECT_EQ(m_host.hidden, 0);  // nothing loaded, nothing else happens
}

TEST_F(UpdateCheckTest, OversizedListInTheWorkFolderIsRefused) {
  std::string list = Offer("6.00", 0, "2.00");
  // Blanks go in before the closing tag, so the list stays well-formed XML and only its length can
  // be the cause of refusal. The total is 0x100000 + 1 bytes, one over 1 MiB.
  list.insert(list.size() - std::string("</update>").size(), std::string(0x100000 + 1 - list.size(), ' '));
  WriteFile(m_work / "update.xml", list);
  // Called without a fetch, so the planted file is what gets read. Its versions 6.00 and 2.00 are
  // far newer than the installed ones and would set both flags if it were accepted.
  FinishUpdateCheck(m_host);
  EXPECT_FALSE(SoftwareUpdateAvailable || FirmwareUpdateAvailable);
  EXPECT_EQ(m_host.dialogs, 0);
}
