#include "media/base/h264_profile_level_id.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

struct ParseCase {
  const char* text;
  bool parses;
  H264Profile profile;
  H264Level level;
};

// The first rows are the codec descriptions' own examples; the rest come from
// RFC 6184 (section 8.1: "42A01E", baseline level 3) and the profile_idc /
// constraint-flag rules of H.264 Annex A.
const ParseCase kParseCases[] = {
    {"42e01f", true, kProfileConstrainedBaseline, kLevel3_1},
    {"42f00b", true, kProfileConstrainedBaseline, kLevel1_b},
    {"42100b", true, kProfileBaseline, kLevel1_b},
    {"4d100b", true, kProfileMain, kLevel1_b},
    {"640c1f", true, kProfileConstrainedHigh, kLevel3_1},
    {"42e0", false, {}, {}},
    {"000000", false, {}, {}},
    {"42e035", false, {}, {}},
    {"42e00e", false, {}, {}},
    // RFC 6184 example: constraint_set0 only, so plain baseline.
    {"42A01E", true, kProfileBaseline, kLevel3},
    {"42001f", true, kProfileBaseline, kLevel3_1},
    // constraint_set1 on baseline is constrained baseline, whatever set0 says.
    {"42401f", true, kProfileConstrainedBaseline, kLevel3_1},
    {"42c01f", true, kProfileConstrainedBaseline, kLevel3_1},
    // Main: constraint_set0 makes it constrained baseline; set1/set3 are
    // ignored; set2 is not allowed.
    {"4d001f", true, kProfileMain, kLevel3_1},
    {"4d401f", true, kProfileMain, kLevel3_1},
    {"4d801f", true, kProfileConstrainedBaseline, kLevel3_1},
    {"4d201f", false, {}, {}},
    // Extended profile: set0+set1 constrained baseline, set0 alone baseline,
    // neither: no profile the system knows.
    {"58c01f", true, kProfileConstrainedBaseline, kLevel3_1},
    {"58801f", true, kProfileBaseline, kLevel3_1},
    {"58001f", false, {}, {}},
    // High: no constraint flags; set4+set5 is constrained high.
    {"640028", true, kProfileHigh, kLevel4},
    {"640c34", true, kProfileConstrainedHigh, kLevel5_2},
    {"64081f", false, {}, {}},
    {"64401f", false, {}, {}},
    // High 10 and High 4:4:4 are not known.
    {"6e001f", false, {}, {}},
    {"f4001f", false, {}, {}},
    // Level 11 is 1b only with constraint_set3; 1.1 otherwise.
    {"42e00b", true, kProfileConstrainedBaseline, kLevel1_1},
    {"42e00a", true, kProfileConstrainedBaseline, kLevel1},
    {"42e016", true, kProfileConstrainedBaseline, kLevel2_2},
    {"42e017", false, {}, {}},
    {"42e009", false, {}, {}},
    {"42e034", true, kProfileConstrainedBaseline, kLevel5_2},
    // The reserved low bits of profile_iop must be zero.
    {"42e11f", false, {}, {}},
    // Hexadecimal letters in either case; nothing but six hex digits.
    {"42E01F", true, kProfileConstrainedBaseline, kLevel3_1},
    {"42e01f ", false, {}, {}},
    {" 42e01", false, {}, {}},
    {"0x42e0", false, {}, {}},
    {"42e0zz", false, {}, {}},
    {"-42e01", false, {}, {}},
    {"", false, {}, {}},
};

TEST(H264ProfileLevelIdTest, ParsesKnownProfilesAndLevels) {
  for (const ParseCase& c : kParseCases) {
    const absl::optional<H264ProfileLevelId> id = ParseH264ProfileLevelId(c.text);
    ASSERT_EQ(id.has_value(), c.parses) << c.text;
    if (!id) continue;
    EXPECT_EQ(id->profile, c.profile) << c.text;
    EXPECT_EQ(id->level, c.level) << c.text;
  }
}

TEST(H264ProfileLevelIdTest, WritesAndRoundTripsEveryProfileAndLevel) {
  EXPECT_EQ(H264ProfileLevelIdToString({kProfileConstrainedBaseline, kLevel3_1}), "42e01f");
  EXPECT_EQ(H264ProfileLevelIdToString({kProfileMain, kLevel5_2}), "4d0034");
  EXPECT_EQ(H264ProfileLevelIdToString({kProfileHigh, kLevel1_b}), absl::nullopt);
  EXPECT_EQ(H264ProfileLevelIdToString({kProfileConstrainedHigh, kLevel1_b}), absl::nullopt);
  EXPECT_EQ(H264ProfileLevelIdToString({kProfileBaseline, kLevel1_b}), "42100b");

  const H264Level levels[] = {kLevel1_b, kLevel1,   kLevel1_1, kLevel1_2, kLevel1_3, kLevel2,
                              kLevel2_1, kLevel2_2, kLevel3,   kLevel3_1, kLevel3_2, kLevel4,
                              kLevel4_1, kLevel4_2, kLevel5,   kLevel5_1, kLevel5_2};
  const H264Profile profiles[] = {kProfileConstrainedBaseline, kProfileBaseline, kProfileMain,
                                  kProfileConstrainedHigh, kProfileHigh};
  for (H264Profile profile : profiles) {
    for (H264Level level : levels) {
      const absl::optional<std::string> text = H264ProfileLevelIdToString({profile, level});
      if (!text) {
        EXPECT_TRUE(level == kLevel1_b &&
                    (profile == kProfileHigh || profile == kProfileConstrainedHigh));
        continue;
      }
      EXPECT_EQ(text->size(), 6u);
      EXPECT_EQ(ParseH264ProfileLevelId(*text), H264ProfileLevelId(profile, level)) << *text;
    }
  }
}

TEST(H264ProfileLevelIdTest, LevelOrderPutsOneBBetweenOneAndOnePointOne) {
  EXPECT_TRUE(H264LevelIsLower(kLevel1, kLevel1_b));
  EXPECT_TRUE(H264LevelIsLower(kLevel1_b, kLevel1_1));
  EXPECT_FALSE(H264LevelIsLower(kLevel1_b, kLevel1));
  EXPECT_FALSE(H264LevelIsLower(kLevel1_b, kLevel1_b));
  EXPECT_TRUE(H264LevelIsLower(kLevel3, kLevel3_1));
  EXPECT_FALSE(H264LevelIsLower(kLevel3_1, kLevel3_1));
}

TEST(H264ProfileLevelIdTest, SameProfileIgnoresLevelAndDefaultsAbsentValue) {
  const H264CodecParameterMap absent;
  const H264CodecParameterMap cb31 = {{"profile-level-id", "42e01f"}};
  const H264CodecParameterMap cb52 = {{"profile-level-id", "42e034"}};
  const H264CodecParameterMap high = {{"profile-level-id", "640c1f"}};
  const H264CodecParameterMap empty_text = {{"profile-level-id", ""}};
  EXPECT_TRUE(H264IsSameProfile(absent, cb31));
  EXPECT_TRUE(H264IsSameProfile(cb31, cb52));
  EXPECT_FALSE(H264IsSameProfile(cb31, high));
  EXPECT_FALSE(H264IsSameProfile(empty_text, empty_text));
  EXPECT_FALSE(H264IsSameProfile(absent, empty_text));
}

struct AnswerCase {
  H264CodecParameterMap local;
  H264CodecParameterMap remote;
  const char* expected;  // nullptr: the answer stays without the parameter
};

TEST(H264ProfileLevelIdTest, AnswerLevelFollowsAsymmetryRule) {
  const AnswerCase cases[] = {
      {{{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}},
       {{"profile-level-id", "42e00d"}, {"level-asymmetry-allowed", "1"}},
       "42e01f"},
      {{{"profile-level-id", "42e01f"}}, {{"profile-level-id", "42e00d"}}, "42e00d"},
      // Only one side allows asymmetry: the lower level.
      {{{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}},
       {{"profile-level-id", "42e00d"}},
       "42e00d"},
      {{{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "true"}},
       {{"profile-level-id", "42e00d"}, {"level-asymmetry-allowed", "1"}},
       "42e00d"},
      // Level 1b against 1 and 1.1.
      {{{"profile-level-id", "42f00b"}}, {{"profile-level-id", "42e00a"}}, "42e00a"},
      {{{"profile-level-id", "42f00b"}}, {{"profile-level-id", "42e00b"}}, "42f00b"},
      // One side absent counts as constrained baseline 3.1; the local profile
      // is written.
      {{}, {{"profile-level-id", "42e034"}}, "42e01f"},
      {{{"profile-level-id", "4d0034"}}, {}, "4d001f"},
      {{}, {}, nullptr},
  };
  for (const AnswerCase& c : cases) {
    H264CodecParameterMap answer = {{"other", "kept"}};
    H264GenerateProfileLevelIdForAnswer(c.local, c.remote, &answer);
    EXPECT_EQ(answer.at("other"), "kept");
    if (c.expected == nullptr) {
      EXPECT_EQ(answer.count("profile-level-id"), 0u);
    } else {
      EXPECT_EQ(answer["profile-level-id"], c.expected);
    }
  }
}

TEST(H264ProfileLevelIdTest, AnswerRefusesUnparsableProfile) {
  H264CodecParameterMap answer;
  H264GenerateProfileLevelIdForAnswer({{"profile-level-id", "zzzzzz"}},
                                      {{"profile-level-id", "42e01f"}}, &answer);
  EXPECT_TRUE(answer.empty());
}

}  // namespace
}  // namespace vrtc
