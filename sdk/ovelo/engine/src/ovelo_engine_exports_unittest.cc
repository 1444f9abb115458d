/*
 * Exercises the flat interface from outside. Null handles and a handle with no engine must give
 * each export's error result. Handles built by MakeHandle over a fake platform audio device and a
 * fake processing module must forward to the engine. The transport tests call OnProcessedCapture
 * on the engine's own transport through transport_for_testing, which reaches the adapter
 * registered through ovelo_engine_register_transport and from there the client's C callbacks. The
 * fake module exposes the observer the engine gave it and the settings it received, so the
 * processing tests can check what arrived.
 */
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/include/ovelo_engine_interface.h"
#include "engine/modules/audio_device/test/fake_platform_audio_device.h"
#include "engine/src/internal/ovelo_engine_handle.h"
#include "engine/test/fake_process_module.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace OveloEngine {
namespace {

using test::FakePlatformAudioDevice;
using test::FakePlatformFactory;
using test::FakeProcessModule;

// A handle as create_ovelo_engine_c makes it, over a fake device and module.
OveloEngineHandle* MakeHandle(FakeProcessModule** module_out = nullptr) {
  // The raw pointer is taken before the module moves into the engine, so tests can inspect the
  // fake afterwards.
  auto module = std::make_unique<FakeProcessModule>();
  if (module_out) *module_out = module.get();
  // Built directly instead of through create_ovelo_engine_c, which refuses in this process because
  // no Java VM loaded the library.
  auto* handle = new OveloEngineHandle();
  handle->engine = new OveloEngineImpl(
      nullptr,
      std::make_unique<FakePlatformFactory>(
          rtc::ovelo::make_ref_counted<FakePlatformAudioDevice>()),
      std::move(module));
  return handle;
}

// The void exports have no result to check; they only have to return.
TEST(FlatInterfaceTest, NullHandle) {
  EXPECT_STREQ("0.0.0.xxxxxx", ovelo_engine_get_sdk_version(nullptr));
  EXPECT_EQ(-1, ovelo_engine_start_recording(nullptr));
  EXPECT_EQ(-1, ovelo_engine_stop_recording(nullptr));
  EXPECT_EQ(-1, ovelo_engine_start_playout(nullptr));
  EXPECT_EQ(-1, ovelo_engine_stop_playout(nullptr));
  EXPECT_EQ(-1, ovelo_engine_start_share_audio(nullptr));
  EXPECT_EQ(-1, ovelo_engine_stop_share_audio(nullptr));
  EXPECT_EQ(0, ovelo_engine_is_recording(nullptr));
  EXPECT_EQ(0, ovelo_engine_is_playing(nullptr));
  EXPECT_EQ(0, ovelo_engine_is_sharing(nullptr));
  EXPECT_EQ(-1, ovelo_engine_add_mixer_data_channel(nullptr));
  EXPECT_EQ(-1, ovelo_engine_clean_mixer_data(nullptr, 0));
  EXPECT_EQ(-1, ovelo_engine_processing_enable_voice_ai_tuner(nullptr, true, 0));
  ovelo_engine_remove_mixer_data_channel(nullptr, 0);
  ovelo_engine_register_transport(nullptr, nullptr, nullptr);
  ovelo_engine_processing_set_voice_capture_volume(nullptr, 50);
  destroy_ovelo_engine_c(nullptr);
  DestroyOveloEngine(nullptr);
}

// This test process never ran the library's JNI_OnLoad: both creators
// refuse with an error line instead of stopping the process at the first
// attach of a device thread.
TEST(FlatInterfaceTest, NoEngineWithoutAJavaVm) {
  // Error lines must pass the threshold to reach the capture, and logging is turned off again
  // before the entries are counted.
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_ERROR);
  platform::ScopedAndroidLogCapture log;
  EXPECT_EQ(nullptr, create_ovelo_engine_c(nullptr));
  EXPECT_EQ(nullptr, CreateOveloEngine(nullptr));
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
  int refusals = 0;
  for (const auto& entry : log.entries()) {
    if (entry.text.find("no Java VM has loaded this library") != std::string::npos) ++refusals;
  }
  // One line from each creator.
  EXPECT_EQ(2, refusals);
}

TEST(FlatInterfaceTest, HandleWithoutEngine) {
  OveloEngineHandle empty;
  EXPECT_STREQ("x.x.x.xxxxxx", ovelo_engine_get_sdk_version(&empty));
  // Unlike the null-handle case, start_recording gives -2 and the version is the other
  // placeholder, because the handle exists but has no engine.
  EXPECT_EQ(-2, ovelo_engine_start_recording(&empty));
  EXPECT_EQ(-1, ovelo_engine_stop_recording(&empty));
  EXPECT_EQ(0, ovelo_engine_is_playing(&empty));
  // Gives -1 because EngineProcessing finds no engine.
  EXPECT_EQ(-1, ovelo_engine_processing_enable_voice_ai_tuner(&empty, true, 0));
}

TEST(FlatInterfaceTest, ValidHandleForwardsToTheEngine) {
  OveloEngineHandle* handle = MakeHandle();
  EXPECT_STREQ("1.1.3.1cd0e7816b", ovelo_engine_get_sdk_version(handle));
  EXPECT_EQ(0, ovelo_engine_start_playout(handle));
  EXPECT_EQ(1, ovelo_engine_is_playing(handle));
  EXPECT_EQ(0, ovelo_engine_stop_playout(handle));
  EXPECT_EQ(0, ovelo_engine_start_share_audio(handle));
  EXPECT_EQ(1, ovelo_engine_is_sharing(handle));
  EXPECT_EQ(0, ovelo_engine_stop_share_audio(handle));
  // Channel ids start at 0, and once channel 0 is removed the next add gets 0 again instead of 2.
  EXPECT_EQ(0, ovelo_engine_add_mixer_data_channel(handle));
  EXPECT_EQ(1, ovelo_engine_add_mixer_data_channel(handle));
  ovelo_engine_remove_mixer_data_channel(handle, 0);
  EXPECT_EQ(0, ovelo_engine_add_mixer_data_channel(handle));
  EXPECT_EQ(0, ovelo_engine_clean_mixer_data(handle, 1));
  EXPECT_EQ(0, ovelo_engine_processing_enable_voice_ai_tuner(handle, true, 2));
  ovelo_engine_enable_voice_ear_monitor(handle, true);
  ovelo_engine_enable_in_ear_monitoring(handle, false, 1);
  // The exports drop null listeners before reaching the engine.
  ovelo_engine_add_listener(handle, nullptr);
  ovelo_engine_remove_listener(handle, nullptr);
  destroy_ovelo_engine_c(handle);
}

TEST(FlatInterfaceTest, MixerPushArgumentsAreCheckedBeforeTheEngine) {
  OveloEngineHandle* handle = MakeHandle();
  const int id = ovelo_engine_add_mixer_data_channel(handle);
  // 960 samples, 1920 bytes, which is enough for both accepted cases, 480 × 2 × 1 and 240 × 2 × 2,
  // each reading 960 bytes.
  std::vector<int16_t> pcm(960, 100);
  struct Case {
    const void* data;
    int32_t samples, bytes_per_sample, channels, rate, result;
  } cases[] = {
      {pcm.data(), 480, 2, 1, 48000, 0},
      {pcm.data(), 240, 2, 2, 48000, 0},
      // 4,000,000,000 bytes: refused before anything reads the data.
      {pcm.data(), 1000000000, 2, 2, 48000, -1},
      {pcm.data(), 480, 2, 0, 48000, -1},
      {pcm.data(), 0, 2, 1, 48000, -1},
      {pcm.data(), 480, 0, 1, 48000, -1},
      {pcm.data(), 480, 2, 1, 0, -1},
      {nullptr, 480, 2, 1, 48000, -1},
      {pcm.data(), 480, 1, 1, 48000, -1},  // the mixer reads 16-bit samples only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, ovelo_engine_push_mixer_data(handle, id, c.data, c.samples,
                                                     c.bytes_per_sample, c.channels, 0, 0,
                                                     c.rate))
        << c.samples << " " << c.bytes_per_sample << " " << c.channels << " " << c.rate;
  }
  // The null handle is refused even with arguments that pass every other check.
  EXPECT_EQ(-1, ovelo_engine_push_mixer_data(nullptr, id, pcm.data(), 480, 2, 1, 0, 0, 48000));
  destroy_ovelo_engine_c(handle);
}

struct ClientSide {
  int captures_a = 0;
  int captures_b = 0;
  void* last_context = nullptr;
};
// The callbacks are plain function pointers with no state of their own, and the context they
// receive is the thing under test, so the counts live in this global.
ClientSide* g_client = nullptr;

// These format checks hold because the adapter passes through unchanged the values given to
// OnProcessedCapture below.
void CaptureA(void* context, const int16_t*, int32_t samples, int32_t bytes, int32_t channels,
              int32_t rate) {
  EXPECT_EQ(160, samples);
  EXPECT_EQ(2, bytes);
  EXPECT_EQ(1, channels);
  EXPECT_EQ(16000, rate);
  g_client->captures_a++;
  g_client->last_context = context;
}
void CaptureB(void* context, const int16_t*, int32_t, int32_t, int32_t, int32_t) {
  g_client->captures_b++;
  g_client->last_context = context;
}

TEST(FlatInterfaceTest, RegisteringAgainKeepsTheAdapterAndTakesTheNewContext) {
  ClientSide client;
  g_client = &client;
  OveloEngineHandle* handle = MakeHandle();
  const OveloEngineTransportCallbacks first = {CaptureA, nullptr};
  int context_one = 1, context_two = 2;
  ovelo_engine_register_transport(handle, &first, &context_one);
  OveloEngineTransportImplC* adapter = handle->transport;
  ASSERT_NE(nullptr, adapter);
  const int16_t voice[160] = {};
  // Plays the processing module delivering one 160-sample mono 16 kHz capture to the engine's
  // transport.
  handle->engine->transport_for_testing()->OnProcessedCapture(0, voice, 160, 2, 1, 16000);
  EXPECT_EQ(1, client.captures_a);
  EXPECT_EQ(&context_one, client.last_context);
  // A null record keeps the first one; the context is replaced.
  ovelo_engine_register_transport(handle, nullptr, &context_two);
  // The second registration reuses the same adapter object.
  EXPECT_EQ(adapter, handle->transport);
  handle->engine->transport_for_testing()->OnProcessedCapture(0, voice, 160, 2, 1, 16000);
  EXPECT_EQ(2, client.captures_a);
  EXPECT_EQ(&context_two, client.last_context);
  const OveloEngineTransportCallbacks second = {CaptureB, nullptr};
  // A non-null record replaces CaptureA with CaptureB, and the null context replaces context_two.
  ovelo_engine_register_transport(handle, &second, nullptr);
  handle->engine->transport_for_testing()->OnProcessedCapture(0, voice, 160, 2, 1, 16000);
  EXPECT_EQ(1, client.captures_b);
  EXPECT_EQ(nullptr, client.last_context);
  destroy_ovelo_engine_c(handle);
}

class FlatCountingListener : public OveloEngineListener {
 public:
  void OnVolumeIndication(int, bool, int) override { ++calls; }
  int calls = 0;
};

TEST(FlatInterfaceTest, ProcessingSettingsAndListeners) {
  FakeProcessModule* module = nullptr;
  OveloEngineHandle* handle = MakeHandle(&module);
  FlatCountingListener listener;
  ovelo_engine_add_listener(handle, &listener);
  // Added twice on purpose: the single call counted below shows the duplicate was not registered
  // twice.
  ovelo_engine_add_listener(handle, &listener);
  // The fake keeps the observer the engine installed, so this acts as a volume report coming from
  // processing.
  module->state_observer->OnAudioVolumeIndication(0, 0, true, 30);
  EXPECT_EQ(1, listener.calls);
  ovelo_engine_remove_listener(handle, &listener);
  // After removal the report reaches no listener and the count stays at 1.
  module->state_observer->OnAudioVolumeIndication(0, 0, true, 30);
  EXPECT_EQ(1, listener.calls);

  OveloVolumeEvaluationConfig config;
  config.interval_ms = 200;
  ovelo_engine_processing_enable_volume_evaluation(handle, true, &config);
  EXPECT_EQ(200, module->volume_evaluation.interval_ms);
  ovelo_engine_processing_enable_ai_denoise(handle, true);
  EXPECT_TRUE(module->denoise_enabled);
  ovelo_engine_processing_enable_ai_denoise(handle, false);
  EXPECT_FALSE(module->denoise_enabled);
  ovelo_engine_processing_set_voice_reverb_type(handle, 1);
  ovelo_engine_processing_set_voice_changer_type(handle, 1);
  ovelo_engine_processing_set_voice_pitch(handle, 2.0);
  ovelo_engine_processing_enable_agc(handle, true, nullptr);
  ovelo_engine_processing_set_ear_monitor_volume(handle, 50);
  ovelo_engine_processing_set_music_publish_volume(handle, 0, 50);

  // Voice volume 0 silences the processed capture.
  std::vector<int16_t> received;
  // Static so that the lambda below can use it without capturing anything; only a lambda without
  // captures converts to the plain function pointer the callbacks record needs.
  static std::vector<int16_t>* sink;
  sink = &received;
  const OveloEngineTransportCallbacks callbacks = {
      [](void*, const int16_t* data, int32_t samples, int32_t, int32_t, int32_t) {
        sink->assign(data, data + samples);
      },
      nullptr};
  ovelo_engine_register_transport(handle, &callbacks, nullptr);
  // The 8000-valued samples then arrive as zeros, which shows that the engine applies this volume
  // before the client callback.
  ovelo_engine_processing_set_voice_capture_volume(handle, 0);
  const std::vector<int16_t> voice(160, 8000);
  handle->engine->transport_for_testing()->OnProcessedCapture(0, voice.data(), 160, 2, 1, 16000);
  ASSERT_EQ(160u, received.size());
  EXPECT_EQ(std::vector<int16_t>(160, 0), received);
  destroy_ovelo_engine_c(handle);
}

}  // namespace
}  // namespace OveloEngine
