// Two process-wide monitors of the media stack's load.
//
// rtc::VexoPerfMonitor turns four measurements of device load (system CPU,
// encode time, CPU frequency, thread dispatch time) into a level from 1
// (light) to 9 (heavy), tells the registered rtc::VexoPerfProcessor objects
// when it changes and raises the change as event 320018:
//
//   rtc::VexoPerfMonitor* monitor = rtc::VexoPerfMonitor::GetInstance();
//   monitor->addProcessor(&quality_controller);   // told the level at once
//   monitor->updateSysCpu(0.75f);                 // statistics tick
//   monitor->execute();                           // judges, notifies, reports
//
// rtc::NetworkRateStats counts traffic by packet type, for sending and
// receiving, each over a one-second sliding window.
//
// Receive paths add every packet they get, send paths every packet they hand
// to a socket; a port reads both sides now and then and logs them:
//
//   rtc::NetworkRateStats* stats = rtc::NetworkRateStats::GetInstance();
//   stats->OnPacketReceived(rtc::kPacketTypeAudioRtp, packet.size());
//   ...
//   RTC_LOG(LS_INFO) << "[RecvRate] "
//                    << rtc::NetworkRateStats::RatesToString(stats->GetRecvRates());
//   // " AudioRTP:1000.00kbps ... total:1000.00kbps"
//
// Rates are in units of 1024 bytes per second, truncated to two decimals; the
// text shows them multiplied by 8 ("kbps").
#ifndef RTC_BASE_VEXO_PERF_MONITOR_H_
#define RTC_BASE_VEXO_PERF_MONITOR_H_

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/monotonic_clock.h"

namespace rtc {

// "AudioRTP", "AudioRTX", ... "Icmp" for the packet types 0 to 13 (see
// rtc::PacketType); "Unknown" for any other value.
const char* PacketTypeName(int32_t packet_type);

// Bytes seen over the last `window_ms`. A sample exactly one window old still
// counts.
class SlidingWindowRate {
 public:
  explicit SlidingWindowRate(int64_t window_ms);

  void AddSample(int64_t now_ms, int64_t bytes);

  // Bytes per second over the window in units of `scale` bytes, truncated to
  // two decimals. 0 for a zero window.
  double Rate(int64_t now_ms, int64_t scale);

  int64_t sum_bytes() const { return sum_bytes_; }
  int32_t sample_count() const { return sample_count_; }

 private:
  struct Sample {
    int64_t time_ms;
    int64_t bytes;
  };

  void EraseOld(int64_t now_ms);

  std::deque<Sample> samples_;
  const int64_t window_ms_;
  int64_t sum_bytes_ = 0;
  int32_t sample_count_ = 0;
};

class NetworkRateStats {
 public:
  // A snapshot of one side, in units of 1024 bytes per second.
  struct Rates {
    std::map<int32_t, double> by_type;
    double total = 0.0;
  };

  static constexpr int64_t kWindowMs = 1000;

  // The process-wide instance; built on first use, never destroyed.
  static NetworkRateStats* GetInstance();

  // Both sides start with a window for every named type but 10 ("Sctp"),
  // whose window appears with its first packet.
  explicit NetworkRateStats(const MonotonicClock* clock = MonotonicClock::System());
  NetworkRateStats(const NetworkRateStats&) = delete;
  NetworkRateStats& operator=(const NetworkRateStats&) = delete;

  // Any thread. A type without a window gets one.
  void OnPacketReceived(int32_t packet_type, int64_t bytes);
  void OnPacketSent(int32_t packet_type, int64_t bytes);

  // Any thread; consistent within the side.
  Rates GetRecvRates();
  Rates GetSendRates();

  // " <name>:<rate*8>kbps" per type in ascending order, then
  // " total:<total*8>kbps"; numbers with two decimals.
  static std::string RatesToString(const Rates& rates);

 private:
  struct Side {
    std::mutex mutex;
    std::map<int32_t, SlidingWindowRate> windows;
    SlidingWindowRate total{kWindowMs};
  };

  void AddPacket(Side* side, int32_t packet_type, int64_t bytes);
  Rates Snapshot(Side* side);

  const MonotonicClock* const clock_;
  Side recv_;
  Side send_;
};

// A component that lowers or raises its work with the device-load level. It
// is called on the thread that runs VexoPerfMonitor::execute or addProcessor,
// with the monitor's processor lock held: implementations move the work to
// their own thread and must not add or remove processors from the call.
class VexoPerfProcessor {
 public:
  enum ProcessorType : int32_t {
    kVQC = 0,  // video quality controller
    kSDK = 1,
    kMAS = 2,  // multi-stream adaptive subscription
  };
  // 1 (lightest load) to 9 (heaviest).
  using Level = int32_t;

  virtual ~VexoPerfProcessor() = default;
  virtual ProcessorType GetProcessorType() = 0;
  virtual void onPerfLevelChanged(Level level) = 0;
};

class VexoPerfMonitor {
 public:
  // How one input maps onto the score: clamped to [lower, upper], scaled to
  // [0, 1] and weighted.
  struct PerfInputTriple {
    double lower = 0.0;
    double upper = 0.0;
    double weight = 0.0;
  };

  // Marks an input that has not arrived since the last judgement.
  static constexpr float kAbsent = -999.0f;

  // The process monitor, built on first use from the configuration answers
  // of the key-lookup hook; never destroyed.
  static VexoPerfMonitor* GetInstance();

  // Reads "perf_mon_enable", "perf_process_vqc", "perf_process_sdk",
  // "perf_mon_report_debug" and, when enabled, the four input triples and the
  // level thresholds through the key-lookup hook. Tests build their own.
  VexoPerfMonitor();
  virtual ~VexoPerfMonitor();
  VexoPerfMonitor(const VexoPerfMonitor&) = delete;
  VexoPerfMonitor& operator=(const VexoPerfMonitor&) = delete;

  // Any thread; ignored while disabled or suspended.
  void updateSysCpu(float value);
  void updateCPUFDR(float value);
  void updateThreadDispatchTimeMs(float value);
  // One encode of a width x height frame; keeps the largest normalised time
  // (elapsed / ((width + height) / 500)) since the last judgement. st 3 and
  // empty frames are ignored.
  void updateEEMs(int32_t st, int32_t width, int32_t height, float elapsed_ms);

  // Judges the inputs that arrived since the previous call, notifies the
  // processors when the level changed, raises the event and forgets the
  // inputs. One thread at a time.
  void execute();
  // Forgets the inputs and returns to level 1 (even while disabled).
  void reset();

  // Registration; a processor is given the current level when added.
  void addProcessor(VexoPerfProcessor* processor);
  void removeProcessor(VexoPerfProcessor* processor);

  int32_t level() const { return level_.load(); }
  bool enabled() const { return enabled_; }
  const std::vector<double>& level_thresholds() const { return level_thresholds_; }
  const PerfInputTriple& cpu_triple() const { return cpu_; }
  const PerfInputTriple& enc_time_triple() const { return enc_time_; }
  const PerfInputTriple& freq_triple() const { return freq_; }
  const PerfInputTriple& thread_dispatch_triple() const { return thread_dispatch_; }

 private:
  void LoadConfig();
  void notifyProcessor(VexoPerfProcessor* processor, VexoPerfProcessor::Level level);
  static void StoreInput(std::atomic<float>* input, float value);

  bool enabled_ = false;
  bool process_vqc_ = false;
  bool process_sdk_ = false;
  bool report_debug_ = false;
  PerfInputTriple cpu_;
  PerfInputTriple enc_time_;
  PerfInputTriple freq_;
  PerfInputTriple thread_dispatch_;
  std::vector<double> level_thresholds_;
  std::vector<VexoPerfProcessor*> processors_;
  std::mutex processors_mutex_;
  std::atomic<float> sys_cpu_{kAbsent};
  std::atomic<float> max_ee_ms_{kAbsent};
  std::atomic<float> cpu_fdr_{kAbsent};
  std::atomic<float> cur_tdt_ms_{kAbsent};
  std::atomic<int32_t> level_{1};
  std::atomic<bool> suspended_{false};
};

}  // namespace rtc

#endif  // RTC_BASE_VEXO_PERF_MONITOR_H_
