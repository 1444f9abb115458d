#include "video/rtp_streams_synchronizer.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

// Sender wall clock (NTP ms) at sender time 0.
constexpr int64_t kNtpBaseMs = int64_t{3900000000} * 1000;

// One remote stream as its receive stream shows it to the synchroniser.
class FakeSyncable : public Syncable {
 public:
  FakeSyncable(uint32_t ssrc, int rate_khz, uint32_t rtp_offset)
      : ssrc_(ssrc), rate_khz_(rate_khz), rtp_offset_(rtp_offset) {}

  uint32_t id() const override { return ssrc_; }
  absl::optional<Info> GetInfo() const override { return info_; }
  bool GetPlayoutTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const override {
    if (!playout_) return false;
    *rtp_timestamp = playout_->first;
    *time_ms = playout_->second;
    return true;
  }
  void SetMinimumPlayoutDelay(int delay_ms) override { delays.push_back(delay_ms); }

  uint32_t RtpAt(int64_t sender_ms) const {
    return rtp_offset_ + static_cast<uint32_t>(sender_ms * rate_khz_);
  }
  // The latest frame (captured at sender time `capture_ms`, received at
  // `receive_ms` on the receiver's clock) and the sender report of `sr_ms`.
  void SetLatest(int64_t capture_ms, int64_t receive_ms, int64_t sr_ms, int current_delay_ms) {
    Info info;
    info.latest_receive_time_ms = receive_ms;
    info.latest_received_capture_timestamp = RtpAt(capture_ms);
    const int64_t ntp_ms = kNtpBaseMs + sr_ms;
    info.capture_time_ntp_secs = static_cast<uint32_t>(ntp_ms / 1000);
    info.capture_time_ntp_frac =
        static_cast<uint32_t>(static_cast<double>(ntp_ms % 1000) * 4294967296.0 / 1000.0);
    info.capture_time_source_clock = RtpAt(sr_ms);
    info.current_delay_ms = current_delay_ms;
    info.ssrc = ssrc_;
    info_ = info;
  }
  void ClearInfo() { info_.reset(); }
  void SetPlayout(int64_t sender_ms, int64_t played_at_ms) {
    playout_ = std::make_pair(RtpAt(sender_ms), played_at_ms);
  }

  std::vector<int> delays;

 private:
  const uint32_t ssrc_;
  const int rate_khz_;
  const uint32_t rtp_offset_;
  absl::optional<Info> info_;
  absl::optional<std::pair<uint32_t, int64_t>> playout_;
};

class RtpStreamsSynchronizerTest : public ::testing::Test {
 protected:
  explicit RtpStreamsSynchronizerTest(bool limited = false)
      : clock_(50000),
        audio_(1111, 48, 0x12345678u),
        video_(2222, 90, 0xFFFF0000u),  // wraps within seconds
        sync_(&video_, &clock_, SettingsFor(limited)) {}

  static StreamSynchronization::Settings SettingsFor(bool limited) {
    StreamSynchronization::Settings settings;
    settings.limited = limited;
    return settings;
  }

  // Two sender reports a second apart, so both estimators have a line; the
  // first run can compute nothing yet.
  void PrimeReports() {
    sync_.ConfigureSync(&audio_);
    audio_.SetLatest(0, 1, 0, 0);
    video_.SetLatest(0, 1, 0, 0);
    sync_.Process();
    ASSERT_TRUE(audio_.delays.empty());
    clock_.AdvanceMs(1000);
  }

  // One run where the latest audio and video frames were captured together
  // at sender time 2000 and video arrived `relative_ms` after audio.
  void RunWithRelativeDelay(int relative_ms, int audio_delay_ms, int video_delay_ms) {
    ++receive_ms_;  // a new video frame
    audio_.SetLatest(2000, receive_ms_, 1000, audio_delay_ms);
    video_.SetLatest(2000, receive_ms_ + relative_ms, 1000, video_delay_ms);
    sync_.Process();
    clock_.AdvanceMs(1000);
  }

  test::SimulatedClock clock_;
  FakeSyncable audio_;
  FakeSyncable video_;
  RtpStreamsSynchronizer sync_;
  int64_t receive_ms_ = 100000;
};

TEST_F(RtpStreamsSynchronizerTest, RunsOnceASecond) {
  EXPECT_EQ(sync_.TimeUntilNextProcess(), 1000);
  clock_.AdvanceMs(300);
  EXPECT_EQ(sync_.TimeUntilNextProcess(), 700);
  clock_.AdvanceMs(1000);
  EXPECT_EQ(sync_.TimeUntilNextProcess(), -300);
  sync_.Process();
  EXPECT_EQ(sync_.TimeUntilNextProcess(), 1000);
}

TEST_F(RtpStreamsSynchronizerTest, DelaysTheStreamThatIsAhead) {
  PrimeReports();
  // Video 324 ms late with equal playout delays: average 81, audio waits 40
  // more each time.
  RunWithRelativeDelay(324, 50, 50);
  RunWithRelativeDelay(324, 50, 50);
  EXPECT_EQ(audio_.delays, std::vector<int>({40, 80}));
  // Audio 324 ms late: the extra audio delay is taken back first.
  RunWithRelativeDelay(-324, 50, 50);
  EXPECT_EQ(audio_.delays, std::vector<int>({40, 80, 40}));
  EXPECT_EQ(video_.delays, std::vector<int>({0, 0, 0}));
}

TEST_F(RtpStreamsSynchronizerTest, RunsWithoutNewVideoOrWithAFaultyDelayComputeNothing) {
  PrimeReports();
  RunWithRelativeDelay(10001, 0, 0);  // beyond 10 s: a measurement fault
  EXPECT_TRUE(audio_.delays.empty());
  RunWithRelativeDelay(4000, 0, 0);
  ASSERT_EQ(audio_.delays.size(), 1u);
  // Same video frame again: nothing new to line up.
  sync_.Process();
  EXPECT_EQ(audio_.delays.size(), 1u);
  // Neither without the audio stream's timing.
  audio_.ClearInfo();
  ++receive_ms_;
  video_.SetLatest(2000, receive_ms_, 1000, 0);
  sync_.Process();
  EXPECT_EQ(audio_.delays.size(), 1u);
}

TEST_F(RtpStreamsSynchronizerTest, TargetsKeptWhileSmoothedTargetsMove) {
  PrimeReports();
  RunWithRelativeDelay(4000, 0, 100);  // average 1025 -> cut -> audio 80
  ASSERT_EQ(audio_.delays, std::vector<int>({80}));
  audio_.SetPlayout(2000, clock_.NowMs());
  int64_t offset = 0;
  double freq = 0;
  ASSERT_TRUE(sync_.GetStreamSyncOffsetInMs(video_.RtpAt(2000), clock_.NowMs() + 10, &offset, &freq));
  RtpStreamsSynchronizer::SyncInfo info;
  ASSERT_TRUE(sync_.GetSyncInfo(&info));
  EXPECT_EQ(info.smoothed_audio_target_ms, 20);  // (3 x 0 + 80) / 4
  EXPECT_EQ(info.smoothed_video_target_ms, 0);   // the video target of that run
  // A tolerated difference: no new targets, the smoothed ones still move
  // toward 0 (audio) and the current video delay.
  RunWithRelativeDelay(0, 0, 100);
  EXPECT_EQ(audio_.delays.size(), 1u);
  audio_.SetPlayout(2000, clock_.NowMs());
  ASSERT_TRUE(sync_.GetStreamSyncOffsetInMs(video_.RtpAt(2000), clock_.NowMs() + 10, &offset, &freq));
  ASSERT_TRUE(sync_.GetSyncInfo(&info));
  EXPECT_EQ(info.smoothed_audio_target_ms, 15);  // (3 x 20 + 0) / 4
  EXPECT_EQ(info.smoothed_video_target_ms, 25);  // (3 x 0 + 100) / 4
}

TEST_F(RtpStreamsSynchronizerTest, NewPartnerStartsFromZero) {
  PrimeReports();
  RunWithRelativeDelay(200, 0, 0);  // average 50: tolerated, but kept in the filter
  EXPECT_TRUE(audio_.delays.empty());
  // With the old filter, 4 x 81 would give (324 + 150) / 4 = 118 -> 59.
  FakeSyncable other_audio(3333, 48, 77);
  sync_.ConfigureSync(&other_audio);
  // The new stream's clock has its own mapping: the first report alone
  // gives no estimate.
  other_audio.SetLatest(0, 1, 0, 0);
  video_.SetLatest(2000, receive_ms_ + 5, 1000, 0);
  sync_.Process();
  EXPECT_TRUE(other_audio.delays.empty());
  other_audio.SetLatest(2000, receive_ms_ + 10, 1000, 0);
  video_.SetLatest(2000, receive_ms_ + 10 + 324, 1000, 0);
  sync_.Process();
  EXPECT_EQ(other_audio.delays, std::vector<int>({40}));
  sync_.ResetAudioMinimumPlayoutDelay();
  EXPECT_EQ(other_audio.delays, std::vector<int>({40, 0}));
  EXPECT_TRUE(audio_.delays.empty());
  // Unpaired: nothing is asked and nothing is reported.
  sync_.ConfigureSync(nullptr);
  int64_t offset = 0;
  double freq = 0;
  EXPECT_FALSE(sync_.GetStreamSyncOffsetInMs(video_.RtpAt(2000), 0, &offset, &freq));
  RtpStreamsSynchronizer::SyncInfo info;
  EXPECT_FALSE(sync_.GetSyncInfo(&info));
}

// Sender reports through the built RTP-to-NTP estimators: the offset between
// the audio being played and a video frame is their capture-time difference.
TEST_F(RtpStreamsSynchronizerTest, OffsetsMatchTheCaptureTimes) {
  PrimeReports();
  RunWithRelativeDelay(0, 0, 0);
  struct Case {
    int64_t audio_capture_ms;
    int64_t video_capture_ms;
  };
  for (const Case& c : {Case{2000, 2000}, Case{2500, 2000}, Case{1000, 1733}, Case{60000, 59000},
                        Case{123457, 123400}}) {
    audio_.SetPlayout(c.audio_capture_ms, clock_.NowMs());
    int64_t offset = 0;
    double freq = 0;
    ASSERT_TRUE(sync_.GetStreamSyncOffsetInMs(video_.RtpAt(c.video_capture_ms),
                                              clock_.NowMs() + 5, &offset, &freq));
    EXPECT_NEAR(offset, c.audio_capture_ms - c.video_capture_ms, 1) << c.audio_capture_ms;
    EXPECT_NEAR(freq, 90.0, 0.01);
  }
}

TEST_F(RtpStreamsSynchronizerTest, SyncInfoIsStaleAfter600MsOfVideoOr200MsOfAudio) {
  PrimeReports();
  RunWithRelativeDelay(0, 0, 0);
  int64_t offset = 0;
  double freq = 0;
  audio_.SetPlayout(2100, clock_.NowMs());
  // A frame already late does not mark the video position.
  ASSERT_TRUE(sync_.GetStreamSyncOffsetInMs(video_.RtpAt(2000), clock_.NowMs() - 1, &offset, &freq));
  RtpStreamsSynchronizer::SyncInfo info;
  EXPECT_FALSE(sync_.GetSyncInfo(&info));
  ASSERT_TRUE(sync_.GetStreamSyncOffsetInMs(video_.RtpAt(2000), clock_.NowMs(), &offset, &freq));
  struct Case {
    int64_t advance_ms;
    int64_t audio_age_ms;
    bool fresh;
  };
  const Case cases[] = {{600, 200, true}, {601, 0, false}, {0, 201, false}};
  for (const Case& c : cases) {
    const int64_t mark = clock_.NowMs();
    ASSERT_TRUE(sync_.GetStreamSyncOffsetInMs(video_.RtpAt(2000), mark, &offset, &freq));
    clock_.AdvanceMs(c.advance_ms);
    audio_.SetPlayout(2100, clock_.NowMs() - c.audio_age_ms);
    EXPECT_EQ(sync_.GetSyncInfo(&info), c.fresh) << c.advance_ms << " " << c.audio_age_ms;
  }
  audio_.SetPlayout(2100, clock_.NowMs());
  ASSERT_TRUE(sync_.GetStreamSyncOffsetInMs(video_.RtpAt(2000), clock_.NowMs(), &offset, &freq));
  ASSERT_TRUE(sync_.GetSyncInfo(&info));
  EXPECT_EQ(info.audio_rtp_timestamp, audio_.RtpAt(2100));
  EXPECT_EQ(info.video_rtp_timestamp, video_.RtpAt(2000));
  EXPECT_NEAR(info.sync_difference_ms, 100, 1);
  EXPECT_EQ(info.audio_ntp_ms - info.video_ntp_ms, info.sync_difference_ms);
  AVSyncPairStats stats;
  stats.peer_id = 7;
  ASSERT_TRUE(sync_.GetAVSyncStats(&stats));
  EXPECT_EQ(stats.peer_id, 7u);
  EXPECT_EQ(stats.sync_difference_ms, info.sync_difference_ms);
  EXPECT_NEAR(stats.video_ntp_time_ms, kNtpBaseMs + 2000, 1);
}

class LimitedRtpStreamsSynchronizerTest : public RtpStreamsSynchronizerTest {
 protected:
  LimitedRtpStreamsSynchronizerTest() : RtpStreamsSynchronizerTest(/*limited=*/true) {}
};

TEST_F(LimitedRtpStreamsSynchronizerTest, EveryPairedRunWithANewFrameSetsBothDelays) {
  PrimeReports();
  const int relative[] = {0, 5, -5, 300, 300, -300, 2000, 0};
  for (size_t i = 0; i < sizeof(relative) / sizeof(relative[0]); ++i) {
    RunWithRelativeDelay(relative[i], 40, 40);
    EXPECT_EQ(audio_.delays.size(), i + 1);
    EXPECT_EQ(video_.delays.size(), i + 1);
  }
}

}  // namespace
}  // namespace vrtc
