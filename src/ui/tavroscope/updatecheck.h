// The start-up update check as plain functions over a host: the leftovers of an earlier
// download removed, the update list and the release notes fetched on a worker into the
// work folder (each written whole or not at all), the list compared with the program's
// and the firmware's versions, and the update window opened when something newer is
// offered and the automatic check is on. TavroMain::CheckForUpdates adapts it.
#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tavrosettings.h"

class UpdateFetcher;
class TavroThread;

// What the check found (SoftwareUpdateAvailable lives with the main timer's flags).
extern std::atomic<uint8_t> FirmwareUpdateAvailable;
extern float NewSoftwareVersion;  // "sw_version" + "sw_subversion" / 10000
extern int NewSoftwareSubversion;
extern float NewFirmwareVersion;
extern int64_t SoftwarePackageSize;
extern std::string UpdateModelClass;
extern wxString NewVersionText;
extern std::string SoftwarePackageSha256;
extern int64_t FirmwareImageSize;
extern std::string FirmwareImageSha256;
// The update server's base address is the setting UpdateServerBase (tavrosettings.h).

// The work-folder files of a download, for the connected model.
std::string FirmwareImageName(int model);   // "fw_%d.bin"
std::string FirmwareMarkerName(int model);  // "fw_%d.ok"
constexpr const char *kSoftwarePackageName = "sw.msi";
constexpr const char *kSoftwareMarkerName = "sw.ok";

class UpdateCheckHost {
 public:
  virtual ~UpdateCheckHost() = default;
  virtual int ModelCode() = 0;
  virtual std::filesystem::path WorkFolder() = 0;
  virtual UpdateFetcher &Fetcher() = 0;
  virtual bool CustomerIsQorv() = 0;
  virtual bool AutoUpdateCheck() = 0;
  virtual void HideCompanions() = 0;
  virtual void RestoreCompanions() = 0;
  // LoadReleaseNotes over the work folder's ReleaseNote.xml.
  virtual void LoadReleaseNotes() = 0;
  virtual void OpenUpdateDialog() = 0;
};

// Step one: the leftover files go. False when the model takes no part in online updates
// (the check ends there, without network access).
bool BeginUpdateCheck(UpdateCheckHost &host);
// The network part (on a worker): update.xml and ReleaseNote.xml into the work folder.
void FetchUpdateDocuments(UpdateFetcher &fetcher, const std::string &base, const std::filesystem::path &work);
// The rest, on the GUI thread: the list read from the work folder, the globals, the dialog.
void FinishUpdateCheck(UpdateCheckHost &host);

// The check with its network part on an owned worker: Start runs BeginUpdateCheck and
// then the fetch on the worker; done is called on the worker when the fetch has ended
// (the program posts FinishUpdateCheck to the GUI thread from it). The destructor joins.
class UpdateChecker {
 public:
  UpdateChecker();
  ~UpdateChecker();
  // False when nothing was started (the model takes no part).
  bool Start(UpdateCheckHost &host, std::function<void()> done);
  void Join();

 private:
  std::unique_ptr<TavroThread> m_thread;
};

// The scan dialog's fetch of update.xml into the work folder (written whole or not at
// all), on an owned worker with the program's HTTPS fetcher; the destructor joins.
class UpdateListFetch {
 public:
  UpdateListFetch();
  ~UpdateListFetch();
  void Start(const std::filesystem::path &work);
  void Join();

 private:
  std::unique_ptr<UpdateFetcher> m_fetcher;
  std::unique_ptr<TavroThread> m_thread;
};

// Forgets what an earlier check found (tests, and a new scanner).
void ResetUpdateState();
