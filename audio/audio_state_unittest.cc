/*
 * Checks AudioState against fakes that count device module calls, track mixer sources and record
 * what each send stream receives. The AudioState tests drive Add/Remove and the two switches, then
 * read those counters, captured frames and the log. The OveloAudioTransportImpl tests run that
 * transport alone: its capture format choice, sender fan-out and stats logging, playout from the
 * mixer and playout of a WAV file.
 */
#include "audio/audio_state.h"

#include <cmath>
#include <memory>
#include <vector>

#include "audio/ovelo_audio_transport_impl.h"
#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// Builds one 10 ms interleaved block of rate/100 frames. Dividing i by channels gives every
// channel of a frame the same value; 48000 Hz stereo yields 960 samples.
std::vector<int16_t> Loud(int rate, size_t channels) {
  std::vector<int16_t> out(static_cast<size_t>(rate / 100) * channels);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(3000 * std::sin(0.05 * double(i / channels)));
  return out;
}

void Capture(AudioTransport* transport, int rate, size_t channels) {
  const std::vector<int16_t> block = Loud(rate, channels);
  uint32_t level = 0;
  // Passes the frame count (block.size() / channels) with 2 bytes per sample. The remaining delay,
  // drift and level inputs are zero and the key-press flag is false.
  transport->RecordedDataIsAvailable(block.data(), block.size() / channels, 2, channels, rate, 0,
                                     0, 0, false, level);
}

class AudioStateTest : public ::testing::Test {
 protected:
  AudioStateTest()
      : mixer_(new rtc::RefCountedObject<test::SaturatingAudioMixer>()),
        apm_(new rtc::RefCountedObject<test::PassThroughAudioProcessing>()),
        adm_(new rtc::RefCountedObject<test::StateTrackingDeviceModule>()) {
    AudioState::Config config;
    config.audio_mixer = mixer_;
    config.audio_processing = apm_;
    config.audio_device_module = adm_;
    // The three-argument constructor gives default AudioTransportSettings, so each test starts
    // from fresh fakes rather than the global config.
    state_ = new rtc::RefCountedObject<internal::AudioState>(config, AudioTransportSettings(),
                                                             rtc::MonotonicClock::System());
  }

  rtc::scoped_refptr<test::SaturatingAudioMixer> mixer_;
  rtc::scoped_refptr<test::PassThroughAudioProcessing> apm_;
  rtc::scoped_refptr<test::StateTrackingDeviceModule> adm_;
  rtc::scoped_refptr<internal::AudioState> state_;
};

TEST_F(AudioStateTest, SendingStreamsDriveRecordingAndTheSendFormat) {
  test::ScopedLogCapture log;
  test::RecordingAudioSendStream a, b;
  state_->AddSendingStream(&a, 16000, 1);
  EXPECT_EQ(adm_->init_recording_calls, 1);
  EXPECT_EQ(adm_->start_recording_calls, 1);
  state_->AddSendingStream(&b, 48000, 2);
  // The device is already recording, so the second stream skips init and start.
  EXPECT_EQ(adm_->init_recording_calls, 1);  // already recording
  EXPECT_EQ(state_->GetAudioSenders().size(), 2u);

  // The send format is the largest of the streams'.
  Capture(state_->audio_transport(), 48000, 2);
  // Capturing 48000 stereo delivers to a at the largest registered format, 48000/2, not at a's own
  // 16000/1.
  ASSERT_EQ(a.received().size(), 1u);
  EXPECT_EQ(a.received()[0].sample_rate_hz, 48000);
  EXPECT_EQ(a.received()[0].num_channels, 2u);

  state_->RemoveSendingStream(&b);
  // One sender remains, so the removal is logged and recording keeps running.
  EXPECT_TRUE(log.Contains("RemoveSendingStream sending_streams_.size: 1"));
  EXPECT_EQ(adm_->stop_recording_calls, 0);
  Capture(state_->audio_transport(), 48000, 2);
  // With only a left, the send format falls back to its 16000 mono.
  EXPECT_EQ(a.received().back().sample_rate_hz, 16000);
  EXPECT_EQ(a.received().back().num_channels, 1u);

  log.Clear();
  state_->RemoveSendingStream(&a);
  // The last removal stops recording and writes no log line.
  EXPECT_FALSE(log.Contains("RemoveSendingStream"));
  EXPECT_EQ(adm_->stop_recording_calls, 1);
  EXPECT_TRUE(state_->GetAudioSenders().empty());
}

TEST_F(AudioStateTest, RecordingSwitch) {
  test::RecordingAudioSendStream a;
  state_->SetRecording(false);
  // Switching off calls StopRecording even with no senders, because a device module is present.
  EXPECT_EQ(adm_->stop_recording_calls, 1);
  state_->AddSendingStream(&a, 16000, 1);
  EXPECT_EQ(adm_->init_recording_calls, 1);
  // Init still runs while recording is off, but the start is withheld.
  EXPECT_EQ(adm_->start_recording_calls, 0);  // disabled
  state_->SetRecording(false);                // unchanged: nothing
  EXPECT_EQ(adm_->stop_recording_calls, 1);
  state_->SetRecording(true);
  // Re-enabling starts the device because a sender is registered.
  EXPECT_EQ(adm_->start_recording_calls, 1);
  state_->RemoveSendingStream(&a);
}

TEST_F(AudioStateTest, FailedInitLeavesTheDeviceStopped) {
  // Every init fails, so neither recording nor playout is ever started.
  adm_->init_result = -1;
  test::RecordingAudioSendStream a;
  test::ConstantSource source(100);
  state_->AddSendingStream(&a, 16000, 1);
  state_->AddReceivingStream(&source);
  EXPECT_EQ(adm_->start_recording_calls, 0);
  EXPECT_EQ(adm_->start_playout_calls, 0);
  state_->RemoveSendingStream(&a);
  state_->RemoveReceivingStream(&source);
}

TEST_F(AudioStateTest, ReceivingStreamsDrivePlayoutAndTheMixer) {
  test::ConstantSource one(100), two(200);
  state_->AddReceivingStream(&one);
  EXPECT_EQ(mixer_->source_count(), 1u);
  EXPECT_EQ(adm_->start_playout_calls, 1);
  state_->AddReceivingStream(&two);
  // The device is already playing, so the second stream causes no further init.
  EXPECT_EQ(adm_->init_playout_calls, 1);
  state_->RemoveReceivingStream(&one);
  // One stream still receives, so playout keeps running.
  EXPECT_EQ(adm_->stop_playout_calls, 0);
  state_->RemoveReceivingStream(&two);
  EXPECT_EQ(adm_->stop_playout_calls, 1);
  EXPECT_EQ(mixer_->source_count(), 0u);
}

TEST_F(AudioStateTest, PlayoutSwitchUsesTheNullPoller) {
  test::ScopedLogCapture log;
  state_->SetPlayout(false);
  EXPECT_EQ(adm_->stop_playout_calls, 1);
  EXPECT_TRUE(state_->null_poller_running());
  state_->SetPlayout(false);  // unchanged
  EXPECT_EQ(adm_->stop_playout_calls, 1);
  // Two log lines, because SetPlayout logs before its unchanged-value check.
  EXPECT_EQ(log.Count("SetPlayout(false)"), 2u);
  // No receiving stream: enabling only drops the poller.
  state_->SetPlayout(true);
  EXPECT_FALSE(state_->null_poller_running());
  // With no receiving stream, enabling only drops the poller and does not start the device.
  EXPECT_EQ(adm_->start_playout_calls, 0);

  test::ConstantSource one(100);
  state_->AddReceivingStream(&one);
  state_->SetPlayout(false);
  state_->SetPlayout(true);
  // One start came from AddReceivingStream with playout on, the other from re-enabling it.
  EXPECT_EQ(adm_->start_playout_calls, 2);
  state_->RemoveReceivingStream(&one);
}

TEST_F(AudioStateTest, NullPollerPullsEveryTenMilliseconds) {
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  ASSERT_TRUE(worker->Start());
  test::ConstantSource one(100);
  // The stream is added and playout switched off on a worker thread; Invoke blocks until that is
  // done.
  worker->Invoke<void>(RTC_FROM_HERE, [&] {
    state_->AddReceivingStream(&one);
    state_->SetPlayout(false);
  });
  const int before = mixer_->mix_calls();
  // Passes once the poller has made the mixer mix at least five more frames; only this count is
  // checked, not the spacing.
  EXPECT_TRUE(test::WaitUntil([&] { return mixer_->mix_calls() >= before + 5; }));
  worker->Invoke<void>(RTC_FROM_HERE, [&] {
    state_->SetPlayout(true);
    // Switching playout back on drops the poller before the stream is removed, on the same worker
    // thread.
    state_->RemoveReceivingStream(&one);
  });
  worker->Stop();
}

TEST_F(AudioStateTest, OveloTransportIsSelectedOnlyByItsSwitch) {
  AudioTransport* builtin = state_->audio_transport();
  state_->UseOveloTransportForTesting(true);
  AudioTransport* ovelo = state_->audio_transport();
  EXPECT_NE(builtin, ovelo);
  EXPECT_NE(dynamic_cast<OveloAudioTransportImpl*>(ovelo), nullptr);

  // The processing switch and typing go nowhere while it is selected.
  state_->set_disable_audio_processing(true);
  EXPECT_FALSE(state_->typing_noise_detected());
  test::RecordingAudioSendStream a;
  state_->AddSendingStream(&a, 48000, 1);
  // The sender went to the selected transport, while GetAudioSenders lists the built-in one.
  EXPECT_TRUE(state_->GetAudioSenders().empty());  // the built-in list
  Capture(ovelo, 44100, 2);
  ASSERT_EQ(a.received().size(), 1u);
  // A 44100 stereo capture reaches a at its 48000 send rate, and the processing module is never
  // called.
  EXPECT_EQ(a.received()[0].sample_rate_hz, 48000);
  EXPECT_EQ(apm_->capture_calls_.load(), 0);
  state_->RemoveSendingStream(&a);
  state_->UseOveloTransportForTesting(false);
  // Clearing the switch hands out the first pointer again.
  EXPECT_EQ(state_->audio_transport(), builtin);
}

class OveloTransportTest : public ::testing::Test {
 protected:
  OveloTransportTest() : mixer_(new rtc::RefCountedObject<test::SaturatingAudioMixer>()) {}
  rtc::scoped_refptr<test::SaturatingAudioMixer> mixer_;
};

TEST_F(OveloTransportTest, CaptureFormatTable) {
  struct Case {
    int device_rate;
    size_t device_channels;
    int send_rate;
    size_t send_channels;
    int want_rate;
    size_t want_channels;
  };
  // Rows: a 44100 stereo device is delivered at the 48000 mono send format. A 16000 mono device
  // stays 16000 mono although 48000 stereo is asked. 96000 stereo comes out at 48000 stereo. The
  // 8000 mono default is kept as asked.
  const Case cases[] = {
      {44100, 2, 48000, 1, 48000, 1},
      {16000, 1, 48000, 2, 16000, 1},
      {96000, 2, 96000, 2, 48000, 2},
      {48000, 2, 8000, 1, 8000, 1},  // the default send format
  };
  for (const Case& c : cases) {
    OveloAudioTransportImpl transport(mixer_.get(), AudioTransportSettings());
    test::RecordingAudioSendStream stream;
    transport.UpdateAudioSenders({&stream}, c.send_rate, c.send_channels);
    Capture(&transport, c.device_rate, c.device_channels);
    ASSERT_EQ(stream.received().size(), 1u);
    EXPECT_EQ(stream.received()[0].sample_rate_hz, c.want_rate) << c.device_rate;
    EXPECT_EQ(stream.received()[0].num_channels, c.want_channels) << c.device_rate;
    // The capture level is -1 for every row.
    EXPECT_EQ(transport.GetCaptureLevel(), -1);
  }
}

TEST_F(OveloTransportTest, FanOutAndSendReportWithoutEvent) {
  test::ScopedLogCapture log;
  AudioTransportSettings settings;
  settings.check_audio_data = true;
  settings.report_send_data = true;
  OveloAudioTransportImpl transport(mixer_.get(), settings);
  std::vector<int> order;
  test::RecordingAudioSendStream first(&order, 1), second(&order, 2);
  first.set_keep_samples(false);
  second.set_keep_samples(false);
  // Neither stream keeps samples, so a thousand captures stay cheap.
  transport.UpdateAudioSenders({&first, &second}, 48000, 1);
  int events = 0;
  SetRtcEventHook([&](const std::string&, int32_t, std::vector<std::string>&) { ++events; });
  // A thousand 10 ms frames make ten seconds, enough for the "send 10s" stats line.
  for (int i = 0; i < 1000; ++i) Capture(&transport, 48000, 1);
  SetRtcEventHook(nullptr);
  EXPECT_EQ(order[0], 2);
  // The streams receive in the reverse of their registration order.
  EXPECT_EQ(order[1], 1);
  EXPECT_TRUE(log.Contains("[audio stats]send 10s: L0xfffffffe-H0x4003ffff")) << log.text();
  EXPECT_FALSE(log.Contains("H0x4003ffff("));
  // The report goes only to the log; the event hook is never called.
  EXPECT_EQ(events, 0);
}

TEST_F(OveloTransportTest, PlayoutFromMixerWithoutEchoReference) {
  OveloAudioTransportImpl transport(mixer_.get(), AudioTransportSettings());
  test::ConstantSource source(1234);
  mixer_->AddSource(&source);
  mixer_->SetTimes(10, 20);
  std::vector<int16_t> out(960);
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  // 480 stereo frames fill 960 samples, each with the source's 1234. elapsed and ntp come from the
  // mixer's SetTimes(10, 20).
  transport.NeedMorePlayData(480, 2, 2, 48000, out.data(), written, &elapsed, &ntp);
  EXPECT_EQ(written, 960u);
  EXPECT_EQ(out, std::vector<int16_t>(960, 1234));
  EXPECT_EQ(elapsed, 10);
  EXPECT_EQ(ntp, 20);
  mixer_->RemoveSource(&source);
}

TEST_F(OveloTransportTest, EndedWavKeepsPlayoutSilentWithoutPullingTheMixer) {
  // Skips when ffmpeg is absent, since the WAV file is generated with it.
  if (test::FindTool("ffmpeg").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  }
  test::TempDir dir("norvane_ovelo_wav");
  const std::string wav = dir.path() + "/tone.wav";
  // Writes 50 ms of a 440 Hz tone at 44100 Hz stereo as 16-bit PCM.
  ASSERT_EQ(test::RunCommand("ffmpeg -v error -y -f lavfi -i "
                             "'sine=frequency=440:sample_rate=44100:duration=0.05' -ac 2 "
                             "-c:a pcm_s16le " + test::ShellQuoted(wav) + " 2>&1")
                .exit_status,
            0);
  OveloAudioTransportImpl transport(mixer_.get(), AudioTransportSettings());
  test::ConstantSource source(1234);
  mixer_->AddSource(&source);
  int ends = 0;
  ASSERT_EQ(transport.startPlayWavFile(wav.c_str(), [&](int) { ++ends; }), 0);
  std::vector<int16_t> out(480);
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  for (int i = 0; i < 12; ++i)
    transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp);
  EXPECT_EQ(out, std::vector<int16_t>(480, 0));
  EXPECT_EQ(mixer_->mix_calls(), 0);
  // After the file ends, output is silence and the mixer is never pulled. The end callback fires
  // exactly once.
  EXPECT_EQ(ends, 1);
  transport.stopPlayWavFile();
  transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp);
  // Once the file is stopped, playout comes from the mixer again, so the source's 1234 returns.
  EXPECT_EQ(out[0], 1234);
  mixer_->RemoveSource(&source);
}

}  // namespace
}  // namespace vrtc
