/*
 * Collects round-trip-time reports, smooths them once a second on a process thread and hands the
 * smoothed and the largest RTT to registered observers. It also derives receive loss from
 * transport-wide sequence numbers and send loss from counted deltas; GetQosStats reads and resets
 * these figures. reports_mutex_ guards reports and timing, avg_rtt_mutex_ the smoothed and
 * lifetime RTT, loss_mutex_ the loss counters and window, and a fourth mutex the loss observer.
 * Where locks nest, reports_mutex_ is taken before avg_rtt_mutex_. Two QoE traces render the
 * receive window and send counts as text.
 */
#include "video/call_stats.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/logging.h"
#include "rtc_base/strings/string_builder.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_qoe_trace_monitor.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

constexpr int64_t kProcessIntervalMs = 1000;
// Process discards reports older than 1.5 seconds, so a silent source stops shaping the average.
constexpr int64_t kRttTimeoutMs = 1500;
// New average = 0.7 × old + 0.3 × mean of live reports; for example old 100 and mean 200 give 130.
constexpr float kRttPreviousWeight = 0.7f;
constexpr float kRttNewWeight = 0.3f;
// The lifetime average goes to the histogram only after at least 10 seconds since the first RTT.
constexpr int64_t kMinRttHistogramLifetimeMs = 10000;
// Window of received transport-wide numbers shown by the receive trace.
constexpr int64_t kMaxSequenceWindowSpan = 1001;
// A receive loss figure per this many sequence numbers.
constexpr uint32_t kMinRecvExpected = 200;
// A receive loss figure older than 5 seconds is returned once more by GetQosStats and then
// cleared.
constexpr int64_t kRecvLossMaxAgeMs = 5000;
// Fewer expected send packets give no meaningful loss share.
constexpr uint64_t kMinSendExpected = 51;

// a is newer than b; at exactly half the number space the larger is newer.
bool IsNewer(uint16_t a, uint16_t b) {
  // The difference wraps modulo 65536: IsNewer(2, 65535) gives 3 and is true, while IsNewer(65535,
  // 2) gives 65533 and is false. At exactly 0x8000 the tie goes to the larger value, so exactly
  // one direction is newer.
  const uint16_t diff = static_cast<uint16_t>(a - b);
  if (diff == 0x8000) return a > b;
  return a != b && diff < 0x8000;
}

// Takes the module off its process thread for the life of the scope, so that
// the observer list can change while Process cannot run.
class TemporaryDeregistration {
 public:
  TemporaryDeregistration(Module* module, ProcessThread* process_thread, bool attached)
      : module_(module), process_thread_(attached ? process_thread : nullptr) {
    // Only an attached module is taken off; the destructor puts it back, so the observer list
    // changes while Process cannot run.
    if (process_thread_) process_thread_->DeRegisterModule(module_);
  }
  ~TemporaryDeregistration() {
    if (process_thread_) {
      process_thread_->RegisterModule(
          module_, rtc::Location("~TemporaryDeregistration", "../../video/call_stats.cc:83"));
    }
  }

 private:
  Module* const module_;
  ProcessThread* const process_thread_;
};

}  // namespace

CallStats::CallStats(Clock* clock, ProcessThread* process_thread)
    : clock_(clock), process_thread_(process_thread), last_process_time_ms_(clock->NowMs()) {
  rtc::Thread* queue = rtc::Thread::Current();
  receive_trace_ = std::make_unique<rtc::QoETrace>(
      rtc::QoETrace::kNetWork, [this] { return ReceiveTraceText(); }, queue);
  send_trace_ = std::make_unique<rtc::QoETrace>(
      rtc::QoETrace::kNetWork, [this] { return SendTraceText(); }, queue);
}

CallStats::~CallStats() {
  // The lifetime average is recorded only when LifetimeAverageRttMs yields a value, i.e. at least
  // one average over 10 seconds or more.
  if (absl::optional<int> average = LifetimeAverageRttMs()) {
    if (MetricsHistogram* histogram =
            GetCountsHistogram("VRTC.Video.AverageRoundTripTimeInMilliseconds", 1, 10000, 50)) {
      histogram->Add(*average);
    }
  }
  // The traces are reset explicitly so their text callbacks, which read this object, are gone
  // before the destructor ends.
  receive_trace_.reset();
  send_trace_.reset();
}

absl::optional<int> CallStats::LifetimeAverageRttMs() const {
  std::lock_guard<std::mutex> lock(avg_rtt_mutex_);
  if (time_of_first_rtt_ms_ == -1 || num_avg_rtt_ < 1) return absl::nullopt;
  if (clock_->NowMs() - time_of_first_rtt_ms_ < kMinRttHistogramLifetimeMs) return absl::nullopt;
  // Rounds the mean to the nearest integer: a sum of 251 over 2 runs gives (251 + 1) / 2 = 126.
  return static_cast<int>((sum_avg_rtt_ms_ + num_avg_rtt_ / 2) / num_avg_rtt_);
}

int64_t CallStats::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(reports_mutex_);
  // OnRttUpdate pulls the last process time back, so this can go to zero or below, meaning run
  // now.
  return last_process_time_ms_ + kProcessIntervalMs - clock_->NowMs();
}

void CallStats::Process() {
  const int64_t now = clock_->NowMs();
  int64_t max_rtt = -1;
  int64_t average;
  {
    std::lock_guard<std::mutex> lock(reports_mutex_);
    last_process_time_ms_ = now;
    reports_.remove_if([now](const RttReport& r) { return now - r.time_ms > kRttTimeoutMs; });
    int64_t sum = 0;
    for (const RttReport& report : reports_) {
      max_rtt = std::max(max_rtt, report.rtt_ms);
      sum += report.rtt_ms;
    }
    std::lock_guard<std::mutex> avg_lock(avg_rtt_mutex_);
    if (reports_.empty()) {
      average = -1;
    } else {
      const int64_t mean = sum / static_cast<int64_t>(reports_.size());
      // The first average after none, or after a gap with no reports, takes the plain mean; later
      // ones blend it with the previous value.
      average = avg_rtt_ms_ == -1
                    ? mean
                    : static_cast<int64_t>(static_cast<float>(avg_rtt_ms_) * kRttPreviousWeight +
                                           static_cast<float>(mean) * kRttNewWeight);
    }
    avg_rtt_ms_ = average;
    max_rtt_ms_ = max_rtt;
    // Only runs with at least one live report count toward the lifetime average. With none, both
    // values become -1 and observers are not called.
    if (max_rtt >= 0) {
      sum_avg_rtt_ms_ += average;
      ++num_avg_rtt_;
    }
  }
  if (max_rtt < 0) return;
  // observers_ is read without a lock; Register and Deregister change it only while this module is
  // off the process thread.
  for (CallStatsObserver* observer : observers_) observer->OnRttUpdate(average, max_rtt);
}

void CallStats::ProcessThreadAttached(ProcessThread* process_thread) {
  process_thread_attached_ = process_thread != nullptr;
}

void CallStats::RegisterStatsObserver(CallStatsObserver* observer) {
  // Registering the same observer twice keeps one entry.
  TemporaryDeregistration deregister(this, process_thread_, process_thread_attached_.load());
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void CallStats::DeregisterStatsObserver(CallStatsObserver* observer) {
  TemporaryDeregistration deregister(this, process_thread_, process_thread_attached_.load());
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void CallStats::OnRttUpdate(int64_t rtt_ms) {
  {
    std::lock_guard<std::mutex> lock(reports_mutex_);
    const int64_t now = clock_->NowMs();
    reports_.push_back(RttReport{rtt_ms, now});
    {
      std::lock_guard<std::mutex> avg_lock(avg_rtt_mutex_);
      if (time_of_first_rtt_ms_ == -1) time_of_first_rtt_ms_ = now;
    }
    // The next Process runs at once.
    last_process_time_ms_ -= kProcessIntervalMs;
  }
  // Wakes the process thread so the lowered process time takes effect at once; nothing is woken
  // while detached.
  if (process_thread_ != nullptr && process_thread_attached_) process_thread_->WakeUp(this);
}

int64_t CallStats::LastProcessedRtt() const {
  std::lock_guard<std::mutex> lock(avg_rtt_mutex_);
  return avg_rtt_ms_;
}

void CallStats::OnReceivedSequenceNumber(uint16_t sequence_number) {
  bool computed = false;
  int32_t loss_percent = 0;
  {
    std::lock_guard<std::mutex> lock(loss_mutex_);
    // The first packet seeds both bounds. Testing packets_received_total_ too keeps a later real
    // sequence number 0 from being taken as unset.
    if (recv_first_sequence_number_ == 0 && recv_newest_sequence_number_ == 0 &&
        packets_received_total_ == 0) {
      recv_first_sequence_number_ = sequence_number;
      recv_newest_sequence_number_ = sequence_number;
    }
    // The window works on unwrapped numbers, so a wrap from 65535 to 0 keeps counting upward.
    AddToSequenceWindow(window_unwrapper_.Unwrap(sequence_number));
    ++packets_received_total_;
    ++packets_received_in_interval_;
    if (IsNewer(sequence_number, recv_newest_sequence_number_)) {
      recv_newest_sequence_number_ = sequence_number;
    }
    if (IsNewer(recv_first_sequence_number_, sequence_number)) {
      recv_first_sequence_number_ = sequence_number;
    }
    // Expected is newest − first modulo 65536. For example first 100, newest 350 and 240 received
    // give 250 expected and (250 − 240) × 100 / 250 = 4 percent. If more packets were received
    // than expected, the loss is clamped to 0.
    const uint32_t expected =
        static_cast<uint16_t>(recv_newest_sequence_number_ - recv_first_sequence_number_);
    if (expected >= kMinRecvExpected) {
      recv_expected_ = expected;
      const uint32_t received = static_cast<uint32_t>(packets_received_in_interval_);
      recv_loss_percent_ = expected < received
                               ? 0
                               : static_cast<int32_t>(static_cast<float>(expected - received) *
                                                      100.0f / static_cast<float>(expected));
      // The next interval starts at the newest number, with the interval count reset.
      recv_first_sequence_number_ = recv_newest_sequence_number_;
      packets_received_in_interval_ = 0;
      last_loss_computation_ms_ = clock_->NowMs();
      computed = true;
      loss_percent = recv_loss_percent_;
    }
  }
  if (!computed) return;
  // The observer is called outside loss_mutex_, under its own mutex only.
  std::lock_guard<std::mutex> lock(recv_loss_observer_mutex_);
  if (recv_loss_observer_ != nullptr) {
    recv_loss_observer_->OnTransportRecvLoss(static_cast<uint32_t>(loss_percent));
  }
}

void CallStats::AddToSequenceWindow(int64_t number) {
  // A number is too old when it is at most the window's newest minus 1001; with newest 5000, both
  // 3999 and below are behind.
  if (!sequence_window_.empty() && number <= *sequence_window_.rbegin() - kMaxSequenceWindowSpan) {
    // Too old for the window. One such number is a stale packet and is
    // dropped; two in a row close together mean the numbering moved (a
    // restart, or a jump the unwrapper read as a step back), and the window
    // starts again from them rather than freezing on the old numbers.
    if (behind_window_ && std::abs(number - *behind_window_) < kMaxSequenceWindowSpan) {
      sequence_window_.clear();
      sequence_window_.insert(*behind_window_);
      behind_window_.reset();
    } else {
      behind_window_ = number;
      return;
    }
  } else {
    behind_window_.reset();
  }
  sequence_window_.insert(number);
  // Trims oldest numbers until the window spans fewer than 1001.
  while (*sequence_window_.rbegin() - *sequence_window_.begin() >= kMaxSequenceWindowSpan) {
    sequence_window_.erase(sequence_window_.begin());
  }
}

void CallStats::SetTransportRecvLossObserver(TransportRecvLossObserver* observer) {
  std::lock_guard<std::mutex> lock(recv_loss_observer_mutex_);
  recv_loss_observer_ = observer;
}

void CallStats::ClearTransportRecvLossObserver(TransportRecvLossObserver* observer) {
  std::lock_guard<std::mutex> lock(recv_loss_observer_mutex_);
  if (recv_loss_observer_ == observer) recv_loss_observer_ = nullptr;
}

void CallStats::OnSendLossRateUpdate(int32_t packets_expected_delta, int32_t packets_lost_delta) {
  // Counts only grow; a negative delta would wrap the unsigned sums.
  if (packets_expected_delta < 0 || packets_lost_delta < 0) return;
  std::lock_guard<std::mutex> lock(loss_mutex_);
  send_expected_ += static_cast<uint64_t>(packets_expected_delta);
  send_lost_ += static_cast<uint64_t>(packets_lost_delta);
}

CallStats::QosStats CallStats::GetQosStats() {
  QosStats stats;
  {
    std::lock_guard<std::mutex> lock(loss_mutex_);
    stats.recv_expected = recv_expected_;
    stats.recv_loss_percent = static_cast<float>(recv_loss_percent_);
    // A figure past its age is still returned this time, and then zeroed.
    if (clock_->NowMs() - last_loss_computation_ms_ > kRecvLossMaxAgeMs) {
      recv_expected_ = 0;
      recv_loss_percent_ = 0;
    }
    // Below 51 expected packets the send counts keep accumulating until a later call. At 51 or
    // more they are reset whether the figure is reported or, at 100 percent or more, discarded.
    if (send_expected_ >= kMinSendExpected) {
      const float loss =
          static_cast<float>(send_lost_) * 100.0f / static_cast<float>(send_expected_);
      if (loss >= 100.0f) {
        RTC_LOG(LS_INFO) << "[QOS] SendExpected:" << send_expected_ << " SendLoss:" << send_lost_
                         << " Data exception ignore";
      } else {
        // send_expected_ is 64-bit but the stat is 32-bit, so it is clamped.
        stats.send_expected = static_cast<uint32_t>(
            std::min<uint64_t>(send_expected_, std::numeric_limits<uint32_t>::max()));
        stats.send_loss_percent = loss;
      }
      send_expected_ = 0;
      send_lost_ = 0;
    }
  }
  if (stats.recv_expected != 0) {
    RTC_LOG(LS_INFO) << "[QOS] RecvExpected:" << stats.recv_expected
                     << " RecvLoss:" << stats.recv_loss_percent;
  }
  if (stats.send_expected != 0) {
    RTC_LOG(LS_INFO) << "[QOS] SendExpected:" << stats.send_expected
                     << " SendLoss:" << stats.send_loss_percent;
  }
  return stats;
}

CallStatsInterface::TransportLoss CallStats::GetTransportLoss() {
  const QosStats qos = GetQosStats();
  TransportLoss loss;
  // The call's record is signed; counts past its range are clamped.
  constexpr uint32_t kMaxRecord = std::numeric_limits<int32_t>::max();
  loss.recv_expected = static_cast<int32_t>(std::min(qos.recv_expected, kMaxRecord));
  loss.recv_loss_percent = qos.recv_loss_percent;
  loss.send_expected = static_cast<int32_t>(std::min(qos.send_expected, kMaxRecord));
  loss.send_loss_percent = qos.send_loss_percent;
  return loss;
}

std::string CallStats::ReceiveTraceText() const {
  std::lock_guard<std::mutex> lock(loss_mutex_);
  int64_t span = 0;
  int64_t loss = 0;
  if (!sequence_window_.empty()) {
    // Span is the inclusive width of the window and loss the share missing; numbers 1 to 1000 with
    // 950 present give span 1000 and loss 5.
    span = (*sequence_window_.rbegin() - *sequence_window_.begin() + 1) % 65536;
    if (span != 0) {
      loss = (span - static_cast<int64_t>(sequence_window_.size())) * 100 / span;
    }
  }
  rtc::StringBuilder text;
  text << "CallStats: Receive SeqDiff:" << span << " Loss:" << loss;
  return text.Release();
}

std::string CallStats::SendTraceText() const {
  std::lock_guard<std::mutex> lock(loss_mutex_);
  // Integer percent of the send counts accumulated since GetQosStats last reset them.
  const uint64_t loss = send_expected_ == 0 ? 0 : send_lost_ * 100 / send_expected_;
  rtc::StringBuilder text;
  text << "CallStats: Send SeqDiff:" << send_expected_ << " Loss:" << loss;
  return text.Release();
}

}  // namespace vrtc
