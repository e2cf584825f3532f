// Scan area and line geometry of the HX driver: the area a pass asks for, in inches, as
// the chip's scan window (start pixel, pixels, begin line, lines) over the sensor and the
// carriage positions of the alignment record, then scaled to the scan resolution; the
// line parameters, the focus motor's position and the release of a pass's line tables.
#include <cstring>

#include "scannerdriver.h"
#include "zel_fwfunction.h"

namespace {

// Offsets of the geometry words in the inquiry record.
constexpr size_t kInquiryBaseDpi = 36;
constexpr size_t kInquirySensorWidth = 40;
constexpr size_t kInquiryMaxLength = 42;

constexpr float kFocusSpeed = 10.0f;

uint16_t InquiryWord(const uint8_t *inquiry, size_t offset) {
  uint16_t v;
  std::memcpy(&v, inquiry + offset, sizeof v);
  return v;
}

uint16_t Inches(float inches, uint16_t dpi) {
  return static_cast<uint16_t>(static_cast<int>(inches * dpi));
}

}  // namespace

int ScannerDriver::SetScanArea(float left, float top, float right, float bottom, int flipY) {
  const uint16_t dpi = InquiryWord(m_InquiryData, kInquiryBaseDpi);
  const uint16_t w = InquiryWord(m_InquiryData, kInquirySensorWidth);
  const uint16_t h = InquiryWord(m_InquiryData, kInquiryMaxLength);
  uint16_t x0 = Inches(left, dpi), x1 = Inches(right, dpi);
  uint16_t y0, y1;
  if (flipY) {
    const uint16_t b = Inches(bottom, dpi), t = Inches(top, dpi);
    y0 = b >= h ? 0 : static_cast<uint16_t>(h - b);
    y1 = t >= h ? 0 : static_cast<uint16_t>(h - t);
  } else {
    y0 = Inches(top, dpi);
    y1 = Inches(bottom, dpi);
  }
  if (x0 > w) x0 = w;
  if (x1 > w) x1 = w;
  if (y0 > h) y0 = h;
  if (y1 > h) y1 = h;

  const int edge = g_FwFunction.m_iMachineEdge;
  m_ScanInfo.iScanXPos = m_bMirrorX ? w - x1 + edge : x0 + edge;
  m_ScanInfo.iPixels = x1 - x0;
  m_ScanInfo.iLines = y1 - y0;

  // The begin line is half the area's top plus the offset of where the carriage stands:
  // the motor gap for a pass that keeps its begin line, the sensor's own start row at the
  // holder sensor (without mirroring only away from home), else the start scan position.
  int offset;
  if (m_ScanInfo.bKeepBeginLine) {
    offset = m_ScanInfo.iMotorGap;
  } else {
    const bool atSensor = AsicState.carriagePosition == AsicState.home2Position &&
                          (m_bMirrorX || AsicState.carriagePosition > 0);
    offset = atSensor ? m_ScanInfo.iSensorStartPosition : m_ScanInfo.iStartScanPosition;
  }
  m_ScanInfo.iScanBeginLine = y0 / 2 + offset;
  return 1;
}

int ScannerDriver::ApplyResolution() {
  // Nothing sensible scans at no resolution: the pass fails instead of dividing by 0.
  if (m_wScanDpi == 0) return 0;
  const int r = static_cast<int>(600.0 / (5000.0 / m_wScanDpi));
  m_ScanInfo.iXRes = r;
  m_ScanInfo.iYRes = m_wScanDpi;
  if (r == 0) return 0;
  const double scale = 600.0 / r;
  m_ScanInfo.iPixels = static_cast<int>(m_ScanInfo.iPixels / scale);
  m_ScanInfo.iLines = static_cast<int>(m_ScanInfo.iLines / scale);
  if (m_ScanInfo.iPixels % 2 != 0) ++m_ScanInfo.iPixels;
  m_wScanImageWidth = static_cast<uint16_t>(m_ScanInfo.iPixels);
  m_wScanImageHeight = static_cast<uint16_t>(m_ScanInfo.iLines);
  return 1;
}

void ScannerDriver::ResetLineParams() {
  m_wLineParamA = 20;
  m_wSensorPixels = 7200;
  m_wLineParamB = 16;
}

int ScannerDriver::FocusToPosition(unsigned short position) {
  if (position == 0 || position == AsicState.focusPosition) return 1;
  // The focus is found from its top sensor: a move that did not complete ends it there, and
  // the pass is not scanned out of focus.
  const bool moved =
      DriverCommand().FocusMoveTo(0, kFocusSpeed) && DriverCommand().FocusMoveTo(position, kFocusSpeed);
  DriverCommand().MotorRelease();
  return moved ? 1 : 0;
}

void ScannerDriver::FreeShadingTables() {
  m_pLineGain.reset();
  m_pLineOffset.reset();
  m_iLineTablePixels = 0;
  m_iLineTableEntries = 0;
}
