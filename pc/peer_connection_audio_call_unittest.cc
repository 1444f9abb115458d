// The audio milestone: two real peer connections, each from the factory with
// the default call and media engine, negotiate over 127.0.0.1 (offer/answer,
// ICE, DTLS-SRTP). One side's device captures five seconds of an ffmpeg chirp,
// the other side's device renders what it plays; numpy aligns the two. Runs
// with PCMU and with Opus, on a clean link and with 5 % seeded loss on the
// receiving call's network pipe (the degraded call of the call factory).
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peer_connection_factory.h"
#include "api/stats_types.h"
#include "gtest/gtest.h"
#include "media/engine/test/chirp_correlation.h"
#include "pc/peer_connection_audio_peers_for_testing.h"
#include "pc/peer_connection_media_call_for_testing.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "test/audio/test_audio_device.h"
#include "test/real_time_attempts.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

constexpr int kRate = test::AudioSampleCollector::kRate;
// A device tick this late means the machine, not the call, shaped playout.
constexpr int kMaxLatenessForQualityMs = 200;

// The devices tick on their own threads, so the far side's jitter buffer
// stretches time now and then even on a clean link (and conceals, then
// catches up, under loss): the playout drifts by milliseconds against the
// chirp, and one lag over the whole chirp fits it badly (recorded, not
// checked). The chirp is matched in 100 ms windows instead. Thresholds sit
// well below what runs measured: medians 0.99+ in every case; windows at 0.9
// or better 96-100 % clean (PCMU loses the chirp's top above its 4 kHz band
// edge) and 75-86 % with 5 % loss.
//
// Level and clipping are checked where the path is flat. The other cases
// keep their figures recorded:
// - PCMU plays the chirp lower the higher it goes: -0.5 dB at 1.4 kHz, -1 dB
//   at 1.9 kHz, -3 dB at 2.8 kHz, -26 dB at 3.9 kHz (clean link). This is
//   the sinc resampler's response, not G.711's: taking 48 kHz to 8 kHz, its
//   32 taps at the input rate roll off gently from about 1 kHz (the same
//   figures, to 0.1 dB, from the resampler alone), and going back up, its
//   cutoff at 0.9 of 4 kHz removes what lies above 3.6 kHz.
// - Opus with loss: bursts at double amplitude (windows up to +5.9 dB, over
//   a thousand samples at full scale) for 100-200 ms after a gap. The jitter
//   buffer plays what the decoder gives: a separate libopus decoder fed the
//   same packets with the same gaps gives the same samples (the jitter
//   buffer's own Opus level test checks that nothing of ours adds to it).
//   The stock libopus decoder overshoots after a gap on this tonal input.
struct Case {
  const char* codec;
  int loss_percent;
  double min_window_median;
  double min_window_share;
  bool level_checked;
};

class PeerConnectionAudioCallTest : public ::testing::TestWithParam<Case> {};

TEST_P(PeerConnectionAudioCallTest, ChirpReachesTheFarSide) {
  const Case c = GetParam();
  const std::string ffmpeg = ::test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  if (::test::RunCommand("/usr/bin/python3 -c 'import numpy'").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  ::test::TempDir dir("norvane_pc_audio_call");
  const std::string chirp = dir.path() + "/chirp.wav";
  ASSERT_TRUE(::test::MakeChirp(ffmpeg, chirp));

  // A loaded machine can hold a thread long enough to spoil the playout
  // without any device falling far behind: the call is made again before
  // its figures count as a failure.
  ::test::RunRealTimeAttempts(3, [&](int) {
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    auto collector = std::make_unique<test::AudioSampleCollector>();
    test::AudioSampleCollector* played = collector.get();
    test::AudioPeerFactory sender_side(std::make_unique<::test::WavCapturer>(chirp), nullptr, 0);
    test::AudioPeerFactory receiver_side(nullptr, std::move(collector), c.loss_percent);
    ASSERT_TRUE(sender_side.threads.factory());
    ASSERT_TRUE(receiver_side.threads.factory());
    test::TestPeer a(&sender_side.threads), b(&receiver_side.threads);
    ASSERT_TRUE(a.pc());
    ASSERT_TRUE(b.pc());

    const std::string track_failure =
        test::AddAudioTrackPreferring(sender_side.threads.factory(), a.pc(), c.codec);
    ASSERT_TRUE(track_failure.empty()) << track_failure;

    const std::string connect_failure = test::ConnectMediaCall(&a, &b, log);
    ASSERT_TRUE(connect_failure.empty()) << connect_failure;

    // Real time from here: the chirp lasts five seconds; the far side renders
    // until it holds the chirp plus the path's delay.
    receiver_side.adm->StartThread();
    sender_side.adm->StartThread();
    ::test::WaitUntil([&] { return played->samples().size() >= static_cast<size_t>(7 * kRate); },
                      ::test::kLongWaitMs);
    sender_side.adm->StopThread();
    receiver_side.adm->StopThread();

    const std::vector<int16_t> samples = played->samples();
    ASSERT_GE(samples.size(), static_cast<size_t>(6 * kRate));
    const std::string played_path = dir.WriteFile(
        "played.raw", std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t)));
    const ::test::Alignment alignment = ::test::Align(&dir, chirp, played_path);
    const ::test::TrackedAlignment windows = ::test::TrackAlign(&dir, chirp, played_path);
    RecordProperty("correlation", std::to_string(alignment.correlation));
    RecordProperty("lag_samples", alignment.lag);
    RecordProperty("window_median", std::to_string(windows.median));
    RecordProperty("window_share_0_9", std::to_string(windows.share_at_least_0_9));
    RecordProperty("max_level_error_db", std::to_string(windows.max_level_error_db));
    RecordProperty("clipped_samples", windows.clipped_samples);
    RecordProperty("window_levels_db", windows.window_levels);
    // The thresholds hold for devices that keep real time. On a machine so
    // loaded that a device thread fell far behind (it then runs its late
    // ticks back to back), the far side's jitter buffer stretches and drops
    // the bursts and the chirp arrives warped: only its arrival is checked.
    const int lateness_ms =
        std::max(sender_side.adm->max_thread_lateness_ms(), receiver_side.adm->max_thread_lateness_ms());
    RecordProperty("max_device_lateness_ms", lateness_ms);
    if (lateness_ms > kMaxLatenessForQualityMs) {
      std::printf("A device thread ran %d ms late: playout quality not judged.\n", lateness_ms);
      EXPECT_GT(windows.share_at_least_0_9, 0.0);
      return;
    }
    EXPECT_LT(alignment.lag, kRate / 5);  // under 200 ms from device to device
    EXPECT_GE(windows.median, c.min_window_median);
    EXPECT_GE(windows.share_at_least_0_9, c.min_window_share);
    // Every window that plays the chirp plays it at the sent level, and
    // nothing reaches full scale (the chirp peaks at half scale, so a burst at
    // double amplitude clips).
    if (c.level_checked) {
      EXPECT_LE(windows.max_level_error_db, 1.0)
          << windows.windows_off_level << " windows off by more than 1 dB (played - sent, dB, per window: "
          << windows.window_levels << ")";
      EXPECT_EQ(windows.clipped_samples, 0);
    }
  });
}

// The legacy report's component reports, each as its values' names and
// texts (the reports live only as long as the callback).
class LegacyComponentReports : public StatsObserver {
 public:
  using Values = std::map<std::string, std::string>;
  void OnComplete(const StatsReports& reports) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StatsReport* report : reports) {
      if (report->type() != StatsReport::kStatsReportTypeComponent) continue;
      Values values;
      for (const auto& value : report->values()) values[value.second->display_name()] = value.second->ToString();
      components_.push_back(std::move(values));
    }
    done_ = true;
  }
  bool done() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }
  std::vector<Values> components() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return components_;
  }

 private:
  mutable std::mutex mutex_;
  bool done_ = false;
  std::vector<Values> components_;
};

std::vector<LegacyComponentReports::Values> LegacyComponents(test::TestPeer* peer) {
  rtc::scoped_refptr<LegacyComponentReports> reports(new rtc::RefCountedObject<LegacyComponentReports>());
  EXPECT_TRUE(peer->pc()->GetStats(reports.get(), nullptr, PeerConnectionInterface::kStatsOutputLevelStandard));
  EXPECT_TRUE(::test::WaitUntil([&] { return reports->done(); }, ::test::kLongWaitMs));
  return reports->components();
}

std::string ValueOf(const LegacyComponentReports::Values& values, const std::string& name) {
  auto it = values.find(name);
  return it == values.end() ? "<none>" : it->second;
}

// Once DTLS-SRTP is up, each side's legacy component report names the TLS
// suite and the SRTP suite the handshake chose, the same on both sides.
TEST(PeerConnectionAudioCallStatsTest, LegacyComponentReportNamesTheNegotiatedCiphers) {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  test::AudioPeerFactory offerer_side(nullptr, nullptr, 0);
  test::AudioPeerFactory answerer_side(nullptr, nullptr, 0);
  ASSERT_TRUE(offerer_side.threads.factory());
  ASSERT_TRUE(answerer_side.threads.factory());
  test::TestPeer a(&offerer_side.threads), b(&answerer_side.threads);
  ASSERT_TRUE(a.pc());
  ASSERT_TRUE(b.pc());
  const std::string track_failure = test::AddAudioTrackPreferring(offerer_side.threads.factory(), a.pc(), "PCMU");
  ASSERT_TRUE(track_failure.empty()) << track_failure;
  const std::string connect_failure = test::ConnectMediaCall(&a, &b, log);
  ASSERT_TRUE(connect_failure.empty()) << connect_failure;

  std::string dtls_cipher[2], srtp_cipher[2];
  test::TestPeer* peers[2] = {&a, &b};
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "offerer" : "answerer");
    // Bundled audio on one RTP component.
    const std::vector<LegacyComponentReports::Values> components = LegacyComponents(peers[side]);
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(ValueOf(components[0], "vrtcComponent"), "1");
    dtls_cipher[side] = ValueOf(components[0], "dtlsCipher");
    srtp_cipher[side] = ValueOf(components[0], "srtpCipher");
  }
  // Both sides offer ECDSA certificates and AES-128-GCM or ChaCha20-Poly1305.
  EXPECT_TRUE(dtls_cipher[0] == "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256" ||
              dtls_cipher[0] == "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256")
      << dtls_cipher[0];
  EXPECT_EQ(dtls_cipher[1], dtls_cipher[0]);
  EXPECT_NE(srtp_cipher[0], "<none>");
  EXPECT_EQ(srtp_cipher[1], srtp_cipher[0]);
}

INSTANTIATE_TEST_SUITE_P(CodecsAndLoss, PeerConnectionAudioCallTest,
                         ::testing::Values(Case{"PCMU", 0, 0.97, 0.8, false}, Case{"opus", 0, 0.97, 0.8, true},
                                           Case{"PCMU", 5, 0.95, 0.5, false}, Case{"opus", 5, 0.95, 0.5, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.codec) + (info.param.loss_percent > 0 ? "Lossy" : "Clean");
                         });

}  // namespace
}  // namespace vrtc
