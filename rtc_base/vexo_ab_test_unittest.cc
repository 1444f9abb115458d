/*
 * Pins the order of the name list and checks how the manager accepts, refuses and replaces
 * assignments and marks them as handed over.
 */
#include "rtc_base/vexo_ab_test.h"

#include <map>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

TEST(ABTestNameTest, TwentyNamesInFixedPositions) {
  const std::vector<std::string>& names = ABTestManager::ABTestName;
  // ASSERT so the indexed reads below never go past the end.
  ASSERT_EQ(names.size(), 20u);
  const std::pair<size_t, const char*> positions[] = {
      {0, "audio_fec"},
      {1, "video_rsfec"},
      {2, "loss_based_bwe_enable"},
      {3, "enable_neteq_ver_unuse"},
      {4, "enable_mas"},
      {5, "rtc_netEq_v1_enable"},
      {6, "enable_qzopus_all"},
      {7, "enable_limited_avsync"},
      {8, "enable_smart_perception_render"},
      {9, "get_stat_interval_test_ab"},
      {10, "enable_worker_clear_pacer_que"},
      {11, "enable_worker_mute_video"},
      {12, "enable_worker_mute_screen"},
      {13, "enable_video_ncb_jitbuf"},
      {14, "enable_screen_ncb_jitbuf"},
      {15, "enable_vcm_smooth_render_time"},
      {16, "enable_video_rqfec"},
      {17, "ab_test15"},
      {18, "ab_test16"},
      {19, "ab_test17"},
  };
  for (const auto& position : positions) {
    EXPECT_EQ(names[position.first], position.second) << position.first;
  }
}

TEST(ABTestManagerTest, AssignmentReplacesOrIsRefusedWhole) {
  // A fresh manager, not the process-wide one, so no other test's assignment leaks in.
  ABTestManager manager;
  EXPECT_FALSE(manager.AreTestsSet());
  EXPECT_THAT(manager.GetABTests(), IsEmpty());

  EXPECT_TRUE(manager.SetABTests({{"ab_test16", true}, {"enable_mas", false}}));
  EXPECT_TRUE(manager.AreTestsSet());
  // The map is ordered by key, so "ab_test16" comes before "enable_mas".
  EXPECT_THAT(manager.GetABTests(), ElementsAre(Pair("ab_test16", true), Pair("enable_mas", false)));

  // One unknown name refuses the whole assignment; the old one stays.
  EXPECT_FALSE(manager.SetABTests({{"audio_fec", true}, {"ab_test18", true}}));
  EXPECT_THAT(manager.GetABTests(), ElementsAre(Pair("ab_test16", true), Pair("enable_mas", false)));
  // The name check is case-sensitive, so a capitalised "Enable_mas" counts as unknown.
  EXPECT_FALSE(manager.SetABTests({{"Enable_mas", true}}));
  EXPECT_THAT(manager.GetABTests(), ElementsAre(Pair("ab_test16", true), Pair("enable_mas", false)));

  // A later assignment replaces, it does not merge.
  EXPECT_TRUE(manager.SetABTests({{"video_rsfec", true}}));
  EXPECT_THAT(manager.GetABTests(), ElementsAre(Pair("video_rsfec", true)));

  // An empty assignment is accepted and leaves nothing assigned, but the manager stays marked as
  // set.
  EXPECT_TRUE(manager.SetABTests({}));
  EXPECT_THAT(manager.GetABTests(), IsEmpty());
  EXPECT_TRUE(manager.AreTestsSet());
}

// tests_set_ is set before the names are checked, so even a refused first assignment flips
// AreTestsSet while the assignment stays empty.
TEST(ABTestManagerTest, RefusedFirstAssignmentStillMarksTestsSet) {
  ABTestManager manager;
  EXPECT_FALSE(manager.SetABTests({{"unknown", true}}));
  EXPECT_TRUE(manager.AreTestsSet());
  EXPECT_THAT(manager.GetABTests(), IsEmpty());
}

// Both calls return the address of the same static-storage manager.
TEST(ABTestManagerTest, ProcessWideInstance) {
  EXPECT_EQ(&ABTestManager::GetInstance(), &ABTestManager::GetInstance());
}

}  // namespace
