// The firmware update's decisions and its worker: which images a scanner takes, when an
// image is older than the scanner's firmware, how an image file is read, and the worker
// that hands the image to the driver under the scanner lock and waits while the scanner
// reprograms itself. The firmware dialog (tavrodialogupdatefw.h) only shows them.
#pragma once

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tavrothread.h"

class TavroScanner;

// The bytes of an image that the driver takes with command 7.
constexpr size_t kFirmwareImageLength = 65536;
constexpr size_t kFirmwareVersionOffset = 96;
constexpr size_t kFirmwareModelOffset = 112;
// The firmware dialog's end codes.
constexpr int kFirmwareWritten = 5100;
constexpr int kFirmwareNotWritten = 5101;

bool IsFirmwareGroupA(int model);
bool IsFirmwareGroupB(int model);
// Whether an image built for imageModel may go into a scanner of scannerModel, whose
// inquiry data has inquiryByte5 at offset 5.
bool IsFirmwareImageCompatible(int scannerModel, int imageModel, int inquiryByte5);
// Whether the image's version text (four characters: digit, point, two digits) is older
// than the scanner's firmware revision text; the point is not compared.
bool IsFirmwareImageOlder(const std::string &imageVersion, const std::string &scannerRevision);

// The first 64 KiB of an image, zero-padded. An image is never shorter: the driver writes
// and checksums all 64 KiB, so a short file would go into the scanner padded with zeros;
// only a model that takes the image by its path (FirmwareUpdateTakesPath) writes nothing
// from these bytes.
struct FirmwareImage {
  std::vector<uint8_t> data = std::vector<uint8_t>(kFirmwareImageLength, 0);
  std::string Version() const { return std::string(data.begin() + 96, data.begin() + 100); }
  int Model() const { return data[kFirmwareModelOffset]; }
  // False when there are fewer than 64 KiB of bytes (the rest left zero).
  bool Assign(const uint8_t *bytes, size_t size);
};
enum class FirmwareFileStatus { Ok, CannotOpen, TooShort };
// Reads the first 64 KiB of the file, zero-padded; TooShort when the file holds fewer.
FirmwareFileStatus ReadFirmwareImage(const std::filesystem::path &path, FirmwareImage &image);
// Whether the driver takes the image by its path (command 53) rather than its bytes.
bool FirmwareUpdateTakesPath(int model);
// The message of a file refused for holding fewer bytes than an image.
wxString FirmwareSizeErrorText(const wxString &path);

// How long the scanner needs after the command.
uint32_t FirmwareSettleMs(int model);

// What the worker and the dialog share.
struct FirmwareJob {
  std::atomic<uint8_t> done{0};
  std::atomic<uint8_t> result{0};
  std::atomic<int> progress{0};
};

// The worker: under the scanner lock it sets the scanner's firmware-updating flag and
// sends command 7 with the image (command 53 with the path for model 81), then waits
// the model's settle time (group A: the status poller, paused by the dialog, is resumed
// afterwards) and reports. Owned by the dialog and joined by its destructor.
class ThreadUpdateFW : public TavroThread {
 public:
  ThreadUpdateFW(TavroScanner &scanner, const FirmwareImage &image, const wxString &path, FirmwareJob &job);
  ~ThreadUpdateFW() override;
  void Entry() override;

 private:
  TavroScanner &m_scanner;
  FirmwareImage m_image;
  wxString m_path;
  FirmwareJob &m_job;
};

// The failure's log line: the driver's last error code (0 without a bound entry).
void LogFirmwareFailure(TavroScanner *scanner);

// The message for an image that cannot be read or is not for this scanner.
wxString FirmwareFileErrorText(const wxString &header, const wxString &path, const wxString &language,
                               const wxString &notFileText);
