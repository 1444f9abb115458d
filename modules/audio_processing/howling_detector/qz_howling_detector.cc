/*
 * Gathers 10 ms chunks of band 0 of the first channel into a sample buffer, runs one
 * HowlingAnalysis frame whenever a full frame is buffered and then shifts by the hop. A detection
 * is reported at most once per second of the injected clock. Enable may be called from another
 * thread: it only sets atomics, and the reset it asks for runs at the start of the next Process.
 * Settings are read from the "howling_config_thresholds" value once, at construction.
 */
#include "modules/audio_processing/howling_detector/qz_howling_detector.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <utility>

#include "api/audio/audio_util.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

constexpr int64_t kReportHoldOffNs = 1000000000;
constexpr int kTimingLogPeriod = 1000;

// An empty value keeps the defaults without a log; a value that does not parse keeps them and logs
// its first 64 characters.
HowlingSettings ConfiguredSettings() {
  HowlingSettings settings;
  const std::string text = GetConfigValue("howling_config_thresholds");
  if (!text.empty() && !ParseHowlingThresholds(text, &settings)) {
    // The value comes from the server: log only its start.
    constexpr size_t kLoggedChars = 64;
    RTC_LOG(LS_WARNING) << "QZHowlingDetector: ignoring howling_config_thresholds "
                        << text.substr(0, kLoggedChars)
                        << (text.size() > kLoggedChars ? "..." : "");
  }
  return settings;
}

// Counts calls across all detectors; each 1001st logs its own duration.
std::atomic<int> g_process_calls{0};

}  // namespace

// The channel count is unused; the clock defaults to rtc::MonotonicNanos, and the chunk holds rate
// / 100 samples, 160 at 16 kHz.
QZHowlingDetector::QZHowlingDetector(int sample_rate_hz, int /*num_channels*/, Clock now_ns)
    : settings_(ConfiguredSettings()),
      analysis_(sample_rate_hz, settings_),
      now_ns_(now_ns ? std::move(now_ns) : Clock(&rtc::MonotonicNanos)),
      chunk_(static_cast<size_t>(sample_rate_hz / 100)) {
  RTC_CHECK_GE(sample_rate_hz, 100);
  // Room for a full frame plus one chunk: at 16 kHz at most 239 samples wait before a 160-sample
  // chunk arrives, 399 in all, within the 400 reserved.
  samples_.resize(analysis_.frame_length() + chunk_.size());
  RTC_LOG(LS_INFO) << "QZHowlingDetector:" << " ptpr " << settings_.ptpr << " papr "
                   << settings_.papr << " pnpr " << settings_.pnpr << " candidates_window "
                   << settings_.candidates_window;
}

QZHowlingDetector::~QZHowlingDetector() {
  RTC_LOG(LS_INFO) << "~QZHowlingDetector";
}

void QZHowlingDetector::Enable(bool enable) {
  RTC_LOG(LS_INFO) << "QZHowlingDetector enable " << enable;
  // The reset is left to the capture thread: clearing the histories here
  // would race a running Process.
  reset_requested_.store(true, std::memory_order_release);
  // The reset flag is stored before the enabled flag, and Process reads enabled_ first, so a
  // Process that sees the new enabled value also sees the reset request.
  enabled_.store(enable, std::memory_order_release);
}

void QZHowlingDetector::ResetAnalysis() {
  analysis_.Reset();
  num_samples_ = 0;
  last_report_ns_ = -1;
}

bool QZHowlingDetector::Process(const AudioBuffer& capture) {
  if (!enabled_.load(std::memory_order_acquire))
    return false;
  // exchange clears the request as it reads it, so one Enable gives one reset.
  if (reset_requested_.exchange(false, std::memory_order_acq_rel))
    ResetAnalysis();
  // Capped at the chunk size so the copy into samples_ stays within the room reserved in the
  // constructor.
  const size_t n = std::min(capture.num_frames_per_band(), chunk_.size());
  // Only the first channel of band 0 is read, converted from the S16 float range.
  FloatS16ToFloatArray(capture.split_bands_const(0)[0], n, chunk_.data());

  const std::clock_t started = std::clock();
  std::memcpy(&samples_[num_samples_], chunk_.data(), n * sizeof(float));
  num_samples_ += n;
  bool howling = false;
  const size_t frame = analysis_.frame_length();
  const size_t hop = analysis_.hop_length();
  if (num_samples_ >= frame) {
    howling = analysis_.AnalyzeFrame(samples_.data());
    // The frame less the hop stays buffered as overlap: at 16 kHz 240 samples are analysed and the
    // last 80 kept.
    std::memmove(samples_.data(), samples_.data() + hop, (num_samples_ - hop) * sizeof(float));
    num_samples_ -= hop;
  }
  // The counter is shared by all detectors; every call is timed with processor time, but the time
  // is logged only on the call that finds the counter at 1000, which then resets it.
  int calls = g_process_calls.load(std::memory_order_relaxed);
  if (calls >= kTimingLogPeriod) {
    g_process_calls.store(0, std::memory_order_relaxed);
    const double ms = 1000.0 * (std::clock() - started) / CLOCKS_PER_SEC;
    RTC_LOG(LS_INFO) << ms << " ms/frame";
  } else {
    g_process_calls.store(calls + 1, std::memory_order_relaxed);
  }

  if (!howling)
    return false;
  const int64_t now = now_ns_();
  // ResetAnalysis sets last_report_ns_ to -1, meaning no report yet; llabs makes a clock that
  // stepped back within one second also hold the report off.
  if (last_report_ns_ >= 0 && std::llabs(now - last_report_ns_) < kReportHoldOffNs)
    return false;
  last_report_ns_ = now;
  return true;
}

}  // namespace vrtc
