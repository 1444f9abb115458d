/*
 * Checks the process-wide hooks and the list splitter. With no hooks installed, GetConfigValue
 * returns an empty string and PostRtcEvent leaves the caller's fields alone. An installed event
 * hook gets the type, the code and the caller's own field vector, and a new hook takes over from
 * the old one. SplitNonEmptyWithoutSpaces drops spaces and empty items and appends what is left to
 * its output.
 */
#include "rtc_base/process_hooks.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ProcessHooksTest, EmptyHooksAreSilent) {
  SetConfigValueHook(nullptr);
  SetRtcEventHook(nullptr);
  EXPECT_EQ(GetConfigValue("any_key"), "");
  // With no hook installed, the fields must come back exactly as they went in.
  std::vector<std::string> fields = {"100013"};
  PostRtcEvent("rtcEvent", 0, fields);  // must not crash
  EXPECT_THAT(fields, ElementsAre("100013"));
}

TEST(ProcessHooksTest, EventHookReceivesEachCallOnceAndCanBeReplaced) {
  std::vector<std::string> first_calls, second_calls;
  SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    first_calls.push_back(type + "/" + std::to_string(code) + "/" + fields.front() + "," +
                          fields.back());
    fields.push_back("added by hook");
  });
  std::vector<std::string> fields = {"100013", "x", "1004"};
  PostRtcEvent("rtcError", 7, fields);
  EXPECT_THAT(first_calls, ElementsAre("rtcError/7/100013,1004"));
  // The hook's push_back shows up here because the hook receives the caller's vector by reference.
  EXPECT_EQ(fields.back(), "added by hook");  // the same list object

  SetRtcEventHook([&](const std::string& type, int32_t, std::vector<std::string>&) {
    second_calls.push_back(type);
  });
  PostRtcEvent("rtcEvent", 0, fields);
  // Once replaced, the first hook gets no further calls.
  EXPECT_EQ(first_calls.size(), 1u);
  EXPECT_THAT(second_calls, ElementsAre("rtcEvent"));
  // The hooks are global, so each test that installs one clears it again and later tests start
  // with no hook.
  SetRtcEventHook(nullptr);
}

TEST(ProcessHooksTest, ConfigHookAnswersKeys) {
  SetConfigValueHook([](const std::string& key) { return key == "a" ? "1" : ""; });
  EXPECT_EQ(GetConfigValue("a"), "1");
  EXPECT_EQ(GetConfigValue("b"), "");
  SetConfigValueHook(nullptr);
}

TEST(SplitNonEmptyWithoutSpacesTest, Cases) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  for (const Case& c : std::vector<Case>{
           {" 0.6 , 0 .9,, ,0.4 ", {"0.6", "0.9", "0.4"}},
           {"", {}},
           {"   ", {}},
           {"single", {"single"}},
           {",a,", {"a"}},
           {"a\t,b", {"a\t", "b"}},  // only 0x20 is removed
       }) {
    // The pre-filled "kept" checks that results are appended rather than replacing the list, and
    // that the return value counts only the new items.
    std::vector<std::string> items = {"kept"};
    EXPECT_EQ(rtc::SplitNonEmptyWithoutSpaces(c.text, ",", &items), c.items.size()) << c.text;
    EXPECT_EQ(std::vector<std::string>(items.begin() + 1, items.end()), c.items);
  }
  std::vector<std::string> items;
  // An empty delimiter splits nothing and adds nothing.
  EXPECT_EQ(rtc::SplitNonEmptyWithoutSpaces("a,b", "", &items), 0u);
  EXPECT_THAT(items, IsEmpty());
}

}  // namespace
