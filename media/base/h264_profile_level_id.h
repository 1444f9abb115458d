// The H.264 "profile-level-id" format parameter: parsing its six hexadecimal
// digits into a profile and a level, writing them back, and the two rules that
// codec matching and SDP answers rely on (same profile; answer level).
//
//   absl::optional<vrtc::H264ProfileLevelId> id =
//       vrtc::ParseH264ProfileLevelId("42e01f");  // constrained baseline, 3.1
//   std::map<std::string, std::string> local = {{"profile-level-id", "42e01f"}};
//   std::map<std::string, std::string> remote = {{"profile-level-id", "42e00d"}};
//   std::map<std::string, std::string> answer;
//   if (vrtc::H264IsSameProfile(local, remote))
//     vrtc::H264GenerateProfileLevelIdForAnswer(local, remote, &answer);
//   // answer["profile-level-id"] == "42e00d": the lower level, no asymmetry.
#ifndef MEDIA_BASE_H264_PROFILE_LEVEL_ID_H_
#define MEDIA_BASE_H264_PROFILE_LEVEL_ID_H_

#include <map>
#include <string>

#include "absl/types/optional.h"

namespace vrtc {

enum H264Profile {
  kProfileConstrainedBaseline = 0,
  kProfileBaseline = 1,
  kProfileMain = 2,
  kProfileConstrainedHigh = 3,
  kProfileHigh = 4,
};

// Ten times the level number, except level 1b, which sorts between 1 and 1.1
// (see H264LevelIsLower) but has the value 0.
enum H264Level {
  kLevel1_b = 0,
  kLevel1 = 10,
  kLevel1_1 = 11,
  kLevel1_2 = 12,
  kLevel1_3 = 13,
  kLevel2 = 20,
  kLevel2_1 = 21,
  kLevel2_2 = 22,
  kLevel3 = 30,
  kLevel3_1 = 31,
  kLevel3_2 = 32,
  kLevel4 = 40,
  kLevel4_1 = 41,
  kLevel4_2 = 42,
  kLevel5 = 50,
  kLevel5_1 = 51,
  kLevel5_2 = 52,
};

struct H264ProfileLevelId {
  H264ProfileLevelId(H264Profile profile, H264Level level) : profile(profile), level(level) {}
  bool operator==(const H264ProfileLevelId& o) const {
    return profile == o.profile && level == o.level;
  }
  H264Profile profile;
  H264Level level;
};

using H264CodecParameterMap = std::map<std::string, std::string>;

extern const char kH264ProfileLevelId[];       // "profile-level-id"
extern const char kH264LevelAsymmetryAllowed[];  // "level-asymmetry-allowed"

// None unless `text` is six hexadecimal digits naming a known profile and
// level.
absl::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const std::string& text);

// An absent "profile-level-id" means constrained baseline at level 3.1;
// a present one must parse.
absl::optional<H264ProfileLevelId> ParseSdpForH264ProfileLevelId(
    const H264CodecParameterMap& params);

// Six lower-case hexadecimal digits; none for level 1b of a profile other
// than (constrained) baseline and main.
absl::optional<std::string> H264ProfileLevelIdToString(const H264ProfileLevelId& id);

// Both maps parse and name the same profile; levels are not compared.
bool H264IsSameProfile(const H264CodecParameterMap& params1,
                       const H264CodecParameterMap& params2);

// "level-asymmetry-allowed" is exactly "1".
bool IsLevelAsymmetryAllowed(const H264CodecParameterMap& params);

// True when level `a` is below level `b` (1 < 1b < 1.1 < 1.2 < ...).
bool H264LevelIsLower(H264Level a, H264Level b);

// Writes the answer's "profile-level-id": the local profile at the local level
// when both sides allow level asymmetry, else at the lower of the two levels.
// Leaves `answer_params` untouched when neither side names a profile, and
// when either side does not parse (callers establish the same profile first;
// an unparsable one is refused rather than read).
void H264GenerateProfileLevelIdForAnswer(const H264CodecParameterMap& local_supported_params,
                                         const H264CodecParameterMap& remote_offered_params,
                                         H264CodecParameterMap* answer_params);

}  // namespace vrtc

#endif  // MEDIA_BASE_H264_PROFILE_LEVEL_ID_H_
