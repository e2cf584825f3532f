// The chip-layer state that the driver core shares with the chip layer.
#include "hxchipif.h"

#include "asicstate.h"

HXScanInfo &m_ScanInfo = AsicState.scanInfo;

char (&g_szChipDataFolder)[kHXPathChars] = AsicState.dataFolder;
char16_t g_wszChipDataFolder[kHXPathChars] = {};
int &g_iChipModelCode = AsicState.modelCode;
uint8_t g_bStepLogWritten = 0;

uint16_t ChipUsbVendorId() {
  return AsicState.vendorId;
}
uint16_t ChipUsbProductId() {
  return AsicState.productId;
}
uint16_t ChipUsbDeviceRelease() {
  return AsicState.deviceRelease;
}
