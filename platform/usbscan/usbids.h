// The USB ids of the scanners the system's drivers serve. The hardware backend opens only
// devices listed here; every other USB device on the bus is left alone. The list is the
// union of what the drivers' own descriptor checks accept, and assets/udev gives the
// logged-in user access to exactly these ids.
#pragma once

#include <array>
#include <cstdint>

namespace tavro::usbscan {

struct AcceptedUsbId {
  uint16_t vendor;
  uint16_t product;
  const char *line;  // the driver line that accepts it
};

inline constexpr std::array<AcceptedUsbId, 5> kAcceptedUsbIds{{
    {0x05E3, 0x0142, "ZT71"},
    {0x05E3, 0x0143, "ZM41QK"},
    {0x05E3, 0x0144, "HX, ZM41QK"},
    {0x05E3, 0x0145, "ZK58"},
    {0x05E3, 0x0146, "ZK58"},
}};

inline constexpr bool IsAcceptedUsbId(uint16_t vendor, uint16_t product) {
  for (const AcceptedUsbId &id : kAcceptedUsbIds) {
    if (id.vendor == vendor && id.product == product) return true;
  }
  return false;
}

}  // namespace tavro::usbscan
