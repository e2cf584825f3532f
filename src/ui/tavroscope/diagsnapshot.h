// The diagnostic snapshot of the Plus models: at the end of a prescan or scan the work
// files that explain it (settings, calibration and D-min measurements, focus and shading
// data, step logs, raw intermediates and the driver's log) are copied into a folder named
// after the date and time under the backup folder, packed into a ".zip" archive beside it
// by the system's archiver, the folder is removed again and only the newest archives are
// kept. Runs on the calling worker thread and touches no window.
//
// DiagnosticSnapshot is a plain class over the two folders, the clock, the settings that
// choose the copy list and an Archiver, so tests drive it with fakes; the program's run
// goes through TavroMain::SaveDiagnosticSnapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"

// Packs a folder into an archive.
class Archiver {
 public:
  virtual ~Archiver() = default;
  // The archiver program, empty when there is none.
  virtual std::string Tool() = 0;
  // Runs tool with args and waits for it; true when it ended with success.
  virtual bool Run(const std::string &tool, const std::vector<std::string> &args) = 0;
};

// The system's 7-Zip command-line tool, "7z" or else "7zz", looked up in the absolute
// folders of PATH; it is started without a shell and waited for, at most
// kArchiverTimeoutMs of real time (an external program runs on the wall clock, whatever
// the time scale of the waits of this program), then stopped.
class SevenZipArchiver : public Archiver {
 public:
  static constexpr int kArchiverTimeoutMs = 10 * 60 * 1000;
  std::string Tool() override;
  bool Run(const std::string &tool, const std::vector<std::string> &args) override;
};

// What chooses the snapshot's name and copy list.
struct SnapshotSettings {
  int modelCode = 0;
  int maxWidth = 0;  // the scanner's largest scan width in base-resolution pixels
  int filmType = 0;  // FilmTypeIndex: 0 positive
  int scanMode = 0;
  bool infrared = false;          // the film type's IR setting
  bool multipleExposure = false;  // the film type's MultipleExposure setting
  bool autoExposure = false;      // the film type's AutoExposure setting
  int dpi = 0;
  std::string scanName;  // the stem of the scan being written
  // The program's values as they stand.
  static SnapshotSettings FromProgram();
};

// The snapshots kept in the backup folder.
constexpr int kKeptSnapshots = 20;

class DiagnosticSnapshot {
 public:
  // runMarker is the once-per-run byte: the first snapshot of a run sets it and gets
  // "_UIStart".
  DiagnosticSnapshot(std::filesystem::path workFolder, std::filesystem::path backupFolder, Archiver &archiver,
                     std::atomic<uint8_t> &runMarker);

  // The local time the name is made from (the clock's by default).
  std::function<tavro::clock::LocalTime()> now = tavro::clock::Now;
  // Deletes one file or folder entry; false when it stays.
  std::function<bool(const std::filesystem::path &)> remove;

  // Takes one snapshot; returns the archive made, or an empty path when there is none.
  std::filesystem::path Save(bool afterScan, const SnapshotSettings &settings);

  // The snapshot folder's name (without the backup folder): the date part and
  // "_PreScan" or "_" and the scan name, whose separators and ".." became "_".
  static std::string FolderName(const tavro::clock::LocalTime &t, bool afterScan, const std::string &scanName,
                                bool firstOfRun);
  // The work-folder files copied, in order (names compared without regard to case).
  static std::vector<std::string> CopyList(bool afterScan, const SnapshotSettings &settings);

 private:
  void Log(const std::string &text);
  void EmptyAndRemove(const std::filesystem::path &folder);
  void KeepNewest();

  std::filesystem::path m_work, m_backup;
  Archiver &m_archiver;
  std::atomic<uint8_t> &m_runMarker;
};

// The program's run marker.
extern std::atomic<uint8_t> SnapshotRunMarker;
