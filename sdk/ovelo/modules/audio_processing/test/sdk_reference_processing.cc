// The SDK library's processing module as a separate program, so the
// engine's tests can compare the stages both modules share sample for sample
// without linking the SDK's runtime into an engine test:
//
//   sdk_reference_processing mobile DELAY_MS|transient < frames.s16le > near_out.s16le
//
// Reads 16 kHz mono 10 ms frames as pairs of 160 render samples then 160
// capture samples (16-bit little-endian) and writes each processed capture
// frame. "mobile" runs the mobile echo controller alone (with the high-pass
// filter it brings), "transient" the transient suppressor alone.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "api/audio/audio_frame.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "modules/audio_processing/include/config.h"
#include "rtc_base/vexo_global_config.h"

int main(int argc, char** argv) {
  const bool mobile = argc == 3 && strcmp(argv[1], "mobile") == 0;
  const bool transient = argc == 2 && strcmp(argv[1], "transient") == 0;
  if (!mobile && !transient) {
    fprintf(stderr, "usage: %s mobile DELAY_MS|transient\n", argv[0]);
    return 2;
  }
  const int delay_ms = mobile ? atoi(argv[2]) : 0;
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->DisableHowlingDetect = true;
  rtc::scoped_refptr<vrtc::AudioProcessing> apm = vrtc::AudioProcessingBuilder().SetGlobalConfig(global.get()).Create();
  vrtc::AudioProcessing::Config config = apm->GetConfig();
  config.echo_canceller.enabled = mobile;
  config.echo_canceller.mobile_mode = mobile;
  apm->ApplyConfig(config);
  if (transient) {
    vrtc::Config options;
    options.Set<vrtc::ExperimentalNs>(new vrtc::ExperimentalNs(true));
    apm->SetExtraOptions(options);
  }

  int16_t far[160];
  int16_t near[160];
  vrtc::AudioFrame render;
  vrtc::AudioFrame capture;
  while (fread(far, sizeof(int16_t), 160, stdin) == 160 && fread(near, sizeof(int16_t), 160, stdin) == 160) {
    if (mobile) {
      render.UpdateFrame(0, far, 160, 16000, vrtc::AudioFrame::kNormalSpeech, vrtc::AudioFrame::kVadUnknown, 1);
      if (apm->ProcessReverseStream(&render) != 0) return 1;
      apm->set_stream_delay_ms(delay_ms);
    }
    capture.UpdateFrame(0, near, 160, 16000, vrtc::AudioFrame::kNormalSpeech, vrtc::AudioFrame::kVadUnknown, 1);
    if (apm->ProcessStream(&capture) != 0) return 1;
    fwrite(capture.data(), sizeof(int16_t), 160, stdout);
  }
  return 0;
}
