// The exposure limits of the automatic exposure (ipexposure.cpp).
#pragma once

// Keeps an exposure triple (red, green, blue) inside the scanner's limits for an engine
// model id and film kind: one offending value is made equal to its limit and the other
// two are scaled by the same ratio.
void IPApplyExposureLimits(int exposure[3], int modelId, int filmKind);
