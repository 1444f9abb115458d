// The iSAC rate model: how many bytes a payload must at least carry in
// adaptive coding mode (the encoder adds filler up to that size) while the
// send buffer is tracked, plus the rules that pick the frame length and the
// target signal-to-noise ratio from the bottleneck.
//
//   vrtc::IsacRateModel model;
//   model.Init();
//   int min_bytes = model.MinBytes(stream_bytes, 480, 20000.0, 10.0, 8);
//   // instantaneous mode instead: model.Update(stream_bytes, 480, 32000.0);
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_RATE_CONTROL_RATE_MODEL_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_RATE_CONTROL_RATE_MODEL_H_

namespace vrtc {

struct IsacRateModel {
  void Init();

  // Minimum payload bytes for a frame of `frame_samples` (at 16 kHz) that
  // coded to `stream_bytes`, at `bottleneck` bit/s with `max_delay` ms of
  // allowed delay and `bandwidth_khz` of coded audio; also advances the
  // model by the payload actually sent (the larger of the two).
  int MinBytes(int stream_bytes, int frame_samples, double bottleneck, double max_delay, int bandwidth_khz);

  // Instantaneous mode: ends the start-up phase and books `stream_bytes`
  // into the send buffer.
  void Update(int stream_bytes, int frame_samples, double bottleneck);

  int exceeded_last = 0;
  int ms_since_exceeded = 0;
  int burst_packets_left = 0;
  int startup_packets_left = 15;  // 10 unpadded, then 5 padded packets
  double buffered_ms = 1.0;
};

// The frame length (samples at 16 kHz: 320, 480 or 960) to use next in
// adaptive mode, from the bottleneck (bit/s) and the current length.
int IsacNextFrameLength(double bottleneck, int current_frame_samples);

// The target signal-to-noise ratio in dB for the bottleneck (bit/s) and frame
// length; 0 for a length other than 320, 480 or 960.
double IsacTargetSnr(double bottleneck, int frame_samples);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_RATE_CONTROL_RATE_MODEL_H_
