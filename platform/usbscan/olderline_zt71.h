// The ZT71 scanners of the simulated older line, on USB product 0x0142 with single set-up
// writes and a film holder with transport of six frames: "zt71-58" (':', 5000 dpi,
// maximum resolution 10000 in inquiry bytes 36 and 37, infrared), "zt71-58hw" (the same
// with hardware-variant byte 53 = 8), "zt71-85" ('U', inquiry byte 50 with bits 2 and 3),
// "zt71-89" ('Y') and "zt71-47" ('/', 3600 dpi). The usual keys of the family apply on
// top (vendor 0, stored_model 3 with mode_bits 0x20 for the new DRAM, model 43 for the
// '+' scanner the library does not serve).
//
// What a ZT71 scanner does its own way: the calibration geometry of 1.5 inches at its
// optical resolution plus the unused pixels at both ends; after SCAN (1B .. 01) its
// calibration lines, dark ones first on model ':' without the hardware variant for the
// passes that take them (pixel lines, byte 6 of 1, or the infrared pass, byte 4 with bit
// 0x10; the RGB streaming pass of tagged lines takes its white lines alone), none while
// mode-page byte 9 has bit 3 (calibration done); a SCAN refused with CHECK
// CONDITION 06/82/00 while a calibration is due (key calibration_due), the calibration
// lines following all the same; pixel lines (3 bytes a pixel, the scanner's own shading
// applied) for a mode page whose byte 6 is 1; status byte 8 asking for a pre-scan until
// an image information request (key status_8); request 0xF2 loading the film, status
// byte 5 then reading 1 for film_load_polls status reads (default 2); a mode page asking
// for exposure brackets (byte 10 bit 2) gets the exposures of the last scan parameter
// block as tagged lines of their own ("R1".."B2" with three, doubled tags with two); the
// strip lies along the scan (film_length y) in the holder with transport, whose window
// (inquiry bytes 40 to 43) is 30 mm across and 45 mm along, over a strip holder with a
// window over each frame (holder_windows 1): a frame's long side runs with
// the carriage, and the frame fills the middle 80 % of the window each way. The transport
// moves the strip (film_moves 1): a frame move brings the next or the previous frame under
// the window, up to the strip's ends (status byte 2 the frame, byte 4 the six frames,
// byte 6 bit 5 at the last frame), and a step moves it by the ZT71 step.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavro::usbscan::sim {

struct OlderLineModel;

// The profile names, in order.
const std::vector<std::string> &ZT71ProfileNames();
// Sets the model of a ZT71 profile before the profile's own keys; false for another name.
bool ApplyZT71Profile(const std::string &name, OlderLineModel *model);

// A scanner on the ZT71 product.
bool IsZT71(const OlderLineModel &model);
// Its sensor runs against the holder's x (model '/', whose library mirrors the frame and
// the lines back); the others read with the holder's x, as their library takes the lines.
bool ZT71SensorMirrored(const OlderLineModel &model);
// The film a step of the transport moves: the window's length along the strip over 360,
// the steps the host's ruler gives the preview's whole width.
double ZT71FilmStepMm();
// Its calibration lines start with the dark ones.
bool ZT71DarkFirst(const OlderLineModel &model, const std::array<uint8_t, 16> &page);
// The mode page asks for pixel lines, or for a start without calibration lines.
bool ZT71PixelLines(const std::array<uint8_t, 16> &page);
bool ZT71SkipsCalibration(const std::array<uint8_t, 16> &page);

}  // namespace tavro::usbscan::sim
