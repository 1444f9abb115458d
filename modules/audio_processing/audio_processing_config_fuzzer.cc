// Feeds arbitrary server-supplied "agc1_config_list" and
// "howling_config_thresholds" values through the key-lookup hook, applies a
// configuration that reads them and processes render and capture chunks:
// no value may stop the process, read out of range or leave the module
// unable to process.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "api/audio/audio_frame.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int kRates[] = {8000, 16000, 32000, 48000};
  const int rate = kRates[data[0] % 4];
  const bool mobile = (data[0] & 4) != 0;
  // The rest: the agc list, a 0 byte, then the howling thresholds.
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const std::string agc_list = rest.substr(0, split);
  const std::string howling = split == std::string::npos ? std::string() : rest.substr(split + 1);
  SetConfigValueHook([&agc_list, &howling](const std::string& key) {
    if (key == "agc1_config_list") return agc_list;
    if (key == "howling_config_thresholds") return howling;
    return std::string();
  });
  {
    static VexoGlobalConfig* global = VexoGlobalConfig::CreateForTesting().release();
    global->DisableHowlingDetect = false;
    rtc::scoped_refptr<vrtc::AudioProcessing> apm = vrtc::AudioProcessingBuilder().SetGlobalConfig(global).Create();
    apm->EnableHowlingDetect(true);
    vrtc::AudioProcessing::Config config = apm->GetConfig();
    config.high_pass_filter.enabled = true;
    config.echo_canceller.enabled = true;
    config.echo_canceller.mobile_mode = mobile;
    config.noise_suppression.enabled = true;
    config.gain_controller1.enabled = true;
    config.gain_controller1.mode = vrtc::AudioProcessing::Config::GainController1::kFixedDigital;
    apm->ApplyConfig(config);

    vrtc::AudioFrame frame;
    for (int chunk = 0; chunk < 3; ++chunk) {
      frame.UpdateFrame(0, nullptr, static_cast<size_t>(rate / 100), rate, vrtc::AudioFrame::kNormalSpeech,
                        vrtc::AudioFrame::kVadUnknown, 1);
      int16_t* samples = frame.mutable_data();
      for (size_t i = 0; i < frame.samples_per_channel_; ++i) samples[i] = static_cast<int16_t>((i * 977) & 0x3fff);
      apm->ProcessReverseStream(&frame);
      apm->set_stream_delay_ms(20);
      apm->set_stream_analog_level(100);
      apm->ProcessStream(&frame);
    }
  }
  SetConfigValueHook(nullptr);
  return 0;
}
