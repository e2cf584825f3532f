// A firmware file the person chose: its first 64 KiB are read (a shorter file is refused),
// then its version and model are compared with the scanner's as the firmware update does.
#include "firmwareupdate.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FirmwareImage image;
  if (ReadFirmwareImage(fuzz::WriteInput(data, size, "input.bin"), image) != FirmwareFileStatus::Ok) return 0;
  IsFirmwareImageOlder(image.Version(), "1.05");
  IsFirmwareImageCompatible(image.Model(), image.Model(), size > 5 ? data[5] : 0);
  return 0;
}
