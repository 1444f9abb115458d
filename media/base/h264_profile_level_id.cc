/*
 * Converts between the six-hex-digit profile-level-id and a profile/level pair, and applies it to
 * SDP parameter maps. Parsing splits the 24-bit value into profile_idc, profile_iop and level_idc
 * bytes, maps level_idc to a level, then looks for a table row with the same profile_idc whose
 * masked profile_iop equals the row value. Writing goes the other way from a fixed prefix per
 * profile. The answer generator combines parsing, the level order and writing.
 */
#include "media/base/h264_profile_level_id.h"

#include <stdint.h>
#include <stdio.h>

#include "rtc_base/logging.h"

namespace vrtc {

const char kH264ProfileLevelId[] = "profile-level-id";
const char kH264LevelAsymmetryAllowed[] = "level-asymmetry-allowed";

namespace {

// profile_idc and a profile_iop pattern: bits of `mask` must equal `value`.
struct ProfilePattern {
  uint8_t profile_idc;
  uint8_t mask;
  uint8_t value;
  H264Profile profile;
};

// Written from the bit patterns (MSB first, x = ignored):
//   0x42 x1xx0000, 0x4D 1xxx0000, 0x58 11xx0000 constrained baseline;
//   0x42 x0xx0000, 0x58 10xx0000 baseline; 0x4D 0x0x0000 main;
//   0x64 00000000 high; 0x64 00001100 constrained high.
constexpr ProfilePattern kProfilePatterns[] = {
    {0x42, 0x4F, 0x40, kProfileConstrainedBaseline},
    {0x4D, 0x8F, 0x80, kProfileConstrainedBaseline},
    {0x58, 0xCF, 0xC0, kProfileConstrainedBaseline},
    {0x42, 0x4F, 0x00, kProfileBaseline},
    {0x58, 0xCF, 0x80, kProfileBaseline},
    {0x4D, 0xAF, 0x00, kProfileMain},
    {0x64, 0xFF, 0x00, kProfileHigh},
    {0x64, 0xFF, 0x0C, kProfileConstrainedHigh},
};

// Bit of profile_iop that, with level_idc 11, marks level 1b instead of 1.1.
constexpr uint8_t kConstraintSet3Flag = 0x10;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

absl::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const std::string& text) {
  if (text.size() != 6) return absl::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!IsHexDigit(c)) return absl::nullopt;
    value = value * 16 + static_cast<uint32_t>(HexValue(c));
  }
  if (value == 0) return absl::nullopt;
  // "42e01f" is 0x42E01F: level_idc 0x1F = 31 (level 3.1), profile_iop 0xE0, profile_idc 0x42.
  const uint8_t level_idc = value & 0xFF;
  const uint8_t profile_iop = (value >> 8) & 0xFF;
  const uint8_t profile_idc = (value >> 16) & 0xFF;

  H264Level level;
  switch (level_idc) {
    case kLevel1_1:
      // "42f00b" has iop 0xF0 with the flag set, giving 1b; "42e00b" has iop 0xE0 without it,
      // giving 1.1.
      level = (profile_iop & kConstraintSet3Flag) != 0 ? kLevel1_b : kLevel1_1;
      break;
    case kLevel1:
    case kLevel1_2:
    case kLevel1_3:
    case kLevel2:
    case kLevel2_1:
    case kLevel2_2:
    case kLevel3:
    case kLevel3_1:
    case kLevel3_2:
    case kLevel4:
    case kLevel4_1:
    case kLevel4_2:
    case kLevel5:
    case kLevel5_1:
    case kLevel5_2:
      // These enum values equal their level_idc byte, so a cast converts them; 1b, valued 0, never
      // comes from here.
      level = static_cast<H264Level>(level_idc);
      break;
    default:
      return absl::nullopt;
  }

  for (const ProfilePattern& pattern : kProfilePatterns) {
    // For "42e01f", 0xE0 & 0x4F = 0x40, which fits the first row: constrained baseline. The low
    // four bits are in every mask, so they must be zero.
    if (pattern.profile_idc == profile_idc && (profile_iop & pattern.mask) == pattern.value)
      return H264ProfileLevelId(pattern.profile, level);
  }
  return absl::nullopt;
}

absl::optional<H264ProfileLevelId> ParseSdpForH264ProfileLevelId(
    const H264CodecParameterMap& params) {
  const auto it = params.find(kH264ProfileLevelId);
  if (it == params.end()) return H264ProfileLevelId(kProfileConstrainedBaseline, kLevel3_1);
  return ParseH264ProfileLevelId(it->second);
}

absl::optional<std::string> H264ProfileLevelIdToString(const H264ProfileLevelId& id) {
  // Level 1b is written as level_idc 0x0B plus the constraint_set3 bit, since its enum value 0
  // cannot stand as a level byte. The high profiles have no such form.
  if (id.level == kLevel1_b) {
    switch (id.profile) {
      case kProfileConstrainedBaseline:
        return std::string("42f00b");
      case kProfileBaseline:
        return std::string("42100b");
      case kProfileMain:
        return std::string("4d100b");
      default:
        return absl::nullopt;
    }
  }
  const char* prefix;
  switch (id.profile) {
    case kProfileConstrainedBaseline:
      prefix = "42e0";
      break;
    case kProfileBaseline:
      prefix = "4200";
      break;
    case kProfileMain:
      prefix = "4d00";
      break;
    case kProfileConstrainedHigh:
      prefix = "640c";
      break;
    case kProfileHigh:
      prefix = "6400";
      break;
    default:
      return absl::nullopt;
  }
  char text[16];
  // The level's enum value goes in as two lower-case hex digits: level 3.1 is 31, written "1f",
  // after "42e0".
  snprintf(text, sizeof(text), "%s%02x", prefix, static_cast<unsigned>(id.level) & 0xFFu);
  return std::string(text);
}

bool H264IsSameProfile(const H264CodecParameterMap& params1,
                       const H264CodecParameterMap& params2) {
  const absl::optional<H264ProfileLevelId> a = ParseSdpForH264ProfileLevelId(params1);
  const absl::optional<H264ProfileLevelId> b = ParseSdpForH264ProfileLevelId(params2);
  // A side that does not parse makes the result false, even when both sides carry the same text.
  return a && b && a->profile == b->profile;
}

bool IsLevelAsymmetryAllowed(const H264CodecParameterMap& params) {
  const auto it = params.find(kH264LevelAsymmetryAllowed);
  return it != params.end() && it->second == "1";
}

bool H264LevelIsLower(H264Level a, H264Level b) {
  // 1b sorts just above 1: it is lower than every level but 1 and itself, and only 1 is lower than
  // it.
  if (a == kLevel1_b) return b != kLevel1 && b != kLevel1_b;
  if (b == kLevel1_b) return a == kLevel1;
  return a < b;
}

void H264GenerateProfileLevelIdForAnswer(const H264CodecParameterMap& local_supported_params,
                                         const H264CodecParameterMap& remote_offered_params,
                                         H264CodecParameterMap* answer_params) {
  // With only one side absent, that side counts as constrained baseline 3.1 below.
  if (!local_supported_params.count(kH264ProfileLevelId) &&
      !remote_offered_params.count(kH264ProfileLevelId)) {
    return;
  }
  const absl::optional<H264ProfileLevelId> local =
      ParseSdpForH264ProfileLevelId(local_supported_params);
  const absl::optional<H264ProfileLevelId> remote =
      ParseSdpForH264ProfileLevelId(remote_offered_params);
  // Callers match the profiles first; writing an answer from a profile that
  // does not parse would read a value that is not there.
  if (!local || !remote) {
    RTC_LOG(LS_ERROR) << "H264GenerateProfileLevelIdForAnswer: unparsable profile-level-id";
    return;
  }
  const bool level_asymmetry_allowed = IsLevelAsymmetryAllowed(local_supported_params) &&
                                       IsLevelAsymmetryAllowed(remote_offered_params);
  // Local 42e01f (3.1) against remote 42e00d (1.3) without asymmetry on both sides gives 1.3, so
  // the answer is "42e00d".
  const H264Level answer_level =
      level_asymmetry_allowed ? local->level
      : H264LevelIsLower(local->level, remote->level) ? local->level
                                                       : remote->level;
  const absl::optional<std::string> text =
      H264ProfileLevelIdToString(H264ProfileLevelId(local->profile, answer_level));
  // When the chosen level is 1b with a high profile no text exists, and the answer is left without
  // the parameter.
  if (text) (*answer_params)[kH264ProfileLevelId] = *text;
}

}  // namespace vrtc
