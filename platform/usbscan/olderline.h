// The simulated scanner of the older line: a USB-to-parallel-port (EPP) bridge with the
// SCSI-style scanner behind it.
//
// Bridge: register requests 0x82 (bulk set-up record {u32 direction, u32 count}), 0x84
// and 0x85 (EPP data read and write), 0x86 to 0x88 (parallel-port status, control and
// data), 0x89 to 0x8B (GPIO direction, input, output), 0x8C and 0x8E (speed probe); the
// bulk pipe moves the data phases. The byte run FF AA 55 00 FF 87 78 xx on the port data
// request is a wake-up (xx = 30, 00) or select (xx = E0) sequence; every sequence puts
// the scanner back to "expect a command block".
//
// Scanner: a 6-byte command block arrives byte by byte on 0x85; the host then reads the
// phase byte (0 = the scanner wants data, 1 = it has data, 3 = status phase), moves the
// data, reads the phase again (3) and reads the status byte (0 GOOD, 2 CHECK CONDITION,
// 8 BUSY). The sense data of a CHECK CONDITION are returned by REQUEST SENSE (0x03) and
// then cleared. Lengths are the big-endian bytes 2 to 4 of the block; commands with a
// sub-code (byte 1: 1 = get, 2 = set) read or write by it. INQUIRY (164 bytes), TEST UNIT
// READY and the status record are answered from the model; other known commands accept
// their data (kept per opcode for tests) or return zeros; an unknown opcode gives CHECK
// CONDITION 05/20/00. SetCommandHandler replaces the answer of one opcode.
//
// READ (0x08) is answered by context: after the 0x95 selector record, the 128-byte
// calibration geometry table; after the scan start (1B .. 01), calibration channel lines
// (tag word, then P samples); after the image information request (0x0F), image records
// (tag word "RR", "GG", "BB", and "II" in an infrared pass, then one line of 8- or
// 16-bit samples) taken from the scene over the frame of the last frame record at the
// resolution of the last mode page. The control bits (0x18) are 1 for the unused pixels at
// both ends of the calibration line and 0 for the image's; the image information (0x0F)
// gives the frame at the mode page's resolution, at most the kept pixels wide, and the
// stream's line distance in bytes 6 and 7 (a colour delay of 2L + 1 lines).
//
// Profile family "older-line"; settings (profile file keys): vendor, product, release,
// language, model (number or 'A'), base_dpi, infrared (0/1), inquiry53, high_speed (0/1),
// vendor_text, product_text, revision, firmware, mode_bits, inquiry_<offset> (any inquiry
// byte); calibration_pixels, calibration_lines, calibration_info, unused_pixels (the
// calibration geometry and the control bits); and the status record over time: status_<offset> (any status
// byte at start), warmup_reads (status reads with the lamp warming up, -1 for ever), holder_out_after and
// holder_in_after (status reads after which the film holder is taken out and put back in);
// carriage_home_ms and calibration_store_ms (how long status byte 5 reads busy after the
// carriage-home request and after a calibrate-only pass).
// Fault lines (simbackend.h) of the family's own kinds strike SCSI commands: `on` is the
// opcode (default any command but REQUEST SENSE), `after`, `every` and `times` count
// commands:
//   busy                      status BUSY instead of the command
//   check-condition sense=KK/AA/QQ   CHECK CONDITION with that sense key, ASC and ASCQ (hex)
//   error-status status=<n>   that status byte
//   wrong-phase phase=<n>     that first phase byte
//   short-read bytes=<n>      the data-in phase ends after n bytes
//   stuck-phase reads=<n> [status=<n>]   n more phase reads show the data phase
//   disappear                 the device is unplugged when the command block is complete
//   stuck-motor               after a motor command (D1, D2, DF, or the `on` opcode) the
//                             motor never reaches its position: the film holder moves no
//                             more (that command's move included) and status byte 5 reads
//                             busy for ever
//   dark-lamp                 the lamp never lights: status byte 5 reads warming up for
//                             ever and every sample is 0 (takes no counting keys); the
//                             ZM41QK and ZT71 scanners, whose hosts wait for the lamp
//                             through TEST UNIT READY, answer it and SCAN with CHECK
//                             CONDITION 02/04/01 (not ready, becoming ready) for their
//                             warm-up time (lamp_warm_up_ms, default 60000) from their
//                             first command, and then with 04/60/00 (hardware error, lamp
//                             failure) for good
//   strip-out                 at a frame move of the holder with transport (0xD1
//                             functions 4 and 5; `after`, `every` and `times` count these
//                             moves, `on` is not taken) the strip is taken out with its
//                             holder: the move is not made and status byte 6 shows no
//                             holder from then on
//   stuck-holder              at such a frame move (counted so) the holder's motor sticks:
//                             the film stays where it was and status byte 5 reads busy for
//                             ever, as after stuck-motor
//   refused-move sense=KK/AA/QQ   such a frame move (counted so) is refused: the film stays
//                             where it was and the command ends in CHECK CONDITION with
//                             that sense
//   strip-out-after-scan      the strip is taken out with its holder once an image scan
//                             (an image information request 0x0F; `after`, `every` and
//                             `times` count these scans, `on` is not taken) has sent its
//                             last record: from then on status byte 6 shows no holder, as
//                             the film sensor would, so the next frame move's first status
//                             read finds none
// Profiles: "default" and "zk58-65" ('A', 3600 dpi, infrared), "zk58-46" ('.'),
// "zk58-48" ('0'), "zk58-60" ('<', 120 film, 3200 dpi), "zk58-70" ('F', 5000 dpi); the
// ZM41QK scanners on products 0x0144 ("product" 0x0143 for the other), with doubled
// set-up writes: "zm41qk-44" (',', 3600 dpi), "zm41qk-49" ('1', 7200 dpi), both with the
// column stagger above 3600 dpi (zm41qk-49 bins its calibration lines at 3600 dpi or
// less, above 3600 dpi sends its image as lines at its sensor's 7200-dpi pitch, and its
// calibration table reports type 2, the dark lines first),
// "zm41qk-72" ('H', 5000 dpi) and "zm41qk-91" ('[', 5000
// dpi), each with a film holder with transport of 6 frames ("transport_frames") and the
// stored model code 3 ("stored_model"). Keys: setup_writes_twice, stagger (0/1);
// film_length (x or y: the direction of the strip's length in the holder); holder_windows
// (0/1: the strip holder covers the film but for a window over each frame). The standard
// ZM41QK scanners (44, 49) run with the holder's x, the 5000-dpi ones against it; the
// image samples of the 7200-dpi one carry its dark level. A scan of any of these scanners
// with the bracket bit of the mode byte streams the brackets of its scan parameter block
// (0xDC): three exposures with high and low times, else the one set, each at its time
// over the normal integration time as its gain. ZM41QK keys: focus_best_strip, focus_best_slide
// (the focus sweep's sharpest line by holder), film_moves (the transport moves the film),
// exposure_gain (the image takes the scan parameter block's exposure), min_integration
// (the exposure record's shortest integration time).
// The ZT71 scanners are listed in olderline_zt71.h.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "olderlinerecords.h"
#include "olderlineserialmemory.h"
#include "simbackend.h"
#include "simfilm.h"
#include "simscene.h"

namespace tavro::usbscan::sim {

namespace olderline {
// Bridge register requests.
inline constexpr uint32_t kBulkSetup = 0x82;
inline constexpr uint32_t kEppDataRead = 0x84;
inline constexpr uint32_t kEppDataWrite = 0x85;
inline constexpr uint32_t kPortStatus = 0x86;
inline constexpr uint32_t kPortControl = 0x87;
inline constexpr uint32_t kPortData = 0x88;
inline constexpr uint32_t kGpioDirection = 0x89;
inline constexpr uint32_t kGpioInput = 0x8A;
inline constexpr uint32_t kGpioOutput = 0x8B;
inline constexpr uint32_t kSpeedSetup = 0x8C;
inline constexpr uint32_t kSpeedProbe = 0x8E;
// Bulk set-up directions.
inline constexpr uint32_t kBulkFromScanner = 0;
inline constexpr uint32_t kBulkToScanner = 1;
// Phase and status bytes.
inline constexpr uint8_t kPhaseDataOut = 0;
inline constexpr uint8_t kPhaseDataIn = 1;
inline constexpr uint8_t kPhaseStatus = 3;
inline constexpr uint8_t kStatusGood = 0;
inline constexpr uint8_t kStatusCheckCondition = 2;
inline constexpr uint8_t kStatusBusy = 8;
// Wake-up and select codes (last byte of the port data run).
inline constexpr uint8_t kSelectCode = 0xE0;
// Opcodes answered by the model itself.
inline constexpr uint8_t kOpTestUnitReady = 0x00;
inline constexpr uint8_t kOpRequestSense = 0x03;
inline constexpr uint8_t kOpInquiry = 0x12;
inline constexpr uint8_t kOpStatusRecord = 0xDD;
inline constexpr uint32_t kInquiryLength = 164;
inline constexpr uint32_t kStatusRecordLength = 18;
// USB identity of the line.
inline constexpr uint16_t kVendor = 0x05E3;
inline constexpr uint16_t kProduct = 0x0146;
}  // namespace olderline

struct ScsiFault {
  enum class Kind {
    Busy,            // status BUSY instead of the command
    CheckCondition,  // status CHECK CONDITION with the sense bytes below
    ErrorStatus,     // status byte `value`
    WrongPhase,      // the first phase byte is `value`
    ShortRead,       // the data-in phase ends after `bytes` bytes
    StuckPhase,      // after the data, `bytes` phase reads still show the data phase;
                     // a non-zero `value` is then the status byte
    Disappear,       // the device is unplugged when the command block is complete
    StuckMotor,      // the motor never reaches its position: status byte 5 busy for ever
    // Counted over the holder's frame moves (0xD1 functions 4 and 5) alone:
    StripOut,     // the strip is taken out with its holder as the move starts: status byte
                  // 6 shows no holder and the film stays where it was
    StuckHolder,  // the holder's motor sticks at the move: the film stays where it was
                  // and status byte 5 reads busy for ever, as with StuckMotor
    RefusedMove,  // the scanner refuses the move: CHECK CONDITION with the sense bytes
                  // below, the film stays where it was
    // Counted over the image scans (image information requests) alone:
    StripOutAfterScan,  // the strip is taken out with its holder once the scan's last record
                        // has been sent: status byte 6 shows no holder from then on
  };
  Kind kind = Kind::Busy;
  int opcode = -1;  // the command hit; -1 = any command except REQUEST SENSE
  int count = 1;    // commands hit
  uint8_t senseKey = 0, asc = 0, ascq = 0;
  uint8_t value = 0;
  uint32_t bytes = 0;
  int after = 0;  // matching commands let through before the first hit
  int every = 1;  // of the matching commands after those, every n-th is hit
  int seen = 0;   // matching commands counted since `after` ran out
};

// The fault of one of the family's own fault lines; false with the reason when its kind or
// a key is wrong. A dark lamp is no command fault: *darkLamp is set instead.
bool OlderLineFault(const SimFaultSpec &spec, ScsiFault *fault, bool *darkLamp, std::string *why);

struct OlderLineModel {
  DeviceDescriptor descriptor{olderline::kVendor, olderline::kProduct, 0x0100, 0x0409};
  uint16_t modelCode = 'A';
  uint16_t baseResolution = 3600;  // frame units per inch
  bool infrared = true;
  uint8_t inquiry53 = 0;
  bool highSpeed = true;
  std::string vendorText = "ZEL";
  std::string productText = "FilmScan 3600";
  std::string revision = "1.00";
  std::string firmware = "1.10";
  uint8_t modeBits = 0x20;              // inquiry byte 100: calibration cache capable
  std::map<int, uint8_t> inquiryBytes;  // further inquiry bytes, by offset
  std::map<int, uint8_t> statusBytes;   // status bytes at start, by offset
  // Calibration geometry: pixels per line P (0: 1.5 inch at the base resolution, at most
  // 8190), lines L (10 < L <= 65), the info byte (the sample depth, never 12), and the
  // pixels at each end of the line that the image leaves out (control bit 1).
  uint32_t calibrationPixels = 0;
  uint8_t calibrationLines = 20;
  uint8_t calibrationInfo = 16;
  uint32_t unusedPixels = 24;
  // The sensor: one response per pixel and channel, a few percent around 1 (shadingSpread),
  // that both the calibration lines and the image lines carry; the dark level of the
  // dark calibration lines with the columns that read darkColumnDepth lower and the hot
  // pixels that read hotPixelRise higher (calibration pixel indices); the order of the
  // channel lines in every calibration line set and of the shading data blocks (tags
  // R, G, B, I; any other letter sends lines the driver does not know).
  double shadingSpread = 0.03;
  uint16_t darkLevel = 400;
  std::vector<uint32_t> darkColumns;
  std::vector<uint32_t> hotPixels;
  uint16_t darkColumnDepth = 80;
  uint16_t hotPixelRise = 150;
  std::string calibrationOrder = "RGBI";
  // The synthetic film (platform/simfilm) the image READs sample: a scene name (empty: the
  // pattern scene of SetScene), its seed, and the scene point under the holder's origin
  // in mm (placement). Each image sample is the scene's transmission times the sensor
  // pixel's response (SensorResponse, which the calibration lines show too) plus seeded
  // noise of at most `noise` 16-bit steps.
  std::string scene;
  uint64_t seed = 1;
  // The direction of a strip's length in the holder: along the scan (y, a 135 strip
  // holder) or across it (x, the scene's default).
  bool filmAlongScan = false;
  bool holderWindows = false;  // the strip holder's frame windows (simfilm's holderWindows)
  double placementX = 0, placementY = 0;
  uint32_t noise = 0;
  // False: the film is scanned clean, without its dust and scratches (the ground truth of
  // a restoration).
  bool defects = true;
  // Image READs answered before one fails with CHECK CONDITION 04/44/00 (-1: none). The
  // fault fires once.
  int readFailAfter = -1;
  // The scanner is busy (status byte 5 reads 1) for this long of simulated time after the
  // carriage-home request 0xD2 and after a calibrate-only pass (a scan stopped after
  // its calibration lines, while the scanner keeps its calibration).
  uint32_t carriageHomeMs = 6000;
  uint32_t calibrationStoreMs = 12000;
  int warmUpReads = 0;      // status reads with the lamp warming up (-1: for ever)
  int holderOutAfter = -1;  // status reads before the holder is taken out (-1: never)
  int holderInAfter = -1;   // status reads before it is put back in (-1: never)
  bool darkLamp = false;    // the lamp never lights
  // How long a scanner that reports its lamp through TEST UNIT READY (ZM41QK, ZT71) tries
  // a dark lamp before it reports the lamp failed, in simulated time from its first command.
  uint32_t lampWarmUpMs = 60000;
  std::vector<ScsiFault> faults;  // from the profile's fault lines
  // Firmware store (profile key firmware_store): a file the scanner copies every image it
  // stores to, so that a process which loaded the driver from a library of its own can
  // read back what went in. Empty: none.
  std::string firmwareStoreFile;
  // The bridge takes every write to the port control and data registers only when it
  // comes twice in a row (a single one is dropped).
  bool setupWritesTwice = false;
  // Above 3600 dpi the sensor's staggered columns arrive four line groups late.
  bool staggerAbove3600 = false;
  // A film holder with transport (type 5 in status byte 6) of this many frames, moved by
  // the holder-control request 0xD1; 0: none.
  int transportFrames = 0;
  int storedModelCode = -1;  // the stored model code (0xE9); -1: the model code
  // ZM41QK: the focus-strip scan (mode byte 8 of the mode page) sweeps the focus, line k
  // at focus position k, and blurs each line by its distance from the best focus of the
  // holder: the slide holder (the holder with transport) or a film strip. Profile keys
  // focus_best_strip, focus_best_slide.
  int focusBestStrip = 40;
  int focusBestSlide = 18;
  // ZM41QK and ZT71: the holder with transport moves the synthetic film (FilmShift);
  // profile key film_moves (0/1), on by default on the ZT71 scanners, whose holder with
  // transport is their only holder. Off, the film stays where it was placed.
  bool filmMoves = false;
  uint32_t blankFrames = 0;  // setting blank_frames: the scene's unexposed frames (bit i for frame i)
  // ZM41QK: the image takes the exposure of the last scan parameter block (0xDC): each
  // channel's integration time and amplification against the firmware's own (the
  // exposure record's), and the brackets their times over that one; the calibration
  // lines do not. Profile key exposure_gain (0/1).
  bool exposureGain = false;
  // ZM41QK: the exposure record's shortest integration time (the strategy's floor for
  // every time, the brackets' too); 0 keeps the record's 4100. Profile key min_integration.
  int minIntegration = 0;
  // At a mode-page resolution of 3600 dpi or less the calibration lines and the shading
  // data carry every second pixel (P / 2 samples; the ZM41QK 7200-dpi scanner).
  bool binnedCalibrationTo3600 = false;
  // Data-in bytes move at this rate in MB/s (0: at once); the ZM41QK profiles default to
  // 35 (profile key bulk_rate).
  double bulkRate = 0;
  // ZT71 (olderline_zt71.h): a SCAN refused while a calibration is due, and the status
  // reads for which status byte 5 shows the film loading after request 0xF2.
  bool calibrationDue = false;
  int filmLoadPolls = 2;

  // The model of a profile of the older-line family (its name and its settings).
  static OlderLineModel FromProfile(const SimProfile &profile);
};

// How the scanner lays out its image stream.
struct ImageStreamSpec {
  // Sensor line distance L: the green record of a line comes L lines after its red one,
  // the blue (and infrared) one 2L lines after; the stream starts and ends with red
  // (then green) records of their own.
  uint32_t lineDistance = 0;
  // D-fold sampling (16-bit streams): every colour record comes D times, the samples
  // spread symmetrically around the line's value so that their mean is the value.
  uint32_t samples = 1;
  // 1, or 2 ("RR", "GG", "BB" twice per line: normal, then extra) or 3 ("RR", "GG",
  // "BB", then "R1", "G1", "B1" of the high and "R2", "G2", "B2" of the low exposure).
  int exposures = 1;
  // Faults: green held back by this many further lines; the record of this index (-1:
  // none) carries the tag "XX".
  uint32_t greenLag = 0;
  int unknownTagAt = -1;
  // Column stagger: the selected columns of every record (the odd sensor pixels among the
  // good ones, the even ones while status byte 6 bit 7 shows the holder reversed) carry
  // the same channel's samples of four lines before (0 for the first four lines).
  bool stagger = false;
};

// What the scanner does with one command block.
struct ScsiAnswer {
  enum class Direction { None, In, Out };
  Direction direction = Direction::None;
  uint32_t length = 0;          // data-out bytes expected
  std::vector<uint8_t> dataIn;  // data-in bytes
  uint8_t status = olderline::kStatusGood;
  uint8_t senseKey = 0, asc = 0, ascq = 0;  // with CHECK CONDITION
};

using Cdb = std::array<uint8_t, 6>;
using StatusRecord = std::array<uint8_t, olderline::kStatusRecordLength>;

// The film holders a scanner can hold, as its status record shows them: the 135 strip
// holder (byte 6 bits 0 to 1 = 01, bit 2 in place, on the 135 scanners; byte 10 bit 1 on
// the 120-film scanners), the old and the new 120 holder (byte 10 bit 0, byte 11 = 1 for
// the new one). With no holder the scanner is not ready (bytes 0 to 1 and byte 9 bit 0).
enum class FilmHolder { None, Strip135, Old120, New120 };

class OlderLineScanner : public SimDevice {
 public:
  explicit OlderLineScanner(OlderLineModel model = {});

  // SimDevice.
  DeviceDescriptor Descriptor() override { return m_model.descriptor; }
  bool ReadRegisters(uint32_t request, uint32_t index, uint8_t *data, uint32_t length) override;
  bool WriteRegisters(uint32_t request, uint32_t index, const uint8_t *data, uint32_t length) override;
  bool BulkRead(uint8_t *buffer, uint32_t length, uint32_t *transferred) override;
  bool BulkWrite(const uint8_t *buffer, uint32_t length, uint32_t *transferred) override;

  const OlderLineModel &Model() const { return m_model; }
  std::array<uint8_t, olderline::kInquiryLength> Inquiry() const;
  void SetInquiryByte(int offset, uint8_t value);
  void SetStatusRecord(const std::array<uint8_t, olderline::kStatusRecordLength> &record);
  StatusRecord StatusRecordNow() const;
  void SetStatusByte(int offset, uint8_t value);
  // Puts a holder in (or takes it out) by the status bytes of the model's group.
  void SetHolder(FilmHolder holder);
  static void PutHolder(uint16_t modelCode, FilmHolder holder, StatusRecord &record);
  // The lamp warms up: byte 5 reads 1 for the next `reads` status reads, then 0; a
  // negative count keeps it warming up for ever.
  void WarmUp(int reads);
  // A change of the status record that takes effect after `reads` further status reads
  // (0: the next read sees it).
  void ScheduleStatus(int reads, std::function<void(StatusRecord &)> change);
  // Status records answered so far.
  int StatusReads() const;

  void InjectFault(const ScsiFault &fault);
  void ClearFaults();

  // Every complete command block, in order.
  std::vector<Cdb> Commands() const;
  // The data of the last data-out command with this opcode (empty when none came).
  std::vector<uint8_t> LastDataOut(uint8_t opcode) const;
  // The data of every data-out command with this opcode, in order.
  std::vector<std::vector<uint8_t>> DataOutHistory(uint8_t opcode) const;
  // The simulated time (clock::SimulatedTimeUs) at which each command block completed,
  // in the order of Commands().
  std::vector<uint64_t> CommandTimesUs() const;
  // How many wake-up or select runs ended with this code (0x30, 0x00, 0xE0).
  int SequenceCount(uint8_t code) const;
  uint8_t PortControl() const;
  uint8_t GpioDirection() const;
  uint8_t GpioOutput() const;

  // Replaces the answer to one opcode. The handler sees the command block; data-out
  // bytes arrive afterwards through LastDataOut and the data-out callback.
  using CommandHandler = std::function<ScsiAnswer(const Cdb &cdb)>;
  using DataOutHandler = std::function<void(const Cdb &cdb, const std::vector<uint8_t> &data)>;
  void SetCommandHandler(uint8_t opcode, CommandHandler handler);
  void SetDataOutHandler(DataOutHandler handler);

  // The values kept in the scanner's firmware (vendor requests); use under Lock().
  OlderLineRecords &Records() { return m_records; }
  // The serial memory on the bridge's GPIO pins; use under Lock().
  OlderLineSerialMemory &SerialMemory() { return m_memory; }
  // Every GPIO input read fails while set.
  void FailGpioReads(bool fail);

  // Starts an image stream of width x height pixel lines (8- or 16-bit samples, with or
  // without infrared) as the image information request would; READ then answers it.
  void StartImage(uint32_t width, uint32_t height, bool infrared, bool wide,
                  const ImageStreamSpec &spec = {});
  // The stream layout of the next image the image information request starts.
  void SetImageStream(const ImageStreamSpec &spec);
  // Calibration pixels per line, and those the image keeps (control bit 0): the widest
  // image the scanner delivers. Binned, the kept pixels count pixels of the binned line.
  uint32_t CalibrationPixels() const;
  uint32_t KeptPixels() const;
  // 2 while the calibration lines are binned, else 1.
  uint32_t CalibrationBinning() const;
  // The sensor pixel under image pixel i: the i-th pixel of the (binned) line the control
  // bits keep, in calibration pixels of the full line (a binned pixel is its first).
  uint32_t ImageSensorPixel(uint32_t pixel) const;
  // The value a line's channel (R, G, B, I) has at a pixel in the started stream, for an
  // exposure (0 normal, 1 high, 2 low); 8-bit streams give the high byte. The mean of the
  // samples the stream carries for it.
  uint16_t ImageValue(int channel, uint32_t line, uint32_t pixel, int exposure = 0) const;
  // Image READ requests answered.
  int ImageReads() const;
  // The firmware image the scanner holds (empty until one is stored) and how many
  // downloads it took; whether an image would be taken.
  std::vector<uint8_t> FirmwareImage() const;
  int FirmwareStores() const;
  static bool FirmwareImageValid(const std::vector<uint8_t> &image);
  // The next `count` data-out phases of this opcode arrive with one byte changed, as a
  // transfer that went wrong on the way.
  void CorruptDataOut(uint8_t opcode, int count = 1);
  // The sensor's response at a calibration pixel for a channel (R, G, B, I) and the level
  // its light calibration lines read there (the lamp through no film).
  double SensorResponse(int channel, uint32_t pixel) const;
  uint16_t LightLevel(int channel, uint32_t pixel) const;

  // The film holder with transport: 0xD1 functions 0 and 1 step the film (counted here),
  // 2 and 3 eject the holder, 4 moves towards the end and 5 towards the start by frames,
  // 16 moves the focus, 64 resets to frame 0 and 128 sets the frame index. Status byte 2
  // shows the frame, byte 4 the frame count and byte 6 bit 5 the end of the film.
  int FilmFrame() const;
  // A ZT71 scanner that needs its calibration refuses the next SCAN (olderline_zt71.h).
  void SetCalibrationDue(bool due);
  int FilmSteps() const;
  int FocusPosition() const;
  // ZM41QK and ZT71: the holder with transport moves the synthetic film along its length,
  // a frame pitch a frame and, a step, 1.1 half-image pixels of a 600-dpi scan on the
  // ZM41QK (1.125 on its 5000-dpi scanners) or the ZT71's step (olderline_zt71.h); step
  // function 0 moves it towards +x (+y for a strip along the scan), function 1 and the
  // frame moves towards -x (-y), a frame move bringing the next frame to where the last
  // one was. The shift in mm (what simfilm's LineRequest takes).
  double FilmShift() const;
  // The focus-strip blur: the box radius in pixels of line k of a focus sweep.
  static int FocusBlurRadius(int line, int best);

  void SetScene(std::shared_ptr<SimScene> scene);
  std::shared_ptr<SimScene> Scene() const;
  // The synthetic film the image READs sample instead of the scene above (null: none).
  void SetFilm(std::shared_ptr<const simfilm::Scene> film);
  std::shared_ptr<const simfilm::Scene> Film() const;
  // The film area of the image as the host holds it, after the driver's mirroring of the
  // lines and the host's reversal of a reverse scan: pixel (i, j) has its centre at
  // (x0 + (i + 0.5) x 25.4 / dpi, y0 + (j + 0.5) x 25.4 / lineDpi) mm on the film, so
  // Film()->RenderArea(x0, y0, dpi, width, height, false) is its clean picture when the
  // lines come at the resolution (lineDpi = dpi). A standard ZM41QK scanner above 3600
  // dpi sends its sensor's lines (lineDpi its optical resolution, height in sensor lines).
  struct FilmArea {
    double x0 = 0, y0 = 0, dpi = 0, lineDpi = 0;
    int width = 0, height = 0;
  };
  FilmArea ImageFilmArea() const;
  // Whether the scanner's sensor runs against the holder's x (every 135 scanner but the
  // ZT71 ones other than '/', see olderline_zt71.h): its frame and its lines are mirrored.
  bool Mirrored() const;

 private:
  enum class State { Command, Phase, DataIn, DataOut, AfterData, Status };

  void PortDataWritten(uint8_t value);
  // With doubled set-up writes: true when this write completes a pair.
  bool SetupWriteTaken(uint32_t request, uint8_t value);
  bool StaggeredColumn(uint32_t column) const;
  void EppByteWritten(uint8_t value);
  uint8_t EppByteRead();
  void CommandComplete();
  ScsiAnswer DefaultAnswer(const Cdb &cdb);
  void DataOutComplete();
  void ResetRequest();
  void DataOutReceived(const Cdb &cdb, const std::vector<uint8_t> &data);
  ScsiAnswer ReadAnswer(const Cdb &cdb);
  ScsiAnswer PixelLinesAnswer(const Cdb &cdb);
  std::vector<uint8_t> ImageInformation();
  std::vector<uint8_t> ControlBits(uint32_t length) const;

  OlderLineModel m_model;
  std::array<uint8_t, olderline::kInquiryLength> m_inquiry{};
  std::array<uint8_t, olderline::kStatusRecordLength> m_statusRecord{};
  int m_warmUpReads = 0;
  bool m_lampWarming = false;
  bool m_motorStuck = false;  // a stuck-motor fault struck: the holder moves no more
  int m_statusReads = 0;
  struct StatusEvent {
    int atRead;  // applied before the status read of this number (counted from 0)
    std::function<void(StatusRecord &)> change;
  };
  std::vector<StatusEvent> m_statusEvents;
  ScsiAnswer StatusAnswer(uint32_t length);
  std::array<uint8_t, 14> m_sense{};

  // Bridge registers.
  uint8_t m_portControl = 0;
  uint8_t m_gpioDirection = 0;
  uint8_t m_gpioOutput = 0;
  std::vector<uint8_t> m_portDataRun;
  int m_pendingSetupRequest = -1;
  uint8_t m_pendingSetupValue = 0;
  bool m_imageStagger = false;
  int m_filmFrame = 0;
  int m_filmSteps = 0;
  int m_focusPosition = 0;
  void HolderControl(const std::vector<uint8_t> &data);
  // The fault of the kinds `of` picks that strikes this event (a frame move, an image
  // scan), if any: counted over those events alone.
  std::optional<ScsiFault> CountedFault(bool (*of)(ScsiFault::Kind));
  // The image's last record has been sent: a strip due to be taken out after it is.
  void ImageSent();
  bool m_stripOutAfterImage = false;
  std::map<uint8_t, int> m_sequences;
  uint32_t m_bulkDirection = olderline::kBulkFromScanner;
  uint32_t m_bulkCount = 0;

  // The request in progress.
  State m_state = State::Command;
  Cdb m_cdb{};
  size_t m_cdbBytes = 0;
  ScsiAnswer m_answer;
  int m_wrongPhase = -1;
  int m_statusAfterData = -1;
  uint32_t m_stuckReads = 0;
  size_t m_inPos = 0;
  std::vector<uint8_t> m_out;

  std::vector<ScsiFault> m_faults;
  std::vector<Cdb> m_commands;
  std::map<uint8_t, std::vector<uint8_t>> m_lastDataOut;
  std::map<uint8_t, std::vector<std::vector<uint8_t>>> m_dataOutHistory;
  std::vector<uint64_t> m_commandTimes;
  std::map<uint8_t, CommandHandler> m_handlers;
  DataOutHandler m_dataOutHandler;
  std::shared_ptr<SimScene> m_scene;
  OlderLineRecords m_records;
  OlderLineSerialMemory m_memory;
  bool m_failGpioReads = false;
  std::vector<uint8_t> m_firmwareImage;
  int m_firmwareStores = 0;
  void CopyFirmwareToStoreFile() const;
  std::map<uint8_t, int> m_corruptDataOut;
  uint64_t m_busyUntilUs = 0;  // simulated time until which status byte 5 reads busy
  void BusyFor(uint32_t ms);
  // A dark lamp on a scanner that reports its lamp through TEST UNIT READY: the sense of
  // a command that needs the lamp (false for one that does not).
  bool DarkLampRefuses(const Cdb &cdb, uint8_t *senseKey, uint8_t *asc, uint8_t *ascq);
  std::optional<uint64_t> m_poweredUs;  // simulated time of the first command

  // Scan set-up seen so far and the context of the next READ.
  enum class ReadContext { Plain, Table, Calibration, Image };
  ReadContext m_readContext = ReadContext::Plain;
  std::array<uint8_t, 16> m_modePage{};
  uint16_t m_frame[4] = {};  // left, top, right, bottom in frame units
  uint32_t m_calibrationLine = 0;
  uint32_t m_imageRecord = 0;
  uint32_t m_imageWidth = 0;
  uint32_t m_imageHeight = 0;
  bool m_imageInfrared = false;
  bool m_imageWide = false;
  ImageStreamSpec m_stream;
  struct StreamRecord {
    uint8_t channel, exposure, sample;
    uint32_t line;
  };
  std::vector<StreamRecord> m_schedule;
  int m_imageReads = 0;
  bool m_reverseImage = false;  // the started image runs in reverse line order
  bool m_pixelLines = false;    // the started image comes as pixel lines (ZT71)
  std::shared_ptr<const simfilm::Scene> m_film;
  // The started image's film samples (R, G, B, infrared a pixel, scanner order), and what
  // they were rendered for.
  std::vector<uint16_t> m_rendered;
  std::array<double, 7> m_renderedFor{};
  uint64_t m_renders = 0;  // film renders and clears so far: the version of m_rendered
  void RenderFilm();
  // The started image's samples of the normal exposure as the sensor reads them (what
  // SceneValue gives for exposure 0: film, gain, sensor response, noise), a line's
  // channels R, G, B, I one after another. Rendered once with the film, so that an image
  // READ only hands out its lines, as a scanner's firmware does; rendered again when
  // anything they depend on changed (SensorKey).
  std::vector<uint16_t> m_sensed;
  std::array<double, 9> m_sensedFor{};
  std::array<double, 9> SensorKey() const;
  // The sensed samples, rendered first when due; false without a rendered film (the
  // samples then come from SceneValue one by one).
  bool PrepareSensed();
  const uint16_t *SensedLine(int channel, uint32_t line) const {
    return m_sensed.data() + (size_t(line) * 4 + static_cast<size_t>(channel)) * m_imageWidth;
  }
  bool FocusSweep() const;
  void BlurFocusSweep();
  double ScannerX(uint32_t pixel) const;  // film mm of a scanner pixel of the image
  double ScannerY(uint32_t line) const;   // film mm of a scanner line of the image
  uint32_t LineDpi() const;               // the pitch of the image's lines along the scan
  void BuildSchedule();
  uint16_t SceneValue(int channel, uint32_t line, uint32_t pixel, int exposure) const;
  // One sample of the calibration stream (channel line n since the scan start) and the
  // shading data of request 0xE0.
  uint16_t CalibrationSample(int channel, uint32_t line, uint32_t pixel) const;
  // The pass of a calibration line since the scan start: 0 dark, 1 light, 2 middle.
  uint32_t CalibrationBlock(uint32_t line) const;
  uint32_t m_lastCalibrationBlock = 1;  // of the last calibration line sent
  // The dark level of a calibration pixel (its dark column or hot pixel included).
  double DarkLevel(uint32_t pixel) const;
  // The first pixel of the (binned) line the control bits keep.
  uint32_t FirstKeptPixel() const;
  // The sensor's response and dark level by pixel as computed, and the tables of them
  // over the calibration pixels that SensorResponse and DarkLevel answer from.
  double ComputeSensorResponse(int channel, uint32_t pixel) const;
  double ComputeDarkLevel(uint32_t pixel) const;
  void BuildSensorTables();
  std::vector<double> m_response[4];
  std::vector<double> m_dark;
  // The stream of the next image with the brackets a ZM41QK scan asks for, and their
  // gains by exposure (1 high or the one bracket, 2 low) and channel.
  ImageStreamSpec BracketStream();
  double m_exposureGain[3][3] = {{1, 1, 1}, {2, 2, 2}, {0.5, 0.5, 0.5}};
  void NormalExposureGain();
  std::vector<uint8_t> ShadingData(uint32_t length) const;
};

}  // namespace tavro::usbscan::sim
