// The update window's download sequence (see updatedownload.h).
#include "updatedownload.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "maintimer.h"
#include "tavrolog.h"
#include "updatecheck.h"

namespace fs = std::filesystem;

namespace {
// Downloads the offered packages one after the other and keeps a record, under its own mutex, of
// the files that passed their check. Update picks the first download, Start prepares the shared
// fields and launches a worker, and Run fetches the file and leaves a marker on success. OnTick,
// called repeatedly, notices the worker's end, judges it by the marker and starts the firmware
// after the software. Stopping goes through the atomic m_stop, which the worker's fetch is given.
std::mutex g_verifiedMutex;
std::map<std::string, DownloadCheck> g_verified;
}  // namespace

// Version 2.506 with sub-version 60 would print as 2.51; less 0.005 it prints as 2.50, and the
// name ends in 2.50.60.msi. A one-digit sub-version is padded, 5 becoming 05.
std::string SoftwarePackageUrl(const std::string &base, const std::string &modelClass, float version,
                               int subversion) {
  char name[96];
  // The version less 0.005 in double precision, so that the two decimals printed are
  // those of "sw_version" and not rounded up by the sub-version.
  std::snprintf(name, sizeof name, "TavroScope_Windows_%0.2f.%02d.msi", static_cast<double>(version) - 0.005,
                subversion);
  return base + "TavroScope/" + modelClass + "/" + name;
}

std::string FirmwareImageUrl(const std::string &base, int model, float version) {
  char path[96];
  std::snprintf(path, sizeof path, "Firmware/Model%d/MC%d_V%0.2f.bin", model, model,
                static_cast<double>(version));
  return base + path;
}

int DownloadGauge(int64_t downloaded, double expected) {
  // Written as a negation so that a NaN is turned away as well as zero and negative sizes.
  if (!(expected > 0)) return 0;
  const float value = static_cast<float>(downloaded) / static_cast<float>(expected) * 100.0f;
  if (!(value > 0)) return 0;
  // Truncates, so 2047 of 2048 bytes shows 99, not 100.
  return value >= 100.0f ? 100 : static_cast<int>(value);
}

void RecordVerifiedDownload(const fs::path &file, const DownloadCheck &check) {
  std::lock_guard<std::mutex> lock(g_verifiedMutex);
  // Normalising lets "a/./b" and "a/b" find the same entry; it works on the text alone and does
  // not look at the disk. A repeated file replaces its entry.
  g_verified[file.lexically_normal().string()] = check;
}

// Leaves check untouched when the file has no entry.
bool VerifiedDownload(const fs::path &file, DownloadCheck &check) {
  std::lock_guard<std::mutex> lock(g_verifiedMutex);
  const auto it = g_verified.find(file.lexically_normal().string());
  if (it == g_verified.end()) return false;
  check = it->second;
  return true;
}

void ForgetVerifiedDownloads() {
  std::lock_guard<std::mutex> lock(g_verifiedMutex);
  g_verified.clear();
}

ThreadUpdateChecking::ThreadUpdateChecking(UpdateDownloadSequence &sequence) : m_sequence(sequence) {
  TavroAutoMutex lock(m_sequence.m_mutex);
  // Set by the thread that builds the worker, so an Update straight afterwards already sees a
  // running download.
  m_sequence.m_state = kDownloadRunning;
}

ThreadUpdateChecking::~ThreadUpdateChecking() {
  Join();
}

void ThreadUpdateChecking::Entry() {
  m_sequence.Run();
}

UpdateDownloadSequence::UpdateDownloadSequence(UpdateFetcher &fetcher, fs::path workFolder, int model)
    : m_fetcher(fetcher), m_work(std::move(workFolder)), m_model(model) {}

UpdateDownloadSequence::~UpdateDownloadSequence() {
  // Must come before the join, which would otherwise wait for the whole download.
  m_stop = true;
  JoinWorker();
}

void UpdateDownloadSequence::JoinWorker() {
  if (m_worker) m_worker->Join();
  m_worker.reset();
}

bool UpdateDownloadSequence::Update() {
  if (m_state == kDownloadRunning) return false;
  if (SoftwareUpdateAvailable) return Start(true);
  if (FirmwareUpdateAvailable) return Start(false);
  return false;
}

bool UpdateDownloadSequence::Start(bool software) {
  // The earlier worker still reads the fields set below; clearing m_stop before it has ended could
  // also cancel its stop.
  JoinWorker();
  m_software = software;
  m_downloaded = 0;
  m_stop = false;
  m_reported = false;
  if (software) {
    m_url = SoftwarePackageUrl(UpdateServerBase.utf8_string(), UpdateModelClass, NewSoftwareVersion,
                               NewSoftwareSubversion);
    m_file = m_work / kSoftwarePackageName;
    m_marker = m_work / kSoftwareMarkerName;
    m_check = {SoftwarePackageSize, SoftwarePackageSha256};
  } else {
    m_url = FirmwareImageUrl(UpdateServerBase.utf8_string(), m_model, NewFirmwareVersion);
    m_file = m_work / FirmwareImageName(m_model);
    m_marker = m_work / FirmwareMarkerName(m_model);
    m_check = {FirmwareImageSize, FirmwareImageSha256};
  }
  m_expected = static_cast<double>(m_check.size);
  std::error_code ec;
  fs::remove(m_file, ec);
  // A leftover marker would make OnTick report a failed download as completed.
  fs::remove(m_marker, ec);
  m_worker = std::make_unique<ThreadUpdateChecking>(*this);  // state 1
  m_worker->SetStartFlag();
  return true;
}

void UpdateDownloadSequence::Run() {
  const FetchStatus status = m_fetcher.Download(m_url, m_file, m_check, &m_stop, &m_downloaded);
  std::error_code ec;
  // A stop that arrives after the last byte still discards the file.
  if (status == FetchStatus::Ok && !m_stop) {
    RecordVerifiedDownload(m_file, m_check);
    // Opening the stream creates the empty marker. It comes last because its existence is what
    // OnTick takes as success.
    std::ofstream marker(m_marker, std::ios::binary | std::ios::trunc);
    if (!marker) fs::remove(m_file, ec);
  } else {
    fs::remove(m_file, ec);
    if (status != FetchStatus::Stopped)
      TAVRO_LOGF(1, "The download of %s failed (%d)", m_url.c_str(), static_cast<int>(status));
  }
  TavroAutoMutex lock(m_mutex);
  // Set after a failure too; it means the worker is done, not that a file exists.
  m_state = kDownloadFinished;
}

void UpdateDownloadSequence::Stop() {
  {
    // The lock joins test and assignment, so Run cannot set the finished state between them and
    // have it overwritten.
    TavroAutoMutex lock(m_mutex);
    if (m_state == kDownloadRunning || m_state == kDownloadStopRequested) m_state = kDownloadIdle;
  }
  m_stop = true;
}

void UpdateDownloadSequence::RequestStop() {
  {
    TavroAutoMutex lock(m_mutex);
    if (m_state == kDownloadRunning) m_state = kDownloadStopRequested;
  }
  m_stop = true;
}

int UpdateDownloadSequence::Gauge() const {
  return DownloadGauge(m_downloaded.load(), m_expected);
}

UpdateDownloadSequence::Tick UpdateDownloadSequence::OnTick() {
  if (m_reported) return Tick::Idle;
  // Asks the worker rather than m_state, which Stop may have set to idle while the worker is still
  // ending.
  if (m_worker && !m_worker->IsFinished()) return Tick::Running;
  JoinWorker();
  // Set before Start, which clears it again for the firmware download.
  m_reported = true;
  std::error_code ec;
  if (fs::exists(m_marker, ec)) {
    // With the software flag lowered below, a later Update, say after a failed firmware download,
    // goes straight to the firmware.
    if (m_software && FirmwareUpdateAvailable && SoftwareUpdateAvailable) {
      // The main timer closes the program on the download-finished flag, which would stop
      // the firmware download: the flag waits for the end of the sequence.
      SoftwareUpdateAvailable = 0;
      Start(false);
      return Tick::NextStarted;
    }
    DownloadFinished = 1;
    return Tick::Completed;
  }
  ConnectionError = 1;
  m_downloaded = 0;
  // An expected size of 0 brings the gauge back to 0.
  m_expected = 0;
  return Tick::Failed;
}
