/*
 * Simulates a film scanner that takes SCSI commands through a USB bridge to a parallel port. Bytes
 * from WriteRegisters or BulkWrite fill a command; CommandComplete then picks a fault and an
 * answer, and EppByteRead steps the host through phase, data and status. Data sent to the scanner
 * changes the mode page, the scan frame and the film transport, which later commands use. An image
 * information request fixes the image size, builds the record order and renders the film, so it
 * has to come before the image reads. Public methods share this state under one recursive lock.
 */
#include "olderline.h"
#include "olderline_zt71.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <opencv2/core.hpp>

#include "clock.h"

namespace tavro::usbscan::sim {
namespace {

using namespace olderline;
using Direction = ScsiAnswer::Direction;

// Inquiry offsets the drivers read.
constexpr int kInqDeviceType = 0;
constexpr int kInqVendor = 8;
constexpr int kInqProduct = 16;
constexpr int kInqRevision = 32;
constexpr int kInqBaseResolution = 36;
constexpr int kInqMaxWidth = 40;
constexpr int kInqMaxLength = 42;
constexpr int kInqFeatures = 50;  // bit 2: infrared channel
constexpr int kInqVariant = 53;
constexpr int kInqFirmware = 96;
constexpr int kInqModeBits = 100;
constexpr int kInqShadowLimit = 102;
constexpr int kInqLineMode = 103;
constexpr int kInqAltArea = 108;    // 120-film scanner with the 135 holder
constexpr int kInqLargeArea = 112;  // 120-film scanner with the new 120 holder
constexpr int kInqModelCode = 116;
constexpr int kInqSignature = 120;

constexpr uint8_t kInfraredBit = 0x04;

// Scan set-up records and requests.
constexpr uint8_t kOpRead = 0x08;
constexpr uint8_t kOpImageInformation = 0x0F;
constexpr uint8_t kOpWriteRecord = 0x0A;
constexpr uint8_t kOpModeSelect = 0x15;
constexpr uint8_t kOpScan = 0x1B;
constexpr uint8_t kRecordSelector = 0x95;
constexpr uint8_t kRecordFrame = 0x12;
constexpr uint32_t kFrameRecordLength = 14;
constexpr uint32_t kTableLength = 128;
constexpr uint32_t kImageInformationLength = 18;
constexpr long kMinCalibrationLines = 11;
constexpr long kMaxCalibrationLines = 65;
constexpr uint8_t kOpControlBits = 0x18;
// The shading answer of 16-bit samples is 8P + 8 bytes: 8190 pixels give 65528, while 8191 would
// give 65536 and no longer fit.
constexpr uint32_t kMaxCalibrationPixels = 8190;  // keeps 8P + 8 within 16 bits
// The lamp's level in the light calibration lines, half of it in the middle ones; the
// noise of a calibration sample.
constexpr double kLightLevel = 61440.0;
constexpr double kMiddleLevel = 30720.0;
constexpr int kNoise = 2;
constexpr char kChannelTags[] = "RGBI";
constexpr uint8_t kOpShadingData = 0xE0;
// The firmware image (E5, or DB as the fallback): 0xFE00 bytes whose sum up to the
// checksum word (request offsets 512 to 65519) is that word.
constexpr uint8_t kOpFirmwareBlock = 0xE5;
constexpr uint8_t kOpFirmwareFallback = 0xDB;
constexpr size_t kFirmwareImageLength = 0xFE00;
// This is offset 65008 in the data. The four-byte checksum word starts here, and the 12 bytes
// after it are not covered by the sum.
constexpr size_t kFirmwareChecksumAt = 0xFFF0 - 512;
constexpr uint8_t kCalibrationModeKeepDark = 0x01;
constexpr uint8_t kCalibrationModeQuick = 0x08;

// A repeatable hash of a few numbers, for the sensor's pattern and its noise.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  // Unsigned arithmetic wraps, so the same three numbers give the same result on each run. Nothing
  // is stored between calls: a calibration sample read twice carries the same noise, and a pixel
  // keeps its response.
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 1) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}
constexpr uint8_t kScannerDeviceType = 0x06;
constexpr uint8_t kOpHolderControl = 0xD1;
constexpr uint8_t kOpCarriageHome = 0xD2;
constexpr uint8_t kOpVendorEE = 0xEE;
constexpr uint8_t kOpLoadFilm = 0xF2;
constexpr int kStatusPrescanAsked = 8;
constexpr int kStatusFrame = 2;
constexpr int kStatusFrameCount = 4;
constexpr int kStatusHolderByte = 6;
constexpr uint8_t kHolderWithTransport = 0x05;
constexpr uint8_t kHolderTypeBits = 0x07;
constexpr uint8_t kFilmEndBit = 0x20;
// Holder-control functions of the frame moves: towards the end, towards the start.
constexpr uint8_t kHolderFramesOn = 4;
constexpr uint8_t kHolderFramesBack = 5;

// The known profiles: name, model code, base resolution, infrared.
struct KnownProfile {
  const char *name;
  uint16_t modelCode;
  uint16_t baseResolution;
  const char *product;
  // The members from here on have defaults, so the entries of the plainer models give four values
  // and the ZM41QK entries give all nine.
  uint16_t usbProduct = kProduct;
  bool setupWritesTwice = false;
  bool staggerAbove3600 = false;
  int transportFrames = 0;
  // A negative value means none: the constructor hands the code to m_records only from 0 up.
  int storedModelCode = -1;
};
constexpr uint16_t kZM41QKProduct = 0x0144;
constexpr uint16_t kZM41QKOtherProduct = kZM41QKProduct - 1;
// The codes are written as ASCII characters: 'H' is 72, '[' is 91, ',' is 44 and '1' is 49, which
// are the numbers in the profile names.
constexpr uint16_t kZM41QK72 = 'H';
constexpr uint16_t kZM41QK91 = '[';
constexpr uint16_t kZM41QK44 = ',';
constexpr uint16_t kZM41QK49 = '1';
constexpr uint32_t kZM41QKHighClassAboveDpi = 3600;
constexpr uint8_t kOpScanParameter = 0xDC;
// The block's layout as read below: low words of the normal times at 0, gain indexes at 12, high
// words of the times at 23, the high bracket's 32-bit times at 29 and the low bracket's at 41.
// Three colours of four bytes from 41 end at 53, the least length with brackets.
constexpr size_t kScanParameterBrackets = 53;
constexpr size_t kScanParameterShort = 23;  // the ','-model block: no high time words
constexpr size_t kScanParameterPlain = 29;
constexpr uint8_t kModeBrackets = 0x04;
constexpr uint8_t kModeFocusSweep = 0x08;
// A megabyte per second is a byte per microsecond, so BulkRead divides a byte count by this rate
// to get microseconds: 65536 bytes take 1872.
constexpr double kZM41QKBulkRate = 35.0;  // MB/s, about what USB 2.0 carries
constexpr KnownProfile kProfiles[] = {
    {"default", 'A', 3600, "FilmScan 3600"},  // the profile `make run` starts with
    {"zk58-65", 'A', 3600, "FilmScan 3600"},
    {"zk58-46", '.', 3600, "FilmScan 3600"},
    {"zk58-48", '0', 3600, "FilmScan 3600"},
    {"zk58-60", '<', 3200, "FilmScan 120"},
    {"zk58-70", 'F', 5000, "FilmScan 5000"},
    {"zm41qk-44", ',', 3600, "FilmScan 3600Q", kZM41QKProduct, true, true, 6, 3},
    {"zm41qk-49", '1', 7200, "FilmScan 7200", kZM41QKProduct, true, true, 6, 3},
    {"zm41qk-72", 'H', 5000, "FilmScan 5000Q", kZM41QKProduct, true, false, 6, 3},
    {"zm41qk-91", '[', 5000, "FilmScan 5000QX", kZM41QKProduct, true, false, 6, 3},
};

// The scanners the ZM41QK library drives (either of its USB products).
bool IsZM41QK(const OlderLineModel &m) {
  return m.descriptor.product == kZM41QKProduct || m.descriptor.product == kZM41QKOtherProduct;
}

// The scanners whose hosts wait for the lamp through TEST UNIT READY: they tell a lamp
// that is warming up or has failed in the sense data, not in status byte 5.
bool LampInSense(const OlderLineModel &m) {
  return IsZM41QK(m) || IsZT71(m);
}

// Text longer than the field is cut and shorter text is filled with spaces, without a terminating
// zero: "FilmScan 5000QX" has 15 characters and gets one space in the 16-byte product field.
// Offset and width are not checked here, so the caller must keep them inside the record.
void PutText(std::array<uint8_t, kInquiryLength> &inq, int offset, int width, const std::string &text) {
  for (int i = 0; i < width; ++i) {
    inq[offset + i] = i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : ' ';
  }
}

// The record holds its numbers low byte first: 5000 (0x1388) is stored as 88 13.
void PutU16(std::array<uint8_t, kInquiryLength> &inq, int offset, uint16_t v) {
  inq[offset] = static_cast<uint8_t>(v);
  inq[offset + 1] = static_cast<uint8_t>(v >> 8);
}

// The command block holds its length high byte first, unlike the data records, whose numbers are
// low byte first. Bytes 00 01 00 mean 256.
uint32_t CdbLength(const Cdb &cdb) {
  return uint32_t(cdb[2]) << 16 | uint32_t(cdb[3]) << 8 | cdb[4];
}

// Direction of the data phase by opcode; sub-coded opcodes read with 1 and write with 2.
Direction DirectionOf(const Cdb &cdb, bool *known) {
  *known = true;
  switch (cdb[0]) {
    case 0x03:
    case 0x08:
    case 0x0F:
    case 0x12:
    case 0x18:
    case 0xD7:
    case 0xDD:
    case 0xE0:
    case 0xE2:
    case 0xE7:
    case 0xEC: return Direction::In;
    case 0x0A:
    case 0x15:
    case 0xD1:
    case 0xD2:
    case 0xDB:
    case 0xDC:
    case 0xDF:
    case 0xEE:
    case 0xE3:
    case 0xE5:
    case 0xEB:
    case 0xF5:
    case 0xF6: return Direction::Out;
    case 0xE9:
    case 0xEA:
    case 0xED:
    case 0xEF: return cdb[1] == 2 ? Direction::Out : Direction::In;
    case 0x00:
    case 0x1B:
    case 0xE1:
    case 0xE8:
    case 0xF2:
    case 0xF4: return Direction::None;
    // With known left false, DefaultAnswer refuses the command with CHECK CONDITION instead of
    // opening a data phase.
    default: *known = false; return Direction::None;
  }
}

// The initialiser of this variable registers the family while the program starts up. The list of
// names is built at once by the lambda that is called in place; the other two lambdas are handed
// over for later. The fault check runs the full parse and throws its results away, so a spec is
// accepted here by the same rules that FromProfile applies.
bool Registered = RegisterFamily(SimFamily{"older-line",
                                           [] {
                                             std::vector<std::string> names;
                                             for (const KnownProfile &p : kProfiles) names.push_back(p.name);
                                             for (const std::string &n : ZT71ProfileNames())
                                               names.push_back(n);
                                             return names;
                                           }(),
                                           [](const SimProfile &profile, int) -> std::shared_ptr<SimDevice> {
                                             return std::make_shared<OlderLineScanner>(
                                                 OlderLineModel::FromProfile(profile));
                                           },
                                           [](const SimFaultSpec &spec, std::string *why) {
                                             ScsiFault fault;
                                             bool dark = false;
                                             return OlderLineFault(spec, &fault, &dark, why);
                                           }});

// The kinds that strike the holder's frame moves, counted over those moves alone.
bool IsFrameMoveFault(ScsiFault::Kind kind) {
  return kind == ScsiFault::Kind::StripOut || kind == ScsiFault::Kind::StuckHolder ||
         kind == ScsiFault::Kind::RefusedMove;
}

// The kinds that strike the image scans, counted over those scans alone.
bool IsImageScanFault(ScsiFault::Kind kind) {
  return kind == ScsiFault::Kind::StripOutAfterScan;
}

// The motor commands a stuck motor hangs on when its fault names no opcode.
bool IsMotorCommand(uint8_t opcode) {
  return opcode == 0xD1 || opcode == 0xD2 || opcode == 0xDF;
}

}  // namespace

// Turns a textual fault into the form that CommandComplete and CountedFault count down. On failure
// it returns false with the reason in why and leaves fault as it was. A dark lamp is a lasting
// state and not an event, so it is told through darkLamp alone and fault stays untouched then too.
bool OlderLineFault(const SimFaultSpec &spec, ScsiFault *fault, bool *darkLamp, std::string *why) {
  using Kind = ScsiFault::Kind;
  static const std::map<std::string, Kind> kKinds = {
      {"busy", Kind::Busy},
      {"check-condition", Kind::CheckCondition},
      {"error-status", Kind::ErrorStatus},
      {"wrong-phase", Kind::WrongPhase},
      {"short-read", Kind::ShortRead},
      {"stuck-phase", Kind::StuckPhase},
      {"disappear", Kind::Disappear},
      {"stuck-motor", Kind::StuckMotor},
      {"strip-out", Kind::StripOut},
      {"stuck-holder", Kind::StuckHolder},
      {"refused-move", Kind::RefusedMove},
      {"strip-out-after-scan", Kind::StripOutAfterScan},
  };
  *darkLamp = false;
  // The keys each kind takes: name, required, largest value.
  struct Key {
    const char *name;
    bool required;
    long largest;
  };
  // This list drives both checks below: a key of the spec that is not in it is refused, and a
  // required key of it that the spec lacks is refused as well. A dark lamp leaves it empty and so
  // takes no keys.
  std::vector<Key> keys;
  ScsiFault f;
  if (spec.kind == "dark-lamp") {
    // These are the values of a spec that gives none of the four. They say when an event strikes,
    // which has no meaning for a lamp that stays dark.
    if (spec.on >= 0 || spec.after || spec.every != 1 || spec.times != 1) {
      *why = "dark-lamp takes no on, after, every or times";
      return false;
    }
  } else {
    auto kind = kKinds.find(spec.kind);
    if (kind == kKinds.end()) {
      *why = "unknown fault kind: " + spec.kind;
      return false;
    }
    f.kind = kind->second;
    if (IsFrameMoveFault(f.kind) && spec.on >= 0) {
      *why = spec.kind + " strikes the holder's frame moves and takes no on";
      return false;
    }
    if (IsImageScanFault(f.kind) && spec.on >= 0) {
      *why = spec.kind + " strikes the image scans and takes no on";
      return false;
    }
    if (f.kind == Kind::CheckCondition || f.kind == Kind::RefusedMove) keys.push_back({"sense", true, 0});
    if (f.kind == Kind::ErrorStatus) keys.push_back({"status", true, 0xFF});
    if (f.kind == Kind::WrongPhase) keys.push_back({"phase", true, 0xFF});
    if (f.kind == Kind::ShortRead) keys.push_back({"bytes", true, 0x7FFFFFFF});
    if (f.kind == Kind::StuckPhase) {
      keys.push_back({"reads", true, 0x7FFFFFFF});
      keys.push_back({"status", false, 0xFF});
    }
  }
  for (const auto &entry : spec.keys) {
    const std::string &name = entry.first;  // a plain reference: lambdas cannot capture bindings in C++17
    auto key = std::find_if(keys.begin(), keys.end(), [&](const Key &k) { return name == k.name; });
    if (key == keys.end()) {
      *why = "unknown key of fault " + spec.kind + ": " + name;
      return false;
    }
  }
  for (const Key &key : keys) {
    if (!spec.keys.count(key.name)) {
      if (!key.required) continue;
      *why = spec.kind + " needs " + key.name + "=";
      return false;
    }
    const std::string &text = spec.keys.at(key.name);
    if (std::string(key.name) == "sense") {
      unsigned k = 0, a = 0, q = 0;
      char end = 0;
      // Exactly three conversions must succeed. The final %c catches trailing text: "04/44/00"
      // gives 3 and passes, "04/44/001" gives 4 and is refused. Two digits at most per number keep
      // each one within a byte.
      if (std::sscanf(text.c_str(), "%2x/%2x/%2x%c", &k, &a, &q, &end) != 3) {
        *why = "sense needs KK/AA/QQ in hexadecimal: " + text;
        return false;
      }
      f.senseKey = static_cast<uint8_t>(k);
      f.asc = static_cast<uint8_t>(a);
      f.ascq = static_cast<uint8_t>(q);
      continue;
    }
    long n = 0;
    if (!spec.Number(key.name, &n) || n < 0 || n > key.largest) {
      *why = std::string(key.name) + " needs a number from 0 to " + std::to_string(key.largest) + ": " + text;
      return false;
    }
    // The kinds share two fields: bytes holds the length of a short read or the number of stuck
    // phase reads, and value holds a status or phase byte. The range check above has made sure
    // that neither cast loses digits.
    if (std::string(key.name) == "bytes" || std::string(key.name) == "reads")
      f.bytes = static_cast<uint32_t>(n);
    else
      f.value = static_cast<uint8_t>(n);
  }
  // A negative opcode passes, since it stands for a fault that names none.
  if (spec.on > 0xFF) {
    *why = "on needs an opcode from 0 to 0xFF";
    return false;
  }
  if (spec.kind == "dark-lamp") {
    *darkLamp = true;
    return true;
  }
  auto clampInt = [](long v) { return static_cast<int>(std::min<long>(v, std::numeric_limits<int>::max())); };
  // A negative opcode lets the fault strike each command but REQUEST SENSE, or the motor commands
  // alone for a stuck motor.
  f.opcode = static_cast<int>(spec.on);
  f.after = clampInt(spec.after);
  f.every = clampInt(spec.every);
  // A negative times means without end, held as the largest int because the strikes are counted
  // down. Larger counts than an int holds are cut to the same value.
  f.count = spec.times < 0 ? std::numeric_limits<int>::max() : clampInt(spec.times);
  *fault = f;
  return true;
}

// Builds a model in layers, where a later layer wins: the model's own defaults, the row of the
// known profile, the ZT71 settings, then the profile's single keys. Each key is read with the
// current value as its default, so a key that is absent changes nothing. A name that is not in the
// table keeps the defaults.
OlderLineModel OlderLineModel::FromProfile(const SimProfile &profile) {
  OlderLineModel m;
  for (const KnownProfile &p : kProfiles) {
    if (profile.name == p.name) {
      m.modelCode = p.modelCode;
      m.baseResolution = p.baseResolution;
      m.productText = p.product;
      m.descriptor.product = p.usbProduct;
      m.setupWritesTwice = p.setupWritesTwice;
      m.staggerAbove3600 = p.staggerAbove3600;
      m.transportFrames = p.transportFrames;
      m.storedModelCode = p.storedModelCode;
      // The 7200-dpi ZM41QK scanner bins its calibration lines at 3600 dpi or less.
      m.binnedCalibrationTo3600 = p.modelCode == '1' && p.usbProduct == kZM41QKProduct;
      // Its table reports calibration type 2, for which the driver takes the dark lines
      // before the light ones.
      if (p.modelCode == '1' && p.usbProduct == kZM41QKProduct) m.calibrationInfo = 2;
      if (p.usbProduct == kZM41QKProduct) m.bulkRate = kZM41QKBulkRate;
    }
  }
  // This has to come before the single keys are read, or it could overwrite what the profile sets
  // itself.
  ApplyZT71Profile(profile.name, &m);
  m.descriptor.vendor = static_cast<uint16_t>(profile.GetInt("vendor", m.descriptor.vendor));
  m.descriptor.product = static_cast<uint16_t>(profile.GetInt("product", m.descriptor.product));
  m.descriptor.release = static_cast<uint16_t>(profile.GetInt("release", m.descriptor.release));
  m.descriptor.language = static_cast<uint16_t>(profile.GetInt("language", m.descriptor.language));
  m.modelCode = static_cast<uint16_t>(profile.GetInt("model", m.modelCode));
  m.baseResolution = static_cast<uint16_t>(profile.GetInt("base_dpi", m.baseResolution));
  m.infrared = profile.GetInt("infrared", m.infrared) != 0;
  m.inquiry53 = static_cast<uint8_t>(profile.GetInt("inquiry53", m.inquiry53));
  m.highSpeed = profile.GetInt("high_speed", m.highSpeed) != 0;
  m.vendorText = profile.Get("vendor_text", m.vendorText);
  m.productText = profile.Get("product_text", m.productText);
  m.revision = profile.Get("revision", m.revision);
  m.firmware = profile.Get("firmware", m.firmware);
  m.modeBits = static_cast<uint8_t>(profile.GetInt("mode_bits", m.modeBits));
  for (int i = 0; i < static_cast<int>(kInquiryLength); ++i) {
    // Each byte of the inquiry data can be set by number: inquiry_50=4 sets the infrared bit. An
    // absent key gives -1, which the range check drops along with values above 255.
    long v = profile.GetInt("inquiry_" + std::to_string(i), -1);
    if (v >= 0 && v <= 0xFF) m.inquiryBytes[i] = static_cast<uint8_t>(v);
  }
  for (int i = 0; i < static_cast<int>(kStatusRecordLength); ++i) {
    long v = profile.GetInt("status_" + std::to_string(i), -1);
    if (v >= 0 && v <= 0xFF) m.statusBytes[i] = static_cast<uint8_t>(v);
  }
  m.warmUpReads = static_cast<int>(profile.GetInt("warmup_reads", m.warmUpReads));
  m.holderOutAfter = static_cast<int>(profile.GetInt("holder_out_after", m.holderOutAfter));
  m.holderInAfter = static_cast<int>(profile.GetInt("holder_in_after", m.holderInAfter));
  // The limit at 0 comes before the cast, since a negative time would turn into a huge unsigned
  // one. The two times below are treated alike.
  m.lampWarmUpMs = static_cast<uint32_t>(
      std::max<long>(0, profile.GetInt("lamp_warm_up_ms", static_cast<long>(m.lampWarmUpMs))));
  m.carriageHomeMs = static_cast<uint32_t>(
      std::max<long>(0, profile.GetInt("carriage_home_ms", static_cast<long>(m.carriageHomeMs))));
  m.calibrationStoreMs = static_cast<uint32_t>(
      std::max<long>(0, profile.GetInt("calibration_store_ms", static_cast<long>(m.calibrationStoreMs))));
  m.calibrationPixels = static_cast<uint32_t>(profile.GetInt("calibration_pixels", m.calibrationPixels));
  m.calibrationLines = static_cast<uint8_t>(std::clamp<long>(
      profile.GetInt("calibration_lines", m.calibrationLines), kMinCalibrationLines, kMaxCalibrationLines));
  m.calibrationInfo = static_cast<uint8_t>(profile.GetInt("calibration_info", m.calibrationInfo));
  m.unusedPixels = static_cast<uint32_t>(profile.GetInt("unused_pixels", m.unusedPixels));
  // The key is a whole number of hundredths, so 12 means a spread of 0.12. The default takes the
  // same way there and back and is rounded to hundredths with it.
  m.shadingSpread =
      static_cast<double>(profile.GetInt("shading_spread", std::lround(m.shadingSpread * 100))) / 100;
  m.darkLevel = static_cast<uint16_t>(profile.GetInt("dark_level", m.darkLevel));
  const std::string order = profile.Get("calibration_order", m.calibrationOrder);
  // Calibration lines pick their tag by line number modulo 4, so the order must have exactly four
  // tags. Another length keeps the default.
  if (order.size() == 4) m.calibrationOrder = order;
  for (const SimFaultSpec &spec : profile.faults) {
    ScsiFault fault;
    bool dark = false;
    std::string why;
    // Generic faults are not this model's to keep, and a spec that does not parse is passed over
    // here with its reason dropped.
    if (IsGenericFault(spec.kind) || !OlderLineFault(spec, &fault, &dark, &why)) continue;
    if (dark)
      m.darkLamp = true;
    else
      m.faults.push_back(fault);
  }
  m.scene = profile.Get("scene", m.scene);
  m.seed = static_cast<uint64_t>(profile.GetInt("seed", static_cast<long>(m.seed)));
  m.filmAlongScan = profile.Get("film_length", m.filmAlongScan ? "y" : "x") == "y";
  m.holderWindows = profile.GetInt("holder_windows", m.holderWindows) != 0;
  const std::string placement = profile.Get("placement");
  // The spaces in the format let any white space stand around the comma. When only the first
  // number can be read, only the x placement changes.
  if (!placement.empty()) std::sscanf(placement.c_str(), "%lf , %lf", &m.placementX, &m.placementY);
  m.noise = static_cast<uint32_t>(profile.GetInt("noise", m.noise));
  m.defects = profile.GetInt("defects", m.defects) != 0;
  m.readFailAfter = static_cast<int>(profile.GetInt("read_fail_after", m.readFailAfter));
  m.setupWritesTwice = profile.GetInt("setup_writes_twice", m.setupWritesTwice) != 0;
  m.staggerAbove3600 = profile.GetInt("stagger", m.staggerAbove3600) != 0;
  const std::string rate = profile.Get("bulk_rate");
  // Read as text because the rate may have a fraction. A negative rate or a text without a number
  // becomes 0, with which BulkRead takes no time.
  if (!rate.empty()) m.bulkRate = std::max(0.0, std::strtod(rate.c_str(), nullptr));
  m.transportFrames = static_cast<int>(profile.GetInt("transport_frames", m.transportFrames));
  m.storedModelCode = static_cast<int>(profile.GetInt("stored_model", m.storedModelCode));
  m.focusBestStrip = static_cast<int>(profile.GetInt("focus_best_strip", m.focusBestStrip));
  m.focusBestSlide = static_cast<int>(profile.GetInt("focus_best_slide", m.focusBestSlide));
  m.filmMoves = profile.GetInt("film_moves", m.filmMoves) != 0;
  m.blankFrames = static_cast<uint32_t>(profile.GetInt("blank_frames", static_cast<long>(m.blankFrames)));
  m.calibrationDue = profile.GetInt("calibration_due", m.calibrationDue) != 0;
  m.filmLoadPolls = static_cast<int>(profile.GetInt("film_load_polls", m.filmLoadPolls));
  m.exposureGain = profile.GetInt("exposure_gain", m.exposureGain) != 0;
  m.minIntegration = static_cast<int>(profile.GetInt("min_integration", m.minIntegration));
  m.firmwareStoreFile = profile.Get("firmware_store", m.firmwareStoreFile);
  return m;
}

// Sets up the scanner as if just switched on. The order matters in two places: the sensor tables
// need the finished model, and the raw inquiry and status bytes of the profile go in after the
// computed ones so that they win.
OlderLineScanner::OlderLineScanner(OlderLineModel model)
    : m_model(std::move(model)), m_scene(DefaultScene()), m_records(m_model.modelCode) {
  // Film is created only for a named scene. Without it m_film stays empty, RenderFilm does nothing
  // and SceneValue samples m_scene instead.
  if (!m_model.scene.empty()) {
    simfilm::SceneOptions options;
    options.seed = m_model.seed;
    if (m_model.filmAlongScan) options.filmLength = simfilm::Axis::Y;
    options.holderWindows = m_model.holderWindows;
    options.blankFrames = m_model.blankFrames;
    m_film = simfilm::Scene::Create(m_model.scene, options);
  }
  BuildSensorTables();
  m_inquiry[kInqDeviceType] = kScannerDeviceType;
  PutText(m_inquiry, kInqVendor, 8, m_model.vendorText);
  PutText(m_inquiry, kInqProduct, 16, m_model.productText);
  PutText(m_inquiry, kInqRevision, 4, m_model.revision);
  PutU16(m_inquiry, kInqBaseResolution, m_model.baseResolution);
  // A 135 strip holder: 1.5 inch across, 9 inches along.
  PutU16(m_inquiry, kInqMaxWidth, static_cast<uint16_t>(m_model.baseResolution * 3 / 2));
  // The field has 16 bits. A base of 7200 gives 64800 and fits; 8000 would give 72000 and is held
  // at 65535.
  PutU16(m_inquiry, kInqMaxLength,
         static_cast<uint16_t>(std::min<uint32_t>(65535, m_model.baseResolution * 9u)));
  m_inquiry[kInqFeatures] = m_model.infrared ? kInfraredBit : 0;
  m_inquiry[kInqVariant] = m_model.inquiry53;
  PutText(m_inquiry, kInqFirmware, 4, m_model.firmware);
  if (m_model.modelCode == 60 || m_model.modelCode == 61 || m_model.modelCode == 64 ||
      m_model.modelCode == 66 || m_model.modelCode == 67 || m_model.modelCode == 86) {
    // 120 film: 2.5 inches across; the 135 holder and the new 120 holder have areas of
    // their own.
    const uint32_t u = m_model.baseResolution;
    // Lengths are in tenths of an inch and come out in units of the base resolution: at 3200, 25
    // tenths are 8000 units and 90 tenths are 28800.
    auto units = [&](uint32_t tenths) {
      return static_cast<uint16_t>(std::min<uint32_t>(65535, u * tenths / 10));
    };
    PutU16(m_inquiry, kInqMaxWidth, units(25));
    PutU16(m_inquiry, kInqAltArea, units(15));
    PutU16(m_inquiry, kInqAltArea + 2, units(90));
    PutU16(m_inquiry, kInqLargeArea, units(26));
    PutU16(m_inquiry, kInqLargeArea + 2, units(90));
  }
  m_inquiry[kInqModeBits] = m_model.modeBits;
  m_inquiry[kInqShadowLimit] = 0x40;
  m_inquiry[kInqLineMode] = 3;
  PutU16(m_inquiry, kInqModelCode, m_model.modelCode);
  m_inquiry[kInqSignature] = 'Z';
  m_inquiry[kInqSignature + 1] = 'E';
  m_inquiry[kInqSignature + 2] = 'L';
  // Written last, so a byte given by the profile replaces whatever was computed above. ScannerX
  // and ScannerY read the maximum width and length back from this record, so changing those bytes
  // also moves mirrored images.
  for (const auto &[offset, value] : m_model.inquiryBytes) {
    if (offset >= 0 && offset < static_cast<int>(kInquiryLength)) m_inquiry[offset] = value;
  }

  // Ready, holder ready, calibration valid.
  m_statusRecord[0] = 1;
  m_statusRecord[9] = 0x01;
  m_statusRecord[12] = 0x02;
  OlderLineRecords::PresetStatus(m_model.modelCode, m_statusRecord.data());
  if (m_model.transportFrames > 0) {
    m_statusRecord[kStatusHolderByte] = kHolderWithTransport;
    m_statusRecord[kStatusFrameCount] = static_cast<uint8_t>(m_model.transportFrames);
  }
  if (m_model.minIntegration > 0)
    m_records.SetMinIntegration(static_cast<uint16_t>(std::min(m_model.minIntegration, 0xFFFF)));
  if (m_model.storedModelCode >= 0)
    m_records.storedModelCode = static_cast<uint16_t>(m_model.storedModelCode);
  // These come after the presets and the transport's bytes and win over them. Byte 5 is the
  // exception while the lamp warms up, as it is set again below.
  for (const auto &[offset, value] : m_model.statusBytes) m_statusRecord[offset] = value;
  // A dark lamp shows in status byte 5 on the reference scanner, in the sense data of the
  // commands that need the lamp on the others (DarkLampRefuses).
  m_warmUpReads = m_model.darkLamp && !LampInSense(m_model) ? -1 : m_model.warmUpReads;
  // A positive count is the number of status reads left and a negative one is a warm-up without
  // end, so anything but 0 means that the lamp is not ready.
  m_lampWarming = m_warmUpReads != 0;
  for (const ScsiFault &fault : m_model.faults) InjectFault(fault);
  if (m_lampWarming) m_statusRecord[5] = 1;
  const uint16_t code = m_model.modelCode;
  const FilmHolder usual = OlderLineRecords::Is120FilmModel(code) ? FilmHolder::Old120 : FilmHolder::Strip135;
  // The number counts status reads already answered: with 3, the first three reads still show the
  // holder and the fourth shows it gone. The lambdas capture by value because they run long after
  // the constructor has returned.
  if (m_model.holderOutAfter >= 0) {
    m_statusEvents.push_back(
        {m_model.holderOutAfter, [code](StatusRecord &r) { PutHolder(code, FilmHolder::None, r); }});
  }
  if (m_model.holderInAfter >= 0) {
    m_statusEvents.push_back(
        {m_model.holderInAfter, [code, usual](StatusRecord &r) { PutHolder(code, usual, r); }});
  }
}

std::array<uint8_t, kInquiryLength> OlderLineScanner::Inquiry() const {
  // The lock has to be recursive, since locking methods call each other: StartImage holds it while
  // RenderFilm calls FilmShift, which takes it again.
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_inquiry;
}

void OlderLineScanner::SetInquiryByte(int offset, uint8_t value) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (offset >= 0 && offset < static_cast<int>(kInquiryLength)) m_inquiry[offset] = value;
}

void OlderLineScanner::SetStatusRecord(const std::array<uint8_t, kStatusRecordLength> &record) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_statusRecord = record;
}

void OlderLineScanner::InjectFault(const ScsiFault &fault) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // A count of 0 or less is dropped here. In the list it would still strike once, because the
  // count is only looked at after a strike.
  if (fault.count > 0) m_faults.push_back(fault);
}

void OlderLineScanner::ClearFaults() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_faults.clear();
}

StatusRecord OlderLineScanner::StatusRecordNow() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_statusRecord;
}

void OlderLineScanner::SetStatusByte(int offset, uint8_t value) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (offset >= 0 && offset < static_cast<int>(kStatusRecordLength)) m_statusRecord[offset] = value;
}

// Works on the record it is given and not on the member, so scheduled changes can use it as well.
// The 120-film models tell the holder in bytes 10 and 11. The others have just the low three bits
// of byte 6, where each kind of holder reads as 5; the byte's other bits are kept, so 0x80 becomes
// 0x85 with a holder in.
void OlderLineScanner::PutHolder(uint16_t modelCode, FilmHolder holder, StatusRecord &r) {
  constexpr int kReady = 0, kHolderBits = 6, kHolderReady = 9, kHolder120 = 10, kHolderKind = 11;
  const bool in = holder != FilmHolder::None;
  r[kReady] = in ? 1 : 0;
  r[kReady + 1] = 0;
  r[kHolderReady] = static_cast<uint8_t>(in ? r[kHolderReady] | 0x01 : r[kHolderReady] & ~0x01);
  if (OlderLineRecords::Is120FilmModel(modelCode)) {
    r[kHolder120] = holder == FilmHolder::Strip135 ? 0x02 : in ? 0x01 : 0x00;
    r[kHolderKind] = holder == FilmHolder::New120 ? 1 : 0;
  } else {
    r[kHolderBits] = static_cast<uint8_t>((r[kHolderBits] & ~0x07) | (in ? 0x05 : 0x00));
  }
}

void OlderLineScanner::SetHolder(FilmHolder holder) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  PutHolder(m_model.modelCode, holder, m_statusRecord);
}

// After WarmUp(2) the next two status reads show the lamp as warming and the third shows it ready.
// A negative count never runs out, and 0 ends the warm-up at once.
void OlderLineScanner::WarmUp(int reads) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_warmUpReads = reads;
  m_lampWarming = reads != 0;
  m_statusRecord[5] = m_lampWarming ? 1 : 0;
}

void OlderLineScanner::ScheduleStatus(int reads, std::function<void(StatusRecord &)> change) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // The position is counted from now: 0 takes effect with the very next status read. A negative
  // number is treated as 0.
  m_statusEvents.push_back({m_statusReads + std::max(0, reads), std::move(change)});
}

int OlderLineScanner::StatusReads() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_statusReads;
}

ScsiAnswer OlderLineScanner::StatusAnswer(uint32_t length) {
  // Changes due by this read, in the order of their read numbers.
  std::stable_sort(m_statusEvents.begin(), m_statusEvents.end(),
                   [](const StatusEvent &a, const StatusEvent &b) { return a.atRead < b.atRead; });
  // The stable sort keeps changes due at the same read in the order they were scheduled. They are
  // applied before the answer is copied, so this read already shows them.
  while (!m_statusEvents.empty() && m_statusEvents.front().atRead <= m_statusReads) {
    m_statusEvents.front().change(m_statusRecord);
    m_statusEvents.erase(m_statusEvents.begin());
  }
  ++m_statusReads;
  constexpr int kLamp = 5;
  if (m_lampWarming) {
    if (m_warmUpReads == 0) {
      m_statusRecord[kLamp] = 0;
      m_lampWarming = false;
    } else {
      m_statusRecord[kLamp] = 1;
      if (m_warmUpReads > 0) --m_warmUpReads;
    }
  }
  ScsiAnswer a;
  a.direction = Direction::In;
  a.dataIn.assign(m_statusRecord.begin(), m_statusRecord.begin() + std::min(length, kStatusRecordLength));
  // A carriage move or the storing of a calibration still under way.
  if (a.dataIn.size() > kLamp && tavro::clock::SimulatedTimeUs() < m_busyUntilUs) a.dataIn[kLamp] = 1;
  return a;
}

bool OlderLineScanner::DarkLampRefuses(const Cdb &cdb, uint8_t *senseKey, uint8_t *asc, uint8_t *ascq) {
  // The commands that need the lamp: TEST UNIT READY and the scan start (1B .. 01).
  if (!m_model.darkLamp || !LampInSense(m_model)) return false;
  if (cdb[0] != kOpTestUnitReady && !(cdb[0] == kOpScan && cdb[4] == 1)) return false;
  constexpr uint8_t kNotReady = 0x02, kLogicalUnitNotReady = 0x04, kBecomingReady = 0x01;
  constexpr uint8_t kHardwareError = 0x04, kLampFailure = 0x60;
  // m_poweredUs must be set here; CommandComplete sets it at the first command, before it calls
  // this. The warm-up is counted from that moment: with 3000 ms, a command after 2 s gets 02/04/01
  // (becoming ready), and one after 3 s gets 04/60/00 for the failed lamp.
  const bool warming = tavro::clock::SimulatedTimeUs() - *m_poweredUs < uint64_t(m_model.lampWarmUpMs) * 1000;
  *senseKey = warming ? kNotReady : kHardwareError;
  *asc = warming ? kLogicalUnitNotReady : kLampFailure;
  *ascq = warming ? kBecomingReady : 0;
  return true;
}

void OlderLineScanner::BusyFor(uint32_t ms) {
  // Taking the later end keeps a short job from cutting off a longer one that is still running.
  m_busyUntilUs = std::max(m_busyUntilUs, tavro::clock::SimulatedTimeUs() + uint64_t(ms) * 1000);
}

std::vector<std::vector<uint8_t>> OlderLineScanner::DataOutHistory(uint8_t opcode) const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto it = m_dataOutHistory.find(opcode);
  return it == m_dataOutHistory.end() ? std::vector<std::vector<uint8_t>>{} : it->second;
}

std::vector<uint64_t> OlderLineScanner::CommandTimesUs() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_commandTimes;
}

std::vector<Cdb> OlderLineScanner::Commands() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_commands;
}

std::vector<uint8_t> OlderLineScanner::LastDataOut(uint8_t opcode) const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto it = m_lastDataOut.find(opcode);
  return it == m_lastDataOut.end() ? std::vector<uint8_t>{} : it->second;
}

int OlderLineScanner::SequenceCount(uint8_t code) const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto it = m_sequences.find(code);
  return it == m_sequences.end() ? 0 : it->second;
}

uint8_t OlderLineScanner::PortControl() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_portControl;
}

uint8_t OlderLineScanner::GpioDirection() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_gpioDirection;
}

void OlderLineScanner::FailGpioReads(bool fail) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_failGpioReads = fail;
}

uint8_t OlderLineScanner::GpioOutput() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_gpioOutput;
}

void OlderLineScanner::SetCommandHandler(uint8_t opcode, CommandHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // An empty handler removes the entry, and the opcode gets its default answer again.
  if (handler)
    m_handlers[opcode] = std::move(handler);
  else
    m_handlers.erase(opcode);
}

void OlderLineScanner::SetDataOutHandler(DataOutHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_dataOutHandler = std::move(handler);
}

void OlderLineScanner::SetScene(std::shared_ptr<SimScene> scene) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_scene = scene ? std::move(scene) : DefaultScene();
}

std::shared_ptr<SimScene> OlderLineScanner::Scene() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_scene;
}

// Returns false for an unknown request or a length of 0. The value goes into the first byte and
// the rest is cleared. Reading the port's data is not a plain look: EppByteRead may move the
// request on to its next phase.
bool OlderLineScanner::ReadRegisters(uint32_t request, uint32_t index, uint8_t *data, uint32_t length) {
  if (length == 0) return false;
  uint8_t value = 0;
  switch (request) {
    case kEppDataRead: value = EppByteRead(); break;
    case kPortStatus: value = 0x08; break;  // bit 3: a scanner answers on the port
    case kGpioInput:
      if (m_failGpioReads) return false;
      value = m_memory.DataOut() ? 0x08 : 0x00;  // bit 3: the serial memory's data out
      break;
    case kSpeedProbe: value = m_model.highSpeed ? 0x00 : 0x08; break;
    default: return false;
  }
  std::memset(data, 0, length);
  data[0] = value;
  return true;
}

bool OlderLineScanner::WriteRegisters(uint32_t request, uint32_t index, const uint8_t *data,
                                      uint32_t length) {
  // Prepares the bulk transfers that follow: two 32-bit words, low byte first, with the direction
  // and the number of bytes. BulkRead and BulkWrite move nothing unless the direction matches, and
  // they count this number down.
  if (request == kBulkSetup) {
    if (length < 8) return false;
    auto u32 = [&](int o) {
      return uint32_t(data[o]) | uint32_t(data[o + 1]) << 8 | uint32_t(data[o + 2]) << 16 |
             uint32_t(data[o + 3]) << 24;
    };
    m_bulkDirection = u32(0);
    m_bulkCount = u32(4);
    return true;
  }
  if (length == 0) return false;
  uint8_t value = data[0];
  switch (request) {
    case kEppDataWrite: EppByteWritten(value); return true;
    case kPortControl:
      // The transfer succeeds even when the value is only held back for its second write, so the
      // host sees no difference.
      if (SetupWriteTaken(request, value)) m_portControl = value;
      return true;
    case kPortData:
      if (SetupWriteTaken(request, value)) PortDataWritten(value);
      return true;
    case kGpioDirection: m_gpioDirection = value; return true;
    case kGpioOutput:
      m_gpioOutput = value;
      m_memory.PinsWritten(value);
      return true;
    case kSpeedSetup: return true;
    default: return false;
  }
}

// A wrong direction or phase is not an error: the call returns true with nothing transferred.
// Outside the data phase the announced count still goes down, as it does when the answer has fewer
// bytes left than were asked for. Using up the answer does not end the phase; that happens at the
// next phase read in EppByteRead.
bool OlderLineScanner::BulkRead(uint8_t *buffer, uint32_t length, uint32_t *transferred) {
  *transferred = 0;
  if (m_bulkDirection != kBulkFromScanner) return true;
  uint32_t n = std::min(length, m_bulkCount);
  m_bulkCount -= n;
  if (m_state != State::DataIn) return true;
  size_t left = m_answer.dataIn.size() - m_inPos;
  uint32_t give = static_cast<uint32_t>(std::min<size_t>(n, left));
  if (give) std::memcpy(buffer, m_answer.dataIn.data() + m_inPos, give);
  m_inPos += give;
  *transferred = give;
  // The data takes its time on the bus (simulated time under scale 0).
  if (give && m_model.bulkRate > 0) tavro::clock::BusyWaitUs(static_cast<uint32_t>(give / m_model.bulkRate));
  return true;
}

bool OlderLineScanner::BulkWrite(const uint8_t *buffer, uint32_t length, uint32_t *transferred) {
  *transferred = 0;
  if (m_bulkDirection != kBulkToScanner) return true;
  uint32_t n = std::min(length, m_bulkCount);
  m_bulkCount -= n;
  if (m_state != State::DataOut) return true;
  // Bytes beyond the length the command announced are not taken. The last one expected completes
  // the data phase at once, without a further call.
  uint32_t take = std::min<uint32_t>(n, m_answer.length - static_cast<uint32_t>(m_out.size()));
  m_out.insert(m_out.end(), buffer, buffer + take);
  *transferred = take;
  if (m_out.size() == m_answer.length) DataOutComplete();
  return true;
}

// On models that want their set-up writes twice, a value counts only when the same request and
// value come again. The first write is held, the second is taken and clears the memory, and a
// third is held again. A different write in between replaces the one held.
bool OlderLineScanner::SetupWriteTaken(uint32_t request, uint8_t value) {
  if (!m_model.setupWritesTwice) return true;
  if (m_pendingSetupRequest == static_cast<int>(request) && m_pendingSetupValue == value) {
    m_pendingSetupRequest = -1;
    return true;
  }
  m_pendingSetupRequest = static_cast<int>(request);
  m_pendingSetupValue = value;
  return false;
}

bool OlderLineScanner::StaggeredColumn(uint32_t column) const {
  constexpr int kHolderByte = 6;
  constexpr uint8_t kReversedBit = 0x80;
  const bool reversed = (m_statusRecord[kHolderByte] & kReversedBit) != 0;
  // Odd and even are counted on the sensor, so the unused pixels before the image take part: with
  // 5 of them, columns 0, 2 and 4 are the late ones. The reversed bit of the status record swaps
  // the two halves.
  const bool odd = (m_model.unusedPixels + column) % 2 == 1;
  return odd != reversed;
}

void OlderLineScanner::PortDataWritten(uint8_t value) {
  static constexpr uint8_t kRun[] = {0xFF, 0xAA, 0x55, 0x00, 0xFF, 0x87, 0x78};
  // A sliding window of eight bytes: the seven fixed ones and the code that follows them. Older
  // bytes fall out at the front, so stray writes before the run do no harm.
  m_portDataRun.push_back(value);
  if (m_portDataRun.size() > sizeof kRun + 1) m_portDataRun.erase(m_portDataRun.begin());
  if (m_portDataRun.size() == sizeof kRun + 1 &&
      std::equal(std::begin(kRun), std::end(kRun), m_portDataRun.begin())) {
    // Whatever the code is, the sequence is counted under it and the request starts afresh.
    // Clearing the window keeps its bytes from being part of a second match.
    ++m_sequences[value];
    ResetRequest();
    m_portDataRun.clear();
  }
}

// Drops a half-sent command or an unfinished data phase, so that the next byte written is the
// first of a new command. Sense data, mode page and image position stay as they are.
void OlderLineScanner::ResetRequest() {
  m_state = State::Command;
  m_cdbBytes = 0;
  m_out.clear();
  m_inPos = 0;
  m_wrongPhase = -1;
  m_statusAfterData = -1;
  m_stuckReads = 0;
}

void OlderLineScanner::EppByteWritten(uint8_t value) {
  switch (m_state) {
    case State::Command:
      // The index cannot pass the end of the block: the last byte runs CommandComplete, which
      // leaves this state, and only a status read or ResetRequest comes back to it, both with the
      // count at 0.
      m_cdb[m_cdbBytes++] = value;
      if (m_cdbBytes == m_cdb.size()) CommandComplete();
      break;
    case State::DataOut:
      m_out.push_back(value);
      if (m_out.size() == m_answer.length) DataOutComplete();
      break;
    default: break;  // a byte the scanner does not expect is dropped
  }
}

// Carries out a command once its last byte is in: it logs the command, chooses a fault, gets the
// answer from the lamp check, a set handler or DefaultAnswer, and then lets the fault alter that
// answer. It ends in the Phase state, where the host's next read learns which way the data goes.
void OlderLineScanner::CommandComplete() {
  m_commands.push_back(m_cdb);
  m_commandTimes.push_back(tavro::clock::SimulatedTimeUs());
  m_wrongPhase = -1;
  m_statusAfterData = -1;
  m_stuckReads = 0;
  m_answer = ScsiAnswer{};
  // The fault that strikes this command, if any, is chosen first: an answer that a fault
  // replaces (BUSY, CHECK CONDITION, another status) means the command was not carried
  // out, so it changes nothing in the scanner. Its retry then finds the scanner as the
  // first try did: the same read context, image stream, calibration line and status.
  std::optional<ScsiFault> fault;
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (IsFrameMoveFault(it->kind) || IsImageScanFault(it->kind)) continue;
    // REQUEST SENSE is left out when no opcode is named, so the host can still fetch the sense
    // data that an earlier fault left behind.
    bool hits = it->opcode < 0 ? m_cdb[0] != kOpRequestSense : it->opcode == m_cdb[0];
    if (it->kind == ScsiFault::Kind::StuckMotor && it->opcode < 0) hits = IsMotorCommand(m_cdb[0]);
    if (!hits) continue;
    // Only matching commands count. With after 2, every 3 and times 1, the first two pass, the
    // next two are counted in seen, and the fifth is struck.
    if (it->after > 0) {
      --it->after;
      continue;
    }
    if (it->every > 1 && ++it->seen % it->every != 0) continue;
    // The fault is copied because the next line may erase its entry. The loop ends here, so one
    // command meets at most one fault, and entries further down the list do not count this
    // command.
    fault = *it;
    if (--it->count <= 0) m_faults.erase(it);
    break;
  }
  const bool replaced =
      fault && (fault->kind == ScsiFault::Kind::Busy || fault->kind == ScsiFault::Kind::CheckCondition ||
                fault->kind == ScsiFault::Kind::ErrorStatus);
  if (!m_poweredUs) m_poweredUs = tavro::clock::SimulatedTimeUs();
  uint8_t lampKey = 0, lampAsc = 0, lampAscq = 0;
  if (!replaced && DarkLampRefuses(m_cdb, &lampKey, &lampAsc, &lampAscq)) {
    m_answer.status = kStatusCheckCondition;
    m_answer.senseKey = lampKey;
    m_answer.asc = lampAsc;
    m_answer.ascq = lampAscq;
  } else if (!replaced) {
    auto handler = m_handlers.find(m_cdb[0]);
    m_answer = handler != m_handlers.end() ? handler->second(m_cdb) : DefaultAnswer(m_cdb);
    // A handler may fill in fields that do not fit its direction. Clearing them here lets the
    // later steps trust that length belongs to data out and dataIn to data in.
    if (m_answer.direction != Direction::Out) m_answer.length = 0;
    if (m_answer.direction != Direction::In) m_answer.dataIn.clear();
  }

  if (fault) {
    const ScsiFault &f = *fault;
    switch (f.kind) {
      case ScsiFault::Kind::Busy: m_answer.status = kStatusBusy; break;
      case ScsiFault::Kind::CheckCondition:
        m_answer.status = kStatusCheckCondition;
        m_answer.senseKey = f.senseKey;
        m_answer.asc = f.asc;
        m_answer.ascq = f.ascq;
        break;
      case ScsiFault::Kind::ErrorStatus: m_answer.status = f.value; break;
      // The byte is sent in place of the phase, and the host then finds the status next, with no
      // data phase at all.
      case ScsiFault::Kind::WrongPhase: m_wrongPhase = f.value; break;
      case ScsiFault::Kind::ShortRead:
        if (m_answer.dataIn.size() > f.bytes) m_answer.dataIn.resize(f.bytes);
        break;
      case ScsiFault::Kind::StuckPhase:
        // After the last data byte the phase still reads as data in for this many reads. A value
        // other than 0 then replaces the status byte; 0 leaves the real one.
        m_stuckReads = f.bytes;
        if (f.value) m_statusAfterData = f.value;
        break;
      case ScsiFault::Kind::Disappear: Unplug(); break;
      case ScsiFault::Kind::StuckMotor:
        // The negative count keeps the lamp byte of the status record at 1, so a host that waits
        // for the motor there never sees it finish. m_motorStuck makes HolderControl ignore film
        // moves from now on.
        m_motorStuck = true;
        m_lampWarming = true;
        m_warmUpReads = -1;
        break;
      case ScsiFault::Kind::StripOut:
      case ScsiFault::Kind::StuckHolder:
      case ScsiFault::Kind::RefusedMove:
      case ScsiFault::Kind::StripOutAfterScan: break;  // struck by their own events alone
    }
  }

  if (m_answer.status == kStatusCheckCondition) {
    // Sense data in the fixed SCSI format: 0x70 for a current error, the key in byte 2, the number
    // of bytes after byte 7 in byte 7, and the two additional codes in 12 and 13. It is held until
    // REQUEST SENSE reads it or a newer error replaces it.
    m_sense.fill(0);
    m_sense[0] = 0x70;
    m_sense[2] = m_answer.senseKey;
    m_sense[7] = static_cast<uint8_t>(m_sense.size() - 8);
    m_sense[12] = m_answer.asc;
    m_sense[13] = m_answer.ascq;
  }
  m_inPos = 0;
  m_out.clear();
  m_state = State::Phase;
}

// Answers as the scanner itself would. This is not a plain lookup: it moves read contexts, clears
// sense data, counts status reads and starts images. It therefore has to run once for each command
// carried out, and not at all for one that a fault replaces.
ScsiAnswer OlderLineScanner::DefaultAnswer(const Cdb &cdb) {
  ScsiAnswer a;
  bool known = false;
  a.direction = DirectionOf(cdb, &known);
  uint32_t length = CdbLength(cdb);
  if (!known) {
    a.status = kStatusCheckCondition;
    a.senseKey = 0x05;  // illegal request: invalid command operation code
    a.asc = 0x20;
    a.ascq = 0x00;
    return a;
  }
  switch (cdb[0]) {
    case kOpInquiry:
      a.dataIn.assign(m_inquiry.begin(), m_inquiry.begin() + std::min(length, kInquiryLength));
      break;
    case kOpRequestSense:
      a.dataIn.assign(m_sense.begin(), m_sense.begin() + std::min<size_t>(cdb[4], m_sense.size()));
      // Reading the sense data clears it, so a second request in a row gets zeros.
      m_sense.fill(0);
      break;
    case kOpRead: return ReadAnswer(cdb);
    case kOpImageInformation:
      // A ZT71 scanner that asked for a pre-scan has one now.
      if (IsZT71(m_model)) m_statusRecord[kStatusPrescanAsked] = 0;
      // This call also sets m_imageWidth and m_imageHeight, so it must stay ahead of StartImage,
      // which is given both. The mode page supplies the rest: bit 4 of byte 4 asks for infrared,
      // and more than 7 in byte 5 asks for 16-bit samples.
      a.dataIn = ImageInformation();
      a.dataIn.resize(std::min<size_t>(a.dataIn.size(), length));
      // The fault is only armed here. The strip disappears in ImageSent, once the last line of
      // this image has been read.
      if (CountedFault(IsImageScanFault)) m_stripOutAfterImage = true;
      StartImage(m_imageWidth, m_imageHeight, (m_modePage[4] & 0x10) != 0, m_modePage[5] > 7,
                 BracketStream());
      return a;
    case kOpScan:
      if (IsZT71(m_model) && cdb[4] == 1) {
        m_calibrationLine = 0;
        // A due calibration comes whatever the mode page says.
        if (ZT71SkipsCalibration(m_modePage) && !m_model.calibrationDue) {
          m_readContext = ReadContext::Plain;
          return a;
        }
        m_readContext = ReadContext::Calibration;
        // The due calibration is reported once, as unit attention 06/82/00. The flag is cleared
        // and the read context is already set, so reads after this error get calibration lines.
        if (m_model.calibrationDue) {
          m_model.calibrationDue = false;
          a.status = kStatusCheckCondition;
          a.senseKey = 0x06;
          a.asc = 0x82;
          a.ascq = 0x00;
        }
        return a;
      }
      // Stopped after its calibration lines and before any image: a calibrate-only pass,
      // after which the scanner stores its calibration.
      if (cdb[4] != 1 && m_readContext == ReadContext::Calibration && m_calibrationLine > 0)
        BusyFor(m_model.calibrationStoreMs);
      m_readContext = cdb[4] == 1 ? ReadContext::Calibration : ReadContext::Plain;
      m_calibrationLine = 0;
      return a;
    case kOpStatusRecord: return StatusAnswer(length);
    case kOpControlBits: a.dataIn = ControlBits(length); return a;
    case kOpShadingData: a.dataIn = ShadingData(length); return a;
    case kOpLoadFilm:
      // Loading film shows as a lamp that is not ready, for the given number of status reads.
      if (IsZT71(m_model)) WarmUp(m_model.filmLoadPolls);
      break;
    case kOpVendorEE:
      // The value is CDB byte 5; the one data byte repeats it.
      a.length = 1;
      break;
    default:
      // For the other opcodes, a read starts from zeros of the length asked for, which m_records
      // may then fill in, and a write just announces how many bytes it expects.
      if (a.direction == Direction::In)
        a.dataIn.assign(length, 0);
      else if (a.direction == Direction::Out)
        a.length = length;
      // Values kept in the firmware (olderlinerecords.h).
      if (a.direction == Direction::In)
        m_records.Read(cdb, &a.dataIn);
      else if (a.direction == Direction::None)
        m_records.NoData(cdb);
      break;
  }
  return a;
}

void OlderLineScanner::CorruptDataOut(uint8_t opcode, int count) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // The next count data phases of this opcode each arrive with one bit changed; 0 turns that off.
  m_corruptDataOut[opcode] = count;
}

void OlderLineScanner::DataOutComplete() {
  auto corrupt = m_corruptDataOut.find(m_cdb[0]);
  if (corrupt != m_corruptDataOut.end() && corrupt->second > 0 && !m_out.empty()) {
    --corrupt->second;
    // This comes before the data is recorded or used, so the histories and the firmware check both
    // see the changed byte. In a firmware image of 65024 bytes it is byte 32512, inside the summed
    // range; the sum moves by 16 and the image is refused.
    m_out[m_out.size() / 2] ^= 0x10;
  }
  m_lastDataOut[m_cdb[0]] = m_out;
  m_dataOutHistory[m_cdb[0]].push_back(m_out);
  if (m_cdb[0] == kOpFirmwareBlock || m_cdb[0] == kOpFirmwareFallback) {
    // The firmware store takes an image only whole and with its checksum right; a
    // refused one leaves the old image and ends in CHECK CONDITION (invalid field in
    // the parameter list).
    if (FirmwareImageValid(m_out)) {
      m_firmwareImage = m_out;
      ++m_firmwareStores;
      CopyFirmwareToStoreFile();
    } else {
      // CommandComplete has long run by now, so the sense data has to be filled in here. The
      // status is still to be read after the data phase, which is how the refusal reaches the
      // host.
      m_answer.status = kStatusCheckCondition;
      m_sense.fill(0);
      m_sense[0] = 0x70;
      m_sense[2] = 0x05;
      m_sense[7] = static_cast<uint8_t>(m_sense.size() - 8);
      m_sense[12] = 0x26;
    }
  }
  // The scanner's own state is updated first, so that a handler set from outside already finds it
  // changed. Refused firmware data is recorded and passed on as well.
  DataOutReceived(m_cdb, m_out);
  if (m_dataOutHandler) m_dataOutHandler(m_cdb, m_out);
  m_state = State::AfterData;
}

// Byte 0 is the function and bytes 1 and 2 are its value, low byte first. Function 16 sets the
// focus and works without a transport; the film functions need a model with frames and a holder of
// the transport type in place. After a strip has come out, further moves therefore do nothing.
void OlderLineScanner::HolderControl(const std::vector<uint8_t> &data) {
  if (data.size() < 4) return;
  const int value = data[1] | data[2] << 8;
  if (data[0] == 16) {
    m_focusPosition = value;
    return;
  }
  const int frames = m_model.transportFrames;
  if (frames <= 0 || (m_statusRecord[kStatusHolderByte] & kHolderTypeBits) != kHolderWithTransport) return;
  // A motor that never reaches its position leaves the film where it was.
  if (m_motorStuck) return;
  if (data[0] == kHolderFramesOn || data[0] == kHolderFramesBack) {
    // Asked only for the two frame moves, so that a fault's after and every count those and no
    // other holder commands. A struck move leaves the film frame unchanged.
    if (const std::optional<ScsiFault> fault = CountedFault(IsFrameMoveFault)) {
      if (fault->kind == ScsiFault::Kind::StripOut) {
        m_statusRecord[kStatusHolderByte] = 0;
      } else if (fault->kind == ScsiFault::Kind::RefusedMove) {
        // The command was already accepted before its data came, so the refusal goes into the
        // status that follows the data phase.
        m_answer.status = kStatusCheckCondition;
        m_sense.fill(0);
        m_sense[0] = 0x70;
        m_sense[2] = fault->senseKey;
        m_sense[7] = static_cast<uint8_t>(m_sense.size() - 8);
        m_sense[12] = fault->asc;
        m_sense[13] = fault->ascq;
      } else {
        m_motorStuck = true;
        m_lampWarming = true;
        m_warmUpReads = -1;
      }
      return;
    }
  }
  switch (data[0]) {
    case 0: m_filmSteps += value; break;
    case 1: m_filmSteps -= value; break;
    case 2:
    // Both functions take the film out: the whole byte is cleared, and with it the film-end bit.
    case 3: m_statusRecord[kStatusHolderByte] = 0; return;
    // The frame stays from 0 to frames - 1. With six frames, moving on by 3 from frame 4 stops at
    // frame 5, and the film-end bit is set below.
    case 4: m_filmFrame = std::min(frames - 1, m_filmFrame + value); break;
    case 5: m_filmFrame = std::max(0, m_filmFrame - value); break;
    case 64: m_filmFrame = 0; break;
    case 128: m_filmFrame = std::min(frames - 1, value); break;
    default: return;
  }
  m_statusRecord[kStatusFrame] = static_cast<uint8_t>(m_filmFrame);
  if (m_filmFrame == frames - 1)
    m_statusRecord[kStatusHolderByte] |= kFilmEndBit;
  else
    m_statusRecord[kStatusHolderByte] &= static_cast<uint8_t>(~kFilmEndBit);
}

// Counts the faults that strike an event instead of an opcode, with the same after, every and
// times as in CommandComplete. Each call stands for one such event, so it must be made once per
// event and not just to look. The fault is copied before its entry may be erased.
std::optional<ScsiFault> OlderLineScanner::CountedFault(bool (*of)(ScsiFault::Kind)) {
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (!of(it->kind)) continue;
    if (it->after > 0) {
      --it->after;
      continue;
    }
    if (it->every > 1 && ++it->seen % it->every != 0) continue;
    const ScsiFault fault = *it;
    if (--it->count <= 0) m_faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

void OlderLineScanner::ImageSent() {
  // Called by each read that reaches the end of the image; clearing the flag makes the strip come
  // out just once.
  if (!m_stripOutAfterImage) return;
  m_stripOutAfterImage = false;
  m_statusRecord[kStatusHolderByte] = 0;
}

void OlderLineScanner::SetCalibrationDue(bool due) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_model.calibrationDue = due;
}

int OlderLineScanner::FilmFrame() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_filmFrame;
}

int OlderLineScanner::FilmSteps() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_filmSteps;
}

int OlderLineScanner::FocusPosition() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_focusPosition;
}

// How far the transport has moved the film, in millimetres along its length. Single steps add to
// the shift, while each whole frame takes off one pitch, the distance between the first two frames
// of the film. It is 0 when the model has no transport, film moves are off, or fewer than two
// frames give a pitch.
double OlderLineScanner::FilmShift() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (!IsZM41QK(m_model) && !IsZT71(m_model)) return 0;
  if (!m_model.filmMoves || m_model.transportFrames <= 0 || !m_film || m_film->Frames().size() < 2) return 0;
  const auto &frames = m_film->Frames();
  const double pitch =
      m_model.filmAlongScan ? frames[1].top - frames[0].top : frames[1].left - frames[0].left;
  const bool wide = m_model.modelCode == kZM41QK72 || m_model.modelCode == kZM41QK91;
  // The wide models move 1.125 x 25.4 / 300 = 0.09525 mm a step, so ten steps shift the film by
  // 0.9525 mm.
  const double step = IsZT71(m_model) ? ZT71FilmStepMm() : (wide ? 1.125 : 1.1) * 25.4 / 300.0;
  return m_filmSteps * step - m_filmFrame * pitch;
}

int OlderLineScanner::FocusBlurRadius(int line, int best) {
  return std::abs(line - best);
}

bool OlderLineScanner::FocusSweep() const {
  return (m_model.descriptor.product == kZM41QKProduct ||
          m_model.descriptor.product == kZM41QKOtherProduct) &&
         m_modePage[10] == kModeFocusSweep;
}

// Blurs each rendered line by its distance from the line of best focus, so a host that looks for
// the sharpest line finds it there. Running sums make the cost the same for any radius.
void OlderLineScanner::BlurFocusSweep() {
  const bool slide = (m_statusRecord[kStatusHolderByte] & kHolderTypeBits) == kHolderWithTransport;
  const int best = slide ? m_model.focusBestSlide : m_model.focusBestStrip;
  const int w = static_cast<int>(m_imageWidth);
  // Entry i holds the sum of the first i pixels for each channel, hence one entry more than there
  // are pixels. Thirty-two bits hold the sum of up to 65537 samples of 65535.
  std::vector<uint32_t> sums(size_t(w + 1) * 4);
  for (uint32_t j = 0; j < m_imageHeight; ++j) {
    const int r = FocusBlurRadius(static_cast<int>(j), best);
    if (r == 0) continue;
    uint16_t *row = m_rendered.data() + size_t(j) * w * 4;
    for (int c = 0; c < 4; ++c) sums[c] = 0;
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < 4; ++c)
        sums[size_t(i + 1) * 4 + c] = sums[size_t(i) * 4 + c] + row[size_t(i) * 4 + c];
    for (int i = 0; i < w; ++i) {
      // The window is cut at the ends of the line and the divisor is its real width, so the edges
      // do not darken: pixel 0 with radius 3 is the mean of pixels 0 to 3. The sums are complete
      // before this loop, which is why the row can be overwritten as it goes.
      const int a = std::max(0, i - r), b = std::min(w, i + r + 1);
      for (int c = 0; c < 4; ++c)
        row[size_t(i) * 4 + c] =
            static_cast<uint16_t>((sums[size_t(b) * 4 + c] - sums[size_t(a) * 4 + c]) / uint32_t(b - a));
    }
  }
}

// Applies finished data to the scanner. Mode page and frame take effect here, but image size and
// rendering use them only when the next image information request comes, so both must be sent
// before it.
void OlderLineScanner::DataOutReceived(const Cdb &cdb, const std::vector<uint8_t> &data) {
  m_records.Written(cdb, data);
  if (cdb[0] == kOpHolderControl) HolderControl(data);
  if (cdb[0] == kOpCarriageHome) BusyFor(m_model.carriageHomeMs);
  if (cdb[0] == kOpModeSelect && data.size() >= m_modePage.size()) {
    std::copy(data.begin(), data.begin() + m_modePage.size(), m_modePage.begin());
  } else if (cdb[0] == kOpWriteRecord && !data.empty()) {
    // The selector turns the next READ into the calibration table; after that one answer the
    // context is plain again.
    if (data[0] == kRecordSelector) {
      m_readContext = ReadContext::Table;
    } else if (data[0] == kRecordFrame && data.size() >= kFrameRecordLength) {
      // Four 16-bit numbers from byte 6, low byte first: left, top, right and bottom in units of
      // the base resolution. The last one ends at byte 13, hence the least length of 14.
      for (int i = 0; i < 4; ++i) m_frame[i] = static_cast<uint16_t>(data[6 + 2 * i] | data[7 + 2 * i] << 8);
    }
  }
}

bool OlderLineScanner::FirmwareImageValid(const std::vector<uint8_t> &image) {
  // The length is checked first, so the checksum word below lies inside the data.
  if (image.size() != kFirmwareImageLength) return false;
  uint32_t sum = 0;
  for (size_t i = 0; i < kFirmwareChecksumAt; ++i) sum += image[i];
  uint32_t stored = 0;
  std::memcpy(&stored, image.data() + kFirmwareChecksumAt, sizeof stored);
  return sum == stored;
}

// The stored image goes whole to the store file: written beside it, then renamed over it.
void OlderLineScanner::CopyFirmwareToStoreFile() const {
  if (m_model.firmwareStoreFile.empty()) return;
  const std::string temp = m_model.firmwareStoreFile + ".part";
  std::FILE *out = std::fopen(temp.c_str(), "wb");
  if (!out) return;
  bool ok = std::fwrite(m_firmwareImage.data(), 1, m_firmwareImage.size(), out) == m_firmwareImage.size();
  // fclose stands first in the expression, so the file is closed even after a failed write. Its
  // result counts too, because buffered data may fail only then.
  ok = std::fclose(out) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), m_model.firmwareStoreFile.c_str()) != 0) std::remove(temp.c_str());
}

std::vector<uint8_t> OlderLineScanner::FirmwareImage() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_firmwareImage;
}

int OlderLineScanner::FirmwareStores() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_firmwareStores;
}

uint32_t OlderLineScanner::CalibrationPixels() const {
  // Unless the model gives a number, the sensor line covers 1.5 inches: 5400 pixels at 3600 dpi.
  // At 7200 dpi it would be 10800 and is held at 8190.
  const uint32_t p = m_model.calibrationPixels ? m_model.calibrationPixels : m_model.baseResolution * 3u / 2u;
  return std::min<uint32_t>(kMaxCalibrationPixels, p);
}

uint32_t OlderLineScanner::CalibrationBinning() const {
  uint32_t dpi = m_modePage[2] | m_modePage[3] << 8;
  if (dpi == 0) dpi = m_model.baseResolution;  // no mode page yet
  // With a binning of 2, each delivered pixel stands for two sensor pixels, and the pixel counts
  // and positions below divide or multiply by it.
  return m_model.binnedCalibrationTo3600 && dpi <= 3600 ? 2 : 1;
}

uint32_t OlderLineScanner::FirstKeptPixel() const {
  const uint32_t step = CalibrationBinning();
  // Rounded up, so that a binned pixel that is partly unused is left out: with 5 unused pixels and
  // a binning of 2, the first kept pixel is 3, made of sensor pixels 6 and 7.
  return (m_model.unusedPixels + step - 1) / step;
}

uint32_t OlderLineScanner::KeptPixels() const {
  const uint32_t p = CalibrationPixels(), step = CalibrationBinning();
  // The unused pixels lie at both ends of the line. This check also keeps the unsigned subtraction
  // below from wrapping.
  if (2 * m_model.unusedPixels >= p) return 0;
  // Rounded down, to match the first pixel's rounding up: of 8190 pixels with 5 unused and a
  // binning of 2, the end is 8185 / 2 = 4092, which leaves 4089 after the first 3.
  const uint32_t end = (p - m_model.unusedPixels) / step;
  return end > FirstKeptPixel() ? end - FirstKeptPixel() : 0;
}

uint32_t OlderLineScanner::ImageSensorPixel(uint32_t pixel) const {
  // Gives the first sensor pixel behind an image column: column 0 is sensor pixel 6 when the
  // binning is 2 and the first kept pixel is 3.
  return CalibrationBinning() * (FirstKeptPixel() + pixel);
}

std::vector<uint8_t> OlderLineScanner::ControlBits(uint32_t length) const {
  // The pixels at both ends of the sensor line are not part of the image; binned, a pixel
  // is kept when both sensor pixels it takes are.
  std::vector<uint8_t> bits(length, 1);
  const uint32_t first = FirstKeptPixel(), kept = KeptPixels();
  // A 0 marks a pixel that belongs to the image and a 1 one that does not; pixels beyond the
  // length asked for are dropped.
  for (uint32_t i = first; i < first + kept && i < length; ++i) bits[i] = 0;
  return bits;
}

void OlderLineScanner::SetImageStream(const ImageStreamSpec &spec) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_stream = spec;
}

// Works out the image size from frame and resolution, keeps it for the reads to come and returns
// it to the host. A frame whose right or bottom edge does not lie beyond its left or top one gives
// a size of 0.
std::vector<uint8_t> OlderLineScanner::ImageInformation() {
  uint32_t dpi = m_modePage[2] | m_modePage[3] << 8;
  if (dpi == 0) dpi = m_model.baseResolution;
  uint32_t unit = m_model.baseResolution ? m_model.baseResolution : 1;
  uint32_t across = m_frame[2] > m_frame[0] ? m_frame[2] - m_frame[0] : 0;
  uint32_t along = m_frame[3] > m_frame[1] ? m_frame[3] - m_frame[1] : 0;
  // The frame is in units of the base resolution: 5184 units at a base of 3600, scanned at 1800
  // dpi, make 2592 pixels. The line cannot be wider than the pixels kept by the control bits.
  m_imageWidth = std::min<uint32_t>(across * dpi / unit, KeptPixels());
  m_imageHeight = std::min<uint32_t>(along * LineDpi() / unit, 0xFFFF);
  std::vector<uint8_t> info(kImageInformationLength, 0);
  info[0] = static_cast<uint8_t>(m_imageWidth);
  info[1] = static_cast<uint8_t>(m_imageWidth >> 8);
  info[2] = static_cast<uint8_t>(m_imageHeight);
  info[3] = static_cast<uint8_t>(m_imageHeight >> 8);
  // The colour delay: green L lines, blue 2L lines behind red, a depth of 2L + 1 lines.
  info[6] = static_cast<uint8_t>(m_stream.lineDistance);
  info[7] = static_cast<uint8_t>(m_stream.lineDistance);
  return info;
}

ScsiAnswer OlderLineScanner::ReadAnswer(const Cdb &cdb) {
  ScsiAnswer a;
  a.direction = Direction::In;
  const uint32_t pixels = CalibrationPixels();
  auto put16 = [&](uint16_t v) {
    a.dataIn.push_back(static_cast<uint8_t>(v));
    a.dataIn.push_back(static_cast<uint8_t>(v >> 8));
  };
  // The same READ command means different data depending on what came before it: a table after its
  // selector, calibration lines after a scan start, image records after the image information, and
  // zeros otherwise.
  switch (m_readContext) {
    case ReadContext::Table: {
      // Eight 6-byte entries from byte 8; the entry at 56 answers when none matches.
      a.dataIn.assign(kTableLength, 0);
      const uint8_t entry[6] = {0,
                                m_model.calibrationInfo,
                                0,
                                m_model.calibrationLines,
                                static_cast<uint8_t>(pixels),
                                static_cast<uint8_t>(pixels >> 8)};
      std::copy(entry, entry + 6, a.dataIn.begin() + 8);
      std::copy(entry, entry + 6, a.dataIn.begin() + 56);
      a.dataIn.resize(std::min<uint32_t>(kTableLength, CdbLength(cdb)));
      m_readContext = ReadContext::Plain;
      return a;
    }
    case ReadContext::Calibration: {
      const uint32_t step = CalibrationBinning();
      a.dataIn.reserve(size_t(cdb[4]) * (2 + 2 * size_t(pixels / step)));
      // Byte 4 of the command counts lines here, not bytes. A line has two tag bytes and 16-bit
      // samples, which is 10802 bytes for 5400 pixels. m_calibrationLine runs on from one read to
      // the next, so the host may fetch the lines in portions of any size.
      for (uint32_t line = 0; line < cdb[4]; ++line, ++m_calibrationLine) {
        const char tag = m_model.calibrationOrder[m_calibrationLine % 4];
        const char *known = std::strchr(kChannelTags, tag);
        // strchr also finds the terminating zero of the list, so a zero tag has to be ruled out
        // separately. An unknown tag falls back to channel 0.
        const int channel = known && tag ? static_cast<int>(known - kChannelTags) : 0;
        a.dataIn.push_back(static_cast<uint8_t>(tag));
        a.dataIn.push_back(static_cast<uint8_t>(tag));
        for (uint32_t i = 0; i < pixels / step; ++i)
          put16(CalibrationSample(channel, m_calibrationLine, i * step));
      }
      // Remembers which pass the host read last, for the shading data that a ZM41QK scanner
      // answers with afterwards. The line counter already points past the last line sent, hence
      // the 1.
      if (cdb[4] > 0) m_lastCalibrationBlock = CalibrationBlock(m_calibrationLine - 1);
      return a;
    }
    case ReadContext::Image: {
      if (m_pixelLines) return PixelLinesAnswer(cdb);
      static constexpr char kColours[] = {'R', 'G', 'B', 'I'};
      static constexpr char kExposure[] = {0, '1', '2'};
      const uint32_t count = uint32_t(cdb[3]) << 8 | cdb[4];
      if (m_model.readFailAfter >= 0 && m_imageReads >= m_model.readFailAfter) {
        // The failure strikes once. No record has been taken yet, so the host's next read
        // continues exactly where this one would have started.
        m_model.readFailAfter = -1;
        a.direction = Direction::None;
        a.status = kStatusCheckCondition;
        a.senseKey = 0x04;  // hardware error: internal target failure
        a.asc = 0x44;
        a.ascq = 0x00;
        return a;
      }
      ++m_imageReads;
      const bool sensed = PrepareSensed();
      // The records go straight into an answer of their whole length.
      const size_t sampleBytes = m_imageWide ? 2 : 1;
      const size_t recordBytes = 2 + sampleBytes * m_imageWidth;
      // At the end of the image fewer records are left than were asked for, or none; the answer is
      // shorter then and not filled up.
      const size_t records =
          m_imageRecord < m_schedule.size() ? std::min<size_t>(count, m_schedule.size() - m_imageRecord) : 0;
      a.dataIn.resize(records * recordBytes);
      uint8_t *out = a.dataIn.data();
      for (size_t r = 0; r < records; ++r, ++m_imageRecord) {
        const StreamRecord &rec = m_schedule[m_imageRecord];
        char first = kColours[rec.channel];
        // With three exposures the second tag byte tells the brackets apart as '1' and '2'.
        // Otherwise both bytes are the colour, so with two exposures only the order of the records
        // tells them apart.
        char second = rec.exposure && m_stream.exposures == 3 ? kExposure[rec.exposure] : first;
        if (m_stream.unknownTagAt >= 0 && m_imageRecord == static_cast<uint32_t>(m_stream.unknownTagAt))
          first = second = 'X';
        *out++ = static_cast<uint8_t>(first);
        *out++ = static_cast<uint8_t>(second);
        const uint32_t d = m_imageWide && rec.channel < 3 ? std::max<uint32_t>(1, m_stream.samples) : 1;
        constexpr uint32_t kStaggerLines = 4;
        // The normal exposure's line as sensed, and the one the late columns take.
        const uint16_t *row = sensed && rec.exposure == 0 ? SensedLine(rec.channel, rec.line) : nullptr;
        // Late columns see the film four lines later, so their sample in line n belongs to line n
        // - 4. The first four lines have nothing to take and get zeros in those columns.
        const uint16_t *lateRow = row && m_imageStagger && rec.line >= kStaggerLines
                                      ? SensedLine(rec.channel, rec.line - kStaggerLines)
                                      : nullptr;
        if (row && !m_imageStagger && (d == 1 || !m_imageWide)) {
          // The line as it is: the samples little-endian, or their high bytes.
          if (m_imageWide) {
            for (uint32_t i = 0; i < m_imageWidth; ++i) {
              out[2 * i] = static_cast<uint8_t>(row[i]);
              out[2 * i + 1] = static_cast<uint8_t>(row[i] >> 8);
            }
          } else {
            for (uint32_t i = 0; i < m_imageWidth; ++i) out[i] = static_cast<uint8_t>(row[i] >> 8);
          }
          out += sampleBytes * m_imageWidth;
          continue;
        }
        for (uint32_t i = 0; i < m_imageWidth; ++i) {
          const bool late = m_imageStagger && StaggeredColumn(i);
          if (late && rec.line < kStaggerLines) {
            for (size_t k = 0; k < sampleBytes; ++k) *out++ = 0;
            continue;
          }
          const uint16_t v =
              row ? (late ? lateRow[i] : row[i])
                  : SceneValue(rec.channel, late ? rec.line - kStaggerLines : rec.line, i, rec.exposure);
          if (!m_imageWide) {
            *out++ = static_cast<uint8_t>(v >> 8);
            continue;
          }
          // Samples spread in pairs around the value; the mean of all D is the value.
          int32_t spread = 0;
          // Samples 0 to 3 get +3, -3, +6 and -6; an odd last sample gets 0, so the sum stays 0.
          // Values within 64 of either end are left alone, where the spread could leave the 16-bit
          // range.
          if (d > 1 && v >= 64 && v <= 0xFFFF - 64) {
            const int32_t step = 3 * (rec.sample / 2 + 1);
            spread = (d % 2 == 0 || uint32_t(rec.sample) + 1 < d) ? (rec.sample % 2 ? -step : step) : 0;
          }
          const uint16_t w = static_cast<uint16_t>(int32_t(v) + spread);
          *out++ = static_cast<uint8_t>(w);
          *out++ = static_cast<uint8_t>(w >> 8);
        }
      }
      if (m_imageRecord >= m_schedule.size()) ImageSent();
      return a;
    }
    case ReadContext::Plain:
    default: a.dataIn.assign(CdbLength(cdb), 0); return a;
  }
}

ScsiAnswer OlderLineScanner::PixelLinesAnswer(const Cdb &cdb) {
  // Pixel lines of 8-bit R, G, B with the scanner's own shading: the scene itself.
  ScsiAnswer a;
  a.direction = Direction::In;
  if (m_model.readFailAfter >= 0 && m_imageReads >= m_model.readFailAfter) {
    m_model.readFailAfter = -1;
    a.direction = Direction::None;
    a.status = kStatusCheckCondition;
    a.senseKey = 0x04;
    a.asc = 0x44;
    return a;
  }
  ++m_imageReads;
  const uint32_t count = uint32_t(cdb[3]) << 8 | cdb[4];
  for (uint32_t r = 0; r < count && m_imageRecord < m_imageHeight; ++r, ++m_imageRecord) {
    for (uint32_t i = 0; i < m_imageWidth; ++i) {
      for (int c = 0; c < 3; ++c) {
        // SceneValue includes the sensor's uneven response; dividing by the same response takes it
        // out again, as a scanner that corrects its own shading would. The high byte of the result
        // is sent.
        const double v = SceneValue(c, m_imageRecord, i, 0) / SensorResponse(c, ImageSensorPixel(i));
        a.dataIn.push_back(static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 65535L) >> 8));
      }
    }
  }
  if (m_imageRecord >= m_imageHeight) ImageSent();
  return a;
}

// Begins a new image at its first record. The size and the 16-bit flag must be set before
// BuildSchedule reads them, and the scan direction before RenderFilm asks ScannerY for positions.
void OlderLineScanner::StartImage(uint32_t width, uint32_t height, bool infrared, bool wide,
                                  const ImageStreamSpec &spec) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_imageWidth = width;
  m_imageHeight = height;
  m_imageInfrared = infrared;
  m_imageWide = wide;
  m_stream = spec;
  const uint32_t dpi = m_modePage[2] | m_modePage[3] << 8;
  m_imageStagger = spec.stagger || (m_model.staggerAbove3600 && dpi > 3600);
  m_readContext = ReadContext::Image;
  m_imageRecord = 0;
  m_imageReads = 0;
  // Taken once at the start, so a status change while the image is being read does not turn the
  // lines around.
  m_reverseImage = (m_statusRecord[6] & 0x80) != 0;
  m_pixelLines = IsZT71(m_model) && ZT71PixelLines(m_modePage);
  BuildSchedule();
  NormalExposureGain();
  RenderFilm();
}

// Compares the exposure last sent by the host with the scanner's own, as time multiplied by
// amplification. Twice the own time at the same gain index gives 2.0. Without such a block, or
// with an own exposure of 0, the gain stays at 1.0.
void OlderLineScanner::NormalExposureGain() {
  for (int c = 0; c < 3; ++c) m_exposureGain[0][c] = 1.0;
  const auto block = m_lastDataOut.find(kOpScanParameter);
  if (!m_model.exposureGain || block == m_lastDataOut.end() || block->second.size() < kScanParameterShort)
    return;
  // The amplification of a gain index: 600 / ((63 - i) / 63 x 5 + 1), 1.00 to 6.00.
  auto amplification = [](int i) {
    // The amplification is cut to hundredths: index 32 gives 600 / 3.460 = 173.4 and so 1.73.
    return int(600.0 / ((63 - std::clamp(i, 0, 63)) / 63.0 * 5.0 + 1.0)) / 100.0;
  };
  const uint8_t *b = block->second.data();
  const uint8_t *fw = m_records.exposure.data();
  for (int c = 0; c < 3; ++c) {
    uint32_t time = uint32_t(b[2 * c] | b[2 * c + 1] << 8);
    if (block->second.size() >= kScanParameterPlain)
      time |= uint32_t(b[23 + 2 * c] | b[24 + 2 * c] << 8) << 16;
    const double own = double(fw[60 + 2 * c] | fw[61 + 2 * c] << 8) * amplification(fw[72 + c]);
    if (own > 0) m_exposureGain[0][c] = time * amplification(b[12 + c]) / own;
  }
}

// Lists the image's records in the order they are sent. The colours see a line at different times,
// so each step sends the lines that its colours have reached. With two lines, a line distance of 1
// and no green lag, the order is red 0; red 1, green 0; green 1, blue 0; blue 1.
void OlderLineScanner::BuildSchedule() {
  m_schedule.clear();
  const uint32_t L = m_stream.lineDistance;
  const uint32_t lag[4] = {0, L + m_stream.greenLag, 2 * L, 2 * L};
  const uint32_t d = m_imageWide ? std::max<uint32_t>(1, m_stream.samples) : 1;
  const int exposures = std::clamp(m_stream.exposures, 1, 3);
  // The extra steps let the colour that is furthest behind finish. Infrared runs with blue and
  // needs no term of its own.
  const uint32_t steps = m_imageHeight + std::max(lag[1], lag[2]);
  for (uint32_t s = 0; s < steps; ++s) {
    for (int e = 0; e < exposures; ++e) {
      for (uint8_t c = 0; c < 3; ++c) {
        if (s < lag[c] || s - lag[c] >= m_imageHeight) continue;
        for (uint32_t k = 0; k < d; ++k)
          m_schedule.push_back({c, static_cast<uint8_t>(e), static_cast<uint8_t>(k), s - lag[c]});
      }
    }
    if (m_imageInfrared && s >= lag[3] && s - lag[3] < m_imageHeight)
      m_schedule.push_back({3, 0, 0, s - lag[3]});
  }
}

double OlderLineScanner::SensorResponse(int channel, uint32_t pixel) const {
  const std::vector<double> &table = m_response[static_cast<size_t>(channel) & 3];
  // A pixel outside the table is computed on the spot with the same formula, so the table changes
  // the speed but not the values.
  return pixel < table.size() ? table[pixel] : ComputeSensorResponse(channel, pixel);
}

double OlderLineScanner::ComputeSensorResponse(int channel, uint32_t pixel) const {
  if (m_model.shadingSpread == 0) return 1.0;
  // A slow fall-off across the line with a little per-pixel jitter.
  const double across = static_cast<double>(pixel) / std::max<uint32_t>(1, CalibrationPixels());
  const double jitter =
      static_cast<double>(Hash(pixel, static_cast<uint32_t>(channel), 7) % 2001) / 1000.0 - 1;
  // The weights 0.7 and 0.3 keep the sum between -1 and 1, so a spread of 0.1 gives responses from
  // 0.9 to 1.1.
  return 1.0 + m_model.shadingSpread * (0.7 * std::cos(3.0 * across + channel) + 0.3 * jitter);
}

void OlderLineScanner::BuildSensorTables() {
  // Every pixel of the line is looked up for every sample of every line: computed once.
  const uint32_t p = CalibrationPixels();
  for (int c = 0; c < 4; ++c) {
    m_response[c].resize(p);
    for (uint32_t i = 0; i < p; ++i) m_response[c][i] = ComputeSensorResponse(c, i);
  }
  m_dark.resize(p);
  for (uint32_t i = 0; i < p; ++i) m_dark[i] = ComputeDarkLevel(i);
}

uint16_t OlderLineScanner::LightLevel(int channel, uint32_t pixel) const {
  // A response above 1 can lift the level out of 16 bits: 61440 x 1.1 is 67584 and is held at
  // 65535.
  return static_cast<uint16_t>(std::min(65535.0, std::round(kLightLevel * SensorResponse(channel, pixel))));
}

ImageStreamSpec OlderLineScanner::BracketStream() {
  // By default the high exposure is twice the normal one and the low one half of it.
  for (int c = 0; c < 3; ++c) {
    m_exposureGain[1][c] = 2.0;
    m_exposureGain[2][c] = 0.5;
  }
  ImageStreamSpec spec = m_stream;
  // A scanner asked for exposure brackets (mode byte bit 2) takes them at the times of its
  // last scan parameter block: the high and low times against the normal integration time
  // are the brackets' gains. Two exposures carry the one bracket whose times are set (the
  // high one when the low times are 0).
  const auto block = m_lastDataOut.find(kOpScanParameter);
  if (!(m_modePage[10] & kModeBrackets) || block == m_lastDataOut.end() ||
      block->second.size() < kScanParameterBrackets)
    return spec;
  const uint8_t *b = block->second.data();
  auto u16 = [b](int at) { return uint32_t(b[at] | b[at + 1] << 8); };
  auto u32 = [b](int at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
  };
  double high[3], low[3];
  bool anyHigh = false, anyLow = false;
  for (int c = 0; c < 3; ++c) {
    // The limit at 1 avoids a division by 0. With a normal time of 1000, a high time of 4000 and
    // low times of 0, the image has two exposures and the bracket's gain is 4.0.
    const double normal = std::max<uint32_t>(1, u16(2 * c) | u16(23 + 2 * c) << 16);
    high[c] = u32(29 + 4 * c) / normal;
    low[c] = u32(41 + 4 * c) / normal;
    anyHigh = anyHigh || high[c] > 0;
    anyLow = anyLow || low[c] > 0;
  }
  spec.exposures = anyHigh && anyLow ? 3 : 2;
  for (int c = 0; c < 3; ++c) {
    m_exposureGain[1][c] = spec.exposures == 3 || !anyLow ? high[c] : low[c];
    m_exposureGain[2][c] = low[c];
  }
  return spec;
}

double OlderLineScanner::DarkLevel(uint32_t pixel) const {
  return pixel < m_dark.size() ? m_dark[pixel] : ComputeDarkLevel(pixel);
}

double OlderLineScanner::ComputeDarkLevel(uint32_t pixel) const {
  const auto has = [pixel](const std::vector<uint32_t> &list) {
    return std::find(list.begin(), list.end(), pixel) != list.end();
  };
  double v = m_model.darkLevel;
  // The 7200-dpi ZM41QK sensor's dark level has a fixed pattern of a few levels by pixel.
  if (m_model.modelCode == kZM41QK49) v += static_cast<double>(Hash(pixel, 11, 5) % 7) - 3;
  if (has(m_model.darkColumns)) v -= m_model.darkColumnDepth;
  if (has(m_model.hotPixels)) v += m_model.hotPixelRise;
  return v;
}

uint32_t OlderLineScanner::CalibrationBlock(uint32_t line) const {
  // The passes follow the scan start in the order the driver runs them: dark (when the
  // mode page asks for the dark pass), light, middle; each of calibrationLines line sets.
  const uint8_t mode = m_modePage[12] & static_cast<uint8_t>(~kCalibrationModeQuick);
  bool darkFirst = !(mode & kCalibrationModeKeepDark) && (mode == 2 || mode == 6 || mode == 18);
  // A ZM41QK scanner of calibration type 2 (its table's info byte) other than model 44
  // sends its dark lines first.
  if (IsZM41QK(m_model)) darkFirst = m_model.calibrationInfo == 2 && m_model.modelCode != kZM41QK44;
  if (IsZT71(m_model)) darkFirst = ZT71DarkFirst(m_model, m_modePage);
  return line / (4u * std::max<uint32_t>(1, m_model.calibrationLines)) + (darkFirst ? 0 : 1);
}

uint16_t OlderLineScanner::CalibrationSample(int channel, uint32_t line, uint32_t pixel) const {
  const uint32_t block = CalibrationBlock(line);
  // The remainder modulo 5 less 2 gives noise from -2 to 2, fixed by line, pixel and channel. The
  // dark pass replaces it below.
  int noise = static_cast<int>(Hash(line, pixel, static_cast<uint32_t>(channel)) % (2 * kNoise + 1)) - kNoise;
  double v;
  if (block == 0) {
    // The dark lines flicker by one level from line set to line set, evenly, so that
    // every column's mean is the dark level itself (the last set of an odd count does
    // not flicker).
    const uint32_t lines = std::max<uint32_t>(1, m_model.calibrationLines);
    const uint32_t set = line / 4 % lines;
    // Neighbouring sets and neighbouring pixels get opposite signs. With 11 lines, sets 0 to 9
    // give each pixel five times +1 and five times -1, and set 10 adds nothing.
    noise = (lines % 2 && set + 1 == lines) ? 0 : (set + pixel) % 2 ? -1 : 1;
    v = DarkLevel(pixel);
  } else {
    // The lines of the lamp carry no dark level: the scanner takes its sensor's dark level
    // off every line it delivers (its driver zeroes its own dark tables after the dark
    // calibration), and only the dark pass reads it.
    v = (block == 1 ? kLightLevel : kMiddleLevel) * SensorResponse(channel, pixel);
  }
  return static_cast<uint16_t>(std::clamp(std::lround(v) + noise, 0L, 65535L));
}

std::vector<uint8_t> OlderLineScanner::ShadingData(uint32_t length) const {
  // Four blocks of a tag and P samples: 16-bit (8P + 8 bytes) or bytes (4P + 8).
  const uint32_t step = CalibrationBinning();
  const uint32_t p = CalibrationPixels() / step;
  // The length alone selects the format: 5400 pixels make 43208 bytes with 16-bit samples and
  // 21608 with 8-bit ones. Any other length is answered with zeros.
  const bool wide = length == 8 * p + 8;
  if (!wide && length != 4 * p + 8) return std::vector<uint8_t>(length, 0);
  // A ZM41QK scanner answers with the levels of the calibration pass it read last: its
  // driver takes a pass's line sets again from here, the dark ones after the dark pass.
  const bool darkHeld = IsZM41QK(m_model) && m_lastCalibrationBlock == 0;
  std::vector<uint8_t> out;
  for (char tag : m_model.calibrationOrder) {
    const char *known = std::strchr(kChannelTags, tag);
    const int channel = known && tag ? static_cast<int>(known - kChannelTags) : 0;
    out.push_back(static_cast<uint8_t>(tag));
    out.push_back(static_cast<uint8_t>(tag));
    for (uint32_t i = 0; i < p; ++i) {
      const uint16_t v = darkHeld
                             ? static_cast<uint16_t>(std::clamp(std::lround(DarkLevel(i * step)), 0L, 65535L))
                             : LightLevel(channel, i * step);
      if (wide) out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return out;
}

// The value of one image sample: the film or scene at that place, times the exposure gain, times
// the response of the sensor pixel behind the column, plus noise, and held to 16 bits. Channel 3,
// infrared, takes no exposure gain.
uint16_t OlderLineScanner::SceneValue(int channel, uint32_t line, uint32_t pixel, int exposure) const {
  uint32_t dpi = m_modePage[2] | m_modePage[3] << 8;
  if (dpi == 0) dpi = m_model.baseResolution;
  if (m_model.darkLamp) return 0;  // no light reaches the sensor
  double v = 0;
  if (m_film && !m_rendered.empty() && line < m_imageHeight && pixel < m_imageWidth) {
    v = m_rendered[(size_t(line) * m_imageWidth + pixel) * 4 + channel];
  } else {
    const double unit = m_model.baseResolution ? m_model.baseResolution : 1;
    // Without a rendered film the scene is sampled in inches at the middle of the pixel, hence the
    // 0.5. Lines and columns may have different resolutions, so each has its own divisor.
    const double y = m_frame[1] / unit + (line + 0.5) / LineDpi();
    const double x = m_frame[0] / unit + (pixel + 0.5) / dpi;
    v = m_scene->Sample(channel, x, y);
  }
  // A bracket's gain is its time over the normal one: with the normal exposure's own gain
  // (exposure_gain) it takes that too.
  if (channel < 3)
    v *= exposure ? m_exposureGain[0][channel] * m_exposureGain[exposure][channel]
                  : m_exposureGain[0][channel];
  // Image pixel i is the i-th pixel the control bits keep.
  const uint32_t sensorPixel = ImageSensorPixel(pixel);
  v *= SensorResponse(channel, sensorPixel);
  if (m_model.noise) {
    // Triangular noise, the same for every read of one sample.
    uint64_t h = m_model.seed * 0x9E3779B97F4A7C15ull ^ (uint64_t(line) << 32 | pixel) ^
                 (uint64_t(channel) << 58) ^ (uint64_t(exposure) << 61);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    // The mean of a and b together is 1, so the noise averages 0 and reaches at most m_model.noise
    // up or down.
    const double a = double(h & 0xFFFF) / 65535.0, b = double(h >> 16 & 0xFFFF) / 65535.0;
    v += (a + b - 1.0) * m_model.noise;
  }
  return static_cast<uint16_t>(std::clamp(std::round(v), 0.0, 65535.0));
}

bool OlderLineScanner::Mirrored() const {
  const uint16_t c = m_model.modelCode;
  // The standard ZM41QK scanners run with the holder's x; their 5000-dpi ones against it.
  if (c == kZM41QK44 || c == kZM41QK49) return false;
  if (IsZT71(m_model)) return ZT71SensorMirrored(m_model);
  return !(c == 60 || c == 61 || c == 64 || c == 66 || c == 67 || c == 86);
}

// The position of a pixel's centre across the holder, in millimetres. On a mirrored sensor it is
// measured back from the maximum width in the inquiry data, so a higher pixel number lies at a
// smaller x.
double OlderLineScanner::ScannerX(uint32_t pixel) const {
  uint32_t dpi = m_modePage[2] | m_modePage[3] << 8;
  if (dpi == 0) dpi = m_model.baseResolution;
  const double unit = m_model.baseResolution ? m_model.baseResolution : 1;
  double inches = m_frame[0] / unit + (pixel + 0.5) / dpi;
  if (Mirrored()) inches = (m_inquiry[kInqMaxWidth] | m_inquiry[kInqMaxWidth + 1] << 8) / unit - inches;
  return inches * 25.4 + m_model.placementX;
}

uint32_t OlderLineScanner::LineDpi() const {
  uint32_t dpi = m_modePage[2] | m_modePage[3] << 8;
  if (dpi == 0) dpi = m_model.baseResolution;
  // The standard ZM41QK scanners step their carriage at the sensor's own pitch above 3600
  // dpi: the image comes as sensor lines, and their driver keeps those of its resolution.
  const bool standardZM41QK =
      IsZM41QK(m_model) && (m_model.modelCode == kZM41QK44 || m_model.modelCode == kZM41QK49);
  // With a base of 7200, a scan at 4800 dpi comes with 7200 lines to the inch, while one at 3600
  // keeps 3600. ImageInformation and ScannerY both use this number, so the height and the line
  // positions agree.
  if (standardZM41QK && dpi > kZM41QKHighClassAboveDpi && m_model.baseResolution > dpi)
    return m_model.baseResolution;
  return dpi;
}

double OlderLineScanner::ScannerY(uint32_t line) const {
  const uint32_t dpi = LineDpi();
  const double unit = m_model.baseResolution ? m_model.baseResolution : 1;
  double inches = m_frame[1] / unit + (line + 0.5) / dpi;
  if (m_reverseImage) inches = (m_inquiry[kInqMaxLength] | m_inquiry[kInqMaxLength + 1] << 8) / unit - inches;
  return inches * 25.4 + m_model.placementY;
}

// Renders the film under the current frame into m_rendered, with four interleaved channels per
// pixel. It does nothing without film, and the costly part is skipped when the new image covers
// the same area as the last.
void OlderLineScanner::RenderFilm() {
  if (!m_film) return;
  uint32_t dpi = m_modePage[2] | m_modePage[3] << 8;
  if (dpi == 0) dpi = m_model.baseResolution;
  const double shift = FilmShift();
  const bool sweep = FocusSweep();
  // What the cached picture was made for: position, resolution, size, film shift and focus sweep.
  // A new input that changes the rendered pixels has to be added here, or an outdated picture
  // would be used again.
  const std::array<double, 7> key = {ScannerX(0),          ScannerY(0),           double(dpi),
                                     double(m_imageWidth), double(m_imageHeight), shift,
                                     sweep ? 1.0 : 0.0};
  if (key == m_renderedFor && !m_rendered.empty()) return;
  const uint32_t w = m_imageWidth, h = m_imageHeight;
  m_rendered.assign(size_t(w) * h * 4, 0);
  m_renderedFor = key;
  // PrepareSensed has this number in its key, so a new rendering also makes the sensed lines
  // outdated.
  ++m_renders;
  if (w == 0 || h == 0) return;
  const bool mirrored = Mirrored();
  const double pitch = 25.4 / dpi;
  // The renderer wants the edge with the smallest x and not a pixel centre, hence half a pitch
  // less. On a mirrored sensor that edge belongs to the last pixel.
  const double start = (mirrored ? ScannerX(w - 1) : ScannerX(0)) - pitch / 2;
  // The lines are independent and the film is read-only: bands of lines render in
  // parallel, each into its own rows.
  cv::parallel_for_(cv::Range(0, static_cast<int>(h)), [&](const cv::Range &band) {
    // A buffer for each band, as the bands run at the same time. It is needed only when the line
    // has to be turned around.
    std::vector<uint16_t> line(mirrored ? size_t(w) * 4 : 0);
    for (int j = band.start; j < band.end; ++j) {
      simfilm::LineRequest r;
      r.position = ScannerY(static_cast<uint32_t>(j));
      r.start = start;
      r.dpi = dpi;
      r.count = static_cast<int>(w);
      r.defects = m_model.defects;
      r.filmShift = shift;
      uint16_t *row = m_rendered.data() + size_t(j) * w * 4;
      if (!mirrored) {
        m_film->RenderLine(r, row);
        continue;
      }
      m_film->RenderLine(r, line.data());
      // Copies the pixels in reverse order, while the four 16-bit channels of a pixel (8 bytes)
      // keep theirs.
      for (uint32_t i = 0; i < w; ++i)
        std::memcpy(row + 4 * size_t(i), line.data() + 4 * size_t(w - 1 - i), 8);
    }
  });
  if (sweep) BlurFocusSweep();
}

// Says what the sensed lines were computed from; m_renders stands for the film picture itself.
std::array<double, 9> OlderLineScanner::SensorKey() const {
  return {double(m_renders),           double(m_imageWidth),         double(m_imageHeight),
          m_exposureGain[0][0],        m_exposureGain[0][1],         m_exposureGain[0][2],
          double(ImageSensorPixel(0)), double(CalibrationBinning()), m_model.darkLamp ? 1.0 : 0.0};
}

// Computes the normal exposure of the whole image once, in parallel, so that reads can copy
// finished lines. False means that there is no rendered film, and ReadAnswer then computes each
// sample by itself.
bool OlderLineScanner::PrepareSensed() {
  if (!m_film || m_rendered.empty()) return false;
  const std::array<double, 9> key = SensorKey();
  if (key == m_sensedFor && !m_sensed.empty()) return true;
  const uint32_t w = m_imageWidth, h = m_imageHeight;
  m_sensed.assign(size_t(w) * h * 4, 0);
  m_sensedFor = key;
  cv::parallel_for_(cv::Range(0, static_cast<int>(h)), [&](const cv::Range &band) {
    for (int j = band.start; j < band.end; ++j)
      for (int c = 0; c < 4; ++c) {
        // Unlike m_rendered, the channels are not interleaved: each line holds its four channels
        // one after another, w samples each, which is how a record sends them.
        uint16_t *out = m_sensed.data() + (size_t(j) * 4 + static_cast<size_t>(c)) * w;
        for (uint32_t i = 0; i < w; ++i) out[i] = SceneValue(c, static_cast<uint32_t>(j), i, 0);
      }
  });
  return true;
}

void OlderLineScanner::SetFilm(std::shared_ptr<const simfilm::Scene> film) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  m_film = std::move(film);
  // Emptying the buffer forces a new rendering at the next StartImage even if its key is the same.
  // Until then SceneValue finds no rendered film and falls back to m_scene.
  m_rendered.clear();
  m_sensed.clear();
  ++m_renders;
}

std::shared_ptr<const simfilm::Scene> OlderLineScanner::Film() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_film;
}

// Tells where on the film the current image lies, in millimetres from the corner with the smallest
// x and y. Mirrored columns or reversed lines have that corner at their last pixel or line. An
// empty image returns only its sizes and resolutions.
OlderLineScanner::FilmArea OlderLineScanner::ImageFilmArea() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  FilmArea a;
  uint32_t dpi = m_modePage[2] | m_modePage[3] << 8;
  if (dpi == 0) dpi = m_model.baseResolution;
  const double pitch = 25.4 / dpi;
  a.dpi = dpi;
  a.lineDpi = LineDpi();
  a.width = static_cast<int>(m_imageWidth);
  a.height = static_cast<int>(m_imageHeight);
  if (m_imageWidth == 0 || m_imageHeight == 0) return a;
  a.x0 = (Mirrored() ? ScannerX(m_imageWidth - 1) : ScannerX(0)) - pitch / 2;
  a.y0 = (m_reverseImage ? ScannerY(m_imageHeight - 1) : ScannerY(0)) - 25.4 / a.lineDpi / 2;
  // The film moved along its length by the transport: the same picture lies that much
  // further back on the unmoved film.
  (m_model.filmAlongScan ? a.y0 : a.x0) -= FilmShift();
  return a;
}

uint16_t OlderLineScanner::ImageValue(int channel, uint32_t line, uint32_t pixel, int exposure) const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  const uint16_t v = SceneValue(channel, line, pixel, exposure);
  // Matches what the host receives: the high byte alone when the image has 8-bit samples.
  return m_imageWide ? v : static_cast<uint16_t>(v >> 8);
}

int OlderLineScanner::ImageReads() const {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  return m_imageReads;
}

// Each read of the port may move the request forward, so the host must not read more often than
// the protocol asks. The way is Phase, then DataIn or DataOut if there is data, then Status and
// back to Command.
uint8_t OlderLineScanner::EppByteRead() {
  switch (m_state) {
    case State::Phase:
      if (m_wrongPhase >= 0) {
        m_state = State::Status;
        return static_cast<uint8_t>(m_wrongPhase);
      }
      // A command that failed has no data phase, whatever its direction: the host is sent straight
      // to the status.
      if (m_answer.status != kStatusGood || m_answer.direction == Direction::None) {
        m_state = State::Status;
        return kPhaseStatus;
      }
      if (m_answer.direction == Direction::In) {
        m_state = State::DataIn;
        return kPhaseDataIn;
      }
      // With no bytes to wait for, no write would ever complete the phase, so it is completed
      // here. The next read then reports the status phase.
      if (m_answer.length == 0) {
        DataOutComplete();
        return kPhaseDataOut;
      }
      m_state = State::DataOut;
      return kPhaseDataOut;
    case State::DataIn:
      if (m_inPos < m_answer.dataIn.size()) return kPhaseDataIn;
      if (m_stuckReads > 0) {
        --m_stuckReads;
        return kPhaseDataIn;
      }
      m_state = State::Status;
      return kPhaseStatus;
    case State::DataOut: return kPhaseDataOut;
    case State::AfterData: m_state = State::Status; return kPhaseStatus;
    case State::Status:
      // Reading the status ends the request and makes room for the next command block.
      m_state = State::Command;
      m_cdbBytes = 0;
      return m_statusAfterData >= 0 ? static_cast<uint8_t>(m_statusAfterData) : m_answer.status;
    case State::Command:
    default: return 0xFF;  // nothing to report: the port floats
  }
}

}  // namespace tavro::usbscan::sim
