#include "modules/audio_coding/codecs/isac/rate_control/rate_model.h"

namespace vrtc {
namespace {

constexpr int kRateModelSampleRateHz = 16000;
constexpr int kRateModelSamplesPerMs = kRateModelSampleRateHz / 1000;
// The last packets of the start-up phase are padded to a fixed rate so the
// far end's bandwidth estimate starts from a realistic value.
constexpr int kRateModelStartupBurstPackets = 5;
constexpr double kRateModelStartupRateWideband = 20000.0;
constexpr double kRateModelStartupRateSuperWideband = 56000.0;
constexpr int kRateModelBurstLength = 3;
// Without exceeding the bottleneck for this long, a burst of padded packets
// probes the link.
constexpr int kRateModelBurstIntervalMs = 500;

}  // namespace

void IsacRateModel::Init() {
  *this = IsacRateModel();
}

int IsacRateModel::MinBytes(int stream_bytes,
                            int frame_samples,
                            double bottleneck,
                            double max_delay,
                            int bandwidth_khz) {
  double min_rate = 0.0;
  if (startup_packets_left > 0) {
    if (startup_packets_left <= kRateModelStartupBurstPackets) {
      min_rate = bandwidth_khz == 8 ? kRateModelStartupRateWideband
                                    : kRateModelStartupRateSuperWideband;
    }
    --startup_packets_left;
  } else if (burst_packets_left > 0) {
    if (buffered_ms < (1.0 - 1.0 / kRateModelBurstLength) * max_delay) {
      // Spread the allowed delay over the burst.
      min_rate = (1.0 + kRateModelSamplesPerMs * max_delay /
                            static_cast<double>(kRateModelBurstLength * frame_samples)) *
                 bottleneck;
    } else {
      // Fill only what the send buffer still leaves of the allowed delay.
      min_rate = (1.0 + kRateModelSamplesPerMs * (max_delay - buffered_ms) /
                            static_cast<double>(frame_samples)) *
                 bottleneck;
      if (min_rate < 1.04 * bottleneck)
        min_rate = 1.04 * bottleneck;
    }
    --burst_packets_left;
  }

  const int min_bytes = static_cast<int>(min_rate * frame_samples / (8.0 * kRateModelSampleRateHz));
  const int sent_bytes = stream_bytes < min_bytes ? min_bytes : stream_bytes;
  const int frame_ms = frame_samples / kRateModelSamplesPerMs;

  int burst_to_start;
  if (sent_bytes * 8.0 * kRateModelSampleRateHz / frame_samples > 1.01 * bottleneck) {
    if (exceeded_last) {
      // Exceeded twice in a row: the link is busy, postpone the next burst.
      ms_since_exceeded -= kRateModelBurstIntervalMs / (kRateModelBurstLength - 1);
      if (ms_since_exceeded < 0)
        ms_since_exceeded = 0;
    } else {
      ms_since_exceeded += frame_ms;
      exceeded_last = 1;
    }
    burst_to_start = kRateModelBurstLength - 1;
  } else {
    exceeded_last = 0;
    ms_since_exceeded += frame_ms;
    burst_to_start = kRateModelBurstLength;
  }
  if (ms_since_exceeded > kRateModelBurstIntervalMs && burst_packets_left == 0)
    burst_packets_left = burst_to_start;

  buffered_ms += sent_bytes * 8000.0 / bottleneck;
  buffered_ms -= frame_ms;
  if (buffered_ms < 0.0)
    buffered_ms = 0.0;
  return min_bytes;
}

void IsacRateModel::Update(int stream_bytes, int frame_samples, double bottleneck) {
  startup_packets_left = 0;
  buffered_ms += stream_bytes * 8000.0 / bottleneck;
  buffered_ms -= frame_samples / kRateModelSamplesPerMs;
  if (buffered_ms < 0.0)
    buffered_ms = 0.0;
}

int IsacNextFrameLength(double bottleneck, int current_frame_samples) {
  switch (current_frame_samples) {
    case 320:
      return bottleneck < 20000 ? 480 : 320;
    case 480:
      if (bottleneck < 18000)
        return 960;
      if (bottleneck > 1000000)
        return 320;
      return 480;
    case 960:
      return bottleneck >= 27000 ? 480 : 960;
    default:
      return current_frame_samples;
  }
}

double IsacTargetSnr(double bottleneck, int frame_samples) {
  switch (frame_samples) {
    case 960:
      return -23.0 + 0.53 * bottleneck / 1000.0;
    case 480:
      return -23.0 + 0.48 * bottleneck / 1000.0;
    case 320:
      return -30.0 + 0.8 * bottleneck / 1000.0;
    default:
      return 0.0;
  }
}

}  // namespace vrtc
