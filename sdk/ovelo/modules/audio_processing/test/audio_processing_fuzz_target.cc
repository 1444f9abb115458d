/*
 * Turns one fuzz input into a run of the audio processing module. Bytes are consumed strictly in
 * order: first field-trial text, then a full config and an optional recording echo-control
 * factory, then operations until the data runs out or kMaxFuzzOperations is reached. Operations
 * mix float and 16-bit capture processing, reverse-stream calls, reconfiguration, runtime
 * settings, stream parameters and muting. Reads past the end yield zero bytes, so even short input
 * still produces a complete trial text and config. The result counts float capture frames that
 * returned success yet contain a non-finite sample.
 */
#include "modules/audio_processing/test/audio_processing_fuzz_target.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/test/recording_echo_control.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace test {
namespace {

using Config = AudioProcessing::Config;

// 19 keys, matching the modulus in TrialText; each may appear bare or with an integer, float,
// boolean or percent value.
const char* const kExperimentKeys[] = {
    "Enabled", "switch_to_agc2", "min_input_volume", "clipped_level_min", "clipped_level_step",
    "clipped_ratio_threshold", "clipped_wait_frames", "enable_clipping_predictor", "target_range_max_dbfs",
    "target_range_min_dbfs", "update_input_volume_wait_frames", "speech_probability_threshold",
    "speech_ratio_threshold", "headroom_db", "max_gain_db", "initial_gain_db", "max_gain_change_db_per_second",
    "max_output_noise_level_dbfs", "disallow_transient_suppressor_usage"};

// Bits 0 to 4 of the first trial byte enable these five entries.
const char* const kKillSwitches[] = {
    "VRTC-MutedStateKillSwitch", "VRTC-FullBandHpfKillSwitch", "VRTC-TransientSuppressorForcedOff",
    "VRTC-ApmExperimentalMultiChannelCaptureKillSwitch", "VRTC-ApmExperimentalMultiChannelRenderKillSwitch"};

const int kRates[] = {8000, 16000, 32000, 44100, 48000};

class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  // Past the end every read returns 0 without advancing, so parsing never fails on short input.
  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  // Two bytes make 16 bits, so results span the whole int16 range.
  int16_t Int16() { return static_cast<int16_t>(Byte() | (Byte() << 8)); }
  bool Bool() { return Byte() & 1; }
  // A value in [-range, range] on a grid of 1/256.
  float Finite(float range) { return range * static_cast<float>(Int16()) / 32768.0f; }
  // Unit-scale samples, some far beyond full scale, some not numbers.
  float Sample() {
    // Kinds 0, 1 and 2 give NaN and the two infinities; kinds 3 to 15 scale by 8, so Int16 16384
    // becomes 4.0, far beyond full scale; every other kind stays in [-1, 1).
    const uint8_t kind = Byte();
    if (kind == 0) return std::numeric_limits<float>::quiet_NaN();
    if (kind == 1) return std::numeric_limits<float>::infinity();
    if (kind == 2) return -std::numeric_limits<float>::infinity();
    const float scale = kind < 16 ? 8.0f : 1.0f;
    return scale * static_cast<float>(Int16()) / 32768.0f;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

std::string TrialText(FuzzReader* reader) {
  std::string text;
  const uint8_t switches = reader->Byte();
  for (size_t i = 0; i < sizeof(kKillSwitches) / sizeof(kKillSwitches[0]); ++i) {
    if (switches & (1 << i)) text += std::string(kKillSwitches[i]) + "/Enabled/";
  }
  // With bit 7 set only kill switches are emitted, and no further trial bytes are read.
  if (switches & 0x80) return text;
  text += "VRTC-Audio-GainController2/Enabled";
  // Up to 7 items follow the enable flag; e.g. key byte 3 picks clipped_level_min, and format byte
  // 1 then appends a colon and an int16.
  const int items = reader->Byte() % 8;
  for (int i = 0; i < items; ++i) {
    text += ",";
    text += kExperimentKeys[reader->Byte() % 19];
    switch (reader->Byte() % 5) {
      case 0:
        break;  // a bare key
      case 1:
        text += ":" + std::to_string(reader->Int16());
        break;
      case 2:
        text += ":" + std::to_string(reader->Finite(400.0f));
        break;
      case 3:
        text += reader->Bool() ? ":true" : ":false";
        break;
      case 4:
        text += ":" + std::to_string(reader->Byte()) + "%";
        break;
    }
  }
  return text + "/";
}

Config FuzzConfig(FuzzReader* reader) {
  Config config;
  // Fields are read in a fixed order, so the same bytes always give the same config.
  config.pipeline.maximum_internal_processing_rate = reader->Bool() ? 32000 : 48000;
  config.pipeline.multi_channel_render = reader->Bool();
  config.pipeline.multi_channel_capture = reader->Bool();
  config.pipeline.capture_downmix = static_cast<Config::Pipeline::DownmixMethod>(reader->Byte() % 2);
  config.pre_amplifier.enabled = reader->Bool();
  config.pre_amplifier.fixed_gain_factor = reader->Finite(8.0f);
  config.capture_level_adjustment.enabled = reader->Bool();
  config.capture_level_adjustment.pre_gain_factor = reader->Finite(8.0f);
  config.capture_level_adjustment.post_gain_factor = reader->Finite(8.0f);
  config.capture_level_adjustment.analog_mic_gain_emulation.enabled = reader->Bool();
  // The remainder keeps the sign, so the level lies in -299..299; clipped_level_min likewise lands
  // in -399..399.
  config.capture_level_adjustment.analog_mic_gain_emulation.initial_level = reader->Int16() % 300;
  config.high_pass_filter.enabled = reader->Bool();
  config.high_pass_filter.full_band = reader->Bool();
  config.echo_canceller.enabled = reader->Bool();
  config.echo_canceller.mobile_mode = reader->Bool();
  config.echo_canceller.export_linear_output = reader->Bool();
  config.echo_canceller.enforce_high_pass_filtering = reader->Bool();
  config.noise_suppression.enabled = reader->Bool();
  // Byte % 6 - 1 spans -1 to 4 before the cast; the mode below spans -1 to 3, the target -4 to 35
  // and the compression gain -4 to 95.
  config.noise_suppression.level = static_cast<Config::NoiseSuppression::Level>(reader->Byte() % 6 - 1);
  config.noise_suppression.analyze_linear_output = reader->Bool();
  config.transient_suppression.enabled = reader->Bool();
  Config::GainController1& agc1 = config.gain_controller1;
  agc1.enabled = reader->Bool();
  agc1.mode = static_cast<Config::GainController1::Mode>(reader->Byte() % 5 - 1);
  agc1.target_level_dbfs = reader->Byte() % 40 - 4;
  agc1.compression_gain_db = reader->Byte() % 100 - 4;
  agc1.enable_limiter = reader->Bool();
  agc1.analog_gain_controller.enabled = reader->Bool();
  agc1.analog_gain_controller.enable_digital_adaptive = reader->Bool();
  agc1.analog_gain_controller.clipped_level_min = reader->Int16() % 400;
  agc1.analog_gain_controller.clipping_predictor.enabled = reader->Bool();
  Config::GainController2& agc2 = config.gain_controller2;
  agc2.enabled = reader->Bool();
  agc2.input_volume_control.enabled = reader->Bool();
  agc2.fixed_digital.gain_db = reader->Finite(60.0f);
  agc2.adaptive_digital.enabled = reader->Bool();
  agc2.adaptive_digital.headroom_db = reader->Finite(60.0f);
  agc2.adaptive_digital.max_gain_db = reader->Finite(60.0f);
  agc2.adaptive_digital.initial_gain_db = reader->Finite(60.0f);
  agc2.adaptive_digital.max_gain_change_db_per_second = reader->Finite(60.0f);
  agc2.adaptive_digital.max_output_noise_level_dbfs = reader->Finite(100.0f);
  return config;
}

AudioProcessing::RuntimeSetting FuzzSetting(FuzzReader* reader) {
  // Types 4, 6 and 8 use their typed factories; every other value from 0 to 10 goes through the
  // raw-type factory with a float in [-40, 40).
  const int type = reader->Byte() % 11;
  switch (type) {
    case 4:
      return AudioProcessing::RuntimeSetting::CreatePlayoutVolumeChange(reader->Int16());
    case 6:
      return AudioProcessing::RuntimeSetting::CreatePlayoutAudioDeviceChange({reader->Int16(), reader->Int16()});
    case 8:
      return AudioProcessing::RuntimeSetting::CreateCaptureOutputUsedSetting(reader->Bool());
    default:
      return AudioProcessing::RuntimeSetting::CreateWithRawType(type, reader->Finite(40.0f));
  }
}

StreamConfig FuzzStream(FuzzReader* reader) {
  // The byte picks the rate by modulo 5 and the channel count by bit 4: byte 19 gives 19 % 5 = 4,
  // 48000 Hz, and (19 >> 4) % 2 = 1, two channels.
  const uint8_t byte = reader->Byte();
  return StreamConfig(kRates[byte % 5], 1 + (byte >> 4) % 2);
}

bool AllFinite(const std::vector<std::vector<float>>& channels) {
  for (const auto& channel : channels) {
    for (float sample : channel) {
      if (!std::isfinite(sample)) return false;
    }
  }
  return true;
}

}  // namespace

int FuzzAudioProcessingOnce(const uint8_t* data, size_t size) {
  FuzzReader reader(data, size);
  // The text must outlive the module's construction, which reads it.
  const std::string trial_text = TrialText(&reader);
  field_trial::SetFieldTrialTextForTesting(trial_text.c_str());

  AudioProcessingBuilder builder;
  builder.config = FuzzConfig(&reader);
  if (reader.Bool()) builder.echo_control_factory = std::make_unique<RecordingEchoControlFactory>();
  rtc::ovelo::scoped_refptr<AudioProcessing> apm = builder.Create();
  // Clears the pointer before trial_text is destroyed at return, so no dangling text stays set.
  field_trial::SetFieldTrialTextForTesting(nullptr);

  int non_finite_frames = 0;
  std::vector<std::vector<float>> input, output;
  std::vector<float*> input_pointers, output_pointers;
  std::vector<int16_t> interleaved;
  // Each operation costs one selector byte, and the loop ends when the data is exhausted or the
  // cap is hit.
  for (int operation = 0; operation < kMaxFuzzOperations && !reader.empty(); ++operation) {
    switch (reader.Byte() % 8) {
      // Selectors 0 and 1 both run float capture, making it twice as likely as any other
      // operation.
      case 0:
      case 1: {
        const StreamConfig in = FuzzStream(&reader);
        // The output format is either the input's or separately fuzzed, so it may differ in rate
        // and channels.
        const StreamConfig out = reader.Bool() ? in : FuzzStream(&reader);
        input.assign(in.num_channels(), std::vector<float>(in.num_frames()));
        // The output starts zeroed and is checked only when ProcessStream returns 0.
        output.assign(out.num_channels(), std::vector<float>(out.num_frames(), 0.0f));
        for (auto& channel : input) {
          for (float& sample : channel) sample = reader.Sample();
        }
        // Pointer lists are rebuilt because assign may have reallocated the channel vectors.
        input_pointers.clear();
        output_pointers.clear();
        for (auto& channel : input) input_pointers.push_back(channel.data());
        for (auto& channel : output) output_pointers.push_back(channel.data());
        if (apm->ProcessStream(input_pointers.data(), in, out, output_pointers.data()) == 0 && !AllFinite(output)) {
          ++non_finite_frames;
        }
        break;
      }
      case 2: {
        const StreamConfig config = FuzzStream(&reader);
        interleaved.resize(config.num_frames() * config.num_channels());
        for (int16_t& sample : interleaved) sample = reader.Int16();
        // 16-bit processing runs in place with the same format in and out.
        apm->ProcessStream(interleaved.data(), config, config, interleaved.data());
        break;
      }
      case 3: {
        const StreamConfig config = FuzzStream(&reader);
        input.assign(config.num_channels(), std::vector<float>(config.num_frames()));
        for (auto& channel : input) {
          for (float& sample : channel) sample = reader.Sample();
        }
        input_pointers.clear();
        for (auto& channel : input) input_pointers.push_back(channel.data());
        if (reader.Bool()) {
          // Reverse processing also writes its output over the input.
          apm->ProcessReverseStream(input_pointers.data(), config, config, input_pointers.data());
        } else {
          apm->AnalyzeReverseStream(input_pointers.data(), config);
        }
        break;
      }
      case 4:
        apm->ApplyConfig(FuzzConfig(&reader));
        break;
      case 5:
        apm->PostRuntimeSetting(FuzzSetting(&reader));
        break;
      case 6:
        apm->set_stream_analog_level(reader.Int16());
        apm->set_stream_delay_ms(reader.Int16());
        apm->set_stream_key_pressed(reader.Bool());
        apm->recommended_stream_analog_level();
        break;
      case 7:
        apm->set_output_muted(reader.Bool());
        apm->GetStatistics();
        break;
    }
  }
  return non_finite_frames;
}

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc
