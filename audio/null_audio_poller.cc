#include "audio/null_audio_poller.h"

#include <stdint.h>

#include "rtc_base/location.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace internal {
namespace {

constexpr int kPollDelayMs = 10;
constexpr size_t kNumChannels = 1;
constexpr uint32_t kSamplesPerSecond = 48000;
constexpr size_t kNumSamples = kSamplesPerSecond / 100;

}  // namespace

NullAudioPoller::NullAudioPoller(AudioTransport* audio_transport)
    : audio_transport_(audio_transport),
      thread_(rtc::Thread::Current()),
      reschedule_at_ms_(rtc::MonotonicMillis() + kPollDelayMs) {
  if (thread_ != nullptr) OnMessage(nullptr);
}

NullAudioPoller::~NullAudioPoller() {
  if (thread_ != nullptr) thread_->Clear(this);
}

void NullAudioPoller::OnMessage(rtc::Message* /*msg*/) {
  int16_t buffer[kNumSamples * kNumChannels];
  size_t samples_written = 0;
  int64_t elapsed_time_ms = -1;
  int64_t ntp_time_ms = -1;
  audio_transport_->NeedMorePlayData(kNumSamples, sizeof(int16_t), kNumChannels,
                                     kSamplesPerSecond, buffer, samples_written, &elapsed_time_ms,
                                     &ntp_time_ms);
  // Scheduled on an absolute grid, so a late poll does not shift later ones.
  const int64_t now = rtc::MonotonicMillis();
  while (reschedule_at_ms_ <= now) reschedule_at_ms_ += kPollDelayMs;
  thread_->PostAt(RTC_FROM_HERE, reschedule_at_ms_, this);
}

}  // namespace internal
}  // namespace vrtc
