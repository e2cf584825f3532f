// The command protocol between the main program and every scanner driver library:
// the command codes of ScannerDeviceIO(int command, void *data), the data block of every
// command, the status and error words, and the model-code groups.
//
// Every block is a plain structure with 1-byte packing: no padding, little-endian
// integers, pointers of the process's width. The main program and the drivers it loads
// are built for the same pointer width; the offsets of both widths are checked at compile
// time below (the 32-bit ones by a -m32 compile of this header in the build).
#pragma once

#include <cstddef>
#include <cstdint>

// The one export of every driver library.
extern "C" {
typedef int (*ScannerDeviceIOFunc)(int command, void *data);
}

// ---------------------------------------------------------------------------------------
// Command codes. Some codes carry a second name where a driver variant serves the same
// code with another meaning.
enum ScannerCommand : int {
  ID_LoadLibrary = 1,
  ID_FreeLibrary = 2,
  ID_FindFirstScanner = 3,
  ID_FindNextScanner = 4,
  ID_OpenScanner = 5,
  ID_GetDriverVersion = 6,
  ID_UpdateFirmware = 7,
  ID_FilmEject = 8,
  ID_FilmMoveFrame = 9,
  ID_FilmMoveStep = 10,
  ID_FilmMoveCheck = 11,
  ID_GetFilmIndex = 12,
  ID_GetFrameCount = 13,
  ID_AutoFocus = 14,
  ID_GetFocusPosition = 15,
  ID_SetFocusPosition = 16,
  ID_AutoExposure = 17,
  ID_GetLastError = 18,
  ID_ScanLegacy = 19,
  ID_SetHostData = 20,
  ID_GetScannerStatus = 21,
  ID_GetInquiryData = 22,
  ID_AutoAlign = 23,
  ID_GetModelCodes = 24,
  ID_SetMultiSample = 25,
  ID_MoveHolderBack = 26,
  ID_DminAlignment = 27,
  ID_Scan = 32,
  ID_GetScanExposure = 33,
  ID_Reserved34 = 34,
  ID_GetFunctionInfo = 35,
  ID_Reset = 36,
  ID_GetHolderByte = 37,
  ID_SetFilmIndex = 38,
  ID_Reserved41 = 41,
  ID_SetMultiExposure = 45,
  ID_CancelScan = 45,
  ID_VendorE804 = 46,
  ID_SetLogFolder = 47,
  ID_SetWorkFolder = 48,
  ID_SetInfoBlock = 49,
  ID_GetInfoBlock = 50,
  ID_DoCalibration = 51,
  ID_GetHardwareFlag = 52,
  ID_UpdateFirmware2 = 53,
  ID_GetDefaultExposure = 63,
  ID_ScanDone = 64,
  ID_LampOff = 65,
  ID_SetFilmMono = 66,
  ID_MotorMove = 1001,
  ID_ReadCalibrationInfo = 1002,
  ID_FocusHome = 1003,
  ID_FocusGoto = 1004,
  ID_ReadShadingData = 1005,  // ZM41QK: the buffer takes 4 x P bytes (P the calibration pixels);
                              // HX: kHXShadingDataBytes
  ID_StartScanRaw = 1006,
  ID_CarriageHome = 1007,
  ID_GetExposureLimits = 1008,
  ID_SetExposureLimits = 1009,
  ID_DumpExposureLimits = 1009,
  ID_GetScanCounter = 1010,
  ID_GetCounter2 = 1011,
  ID_GetCounter3 = 1012,
  ID_ClearScanCounter = 1013,
  ID_ClearCounter2 = 1014,
  ID_ClearCounter3 = 1015,
  ID_ClearCounter0 = 1016,
  ID_GetStoredModelCode = 1017,
  ID_SetStoredModelCode = 1018,
  ID_ReadCalibrationInfo1 = 1019,
  ID_LoadCalibrationFiles = 1020,
  ID_GetParamBlock = 1021,
  ID_SetParamBlock10 = 1022,
  ID_GetParamBlock10 = 1023,
  ID_SetVendorEE = 1024,
  ID_ReadTable128 = 1025,
  ID_GetOptionWord = 1026,
  ID_SetOptionWord = 1027,
  ID_VendorF4Off = 1028,
  ID_VendorF4On = 1029,
  ID_SetScanCounter = 1030,
  ID_RegisterAccess = 1031,
  ID_MotorMoveEx = 1032,
  ID_SetWordF5Alt = 1033,
  ID_VendorF6 = 1034,
  ID_GetWordF6 = 1034,
  ID_SetWordF5 = 1035,
  ID_RefreshFwState = 1036,
  ID_SetNotifyCallback = 2000,
  ID_SetFactoryParams = 3001,
};

// Command 1005 of the HX line: one sensor line of 7200 pixels, 8-bit R, G, B, infrared.
constexpr size_t kHXShadingDataBytes = 7200 * 4;

// ---------------------------------------------------------------------------------------
// Status and error words.

// The error word of command 18. Older line: sense key << 16 | ASC << 8 | ASCQ.
typedef uint32_t LastErrorCode;

constexpr LastErrorCode MakeSenseError(uint8_t key, uint8_t asc, uint8_t ascq) {
  return (uint32_t(key) << 16) | (uint32_t(asc) << 8) | ascq;
}

constexpr LastErrorCode kErrBecomingReady = 0x20401;  // not ready, becoming ready
// The older-line transports' words of a scanner BUSY past the drivers' longest wait, and
// of a device that stopped answering or a transfer that failed.
constexpr LastErrorCode kErrBusyTooLong = 0x20400;
constexpr LastErrorCode kErrDeviceFailed = 0x40800;
// The older-line transports' words of a request whose exchange with the scanner went wrong
// without sense data: a phase byte the request did not expect (aborted command, data phase
// error), and a status byte other than GOOD, CHECK CONDITION and BUSY (hardware error,
// internal target failure, which is also the scanner's own sense for an internal fault).
constexpr LastErrorCode kErrWrongPhase = 0xB4B00;
constexpr LastErrorCode kErrInternalFault = 0x44400;
constexpr LastErrorCode kErrLampFailure = 0x46000;  // hardware error, lamp failure
constexpr LastErrorCode kErr68200 = 0x68200;
constexpr LastErrorCode kErrNoHolder = 0x92001;  // scan found no film holder
constexpr LastErrorCode kErrNoHolder2 = 0x93001;
// The older-line drivers' own word: a calibration failed on the data the scanner sent.
constexpr LastErrorCode kErrCalibrationFailed = 0x94001;
constexpr LastErrorCode kErrFilmTrayFirst = 0x98083;  // 0x98083 .. 0x98086: film or tray
constexpr LastErrorCode kErrFilmStuck = kErrFilmTrayFirst;
constexpr LastErrorCode kErrFilmStuck2 = 0x98084;
constexpr LastErrorCode kErrTrayCoverOpen = 0x98085;
constexpr LastErrorCode kErrFilmTrayLast = 0x98086;
constexpr LastErrorCode kErrFilmStuck3 = kErrFilmTrayLast;
constexpr LastErrorCode kErrCarriageMove1 = 0x98100;
constexpr LastErrorCode kErrCarriageMove2 = 0x98101;
constexpr LastErrorCode kErrScanAborted = 0xB0006;  // after a successful scan abort
// A find that met a scanner whose model the library does not serve (illegal request,
// logical unit not supported): the drivers' own word, for the main program's cause.
constexpr LastErrorCode kErrModelNotServed = 0x52500;

// Initialisation status codes of the HX line, answered by command 18 after an open.
constexpr LastErrorCode kInitLightTooBright = 0x100001;
constexpr LastErrorCode kInitLightTooDark = 0x100002;
constexpr LastErrorCode kInitDumpRegister = 0x100003;
constexpr LastErrorCode kInitRegisterReadWrite = 0x100004;
constexpr LastErrorCode kInitCcdEeprom = 0x100005;
constexpr LastErrorCode kInitAfeRegister = 0x100006;
constexpr LastErrorCode kInitDramTest = 0x100007;

// Status bits of ScannerStatusBlock::status (command 21).
constexpr uint32_t kStatusReady = 0x01;
constexpr uint32_t kStatusHolderPresent = 0x02;
constexpr uint32_t kStatusHolderInPlace = 0x04;
constexpr uint32_t kStatusAnswered = 0x08;
constexpr uint32_t kStatusLastFrame = 0x10;
constexpr uint32_t kStatusState = 0x20;  // HX line only
constexpr uint32_t kStatusNew120Holder = 0x40;
constexpr uint32_t kStatusNeedsCalibration = 0x80;
constexpr uint32_t kStatusButtonsFirst = 0x200;  // 0x200 .. 0x1000: HX buttons
constexpr uint32_t kStatusButtonsLast = 0x1000;

// Option bits of ScanBlock::flags.
constexpr uint32_t kScanNoInfrared = 0x01;
constexpr uint32_t kScanFailIfNoScan1 = 0x02;
constexpr uint32_t kScanMultiExposureSet = 0x04;
constexpr uint32_t kScanDminAlignment = 0x08;
constexpr uint32_t kScanWithInfrared = 0x20;
constexpr uint32_t kScanFailIfNoScan2 = 0x40;
constexpr uint32_t kScanSingleColourPass = 0x400;

// Colour modes of ScanBlock::colorMode and ScanLineInfo::colorMode.
constexpr int kColorGrey8 = 2;
constexpr int kColorRGB8 = 3;
constexpr int kColorGrey16 = 6;
constexpr int kColorRGB16 = 7;
constexpr int kColorRGBI8 = 8;
constexpr int kColorRGBI16 = 12;

// Kinds of the host callbacks (HostCallbackBlock).
constexpr int kHostKindReadyWait = 1;
constexpr int kHostKindScanStart = 2;
constexpr int kHostKindTransfer = 3;

// ---------------------------------------------------------------------------------------
// Model codes.

namespace tavro::models {

// The 120-film models: "<", "=", "@", "B", "C", "V".
constexpr bool Is120Film(unsigned code) {
  return code == 60 || code == 61 || code == 64 || code == 66 || code == 67 || code == 86;
}
// The 5000-dpi models: "F", "G", "M", "T", "Z".
constexpr bool Is5000Dpi(unsigned code) {
  return code == 70 || code == 71 || code == 77 || code == 84 || code == 90;
}
// Optical resolution by model code; every other code scans at 3600 dpi.
constexpr unsigned OpticalDpi(unsigned code) {
  return Is120Film(code) ? 3200 : Is5000Dpi(code) ? 5000 : 3600;
}

// Model codes the reference driver serves, in the order of its list (command 24).
constexpr char kReferenceServed[] = "\\ZVTSRMGFCBA@=<60.";
// Model codes the main program accepts (ScannerDescriptor::acceptedModels).
constexpr char kProgramAccepted[] = ",-./0123456:<=@ABCFGHLQUWXYZ[\\]^_abc";

static_assert(sizeof(kReferenceServed) == 19, "18 served codes and a terminator");
static_assert(sizeof(kProgramAccepted) == 37, "36 accepted codes and a terminator");

}  // namespace tavro::models

// ---------------------------------------------------------------------------------------
// Data blocks.

#pragma pack(push, 1)

// Commands 3, 4, 5.
struct ScannerDescriptor {
  char vendor[8];              // out: not terminated
  char product[16];            // out
  char revision[4];            // out
  const char *acceptedModels;  // in: zero-terminated model-code characters
  uint8_t noDevice;            // out: 1 = no (further) scanner
  uint8_t hostAdapter;         // out: always 0
  uint8_t deviceIndex;         // out: n of the device file (0 to 127)
  char16_t devicePath[15];     // out: device file name, terminated
};

// Command 6. The caller may pass a larger block (the main program passes 12 bytes).
struct DriverVersionRequest {
  int32_t which;       // in: 1 firmware revision, 2 driver version
  char text[4];        // out
  int32_t terminator;  // out: 0
};
constexpr int32_t kVersionFirmware = 1;
constexpr int32_t kVersionDriver = 2;

// Command 22: byte 0 is the caller's length, bytes 1 to 164 the scanner's inquiry data
// (inquiry byte n is block byte n + 1), bytes 133 to 172 the resolution list.
struct InquiryBlock {
  uint8_t length;  // in: 173
  uint8_t deviceType;
  uint8_t reserved2[4];
  uint8_t inquiryFlags;  // 29 when inquiry byte 144 is 'F', else 27
  uint8_t reserved7[2];
  char vendor[8];
  char product[16];
  char revision[4];
  uint16_t baseResolution;
  uint8_t reserved39[2];
  uint16_t maxWidth;
  uint16_t maxHeight;
  uint8_t capabilities1;  // bit 4: function-info byte 6
  uint8_t reserved46[5];
  uint8_t capabilities2;  // bit 2: infrared channel present
  uint8_t reserved52[45];
  char firmwareRevision[4];
  uint8_t modeBits;
  uint8_t reserved102[7];
  uint16_t altWidth;
  uint16_t altHeight;
  uint16_t largeWidth;
  uint16_t largeHeight;
  uint16_t modelCode;
  uint8_t reserved119[2];
  char makerSignature[3];  // "ZEL" on the maker's scanners
  uint8_t reserved124[9];
  uint16_t resolutions[20];  // out: ascending, ended by 0
};
constexpr uint8_t kInquiryBlockLength = 173;
constexpr size_t kInquiryDataSize = 164;

// Command 35: byte 0 is the caller's length (19), bytes 1 to 18 the driver's flags.
struct FunctionInfoBlock {
  uint8_t length;
  uint8_t flags[18];
};
constexpr uint8_t kFunctionInfoLength = 19;

// Command 21.
struct ScannerStatusBlock {
  uint32_t request;  // in: the bits asked for
  uint32_t status;   // out
};

// Command 20.
extern "C" {
typedef void (*HostBeginFunc)(int kind);
typedef void (*HostEndFunc)(int kind);
typedef void (*HostProgressFunc)(int kind, int value, int detail);
}
struct HostCallbackBlock {
  HostBeginFunc begin;
  HostEndFunc end;
  HostProgressFunc progress;
};

// Command 24.
struct ModelCodeListRequest {
  char *buffer;    // out: model-code characters
  uint8_t length;  // in: size of the buffer
};

// One chunk of image lines handed to ScanBlock::lineCallback.
struct ScanLineInfo {
  uint32_t dpi;
  uint32_t colorMode;  // 3, 7, 8 or 12
  uint32_t width;      // pixels per line
  uint32_t height;     // lines of the whole image
  uint32_t status;     // 1 = the image arrives in reverse line order
  uint32_t lines;      // lines in this chunk; 0 = cancel poll only
  uint8_t cancel;      // written by the callback: 1 = cancel the scan
  uint8_t lastChunk;   // 1 on the final chunk
  uint8_t *data;       // lines x width pixels, valid during the call only
};

extern "C" {
typedef void (*ScanLineCallback)(ScanLineInfo *info);
}

// Command 32; command 19 carries the block without its first four bytes.
struct ScanBlock {
  uint32_t flags;  // kScan* option bits
  int32_t dpi;
  float left;  // scan frame in inches
  float top;
  float right;
  float bottom;
  int32_t colorMode;
  uint16_t colorBalance[3];  // in/out, percent
  uint16_t highlight[3];
  uint16_t *lut[3];  // tone tables; not read by the older line's drivers
  uint8_t shadow[3];
  uint8_t imageQuality;
  uint8_t filmType;
  uint8_t mediaType;  // 16 positive, 32 negative, 48 black and white
  uint8_t calibrationEnable;
  uint8_t threshold;
  ScanLineCallback lineCallback;
  int32_t chunkLines;  // at most 255 lines per chunk
  uint8_t singleSample;
  uint8_t fixedBalance;
  uint16_t highExposure[3];
  uint16_t lowExposure[3];
  uint8_t driverMultiExposure;
  uint8_t modelOption;
  uint8_t infoRecord[141];
  uint8_t labScanSelect;
  uint16_t gainFactor[3];
};
// The scan parameters the engines work on: the scan block from offset 4.
constexpr size_t kScanParamsOffset = 4;
constexpr size_t kScanParamsSize = sizeof(ScanBlock) - kScanParamsOffset;

// The host's reserve behind the scan block. The host keeps 943 bytes for the block and the
// bytes after it as the 32-bit build lays them out, the block's 232 bytes and a tail of
// 711; the reserve is that tail on every build, right behind the block, so each of its
// bytes lies at the same distance behind the block's end whatever the pointers' width.
// The HX driver reads its first three bytes (HXScanBlock); the older line's drivers read
// none of it. Offsets are into the reserve; the comments give the 32-bit block byte.
constexpr size_t kScanBlockSize32 = 232;
constexpr size_t kScanReserveSize = 943 - kScanBlockSize32;
constexpr size_t kScanReservePreviewMarker = 232 - kScanBlockSize32;  // the HX hold marker
constexpr size_t kScanReservePassKind = 233 - kScanBlockSize32;
constexpr size_t kScanReserveExposureSet = 234 - kScanBlockSize32;      // 1 normal, 2 high, 3 low
constexpr size_t kScanReserveDriverResamples = 940 - kScanBlockSize32;  // 0: the host resamples

// Commands 1008 and 1009: the scanner's exposure record.
struct ExposureLimitsBlock {
  uint16_t integrationTimeLow[3];
  uint8_t adcSetting[3];
  uint8_t reserved1[3];
  uint8_t gainIndex[3];
  uint8_t mode;
  uint16_t minIntegrationTime;
  uint16_t irIntegrationTime;
  uint8_t irAdcSetting;
  uint8_t reserved2;
  uint8_t irGainIndex;
  uint16_t integrationTimeHigh[3];
  uint32_t highExposureTime[3];
  uint32_t lowExposureTime[3];
};
// Bytes of the record that travel without the multi-exposure times.
constexpr size_t kExposureRecordShort = 29;

// Command 1021: the first 23 bytes of the exposure record.
struct ParamBlock {
  uint16_t integrationTimeLow[3];
  uint8_t adcSetting[3];
  uint8_t reserved1[3];
  uint8_t gainIndex[3];
  uint8_t mode;
  uint16_t minIntegrationTime;
  uint16_t irIntegrationTime;
  uint8_t irAdcSetting;
  uint8_t reserved2;
  uint8_t irGainIndex;
};

// Command 1001.
struct MotorMoveBlock {
  int16_t first;
  int16_t second;
  uint8_t unused[2];
  uint8_t kind;  // 0 to 3
};

// Command 7: the firmware request.
struct FirmwareRequest {
  uint8_t unused[512];
  uint8_t image[0xFE00];  // the checksum is stored inside it at block offset 0xFFF0
};
constexpr size_t kFirmwareImageOffset = 512;
constexpr size_t kFirmwareImageSize = 0xFE00;
constexpr size_t kFirmwareChecksumOffset = 0xFFF0;

// Command 1020: dark samples supplied by the host.
struct CalibrationFileRequest {
  uint16_t lines;
  uint16_t pixels;
  uint16_t *samples[3];  // R, G, B: lines x pixels each, line after line
  uint16_t flagged[3];   // out: flagged pixels per channel
};

// Blocks the main program sends to the HX line (the older line ignores them).
struct FilmEjectBlock {  // command 8
  uint16_t side;         // 1 = left
};
struct FilmMoveFrameBlock {  // command 9
  uint16_t direction;        // 1 previous, 2 next
  uint16_t count;
  uint8_t flag;
};
struct FilmMoveStepBlock {  // command 10
  uint16_t direction;
  uint16_t steps;
};
struct AutoFocusBlock {  // command 14
  float x;
  float y;
  uint8_t filmCode;  // 16 positive, 32 otherwise
};

extern "C" {
typedef void (*NotifyCallback)(int *event);  // command 2000
}
constexpr int kNotifyRemoveSlide = 1;

// Sizes of the small fixed blocks.
constexpr size_t kInfoBlockSize = 14;     // commands 49, 50
constexpr size_t kParamBlock10Size = 10;  // commands 1022, 1023

#pragma pack(pop)

// ---------------------------------------------------------------------------------------
// Layout checks. Offsets that depend on the pointer width are checked for both widths.

#define TAVRO_CHECK_OFFSET(type, field, off64, off32)                               \
  static_assert(offsetof(type, field) == (sizeof(void *) == 8 ? (off64) : (off32)), \
                #type "::" #field " offset")
#define TAVRO_CHECK_SIZE(type, size64, size32) \
  static_assert(sizeof(type) == (sizeof(void *) == 8 ? (size64) : (size32)), #type " size")

static_assert(sizeof(void *) == 8 || sizeof(void *) == 4, "pointer width");

TAVRO_CHECK_SIZE(ScannerDescriptor, 69, 65);
TAVRO_CHECK_OFFSET(ScannerDescriptor, product, 8, 8);
TAVRO_CHECK_OFFSET(ScannerDescriptor, revision, 24, 24);
TAVRO_CHECK_OFFSET(ScannerDescriptor, acceptedModels, 28, 28);
TAVRO_CHECK_OFFSET(ScannerDescriptor, noDevice, 36, 32);
TAVRO_CHECK_OFFSET(ScannerDescriptor, hostAdapter, 37, 33);
TAVRO_CHECK_OFFSET(ScannerDescriptor, deviceIndex, 38, 34);
TAVRO_CHECK_OFFSET(ScannerDescriptor, devicePath, 39, 35);

TAVRO_CHECK_SIZE(DriverVersionRequest, 12, 12);
TAVRO_CHECK_OFFSET(DriverVersionRequest, text, 4, 4);
TAVRO_CHECK_OFFSET(DriverVersionRequest, terminator, 8, 8);

TAVRO_CHECK_SIZE(InquiryBlock, 173, 173);
TAVRO_CHECK_OFFSET(InquiryBlock, deviceType, 1, 1);
TAVRO_CHECK_OFFSET(InquiryBlock, inquiryFlags, 6, 6);
TAVRO_CHECK_OFFSET(InquiryBlock, vendor, 9, 9);
TAVRO_CHECK_OFFSET(InquiryBlock, product, 17, 17);
TAVRO_CHECK_OFFSET(InquiryBlock, revision, 33, 33);
TAVRO_CHECK_OFFSET(InquiryBlock, baseResolution, 37, 37);
TAVRO_CHECK_OFFSET(InquiryBlock, maxWidth, 41, 41);
TAVRO_CHECK_OFFSET(InquiryBlock, maxHeight, 43, 43);
TAVRO_CHECK_OFFSET(InquiryBlock, capabilities1, 45, 45);
TAVRO_CHECK_OFFSET(InquiryBlock, capabilities2, 51, 51);
TAVRO_CHECK_OFFSET(InquiryBlock, firmwareRevision, 97, 97);
TAVRO_CHECK_OFFSET(InquiryBlock, modeBits, 101, 101);
TAVRO_CHECK_OFFSET(InquiryBlock, altWidth, 109, 109);
TAVRO_CHECK_OFFSET(InquiryBlock, altHeight, 111, 111);
TAVRO_CHECK_OFFSET(InquiryBlock, largeWidth, 113, 113);
TAVRO_CHECK_OFFSET(InquiryBlock, largeHeight, 115, 115);
TAVRO_CHECK_OFFSET(InquiryBlock, modelCode, 117, 117);
TAVRO_CHECK_OFFSET(InquiryBlock, makerSignature, 121, 121);
TAVRO_CHECK_OFFSET(InquiryBlock, resolutions, 133, 133);

TAVRO_CHECK_SIZE(FunctionInfoBlock, 19, 19);
TAVRO_CHECK_SIZE(ScannerStatusBlock, 8, 8);
TAVRO_CHECK_OFFSET(ScannerStatusBlock, status, 4, 4);

TAVRO_CHECK_SIZE(HostCallbackBlock, 24, 12);
TAVRO_CHECK_OFFSET(HostCallbackBlock, end, 8, 4);
TAVRO_CHECK_OFFSET(HostCallbackBlock, progress, 16, 8);

TAVRO_CHECK_SIZE(ModelCodeListRequest, 9, 5);
TAVRO_CHECK_OFFSET(ModelCodeListRequest, length, 8, 4);

TAVRO_CHECK_SIZE(ScanLineInfo, 34, 30);
TAVRO_CHECK_OFFSET(ScanLineInfo, colorMode, 4, 4);
TAVRO_CHECK_OFFSET(ScanLineInfo, width, 8, 8);
TAVRO_CHECK_OFFSET(ScanLineInfo, height, 12, 12);
TAVRO_CHECK_OFFSET(ScanLineInfo, status, 16, 16);
TAVRO_CHECK_OFFSET(ScanLineInfo, lines, 20, 20);
TAVRO_CHECK_OFFSET(ScanLineInfo, cancel, 24, 24);
TAVRO_CHECK_OFFSET(ScanLineInfo, lastChunk, 25, 25);
TAVRO_CHECK_OFFSET(ScanLineInfo, data, 26, 26);

TAVRO_CHECK_SIZE(ScanBlock, 248, 232);
TAVRO_CHECK_OFFSET(ScanBlock, dpi, 4, 4);
TAVRO_CHECK_OFFSET(ScanBlock, left, 8, 8);
TAVRO_CHECK_OFFSET(ScanBlock, top, 12, 12);
TAVRO_CHECK_OFFSET(ScanBlock, right, 16, 16);
TAVRO_CHECK_OFFSET(ScanBlock, bottom, 20, 20);
TAVRO_CHECK_OFFSET(ScanBlock, colorMode, 24, 24);
TAVRO_CHECK_OFFSET(ScanBlock, colorBalance, 28, 28);
TAVRO_CHECK_OFFSET(ScanBlock, highlight, 34, 34);
TAVRO_CHECK_OFFSET(ScanBlock, lut, 40, 40);
TAVRO_CHECK_OFFSET(ScanBlock, shadow, 64, 52);
TAVRO_CHECK_OFFSET(ScanBlock, imageQuality, 67, 55);
TAVRO_CHECK_OFFSET(ScanBlock, filmType, 68, 56);
TAVRO_CHECK_OFFSET(ScanBlock, mediaType, 69, 57);
TAVRO_CHECK_OFFSET(ScanBlock, calibrationEnable, 70, 58);
TAVRO_CHECK_OFFSET(ScanBlock, threshold, 71, 59);
TAVRO_CHECK_OFFSET(ScanBlock, lineCallback, 72, 60);
TAVRO_CHECK_OFFSET(ScanBlock, chunkLines, 80, 64);
TAVRO_CHECK_OFFSET(ScanBlock, singleSample, 84, 68);
TAVRO_CHECK_OFFSET(ScanBlock, fixedBalance, 85, 69);
TAVRO_CHECK_OFFSET(ScanBlock, highExposure, 86, 70);
TAVRO_CHECK_OFFSET(ScanBlock, lowExposure, 92, 76);
TAVRO_CHECK_OFFSET(ScanBlock, driverMultiExposure, 98, 82);
TAVRO_CHECK_OFFSET(ScanBlock, modelOption, 99, 83);
TAVRO_CHECK_OFFSET(ScanBlock, infoRecord, 100, 84);
TAVRO_CHECK_OFFSET(ScanBlock, labScanSelect, 241, 225);
TAVRO_CHECK_OFFSET(ScanBlock, gainFactor, 242, 226);
static_assert(kScanParamsSize == (sizeof(void *) == 8 ? 244 : 228), "scan parameters size");
static_assert(sizeof(void *) == 8 || sizeof(ScanBlock) == kScanBlockSize32, "the reserve is the 32-bit tail");
static_assert(kScanReserveDriverResamples < kScanReserveSize, "the reserve holds its bytes");

TAVRO_CHECK_SIZE(ExposureLimitsBlock, 53, 53);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, adcSetting, 6, 6);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, reserved1, 9, 9);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, gainIndex, 12, 12);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, mode, 15, 15);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, minIntegrationTime, 16, 16);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, irIntegrationTime, 18, 18);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, irAdcSetting, 20, 20);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, reserved2, 21, 21);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, irGainIndex, 22, 22);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, integrationTimeHigh, 23, 23);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, highExposureTime, 29, 29);
TAVRO_CHECK_OFFSET(ExposureLimitsBlock, lowExposureTime, 41, 41);

TAVRO_CHECK_SIZE(ParamBlock, 23, 23);
TAVRO_CHECK_OFFSET(ParamBlock, irGainIndex, 22, 22);

TAVRO_CHECK_SIZE(MotorMoveBlock, 7, 7);
TAVRO_CHECK_OFFSET(MotorMoveBlock, second, 2, 2);
TAVRO_CHECK_OFFSET(MotorMoveBlock, kind, 6, 6);

TAVRO_CHECK_SIZE(FirmwareRequest, 65536, 65536);
TAVRO_CHECK_OFFSET(FirmwareRequest, image, 512, 512);

TAVRO_CHECK_SIZE(CalibrationFileRequest, 34, 22);
TAVRO_CHECK_OFFSET(CalibrationFileRequest, pixels, 2, 2);
TAVRO_CHECK_OFFSET(CalibrationFileRequest, samples, 4, 4);
TAVRO_CHECK_OFFSET(CalibrationFileRequest, flagged, 28, 16);

TAVRO_CHECK_SIZE(FilmEjectBlock, 2, 2);
TAVRO_CHECK_SIZE(FilmMoveFrameBlock, 5, 5);
TAVRO_CHECK_SIZE(FilmMoveStepBlock, 4, 4);
TAVRO_CHECK_SIZE(AutoFocusBlock, 9, 9);
TAVRO_CHECK_OFFSET(AutoFocusBlock, filmCode, 8, 8);

#undef TAVRO_CHECK_OFFSET
#undef TAVRO_CHECK_SIZE
