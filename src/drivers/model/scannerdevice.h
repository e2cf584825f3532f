// The one scanner object of an older-line driver library. Every command of
// ScannerDeviceIO runs as a method of this object; Dispatch (one per library, beside the
// library's command table) picks the handler by the command code. The handlers that
// every older-line library carries unchanged are defined in the shared core (request
// layer, stored values, the answers from the object alone); a handler that a library
// answers in its own way, or that one library does not share, is defined in that
// library's files (ZK58 in this folder, the variants in zm41qk/ and zt71/). Handlers that
// talk to the scanner go through the library's one USB transport object, m_Aspiemu; the
// core knows no transport and reaches it only through the hooks below.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commandtable.h"
#include "scannerio.h"
#include "lineresample.h"

class CUSBInterface;
struct SrbRequest;

// The caption of the variant libraries' message boxes, set at every open.
constexpr const char *kVariantCaption = "TavroScope";

// The library's current transport object: null until an open creates one. It owns the
// USB connection; the free command and the library's unload end both. Each library
// defines it over its own CUSBInterface (ZK58 in scannerfind.cpp).
extern std::unique_ptr<CUSBInterface> m_Aspiemu;

// What the shared core asks of the library's transport, one table per library (ZK58 in
// scannerfind.cpp, the variants over VariantTransport, varianttransport.h).
struct TransportHooks {
  // Hands one request to the current transport's request slot: its result (1 done), or 0
  // without a transport.
  int (*send)(SrbRequest *request);
  // Deletes the current transport object, if any.
  void (*remove)();
  // The variant libraries' own steps (null in ZK58, whose handlers use its transport
  // directly):
  LastErrorCode (*errorWord)();                        // last error word, 0 without a transport
  bool (*present)();                                   // whether a transport is open
  int (*tryFind)(int index, ScannerDescriptor *desc);  // one find try, on a transport of its own
  int (*open)(ScannerDescriptor *desc);                // a new transport, its device open result
  void (*cachedInquiry)(InquiryBlock *block);          // the open transport's inquiry block
  // Whether the last failed request of the open transport brought no sense data (a phase
  // or status byte it did not expect and an empty sense area), where a 0 word would stand.
  bool (*failedWithoutSense)();
};
extern const TransportHooks kTransport;

inline void DeleteTransport() {
  kTransport.remove();
}
inline int SendToTransport(SrbRequest *request) {
  return kTransport.send(request);
}

class CScannerDevice {
 public:
  CScannerDevice();
  ~CScannerDevice();
  CScannerDevice(const CScannerDevice &) = delete;
  CScannerDevice &operator=(const CScannerDevice &) = delete;

  // Runs one command on this object through the library's command table. Called only
  // from the one-at-a-time entry.
  int Dispatch(int command, void *data);

  // Handlers, by command code.
  int OnLoadLibrary();                                    // 1
  int OnFreeLibrary();                                    // 2
  int FindFirstScanner(ScannerDescriptor *desc);          // 3
  int FindNextScanner(ScannerDescriptor *desc);           // 4
  int OpenScanner(ScannerDescriptor *desc);               // 5
  int GetDriverVersion(DriverVersionRequest *req);        // 6
  int UpdateFirmware(FirmwareRequest *req);               // 7
  int FilmEject();                                        // 8
  int FilmMoveFrame();                                    // 9
  int FilmMoveStep();                                     // 10
  int FilmMoveCheck();                                    // 11
  int GetFilmIndex(int32_t *index);                       // 12
  int GetFrameCount();                                    // 13
  int AutoFocus();                                        // 14
  int GetFocusPosition(int32_t *pos);                     // 15
  int SetFocusPosition(int32_t pos);                      // 16
  LastErrorCode GetLastError();                           // 18
  int ScanLegacy(const uint8_t *params);                  // 19
  int SetHostData(const HostCallbackBlock *block);        // 20
  int GetScannerStatus(ScannerStatusBlock *block);        // 21
  int GetInquiryData(InquiryBlock *block);                // 22
  int AutoAlign();                                        // 23
  int GetModelCodes(ModelCodeListRequest *req);           // 24
  int SetMultiSample(uint8_t samples);                    // 25
  int MoveHolderBack();                                   // 26
  int DminAlignment(uint16_t *balance);                   // 27
  int Scan(ScanBlock *block);                             // 32
  int GetScanExposure(uint16_t *balance);                 // 33
  int GetFunctionInfo(FunctionInfoBlock *block);          // 35
  int SetMultiExposure();                                 // 45
  int VendorE804();                                       // 46
  int SetLogFolder(const char *folder);                   // 47
  int SetWorkFolder();                                    // 48
  int SetInfoBlock(const uint8_t *block);                 // 49
  int GetInfoBlock(uint8_t *block);                       // 50
  int DoCalibration(bool noWait);                         // 51
  uint32_t GetHardwareFlag();                             // 52
  int MotorMove(const MotorMoveBlock *block);             // 1001
  int ReadCalibrationInfo(int wide);                      // 1002, 1019
  int FocusHome();                                        // 1003
  int FocusGoto();                                        // 1004
  int ReadShadingData(void *block);                       // 1005
  int StartScanRaw();                                     // 1006
  int CarriageHome();                                     // 1007
  int GetExposureLimits(ExposureLimitsBlock *block);      // 1008
  int SetExposureLimits(ExposureLimitsBlock *block);      // 1009
  int GetScanCounter(uint32_t *value);                    // 1010
  int GetCounter2(uint32_t *value);                       // 1011
  int GetCounter3(uint32_t *value);                       // 1012
  int ClearScanCounter();                                 // 1013
  int ClearCounter2();                                    // 1014
  int ClearCounter3();                                    // 1015
  int ClearCounter0();                                    // 1016
  int GetStoredModelCode(uint8_t *code);                  // 1017
  int SetStoredModelCode(uint16_t code);                  // 1018
  int LoadCalibrationFiles(CalibrationFileRequest *req);  // 1020
  int GetParamBlock(ParamBlock *block);                   // 1021
  int SetParamBlock10(const uint8_t *block);              // 1022
  int GetParamBlock10(uint8_t *block);                    // 1023
  int ReadTable128(uint16_t *value);                      // 1025
  int GetOptionWord(uint8_t *word);                       // 1026
  int SetOptionWord(uint16_t word);                       // 1027
  int SetScanCounter(uint32_t value);                     // 1030
  int RegisterAccess(void *request);                      // 1031
  int VendorF6();                                         // 1034
  int SetWordF5(uint16_t word);                           // 1035
  int SetFactoryParams(const uint16_t *values);           // 3001

  // Handlers of the variant libraries (ZM41QK in zm41qk/, ZT71 in zt71/): the codes ZK58
  // does not serve, and the ones whose block the variants read in another form.
  int FilmEject(const uint16_t *side);                   // 8
  int FilmMoveFrame(const uint16_t *directionAndCount);  // 9
  int FilmMoveStep(const uint16_t *directionAndSteps);   // 10
  int FilmMoveCheck(const uint16_t *direction);          // 11
  int GetFrameCount(int32_t *count);                     // 13
  int AutoFocus(const uint8_t *block);                   // 14
  int AutoExposure(uint16_t *balance);                   // 17
  int Reset();                                           // 36
  int GetHolderByte(int *value);                         // 37
  int SetFilmIndex(int32_t index);                       // 38
  int CancelScan();                                      // 45
  int ReadCalibrationInfo(void *data, int selector);     // 1002
  int DumpExposureLimits(ExposureLimitsBlock *block);    // 1009
  int SetVendorEE(uint8_t value);                        // 1024
  int VendorF4Off();                                     // 1028
  int VendorF4On();                                      // 1029
  int MotorMoveEx(const uint8_t *block);                 // 1032
  int SetWordF5Alt(uint16_t word);                       // 1033

  // Model log: appends one formatted line to the model log while logging is on. The
  // file is opened and closed for every write; a file that cannot be opened is skipped.
  void WriteModelLog(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  // Appends the scan parameter dump of a scan block's parameters to the model log.
  void DumpScanParameters(const uint8_t *params);

  // Line resampling above the optical resolution, with the weight table of this scan.
  void BuildResampleTable(uint32_t dpi, uint32_t width);
  void ResampleLines(uint32_t dpi, int colorMode, uint32_t width, uint32_t lines, const uint8_t *input,
                     uint8_t *output, const uint8_t **inputEnd);

  uint16_t ModelCode() const;

  // The recent-command list of the ZK58 dispatcher, newest first.
  uint32_t m_RecentCommands[3] = {0, 0, 0};

  // Members, with the defaults of the constructor.
  uint32_t m_bHasHwId = 0;
  uint32_t m_bLargeArea = 0;
  uint32_t m_bSmallArea = 0;
  uint32_t m_bHolderOption = 0;
  uint32_t m_bModeBit3 = 0;
  uint32_t m_bResample = 1;
  uint32_t m_bLogEnabled = 0;
  std::filesystem::path m_strLogFolder = "C:";
  uint8_t m_OptionMask = 0xF7;
  uint16_t m_AutoFocusStep = 1;
  uint16_t m_Balance[3] = {0, 0, 0};
  uint16_t m_ChannelValue[3] = {100, 100, 100};
  uint32_t m_bMultiExposure = 0;
  uint8_t m_TransferMode = 3;
  uint16_t m_ExposureSet[6] = {0, 0, 0, 0, 0, 0};
  float m_ChannelFactor[3] = {1.0f, 1.0f, 1.0f};
  uint16_t m_ScanWidth = 0;
  uint16_t m_ScanHeight = 0;
  uint16_t m_OpticalDpi = 3600;
  uint32_t m_ScanDpi = 0;
  uint32_t m_ColorMode = 0;
  uint32_t m_MultiSample = 1;
  uint32_t m_FrameLeft = 0, m_FrameTop = 0, m_FrameRight = 0, m_FrameBottom = 0;
  uint8_t m_ModeSelectPage[16] = {};
  uint8_t m_InquiryData[kInquiryDataSize] = {};
  // A word the driver stores for command 18 itself (the word of the transport a failed
  // open deleted, a calibration that failed on its data), and the transport's word when it
  // was stored: the variants' command 18 answers it until the transport records another
  // failure. Cleared by the next open.
  LastErrorCode m_StoredErrorWord = 0, m_TransportWordAtStore = 0;
  void StoreErrorWord(LastErrorCode word);
  // The variants' command 18: the stored word while it holds, else the transport's.
  LastErrorCode VariantErrorWord();
  uint8_t m_HostAdapter = 0;
  uint8_t m_Target = 0;
  HostBeginFunc m_HostBegin = nullptr;
  HostEndFunc m_HostEnd = nullptr;
  HostProgressFunc m_HostProgress = nullptr;
  uint32_t m_bInDminAlignment = 0;
  uint32_t m_bIRPass = 0;
  uint32_t m_bSeparateIR = 0;
  uint32_t m_bHostProcessing = 0;
  uint32_t m_bSplitIR = 0;
  uint32_t m_bMirrorFrame = 0;
  uint32_t m_bFixedBalance = 0;
  uint32_t m_bRawMode = 0;
  uint32_t m_bFourChannels = 0;
  uint32_t m_bPackedPixels = 0;
  uint32_t m_bCalBuffersReady = 0;
  uint8_t m_DeviceType = 0;
  uint8_t m_GainStartMode = 0;
  uint16_t m_CalLines = 0;
  uint16_t m_CalPixels = 0;
  uint16_t m_Exposure[3] = {0, 0, 0};
  uint16_t m_CalInfoByte = 0;
  float m_LineFactor[3] = {1.0f, 1.0f, 1.0f};
  uint32_t m_CalWord = 1967064;
  float m_CalScale = 755.127f;
  std::FILE *m_pLogFile = nullptr;
  std::filesystem::path m_LogPath;
  uint8_t m_StatusByte17 = 0;  // byte 17 of the last status record
  // The defect flags of the calibration pixels by holder type (135, 120) and channel, and
  // those of the pixels the scanner keeps in the image.
  std::vector<uint8_t> m_DefectMap135[3], m_DefectMap120[3], m_KeptDefectFlags[3];
  // The exposure record of command 1009 in its storing modes (5, 6 or 7).
  ExposureLimitsBlock m_StoredExposure = {};
  // The 120-film calibration log: its path, rebuilt before every write, and the file
  // while one write is in progress.
  std::filesystem::path m_120CalLogPath;
  std::FILE *m_p120CalLog = nullptr;
  // Host notification kinds (1 ready wait, 2 scan start, 3 image transfer) that have
  // begun and not ended, and the last percentage reported for kind 3.
  uint8_t m_HostKindActive[4] = {0, 0, 0, 0};
  int m_HostLastPercent = -1;
  // The line callback of the scan command in progress (null outside one), asked for the
  // cancel byte by the waits of its passes as well as after every image block.
  ScanLineCallback m_CancelPoll = nullptr;

  // Weight table of the current scan's resampling.
  ResampleTable m_ResampleTable;

  // ---- Request layer (scsirequest.cpp): every request carries m_HostAdapter and
  // m_Target and goes to the transport object m_Aspiemu; 1 on success, 0 on failure.
  int __WriteSCSICommand(const uint8_t cdb[6], const void *data, uint32_t length);
  int __ReadSCSICommand(const uint8_t cdb[6], void *buffer, uint32_t length);
  int SendSCSICommandNoData(const uint8_t cdb[6]);
  int InquiryScanner(uint8_t *inquiry);     // 164 bytes; 18 from the cache, 1 sent
  int __GetScannerStatus(uint8_t *status);  // 18-byte status record
  // A status record of `length` bytes (18 in the reference, 13 or 12 in the variants):
  // 100 ms, then the vendor status read.
  int ReadStatusRecord(uint8_t *status, uint32_t length);
  int __SetExpoTime(const uint16_t values[3]);                       // records of type 0x13, R, G, B
  int __SetHighlightShadow(const uint8_t values[3], uint8_t limit);  // type 0x14
  // A vendor or standard request of the command set with the length in bytes 2 to 4.
  int VendorRead(uint8_t opcode, uint8_t sub, void *buffer, uint32_t length);
  int VendorWrite(uint8_t opcode, uint8_t sub, const void *data, uint32_t length);
  int VendorNoData(uint8_t opcode, uint8_t sub, uint8_t byte4 = 0);
  // The variant libraries' inquiry at open: the data the transport cached (`get` fills
  // the block), or without the maker's signature, after `retryMs`, a fresh inquiry. False
  // when that fails too; the inquiry data is then cleared (no model is known).
  bool TakeOpenInquiry(void (*get)(InquiryBlock *block), uint32_t retryMs);
  // The variant libraries' open (command 5) up to the inquiry: the current transport is
  // deleted; an interface kind above 1 gives nullopt (the open ends with 0 at once, nothing
  // else touched); kind 1 gives 0; kind 0 opens a transport (kTransport.open), then takes
  // the addressing bytes and the transport's cached inquiry (TakeOpenInquiry). A device
  // open that does not give 1 or a failed inquiry gives 0 and deletes the transport,
  // storing its error word (StoreErrorWord).
  std::optional<int> OpenVariantDevice(ScannerDescriptor *desc);
  // The variant libraries' status read of command 21 (`length` bytes) with its retries:
  // after a failed read it waits 3000 ms; an error word of -1 ends the poll, 0 allows one
  // more read, the scanner becoming ready resets that allowance and reads again without
  // limit, any other word ends the poll. endsWithoutTransport: a library whose poll ends
  // at once, after that wait, when no transport is open (else the error word of 0 that no
  // transport gives allows the one more read). False when the poll ended without a record.
  bool PollStatusRecord(uint8_t *status, uint32_t length, bool endsWithoutTransport);
  // Byte 6 of the variant libraries' inquiry block: 29 with the firmware letter "F", else 27.
  static uint8_t InquiryFlagsByte(bool firmwareLetter);
  // The variant libraries' inquiry data of command 22: the cached copy, else a fresh
  // answer with its firmware revision behind the length byte, as the cache holds it.
  // False when the request failed (the sense stays for command 18).
  bool ReadInquiryData(uint8_t *data);
  // The variant libraries' descriptor after an open: vendor, product and revision text
  // (inquiry bytes 8 to 35) into the descriptor, and the firmware version its revision
  // digits give, with a thousandth added so that a version compared with "at least 1.03"
  // holds for "1.03" in single precision ("1.03" gives 1.031).
  float TakeDescriptorText(ScannerDescriptor *desc) const;
  // True when the stored model code (command 1017) is the new-DRAM code 3 and the inquiry
  // mode bits (byte 100) carry 0x20.
  bool HasNewDram();
  // The start of command 46 in the variant libraries: no folder, or an empty one, turns
  // the log off (never a file in the current folder); otherwise the log is on in `folder`
  // and, unless a log file is open, its path is the model's log file there. True when a
  // fresh log file is to be started.
  bool SetLogPath(const char *folder);
  // The model-group values that the inquiry sets (scannerdeviceopen.cpp).
  void ApplyModelSettings(uint16_t modelCode, uint8_t modeBits);
  // The 120-film holder area and calibration state after an inquiry (scannerdeviceopen.cpp).
  // altArea: the 135-holder width and height (inquiry bytes 108 to 111) to use.
  void Apply120Status(InquiryBlock *block, const uint8_t *altArea, bool runCheck);
  // Whether the stored 120-film calibration may still be used (calibrationcheck.cpp).
  int Is120CalibrationCurrent();

  // Focus position of the variant libraries (command 16 and their focus moves).
  uint16_t m_FocusPosition = 1;
  // ---- Host notifications of long operations (HostCallbackBlock): begin only when the
  // kind is not active, end only when it is, progress only while it is; kind 3 reports
  // a percentage only when it changed.
  void HostBegin(int kind);
  void HostEnd(int kind);
  void HostProgress(int kind, int value, int detail = 0);
  // Whether the program asked to cancel the scan in progress: its line callback is given a
  // chunk of no lines and answers with the cancel byte. False outside a scan command.
  bool CancelRequested();

  // ---- Holder and focus requests no command reaches, and the ready wait (zk58motion.cpp).
  // Waits for the lamp to warm up before a scan: 1 ready, 0 on a failure or after
  // kScannerReadyLongestMs of warming up.
  int WaitForScannerReady();
  int ResetHolder();
  int SelectFrame(uint16_t index);

  // ---- Exposure records (exposurerecords.cpp).
  int ReadExposureRecord(uint8_t reply[103]);
  // Writes the record for a scan: 53 bytes with the high and low exposure times of a
  // multi-exposure scan, else 29 bytes with the rest zeroed.
  int WriteExposureRecord(ExposureLimitsBlock *record);

  // ---- Scan set-up sequence (scansetup.cpp), in the order a pass runs it.
  // The calibration geometry of an entry type: lines, pixels and the info byte.
  int __GetCalibrationInfo(uint8_t type, uint16_t *lines, uint16_t *pixels, uint16_t *infoByte);
  // The frame in inches, converted to frame units, clamped to the holder, mirrored when
  // the scanner needs it, and sent; the out values are the ones sent.
  int __SetScanFrame(float left, float top, float right, float bottom, uint16_t *outLeft, uint16_t *outTop,
                     uint16_t *outRight, uint16_t *outBottom, uint32_t reverse);
  // The mode page, with the scan strategy of stage 1 run before it is sent.
  int __SetModeSelect(uint16_t resolution, uint8_t flagsByte4, uint8_t bitsPerSample, uint8_t channelByte,
                      uint8_t controlByte9, uint8_t optionByte10, uint8_t threshold, uint8_t filmByte14);
  // The control bits of the calibration pixels (0 = used in the image), handed to the
  // transport with the channel factors; keptCount gets the number of used pixels.
  int __GetControlBitList(uint8_t *bits, uint16_t pixelCount, uint16_t *keptCount, float factorR,
                          float factorG, float factorB);
  int __GetScanImageInfo(uint16_t *width, uint16_t *height, uint16_t *value14, uint32_t *lineDistance);
  // The 128-byte calibration geometry table (after its selector record); logSteps names
  // the requests in the 120-film calibration log.
  int ReadCalibrationTable(uint8_t table[128], bool logSteps);

  // ---- Scan strategy (scanstrategy.cpp): gains, integration times and the wait units
  // per line for a pass, written to the scanner. stage 1 for the mode select, 2 before
  // and 3 after the calibration read.
  int __ScanStratagy(int stage);

  // ---- Driver files (driverfiles.cpp).
  // Appends text to the 120-film calibration log (120-film models only); restart non-zero
  // empties the log first.
  void WriteLog(const char *text, int restart);
  void WriteInfoFile();
  void ReadInfoFile();

  // ---- Counting after a scan and the D-min frame test (status.cpp).
  void CountScan();
  // 1 when every sample of the first image is below threshold and the second image has
  // bright edges (not all of its columns leftmost and rightmost columns at most
  // edgeLimit); else 0. Both images are single-sample blocks of width x lines.
  int DminFrameCheck(const uint8_t *first, const uint8_t *second, uint32_t width, uint32_t lines, int type,
                     uint32_t threshold, double edgeLimit, uint32_t columns);

  // ---- Scan command and engines (scan.cpp, scanengines.cpp, multiexposure.cpp).
  // One pass over p's parameters (a scan block or its copy): set-up, calibration and the
  // read of the image into *image (width x height x 3 bytes, the caller frees it with
  // delete[]); calibrateOnly ends the pass after the calibration.
  int __ScanOneImage(ScanBlock *p, uint8_t modeByte, uint8_t **image, bool calibrateOnly);
  // The scan with the infrared pass, and the colour scan without it: the image goes to
  // p's line callback in chunks. 1 when the whole image was delivered.
  int DICEScanAndProcess(ScanBlock *p, int quiet, int modeByte);
  int fnScanImageData(ScanBlock *p, int modeByte);
  // The multi-exposure merge after the scan, and the dumps of the exposures.
  int MergeMultiExposureImage(uint8_t *infoRecord, int reverse, int useRawCopies);
  void DumpMultiExposureImages();
  // Carriage home (0xD2 with the value 2).
  int fnCCDGoHome();
  // Ends every active host notification kind (unless in the D-min alignment).
  void HostCloseOut();
  // The set-up and transfer shared by the two engines (scanengines.cpp).
  int RunScanEngine(ScanBlock *p, int quiet, int modeByte, bool infrared);
  // D-min alignment (calibration.cpp): a low-resolution strip of the film holder turned
  // into the colour balance of the film base; filmKind 4 black and white, else 2. The
  // strip's record starts from the scan's parameters. 0 only when the first status read
  // failed (outputs untouched), else 1 with the balance (the fallback when no strip
  // could be measured).
  int AutoDmin(uint16_t *red, uint16_t *green, uint16_t *blue, int filmKind, const ScanBlock &scan);

  // ---- Calibration passes and shading words (calibrationpasses.cpp). Each pass reads a
  // raw calibration block of `lines` line sets (R, G, B and I lines of a tag word and
  // `pixels` samples), splits it into the four caller-owned channel arrays of lines x
  // pixels samples and leaves the pass's correction words in row 0 of each; 1 on success,
  // 0 when the read failed or a channel came short of rows.
  int __DoUSBReadCalibrationData(uint8_t *buffer, uint8_t modeFlags, uint16_t lines, uint16_t pixels,
                                 int dark);
  int __DoDarkCalibration(uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels, uint16_t lines,
                          uint8_t modeFlags);
  int __DoCalibration(uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels, uint16_t lines,
                      uint8_t modeFlags);
  int __DoMiddleCalibration(uint16_t *r, uint16_t *g, uint16_t *b, uint16_t *i, uint16_t pixels,
                            uint16_t lines, uint8_t modeFlags);
  // Creates the named dumps of a pass in the log folder afresh while the log is on.
  void StartDumps(std::initializer_list<const char *> names);
  // The USB link timing of the last timed calibration read, and the link speed.
  uint32_t m_bTimingValid = 0;
  uint32_t m_bUsbHighSpeed = 0;
  // The light pass's shading gain per calibration pixel, by channel R, G, B, I.
  std::vector<float> m_ShadingGain[4];

  // ---- Defect-pixel map, dither and shading data (shadingdata.cpp).
  // The mean of every pixel column of three arrays of lines x pixels dark samples.
  void ComputeDarkColumnMeans(uint16_t lines, uint16_t pixels, const uint16_t *r, const uint16_t *g,
                              const uint16_t *b);
  // Replaces the defect map of the holder in use from the dark column means (and frees
  // them); the flags counted per channel go out.
  void BuildDefectMap(uint16_t *countR, uint16_t *countG, uint16_t *countB);
  // Calibration mode 18: the defect list of the map in use to the scanner.
  void SendDefectList();
  // Repairs the flagged dark pixels of one chunk of 16-bit lines in place.
  void DitherDefectPixels(ScanLineInfo *lineInfo, int fourChannels);
  std::vector<uint16_t> m_DarkColumnMean[3];
  // The dither's random seed: the current time unless set (for repeatable runs).
  std::optional<uint32_t> m_DitherSeed;
  // The channel arrays of the light, dark and middle passes (R, G, B, I, lines x pixels
  // each), kept between scans while m_bCalBuffersReady is set.
  std::vector<uint16_t> m_LightCalData[4], m_DarkCalData[4], m_MiddleCalData[4];
  // Retries of the control-bit step of the current scan.
  int m_ControlBitRetries = 0;
  // The film byte of the last mode select (0x10 positive, 0x20 negative, with the mode
  // byte in the low bits).
  uint8_t m_ModeSelect = 0;

  // Find state (commands 3 and 4); the variants walk interface kinds (0 USB; 1 and 2 find
  // nothing).
  uint32_t m_FindIndex = 0;
  int32_t m_InterfaceKind = 0;
  uint32_t m_bFindExhausted = 0;
};

// The multi-sample count of command 25 for a requested count: 1, 2, 4, 8 or 16 (0 counts
// as 1, anything above 16 as 16).
uint32_t MultiSampleCount(uint8_t samples);

// Name of the model log file for a model code.
const char *ModelLogFileName(uint16_t modelCode);

// Builds the served model-code list into buffer (command 24): the list cut to length,
// with an attached scanner's code put in when it is not among the first length codes.
void BuildModelCodeList(char *buffer, unsigned length, uint16_t attachedCode);

// Builds the 18 flag bytes of the function-information block.
void BuildFunctionFlags(uint16_t modelCode, const uint8_t *inquiry, uint32_t holderOption, uint8_t flags[18]);

// The ZK58 library's command set (dispatch.cpp).
extern const CommandTable<CScannerDevice> kZK58Commands;
