// Parsers of the adaptive subscription manager's list settings. Their texts
// come from the server's configuration, so every malformed part is logged and
// skipped rather than trusted.
//
//   vrtc::MASPerfProfileTable profile = vrtc::DefaultMASPerfProfile();
//   vrtc::ParseMASPerfProfile("7:3,2,0,2,1,3,0,0,0,0", &profile);
//   std::vector<int32_t> layers =
//       vrtc::ParseMASIntList("3,1,1,0", {0, 1, 3});   // 3, 1, 1, 0
#ifndef CALL_INTERNAL_MAS_CONFIG_PARSERS_H_
#define CALL_INTERNAL_MAS_CONFIG_PARSERS_H_

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace vrtc {

// The caps and mute flags for one device-performance level.
struct MASPerfProfile {
  int32_t main_spatial = 3;
  int32_t main_temporal = 3;
  int32_t side_spatial = 3;
  int32_t side_temporal = 3;
  int32_t equal_spatial = 3;
  int32_t equal_temporal = 3;
  bool side_mute = false;
  bool main_mute = false;
  bool equal_mute = false;
  bool screen_mute = false;
};

// One entry per performance level 0 to 10.
constexpr size_t kMASPerfLevels = 11;
using MASPerfProfileTable = std::array<MASPerfProfile, kMASPerfLevels>;

// What "perf_based_mas_layers_profile" holds by default.
extern const char kDefaultMASPerfProfileText[];

// Every level at caps 3/3 without mutes.
MASPerfProfileTable BuiltInMASPerfProfile();
// The built-in entries with the default text applied.
MASPerfProfileTable DefaultMASPerfProfile();

// Applies the items of `text` ("level:v1,...,v10|..."), each replacing its
// level's entry only when it gives exactly ten valid values. An empty text
// keeps `profile` with a warning.
void ParseMASPerfProfile(const std::string& text, MASPerfProfileTable* profile);

// Splits `text` at commas into decimal 32-bit integers (leading blanks
// allowed). A token that is not one is skipped with a warning; an empty
// result gives `fallback` with the warning the manager's lists share.
std::vector<int32_t> ParseMASIntList(const std::string& text, const std::vector<int32_t>& fallback);

}  // namespace vrtc

#endif  // CALL_INTERNAL_MAS_CONFIG_PARSERS_H_
