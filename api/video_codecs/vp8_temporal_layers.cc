/*
 * Gathers one controller per simulcast stream behind a single controller. Each per-stream call
 * checks the index and forwards to that stream's controller with index 0, so every wrapped
 * controller sees its stream as stream 0. Loss, RTT and loss-notification updates are broadcast to
 * all controllers in vector order. The file also defines equality for the temporal-layer settings.
 */
#include "api/video_codecs/vp8_temporal_layers.h"

#include <string.h>

#include <utility>

#include "rtc_base/checks.h"

namespace vrtc {

// The whole fixed arrays are compared byte by byte, including slots beyond ts_number_layers and
// ts_periodicity, so unused entries must match too; they start at zero.
bool Vp8EncoderConfig::TemporalLayerConfig::operator==(const TemporalLayerConfig& o) const {
  return ts_number_layers == o.ts_number_layers && ts_periodicity == o.ts_periodicity &&
         memcmp(ts_target_bitrate, o.ts_target_bitrate, sizeof(ts_target_bitrate)) == 0 &&
         memcmp(ts_rate_decimator, o.ts_rate_decimator, sizeof(ts_rate_decimator)) == 0 &&
         memcmp(ts_layer_id, o.ts_layer_id, sizeof(ts_layer_id)) == 0;
}

Vp8TemporalLayers::Vp8TemporalLayers(
    std::vector<std::unique_ptr<Vp8FrameBufferController>>&& controllers,
    FecControllerOverride* fec_controller_override)
    : controllers_(std::move(controllers)) {
  // A null controller is fatal here, so the forwarding methods can dereference without checking.
  for (const auto& controller : controllers_) RTC_CHECK(controller);
  // FEC is allowed once, at construction, not on each call.
  if (fec_controller_override) fec_controller_override->SetFecAllowed(true);
}

Vp8TemporalLayers::~Vp8TemporalLayers() = default;

// An index at or beyond the vector size is a fatal check. Example: with two controllers, index 2
// aborts.
Vp8FrameBufferController& Vp8TemporalLayers::ControllerOf(size_t stream_index) const {
  RTC_CHECK_LT(stream_index, controllers_.size());
  return *controllers_[stream_index];
}

void Vp8TemporalLayers::SetQpLimits(size_t stream_index, int min_qp, int max_qp) {
  // Index 0 is passed because each wrapped controller handles exactly one stream.
  ControllerOf(stream_index).SetQpLimits(0, min_qp, max_qp);
}

// This counts the wrapped controllers, one per stream, not the counts those controllers report
// themselves.
size_t Vp8TemporalLayers::StreamCount() const { return controllers_.size(); }

bool Vp8TemporalLayers::SupportsEncoderFrameDropping(size_t stream_index) const {
  return ControllerOf(stream_index).SupportsEncoderFrameDropping(0);
}

void Vp8TemporalLayers::OnRatesUpdated(size_t stream_index,
                                       const std::vector<uint32_t>& bitrates_bps,
                                       int framerate_fps) {
  ControllerOf(stream_index).OnRatesUpdated(0, bitrates_bps, framerate_fps);
}

Vp8EncoderConfig Vp8TemporalLayers::UpdateConfiguration(size_t stream_index) {
  return ControllerOf(stream_index).UpdateConfiguration(0);
}

Vp8FrameConfig Vp8TemporalLayers::NextFrameConfig(size_t stream_index, uint32_t rtp_timestamp) {
  return ControllerOf(stream_index).NextFrameConfig(0, rtp_timestamp);
}

void Vp8TemporalLayers::OnEncodeDone(size_t stream_index, uint32_t rtp_timestamp,
                                     size_t size_bytes, bool is_keyframe, int qp,
                                     CodecSpecificInfo* info) {
  ControllerOf(stream_index).OnEncodeDone(0, rtp_timestamp, size_bytes, is_keyframe, qp, info);
}

void Vp8TemporalLayers::OnFrameDropped(size_t stream_index, uint32_t rtp_timestamp) {
  ControllerOf(stream_index).OnFrameDropped(0, rtp_timestamp);
}

// Every controller receives the same value, in the order the constructor was given them.
void Vp8TemporalLayers::OnPacketLossRateUpdate(float packet_loss_rate) {
  for (auto& controller : controllers_) controller->OnPacketLossRateUpdate(packet_loss_rate);
}

void Vp8TemporalLayers::OnRttUpdate(int64_t rtt_ms) {
  for (auto& controller : controllers_) controller->OnRttUpdate(rtt_ms);
}

void Vp8TemporalLayers::OnLossNotification(
    const VideoEncoder::LossNotification& loss_notification) {
  for (auto& controller : controllers_) controller->OnLossNotification(loss_notification);
}

}  // namespace vrtc
