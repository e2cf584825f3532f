// USB access to the HX controller.
#include "asicusb.h"

#include <atomic>
#include <mutex>

#include "clock.h"

namespace {

// Set by every control request or bulk transfer that fails, cleared by its reader: the
// command layer reports a failed transfer in its error word.
std::atomic<bool> g_transferFailed{false};
// Every failure counted, never cleared: a command that reports no transfer results of its
// own compares it before and after, leaving the mark to the error word.
std::atomic<uint32_t> g_transferFailures{0};

int Transferred(bool ok) {
  if (!ok) {
    g_transferFailed.store(true);
    ++g_transferFailures;
  }
  return ok ? 1 : 0;
}

// A request that was never sent because no device is open: the chip layer closed the
// device itself after a step the controller did not complete (a motor that did not stop,
// image data that never came), or none was opened. It fails, but no transfer failed: the
// connection is not its cause.
int NotSent() {
  return 0;
}

}  // namespace

uint32_t UsbTransferFailureCount() {
  return g_transferFailures.load();
}

int UsbTakeTransferFailure() {
  return g_transferFailed.exchange(false) ? 1 : 0;
}

DeviceMutexLock::DeviceMutexLock() {
  // The command thread and the image reader thread both send requests: the field is
  // read and cleared atomically.
  std::shared_ptr<tavro::threads::RecursiveMutex> mutex = std::atomic_load(&AsicState.deviceMutex);
  if (!mutex) return;
  if (mutex->TryLockFor(kDeviceMutexTimeoutMs)) {
    m_mutex = std::move(mutex);
    return;
  }
  // Not acquired in time: the mutex is given up; the next open makes a new one.
  std::shared_ptr<tavro::threads::RecursiveMutex> none;
  std::atomic_compare_exchange_strong(&AsicState.deviceMutex, &mutex, none);
}

DeviceMutexLock::~DeviceMutexLock() {
  if (m_mutex) m_mutex->Unlock();
}

int PreciseDelayMs(double ms) {
  tavro::clock::BusyWaitUs(static_cast<uint32_t>(ms * 1000.0));
  return 1;
}

void DelayMs(double ms) {
  // Busy wait on the millisecond clock; the clock layer scales it like every wait.
  tavro::clock::BusyWaitUs(static_cast<uint32_t>(static_cast<uint32_t>(ms)) * 1000u);
}

uint32_t NowMs() {
  return static_cast<uint32_t>(tavro::clock::SimulatedTimeUs() / 1000);
}

int UsbReadRequest(uint16_t request, uint16_t index, uint16_t length, uint8_t *reply) {
  DeviceMutexLock lock;
  bool ok = false;
  const bool open = static_cast<bool>(AsicState.deviceHandle);
  if (lock.Held() && open) {
    tavro::usbscan::IoBlock block;
    block.request = request;
    block.length = length;
    block.data = reply;  // the reply comes back in the caller's buffer
    block.index = index;
    ok = AsicState.deviceHandle->ReadRegisters(block);
  }
  // Every register read costs its pause, also one that could not be sent: a poll that
  // reads on after failed reads still reaches its limit on the device's clock.
  PreciseDelayMs(0.05);
  return open ? Transferred(ok) : NotSent();
}

int UsbWriteRequest(uint16_t request, uint16_t index, uint16_t length, const uint8_t *data) {
  if (!AsicState.deviceHandle) return NotSent();
  DeviceMutexLock lock;
  if (!lock.Held() || !AsicState.deviceHandle) return Transferred(false);
  tavro::usbscan::IoBlock block;
  block.request = request;
  block.length = length;
  block.data = const_cast<uint8_t *>(data);  // sent, never written
  block.index = index;
  return Transferred(AsicState.deviceHandle->WriteRegisters(block));
}

int UsbReadHighSpeed(uint8_t *highSpeed) {
  uint8_t byte = 0;
  if (!UsbReadRequest(kReqReadRegisters, 0, 1, &byte)) return 0;
  *highSpeed = (byte & 0x08) ? 0 : 1;
  return 1;
}

int UsbReadDescriptor() {
  if (!AsicState.deviceHandle) return 0;
  tavro::usbscan::DeviceDescriptor d;
  if (!AsicState.deviceHandle->GetDeviceDescriptor(&d)) return 0;
  AsicState.vendorId = d.vendor;
  AsicState.productId = d.product;
  AsicState.deviceRelease = d.release;
  return 1;
}

int UsbIdentifyDevice() {
  // The descriptor comes first: the speed request is sent only to a device that is known
  // to be the HX controller, never to whatever else answers on the bus.
  if (!UsbReadDescriptor()) return 0;
  if (AsicState.vendorId != kHxVendorId || AsicState.productId != kHxProductId ||
      AsicState.deviceRelease != kHxDeviceRelease)
    return 0;
  return UsbReadHighSpeed(&AsicState.highSpeed);
}

int UsbOpenDevice() {
  for (int n = 0; n <= kHxMaxDeviceNumber; ++n) {
    std::unique_ptr<tavro::usbscan::Device> port = tavro::usbscan::Device::Open(n);
    if (!port) continue;
    AsicState.deviceHandle = std::move(port);
    std::atomic_store(&AsicState.deviceMutex, std::make_shared<tavro::threads::RecursiveMutex>());
    if (!UsbIdentifyDevice()) {
      AsicState.deviceHandle.reset();
      std::atomic_store(&AsicState.deviceMutex, std::shared_ptr<tavro::threads::RecursiveMutex>());
      continue;
    }
    uint8_t state = 0;
    if (UsbReadRequest(kReqReadWord, kStateByteIndex, 1, &state) && (state & 0x01)) {
      const uint8_t zero = 0;
      UsbWriteRequest(kReqWriteWord, kStateByteIndex, 1, &zero);
    }
    return 1;
  }
  return 0;
}

int UsbCloseDevice() {
  if (AsicState.deviceHandle && AsicState.deviceHandle->CancelIo(tavro::usbscan::Pipe::ReadData)) {
    AsicState.deviceHandle.reset();
    std::atomic_store(&AsicState.deviceMutex, std::shared_ptr<tavro::threads::RecursiveMutex>());
  }
  return 1;
}

int UsbBulkWrite(const uint8_t *buffer, uint32_t length) {
  if (!AsicState.deviceHandle) return NotSent();
  uint32_t moved = 0;
  return Transferred(AsicState.deviceHandle->BulkWrite(buffer, length, &moved));
}

int UsbBulkRead(uint8_t *buffer, uint32_t length) {
  if (!AsicState.deviceHandle) return NotSent();
  uint32_t moved = 0;
  if (!AsicState.deviceHandle->BulkRead(buffer, length, &moved)) return Transferred(false);
  // A short read leaves part of the buffer stale: that is a failed read.
  return Transferred(moved == length);
}
