// The diagnostic snapshot (see diagsnapshot.h).
#include "diagsnapshot.h"

#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>

#include "launch.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavromain.h"
#include "tavroscan.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

namespace fs = std::filesystem;

// Starts at 0 and goes to 1 at the first Save that finds an archiver. Nothing here sets it back,
// so one snapshot per program run carries "_UIStart".
std::atomic<uint8_t> SnapshotRunMarker{0};

namespace {

// The lambda takes unsigned char because tolower is undefined for the negative values a plain char
// can hold, such as the bytes of a UTF-8 name.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The error_code overload keeps a failed delete from throwing on the worker thread. False also
// comes back when nothing was there to delete, and a folder goes only once it is empty.
bool RemovePath(const fs::path &p) {
  std::error_code ec;
  return fs::remove(p, ec);
}

// The driver log each model writes.
const char *DriverLogOf(int model) {
  switch (model) {
    case 93: return "HXZMQA.TXT";
    case 94: return "HXZMQE.TXT";
    case 95:
    case 99: return "HXZT93.TXT";
    case 97: return "HX66.TXT";
    case 98: return "HXZM41V.TXT";
    default: return "HXZMQE.TXT";
  }
}

}  // namespace

// The name is the outer loop, so a "7z" in the last PATH folder wins over a "7zz" in the first.
std::string SevenZipArchiver::Tool() {
  // Only absolute PATH folders: a relative entry would make the user's current folder
  // (or any other) a place programs are run from.
  wxString path;
  if (!wxGetEnv("PATH", &path)) return {};
  for (const char *name : {"7z", "7zz"}) {
    wxStringTokenizer folders(path, ":");
    while (folders.HasMoreTokens()) {
      const wxString folder = folders.GetNextToken();
      // Adjacent colons in PATH give empty tokens, so emptiness is tested before the first
      // character is read.
      if (folder.empty() || folder[0] != '/') continue;
      const wxFileName file(folder, name);
      if (file.IsFileExecutable()) return file.GetFullPath().utf8_string();
    }
  }
  return {};
}

// Polls the process until it exits or the time limit passes. Not started, stopped at the limit and
// a non-zero exit code all return false, and the log tells them apart.
bool SevenZipArchiver::Run(const std::string &tool, const std::vector<std::string> &args) {
  tavro::launch::Process process = tavro::launch::StartProcess(tool, args);
  if (!process.Started()) {
    TAVRO_LOGF(1, "SaveDiagnosticSnapshot: %s could not be started", tool.c_str());
    return false;
  }
  // The steady clock keeps a change of the system time from moving the deadline.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArchiverTimeoutMs);
  while (!process.HasExited()) {
    if (std::chrono::steady_clock::now() >= until) {
      process.Kill();
      TAVRO_LOGF(1, "SaveDiagnosticSnapshot: %s did not end within %d ms and was stopped", tool.c_str(),
                 kArchiverTimeoutMs);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int code = process.ExitCode();
  if (code != 0) TAVRO_LOGF(1, "SaveDiagnosticSnapshot: %s ended with %d", tool.c_str(), code);
  return code == 0;
}

SnapshotSettings SnapshotSettings::FromProgram() {
  SnapshotSettings s;
  // Without a scanner object the global model code stands in and the width is 0, which makes
  // CopyList ask for "white_x0_y20.raw".
  s.modelCode = TheScanner ? TheScanner->GetModelCode() : ModelCode;
  s.maxWidth = TheScanner ? TheScanner->Inquiry().maxWidth : 0;
  s.filmType = FilmTypeIndex;
  s.scanMode = ScanMode;
  // Only the array index is clamped: a film type of -1 reads the settings of entry 0, while
  // s.filmType keeps -1 for CopyList.
  const int ft = std::clamp(FilmTypeIndex, 0, kFilmTypes - 1);
  s.infrared = IR[ft];
  s.multipleExposure = MultipleExposure[ft];
  s.autoExposure = AutoExposure[ft];
  s.dpi = DPI;
  s.scanName = ScanBaseName.utf8_string();
  return s;
}

// The archiver and the marker are held by reference and must outlive this object. The delete
// function starts as RemovePath and can be replaced before Save runs.
DiagnosticSnapshot::DiagnosticSnapshot(fs::path workFolder, fs::path backupFolder, Archiver &archiver,
                                       std::atomic<uint8_t> &runMarker)
    : remove(RemovePath),
      m_work(std::move(workFolder)),
      m_backup(std::move(backupFolder)),
      m_archiver(archiver),
      m_runMarker(runMarker) {}

std::string DiagnosticSnapshot::FolderName(const tavro::clock::LocalTime &t, bool afterScan,
                                           const std::string &scanName, bool firstOfRun) {
  // Zero-padded fields, largest unit first, make text order equal time order; KeepNewest sorts by
  // name and depends on this.
  char date[40];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d_%02d_%02d", t.year, t.month, t.day, t.hour, t.minute);
  std::string name = date;
  if (afterScan) {
    // The scan name comes from the user's image name: it stays one name inside the
    // backup folder.
    std::string stem = scanName;
    std::replace(stem.begin(), stem.end(), '/', '_');
    std::replace(stem.begin(), stem.end(), '\\', '_');
    // Each pass turns two dots into one underscore, so the loop ends. Together with the lines
    // above, "a/../b" becomes "a_.._b" and then "a___b".
    for (size_t at; (at = stem.find("..")) != std::string::npos;) stem.replace(at, 2, "_");
    name += "_" + stem;
  } else {
    name += "_PreScan";
  }
  if (firstOfRun) name += "_UIStart";
  return name;
}

// Lists candidates only, without looking at the disk. Save skips names the work folder lacks, so a
// name may be listed even if its file is not always written.
std::vector<std::string> DiagnosticSnapshot::CopyList(bool afterScan, const SnapshotSettings &s) {
  std::vector<std::string> list;
  list.push_back("setup_5.20_" + std::to_string(s.modelCode) + ".xml");
  list.push_back("CalibrationData.raw");
  // Positive film (type 0) and scan mode 0 leave out these model-specific files;
  // "DMin1_278_55.Raw" below is listed regardless.
  if (s.filmType != 0 && s.scanMode != 0) {
    switch (s.modelCode) {
      case 98: list.push_back("DMin1_1312_360.Raw"); break;
      case 93: list.insert(list.end(), {"Alignment_432_167.Raw", "DMin1_1440_557.Raw"}); break;
      case 97: list.insert(list.end(), {"DMin1_500_75.Raw", "DMin1_1862_300.Raw"}); break;
      default: break;
    }
  }
  list.insert(list.end(), {"DMin1_278_55.Raw", "FocusStepValue.csv", "ShadingTxtData.csv",
                           "ScanProcessInfo.TXT", "SaveLog.txt"});
  list.push_back("white_x" + std::to_string(s.maxWidth) + "_y20.raw");
  if (afterScan) {
    list.push_back("scan_crop00_sdkRGB.raw");
    if (s.infrared)
      list.insert(list.end(), {"scan_crop00_sdkIR.raw", "No_Crop_sdkIR.raw", "scan_shift_rgb_no_crop.raw",
                               "scan_shift_rgb_crop.raw", "scan_rgb_crop.raw"});
    if (s.multipleExposure)
      list.insert(list.end(),
                  {"scan_normal_expo_crop.raw", "scan_high_expo_crop.raw", "scan_low_expo_crop.raw"});
    list.push_back("RawImageRGB_" + std::to_string(s.dpi) + ".raw");
    // The stem is joined without a separator: "roll1" gives "roll1scan_info.txt".
    list.push_back(s.scanName + "scan_info.txt");
  }
  list.insert(list.end(), {"preview_sdkRGB.raw", "preview_sdkIR.raw"});
  if (s.autoExposure && s.scanMode != 0)
    list.insert(list.end(), {"preview_AutoExposure_crop0_RGB.raw", "preview_AutoExposure_crop0_IR.raw"});
  list.insert(list.end(), {"preview_final.raw", "preview_info.txt", "memory_info.txt"});
  list.push_back(DriverLogOf(s.modelCode));
  return list;
}

// Opens, appends and closes on each call, so the text of earlier steps is already in the file if a
// later one fails. Binary mode keeps the "\r\n" bytes as written. A log that cannot be opened is
// skipped silently.
void DiagnosticSnapshot::Log(const std::string &text) {
  std::ofstream log(m_work / "CompressBackup.txt", std::ios::binary | std::ios::app);
  if (log) log << text;
}

// Runs in a fixed order: find the tool, make the folder, copy, pack, remove the folder, thin out
// old archives. A failed copy is logged and the rest still gets packed.
fs::path DiagnosticSnapshot::Save(bool afterScan, const SnapshotSettings &settings) {
  const std::string tool = m_archiver.Tool();
  if (tool.empty()) {
    TAVRO_LOG(1, "SaveDiagnosticSnapshot: no 7z or 7zz on the PATH, no snapshot");
    return {};
  }
  // The exchange reads and sets the marker in one atomic step, so two snapshots cannot both be
  // first. It comes after the tool check, so a run without an archiver does not use the marker up.
  const bool first = m_runMarker.exchange(1) == 0;
  const fs::path folder = fs::absolute(m_backup / FolderName(now(), afterScan, settings.scanName, first));
  fs::path archive = folder;
  // Appending keeps dots in the scan name; replacing the extension would cut "roll.1" down to
  // "roll".
  archive += ".zip";

  Log("\nBackup Date Folder Index (" + folder.string() + ")!\r\n");
  std::error_code ec;
  fs::create_directory(folder, ec);
  Log("wxMkDir = " + std::to_string(ec ? -1 : 0) + "\r\n");
  // An existing folder is no error for create_directory, so the test is whether the folder is
  // there now, not whether this call made it.
  if (!fs::is_directory(folder, ec)) {
    Log("Create Backup Date Folder Index Failed !");
    return {};
  }
  Log("Create Backup Date Folder Index Successed !");

  // The work folder's files by their name without regard to case.
  std::map<std::string, fs::path> files;
  // Of two names that differ only in case, emplace keeps the one met first.
  for (fs::directory_iterator it(m_work, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.emplace(Lower(it->path().filename().string()), it->path());
  for (const std::string &name : CopyList(afterScan, settings)) {
    const auto found = files.find(Lower(name));
    if (found == files.end()) continue;
    // The copy keeps the spelling found on disk. Overwriting matters when a folder of the same
    // name, made within the same minute, is still there.
    fs::copy_file(found->second, folder / found->second.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) TAVRO_LOGF(1, "SaveDiagnosticSnapshot: %s not copied", name.c_str());
  }

  // Must be read before the archiver runs: a failed run deletes only an archive that it began
  // itself, not one that was there before.
  const bool existed = fs::exists(archive, ec);
  const bool packed = m_archiver.Run(tool, {"a", archive.string(), folder.string()});
  if (!packed && !existed && fs::exists(archive, ec)) {
    if (!remove(archive)) TAVRO_LOGF(1, "SaveDiagnosticSnapshot: partial %s stays", archive.string().c_str());
  }

  // Reached after a failed pack too, so the copies do not pile up in the backup folder.
  EmptyAndRemove(folder);
  KeepNewest();
  return packed && fs::exists(archive, ec) ? archive : fs::path();
}

void DiagnosticSnapshot::EmptyAndRemove(const fs::path &folder) {
  std::error_code ec;
  std::vector<fs::path> entries;
  // Paths are collected first because deleting entries during the iteration could upset it.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  for (const fs::path &p : entries)
    if (!remove(p)) TAVRO_LOGF(1, "SaveDiagnosticSnapshot: %s could not be deleted", p.string().c_str());
  if (!remove(folder))
    TAVRO_LOGF(1, "SaveDiagnosticSnapshot: %s could not be removed", folder.string().c_str());
}

// Counts each regular file ending in ".zip", in any case, directly in the backup folder, whatever
// the rest of its name.
void DiagnosticSnapshot::KeepNewest() {
  std::error_code ec;
  std::vector<fs::path> archives;
  for (fs::directory_iterator it(m_backup, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && Lower(it->path().extension().string()) == ".zip")
      archives.push_back(it->path());
  if (archives.size() <= static_cast<size_t>(kKeptSnapshots)) return;
  // The names begin with the date and time: name order is age order.
  std::sort(archives.begin(), archives.end());
  // With 23 archives and 20 kept, the excess is 3 and entries 0 to 2, the oldest, go.
  const size_t excess = archives.size() - kKeptSnapshots;
  for (size_t i = 0; i < excess; ++i)
    if (!remove(archives[i]))
      TAVRO_LOGF(1, "SaveDiagnosticSnapshot: %s could not be deleted", archives[i].string().c_str());
}

void TavroMain::SaveDiagnosticSnapshot(bool afterScan) {
  // An empty work or backup folder setting turns snapshots off.
  if (WorkFolder.empty() || BackupFolder.empty()) return;
  SevenZipArchiver archiver;
  DiagnosticSnapshot snapshot(WorkFolder, BackupFolder, archiver, SnapshotRunMarker);
  snapshot.Save(afterScan, SnapshotSettings::FromProgram());
}
