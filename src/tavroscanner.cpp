// The scanner wrapper: binding a driver library, listing and opening the scanner, and
// the connection's end.
#include "tavroscanner.h"

#include <wx/log.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "clock.h"
#include "msgbox.h"
#include "tavroglobals.h"
#include "tavrolog.h"
#include "tavroscanshared.h"
#include "tavrosettings.h"

TavroScanner *TheScanner = nullptr;
float SoftwareVersionNumber = 0.0f;
float FirmwareVersionNumber = 0.0f;
const char AcceptedModelCodes[] = ",-./0123456:<=@ABCFGHLQUWXYZ[\\]^_abc";
static_assert(sizeof(AcceptedModelCodes) == sizeof(tavro::models::kProgramAccepted), "one accepted list");

const uint16_t kDefaultResolutions[17] = {72,   150,  300,  600,  720,  900,  1200, 1500, 1800,
                                          2100, 2400, 2700, 3000, 3600, 4800, 6000, 7200};

namespace {

constexpr size_t kMaxDevices = 25;
constexpr int kModelWithDottedFirmware = 81;

// A text read as a decimal number from its start, as the C conversion does ("1.05_B" is
// 1.05, "1e" is 1: an exponent needs digits), after blanks and a plus sign, independent of
// the locale; 0 without a finite number.
float LeadingNumber(const std::string &text) {
  const char *first = text.data();
  const char *const last = first + text.size();
  while (first != last && (*first == ' ' || *first == '\t')) ++first;
  if (first != last && *first == '+') ++first;
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(first, last, value, std::chars_format::general);
  return r.ec == std::errc() && std::isfinite(value) ? static_cast<float>(value) : 0.0f;
}

}  // namespace

bool IsSuperEditionModel(int code) {
  return code == 90 || code == 91 || code == 92 || code == 93 || code == 94 || code == 98;
}

bool IsPlusModel(int code) {
  return (code >= 93 && code <= 95) || (code >= 97 && code <= 100);
}

wxString CharToWxString(const char *text) {
  wxString out;
  if (!text) return out;
  for (size_t i = 0; i < 999 && text[i]; ++i) {
    // Each byte sign-extended to a 16-bit unit.
    const uint16_t unit = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(text[i])));
    out += static_cast<wchar_t>(unit);
  }
  return out;
}

extern "C" void OnDriverNotify(int *event) {
  if (event && *event == kNotifyRemoveSlide) {
    tavro::msgbox::Show("Please remove the slide during initialization.", "Message", tavro::msgbox::kOk);
  }
}

// ---------------------------------------------------------------------------------------

TavroScanner::TavroScanner() {
  std::memset(&m_ScanParam, 0, sizeof m_ScanParam);
  std::memset(m_ScanParamReserve, 0, sizeof m_ScanParamReserve);
  // The exposure settings are in force from the start, so a first scan never sends zeros.
  UpdateExposure();
  std::memset(&m_Inquiry, 0, sizeof m_Inquiry);
  std::memset(&m_FunctionInfo, 0, sizeof m_FunctionInfo);
}

TavroScanner::~TavroScanner() {
  // A running status poller is stopped before the connection ends.
  StopPoller();
  Close();
  if (m_Library.IsLoaded()) m_Library.Unload();
  if (TheScanner == this) TheScanner = nullptr;
}

void TavroScanner::LockScanner() {
  if (m_Mutex.TryLock()) return;
  ++m_nLockWaiters;
  m_Mutex.Lock();
  --m_nLockWaiters;
}

InquiryBlock TavroScanner::Inquiry() const {
  std::lock_guard<std::mutex> lock(m_InquiryLock);
  return m_Inquiry;
}

void TavroScanner::StoreInquiry(const InquiryBlock &inquiry) {
  std::lock_guard<std::mutex> lock(m_InquiryLock);
  m_Inquiry = inquiry;
}

bool TavroScanner::Send(int command, void *data) {
  // The result is read as a byte: nonzero is success.
  return static_cast<uint8_t>(m_pFunc(command, data)) != 0;
}

bool TavroScanner::CheckRequest(bool needDevice) {
  if (!m_Library.IsLoaded()) {
    TAVRO_LOG(1, "Don't Load DLL Library");
    return false;
  }
  if (!m_pFunc) {
    TAVRO_LOG(1, "!m_pFunc");
    return false;
  }
  if (needDevice && !m_pDevice) {
    TAVRO_LOG(1, "!m_pDevice");
    return false;
  }
  return true;
}

uint32_t TavroScanner::GetLastError() {
  if (!m_pFunc) return 0;
  uint32_t code = 0;
  m_pFunc(ID_GetLastError, &code);
  return code;
}

bool TavroScanner::Init(const wxString &path, const wxString &name) {
  TavroScannerAutoLock lock(this);
  TAVRO_LOG(2, "TavroScanner::Init-Start");
  if (path.Contains("_x64")) return false;

  {
    wxLogNull quiet;  // a failed load is reported through the program log below
    if (!m_Library.Load(path, wxDL_NOW | wxDL_VERBATIM)) {
      TAVRO_LOG(1, "Load dll");
      return false;
    }
  }
  void *entry = nullptr;
  {
    wxLogNull quiet;
    entry = m_Library.GetSymbol("ScannerDeviceIO");
  }
  if (!entry) {
    TAVRO_LOG(1, "ScannerDeviceIO");
    return false;
  }
  m_pFunc = reinterpret_cast<ScannerDeviceIOFunc>(entry);

  m_pDevice = nullptr;
  m_DeviceList.clear();
  if (!Send(ID_LoadLibrary, nullptr)) {
    TAVRO_LOG(1, "ID_LoadLibrary");
    return false;
  }
  TAVRO_LOG(2, "Init-ok (ID_LoadLibrary)");
  if (name == "ZT71") tavro::clock::SleepMs(2000);
  TAVRO_LOG(2, "TavroScanner::Init-End");
  return true;
}

void TavroScanner::PrepareDescriptor() {
  const uint8_t noDevice = m_FindDescriptor.noDevice;
  const uint8_t hostAdapter = m_FindDescriptor.hostAdapter;
  const uint8_t deviceIndex = m_FindDescriptor.deviceIndex;
  std::memset(&m_FindDescriptor, 0, sizeof m_FindDescriptor);
  m_FindDescriptor.noDevice = noDevice;
  m_FindDescriptor.hostAdapter = hostAdapter;
  m_FindDescriptor.deviceIndex = deviceIndex;
  m_FindDescriptor.acceptedModels = AcceptedModelCodes;
}

bool TavroScanner::FindScanner() {
  TavroScannerAutoLock lock(this);
  TAVRO_LOG(2, "TavroScanner::FindScanner-Start");
  if (!CheckRequest(false)) return false;
  m_pDevice = nullptr;
  m_DeviceList.clear();

  PrepareDescriptor();
  if (!Send(ID_FindFirstScanner, &m_FindDescriptor)) return false;
  m_DeviceList.push_back(m_FindDescriptor);
  while (m_DeviceList.size() < kMaxDevices) {
    PrepareDescriptor();
    if (!Send(ID_FindNextScanner, &m_FindDescriptor)) break;
    m_DeviceList.push_back(m_FindDescriptor);
  }
  if (m_DeviceList.empty()) return false;
  TAVRO_LOG(2, "FindScanner & ID_FindNextScanner -ok");
  TAVRO_LOG(2, "TavroScanner::FindScanner-End");
  return true;
}

bool TavroScanner::SetScanner() {
  TavroScannerAutoLock lock(this);
  if (!CheckRequest(false)) return false;
  m_pDevice = nullptr;
  if (m_DeviceList.empty()) {
    TAVRO_LOG(2, "SetScanner-ok");
    return false;
  }
  m_pDevice = &m_DeviceList.front();
  m_strOpenFailure.clear();

  // Only the HX line keeps the notification callback; its answer does not matter.
  NotifyCallback notify = &OnDriverNotify;
  m_pFunc(ID_SetNotifyCallback, &notify);

  if (!Send(ID_OpenScanner, m_pDevice)) {
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(GetLastError()));
    return false;
  }

  // The identity is read into a copy and stored whole, with the program's own resolution
  // list when the scanner reports none.
  InquiryBlock inquiry{};
  inquiry.length = kInquiryBlockLength;
  if (!Send(ID_GetInquiryData, &inquiry)) {
    // Without its identity the scanner would run as model 0, with no settings, holder or
    // resolutions of its own: the open fails, and the start-up's message names it.
    const uint32_t error = GetLastError();
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(error));
    const std::string vendor(m_pDevice->vendor, strnlen(m_pDevice->vendor, sizeof m_pDevice->vendor));
    const std::string product(m_pDevice->product, strnlen(m_pDevice->product, sizeof m_pDevice->product));
    m_strOpenFailure =
        wxString::Format("%s %s (%d)", CharToWxString(vendor.c_str()).Strip(wxString::both),
                         CharToWxString(product.c_str()).Strip(wxString::both), static_cast<int>(error));
    TAVRO_LOGF(1, "SetScanner : no identity from %s", m_strOpenFailure.utf8_string().c_str());
    return false;
  }
  TAVRO_LOG(2, "ID_GetInquiryData-ok");
  int32_t resolutions = 0;
  while (resolutions < 20 && inquiry.resolutions[resolutions] != 0) ++resolutions;
  if (resolutions == 0) {
    std::memcpy(inquiry.resolutions, kDefaultResolutions, sizeof kDefaultResolutions);
    resolutions = 17;
  }
  StoreInquiry(inquiry);
  ModelCode = inquiry.modelCode;
  // The person's settings for this model; without a file they keep their start values, and
  // closing the main window then writes them.
  LoadSettings();
  m_bSettingsLoaded = 1;
  m_nResolutionCount = resolutions;

  std::memset(&m_FunctionInfo, 0, sizeof m_FunctionInfo);
  m_FunctionInfo.length = kFunctionInfoLength;
  if (!Send(ID_GetFunctionInfo, &m_FunctionInfo)) {
    TAVRO_LOGF(1, "Error Code = %d", static_cast<int>(GetLastError()));
  }
  TAVRO_LOG(2, "ID_GetFunctionInfo-ok");

  uint32_t counter = 0;
  m_nScanCounter = Send(ID_GetScanCounter, &counter) ? static_cast<int32_t>(counter) : 0;

  // The version request: which, then the four characters and a terminator inside it.
  uint8_t version[12] = {};
  const int32_t firmware = kVersionFirmware;
  std::memcpy(version, &firmware, sizeof firmware);
  if (Send(ID_GetDriverVersion, version)) {
    version[11] = 0;
    m_strFirmwareVersion = CharToWxString(reinterpret_cast<const char *>(version + 4));
    if (inquiry.modelCode == kModelWithDottedFirmware) m_strFirmwareVersion.insert(1, ".");
  }
  std::memset(version, 0, sizeof version);
  const int32_t driver = kVersionDriver;
  std::memcpy(version, &driver, sizeof driver);
  if (Send(ID_GetDriverVersion, version)) {
    version[11] = 0;
    m_strDriverVersion = CharToWxString(reinterpret_cast<const char *>(version + 4));
  }
  TAVRO_LOG(2, "ID_GetDriverVersion-ok");

  SoftwareVersionNumber = LeadingNumber("5.20");
  std::string firmwareText;
  for (wxUniChar c : m_strFirmwareVersion)
    firmwareText += c.IsAscii() ? static_cast<char>(c.GetValue()) : '_';
  FirmwareVersionNumber = LeadingNumber(firmwareText);

  // A poller of an earlier open is stopped before the new one starts.
  StartPoller();
  TAVRO_LOG(2, "SetScanner-ok");
  return true;
}

bool TavroScanner::Close() {
  // The poller sends some commands without the scanner mutex; it must be gone before the
  // library is freed and unloaded, or it could call into a library that is no longer there.
  if (!m_bFwUpdating) StopPoller();
  TavroScannerAutoLock lock(this);
  if (m_fpRGB) {
    std::fclose(m_fpRGB);
    m_fpRGB = nullptr;
  }
  if (m_fpIR) {
    std::fclose(m_fpIR);
    m_fpIR = nullptr;
  }
  if (m_bFwUpdating) return true;
  if (!m_Library.IsLoaded()) {
    TAVRO_LOG(1, "Don't Load DLL Library");
    return false;
  }
  bool result = false;
  // A library that lacks the entry is unloaded without a command.
  if (m_pFunc) {
    if (m_FunctionInfo.flags[15]) {
      uint16_t side = 1;
      Send(ID_FilmEject, &side);
    }
    result = Send(ID_FreeLibrary, nullptr);
  }
  m_Library.Unload();
  m_pDevice = nullptr;
  m_pFunc = nullptr;
  m_DeviceList.clear();
  TAVRO_LOG(2, "Close-ok");
  return result;
}

void TavroScanner::SetLogFolder() {
  // The lock first: Close may unload the library between a check and the command.
  TavroScannerAutoLock lock(this);
  if (!CheckRequest(false)) return;
  if (DebugFlag) {
    std::string folder = ToNarrowPath(WorkFolder);
    if (folder.empty() || folder.back() != '/') folder += '/';
    m_pFunc(ID_SetLogFolder, folder.data());
  } else {
    m_pFunc(ID_SetLogFolder, nullptr);
  }
}

float TavroScanner::GetMaxAreaWidth() const {
  const InquiryBlock q = Inquiry();
  if (q.baseResolution == 0) return 0.0f;
  return static_cast<float>(q.maxWidth) / static_cast<float>(q.baseResolution);
}

float TavroScanner::GetMaxAreaHeight() const {
  const InquiryBlock q = Inquiry();
  if (q.baseResolution == 0) return 0.0f;
  return static_cast<float>(q.maxHeight) / static_cast<float>(q.baseResolution);
}
