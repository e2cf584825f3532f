// The scan's output files, hand-over, uploads and reports (see tavroscan_output.h).
#include "tavroscan_output.h"

#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavroscan.h"
#include "tavroscan_chain.h"

wxString LastOutputPath;
bool SharingAvailable = false;
bool ShowUploadSuccess = false;
std::function<bool()> UploadInternetCheck = [] { return false; };
std::function<bool(const std::string &, const std::vector<std::string> &)> UploadLauncher =
    [](const std::string &, const std::vector<std::string> &) { return false; };

ScanOutputNameInput ScanOutputNameInput::FromProgram(int frameIndex, int frameCount, bool tooLargeForDng,
                                                     bool writeTime) {
  ScanOutputNameInput in;
  in.frameIndex = frameIndex;
  in.frameCount = frameCount;
  in.tooLargeForDng = tooLargeForDng;
  in.writeTime = writeTime;
  return in;
}
wxString ScanIndexText(int, int, int) {
  return wxString();
}
ScanOutputNames FormScanOutputNames(const ScanOutputNameInput &) {
  return {};
}
void PrepareScanOutputNames(int, int, bool) {}
ScanOutputEnd WriteScanFrameOutputs(TavroScan &scan, const ScanOutputFrame &, const ScanChainResult &) {
  // Not built yet: the run ends as failed.
  TAVRO_LOG(1, "the scan output writers are not built yet");
  ScanFailedFlag = 1;
  ScanCancel = 1;
  scan.CheckCancel();
  return ScanOutputEnd::Failed;
}
HandOverEnd HandOverScanImage(const std::string &, int, int, int, int, bool, uint32_t) {
  return HandOverEnd::WriteFailed;
}
std::vector<std::string> UploadArguments(const std::string &, bool, const wxString &) {
  return {};
}
std::filesystem::path UploadCopyPath(const UploadRequest &) {
  return {};
}
bool RunUploads(const UploadRequest &) {
  return false;
}
void RunScanUploads(int, int, bool) {}
bool WriteMemoryInfo() {
  return false;
}
bool WriteScanProcessInfo() {
  return false;
}
std::string ScanOutputDescription() {
  return {};
}
