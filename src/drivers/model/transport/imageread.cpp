// The threaded image read: transfer parameters, the reader thread that spools image
// blocks, and the producer that turns spooled blocks into finished lines.
#include "cusbinterface.h"
#include "transporttables.h"

void CUSBInterface::SetTransferParams(uint8_t exposureCount, uint16_t unused1, int32_t unused2,
                                      int32_t infraredOn, int32_t hostProcessing, int32_t multiExposure,
                                      int32_t packedPixels) {
  TransportTransferParams() = {exposureCount,  unused1,       unused2,     infraredOn,
                               hostProcessing, multiExposure, packedPixels};
}
