// The firmware update's decisions and its worker (see firmwareupdate.h).
#include "firmwareupdate.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "clock.h"
#include "scannerio.h"
#include "tavrolog.h"
#include "tavroscanner.h"

namespace {
constexpr int kModelPathUpdate = 81;
constexpr int kInquirySharedImages = 27;
constexpr uint32_t kSettlePathModelMs = 120000;
constexpr uint32_t kSettleGroupAMs = 35000;
constexpr uint32_t kSettleOtherMs = 20000;
constexpr int kPollerRun = 1;

bool In(int m, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), m) != set.end();
}
}  // namespace

bool IsFirmwareGroupA(int model) {
  return In(model, {60, 61, 64, 66, 67});
}

bool IsFirmwareGroupB(int model) {
  return In(model, {70, 71, 90});
}

bool IsFirmwareImageCompatible(int m, int i, int inquiryByte5) {
  // Within either group the images are interchangeable whatever the inquiry byte says.
  if (IsFirmwareGroupA(m) && IsFirmwareGroupA(i)) return true;
  if (IsFirmwareGroupB(m) && IsFirmwareGroupB(i)) return true;
  // Model 81 accepts an image of any model number; other scanners accept their own number here.
  if (m == kModelPathUpdate || i == m) return true;
  if (inquiryByte5 != kInquirySharedImages) return false;
  // These pairings need inquiry byte 27. They are not all symmetric: scanner 86 takes an image for
  // 64, but scanner 64 does not take one for 86.
  return (In(m, {46, 48}) && In(i, {46, 48})) || (In(m, {54, 65}) && In(i, {54, 65})) ||
         (In(m, {60, 61, 64, 66, 67, 86}) && IsFirmwareGroupA(i)) ||
         (In(m, {70, 71, 90}) && IsFirmwareGroupB(i));
}

bool IsFirmwareImageOlder(const std::string &image, const std::string &scanner) {
  auto at = [](const std::string &s, size_t i) -> unsigned char {
    // A missing character reads as 0 and so sorts before any digit, which lets short texts be
    // compared without reading past their end.
    if (i >= s.size()) return 0;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    return c < 0x80 ? c : '_';
  };
  // The first differing position decides: "1.20" against "1.15" differs at index 2, where '2' is
  // above '1', so the image is not older. Equal texts are not older either.
  for (size_t i : {0u, 2u, 3u}) {
    const unsigned char v = at(image, i), f = at(scanner, i);
    if (v != f) return v < f;
  }
  return false;
}

bool FirmwareImage::Assign(const uint8_t *bytes, size_t size) {
  // Cleared first so that a short input leaves no bytes of an earlier image behind it.
  std::fill(data.begin(), data.end(), 0);
  std::memcpy(data.data(), bytes, std::min(size, kFirmwareImageLength));
  return size >= kFirmwareImageLength;
}

FirmwareFileStatus ReadFirmwareImage(const std::filesystem::path &path, FirmwareImage &image) {
  std::fill(image.data.begin(), image.data.end(), 0);
  std::ifstream in(path, std::ios::binary);
  if (!in) return FirmwareFileStatus::CannotOpen;
  in.read(reinterpret_cast<char *>(image.data.data()), static_cast<std::streamsize>(kFirmwareImageLength));
  // A short read also puts the stream in a failed state, so the byte count is what tells how much
  // arrived. The bytes read stay in the image.
  if (static_cast<size_t>(in.gcount()) < kFirmwareImageLength) {
    TAVRO_LOGF(1, "firmware file %s holds %lld bytes, fewer than an image", path.string().c_str(),
               static_cast<long long>(in.gcount()));
    return FirmwareFileStatus::TooShort;
  }
  return FirmwareFileStatus::Ok;
}

bool FirmwareUpdateTakesPath(int model) {
  return model == kModelPathUpdate;
}

wxString FirmwareSizeErrorText(const wxString &path) {
  return "File Size Error :\nThe firmware file " + path + " holds fewer than the " +
         wxString::Format("%zu", kFirmwareImageLength) + " bytes of a firmware image.";
}

uint32_t FirmwareSettleMs(int model) {
  if (model == kModelPathUpdate) return kSettlePathModelMs;
  if (IsFirmwareGroupA(model)) return kSettleGroupAMs;
  return kSettleOtherMs;
}

// The image and path are copied into the worker, but the scanner and job are held by reference and
// must outlive the thread.
ThreadUpdateFW::ThreadUpdateFW(TavroScanner &scanner, const FirmwareImage &image, const wxString &path,
                               FirmwareJob &job)
    : m_scanner(scanner), m_image(image), m_path(path), m_job(job) {}

ThreadUpdateFW::~ThreadUpdateFW() {
  // Joining here keeps m_image and m_path alive until Entry has returned, as members are destroyed
  // only after this body.
  Join();
}

void ThreadUpdateFW::Entry() {
  const std::string narrow = ToNarrowPath(m_path);
  const int model = m_scanner.GetModelCode();
  bool result = false;
  {
    // The block ends the lock before the settle wait, so the lock is not held while the thread
    // sleeps.
    TavroScannerAutoLock lock(&m_scanner);
    m_scanner.m_bFwUpdating = 1;
    // Without a bound entry nothing is sent and the result stays 0, yet the wait and the final
    // report still take place.
    if (m_scanner.m_pFunc) {
      if (FirmwareUpdateTakesPath(model))
        result = m_scanner.Send(ID_UpdateFirmware2, const_cast<char *>(narrow.c_str()));
      else
        result = m_scanner.Send(ID_UpdateFirmware, m_image.data.data());
    }
  }
  m_job.result = result ? 1 : 0;
  tavro::clock::SleepMs(FirmwareSettleMs(model));
  if (IsFirmwareGroupA(model)) m_scanner.m_nPollState = kPollerRun;
  m_job.progress = 100;
  // Set last, so a reader that sees done also sees the final result and progress.
  m_job.done = 1;
}

void LogFirmwareFailure(TavroScanner *scanner) {
  const uint32_t code = scanner ? scanner->GetLastError() : 0;
  WriteLogF(1, "tavrodialogupdatefw", 250, "Error Code = %d", static_cast<int>(code));
}

wxString FirmwareFileErrorText(const wxString &header, const wxString &path, const wxString &language,
                               const wxString &notFileText) {
  // For these two languages the path goes in front of the text; for others it replaces the first
  // "%s" in it.
  if (language == "Simplified Chinese" || language == "Japanese") return header + path + " " + notFileText;
  wxString formatted = notFileText;
  formatted.Replace("%s", path, false);
  return header + formatted;
}
