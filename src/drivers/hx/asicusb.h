// USB access to the HX line's scanner controller: device search, descriptor check, the
// state byte at open, vendor control requests under the device mutex, bulk transfers,
// cancel, and the chip layer's busy-wait clock. Every operation returns 1 for success
// and 0 for failure; nothing here logs.
#pragma once

#include <cstdint>

#include "asicstate.h"

// The controller the HX driver accepts.
inline constexpr uint16_t kHxVendorId = 0x05E3;
inline constexpr uint16_t kHxProductId = 0x0144;
inline constexpr uint16_t kHxDeviceRelease = 0x0702;
inline constexpr int kHxMaxDeviceNumber = 127;

// Vendor request codes.
inline constexpr uint16_t kReqBulkSetup = 0x82;
inline constexpr uint16_t kReqWriteRegisters = 0x83;  // + 0x100 for registers 0x100-0x1FF
inline constexpr uint16_t kReqReadMemory = 0x84;
inline constexpr uint16_t kReqReadWord = 0x8A;
inline constexpr uint16_t kReqWriteWord = 0x8B;
inline constexpr uint16_t kReqWriteControl = 0x8C;
inline constexpr uint16_t kReqReadRegisters = 0x8E;  // + 0x100 for registers 0x100-0x1FF
inline constexpr uint16_t kReqHighBank = 0x100;

// Index of the state byte read and cleared at open.
inline constexpr uint16_t kStateByteIndex = 0x26FE;

inline constexpr uint32_t kDeviceMutexTimeoutMs = 20000;
inline constexpr uint32_t kChipPollLimitMs = 60000;

int UsbOpenDevice();
int UsbCloseDevice();
int UsbIdentifyDevice();
int UsbReadHighSpeed(uint8_t *highSpeed);
int UsbReadDescriptor();

int UsbReadRequest(uint16_t request, uint16_t index, uint16_t length, uint8_t *reply);
int UsbWriteRequest(uint16_t request, uint16_t index, uint16_t length, const uint8_t *data);

int UsbBulkWrite(const uint8_t *buffer, uint32_t length);
int UsbBulkRead(uint8_t *buffer, uint32_t length);

// 1 when a control request or bulk transfer failed (a device that did not answer, a short
// bulk read) since the last call; the call clears the mark. A request that could not be
// sent because no device is open leaves the mark as it is.
int UsbTakeTransferFailure();
// The number of control requests and bulk transfers that failed since the library loaded;
// reading it leaves the mark above as it is.
uint32_t UsbTransferFailureCount();

int PreciseDelayMs(double ms);
void DelayMs(double ms);
// The millisecond clock of the 60000 ms polling limits: the time the device runs on, so
// that a limit ends a move or a wait at the same point of the device's work however busy
// the machine is (under TAVRO_TIME_SCALE=0 only the waits count, as for the simulated
// controller; otherwise it is the tick counter).
uint32_t NowMs();

// The device mutex, held for one control request. Acquisition waits up to 20000 ms; on
// any other outcome the mutex is discarded and every later request fails until the next
// open creates a new one.
class DeviceMutexLock {
 public:
  DeviceMutexLock();
  ~DeviceMutexLock();
  DeviceMutexLock(const DeviceMutexLock &) = delete;
  DeviceMutexLock &operator=(const DeviceMutexLock &) = delete;
  bool Held() const { return static_cast<bool>(m_mutex); }

 private:
  std::shared_ptr<tavro::threads::RecursiveMutex> m_mutex;
};
