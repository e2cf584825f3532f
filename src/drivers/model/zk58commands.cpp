// ZK58's own answers to the commands that the other older-line libraries answer in their
// own way: the film and focus commands this model line does not support, the fixed
// alignment answers, the capability flags, the hardware word and the served model codes.
#include <cstring>
#include <initializer_list>
#include <memory>

#include "cusbinterface.h"
#include "scannerdevice.h"

using tavro::models::kReferenceServed;

int CScannerDevice::FilmEject() {
  return 0;
}

int CScannerDevice::FilmMoveFrame() {
  return 0;
}

int CScannerDevice::FilmMoveStep() {
  return 0;
}

int CScannerDevice::FilmMoveCheck() {
  return 0;
}

int CScannerDevice::GetFrameCount() {
  return 0;
}

// The index is set to 1 although the result is 0, so a caller that ignores the result still reads
// a defined value.
int CScannerDevice::GetFilmIndex(int32_t *index) {
  *index = 1;
  return 0;
}

int CScannerDevice::AutoFocus() {
  return 1;
}

int CScannerDevice::GetFocusPosition(int32_t *pos) {
  *pos = 1;
  return 1;
}

int CScannerDevice::SetFocusPosition(int32_t) {
  return 1;
}

int CScannerDevice::AutoAlign() {
  return 1;
}

int CScannerDevice::DminAlignment(uint16_t *balance) {
  balance[0] = balance[1] = balance[2] = 100;
  return 1;
}

int CScannerDevice::GetFunctionInfo(FunctionInfoBlock *block) {
  uint8_t flags[18];
  BuildFunctionFlags(ModelCode(), m_InquiryData, m_bHolderOption, flags);
  const unsigned length = block->length;
  // length counts one byte besides the flags: 10 clears 9 of them, 19 or more clears all 18, and 0
  // or 1 clears none.
  if (length > 1) std::memset(block->flags, 0, length - 1 < 18 ? length - 1 : 18);
  const unsigned count = length >= kFunctionInfoLength ? 18 : (length > 0 ? length - 1 : 0);
  std::memcpy(block->flags, flags, count);
  return 1;
}

int CScannerDevice::SetMultiSample(uint8_t samples) {
  m_MultiSample = MultiSampleCount(samples);
  return 1;
}

int CScannerDevice::SetMultiExposure() {
  m_bMultiExposure = 1;
  return 1;
}

uint32_t CScannerDevice::GetHardwareFlag() {
  return m_bHasHwId;
}

int CScannerDevice::GetModelCodes(ModelCodeListRequest *req) {
  DeleteTransport();
  // attached stays 0 when the find writes nothing, and BuildModelCodeList takes 0 as no scanner.
  int attached = 0;
  std::make_unique<CUSBInterface>()->FindScanner(&attached);
  BuildModelCodeList(req->buffer, req->length, static_cast<uint16_t>(attached));
  return 1;
}

// Fills the buffer with the served codes up to the first 0 byte. An attached code missing from the
// part that fits overwrites the last but one byte of that part, and the last becomes 0: with
// length 4 and a longer list, the code goes to byte 2 and the 0 to byte 3.
void BuildModelCodeList(char *buffer, unsigned length, uint16_t attachedCode) {
  if (!buffer) return;
  std::memset(buffer, 0, length);
  if (length == 0) return;
  char list[sizeof kReferenceServed];
  std::memcpy(list, kReferenceServed, sizeof list);
  const unsigned listSize = sizeof list;
  const unsigned searched = length < listSize ? length : listSize;
  bool found = false;
  for (unsigned i = 0; i < searched; ++i) {
    // char may be signed, so without the cast a code above 127 would compare as negative and not
    // be found.
    if (static_cast<uint8_t>(list[i]) == attachedCode && attachedCode != 0) found = true;
  }
  if (!found && attachedCode != 0 && length >= 2) {
    const unsigned at = searched >= 2 ? searched - 2 : 0;
    list[at] = static_cast<char>(attachedCode);
    list[at + 1] = 0;
  }
  for (unsigned i = 0; i < searched; ++i) {
    buffer[i] = list[i];
    if (list[i] == 0) break;
  }
}

// Needs at least 51 inquiry bytes, as byte 50 is read. Models 48, 82 and 83 are in the irModel
// list but not in the list for flag 0, so model 48 gets flags[0] = 1 and flags[17] = 1.
void BuildFunctionFlags(uint16_t modelCode, const uint8_t *inquiry, uint32_t holderOption,
                        uint8_t flags[18]) {
  auto among = [modelCode](std::initializer_list<int> codes) {
    for (int c : codes) {
      if (c == modelCode) return true;
    }
    return false;
  };
  std::memset(flags, 0, 18);
  const bool irModel = among({48, 60, 61, 64, 66, 67, 70, 71, 82, 83, 84, 86, 90});
  const uint8_t feature = (inquiry[44] & 0x10) && modelCode != 77 ? 1 : 0;
  flags[0] = among({60, 61, 64, 66, 67, 70, 71, 84, 86, 90}) ? 16 : 1;
  flags[3] = 1;
  flags[5] = feature;
  flags[7] = 1;
  flags[11] = feature;
  flags[14] = (inquiry[50] & 0x04) && irModel ? 1 : 0;
  flags[16] = holderOption ? 1 : 0;
  flags[17] = irModel ? 1 : 0;
}
