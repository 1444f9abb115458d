/*
 * Checks the settings parsers partly through their log output: the default table, malformed perf
 * items that must be logged and leave every level unchanged, clamping and overwriting of repeated
 * levels, the empty text, and integer lists with their fallback. ScopedLogCapture records log
 * lines so each case can assert which error or warning text appeared.
 */
#include "call/internal/mas_config_parsers.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// The mute flags follow main, side, equal, screen as the parser writes them, which differs from
// MASPerfProfile's field order.
struct Caps {
  int main_s, main_t, side_s, side_t, equal_s, equal_t;
  bool main_mute, side_mute, equal_mute, screen_mute;
};

// SCOPED_TRACE tags any failure with the level, since the same helper checks many entries.
void ExpectEntry(const MASPerfProfile& e, const Caps& c, int level) {
  SCOPED_TRACE(level);
  EXPECT_EQ(e.main_spatial, c.main_s);
  EXPECT_EQ(e.main_temporal, c.main_t);
  EXPECT_EQ(e.side_spatial, c.side_s);
  EXPECT_EQ(e.side_temporal, c.side_t);
  EXPECT_EQ(e.equal_spatial, c.equal_s);
  EXPECT_EQ(e.equal_temporal, c.equal_t);
  EXPECT_EQ(e.main_mute, c.main_mute);
  EXPECT_EQ(e.side_mute, c.side_mute);
  EXPECT_EQ(e.equal_mute, c.equal_mute);
  EXPECT_EQ(e.screen_mute, c.screen_mute);
}

TEST(MASPerfProfileTest, DefaultProfile) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  const MASPerfProfileTable profile = DefaultMASPerfProfile();
  // Levels 0 to 6 are not named by the default text and keep the built-in caps.
  for (int level = 0; level <= 6; ++level) {
    ExpectEntry(profile[level], {3, 3, 3, 3, 3, 3, false, false, false, false}, level);
  }
  ExpectEntry(profile[7], {3, 2, 0, 2, 1, 3, false, false, false, false}, 7);
  ExpectEntry(profile[10], {0, 1, 0, 1, 0, 1, true, true, true, false}, 10);
  EXPECT_TRUE(log.Contains("[MAS][MAS_PERF] Loaded performance profile for index 10: main(0,1) "
                           "side(0,1) equal(0,1) mute_flags(main:1, side:1, equal: 1, screen: 0)",
                           rtc::LS_INFO));
}

TEST(MASPerfProfileTest, MalformedItemsAreLoggedAndSkipped) {
  struct Case {
    const char* text;
    const char* error;  // "" for none
    int level;          // the level the item sets, or -1
  };
  // The last three cases are valid items: an empty level text parses as level 0, empty '|'
  // segments are skipped, and empty value tokens are not counted.
  const Case cases[] = {
      {"8:2,2,0,1,0,2,0,0,0", "Invalid parameter count for index 8, expected 10, got 9", -1},
      {"8:2,-2,2,1,0,2,0,0,0,0", "Invalid value format: -2", -1},
      {"11:3,3,3,3,3,3,1,1,1,1", "Invalid performance profile index: 11, skipping", -1},
      {"a:3,3,3,3,3,3,1,1,1,1", "Invalid index format: a", -1},
      {"8-3,3,3,3,3,3,1,1,1,1", "Invalid format in item: 8-3,3,3,3,3,3,1,1,1,1, missing ':'", -1},
      {"99999999999999999999:1", "Invalid performance profile index: ", -1},
      {":3,3,3,3,3,3,1,1,1,1", "", 0},
      {"||5:1,1,1,1,1,1,0,0,0,0||", "", 5},
      {"4:,1,,1,1,1,1,1,0,0,0,0", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::ScopedLogCapture log(rtc::LS_INFO);
    MASPerfProfileTable profile = BuiltInMASPerfProfile();
    ParseMASPerfProfile(c.text, &profile);
    // An empty error string means the item is valid, so no error line may appear at all.
    if (*c.error != '\0') {
      EXPECT_TRUE(log.Contains(std::string("[MAS][MAS_PERF] ") + c.error, rtc::LS_ERROR));
    } else {
      EXPECT_TRUE(log.texts(rtc::LS_ERROR).empty());
    }
    for (int level = 0; level < static_cast<int>(kMASPerfLevels); ++level) {
      // Every item here that sets a level changes main_mute or main_spatial away from the built-in
      // 3, so exactly c.level must differ and, for rejected items, none.
      const bool changed = profile[level].main_mute || profile[level].main_spatial != 3;
      EXPECT_EQ(changed, level == c.level) << level;
    }
  }
  // A value format error stops the item, which then counts one value.
  test::ScopedLogCapture log(rtc::LS_INFO);
  MASPerfProfileTable profile = BuiltInMASPerfProfile();
  ParseMASPerfProfile("8:2,-2,2,1,0,2,0,0,0,0", &profile);
  EXPECT_TRUE(log.Contains("Invalid parameter count for index 8, expected 10, got 1"));
}

TEST(MASPerfProfileTest, ValuesAreClampedAndLaterItemsWin) {
  MASPerfProfileTable profile = BuiltInMASPerfProfile();
  // Level 3 is written twice and keeps the second item; 9 clamps to 3, temporal 0 to 1, and mute
  // values 7 and 2 become true.
  ParseMASPerfProfile("3:9,0,9,0,9,0,7,0,0,2|3:9,9,0,9,1,5,0,0,0,0|2:9,0,9,0,9,0,7,0,0,2", &profile);
  ExpectEntry(profile[2], {3, 1, 3, 1, 3, 1, true, false, false, true}, 2);
  ExpectEntry(profile[3], {3, 3, 0, 3, 1, 3, false, false, false, false}, 3);
}

TEST(MASPerfProfileTest, EmptyTextKeepsEntries) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  MASPerfProfileTable profile = DefaultMASPerfProfile();
  ParseMASPerfProfile("", &profile);
  // Level 10's main cap of 0 comes from the default text, so finding it still 0 shows the empty
  // text changed nothing.
  EXPECT_EQ(profile[10].main_spatial, 0);
  EXPECT_TRUE(log.Contains("[MAS][MAS_PERF] Empty performance profile, using default settings",
                           rtc::LS_WARNING));
}

TEST(MASIntListTest, ParsesAndFallsBack) {
  struct Case {
    const char* text;
    std::vector<int32_t> expected;
    bool warned_empty;
  };
  const std::vector<int32_t> fallback = {0, 1, 3};
  // 2147483648 is one past the int32 range and is dropped; an empty text and a text with no valid
  // token both return the fallback with its warning.
  const Case cases[] = {
      {"3,1,1,0", {3, 1, 1, 0}, false},
      {"100000, 200000, 550000, 1100000", {100000, 200000, 550000, 1100000}, false},
      {"1,,x,2 ,3", {1, 3}, false},  // "2 " has a trailing blank
      {"-4,+5", {-4, 5}, false},
      {"2147483648,2147483647", {2147483647}, false},
      {"", {0, 1, 3}, true},
      {"a,b", {0, 1, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(ParseMASIntList(c.text, fallback), c.expected);
    EXPECT_EQ(log.Contains("[MAS] No valid layers provided, using default values", rtc::LS_WARNING),
              c.warned_empty);
  }
}

}  // namespace
}  // namespace vrtc
