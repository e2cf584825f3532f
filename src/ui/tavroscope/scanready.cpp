// The scan readiness check (see scanready.h).
#include "scanready.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "tavrofileerror.h"
#include "tavroimage.h"
#include "tavroscan_output.h"
#include "tavroimagelist.h"
#include "tavrolang.h"
#include "tavroscanner.h"
#include "tavrosettings.h"

namespace fs = std::filesystem;

namespace {

constexpr float kMegabyte = 1048576.0f;  // 2^20
constexpr float kBytesPerPixel = 6.0f;   // three 16-bit channels
// A DNG of this estimate or more asks first (210 MB).
constexpr float kLargeDngBytes = 220200960.0f;
constexpr int kFileTypeDng = 2;

int ClampToList(int r, const std::vector<int> &list) {
  if (list.empty()) return r;
  if (r > list.back()) return list.back();
  if (r < list.front()) return list.front();
  return r;
}

// Free space in whole MB; a failed query counts as 0.
long FreeMegabytes(ScanReadyHost &host, const fs::path &folder, bool *queried) {
  unsigned long long bytes = 0;
  *queried = host.FreeBytes(folder, &bytes);
  return *queried ? static_cast<long>(bytes / 0x100000ull) : 0;
}

void LogFullDisk(const fs::path &workFolder, bool queried, long freeMb) {
  std::FILE *log = std::fopen((workFolder / "SaveLog.txt").c_str(), "a");
  if (!log) return;
  if (!queried) std::fputs("wxGetDiskSpace : false\r\n", log);
  std::fprintf(log, "freeSize:%ld\n", freeMb);
  std::fprintf(log, "iFreeSize:(rMiniSize*3.0f) =>  %ld\n", freeMb);
  std::fclose(log);
}

// The disk's text with the space the scan needs and the space the disk has, both in MB.
wxString DiskFullText(float needMb, unsigned long long freeBytes, const fs::path &folder) {
  return LangText("Disk_Full") + "(" + LangFormatReal(OwnText("Own_DiskSpaceNeeded"), needMb) + ", " +
         LangFormatReal(OwnText("Own_DiskSpaceFree"), static_cast<double>(freeBytes) / kMegabyte) + "\n" +
         LangFormatText(OwnText("Own_DiskPath"), wxString::FromUTF8(folder.string())) + ")";
}

// What keeps a file from being made in the folder, by the error a write there reports,
// when the error is the folder's (it is missing, a file is in its place, it cannot be
// written to, its path is too long); empty for any other error.
// The person chooses the output folder, not the work folder: its text asks for another
// folder only where the person can choose one (`chosen`).
wxString FolderFaultText(int error, const fs::path &folder, bool chosen = true) {
  switch (error) {
    case ENAMETOOLONG:
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EROFS:
      return LangFormatTexts(OwnText(chosen ? "Own_FolderNotUsable" : "Own_WorkFolderNotUsable"),
                             {wxString::FromUTF8(folder.string()), FileErrorCause(error, folder)});
    default: return wxString();
  }
}

// 0 when files can be written in the folder, else the error that says why (a file in the
// folder's place, whose own write access says nothing of a folder, is ENOTDIR).
int FolderError(const fs::path &folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (fs::exists(status) && !fs::is_directory(status)) return ENOTDIR;
  return ::access(folder.c_str(), W_OK) == 0 ? 0 : errno;
}

// A folder the scan must write into that is missing or cannot be written to is told by
// that cause (before its free space, which a missing folder has none of); false then.
bool FolderUsable(ScanReadyHost &host, const fs::path &folder, bool chosen) {
  const int error = FolderError(folder);
  if (error == 0) return true;
  const wxString text = FolderFaultText(error, folder, chosen);
  if (text.empty()) return true;  // the free-space and file tests say the rest
  host.Message(text, false);
  return false;
}

// The free-space test of one folder: false when the disk is too full and CheckDisk stops
// the run (the user was told).
bool EnoughSpace(const ScanReadyInput &in, ScanReadyHost &host, const fs::path &folder, float needMb) {
  bool queried = false;
  const long freeMb = FreeMegabytes(host, folder, &queried);
  if (freeMb >= static_cast<long>(needMb)) return true;
  LogFullDisk(in.workFolder, queried, freeMb);
  if (!in.checkDisk) return true;
  unsigned long long freeBytes = 0;
  if (queried) host.FreeBytes(folder, &freeBytes);
  host.Message(DiskFullText(needMb, freeBytes, folder), false);
  return false;
}

// The output folder takes the output file: an existing file is left alone, otherwise a
// test file is created and removed again. 0, or the error of the failed creation.
int OutputWritable(const fs::path &path) {
  {
    std::ifstream existing(path, std::ios::binary);
    if (existing) return 0;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno != 0 ? errno : -1;  // -1: a failure without its error
  ::close(fd);
  std::error_code ec;
  fs::remove(path, ec);
  return 0;
}

}  // namespace

wxString OutputFaultText(int error, const fs::path &output) {
  // A file name longer than one name may be is the base name's to shorten; with a name
  // within that, the folder's path is the one too long.
  if (error == ENAMETOOLONG && output.filename().string().size() > NAME_MAX)
    return LangFormatText(OwnText("Own_NameTooLong"), wxString::FromUTF8(output.filename().string()));
  const wxString folder = FolderFaultText(error, output.parent_path());
  if (!folder.empty()) return folder;
  return LangFormatTexts(OwnText("Own_FileNotCreated"),
                         {wxString::FromUTF8(output.string()), FileErrorCause(error, output)});
}

float ScanReadyEstimate(const ScanReadyInput &in, bool wholeArea) {
  const float base = static_cast<float>(in.baseResolution > 0 ? in.baseResolution : 1);
  const float w = static_cast<float>(in.maxWidth), h = static_cast<float>(in.maxHeight);
  if (wholeArea) {
    const float r = static_cast<float>(in.prescanDpi);
    return w / base * r * (h / base * r) * kBytesPerPixel / kMegabyte;
  }
  int dpi = in.hasImage ? in.imageScanDpi : (in.enableDefaultDpi ? in.defaultDpi : in.dpi);
  const float r = static_cast<float>(ClampToList(dpi, in.resolutions));
  if (!in.hasImage) return w / base * r * (h / base * r) * kBytesPerPixel / kMegabyte;
  float total = 0;
  for (const ScanReadyFrame &f : in.frames) {
    const float refW = static_cast<float>(f.refWidth > 0 ? f.refWidth : 1);
    const float refH = static_cast<float>(f.refHeight > 0 ? f.refHeight : 1);
    total += w / base * r * static_cast<float>(f.right - f.left) / refW * (h / base * r) *
             static_cast<float>(f.bottom - f.top) / refH * kBytesPerPixel / kMegabyte;
  }
  return total;
}

fs::path ScanReadyOutputPath(const ScanReadyInput &in) {
  // The scan's own naming, so that the probe is the file the scan will write (a DNG, a
  // raw set's main file).
  ScanOutputNameInput names;
  names.directory = in.directory;
  names.imageName = in.imageName;
  names.trailingIndex = in.trailingIndex;
  names.digits = in.digits;
  names.startNumber = in.startNumber;
  names.filmIndex = in.filmIndex;
  names.fileType = in.fileType;
  names.multipleExposure = in.multipleExposure;
  return fs::path(FormScanOutputNames(names).main.utf8_string());
}

bool CheckScanReady(const ScanReadyInput &in, bool wholeArea, ScanReadyHost &host) {
  const float size = ScanReadyEstimate(in, wholeArea);
  if (!FolderUsable(host, in.workFolder, false)) return false;
  if (!EnoughSpace(in, host, in.workFolder, size * 3.0f)) return false;
  if (!wholeArea) {
    // A frame without width or height (a frame search that found none) gives the driver no
    // area to scan: it would deliver nothing and the scan would write no file.
    for (const ScanReadyFrame &f : in.frames)
      if (f.right <= f.left || f.bottom <= f.top) {
        host.Message(OwnText("Own_ScanEmptyFrame"), true);
        return false;
      }
    const fs::path output = ScanReadyOutputPath(in);
    // An empty folder names no place to write (the file would land in the working folder).
    if (in.directory.empty()) {
      host.Message(
          LangFormatText(LangText("Dialog_ScanSetup_PathNotExit"), wxString::FromUTF8(output.string())),
          true);
      return false;
    }
    if (const int error = OutputWritable(output); error != 0) {
      host.Message(OutputFaultText(error, output), true);
      return false;
    }
    if (!EnoughSpace(in, host, in.directory, size)) return false;
  }
  if (in.hasImage && in.fileType == kFileTypeDng && size * 1024.0f * 1024.0f >= kLargeDngBytes)
    return host.AskOkCancel(LangText("Dialog_Scan_DNG_Size_WarningMsg"));
  return true;
}

ScanReadyInput ScanReadyInputNow() {
  ScanReadyInput in;
  const int ft = FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes ? FilmTypeIndex : 0;
  if (TheScanner) {
    const InquiryBlock q = TheScanner->Inquiry();
    in.baseResolution = q.baseResolution;
    in.maxWidth = q.maxWidth;
    in.maxHeight = q.maxHeight;
    const int count = TheScanner->m_nResolutionCount;
    for (int i = 0; i < count && i < static_cast<int>(sizeof q.resolutions / sizeof q.resolutions[0]); ++i)
      in.resolutions.push_back(q.resolutions[i]);
    in.filmIndex = TheScanner->GetFilmIndex();
  }
  in.prescanDpi = PrescanDPI[ft];
  in.enableDefaultDpi = EnableDefaultDPI[ft];
  in.defaultDpi = DefaultDPI[ft];
  in.dpi = DPI;
  in.fileType = FileType;
  in.multipleExposure = MultipleExposure[ft];
  in.directory = PicturesFolder;
  in.imageName = ImageName;
  in.trailingIndex = TrailingIndex;
  in.digits = Digits;
  in.startNumber = StartNumber;
  in.checkDisk = CheckDisk;
  in.workFolder = WorkFolder;
  if (const TavroImage *image = GetCurrentImage()) {
    in.hasImage = true;
    in.imageScanDpi = image->m_nScanDPI;
    for (const TavroImageFrame *f : image->m_listFrame)
      in.frames.push_back(
          {f->m_nLeft, f->m_nTop, f->m_nRight, f->m_nBottom, f->m_nRefWidth, f->m_nRefHeight});
  }
  return in;
}
