/*
 * Turns the two text forms of the manager's list settings into values. ParseMASPerfProfile splits
 * its text at '|' and hands each non-empty item to ParseItem, which checks the level, collects
 * digit-only values and writes one table entry only when exactly ten are present. When it writes,
 * it clamps the layer caps and reduces the mute flags to booleans. ParseMASIntList splits at
 * commas, keeps each token ParseListToken accepts, and returns the fallback when none survive.
 * DefaultMASPerfProfile applies the built-in text to an all-default table.
 */
#include "call/internal/mas_config_parsers.h"

#include <algorithm>
#include <limits>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// An empty string counts as all digits, so an item such as ":3,..." reaches DigitsValue with no
// digits and sets level 0.
bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only; values past 32 bits saturate, which every clamp below maps to
// its top anyway.
int64_t DigitsValue(const std::string& digits) {
  // Capping after every digit keeps value * 10 far below the int64_t limit however long the text
  // is; "99999999999999999999" yields 2147483647, which the level check then rejects.
  int64_t value = 0;
  for (char c : digits) {
    value = std::min<int64_t>(value * 10 + (c - '0'), std::numeric_limits<int32_t>::max());
  }
  return value;
}

// Compares in int64_t so a saturated value is clamped correctly; ClampTo(9, 1, 3) is 3 and
// ClampTo(0, 1, 3) is 1.
int32_t ClampTo(int64_t value, int32_t low, int32_t high) {
  return static_cast<int32_t>(std::max<int64_t>(low, std::min<int64_t>(high, value)));
}

void ParseItem(const std::string& item, MASPerfProfileTable* profile) {
  const size_t colon = item.find(':');
  if (colon == std::string::npos) {
    RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid format in item: " << item << ", missing ':'";
    return;
  }
  const std::string level_text = item.substr(0, colon);
  if (!AllDigits(level_text)) {
    RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid index format: " << level_text;
    return;
  }
  const int64_t level = DigitsValue(level_text);
  // Both bounds are checked against the same limit: the table has kMASPerfLevels entries, so level
  // 10 is the highest accepted either way.
  if (level > 10 || level >= static_cast<int64_t>(profile->size())) {
    RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid performance profile index: " << level
                      << ", skipping";
    return;
  }
  std::vector<int64_t> values;
  size_t start = colon + 1;
  // The <= lets the text after the last comma be read; a trailing comma yields an empty token at
  // item.size(), after which start passes the end. Empty tokens are skipped, so "4:,1,,1,..."
  // counts only its non-empty values.
  while (start <= item.size()) {
    size_t comma = item.find(',', start);
    if (comma == std::string::npos) comma = item.size();
    const std::string token = item.substr(start, comma - start);
    start = comma + 1;
    if (token.empty()) continue;
    if (!AllDigits(token)) {
      RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid value format: " << token;
      // A bad token ends the scan instead of being skipped, so the count check below rejects the
      // whole item; "8:2,-2,..." reports one value.
      break;
    }
    values.push_back(DigitsValue(token));
  }
  // The entry is written only after all ten values are known, so a rejected item leaves its level
  // untouched and any earlier item for that level stands.
  if (values.size() != 10) {
    RTC_LOG(LS_ERROR) << "[MAS][MAS_PERF] Invalid parameter count for index " << level
                      << ", expected 10, got " << values.size();
    return;
  }
  MASPerfProfile& entry = (*profile)[static_cast<size_t>(level)];
  // Spatial caps clamp to 0..3 and temporal caps to 1..3; any non-zero value sets a mute flag, so
  // 7 and 2 both give true.
  entry.main_spatial = ClampTo(values[0], 0, 3);
  entry.main_temporal = ClampTo(values[1], 1, 3);
  entry.side_spatial = ClampTo(values[2], 0, 3);
  entry.side_temporal = ClampTo(values[3], 1, 3);
  entry.equal_spatial = ClampTo(values[4], 0, 3);
  entry.equal_temporal = ClampTo(values[5], 1, 3);
  entry.main_mute = values[6] != 0;
  entry.side_mute = values[7] != 0;
  entry.equal_mute = values[8] != 0;
  entry.screen_mute = values[9] != 0;
  RTC_LOG(LS_INFO) << "[MAS][MAS_PERF] Loaded performance profile for index " << level
                   << ": main(" << entry.main_spatial << "," << entry.main_temporal << ") side("
                   << entry.side_spatial << "," << entry.side_temporal << ") equal("
                   << entry.equal_spatial << "," << entry.equal_temporal
                   << ") mute_flags(main:" << int{entry.main_mute}
                   << ", side:" << int{entry.side_mute} << ", equal: " << int{entry.equal_mute}
                   << ", screen: " << int{entry.screen_mute} << ")";
}

// A decimal 32-bit integer after optional blanks, with nothing after it.
bool ParseListToken(const std::string& token, int32_t* value) {
  // Only spaces and tabs are skipped, and only before the number; "2 " fails because the trailing
  // blank is not a digit.
  size_t i = 0;
  while (i < token.size() && (token[i] == ' ' || token[i] == '\t')) ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
    negative = token[i] == '-';
    ++i;
  }
  const std::string digits = token.substr(i);
  // At most ten digits keeps the magnitude within int64_t before the range check; "2147483648"
  // passes here but fails below, while "-2147483648" is accepted.
  if (digits.empty() || digits.size() > 10 || !AllDigits(digits)) return false;
  int64_t magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + (c - '0');
  const int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value < std::numeric_limits<int32_t>::min() ||
      signed_value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *value = static_cast<int32_t>(signed_value);
  return true;
}

}  // namespace

const char kDefaultMASPerfProfileText[] =
    "7:3,2,0,2,1,3,0,0,0,0|8:2,2,0,1,0,2,0,0,0,0|9:1,2,0,1,0,1,0,1,0,0|10:0,1,0,1,0,1,1,1,1,0";

// Value-initialising the array gives every entry MASPerfProfile's member defaults.
MASPerfProfileTable BuiltInMASPerfProfile() {
  return MASPerfProfileTable{};
}

MASPerfProfileTable DefaultMASPerfProfile() {
  MASPerfProfileTable profile = BuiltInMASPerfProfile();
  // Items of the default text replace only the levels they name; all other levels keep the
  // built-in entries.
  ParseMASPerfProfile(kDefaultMASPerfProfileText, &profile);
  return profile;
}

void ParseMASPerfProfile(const std::string& text, MASPerfProfileTable* profile) {
  if (text.empty()) {
    RTC_LOG(LS_WARNING) << "[MAS][MAS_PERF] Empty performance profile, using default settings";
    return;
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    if (bar == std::string::npos) bar = text.size();
    // Empty segments, as in "||5:...||", are skipped; items run left to right, so a later item for
    // the same level overwrites an earlier one.
    if (bar > start) ParseItem(text.substr(start, bar - start), profile);
    start = bar + 1;
  }
}

std::vector<int32_t> ParseMASIntList(const std::string& text, const std::vector<int32_t>& fallback) {
  std::vector<int32_t> values;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string token = text.substr(start, comma - start);
    start = comma + 1;
    int32_t value = 0;
    // An empty text still runs the loop once with an empty token, which fails without a warning
    // because of the check below; the fallback warning then follows.
    if (ParseListToken(token, &value)) {
      values.push_back(value);
    } else if (!text.empty()) {
      RTC_LOG(LS_WARNING) << "[MAS] Skipping invalid list entry: \"" << token << "\"";
    }
  }
  if (values.empty()) {
    RTC_LOG(LS_WARNING) << "[MAS] No valid layers provided, using default values";
    return fallback;
  }
  return values;
}

}  // namespace vrtc
