/*
 * Tests OveloAudioProcessingImpl by driving it the way the engine does. RecordingTransport and
 * RecordingObserver keep every frame and volume report that the module hands out, together with
 * the thread each frame arrived on. Tone and SineAmplitude build 10 ms blocks of known format and
 * level. Each test builds a fresh module, sets its transport and, where needed, an observer, feeds
 * capture or playout blocks, then waits for the asynchronous deliveries before it checks formats,
 * reports, configuration or statistics. Tests that set a transport or observer clear it again at
 * the end.
 */
#include "engine/modules/audio_processing/ovelo_audio_processing_impl.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/task_queue/task_queue_base.h"
#include "engine/modules/audio_processing/echo_canceller3_factory.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace OveloEngine {
namespace {

// Upper bound for WaitFor. Deliveries come from another thread, so a stage that hangs fails its
// test at this point instead of blocking the run.
constexpr auto kDeadline = std::chrono::seconds(20);

// One OnProcessedCapture call as the transport saw it. The samples are copied so they can still be
// compared after the callback has returned.
struct Delivery {
  uint64_t source;
  int samples_per_channel;
  int bytes_per_frame;
  int channels;
  int sample_rate_hz;
  // True when the callback ran inside a task queue, that is, when TaskQueueBase::Current() was
  // non-null.
  bool on_task_queue;
  std::thread::id thread;
  std::string thread_name;
  std::vector<int16_t> samples;
};

class RecordingTransport : public OveloAudioProcessTransport {
 public:
  // The copied sample count is samples_per_channel * channels, for example 480 for a 10 ms mono
  // block at 48 kHz.
  void OnProcessedCapture(uint64_t source, const int16_t* audio, int samples_per_channel, int bytes_per_frame,
                          int channels, int sample_rate_hz) override {
    char name[32] = {0};
    // The name buffer is bigger than the 16 bytes the platform allows for a thread name, including
    // the terminator.
    pthread_getname_np(pthread_self(), name, sizeof(name));
    Delivery d{source,
               samples_per_channel,
               bytes_per_frame,
               channels,
               sample_rate_hz,
               vrtc::ovelo::TaskQueueBase::Current() != nullptr,
               std::this_thread::get_id(),
               name,
               std::vector<int16_t>(audio, audio + samples_per_channel * channels)};
    // The Delivery is built before the lock is taken, so the lock only covers the append and the
    // wake-up of WaitFor.
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.push_back(std::move(d));
    changed_.notify_all();
  }
  // Volume callbacks are part of the transport interface; these tests never check them.
  void SetVoiceCaptureVolume(double) override {}
  void SetMusicPublishVolume(int, double) override {}
  void SetEarMonitorVolume(double) override {}

  // Waits until `count` frames have arrived; false at the deadline.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers frames that arrived before the wait began and spurious wake-ups.
    // At the deadline the result is the predicate's last value.
    return changed_.wait_for(lock, kDeadline, [&] { return deliveries_.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can iterate over it while the module keeps
  // appending.
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
};

// One OnAudioVolumeIndication call, with its arguments in order.
struct Report {
  uint64_t source;
  int reserved;
  bool voice;
  int volume;
};

class RecordingObserver : public OveloAudioProcessStateObserver {
 public:
  void OnAudioVolumeIndication(uint64_t source, int reserved, bool voice, int volume) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({source, reserved, voice, volume});
  }
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::vector<Report> reports_;
};

// Records the formats it is asked for and makes the engine's canceller.
class RecordingEchoFactory : public vrtc::ovelo::EchoControlFactory {
 public:
  // The format that one Create call asked for.
  struct Request {
    int rate, render_channels, capture_channels;
  };
  // The test and the factory share the list, so the test can still read it after the factory has
  // been moved into the module.
  explicit RecordingEchoFactory(std::shared_ptr<std::vector<Request>> requests) : requests_(std::move(requests)) {}
  // Records the request and then hands it to EchoCanceller3Factory, so the pipeline still runs a
  // real canceller.
  std::unique_ptr<vrtc::ovelo::EchoControl> Create(int rate, int render_channels, int capture_channels) override {
    requests_->push_back({rate, render_channels, capture_channels});
    return engine_factory_.Create(rate, render_channels, capture_channels);
  }

 private:
  std::shared_ptr<std::vector<Request>> requests_;
  EchoCanceller3Factory engine_factory_{vrtc::ovelo::EchoCanceller3Config()};
};

// 10 ms of a 440 Hz tone of `amplitude` in every channel, frame `index` of a
// continuous signal.
std::vector<int16_t> Tone(int rate, int channels, int index, double amplitude) {
  // Samples per channel in 10 ms: 48000 gives 480, 44100 gives 441 and 22050 gives 220.
  const int n = rate / 100;
  std::vector<int16_t> samples(static_cast<size_t>(n * channels));
  for (int i = 0; i < n; ++i) {
    // Time is counted from the start of frame 0, so consecutive frames join without a phase jump.
    // At 16 kHz, frame 2 starts at sample 320, which is t = 0.02 s.
    const double t = (index * n + i) / static_cast<double>(rate);
    // The same sample goes to every channel, interleaved at position i * channels + c.
    const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 440 * t)));
    for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(i * channels + c)] = s;
  }
  return samples;
}

// Amplitude of a sine whose level is `dbfs` (mean square against 32768^2).
double SineAmplitude(double dbfs) { return 32768.0 * std::sqrt(2.0) * std::pow(10.0, dbfs / 20.0); }

TEST(OveloAudioProcessingImplTest, CaptureIsProcessedMonoAtTheNearestRateAndDeliveredOnItsQueue) {
  // The expected rates only ever go up. 22050 becomes 32000 rather than the closer 16000, and
  // 96000 is held at kMaxProcessingRateHz.
  struct Case {
    int rate;
    int channels;
    int processed_rate;
  } const kCases[] = {{44100, 2, 48000}, {16000, 1, 16000}, {8000, 2, 8000}, {22050, 1, 32000}, {96000, 1, 48000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels);
    RecordingTransport transport;
    OveloAudioProcessingImpl module;
    module.SetProcessId(7);
    module.SetProcessTransport(&transport);
    // The fields are rate, channels and samples per channel; rate / 100 makes exactly one 10 ms
    // block.
    const OveloStreamFormat format{c.rate, c.channels, c.rate / 100};
    for (int f = 0; f < 3; ++f) {
      const std::vector<int16_t> tone = Tone(c.rate, c.channels, f, 3000);
      ASSERT_EQ(module.ProcessCapture(tone.data(), &format), 0);
    }
    // ProcessCapture returns before the frame is finished on the queue, so the test must wait for
    // the three deliveries.
    ASSERT_TRUE(transport.WaitFor(3));
    for (const Delivery& d : transport.deliveries()) {
      EXPECT_EQ(d.source, 7u);
      EXPECT_EQ(d.sample_rate_hz, c.processed_rate);
      EXPECT_EQ(d.channels, 1);
      // Output is mono at the processing rate, so a 441-sample stereo block at 44.1 kHz comes out
      // as 480 mono samples.
      EXPECT_EQ(d.samples_per_channel, c.processed_rate / 100);
      EXPECT_EQ(d.bytes_per_frame, 2);
      EXPECT_TRUE(d.on_task_queue);
      // Delivery happens on the queue's own thread, never on the caller's.
      EXPECT_NE(d.thread, std::this_thread::get_id());
      // Thread names are cut at 15 characters.
      EXPECT_EQ(d.thread_name, std::string("AsyncAudioProcessing").substr(0, 15));
    }
    module.SetProcessTransport(nullptr);
  }
}

TEST(OveloAudioProcessingImplTest, RejectsBlocksThatAreNotTenMillisecondsOfTheirFormat) {
  RecordingTransport transport;
  OveloAudioProcessingImpl module;
  module.SetProcessTransport(&transport);
  // Holds 960 samples, which is room for every good format used here.
  const std::vector<int16_t> samples(960, 100);
  const OveloStreamFormat good{48000, 1, 480};
  // Rejected in order: 479 samples is not 10 ms at 48 kHz; a zero rate; zero channels; negative
  // values. The last entry, 1 MHz, is exactly ten milliseconds by count but is still refused, so
  // the rate has an upper bound.
  const OveloStreamFormat kBad[] = {{48000, 1, 479}, {0, 1, 0}, {48000, 0, 480}, {-48000, 1, -480},
                                    {1000000, 1, 10000}};
  for (const OveloStreamFormat& bad : kBad) {
    EXPECT_EQ(module.ProcessCapture(samples.data(), &bad), -1);
    EXPECT_EQ(module.ProcessRender(samples.data(), &bad), -1);
  }
  // A null block or a null format is rejected before anything else happens.
  EXPECT_EQ(module.ProcessCapture(nullptr, &good), -1);
  EXPECT_EQ(module.ProcessCapture(samples.data(), nullptr), -1);
  EXPECT_EQ(module.ProcessRender(nullptr, &good), -1);
  // A good playout block returns 0 but produces no delivery; only capture reaches the transport.
  EXPECT_EQ(module.ProcessRender(samples.data(), &good), 0);
  EXPECT_EQ(module.ProcessCapture(samples.data(), &good), 0);
  ASSERT_TRUE(transport.WaitFor(1));
  // Exactly one frame arrives: rejected captures produce nothing.
  EXPECT_EQ(transport.deliveries().size(), 1u);
  module.SetProcessTransport(nullptr);
}

// The default evaluation (on, 300 ms, voice reported) gives one report per
// 30 frames; numpy computes what each report should say.
TEST(OveloAudioProcessingImplTest, ReportsVolumeAndVoiceEveryThirtyFrames) {
  // The case table says the -40 dBFS tone should not count as voice; the Python check below
  // confirms the table itself.
  struct Case {
    double dbfs;
    bool voice;
  } const kCases[] = {{-20.0, true}, {-40.0, false}, {-3.0, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dbfs);
    RecordingTransport transport;
    RecordingObserver observer;
    OveloAudioProcessingImpl module;  // pipeline stages all off: the level is kept
    module.SetProcessId(0);
    module.SetProcessTransport(&transport);
    module.SetProcessStateObserver(&observer);
    const OveloStreamFormat format{48000, 1, 480};
    std::vector<int16_t> first_interval;
    // With 30 frames per report, 75 frames give reports after frames 30 and 60. The last 15 frames
    // are not enough for a third.
    for (int f = 0; f < 75; ++f) {
      const std::vector<int16_t> tone = Tone(48000, 1, f, SineAmplitude(c.dbfs));
      // Only the first 300 ms is kept, because only the first report is computed independently.
      if (f < 30) first_interval.insert(first_interval.end(), tone.begin(), tone.end());
      ASSERT_EQ(module.ProcessCapture(tone.data(), &format), 0);
    }
    ASSERT_TRUE(transport.WaitFor(75));
    const std::vector<Report> reports = observer.reports();
    ASSERT_EQ(reports.size(), 2u);

    // The request is "volume <rate> <frames>" followed by the samples. The reply is read as a word
    // and the volume, then a word and the voice flag.
    std::ostringstream request;
    request << "volume 48000 30";
    for (int16_t s : first_interval) request << ' ' << s;
    const test::CommandResult check =
        test::RunPythonScript(test::ReadWholeFile(OVELO_ENGINE_PROCESSING_CHECKS), request.str());
    ASSERT_EQ(check.exit_status, 0) << check.output;
    std::istringstream result(check.output);
    std::string word1, word2;
    int volume = 0, voice = 0;
    ASSERT_TRUE(static_cast<bool>(result >> word1 >> volume >> word2 >> voice)) << check.output;
    // This checks the table's voice column against the independent computation.
    EXPECT_EQ(voice != 0, c.voice);
    // The tone keeps the same amplitude throughout, so both reports are compared with the first
    // interval's value.
    for (const Report& r : reports) {
      EXPECT_EQ(r.source, 0u);
      EXPECT_EQ(r.reserved, 0);
      EXPECT_EQ(r.voice, c.voice);
      // The meter sums in single precision; one step of rounding either way.
      EXPECT_NEAR(r.volume, volume, 1);
    }
    module.SetProcessStateObserver(nullptr);
    module.SetProcessTransport(nullptr);
  }
}

TEST(OveloAudioProcessingImplTest, ReportIntervalAndSwitch) {
  struct Case {
    const char* name;
    bool enable;
    int interval_ms;
    bool report_voice;
    // At 16 kHz, 60 frames are 600 ms. A 100 ms interval is 10 frames, which gives 6 reports. An
    // interval of 5 ms is shorter than one frame and never produces a report.
    size_t reports;
  } const kCases[] = {
      {"interval 5 ms never reports", true, 5, true, 0},
      {"interval 100 ms", true, 100, true, 6},
      {"interval 100 ms without voice", true, 100, false, 6},
      {"switched off", false, 100, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingTransport transport;
    RecordingObserver observer;
    OveloAudioProcessingImpl module;
    module.SetProcessTransport(&transport);
    module.SetProcessStateObserver(&observer);
    OveloVolumeEvaluationConfig config;
    config.interval_ms = c.interval_ms;
    config.report_voice_activity = c.report_voice;
    module.EnableVolumeEvaluation(c.enable, &config);
    // A call with a null config is dropped, so the first call's switch stays in force. In the
    // "switched off" case this means the later enable does not turn reports on.
    module.EnableVolumeEvaluation(!c.enable, nullptr);  // ignored
    const OveloStreamFormat format{16000, 1, 160};
    for (int f = 0; f < 60; ++f) {
      const std::vector<int16_t> tone = Tone(16000, 1, f, SineAmplitude(-20));
      ASSERT_EQ(module.ProcessCapture(tone.data(), &format), 0);
    }
    ASSERT_TRUE(transport.WaitFor(60));
    const std::vector<Report> reports = observer.reports();
    ASSERT_EQ(reports.size(), c.reports);
    // The voice field follows report_voice_activity: with it off, the -20 dBFS tone is reported as
    // not voice.
    for (const Report& r : reports) EXPECT_EQ(r.voice, c.report_voice);
    module.SetProcessStateObserver(nullptr);
    module.SetProcessTransport(nullptr);
  }
}

TEST(OveloAudioProcessingImplTest, ClearedObserverIsNotCalledAgain) {
  RecordingTransport transport;
  RecordingObserver observer;
  OveloAudioProcessingImpl module;
  module.SetProcessTransport(&transport);
  module.SetProcessStateObserver(&observer);
  const OveloStreamFormat format{16000, 1, 160};
  for (int f = 0; f < 30; ++f) {
    const std::vector<int16_t> tone = Tone(16000, 1, f, SineAmplitude(-20));
    ASSERT_EQ(module.ProcessCapture(tone.data(), &format), 0);
  }
  ASSERT_TRUE(transport.WaitFor(30));
  // The default 300 ms interval over 30 frames gives exactly one report.
  ASSERT_EQ(observer.reports().size(), 1u);
  // After clearing, the next 60 frames would be two more reports if the observer were still
  // called.
  module.SetProcessStateObserver(nullptr);
  for (int f = 30; f < 90; ++f) {
    const std::vector<int16_t> tone = Tone(16000, 1, f, SineAmplitude(-20));
    ASSERT_EQ(module.ProcessCapture(tone.data(), &format), 0);
  }
  // Waiting for all 90 deliveries means the asynchronous stage has handled every frame before the
  // count is checked.
  ASSERT_TRUE(transport.WaitFor(90));
  EXPECT_EQ(observer.reports().size(), 1u);
  module.SetProcessTransport(nullptr);
}

// Capture, playout and control threads at once, as the engine runs them
// (run under ThreadSanitizer in CI).
TEST(OveloAudioProcessingImplTest, CaptureRenderAndControlThreadsRunTogether) {
  RecordingTransport transport;
  RecordingObserver observer;
  OveloAudioProcessingImpl module;
  module.SetProcessTransport(&transport);
  OveloAudioProcessingConfig config;
  module.ApplyConfig(&config);
  constexpr int kFrames = 200;
  // The capture thread changes the stream delay on every frame, cycling through 0 to 49 ms, while
  // it feeds 48 kHz mono.
  std::thread capture([&] {
    const OveloStreamFormat format{48000, 1, 480};
    for (int f = 0; f < kFrames; ++f) {
      const std::vector<int16_t> tone = Tone(48000, 1, f, SineAmplitude(-20));
      module.set_stream_delay_ms(f % 50);
      ASSERT_EQ(module.ProcessCapture(tone.data(), &format), 0);
    }
  });
  // Playout uses a different format (44.1 kHz stereo) from capture, so render resampling runs at
  // the same time as capture resampling.
  std::thread render([&] {
    const OveloStreamFormat format{44100, 2, 441};
    for (int f = 0; f < kFrames; ++f) {
      const std::vector<int16_t> tone = Tone(44100, 2, f, SineAmplitude(-30));
      EXPECT_EQ(module.ProcessRender(tone.data(), &format), 0);
    }
  });
  // The control settings change with different periods (7, 3, 2, 4 and 20 iterations), so their
  // combinations keep shifting while frames flow.
  for (int i = 0; i < kFrames; ++i) {
    OveloVolumeEvaluationConfig evaluation;
    // Intervals cycle through 10, 20, 30, 40 and 50 ms.
    evaluation.interval_ms = 10 * (1 + i % 5);
    module.EnableVolumeEvaluation(i % 7 != 0, &evaluation);
    const int mode = i % 3 == 0 ? 1 : 0;
    module.EnableAIDenoise(i % 2 == 0, &mode);
    module.SetProcessStateObserver(i % 4 == 0 ? nullptr : &observer);
    module.set_stream_key_pressed(i % 2 == 0);
    if (i % 20 == 0) module.ApplyConfig(&config);
    // Statistics are read while capture and render are both running.
    ASSERT_NE(module.GetStatistics(), nullptr);
  }
  // An ASSERT inside a thread's lambda only leaves that lambda, so the threads are joined before
  // the deliveries are counted.
  capture.join();
  render.join();
  // All 200 capture frames still arrive despite the concurrent changes.
  ASSERT_TRUE(transport.WaitFor(kFrames));
  module.SetProcessStateObserver(nullptr);
  module.SetProcessTransport(nullptr);
}

TEST(OveloAudioProcessingImplTest, DenoiserIsMadeOnlyForModeZero) {
  // The table expects a denoiser only when the feature is enabled and a mode of 0 is passed. A
  // missing mode pointer does not count as mode 0.
  struct Case {
    const char* name;
    bool enable;
    int mode;
    bool pass_mode;
    bool made;
  } const kCases[] = {
      {"off", false, 0, true, false},
      {"on, mode 0", true, 0, true, true},
      {"on, mode 1", true, 1, true, false},
      {"on, no mode", true, 0, false, false},
  };
  // Filled from the first case, which has the denoiser off. Every later case must match it.
  std::vector<int16_t> undenoised;  // the first case's output
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingTransport transport;
    OveloAudioProcessingImpl module;
    module.SetProcessTransport(&transport);
    module.EnableAIDenoise(c.enable, c.pass_mode ? &c.mode : nullptr);
    const std::vector<int16_t> tone = Tone(48000, 1, 0, 5000);
    const OveloStreamFormat format{48000, 1, 480};
    ASSERT_EQ(module.ProcessCapture(tone.data(), &format), 0);
    ASSERT_TRUE(transport.WaitFor(1));
    // Checked after the first delivery, because the asynchronous stage, and with it the frame
    // processor, only exists once a capture frame has arrived.
    EXPECT_EQ(module.has_denoiser_for_testing(), c.made);
    // Without a model the denoiser passes the frame through.
    const Delivery d = transport.deliveries()[0];
    // Set only once, from the first case.
    if (undenoised.empty()) undenoised = d.samples;
    EXPECT_EQ(d.samples, undenoised);
    module.SetProcessTransport(nullptr);
  }
}

TEST(OveloAudioProcessingImplTest, AppliesTheFacadeConfigurationOverTheModuleSettings) {
  // Shared so the recorded requests can still be read after the factory has been moved into the
  // module.
  auto requests = std::make_shared<std::vector<RecordingEchoFactory::Request>>();
  RecordingTransport transport;
  OveloAudioProcessingImpl module(std::make_unique<RecordingEchoFactory>(requests));
  module.SetProcessTransport(&transport);
  OveloAudioProcessingConfig config;
  // Level 2 is expected to become kHigh in the pipeline's configuration.
  config.noise_suppression.level = 2;
  config.gain_controller2.fixed_digital.gain_db = 3.0f;
  module.ApplyConfig(&config);
  // A null config is dropped, so the record from the previous call stays in effect.
  module.ApplyConfig(nullptr);  // ignored

  const vrtc::ovelo::AudioProcessing::Config* applied = module.GetConfig();
  ASSERT_NE(applied, nullptr);
  // Most of the fields checked below are set by the module regardless of the facade's record. The
  // facade's noise level and fixed digital gain come through.
  EXPECT_EQ(applied->pipeline.maximum_internal_processing_rate, 48000);
  EXPECT_FALSE(applied->pipeline.multi_channel_capture);
  EXPECT_FALSE(applied->capture_level_adjustment.enabled);
  EXPECT_EQ(applied->capture_level_adjustment.analog_mic_gain_emulation.initial_level, 255);
  EXPECT_FALSE(applied->high_pass_filter.enabled);
  EXPECT_TRUE(applied->pre_amplifier.enabled);
  EXPECT_TRUE(applied->echo_canceller.enabled);
  EXPECT_TRUE(applied->echo_canceller.enforce_high_pass_filtering);
  EXPECT_TRUE(applied->noise_suppression.enabled);
  EXPECT_EQ(applied->noise_suppression.level, vrtc::ovelo::AudioProcessing::Config::NoiseSuppression::kHigh);
  EXPECT_TRUE(applied->transient_suppression.enabled);
  EXPECT_TRUE(applied->gain_controller1.enabled);
  EXPECT_EQ(applied->gain_controller1.analog_gain_controller.clipped_level_min, 70);
  EXPECT_EQ(applied->gain_controller1.analog_gain_controller.clipped_wait_frames, 300);
  EXPECT_FALSE(applied->gain_controller1.analog_gain_controller.clipping_predictor.enabled);
  EXPECT_TRUE(applied->gain_controller2.enabled);
  EXPECT_TRUE(applied->gain_controller2.adaptive_digital.enabled);
  EXPECT_FLOAT_EQ(applied->gain_controller2.adaptive_digital.headroom_db, 8.0f);
  EXPECT_FLOAT_EQ(applied->gain_controller2.adaptive_digital.max_gain_db, 32.0f);
  EXPECT_FLOAT_EQ(applied->gain_controller2.adaptive_digital.max_gain_change_db_per_second, 8.0f);
  EXPECT_FLOAT_EQ(applied->gain_controller2.fixed_digital.gain_db, 3.0f);
  EXPECT_FALSE(applied->gain_controller2.input_volume_control.enabled);

  // The echo canceller is made for the processing format: mono at 48 kHz
  // for a stereo 44.1 kHz device, and the stored delay goes with each frame.
  EXPECT_EQ(module.set_stream_delay_ms(40), 0);
  const OveloStreamFormat format{44100, 2, 441};
  for (int f = 0; f < 3; ++f) {
    const std::vector<int16_t> playout = Tone(44100, 2, f, 2000);
    EXPECT_EQ(module.ProcessRender(playout.data(), &format), 0);
    // The playout block itself is fed back as capture, so the canceller sees both sides.
    ASSERT_EQ(module.ProcessCapture(playout.data(), &format), 0);
  }
  ASSERT_TRUE(transport.WaitFor(3));
  ASSERT_FALSE(requests->empty());
  // back() is the latest request. A stereo 44.1 kHz device still gets a mono canceller at 48 kHz.
  EXPECT_EQ(requests->back().rate, 48000);
  EXPECT_EQ(requests->back().render_channels, 1);
  EXPECT_EQ(requests->back().capture_channels, 1);
  EXPECT_EQ(module.stream_delay_ms(), 40);
  EXPECT_EQ(module.proc_sample_rate_hz(), 48000);
  EXPECT_EQ(module.num_proc_channels(), 1);
  EXPECT_EQ(module.num_reverse_channels(), 1);
  EXPECT_NE(module.GetStatistics(), nullptr);
  EXPECT_NE(module.GetStatistics(true), nullptr);
  // 10 ms of 44100 Hz is 441 samples.
  EXPECT_EQ(module.SamplesPer10Ms(44100), 441);
  EXPECT_STREQ(module.GetVersion(), "1.1.3.1cd0e7816b");
  module.SetProcessTransport(nullptr);
}

// The pipeline carries the residual echo detector: capture that repeats the
// playout 50 ms later (nothing cancels it yet) is reported as likely echo,
// independent capture is not.
TEST(OveloAudioProcessingImplTest, StatisticsCarryTheResidualEchoLikelihood) {
  struct Case {
    bool echo;
  } const kCases[] = {{true}, {false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.echo ? "echo" : "no echo");
    RecordingTransport transport;
    OveloAudioProcessingImpl module;
    module.SetProcessTransport(&transport);
    // A fixed seed makes the signals, and so the likelihood, the same on every run.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    // Levels of 40 to 80 dB become noise standard deviations from 10 to 1000 after the division by
    // 10.
    std::uniform_real_distribution<double> level_db(40.0, 80.0);
    // The detector's reliability grows as 1 - 0.999^frames: 20 s reach 0.86.
    constexpr int kFrames = 2000;
    // A delay of five 10 ms frames is the 50 ms echo.
    constexpr int kEchoDelayFrames = 5;
    std::vector<std::vector<int16_t>> playout(kFrames, std::vector<int16_t>(160));
    std::vector<std::vector<int16_t>> independent(kFrames, std::vector<int16_t>(160));
    double level = 0;
    double other_level = 0;
    for (int f = 0; f < kFrames; ++f) {
      // Levels that change every 50 ms, like syllables.
      if (f % 5 == 0) {
        // A new level is drawn every fifth frame for both signals.
        level = std::pow(10.0, level_db(rng) / 20.0) / 10.0;
        other_level = std::pow(10.0, level_db(rng) / 20.0) / 10.0;
      }
      for (int i = 0; i < 160; ++i) {
        // Clamping to ±32000 before the cast keeps loud noise samples inside the int16 range.
        playout[f][i] = static_cast<int16_t>(std::max(-32000.0, std::min(32000.0, level * noise(rng))));
        independent[f][i] = static_cast<int16_t>(std::max(-32000.0, std::min(32000.0, other_level * noise(rng))));
      }
    }
    const OveloStreamFormat format{16000, 1, 160};
    const std::vector<int16_t> silence(160, 0);
    // Playout for each frame is sent before the capture for that frame.
    for (int f = 0; f < kFrames; ++f) {
      ASSERT_EQ(module.ProcessRender(playout[f].data(), &format), 0);
      const std::vector<int16_t>& capture =
          c.echo ? (f >= kEchoDelayFrames ? playout[f - kEchoDelayFrames] : silence) : independent[f];
      ASSERT_EQ(module.ProcessCapture(capture.data(), &format), 0);
    }
    ASSERT_TRUE(transport.WaitFor(kFrames));
    const OveloAudioProcessingStats* stats = module.GetStatistics();
    ASSERT_NE(stats, nullptr);
    // Echo must push both the current and the recent-max likelihood above 0.7. Independent capture
    // must keep the recent max below 0.3.
    if (c.echo) {
      EXPECT_GT(stats->residual_echo_likelihood, 0.7);
      EXPECT_GT(stats->residual_echo_likelihood_recent_max, 0.7);
    } else {
      EXPECT_LT(stats->residual_echo_likelihood_recent_max, 0.3);
    }
    module.SetProcessTransport(nullptr);
  }
}

TEST(OveloAudioProcessingImplTest, RuntimeSettingsConvertByType) {
  using Type = vrtc::ovelo::AudioProcessing::RuntimeSetting::Type;
  // Each helper fills one member of the value union; the other members are left untouched.
  auto with_float = [](int type, float value) {
    OveloRuntimeSetting s;
    s.type = type;
    s.value.float_value = value;
    return s;
  };
  auto with_int = [](int type, int32_t value) {
    OveloRuntimeSetting s;
    s.type = type;
    s.value.int_value = value;
    return s;
  };
  struct Case {
    OveloRuntimeSetting in;
    Type type;
    float float_value;
  } const kCases[] = {
      {with_float(1, 1.5f), Type::kCapturePreGain, 1.5f},
      {with_int(2, 12), Type::kCaptureCompressionGain, 12.0f},
      {with_float(3, -6.0f), Type::kCaptureFixedPostGain, -6.0f},
      {with_float(5, 0.25f), Type::kCustomRenderProcessingRuntimeSetting, 0.25f},
      {with_float(7, 2.0f), Type::kCapturePostGain, 2.0f},
      {with_float(9, 2.0f), Type::kNotSpecified, 0.0f},
      {with_float(0, 2.0f), Type::kNotSpecified, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in.type);
    const auto out = OveloAudioProcessingImpl::ConvertRuntimeSetting(c.in);
    EXPECT_EQ(out.type(), c.type);
    EXPECT_EQ(out.float_value(), c.float_value);
  }
  // Type 4 keeps its value as an int playout volume.
  const auto volume = OveloAudioProcessingImpl::ConvertRuntimeSetting(with_int(4, 77));
  EXPECT_EQ(volume.type(), Type::kPlayoutVolumeChange);
  EXPECT_EQ(volume.int_value(), 77);
  // Type 6 reads int_pair as the device id followed by its maximum volume.
  OveloRuntimeSetting device;
  device.type = 6;
  device.value.int_pair[0] = 3;
  device.value.int_pair[1] = 255;
  const auto change = OveloAudioProcessingImpl::ConvertRuntimeSetting(device);
  EXPECT_EQ(change.type(), Type::kPlayoutAudioDeviceChange);
  EXPECT_EQ(change.playout_audio_device_info().id, 3);
  EXPECT_EQ(change.playout_audio_device_info().max_volume, 255);
  OveloRuntimeSetting used;
  used.type = 8;
  used.value.int_value = 0x100;  // only the first byte counts
  EXPECT_FALSE(OveloAudioProcessingImpl::ConvertRuntimeSetting(used).bool_value());
  used.value.int_value = 1;
  EXPECT_TRUE(OveloAudioProcessingImpl::ConvertRuntimeSetting(used).bool_value());

  OveloAudioProcessingImpl module;
  // A null setting is refused with false, and SetRuntimeSetting drops it without effect.
  EXPECT_FALSE(module.PostRuntimeSetting(nullptr));
  module.SetRuntimeSetting(nullptr);  // ignored
  const OveloRuntimeSetting gain = with_float(1, 1.0f);
  // A valid setting is accepted for later application.
  EXPECT_TRUE(module.PostRuntimeSetting(&gain));
}

// The factory's multichannel configuration copies the call settings (capture delay, filter flags
// and stereo detection) but not tuning. The refined filter length stays at its default, while the
// coarse length and suppressor factor come from the factory's own multichannel tuning.
TEST(EchoCanceller3FactoryTest, MultichannelConfigurationKeepsTheCallSettings) {
  vrtc::ovelo::EchoCanceller3Config config;
  config.delay.fixed_capture_delay_samples = 96;
  config.filter.high_pass_filter_echo_reference = true;
  config.filter.export_linear_aec_output = true;
  config.multi_channel.detect_stereo_content = false;
  config.multi_channel.stereo_detection_timeout_threshold_seconds = 7;
  config.filter.refined.length_blocks = 20;  // tuning: not copied
  EchoCanceller3Factory factory(config);
  const vrtc::ovelo::EchoCanceller3Config& multichannel = factory.multichannel_config();
  EXPECT_EQ(multichannel.delay.fixed_capture_delay_samples, 96u);
  EXPECT_TRUE(multichannel.filter.high_pass_filter_echo_reference);
  EXPECT_TRUE(multichannel.filter.export_linear_aec_output);
  EXPECT_FALSE(multichannel.multi_channel.detect_stereo_content);
  EXPECT_EQ(multichannel.multi_channel.stereo_detection_timeout_threshold_seconds, 7);
  EXPECT_EQ(multichannel.filter.refined.length_blocks, vrtc::ovelo::EchoCanceller3Config().filter.refined.length_blocks);
  EXPECT_EQ(multichannel.filter.coarse.length_blocks, 11u);
  EXPECT_FLOAT_EQ(multichannel.suppressor.normal_tuning.max_dec_factor_lf, 0.35f);
  // The factory still builds a canceller for a mono 16 kHz call.
  EXPECT_NE(factory.Create(16000, 1, 1), nullptr);
}

}  // namespace
}  // namespace OveloEngine
