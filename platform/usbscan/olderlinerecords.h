// The values an older-line scanner keeps in its firmware and answers through the vendor
// requests: the exposure record (0xD7) and the parameter record derived from it (0xEC),
// the stored model code (0xE9), the information block (0xEA), the parameter block
// (0xED), the option word (0xEF), the word of 0xF5, the holder byte (0xE2), and the counters (read 0xE7 with
// the counter number, clear 0xE8, set the scan counter 0xE3 sub 2). Requests with sub-code
// 1 read a value, sub-code 2 writes it; a written value is answered by the next read.
// Multi-byte values are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tavro::usbscan::sim {

struct OlderLineRecords {
  static constexpr uint32_t kExposureRecordLength = 103;
  static constexpr uint32_t kParamRecordLength = 21;
  static constexpr uint32_t kInfoBlockLength = 14;
  // The parameter block: 10 bytes for ZK58 and ZM41QK, 20 for ZT71 (a shorter request
  // reads or writes its start).
  static constexpr uint32_t kParamBlockLength = 20;

  // Values a scanner of the given model code plausibly holds after its factory set-up.
  explicit OlderLineRecords(uint16_t modelCode = 'A');

  // The holder bytes of the status record (0xDD) of a scanner with its film holder in:
  // byte 6 bits 0 to 1 = 01 on the 135 scanners, byte 10 bit 0 (120 holder in) on the
  // 120-film scanners.
  static void PresetStatus(uint16_t modelCode, uint8_t *record);
  // The 120-film scanners: model codes 60, 61, 64, 66, 67 and 86.
  static bool Is120FilmModel(uint16_t modelCode);

  // Answers a data-in request: fills the start of data (already sized to the request's
  // length and zeroed) and returns true when the opcode is one of these records.
  bool Read(const std::array<uint8_t, 6> &cdb, std::vector<uint8_t> *data) const;
  // Takes the data of a data-out request.
  void Written(const std::array<uint8_t, 6> &cdb, const std::vector<uint8_t> &data);
  // A request without data (0xE8 clears a counter).
  void NoData(const std::array<uint8_t, 6> &cdb);
  // The exposure record's shortest integration time.
  void SetMinIntegration(uint16_t time);

  std::array<uint8_t, kExposureRecordLength> exposure{};
  uint16_t storedModelCode = 0;
  std::array<uint8_t, kInfoBlockLength> infoBlock{};
  std::array<uint8_t, kParamBlockLength> paramBlock{};
  uint16_t optionWord = 0;
  uint16_t wordF5 = 0;
  uint8_t holderByte = 1;     // the holder byte (0xE2): a holder in its first position
  uint32_t counters[4] = {};  // counter 0, the scan counter (1), counters 2 and 3
  int clearE804 = 0;          // 0xE8 sub 4 requests seen
};

}  // namespace tavro::usbscan::sim
