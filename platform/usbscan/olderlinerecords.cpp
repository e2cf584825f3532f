/*
 * Holds the values behind a simulated scanner's vendor requests and moves them between byte
 * buffers and fields. The constructor fills in a plausible factory state; after that, Read answers
 * data-in requests, Written stores the payload of data-out requests and NoData handles the counter
 * clear. All three dispatch on the opcode in cdb[0], and most cases then check the sub-code or
 * counter number in cdb[1]. They share the public fields of one object, so a value stored by
 * Written shows up in the next Read of the same record.
 */
#include "olderlinerecords.h"

#include <algorithm>
#include <cstring>

namespace tavro::usbscan::sim {
namespace {

constexpr uint8_t kOpReadExposure = 0xD7;
constexpr uint8_t kOpHolderByte = 0xE2;
constexpr uint8_t kOpSetCounter = 0xE3;
constexpr uint8_t kOpReadCounter = 0xE7;
constexpr uint8_t kOpClearCounter = 0xE8;
constexpr uint8_t kOpStoredModelCode = 0xE9;
constexpr uint8_t kOpInfoBlock = 0xEA;
constexpr uint8_t kOpParamRecord = 0xEC;
constexpr uint8_t kOpParamBlock = 0xED;
constexpr uint8_t kOpOptionWord = 0xEF;
constexpr uint8_t kOpWordF5 = 0xF5;
constexpr uint8_t kGet = 1;
constexpr uint8_t kSet = 2;
constexpr uint8_t kScanCounter = 1;
constexpr uint8_t kClearE804 = 4;

// Exposure record offsets.
constexpr int kExpIntegration = 60;  // u16 R, G, B
constexpr int kExpAdc = 66;          // R, G, B
constexpr int kExpGain = 72;         // R, G, B (0 to 63)
constexpr int kExpMode = 75;
constexpr int kExpMinIntegration = 76;
constexpr int kExpIrIntegration = 98;
constexpr int kExpIrAdc = 100;
constexpr int kExpIrGain = 102;
constexpr int kParamRecordColour = 16;  // record bytes 0..15 = exposure bytes 60..75

// Low byte first, whatever the host's byte order: 5230 (0x146E) is stored as 6E 14.
void Put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The size of data is the length the host asked for. A shorter request gets only the start of the
// record, and a longer one keeps its remaining bytes as they were.
template <size_t N>
void Fill(std::vector<uint8_t> *data, const uint8_t (&bytes)[N]) {
  std::copy(bytes, bytes + std::min(N, data->size()), data->begin());
}

void Fill(std::vector<uint8_t> *data, const uint8_t *bytes, size_t n) {
  std::copy(bytes, bytes + std::min(n, data->size()), data->begin());
}

}  // namespace

// Bytes 76 and 77 lie outside the two ranges copied into the parameter record, so this changes the
// 0xD7 answer but not the 0xEC one.
void OlderLineRecords::SetMinIntegration(uint16_t time) {
  Put16(exposure.data() + kExpMinIntegration, time);
}

OlderLineRecords::OlderLineRecords(uint16_t modelCode) : storedModelCode(modelCode) {
  // The firmware's own calibration: integration times per channel (blue needs the
  // longest), mid-range converter settings, modest gains, lamp mode 7 (colour).
  uint8_t *e = exposure.data();
  Put16(e + kExpIntegration, 5230);
  Put16(e + kExpIntegration + 2, 4710);
  Put16(e + kExpIntegration + 4, 6120);
  e[kExpAdc] = 0x30;
  e[kExpAdc + 1] = 0x2E;
  e[kExpAdc + 2] = 0x33;
  e[kExpGain] = 18;
  e[kExpGain + 1] = 15;
  e[kExpGain + 2] = 22;
  e[kExpMode] = 7;
  Put16(e + kExpMinIntegration, 4100);
  Put16(e + kExpIrIntegration, 7840);
  e[kExpIrAdc] = 0x31;
  e[kExpIrGain] = 20;

  // Information block: the factory serial text and the production date.
  const char serial[] = "ZA0651273";
  // Copies the nine characters without the terminating zero; byte 9 stays zero from the array's
  // initialisation.
  std::memcpy(infoBlock.data(), serial, sizeof serial - 1);
  infoBlock[10] = 0xE6;  // 2022 (u16 LE), month 3, day 15
  infoBlock[11] = 0x07;
  infoBlock[12] = 3;
  infoBlock[13] = 15;

  // Parameter block: three per-channel factors in percent, then reserved bytes.
  Put16(paramBlock.data(), 100);
  Put16(paramBlock.data() + 2, 100);
  Put16(paramBlock.data() + 4, 100);

  optionWord = 0x0001;
  counters[kScanCounter] = 1834;
  counters[2] = 412;
  counters[3] = 27;
}

bool OlderLineRecords::Is120FilmModel(uint16_t modelCode) {
  return modelCode == 60 || modelCode == 61 || modelCode == 64 || modelCode == 66 || modelCode == 67 ||
         modelCode == 86;
}

// The record must reach byte 10 for a 120-film model and byte 6 for the others. Other bits are
// kept: a byte 6 of 0x07 becomes 0x05.
void OlderLineRecords::PresetStatus(uint16_t modelCode, uint8_t *record) {
  if (Is120FilmModel(modelCode))
    record[10] |= 0x01;
  else
    record[6] = static_cast<uint8_t>((record[6] & ~0x03) | 0x01);
}

// On false, data is left untouched.
bool OlderLineRecords::Read(const std::array<uint8_t, 6> &cdb, std::vector<uint8_t> *data) const {
  switch (cdb[0]) {
    case kOpReadExposure: Fill(data, exposure.data(), exposure.size()); return true;
    case kOpHolderByte: {
      const uint8_t bytes[1] = {holderByte};
      Fill(data, bytes);
      return true;
    }
    // Built afresh from the exposure record on each read, so the two cannot disagree. The 16
    // colour bytes come first, then the 5 infrared bytes from offset 98, which end exactly at the
    // record's length of 103.
    case kOpParamRecord: {
      uint8_t record[kParamRecordLength];
      std::memcpy(record, exposure.data() + kExpIntegration, kParamRecordColour);
      std::memcpy(record + kParamRecordColour, exposure.data() + kExpIrIntegration,
                  kParamRecordLength - kParamRecordColour);
      Fill(data, record);
      return true;
    }
    case kOpReadCounter: {
      // There are four counters, so a higher number would index past the array.
      if (cdb[1] > 3) return false;
      const uint32_t v = counters[cdb[1]];
      // The initial scan counter 1834 (0x072A) goes out as 2A 07 00 00.
      const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      Fill(data, bytes);
      return true;
    }
    case kOpStoredModelCode: {
      if (cdb[1] != kGet) return false;
      uint8_t bytes[2];
      Put16(bytes, storedModelCode);
      Fill(data, bytes);
      return true;
    }
    case kOpInfoBlock:
      if (cdb[1] != kGet) return false;
      Fill(data, infoBlock.data(), infoBlock.size());
      return true;
    case kOpParamBlock:
      if (cdb[1] != kGet) return false;
      Fill(data, paramBlock.data(), paramBlock.size());
      return true;
    case kOpOptionWord: {
      if (cdb[1] != kGet) return false;
      uint8_t bytes[2];
      Put16(bytes, optionWord);
      Fill(data, bytes);
      return true;
    }
    default: return false;
  }
}

void OlderLineRecords::Written(const std::array<uint8_t, 6> &cdb, const std::vector<uint8_t> &data) {
  // Reads two bytes unchecked, so each case tests the size before calling it.
  auto u16 = [&] { return static_cast<uint16_t>(data[0] | data[1] << 8); };
  switch (cdb[0]) {
    case kOpStoredModelCode:
      if (cdb[1] == kSet && data.size() >= 2) storedModelCode = u16();
      break;
    case kOpInfoBlock:
      // Taken whole or not at all: fewer than 14 bytes change nothing, and bytes beyond 14 are
      // ignored.
      if (cdb[1] == kSet && data.size() >= infoBlock.size()) {
        std::copy(data.begin(), data.begin() + infoBlock.size(), infoBlock.begin());
      }
      break;
    case kOpParamBlock:
      if (cdb[1] == kSet) {
        // Unlike the information block, a short write is accepted: 10 bytes replace the first 10
        // and leave the other 10 as they were.
        std::copy(data.begin(), data.begin() + std::min(data.size(), paramBlock.size()), paramBlock.begin());
      }
      break;
    case kOpOptionWord:
      if (cdb[1] == kSet && data.size() >= 2) optionWord = u16();
      break;
    case kOpWordF5:
      if (data.size() >= 2) wordF5 = u16();
      break;
    case kOpSetCounter:
      if (cdb[1] == kSet && data.size() >= 4) {
        // The casts keep the shifts unsigned; a top byte of 0x80 or more shifted by 24 as an int
        // would reach the sign bit.
        counters[kScanCounter] =
            uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
      }
      break;
    default: break;
  }
}

void OlderLineRecords::NoData(const std::array<uint8_t, 6> &cdb) {
  if (cdb[0] != kOpClearCounter) return;
  // Sub-codes 0 to 3 name the counter to reset, 4 is only tallied, and higher ones have no effect.
  if (cdb[1] <= 3)
    counters[cdb[1]] = 0;
  else if (cdb[1] == kClearE804)
    ++clearE804;
}

}  // namespace tavro::usbscan::sim
