/*
 * Tests NullAudioPoller's timing and pull format on the current thread with a manual clock that
 * starts at 5000 ms. TimedTransport stamps each pull with that clock and records its format.
 * RunDue dispatches only messages already due, so each clock step shows exactly which polls fire.
 */
#include "audio/null_audio_poller.h"

#include <stdint.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/monotonic_clock.h"
#include "rtc_base/thread.h"
#include "test/audio/recording_audio_transport.h"

namespace vrtc {
namespace internal {
namespace {

// Notes the clock at every pull.
class TimedTransport : public ::test::RecordingAudioTransport {
 public:
  explicit TimedTransport(const rtc::MonotonicClock* clock) : clock_(clock) {}
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
                           uint32_t sample_rate, void* destination, size_t& samples_written,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override {
    // Read from the same manual clock the poller uses, so each entry is an exact millisecond
    // value.
    poll_times.push_back(clock_->NowMillis());
    formats.push_back({samples_per_channel, channels, sample_rate});
    return ::test::RecordingAudioTransport::NeedMorePlayData(
        samples_per_channel, bytes_per_sample, channels, sample_rate, destination,
        samples_written, elapsed_time_ms, ntp_time_ms);
  }
  struct Format {
    size_t samples_per_channel;
    size_t channels;
    uint32_t sample_rate;
  };
  std::vector<int64_t> poll_times;
  std::vector<Format> formats;

 private:
  const rtc::MonotonicClock* const clock_;
};

class NullAudioPollerTest : public ::testing::Test {
 protected:
  // The thread's queue runs on the same manual clock as the poller, so posted times and NowMillis
  // agree; the destructor detaches it again.
  NullAudioPollerTest() : clock_(5000), thread_(rtc::Thread::Current()) {
    thread_->SetClockForTesting(&clock_);
  }
  ~NullAudioPollerTest() override { thread_->SetClockForTesting(nullptr); }

  // Runs whatever is due on this thread's queue now.
  void RunDue() {
    // Get with a zero wait returns only messages already due and never blocks.
    rtc::Message message;
    while (thread_->Get(&message, 0)) thread_->Dispatch(&message);
  }

  rtc::ManualMonotonicClock clock_;
  rtc::Thread* thread_;
};

TEST_F(NullAudioPollerTest, PollsOnATenMillisecondGridThatRestartsAfterAStall) {
  TimedTransport transport(&clock_);
  {
    NullAudioPoller poller(&transport, &clock_);
    ASSERT_EQ(transport.poll_times, std::vector<int64_t>({5000}));  // at once
    RunDue();
    // At 5009 the poll posted for 5010 is not due yet, so there is still one pull.
    clock_.AdvanceMs(9);
    RunDue();
    EXPECT_EQ(transport.poll_times.size(), 1u);
    clock_.AdvanceMs(1);
    RunDue();
    // The thread is blocked for 35 ms: one poll at once, none for the
    // missed slots, then every 10 ms from that moment.
    clock_.AdvanceMs(35);
    // The post for 5020 fires at 5045. OnMessage finds the next slot 5030 in the past, reposts for
    // 5045 and advances to 5055. That repost is due at once, hence 5045 twice, then 5055 and 5065.
    RunDue();
    clock_.AdvanceMs(10);
    RunDue();
    clock_.AdvanceMs(10);
    RunDue();
    EXPECT_EQ(transport.poll_times,
              std::vector<int64_t>({5000, 5010, 5045, 5045, 5055, 5065}));
  }
  // Destroyed: nothing more is pulled.
  clock_.AdvanceMs(100);
  // The destructor cleared the message pending for 5075, so nothing fires 100 ms later.
  RunDue();
  EXPECT_EQ(transport.poll_times.size(), 6u);
  for (const auto& format : transport.formats) {
    // 48000 / 100 = 480 samples per channel, one 10 ms mono frame.
    EXPECT_EQ(format.samples_per_channel, 480u);
    EXPECT_EQ(format.channels, 1u);
    EXPECT_EQ(format.sample_rate, 48000u);
  }
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
