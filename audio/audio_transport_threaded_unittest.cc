// The transport under its real threads: device capture, device playout, the
// worker changing streams and switches, and an application thread pushing
// external audio, all at once (run under TSan to check the locking).
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/audio_state.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "test/audio/audio_pipeline_fakes.h"

namespace vrtc {
namespace {

TEST(AudioTransportThreadedTest, CapturePlayoutWorkerAndPusherRunTogether) {
  rtc::scoped_refptr<test::SaturatingAudioMixer> mixer(
      new rtc::RefCountedObject<test::SaturatingAudioMixer>());
  rtc::scoped_refptr<test::PassThroughAudioProcessing> apm(
      new rtc::RefCountedObject<test::PassThroughAudioProcessing>());
  rtc::scoped_refptr<test::StateTrackingDeviceModule> adm(
      new rtc::RefCountedObject<test::StateTrackingDeviceModule>());
  AudioState::Config config;
  config.audio_mixer = mixer;
  config.audio_processing = apm;
  config.audio_device_module = adm;
  AudioTransportSettings settings;
  settings.check_audio_data = true;
  // The state is built over fake mixer, processing and device modules, with audio data checks on,
  // so the capture path also runs its content analysis.
  rtc::scoped_refptr<internal::AudioState> state(new rtc::RefCountedObject<internal::AudioState>(
      config, settings, rtc::MonotonicClock::System()));
  AudioTransport* transport = state->audio_transport();

  test::ConstantSource source_a(1000), source_b(-500);
  test::RecordingAudioSendStream sender_a, sender_b, sender_c;
  // All three senders get set_keep_samples(false); only the frame counts are checked.
  for (auto* s : {&sender_a, &sender_b, &sender_c}) s->set_keep_samples(false);
  // sender_a is added before any thread starts and removed only after the joins, so it must count
  // every captured frame.
  state->AddSendingStream(&sender_a, 48000, 1);
  state->AddReceivingStream(&source_a);

  constexpr int kIterations = 2000;
  std::atomic<int> captured{0}, played{0}, pushed{0}, worker_rounds{0};

  std::thread capture([&] {
    std::vector<int16_t> block(960);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(3000 * std::sin(0.03 * i));
    for (int i = 0; i < kIterations; ++i) {
      uint32_t level = 0;
      // Each capture call is one 10 ms stereo frame at 48 kHz with 20 as the delay argument; the
      // boolean flag is set on every seventh call.
      transport->RecordedDataIsAvailable(block.data(), 480, 2, 2, 48000, 20, 0, 0, i % 7 == 0,
                                         level);
      ++captured;
    }
  });
  std::thread playout([&] {
    std::vector<int16_t> out(882);
    for (int i = 0; i < kIterations; ++i) {
      size_t written = 0;
      int64_t elapsed = 0, ntp = 0;
      // 441 samples per channel is 10 ms at 44.1 kHz, so the playout runs at a different rate than
      // capture.
      transport->NeedMorePlayData(441, 2, 2, 44100, out.data(), written, &elapsed, &ntp);
      ++played;
    }
  });
  std::thread pusher([&] {
    std::vector<int16_t> block(320, 700);
    for (int i = 0; i < kIterations; ++i) {
      // External pushes are 10 ms of 16 kHz stereo, interleaved with level reads from the same
      // thread.
      transport->PushExternalCaptureAudio(block.data(), 160, 2, 2, 16000);
      transport->GetCaptureLevel();
      ++pushed;
    }
  });
  // The worker: stream changes and switches, as the media channels make them.
  std::thread worker([&] {
    // The worker does 200 rounds; each removes what it added, so afterwards only sender_a and
    // source_a remain.
    for (int i = 0; i < kIterations / 10; ++i) {
      state->AddSendingStream(&sender_b, 16000, 2);
      state->AddReceivingStream(&source_b);
      transport->MuteRecordedData(i % 2 == 0);
      state->SetStereoChannelSwapping(i % 3 == 0);
      state->set_disable_audio_processing(i % 4 == 0);
      state->AddSendingStream(&sender_c, 32000, 1);
      state->GetAudioSenders();
      state->typing_noise_detected();
      state->RemoveSendingStream(&sender_b);
      state->RemoveReceivingStream(&source_b);
      state->RemoveSendingStream(&sender_c);
      ++worker_rounds;
    }
  });
  capture.join();
  playout.join();
  pusher.join();
  worker.join();

  EXPECT_EQ(captured.load(), kIterations);
  EXPECT_EQ(played.load(), kIterations);
  EXPECT_EQ(pushed.load(), kIterations);
  EXPECT_EQ(worker_rounds.load(), kIterations / 10);
  // The first sender stayed throughout and saw every frame.
  EXPECT_EQ(sender_a.frames(), kIterations);
  // Each playout request should mix at least once, so the mixer sees at least 2000 calls.
  EXPECT_GE(mixer->mix_calls(), kIterations);
  state->RemoveSendingStream(&sender_a);
  state->RemoveReceivingStream(&source_a);
}

}  // namespace
}  // namespace vrtc
