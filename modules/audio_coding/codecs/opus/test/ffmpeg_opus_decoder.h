// FFmpeg's own Opus decoder (libavcodec's native "opus", not its libopus
// wrapper) as an independent reference for what the Opus coders produce.
//
//   opus_test::FfmpegOpusDecoder reference(/*channels=*/2);
//   std::vector<int16_t> pcm;
//   int samples_per_channel = reference.Decode(packet, &pcm);  // appends
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_TEST_FFMPEG_OPUS_DECODER_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_TEST_FFMPEG_OPUS_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace opus_test {

class FfmpegOpusDecoder {
 public:
  // One or two channels need no stream description; more take the stream
  // layout (an Ogg "OpusHead" with mapping family 1 is given to FFmpeg).
  explicit FfmpegOpusDecoder(size_t channels, int streams = 1, int coupled_streams = 0,
                             const std::vector<uint8_t>& mapping = {});
  ~FfmpegOpusDecoder();
  FfmpegOpusDecoder(const FfmpegOpusDecoder&) = delete;
  FfmpegOpusDecoder& operator=(const FfmpegOpusDecoder&) = delete;

  bool ok() const { return context_ != nullptr; }
  // Decodes one packet, appending interleaved 16-bit samples in FFmpeg's
  // channel order to `pcm`. Returns the samples per channel, or -1.
  int Decode(const std::string& packet, std::vector<int16_t>* pcm);

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace opus_test

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_TEST_FFMPEG_OPUS_DECODER_H_
