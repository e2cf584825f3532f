// The firmware download of command 7: the image block with its checksum to the scanner,
// with the older request as a second attempt, and the 120-film calibration caches, which
// a new firmware makes worthless, deleted whatever the outcome.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "driverfiles.h"
#include "folders.h"
#include "scannerdevice.h"
#include "scsirequest.h"

using tavro::models::Is120Film;

int CScannerDevice::UpdateFirmware(FirmwareRequest *req) {
  uint8_t *block = reinterpret_cast<uint8_t *>(req);
  // The checksum: every byte of the image up to the checksum word, as a 32-bit sum.
  uint32_t sum = 0;
  for (size_t i = kFirmwareImageOffset; i < kFirmwareChecksumOffset; ++i) sum += block[i];
  std::memcpy(block + kFirmwareChecksumOffset, &sum, sizeof sum);

  const uint8_t *image = block + kFirmwareImageOffset;
  int result = VendorWrite(scsi::kFirmwareBlock, 0, image, kFirmwareImageSize);
  if (!result) result = VendorWrite(scsi::kFirmwareFallback, 0, image, kFirmwareImageSize);

  if (Is120Film(ModelCode())) {
    std::error_code ec;
    std::filesystem::remove(tavro::folders::LocalAppData() / kDarkCacheName, ec);
    std::filesystem::remove(tavro::folders::LocalAppData() / kWhiteCacheName, ec);
  }
  return result;
}
