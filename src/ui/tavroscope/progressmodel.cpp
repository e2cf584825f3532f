// The progress dialogs' decisions (see progressmodel.h).
#include "progressmodel.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "tavrolang.h"

namespace progress {

int EndCode(const EndInput &in) {
  // A run stopped by the scanner ends as cancelled whatever word the driver left, so a
  // multi-frame flow never goes on after an error; so does a scan that was never started.
  if (in.aborted || in.startStopped) return kCancelled;
  if (in.cancelByte) return kCancelled;
  // The processing flag counts for scans only; for any other run it is ignored and the run can
  // still end as completed.
  if (in.scan && in.processingCancel) return kCancelled;
  return kCompleted;
}

// Cycles through 0 to 19: after 19 dots the text starts again without any.
int NextDots(int dots) {
  return (dots + 1) % 20;
}

wxString WaitingText(const wxString &base, int dots) {
  // A negative count is raised to 0 before the cast, which would otherwise turn it into an
  // enormous length.
  return base + wxString('.', static_cast<size_t>(std::max(dots, 0)));
}

BarSource DecideBar(int model, int scanMode, int progress) {
  if (model != kModelSimulatedProgress) return BarSource::Progress;
  if (scanMode == 0) return BarSource::Simulated;
  // In the other scan modes the simulated step only fills the time until the first real progress
  // value arrives.
  return progress != 0 ? BarSource::Progress : BarSource::SimulatedStep;
}

SimulatedStep StepSimulated(int percent) {
  SimulatedStep s;
  // 100 is still shown and hands on 101; that value shows 0 and hands on 1, so the bar starts
  // over.
  s.shown = percent > 100 ? 0 : percent;
  s.next = s.shown + 1;
  return s;
}

StatusFileRead ReadStatusFile(const std::filesystem::path &file, bool requestCancel) {
  StatusFileRead r;
  // "r+b" opens an existing file only: the driver owns it.
  std::FILE *fp = std::fopen(file.string().c_str(), "r+b");
  if (!fp) return r;
  r.opened = true;
  unsigned char bytes[2] = {0, 0};
  // The state is stored low byte first: bytes 2 and 1 make 258. If the seek or the read falls
  // short, r.state keeps its initial value.
  if (std::fseek(fp, kStatusFileStateOffset, SEEK_SET) == 0 && std::fread(bytes, 1, 2, fp) == 2)
    r.state = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  // The cancel mark is written after the state was read, so the returned state is the one found
  // before the request. The seek is needed for more than the position: C requires one between
  // reading and writing on the same update stream.
  if (requestCancel) {
    const unsigned char one[2] = {1, 0};
    if (std::fseek(fp, kStatusFileCancelOffset, SEEK_SET) == 0) std::fwrite(one, 1, 2, fp);
  }
  std::fclose(fp);
  return r;
}

// The order sets the priority: a cancel hides progress, and progress hides the waiting text. While
// the user is being asked, the line is left as it is, and waiting shows only until the first line
// is received.
StatusLine DecideStatus(bool scanCancel, bool asking, int progress, bool waiting, int linesReceived) {
  if (scanCancel) return asking ? StatusLine::Unchanged : StatusLine::CancelText;
  if (progress != 0) return StatusLine::ThreadText;
  if (waiting && linesReceived == 0) return StatusLine::Waiting;
  return StatusLine::Unchanged;
}

// The position in each list is the film index that ScanSummary looks up, so the order must not
// change.
const std::vector<const char *> kFormats120 = {"Slide", "6 x 4.5", "6 x 4.5 x 2", "6 x 6", "6 x 6 x 2",
                                               "6 x 7", "6 x 8",   "6 x 9",       "6 x 12"};
const std::vector<const char *> kFormats135 = {"24 x 36", "24 x 18"};

namespace {

// An index outside the list gives an empty name, which leaves just the "120" or "135" in the
// summary.
wxString FormatName(const std::vector<const char *> &list, int index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return wxString();
  return list[static_cast<size_t>(index)];
}

bool ShowsFormat135(int model) {
  return model == 93 || model == 94 || model == 97 || model == 98;
}

bool PlusModel(int model) {
  return model == 93 || model == 94 || model == 95 || model == 97 || model == 98 || model == 99 ||
         model == 100;
}

}  // namespace

wxString ScanSummary(const SummaryInput &in) {
  wxString s = in.filmTypeLabel + ": ";
  s += in.filmType == 0 ? in.positive : in.filmType == 1 ? in.negative : in.bw;
  // The holder state is tested before the model, so a model with 135 formats also shows a 120
  // format when its holder says so: state 2 with film index 3 adds " 120 6 x 6".
  if (in.holderState == 2 || in.holderState == 3)
    s += " 120 " + FormatName(kFormats120, in.filmIndex);
  else if (ShowsFormat135(in.model))
    s += " 135 " + FormatName(kFormats135, in.filmIndex135);
  else
    s += " 135 ";
  s += "\n" + in.resolutionLabel + wxString::Format(": %d dpi", in.resolution);
  s += in.fleckAway ? "\nFleckAway: On" : "\nFleckAway: Off";
  s += "\n5.20.80";
  if (!PlusModel(in.model)) s += wxString::Format("  %4g", static_cast<double>(in.firmwareVersion));
  s += wxString::Format("  %d", in.model);
  return s;
}

// The current index must lie inside the list even when the holder's index is the one used. With
// {2400, 3600}, current index 0 and a reporting holder at 1 the result is 3600; a holder index of
// 5 falls back to 2400.
int SummaryResolution(const std::vector<int> &imageDpi, int currentIndex, bool holderReportsIndexes,
                      int holderFrameIndex, int dpi) {
  const auto at = [&](int i) { return i >= 0 && static_cast<size_t>(i) < imageDpi.size(); };
  if (!at(currentIndex)) return dpi;
  if (holderReportsIndexes && at(holderFrameIndex)) return imageDpi[static_cast<size_t>(holderFrameIndex)];
  return imageDpi[static_cast<size_t>(currentIndex)];
}

// The order of the companions matters: PlanOutputNames puts companion c into names[c + 1].
OutputSuffixes SuffixesFor(int fileType, bool multipleExposure) {
  switch (fileType) {
    case 0: return {".jpg", {}};
    case 1: return {".tif", {}};
    case 2: return {".dng", {}};
    default:
      return {multipleExposure ? "_hdr_tonemapping.tif" : "_raw.tif",
              {"_ir.tif", "_hdr_raw.tif", "_isdr.tif"}};
  }
}

wxString OutputBase(const OutputNameInput &in) {
  wxString name = in.imageName;
  if (in.trailingIndex) {
    // A start number of -1 selects the holder's frame, counted from 1. With digits 2 and frame
    // index 0, "scan" becomes "scan001".
    const int number = in.startNumber == -1 ? in.holderFrameIndex + 1 : in.startNumber;
    // "%0<Digits + 1>d"; a width outside what a file name can use is kept in bounds.
    const int width = std::clamp(in.digits + 1, 0, 32);
    name += wxString::Format("%0*d", width, number);
  }
  return wxFileName(wxString::FromUTF8(in.directory.string()), name).GetFullPath();
}

// The exists callback does the looking up, so the plan itself touches no file. A single frame
// moves on to a free name by itself; several frames are only checked, and a clash is reported for
// the caller to settle.
OutputPlan PlanOutputNames(const OutputNameInput &in, const std::function<bool(const wxString &)> &exists) {
  OutputPlan plan;
  const wxString base = OutputBase(in);
  const OutputSuffixes sfx = SuffixesFor(in.fileType, in.multipleExposure);
  if (in.frameCount < 2) {
    plan.kind = OutputPlan::Kind::Single;
    // Counts up to the first free name: if scan.jpg and scan_1.jpg exist, n ends at 2 and the name
    // is scan_2.jpg. With n at 0 the names are left unfilled, as the plain name is free.
    int n = 0;
    const auto stem = [&](int k) { return k > 0 ? base + wxString::Format("_%d", k) : base; };
    while (exists(stem(n) + sfx.extension)) ++n;
    plan.folderTestName = stem(n) + sfx.extension;
    if (n > 0) {
      plan.storeNames = true;
      plan.names[0] = plan.folderTestName;
      for (size_t c = 0; c < sfx.companions.size(); ++c)
        if (!sfx.companions[c].empty()) plan.names[c + 1] = stem(n) + sfx.companions[c];
    }
    return plan;
  }
  // Each name found is added with a comma in front, so the list starts with one:
  // ",scan_1.jpg,scan_3.jpg".
  for (int k = 1; k <= in.frameCount; ++k) {
    const wxString name = base + wxString::Format("_%d", k) + sfx.extension;
    if (exists(name)) plan.existingList += "," + name;
  }
  if (plan.existingList.empty()) {
    plan.kind = OutputPlan::Kind::MultiFree;
    plan.folderTestName = base + sfx.extension;
  } else {
    plan.kind = OutputPlan::Kind::MultiAsk;
  }
  return plan;
}

wxString FileExistQuestion(const wxString &text, const wxString &list, const wxString &languageName) {
  if (languageName == "Simplified Chinese" || languageName == "Japanese") return list + " " + text;
  return LangFormatText(text, list);
}

// Tries the folder by creating an empty file and removing it again. A file already there counts as
// success without any write being tried; otherwise the result is the errno of the failed open.
int FolderTestError(const wxString &path) {
  if (wxFileExists(path)) return 0;
  // Exclusive create: a file that appears meanwhile is neither opened nor removed.
  const int fd = ::open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // errno is copied first because the file check on the next line may overwrite it. If the file
    // has appeared since the first check, the failed create is no fault of the folder and 0 is
    // returned.
    const int error = errno != 0 ? errno : -1;  // -1: a failure without its error
    return wxFileExists(path) ? 0 : error;
  }
  ::close(fd);
  wxRemoveFile(path);
  return 0;
}

bool FolderTest(const wxString &path) {
  return FolderTestError(path) == 0;
}

}  // namespace progress
