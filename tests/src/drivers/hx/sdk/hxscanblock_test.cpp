// The command-19 block: the older scan block without its flags word, adapted to the HX
// scan block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hxscanblock.h"

namespace {

TEST(HxLegacyScanBlock, FlagsWordZeroThenTheCallersBody) {
  std::vector<uint8_t> body(kHXLegacyScanBodySize);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i + 1);
  const HXScanBlock local = AdaptLegacyScanBlock(body.data());
  EXPECT_EQ(local.block.flags, 0u);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&local);
  EXPECT_EQ(std::memcmp(bytes + 4, body.data(), body.size()), 0);
  EXPECT_EQ(sizeof(HXScanBlock), 4 + body.size());
  // The body carries the HX bytes: resolution at block offset 4, exposure set at 250.
  int32_t dpi;
  std::memcpy(&dpi, body.data(), 4);
  EXPECT_EQ(local.block.dpi, dpi);
  EXPECT_EQ(local.exposureSet, body[250 - 4]);
  EXPECT_EQ(local.holdMarker, body[248 - 4]);
}

}  // namespace
