// The frame-list reader of the multi-prescan setup (see framelistparse.h).
#include "framelistparse.h"

#include <climits>

// Turns typed text into frame indexes or into a rejection with one of two messages. ParseFrameList
// cuts the tokens, ReadLeadingInt reads a value leniently, and IsFrameNumber then tells whether
// the token was well formed. For ranges the limits are tested before the form, so a malformed end
// can reject the whole entry: "a-5" reads its lower end as 0. No state is kept between calls.
const char kFrameListBelowMinimum[] =
    "The value entered is less than the minimum limit of 1 or the value is entered incorrectly.";
const char kFrameListAboveMaximum[] =
    "The value entered exceeds the maximum limit of 100 or the value is entered incorrectly.";

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The white space the C library skips before a number.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int ReadLeadingInt(std::string_view text, bool *overflow) {
  if (overflow) *overflow = false;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number, which holds INT_MIN too.
  long long value = 0;
  bool saturated = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // The remaining digits are still consumed, but no longer added, so value cannot overflow
    // however long the number is.
    if (saturated) continue;
    value = value * 10 - (text[i] - '0');
    if (value < static_cast<long long>(INT_MIN) - 1) saturated = true;
  }
  if (!negative) value = -value;
  if (saturated || value > INT_MAX || value < INT_MIN) {
    if (overflow) *overflow = true;
    return negative ? INT_MIN : INT_MAX;
  }
  return static_cast<int>(value);
}

bool IsFrameNumber(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[0] == '+' || text[0] == '-')) ++i;
  for (; i < text.size(); ++i)
    if (!IsDigit(text[i])) return false;
  return true;
}

FrameListParse ParseFrameList(std::string_view text) {
  FrameListParse out;
  size_t start = 0;
  // The equal case covers empty text and a trailing comma, giving one last empty token; after the
  // final token start is past the end and the loop stops.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view token = text.substr(start, comma - start);
    start = comma + 1;
    if (token.empty()) continue;
    const size_t dash = token.find('-');
    // A token such as "-5" also lands here: its left part is empty, reads 0 and rejects the entry.
    if (dash != std::string_view::npos) {
      const std::string_view left = token.substr(0, dash);
      const std::string_view right = token.substr(dash + 1);
      const int low = ReadLeadingInt(left);
      const int high = ReadLeadingInt(right);
      if (low <= 0 || high > kFrameListRangeLimit) {
        out.rejected = true;
        out.message = low <= 0 ? kFrameListBelowMinimum : kFrameListAboveMaximum;
        // Frames from earlier tokens are dropped too, so "1,0-3" returns none.
        out.frames.clear();
        return out;
      }
      // "5-8" adds 4, 5, 6 and 7.
      if (IsFrameNumber(left) && IsFrameNumber(right) && high >= low)
        for (int frame = low; frame <= high; ++frame) out.frames.push_back(frame - 1);
      continue;
    }
    bool overflow = false;
    const int frame = ReadLeadingInt(token, &overflow);
    // A blank makes the token malformed although its value was read: " 3" is dropped, while "+3"
    // adds 2.
    if (IsFrameNumber(token) && !overflow && frame > 0) out.frames.push_back(frame - 1);
  }
  return out;
}
