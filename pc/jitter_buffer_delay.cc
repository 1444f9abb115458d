#include "pc/jitter_buffer_delay.h"

#include <cmath>

#include "media/base/media_channel.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

constexpr int kMaximumDelayMs = 10000;

}  // namespace

rtc::scoped_refptr<JitterBufferDelay> JitterBufferDelay::Create(rtc::Thread* worker_thread) {
  return new rtc::RefCountedObject<JitterBufferDelay>(worker_thread);
}

JitterBufferDelay::JitterBufferDelay(rtc::Thread* /*worker_thread*/) {}

JitterBufferDelay::~JitterBufferDelay() = default;

int JitterBufferDelay::ToClampedMilliseconds(absl::optional<double> delay_seconds) {
  if (!delay_seconds || std::isnan(*delay_seconds)) return 0;
  const double ms = *delay_seconds * 1000;
  // Compared as doubles, so huge and infinite requests saturate instead of
  // overflowing the conversion.
  if (ms >= kMaximumDelayMs) return kMaximumDelayMs;
  if (ms < 1) return 0;
  return static_cast<int>(ms);
}

void JitterBufferDelay::OnStart(rtcmedia::Delayable* media_channel, uint32_t ssrc) {
  media_channel_ = media_channel;
  ssrc_ = ssrc;
  if (cached_delay_seconds_) Set(cached_delay_seconds_);
}

void JitterBufferDelay::OnStop() {
  media_channel_ = nullptr;
  ssrc_.reset();
}

void JitterBufferDelay::Set(absl::optional<double> delay_seconds) {
  // A value that is not a number asks for nothing: it is not remembered.
  if (delay_seconds && std::isnan(*delay_seconds)) delay_seconds.reset();
  const int delay_ms = ToClampedMilliseconds(delay_seconds);
  cached_delay_seconds_ = delay_seconds;
  if (media_channel_ != nullptr && ssrc_) {
    media_channel_->SetBaseMinimumPlayoutDelayMs(*ssrc_, delay_ms);
  }
}

}  // namespace vrtc
