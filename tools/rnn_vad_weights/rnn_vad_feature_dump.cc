// rnn_vad_feature_dump: runs the voice detector's feature extractor and
// network, and beside them speexdsp's preprocessor VAD and the fixed-point
// vrtc::Vad (on the audio resampled to 16 kHz), over a 24 kHz mono
// 16-bit WAV file, 10 ms at a time. The weight generator trains on the
// features; the accuracy check compares both decisions with the labels.
//
//   rnn_vad_feature_dump [--floored-lag-energy] talker.wav talker.f32
//
// --floored-lag-energy weighs pitch lags as the audio engine's detector does
// (energies floored at one) instead of the SDK's one-plus energies.
//
// Output: per frame 46 little-endian float32 values: the silence flag (0 or
// 1), the 42 features, the network's speech probability with the built-in
// weights, speexdsp's decision and vrtc::Vad's (0 or 1).
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include <speex/speex_preprocess.h>

#include "common_audio/resampler/push_resampler.h"
#include "common_audio/vad/include/vad.h"
#include "common_audio/wav_file.h"
#include "modules/audio_processing/agc2/rnn_vad/features.h"
#include "modules/audio_processing/agc2/rnn_vad/rnn.h"

int main(int argc, char** argv) {
  const bool floored = argc == 4 && std::strcmp(argv[1], "--floored-lag-energy") == 0;
  if (argc != 3 && !floored) {
    fprintf(stderr, "usage: %s [--floored-lag-energy] in_24khz_mono.wav out.f32\n", argv[0]);
    return 2;
  }
  const char* in_path = argv[argc - 2];
  const char* out_path = argv[argc - 1];
  vrtc::WavReader reader{std::string(in_path)};
  if (reader.sample_rate() != 24000 || reader.num_channels() != 1) {
    fprintf(stderr, "%s: need a 24 kHz mono 16-bit WAV file\n", in_path);
    return 1;
  }
  FILE* out = fopen(out_path, "wb");
  if (out == nullptr) {
    perror(out_path);
    return 1;
  }
  constexpr int kFrame = vrtc::rnn_vad::kFrameSize10ms24kHz;
  vrtc::rnn_vad::FeaturesExtractor extractor(floored ? vrtc::rnn_vad::PitchLagEnergy::kFlooredAtOne
                                                     : vrtc::rnn_vad::PitchLagEnergy::kPlusOne);
  vrtc::rnn_vad::RnnBasedVad network;
  SpeexPreprocessState* speex = speex_preprocess_state_init(kFrame, 24000);
  int on = 1;
  speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_VAD, &on);

  vrtc::PushResampler<int16_t> to_16khz;
  std::unique_ptr<vrtc::Vad> fixed_point_vad = vrtc::CreateVad(vrtc::Vad::kVadNormal);

  std::array<int16_t, kFrame> pcm;
  std::array<int16_t, 160> pcm_16khz;
  std::array<float, kFrame> samples;
  std::array<float, 46> row;
  while (reader.ReadSamples(kFrame, pcm.data()) == kFrame) {
    for (int i = 0; i < kFrame; ++i) samples[i] = pcm[i];
    const bool silence = extractor.CheckSilenceComputeFeatures(samples.data(), &row[1]);
    row[0] = silence ? 1.0f : 0.0f;
    row[43] = network.ComputeVadProbability(&row[1], silence);
    to_16khz.InitializeIfNeeded(24000, 16000, 1);
    to_16khz.Resample(pcm.data(), kFrame, pcm_16khz.data(), pcm_16khz.size());
    row[45] = fixed_point_vad->VoiceActivity(pcm_16khz.data(), pcm_16khz.size(), 16000) == vrtc::Vad::kActive
                  ? 1.0f
                  : 0.0f;
    // Last: speexdsp's preprocessor may rewrite the frame it is given.
    row[44] = speex_preprocess_run(speex, pcm.data()) ? 1.0f : 0.0f;
    if (fwrite(row.data(), sizeof(float), row.size(), out) != row.size()) {
      perror(out_path);
      fclose(out);
      return 1;
    }
  }
  speex_preprocess_state_destroy(speex);
  return fclose(out) == 0 ? 0 : 1;
}
