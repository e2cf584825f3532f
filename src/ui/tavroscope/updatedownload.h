// The update window's download sequence as a plain class: the software package first,
// then, when a firmware update is offered too, the firmware image; each on an owned
// worker (ThreadUpdateChecking) that streams it into "<file>.part" while hashing it. A
// download becomes its file and gets its empty marker only when its size and SHA-256
// are those of the update list; the file is then recorded as verified in this run, and
// only recorded files are used at close (hashed again there). The window's timer drives
// Tick; the window itself only shows what Tick reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tavrofetch.h"
#include "tavrothread.h"

// The addresses of the two downloads below the server's base address.
std::string SoftwarePackageUrl(const std::string &base, const std::string &modelClass, float version,
                               int subversion);
std::string FirmwareImageUrl(const std::string &base, int model, float version);
// The gauge for downloaded of expected bytes: 0 when nothing is expected, at most 100.
int DownloadGauge(int64_t downloaded, double expected);

// The files this run downloaded and verified, with what they must still be at close.
void RecordVerifiedDownload(const std::filesystem::path &file, const DownloadCheck &check);
bool VerifiedDownload(const std::filesystem::path &file, DownloadCheck &check);
void ForgetVerifiedDownloads();

// The worker states.
enum DownloadState {
  kDownloadStopRequested = 0,
  kDownloadRunning = 1,
  kDownloadFinished = 2,
  kDownloadIdle = 3
};

class UpdateDownloadSequence;

class ThreadUpdateChecking : public TavroThread {
 public:
  explicit ThreadUpdateChecking(UpdateDownloadSequence &sequence);
  ~ThreadUpdateChecking() override;
  void Entry() override;

 private:
  UpdateDownloadSequence &m_sequence;
};

class UpdateDownloadSequence {
 public:
  UpdateDownloadSequence(UpdateFetcher &fetcher, std::filesystem::path workFolder, int model);
  ~UpdateDownloadSequence();  // stops a running download and joins its worker

  // The Update button: ignored (false) while a download runs; otherwise starts the
  // software download when it is offered, else the firmware download.
  bool Update();
  // Skip or Quit: a running download stops (state idle) and leaves no file.
  void Stop();
  // The close handler: asks a running download to stop (state 0).
  void RequestStop();

  enum class Tick {
    Idle,         // no download was started, or the last one has been reported
    Running,      // the worker runs
    Completed,    // a download ended with its marker: nothing follows
    NextStarted,  // the software download completed and the firmware download started
    Failed        // the download ended without its marker
  };
  // The 100 ms timer tick: reports the end of a download once, sets the program's
  // connection-error flag on a failure and its download-finished flag when the last
  // download of the sequence has completed, and starts the firmware download after the
  // software download.
  Tick OnTick();

  int Gauge() const;
  int State() const { return m_state.load(); }
  bool SoftwareDownload() const { return m_software; }
  int64_t Downloaded() const { return m_downloaded.load(); }

 private:
  friend class ThreadUpdateChecking;
  bool Start(bool software);
  void Run();  // the worker's body
  void JoinWorker();

  UpdateFetcher &m_fetcher;
  std::filesystem::path m_work;
  int m_model;
  bool m_software = false;
  bool m_reported = true;
  std::string m_url;
  std::filesystem::path m_file, m_marker;
  DownloadCheck m_check;
  double m_expected = 0;
  std::atomic<int> m_state{kDownloadIdle};
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_downloaded{0};
  TavroMutex m_mutex;
  std::unique_ptr<ThreadUpdateChecking> m_worker;
};
