// The main program's one door to a scanner: TavroScanner loads one model driver library,
// binds its export ScannerDeviceIO, lists and opens the scanner and keeps its identity.
// One mutex serialises every driver command; command 18 (GetLastError) never takes it.
#pragma once

#include <wx/dynlib.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "scannerio.h"
#include "tavroglobals.h"
#include "tavrothread.h"

class TavroScanner;

// The one scanner wrapper of the program (null before driver discovery).
extern TavroScanner *TheScanner;
// The program's version and the opened scanner's firmware version as numbers.
extern float SoftwareVersionNumber;
extern float FirmwareVersionNumber;
// The model codes the program accepts, passed with every find request.
extern const char AcceptedModelCodes[];
// The scan-line callback's first-chunk flag: 1 until the callback has taken the first
// chunk of a scan (it opens the raw files then and clears the flag). The prescan sets it
// before its preview scan.
extern uint8_t LineCallbackFirstChunk;

// Model predicates.
bool IsSuperEditionModel(int modelCode);
bool IsPlusModel(int modelCode);

// An 8-bit text widened unit by unit: each byte sign-extended to one 16-bit unit.
wxString CharToWxString(const char *text);

// The driver's notification callback (command 2000): event 1 asks the user to remove the
// slide during the open.
extern "C" void OnDriverNotify(int *event);

// The program's own resolution list, used when the scanner reports none.
extern const uint16_t kDefaultResolutions[17];

// Scan area in inches before the model-specific enlargement.
struct TavroScanArea {
  float fScanAreaLeft = 0, fScanAreaRight = 0, fScanAreaTop = 0, fScanAreaBottom = 0;
};

class TavroScanner {
 public:
  TavroScanner();
  virtual ~TavroScanner();
  TavroScanner(const TavroScanner &) = delete;
  TavroScanner &operator=(const TavroScanner &) = delete;

  // Loads the driver library at path and binds its entry; name is its table name.
  bool Init(const wxString &path, const wxString &name);
  // Lists the scanners the library finds (at most 25).
  bool FindScanner();
  // Opens the first listed scanner and reads its identity.
  bool SetScanner();
  // Ends the connection and unloads the library; the driver's answer to command 2.
  bool Close();
  // The driver's last status or error word (command 18), 0 without a bound entry.
  uint32_t GetLastError();
  // Turns the driver log on in the work folder while the debug flag is set, else off.
  void SetLogFolder();

  wxString GetFirmwareVersion() const { return m_strFirmwareVersion; }
  wxString GetDriverVersion() const { return m_strDriverVersion; }
  int GetFilmIndex() const { return m_nFrameIndex; }
  float GetMaxAreaWidth() const;
  float GetMaxAreaHeight() const;
  int GetModelCode() const { return Inquiry().modelCode; }
  bool IsLoaded() const { return m_Library.IsLoaded(); }

  TavroMutex &Mutex() { return m_Mutex; }
  // Takes the scanner mutex, waiting without time-out. A caller that has to wait is counted
  // meanwhile, so that the status poller leaves the mutex to it instead of taking it again.
  void LockScanner();
  void UnlockScanner() { m_Mutex.Unlock(); }
  // Callers waiting in LockScanner now.
  int LockWaiters() const { return m_nLockWaiters; }

  // Scan, focus, calibration and film requests (tavroscanner_scan.cpp).
  // Scans one image into the work-folder raw files rgbFile and irFile; flag is passed on
  // to model 88 only.
  bool Scan(const wxString &rgbFile, const wxString &irFile, int flag);
  // The scan block's line callback: one chunk of lines of the scan running on this thread.
  static void OnImageLines(ScanLineInfo *info);
  // Reverses the line order of the last scan's raw files (a scan that ran backwards).
  void ProcessBackScan();
  bool AutoFocus();
  bool DminAlignment();
  bool DoCalibration();
  bool FilmPrev();
  bool FilmNext(uint8_t flag);
  // Tells the driver the holder's 0-based film index (command 38).
  bool SetFilmIndex(int index);
  // Fine film steps (command 10): the strip moves by steps motor steps, 360 to a frame
  // width, forward or back.
  bool FilmNextStep(int steps);
  bool FilmPrevStep(int steps);
  bool GetStatusLastFrame();
  // Whether the scanner's status shows a film holder in place (status bit 0x004); false
  // only when the status was read and shows none.
  bool HolderInPlace();
  // Copies ExposureDefaults into m_Exposure under the exposure's own short lock, never the
  // scanner mutex: the window runs it, and a command may hold the scanner for long.
  void UpdateExposure();
  // Closes the raw files of a scan; false when either could not be written completely.
  bool CloseRawFiles();

  // The status poller (tavroscannerupdate.cpp): started by SetScanner, stopped (and
  // waited for) before a new one starts and before the connection ends.
  void StartPoller();
  void StopPoller();

  // Sends one command through the bound entry; the result is read as a byte.
  bool Send(int command, void *data);

  // The scanner's identity as the last inquiry gave it. The poller rewrites it when the
  // scanner's answer changes while the windows and the scan threads read it, so it has a
  // lock of its own, never held across a driver command: readers take a copy, and the
  // open and the poller store a whole new one.
  InquiryBlock Inquiry() const;
  void StoreInquiry(const InquiryBlock &inquiry);

  ScannerDeviceIOFunc m_pFunc = nullptr;
  // Read through Inquiry() and written through StoreInquiry() wherever another thread may
  // run; only a test that has started no thread sets it directly.
  InquiryBlock m_Inquiry{};
  FunctionInfoBlock m_FunctionInfo{};
  // The scan block and, right behind it, its reserve (the kScanReserve offsets, scannerio.h):
  // the scan command hands the driver the block's address, and the HX driver reads the
  // reserve's first bytes as part of its block.
  ScanBlock m_ScanParam{};
  uint8_t m_ScanParamReserve[kScanReserveSize] = {};
  ScannerDescriptor *m_pDevice = nullptr;
  // The fields the poller, the scan threads and the windows share without the scanner
  // mutex are atomics; the identity blocks change only under the mutex.
  std::atomic<int32_t> m_nLinesReceived{0};
  std::atomic<uint8_t> m_bCancel{0};
  std::atomic<uint8_t> m_bFilmStuck{0};
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  int32_t m_nBitsPerSample = 0;
  uint8_t m_bHasIR = 0;
  std::atomic<uint8_t> m_bReady{0};
  std::FILE *m_fpRGB = nullptr;
  std::FILE *m_fpIR = nullptr;
  wxDynamicLibrary m_Library;
  std::atomic<uint8_t> m_bScanning{0};
  std::atomic<int32_t> m_nFrameIndex{0};
  // The driver's error word when FilmPrev or FilmNext last failed, read under the lock of
  // that command (a later request may change the driver's word).
  std::atomic<uint32_t> m_nFilmMoveError{0};
  int32_t m_nScanCounter = 1;
  int32_t m_nCropIndex = 0;
  // The current image owner key: prefix of the kept preview files, tone tables and debug
  // step images of the preview it names. The prescan and scan dialogs set it to the
  // holder position they run at; a document is owned by the position it was prescanned at
  // (ImageOwnerOf).
  int32_t m_nImageOwnerKey = 0;
  std::vector<ScannerDescriptor> m_DeviceList;
  TavroMutex m_Mutex;
  std::atomic<int> m_nLockWaiters{0};
  uint16_t m_DefaultExposure[3] = {1500, 1500, 1500};
  uint16_t m_Exposure[9] = {};
  // Guards m_Exposure between UpdateExposure and the scan command's reading of it.
  std::mutex m_ExposureLock;
  TavroThread *m_pUpdateThread = nullptr;
  std::atomic<int32_t> m_nPollState{1};
  std::atomic<int32_t> m_nHolderState{0};
  std::atomic<int32_t> m_nResolutionCount{0};
  std::atomic<uint8_t> m_bFwUpdating{0};
  std::atomic<uint8_t> m_bDeviceAnswered{0};
  // Set by the poller at the scanner's first answer and kept when the scanner is lost later:
  // the start-up then succeeded.
  std::atomic<uint8_t> m_bAnsweredOnce{0};
  // Set by the poller when a status request failed with the driver's internal fault (a
  // motor or the image sensor did not respond in it); discovery reads it for the start.
  std::atomic<uint8_t> m_bStatusFault{0};
  // Set once the open has read this model's settings (or kept their start values): the
  // close saves them once the scanner has answered, also when it was lost later.
  std::atomic<uint8_t> m_bSettingsLoaded{0};
  uint8_t m_bReverseScan = 0;
  std::atomic<int32_t> m_nStateCode{0};
  // Rounds of the poller since the open.
  std::atomic<int32_t> m_nPollRounds{0};
  wxString m_strRGBFile, m_strDebugRGBFile, m_strIRFile;
  wxString m_strFirmwareVersion, m_strDriverVersion;
  // Set by a SetScanner that failed at the scanner's identity: the scanner's name and the
  // driver's error word, for the start-up's error message.
  wxString m_strOpenFailure;
  wxString m_strStatusText;
  // The four output names (main, infrared, HDR, ISDR) the scan dialog prepares when a
  // frame's main output file already exists.
  wxString m_strAlternativeName[4];
  std::atomic<uint8_t> m_bNeedCalibration{0};
  std::atomic<uint8_t> m_bDminBusy{0};
  std::atomic<uint8_t> m_bFilmControls{1};
  uint8_t m_bNeutralUserExposure = 0;
  TavroScanArea m_pOriginalScanArea;
  int32_t m_nAreaMargin = 0;
  int32_t m_ExposureSet[9] = {100, 100, 100, 100, 100, 100, 100, 100, 100};
  // The red exposure limit of positive film: a multiple-exposure frame whose normal red
  // exposure exceeds it has its exposure values scaled down to it (no limit until set).
  int16_t m_nRedExposureLimit = INT16_MAX;
  // Set while a scan keeps the system awake; released once by the last chunk, a cancel or the scan's end.
  uint8_t m_bKeepAwake = 0;
  // The scanner-button request (0 none, 1 and 2 the scanner's two scan buttons); the main
  // timer reads and resets it.
  std::atomic<int> m_nButtonRequest{0};
  // The scan-option word and the byte after it, set by the preview passes (1 and 0; the
  // scan's preview pass sets the high byte for model 81 in scan mode 0, giving 257).
  uint16_t m_nScanOption = 0;
  uint8_t m_nScanOptionNext = 0;

  // The request checks: a loaded library, a bound entry and, when asked, an open device.
  // A failed check is logged and makes the request fail. Callers that send a command
  // themselves hold the scanner mutex around the check and the command.
  bool CheckRequest(bool needDevice);

 protected:
  // The fine step of FilmNextStep (next) and FilmPrevStep.
  bool FilmStep(bool next, int steps);

 private:
  // Zeroes the find descriptor except its three output bytes and sets the accepted list.
  void PrepareDescriptor();
  ScannerDescriptor m_FindDescriptor{};
  mutable std::mutex m_InquiryLock;
};

// Holds the scanner mutex for its lifetime (waits without time-out, before the status
// poller's next round). Without an argument it locks the program's one scanner.
class TavroScannerAutoLock {
 public:
  explicit TavroScannerAutoLock(TavroScanner *scanner = TheScanner) : m_pScanner(scanner) {
    if (m_pScanner) m_pScanner->LockScanner();
  }
  ~TavroScannerAutoLock() {
    if (m_pScanner) m_pScanner->UnlockScanner();
  }
  TavroScannerAutoLock(const TavroScannerAutoLock &) = delete;
  TavroScannerAutoLock &operator=(const TavroScannerAutoLock &) = delete;

 private:
  TavroScanner *m_pScanner;
};
