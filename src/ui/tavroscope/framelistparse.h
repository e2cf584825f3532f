// The frame list of the multi-prescan setup: the text the user typed, such as "1,3,5-8",
// read into 0-based frame indexes in the order typed (duplicates kept), or the rejection
// of an entry with the message the user is shown.
//
// The text is cut at every comma; empty tokens are dropped and blanks are kept. A token
// with a "-" is a range L-R (split at its first "-"); any other token is one frame. A
// range whose lower end reads 0 or less, or whose upper end reads more than 100, rejects
// the whole entry; a range of malformed ends or with its upper end below its lower end is
// dropped silently, as is a malformed single frame or one that reads 0 or less. Single
// frames have no upper limit. Numbers are read in saturation: a single frame beyond the
// int range is malformed, a range's upper end beyond it exceeds the limit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The two rejection messages (the program's own texts, not the language file's).
extern const char kFrameListBelowMinimum[];
extern const char kFrameListAboveMaximum[];

// The highest frame number a range may name.
constexpr int kFrameListRangeLimit = 100;

// The leading base-10 integer of a text, as the C library reads one: leading white
// space, an optional sign, then digits; 0 when there are none. Out of the int range it
// saturates and sets *overflow.
int ReadLeadingInt(std::string_view text, bool *overflow = nullptr);
// True for an optional "+" or "-" followed only by decimal digits (the empty text too).
bool IsFrameNumber(std::string_view text);

struct FrameListParse {
  bool rejected = false;
  std::string message;      // set when rejected
  std::vector<int> frames;  // 0-based; empty when rejected
};

// Reads one entry (UTF-8 text).
FrameListParse ParseFrameList(std::string_view text);
