// The scan's output files, hand-over, uploads and reports (see tavroscan_output.h).
#include "tavroscan_output.h"

#include <sys/sysinfo.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <system_error>

#include "clock.h"
#include "launch.h"
#include "msgbox.h"
#include "tavrodebugimage.h"
#include "tavrofetch.h"
#include "tavrofileerror.h"
#include "tavrofilmterm.h"
#include "tavroglobals.h"
#include "tavroimagesave_dng.h"
#include "tavroimagesave_tif.h"
#include "tavrolang.h"
#include "tavrolog.h"
#include "tavroprescan_chain.h"
#include "tavrorawsteps.h"
#include "tavroscan.h"
#include "tavroscan_chain.h"
#include "tavroscanner.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

using previewrun::NowMs;
using previewrun::Printf;

namespace fs = std::filesystem;

// Takes a finished frame from its names to its files and on to the uploads. PrepareScanOutputNames
// forms the names for the status text and sets LastOutputPath; WriteScanFrameOutputs forms them
// again, then either passes the image to a host program through files in the work folder or writes
// it by file type. Failed writes end in FailFrame, which removes the frame's files and raises
// ScanCancel. RunScanUploads relies on LastOutputPath, so the names must have been prepared before
// it: it copies that file and starts the upload tools. Two text reports close the file.
wxString LastOutputPath;
// While this is false, RunScanUploads does nothing, whatever the person's sharing settings say.
bool SharingAvailable = false;
bool ShowUploadSuccess = false;

namespace {

// The largest answer the internet check reads of an address; a longer one has answered too.
constexpr int64_t kInternetCheckCap = 0x10000;

// The result indexes the per-film arrays such as IR and MultipleExposure, so a value outside them
// becomes 0 instead of reading past their ends.
int FilmTypeNow() {
  return (FilmTypeIndex >= 0 && FilmTypeIndex < kFilmTypes) ? FilmTypeIndex : 0;
}

// Goes through UTF-8, as TextOf does the other way, so a name with accents survives the trip
// between the two types.
fs::path PathOf(const wxString &text) {
  return fs::path(text.utf8_string());
}

wxString TextOf(const fs::path &path) {
  return wxString::FromUTF8(path.string());
}

// An empty path, and one whose state cannot be read, both count as not there.
bool Exists(const fs::path &path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// Silent when the file is missing or cannot be removed, so a clean-up carries on with its other
// files.
void Remove(const fs::path &path) {
  std::error_code ec;
  if (!path.empty()) fs::remove(path, ec);
}

bool EndsWithNoCase(const wxString &text, const wxString &tail) {
  return text.size() >= tail.size() && text.Right(tail.size()).IsSameAs(tail, false);
}

// Whether an address answers with a document within the fetcher's time-out.
bool Answers(UpdateFetcher &fetcher, const std::string &address) {
  std::string body;
  const FetchStatus status = fetcher.Fetch(address, kInternetCheckCap, body);
  // An answer over the cap was cut off for its size, which still proves the connection.
  if (status == FetchStatus::Ok || status == FetchStatus::TooLarge) return true;
  TAVRO_LOGF(2, "Internet check: %s does not answer", address.c_str());
  return false;
}

bool DefaultInternetCheck() {
  CurlFetcher fetcher;
  return InternetAnswers(fetcher);
}

bool DefaultLauncher(const std::string &tool, const std::vector<std::string> &args) {
  // True means that the process was started; how the tool ends is not known here.
  return tavro::launch::Start((ProgramFolder / tool).string(), args) >= 0;
}

}  // namespace

// The second address of the check, asked only when the update server does not answer.
std::string InternetCheckSite = kDefaultInternetCheckSite;

bool InternetAnswers(UpdateFetcher &fetcher) {
  return Answers(fetcher, Printf("%sFirmware/InternetTest.txt", UpdateServerBase.utf8_string().c_str())) ||
         Answers(fetcher, InternetCheckSite);
}

// Replaceable at run time. RunUploads treats an empty function like a failed check.
std::function<bool()> UploadInternetCheck = DefaultInternetCheck;
std::function<bool(const std::string &, const std::vector<std::string> &)> UploadLauncher = DefaultLauncher;

// ---- Names ----

ScanOutputNameInput ScanOutputNameInput::FromProgram(int frameIndex, int frameCount, bool tooLargeForDng,
                                                     bool writeTime) {
  ScanOutputNameInput in;
  in.directory = PicturesFolder;
  in.imageName = ImageName;
  in.trailingIndex = TrailingIndex;
  in.digits = Digits;
  in.startNumber = StartNumber;
  // Without a scanner the film index is 0, which numbers the file 1 when no start number is set.
  in.filmIndex = TheScanner ? TheScanner->GetFilmIndex() : 0;
  in.frameIndex = frameIndex;
  in.frameCount = frameCount;
  in.fileType = FileType;
  in.multipleExposure = MultipleExposure[FilmTypeNow()];
  in.tooLargeForDng = tooLargeForDng;
  // Set only for the real write. FormScanOutputNames then drops the ".dng" ending, which the
  // status text and LastOutputPath keep.
  in.writeTime = writeTime;
  // Copied only when the first name is set; an empty list makes FormScanOutputNames search for a
  // free number itself.
  if (TheScanner && !TheScanner->m_strAlternativeName[0].empty())
    in.alternatives.assign(std::begin(TheScanner->m_strAlternativeName),
                           std::end(TheScanner->m_strAlternativeName));
  return in;
}

// The width is digits + 1. With digits 2, no start number (-1) and film index 4 the text is "005";
// a start number of 12 gives "012". A longer number is not cut.
wxString ScanIndexText(int digits, int startNumber, int filmIndex) {
  const int number = startNumber == -1 ? filmIndex + 1 : startNumber;
  return wxString::FromUTF8(Printf("%0*d", digits + 1, number));
}

// Returns the path as it is spelled on disk, or an empty one. The second try is needed because the
// DNG export writes ".DNG", which a case-sensitive disk keeps apart from the ".dng" of the formed
// name.
fs::path ExistingOutputFile(const fs::path &path) {
  if (Exists(path)) return path;
  const wxString text = TextOf(path);
  if (EndsWithNoCase(text, ".dng")) {
    const fs::path upper = PathOf(text.Left(text.size() - 4) + ".DNG");
    if (Exists(upper)) return upper;
  }
  return {};
}

namespace {
// Whether any file of the set is there already: the main file, and for the raw set (file
// type 3) its infrared, HDR and ISDR siblings too.
bool OutputSetTaken(const ScanOutputNames &n, int fileType) {
  if (!ExistingOutputFile(PathOf(n.main)).empty()) return true;
  if (fileType != 3) return false;
  for (const wxString *sibling : {&n.ir, &n.hdr, &n.isdr})
    if (!sibling->empty() && Exists(PathOf(*sibling))) return true;
  return false;
}
}  // namespace

// Builds folder and name, then the running index, then the frame number, then the ending. Name
// "roll", index "005" and the first of three frames give roll005_1.tif for file type 1.
ScanOutputNames FormScanOutputNames(const ScanOutputNameInput &in) {
  // The name never leaves the folder, whatever reached it.
  wxString base = TextOf(in.directory / PathOf(UsableImageName(in.imageName)));
  if (in.trailingIndex) base += ScanIndexText(in.digits, in.startNumber, in.filmIndex);
  // Counted from 1, and left out when the run has a single frame.
  if (in.frameCount > 1) base += wxString::Format("_%d", in.frameIndex + 1);
  const bool dng = in.fileType == 2 && !in.tooLargeForDng;
  ScanOutputNames n;
  switch (in.fileType) {
    case 0: n.main = base + ".jpg"; break;
    // A frame too large for DNG is named as the TIFF that WriteScanFrameOutputs will write in its
    // place.
    case 2: n.main = base + (in.tooLargeForDng ? ".tif" : ".dng"); break;
    case 3:
      n.main = base + (in.multipleExposure ? "_hdr_tonemapping.tif" : "_raw.tif");
      // All of the set's names are formed even if a switch means that some are not written. An old
      // infrared file alone is therefore enough to move the whole set to other names.
      n.ir = base + "_ir.tif";
      n.hdr = base + "_hdr.tif";
      n.isdr = base + "_isdr.tif";
      break;
    // An unknown file type gets a name here and is refused later, in WriteScanFrameOutputs.
    default: n.main = base + ".tif"; break;
  }
  // An existing file of the set is never overwritten: the names the scan dialog prepared,
  // or, without them, the first free set of names with a running number.
  if (OutputSetTaken(n, in.fileType)) {
    // The list counts only when it has four entries, in the order main, infrared, HDR, ISDR. The
    // last three are used for file type 3 alone.
    if (in.alternatives.size() >= 4 && !in.alternatives[0].empty()) {
      n.main = in.alternatives[0];
      if (in.fileType == 3)
        n.ir = in.alternatives[1], n.hdr = in.alternatives[2], n.isdr = in.alternatives[3];
    } else {
      // Kept apart because n is overwritten on each turn of the search.
      const ScanOutputNames taken = n;
      const wxString ext = taken.main.AfterLast('.');
      const wxString stem = taken.main.BeforeLast('.');
      // The first free number serves the whole set: roll005.tif becomes roll005(2).tif, and a raw
      // set becomes roll005(2)_raw.tif with roll005(2)_ir.tif and so on.
      for (int i = 2; i < 10000; ++i) {
        const wxString suffix = wxString::Format("(%d)", i);
        n.main = stem + suffix + "." + ext;
        if (in.fileType == 3) {
          n.ir = base + suffix + "_ir.tif", n.hdr = base + suffix + "_hdr.tif",
          n.isdr = base + suffix + "_isdr.tif";
          // Replaces the name formed above, whose number would stand after "_raw" instead of
          // before it.
          n.main = base + suffix + (in.multipleExposure ? "_hdr_tonemapping.tif" : "_raw.tif");
        }
        if (!OutputSetTaken(n, in.fileType)) break;
      }
    }
    n.alternatives = true;
  }
  // The DNG export adds its own extension.
  if (dng && in.writeTime && EndsWithNoCase(n.main, ".dng")) n.main.RemoveLast(4);
  return n;
}

void PrepareScanOutputNames(int frameIndex, int frameCount, bool tooLargeForDng) {
  if (!TheScanner) return;
  // A handed-over image gets no output file, so the status text is cleared and LastOutputPath
  // stays as it was.
  if (HandOverMode) {
    TheScanner->m_strStatusText.clear();
    return;
  }
  const ScanOutputNames names =
      FormScanOutputNames(ScanOutputNameInput::FromProgram(frameIndex, frameCount, tooLargeForDng, false));
  TheScanner->m_strStatusText = LangText("Dialog_Scan_ScanningTo") + " " + names.main;
  // The full name with its extension; RunScanUploads finds the saved file by it later.
  LastOutputPath = names.main;
}

std::string ScanOutputDescription() {
  // Without a scanner the program's model code and an empty firmware version are used.
  const int model = TheScanner ? TheScanner->GetModelCode() : ModelCode;
  return DebugTiffDescription(model, TheScanner ? TheScanner->GetFirmwareVersion() : wxString());
}

// ---- Hand-over ----

HandOverEnd HandOverScanImage(const std::string &rawFile, int width, int height, int bits, int dpi, bool grey,
                              uint32_t timeoutMs) {
  // The two sides talk through three files. This side writes image.tmp and then creates
  // image_ok.tmp; the host deletes image_ok.tmp once it has the image, or leaves image_exit.tmp
  // when it ends. On every result but Taken both of this side's files are removed.
  const fs::path image = WorkFolder / "image.tmp", marker = WorkFolder / "image_ok.tmp",
                 exitMarker = WorkFolder / "image_exit.tmp";
  const auto removeBoth = [&] {
    Remove(image);
    Remove(marker);
  };
  // Finished before the marker exists, so a host that waits for the marker cannot pick up half an
  // image.
  if (!WriteRawWithHeader(width, height, bits, rawFile.c_str(), image.string().c_str(), dpi, grey)) {
    TAVRO_LOG(1, "Hand-over: image.tmp could not be written");
    removeBoth();
    return HandOverEnd::WriteFailed;
  }
  {
    // Its contents do not matter, only that it exists. The enclosing block closes it before the
    // wait begins.
    std::ofstream created(marker, std::ios::binary | std::ios::trunc);
    if (!created) {
      TAVRO_LOG(1, "Hand-over: image_ok.tmp could not be created");
      removeBoth();
      return HandOverEnd::WriteFailed;
    }
  }
  const uint32_t start = tavro::clock::TickCount();
  for (;;) {
    // Looked at first, so that a marker missing after the host's exit is not read as an image
    // taken.
    if (Exists(exitMarker)) {
      TAVRO_LOG(2, "Hand-over: the host has exited");
      removeBoth();
      return HandOverEnd::HostExited;
    }
    // Tested before the cancel flag: an image the host already has counts as taken even when the
    // person cancels at that moment.
    if (!Exists(marker)) return HandOverEnd::Taken;
    if (ScanCancel) {
      TAVRO_LOG(2, "Hand-over: cancelled before the host took the image");
      removeBoth();
      return HandOverEnd::Cancelled;
    }
    if (tavro::clock::TickCount() - start >= timeoutMs) {
      TAVRO_LOGF(1, "Hand-over: the host did not take the image within %u ms", timeoutMs);
      removeBoth();
      return HandOverEnd::TimedOut;
    }
    tavro::clock::SleepMs(kHandOverPollMs);
  }
}

// ---- Writing a frame ----

namespace {

void InfoLine(const std::string &line) {
  // The line is written as plain text, not as a format, so a percent sign in a file name does no
  // harm.
  if (ScanReportFile) std::fputs(line.c_str(), ScanReportFile);
}

// What a writer's failure on a file says: the file, and the cause its failed write reported.
std::string OutputWritingFailed(const std::string &path) {
  // Reads the error of the latest write, so the text is formed right in the failing branch, before
  // FailFrame touches any file.
  return WritingFailedText(fs::u8path(path), LastOutputError()).utf8_string();
}

// Ends the run as failed after a write: what the frame wrote is removed. A write that
// failed on a disk without room for the frame (frameBytes, 0 for a failure that is no
// write) raises the disk-full flag; any other failure is noted as the run's cause.
ScanOutputEnd FailFrame(TavroScan &scan, const std::string &reason, const std::vector<fs::path> &written,
                        const std::string &folder = {}, uint64_t frameBytes = 0) {
  // Measured before the files are removed, because removing them frees the very space whose lack
  // is to be told.
  const bool diskFull = frameBytes != 0 && DiskCannotHold(folder, frameBytes);
  for (const fs::path &p : written) Remove(p);
  TAVRO_LOGF(1, "Scan output: %s", reason.c_str());
  InfoLine("Save image Failed: " + reason + "\r\n");
  if (diskFull)
    ScanFailedFlag = 1;
  else
    NoteRunFailure(reason);
  // Raised before CheckCancel is called, so the check finds the run cancelled and ends it.
  ScanCancel = 1;
  scan.CheckCancel();
  return ScanOutputEnd::Failed;
}

}  // namespace

// Writes one frame by the current file type. Done and Cancelled both come after the files are
// complete and the work files cleared, since the cancel check is made at the end; in hand-over
// mode a cancel can also end the wait itself.
ScanOutputEnd WriteScanFrameOutputs(TavroScan &scan, const ScanOutputFrame &frame,
                                    const ScanChainResult &image) {
  const bool grey = FilmTypeIndex == 2;
  // With colour depth 0 a 16-bit image is reduced to 8 bits by the writer; otherwise the image
  // keeps its own depth. File type 3 and JPEG below do not use this value.
  const int mode8 = (ColorDepth == 0 && image.bits == 16) ? kBits16As8 : image.bits;
  if (HandOverMode) {
    switch (HandOverScanImage(image.current, image.width, image.height, mode8, image.dpi, grey)) {
      case HandOverEnd::WriteFailed:
        // The list is empty because HandOverScanImage has already removed its own files.
        return FailFrame(scan, OwnText("Own_HandOverNotWritten").utf8_string(), {});
      case HandOverEnd::Cancelled: scan.CheckCancel(); return ScanOutputEnd::Cancelled;
      case HandOverEnd::TimedOut:
        // Nobody takes the image: the run ends rather than wait again for every frame.
        InfoLine("Save image Failed: the TWAIN host did not take the image\r\n");
        ScanCancel = 1;
        scan.CheckCancel();
        return ScanOutputEnd::Failed;
      // Taken and HostExited both go on: the work files are cleared and CheckCancel decides the
      // result.
      default: break;
    }
    RemoveScanWorkFiles();
    return scan.CheckCancel() ? ScanOutputEnd::Cancelled : ScanOutputEnd::Done;
  }

  // Formed afresh rather than taken from the status text, so a file that has appeared since then
  // is not overwritten.
  const ScanOutputNames names = FormScanOutputNames(
      ScanOutputNameInput::FromProgram(frame.index, frame.frameCount, frame.tooLargeForDng, true));
  TAVRO_LOG(2, "Save image-Start");
  const std::string description = ScanOutputDescription();
  // The formats take the frame index with two digits: index 3 gives scan_crop03_isdr.raw.
  const auto work = [](const char *format, int k) { return (WorkFolder / Printf(format, k)).string(); };
  const std::string main = names.main.utf8_string();
  std::vector<fs::path> written;
  // One writer: false ends the frame (the caller removes what was written).
  const auto put = [&](bool ok, const std::string &path) {
    // Notes each finished file, so that a later failure of the same frame can take back the
    // earlier ones as well.
    if (ok) written.emplace_back(path);
    return ok;
  };
  const long long started = NowMs();
  const int k = frame.index;
  const int W = image.width, H = image.height;
  // What one frame needs on the output disk at most (16-bit RGB), for telling a full disk.
  const uint64_t frameBytes = static_cast<uint64_t>(W > 0 ? W : 0) * static_cast<uint64_t>(H > 0 ? H : 0) * 6;
  // The space test of all the frame's files uses this folder and frameBytes. An image of 5000 x
  // 3000 counts 90,000,000 bytes, even if the file written is 8-bit or compressed.
  const std::string outFolder = fs::u8path(main).parent_path().u8string();

  switch (FileType) {
    case 3: {
      const int bits = image.bits;
      // Infrared and ISDR files belong to the set only when infrared is on for this film type.
      if (IR[FilmTypeNow()]) {
        const std::string ir = work("scan_crop%02d_sdkIR.raw", k), isdr = work("scan_crop%02d_isdr.raw", k);
        if (!put(WriteTifGrey(W, H, bits, ir.c_str(), names.ir.utf8_string().c_str(), image.dpi,
                              description.c_str()),
                 names.ir.utf8_string()))
          return FailFrame(scan, OutputWritingFailed(names.ir.utf8_string()), written, outFolder, frameBytes);
        // A missing ISDR image is no failure: it is logged and the set is written without it.
        if (Exists(isdr)) {
          if (!put(WriteTif(W, H, kBits16As8, isdr.c_str(), names.isdr.utf8_string().c_str(), image.dpi,
                            description.c_str(), grey),
                   names.isdr.utf8_string()))
            return FailFrame(scan, OutputWritingFailed(names.isdr.utf8_string()), written, outFolder,
                             frameBytes);
        } else {
          TAVRO_LOGF(1, "Scan output: %s is missing; no ISDR file", isdr.c_str());
        }
      }
      // The main file of a raw set comes from this work file, not from image.current.
      const std::string rgb = work("scan_crop%02d_sdkRGB.raw", k);
      if (!put(WriteTif(W, H, kBits16As8, rgb.c_str(), main.c_str(), image.dpi, description.c_str(), grey),
               main))
        return FailFrame(scan, OutputWritingFailed(main), written, outFolder, frameBytes);
      if (MultipleExposure[FilmTypeNow()]) {
        // Unlike the other work files this one carries no frame number, so it must still hold this
        // frame's image when it is read.
        const std::string hdr = (WorkFolder / "scan_export_image.raw").string();
        if (!put(WriteTif(W, H, kBits16As8, hdr.c_str(), names.hdr.utf8_string().c_str(), image.dpi,
                          description.c_str(), grey),
                 names.hdr.utf8_string()))
          return FailFrame(scan, OutputWritingFailed(names.hdr.utf8_string()), written, outFolder,
                           frameBytes);
      }
      break;
    }
    case 2:
      // A frame that is too large skips the export and falls through to the TIFF branch, which
      // matches the ".tif" name it was given.
      if (!frame.tooLargeForDng) {
        // Here main has no extension, and it has to be set before the export starts, which is
        // passed only work files.
        SetEngineExportBase(main.c_str());
        ScanProgress = 0;
        TAVRO_LOG(2, "DNG Process Start");
        const std::string dngRaw = work("scan_crop%02d_dng.raw", k);
        const bool ok = RawStepExportDNG(image.current.c_str(), dngRaw.c_str(), grey ? 1 : 0, image.dpi);
        TAVRO_LOG(2, "DNG Process End");
        if (!ok) {
          // A file the export could not create or write is told with the disk's cause; any
          // other failure of the export by itself.
          const DngWriteFailure failure = LastDngWriteFailure();
          // Listed by hand because the export creates these files itself and they never pass
          // through put.
          const std::vector<fs::path> outputs = {main + ".DNG", main + "-Render.TIF"};
          // No write error means that the disk is not the cause, so FailFrame gets no frame size
          // and notes the reason as the run's failure.
          if (failure.error == 0)
            return FailFrame(scan, OwnText("Own_DngExportFailed").utf8_string(), outputs);
          return FailFrame(scan, WritingFailedText(fs::u8path(failure.path), failure.error).utf8_string(),
                           outputs, outFolder, frameBytes);
        }
        scan.SaveDebugStep(wxString::FromUTF8(Printf("scan_crop%02d_dng", k)));
        break;
      }
      [[fallthrough]];
    case 1: {
      TAVRO_LOG(2, "Save image-tif");
      const bool ok =
          WriteTif(W, H, mode8, image.current.c_str(), main.c_str(), image.dpi, description.c_str(), grey);
      // Written before the result is checked, so a failed write leaves its time in the report too.
      InfoLine(Printf(mode8 == kBits16As8 ? "Save to 8 bit tif: %d\r\n" : "Save to 16 bit tif: %d\r\n",
                      static_cast<int>(NowMs() - started)));
      if (!put(ok, main)) return FailFrame(scan, OutputWritingFailed(main), written, outFolder, frameBytes);
      break;
    }
    case 0: {
      // The writer is told the image's real depth, as the colour depth setting plays no part for
      // JPEG.
      const bool ok = WriteJpg(W, H, image.bits, image.current.c_str(), main.c_str(), image.dpi,
                               description.c_str(), grey);
      InfoLine(Printf("Save to jpg: %d\r\n", static_cast<int>(NowMs() - started)));
      TAVRO_LOG(2, "Save to jpg");
      if (!put(ok, main)) return FailFrame(scan, OutputWritingFailed(main), written, outFolder, frameBytes);
      break;
    }
    default:
      return FailFrame(scan, LangFormat(OwnText("Own_UnknownFileType"), {FileType}).utf8_string(), written);
  }
  // Reached only when all the files were written; a frame that fails returns earlier and does not
  // clear them here.
  RemoveScanWorkFiles();
  return scan.CheckCancel() ? ScanOutputEnd::Cancelled : ScanOutputEnd::Done;
}

void RemoveScanWorkFiles() {
  // In debug mode the files stay to be looked at, as the prescan's clean-up keeps them.
  if (DebugFlag) return;
  std::error_code ec;
  // The files are collected first and removed afterwards, since deleting while the folder is being
  // read may upset the listing.
  std::vector<fs::path> files;
  // Moves on with an error code instead of throwing. An error ends the listing, and the files
  // found so far are still removed.
  for (fs::directory_iterator it(WorkFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const wxString name = TextOf(it->path().filename());
    std::error_code typeError;
    // Both ends of the name must match, in any case: scan_crop00_sdkRGB.raw goes, while
    // preview_final.raw and the .tab tone tables stay.
    if (it->is_regular_file(typeError) && name.Left(5).IsSameAs("scan_", false) &&
        EndsWithNoCase(name, ".raw"))
      files.push_back(it->path());
  }
  for (const fs::path &file : files) Remove(file);
}

// ---- Uploads ----

std::vector<std::string> UploadArguments(const std::string &copyPath, bool showSuccess,
                                         const wxString &language) {
  // The tools get these by position, so the order is part of the agreement with them; the first is
  // the program name.
  return {"TavroScope", "uploader", copyPath, showSuccess ? "ShowSuccessMsg" : "NoShowSuccessMsg",
          language.utf8_string()};
}

// Where the copy for the upload tools goes, or an empty path for a name that is not plain, which
// could otherwise lead out of the work folder. Name "roll", digits 2, film index 4 and no start
// number give roll005.jpg for a JPEG.
fs::path UploadCopyPath(const UploadRequest &r) {
  const wxString name = r.imageName;
  if (!IsPlainImageName(name)) {
    TAVRO_LOGF(1, "Upload: the image name \"%s\" is not a plain file name; nothing is uploaded",
               name.utf8_string().c_str());
    return {};
  }
  wxString ext = TextOf(PathOf(r.lastOutput).extension());
  // Used only when the last output has no extension to take over.
  if (ext.empty()) ext = r.fileType == 0 ? ".jpg" : ".tif";
  return r.workFolder / PathOf(name + ScanIndexText(r.digits, r.startNumber, r.filmIndex) + ext);
}

// Returns true when at least one tool was started. The cheap tests come first: the switches, then
// the connection, then the file, and only then the copy.
bool RunUploads(const UploadRequest &r) {
  if (!r.sharing && !r.cloudStorage) return false;
  if (!UploadInternetCheck || !UploadInternetCheck()) {
    tavro::msgbox::Show(LangText("Dialog_Internet_WarningMsg").utf8_string(),
                        LangText("Base_AppName").utf8_string(), tavro::msgbox::kOk);
    return false;
  }
  const fs::path source = ExistingOutputFile(PathOf(r.lastOutput));
  if (source.empty()) {
    TAVRO_LOGF(1, "Upload: %s cannot be opened", r.lastOutput.utf8_string().c_str());
    return false;
  }
  // A copy of the request with the path as found on disk, so that a DNG saved as ".DNG" passes
  // that extension on to the upload copy.
  UploadRequest named = r;
  named.lastOutput = TextOf(source);
  const fs::path copy = UploadCopyPath(named);
  if (copy.empty()) return false;
  std::error_code ec;
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    TAVRO_LOGF(1, "Upload: copying %s failed", source.string().c_str());
    return false;
  }
  const std::vector<std::string> args = UploadArguments(copy.string(), r.showSuccess, r.language);
  bool started = false;
  // The launcher stands left of the || in both lines, so the second tool is started even when the
  // first one already succeeded.
  if (r.sharing) started = UploadLauncher(kSocialTool, args) || started;
  if (r.cloudStorage) started = UploadLauncher(kCloudTool, args) || started;
  return started;
}

void RunScanUploads(int frameIndex, int frameCount, bool uploadSwitch) {
  // Each of these alone rules the upload out; in hand-over mode there is no output file to send.
  if (!SharingAvailable || !(Sharing || CloudStorage) || HandOverMode || !uploadSwitch) return;
  if (TheScanner && TheScanner->m_bCancel) return;
  UploadRequest r;
  r.sharing = Sharing;
  r.cloudStorage = CloudStorage;
  // The success message is asked for with the last frame only: index 2 of 3 frames.
  r.showSuccess = ShowUploadSuccess && frameIndex == frameCount - 1;
  r.lastOutput = LastOutputPath;
  r.imageName = ImageName;
  r.digits = Digits;
  r.startNumber = StartNumber;
  r.filmIndex = TheScanner ? TheScanner->GetFilmIndex() : 0;
  r.fileType = FileType;
  r.language = LanguageName;
  r.workFolder = WorkFolder;
  RunUploads(r);
}

// ---- Reports ----

bool WriteMemoryInfo() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  // A unit of 0 is read as one byte. The 64-bit type also keeps the products below from
  // overflowing: 17,179,869,184 bytes come out as 16384 MB.
  const unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
  const int total = static_cast<int>(info.totalram * unit / (1024 * 1024));
  const int free = static_cast<int>(info.freeram * unit / (1024 * 1024));
  FILE *fp = std::fopen((WorkFolder / "memory_info.txt").string().c_str(), "w+b");
  if (!fp) return false;
  std::fprintf(fp, "Total physical memory : %d MB. \r\nTotal free physical memory : %d MB.", total, free);
  // Closing writes out what is still buffered, so a full disk may show only here.
  return std::fclose(fp) == 0;
}

bool WriteScanProcessInfo() {
  FILE *fp = std::fopen((WorkFolder / "ScanProcessInfo.txt").string().c_str(), "w+b");
  if (!fp) return false;
  // Prints one setting for the three film types in index order: positive, negative, black and
  // white. The casts let switches and numbers share the %d formats.
  const auto three = [&](const char *format, auto values) {
    std::fprintf(fp, format, static_cast<int>(values[0]), static_cast<int>(values[1]),
                 static_cast<int>(values[2]));
  };
  std::fprintf(fp, "------------------------- Scan Settings (%d) -------------------------\n", 52080);
  std::fprintf(fp, "Preview Settings : \n");
  std::fprintf(fp, "Film Type : %d (0:CP . 1:CN , 2:BW)\n", FilmTypeIndex);
  std::fprintf(fp, "Scan Mode : %d (0:fast . 1:normal , 2:fine , 3:quality)\n", ScanMode);
  std::fprintf(fp, "Scan dpi : %d\n", DPI);
  three("Fleck Away or ICE : %d  %d  %d\n", IR);
  three("Multiple Exposure : %d  %d  %d\n", MultipleExposure);
  three("Auto Exposure : %d  %d  %d\n", AutoExposure);
  three("Auto Color : %d  %d  %d\n", AutoColor);
  three("Auto Contrast : %d  %d  %d\n", AutoContrast);
  three("DNR : %d  %d  %d\n", DNR);
  three("DNR Intensity : %d  %d  %d\n", DNRIntensity);
  three("Manual crop area setting : %d  %d  %d\n", AutoCrop);
  std::fprintf(fp, "User Set Exposure : %d  %d  %d\n", ExposureR, ExposureG, ExposureB);
  // Read from the geometry globals at the moment of the call, so the report has to be written
  // while they still hold the final size.
  std::fprintf(fp, "The Final Image Size : Width = %d\t,\tHeight = %d\n", g_iImageWidth, g_iImageHeight);
  std::fprintf(fp, ColorRestore ? "Fading Film : 1\n" : "Fading Film : 0\n");
  std::fprintf(fp, "\n");
  return std::fclose(fp) == 0;
}
