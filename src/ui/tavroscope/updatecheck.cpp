// The start-up update check (see updatecheck.h).
#include "updatecheck.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "maintimer.h"
#include "tavrofetch.h"
#include "tavroscanner.h"
#include "tavrostatefile.h"
#include "tavrothread.h"
#include "updatelist.h"

namespace fs = std::filesystem;

// Looks for newer software and firmware in three steps: old downloads are deleted, two documents
// are fetched on a worker, and the list is compared with the installed versions. The steps hand
// over through files in the work folder, so the worker touches none of the globals here.
// FinishUpdateCheck fills those globals, and the download sequence later builds its addresses and
// expected sizes and hashes from them. UpdateListFetch is a separate, shorter path that refreshes
// the list alone.
std::atomic<uint8_t> FirmwareUpdateAvailable{0};
float NewSoftwareVersion = 0;
int NewSoftwareSubversion = 0;
float NewFirmwareVersion = 0;
int64_t SoftwarePackageSize = 0;
std::string UpdateModelClass;
wxString NewVersionText;
std::string SoftwarePackageSha256;
int64_t FirmwareImageSize = 0;
std::string FirmwareImageSha256;

namespace {

// The installed version before the program's sub-version was added, kept from the first
// check so that the version is raised once.
bool g_localRaised = false;
float g_localBase = 0;

// A work-folder document read back, up to one byte over the cap (so that the list reader
// refuses an oversized one).
std::string ReadCapped(const fs::path &path) {
  // A file that cannot be opened yields an empty string, because gcount is then 0; a file shorter
  // than the buffer is cut to the bytes really read.
  std::ifstream in(path, std::ios::binary);
  std::string s(static_cast<size_t>(kUpdateDocumentCap + 1), '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

class FunctionThread : public TavroThread {
 public:
  explicit FunctionThread(std::function<void()> body) : m_body(std::move(body)) {}
  // Joins here, while m_body still exists; by the time the base destructor runs it is already
  // destroyed, and the worker could still be executing it.
  ~FunctionThread() override { Join(); }
  void Entry() override { m_body(); }

 private:
  std::function<void()> m_body;
};

}  // namespace

std::string FirmwareImageName(int model) {
  return "fw_" + std::to_string(model) + ".bin";
}

std::string FirmwareMarkerName(int model) {
  return "fw_" + std::to_string(model) + ".ok";
}

// The files go before the model is tested, so a model without online updates is cleaned up too.
// The names carry the model code, so another model's firmware files stay.
bool BeginUpdateCheck(UpdateCheckHost &host) {
  const fs::path work = host.WorkFolder();
  const int model = host.ModelCode();
  std::error_code ec;
  for (const std::string &name :
       {std::string(kSoftwarePackageName), std::string(kSoftwareMarkerName), FirmwareImageName(model),
        FirmwareMarkerName(model), std::string("TavroUpdate.exe")})
    fs::remove(work / name, ec);  // a failed deletion is ignored
  return IsPlusModel(model);
}

// The two fetches are independent: one failing does not hold back the other. A failed one writes
// nothing, so a document already in the folder stays for FinishUpdateCheck.
void FetchUpdateDocuments(UpdateFetcher &fetcher, const std::string &base, const fs::path &work) {
  std::string body;
  if (fetcher.Fetch(base + "update.xml", kUpdateDocumentCap, body) == FetchStatus::Ok)
    WriteStateFile(work / "update.xml", body);
  if (fetcher.Fetch(base + "TavroScope/ReleaseNote.xml", kUpdateDocumentCap, body) == FetchStatus::Ok)
    WriteStateFile(work / "ReleaseNote.xml", body);
}

void FinishUpdateCheck(UpdateCheckHost &host) {
  const fs::path list = host.WorkFolder() / "update.xml";
  if (!fs::exists(list)) return;
  UpdateCheckInput in;
  in.modelCode = host.ModelCode();
  // The base follows SoftwareVersionNumber until a list has matched; from then on that global
  // holds the raised value, and the kept base is compared instead.
  if (!g_localRaised) g_localBase = SoftwareVersionNumber;
  in.localSoftware = g_localBase;
  in.localFirmware = FirmwareVersionNumber;
  in.customerQorv = host.CustomerIsQorv();
  const UpdateCheckResult r = ParseUpdateList(ReadCapped(list), in);
  // Leaving before HideCompanions keeps hiding and restoring paired.
  if (!r.listLoaded) return;
  host.HideCompanions();
  if (r.matched) {
    g_localRaised = true;
    SoftwareVersionNumber = r.localSoftware;
    NewSoftwareVersion = r.newSoftware;
    NewSoftwareSubversion = r.newSubversion;
    NewFirmwareVersion = r.newFirmware;
    SoftwarePackageSize = r.packageSize;
    UpdateModelClass = r.modelClass;
    NewVersionText = wxString::FromUTF8(r.newVersionText);
    SoftwarePackageSha256 = r.swSha256;
    FirmwareImageSize = r.fwFileSize;
    FirmwareImageSha256 = r.fwSha256;
    host.LoadReleaseNotes();
    // The flags follow the versions, sizes and hashes, which a download started on their strength
    // reads. They are raised here but not lowered; ResetUpdateState does that.
    if (r.softwareNewer) SoftwareUpdateAvailable = 1;
    if (r.firmwareNewer) FirmwareUpdateAvailable = 1;
    if ((r.softwareNewer || r.firmwareNewer) && host.AutoUpdateCheck()) host.OpenUpdateDialog();
  }
  host.RestoreCompanions();
}

// Defined here because the header merely declares TavroThread, and unique_ptr needs the full type
// to delete it.
UpdateChecker::UpdateChecker() = default;

UpdateChecker::~UpdateChecker() {
  Join();
}

// Waits for an earlier worker first. The address, folder and callback are copied into the new one,
// but the fetcher is held by reference and must outlive it. The callback runs whether or not the
// fetches succeeded.
bool UpdateChecker::Start(UpdateCheckHost &host, std::function<void()> done) {
  Join();
  if (!BeginUpdateCheck(host)) return false;
  UpdateFetcher &fetcher = host.Fetcher();
  const std::string base = UpdateServerBase.utf8_string();
  const fs::path work = host.WorkFolder();
  m_thread = std::make_unique<FunctionThread>([&fetcher, base, work, done] {
    FetchUpdateDocuments(fetcher, base, work);
    if (done) done();
  });
  m_thread->SetStartFlag();
  return true;
}

void UpdateChecker::Join() {
  if (m_thread) m_thread->Join();
  m_thread.reset();
}

UpdateListFetch::UpdateListFetch() : m_fetcher(std::make_unique<CurlFetcher>()) {}

UpdateListFetch::~UpdateListFetch() {
  Join();
}

// Gives no notice of its end: a caller that needs the file has to Join first.
void UpdateListFetch::Start(const fs::path &work) {
  Join();
  UpdateFetcher &fetcher = *m_fetcher;
  const std::string base = UpdateServerBase.utf8_string();
  m_thread = std::make_unique<FunctionThread>([&fetcher, base, work] {
    std::string body;
    if (fetcher.Fetch(base + "update.xml", kUpdateDocumentCap, body) == FetchStatus::Ok)
      WriteStateFile(work / "update.xml", body);
  });
  m_thread->SetStartFlag();
}

void UpdateListFetch::Join() {
  if (m_thread) m_thread->Join();
  m_thread.reset();
}

void ResetUpdateState() {
  // g_localBase needs no reset, since clearing this makes the next check assign it anew.
  g_localRaised = false;
  SoftwareUpdateAvailable = 0;
  FirmwareUpdateAvailable = 0;
  NewSoftwareVersion = 0;
  NewSoftwareSubversion = 0;
  NewFirmwareVersion = 0;
  SoftwarePackageSize = 0;
  UpdateModelClass.clear();
  NewVersionText.clear();
  SoftwarePackageSha256.clear();
  FirmwareImageSize = 0;
  FirmwareImageSha256.clear();
}
