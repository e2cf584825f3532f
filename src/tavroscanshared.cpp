// Definitions of the values shared by the scan requests (see tavroscanshared.h).
#include "tavroscanshared.h"

#include <filesystem>
#include <mutex>
#include <set>

#include "msgbox.h"
#include "scannerio.h"
#include "tavrolang.h"

std::atomic<int> ExposurePass{5};
std::atomic<uint16_t> ExposureDefaults[9] = {133, 140, 135, 100, 100, 100, 100, 100, 100};
std::atomic<uint8_t> ScanToggle{1};
std::atomic<uint8_t> PrescanRunning{0};
std::atomic<uint8_t> CancelConfirmed{0};
std::atomic<uint8_t> LampOffDue{0};
std::atomic<uint8_t> LampOffSent{0};
std::atomic<int> LastFilmTypeSent{0};
std::atomic<int> RawImageWidth{0};
std::atomic<int> RawImageHeight{0};
std::atomic<int> RawImageBits{0};
std::atomic<uint8_t> RawImageInverted{0};
std::atomic<uint8_t> ActivityMark{0};
std::FILE *ScanReportFile = nullptr;
std::string ImageEngineWorkFolder;

namespace {

struct RunFailureNote {
  std::mutex mutex;
  bool noted = false;
  std::string text;
  uint64_t boxesAtStart = 0;
};
RunFailureNote &RunFailure() {
  static RunFailureNote note;
  return note;
}

}  // namespace

void ClearRunFailure() {
  RunFailureNote &n = RunFailure();
  std::lock_guard<std::mutex> lock(n.mutex);
  n.noted = false;
  n.text.clear();
  n.boxesAtStart = tavro::msgbox::ShownCount();
}

void NoteRunFailure(const std::string &cause) {
  RunFailureNote &n = RunFailure();
  std::lock_guard<std::mutex> lock(n.mutex);
  if (n.noted) return;
  n.noted = true;
  n.text = cause;
}

bool TakeRunFailure(std::string *cause) {
  RunFailureNote &n = RunFailure();
  std::lock_guard<std::mutex> lock(n.mutex);
  const bool said = n.noted || tavro::msgbox::ShownCount() != n.boxesAtStart;
  if (cause) *cause = n.noted ? n.text : std::string();
  n.noted = false;
  n.text.clear();
  n.boxesAtStart = tavro::msgbox::ShownCount();
  return said;
}

namespace {
// The HX controller's transport word.
constexpr uint32_t kErrorWordTransportFailed = 0xFFFFFFFF;
}  // namespace

std::string ScannerWordCause(uint32_t word, uint32_t waitedMs) {
  if (word == 0) return {};
  wxString cause;
  if (word == kErrBecomingReady || word == kErrBusyTooLong) {
    // The wait is told where the program waited for the scanner (a find that met it busy
    // gives up at once): a scanner that kept saying it is becoming ready was getting ready
    // all that while, one that kept answering BUSY stayed busy.
    const char *waited = word == kErrBecomingReady ? "Own_CauseGettingReadyFor" : "Own_CauseBusyFor";
    cause = waitedMs >= 1000 ? LangFormat(OwnText(waited), {static_cast<int>(waitedMs / 1000)})
                             : OwnText("Own_CauseBusy");
  } else if (word == kErrDeviceFailed || word == kErrorWordTransportFailed) {
    cause = OwnText("Own_CauseConnection");
  } else if (word == kErrModelNotServed) {
    cause = OwnText("Own_CauseModelNotSupported");
  } else if (word == kErrWrongPhase) {
    cause = OwnText("Own_CauseOutOfStep");
  } else if (word == kErrInternalFault) {
    cause = OwnText("Own_CauseInternalFault");
  } else if (word == kErrScanAborted) {
    // The driver's own stop of a scan whose image read failed: the stop took the read's word.
    cause = OwnText("Own_CauseTransferBrokeOff");
  } else {
    return LangFormat(OwnText("Own_ScannerWord"), {static_cast<int>(word)}).utf8_string();
  }
  return (cause + wxString::Format(" (0x%X)", word)).utf8_string();
}

std::string ScannerErrorCause(uint32_t errorWord) {
  if (errorWord == 0) return {};
  if (errorWord == kErrDeviceFailed || errorWord == kErrorWordTransportFailed ||
      errorWord == kErrWrongPhase || errorWord == kErrInternalFault || errorWord == kErrScanAborted)
    return ScannerWordCause(errorWord, 0);
  const wxString text = LangFormat(OwnText("Own_ScannerWord"), {static_cast<int>(errorWord)});
  // The older line's "becoming ready" outlasting the driver's longest wait, or the scanner
  // giving up on its lamp itself: the lamp never lit.
  if (errorWord == kErrBecomingReady || errorWord == kErrLampFailure)
    return LangFormatText(OwnText("Own_LampDidNotLight"), text).utf8_string();
  if (errorWord == kErrCalibrationFailed)
    return LangFormatText(OwnText("Own_CalibrationFailed"), text).utf8_string();
  return text.utf8_string();
}

std::string RunFailureText(const char *step, const std::string &cause) {
  const bool scan = std::string(step) == "scan";
  if (cause.empty()) return OwnText(scan ? "Own_ScanFailed" : "Own_PrescanFailed").utf8_string();
  return LangFormatText(OwnText(scan ? "Own_ScanFailedCause" : "Own_PrescanFailedCause"),
                        wxString::FromUTF8(cause))
      .utf8_string();
}

std::string StepFileFailedText(const char *routine, const std::string &file) {
  return LangFormatTexts(OwnText("Own_StepFileFailed"),
                         {wxString::FromUTF8(routine), wxString::FromUTF8(file)})
      .utf8_string();
}

void TellDamagedParameterFile(const char *path) {
  static std::mutex mutex;
  static std::set<std::string> told;
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(std::filesystem::u8path(path), ec);
  const std::string shown = (ec ? std::filesystem::u8path(path) : whole.lexically_normal()).u8string();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(shown).second) return;
  }
  tavro::msgbox::Show(
      LangFormatText(OwnText("Own_ParameterFileDamaged"), wxString::FromUTF8(shown)).utf8_string(),
      LangText("Base_AppName").utf8_string(), tavro::msgbox::kOk | tavro::msgbox::kIconWarning);
}

bool DiskCannotHold(const std::string &folder, uint64_t bytes) {
  std::error_code ec;
  const std::filesystem::space_info s = std::filesystem::space(std::filesystem::u8path(folder), ec);
  return !ec && s.available < bytes;
}
