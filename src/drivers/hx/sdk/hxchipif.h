// What the HX driver core uses of the chip layer: the chip command objects ScanCommand
// (scanner procedures) and DriverCommand (command handlers) of hxcommand.h, the device
// interface CUSBInterface with its threaded image read, the chip API's register,
// lamp, motor and scan functions, the mutex wrapper STMutex, the scan-state record
// m_ScanInfo and the chip-layer values the scanner procedures read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "threads.h"

// Path buffers of the chip layer, in characters.
constexpr size_t kHXPathChars = 260;

// The chip command object and its scan-state record are the chip layer's own.
#include "hxcommand.h"

// The chip API: AsicClose, AsicWriteInitRegisters, AsicSelectLamp, AsicReadInput3 and
// the other register and lamp functions (asicreg), DelayMs (asicusb), the scan set-up
// AsicScanParams::AsicSetupScan (asicscan), AsicStartScan, AsicReadScanLines and
// AsicEndScan (asicread), AsicMoveMotor and AsicWaitMotorStop (asicmotor).
#include "asicmotor.h"
#include "asicread.h"
#include "asicreg.h"
#include "asicscan.h"
#include "asicusb.h"

// The device interface and its image read.
#include "cusbinterface.h"

// The driver core's view of the scan-state record, which lives in AsicState.
extern HXScanInfo &m_ScanInfo;

// Chip-layer state used by the scanner procedures.
extern char (&g_szChipDataFolder)[kHXPathChars];    // narrow data folder: AsicState.dataFolder
extern char16_t g_wszChipDataFolder[kHXPathChars];  // its wide copy
extern int &g_iChipModelCode;                       // AsicState.modelCode
extern uint8_t g_bStepLogWritten;                   // the step log has a line in this library's life

// Vendor id, product id and device release read from the device descriptor.
uint16_t ChipUsbVendorId();
uint16_t ChipUsbProductId();
uint16_t ChipUsbDeviceRelease();

// A mutex that nobody owns when made. Lock waits without a limit and may be taken again
// by its owner; TryLock takes it only when it is free at once.
class STMutex {
 public:
  STMutex() = default;
  virtual ~STMutex() = default;
  STMutex(const STMutex &) = delete;
  STMutex &operator=(const STMutex &) = delete;
  void Lock() { m_mutex.Lock(); }
  void Unlock() { m_mutex.Unlock(); }
  bool TryLock() { return m_mutex.TryLock(); }

 private:
  tavro::threads::RecursiveMutex m_mutex;
};
