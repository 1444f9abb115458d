/*
 * Holds the fixed list of A/B test names and one process-wide assignment of test name to on/off,
 * which is replaced as a whole under a mutex and read back as a copy.
 */
#include "rtc_base/vexo_ab_test.h"

#include <algorithm>

#include "rtc_base/logging.h"

const std::vector<std::string> ABTestManager::ABTestName = {
    "audio_fec",                       // 0
    "video_rsfec",                     // 1
    "loss_based_bwe_enable",           // 2
    "enable_neteq_ver_unuse",          // 3
    "enable_mas",                      // 4
    "rtc_netEq_v1_enable",             // 5
    "enable_qzopus_all",               // 6
    "enable_limited_avsync",           // 7
    "enable_smart_perception_render",  // 8
    "get_stat_interval_test_ab",       // 9
    "enable_worker_clear_pacer_que",   // 10
    "enable_worker_mute_video",        // 11
    "enable_worker_mute_screen",       // 12
    "enable_video_ncb_jitbuf",         // 13
    "enable_screen_ncb_jitbuf",        // 14
    "enable_vcm_smooth_render_time",   // 15
    "enable_video_rqfec",              // 16
    "ab_test15",                       // 17
    "ab_test16",                       // 18
    "ab_test17",                       // 19
};

namespace {
// Static-storage instance that GetInstance returns on every call.
ABTestManager g_ab_test_manager;
}  // namespace

ABTestManager& ABTestManager::GetInstance() { return g_ab_test_manager; }

bool ABTestManager::SetABTests(const std::map<std::string, bool>& tests) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set before validation, so a refused assignment still counts as handed over.
  tests_set_ = true;
  for (const auto& test : tests) {
    // Exact, case-sensitive linear search over the twenty names; the first unknown name ends the
    // call before tests_ is touched.
    if (std::find(ABTestName.begin(), ABTestName.end(), test.first) == ABTestName.end()) {
      RTC_LOG(LS_ERROR) << "Unknown A/B test name: " << test.first
                        << ", keeping the previous assignment";
      return false;
    }
  }
  // Replacement, not merge; an empty map is accepted and clears the assignment.
  tests_ = tests;
  return true;
}

std::map<std::string, bool> ABTestManager::GetABTests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tests_;
}

bool ABTestManager::AreTestsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tests_set_;
}
