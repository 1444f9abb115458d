/*
 * Drives AudioTransportImpl through its device callbacks with synthetic tone blocks, a manual
 * clock and fakes for the mixer, audio processing and send streams, then checks what reaches the
 * fakes and the log. The fixture shares one mixer and one processing fake across the transports a
 * test makes, so their counters build up within a test. Capture tests cover format choice, fan-out
 * order, processing, typing, timing reports, mute with pushed audio and activity statistics.
 * Playout tests cover mixing, resampling, the echo reference and WAV files made with ffmpeg,
 * skipped when ffmpeg is absent.
 */
#include "audio/audio_transport_impl.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_counted_object.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One 10 ms device block: a tone of `amplitude` on every channel (0 gives
// digital silence), continuing from block `index`.
std::vector<int16_t> Block(int rate, size_t channels, double amplitude, size_t index = 0,
                           double frequency = 400.0) {
  // Samples per channel for 10 ms, e.g. 160 at 16000 Hz and 441 at 44100 Hz.
  const size_t n = static_cast<size_t>(rate / 100);
  std::vector<int16_t> out(n * channels);
  for (size_t i = 0; i < n; ++i) {
    // Time runs on from index × n, so blocks with consecutive indices join into one continuous
    // tone.
    const double t = double(index * n + i) / rate;
    const int16_t v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * frequency * t)));
    // Interleaved, with the same value on every channel.
    for (size_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

void Capture(AudioTransport* transport, const std::vector<int16_t>& block, int rate,
             size_t channels, bool key_pressed = false, uint32_t delay_ms = 0) {
  uint32_t new_level = 0;
  // Frames per channel come from the vector size; an ASSERT failure here ends only this helper,
  // not the calling test.
  ASSERT_EQ(transport->RecordedDataIsAvailable(block.data(), block.size() / channels, 2, channels,
                                               rate, delay_ms, 0, 0, key_pressed, new_level),
            0);
}

// Statistics and all three report switches on; dump and trace off.
AudioTransportSettings StatsOn() {
  AudioTransportSettings settings;
  settings.check_audio_data = true;
  settings.report_device_data = true;
  settings.report_send_data = true;
  settings.report_play_data = true;
  return settings;
}

class AudioTransportImplTest : public ::testing::Test {
 protected:
  AudioTransportImplTest()
      : mixer_(new rtc::RefCountedObject<test::SaturatingAudioMixer>()),
        apm_(new rtc::RefCountedObject<test::PassThroughAudioProcessing>()) {}

  // Each transport gets the shared fakes and the manual clock.
  std::unique_ptr<AudioTransportImpl> Make(const AudioTransportSettings& settings = {}) {
    return std::unique_ptr<AudioTransportImpl>(
        new AudioTransportImpl(mixer_.get(), apm_.get(), settings, &clock_));
  }

  // Starts at 1000 ms and moves only when a test advances it.
  rtc::ManualMonotonicClock clock_{1000};
  rtc::scoped_refptr<test::SaturatingAudioMixer> mixer_;
  rtc::scoped_refptr<test::PassThroughAudioProcessing> apm_;
};

TEST_F(AudioTransportImplTest, CaptureFormatFollowsDeviceAndSendFormats) {
  struct Case {
    int device_rate;
    size_t device_channels;
    int send_rate;  // 0: no senders
    size_t send_channels;
    int want_rate;
    size_t want_channels;
  };
  // Expected rates follow CaptureSampleRate and channels the lower count: a 44100 Hz stereo device
  // with a 48000 Hz mono sender has min 44100, which rounds up to 48000, and min(2, 1) = 1
  // channel.
  const Case cases[] = {
      {48000, 1, 0, 0, 8000, 1},       // without senders the default 8000 Hz mono
      {44100, 2, 48000, 1, 48000, 1},  // 44.1 kHz device, 48 kHz sender
      {44100, 2, 16000, 1, 16000, 1},
      {16000, 1, 48000, 2, 16000, 1},  // never above the device
      {96000, 2, 96000, 2, 48000, 2},  // both above 48 kHz
      {48000, 2, 48000, 2, 48000, 2},
      {32000, 2, 24000, 1, 32000, 1},  // first native rate not below 24000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.device_rate) + "/" + std::to_string(c.device_channels) + " -> " +
                 std::to_string(c.send_rate));
    // A fresh transport per case, so each starts with no senders and new resamplers.
    auto transport = Make();
    test::RecordingAudioSendStream stream;
    if (c.send_rate > 0) transport->UpdateAudioSenders({&stream}, c.send_rate, c.send_channels);
    Capture(transport.get(), Block(c.device_rate, c.device_channels, 3000), c.device_rate,
            c.device_channels);
    // The processing fake records the format of the frame it was given.
    EXPECT_EQ(apm_->last_rate_hz_.load(), c.want_rate);
    EXPECT_EQ(apm_->last_channels_.load(), c.want_channels);
    if (c.send_rate > 0) {
      ASSERT_EQ(stream.received().size(), 1u);
      EXPECT_EQ(stream.received()[0].sample_rate_hz, c.want_rate);
      EXPECT_EQ(stream.received()[0].num_channels, c.want_channels);
      // Always one 10 ms block at the chosen rate.
      EXPECT_EQ(stream.received()[0].samples_per_channel, size_t(c.want_rate / 100));
    }
  }
}

TEST_F(AudioTransportImplTest, FanOutGivesCopiesFirstAndTheOriginalLast) {
  auto transport = Make();
  std::vector<int> order;
  // Each stream appends its tag to order when it receives a frame.
  test::RecordingAudioSendStream first(&order, 1), second(&order, 2), third(&order, 3);
  transport->UpdateAudioSenders({&first, &second, &third}, 16000, 1);
  const std::vector<int16_t> block = Block(16000, 1, 5000);
  Capture(transport.get(), block, 16000, 1);
  // Copies go to the second and third senders first, the original to the first sender last.
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
  for (auto* stream : {&first, &second, &third}) {
    ASSERT_EQ(stream->received().size(), 1u);
    EXPECT_EQ(stream->received()[0].samples, block);
  }
  // The first sender holds the original, not a frame shared with a copy.
  EXPECT_NE(first.received()[0].address, second.received()[0].address);
}

TEST_F(AudioTransportImplTest, ProcessingRunsWithDelayKeyAndSwap) {
  auto transport = Make();
  test::RecordingAudioSendStream stream;
  transport->UpdateAudioSenders({&stream}, 48000, 2);
  transport->SetStereoChannelSwapping(true);
  // 480 interleaved stereo frames at 48 kHz.
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < 480; ++i) {
    block[2 * i] = 1000;      // left
    block[2 * i + 1] = -700;  // right
  }
  Capture(transport.get(), block, 48000, 2, /*key_pressed=*/true, /*delay_ms=*/42);
  EXPECT_EQ(apm_->capture_calls_.load(), 1);
  EXPECT_EQ(apm_->last_delay_ms_.load(), 42);
  EXPECT_TRUE(apm_->last_key_pressed_.load());
  ASSERT_EQ(stream.received().size(), 1u);
  // Left and right come out swapped after processing.
  EXPECT_EQ(stream.received()[0].samples[0], -700);
  EXPECT_EQ(stream.received()[0].samples[1], 1000);
}

TEST_F(AudioTransportImplTest, TypingIsDetectedOnlyWithVoiceDetectionAndProcessing) {
  // Both passes share apm_, so voice detection is set on each pass.
  for (bool voice_detection : {false, true}) {
    auto transport = Make();
    apm_->voice_detection_.store(voice_detection);
    bool detected = false;
    // The key is held over 50 continuing tone blocks.
    for (size_t i = 0; i < 50; ++i) {
      Capture(transport.get(), Block(16000, 1, 3000, i), 16000, 1, /*key_pressed=*/true);
      detected = detected || transport->typing_noise_detected();
    }
    // Without voice detection the typing detector never runs.
    EXPECT_EQ(detected, voice_detection);
  }
}

TEST_F(AudioTransportImplTest, DisabledProcessingSkipsTimingAndTraceButKeepsReports) {
  test::ScopedLogCapture log;
  // Processing starts on, so a trace exists.
  auto transport = Make(StatsOn());
  EXPECT_TRUE(transport->has_capture_trace());
  transport->set_disable_audio_processing(true);
  EXPECT_FALSE(transport->has_capture_trace());
  apm_->voice_detection_.store(true);
  test::RecordingAudioSendStream stream;
  stream.set_keep_samples(false);
  transport->UpdateAudioSenders({&stream}, 16000, 2);
  transport->SetStereoChannelSwapping(true);
  // 1000 callbacks 10 ms apart cover 10 s of simulated time.
  for (size_t i = 0; i < 1000; ++i) {
    clock_.AdvanceMs(10);
    Capture(transport.get(), Block(16000, 1, 3000, i), 16000, 1, true, 30);
  }
  EXPECT_EQ(apm_->capture_calls_.load(), 0);
  // -1 means the fake never received a delay.
  EXPECT_EQ(apm_->last_delay_ms_.load(), -1);
  EXPECT_FALSE(transport->typing_noise_detected());
  EXPECT_FALSE(log.Contains("AudioFrame Sample Info"));
  // No timing report ran, so the level was never latched.
  EXPECT_EQ(transport->GetCaptureLevel(), -1);
  // Statistics do not depend on processing; there is one 10-second report each.
  EXPECT_EQ(log.Count("[audio stats]adm 10s:"), 1u);
  EXPECT_EQ(log.Count("[audio stats]send 10s:"), 1u);
  EXPECT_EQ(stream.frames(), 1000);

  // Re-enabling builds a new trace.
  transport->set_disable_audio_processing(false);
  EXPECT_TRUE(transport->has_capture_trace());
}

TEST_F(AudioTransportImplTest, FiveSecondCaptureReportAndLevel) {
  test::ScopedLogCapture log;
  auto transport = Make();
  EXPECT_EQ(transport->GetCaptureLevel(), -1);
  // Exactly 500 callbacks produce one report.
  for (size_t i = 0; i < 500; ++i) {
    clock_.AdvanceMs(10);
    Capture(transport.get(), Block(16000, 1, 3277, i), 16000, 1);  // about -23 dBFS RMS
  }
  ASSERT_EQ(log.Count("AudioFrame Sample Info: Avg Sample:"), 1u);
  // 499 intervals of 10 ms over 500 callbacks, integer division.
  EXPECT_TRUE(log.Contains("AudioFrame Sample Info: Avg Sample:9 ms APM Process use:0 ms Enable APM"
                           " [AudioLevel] Capture AvgDB:23"))
      << log.text();
  // The latched level matches the logged AvgDB.
  EXPECT_EQ(transport->GetCaptureLevel(), 23);
  // The report reset the counters, so the trace text reads zero.
  EXPECT_EQ(transport->CaptureTraceText(),
            "AudioFrame Sample Info: Avg Sample:0 ms APM Process use:0 ms Enable APM");
}

TEST_F(AudioTransportImplTest, MuteLeavesOnlyTheExternalAudio) {
  auto transport = Make();
  test::RecordingAudioSendStream stream;
  transport->UpdateAudioSenders({&stream}, 16000, 1);
  const std::vector<int16_t> external = Block(16000, 1, 2000, 0, 1000.0);
  const std::vector<int16_t> microphone = Block(16000, 1, 9000, 0, 300.0);

  // Unmuted: the two add with saturation.
  transport->PushExternalCaptureAudio(external.data(), 160, 2, 1, 16000);
  Capture(transport.get(), microphone, 16000, 1);
  // Muted: only the pushed block goes out.
  transport->MuteRecordedData(true);
  transport->PushExternalCaptureAudio(external.data(), 160, 2, 1, 16000);
  Capture(transport.get(), microphone, 16000, 1);
  // Nothing pushed: silence, nothing consumed.
  Capture(transport.get(), microphone, 16000, 1);

  const auto received = stream.received();
  ASSERT_EQ(received.size(), 3u);
  for (size_t i = 0; i < 160; ++i) {
    // The expected sum is clipped to the int16 range.
    const int sum = std::max(-32768, std::min(32767, int{microphone[i]} + external[i]));
    ASSERT_EQ(received[0].samples[i], sum) << i;
  }
  EXPECT_EQ(received[1].samples, external);
  // The third capture found the buffer empty, so the zeroed read left silence.
  EXPECT_EQ(received[2].samples, std::vector<int16_t>(160, 0));
}

TEST_F(AudioTransportImplTest, ExternalAudioOfAnUnusableFormatIsIgnored) {
  auto transport = Make();
  test::RecordingAudioSendStream stream;
  transport->UpdateAudioSenders({&stream}, 16000, 1);
  // Muted, so anything but silence could only come from pushed audio.
  transport->MuteRecordedData(true);
  const std::vector<int16_t> loud(4000, 8000);
  struct Push {
    size_t frames, bytes, channels;
    uint32_t rate;
  };
  // The last push has the right 10 ms length for its rate, but 100 Hz is below 8000.
  const Push pushes[] = {
      {440, 2, 1, 44100},   // not 10 ms
      {160, 2, 3, 16000},   // three channels
      {160, 4, 1, 16000},   // four-byte samples
      {960, 2, 1, 96000},   // above 48 kHz
      {40, 2, 1, 4000},     // below 8 kHz
      {1, 2, 1, 100},
  };
  for (const Push& p : pushes)
    transport->PushExternalCaptureAudio(loud.data(), p.frames, p.bytes, p.channels, p.rate);
  // A null pointer with a valid format.
  transport->PushExternalCaptureAudio(nullptr, 160, 2, 1, 16000);
  Capture(transport.get(), Block(16000, 1, 9000), 16000, 1);
  ASSERT_EQ(stream.received().size(), 1u);
  // All zero: none of the pushes reached the buffer.
  EXPECT_EQ(stream.received()[0].samples, std::vector<int16_t>(160, 0));

  // A valid 44.1 kHz stereo block is taken.
  transport->PushExternalCaptureAudio(loud.data(), 441, 2, 2, 44100);
  Capture(transport.get(), Block(16000, 1, 9000), 16000, 1);
  ASSERT_EQ(stream.received().size(), 2u);
  EXPECT_NE(stream.received()[1].samples, std::vector<int16_t>(160, 0));
}

TEST_F(AudioTransportImplTest, ActivityReportLineAndEvent) {
  struct Event {
    std::string type;
    int32_t code;
    std::vector<std::string> fields;
  };
  std::vector<Event> events;
  // Collects every event posted while the hook is set.
  SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    events.push_back({type, code, fields});
  });
  test::ScopedLogCapture log;
  AudioTransportSettings settings = StatsOn();
  // Device and play events still post; only send events are off.
  settings.report_send_data = false;
  auto transport = Make(settings);
  test::RecordingAudioSendStream stream;
  stream.set_keep_samples(false);
  transport->UpdateAudioSenders({&stream}, 48000, 1);
  // Continuous tone at about -20 dBFS from the first frame: bit 0 is decided
  // after one frame, bits 1..49 after 20 each.
  for (size_t i = 0; i < 2000; ++i) Capture(transport.get(), Block(48000, 1, 3000, i), 48000, 1);
  // Cleared before the vector the hook writes to goes out of scope.
  SetRtcEventHook(nullptr);

  // The numbers expected in parentheses for the first device report.
  const uint64_t first = (uint64_t{1} << 50) - 2;
  const std::string first_text = std::to_string(first) + ";" + std::to_string(0x8003ffffu);
  EXPECT_TRUE(log.Contains("[audio stats]adm 10s: L0xfffffffe-H0x8003ffff(" + first_text + ")"))
      << log.text();
  // The counter carries the last frames of the first period into bit 0.
  const uint64_t second = (uint64_t{1} << 50) - 1;
  EXPECT_TRUE(log.Contains("[audio stats]adm 10s: L0xffffffff-H0x8003ffff(" +
                           std::to_string(second) + ";" + std::to_string(0x8003ffffu) + ")"));
  // The send report is still logged even though its event is off.
  EXPECT_TRUE(log.Contains("[audio stats]send 10s: L0xfffffffe-H0x4003ffff("));

  // Only the device report posts: the send switch is off here.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, "rtcAudioEvent");
  EXPECT_EQ(events[0].code, 0);
  // The first event carries the first report's numbers as its third field.
  EXPECT_EQ(events[0].fields, (std::vector<std::string>{"1004", "200001", first_text, "0"}));
}

TEST_F(AudioTransportImplTest, FramesAbove480SamplesAreNotCounted) {
  test::ScopedLogCapture log;
  auto transport = Make(StatsOn());
  // Each 96 kHz block holds 960 samples per channel.
  for (size_t i = 0; i < 1000; ++i) Capture(transport.get(), Block(96000, 1, 3000, i), 96000, 1);
  // The report shows a zero count.
  EXPECT_TRUE(log.Contains("[audio stats]adm 10s: L0x00000000-H0x80000000(0;2147483648)"))
      << log.text();
}

TEST_F(AudioTransportImplTest, PlayoutMixesTheSourcesAndFeedsTheEchoReference) {
  auto transport = Make(StatsOn());
  // The two constant sources sum to 3500 in the saturating mixer.
  test::ConstantSource a(1000), b(2500);
  mixer_->AddSource(&a);
  mixer_->AddSource(&b);
  // The mixer's times, which playout passes through to the caller.
  mixer_->SetTimes(1234, 5678);
  std::vector<int16_t> out(960, -1);
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  // 480 stereo frames at 48 kHz, needing no resampling.
  ASSERT_EQ(transport->NeedMorePlayData(480, 2, 2, 48000, out.data(), written, &elapsed, &ntp), 0);
  EXPECT_EQ(written, 960u);
  EXPECT_EQ(elapsed, 1234);
  EXPECT_EQ(ntp, 5678);
  EXPECT_EQ(out, std::vector<int16_t>(960, 3500));
  EXPECT_EQ(apm_->reverse_calls_.load(), 1);

  // A 44.1 kHz mono device gets 441 samples.
  std::vector<int16_t> device(441 + 8, -1);
  ASSERT_EQ(transport->NeedMorePlayData(441, 2, 1, 44100, device.data(), written, &elapsed, &ntp),
            0);
  EXPECT_EQ(written, 441u);
  EXPECT_EQ(device[441], -1);

  // Without processing there is no echo reference.
  transport->set_disable_audio_processing(true);
  transport->NeedMorePlayData(480, 2, 2, 48000, out.data(), written, &elapsed, &ntp);
  // Still 2: the 44.1 kHz call made the second reverse call, and the disabled one made none.
  EXPECT_EQ(apm_->reverse_calls_.load(), 2);

  // PullRenderData mixes the same way.
  std::vector<int16_t> pulled(160, -1);
  // 16 kHz mono, 160 frames; the mixed frame is resampled to fit.
  transport->PullRenderData(16, 16000, 1, 160, pulled.data(), &elapsed, &ntp);
  EXPECT_NE(pulled[100], -1);
  mixer_->RemoveSource(&a);
  mixer_->RemoveSource(&b);
}

// WAV fixtures are made by ffmpeg, the independent writer of the format.
class WavPlayoutTest : public AudioTransportImplTest {
 protected:
  void SetUp() override {
    // Without ffmpeg the fixtures cannot be made, so the test is skipped.
    if (test::FindTool("ffmpeg").empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
    }
    ASSERT_TRUE(dir_.ok());
  }
  // `seconds` of a 44.1 kHz stereo sine.
  std::string MakeWav(const std::string& name, double seconds, int rate = 44100) {
    const std::string path = dir_.path() + "/" + name;
    // A lavfi sine at the given rate, made stereo and written as 16-bit PCM.
    const test::CommandResult r = test::RunCommand(
        "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(rate) +
        ":duration=" + std::to_string(seconds) + "' -ac 2 -c:a pcm_s16le " +
        test::ShellQuoted(path) + " 2>&1");
    EXPECT_EQ(r.exit_status, 0) << r.output;
    return path;
  }
  // Temporary directory holding the fixtures.
  test::TempDir dir_{"norvane_wav_playout"};
};

TEST_F(WavPlayoutTest, FileEndCallsBackOnceThenSilenceUntilStopped) {
  auto transport = Make();
  test::ConstantSource source(4000);
  mixer_->AddSource(&source);
  std::vector<int> ends;
  // 0.1 s of audio is ten 10 ms blocks.
  ASSERT_EQ(transport->startPlayWavFile(MakeWav("a.wav", 0.1).c_str(),
                                        [&](int code) { ends.push_back(code); }),
            0);
  std::vector<int16_t> out(960);
  size_t written = 0;
  int64_t elapsed = -7, ntp = -7;
  const int mixes_before = mixer_->mix_calls();
  int loud_frames = 0;
  // Twenty calls: ten from the file, then ten after its end.
  for (int i = 0; i < 20; ++i) {
    transport->NeedMorePlayData(480, 2, 2, 48000, out.data(), written, &elapsed, &ntp);
    ASSERT_EQ(written, 960u);
    int peak = 0;
    for (int16_t s : out) peak = std::max(peak, std::abs(int{s}));
    if (peak > 1000) ++loud_frames;
    if (i >= 10) {
      EXPECT_EQ(peak, 0) << i;  // ended: silence, not the mixer
    }
  }
  // Exactly the file's ten blocks were loud.
  EXPECT_EQ(loud_frames, 10);
  // The mixer was never called while a file was set.
  EXPECT_EQ(mixer_->mix_calls(), mixes_before);
  EXPECT_EQ(elapsed, -7);  // untouched while a file plays
  // The end callback ran once, with 0.
  EXPECT_EQ(ends, std::vector<int>{0});

  // A second file plays, but its end is not reported again.
  transport->startPlayWavFile(MakeWav("b.wav", 0.05).c_str(), [&](int code) { ends.push_back(code); });
  for (int i = 0; i < 10; ++i)
    transport->NeedMorePlayData(480, 2, 2, 48000, out.data(), written, &elapsed, &ntp);
  EXPECT_EQ(ends, std::vector<int>{0});

  // Stopping returns playout to the mixer.
  ASSERT_EQ(transport->stopPlayWavFile(), 0);
  transport->NeedMorePlayData(480, 2, 2, 48000, out.data(), written, &elapsed, &ntp);
  // The mixer's constant source is heard again.
  EXPECT_EQ(out[0], 4000);
  EXPECT_EQ(mixer_->mix_calls(), mixes_before + 1);
  mixer_->RemoveSource(&source);
}

TEST_F(WavPlayoutTest, UnplayableFilesFailAtOnce) {
  test::ScopedLogCapture log;
  auto transport = Make();
  std::vector<int> ends;
  const std::string missing = dir_.path() + "/missing.wav";
  // 11025 is not a multiple of 100, so its blocks cannot be 10 ms.
  const std::string odd_rate = MakeWav("odd.wav", 0.1, 11025);  // blocks are not 10 ms
  for (const std::string& file : {missing, odd_rate}) {
    transport->startPlayWavFile(file.c_str(), [&](int code) { ends.push_back(code); });
    EXPECT_TRUE(log.Contains(" startPlay open file fail:" + file));
  }
  // Failed opens still call back, with 0 each.
  EXPECT_EQ(ends, (std::vector<int>{0, 0}));
  // The mixer plays again.
  std::vector<int16_t> out(480);
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  const int mixes = mixer_->mix_calls();
  transport->NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp);
  // The mixer is used again after the failures.
  EXPECT_EQ(mixer_->mix_calls(), mixes + 1);
}

TEST(AudioTransportWithoutMixerTest, WavCallsReportTheMissingMixer) {
  test::ScopedLogCapture log;
  // No mixer and no processing.
  AudioTransportImpl transport(nullptr, nullptr, AudioTransportSettings(),
                               rtc::MonotonicClock::System());
  EXPECT_EQ(transport.startPlayWavFile("x.wav", nullptr), -1);
  EXPECT_EQ(transport.stopPlayWavFile(), -1);
  // The log text has no separator between the function name and the message.
  EXPECT_TRUE(log.Contains("startPlayWavFilemixer_ is null", rtc::LS_ERROR));
  EXPECT_TRUE(log.Contains("stopPlayWavFilemixer_ is null", rtc::LS_ERROR));
  std::vector<int16_t> out(480, -1);
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), written, &elapsed, &ntp);
  // Without a mixer, playout yields silence.
  EXPECT_EQ(out, std::vector<int16_t>(480, 0));
}

}  // namespace
}  // namespace vrtc
