// The update server's list of offered versions ("update.xml") and what the start-up
// update check makes of it, as pure functions over the document's text.
//
// The list comes from outside the program, so it is read defensively: a document over
// 1 MiB is refused whole, and an entry whose numbers or names are out of range (a
// version that is not a finite number below 1000, a size outside 1 to 2^31, a firmware
// size above 65536, a class with characters other than letters, digits, "_" and "-", a
// digest that is not 64 hexadecimal digits) is skipped. A missing attribute takes its
// default (0 or empty).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One "model" entry of the list.
struct UpdateEntry {
  int code = 0;
  float swVersion = 0;
  int swSubversion = 0;
  float fwVersion = 0;
  int64_t fileSize = 0;  // the software package's size
  std::string modelClass;
  std::string swSha256;
  int64_t fwFileSize = 0;
  std::string fwSha256;
};

// The largest firmware image the list may offer.
constexpr int64_t kFirmwareImageBytes = 65536;

// The entries that pass the checks, in document order. False (and no entries) when the
// document is over 1 MiB or does not parse.
bool ReadUpdateList(const std::string &document, std::vector<UpdateEntry> &entries);

// What the check compares against.
struct UpdateCheckInput {
  int modelCode = 0;
  float localSoftware = 0;  // 5.20, before the program's own sub-version is added
  float localFirmware = 0;
  bool customerQorv = false;  // the language's "Customer" text is "QORV"
};

// What the check found; the program's globals are set from it.
struct UpdateCheckResult {
  bool listLoaded = false;
  bool matched = false;     // an entry for the model was seen (the release notes are then read)
  float localSoftware = 0;  // raised by the sub-version once when an entry matched
  float newSoftware = 0;    // "sw_version" + "sw_subversion" / 10000
  int newSubversion = 0;
  float newFirmware = 0;
  int64_t packageSize = 0;
  std::string modelClass;
  std::string newVersionText;  // "%.2f.%02d"
  std::string swSha256;
  int64_t fwFileSize = 0;
  std::string fwSha256;
  bool softwareNewer = false;
  bool firmwareNewer = false;
};

// The program's own sub-version, counted in ten-thousandths of the version.
constexpr int kProgramSubversion = 80;

// The walk of the entries for the connected model: each matching entry is taken in turn
// until one is newer; the result holds the last one taken.
UpdateCheckResult ParseUpdateList(const std::string &document, const UpdateCheckInput &in);
