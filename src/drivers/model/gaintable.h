// The gain table of the older line's scanners and its conversions. A gain index (0 to
// 63) selects one of 64 amplifications, value / 100 of the table entry; integration time
// and amplification are traded against each other through it.
#pragma once

#include <cstdint>

constexpr int kGainSteps = 64;
constexpr int kGainIndexLast = kGainSteps - 1;

// value[i] = 600 / ((63 - i) / 63 x 5 + 1), truncated: 100 at index 0 up to 600 at 63.
uint16_t GainTableValue(int index);

// The index whose amplification reaches percent of the amplification at index (percent 0
// counts as 100): the first index whose value is at least value[index] x percent / 100,
// or 63 when that target is 600 or more.
void GainIndexForPercent(uint8_t *index, uint16_t percent);

// Keeps integration time x amplification constant while moving to a lower gain index:
// scales time by value[index] x percent / 100, then, from start down to index 1, takes
// the first index at which the rescaled time reaches minimum. The time gets the low 16
// bits of the result, high the high 16 bits, index the chosen index.
void RescaleToGainIndex(uint32_t minimum, uint16_t *time, uint16_t *high, uint8_t *index, int start,
                        uint32_t percent);
