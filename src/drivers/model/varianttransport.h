// The variant libraries' one transport object, seen from the shared core: the core's
// hook table (scannerdevice.h) over the library's own CUSBInterface type and its
// m_Aspiemu. Each variant library defines its table with one line:
// `const TransportHooks kTransport = VariantTransport<CUSBInterface, m_Aspiemu>::Hooks();`
#pragma once

#include <memory>

#include "scannerdevice.h"

template <class Interface, std::unique_ptr<Interface> &kSlot>
struct VariantTransport {
  // Hands a request to the transport's request slot: its result, 0 without a transport.
  static int Send(SrbRequest *request) { return kSlot ? kSlot->ExecuteSRB(request) : 0; }
  static void Delete() { kSlot.reset(); }
  static bool Present() { return kSlot != nullptr; }
  // The transport's last error word; without a transport, the word of the last find try
  // that failed (0 when it met no scanner, or after one that succeeded).
  static LastErrorCode ErrorWord() { return kSlot ? kSlot->GetLastErrorCode() : FindWord(); }
  // One find try of interface kind 0: a transport made for the try and deleted after it.
  static int TryFind(int index, ScannerDescriptor *desc) {
    auto probe = std::make_unique<Interface>();
    const int result = probe->OpenScannerByIndex(index, desc);
    FindWord() = result == 1 ? 0 : probe->GetLastErrorCode();
    return result;
  }
  // The open's transport: a new one in the slot and its device open result.
  static int Open(ScannerDescriptor *desc) {
    kSlot = std::make_unique<Interface>();
    return kSlot->OpenDevice(desc);
  }
  // The inquiry block the open transport keeps.
  static void CachedInquiry(InquiryBlock *block) { kSlot->GetInquiryData(block); }

  static bool FailedWithoutSense() { return kSlot && kSlot->LastFailureWithoutSense(); }

  static LastErrorCode &FindWord() {
    static LastErrorCode word = 0;
    return word;
  }

  static constexpr TransportHooks Hooks() {
    return {Send, Delete, ErrorWord, Present, TryFind, Open, CachedInquiry, FailedWithoutSense};
  }
};
