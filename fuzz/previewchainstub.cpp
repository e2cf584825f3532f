// The fuzz targets link the part of the core that reads outside files (fuzz_core), not the
// scan chain. The document's preview of an exposure change runs the chain, which no target
// reaches: in its place here, the chain gives no picture and the document keeps its preview.
#include "tavroscan_chain.h"

ScanChainSettings ScanChainSettings::FromProgram(bool) {
  return {};
}

ScanChainPreview RunScanChainOverPreview(ScanChainSettings, int, int, const CropRecord &, int, int,
                                         const uint16_t *, int, int, const float[3], const RocGemPreview *) {
  return {};
}
