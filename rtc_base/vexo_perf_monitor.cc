/*
 * Keeps two process-wide load monitors built on first use. NetworkRateStats keeps, for each
 * direction and packet type, a deque of timestamped byte counts in a SlidingWindowRate, plus a
 * running total; readers prune old samples and turn the sum into a rate. VexoPerfMonitor gathers
 * inputs in atomics from any thread until execute() weighs them against configured triples. It
 * then maps the score onto sorted thresholds to get a level, notifies registered processors under
 * the processor lock and clears the inputs for the next round.
 */
#include "rtc_base/vexo_perf_monitor.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>

#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

namespace rtc {
namespace {

// Rates are reported in units of 1024 bytes per second.
constexpr int64_t kRateScale = 1024;
constexpr int32_t kSctpPacketType = 10;
constexpr int32_t kLastNamedPacketType = 13;

}  // namespace

const char* PacketTypeName(int32_t packet_type) {
  static const char* const kNames[] = {
      "AudioRTP", "AudioRTX", "AudioFEC", "VideoRTP", "VideoRTX", "VideoFEC", "DataRtp",
      "Rtcp",     "Stun",     "Dtls",     "Sctp",     "Padding",  "Detect",   "Icmp",
  };
  // The table has 14 entries, so 0 to 13 are the only valid indexes.
  if (packet_type < 0 || packet_type > kLastNamedPacketType) {
    return "Unknown";
  }
  return kNames[packet_type];
}

SlidingWindowRate::SlidingWindowRate(int64_t window_ms) : window_ms_(window_ms) {}

void SlidingWindowRate::AddSample(int64_t now_ms, int64_t bytes) {
  samples_.push_back({now_ms, bytes});
  sum_bytes_ += bytes;
  ++sample_count_;
  EraseOld(now_ms);
}

double SlidingWindowRate::Rate(int64_t now_ms, int64_t scale) {
  EraseOld(now_ms);
  if (window_ms_ == 0 || scale == 0) {
    return 0.0;
  }
  // Two decimals kept by scaling by 100 before the integer division.
  const int64_t hundredths = (sum_bytes_ * 100000) / (window_ms_ * scale);
  return static_cast<float>(hundredths) / 100.0;
}

void SlidingWindowRate::EraseOld(int64_t now_ms) {
  // A sample survives while time + window >= now: with a 1000 ms window, a sample at 0 still
  // counts at 1000 and is dropped at 1001. Popping only from the front relies on samples being
  // added in time order.
  while (!samples_.empty() && samples_.front().time_ms + window_ms_ < now_ms) {
    sum_bytes_ -= samples_.front().bytes;
    --sample_count_;
    samples_.pop_front();
  }
}

// Double-checked creation: the acquire load is the lock-free fast path, the relaxed recheck under
// the mutex stops a second construction, and the release store publishes the built object to later
// acquire loads.
NetworkRateStats* NetworkRateStats::GetInstance() {
  static std::atomic<NetworkRateStats*> instance{nullptr};
  static std::mutex mutex;
  NetworkRateStats* stats = instance.load(std::memory_order_acquire);
  if (stats == nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    stats = instance.load(std::memory_order_relaxed);
    if (stats == nullptr) {
      stats = new NetworkRateStats();
      instance.store(stats, std::memory_order_release);
    }
  }
  return stats;
}

NetworkRateStats::NetworkRateStats(const MonotonicClock* clock) : clock_(clock) {
  for (int32_t type = 0; type <= kLastNamedPacketType; ++type) {
    if (type == kSctpPacketType) {
      continue;
    }
    // Type 10 is skipped here; AddPacket creates its window on its first packet.
    recv_.windows.emplace(type, SlidingWindowRate(kWindowMs));
    send_.windows.emplace(type, SlidingWindowRate(kWindowMs));
  }
}

void NetworkRateStats::OnPacketReceived(int32_t packet_type, int64_t bytes) {
  AddPacket(&recv_, packet_type, bytes);
}

void NetworkRateStats::OnPacketSent(int32_t packet_type, int64_t bytes) {
  AddPacket(&send_, packet_type, bytes);
}

NetworkRateStats::Rates NetworkRateStats::GetRecvRates() {
  return Snapshot(&recv_);
}

NetworkRateStats::Rates NetworkRateStats::GetSendRates() {
  return Snapshot(&send_);
}

void NetworkRateStats::AddPacket(Side* side, int32_t packet_type, int64_t bytes) {
  std::lock_guard<std::mutex> lock(side->mutex);
  // The clock is read under the side's lock, so with a monotonic clock each deque stays in time
  // order, which EraseOld depends on.
  const int64_t now_ms = clock_->NowMillis();
  // try_emplace builds a window of kWindowMs only when the type has none, so unknown types are
  // counted too.
  auto it = side->windows.try_emplace(packet_type, kWindowMs).first;
  it->second.AddSample(now_ms, bytes);
  side->total.AddSample(now_ms, bytes);
}

NetworkRateStats::Rates NetworkRateStats::Snapshot(Side* side) {
  Rates rates;
  std::lock_guard<std::mutex> lock(side->mutex);
  // One timestamp for every window keeps the per-type rates and the total of a snapshot
  // comparable.
  const int64_t now_ms = clock_->NowMillis();
  for (auto& entry : side->windows) {
    rates.by_type.emplace(entry.first, entry.second.Rate(now_ms, kRateScale));
  }
  rates.total = side->total.Rate(now_ms, kRateScale);
  return rates;
}

std::string NetworkRateStats::RatesToString(const Rates& rates) {
  std::string text;
  char number[64];
  for (const auto& entry : rates.by_type) {
    // The rate times 8 turns 1024-byte units into the printed figure, so 125.00 prints as
    // "1000.00kbps". Map order lists types ascending.
    snprintf(number, sizeof(number), "%.2f", entry.second * 8);
    text += " ";
    text += PacketTypeName(entry.first);
    text += ":";
    text += number;
    text += "kbps";
  }
  snprintf(number, sizeof(number), "%.2f", rates.total * 8);
  text += " total:";
  text += number;
  text += "kbps";
  return text;
}

namespace {

bool IsAbsent(double value) {
  // Inputs are floats compared in double, so a tolerance is used around the kAbsent marker.
  return fabs(value - VexoPerfMonitor::kAbsent) < 0.0001;
}

// The items of a comma-separated list up to the first one that is not a
// number.
std::vector<double> ReadDoubleList(const char* key) {
  std::vector<std::string> items;
  SplitNonEmptyWithoutSpaces(GetConfigValue(key), ",", &items);
  std::vector<double> values;
  for (const std::string& item : items) {
    double value = 0.0;
    // Parsing stops at the first non-number, so "1,2,x,3" yields two values and then fails the
    // size checks of LoadConfig.
    if (!vexo_config::ParseDouble(item, &value)) break;
    values.push_back(value);
  }
  return values;
}

bool ToTriple(const std::vector<double>& values, VexoPerfMonitor::PerfInputTriple* triple) {
  if (values.size() != 3) return false;
  *triple = {values[0], values[1], values[2]};
  return true;
}

std::string FormatInputs(float cpu, float ee, float fdr, int64_t tdt) {
  char text[160];
  snprintf(text, sizeof(text), "%f|%f|%f|%lld", cpu, ee, fdr, static_cast<long long>(tdt));
  return text;
}

}  // namespace

VexoPerfMonitor* VexoPerfMonitor::GetInstance() {
  static std::atomic<VexoPerfMonitor*> instance{nullptr};
  static std::mutex mutex;
  VexoPerfMonitor* monitor = instance.load(std::memory_order_acquire);
  if (monitor == nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    monitor = instance.load(std::memory_order_relaxed);
    if (monitor == nullptr) {
      monitor = new VexoPerfMonitor();
      instance.store(monitor, std::memory_order_release);
    }
  }
  return monitor;
}

VexoPerfMonitor::VexoPerfMonitor() {
  // Each flag is set only by the exact text "true".
  enabled_ = GetConfigValue("perf_mon_enable") == "true";
  process_vqc_ = GetConfigValue("perf_process_vqc") == "true";
  process_sdk_ = GetConfigValue("perf_process_sdk") == "true";
  report_debug_ = GetConfigValue("perf_mon_report_debug") == "true";
  if (enabled_) LoadConfig();
}

VexoPerfMonitor::~VexoPerfMonitor() = default;

void VexoPerfMonitor::LoadConfig() {
  const std::vector<double> cpu = ReadDoubleList("perf_mon_cpu");
  const std::vector<double> enc_time = ReadDoubleList("perf_mon_enc_time");
  const std::vector<double> freq = ReadDoubleList("perf_mon_freq");
  const std::vector<double> dispatch = ReadDoubleList("perf_mon_thread_dispatch");
  std::vector<double> levels = ReadDoubleList("perf_mon_level");

  // Each triple is assigned as it parses, so an early return keeps the triples already read and
  // leaves the rest, and the thresholds, at their defaults. With no thresholds, execute always
  // yields level 1.
  if (!ToTriple(cpu, &cpu_)) {
    RTC_LOG(LS_ERROR) << "Invalid CPU config format";
    return;
  }
  if (!ToTriple(enc_time, &enc_time_)) {
    RTC_LOG(LS_ERROR) << "Invalid encode config format";
    return;
  }
  if (!ToTriple(freq, &freq_)) {
    RTC_LOG(LS_ERROR) << "Invalid frequency config format";
    return;
  }
  if (!ToTriple(dispatch, &thread_dispatch_)) {
    RTC_LOG(LS_ERROR) << "Invalid thread dispatch config format";
    // Only the dispatch triple has a fallback; the others abort loading.
    thread_dispatch_ = {10.0, 100.0, 0.2};
  }
  // Eight sorted thresholds split the score into nine levels, 1 to 9.
  if (levels.size() != 8) {
    RTC_LOG(LS_ERROR) << "Invalid level thresholds format";
    return;
  }
  std::sort(levels.begin(), levels.end());
  level_thresholds_ = levels;
  const double sum = cpu_.weight + enc_time_.weight + freq_.weight + thread_dispatch_.weight;
  // A sum other than 1 is only logged; execute divides each weight by the weights actually
  // present.
  if (fabs(sum - 1.0) > 0.001) {
    RTC_LOG(LS_WARNING) << "Weights sum is not 1.0: " << sum;
  }
}

void VexoPerfMonitor::StoreInput(std::atomic<float>* input, float value) {
  input->store(value);
}

void VexoPerfMonitor::updateSysCpu(float value) {
  if (!enabled_ || suspended_.load()) return;
  RTC_LOG(LS_INFO) << "[VPM] updateSysCpu:" << value;
  StoreInput(&sys_cpu_, value);
}

void VexoPerfMonitor::updateCPUFDR(float value) {
  if (!enabled_ || suspended_.load()) return;
  RTC_LOG(LS_INFO) << "[VPM] updateCPUFDR:" << value;
  StoreInput(&cpu_fdr_, value);
}

void VexoPerfMonitor::updateThreadDispatchTimeMs(float value) {
  if (!enabled_ || suspended_.load()) return;
  RTC_LOG(LS_INFO) << "[VPM] updateThreadDispatchTimeMs:" << value;
  StoreInput(&cur_tdt_ms_, value);
}

void VexoPerfMonitor::updateEEMs(int32_t st, int32_t width, int32_t height, float elapsed_ms) {
  if (!enabled_ || suspended_.load()) return;
  RTC_LOG(LS_INFO) << "[VPM] updateEEMs:" << elapsed_ms << " w:" << width << " h:" << height
                   << " st:" << st;
  // The divisor scales elapsed time to frame size: 1280x720 gives 2000 / 500 = 4, so 20 ms becomes
  // 5.
  if (st == 3 || width < 1 || height < 1) return;
  const float normalised = static_cast<float>(
      elapsed_ms / ((static_cast<int64_t>(width) + static_cast<int64_t>(height)) / 500.0));
  float stored = max_ee_ms_.load();
  // compare_exchange_weak reloads `stored` on failure, so the loop retries until the larger value
  // is in place or another thread stored a larger one. Because kAbsent is negative, the first
  // sample of a round always wins.
  while (normalised > stored && !max_ee_ms_.compare_exchange_weak(stored, normalised)) {
  }
}

void VexoPerfMonitor::execute() {
  if (!enabled_) return;
  const float cpu = sys_cpu_.load();
  const float ee = max_ee_ms_.load();
  const float fdr = cpu_fdr_.load();
  // Dispatch time is truncated to whole milliseconds. kAbsent becomes -999, which still reads as
  // absent.
  const int64_t tdt = static_cast<int64_t>(cur_tdt_ms_.load());

  struct Input {
    double value;
    const PerfInputTriple* triple;
  };
  const Input inputs[] = {{cpu, &cpu_},
                          {ee, &enc_time_},
                          {fdr, &freq_},
                          {static_cast<double>(tdt), &thread_dispatch_}};
  double total_weight = 0.0;
  for (const Input& input : inputs) {
    // Only inputs that arrived count toward the normaliser, so missing inputs reweight the rest
    // instead of scoring zero.
    if (!IsAbsent(input.value)) total_weight += input.triple->weight;
  }
  int32_t new_level = 1;
  if (total_weight > 0.0) {
    double score = 0.0;
    for (const Input& input : inputs) {
      if (IsAbsent(input.value)) continue;
      const PerfInputTriple& t = *input.triple;
      double s = 0.0;
      // A triple with upper <= lower adds 0 to the score, but its weight still counts in
      // total_weight.
      if (t.upper > t.lower) {
        // Example: triple {0.3, 0.9, 0.5} with cpu 0.6 gives s = 0.5. If cpu is the only input,
        // its share is 0.5 / 0.5 = 1, so the score is 0.5.
        s = (std::min(std::max(input.value, t.lower), t.upper) - t.lower) / (t.upper - t.lower);
      }
      score += s * (t.weight / total_weight);
    }
    score = std::min(std::max(score, 0.0), 1.0);
    for (double threshold : level_thresholds_) {
      // The level is 1 plus the count of thresholds strictly below the score. With thresholds 0.1
      // to 0.8, a score of 0.5 passes 0.1 to 0.4 and gives level 5.
      if (!(threshold < score)) break;
      ++new_level;
    }
  }

  const int32_t old_level = level_.load();
  RTC_LOG(LS_INFO) << "[VPM] execute sysCpu:" << cpu << " maxEEMs:" << ee << " cpuFDR:" << fdr
                   << " curTDTMs:" << tdt << " level:" << old_level << " > " << new_level;
  bool report = report_debug_;
  if (new_level != old_level) {
    // The store and the notifications share the processor lock, so addProcessor hands out either
    // the old level before this or the new one after.
    std::lock_guard<std::mutex> lock(processors_mutex_);
    level_.store(new_level);
    for (VexoPerfProcessor* processor : processors_) notifyProcessor(processor, new_level);
    report = true;
  }
  if (report) {
    std::vector<std::string> fields = {"320018", std::to_string(new_level),
                                       FormatInputs(cpu, ee, fdr, tdt), "1004"};
    PostRtcEvent("rtcEvent", 0, fields);
  }
  // Clearing the inputs makes each judgement use only values that arrive after this call.
  sys_cpu_.store(kAbsent);
  max_ee_ms_.store(kAbsent);
  cpu_fdr_.store(kAbsent);
  cur_tdt_ms_.store(kAbsent);
}

void VexoPerfMonitor::reset() {
  RTC_LOG(LS_INFO) << "[VPM] reset";
  sys_cpu_.store(kAbsent);
  max_ee_ms_.store(kAbsent);
  cpu_fdr_.store(kAbsent);
  cur_tdt_ms_.store(kAbsent);
  // Processors are not told of this return to level 1.
  level_.store(1);
}

void VexoPerfMonitor::addProcessor(VexoPerfProcessor* processor) {
  if (!enabled_) return;
  if (processor == nullptr) {
    RTC_LOG(LS_INFO) << "addProcessor processor == null";
    return;
  }
  std::lock_guard<std::mutex> lock(processors_mutex_);
  // Duplicates are ignored, so a processor is notified at most once per change.
  if (std::find(processors_.begin(), processors_.end(), processor) != processors_.end()) {
    RTC_LOG(LS_INFO) << "addProcessor has find processor:" << static_cast<const void*>(processor);
    return;
  }
  processors_.push_back(processor);
  RTC_LOG(LS_INFO) << "addProcessor:" << static_cast<const void*>(processor);
  // The level is read under the same lock as execute's change, so a new processor starts in step.
  notifyProcessor(processor, level_.load());
}

void VexoPerfMonitor::removeProcessor(VexoPerfProcessor* processor) {
  if (!enabled_) return;
  if (processor == nullptr) {
    RTC_LOG(LS_INFO) << "removeProcessor processor == null";
    return;
  }
  std::lock_guard<std::mutex> lock(processors_mutex_);
  auto it = std::find(processors_.begin(), processors_.end(), processor);
  if (it == processors_.end()) {
    RTC_LOG(LS_INFO) << "removeProcessor not find processor:"
                     << static_cast<const void*>(processor);
    return;
  }
  processors_.erase(it);
  RTC_LOG(LS_INFO) << "removeProcessor:" << static_cast<const void*>(processor);
}

void VexoPerfMonitor::notifyProcessor(VexoPerfProcessor* processor,
                                      VexoPerfProcessor::Level level) {
  const VexoPerfProcessor::ProcessorType type = processor->GetProcessorType();
  // A kVQC processor is notified only with process_vqc_. Otherwise it reaches the checks below but
  // matches neither kSDK nor kMAS, so it is never called.
  if (process_vqc_ && type == VexoPerfProcessor::kVQC) {
    RTC_LOG(LS_INFO) << "[VPM][VQC] notifykVQCProcess:" << static_cast<const void*>(processor)
                     << " level:" << level;
    processor->onPerfLevelChanged(level);
    return;
  }
  // Both kSDK and kMAS processors are gated by process_sdk_.
  if (!process_sdk_) return;
  if (type == VexoPerfProcessor::kSDK) {
    RTC_LOG(LS_INFO) << "[VPM] notifySDKProcess:" << static_cast<const void*>(processor)
                     << " level:" << level;
    processor->onPerfLevelChanged(level);
  } else if (type == VexoPerfProcessor::kMAS) {
    RTC_LOG(LS_INFO) << "[VPM][MAS] notifySDKProcess:" << static_cast<const void*>(processor)
                     << " level:" << level;
    processor->onPerfLevelChanged(level);
  }
}

}  // namespace rtc
