// Helpers of the yellowed-film correction and the midtone curve (ipyellowing.cpp).
#pragma once

#include <cstdint>

#include "ipbalance.h"

// Rescales every pixel's cyan, magenta and yellow by the gains (yellow never grows); with
// invert the samples are complemented before and after. Runs over bands of rows in
// parallel. Returns 0.
int ApplyCmyGains(CIP_RawImg *image, uint8_t invert, float gC, float gM, float gY);
// The all-channel midtone input of a midtone curve from the brightness distribution of the
// rectangle; every other level of the record keeps its initial value. Returns 0.
int MidtoneCurveLevels(BalanceLevels *levels, CIP_RawImg *image, int filmKind, uint8_t invert,
                       uint8_t overExposed, float midPercent, float stepPercent, float samplePercent,
                       const IPRect &rect);
