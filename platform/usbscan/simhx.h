// The simulated HX controller: the USB scanner controller of the HX line as the HX
// driver sees it through the still-image USB layer. It answers the vendor requests and
// bulk transfers of the driver's chip layer:
//
// - register banks 0x000-0x1FF: 0x83/0x183 writes of {register, value} pairs, 0x8E/0x18E
//   reads of 1 to 4 registers answered with the values and the 0x55 terminator, and the
//   1-byte speed read (0x8E, index 0; bit 3 clear = high speed);
// - the analogue front end: eight 16-bit registers written through 0x51/0x5D/0x5E and
//   read back through 0x50 and 0x106/0x107;
// - the status register 0x101 (bit 2 lamp on, bit 3 the home input chosen by 0x37 bit 0);
// - device memory: 0x83 writes and 0x84 reads with the memory address as the index; the
//   parameter memory is written at 0xE1xx and read at 0xE2xx and holds the model code at 5;
// - bulk memory: a 0x82 set-up {address, length} and direction, then a bulk write that
//   stores (slopes, gamma, phase and shading tables) or a bulk read that returns memory;
// - control bytes 0x8C (clock selectors 16 and 19), control word 6 (0x8B) and word 5
//   (0x8A, the first word of bulk memory at the address given by word 6), and the state
//   byte at index 0x26FE (0x8A read, 0x8B write).
//
// - the motor channel: one motor driver that the outputs of registers 51 (bit 4 focus,
//   bit 3 film loader, bit 2 clear carriage, bit 2 set slide feeder) connect to one of
//   four mechanisms, each with a position in full steps (the carriage at 5000 steps an
//   inch, the motor base steps that a scan's feed and lines count, 0 = home). Register 15 = 0xFF with the
//   scan enable (register 1 bit 0) clear starts the programmed move: the ramp of the uploaded slope (the fast
//   slope and the length of register 174 when register 2 bit 3 is set, else the scan slope and register 164),
//   the feed of registers 61-63 at the ramp's last entry and the ramp down again, all in microsteps of the
//   step type of register 0xA0, each entry lasting entry x pixel time x step factor (register 28) on the
//   clock layer. Register 2 bit 2 set moves backward. Status 0x101 bit 0 is set while the motor runs; feed 0
//   written during a move stops it. A backward carriage move with register 10 bit 5 clear stops at the home
//   sensor that register 55 bit 0 selects (HOME at 0, HOME2 over the holder sensor's range). Registers
//   264-266 count four times the full steps of the last move, low byte first.
// - the scan engine: register 15 = 0xFF with the scan enable set starts the programmed
//   scan. Status bit 0 is set while it runs, bit 4 (and the byte count of 0x102) while
//   data is ready, bit 6 while data is pending. The image address then delivers exactly
//   the lines of registers 37-39 (over line mode + 1) of bytes per line each: pixels
//   from the window of registers 130-135 less the exposure base (128/129) at the x
//   resolution of 44/45, lines at the y resolution that the line period, dummy lines and
//   scan slope give, from the carriage position plus the feed, through the film shifted
//   by the film motor. Across the sensor the chip counts 600 pixels an inch, while the
//   lens images the film at the sensor's 5000 an inch: the 7200 pixels span 1.44 inch of
//   the scene. The lens mirrors, as the HX device's optics do: it images the film plane
//   across the holder window's centre pixel (holderCentre), so that sensor pixel p shows
//   the film plane's x = 2 holderCentre - p (pixels at 5000 an inch) and every line runs
//   against the film; the driver turns the lines round (its mirror flag). Each sample is
//   the scene's transmission through SampleResponse (exposure of 138-146, AFE gain and
//   offset, white lamp of register 3 bit 4, infrared lamp of register 49 bit 3), 8 or 16
//   bits (register 4 bit 6), pixel-interleaved, with the infrared half after the colour
//   half on doubled lines (register 184 bit 3), and skewed as a sensor with three colour
//   rows s = int(8 yDpi / 5000) lines apart delivers it on a moving scan: raw line j
//   holds channel 0 of image line j - 2s, channel 1 of j - s and channel 2 of j (reversed
//   for a backward scan). The scan ends when its bytes are read or the scan enable is
//   cleared; with register 2 bit 5 the carriage then returns home by itself before busy
//   clears. Lines come at the pace of the sensor: a bulk read of raw line j waits until
//   j + 1 line periods (line period of 125-127 x (dummy lines + 1) x (line mode + 1) pixel
//   times) have passed since the start on the clock layer's simulated time.
//
// Every request and every register write and bulk upload is traced for tests (besides the
// layer's own trace of every call). Faults can be injected: a bad reply terminator,
// failing request codes, short bulk reads, bulk reads that fail after a number of them, a failing cancel, a
// stuck motor (busy never clears, nothing moves), a missing home sensor (HOME never reads set) and scan data
// that never becomes ready.
//
// Fault lines (simbackend.h) of the family's own kinds set the controller's faults from
// the start and take no counting keys (the generic kinds count requests and bulk reads):
//   stuck-motor [after=<n>]      a started move never ends and nothing moves (after n
//                                moves that end as they should)
//   missing-home                 the HOME sensor never reads set
//   sensor-stuck sensor=<name> value=0|1   a sensor (home, home2, afl-in, afl-mid, afl-out,
//                                af-top, slide-in, slide-feed) reads that value for ever
//   data-never-ready             scan data never becomes ready
//   bad-tail                     register replies end in 0xAA
//   cancel-fails                 a cancel fails
//   dark-lamp                    the lamps give no light: every sample is the offset alone
//
// The film loader (a strip inserted with InsertFilm): the strip lies on the loader path
// (mm from the entry sensor) and the film motor moves it forward towards the exit sensor,
// through a drive with kFilmPlaySteps of play on every change of direction, 0.104 mm a
// step (eight perforations, one frame pitch of a 135 strip, are 365 steps). The sensor
// line sees the path point kFilmWindowMm at the holder window's centre pixel. The strip
// goes in head first, its head being the end past the scene's last frame: the path runs
// with the scene's x, the frame the load brings to the window first is the scene's last,
// and a forward move brings the frame of the next lower x. Across the sensor a forward
// move carries the film towards pixel 0, so that in the lines the driver turns round the
// next frame comes in from the left. Past the strip's ends (and with the strip elsewhere
// on the loader path) the light passes across the holder window, while the machine
// around it, its body and the holder's alignment target, shows as without a strip. In every
// named profile the carriage that stops on the holder sensor stands where the sensor line
// crosses the strip's perforation row.
//
// The lamp and the machine (every named profile; a profile made in code has them only
// with lampPhysics set, else a flat, steady lamp over the scene alone):
// - the white lamp warms up from its first switching on, 1 - 0.3 exp(-t / 2.5 s) of its
//   full output, and lights the sensor with a profile that peaks at pixel 2900 (a
//   sensor pixel counts 600 an inch from the line's origin), falling to 0.72 at the ends;
//   the infrared lamp has a flatter profile of its own (peak at 4200, 0.75 at the ends);
// - a white calibration strip lies from home to 0.295 inch, then the machine body (dark)
//   up to the holder's start line (holderStartLine of a 5000-line test scan from home);
//   the holder's first 0.2 inch is its alignment target: a slot over pixels 600-1599 and
//   the holder window of 2 x holderHalfWidth pixels centred at holderCentre, dark around;
//   after it the scene. The slot opens in two steps (kTargetSlotOpenSteps, below);
// - the lamp power (register 3 bit 4) feeds the infrared lamp too, and the controller
//   strobes the infrared lamp itself for the infrared half of a doubled read;
// - with one lamp (register 23 bits 6-7 clear) the three colour rows integrate together
//   over the first exposure, which the sensor's shutter ends at the nominal 3.1 ms;
// - stationary lines of a white reference have outlier rows (a flash every 9th line, a
//   dip every 13th);
// - faults as settings: whiteLamp and infraredLamp (output in percent), darkChannel (a
//   colour channel that gets no light) and unsteadyLamp (the output keeps swinging).
//
// The depth of field (every profile with focusBlur set): lines blur along the sensor
// line with the distance between the focus step (full steps of the focus motor below its
// top) and the best focus of the holder in place (stripFocus while a strip is inserted,
// else slideFocus), focusBlur micrometres of Gaussian sigma a step. Blue's best focus
// lies blueFocusOffset steps behind red's and green's, the holder's best focus in the
// middle: there the sharpness of red and green on average crosses blue's. The focus
// steps within one of the holder's best focus are its depth of field. A scan with the
// focus motor on the motor channel (register 51 bit 4) leaves the carriage where it is
// and takes each line one focus step further (down for a backward scan), over the focus
// chart, which also lies past the scene's end.
//
// Profile family "hx"; profile "hx-93" is the HX scanner with stored model code 93 and no
// alignment record, "hx-blank" one whose parameter memory was never written, "hx-stored"
// one with a valid alignment record (the one the first open of hx-93's machine stores) and
// scan counter 120, "hx-95" one with stored model code 95.
// Settings (profile file keys): vendor, product, release, model_code, state_byte,
// high_speed, home2_position and home2_width (the HOME2 range in carriage steps), scene
// (a synthetic film scene, default negative-135), blank_frames (a mask of the strip's
// unexposed frames), noise (0 switches the sensor noise off) and noise_per_scan (1, the
// default: each scan draws noise of its own, so two scans of the same film differ by up
// to kSensorNoise a sample; 0: every scan draws the same noise, for a test that compares
// two scans byte for byte), stored_record (1: the alignment record is present),
// record_mark, record_flag, scan_counter, focus_blur (micrometres a step), strip_focus,
// slide_focus, blue_focus_offset, pass_offset, insert_strip, insert_slide, memory_file.
//
// The offset of a repeated pass (setting pass_offset = <dx>, <dy>, whole pixels, each
// sign allowed; default 0, 0): a moving scan of the same window as the moving scan before
// it (an infrared pass that repeats the colour pass over the same area, a high or low
// exposure that repeats the normal one: the same start, width, x resolution, line count
// and direction, the y resolution within half a per cent) sees the film displaced, so
// that its pixel (x, y) shows what the earlier pass showed at (x + dx, y + dy), x along
// the film plane's x (the order of the lines once the driver turned them round) and y in
// the order of the lines.
// Only the film moves: the machine around it stays where it is. A value that is not two
// whole numbers is an error naming the profile's line.
//
// A strip that the person brings once the scanner is open (setting insert_strip = 1;
// default 0): at the host's first read of the front panel (register 51, which the status
// poll reads for the buttons and the open does not), the person pushes a strip of the
// scene head first into the loader's entry, up to the drive kStripEntryMm past the entry
// sensor. The next status poll sees the entry sensor change and the loader takes the
// strip in: it feeds the head to the mid sensor and 525 steps on, which brings the
// scene's last frame to the window. A value other than 0 or 1 is an error naming the
// profile's line.
//
// A slide holder that the person brings once the scanner is open (setting insert_slide =
// 1; default 0), as a person does who finds the open asking for the slide slot to be
// empty: at the host's first read of the front panel the person pushes the slide holder,
// the scene's slide in it (scene = slide-mounted), into its slot, and SLIDE_IN reads set
// from then on. The holder holds the slide with its frame's middle on the holder window's
// centre pixel across the sensor line and in the middle of the longest scan area along
// the scan; the slide and its mount cover the machine behind them (the holder's alignment
// target) as a strip in the loader does. A strip in the loader takes the place of the
// slide. A value other than 0 or 1 is an error naming the profile's line.
//
// The parameter memory across starts (setting memory_file = <path>; default none): the
// scanner's small parameter memory (model code, scan counter, alignment record) keeps
// what the host wrote while the scanner is off, as a real scanner's does. With the
// setting, a controller made from the profile starts with the memory that file holds (the
// profile's own values when the file does not exist or has not the memory's size), and
// every write to the memory rewrites the file. Without it every start begins from the
// profile's values, as the tests of a first start need.

#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "simbackend.h"
#include "simfilm.h"

namespace tavro::simhx {

// Carriage steps an inch, motor base steps an inch of a scan, film-loader steps a mm. A
// carriage step is a motor base step: the holder sensor's position, the calibration
// position and the feed of a scan count the same steps.
inline constexpr double kCarriageStepsPerInch = 5000.0;
inline constexpr double kScanStepsPerInch = 5000.0;
inline constexpr double kOpticalDpi = 2400.0;
inline constexpr double kFilmMmPerStep = 0.104;
// The film drive: the loader path point that the sensor line sees at the holder window's
// centre pixel (mm from the entry sensor), and the play of the drive in film steps (a
// motor that changes direction turns this far before the film follows).
inline constexpr double kFilmWindowMm = 60.0;
inline constexpr double kFilmPlaySteps = 3.0;
// Where the drive stops the head of a strip pushed into the entry by hand (mm along the
// loader path, past the entry sensor).
inline constexpr double kStripEntryMm = 4.0;
inline constexpr uint32_t kNominalExposureClocks = 7750;  // 3.1 ms at 0.4 us
inline constexpr int kSensorNoise = 96;                   // largest noise, 16-bit units

// The front end's gain factor of a 6-bit code: 1.0 at 0 to 6.0 at 63.
double AfeGainFactor(uint16_t code);
// The 16-bit sample of a transmission: transmission x exposure / 3.1 ms x gain x 0.5,
// plus the offset (a 9-bit sign-magnitude code: 0-255 raise the level by 4 a step,
// 256-511 lower it), clipped to 0..65535. A dark lamp passes no light.
uint16_t SampleResponse(uint16_t transmission, uint32_t exposureClocks, uint16_t gainCode,
                        uint16_t offsetCode, bool lit, double lamp = 1.0);
// The same response with one channel's exposure, gain and offset worked out once, for the
// samples of a line: each sample is then a few multiplications, in the order SampleResponse
// takes them, so that both give the same sample.
struct ChannelResponse {
  ChannelResponse(uint32_t exposureClocks, uint16_t gainCode, uint16_t offsetCode);
  uint16_t operator()(uint16_t transmission, bool lit, double lamp) const {
    const double light = lit ? transmission * exposure * gain * 0.5 * lamp : 0.0;
    // The sample is the level rounded down and held to 16 bits: held first, the level is
    // rounded down by truncation.
    return static_cast<uint16_t>(std::clamp(light + offset, 0.0, 65535.0));
  }
  double exposure, gain, offset;
};

struct HxProfile {
  std::string name = "hx-93";
  uint16_t vendor = 0x05E3;
  uint16_t product = 0x0144;
  uint16_t release = 0x0702;
  uint8_t modelCode = 93;    // parameter memory address 5; 0xFF = never written
  uint8_t stateByte = 0x01;  // the byte at index 0x26FE; bit 0 set asks the driver to clear it
  bool highSpeed = true;
  int32_t home2Position = 2500;  // first carriage step at which HOME2 reads set
  int32_t home2Width = 125;      // steps over which it stays set
  std::string scene = "negative-135";
  uint32_t blankFrames = 0;  // setting blank_frames: the scene's unexposed frames (bit i for frame i)
  bool noise = true;
  bool noisePerScan = true;  // setting noise_per_scan: 0 gives every scan the same noise
  // The alignment record of the parameter memory: mark at 10, the five position words at
  // 11 to 19 (start scan, sensor start, machine edge, calibration, sensor) and the flag
  // word at 25, all written only when the record is stored.
  bool storedRecord = false;
  uint8_t recordMark = 0x33;
  uint16_t recordWords[5] = {2175, 870, 160, 1708, 2563};
  uint16_t recordFlag = 1;
  uint32_t scanCounter = 0xFFFFFFFF;  // at 6, little-endian; all ones when blank
  // The lamp and the machine (see above). Settings lamp_physics, holder_start,
  // holder_centre, holder_half_width, white_lamp, infrared_lamp, dark_channel,
  // unsteady_lamp.
  bool lampPhysics = false;
  int32_t holderStartLine = 4400;
  int32_t holderCentre = 3760;
  int32_t holderHalfWidth = 1000;
  int32_t whiteLamp = 100;
  int32_t infraredLamp = 100;
  int32_t darkChannel = -1;
  bool unsteadyLamp = false;
  // The depth of field (settings focus_blur, strip_focus, slide_focus, blue_focus_offset,
  // see above); off while focusBlur is 0.
  int32_t focusBlur = 0;
  int32_t stripFocus = 7;
  int32_t slideFocus = 57;
  int32_t blueFocusOffset = 12;
  // The offset of a repeated pass (setting pass_offset, see above), in pixels.
  int32_t passOffsetX = 0;
  int32_t passOffsetY = 0;
  // A strip inserted once the scanner is open (setting insert_strip, see above).
  bool insertStrip = false;
  // A slide holder inserted once the scanner is open (setting insert_slide, see above).
  bool insertSlide = false;
  // The file that keeps the parameter memory while the scanner is off (setting
  // memory_file, see above); empty: the memory starts from the profile at every start.
  std::string memoryFile;
};

// Reads a pass_offset value ("<dx>, <dy>"); false when it is not two whole numbers.
bool ParsePassOffset(const std::string &value, int32_t *dx, int32_t *dy);

// The focus step of a focus-motor position (steps below the top), and the blur (Gaussian
// sigma on the film, mm) of a colour channel at a focus step for the holder in place.
double FocusStep(double focusPosition);
double FocusBlurMm(const HxProfile &profile, bool strip, int channel, double focusStep);
// The focus chart that every focus scan sees and that lies past the scene's end (with the depth of field on):
// bars of 0.1 mm cells, light or dark along x, the same in every channel.
uint16_t FocusChartTransmission(double xMm);

// The lamp output (1.0 full) of a lamp on for onUs, and the profile of the white or the
// infrared lamp at a sensor pixel, as the lamp physics gives them.
double LampWarmUp(uint64_t onUs, bool unsteady);
double LampProfile(double pixel, bool infrared);
// The machine's transmission at y mm from home and sensor pixel p, or -1 where the scene
// shows (past the holder's alignment target).
int MachineTransmission(const HxProfile &profile, double yMm, double pixel);
inline constexpr double kWhiteStripInch = 0.295;
inline constexpr double kHolderTargetInch = 0.2;
// The longest scan area, in scan steps from the holder's start line (0.948 inch).
inline constexpr double kScanAreaSteps = 4740.0;
// The longest scan area begins 35 lines of the optical resolution past the holder's start
// line, where a host that found that line puts its first line.
inline constexpr double kScanAreaMarginSteps = 35.0 * kScanStepsPerInch / kOpticalDpi;
// The alignment target's slot opens in two steps: at the holder's start line over its
// leading part (pixels 600 to kTargetSlotLeadRight), over its whole width (600-1599)
// kTargetSlotOpenSteps further on. The host's position search from home looks for its
// start line over pixels 720-1439, which the leading part lights to three quarters: it
// finds the holder's start line and puts the longest area's first line 35 optical lines
// past it. Its search from the holder sensor looks over pixels 720-2159, which the leading
// part lights to under half: it sees the holder's first bright rows where the whole slot
// opens, ten rows (the length of the searches' runs, one of which ends on the row before
// its run and the other on the run's last row) before that first line. So the begin line
// a host counts from the start scan position at home and the one it counts from the
// sensor's start position at the holder sensor name the same line of the holder.
inline constexpr double kTargetSlotLeadRight = 1260.0;
inline constexpr double kTargetSlotOpenSteps = kScanAreaMarginSteps - 10.0;
// The far end of the carriage's travel, in scan steps from home: as far beyond the end of
// the longest scan area as its beginning lies beyond home, so that an area a host flips
// within the longest one and counts back from there is the same piece of the holder. A
// backward scan counts its feed from there (see StartScan).
double TravelEndSteps(const HxProfile &profile);

// The mechanisms on the motor channel.
enum class Motor { Carriage, Focus, Film, Slide };

// The sensors. HOME reads set at carriage 0, HOME2 over the holder sensor's range; the
// film loader's AFL_IN, AFL_MIDL and AFL_OUT lie at 0, 28 and 100 mm along the loader
// path and read clear (0) while the strip covers them, set (1) while their light passes:
// a strip just inserted at the entry reads AFL_IN 0 and AFL_MIDL 1, and the backward run
// of an unload ends once AFL_OUT and AFL_MIDL read set. The mid sensor lies where the
// loader's intake (the head fed to it and 525 steps on) leaves the last frame of a 135
// strip, 23 mm behind its head, under the window; the exit sensor past that. AF_TOP reads set at the focus
// motor's top (focus position 0 and above; positions below are the focus range); SLIDE_IN reads set while a
// slide holder is inserted; the feeder's SLIDE IN reads set while a slide of the feeder stands at it (the
// first 50 and the last 1000 steps of each 4000 steps of the slide motor).
enum class Sensor { Home, Home2, AflIn, AflMid, AflOut, AfTop, SlideIn, SlideFeed };
inline constexpr double kAflInMm = 0.0, kAflMidMm = 28.0, kAflOutMm = 100.0;

// The known profiles by name; false for an unknown name.
bool FindProfile(const std::string &name, HxProfile *out);
// Checks a fault line of the family's own kinds and, with a controller, sets the fault on
// it; false with the reason when the kind or a key is wrong.
class SimHxController;
bool ApplyHxFault(const usbscan::sim::SimFaultSpec &spec, SimHxController *controller, std::string *why);
// Applies "key = value" settings (decimal or 0x hexadecimal) to a profile.
void ApplySetting(HxProfile &profile, const std::string &key, const std::string &value);

class SimHxController : public usbscan::sim::SimDevice {
 public:
  struct Request {
    bool write;
    uint32_t request;
    uint32_t index;
    uint32_t length;
    std::vector<uint8_t> data;  // sent, or answered
    bool ok;
  };
  struct RegisterWrite {
    uint16_t reg;
    uint8_t value;
  };
  struct BulkUpload {
    uint32_t address;
    std::vector<uint8_t> data;
  };

  explicit SimHxController(HxProfile profile = HxProfile());

  // The device's answers, in the shape of the still-image layer's calls.
  usbscan::DeviceDescriptor Descriptor() override;
  bool ReadRegisters(uint32_t request, uint32_t index, uint8_t *data, uint32_t length) override;
  bool WriteRegisters(uint32_t request, uint32_t index, const uint8_t *data, uint32_t length) override;
  bool BulkRead(uint8_t *buffer, uint32_t length, uint32_t *transferred) override;
  bool BulkWrite(const uint8_t *buffer, uint32_t length, uint32_t *transferred) override;
  bool CancelIo(usbscan::Pipe pipe) override;

  // State for tests.
  uint8_t Register(uint16_t reg) const;
  uint16_t Afe(int reg) const;
  uint8_t Control(uint8_t selector) const;  // last control byte per selector (0 when none)
  bool HasControl(uint8_t selector) const;
  uint8_t StateByte() const;
  uint8_t ParameterMemory(uint32_t address) const;
  uint8_t Memory(uint32_t address) const;  // device memory 0xC000-0xE2FF
  // Bulk memory bytes at address (zero where nothing was written).
  std::vector<uint8_t> BulkMemory(uint32_t address, uint32_t length) const;

  std::vector<Request> Requests() const;
  std::vector<RegisterWrite> RegisterWrites() const;
  std::vector<BulkUpload> BulkUploads() const;
  // Clears this trace and the layer's trace of the device.
  void ClearTrace();

  // Motors. Positions are in full steps; a move in progress is advanced to the present
  // time of the clock layer first.
  double Position(Motor motor);
  void SetPosition(Motor motor, double steps);
  bool MotorBusy();
  uint32_t MoveCount() const;  // moves started since the device was made
  Motor LastMotor() const;     // the mechanism of the last move started

  // Film, slides and buttons that tests insert, remove and press.
  void InsertFilm(double tailMm, double lengthMm);  // the strip's tail on the loader path
  // Inserts a strip of the scene's length so that the scene lies shifted by shiftMm (the
  // strip's position that FilmShiftMm() then reports).
  void InsertFilmAtShift(double shiftMm);
  void RemoveFilm();
  void SetSlideHolder(bool inserted);
  void SetFeederSlides(int count);
  void PressButton(int gpio, bool pressed);  // GPIO 15 to 18
  bool SensorValue(Sensor sensor);

  // Scans.
  bool Scanning();
  uint64_t ScanBytesDelivered() const;  // bytes of the current or last scan read so far
  uint64_t ScanBytesTotal() const;      // bytes the current or last scan delivers
  // The window of the current or last scan: first pixel and line in mm, resolutions.
  struct ScanWindow {
    double x0 = 0, y0 = 0;  // mm: the first pixel's left edge, the first line's top edge
    double xDpi = 0, yDpi = 0;
    int width = 0;
    uint32_t lines = 0;  // raw lines delivered, ring lines included
    int shift = 0;       // line distance s between the colour rows (0 when stationary)
  };
  ScanWindow LastScanWindow() const;
  const simfilm::Scene *SceneModel();
  // Millimetres from home (the carriage's 0) to the scene's y = 0; film x moves with the
  // film motor: a scene point at x shows at the film plane's x + FilmShiftMm(). While a
  // strip is in the loader the shift follows from its place on the loader path: the path
  // runs with x (a forward move raises the shift and brings the frames of lower x, the
  // next ones, to the window) and the path point kFilmWindowMm shows at the holder
  // window's centre pixel. The slide holder shifts its slide as it holds it (see
  // insert_slide). Without either the scene lies unshifted.
  double SceneTopMm();
  double FilmShiftMm();
  // The film plane's x (mm) that a place on the sensor line shows (sensorMm: mm on the
  // film's scale, 5000 pixels an inch, from the line's origin): the lens mirrors across
  // the holder window's centre pixel.
  double FilmPlaneMm(double sensorMm) const;
  // The film plane's x (mm) where a scan window's last pixel ends: the left edge of its
  // picture once its lines are turned round.
  double WindowFilmLeftMm(const ScanWindow &w) const;

  // Faults.
  void SetSensorStuck(Sensor sensor, int value);  // 0 or 1 for ever; -1 frees it
  void SetDataNeverReady(bool never);
  // A started move never ends and nothing moves, from the move after the first afterMoves.
  void SetStuckMotor(bool stuck, int afterMoves = 0);
  void SetMissingHome(bool missing);  // the HOME sensor never reads set

  // Faults.
  void SetBadTail(bool bad);  // register replies end in 0xAA
  void FailRequest(uint32_t request, bool fail = true);
  void SetShortBulkRead(int32_t missing);  // bulk reads move this many bytes less
  void FailBulkReadsAfter(int32_t reads);  // bulk reads fail once this many more passed; -1 never
  void SetCancelFails(bool fail);
  void SetParameterMemoryReadOnly(bool readOnly);  // parameter-memory writes change nothing
  void SetDarkLamp(bool dark);                     // the lamps give no light

  static constexpr uint8_t kReplyTail = 0x55;

 private:
  bool WriteRegisterPairs(uint32_t bank, const uint8_t *data, uint32_t length);
  void StoreRegister(uint16_t reg, uint8_t value);
  uint8_t ReadRegister(uint16_t reg) const;
  void Record(bool write, uint32_t request, uint32_t index, const uint8_t *data, uint32_t length, bool ok);

  mutable std::recursive_mutex m_mutex;
  HxProfile m_profile;
  uint8_t m_registers[512] = {};
  uint16_t m_afe[8] = {};
  std::map<uint8_t, uint8_t> m_controls;
  uint8_t m_stateByte;
  uint32_t m_word6 = 0;
  std::map<uint32_t, uint8_t> m_memory;  // device memory by address
  std::map<uint32_t, uint8_t> m_bulk;    // bulk memory by address
  uint32_t m_bulkAddress = 0;
  uint32_t m_bulkLength = 0;
  uint8_t m_bulkDirection = 0;
  // One move of the motor channel, in microsteps.
  struct Move {
    bool active = false;
    Motor motor = Motor::Carriage;
    int direction = 1;  // +1 forward, -1 backward
    uint32_t stepType = 1;
    std::vector<double> rampEndUs;  // end of each ramp-up microstep, from the start
    double feedUs = 0.0;            // duration of one feed microstep
    uint64_t feed = 0;
    uint64_t total = 0;   // microsteps of the whole move (ramps and feed)
    uint64_t stopAt = 0;  // microsteps after which the home sensor stops it
    uint64_t done = 0;
    double startPosition = 0.0;
    uint64_t startUs = 0;
    bool stuck = false;
  };

  void StartMove();
  void AdvanceMotor();  // brings the move to the present
  void EndMove();
  uint64_t MicrostepsAt(uint64_t elapsedUs) const;
  double &PositionRef(Motor motor);
  double PixelTimeUs() const;
  uint16_t Register16(uint16_t reg) const;
  uint32_t Register24(uint16_t reg) const;
  bool HomeSensor() const;
  bool Home2Sensor() const;
  bool Read(Sensor sensor) const;
  bool FilmCovers(double mm) const;
  void KeepParameterMemory() const;  // into the memory file, when the profile names one
  double FilmTravelMm() const;       // mm the strip moved along the loader path since insertion
  double StripShiftMm() const;       // the scene's shift while a strip is in
  bool SlideInHolder() const;        // the slide holder is in, no strip in the loader
  double SlideShiftMm() const;       // the scene's shift while the slide holder holds it
  void FollowFilm();                 // the strip follows the film motor through the drive's play

  bool m_filmInserted = false;
  double m_filmTail = 0, m_filmLength = 0, m_filmBase = 0;  // mm, mm, film steps at insertion
  double m_filmFollow = 0;  // film steps: where the drive has moved the strip (trails the motor by the play)
  bool m_slideHolder = false;
  int m_feederSlides = 0;
  bool m_buttons[4] = {};
  bool m_stripPending = false;  // insert_strip: the strip comes at the first front-panel read
  void InsertStripAtEntry();
  bool m_slidePending = false;  // insert_slide: the slide holder comes at the first front-panel read
  void InsertSlideHolder();
  std::map<Sensor, int> m_stuck;

  // What the machine shows at one pixel of a scan's window where no film lies over it.
  struct MachinePixel {
    uint16_t target = 0;        // the holder's alignment target
    uint16_t targetLead = 0;    // the target where only the slot's leading part is open
    bool holderWindow = false;  // inside the holder window
  };
  // A machine pixel's sample on a line that MachineTransmission's row gives.
  static uint16_t MachineSample(int row, const MachinePixel &pixel);
  // The film line a scan's line samples.
  struct FilmLine {
    double position = 0, start = 0, dpi = 0;
    int count = 0;
    double filmShift = 0;
    bool operator==(const FilmLine &o) const {
      return position == o.position && start == o.start && dpi == o.dpi && count == o.count &&
             filmShift == o.filmShift;
    }
  };
  struct Scan {
    bool active = false;
    ScanWindow window;
    uint32_t bytesPerLine = 0;
    uint64_t total = 0;
    uint64_t delivered = 0;
    bool sixteen = false;
    bool doubled = false;
    bool backward = false;
    double pitch = 0;        // mm from one image line to the next (signed)
    double endPosition = 0;  // carriage steps when the scan is over
    uint32_t exposure[3] = {};
    // The exposure of what the infrared lamp lights (a doubled read's infrared half, an
    // infrared pass), in pixel clocks.
    uint32_t infraredExposure[3] = {};
    uint16_t gain[3] = {};
    uint16_t offset[3] = {};
    bool white = false, infrared = false;
    double filmShift = 0;
    bool stationary = false;
    bool infraredPass = false;
    bool strobedInfrared = false;
    bool focusScan = false;                       // the focus motor steps a line; the carriage stays
    double focusStart = 0;                        // focus step of line 0
    double focusPerLine = 0;                      // focus steps a line (signed)
    double focusStep = 0;                         // the focus of a carriage scan
    bool strip = false;                           // a strip is in the loader (its best focus counts)
    bool slide = false;                           // the slide holder holds the scene
    std::vector<double> lampWhite, lampInfrared;  // the lamp's light a pixel (physics on)
    std::vector<uint8_t> line;                    // the raw line being read
    std::vector<int> values;                      // one row of the raw line's samples, being made
    size_t lineUsed = 0;
    int64_t nextLine = 0;
    std::map<int64_t, std::vector<uint16_t>> rendered;  // image lines by index, R G B I
    std::vector<MachinePixel> machinePixels;            // by window pixel; made at the first machine line
    std::vector<uint8_t> covered;                       // the strip's pixels of the line being made
    FilmLine filmKey;                                   // the film line last rendered, and its samples
    std::vector<uint16_t> film;
    double lineUs = 0;      // one raw line's period
    uint64_t startUs = 0;   // when the scan started, on the device's clock
    bool repeated = false;  // repeats the window of the moving scan before it (pass_offset)
    uint64_t number = 0;    // the scan's number since power-on: its own sensor noise
  };
  void WaitForLine(int64_t j);
  void StartScan();
  void EndScan();
  void RenderRawLine(int64_t j);
  const std::vector<uint16_t> &ImageLine(int64_t i);
  double SceneOffsetMm() const;  // mm from home to the scene's y = 0
  uint32_t ReadScanBytes(uint8_t *buffer, uint32_t length);
  void StartReturnMove();
  bool RepeatsLastPass(const Scan &scan);

  std::unique_ptr<simfilm::Scene> m_scene;
  Scan m_scan;
  // The window of the last moving scan and its direction, for pass_offset.
  bool m_haveLastPass = false;
  ScanWindow m_lastPass;
  bool m_lastPassBackward = false;
  uint64_t m_scansStarted = 0;
  bool m_dataNeverReady = false;
  double m_positions[4] = {0.0, 0.0, 0.0, 0.0};
  Move m_move;
  uint32_t m_counter = 0;  // four times the full steps of the last move
  uint32_t m_moves = 0;
  bool MotorSticks() const;  // a move started now sticks
  Motor m_lastMotor = Motor::Carriage;
  bool m_stuckMotor = false;
  int m_stuckAfterMoves = 0;  // moves that end as they should before the motor sticks
  bool m_missingHome = false;

  bool m_badTail = false;
  std::set<uint32_t> m_failing;
  int32_t m_shortRead = 0;
  int32_t m_bulkReadsLeft = -1;
  bool m_cancelFails = false;
  bool m_parameterReadOnly = false;
  bool m_darkLamp = false;
  bool m_lampEverOn = false;
  uint64_t m_lampOnUs = 0;

  // Deques, as the layer's trace: one open alone sends hundreds of thousands of requests.
  std::deque<Request> m_requests;
  std::deque<RegisterWrite> m_registerWrites;
  std::vector<BulkUpload> m_uploads;
};

}  // namespace tavro::simhx
