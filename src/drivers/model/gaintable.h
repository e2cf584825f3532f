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

// The gain indexes and 32-bit integration times of the three colour channels for the
// record's times and gains, the target percentages and each channel's start index
// (RescaleToGainIndex per channel). While a time needs more than 16 bits, at most six
// times: the first channel that lies within minimum above another (R at or above G or B,
// G above R or at or above B, B above R or G) starts one index lower and is solved
// again; start keeps the start indexes used.
void SolveChannelTimes(const uint16_t time[3], const uint8_t gain[3], const uint32_t percent[3], int start[3],
                       uint32_t minimum, uint32_t out[3], uint8_t outGain[3]);

// The line period of three integration times: sorted lo <= mid <= hi, hi alone when it
// lies minimum or more above mid, else hi + mid; lo is added when it lies within minimum
// of the time above it that counts (mid alone, hi with the sum).
uint32_t LinePeriod(const uint32_t it[3], uint32_t minimum);
