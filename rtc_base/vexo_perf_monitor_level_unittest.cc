/*
 * Checks how VexoPerfMonitor turns CPU load, encode time, CPU frequency and thread dispatch time
 * into a level from 1 to 9, with its configuration read through the key-lookup hook. Each test
 * builds a monitor with MakeMonitor, feeds inputs through the update calls, calls execute(), and
 * then checks level(), the captured events or what a ThreadedProcessor received. In the cases
 * below, each present input gives s = (value - lower) / (upper - lower), and the weighted mean
 * over the present inputs is compared with the thresholds. The level is one plus the number of
 * thresholds strictly below that mean, and an input past its upper bound still lands at level 9.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/threads_test_support.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "test/scoped_log_capture.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ConfigMap = std::map<std::string, std::string>;

// The configuration manager's default answers for the monitor's keys.
ConfigMap DefaultPerfConfig() {
  // Each triple is read as lower bound, upper bound, weight, which is the order the fallback test
  // reads back. The four weights 0.4 + 0.2 + 0.2 + 0.2 sum to 1. The level thresholds are given
  // descending but come back sorted ascending.
  return {{"perf_mon_enable", "true"},
          {"perf_process_vqc", "true"},
          {"perf_process_sdk", "true"},
          {"perf_mon_report_debug", "false"},
          {"perf_mon_cpu", "0.6,0.9,0.4"},
          {"perf_mon_enc_time", "4,8,0.2"},
          {"perf_mon_freq", "0.2,0.4,0.2"},
          {"perf_mon_thread_dispatch", "20,100,0.2"},
          {"perf_mon_level", "0.8,0.7,0.6,0.5,0.4,0.3,0.2,0.1"}};
}

// Answers the key-lookup hook from `config` for the life of the scope.
class ScopedConfig {
 public:
  explicit ScopedConfig(ConfigMap config) : config_(std::move(config)) {
    // The lambda captures this, so the hook reads config_ of this object. A key missing from the
    // map is answered with an empty string.
    SetConfigValueHook([this](const std::string& key) {
      auto it = config_.find(key);
      return it == config_.end() ? std::string() : it->second;
    });
  }
  // Clearing the hook here keeps later lookups from reaching the destroyed config_.
  ~ScopedConfig() { SetConfigValueHook(nullptr); }

 private:
  const ConfigMap config_;
};

std::unique_ptr<VexoPerfMonitor> MakeMonitor(const ConfigMap& config) {
  // The hook is removed when `scoped` goes out of scope, before the monitor is returned. The tests
  // still see the configured values, so the monitor reads its keys while it is being constructed.
  ScopedConfig scoped(config);
  return std::make_unique<VexoPerfMonitor>();
}

// Stand-in for the video quality controller and the subscription manager:
// like them it moves the level to a thread of its own and returns at once.
class ThreadedProcessor : public VexoPerfProcessor {
 public:
  explicit ThreadedProcessor(ProcessorType type) : type_(type), thread_(Thread::Create()) {
    // The thread is started here so that onPerfLevelChanged can post to it from the very first
    // registration.
    thread_->Start();
  }
  // The thread is stopped in the body, before thread_ and levels_ are destroyed, because the
  // posted tasks capture this.
  ~ThreadedProcessor() override { thread_->Stop(); }

  ProcessorType GetProcessorType() override { return type_; }
  void onPerfLevelChanged(Level level) override {
    // Returns at once. levels_ is only written on the processor's thread, in posting order, so it
    // needs no lock.
    thread_->PostTask(RTC_FROM_HERE, [this, level] { levels_.push_back(level); });
  }
  // Everything posted so far, read on the processor's thread after the
  // posted levels (a synchronous call would overtake them).
  std::vector<Level> Levels() {
    std::vector<Level> copy;
    Event done;
    thread_->PostTask(RTC_FROM_HERE, [&] {
      copy = levels_;
      done.Set();
    });
    // Waits up to 10 s for the read to run; the copy then holds every level posted before this
    // call, in order.
    EXPECT_TRUE(done.Wait(10000));
    return copy;
  }

 private:
  const ProcessorType type_;
  std::unique_ptr<Thread> thread_;
  std::vector<Level> levels_;
};

// One row of the table. cpu, freq and dispatch_ms take kNone when that input is absent, and
// expected_level is checked after a single execute().
struct LevelCase {
  const char* name;
  float cpu;
  // Encode sample: st, width, height, elapsed; width 0 leaves it out.
  int32_t st, width, height;
  float encode_ms;
  float freq;
  float dispatch_ms;
  int32_t expected_level;
};

TEST(VexoPerfMonitorTest, LevelFromTheFourInputs) {
  // Passing kAbsent to an update call marks that input as absent, so it drops out of the weighted
  // mean. With no input present the level is 1, as nothing_present shows.
  const float kNone = VexoPerfMonitor::kAbsent;
  const LevelCase cases[] = {
      // Only CPU: s = (0.75 - 0.6) / 0.3 = 0.5, equal to the fifth threshold,
      // which therefore does not count.
      {"cpu_half_equals_threshold", 0.75f, 0, 0, 0, 0, kNone, kNone, 5},
      {"cpu_at_lower_bound", 0.6f, 0, 0, 0, 0, kNone, kNone, 1},
      {"cpu_above_upper_bound", 2.0f, 0, 0, 0, 0, kNone, kNone, 9},
      {"all_at_upper_bounds", 0.9f, 0, 250, 250, 8.0f, 0.4f, 100.0f, 9},
      {"all_at_lower_bounds", 0.6f, 0, 250, 250, 4.0f, 0.2f, 20.0f, 1},
      // 20 ms for 1280x720 counts as 5.0: s = 0.25 -> thresholds 0.1, 0.2.
      {"encode_normalised_by_frame_size", kNone, 0, 1280, 720, 20.0f, kNone, kNone, 3},
      {"encode_st_3_ignored", kNone, 3, 1280, 720, 20.0f, kNone, kNone, 1},
      {"encode_empty_frame_ignored", kNone, 0, 0, 720, 20.0f, kNone, kNone, 1},
      // Dispatch time truncated: 59.9 -> 59, s = 39/80 = 0.4875 -> level 5.
      {"dispatch_truncated", kNone, 0, 0, 0, 0, kNone, 59.9f, 5},
      // CPU at its top (s = 1, weight 0.4) and frequency at its bottom
      // (s = 0, weight 0.2): score 0.4 / 0.6 = 0.667 -> level 7.
      {"weights_renormalised_over_present_inputs", 0.9f, 0, 0, 0, 0, 0.2f, kNone, 7},
      {"nothing_present", kNone, 0, 0, 0, 0, kNone, kNone, 1},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh monitor, so neither inputs nor the previous level carry over between
    // rows.
    std::unique_ptr<VexoPerfMonitor> monitor = MakeMonitor(DefaultPerfConfig());
    monitor->updateSysCpu(c.cpu);
    // The sample is fed when either dimension is non-zero. encode_empty_frame_ignored (0 x 720)
    // therefore reaches the monitor, which drops it, and the level stays 1.
    if (c.width != 0 || c.height != 0) {
      monitor->updateEEMs(c.st, c.width, c.height, c.encode_ms);
    }
    monitor->updateCPUFDR(c.freq);
    monitor->updateThreadDispatchTimeMs(c.dispatch_ms);
    monitor->execute();
    EXPECT_EQ(monitor->level(), c.expected_level);
  }
}

TEST(VexoPerfMonitorTest, EncodeTimeKeepsTheLargestSampleUntilExecute) {
  std::unique_ptr<VexoPerfMonitor> monitor = MakeMonitor(DefaultPerfConfig());
  testing::ScopedEventCapture events;
  monitor->updateEEMs(1, 250, 250, 6.0f);
  monitor->updateEEMs(1, 250, 250, 8.0f);
  monitor->updateEEMs(1, 250, 250, 5.0f);
  // Three samples arrive before one execute. The report keeps 8, the largest, not the first (6) or
  // the last (5): s = (8 - 4) / (8 - 4) = 1, so the level is 9.
  monitor->execute();
  ASSERT_EQ(events.Events().size(), 1u);
  // Field 2 lists cpu|encode|freq|dispatch, and the inputs that were not fed print as -999 values.
  EXPECT_EQ(events.Events()[0].fields[2], "-999.000000|8.000000|-999.000000|-999");
  EXPECT_EQ(monitor->level(), 9);
}

TEST(VexoPerfMonitorTest, LevelChangeRaisesTheEventAndInputsAreForgotten) {
  std::unique_ptr<VexoPerfMonitor> monitor = MakeMonitor(DefaultPerfConfig());
  testing::ScopedEventCapture events;
  monitor->updateSysCpu(0.75f);
  // Dispatch 42.7 counts as 42: score (0.5 * 0.4 + 0.275 * 0.2) / 0.6 = 0.425.
  monitor->updateThreadDispatchTimeMs(42.7f);
  monitor->execute();
  ASSERT_EQ(events.Events().size(), 1u);
  const testing::CapturedEvent first = events.Events()[0];
  EXPECT_EQ(first.type, "rtcEvent");
  EXPECT_EQ(first.code, 0);
  // Field 1 carries the new level, 5. Field 2 carries the inputs, with the dispatch time printed
  // as the truncated integer 42.
  EXPECT_THAT(first.fields,
              ElementsAre("320018", "5", "0.750000|-999.000000|-999.000000|42", "1004"));

  // Nothing arrived since: level 1, a change, so reported.
  monitor->execute();
  ASSERT_EQ(events.Events().size(), 2u);
  EXPECT_EQ(events.Events()[1].fields[1], "1");
  EXPECT_EQ(monitor->level(), 1);
  // No change, no debug reporting: silent.
  monitor->execute();
  EXPECT_EQ(events.Events().size(), 2u);
}

// With perf_mon_report_debug true an event is raised on every execute(). Here that is twice at an
// unchanged level 1, which the default configuration would leave silent.
TEST(VexoPerfMonitorTest, DebugReportingRaisesEveryExecute) {
  ConfigMap config = DefaultPerfConfig();
  config["perf_mon_report_debug"] = "true";
  std::unique_ptr<VexoPerfMonitor> monitor = MakeMonitor(config);
  testing::ScopedEventCapture events;
  monitor->execute();
  monitor->execute();
  ASSERT_EQ(events.Events().size(), 2u);
  EXPECT_THAT(events.Events()[1].fields,
              ElementsAre("320018", "1", "-999.000000|-999.000000|-999.000000|-999", "1004"));
}

TEST(VexoPerfMonitorTest, DisabledMonitorDoesNothingButReset) {
  ConfigMap config = DefaultPerfConfig();
  config["perf_mon_enable"] = "yes";  // only "true" switches on
  std::unique_ptr<VexoPerfMonitor> monitor = MakeMonitor(config);
  EXPECT_FALSE(monitor->enabled());
  // A disabled monitor holds no thresholds.
  EXPECT_THAT(monitor->level_thresholds(), IsEmpty());
  testing::ScopedEventCapture events;
  ThreadedProcessor processor(VexoPerfProcessor::kMAS);
  // Registration sends nothing here, whereas an enabled monitor sends level 1 on registration (see
  // RegistrationRefusalsAndRemoval).
  monitor->addProcessor(&processor);
  monitor->updateSysCpu(2.0f);
  monitor->execute();
  // CPU 2.0 would give level 9 on an enabled monitor. Here the level stays 1, no event is raised,
  // and the processor hears nothing.
  EXPECT_EQ(monitor->level(), 1);
  EXPECT_THAT(events.Events(), IsEmpty());
  EXPECT_THAT(processor.Levels(), IsEmpty());
}

TEST(VexoPerfMonitorTest, ConfigurationErrors) {
  struct Case {
    const char* key;
    const char* value;
    const char* log;  // expected line ("" for none)
    size_t thresholds;
    int32_t level_at_cpu_2;  // level after a CPU input above its bound
  };
  const Case cases[] = {
      {"perf_mon_cpu", "0.6,0.9", "Invalid CPU config format", 0, 1},
      {"perf_mon_cpu", "0.6,abc,0.4", "Invalid CPU config format", 0, 1},
      {"perf_mon_enc_time", "4,8,0.2,1", "Invalid encode config format", 0, 1},
      {"perf_mon_freq", "", "Invalid frequency config format", 0, 1},
      // The fallback {10, 100, 0.2} is used and the thresholds still read.
      {"perf_mon_thread_dispatch", "x", "Invalid thread dispatch config format", 8, 9},
      {"perf_mon_level", "0.1,0.2,0.3", "Invalid level thresholds format", 0, 1},
      // Blanks are removed and empty items dropped.
      {"perf_mon_cpu", " 0.6, ,0.9 ,0.4,", "", 8, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    ConfigMap config = DefaultPerfConfig();
    config[c.key] = c.value;
    test::ScopedLogCapture log(LS_INFO);
    std::unique_ptr<VexoPerfMonitor> monitor = MakeMonitor(config);
    if (*c.log != '\0') {
      // SeverityOf gives the severity at which the named line was logged; each format error is
      // logged as an error.
      EXPECT_EQ(log.SeverityOf(c.log), LS_ERROR);
    } else {
      // Blanks and empty items are accepted, so no line containing "Invalid" is logged.
      EXPECT_EQ(log.Count("Invalid"), 0u);
    }
    // A format error in the CPU, encode, frequency or level key leaves no thresholds, and then
    // even CPU 2.0 yields level 1. A bad dispatch key falls back to its default triple and keeps
    // all eight thresholds, so CPU 2.0 gives 9.
    EXPECT_EQ(monitor->level_thresholds().size(), c.thresholds);
    monitor->updateSysCpu(2.0f);
    monitor->execute();
    EXPECT_EQ(monitor->level(), c.level_at_cpu_2);
  }

  ConfigMap config = DefaultPerfConfig();
  config["perf_mon_thread_dispatch"] = "bad";
  const std::unique_ptr<VexoPerfMonitor> fallback = MakeMonitor(config);
  // The fallback triple is read back directly. The thresholds, configured descending, come back
  // sorted ascending.
  EXPECT_EQ(fallback->thread_dispatch_triple().lower, 10.0);
  EXPECT_EQ(fallback->thread_dispatch_triple().upper, 100.0);
  EXPECT_EQ(fallback->thread_dispatch_triple().weight, 0.2);
  EXPECT_THAT(fallback->level_thresholds(), ElementsAre(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8));
}

TEST(VexoPerfMonitorTest, WeightSumWarning) {
  struct Case {
    const char* dispatch;
    bool warned;
  };
  // The other weights sum to 0.8.
  for (const Case& c : {Case{"20,100,0.1995", false}, Case{"20,100,0.198", true},
                        Case{"20,100,0.2", false}}) {
    SCOPED_TRACE(c.dispatch);
    ConfigMap config = DefaultPerfConfig();
    config["perf_mon_thread_dispatch"] = c.dispatch;
    test::ScopedLogCapture log(LS_INFO);
    // The monitor is discarded at once; only the log output of its construction matters.
    MakeMonitor(config);
    EXPECT_EQ(log.Contains("Weights sum is not 1.0: ", LS_WARNING), c.warned);
  }
}

TEST(VexoPerfMonitorTest, ProcessorsLearnTheLevelByType) {
  struct Case {
    const char* process_vqc;
    const char* process_sdk;
    bool vqc_told, sdk_told, mas_told;
  };
  // perf_process_vqc gates only the kVQC processor, while perf_process_sdk gates both kSDK and
  // kMAS.
  const Case cases[] = {
      {"true", "true", true, true, true},
      {"false", "true", false, true, true},
      {"true", "false", true, false, false},
      {"false", "false", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("vqc=") + c.process_vqc + " sdk=" + c.process_sdk);
    ConfigMap config = DefaultPerfConfig();
    config["perf_process_vqc"] = c.process_vqc;
    config["perf_process_sdk"] = c.process_sdk;
    std::unique_ptr<VexoPerfMonitor> monitor = MakeMonitor(config);
    ThreadedProcessor vqc(VexoPerfProcessor::kVQC);
    ThreadedProcessor sdk(VexoPerfProcessor::kSDK);
    ThreadedProcessor mas(VexoPerfProcessor::kMAS);
    for (ThreadedProcessor* p : {&vqc, &sdk, &mas}) monitor->addProcessor(p);
    monitor->updateSysCpu(0.75f);
    // CPU 0.75 gives s = 0.5. That equals the fifth threshold without exceeding it, so the new
    // level is 5.
    monitor->execute();
    // Registration gives level 1, the change level 5.
    const std::vector<int32_t> told = {1, 5};
    EXPECT_EQ(vqc.Levels(), c.vqc_told ? told : std::vector<int32_t>());
    EXPECT_EQ(sdk.Levels(), c.sdk_told ? told : std::vector<int32_t>());
    EXPECT_EQ(mas.Levels(), c.mas_told ? told : std::vector<int32_t>());
  }
}

TEST(VexoPerfMonitorTest, RegistrationRefusalsAndRemoval) {
  std::unique_ptr<VexoPerfMonitor> monitor = MakeMonitor(DefaultPerfConfig());
  test::ScopedLogCapture log(LS_INFO);
  ThreadedProcessor mas(VexoPerfProcessor::kMAS);
  monitor->addProcessor(nullptr);
  EXPECT_TRUE(log.Contains("addProcessor processor == null"));
  monitor->addProcessor(&mas);
  // The second registration of the same processor is refused and logged, so the processor receives
  // level 1 only once.
  monitor->addProcessor(&mas);
  EXPECT_TRUE(log.Contains("addProcessor has find processor:"));
  EXPECT_THAT(mas.Levels(), ElementsAre(1));

  monitor->updateSysCpu(2.0f);
  monitor->execute();
  // Level 9 arrives after the single registration level, and only because CPU 2.0 changed it.
  EXPECT_THAT(mas.Levels(), ElementsAre(1, 9));

  monitor->removeProcessor(&mas);
  // The first removal takes effect, so the second one logs that the processor was not found.
  monitor->removeProcessor(&mas);
  EXPECT_TRUE(log.Contains("removeProcessor not find processor:"));
  monitor->removeProcessor(nullptr);
  EXPECT_TRUE(log.Contains("removeProcessor processor == null"));
  monitor->execute();  // back to 1, but nobody listens any more
  EXPECT_EQ(monitor->level(), 1);
  EXPECT_THAT(mas.Levels(), ElementsAre(1, 9));
}

TEST(VexoPerfMonitorTest, ResetForgetsInputsAndLevel) {
  std::unique_ptr<VexoPerfMonitor> monitor = MakeMonitor(DefaultPerfConfig());
  monitor->updateSysCpu(2.0f);
  monitor->execute();
  ASSERT_EQ(monitor->level(), 9);
  // This input arrives after the last execute; reset() discards it, so the next execute finds
  // nothing and computes level 1.
  monitor->updateSysCpu(2.0f);
  monitor->reset();
  // reset() puts the level back to 1 at once, without needing an execute.
  EXPECT_EQ(monitor->level(), 1);
  testing::ScopedEventCapture events;
  monitor->execute();
  EXPECT_EQ(monitor->level(), 1);
  EXPECT_THAT(events.Events(), IsEmpty());  // unchanged at 1
}

}  // namespace
}  // namespace rtc
