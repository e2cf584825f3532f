// ZK58's place for the reference transport: the transport object and the core's hooks
// to it, finding the scanner (commands 3 and 4), the error word (18) and the 10-byte
// parameter block (1022, 1023), which the variants read at other lengths or through
// their own transports. A find uses a transport object of its own and deletes it again,
// so after any find the driver holds no transport.
#include <cstring>
#include <memory>

#include "cusbinterface.h"
#include "scannerdevice.h"
#include "scsirequest.h"

namespace {

constexpr size_t kDescNoDevice = 36;

void SetNoDevice(ScannerDescriptor *desc, uint32_t flag) {
  reinterpret_cast<uint8_t *>(desc)[kDescNoDevice] = static_cast<uint8_t>(flag);
}

}  // namespace

std::unique_ptr<CUSBInterface> m_Aspiemu;

namespace {

// At library unload the holder above and the scanner object (whose destructor releases the
// transport) go in an order of their own. The watch, made after the holder, goes right
// before it: once it has gone, the holder deletes the transport itself and must not be
// reset from elsewhere, which would delete it a second time.
bool g_TransportHolderGone = false;
struct TransportHolderWatch {
  ~TransportHolderWatch() { g_TransportHolderGone = true; }
} g_TransportHolderWatch;

void DeleteZK58Transport() {
  if (!g_TransportHolderGone) m_Aspiemu.reset();
}

int SendToZK58Transport(SrbRequest *request) {
  return m_Aspiemu ? m_Aspiemu->fnSendASPI32Command(request) : 0;
}

}  // namespace

// ZK58's handlers use its transport directly: the variants' steps stay empty.
const TransportHooks kTransport = {
    SendToZK58Transport, DeleteZK58Transport, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int CScannerDevice::FindFirstScanner(ScannerDescriptor *desc) {
  m_FindIndex = 0;
  m_bFindExhausted = 0;
  DeleteTransport();
  auto probe = std::make_unique<CUSBInterface>();
  int result = probe->OpenScannerByIndex(0, desc);
  SetNoDevice(desc, m_bFindExhausted);
  // Without a transport, command 18 tells why the find failed (0 when it met no scanner).
  m_StoredErrorWord = result == 1 ? 0 : probe->GetLastErrorCode();
  if (result == 1) return result;
  m_bFindExhausted = 1;
  return 0;
}

int CScannerDevice::FindNextScanner(ScannerDescriptor *desc) {
  DeleteTransport();
  ++m_FindIndex;
  if (m_bFindExhausted) return 0;
  int result = std::make_unique<CUSBInterface>()->OpenScannerByIndex(static_cast<int>(m_FindIndex), desc);
  if (result != 1) {
    m_bFindExhausted = 1;
    --m_FindIndex;
  }
  SetNoDevice(desc, m_bFindExhausted);
  return result;
}

LastErrorCode CScannerDevice::GetLastError() {
  return m_Aspiemu ? m_Aspiemu->GetLastErrorCode() : m_StoredErrorWord;
}

int CScannerDevice::GetParamBlock10(uint8_t *block) {
  return VendorRead(scsi::kParamBlock, scsi::kGet, block, scsi::kParamBlockLength);
}

int CScannerDevice::SetParamBlock10(const uint8_t *block) {
  return VendorWrite(scsi::kParamBlock, scsi::kSet, block, scsi::kParamBlockLength);
}
