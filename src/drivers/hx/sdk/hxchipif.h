// What the HX driver core uses of the chip layer: the chip command object HXCommand, its
// scan-state record m_ScanInfo and the chip-layer values the scanner procedures read.
// Only the members the driver core calls so far are declared here; the device
// operations are the chip layer's (the USB ids come from its AsicState record).
#pragma once

#include <cstddef>
#include <cstdint>

// Path buffers of the chip layer, in characters.
constexpr size_t kHXPathChars = 260;

// The chip layer's scan-state record: the fields the driver core writes or reads.
struct HXScanInfo {
  int iScanXPos = 0;       // start pixel, sensor pixels
  int iScanBeginLine = 0;  // start line
  int iPixels = 0;         // width at the scan resolution
  int iLines = 0;          // height at the scan resolution
  int iXRes = 0;
  int iYRes = 0;
  int iDepth = 8;       // bits per sample, 8 or 16
  int iColorMode = 0;   // 0 colour or white only, 1 colour and infrared, 2 infrared line
  int iAutoReturn = 0;  // 1: the carriage comes back to its start when the read ends
  int bKeepBeginLine = 0;
  int iMotorGap = 0;
  int iGain[3] = {0, 0, 0};  // live analogue gain codes, 0 to 63
  int iGainIR[3] = {0, 0, 0};
  int m_iCalibGain[3] = {0, 0, 0};  // calibrated white gains
  int iEdgeOffset = 0;
  int iStartScanPosition = 0;  // motor steps, 0 = home
  float fScanExpLperiod = 0.0f;
  float fScanExp[3] = {0.0f, 0.0f, 0.0f};
  float fScanExpDummy = 0.0f;
};

// The chip command object; the driver uses one instance, g_HXCommand.
class HXCommand {
 public:
  int m_iScanMode = 0;
  int m_iBalance[3] = {100, 100, 100};  // colour balance R, G, B in percent
  uint8_t m_bLampSelect = 1;
  uint8_t m_bLineOutput = 1;  // 1: ScanLines keeps and dumps the line it reads

  // One sensor line of 7200 pixels, 8-bit R, G, B (21,600 bytes), mode 0 white line,
  // 2 infrared line. Returns 1.
  int ScanLines(uint8_t *buffer, int mode);
  // A test scan with the m_ScanInfo settings into the data folder's
  // "out_x<pixels>_y<lines>_b<3 x depth>.raw". True on success.
  bool TestScanBlack();
  void ResetRegisters();
  // Carriage back to its home position. Returns 1, 0 when the controller does not answer.
  int MotorMoveBack(float speed);
  int SetLampPower(bool on);
  int SetIRLamp(bool on);
  void CloseDevice();
};

extern HXScanInfo m_ScanInfo;
extern HXCommand g_HXCommand;

// Chip-layer state used by the scanner procedures.
extern char g_szChipDataFolder[kHXPathChars];       // narrow data folder
extern char16_t g_wszChipDataFolder[kHXPathChars];  // its wide copy
extern int g_iChipModelCode;
extern uint8_t g_bStepLogWritten;  // the step log has a line in this library's life

// Vendor id, product id and device release read from the device descriptor.
uint16_t ChipUsbVendorId();
uint16_t ChipUsbProductId();
uint16_t ChipUsbDeviceRelease();
