// The audio-engine library serving the SDK's jitter-buffer bridge in a call:
// the audio call of peer_connection_audio_call_unittest.cc (two real peer
// connections over 127.0.0.1, a five-second ffmpeg chirp, numpy alignment of
// what the far side played) with "rtc_netEq_v1_enable" on, so that the
// receiving side's jitter buffer is libovelo_engine's, reached through the
// bridge and its imported functions. PCMU: payload type 0 is in the engine's
// fixed codec table whatever the session negotiated.
#include <dlfcn.h>
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/engine/test/chirp_correlation.h"
#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"
#include "pc/peer_connection_audio_peers_for_testing.h"
#include "pc/peer_connection_media_call_for_testing.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

constexpr int kRate = test::AudioSampleCollector::kRate;
constexpr int kMaxLatenessForQualityMs = 200;

// Switches the process to the engine's jitter buffer for one test.
class ScopedEngineJitterBuffer {
 public:
  ScopedEngineJitterBuffer() { VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.store(true); }
  ~ScopedEngineJitterBuffer() { VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.store(false); }
};

TEST(PeerConnectionAudioCallEngineTest, ChirpIsHeardThroughTheEnginesJitterBuffer) {
  const std::string ffmpeg = ::test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  if (::test::RunCommand("/usr/bin/python3 -c 'import numpy'").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  ScopedEngineJitterBuffer engine;
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  ::test::TempDir dir("norvane_pc_audio_call_engine");
  const std::string chirp = dir.path() + "/chirp.wav";
  ASSERT_TRUE(::test::MakeChirp(ffmpeg, chirp));

  auto collector = std::make_unique<test::AudioSampleCollector>();
  test::AudioSampleCollector* played = collector.get();
  test::AudioPeerFactory sender_side(std::make_unique<::test::WavCapturer>(chirp), nullptr, 0);
  test::AudioPeerFactory receiver_side(nullptr, std::move(collector), 0);
  ASSERT_TRUE(sender_side.threads.factory());
  ASSERT_TRUE(receiver_side.threads.factory());
  test::TestPeer a(&sender_side.threads), b(&receiver_side.threads);
  ASSERT_TRUE(a.pc());
  ASSERT_TRUE(b.pc());

  const std::string track_failure =
      test::AddAudioTrackPreferring(sender_side.threads.factory(), a.pc(), "PCMU");
  ASSERT_TRUE(track_failure.empty()) << track_failure;

  const std::string connect_failure = test::ConnectMediaCall(&a, &b, log);
  ASSERT_TRUE(connect_failure.empty()) << connect_failure;

  receiver_side.adm->StartThread();
  sender_side.adm->StartThread();
  ::test::WaitUntil([&] { return played->samples().size() >= static_cast<size_t>(7 * kRate); },
                    ::test::kLongWaitMs);
  sender_side.adm->StopThread();
  receiver_side.adm->StopThread();

  // The receiving side's jitter buffer was the bridge over the engine: its
  // handle answered with the engine's version, the built-in jitter buffer
  // was never made, and the imported functions live in the engine library.
  EXPECT_GE(log.Count("vrtc::NetEqImplV1"), 1) << log.text();
  EXPECT_GE(log.Count("ovelo_netEq_ptr_c version: 1.1.3.1cd0e7816b"), 1);
  EXPECT_EQ(0, log.Count("NetEq config: "));
  // The functions the bridge imports are the engine library's own.
  Dl_info where;
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&ovelo_netEq_get_audio_and_packet_info), &where));
  const std::string library = where.dli_fname != nullptr ? where.dli_fname : "";
  RecordProperty("imported_from", library);
  EXPECT_NE(std::string::npos, library.find("libovelo_engine.so")) << library;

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
  std::printf("engine call: correlation %.3f, lag %d, window median %.3f, share %.3f\n",
              alignment.correlation, alignment.lag, windows.median, windows.share_at_least_0_9);
  const int lateness_ms =
      std::max(sender_side.adm->max_thread_lateness_ms(), receiver_side.adm->max_thread_lateness_ms());
  RecordProperty("max_device_lateness_ms", lateness_ms);
  if (lateness_ms > kMaxLatenessForQualityMs) {
    std::printf("A device thread ran %d ms late: playout quality not judged.\n", lateness_ms);
    EXPECT_GT(windows.share_at_least_0_9, 0.0);
    return;
  }
  EXPECT_GE(windows.median, 0.97);
  EXPECT_GE(windows.share_at_least_0_9, 0.8);
}

}  // namespace
}  // namespace vrtc
