// What the image library needs of the main program's core: the program folder in narrow
// text, the large work buffers that the application reserves at start-up, the debug flag
// and the application log. The core fills this record once at start-up (and tests fill it
// with their own values); the library depends on nothing else of the core.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct DngExportRequest;

struct IPCoreServices {
  // Prefix of the model data folders and of LOAD_IMAGE.INI, ending with a slash.
  std::string programFolder = "./";

  // The large work buffers: LargeWorkBuffer (its upper half starts at
  // LargeWorkBuffer + kWorkBufferHalf) and WorkBuffer2 / WorkBuffer3.
  uint8_t *largeWorkBuffer = nullptr;
  size_t largeWorkBufferSize = 0;
  uint8_t *largeWorkBufferUpperHalf = nullptr;
  uint8_t *workBuffer2 = nullptr;
  size_t workBuffer2Size = 0;  // 0: the half size the core reserves (kWorkBufferHalf)
  uint8_t *workBuffer3 = nullptr;

  bool debugFlag = false;

  // Folder of the program's logs (the work folder); empty: the platform's work folder.
  std::string logFolder;

  // Globals of the pipeline that the film-term layer sets when a model is selected:
  // CurrentExposure (red, green, blue), StepCancel and the frame-setting dialog's
  // 256-entry byte table. Each points at a variable of the library until the core binds
  // its own.
  int *currentExposure;
  std::atomic<uint8_t> *stepCancel;
  uint8_t *frameSettingTable;

  // The raw steps' image geometry g_iImageWidth and g_iImageBits, read by the strip-wise
  // filters. Each points at a variable of the library until the pipeline binds its own.
  int *imageWidth;
  int *imageBits;

  IPCoreServices();

  // The image document's DNG writer (ExportDng): 0 when the DNG file and its rendering
  // were written, else the writer's error code. Until the writer is bound it is
  // DngWriterUnbound (ipexport.h).
  std::function<int(const DngExportRequest &)> exportDng;

  // The application log: (level, source name, line, text); level 1 error, 2 message.
  std::function<void(int, const char *, int, const char *)> writeLog;

  // A parameter file of the model holds a value that is no number or lies outside its
  // range (its default stands in): the core tells the person which file is damaged.
  std::function<void(const char *path)> damagedParameterFile;
};

// Sizes the core reserves: LargeWorkBuffer and each of the half-size buffers.
constexpr size_t kLargeWorkBufferSize = 0x1A400000;
constexpr size_t kWorkBufferHalf = 0xD200000;

// The one record of the program.
IPCoreServices &IPCore();

// The folder of the program's logs, ending with a separator.
std::string IPLogFolder();

// Writes one line to the application log when the core has bound it.
void IPWriteLog(int level, const char *source, int line, const char *text);
// A damaged value of the parameter file at path: the log line that says which key and
// which default stands in, then the core's damaged-file report when it has bound one.
void IPNoteDamagedParameter(const char *path, const char *logText);

// The in-place rewrites of raw files (the image operations' file forms, the curves, the
// orientation transforms) count the rewrites whose output could not be written, so that a
// caller running them over a scan can tell a full disk from an operation with nothing to do.
// Counts a failed write; called right after it, so that errno still tells why.
void IPNoteWriteFailure();
uint64_t IPWriteFailures();
// The error (errno) of the latest failed write of a raw file, these rewrites' or the
// program's raw steps' (which note theirs here too); 0 when it reported none.
void IPNoteWriteError(int error);
int IPLastWriteError();
