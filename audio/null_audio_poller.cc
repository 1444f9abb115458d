#include "audio/null_audio_poller.h"

#include <stdint.h>

#include "rtc_base/location.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace internal {
namespace {

constexpr int kPollDelayMs = 10;
constexpr size_t kNumChannels = 1;
constexpr uint32_t kSamplesPerSecond = 48000;
constexpr size_t kNumSamples = kSamplesPerSecond / 100;

}  // namespace

NullAudioPoller::NullAudioPoller(AudioTransport* audio_transport,
                                 const rtc::MonotonicClock* clock)
    : audio_transport_(audio_transport),
      clock_(clock != nullptr ? clock : rtc::MonotonicClock::System()),
      thread_(rtc::Thread::Current()),
      reschedule_at_ms_(clock_->NowMillis() + kPollDelayMs) {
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
  // A 10 ms grid; after a stall the missed poll runs at once and the grid
  // starts again from then, without a burst of catch-up polls.
  const int64_t now = clock_->NowMillis();
  if (reschedule_at_ms_ < now) reschedule_at_ms_ = now;
  thread_->PostAt(RTC_FROM_HERE, reschedule_at_ms_, this);
  reschedule_at_ms_ += kPollDelayMs;
}

}  // namespace internal
}  // namespace vrtc
